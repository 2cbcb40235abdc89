// cJsonReader reads one JSON value from a stream into a collection: an object's members go into
// the collection itself, any other value at the top stands under the empty key. Objects become
// sub-collections, arrays cVariantArray values (keys "0", "1", ...), integers that fit 32 bits
// vtInteger, other numbers vtDouble, strings vtString, true and false vtBool and null an empty
// value. A member name given twice makes the member an array of its values; when the first
// value is an array, the later ones are appended to it: {"a":[1,2],"a":3} reads as
// {"a":[1,2,3]} and {"a":[],"a":1} as {"a":[1]}, while {"a":1,"a":[2,3]} gives [1,[2,3]]. The
// text may be UTF-8 (a byte that is not becomes U+FFFD) or UTF-16 of either byte order, with a
// byte-order mark, or without one where its first 5,000 bytes show it: a line break beside a
// zero byte, or a zero byte in over 70% of the code units at one parity and under 10% at the
// other. Compact UTF-16 without a mark whose text is mostly outside Latin-1 shows neither and
// reads as UTF-8: an object or array fails with "cTokenReader_UnrecognizedTokenType", and a
// string at the top level reads as garbage (little-endian) or fails (big-endian).
//
// Beside JSON the reader takes a relaxed form: bare identifiers as member names, single-quoted
// strings, "//" and "/*" comments, a "+" before numbers, "0x" hexadecimal integers (of at most
// 32 bits: the token reader stops a larger one at 0xFFFFFFFF, so "0x100000000" reads as the
// double 4294967295), the literals in any case, and the token reader's "#define" and
// "#include" directives. Directives open the files they name: turn them off
// (SetDirectives(false)) for text from outside, and "#" is then no more than a wrong value. Structure comes from symbols only, so a string "{" stays a string.
// With directives off the reader scans the token reader's window itself (cJsonScanner), which
// gives the same values, errors and positions at a fraction of the cost.
//
// Errors throw cTokenException with the stream's name, line and column and the text of a key:
// "cJsonReader_IdentifierExpected" for a member name that is neither an identifier nor a
// string, "cJsonReader_InvalidValue" for anything else where a value belongs,
// "cJsonReader_NestingTooDeep" for objects and arrays nested beyond MaxDepth() levels, and the
// token reader's keys ("cTokenReader_Expected" for a missing ":" or ",", the lexical ones).
// The collection then holds what was read up to the error.
//
// One thread uses a reader at a time; the embedded token reader holds the stream's lock for
// each block it reads. Not copyable.
#pragma once

#include "Base/String.h"
#include "Data/Collection.h"
#include "Data/TextCache.h"
#include "Data/TokenReader.h"
#include "Data/Variant.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cJsonReader
{
public:
    static constexpr int kDefaultMaxDepth = 512;

    // Reads the first block of the stream.
    explicit cJsonReader(cStream& pStream);
    ~cJsonReader();
    cJsonReader(const cJsonReader&) = delete;
    cJsonReader& operator=(const cJsonReader&) = delete;

    // One value into pCollection, which must not be null; text after the value is not read.
    void ReadAllToCollection(cCollection* pCollection);

    // Directives and the substitution of defined names; on unless switched off.
    void SetDirectives(bool pOn);
    bool Directives() const { return mTokenReader.mDirectives; }
    // Objects and arrays nested deeper than this fail. An object at the top is level 1; an
    // array at the top is level 2, as it stands under the empty key of the top object that the
    // writer gives it back in.
    void SetMaxDepth(int pDepth) { mMaxDepth = pDepth; }
    int MaxDepth() const { return mMaxDepth; }

    void SetTokenAllocUnit(int pUnit) { mTokenReader.SetTokenAllocUnit(pUnit); }
    [[noreturn]] void Fail(const cString& pMessage) { mTokenReader.Fail(pMessage); }

private:
    // Where a value goes: a member of a collection, or the next element of an array. The entry
    // is made only once the value is known to be one.
    struct sSlot
    {
        cCollection* mCollection;
        const cString* mKey;
        cVariantArray* mArray;
        cVariant& Take()
        {
            if (mArray)
                return mArray->Append();
            return mCollection->InsertEmpty(*mKey, true);
        }
    };

    void ReadValue(sSlot pSlot, int pDepth);
    // The value of the scalar token just read (true, false, null in any case, a number, a
    // string) stored through pSlot; false for any other token, which is then no value.
    static bool TakeScalar(cTokenReader& pReader, cTextCache& pTexts, sSlot pSlot);
    void ReadMembers(cCollection* pCollection, int pDepth);
    void ReadElements(cVariantArray& pArray, int pDepth);
    bool NextIsSymbol(char16_t pSymbol);
    void EnterLevel(int pDepth);
    [[noreturn]] void FailKey(const char16_t* pKey);

    // The scanner of the directives-off path shares the slots and the scalar tokens.
    friend class cJsonScanner;
    // The tests that compare the scanner with the token reader's path set mTokenPath.
    friend struct cJsonReaderTestHook;

    cTokenReader mTokenReader;
    int mMaxDepth = kDefaultMaxDepth;
    bool mTokenPath = false;  // reads through the token reader even with directives off
    cTextCache mNames;
    cTextCache mTexts;
};

}  // namespace Quenstrel::Common
