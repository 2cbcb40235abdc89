// Guesses how a block of bytes holding text is encoded, so that text files can be read without
// being told their encoding: byte-order marks first, then a UTF-8 scan, then UTF-16 by its line
// ends next to zero bytes or by the share of zero bytes at even and odd offsets. The stream's
// text reading and the token reader call it on the bytes they load, skip the mark and convert
// with the answer (or with their own code page for encAnsi). A pure function: it reads the
// block, changes nothing and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

enum eTextEncoding
{
    encNone = 0,        // binary data, not text
    encAnsi = 1,        // 8-bit text in some code page
    encAscii = 2,       // 7-bit ASCII only, also the empty block
    encUtf8Bom = 3,
    encUtf8 = 4,
    encUtf16LeBom = 5,
    encUtf16Le = 6,
    encUtf16BeBom = 7,
    encUtf16Be = 8,
};

// The defaults are what the readers pass.
struct sTextEncodingOptions
{
    // A zero byte makes 8-bit text unlikely: it ends the UTF-8 scan, and a block that is not
    // UTF-16 but holds one is binary.
    bool mNullSuggestsBinary = true;
    // Percent of zero bytes that one byte parity of UTF-16 text must exceed...
    int32_t mExpectedNullPercent = 70;
    // ...while the other parity stays below this.
    int32_t mUnexpectedNullPercent = 10;
};

// The encoding the block most likely has; encAscii for an empty block. UTF-8 is judged by its
// byte patterns only (overlong forms and encoded surrogates pass), and a sequence cut off by the
// end of the block neither fails the scan nor counts as UTF-8. Blocks under two bytes are never
// taken for UTF-16 without a mark.
QUENSTREL_COMMON_API eTextEncoding DetectTextEncoding(const sTextEncodingOptions& pOptions,
                                                      const unsigned char* pData, size_t pSize);

}  // namespace Quenstrel::Common
