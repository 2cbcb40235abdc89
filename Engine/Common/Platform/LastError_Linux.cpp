/*
 * Stores one error code per thread and maps errno values onto Windows codes, and codes onto texts,
 * through two short switches. SetLastErrorFromErrno joins the steps: it translates, stores the
 * result and hands it back.
 */
#include "Platform/LastError.h"

#include <cerrno>

namespace Quenstrel::Platform
{

namespace
{
thread_local uint32_t tLastError = 0;
}

uint32_t LastError()
{
    return tLastError;
}

void SetLastError(uint32_t code)
{
    tLastError = code;
}

uint32_t ErrorCodeFromErrno(int errnoValue)
{
    switch (errnoValue)
    {
        case 0: return 0;
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM: return 5;
        case EEXIST: return 183;
        // Takes in each errno value without a case of its own, so a nonzero errno never turns into
        // 0, the success code.
        default: return 31;  // a device attached to the system is not functioning
    }
}

uint32_t SetLastErrorFromErrno(int errnoValue)
{
    tLastError = ErrorCodeFromErrno(errnoValue);
    return tLastError;
}

const char16_t* ErrorText(uint32_t code)
{
    switch (code)
    {
        case 0: return u"The operation completed successfully.";
        case 2: return u"The system cannot find the file specified.";
        case 3: return u"The system cannot find the path specified.";
        case 5: return u"Access is denied.";
        case 183: return u"Cannot create a file when that file already exists.";
        default: return u"Unknown error.";
    }
}

}  // namespace Quenstrel::Platform
