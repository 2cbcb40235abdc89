#include "Logging/LogConsoleHandler.h"

#include <cstdio>
#include <string>

#include "Platform/CodePage.h"

namespace Quenstrel::Common
{

cLogConsoleHandler::cLogConsoleHandler() : cLogHandler(kRegisterLater)
{
    Register();
}

cLogConsoleHandler::~cLogConsoleHandler()
{
    Unregister();
}

void cLogConsoleHandler::Log(const sLogItem& item)
{
    const cString line = FormatLine(item);
    std::string text = Platform::Utf16ToUtf8(line.View());
    text += '\n';
    // The standard error stream is unbuffered: one call is one write of the whole line.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace Quenstrel::Common
