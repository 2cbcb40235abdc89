/* A shared object for the library-loading tests: they load it by path and by name, find its
   functions and call them. It notes the current directory at the moment it is loaded, so a
   test sees whether the loader changed the directory meanwhile. Plain C, so that the support
   folder scan, which builds a program from every folder with C++ sources, leaves it alone. */
#include <unistd.h>

static char gDirectoryAtLoad[4096];

__attribute__((constructor)) static void NoteDirectory(void)
{
    if (!getcwd(gDirectoryAtLoad, sizeof(gDirectoryAtLoad)))
        gDirectoryAtLoad[0] = 0;
}

__attribute__((visibility("default"))) int QuenstrelLoadableAnswer(void)
{
    return 42;
}

__attribute__((visibility("default"))) const char* QuenstrelLoadableDirectoryAtLoad(void)
{
    return gDirectoryAtLoad;
}
