// cUtils: the small helpers every layer uses. FmtStr and FmtStrA format into a ring of 100
// slots of 1024 characters that each thread has for itself, so a caller gets a temporary text
// without allocating or locking; a result stays valid through 99 further uses of the ring by the
// same thread, whatever other threads format, and a caller that keeps it longer copies it. A
// ring is never freed: a result handed to another thread stays readable memory after its thread
// ends (its ring then serves a later thread). Formats follow the Microsoft conventions of Platform/Format.h
// ("%s" wide and "%hs" 8-bit in a wide format); a formatting error, or a result that does not
// fit its slot, gives the empty string. Also: the text of an error code, case-insensitive
// search, byte-order reversal, code-page wrappers with the Windows counting rules, and number
// parsing with an error flag. Every function is thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "Platform/Format.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cUtils
{
public:
    static constexpr int kFmtSlotCount = 100;
    static constexpr int kFmtSlotChars = 1024;  // wide characters; 8-bit texts use as many bytes

    template <typename... Args>
    static const char16_t* FmtStr(const char16_t* format, const Args&... args)
    {
        char16_t* slot = GetFmtStrBuff();
        const Platform::FormatArg list[sizeof...(Args) + 1] = {Platform::FormatDetail::Capture(args)..., Platform::FormatArg()};
        Platform::FormatArgs(slot, kFmtSlotChars, format, list, sizeof...(Args));  // empties the slot on failure
        return slot;
    }

    template <typename... Args>
    static const char* FmtStrA(const char* format, const Args&... args)
    {
        char* slot = GetFmtStrBuffA();
        const Platform::FormatArg list[sizeof...(Args) + 1] = {Platform::FormatDetail::Capture(args)..., Platform::FormatArg()};
        Platform::FormatArgs(slot, kFmtSlotChars, format, list, sizeof...(Args));
        return slot;
    }

    // The next slot of the calling thread's ring for the caller to fill: kFmtSlotChars wide
    // characters, or as many bytes at its start for the 8-bit form.
    static char16_t* GetFmtStrBuff();
    static char* GetFmtStrBuffA();

    // The English text of an error code in the Windows numbering, in the next slot, without
    // trailing line breaks. A negative code stands for the calling thread's last error. module
    // names the message table of a library (WinHTTP codes); the layer keeps one table for all,
    // so it only tells the caller's intent. A code without a text gives the empty string.
    static const char16_t* LastErrorStr(int code, const char16_t* module);

    // Case-insensitive search (ASCII fold). An empty sub gives text itself; an empty text null.
    static const char16_t* StrIStr(const char16_t* text, const char16_t* sub);
    static char16_t* StrIStr(char16_t* text, const char16_t* sub);
    static const char* AStrIStr(const char* text, const char* sub);
    static char* AStrIStr(char* text, const char* sub);

    static int16_t RevEndian(int16_t x) { return int16_t(__builtin_bswap16(uint16_t(x))); }
    static uint16_t RevEndian(uint16_t x) { return __builtin_bswap16(x); }
    static char16_t RevEndian(char16_t x) { return char16_t(__builtin_bswap16(uint16_t(x))); }
    static int32_t RevEndian(int32_t x) { return int32_t(__builtin_bswap32(uint32_t(x))); }
    static uint32_t RevEndian(uint32_t x) { return __builtin_bswap32(x); }
    static long long RevEndian(long long x) { return (long long)__builtin_bswap64((unsigned long long)x); }
    static unsigned long long RevEndian(unsigned long long x) { return __builtin_bswap64(x); }
    static float RevEndian(float x)
    {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof(bits));
        bits = __builtin_bswap32(bits);
        std::memcpy(&x, &bits, sizeof(bits));
        return x;
    }
    static double RevEndian(double x)
    {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof(bits));
        bits = __builtin_bswap64(bits);
        std::memcpy(&x, &bits, sizeof(bits));
        return x;
    }

    // 0-9 for '0'-'9', 10-15 for 'a'-'f' and 'A'-'F', -1 for anything else.
    static int HexDigitToInt(char16_t c);

    // The Windows conversion functions with flags 0 and no default character: a len of -1
    // means a terminated text, and the count then includes the terminator. MultibyteLen and
    // WideCharLen give the size needed; ToMultibyte and ToWideChar the number written. 0 on
    // failure (unknown code page, output too small, bad argument).
    static int MultibyteLen(unsigned codePage, const char16_t* text, int len);
    static int ToMultibyte(unsigned codePage, const char16_t* text, int len, char* out, int outSize);
    static int WideCharLen(unsigned codePage, const char* text, int len);
    static int ToWideChar(unsigned codePage, const char* text, int len, char16_t* out, int outSize);

    // wcstol in the given base with a 32-bit result. When error is not null, *error tells
    // whether nothing was consumed, characters remain behind the number while whole is set, or
    // the value overflowed. The value is returned in every case: 0 when nothing was consumed,
    // clamped to INT32_MIN / INT32_MAX on overflow. A null text is an error with the value 0.
    static int StrToIntW(const char16_t* text, bool* error, int base, bool whole);
    // wcstod in the C locale, with the same error flag (without the overflow check: a value
    // out of range is +-HUGE_VAL or a subnormal, as the runtime gives it).
    static double StrToFloat(const char16_t* text, bool* error, bool whole);
};

}  // namespace Quenstrel::Common
