// cJsonScanner reads one JSON value into a collection for a JSON reader whose directives are off.
// It reads the token reader's decoded window itself, without a string per token or a token put
// back, and moves the token reader's index, line, column and token column exactly as the token
// reader's own reading would, so that the collection, the errors and their positions are those
// of the token reader's path. What is rare (a line break in a string, hexadecimal, "+", a token
// that reaches the window's refill point, any error) it leaves to the token reader's own code at
// the same place.
// Used by cJsonReader only, on the reader's thread, for one read.
#pragma once

#include "Base/String.h"
#include "Data/Collection.h"
#include "Data/JsonReader.h"
#include "Data/TextCache.h"
#include "Data/TokenReader.h"
#include "Data/Variant.h"

namespace Quenstrel::Common
{

class cJsonScanner
{
public:
    cJsonScanner(cTokenReader& pReader, cTextCache& pNames, cTextCache& pTexts, int pMaxDepth)
        : mReader(pReader), mNames(pNames), mTexts(pTexts), mMaxDepth(pMaxDepth)
    {
    }
    cJsonScanner(const cJsonScanner&) = delete;
    cJsonScanner& operator=(const cJsonScanner&) = delete;

    // Whether the reader's options and state are those the scanner reads exactly as it does:
    // no directives or substitution, the JSON reader's options, no token put back, no nested
    // reader.
    static bool Applies(const cTokenReader& pReader);

    // As cJsonReader::ReadAllToCollection.
    void ReadAll(cCollection* pCollection);

private:
    using sSlot = cJsonReader::sSlot;

    // What ReadToken does before it looks at the first character of a token; false at the end
    // of the text (the token would be tokEOF).
    bool StartToken();
    // The index the window may be stepped to without a refill in between (see ReadQuotedString).
    int StepLimit() const;
    // Moves from the current character to the one at pLast as single steps would (no line break
    // lies between), then steps once more as the token reader does after a token.
    void Finish(int pLast);

    void ReadValue(sSlot pSlot, int pDepth);
    // The token the token reader has just read, where a value belongs.
    void ValueFromToken(sSlot pSlot, int pDepth);
    // The object or array whose opening bracket was just read, as the value of pSlot.
    void ReadObject(sSlot pSlot, int pDepth);
    void ReadArray(sSlot pSlot, int pDepth);
    void ReadMembers(cCollection* pCollection, int pDepth);
    void ReadElements(cVariantArray& pArray, int pDepth);
    // After a member or element: true past pClose, false past the "," before the next one.
    bool ClosedOrComma(char16_t pClose);
    // A member name into pName.
    void ReadName(cString& pName);
    // The symbol that must come next (":" or ","), read as ReadSymbol would.
    void ExpectSymbol(char16_t pSymbol, const char16_t* pText);
    // The index of the closing quote of the string at the current character when the string
    // has no line break and ends before the refill point; otherwise -1. pEscaped tells whether
    // it holds an escape.
    int StringEnd(bool& pEscaped) const;
    // The text of the string at the current character that ends at pClose, unescaped.
    cString Unescaped(int pClose) const;
    // The index after the number at the current character when it ends before the refill
    // point and reads without an error; -1 otherwise. pFloat tells its kind.
    int NumberEnd(bool& pFloat) const;
    // The index after the identifier at the current character, or -1 past the refill point.
    int IdentifierEnd() const;
    // A number as the reader keeps it: an integer that fits 32 bits, otherwise a double.
    struct sNumber
    {
        bool mInteger;
        int mValue;
        double mDouble;
    };
    // The number token's value, converted as the token reader's path converts it.
    static sNumber NumberOf(const char16_t* pText, int pLength, bool pFloat);
    // As TokenAsFloat converts a number token.
    static double FloatOf(const char16_t* pText, int pLength);
    void EnterLevel(int pDepth);
    [[noreturn]] void FailKey(const char16_t* pKey);

    cTokenReader& mReader;
    cTextCache& mNames;
    cTextCache& mTexts;
    int mMaxDepth;
};

}  // namespace Quenstrel::Common
