// How the layer's Linux code turns errno into its last error: the one mapping table from errno
// to the Windows numbering (LastError.h), and to the Winsock numbering for socket calls. Every
// failing call of the layer sets its last error through these. Internal to the layer and Linux
// only: nothing here is exported, and an interface outside the layer never takes an errno.
// Thread-safe: the table is constant, and the last error is per thread.
#pragma once

#include <cerrno>
#include <cstdint>

#include "Platform/LastError.h"

namespace Quenstrel::Platform
{

namespace LastErrorDetail
{

// One row per errno: the code of file, memory and process calls, and the code of socket calls.
struct ErrnoRow
{
    int errnoValue;
    uint32_t code;
    uint32_t socketCode;
};

inline constexpr ErrnoRow kErrnoTable[] = {
    {EPERM, 5, 10013},
    {ENOENT, 2, 2},
    {ESRCH, 87, 87},
    {EINTR, 1223, 10004},
    {EIO, 1117, 1117},
    {ENXIO, 21, 21},
    {E2BIG, 87, 87},
    {ENOEXEC, 193, 193},
    {EBADF, 6, 10009},
    {ECHILD, 128, 128},
    {EAGAIN, 170, 10035},
    {ENOMEM, 8, 10055},
    {EACCES, 5, 10013},
    {EFAULT, 487, 10014},
    {EBUSY, 170, 170},
    {EEXIST, 183, 183},
    {EXDEV, 17, 17},
    {ENODEV, 21, 21},
    {ENOTDIR, 3, 3},
    {EISDIR, 5, 5},
    {EINVAL, 87, 10022},
    {ENFILE, 4, 10024},
    {EMFILE, 4, 10024},
    {ENOTTY, 1, 1},
    {ETXTBSY, 32, 32},
    {EFBIG, 223, 223},
    {ENOSPC, 112, 112},
    {ESPIPE, 132, 132},
    {EROFS, 19, 19},
    {EMLINK, 1142, 1142},
    {EPIPE, 109, 10058},
    {ERANGE, 87, 87},
    {EDEADLK, 33, 33},
    {ENAMETOOLONG, 206, 10063},
    {ENOLCK, 33, 33},
    {ENOSYS, 50, 10045},
    {ENOTEMPTY, 145, 10066},
    {ELOOP, 1921, 1921},
    {EOVERFLOW, 534, 534},
    {EILSEQ, 1113, 1113},
    {ENOTSOCK, 10038, 10038},
    {EDESTADDRREQ, 10039, 10039},
    {EMSGSIZE, 10040, 10040},
    {EPROTOTYPE, 10041, 10041},
    {ENOPROTOOPT, 10042, 10042},
    {EPROTONOSUPPORT, 10043, 10043},
    {ESOCKTNOSUPPORT, 10044, 10044},
    {EOPNOTSUPP, 50, 10045},
    {EPFNOSUPPORT, 10046, 10046},
    {EAFNOSUPPORT, 10047, 10047},
    {EADDRINUSE, 10048, 10048},
    {EADDRNOTAVAIL, 10049, 10049},
    {ENETDOWN, 10050, 10050},
    {ENETUNREACH, 10051, 10051},
    {ENETRESET, 10052, 10052},
    {ECONNABORTED, 10053, 10053},
    {ECONNRESET, 10054, 10054},
    {ENOBUFS, 10055, 10055},
    {EISCONN, 10056, 10056},
    {ENOTCONN, 10057, 10057},
    {ESHUTDOWN, 10058, 10058},
    {ETOOMANYREFS, 10059, 10059},
    {ETIMEDOUT, 1460, 10060},
    {ECONNREFUSED, 10061, 10061},
    {EHOSTDOWN, 10064, 10064},
    {EHOSTUNREACH, 10065, 10065},
    {EALREADY, 10037, 10037},
    {EINPROGRESS, 10036, 10036},
    {EDQUOT, 112, 112},
    {ECANCELED, 995, 995},
};

// Anything the table lacks still fails visibly: "a device attached to the system is not
// functioning" names no cause that could mislead.
inline constexpr uint32_t kUnmappedErrno = 31;

inline const ErrnoRow* FindErrno(int errnoValue)
{
    for (const ErrnoRow& row : kErrnoTable)
        if (row.errnoValue == errnoValue)
            return &row;
    return nullptr;
}

}  // namespace LastErrorDetail

// The Windows code for an errno value, without storing it; 0 stays 0.
inline uint32_t ErrorCodeFromErrno(int errnoValue)
{
    if (errnoValue == 0)
        return 0;
    const LastErrorDetail::ErrnoRow* row = LastErrorDetail::FindErrno(errnoValue);
    return row ? row->code : LastErrorDetail::kUnmappedErrno;
}

// The Winsock code for an errno value of a socket call; errnos without a socket meaning map as
// ErrorCodeFromErrno maps them.
inline uint32_t SocketErrorCodeFromErrno(int errnoValue)
{
    if (errnoValue == 0)
        return 0;
    const LastErrorDetail::ErrnoRow* row = LastErrorDetail::FindErrno(errnoValue);
    return row ? row->socketCode : LastErrorDetail::kUnmappedErrno;
}

// Map errnoValue, store the code as the calling thread's last error and return it.
inline uint32_t SetLastErrorFromErrno(int errnoValue)
{
    uint32_t code = ErrorCodeFromErrno(errnoValue);
    SetLastError(code);
    return code;
}

inline uint32_t SetLastErrorFromSocketErrno(int errnoValue)
{
    uint32_t code = SocketErrorCodeFromErrno(errnoValue);
    SetLastError(code);
    return code;
}

}  // namespace Quenstrel::Platform
