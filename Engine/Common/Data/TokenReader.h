// cTokenReader turns the text of a stream into tokens: identifiers, integers, floating-point
// numbers, quoted strings, one- and two-character symbols, optional end-of-line tokens and the
// end of the stream. It decodes the bytes itself (UTF-16 of either byte order, UTF-8 or any code
// page, detected from the first block unless the caller asks for raw UTF-16 with the code page
// 0xFFFFFFFF), keeps only a window of 5000 characters, counts lines and columns for its error
// messages, skips comments, lets the caller push one token back, and runs "#include" and
// "#define" through nested readers. Typed readers on top read integers, floats, angles,
// rationals, booleans, enumeration values, hexadecimal numbers and colours, IP addresses,
// vectors, rotations, rectangles, matrices, transformations, colours, number arrays and string
// dictionaries. Variants, the XML and JSON readers and the WebSocket client read text with it.
// A nested reader (an included file, a substituted definition) reads with the options its
// owner has at each read.
//
// Errors are thrown as cTokenException "name(line,column): message", the message being the text
// of a key ("cTokenReader_...") from the text manager. Inputs are outside data: included files
// must be regular files, and nested readers (includes and substituted definitions together)
// stop at a depth of 32 with "cTokenReader_NestingTooDeep"; the definitions substituted in one
// reader and all its nested readers may total kSubstitutionBudget characters, past which the
// reader fails with "cTokenReader_SubstitutionTooLarge" (definitions that use a name twice
// double per line, so depth alone does not bound the work); a string dictionary that gives a
// key twice fails with "cTokenReader_DuplicateKey".
//
// One thread at a time uses a reader; it takes no lock of its own, and each raw read of a block
// holds the stream's lock for that read only. The stream must not be read by anyone else while
// the reader lives. Not copyable.
#pragma once

#include <memory>

#include "Base/Array.h"
#include "Base/Dictionary.h"
#include "Base/Exception.h"
#include "Base/String.h"
#include "IO/Stream.h"
#include "Math/Color.h"
#include "Math/Matrix.h"
#include "Math/Rotation.h"
#include "Math/Transformation.h"
#include "Math/Vector.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

enum eTokenType
{
    tokNone = 0,        // nothing read yet
    tokIdentifier = 1,  // a letter or "_", then letters, digits or "_" (ASCII)
    tokInteger = 2,     // digits, optionally signed; "0x" hexadecimal arrives as decimal text
    tokFloat = 3,       // a number with a decimal point or an exponent
    tokString = 4,      // the text between quotes; also what ReadUntil collects
    tokSymbol = 5,      // one punctuation character or a two-character symbol
    tokEOL = 6,         // a line break, with end-of-line tokens on
    tokLine = 7,        // the rest of a line (ReadLine)
    tokWord = 8,        // a blank-delimited word (ReadWord)
    tokEOF = 9,         // the end of the stream
};

// A rectangle as the token reader reads it: four values in the order of the text.
template <class T>
struct tRect
{
    T left, top, right, bottom;
};

class QUENSTREL_COMMON_API cTokenException : public cException
{
public:
    cTokenException(const cString& pFileName, int pLine, int pColumn, const cString& pMessage)
        : mFileName(pFileName), mLine(pLine), mColumn(pColumn), mMessage(pMessage)
    {
    }
    cTokenException(const cTokenException&) = default;
    cTokenException(cTokenException&&) = default;
    cTokenException& operator=(const cTokenException&) = default;
    cTokenException& operator=(cTokenException&&) = default;

    // "name(line,column): message", never cut however long the name or message is.
    cString Message() const override;

    const cString& FileName() const { return mFileName; }
    int Line() const { return mLine; }
    int Column() const { return mColumn; }
    const cString& Text() const { return mMessage; }

private:
    cString mFileName;
    int mLine;
    int mColumn;
    cString mMessage;
};

class QUENSTREL_COMMON_API cTokenReader
{
public:
    using tDefines = tDictionary<cString, cString, 255, cAllocator>;

    static constexpr int kWindowSize = 5000;
    static constexpr int kLookAhead = 100;     // characters kept ahead of the index by a refill
    static constexpr int kMaxNesting = 32;     // nested readers, includes and definitions together
    // Characters of definition text that one reader and its nested readers may substitute, each
    // substitution counted as at least kSubstitutionMinCost (making its reader costs that
    // much): 16 Mi, more than the whole text of any document read here, and about a second of
    // substituting at worst.
    static constexpr long long kSubstitutionBudget = 16ll << 20;
    static constexpr int kSubstitutionMinCost = 16;
    // The code page that reads the stream as raw UTF-16LE code units (a string's characters).
    static constexpr unsigned kRawUtf16 = 0xFFFFFFFFu;

    // Reads the first block from the stream's position and detects its encoding. pDefines is
    // shared with the caller (null: the reader makes and owns a table of its own).
    cTokenReader(cStream& pStream, tDefines* pDefines, unsigned pCodePage);
    ~cTokenReader();
    cTokenReader(const cTokenReader&) = delete;
    cTokenReader& operator=(const cTokenReader&) = delete;

    // The options, which the owner may change between reads.
    bool mSignBeforeNumber = true;    // "+" or "-" directly before a digit starts a number
    bool mDecimalPoint = true;        // "." belongs to numbers
    bool mStringEscapes = false;      // backslash escapes in quoted strings
    bool mEolTokens = false;          // line breaks are tokEOL instead of blanks
    bool mComments = true;            // "//" and "/*" comments are skipped
    bool mDirectives = true;          // "#" starts a directive; otherwise it is a symbol
    bool mDefineSubstitution = true;  // defined names are replaced by their text
    int mColumnOffset = 0;            // added by ColumnNo only

    // The next token; its text is then Token().
    eTokenType ReadToken();
    // Makes the next read deliver the current token again; twice is misuse.
    void UnreadToken();
    eTokenType TokenType() const { return mTokenType; }
    const cString& Token() const { return mToken; }
    // Decimal with one sign, clamped to 32 bits; 0 without digits.
    int TokenAsInteger() const;
    double TokenAsFloat() const;
    // "true" in any case.
    bool TokenAsBool() const;

    // With a token unread: whether it is tokEOF. Otherwise whether the text is used up (blanks
    // that remain count as text), here and in a nested reader.
    bool EOS() const;
    int LineNo() const { return mLine; }
    int ColumnNo() const { return mTokenColumn + mColumnOffset; }
    // Throws cTokenException at the current line and token column, from the innermost reader.
    [[noreturn]] void Fail(const cString& pMessage);

    // The rest of the line (tokLine), then past the line break and any empty or comment-only
    // lines after it; tokEOF at the end.
    eTokenType ReadLine();
    // The next blank-delimited word (tokWord), or tokEOF.
    eTokenType ReadWord();
    // The characters up to the sequence c1 c2 c3 (0 ends it early) as tokString, also when the
    // stream ends first; the sequence itself only with pConsume. tokEOF at the end.
    eTokenType ReadUntil(char16_t pC1, char16_t pC2, char16_t pC3, bool pConsume);
    // Whether the next characters are c1 (and c2, c3 unless 0); with pConsume it moves past them.
    bool NextIs(char16_t pC1, char16_t pC2, char16_t pC3, bool pConsume);
    // Moves to the line break that ends the current line.
    void SkipLine();
    // A token that must be tokEOL or tokEOF.
    void ReadEOL();
    void SetTokenAllocUnit(int pUnit);

    // ---- Typed readers ----
    // An identifier (that one, in any case, when pExpected is given); null when optional and absent.
    const char16_t* ReadIdentifier(const char16_t* pExpected = nullptr, bool pOptional = false);
    // A symbol (that one when pExpected is given); null when optional and absent.
    const char16_t* ReadSymbol(const char16_t* pExpected = nullptr, bool pOptional = false);
    int ReadInteger();
    // An integer or float token.
    double ReadFloat();
    // ReadFloat in degrees, as radians.
    double ReadAngle();
    // n, n "/" d or n ":" d, as n / d in double precision.
    double ReadRational();
    bool ReadBool();
    // The index of the identifier in a null-terminated list of names (any case).
    int ReadEnum(const char16_t** pNames);
    const cString& ReadString();
    // The next word as a hexadecimal number.
    int ReadHexaInteger();
    // The next word as AARRGGBB; alpha 255 for a word shorter than 7 characters.
    unsigned ReadHexaColor();
    // a.b.c.d, each 0 to 255, a in the low byte.
    unsigned ReadIPAddress();
    // "<" x "," y ... ">" or the components without brackets; with pScalarAllowed one number
    // without brackets stands for every component.
    cVector2 ReadVector2(bool pScalarAllowed);
    cVector3 ReadVector3(bool pScalarAllowed);
    cVector4 ReadVector4(bool pScalarAllowed);
    // Yaw, pitch, roll in degrees, optionally within "<" ">"; the result is in radians.
    cRotation ReadRotation();
    // Four numbers separated by ",", optionally within "<" ">", in the order read.
    tRect<int> ReadIRect();
    tRect<float> ReadRect();
    // Four rows of ReadVector4(false) separated by ","; the whole optionally within "[" "]",
    // and then each row optionally too.
    cMatrix4 ReadMatrix4();
    // "T" translation "," rotation (degrees) "," scale, components primary, the three parts
    // optionally bracketed; otherwise a matrix, which is then primary.
    cTransformation ReadTransformation();
    // "#" hexadecimal (with directives off), "[" r, g, b [, a] "]" in 0 to 255, "<" r, g, b [, a] ">"
    // in 0 to 1, or without brackets: with pIntensityForm a grey level, optionally followed by
    // "," "#" hexadecimal that it scales; otherwise r, g, b [, a] in 0 to 1.
    cColor4 ReadColor(bool pIntensityForm);
    // Numbers separated by ",", optionally within "<" ">".
    void ReadIntegerArray(tArray<int>& pOut);
    void ReadFloatArray(tArray<float>& pOut);
    // "{" string ( "{" string key "}" "{" string value "}" )* "}"; a key given twice throws.
    void ReadStringDictionary(tDefines& pOut);

    // For the XML reader, which reads markup character by character.
    char16_t CurrentChar() const { return mIndex < mWindowEnd ? mWindow[mIndex] : 0; }
    void AdvanceCRLF();

private:
    // Reads JSON straight from the window, keeping the counters as ReadToken would.
    friend class cJsonScanner;
    // And the XML reader's markup.
    friend class cXmlScanner;

    // The conversion TokenAsFloat tries first, on pLength characters (no terminator needed):
    // false when from_chars does not take all of them, which the C library then converts.
    static bool NumberFromChars(const char16_t* pText, int pLength, double& pValue);

    // A nested reader: pOwner's definitions, depth plus one, and its options from the start.
    cTokenReader(cStream& pStream, cTokenReader& pOwner, unsigned pCodePage);
    void Initialize(tDefines* pDefines);

    bool _EOS() const { return mIndex >= mWindowEnd; }
    char16_t CharAt(int pOffset) const
    {
        return mIndex + pOffset < mWindowEnd ? mWindow[mIndex + pOffset] : 0;
    }
    // Up to pSize bytes, repeating raw reads until they are there or the stream ends.
    unsigned ReadBlock(void* pBuffer, unsigned pSize);
    void Refill();
    // Converts the held-back and new bytes of the buffer into the window at pAt, holding back
    // the bytes of a character the block cuts unless the stream ended; returns the characters
    // produced.
    int ConvertBytes(unsigned pBytes, int pAt, int pMaxChars, bool pFinal);
    inline void AdvanceChar();
    // The current character as the reader arrives at it: a line break becomes pending (and a
    // blank unless end-of-line tokens are on), anything else counts a column when asked.
    inline void ArriveAtChar(bool pCountColumn);
    // AdvanceCRLF without the call through the library's exported interface.
    inline void MoveOn();
    // MoveOn's general steps, out of line so that the common step stays small where it is inlined.
    void MoveOnFully();
    inline void SkipComments();
    // The comment at the current "/", if one starts there.
    void SkipComment();
    inline void Advance();
    void StartTokenRead();
    inline void SetColumnNo();
    eTokenType CloseToken(eTokenType pType);
    void Collect(char16_t pChar);
    void CollectRun(const char16_t* pChars, int pCount);
    inline void SkipBlanks();
    // The components of a vector, a rotation or a rectangle: pCount numbers separated by ",",
    // optionally within "<" ">", or with pScalarAllowed one number for all.
    void ReadFloats(double* pOut, int pCount, bool pScalarAllowed);
    // After "[" or "<": r, g, b and an optional a, then pClose; a is 1 when absent.
    cColor4 ReadColorComponents(const char16_t* pClose, float pScale);
    void CopyOptions(const cTokenReader& pFrom);
    void ReadQuotedString();
    void ReadNumber();

    // Directives and definitions.
    void ProcessDirective();
    bool SubstDefine();
    void OpenNested(std::unique_ptr<cStream> pStream, unsigned pCodePage);
    void CloseNested();
    void RequireNestingRoom();
    // A token that must be there (tokEOF fails) and of the type, else the key.
    void ReadTokenOf(eTokenType pType, const char16_t* pKey);
    // The required or optional text of the typed readers.
    bool ReadText(const char16_t* pText, eTokenType pType, const char16_t* pTypeKey, bool pOptional);
    [[noreturn]] void FailKey(const char16_t* pKey);
    // The text of a key used as a format with one text argument.
    [[noreturn]] void FailKey(const char16_t* pKey, const cString& pArgument);

    cStream* mStream;
    unsigned mCodePage;
    bool mUtf16 = false;
    bool mByteSwap = false;
    tDefines* mDefines = nullptr;
    bool mOwnsDefines = false;
    bool mSubstitutionAllowed = true;
    std::unique_ptr<cStream> mNestedStream;
    std::unique_ptr<cTokenReader> mNestedReader;
    cString mNestedText;  // the definition a nested memory stream views
    int mDepth = 0;
    long long mSubstitutedOwn = 0;
    long long* mSubstituted = &mSubstitutedOwn;  // the outermost reader's count, shared
    std::unique_ptr<unsigned char[]> mBytes;  // multibyte mode only
    int mHeldBytes = 0;                       // the start of a character cut by the last block
    std::unique_ptr<char16_t[]> mWindow;
    int mWindowEnd = 0;
    int mIndex = 0;
    int mLine = 1;
    int mTokenColumn = 1;
    bool mLineBreakPending = false;
    int mColumn = 1;
    eTokenType mTokenType = tokNone;
    tArray<char16_t> mTokenChars;
    int mTokenAllocUnit = 100;
    static constexpr int kTokenSlack = 8;  // spare characters a reused token buffer may have
    cString mToken;
    bool mUnread = false;
    bool mInString = false;
};

// The steps of reading are inline here: they run once or more for every character.
inline void cTokenReader::AdvanceChar()
{
    if (mIndex < mWindowEnd)
    {
        ++mIndex;
        if (mWindowEnd - mIndex == kLookAhead)
            Refill();
    }
}

inline void cTokenReader::ArriveAtChar(bool pCountColumn)
{
    const char16_t c = CurrentChar();
    if (!_EOS() && (c == u'\r' || c == u'\n'))
    {
        mLineBreakPending = true;
        if (c == u'\r' && CharAt(1) == u'\n')
            AdvanceChar();
        if (!mEolTokens)
            mWindow[mIndex] = u' ';
    }
    else if (!_EOS() && pCountColumn)
        ++mColumn;
}

inline void cTokenReader::MoveOn()
{
    // Most steps land short of the refill point on a character that is no line break: told by
    // one look at the index and one at the character; the others take the general steps.
    const int next = mIndex + 1;
    if (!mLineBreakPending && next < mWindowEnd - kLookAhead && mWindow[next] > u'\r')
    {
        mIndex = next;
        ++mColumn;
        return;
    }
    MoveOnFully();
}

inline void cTokenReader::SkipComments()
{
    if (mComments && !mInString && CurrentChar() == u'/')
        SkipComment();
}

inline void cTokenReader::Advance()
{
    MoveOn();
    SkipComments();
}

inline void cTokenReader::SetColumnNo()
{
    mTokenColumn = mColumn < 1 ? 1 : mColumn;
}

inline void cTokenReader::SkipBlanks()
{
    while (!_EOS() && (CurrentChar() == u' ' || CurrentChar() == u'\t'))
        Advance();
}

}  // namespace Quenstrel::Common
