/*
 * Looks message texts up by key and fills the one argument into a text, falling back to the
 * unfilled text when formatting returns a negative count.
 */
#include "Data/KeyText.h"

#include <vector>

#include "Base/TextManager.h"
#include "Platform/Format.h"

namespace Quenstrel::Common::KeyText
{

cString Text(const char16_t* pKey)
{
    return cTextManager::Instance()->GetText(pKey);
}

cString FormatWith(const cString& pFormat, const cString& pArgument)
{
    // The default second entry is not used, since the count passed below is 1.
    const Platform::FormatArg args[2] = {Platform::FormatDetail::Capture(static_cast<const char16_t*>(pArgument)),
                                         Platform::FormatArg()};
    std::vector<char16_t> buffer(size_t(pFormat.Length()) + size_t(pArgument.Length()) + 256);
    const int n = Platform::FormatArgs(buffer.data(), buffer.size(), pFormat, args, 1);
    if (n >= 0)
        return cString(buffer.data(), n);
    return pFormat;
}

}  // namespace Quenstrel::Common::KeyText
