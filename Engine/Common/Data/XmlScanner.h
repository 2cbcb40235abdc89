// cXmlScanner reads the markup of an XML document for cXmlReader straight from the token
// reader's decoded window: blanks, single characters, names, attribute values and text runs,
// without a token string per name or a call per character. It moves the token reader's index,
// line, column and token column exactly as the token reader's own reading would at the same
// place, so values, errors and their positions stay those of the token reader's path. What is
// rare (a name or value that reaches the window's refill point, a line break inside a value,
// anything that is not a name where one belongs) it declines, leaving the token reader's code
// to read it from the same place.
// Used by cXmlReader only, on the reader's thread.
#pragma once

#include <memory>
#include <string>

#include "Base/String.h"
#include "Data/TextCache.h"
#include "Data/TokenReader.h"

namespace Quenstrel::Common
{

class cXmlScanner
{
public:
    explicit cXmlScanner(cTokenReader& pReader) : mReader(pReader) {}
    cXmlScanner(const cXmlScanner&) = delete;
    cXmlScanner& operator=(const cXmlScanner&) = delete;

    // Whether the reader's options and state are those the scanner reads as the token reader
    // does: the XML reader's options, no token put back, no nested reader.
    static bool Applies(const cTokenReader& pReader);

    // The text with entities and character references resolved, as the reader resolves them.
    static cString Unescaped(const char16_t* pText, int pLength);

    // How a token read began.
    enum class eToken
    {
        kRead,     // read, and the reader is past it
        kEnd,      // the text ended before it (the token reader's tokEOF, token column as it sets it)
        kDeclined  // past the blanks before it only: the token reader reads it from here
    };

    // Whether the window is used up.
    bool AtEnd() const { return mReader._EOS(); }
    // Past blanks and line breaks, as the XML reader's character-by-character skipping moves.
    void SkipBlanks()
    {
        // Most calls find none: told here, without the call (the end reads as 0).
        const char16_t c = mReader.CurrentChar();
        if (c == u' ' || c == u'\t')
            SkipRun();
    }
    // Past the current character, as NextIs steps past one.
    void Step();
    // Past pA, pB and pC when they come next (NextIs with three characters, consuming): the
    // look inline, the steps by call.
    bool Next(char16_t pA, char16_t pB, char16_t pC)
    {
        if (mReader.CharAt(0) != pA || mReader.CharAt(1) != pB || mReader.CharAt(2) != pC)
            return false;
        Step();
        Step();
        Step();
        return true;
    }
    // An identifier token, as ReadToken reads one, left where it lies in the window: pText
    // stays valid until the reader moves on (the step past it never refills the window).
    eToken Identifier(const char16_t*& pText, int& pLength);
    // A quoted string token, unescaped as an attribute value is; a value without a reference
    // is taken from pTexts when it is kept there.
    eToken Quoted(cString& pValue, cTextCache& pTexts);
    // ReadUntil("<") unescaped: the text up to the next "<" or the end. A short text met
    // again is the string given for it before, neither resolved nor copied again.
    cString Text();

    // The fused reads: each reads one whole piece of markup in one pass over the window, with
    // the token reader's counters in locals written back once, exactly as the reads above would
    // leave them. At anything unusual (the refill point, a prefix, a line break where a name or
    // a value is, a piece that is not plain markup) a fused read declines past the blanks before
    // the piece only, where the reads above go on with the same result; it never raises an error.

    // What follows the blanks before a tag.
    enum class eTag
    {
        kStart,   // "<" and a name without a prefix; the reader past the name
        kEnd,     // "</", pOpen's name without a prefix and ">"; the reader past the ">"
        kDeclined
    };
    // Past blanks and line breaks; then the tag that follows, its name left in the window until
    // the reader moves on again. pOpen: the open element's name, or null at the top. Declined,
    // the reader stays past the blanks only.
    eTag Tag(const cString* pOpen, const char16_t*& pName, int& pLength);
    // Whether pLength units are pName, compared as strings compare: without regard to case.
    static bool SameName(const char16_t* pText, int pLength, const cString& pName);
    // What Attribute read.
    enum class eAttribute
    {
        kRead,         // a name without a prefix, "=" and a quoted value
        kTagEnd,       // ">", stepped past
        kEmptyTagEnd,  // "/>", stepped past
        kDeclined      // past the blanks only
    };
    // Past blanks and line breaks; then an attribute, read as Identifier and Quoted read it,
    // the name shared from pNames, or the start tag's end.
    eAttribute Attribute(cString& pName, cString& pValue, cTextCache& pNames, cTextCache& pValues);
    // A body of blanks and line breaks only, up to a "<" that opens no CDATA section, read as
    // Text reads it (the reader at the "<"); false, nothing moved, for any other body.
    bool BlankBody();

private:
    // The token reader's counters as a fused read carries them.
    struct sAt
    {
        int mIndex;
        int mColumn;
        int mLine;
        bool mPending;
    };
    sAt Load() const { return {mReader.mIndex, mReader.mColumn, mReader.mLine, mReader.mLineBreakPending}; }
    void Store(const sAt& pAt)
    {
        mReader.mIndex = pAt.mIndex;
        mReader.mColumn = pAt.mColumn;
        mReader.mLine = pAt.mLine;
        mReader.mLineBreakPending = pAt.mPending;
    }
    // MoveOn in locals; false, nothing moved, where the step would reach pLimit.
    static bool StepAt(sAt& pAt, char16_t* pWindow, int pLimit);
    // SkipBlanks in locals, up to short of pLimit; false where the next step would reach it.
    static bool Blanks(sAt& pAt, char16_t* pWindow, int pLimit);

    // The quoted value whose opening quote is at pQuote, taken into pValue (unescaped, or shared
    // from pTexts) before any step that could refill the window; the index of its closing quote,
    // or -1 when the value reaches pStop or a line break. In line in both of its reads.
    static int QuotedEnd(const char16_t* pWindow, int pQuote, int pStop, cString& pValue, cTextCache& pTexts);
    // SkipBlanks from a blank.
    void SkipRun();
    // What ReadToken does before it looks at a token's first character; false at the end.
    bool StartToken();
    // The index the window may be stepped to without a refill in between.
    int StepLimit() const;
    // From the current character to the one at pLast, all on one line and no line break among
    // them, then one step more, as the token reader's single steps move.
    void Finish(int pLast);

    // The resolved texts of recent short texts, one per slot by the text as written; a slot
    // that misses takes the new one. Made at the first text.
    struct sResolved
    {
        static constexpr int kMaxLength = 32;  // longer texts are rarely met twice
        int mLength = 0;                       // of mRaw; 0 for a slot never filled
        char16_t mRaw[kMaxLength];
        cString mText;
    };
    static constexpr int kResolvedSlots = 256;
    cString Resolved(const char16_t* pText, int pLength);
    static unsigned ResolvedSlot(const char16_t* pText, int pLength);

    cTokenReader& mReader;
    std::u16string mRun;  // the text gathered by Text, kept for its room
    std::unique_ptr<sResolved[]> mResolved;
};

}  // namespace Quenstrel::Common
