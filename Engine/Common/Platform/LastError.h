// The thread-local last-error code of the platform layer, in the Windows numbering (2 file not
// found, 3 path not found, 5 access denied, 32 sharing violation, 183 already exists, ...).
// Each failing layer call sets it, from what the system reported, through the layer's one mapping
// table; nothing else in the library writes it. Socket calls report in the Winsock numbering
// (10054 connection reset, ...), the HTTP and WebSocket clients in the WinHTTP numbering (12002
// time-out, ...). Every function is thread-safe; the code is per thread.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The calling thread's last error code (0 when none was set).
QUENSTREL_COMMON_API uint32_t LastError();

// Sets the calling thread's last error code as given.
QUENSTREL_COMMON_API void SetLastError(uint32_t code);

// An English text for any code the layer can produce, without a trailing line break; an unknown
// code gives a generic text that names the number. A known code's text is static and never
// freed; the generic text lives in a buffer of the calling thread, valid until its next call.
QUENSTREL_COMMON_API const char16_t* ErrorText(uint32_t code);

// The text of a known code, or null when the table has none (for callers that must tell the two
// apart, such as cUtils::LastErrorStr).
QUENSTREL_COMMON_API const char16_t* KnownErrorText(uint32_t code);

}  // namespace Quenstrel::Platform
