/*
 * Turns a byte stream into tokens through a sliding window of UTF-16 code units, which Refill tops
 * up after moving the unread rest to its front. ReadToken gathers a token's characters in
 * mTokenChars, and CloseToken turns them into mToken and mTokenType, which the typed readers check
 * and convert. One token can be put back, and the next read then returns it again without touching
 * the window. An include or a substituted definition opens a nested reader on a stream of its own,
 * whose tokens are handed up until it ends and the outer text goes on. Errors leave as exceptions
 * thrown by the innermost reader, with its stream's name and position.
 */
#include "Data/TokenReader.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <vector>

#include "Base/Debug.h"
#include "Base/StringUtils.h"
#include "Base/TextEncoding.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Data/KeyText.h"
#include "IO/FileStream.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"
#include "Platform/Format.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{
using KeyText::FormatWith;
using KeyText::Text;

// The first block is also the sample from which the encoding is told. mBytes gets this size, so
// later blocks of at most kRefillChars (4900) bytes fit into it.
constexpr unsigned kFirstBlockBytes = 5000;
// Refill may add this many units after the unread rest, so that rest must be no longer than
// kLookAhead when it runs.
constexpr unsigned kRefillChars = cTokenReader::kWindowSize - cTokenReader::kLookAhead;  // 4900
constexpr unsigned kUtf8 = 65001;
constexpr double kPi = 3.14159265358979323846;

// ASCII only: outside a string, a letter such as "é" makes ReadToken fail, while ReadWord and
// ReadLine take it as it is.
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }
// "#" and the two quotes are missing because ReadToken deals with them before it asks for a
// symbol.
bool IsSymbol(char16_t c)
{
    switch (c)
    {
    case u'(': case u')': case u'{': case u'}': case u'[': case u']': case u'<': case u'>': case u'=':
    case u'+': case u'-': case u'*': case u'/': case u'&': case u'|': case u'%': case u'\\': case u'.':
    case u',': case u';': case u':': case u'$': case u'^': case u'!': case u'?': case u'~': case u'@':
        return true;
    default:
        return false;
    }
}
// The cast drops the bits that the shift moves above 16: 0x4100 becomes 0x0041.
char16_t Swapped(char16_t c) { return char16_t((c >> 8) | (c << 8)); }

// Whether the token holds exactly the code units of the null-terminated text.
bool SameUnits(const cString& pToken, const char16_t* pText)
{
    const int n = pToken.Length();
    const char16_t* token = pToken;
    // The test for 0 stops the loop inside a text shorter than the token, before anything past its
    // terminator is read.
    for (int i = 0; i < n; ++i)
        if (pText[i] == 0 || pText[i] != token[i])
            return false;
    // The text may still be longer than the token: "tr" against "true" ends here on "u" and is no
    // match.
    return pText[n] == 0;
}



}  // namespace

cString cTokenException::Message() const
{
    cString text = mFileName;
    text << cUtils::FmtStr(u"(%u,%u): ", unsigned(mLine), unsigned(mColumn)) << mMessage;
    return text;
}

// ---- Construction and the window ----

cTokenReader::cTokenReader(cStream& pStream, tDefines* pDefines, unsigned pCodePage)
    : mStream(&pStream), mCodePage(pCodePage)
{
    mTokenChars.SetAllocUnit(64);
    Initialize(pDefines);
}

// A nested reader shares its owner's count of substituted characters and lies one level deeper, so
// the nesting limit and the substitution budget hold for the whole chain of readers.
cTokenReader::cTokenReader(cStream& pStream, cTokenReader& pOwner, unsigned pCodePage)
    : mStream(&pStream), mCodePage(pCodePage), mDepth(pOwner.mDepth + 1), mSubstituted(pOwner.mSubstituted)
{
    // The first character is taken with the owner's options too (a leading comment, a line break).
    CopyOptions(pOwner);
    mTokenChars.SetAllocUnit(64);
    // The owner's definitions are shared, not copied: a "#define" in an included file also holds
    // in the including text after it.
    Initialize(pOwner.mDefines);
}

cTokenReader::~cTokenReader()
{
    // The nested reader views the nested stream: it goes first.
    mNestedReader.reset();
    mNestedStream.reset();
    // Only a table made by Initialize is deleted here. One passed in, or shared by a nested
    // reader, belongs to someone else.
    if (mOwnsDefines)
        delete mDefines;
}

void cTokenReader::Initialize(tDefines* pDefines)
{
    mDefines = pDefines;
    if (!mDefines)
    {
        mDefines = new tDefines;
        mOwnsDefines = true;
    }
    mWindow.reset(new char16_t[kWindowSize]);
    // The first block goes straight into the window's memory. UTF-16 can then stay where it is,
    // while bytes in another encoding are moved out to mBytes before their characters are written
    // over them.
    auto* raw = reinterpret_cast<unsigned char*>(mWindow.get());
    const unsigned bytes = ReadBlock(raw, kFirstBlockBytes);
    // ReadBlock comes back short only at the end of the stream, so this tells ConvertBytes whether
    // a cut character can still be completed.
    const bool ended = bytes < kFirstBlockBytes;

    // Raw UTF-16 keeps this value: no byte swap, and a leading U+FEFF would stay in the text as a
    // character.
    eTextEncoding encoding = encUtf16Le;
    // Raw UTF-16 is taken as it is: a string's characters are never guessed at.
    if (mCodePage != kRawUtf16)
        encoding = DetectTextEncoding(sTextEncodingOptions(), raw, bytes);
    if (mCodePage == kRawUtf16 || encoding == encUtf16LeBom || encoding == encUtf16BeBom || encoding == encUtf16Le ||
        encoding == encUtf16Be)
    {
        mUtf16 = true;
        mByteSwap = encoding == encUtf16BeBom || encoding == encUtf16Be;
        const bool mark = mCodePage != kRawUtf16 && (encoding == encUtf16LeBom || encoding == encUtf16BeBom);
        mIndex = mark ? 1 : 0;
        // A block is short only at the end of the stream, where half a code unit is dropped.
        mWindowEnd = int(bytes / 2);
        // Starts at mIndex, so a byte-order mark that is skipped stays unswapped.
        if (mByteSwap)
            for (int i = mIndex; i < mWindowEnd; ++i)
                mWindow[i] = Swapped(mWindow[i]);
    }
    else
    {
        mBytes.reset(new unsigned char[kFirstBlockBytes]);
        // Leaves out the three bytes of a UTF-8 mark, so that the text starts at the front of
        // mBytes.
        const unsigned skip = encoding == encUtf8Bom ? 3 : 0;
        std::memcpy(mBytes.get(), raw + skip, bytes - skip);
        // A text found to be UTF-8 overrides the caller's code page; for other byte encodings the
        // caller's code page stays in force.
        if (encoding == encUtf8 || encoding == encUtf8Bom)
            mCodePage = kUtf8;
        mIndex = 0;
        mWindowEnd = ConvertBytes(bytes - skip, 0, kWindowSize, ended);
    }
    mLine = 1;
    mTokenColumn = 1;
    mColumn = 1;
    mLineBreakPending = false;
    mTokenType = tokNone;
    mTokenAllocUnit = 100;
    mTokenChars.SetAllocUnit(mTokenAllocUnit);
    mUnread = false;
    ArriveAtChar(false);
    SkipComments();
}

// Reads on until the block is full or the stream gives 0 bytes, because one Read may return less
// than asked: 3000 bytes and then 2000 make a full block of 5000. Callers take a short result as
// the end of the stream.
unsigned cTokenReader::ReadBlock(void* pBuffer, unsigned pSize)
{
    auto* bytes = static_cast<unsigned char*>(pBuffer);
    unsigned done = 0;
    while (done < pSize)
    {
        const unsigned n = mStream->Read(bytes + done, pSize - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int cTokenReader::ConvertBytes(unsigned pBytes, int pAt, int pMaxChars, bool pFinal)
{
    const char* bytes = reinterpret_cast<const char*>(mBytes.get());
    // The start of a character that the block cuts waits for the rest in the next block.
    const int tail = pFinal ? 0 : Platform::IncompleteTail(mCodePage, bytes, int(pBytes));
    // A UTF-8 block that ends with two bytes of a three-byte character has a tail of 2. Those two
    // bytes are not converted now but go to the front of mBytes, where Refill reads the next block
    // in behind them. With pFinal nothing is held back.
    const int whole = int(pBytes) - tail;
    int produced = 0;
    if (whole > 0)
        produced = Platform::ToWide(mCodePage, bytes, whole, mWindow.get() + pAt, pMaxChars);
    if (tail)
        std::memmove(mBytes.get(), mBytes.get() + whole, size_t(tail));
    mHeldBytes = tail;
    return produced;
}

void cTokenReader::Refill()
{
    // The units not read yet, including those that CharAt looks ahead to, move to the front. New
    // text follows them, and mIndex goes back to 0 at the end.
    const int keep = mWindowEnd - mIndex;
    std::memmove(mWindow.get(), mWindow.get() + mIndex, size_t(keep) * sizeof(char16_t));
    if (mUtf16)
    {
        // Whole blocks until the stream ends, so an odd byte can only be the very last one.
        auto* target = reinterpret_cast<unsigned char*>(mWindow.get() + keep);
        const int chars = int(ReadBlock(target, kRefillChars * 2) / 2);
        if (mByteSwap)
            for (int i = keep; i < keep + chars; ++i)
                mWindow[i] = Swapped(mWindow[i]);
        mWindowEnd = keep + chars;
    }
    else
    {
        // Never more bytes than the characters the window has room for, held-back ones included.
        const unsigned want = kRefillChars - unsigned(mHeldBytes);
        // With 2 bytes held back this asks for 4898, so 4900 are converted at most. No byte gives
        // more than one UTF-16 unit, so the result fits behind the kept units.
        const unsigned n = ReadBlock(mBytes.get() + mHeldBytes, want);
        const unsigned total = unsigned(mHeldBytes) + n;
        // A block shorter than asked for is the last one, so held-back bytes are then converted
        // too, even if they are only part of a character. With nothing held and nothing read, the
        // window holds just the kept units.
        mWindowEnd = keep + (total ? ConvertBytes(total, keep, int(kRefillChars), n < want) : 0);
    }
    mIndex = 0;
}

void cTokenReader::AdvanceCRLF()
{
    MoveOn();
}

void cTokenReader::MoveOnFully()
{
    // The line number moves on when the reader steps off a break, not when it arrives there, so an
    // error raised at the end of a line still names that line.
    if (mLineBreakPending)
    {
        ++mLine;
        mColumn = 0;
        mLineBreakPending = false;
    }
    AdvanceChar();
    ArriveAtChar(true);
}

void cTokenReader::SkipComment()
{
    // Expects to stand on "/". When neither "/" nor "*" follows, nothing moves and the "/" is left
    // to be read as a symbol.
    if (CharAt(1) == u'/')
    {
        // Stops at the line break without passing it, so that a comment at the end of a line does
        // not swallow the end-of-line token.
        while (!_EOS() && !mLineBreakPending)
            MoveOn();
    }
    else if (CharAt(1) == u'*')
    {
        MoveOn();
        MoveOn();
        // Comments do not nest, and one that is not closed runs to the end of the text without an
        // error.
        while (!_EOS() && !(CurrentChar() == u'*' && CharAt(1) == u'/'))
            MoveOn();
        if (!_EOS())
        {
            MoveOn();
            mWindow[mIndex] = u' ';  // the comment acts as one blank
        }
    }
}

// ---- Tokens ----

void cTokenReader::SetTokenAllocUnit(int pUnit)
{
    mTokenAllocUnit = pUnit > 0 ? pUnit : 1;
    mTokenChars.SetAllocUnit(mTokenAllocUnit);
}

inline void cTokenReader::StartTokenRead()
{
    mTokenChars.SetCount(0);
    // A token nobody kept keeps its buffer for the next one: symbols and numbers, most of the
    // tokens, then cost no block each.
    if (mToken.IsPrivate())
        mToken.Clear();
    else
        mToken = cString();
    // Also clears the flag when an earlier string was unclosed and ReadQuotedString threw with it
    // still set.
    mInString = false;
    SetColumnNo();
}

inline eTokenType cTokenReader::CloseToken(eTokenType pType)
{
    mTokenType = pType;
    // With nothing collected, mToken stays the empty string that StartTokenRead left. That is the
    // text of tokEOF, tokEOL and of a string "".
    const int n = mTokenChars.Count();
    if (n)
    {
        // In the kept buffer when it is about the token's size, so that a kept token (a key, a
        // value) holds little more memory than its text needs.
        if (mToken.IsPrivate() && n < mToken.Size() && mToken.Size() <= n + 1 + kTokenSlack)
            mToken.Set(&mTokenChars[0], n);
        else
            mToken = cString(&mTokenChars[0], n);
    }
    return pType;
}

inline void cTokenReader::Collect(char16_t pChar)
{
    // Geometric growth, at least by the unit: a huge token costs linear time.
    const int count = mTokenChars.Count();
    if (count < mTokenChars.Capacity())
    {
        // Room left: the character is written in place, without the general append's checks
        // and copy call.
        mTokenChars.SetCount(count + 1);
        (&mTokenChars[0])[count] = pChar;
        return;
    }
    // The unit is the growth step: when 400 characters fill the buffer and mTokenAllocUnit is 100,
    // the step becomes 400.
    if (count == mTokenChars.Capacity())
        mTokenChars.SetAllocUnit(count > mTokenAllocUnit ? count : mTokenAllocUnit);
    mTokenChars.Append(pChar);
}

inline void cTokenReader::CollectRun(const char16_t* pChars, int pCount)
{
    // The same geometric growth as Collect.
    const int count = mTokenChars.Count();
    if (count + pCount > mTokenChars.Capacity())
        mTokenChars.SetAllocUnit(count > mTokenAllocUnit ? count : mTokenAllocUnit);
    mTokenChars.Append(pChars, pCount);
}

// Only a flag is set. mToken and mTokenType stay as they are and the window does not go back, so
// nothing may change the token before the next read. A token that came from a nested reader is put
// back here too, since this reader holds a copy of it.
void cTokenReader::UnreadToken()
{
    QASSERT_MSG(!mUnread, u"Only one token can be unread");
    mUnread = true;
}

int cTokenReader::TokenAsInteger() const
{
    return Platform::ToInt(static_cast<const char16_t*>(mToken));
}

double cTokenReader::TokenAsFloat() const
{
    // A number token (digits, a point, an exponent, a sign) goes through from_chars, which
    // rounds as strtod does at a fraction of its cost; anything else, and a value out of range,
    // goes through the C library as before.
    const int n = mToken.Length();
    if ((mTokenType == tokFloat || mTokenType == tokInteger) && n > 0 && n < 64)
    {
        const char16_t* token = mToken;
        double value = 0;
        if (NumberFromChars(token, n, value))
            return value;
    }
    return Platform::ToDouble(static_cast<const char16_t*>(mToken));
}

bool cTokenReader::NumberFromChars(const char16_t* pText, int pLength, double& pValue)
{
    // The bound is the size of the buffer below, which needs no terminator because from_chars is
    // given the end.
    if (pLength <= 0 || pLength >= 64)
        return false;
    char text[64];
    for (int i = 0; i < pLength; ++i)
    {
        // Narrowing would turn a larger unit into some other character, so the text is refused
        // instead.
        if (pText[i] >= 0x80)
            return false;
        text[i] = char(pText[i]);
    }
    // from_chars takes a leading "-" but not a "+", so "+1.5" is converted from its second
    // character.
    const char* first = text[0] == '+' ? text + 1 : text;
    double value = 0;
    const std::from_chars_result r = std::from_chars(first, text + pLength, value);
    if (r.ec != std::errc() || r.ptr != text + pLength)
        return false;
    pValue = value;
    return true;
}

// Any text other than "true" is false here, whatever the token's type, whereas ReadBool fails on
// what is neither "true" nor "false".
bool cTokenReader::TokenAsBool() const
{
    return mToken == u"true";
}

bool cTokenReader::EOS() const
{
    // A token put back is still to be read, so the text has not ended, even with the window used
    // up, unless that token is the end itself.
    if (mUnread)
        return mTokenType == tokEOF;
    // A nested reader that has run out is not closed here; its owner's own text then decides.
    if (mNestedReader && !mNestedReader->EOS())
        return false;
    return _EOS();
}

void cTokenReader::Fail(const cString& pMessage)
{
    // The innermost reader throws, so the message names the included file and the place in it
    // rather than the "#include". The throw below is reached only without a nested reader.
    if (mNestedReader)
        mNestedReader->Fail(pMessage);
    throw cTokenException(mStream->Name(), mLine, mTokenColumn, pMessage);
}

void cTokenReader::FailKey(const char16_t* pKey)
{
    Fail(Text(pKey));
}

void cTokenReader::FailKey(const char16_t* pKey, const cString& pArgument)
{
    Fail(FormatWith(Text(pKey), pArgument));
}

// Copied again before each read from a nested reader, because options may change between tokens:
// ReadIPAddress, for one, turns mDecimalPoint off for a while.
void cTokenReader::CopyOptions(const cTokenReader& pFrom)
{
    mSignBeforeNumber = pFrom.mSignBeforeNumber;
    mDecimalPoint = pFrom.mDecimalPoint;
    mStringEscapes = pFrom.mStringEscapes;
    mEolTokens = pFrom.mEolTokens;
    mComments = pFrom.mComments;
    mDirectives = pFrom.mDirectives;
    mDefineSubstitution = pFrom.mDefineSubstitution;
}

eTokenType cTokenReader::ReadToken()
{
    for (;;)
    {
        // Tokens come from three places in a fixed order: the one put back, then the nested
        // reader, then this reader's own text. Another order would return them out of sequence.
        if (mUnread)
        {
            mUnread = false;
            return mTokenType;
        }
        if (mNestedReader)
        {
            mNestedReader->CopyOptions(*this);
            const eTokenType type = mNestedReader->ReadToken();
            // The end of a nested text is not passed on. The reader is closed and reading goes on
            // behind the directive or name that opened it.
            if (type != tokEOF)
            {
                mTokenType = type;
                mToken = mNestedReader->mToken;
                return type;
            }
            CloseNested();
        }
        StartTokenRead();
        SkipBlanks();
        if (_EOS())
            return CloseToken(tokEOF);
        if (mEolTokens && mLineBreakPending)
        {
            Advance();
            return CloseToken(tokEOL);
        }
        SetColumnNo();
        const char16_t c = CurrentChar();
        if (c == u'#')
        {
            // With directives off "#" is a plain symbol, which is how ReadColor gets to see the
            // "#" of a colour.
            if (!mDirectives)
            {
                Collect(c);
                Advance();
                return CloseToken(tokSymbol);
            }
            // A directive's own words are never directives: a run of "#" cannot nest them.
            if (!mSubstitutionAllowed)
                FailKey(u"cTokenReader_IdentifierExpected");
            ProcessDirective();
            continue;
        }
        // Either quote opens a string and only the same one closes it, so "it's" needs no escape
        // between double quotes.
        if (c == u'"' || c == u'\'')
        {
            ReadQuotedString();
            return mTokenType;
        }
        if (IsLetter(c))
        {
            while (IsLetter(CurrentChar()) || IsDigit(CurrentChar()))
            {
                Collect(CurrentChar());
                Advance();
            }
            // Closed before the lookup, because SubstDefine searches for mToken. On a match the
            // name itself is not returned, and the loop goes on with the first token of its
            // definition.
            CloseToken(tokIdentifier);
            if (SubstDefine())
                continue;
            return tokIdentifier;
        }
        // Only a small "x" marks hexadecimal: "0X1F" is read as the integer 0 and the identifier
        // "X1F".
        if (c == u'0' && CharAt(1) == u'x')
        {
            Advance();
            Advance();
            uint64_t value = 0;
            while (IsHexDigit(CurrentChar()))
            {
                const char16_t d = CurrentChar();
                // Setting bit 0x20 makes a capital small, so "F" and "f" both give 15.
                const unsigned digit = IsDigit(d) ? unsigned(d - u'0') : unsigned((d | 0x20) - u'a' + 10);
                value = value * 16 + digit;
                // Held at the 32-bit maximum after each digit, so the 64-bit value cannot overflow
                // however many digits follow: 0x1FFFFFFFF gives 4294967295.
                if (value > 0xFFFFFFFFull)
                    value = 0xFFFFFFFFull;
                Advance();
            }
            // The token's text becomes decimal, "255" for 0xFF, so that later conversions need not
            // know about hexadecimal. It is set directly because no characters were collected.
            mToken = cUtils::FmtStr(u"%u", unsigned(value));
            mTokenType = tokInteger;
            return tokInteger;
        }
        // A sign or a point starts a number only when a digit follows at once. "-.5" is therefore
        // the symbol "-" and the number .5, and with mSignBeforeNumber on "5-3" is 5 and -3.
        if (IsDigit(c) || ((c == u'+' || c == u'-') && mSignBeforeNumber && IsDigit(CharAt(1))) ||
            (c == u'.' && mDecimalPoint && IsDigit(CharAt(1))))
        {
            ReadNumber();
            return mTokenType;
        }
        if (IsSymbol(c))
        {
            const char16_t next = CharAt(1);
            // Joins a comparison with its "=" and a doubled operator into one token of two
            // characters, never more: "===" is "==" and "=", while "=>" stays two symbols.
            const bool pair = ((c == u'=' || c == u'!' || c == u'<' || c == u'>') && next == u'=') ||
                              ((c == u'+' || c == u'-' || c == u'*' || c == u'<' || c == u'>' || c == u'&' || c == u'|') &&
                               next == c);
            Collect(c);
            if (pair)
            {
                MoveOn();
                Collect(next);
            }
            Advance();
            return CloseToken(tokSymbol);
        }
        FailKey(u"cTokenReader_UnrecognizedTokenType");
    }
}

void cTokenReader::ReadNumber()
{
    // Kept apart because an exponent makes a float without a point: "1e5" sets isFloat but leaves
    // point false.
    bool isFloat = CurrentChar() == u'.';
    bool point = isFloat;
    bool exponent = false;
    Collect(CurrentChar());
    Advance();
    for (;;)
    {
        const char16_t c = CurrentChar();
        if (IsDigit(c))
        {
            Collect(c);
            Advance();
        }
        else if (c == u'.')
        {
            // With points off the number ends here, so "127.0" gives the integer 127, the symbol
            // "." and the integer 0, as ReadIPAddress needs.
            if (!mDecimalPoint)
                break;
            // Tested before the duplicate point, so "1.5e3.2" is reported as a point after the
            // exponent.
            if (exponent)
                FailKey(u"cTokenReader_DecimalPointAfterExponent");
            if (point)
                FailKey(u"cTokenReader_DuplicateDecimalPoint");
            point = isFloat = true;
            Collect(c);
            Advance();
        }
        else if (c == u'E' || c == u'e')
        {
            if (exponent)
                FailKey(u"cTokenReader_DuplicateExponent");
            exponent = isFloat = true;
            Collect(c);
            Advance();
            // A sign belongs to the number only right after the exponent letter: "1e-5" is one
            // token, but "1-5" ends at the "-".
            if (CurrentChar() == u'+' || CurrentChar() == u'-')
            {
                Collect(CurrentChar());
                Advance();
            }
        }
        else
            break;
    }
    CloseToken(isFloat ? tokFloat : tokInteger);
}

void cTokenReader::ReadQuotedString()
{
    const char16_t quote = CurrentChar();
    mInString = true;
    Advance();
    bool escaped = false;
    for (;;)
    {
        if (_EOS())
            FailKey(u"cTokenReader_UnclosedString");
        const char16_t c = CurrentChar();
        if (c == quote)
            break;
        if (!mLineBreakPending && !(c == u'\\' && mStringEscapes))
        {
            // A run of plain characters at once: no line break, quote or escape, and never past
            // the point where a step would refill the window. The last one then steps as usual.
            const int refillAt = mWindowEnd - kLookAhead;
            const int stop = mIndex < refillAt ? refillAt : mWindowEnd;
            // The current character has already been found plain, so a run holds at least one
            // character and the loop always gets on.
            int end = mIndex + 1;
            while (end < stop)
            {
                const char16_t next = mWindow[end];
                if (next == quote || next == u'\r' || next == u'\n' || (next == u'\\' && mStringEscapes))
                    break;
                ++end;
            }
            CollectRun(&mWindow[mIndex], end - mIndex);
            // Does by hand what single steps would have done: for a run of 10, index and column go
            // up by 9 and Advance takes the tenth step with its usual checks.
            mColumn += end - 1 - mIndex;
            mIndex = end - 1;
            Advance();
            continue;
        }
        Collect(c);
        Advance();
        // Both characters are kept raw and the second is not tested, so an escaped quote does not
        // end the string, while the quote after an escaped backslash does. The pairs are resolved
        // once the whole text is there.
        if (c == u'\\' && mStringEscapes)
        {
            // The pair never ends the string.
            if (_EOS())
                FailKey(u"cTokenReader_UnclosedString");
            Collect(CurrentChar());
            Advance();
            escaped = true;
        }
    }
    // Out of the string before moving on, so that a comment right after the quote is one.
    mInString = false;
    Advance();
    CloseToken(tokString);
    if (escaped)
        mToken = cStringUtils::Unescape(mToken);
}

// ---- Lines, words and raw runs ----

eTokenType cTokenReader::ReadLine()
{
    // A line cannot be made from a token of another kind, so only a line may have been put back.
    if (mUnread)
    {
        QASSERT(mTokenType == tokLine);
        mUnread = false;
        return tokLine;
    }
    StartTokenRead();
    if (_EOS())
        return CloseToken(tokEOF);
    // The break is not part of the token. It and any empty lines after it are passed below, so no
    // end-of-line token follows a line read this way.
    while (!_EOS() && !mLineBreakPending)
    {
        Collect(CurrentChar());
        Advance();
    }
    // On to the first character of the next line that holds something.
    while (!_EOS() && mLineBreakPending)
        Advance();
    return CloseToken(tokLine);
}

eTokenType cTokenReader::ReadWord()
{
    for (;;)
    {
        // Works through the same three sources as ReadToken, but a word ends only at a blank, a
        // tab or a line break: "a+b" and "x,y" are one word each.
        if (mUnread)
        {
            QASSERT(mTokenType == tokWord);
            mUnread = false;
            return mTokenType;
        }
        if (mNestedReader)
        {
            mNestedReader->CopyOptions(*this);
            const eTokenType type = mNestedReader->ReadWord();
            if (type != tokEOF)
            {
                mTokenType = type;
                mToken = mNestedReader->mToken;
                return type;
            }
            CloseNested();
        }
        StartTokenRead();
        // A line break parts words as a blank does, also with end-of-line tokens on.
        while (!_EOS() && (CurrentChar() == u' ' || CurrentChar() == u'\t' || mLineBreakPending))
            Advance();
        if (_EOS())
            return CloseToken(tokEOF);
        SetColumnNo();
        // Only a "#" at the start of a word counts; "a#b" is an ordinary word.
        if (CurrentChar() == u'#')
        {
            if (!mDirectives)
            {
                Collect(u'#');
                Advance();
                return CloseToken(tokSymbol);
            }
            if (!mSubstitutionAllowed)
                FailKey(u"cTokenReader_IdentifierExpected");
            ProcessDirective();
            continue;
        }
        while (!_EOS() && CurrentChar() != u' ' && CurrentChar() != u'\t' && !mLineBreakPending)
        {
            Collect(CurrentChar());
            Advance();
        }
        CloseToken(tokWord);
        // The whole word has to be a defined name: with A defined, "A" is replaced but "A," is
        // not.
        if (SubstDefine())
            continue;
        return tokWord;
    }
}

bool cTokenReader::NextIs(char16_t pC1, char16_t pC2, char16_t pC3, bool pConsume)
{
    // A zero pC2 or pC3 stands for no condition on that place.
    if (CharAt(0) != pC1 || (pC2 && CharAt(1) != pC2) || (pC3 && CharAt(2) != pC3))
        return false;
    if (pConsume)
    {
        MoveOn();
        // With pC3 given and pC2 zero, the middle character may be anything but is still stepped
        // over.
        if (pC2 || pC3)
            MoveOn();
        if (pC3)
            MoveOn();
    }
    return true;
}

eTokenType cTokenReader::ReadUntil(char16_t pC1, char16_t pC2, char16_t pC3, bool pConsume)
{
    // Reads this reader's own text character by character, so a token put back would be passed by.
    QASSERT(!mUnread);
    StartTokenRead();
    if (_EOS())
        return CloseToken(tokEOF);
    // With pConsume the test itself steps past the mark when it matches. The token is the text
    // before the mark, empty when the mark comes at once, or all the rest when it does not come.
    while (!_EOS() && !NextIs(pC1, pC2, pC3, pConsume))
    {
        Collect(CurrentChar());
        Advance();
    }
    return CloseToken(tokString);
}

void cTokenReader::SkipLine()
{
    mTokenChars.SetCount(0);
    // A token nobody kept keeps its buffer for the next one: symbols and numbers, most of the
    // tokens, then cost no block each.
    if (mToken.IsPrivate())
        mToken.Clear();
    else
        mToken = cString();
    mInString = false;
    SetColumnNo();
    // Unlike ReadLine this stops at the break and leaves it pending, so a following ReadEOL still
    // finds it.
    while (!_EOS() && !mLineBreakPending)
        Advance();
}

void cTokenReader::ReadEOL()
{
    // A break is a token only while mEolTokens is on. The end of the text is accepted too, so the
    // last line needs no break.
    const eTokenType type = ReadToken();
    if (type != tokEOL && type != tokEOF)
        FailKey(u"cTokenReader_EndOfLineExpected");
}

// ---- Directives and definitions ----

void cTokenReader::RequireNestingRoom()
{
    // Includes and definitions count alike. This is what ends a file that includes itself or a
    // definition such as "#define A A".
    if (mDepth + 1 > kMaxNesting)
        FailKey(u"cTokenReader_NestingTooDeep");
}

void cTokenReader::OpenNested(std::unique_ptr<cStream> pStream, unsigned pCodePage)
{
    // The stream is stored first because the new reader keeps a pointer to it and reads its first
    // block while being made.
    mNestedStream = std::move(pStream);
    mNestedReader.reset(new cTokenReader(*mNestedStream, *this, pCodePage));
}

void cTokenReader::CloseNested()
{
    // Taken down in the reverse order of making: the reader points to the stream, and the stream
    // was made from the text.
    mNestedReader.reset();
    mNestedStream.reset();
    mNestedText = cString();
}

void cTokenReader::ReadTokenOf(eTokenType pType, const char16_t* pKey)
{
    const eTokenType type = ReadToken();
    // Tested before the type, so that a text cut short is reported as such and not as a wrong
    // token.
    if (type == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    if (type != pType)
        FailKey(pKey);
}

void cTokenReader::ProcessDirective()
{
    Advance();
    // Off while the directive's own words are read. Otherwise a second "#define A" would get the
    // first definition's text as its name instead of being refused below.
    mSubstitutionAllowed = false;
    ReadTokenOf(tokIdentifier, u"cTokenReader_IdentifierExpected");
    // A copy, because the next read replaces mToken.
    const cString word = mToken;
    if (word == u"include")
    {
        ReadTokenOf(tokString, u"cTokenReader_StringExpected");
        const cString path = mToken;
        auto file = std::make_unique<cFileStream>();
        // Only a regular file opens: a directory, a FIFO or a device is refused.
        if (!file->Open(path, true, false))
        {
            mNestedStream = std::move(file);
            FailKey(u"cTokenReader_CannotFindIncludeFile", path);
        }
        RequireNestingRoom();
        // UTF-8 is only the starting assumption; Initialize still looks for UTF-16 and for a
        // byte-order mark in the file.
        OpenNested(std::move(file), kUtf8);
    }
    else if (word == u"define")
    {
        ReadTokenOf(tokIdentifier, u"cTokenReader_IdentifierExpected");
        const cString name = mToken;
        if (mDefines->Find(name))
            FailKey(u"cTokenReader_MacroAlredyDefined", name);
        // Takes the rest of the line as the value without splitting it into tokens. "#define A"
        // alone gives an empty value, and so does the end of the text.
        const eTokenType type = ReadLine();
        mDefines->Add(name, type == tokLine ? mToken : cString());
    }
    else
        FailKey(u"cTokenReader_UnrecognizedDirective", word);
    mSubstitutionAllowed = true;
}

bool cTokenReader::SubstDefine()
{
    if (!mSubstitutionAllowed || !mDefineSubstitution)
        return false;
    const auto* definition = mDefines->Find(mToken);
    if (!definition)
        return false;
    // Checked before anything is opened, while this reader is still the innermost, so the error is
    // placed at the name.
    RequireNestingRoom();
    // Counted before the reader is made: the making is most of a short definition's cost.
    const int length = definition->mValue.Length();
    *mSubstituted += length > kSubstitutionMinCost ? length : kSubstitutionMinCost;
    // The nesting limit alone does not bound the work: with A defined as "B B", B as "C C" and so
    // on, 20 levels ask for about a million replacements. The least cost per replacement makes
    // empty definitions count as well.
    if (*mSubstituted > kSubstitutionBudget)
        FailKey(u"cTokenReader_SubstitutionTooLarge");
    // The definition is read back as the UTF-16 it is, never guessed at.
    mNestedText = definition->mValue;
    OpenNested(std::make_unique<cMemoryStream>(mNestedText), kRawUtf16);
    return true;
}

// ---- Typed readers ----

bool cTokenReader::ReadText(const char16_t* pText, eTokenType pType, const char16_t* pTypeKey, bool pOptional)
{
    // With pText the text decides whether an optional token is there, without it the type does. A
    // token that is not there is put back, so several alternatives can be tried in turn.
    ReadToken();
    // The same code units match at once; only a difference needs the case-folded compare.
    if (pText && !SameUnits(mToken, pText) && mToken != pText)
    {
        if (pOptional)
        {
            UnreadToken();
            return false;
        }
        FailKey(u"cTokenReader_Expected", pText);
    }
    if (!pText && pOptional && mTokenType != pType)
    {
        UnreadToken();
        return false;
    }
    // Reached mostly without pText, since the end's empty text has already failed above against a
    // text that is not empty.
    if (mTokenType == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    // Fails even for an optional token: a quoted "<" has the right text but is a string, not a
    // symbol.
    if (mTokenType != pType)
        FailKey(pTypeKey);
    return true;
}

const char16_t* cTokenReader::ReadIdentifier(const char16_t* pExpected, bool pOptional)
{
    if (!ReadText(pExpected, tokIdentifier, u"cTokenReader_IdentifierExpected", pOptional))
        return nullptr;
    // Points into mToken, so it holds only until the next read. A null result means the optional
    // token was missing and has been put back.
    return mToken;
}

const char16_t* cTokenReader::ReadSymbol(const char16_t* pExpected, bool pOptional)
{
    if (!ReadText(pExpected, tokSymbol, u"cTokenReader_SymbolExpected", pOptional))
        return nullptr;
    return mToken;
}

int cTokenReader::ReadInteger()
{
    // The token's type is checked, not its value: "1.0" is a float token and fails.
    ReadTokenOf(tokInteger, u"cTokenReader_IntegerExpected");
    return TokenAsInteger();
}

double cTokenReader::ReadFloat()
{
    const eTokenType type = ReadToken();
    if (type == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    if (type != tokInteger && type != tokFloat)
        FailKey(u"cTokenReader_NumberExpected");
    return TokenAsFloat();
}

double cTokenReader::ReadAngle()
{
    return ReadFloat() * kPi / 180.0;
}

double cTokenReader::ReadRational()
{
    const int n = ReadInteger();
    // "3/4" gives 0.75 and "4:3" gives 1.333. With neither separator the token is put back and the
    // integer stands alone.
    if (ReadText(u"/", tokSymbol, u"cTokenReader_SymbolExpected", true) ||
        ReadText(u":", tokSymbol, u"cTokenReader_SymbolExpected", true))
        return double(n) / double(ReadInteger());
    return double(n);
}

bool cTokenReader::ReadBool()
{
    ReadTokenOf(tokIdentifier, u"cTokenReader_IdentifierExpected");
    if (mToken == u"true")
        return true;
    if (mToken == u"false")
        return false;
    FailKey(u"cTokenReader_InvalidBoolValue");
}

int cTokenReader::ReadEnum(const char16_t** pNames)
{
    ReadTokenOf(tokIdentifier, u"cTokenReader_IdentifierExpected");
    // The index of the first matching name is the result. The list ends with a null entry, and a
    // null list matches nothing.
    for (int i = 0; pNames && pNames[i]; ++i)
        if (mToken == pNames[i])
            return i;
    FailKey(u"cTokenReader_InvalidEnumValue");
}

const cString& cTokenReader::ReadString()
{
    ReadTokenOf(tokString, u"cTokenReader_StringExpected");
    // A reference to mToken itself: a caller that reads on must copy it first.
    return mToken;
}

int cTokenReader::ReadHexaInteger()
{
    // Read as a word because ReadToken would split "1F" into the integer 1 and the identifier "F".
    if (ReadWord() == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    return int(Platform::StrToUInt32(static_cast<const char16_t*>(mToken), nullptr, 16));
}

unsigned cTokenReader::ReadHexaColor()
{
    if (ReadWord() == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    unsigned value = Platform::StrToUInt32(static_cast<const char16_t*>(mToken), nullptr, 16);
    // Up to six digits carry no alpha, so it is made opaque: "FF8000" gives 0xFFFF8000, while
    // "80FF8000" keeps its 0x80.
    if (mToken.Length() < 7)
        value |= 0xFF000000u;
    return value;
}

unsigned cTokenReader::ReadIPAddress()
{
    const bool decimalPoint = mDecimalPoint;
    // Otherwise "127.0" would be read as one float. The caller's setting is put back on both ways
    // out, by return and by exception.
    mDecimalPoint = false;
    unsigned address = 0;
    try
    {
        for (int part = 0; part < 4; ++part)
        {
            if (part)
                ReadText(u".", tokSymbol, u"cTokenReader_SymbolExpected", false);
            const int value = ReadInteger();
            // The cast turns a negative value into a huge one, so one comparison covers both ends
            // of the range.
            if (unsigned(value) > 255)
                FailKey(u"cTokenReader_0_255Expected");
            address |= unsigned(value) << (8 * part);
        }
    }
    catch (...)
    {
        mDecimalPoint = decimalPoint;
        throw;
    }
    mDecimalPoint = decimalPoint;
    return address;
}

void cTokenReader::ReadFloats(double* pOut, int pCount, bool pScalarAllowed)
{
    const bool bracket = ReadText(u"<", tokSymbol, u"cTokenReader_SymbolExpected", true);
    // Without "<" a single number fills all the places, so "2" gives 2, 2, 2. "1, 2, 3" then gives
    // 1, 1, 1 and leaves the first "," to be read next.
    if (!bracket && pScalarAllowed)
    {
        const double value = ReadFloat();
        for (int i = 0; i < pCount; ++i)
            pOut[i] = value;
        return;
    }
    for (int i = 0; i < pCount; ++i)
    {
        if (i)
            ReadText(u",", tokSymbol, u"cTokenReader_SymbolExpected", false);
        pOut[i] = ReadFloat();
    }
    if (bracket)
        ReadText(u">", tokSymbol, u"cTokenReader_SymbolExpected", false);
}

cVector2 cTokenReader::ReadVector2(bool pScalarAllowed)
{
    double v[2];
    ReadFloats(v, 2, pScalarAllowed);
    return cVector2(float(v[0]), float(v[1]));
}

cVector3 cTokenReader::ReadVector3(bool pScalarAllowed)
{
    double v[3];
    ReadFloats(v, 3, pScalarAllowed);
    return cVector3(float(v[0]), float(v[1]), float(v[2]));
}

cVector4 cTokenReader::ReadVector4(bool pScalarAllowed)
{
    double v[4];
    ReadFloats(v, 4, pScalarAllowed);
    return cVector4(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

cRotation cTokenReader::ReadRotation()
{
    double v[3];
    ReadFloats(v, 3, false);
    // The text holds degrees and cRotation gets radians: 90 becomes about 1.5708.
    return cRotation(float(v[0] * kPi / 180.0), float(v[1] * kPi / 180.0), float(v[2] * kPi / 180.0));
}

tRect<int> cTokenReader::ReadIRect()
{
    int v[4];
    const bool bracket = ReadText(u"<", tokSymbol, u"cTokenReader_SymbolExpected", true);
    for (int i = 0; i < 4; ++i)
    {
        if (i)
            ReadText(u",", tokSymbol, u"cTokenReader_SymbolExpected", false);
        // Whole numbers only, which is why this does not go through ReadFloats: "1.5" fails here.
        v[i] = ReadInteger();
    }
    if (bracket)
        ReadText(u">", tokSymbol, u"cTokenReader_SymbolExpected", false);
    return {v[0], v[1], v[2], v[3]};
}

tRect<float> cTokenReader::ReadRect()
{
    double v[4];
    ReadFloats(v, 4, false);
    return {float(v[0]), float(v[1]), float(v[2]), float(v[3])};
}

cMatrix4 cTokenReader::ReadMatrix4()
{
    const bool outer = ReadText(u"[", tokSymbol, u"cTokenReader_SymbolExpected", true);
    // Three forms are read: sixteen numbers alone, the same within one pair of brackets, or each
    // row in brackets of its own inside the outer pair. The first row's "[" is taken here, so the
    // loop asks for one only from the second row on.
    const bool rows = outer && ReadText(u"[", tokSymbol, u"cTokenReader_SymbolExpected", true);
    cMatrix4 m;
    for (int r = 0; r < 4; ++r)
    {
        if (r)
        {
            ReadText(u",", tokSymbol, u"cTokenReader_SymbolExpected", false);
            if (rows)
                ReadText(u"[", tokSymbol, u"cTokenReader_SymbolExpected", false);
        }
        const cVector4 row = ReadVector4(false);
        m.m[r][0] = row.x;
        m.m[r][1] = row.y;
        m.m[r][2] = row.z;
        m.m[r][3] = row.w;
        if (rows)
            ReadText(u"]", tokSymbol, u"cTokenReader_SymbolExpected", false);
    }
    if (outer)
        ReadText(u"]", tokSymbol, u"cTokenReader_SymbolExpected", false);
    return m;
}

cTransformation cTokenReader::ReadTransformation()
{
    ReadToken();
    // Anything that does not start with "T" is read as a matrix, from this same token.
    if (mToken != u"T")
    {
        UnreadToken();
        return cTransformation(ReadMatrix4(), false);
    }
    if (mTokenType != tokIdentifier)
        FailKey(u"cTokenReader_IdentifierExpected");
    const char16_t* symbolKey = u"cTokenReader_SymbolExpected";
    const bool brackets = ReadText(u"[", tokSymbol, symbolKey, true);
    const cVector3 translation = ReadVector3(false);
    // Optional, so that one pair of brackets may hold all three parts or each part may have its
    // own: "T[1,2,3, 0,90,0, 1,1,1]" and "T[1,2,3],[0,90,0],[1,1,1]" give the same. Only the last
    // "]" is required.
    if (brackets)
        ReadText(u"]", tokSymbol, symbolKey, true);
    ReadText(u",", tokSymbol, symbolKey, false);
    if (brackets)
        ReadText(u"[", tokSymbol, symbolKey, true);
    const cRotation rotation = ReadRotation();
    if (brackets)
        ReadText(u"]", tokSymbol, symbolKey, true);
    ReadText(u",", tokSymbol, symbolKey, false);
    if (brackets)
        ReadText(u"[", tokSymbol, symbolKey, true);
    const cVector3 scale = ReadVector3(false);
    if (brackets)
        ReadText(u"]", tokSymbol, symbolKey, false);
    return cTransformation(translation, rotation, scale);
}

cColor4 cTokenReader::ReadColorComponents(const char16_t* pClose, float pScale)
{
    // Alpha stays 1 when only three components are given, whatever the scale. A fourth is divided
    // like the others, so "[255,0,0,128]" has an alpha of about 0.502.
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i)
    {
        if (i)
            ReadText(u",", tokSymbol, u"cTokenReader_SymbolExpected", false);
        c[i] = float(ReadFloat()) / pScale;
    }
    if (ReadText(u",", tokSymbol, u"cTokenReader_SymbolExpected", true))
        c[3] = float(ReadFloat()) / pScale;
    if (pClose)
        ReadText(pClose, tokSymbol, u"cTokenReader_SymbolExpected", false);
    return cColor4(c[0], c[1], c[2], c[3]);
}

namespace
{

// AARRGGBB as r, g, b, a in 0 to 1.
cColor4 HexColor(unsigned pValue)
{
    // 0x80FF0000 gives red 1, green 0, blue 0 and an alpha of about 0.502.
    return cColor4(float((pValue >> 16) & 0xFF) / 255.0f, float((pValue >> 8) & 0xFF) / 255.0f,
                   float(pValue & 0xFF) / 255.0f, float(pValue >> 24) / 255.0f);
}

}  // namespace

cColor4 cTokenReader::ReadColor(bool pIntensityForm)
{
    ReadToken();
    if (mTokenType == tokSymbol)
    {
        // The brackets also choose the scale: "[" takes components from 0 to 255, "<" from 0 to 1.
        // For "#" to arrive as a symbol, directives have to be off.
        if (mToken == u"#")
            return HexColor(ReadHexaColor());
        if (mToken == u"[")
            return ReadColorComponents(u"]", 255.0f);
        if (mToken == u"<")
            return ReadColorComponents(u">", 1.0f);
    }
    UnreadToken();
    if (!pIntensityForm)
        return ReadColorComponents(nullptr, 1.0f);
    // Here a number alone is a grey of that intensity, and a number, a comma and a "#" colour is
    // that colour dimmed or brightened.
    const float f = float(ReadFloat());
    ReadToken();
    if (mTokenType != tokSymbol || mToken != u",")
    {
        UnreadToken();
        return cColor4(f, f, f, 1.0f);
    }
    // The "," stays read when no "#" follows it.
    ReadToken();
    if (mTokenType != tokSymbol || mToken != u"#")
    {
        UnreadToken();
        return cColor4(f, f, f, 1.0f);
    }
    const cColor4 hex = HexColor(ReadHexaColor());
    // The intensity leaves alpha alone: "0.5, #FF8000" gives about 0.5, 0.251, 0 and an alpha of
    // 1.
    return cColor4(hex.r * f, hex.g * f, hex.b * f, hex.a);
}

void cTokenReader::ReadIntegerArray(tArray<int>& pOut)
{
    pOut.SetCount(0);
    const bool bracket = ReadText(u"<", tokSymbol, u"cTokenReader_SymbolExpected", true);
    // At the end of the text the list stays empty without an error, but "<>" fails because a
    // number must follow the bracket. On a failure pOut keeps what was read so far.
    while (!EOS())
    {
        pOut.Append(ReadInteger());
        ReadToken();
        // The first token that is not a comma ends the list and is put back, for the ">" below or
        // for the caller.
        if (mTokenType != tokSymbol || mToken != u",")
        {
            UnreadToken();
            break;
        }
    }
    if (bracket)
        ReadText(u">", tokSymbol, u"cTokenReader_SymbolExpected", false);
}

void cTokenReader::ReadFloatArray(tArray<float>& pOut)
{
    pOut.SetCount(0);
    const bool bracket = ReadText(u"<", tokSymbol, u"cTokenReader_SymbolExpected", true);
    while (!EOS())
    {
        // Takes whole numbers as well as fractions and narrows each to float; otherwise the list
        // follows the same rules as ReadIntegerArray.
        pOut.Append(float(ReadFloat()));
        ReadToken();
        if (mTokenType != tokSymbol || mToken != u",")
        {
            UnreadToken();
            break;
        }
    }
    if (bracket)
        ReadText(u">", tokSymbol, u"cTokenReader_SymbolExpected", false);
}

void cTokenReader::ReadStringDictionary(tDefines& pOut)
{
    pOut.Clear();
    ReadText(u"{", tokSymbol, u"cTokenReader_SymbolExpected", false);
    ReadTokenOf(tokString, u"cTokenReader_StringExpected");  // the header, not used
    for (;;)
    {
        ReadToken();
        if (mTokenType != tokSymbol || mToken != u"{")
        {
            UnreadToken();
            break;
        }
        // Each entry is two groups of two strings, { "x" "key" } { "y" "value" }. The first string
        // of a group must be there but is dropped, as the second read replaces it in mToken.
        ReadTokenOf(tokString, u"cTokenReader_StringExpected");
        ReadTokenOf(tokString, u"cTokenReader_StringExpected");
        const cString key = mToken;
        ReadText(u"}", tokSymbol, u"cTokenReader_SymbolExpected", false);
        ReadText(u"{", tokSymbol, u"cTokenReader_SymbolExpected", false);
        ReadTokenOf(tokString, u"cTokenReader_StringExpected");
        ReadTokenOf(tokString, u"cTokenReader_StringExpected");
        const cString value = mToken;
        ReadText(u"}", tokSymbol, u"cTokenReader_SymbolExpected", false);
        // A key that comes twice is an error rather than a replacement. The entries added before
        // it stay in pOut.
        if (pOut.Find(key))
            FailKey(u"cTokenReader_DuplicateKey", key);
        pOut.Add(key, value);
    }
    ReadText(u"}", tokSymbol, u"cTokenReader_SymbolExpected", false);
}

}  // namespace Quenstrel::Common
