// The library's printf engine, with the Microsoft C runtime's conventions, used by
// cUtils::FmtStr, cDebug and everything that formats text. In a wide (char16_t) format "%s" and
// "%c" take wide text and "%hs", "%hc" and "%S" 8-bit text; in an 8-bit format "%s" and "%c"
// take 8-bit text and "%ls", "%ws", "%lc" and "%S" wide text (8-bit text is in the ANSI code
// page, see CodePage.h, and is converted on the way; a precision then counts the units written,
// and never cuts a character of 8-bit output in two). Sizes: "h", "hh", "l" (32-bit, as on
// Windows), "ll", "I64", "I32", "I", "z", "j", "t". Flags '-', '+', ' ', '#', '0' (which pads
// text as well), width and precision, both also as '*'. Floating point prints as the Microsoft
// runtime does: two-digit exponents, "inf", "nan", "-nan(ind)", "%a" with 13 hexadecimal digits
// unless a precision is given. "%p" prints 16 upper-case hexadecimal digits. There is no "%n"
// and no positional argument.
//
// The front end is a variadic template: each argument is captured with its type, and the engine
// checks it against its specifier at run time, since formats often come from text tables. A
// specifier without an argument, an argument of a type the specifier does not take (a double for
// "%d", a 64-bit integer for "%d" without "ll"/"I64", 8-bit text for a wide "%s"), an unknown or
// unsupported specifier all make the whole call fail; arguments left over are ignored, as the
// runtime ignores them. Text arguments may be pointers, character arrays, or objects that
// convert to a text pointer. A null text pointer prints "(null)".
//
// Everything here is thread-safe: the engine keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// One argument as the front end captured it.
struct FormatArg
{
    enum class Kind : uint8_t
    {
        None,
        Signed,    // integers, characters and bool, with their size in bytes
        Unsigned,
        Double,
        Text16,    // const char16_t*
        Text8,     // const char*
        Pointer,   // any other pointer
    };
    Kind kind = Kind::None;
    uint8_t size = 0;
    union
    {
        int64_t i;
        uint64_t u;
        double d;
        const char16_t* text16;
        const char* text8;
        const void* pointer;
    };
    FormatArg() : u(0) {}
};

// The engines. They write at most capacity units including the terminator and return the
// number written without it. They return -1, leaving an empty text (when capacity > 0), on a
// formatting error or when the result with its terminator does not fit.
QUENSTREL_COMMON_API int FormatArgs(char16_t* buffer, size_t capacity, const char16_t* format, const FormatArg* args, size_t count);
QUENSTREL_COMMON_API int FormatArgs(char* buffer, size_t capacity, const char* format, const FormatArg* args, size_t count);

namespace FormatDetail
{

template <typename T>
FormatArg Capture(const T& value)
{
    using D = std::decay_t<T>;
    FormatArg a;
    if constexpr (std::is_array_v<T>)
        return Capture(static_cast<const std::remove_extent_t<T>*>(value));
    else if constexpr (std::is_enum_v<D>)
        return Capture(static_cast<std::underlying_type_t<D>>(value));
    else if constexpr (std::is_same_v<D, bool>)
    {
        a.kind = FormatArg::Kind::Signed;
        a.size = 4;  // promoted to int, as a variadic argument would be
        a.i = value ? 1 : 0;
    }
    else if constexpr (std::is_same_v<D, char16_t>)
    {
        a.kind = FormatArg::Kind::Unsigned;
        a.size = 2;
        a.u = value;
    }
    else if constexpr (std::is_integral_v<D>)
    {
        a.size = sizeof(D);
        if constexpr (std::is_signed_v<D>)
        {
            a.kind = FormatArg::Kind::Signed;
            a.i = static_cast<int64_t>(value);
        }
        else
        {
            a.kind = FormatArg::Kind::Unsigned;
            a.u = static_cast<uint64_t>(value);
        }
    }
    else if constexpr (std::is_floating_point_v<D>)
    {
        a.kind = FormatArg::Kind::Double;
        a.size = 8;
        a.d = static_cast<double>(value);
    }
    else if constexpr (std::is_same_v<D, std::nullptr_t>)
    {
        a.kind = FormatArg::Kind::Pointer;
        a.size = sizeof(void*);
        a.pointer = nullptr;
    }
    else if constexpr (std::is_convertible_v<D, const char16_t*>)
    {
        a.kind = FormatArg::Kind::Text16;
        a.size = sizeof(void*);
        a.text16 = static_cast<const char16_t*>(value);
    }
    else if constexpr (std::is_convertible_v<D, const char*>)
    {
        a.kind = FormatArg::Kind::Text8;
        a.size = sizeof(void*);
        a.text8 = static_cast<const char*>(value);
    }
    else if constexpr (std::is_pointer_v<D>)
    {
        a.kind = FormatArg::Kind::Pointer;
        a.size = sizeof(void*);
        a.pointer = reinterpret_cast<const void*>(value);
    }
    else
        static_assert(std::is_pointer_v<D>, "this type cannot be formatted");
    return a;
}

}  // namespace FormatDetail

// Formats into buffer (capacity units with the terminator); see FormatArgs for the result.
template <typename... Args>
int Format(char16_t* buffer, size_t capacity, const char16_t* format, const Args&... args)
{
    const FormatArg list[sizeof...(Args) + 1] = {FormatDetail::Capture(args)..., FormatArg()};
    return FormatArgs(buffer, capacity, format, list, sizeof...(Args));
}

template <typename... Args>
int Format(char* buffer, size_t capacity, const char* format, const Args&... args)
{
    const FormatArg list[sizeof...(Args) + 1] = {FormatDetail::Capture(args)..., FormatArg()};
    return FormatArgs(buffer, capacity, format, list, sizeof...(Args));
}

}  // namespace Quenstrel::Platform
