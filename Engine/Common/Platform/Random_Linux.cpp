#include "Platform/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace Quenstrel::Platform
{

void RandomBytes(void* buffer, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (size > 0)
    {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // Only a kernel without getrandom or a bad buffer gets here: no caller can go on.
            std::fputs("Fatal: the system's random number generator failed.\n", stderr);
            std::_Exit(3);
        }
        p += n;
        size -= size_t(n);
    }
}

uint32_t RandomUInt32()
{
    uint32_t value;
    RandomBytes(&value, sizeof(value));
    return value;
}

}  // namespace Quenstrel::Platform
