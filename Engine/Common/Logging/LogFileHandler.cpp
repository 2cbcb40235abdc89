#include "Logging/LogFileHandler.h"

#include <string>

#include "IO/FileStream.h"
#include "IO/Path.h"
#include "Platform/CodePage.h"

namespace Quenstrel::Common
{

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
    if (file.Size() == 0)
    {
        static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
        file.Write(kMark, sizeof kMark);
    }
    std::string line = Platform::Utf16ToUtf8(FormatLine(pItem).View());
    line += "\r\n";
    // One write for the line and its end, so a reader never sees half a line ending.
    file.Write(line.data(), unsigned(line.size()));
    file.Close();
}

}  // namespace Quenstrel::Common
