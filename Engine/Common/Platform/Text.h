// Text functions of the C runtime for UTF-16 (char16_t) text, and their 8-bit twins where the
// string classes need them: length, copy, compare, case, search, character classes and number
// parsing. They never consult the process locale: case folding touches the ASCII letters only,
// and numbers are read in the C locale's form. Integer conversions clamp to 32 bits where the
// Microsoft runtime does (its long is 32-bit). All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// ---- Characters -----------------------------------------------------------------------------

// The one case fold of the system: 'A'-'Z' <-> 'a'-'z', every other character unchanged.
constexpr char16_t ToLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
constexpr char16_t ToUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
constexpr char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
constexpr char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool IsXDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
constexpr bool IsUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
constexpr bool IsLower(char16_t c) { return c >= u'a' && c <= u'z'; }
constexpr bool IsAlpha(char16_t c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsAlnum(char16_t c) { return IsAlpha(c) || IsDigit(c); }
// White space as the wide runtime sees it: tab, line feed, vertical tab, form feed, carriage
// return, blank, and the Unicode space characters (U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
QUENSTREL_COMMON_API bool IsSpace(char16_t c);
// 8-bit white space: tab to carriage return and blank; bytes from 0x80 up never are.
constexpr bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 0-15 for a hexadecimal digit, -1 for anything else.
constexpr int HexDigitValue(char16_t c)
{
    return IsDigit(c) ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
}

// ---- Length, copy ---------------------------------------------------------------------------

QUENSTREL_COMMON_API size_t StrLen(const char16_t* text);
// The length, but at most max: never reads past text[max - 1].
QUENSTREL_COMMON_API size_t StrNLen(const char16_t* text, size_t max);

// Copies src with its terminator to dst, which must hold StrLen(src) + 1 characters; returns dst.
QUENSTREL_COMMON_API char16_t* StrCopy(char16_t* dst, const char16_t* src);
// Copies at most capacity - 1 characters of src and always terminates (for capacity > 0).
// Returns false when src had to be cut.
QUENSTREL_COMMON_API bool StrCopyBounded(char16_t* dst, size_t capacity, const char16_t* src);
QUENSTREL_COMMON_API bool StrCopyBounded(char* dst, size_t capacity, const char* src);

// ---- Comparison -----------------------------------------------------------------------------
// All comparisons return a negative number, 0 or a positive number. Case-sensitive ones order
// by code unit as an unsigned number; case-insensitive ones order by the lower-case fold, so
// "_" (0x5F) sorts before "a" (0x61) and after "A". Null pointers are not accepted.

QUENSTREL_COMMON_API int StrCmp(const char16_t* a, const char16_t* b);
QUENSTREL_COMMON_API int StrNCmp(const char16_t* a, const char16_t* b, size_t count);
QUENSTREL_COMMON_API int StrICmp(const char16_t* a, const char16_t* b);
QUENSTREL_COMMON_API int StrNICmp(const char16_t* a, const char16_t* b, size_t count);
QUENSTREL_COMMON_API int StrICmp(const char* a, const char* b);
QUENSTREL_COMMON_API int StrNICmp(const char* a, const char* b, size_t count);

// ---- Case change in place -------------------------------------------------------------------

QUENSTREL_COMMON_API void StrUpper(char16_t* text);
QUENSTREL_COMMON_API void StrLower(char16_t* text);
QUENSTREL_COMMON_API void StrUpper(char* text);
QUENSTREL_COMMON_API void StrLower(char* text);

// ---- Search ---------------------------------------------------------------------------------
// Null when not found. Searching for the terminator (c == 0) finds the end, as strchr does.

QUENSTREL_COMMON_API const char16_t* StrChr(const char16_t* text, char16_t c);
QUENSTREL_COMMON_API const char16_t* StrRChr(const char16_t* text, char16_t c);
// An empty sub is found at text itself.
QUENSTREL_COMMON_API const char16_t* StrStr(const char16_t* text, const char16_t* sub);
// Case-insensitive by the ASCII fold. An empty sub gives text itself; an empty text (with a
// non-empty sub) gives null.
QUENSTREL_COMMON_API const char16_t* StrIStr(const char16_t* text, const char16_t* sub);
QUENSTREL_COMMON_API const char* StrIStr(const char* text, const char* sub);
// The length of the leading run of characters not in set (wcscspn) or only in set (wcsspn).
QUENSTREL_COMMON_API size_t StrCSpn(const char16_t* text, const char16_t* set);
QUENSTREL_COMMON_API size_t StrSpn(const char16_t* text, const char16_t* set);

inline char16_t* StrChr(char16_t* text, char16_t c) { return const_cast<char16_t*>(StrChr(static_cast<const char16_t*>(text), c)); }
inline char16_t* StrRChr(char16_t* text, char16_t c) { return const_cast<char16_t*>(StrRChr(static_cast<const char16_t*>(text), c)); }
inline char16_t* StrStr(char16_t* text, const char16_t* sub) { return const_cast<char16_t*>(StrStr(static_cast<const char16_t*>(text), sub)); }
inline char16_t* StrIStr(char16_t* text, const char16_t* sub) { return const_cast<char16_t*>(StrIStr(static_cast<const char16_t*>(text), sub)); }
inline char* StrIStr(char* text, const char* sub) { return const_cast<char*>(StrIStr(static_cast<const char*>(text), sub)); }

// ---- Numbers --------------------------------------------------------------------------------
// The parsers skip leading white space (IsSpace), take an optional sign and then digits. *end,
// when end is not null, points behind the last character used, or at text itself when no number
// was found (the result is then 0). *overflow, when given, tells whether the value was clamped;
// it is false otherwise.

// wcstol with a 32-bit long: base 0 (prefix decides: "0x" hexadecimal, "0" octal, else decimal)
// or 2 to 36; base 16 accepts an "0x" prefix. Clamps to INT32_MIN / INT32_MAX. A base outside
// those is not a number (0, *end = text).
QUENSTREL_COMMON_API int32_t StrToInt32(const char16_t* text, const char16_t** end, int base, bool* overflow = nullptr);
QUENSTREL_COMMON_API int32_t StrToInt32(const char* text, const char** end, int base, bool* overflow = nullptr);
// wcstoul with a 32-bit unsigned long: a leading '-' negates modulo 2^32, as the runtime does;
// a magnitude above UINT32_MAX gives UINT32_MAX.
QUENSTREL_COMMON_API uint32_t StrToUInt32(const char16_t* text, const char16_t** end, int base, bool* overflow = nullptr);
// wcstoll / wcstoull: the same rules in 64 bits.
QUENSTREL_COMMON_API int64_t StrToInt64(const char16_t* text, const char16_t** end, int base, bool* overflow = nullptr);
QUENSTREL_COMMON_API uint64_t StrToUInt64(const char16_t* text, const char16_t** end, int base, bool* overflow = nullptr);

// _wtoi and _wtoi64: decimal, clamped; 0 when there is no number.
QUENSTREL_COMMON_API int32_t ToInt(const char16_t* text);
QUENSTREL_COMMON_API int32_t ToInt(const char* text);
QUENSTREL_COMMON_API int64_t ToInt64(const char16_t* text);

// wcstod in the C locale: decimal with optional exponent, hexadecimal ("0x1.8p3"), "inf",
// "infinity" and "nan" (with an optional "(chars)") in any case. Correctly rounded. A value too
// large gives +-HUGE_VAL and *overflow true; one too small for a normal double gives the nearest
// subnormal or zero and *overflow true (ERANGE, as the runtime reports it).
QUENSTREL_COMMON_API double StrToDouble(const char16_t* text, const char16_t** end, bool* overflow = nullptr);
QUENSTREL_COMMON_API double StrToDouble(const char* text, const char** end, bool* overflow = nullptr);
// _wtof: StrToDouble without an end.
QUENSTREL_COMMON_API double ToDouble(const char16_t* text);

}  // namespace Quenstrel::Platform
