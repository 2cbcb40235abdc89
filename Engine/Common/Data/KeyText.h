// The texts of the data readers' and writers' messages: a key's text from the text manager, and
// a text with its one "%s" filled in. Filling goes through a buffer of the texts' own size, not
// the formatting ring, whose slots are shared by every thread and would cut a long name or path.
// Both may be called from any thread.
#pragma once

#include "Base/String.h"

namespace Quenstrel::Common::KeyText
{

cString Text(const char16_t* pKey);

// pFormat with pArgument in its "%s". The result cannot need more than the two texts and a
// little for flags, so one try tells; a text that does not format (a placeholder of another
// kind, say) is given as it stands.
cString FormatWith(const cString& pFormat, const cString& pArgument);

}  // namespace Quenstrel::Common::KeyText
