#include "Logging/LogFileHandler.h"

#include <climits>
#include <cstdint>
#include <string>

#include "IO/FileStream.h"
#include "IO/Path.h"
#include "Platform/CodePage.h"

namespace Quenstrel::Common
{

namespace
{

constexpr unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};

// True when a byte appended to the non-empty file starts a line: the file ends in a line feed
// or holds the mark alone. False also when the end cannot be read: an empty line costs less
// than an item glued to a cut one. Leaves the stream at the file's end.
bool EndsAtLineStart(cFileStream& pFile, uint64_t pSize)
{
    const unsigned tail = pSize < sizeof kMark ? unsigned(pSize) : unsigned(sizeof kMark);
    unsigned char bytes[sizeof kMark];
    pFile.Seek(-int(tail), soEnd);
    const bool read = pFile.Read(bytes, tail) == tail;
    pFile.Seek(0, soEnd);
    if (!read)
        return false;
    if (bytes[tail - 1] == '\n')
        return true;
    return pSize == sizeof kMark && bytes[0] == kMark[0] && bytes[1] == kMark[1] && bytes[2] == kMark[2];
}

}  // namespace

cLogFileHandler::cLogFileHandler(const cString& pPath) : cLogHandler(kRegisterLater), mPath(pPath)
{
    cPath::ForceDirectory(mPath);
    Register();
}

cLogFileHandler::~cLogFileHandler()
{
    Unregister();
}

void cLogFileHandler::Log(const sLogItem& pItem)
{
    cFileStream file;
    if (!file.Append(mPath, false))
        return;
    // The whole size: by its low 32 bits a file of 4 GiB looks empty.
    uint64_t size = 0;
    if (!file.Size64(size))
    {
        file.Close();
        return;
    }
    std::string text;
    if (size == 0)
        text.assign(reinterpret_cast<const char*>(kMark), sizeof kMark);
    else if (!EndsAtLineStart(file, size))
        text = "\r\n";  // it ends inside a line: a cut that could not be taken back, say
    text += Platform::Utf16ToUtf8(FormatLine(pItem).View());
    text += "\r\n";
    // The mark, the line and its end in one write, so that a cut item is taken back out whole.
    const unsigned written = file.Write(text.data(), unsigned(text.size()));
    if (written > 0 && written < text.size() && written <= unsigned(INT_MAX))
    {
        // A full disk cut it short. Cutting the file back to the item's start needs no space,
        // where ending the cut line would; the file stays whole lines behind its mark.
        file.Seek(-int(written), soCurrent);
        file.Truncate();
    }
    file.Close();
}

}  // namespace Quenstrel::Common
