// The thread-local last-error code of the platform layer, in the Windows numbering (2 file not
// found, 3 path not found, 5 access denied, 32 sharing violation, 183 already exists, ...).
// Each failing layer call sets it from errno through SetLastErrorFromErrno; nothing else in the
// library writes it. Every function is thread-safe; the code is per thread.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The calling thread's last error code (0 when none was set).
QUENSTREL_COMMON_API uint32_t LastError();

// Sets the calling thread's last error code as given.
QUENSTREL_COMMON_API void SetLastError(uint32_t code);

// Maps an errno value to the Windows numbering, stores it as the last error and returns it.
QUENSTREL_COMMON_API uint32_t SetLastErrorFromErrno(int errnoValue);

// The Windows code for an errno value, without storing it.
QUENSTREL_COMMON_API uint32_t ErrorCodeFromErrno(int errnoValue);

// An English text for any code the layer can produce, without a trailing line break; an unknown
// code gives a generic text that names the number. A known code's text is static and never
// freed; the generic text lives in a buffer of the calling thread, valid until its next call.
QUENSTREL_COMMON_API const char16_t* ErrorText(uint32_t code);

// The text of a known code, or null when the table has none (for callers that must tell the two
// apart, such as cUtils::LastErrorStr).
QUENSTREL_COMMON_API const char16_t* KnownErrorText(uint32_t code);

// Socket calls map errno to the Winsock numbering (ECONNRESET 10054, ETIMEDOUT 10060, EAGAIN
// 10035, EINTR 10004, ...), from the same table; errnos without a socket meaning map as above.
QUENSTREL_COMMON_API uint32_t SocketErrorCodeFromErrno(int errnoValue);
QUENSTREL_COMMON_API uint32_t SetLastErrorFromSocketErrno(int errnoValue);

}  // namespace Quenstrel::Platform
