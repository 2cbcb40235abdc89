#include "Base/TimeParsing.h"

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
        const bool withE = plain || modifier == u'E';
        const bool withO = plain || modifier == u'O';
        int value = 0;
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
        case u'c':
            if (!withE || !(pText = Parse(pText, u"%x %X", pState)))
                return nullptr;
            break;
        case u'C':
            if (!withE || !(pText = ReadNumber(pText, 0, 99, value)))
                return nullptr;
            // tm_year counts from 1900: the century's first year is 100 C - 1900.
            tm.tm_year = (pState.century ? FloorMod(tm.tm_year, 100) : 0) + 100 * value - 1900;
            pState.century = true;
            break;
        case u'd':
        case u'e':
            if (!withO || !(pText = ReadNumber(pText, 1, 31, value)))
                return nullptr;
            tm.tm_mday = value;
            break;
        case u'D':
        case u'x':
            if (!(c == u'D' ? plain : withE) || !(pText = Parse(pText, u"%m/%d/%y", pState)))
                return nullptr;
            break;
        case u'H':
        case u'k':
            if (!(c == u'H' ? withO : plain) || !(pText = ReadNumber(pText, 0, 23, value)))
                return nullptr;
            tm.tm_hour = value;
            break;
        case u'I':
        case u'l':
            if (!(c == u'I' ? withO : plain) || !(pText = ReadNumber(pText, 1, 12, value)))
                return nullptr;
            tm.tm_hour = value == 12 ? 0 : value;
            break;
        case u'j':
            if (!plain || !(pText = ReadNumber(pText, 1, 366, value)))
                return nullptr;
            tm.tm_yday = value - 1;
            break;
        case u'm':
            if (!withO || !(pText = ReadNumber(pText, 1, 12, value)))
                return nullptr;
            tm.tm_mon = value - 1;
            break;
        case u'M':
            if (!withO || !(pText = ReadNumber(pText, 0, 59, value)))
                return nullptr;
            tm.tm_min = value;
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
        case u'r':
            if (!plain || !(pText = Parse(pText, u"%I:%M:%S %p", pState)))
                return nullptr;
            break;
        case u'R':
            if (!plain || !(pText = Parse(pText, u"%H:%M", pState)))
                return nullptr;
            break;
        case u'S':
            if (!withO || !(pText = ReadNumber(pText, 0, 61, value)))
                return nullptr;
            tm.tm_sec = value;
            break;
        case u'T':
        case u'X':
            if (!(c == u'T' ? plain : withE) || !(pText = Parse(pText, u"%H:%M:%S", pState)))
                return nullptr;
            break;
        case u'U':
        case u'W':
            if (!withO || !(pText = ReadNumber(pText, 0, 53, value)))
                return nullptr;
            break;
        case u'w':
            if (!withO || !(pText = ReadNumber(pText, 0, 6, value)))
                return nullptr;
            tm.tm_wday = value;
            break;
        case u'y':
            if (!(pText = ReadNumber(pText, 0, 99, value)))
                return nullptr;
            tm.tm_year = pState.century ? FloorDiv(tm.tm_year, 100) * 100 + value : value < 69 ? value + 100 : value;
            pState.century = true;
            break;
        case u'Y':
            if (!withE || !(pText = ReadNumber(pText, 0, 9999, value)))
                return nullptr;
            tm.tm_year = value - 1900;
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
