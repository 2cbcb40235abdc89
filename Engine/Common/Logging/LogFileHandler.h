// cLogFileHandler: appends every log item as one line to a UTF-8 text file that starts with a
// byte-order mark, each line ended by CR LF. A host program makes one when it wants a log file;
// the logger owns it once made. The file is opened and closed for every item, so it may be
// read, moved or deleted between items: the next item then starts a new file with its mark.
// The file is opened for appending in one step, and an item whose file cannot be opened is
// dropped silently. The mark goes only into an empty file (by its whole size: 4 GiB is not
// empty). Every item starts a line of its own: an item that a full disk cuts short is cut back
// out of the file, and an item behind a line left without its end starts with a line end.
//
// Called by the logger under its lock, one item at a time, in the logger's order.
#pragma once

#include "Base/String.h"
#include "Logging/Logger.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cLogFileHandler : public cLogHandler
{
public:
    // Creates every missing folder along the path; the file itself waits for the first item.
    explicit cLogFileHandler(const cString& pPath);
    ~cLogFileHandler() override;

    const cString& Path() const { return mPath; }
    void Log(const sLogItem& pItem) override;

private:
    cString mPath;
};

}  // namespace Quenstrel::Common
