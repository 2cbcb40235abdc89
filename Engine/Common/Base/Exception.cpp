#include "Base/Exception.h"

#include "Base/Utils.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

cString cException::Message() const
{
    return cString::sEmpty;
}

cString cMessageException::Message() const
{
    return mMessage;
}

cLastErrorException::cLastErrorException(int pCode, const char16_t* pModule)
    : mCode(pCode < 0 ? Platform::LastError() : uint32_t(pCode)), mModule(pModule)
{
}

cString cLastErrorException::Message() const
{
    // LastErrorStr reads a negative code as "the last error": a code that large has no text.
    if (mCode > 0x7FFFFFFFu)
        return cString();
    // The text lives in a slot of the formatting ring: copy it at once.
    return cString(cUtils::LastErrorStr(int(mCode), mModule.Length() ? static_cast<const char16_t*>(mModule) : nullptr));
}

}  // namespace Quenstrel::Common
