#include "Logging/LogConsoleHandler.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "Platform/CodePage.h"

namespace Quenstrel::Common
{

namespace
{

// A pipe takes a write of up to this many bytes whole (PIPE_BUF on Linux); of a longer one,
// another writer's bytes may land in the middle.
constexpr size_t kPieceBytes = 4096;

}  // namespace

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
    const std::string text = Platform::Utf16ToUtf8(FormatLine(item).View());
    std::string piece;
    size_t start = 0;
    do
    {
        size_t end = text.size();
        if (end - start > kPieceBytes - 1)
        {
            // Never inside a UTF-8 sequence: back off its continuation bytes, of which valid
            // text has at most three.
            end = start + kPieceBytes - 1;
            for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back)
                --end;
        }
        piece.assign(text, start, end - start);
        piece += '\n';
        // The standard error stream is unbuffered, and the flush holds for a host that buffers
        // it: one call is one write of the piece.
        std::fwrite(piece.data(), 1, piece.size(), stderr);
        std::fflush(stderr);
        start = end;
    } while (start < text.size());
}

}  // namespace Quenstrel::Common
