/*
 * Reads JSON text straight from a cTokenReader's window into collections, without building a token
 * for the usual name or value. ReadAll starts a recursion from ReadValue through ReadObject or
 * ReadArray to ReadMembers or ReadElements and back. StartToken skips the blanks before a token;
 * the scanner then looks ahead for the token's end, takes its text and only then moves the reader
 * with Finish. Where the look-ahead gives up, the reader still stands at the token's start, so
 * ReadToken can read it instead.
 */
#include "Data/JsonScanner.h"

#include <string>

#include "Base/StringUtils.h"
#include "Base/TextManager.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// The token reader's character classes.
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Whether the identifier is pWord (lower case) in the ASCII fold the string compare uses; the
// identifier's characters are letters, digits and "_" only.
bool IsWord(const char16_t* pText, int pLength, const char16_t* pWord)
{
    // A text longer than the word stops at the word's terminator, so pWord is not read past its
    // end; a shorter one such as "tru" fails below, where pWord[3] is "e".
    for (int i = 0; i < pLength; ++i)
    {
        const char16_t c = pText[i];
        if (pWord[i] == 0 || (c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) != pWord[i])
            return false;
    }
    return pWord[pLength] == 0;
}

// A decimal of at most 15 digits with a power of ten up to 22 either way in one division or
// multiplication, both exact operands, so correctly rounded as from_chars rounds; false for
// any other text (a point or exponent without digits among them).
bool ExactDecimal(const char16_t* pText, int pLength, double& pValue)
{
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    int i = 0;
    const bool negative = pText[0] == u'-';
    if (negative)
        ++i;
    // "-12.5e3" gives the mantissa 125 and a scale of -1 after the point, 2 after the exponent:
    // 125 * 100 with the sign put back is -12500.
    uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    for (; i < pLength && IsDigit(pText[i]); ++i, ++digits)
        mantissa = mantissa * 10 + unsigned(pText[i] - u'0');
    if (i < pLength && pText[i] == u'.')
    {
        ++i;
        if (i == pLength || !IsDigit(pText[i]))
            return false;
        for (; i < pLength && IsDigit(pText[i]); ++i, ++digits, --scale)
            mantissa = mantissa * 10 + unsigned(pText[i] - u'0');
    }
    // A longer text may have wrapped the unsigned mantissa by now, which does no harm as it is
    // dropped here. Leading zeros count as digits too.
    if (digits > 15)
        return false;
    if (i < pLength)
    {
        ++i;  // "e" or "E"
        bool negativeExponent = false;
        if (i < pLength && (pText[i] == u'+' || pText[i] == u'-'))
            negativeExponent = pText[i++] == u'-';
        // Longer exponents are left to FloatOf. The loop below tests no characters, as NumberEnd
        // lets only digits follow the exponent's sign.
        if (i == pLength || pLength - i > 2)
            return false;
        int exponent = 0;
        for (; i < pLength; ++i)
            exponent = exponent * 10 + int(pText[i] - u'0');
        scale += negativeExponent ? -exponent : exponent;
    }
    if (scale < -22 || scale > 22)
        return false;
    const double value = scale < 0 ? double(mantissa) / kPowers[-scale] : double(mantissa) * kPowers[scale];
    pValue = negative ? -value : value;
    return true;
}

}  // namespace

double cJsonScanner::FloatOf(const char16_t* pText, int pLength)
{
    double value = 0;
    if (cTokenReader::NumberFromChars(pText, pLength, value))
        return value;
    const std::u16string text(pText, size_t(pLength));
    return Platform::ToDouble(text.c_str());
}

cJsonScanner::sNumber cJsonScanner::NumberOf(const char16_t* pText, int pLength, bool pFloat)
{
    if (pFloat)
    {
        double value = 0;
        if (ExactDecimal(pText, pLength, value))
            return {false, 0, value};
        return {false, 0, FloatOf(pText, pLength)};
    }
    const bool negative = pText[0] == u'-';
    int i = negative ? 1 : 0;
    // Nine digits are at most 999999999 and fit an int with either sign. "3000000000" has ten,
    // overflows below and becomes a double; "0000000012" takes the longer way too but stays the
    // integer 12.
    if (pLength - i <= 9)
    {
        int value = 0;
        for (; i < pLength; ++i)
            value = value * 10 + int(pText[i] - u'0');
        return {true, negative ? -value : value, 0};
    }
    // Beyond nine digits it may not fit: the conversions of the token reader's path.
    const std::u16string text(pText, size_t(pLength));
    bool overflow = false;
    const int value = Platform::StrToInt32(text.c_str(), nullptr, 10, &overflow);
    if (overflow)
        return {false, 0, FloatOf(pText, pLength)};
    return {true, value, 0};
}

// The scanner has these settings built in: it undoes escapes, takes "-" and "." as parts of a
// number and substitutes no defined names. It starts at the window's index, so it would miss a
// token that was put back.
bool cJsonScanner::Applies(const cTokenReader& pReader)
{
    return !pReader.mDirectives && !pReader.mDefineSubstitution && pReader.mStringEscapes && pReader.mComments &&
           pReader.mSignBeforeNumber && pReader.mDecimalPoint && !pReader.mEolTokens && !pReader.mUnread &&
           !pReader.mNestedReader;
}

void cJsonScanner::ReadAll(cCollection* pCollection)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        FailKey(u"cJsonReader_InvalidValue");
    if (r.mWindow[r.mIndex] == u'{')
    {
        r.Advance();
        EnterLevel(1);
        ReadMembers(pCollection, 1);
        return;
    }
    const cString topKey;
    ReadValue(sSlot{pCollection, &topKey, nullptr}, 1);
}

// On true the reader stands on a character that is neither a blank nor the end, so callers may
// look at mWindow[mIndex] at once. On false the input is used up, and the callers fail with their
// own error.
inline bool cJsonScanner::StartToken()
{
    cTokenReader& r = mReader;
    r.mInString = false;
    r.SetColumnNo();
    // SkipBlanks, with a run of blanks after the current one passed at once: they are plain
    // characters, each one column.
    for (;;)
    {
        if (r._EOS())
            return false;
        const char16_t* w = r.mWindow.get();
        const int i = r.mIndex;
        if (w[i] != u' ' && w[i] != u'\t')
            break;
        if (!r.mLineBreakPending)
        {
            const int stop = StepLimit();
            int j = i + 1;
            while (j < stop && (w[j] == u' ' || w[j] == u'\t'))
                ++j;
            // The last blank of the run is left to Advance: with blanks at 10 to 14, j is 15, the
            // column grows by 4 and the index becomes 14 before Advance steps to 15.
            r.mColumn += j - 1 - i;
            r.mIndex = j - 1;
        }
        r.Advance();
    }
    r.SetColumnNo();
    return true;
}

// The index that a jump must stay below. Before refillAt the reader has to arrive there through
// Advance and not leap over it; from refillAt on, the rest of the window may be used to its end.
inline int cJsonScanner::StepLimit() const
{
    const int refillAt = mReader.mWindowEnd - cTokenReader::kLookAhead;
    return mReader.mIndex < refillAt ? refillAt : mReader.mWindowEnd;
}

// Moves from the token's first character to the one after pLast, which must lie below StepLimit.
// Each character counts as one column, so the span must hold no line break. Take any text needed
// from the window before this call, since Advance may change the window.
inline void cJsonScanner::Finish(int pLast)
{
    cTokenReader& r = mReader;
    r.mColumn += pLast - r.mIndex;
    r.mIndex = pLast;
    r.Advance();
}

// Gives the index of the closing quote, or -1 when a line break or the limit comes first. In
// "a\"b" with the opening quote at 0, the backslash at 2 makes the loop step over the quote at 3,
// and the one at 5 ends the string.
int cJsonScanner::StringEnd(bool& pEscaped) const
{
    const char16_t* w = mReader.mWindow.get();
    const char16_t quote = w[mReader.mIndex];
    const int stop = StepLimit();
    pEscaped = false;
    for (int j = mReader.mIndex + 1; j < stop; ++j)
    {
        const char16_t c = w[j];
        if (c == quote)
            return j;
        if (c == u'\r' || c == u'\n')
            return -1;
        if (c == u'\\')
        {
            // The pair never ends the string; its second character is taken as it is.
            pEscaped = true;
            if (++j >= stop || w[j] == u'\r' || w[j] == u'\n')
                return -1;
        }
    }
    return -1;
}

cString cJsonScanner::Unescaped(int pClose) const
{
    const char16_t* w = mReader.mWindow.get();
    const int i = mReader.mIndex;
    return cStringUtils::Unescape(cString(w + i + 1, pClose - i - 1));
}

// For "1.5e-3," this gives the index of the comma and sets pFloat. A second point or exponent, or
// a point after the exponent as in "1e5.0", gives -1 and leaves the verdict to the token reader.
int cJsonScanner::NumberEnd(bool& pFloat) const
{
    // The steps of ReadNumber from a digit or a "-" before one.
    const char16_t* w = mReader.mWindow.get();
    const int end = mReader.mWindowEnd;
    bool point = false, exponent = false;
    int j = mReader.mIndex + 1;
    for (;;)
    {
        const char16_t c = j < end ? w[j] : 0;
        if (IsDigit(c))
            ++j;
        else if (c == u'.')
        {
            if (exponent || point)
                return -1;
            point = true;
            ++j;
        }
        else if (c == u'E' || c == u'e')
        {
            if (exponent)
                return -1;
            exponent = true;
            ++j;
            const char16_t sign = j < end ? w[j] : 0;
            if (sign == u'+' || sign == u'-')
                ++j;
        }
        else
            break;
    }
    pFloat = point || exponent;
    // The scan looks as far as the window goes but accepts an end only up to the limit. As j is
    // one past the last character, j equal to the limit still keeps that character below it.
    return j <= StepLimit() ? j : -1;
}

int cJsonScanner::IdentifierEnd() const
{
    const char16_t* w = mReader.mWindow.get();
    const int end = mReader.mWindowEnd;
    int j = mReader.mIndex + 1;
    while (j < end && (IsLetter(w[j]) || IsDigit(w[j])))
        ++j;
    return j <= StepLimit() ? j : -1;
}

void cJsonScanner::ReadValue(sSlot pSlot, int pDepth)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        FailKey(u"cJsonReader_InvalidValue");
    const char16_t* w = r.mWindow.get();
    const int i = r.mIndex;
    const char16_t c = w[i];
    switch (c)
    {
    case u'{':
        r.Advance();
        ReadObject(pSlot, pDepth);
        return;
    case u'[':
        r.Advance();
        ReadArray(pSlot, pDepth);
        return;
    case u'"':
    case u'\'':
    {
        bool escaped = false;
        const int close = StringEnd(escaped);
        if (close < 0)
            break;
        if (escaped)
        {
            const cString text = Unescaped(close);
            Finish(close);
            pSlot.Take() = mTexts.Share(text);
            return;
        }
        cString longer;
        const cString& text = mTexts.Share(w + i + 1, close - i - 1, longer);
        Finish(close);
        pSlot.Take() = text;
        return;
    }
    case u'-':
        if (!IsDigit(r.CharAt(1)))
            break;
        [[fallthrough]];
    case u'0': case u'1': case u'2': case u'3': case u'4': case u'5': case u'6': case u'7': case u'8': case u'9':
    {
        // NumberEnd would stop at the "x" and give the number 0, so hexadecimal is left to the
        // token reader.
        if (c == u'0' && r.CharAt(1) == u'x')
            break;
        bool isFloat = false;
        const int end = NumberEnd(isFloat);
        if (end < 0)
            break;
        const sNumber number = NumberOf(w + i, end - i, isFloat);
        Finish(end - 1);
        if (number.mInteger)
            pSlot.Take() = number.mValue;
        else
            pSlot.Take() = number.mDouble;
        return;
    }
    default:
        if (IsLetter(c))
        {
            const int end = IdentifierEnd();
            if (end < 0)
                break;
            const int n = end - i;
            const bool isTrue = IsWord(w + i, n, u"true");
            const bool isFalse = !isTrue && IsWord(w + i, n, u"false");
            const bool isNull = !isTrue && !isFalse && IsWord(w + i, n, u"null");
            Finish(end - 1);
            if (isTrue || isFalse)
                pSlot.Take() = isTrue;
            else if (isNull)
                pSlot.Take();
            else
                FailKey(u"cJsonReader_InvalidValue");
            return;
        }
        break;
    }
    // Nothing has moved since StartToken, so the token reader takes the same token from its first
    // character: "+5", "0x1F", a string that crosses the limit, or a character that starts no
    // value.
    r.ReadToken();
    ValueFromToken(pSlot, pDepth);
}

void cJsonScanner::ValueFromToken(sSlot pSlot, int pDepth)
{
    // The token reader's path, as cJsonReader reads a value.
    const cString& token = mReader.Token();
    switch (mReader.TokenType())
    {
    case tokSymbol:
        if (token.Length() == 1 && token[0] == u'{')
        {
            ReadObject(pSlot, pDepth);
            return;
        }
        if (token.Length() == 1 && token[0] == u'[')
        {
            ReadArray(pSlot, pDepth);
            return;
        }
        break;
    default:
        if (cJsonReader::TakeScalar(mReader, mTexts, pSlot))
            return;
        break;
    }
    FailKey(u"cJsonReader_InvalidValue");
}

void cJsonScanner::ReadObject(sSlot pSlot, int pDepth)
{
    EnterLevel(pDepth + 1);
    cCollection* collection = new cCollection;
    // The entry takes hold of the collection before its members are read: if one of them fails,
    // the collection stays in the tree with what it got so far.
    pSlot.Take() = collection;
    ReadMembers(collection, pDepth + 1);
}

void cJsonScanner::ReadArray(sSlot pSlot, int pDepth)
{
    EnterLevel(pDepth + 1);
    // A variant copies the array it is given: copying the shared empty one saves building and
    // dropping a collection for every array read.
    cVariant& value = pSlot.Take();
    value = cVariantArray::Empty();
    // AsArray is called after the assignment, so the elements go into the entry's own copy and not
    // the shared empty array.
    ReadElements(value.AsArray(), pDepth + 1);
}

void cJsonScanner::ReadMembers(cCollection* pCollection, int pDepth)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        FailKey(u"cJsonReader_IdentifierExpected");
    // Only an empty object closes here. After a comma the loop goes on to ReadName, which refuses
    // "}", so {"a":1,} fails.
    if (r.mWindow[r.mIndex] == u'}')
    {
        r.Advance();
        return;
    }
    for (;;)
    {
        // The slot points to this name, so it must live until ReadValue returns. A repeated name
        // adds to the same entry: {"a":1,"a":2} makes a the array [1,2].
        cString name;
        ReadName(name);
        ExpectSymbol(u':', u":");
        ReadValue(sSlot{pCollection, &name, nullptr}, pDepth);
        if (ClosedOrComma(u'}'))
            return;
    }
}

void cJsonScanner::ReadElements(cVariantArray& pArray, int pDepth)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        FailKey(u"cJsonReader_InvalidValue");
    if (r.mWindow[r.mIndex] == u']')
    {
        r.Advance();
        return;
    }
    for (;;)
    {
        ReadValue(sSlot{nullptr, nullptr, &pArray}, pDepth);
        if (ClosedOrComma(u']'))
            return;
    }
}

// True means the closing bracket is consumed, false that the comma is and another item must
// follow. Any other character goes to ReadSymbol.
bool cJsonScanner::ClosedOrComma(char16_t pClose)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        r.FailKey(u"cTokenReader_Expected", u",");
    const char16_t c = r.mWindow[r.mIndex];
    if (c == pClose)
    {
        r.Advance();
        return true;
    }
    if (c == u',')
        r.Advance();
    else
        r.ReadSymbol(u",");
    return false;
}

void cJsonScanner::ReadName(cString& pName)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        FailKey(u"cJsonReader_IdentifierExpected");
    const char16_t* w = r.mWindow.get();
    const int i = r.mIndex;
    const char16_t c = w[i];
    cString longer;
    if (c == u'"' || c == u'\'')
    {
        bool escaped = false;
        const int close = StringEnd(escaped);
        if (close >= 0)
        {
            if (escaped)
                pName = mNames.Share(Unescaped(close));
            else
                pName = mNames.Share(w + i + 1, close - i - 1, longer);
            Finish(close);
            return;
        }
    }
    else if (IsLetter(c))
    {
        const int end = IdentifierEnd();
        if (end >= 0)
        {
            pName = mNames.Share(w + i, end - i, longer);
            Finish(end - 1);
            return;
        }
    }
    const eTokenType type = r.ReadToken();
    if (type != tokIdentifier && type != tokString)
        FailKey(u"cJsonReader_IdentifierExpected");
    // Names repeat from object to object: one buffer each.
    pName = mNames.Share(r.Token());
}

// pSymbol and pText must be the same symbol: the first is compared in the window, the second goes
// to the token reader and into the error.
void cJsonScanner::ExpectSymbol(char16_t pSymbol, const char16_t* pText)
{
    cTokenReader& r = mReader;
    if (!StartToken())
        r.FailKey(u"cTokenReader_Expected", pText);
    if (r.mWindow[r.mIndex] == pSymbol)
        r.Advance();
    else
        r.ReadSymbol(pText);
}

// Each nested object or array passes here before the recursion goes deeper, so the limit also
// bounds the stack. With a limit of 1, {"a":1} is read and {"a":{}} fails.
void cJsonScanner::EnterLevel(int pDepth)
{
    if (pDepth > mMaxDepth)
        FailKey(u"cJsonReader_NestingTooDeep");
}

void cJsonScanner::FailKey(const char16_t* pKey)
{
    mReader.Fail(cTextManager::Instance()->GetText(pKey));
}

}  // namespace Quenstrel::Common
