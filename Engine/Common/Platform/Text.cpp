/*
 * Scans, compares, copies and parses zero-terminated text of 16-bit or 8-bit units. Where both
 * widths exist, one template in the unnamed namespace does the work and the public overloads near
 * the end pick the element type. Integers go through two stages: ScanInteger finds sign, base,
 * magnitude and end, then ParseSigned or ParseUnsigned clamps to the result type. Floating-point
 * text is first narrowed into a char buffer, which ParseDoubleInCLocale reads. Nothing is kept
 * between calls, and the bounds rest on the terminator unless a count or capacity is passed.
 */
#include "Platform/Text.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Platform/CLocale.h"

namespace Quenstrel::Platform
{

bool IsSpace(char16_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    // Everything from 0x21 to 0x84 leaves here, so ordinary ASCII text never reaches the long
    // list.
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t StrLen(const char16_t* text)
{
    const char16_t* p = text;
    while (*p)
        ++p;
    return size_t(p - text);
}

size_t StrNLen(const char16_t* text, size_t max)
{
    size_t n = 0;
    // The bound is tested before the read, so max 0 touches no memory.
    while (n < max && text[n])
        ++n;
    return n;
}

char16_t* StrCopy(char16_t* dst, const char16_t* src)
{
    // The + 1 carries the terminator along. memcpy requires that src and dst do not overlap.
    std::memcpy(dst, src, (StrLen(src) + 1) * sizeof(char16_t));
    return dst;
}

namespace
{

template <typename C>
bool CopyBounded(C* dst, size_t capacity, const C* src)
{
    // Without room for a terminator nothing is written, and even an empty src reports false.
    if (capacity == 0)
        return false;
    size_t i = 0;
    // Written as i + 1 < capacity to keep one place for the terminator. With capacity 4, "abcd"
    // stores "abc" and returns false, since src[3] is 'd'; "abc" fits and returns true.
    for (; i + 1 < capacity && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return src[i] == 0;
}

// Code units compare as unsigned numbers: for char, the bytes as unsigned 8-bit.
template <typename C>
inline unsigned Unit(C c)
{
    return static_cast<std::make_unsigned_t<C>>(c);
}

// Callers without a limit pass SIZE_MAX and rely on the terminator to stop the loop. A proper
// prefix sorts first, because its terminator 0 is below any other unit.
template <typename C>
int Compare(const C* a, const C* b, size_t count, bool fold)
{
    for (size_t i = 0; i < count; ++i)
    {
        unsigned x = Unit(fold ? ToLower(a[i]) : a[i]);
        unsigned y = Unit(fold ? ToLower(b[i]) : b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Both units are equal here, so a zero means both texts ended together; reading on would
        // pass their ends.
        if (x == 0)
            return 0;
    }
    return 0;
}

template <typename C>
void ChangeCase(C* text, bool upper)
{
    for (; *text; ++text)
        *text = upper ? ToUpper(*text) : ToLower(*text);
}

template <typename C>
const C* FindFolded(const C* text, const C* sub)
{
    if (!*sub)
        return text;
    for (; *text; ++text)
    {
        size_t i = 0;
        // Cannot run past the end of text: its terminator folds to 0, which differs from the
        // non-zero sub[i].
        while (sub[i] && ToLower(text[i]) == ToLower(sub[i]))
            ++i;
        if (!sub[i])
            return text;
    }
    return nullptr;
}

bool InSet(char16_t c, const char16_t* set)
{
    for (; *set; ++set)
        if (*set == c)
            return true;
    return false;
}

// The element type decides the rule: the unit U+00A0 is white space, the byte 0xA0 is not.
inline bool IsSpaceOf(char16_t c) { return IsSpace(c); }
inline bool IsSpaceOf(char c) { return IsSpace(c); }

inline int DigitValue(unsigned c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'z')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return int(c - 'A' + 10);
    // Above the largest base, 36, so the test against the base also stops at the terminator.
    return 99;
}

// The common scanner of the integer parsers: the magnitude in 64 bits, saturated, with its sign.
template <typename C>
struct Scanned
{
    // Has no default: ScanInteger sets it to the start of the text, which is how its early returns
    // report that no number was found.
    const C* end;
    bool negative = false;
    bool saturated = false;  // magnitude above UINT64_MAX
    uint64_t magnitude = 0;
};

template <typename C>
Scanned<C> ScanInteger(const C* text, int base)
{
    Scanned<C> r{text};
    if (base != 0 && (base < 2 || base > 36))
        return r;
    const C* p = text;
    while (IsSpaceOf(*p))
        ++p;
    if (*p == '+' || *p == '-')
        r.negative = (*p++ == '-');
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        // Looks at p[2] before accepting the prefix; p[1] is an x, so p[2] is at worst the
        // terminator.
        if (DigitValue(Unit(p[2])) < 16)
        {
            p += 2;
            base = 16;
        }
        else
        {
            // "0x" without a hexadecimal digit is the number 0, ending before the x.
            r.end = p + 1;
            return r;
        }
    }
    else if (base == 0)
        base = (p[0] == '0') ? 8 : 10;
    // With base 0 a leading 0 selects octal but is not skipped, so "0" still has a digit. "08"
    // gives 0 with the end at the 8.
    const C* digits = p;
    for (int d; (d = DigitValue(Unit(*p))) < base; ++p)
    {
        // Tests before multiplying, so the product cannot wrap. In base 10, 1844674407370955161
        // may take a 5, reaching UINT64_MAX, but not a 6. The loop goes on after saturation so
        // that end lies behind the whole number; from then on the flag counts, not the magnitude.
        if (r.magnitude > (std::numeric_limits<uint64_t>::max() - unsigned(d)) / unsigned(base))
            r.saturated = true;
        else
            r.magnitude = r.magnitude * unsigned(base) + unsigned(d);
    }
    if (p == digits)
    {
        r.negative = false;
        return r;  // no digits: end stays at text
    }
    r.end = p;
    return r;
}

template <typename T, typename C>
T ParseSigned(const C* text, const C** end, int base, bool* overflow)
{
    Scanned<C> s = ScanInteger(text, base);
    if (end)
        *end = s.end;
    using U = std::make_unsigned_t<T>;
    // The negative side reaches one further: for 32 bits "-2147483648" fits, while "2147483648" is
    // clamped to 2147483647.
    const uint64_t limit = s.negative ? uint64_t(U(std::numeric_limits<T>::max())) + 1 : uint64_t(std::numeric_limits<T>::max());
    bool over = s.saturated || s.magnitude > limit;
    if (overflow)
        *overflow = over;
    if (over)
        return s.negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    // Negating in unsigned arithmetic keeps INT_MIN free of signed overflow.
    return s.negative ? T(U(0) - U(s.magnitude)) : T(s.magnitude);
}

template <typename T, typename C>
T ParseUnsigned(const C* text, const C** end, int base, bool* overflow)
{
    Scanned<C> s = ScanInteger(text, base);
    if (end)
        *end = s.end;
    // The limit applies to the magnitude before the sign: for 32 bits "-1" gives 4294967295
    // without overflow, "-4294967296" gives the same value with it.
    bool over = s.saturated || s.magnitude > uint64_t(std::numeric_limits<T>::max());
    if (overflow)
        *overflow = over;
    if (over)
        return std::numeric_limits<T>::max();
    return s.negative ? T(T(0) - T(s.magnitude)) : T(s.magnitude);
}

// Whether c can be part of a number as strtod reads it in the C locale: sign, digits, point,
// exponent, hexadecimal digits, "inf", "nan" and the "(chars)" behind "nan".
inline bool MayBeInNumber(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.' || c == '_' || c == '(' || c == ')';
}

// The C library's strtod over the run of characters that may be part of a number: only that run
// is copied, so parsing numbers one after another through a long text stays linear.
template <typename C>
double ParseDouble(const C* text, const C** end, bool* overflow)
{
    const C* p = text;
    while (IsSpaceOf(*p))
        ++p;
    char local[128];
    size_t n = 0;
    while (MayBeInNumber(Unit(p[n])))
        ++n;
    char* buffer = local;
    char* heap = nullptr;
    // A run of 127 characters still fits beside its terminator; from 128 on the heap is used.
    if (n >= sizeof(local))
    {
        heap = static_cast<char*>(std::malloc(n + 1));
        if (!heap)
            n = sizeof(local) - 1;  // a number longer than that cannot be told apart from its prefix anyway
        else
            buffer = heap;
    }
    // The narrowing loses nothing, as MayBeInNumber admits ASCII characters alone.
    for (size_t i = 0; i < n; ++i)
        buffer[i] = char(p[i]);
    buffer[n] = 0;
    size_t used = 0;
    bool over = false;
    double value = ParseDoubleInCLocale(buffer, &used, &over);
    std::free(heap);
    // One buffer character stands for one source unit, so used counts from p as well. With no
    // number the end returns to text, before any skipped white space.
    if (end)
        *end = used ? p + used : text;
    if (overflow)
        *overflow = used && over;
    return used ? value : 0.0;
}

}  // namespace

bool StrCopyBounded(char16_t* dst, size_t capacity, const char16_t* src) { return CopyBounded(dst, capacity, src); }
bool StrCopyBounded(char* dst, size_t capacity, const char* src) { return CopyBounded(dst, capacity, src); }

int StrCmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, false); }
int StrNCmp(const char16_t* a, const char16_t* b, size_t count) { return Compare(a, b, count, false); }
int StrICmp(const char16_t* a, const char16_t* b) { return Compare(a, b, SIZE_MAX, true); }
int StrNICmp(const char16_t* a, const char16_t* b, size_t count) { return Compare(a, b, count, true); }
int StrICmp(const char* a, const char* b) { return Compare(a, b, SIZE_MAX, true); }
int StrNICmp(const char* a, const char* b, size_t count) { return Compare(a, b, count, true); }

void StrUpper(char16_t* text) { ChangeCase(text, true); }
void StrLower(char16_t* text) { ChangeCase(text, false); }
void StrUpper(char* text) { ChangeCase(text, true); }
void StrLower(char* text) { ChangeCase(text, false); }

const char16_t* StrChr(const char16_t* text, char16_t c)
{
    for (;; ++text)
    {
        // The match is tested before the terminator, so that c == 0 finds the end.
        if (*text == c)
            return text;
        if (!*text)
            return nullptr;
    }
}

const char16_t* StrRChr(const char16_t* text, char16_t c)
{
    const char16_t* found = nullptr;
    for (;; ++text)
    {
        // Overwrites earlier hits and lets the terminator itself match: '/' in "a/b/c" gives
        // offset 3, c == 0 the end.
        if (*text == c)
            found = text;
        if (!*text)
            return found;
    }
}

const char16_t* StrStr(const char16_t* text, const char16_t* sub)
{
    if (!*sub)
        return text;
    for (; *text; ++text)
    {
        if (*text != *sub)
            continue;
        // The first unit has already matched. After a partial match the search resumes one unit
        // further on, so "aab" is found in "aaab" at offset 1.
        size_t i = 1;
        while (sub[i] && text[i] == sub[i])
            ++i;
        if (!sub[i])
            return text;
    }
    return nullptr;
}

const char16_t* StrIStr(const char16_t* text, const char16_t* sub) { return FindFolded(text, sub); }
const char* StrIStr(const char* text, const char* sub) { return FindFolded(text, sub); }

size_t StrCSpn(const char16_t* text, const char16_t* set)
{
    size_t n = 0;
    // An empty set stops nothing, giving the full length; in StrSpn it gives 0.
    while (text[n] && !InSet(text[n], set))
        ++n;
    return n;
}

size_t StrSpn(const char16_t* text, const char16_t* set)
{
    size_t n = 0;
    while (text[n] && InSet(text[n], set))
        ++n;
    return n;
}

int32_t StrToInt32(const char16_t* text, const char16_t** end, int base, bool* overflow) { return ParseSigned<int32_t>(text, end, base, overflow); }
int32_t StrToInt32(const char* text, const char** end, int base, bool* overflow) { return ParseSigned<int32_t>(text, end, base, overflow); }
uint32_t StrToUInt32(const char16_t* text, const char16_t** end, int base, bool* overflow) { return ParseUnsigned<uint32_t>(text, end, base, overflow); }
int64_t StrToInt64(const char16_t* text, const char16_t** end, int base, bool* overflow) { return ParseSigned<int64_t>(text, end, base, overflow); }
uint64_t StrToUInt64(const char16_t* text, const char16_t** end, int base, bool* overflow) { return ParseUnsigned<uint64_t>(text, end, base, overflow); }

// Trailing text is ignored and overflow goes unreported: "12abc" gives 12, "99999999999" gives
// 2147483647.
int32_t ToInt(const char16_t* text) { return StrToInt32(text, nullptr, 10); }
int32_t ToInt(const char* text) { return StrToInt32(text, nullptr, 10); }
int64_t ToInt64(const char16_t* text) { return StrToInt64(text, nullptr, 10); }

double StrToDouble(const char16_t* text, const char16_t** end, bool* overflow) { return ParseDouble(text, end, overflow); }
double StrToDouble(const char* text, const char** end, bool* overflow) { return ParseDouble(text, end, overflow); }
double ToDouble(const char16_t* text) { return StrToDouble(text, nullptr); }

}  // namespace Quenstrel::Platform
