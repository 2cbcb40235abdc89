#include "Base/TimeParsing.h"

#include <cstddef>

#include "Platform/Text.h"

namespace
{

using Quenstrel::Platform::IsDigit;
using Quenstrel::Platform::ToLower;

const char16_t* const kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};

// The ASCII blanks answered inline; the rest of the library's white space by its class.
bool IsWhite(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || (c > 0x80 && Quenstrel::Platform::IsSpace(c)); }

const char16_t* SkipWhite(const char16_t* pText)
{
    while (IsWhite(*pText))
        ++pText;
    return pText;
}

// Digits while the value so far times 10 stays within pHigh and pHigh has digits left; the
// value must then lie within the limits.
const char16_t* ReadNumber(const char16_t* pText, int pLow, int pHigh, int& pValue)
{
    if (!IsDigit(*pText))
        return nullptr;
    int digits = 1;
    for (int high = pHigh; high >= 10; high /= 10)
        ++digits;
    int value = 0;
    do
    {
        value = value * 10 + (*pText++ - u'0');
    } while (--digits > 0 && value * 10 <= pHigh && IsDigit(*pText));
    if (value < pLow || value > pHigh)
        return nullptr;
    pValue = value;
    return pText;
}

// The length of name (or of its first pLength characters) when the text starts with it,
// ignoring case, else 0. Stops at the text's terminator, which no name holds.
int MatchPrefix(const char16_t* pText, const char16_t* pName, int pLength)
{
    int i = 0;
    for (; i < pLength && pName[i]; ++i)
        if (ToLower(pText[i]) != ToLower(pName[i]))
            return 0;
    return i;
}

// Each name in turn, its full form before its abbreviation; the index of the first that matches.
const char16_t* MatchName(const char16_t* pText, const char16_t* const* pNames, int pCount, int& pIndex)
{
    for (int i = 0; i < pCount; ++i)
    {
        int length = MatchPrefix(pText, pNames[i], 1 << 30);
        if (length == 0)
            length = MatchPrefix(pText, pNames[i], 3);
        if (length != 0)
        {
            pIndex = i;
            return pText + length;
        }
    }
    return nullptr;
}

// The conversions that read one number into one field: the modifier they allow (0 for none),
// the limits, and what is added before storing. A null field reads and stores nothing.
struct tNumber
{
    char16_t conversion;
    char16_t modifier;
    int low, high, offset;
    int tm::*field;
};

const tNumber kNumbers[] = {
    {u'd', u'O', 1, 31, 0, &tm::tm_mday},     {u'e', u'O', 1, 31, 0, &tm::tm_mday},
    {u'H', u'O', 0, 23, 0, &tm::tm_hour},     {u'k', 0, 0, 23, 0, &tm::tm_hour},
    {u'j', 0, 1, 366, -1, &tm::tm_yday},      {u'm', u'O', 1, 12, -1, &tm::tm_mon},
    {u'M', u'O', 0, 59, 0, &tm::tm_min},      {u'S', u'O', 0, 61, 0, &tm::tm_sec},
    {u'U', u'O', 0, 53, 0, nullptr},          {u'W', u'O', 0, 53, 0, nullptr},
    {u'w', u'O', 0, 6, 0, &tm::tm_wday},      {u'Y', u'E', 0, 9999, -1900, &tm::tm_year},
};

// The conversions that stand for a format, parsed in their place.
struct tNested
{
    char16_t conversion;
    char16_t modifier;
    const char16_t* format;
};

const tNested kNested[] = {
    {u'c', u'E', u"%x %X"},    {u'D', 0, u"%m/%d/%y"},    {u'x', u'E', u"%m/%d/%y"},    {u'r', 0, u"%I:%M:%S %p"},
    {u'R', 0, u"%H:%M"},       {u'T', 0, u"%H:%M:%S"},    {u'X', u'E', u"%H:%M:%S"},
};

template <typename T, size_t N>
const T* Find(const T (&pTable)[N], char16_t pConversion)
{
    for (const T& entry : pTable)
        if (entry.conversion == pConversion)
            return &entry;
    return nullptr;
}

int FloorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
int FloorMod(int a, int b) { return a - FloorDiv(a, b) * b; }

// One call's state: whether a %C or %y has been seen, shared with the formats nested in it.
struct tParse
{
    struct tm* tm;
    bool century = false;
};

const char16_t* Parse(const char16_t* pText, const char16_t* pFormat, tParse& pState)
{
    struct tm& tm = *pState.tm;
    while (*pFormat)
    {
        char16_t c = *pFormat++;
        if (IsWhite(c))
        {
            pText = SkipWhite(pText);
            continue;
        }
        if (c != u'%')
        {
            if (*pText != c)
                return nullptr;
            ++pText;
            continue;
        }
        // Read the modifier and the conversion without stepping over the format's terminator.
        char16_t modifier = 0;
        c = *pFormat;
        if (c == u'E' || c == u'O')
        {
            modifier = c;
            c = *++pFormat;
            if (c == u'E' || c == u'O')
                return nullptr;
        }
        if (c < u'%' || c > u'y')
            return nullptr;
        ++pFormat;
        const bool plain = modifier == 0;
        int value = 0;
        if (const tNumber* number = Find(kNumbers, c))
        {
            if ((modifier && modifier != number->modifier) || !(pText = ReadNumber(pText, number->low, number->high, value)))
                return nullptr;
            if (number->field)
                tm.*number->field = value + number->offset;
            continue;
        }
        if (const tNested* nested = Find(kNested, c))
        {
            if ((modifier && modifier != nested->modifier) || !(pText = Parse(pText, nested->format, pState)))
                return nullptr;
            continue;
        }
        switch (c)
        {
        case u'%':
            if (!plain || *pText != u'%')
                return nullptr;
            ++pText;
            break;
        case u'a':
        case u'A':
            if (!plain || !(pText = MatchName(pText, kDays, 7, value)))
                return nullptr;
            tm.tm_wday = value;
            break;
        case u'b':
        case u'B':
        case u'h':
            if (!plain || !(pText = MatchName(pText, kMonths, 12, value)))
                return nullptr;
            tm.tm_mon = value;
            break;
        case u'C':
            if ((!plain && modifier != u'E') || !(pText = ReadNumber(pText, 0, 99, value)))
                return nullptr;
            // tm_year counts from 1900: the century's first year is 100 C - 1900.
            tm.tm_year = (pState.century ? FloorMod(tm.tm_year, 100) : 0) + 100 * value - 1900;
            pState.century = true;
            break;
        case u'I':
        case u'l':
            if ((!plain && !(c == u'I' && modifier == u'O')) || !(pText = ReadNumber(pText, 1, 12, value)))
                return nullptr;
            tm.tm_hour = value == 12 ? 0 : value;
            break;
        case u'n':
        case u't':
            if (!plain)
                return nullptr;
            pText = SkipWhite(pText);
            break;
        case u'p':
        {
            // The whole rest of the text, so only at its very end.
            if (!plain)
                return nullptr;
            const char16_t first = ToLower(pText[0]);
            if ((first != u'a' && first != u'p') || ToLower(pText[1]) != u'm' || pText[2] != 0 || tm.tm_hour > 11)
                return nullptr;
            if (first == u'p')
                tm.tm_hour += 12;
            pText += 2;
            break;
        }
        case u'y':
            if (!(pText = ReadNumber(pText, 0, 99, value)))
                return nullptr;
            tm.tm_year = pState.century ? FloorDiv(tm.tm_year, 100) * 100 + value : value < 69 ? value + 100 : value;
            pState.century = true;
            break;
        default:
            return nullptr;
        }
    }
    return pText;
}

}  // namespace

char16_t* wcsptime(const char16_t* pText, const char16_t* pFormat, struct tm* pTm)
{
    if (!pText || !pFormat || !pTm)
        return nullptr;
    tParse state;
    state.tm = pTm;
    return const_cast<char16_t*>(Parse(pText, pFormat, state));
}
