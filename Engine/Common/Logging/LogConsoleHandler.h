// cLogConsoleHandler: writes every log item as one line of UTF-8 text to the standard error
// stream, ended by a line feed. Each line goes out in one write, so lines of several processes
// sharing the stream do not mix; a pipe takes only 4,096 bytes whole, so a longer line goes out
// as several lines of at most that size, each in one write and cut only between UTF-8
// sequences. Made by a host program that wants its log on the console; the logger owns it once
// made. Called by the logger under its lock, one item at a time.
#pragma once

#include "Logging/Logger.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cLogConsoleHandler : public cLogHandler
{
public:
    cLogConsoleHandler();
    ~cLogConsoleHandler() override;
    void Log(const sLogItem& item) override;
};

}  // namespace Quenstrel::Common
