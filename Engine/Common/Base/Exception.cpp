#include "Base/Exception.h"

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
    // The layer keeps one table for every code, so the module only names the caller's intent.
    const char16_t* text = Platform::KnownErrorText(mCode);
    cString message(text);
    int n = message.Length();
    while (n > 0 && (message[n - 1] == u'\r' || message[n - 1] == u'\n'))
        --n;
    if (n < message.Length())
        message.SetLength(n);
    return message;
}

}  // namespace Quenstrel::Common
