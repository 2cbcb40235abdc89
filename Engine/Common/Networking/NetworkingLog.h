// The networking classes' one way of logging: a key's text, looked up in the text manager and
// filled on the caller's stack (NetworkingDetail::FormatText), goes to the logger with code 0, so
// its source is the calling thread. Used by the TCP client and server, the UDP receiver and
// sender, the serial receiver and the WebSocket client, on whatever thread logs; nothing is
// logged while no logger exists.
#pragma once

#include "Base/String.h"
#include "Base/TextManager.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"

namespace Quenstrel::Common::NetworkingDetail
{

template <typename... Args>
void LogKey(eLogLevel level, const char16_t* key, const Args&... args)
{
    if (!cLogger::HasInstance())
        return;
    const cString text = cTextManager::Instance()->GetText(key);
    cLogger::Instance()->Log(0, level, FormatText(static_cast<const char16_t*>(text), args...));
}

// A string as a format argument.
inline const char16_t* Text(const cString& text)
{
    return static_cast<const char16_t*>(text);
}

}  // namespace Quenstrel::Common::NetworkingDetail
