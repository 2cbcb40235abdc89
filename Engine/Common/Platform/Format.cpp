/*
 * Formats printf-style text into a caller's fixed buffer from a list of typed arguments, in the
 * Microsoft runtime's dialect, with one set of templates for 16-bit and 8-bit output. Run walks
 * the format: literal stretches go straight to the Output, and a directive is parsed into a
 * Directive and handed to Convert, which picks a converter by its last letter. The converter
 * checks and takes its argument, and an Emit function builds the field and pads it. Arguments and
 * Output are shared along this path, so '*' values must be taken before the value they apply to. A
 * type mismatch, an unreadable directive or a full buffer makes the whole call return -1 with an
 * empty string.
 */
#include "Platform/Format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/CLocale.h"
#include "Platform/CodePage.h"

namespace Quenstrel::Platform
{

namespace
{

using Kind = FormatArg::Kind;

// Output into the caller's buffer; once it is full, everything further is only dropped, so a
// huge width costs no time.
template <typename C>
struct Output
{
    C* buffer;
    // Must be at least 1, which Run checks first. Room then keeps length below capacity, so the
    // subtraction there cannot wrap and the final terminator has a place.
    size_t capacity;
    size_t length = 0;
    bool full = false;

    bool Room(size_t n)
    {
        // With capacity 8 and length 0, 7 units fit and 8 do not. A piece is written whole or not
        // at all, and once full is set even a shorter later piece is refused, so no text can
        // appear after a gap.
        if (full || capacity - length <= n)  // the terminator needs one unit
        {
            full = true;
            return false;
        }
        return true;
    }
    void Put(C c)
    {
        if (Room(1))
            buffer[length++] = c;
    }
    void Fill(C c, size_t n)
    {
        if (n && Room(n))
            for (size_t i = 0; i < n; ++i)
                buffer[length++] = c;
    }
    template <typename S>
    void Write(const S* text, size_t n)
    {
        // The step through the unsigned type matters for bytes of 0x80 and above: where char is
        // signed, widening 0xE9 directly would give 0xFFE9 instead of 0x00E9.
        if (n && Room(n))
            for (size_t i = 0; i < n; ++i)
                buffer[length++] = C(static_cast<std::make_unsigned_t<S>>(text[i]));
    }
};

// What one directive asks for, independent of the output width. ParseDirective fills a fresh one;
// the Emit functions that must change it take it by value, so the caller's stays as parsed.
struct Directive
{
    bool left = false, plus = false, space = false, alt = false, zero = false;
    size_t width = 0;
    int precision = -1;  // -1: none
    enum class Size { Default, Char, Short, Long, LongLong, SizeT, Int32 } size = Size::Default;
    // Kept apart from size because text conversions only ask which width was requested, while
    // integers need the number of bits.
    bool wideSize = false;   // 'l' or 'w' given
    bool narrowSize = false; // 'h' given
    char conversion = 0;
};

constexpr size_t kMaxWidth = 1u << 30;

// Pads and writes one converted field: [sign/prefix][zeros][body], padded to the width.
template <typename C, typename S>
void Emit(Output<C>& out, const Directive& directive, const char* prefix, size_t prefixLen, size_t zeros, const S* body, size_t bodyLen)
{
    size_t total = prefixLen + zeros + bodyLen;
    // The comparison comes first because the subtraction is unsigned and would wrap when the field
    // is already wider than the width.
    size_t pad = directive.width > total ? directive.width - total : 0;
    if (!directive.left && !directive.zero)
        out.Fill(C(' '), pad);
    out.Write(prefix, prefixLen);
    // Zero padding goes between the prefix and the body, space padding before the prefix. "%+06d"
    // with 42 has a total of 3 and a pad of 3, giving "+00042"; without the '0' flag it gives "
    // +42".
    if (!directive.left && directive.zero)
        out.Fill(C('0'), pad);
    out.Fill(C('0'), zeros);
    out.Write(body, bodyLen);
    if (directive.left)
        out.Fill(C(' '), pad);
}

template <typename C>
void EmitInteger(Output<C>& out, Directive directive, uint64_t magnitude, bool negative, bool isSigned)
{
    // A 64-bit value in base 8 needs at most 22 digits. They are produced from the lowest upwards,
    // so the array is filled from its end and p finishes on the first digit.
    char digits[32];
    char* end = digits + sizeof(digits);
    char* p = end;
    const char conv = directive.conversion;
    unsigned base = (conv == 'o') ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    const char* alphabet = (conv == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
    // The value 0 produces no digits here; len stays 0 and the zeros below decide whether anything
    // is printed.
    for (uint64_t v = magnitude; v; v /= base)
        *--p = alphabet[v % base];
    size_t len = size_t(end - p);

    // Two places are enough: a sign is set only for 'd' and 'i', which are base 10, and "0x" only
    // for base 16.
    char prefix[2];
    size_t prefixLen = 0;
    if (isSigned)
    {
        if (negative)
            prefix[prefixLen++] = '-';
        else if (directive.plus)
            prefix[prefixLen++] = '+';
        else if (directive.space)
            prefix[prefixLen++] = ' ';
    }
    if (directive.alt && base == 16 && magnitude != 0)
    {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = conv;
    }

    size_t zeros = 0;
    if (directive.precision >= 0)
    {
        directive.zero = false;  // a precision turns the '0' flag off for integers
        // "%08.3d" with 5 has one digit, so zeros is 2 and the width is filled with spaces: "
        // 005". With "%.0d" the value 0 prints no digit.
        if (size_t(directive.precision) > len)
            zeros = size_t(directive.precision) - len;
    }
    else if (len == 0)
        zeros = 1;  // the value 0 without a precision prints one digit
    // The '#' flag for octal promises a leading zero, added only when the precision has not
    // already supplied one: 8 prints as "010", and 0 with "%#.0o" as "0". Testing len first keeps
    // p from being read when it points past the digits.
    if (directive.alt && base == 8 && zeros == 0 && (len == 0 || *p != '0'))
        zeros = 1;
    Emit(out, directive, prefix, prefixLen, zeros, p, len);
}

template <typename C>
void EmitPointer(Output<C>& out, Directive directive, uintptr_t value)
{
    char digits[16];
    // Fills from the lowest four bits backwards, so the result has a fixed 16 digits with leading
    // zeros, in upper case and without "0x". 0x1234 prints as 0000000000001234; the precision
    // plays no part.
    for (int i = 15; i >= 0; --i, value >>= 4)
        digits[i] = "0123456789ABCDEF"[value & 15];
    Emit(out, directive, "", 0, 0, digits, 16);
}

bool IsDefaultNaN(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Sign bit set, quiet bit set and the rest of the mantissa zero. EmitDouble adds the sign
    // separately, so this value prints as "-nan(ind)".
    return bits == 0xFFF8000000000000ull;
}

bool IsSignalingNaN(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // Bit 51 is the top mantissa bit, clear in a signaling NaN. It is also clear in ordinary
    // numbers such as 1.0, so the answer means something only once the value is known to be a NaN.
    return ((bits >> 51) & 1) == 0;
}

// "%a": the Microsoft form, 13 hexadecimal digits by default, exponent without padding.
size_t FormatHexFloat(char* out, double value, int precision, bool upper, bool alt)
{
    // Expects a finite value without its sign, since the sign bit is masked off and none is
    // written. Besides the digits, out needs room for up to 10 characters: "0x", the leading
    // digit, the point, 'p', the exponent's sign and four exponent digits.
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    int exponentBits = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((1ull << 52) - 1);
    int lead = exponentBits ? 1 : 0;
    // Subnormal numbers have no implicit leading 1 and share the exponent -1022; zero is given the
    // exponent 0 and so prints as "0x0.0000000000000p+0".
    int exponent = exponentBits ? exponentBits - 1023 : (mantissa ? -1022 : 0);
    int digits = precision < 0 ? 13 : precision;
    if (digits < 13)
    {
        // Round half away from zero at the cut, carrying into the leading digit.
        int drop = (13 - digits) * 4;
        uint64_t half = 1ull << (drop - 1);
        // Joining the leading digit and the mantissa lets a carry run through both. For 1.5 with
        // precision 0, drop is 52 and half is 1 << 51; the sum is 1 << 53, so lead becomes 2 and
        // the result is "0x2p+0", with the exponent unchanged.
        uint64_t full = (uint64_t(lead) << 52) | mantissa;
        full += half;
        full >>= drop;
        lead = int(full >> (digits * 4));
        // Shifted back to its original place so that the digit loop can use the same shifts
        // whether or not rounding took place.
        mantissa = digits ? (full & ((1ull << (digits * 4)) - 1)) << drop : 0;
    }
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t n = 0;
    out[n++] = '0';
    out[n++] = upper ? 'X' : 'x';
    out[n++] = alphabet[lead];
    if (digits > 0 || alt)
        out[n++] = '.';
    // The first digit is in bits 48 to 51 and the thirteenth in bits 0 to 3. A double has no more,
    // so further digits are zeros; the test on i also keeps the shift from going negative.
    for (int i = 0; i < digits; ++i)
        out[n++] = i < 13 ? alphabet[(mantissa >> (48 - 4 * i)) & 15] : '0';
    out[n++] = upper ? 'P' : 'p';
    out[n++] = exponent < 0 ? '-' : '+';
    char* end = std::to_chars(out + n, out + n + 8, exponent < 0 ? -exponent : exponent).ptr;
    return size_t(end - out);
}

template <typename C>
void EmitDouble(Output<C>& out, Directive directive, double value)
{
    const char conv = directive.conversion;
    const bool upper = (conv == 'E' || conv == 'F' || conv == 'G' || conv == 'A');
    // signbit also sees the sign of -0.0 and of a NaN, which a comparison with zero would miss.
    // The conversions below work on the magnitude, so the sign is written once, by the prefix.
    const bool negative = std::signbit(value);
    char prefix[1];
    size_t prefixLen = 0;
    if (negative)
        prefix[prefixLen++] = '-';
    else if (directive.plus)
        prefix[prefixLen++] = '+';
    else if (directive.space)
        prefix[prefixLen++] = ' ';

    if (!std::isfinite(value))
    {
        const char* text;
        if (std::isinf(value))
            text = upper ? "INF" : "inf";
        else if (IsDefaultNaN(value))
            text = upper ? "NAN(IND)" : "nan(ind)";
        else if (IsSignalingNaN(value))
            text = upper ? "NAN(SNAN)" : "nan(snan)";
        else
            text = upper ? "NAN" : "nan";
        Emit(out, directive, prefix, prefixLen, 0, text, std::strlen(text));
        return;
    }

    // A precision the buffer cannot hold fails at once, before anything is converted. "%g" never
    // prints more than the 767 significant digits a double can have, so it is capped instead.
    if ((conv == 'g' || conv == 'G') && !directive.alt && directive.precision > 800)
        directive.precision = 800;
    else if (directive.precision >= 0 && size_t(directive.precision) >= out.capacity - out.length)
    {
        out.full = true;
        return;
    }
    const double magnitude = std::fabs(value);
    char local[512];
    char* body = local;
    char* heap = nullptr;
    size_t len;
    if (conv == 'a' || conv == 'A')
    {
        // Up to 400 digits fit in local with the fixed parts. Longer results get their own block,
        // whose extra 32 bytes cover those parts.
        if (directive.precision > 400)
        {
            heap = static_cast<char*>(std::malloc(size_t(directive.precision) + 32));
            if (!heap)
            {
                out.full = true;
                return;
            }
            body = heap;
        }
        len = FormatHexFloat(body, magnitude, directive.precision, upper, directive.alt);
    }
    else
    {
        int precision = directive.precision < 0 ? 6 : directive.precision;
        // Starts as a failure so that skipping to_chars, or to_chars running out of room, leads to
        // the same fallback through the C library.
        std::to_chars_result converted{nullptr, std::errc::value_too_large};
        // The largest double has 309 digits before the point; with the point and 149 decimals that
        // is 459 characters, which fits in local.
        if (!directive.alt && precision < 150)
        {
            // to_chars prints what printf prints in the C locale, digit for digit, without
            // touching the locale; the Microsoft runtime's digits are the same (correctly
            // rounded, at least two exponent digits).
            std::chars_format form = (conv == 'e' || conv == 'E') ? std::chars_format::scientific
                                     : (conv == 'f' || conv == 'F') ? std::chars_format::fixed
                                                                    : std::chars_format::general;
            converted = std::to_chars(local, local + sizeof(local), magnitude, form, precision);
        }
        if (converted.ec == std::errc())
        {
            len = size_t(converted.ptr - local);
            // to_chars writes a lower-case exponent letter. The fallback needs no such step, as
            // conv goes into its format in its original case.
            if (upper)
                for (size_t i = 0; i < len; ++i)
                    if (local[i] == 'e')
                        local[i] = 'E';
        }
        else
        {
            // The '#' forms and long precisions: one number through the C library with a
            // format built here.
            char format[8];
            // The longest format built here is "%#.*" with the conversion letter and the
            // terminator, 6 of the 8 characters.
            size_t f = 0;
            format[f++] = '%';
            if (directive.alt)
                format[f++] = '#';
            format[f++] = '.';
            format[f++] = '*';
            format[f++] = conv;
            format[f] = 0;
            int needed = PrintDoubleInCLocale(local, sizeof(local), format, precision, magnitude);
            if (needed < 0)
            {
                out.full = true;
                return;
            }
            len = size_t(needed);
            // A length of 512 or more leaves no room for the terminator in local, so the number is
            // printed again into a block of the exact size.
            if (len >= sizeof(local))
            {
                heap = static_cast<char*>(std::malloc(len + 1));
                if (!heap)
                {
                    out.full = true;
                    return;
                }
                PrintDoubleInCLocale(heap, len + 1, format, precision, magnitude);
                body = heap;
            }
        }
    }
    Emit(out, directive, prefix, prefixLen, 0, body, len);
    // heap is still null when local was enough, and free accepts null. The release must follow
    // Emit, because body may point into the block.
    std::free(heap);
}

// Text of the other width, converted through the ANSI code page.
std::u16string Widen(const char* text, size_t len)
{
    if (len == 0)
        return {};
    // The first call only asks for the length, the second fills the string. When the first gives 0
    // the result is empty and the field consists of its padding alone.
    int n = ToWide(kCodePageAnsi, text, int(len), nullptr, 0);
    std::u16string result(size_t(n), u'\0');
    if (n > 0)
        ToWide(kCodePageAnsi, text, int(len), result.data(), n);
    return result;
}

std::string Narrow(const char16_t* text, size_t len)
{
    if (len == 0)
        return {};
    int n = FromWide(kCodePageAnsi, text, int(len), nullptr, 0);
    std::string result(size_t(n), '\0');
    if (n > 0)
        FromWide(kCodePageAnsi, text, int(len), result.data(), n);
    return result;
}

template <typename S>
size_t TextLength(const S* text, int precision)
{
    size_t n = 0;
    // The precision is tested before the unit is read, so "%.3s" reads no more than three units
    // and the text then needs no terminator.
    while ((precision < 0 || n < size_t(precision)) && text[n])
        ++n;
    return n;
}

// Writes text of the output's own width, cut to the precision.
template <typename C>
void EmitText(Output<C>& out, const Directive& directive, const C* text)
{
    Emit(out, directive, "", 0, 0, text, TextLength(text, directive.precision));
}

template <typename C>
void EmitConvertedText(Output<C>& out, const Directive& directive, const C* converted, size_t length)
{
    // The precision counts units of the converted text, so the cut can only be made after the
    // conversion.
    if (directive.precision >= 0 && length > size_t(directive.precision))
        length = size_t(directive.precision);
    Emit(out, directive, "", 0, 0, converted, length);
}

void EmitForeignText(Output<char16_t>& out, const Directive& directive, const char* text)
{
    // Converts the text up to its terminator whatever the precision is, so unlike in EmitText the
    // terminator is required here.
    std::u16string wide = Widen(text, std::strlen(text));
    EmitConvertedText(out, directive, wide.data(), wide.size());
}

// The number of units of the longest prefix of text whose characters, each encoded in the ANSI
// page, take at most limit bytes; a surrogate pair counts as one character.
size_t UnitsThatFit(const char16_t* text, size_t units, size_t limit)
{
    size_t used = 0, bytes = 0;
    while (used < units)
    {
        size_t length = (used + 1 < units && text[used] >= 0xD800 && text[used] <= 0xDBFF && text[used + 1] >= 0xDC00 &&
                         text[used + 1] <= 0xDFFF)
                            ? 2
                            : 1;
        int n = FromWide(kCodePageAnsi, text + used, int(length), nullptr, 0);
        // With a limit of 3 and two characters of two bytes each, the first brings bytes to 2 and
        // the second would make 4, so the result is 1 unit. A character that cannot be converted
        // also ends the prefix.
        if (n <= 0 || bytes + size_t(n) > limit)
            break;
        bytes += size_t(n);
        used += length;
    }
    return used;
}

// The precision counts bytes, and a character that does not fit whole is left out whole.
void EmitForeignText(Output<char>& out, const Directive& directive, const char16_t* text)
{
    size_t units = std::char_traits<char16_t>::length(text);
    std::string narrow = Narrow(text, units);
    // The per-character count is made only when the whole text is too long; the prefix that fits
    // is then converted anew.
    if (directive.precision >= 0 && narrow.size() > size_t(directive.precision))
        narrow = Narrow(text, UnitsThatFit(text, units, size_t(directive.precision)));
    Emit(out, directive, "", 0, 0, narrow.data(), narrow.size());
}

// Maps an output type to the opposite text width, so that ConvertText can be written once for
// both.
template <typename C>
struct Other;
template <>
struct Other<char16_t> { using Type = char; };
template <>
struct Other<char> { using Type = char16_t; };

template <typename C>
constexpr Kind OwnTextKind = std::is_same_v<C, char16_t> ? Kind::Text16 : Kind::Text8;

// Held in the output's own width so that it goes through EmitText like other text: the width pads
// it and the precision cuts it, "%.3s" giving "(nu".
template <typename C>
constexpr C kNullText[] = {C('('), C('n'), C('u'), C('l'), C('l'), C(')'), C(0)};

template <typename C>
const C* OwnText(const FormatArg& a);
template <>
const char16_t* OwnText<char16_t>(const FormatArg& a) { return a.text16; }
template <>
const char* OwnText<char>(const FormatArg& a) { return a.text8; }

template <typename C>
const typename Other<C>::Type* OtherText(const FormatArg& a);
template <>
const char* OtherText<char16_t>(const FormatArg& a) { return a.text8; }
template <>
const char16_t* OtherText<char>(const FormatArg& a) { return a.text16; }

bool IsInteger(const FormatArg& a) { return a.kind == Kind::Signed || a.kind == Kind::Unsigned; }

// The arguments not yet taken, in order.
struct Arguments
{
    // The list belongs to the caller and must outlive the call. next only moves forward, so the
    // order of taking is the order in the format: width, precision, then the value.
    const FormatArg* list;
    size_t count;
    size_t next = 0;

    // The next argument, or null when none is left.
    const FormatArg* Take() { return next < count ? &list[next++] : nullptr; }
    const FormatArg* Peek() const { return next < count ? &list[next] : nullptr; }
};

// An int argument for '*': any integer of at most 32 bits.
bool TakeInt(Arguments& args, int& value)
{
    const FormatArg* a = args.Peek();
    if (!a || !IsInteger(*a) || a->size > 4)
        return false;
    // Reads the low 32 bits as signed, so an unsigned 0xFFFFFFFF arrives as -1 and takes the
    // negative path in ParseDirective.
    value = int(int32_t(uint32_t(a->u)));
    ++args.next;
    return true;
}

// ---- The directive parser -------------------------------------------------------------------

// Reads one directive that starts behind its '%' (flags, width, precision, size, conversion)
// and returns where it ends. A '*' takes its int from args. Null for a directive that cannot be
// read: a '*' without an int, a width or precision past kMaxWidth, or no conversion character.
template <typename C>
const C* ParseDirective(const C* p, Arguments& args, Directive& directive)
{
    // Flags may come in any order and repeat. A leading '0' is consumed here as a flag, which is
    // why the width loop sees just the 8 of "%08d".
    for (;; ++p)
    {
        if (*p == C('-')) directive.left = true;
        else if (*p == C('+')) directive.plus = true;
        else if (*p == C(' ')) directive.space = true;
        else if (*p == C('#')) directive.alt = true;
        else if (*p == C('0')) directive.zero = true;
        else break;
    }
    if (*p == C('*'))
    {
        int w;
        if (!TakeInt(args, w))
            return nullptr;
        if (w < 0)
        {
            // A '*' argument of -8 means left alignment in a width of 8. INT32_MIN has no positive
            // counterpart in 32 bits, so it becomes INT32_MAX instead of overflowing.
            directive.left = true;
            w = (w == INT32_MIN) ? INT32_MAX : -w;
        }
        directive.width = size_t(w);
        ++p;
    }
    else
        for (; *p >= C('0') && *p <= C('9'); ++p)
        {
            directive.width = directive.width * 10 + size_t(*p - C('0'));
            if (directive.width > kMaxWidth)
                return nullptr;
        }
    if (*p == C('.'))
    {
        ++p;
        // A point without digits means precision 0, not the default: "%.f" prints no decimals.
        directive.precision = 0;
        if (*p == C('*'))
        {
            int v;
            if (!TakeInt(args, v))
                return nullptr;
            directive.precision = v < 0 ? -1 : v;  // a negative precision counts as none
            ++p;
        }
        else
            for (; *p >= C('0') && *p <= C('9'); ++p)
            {
                directive.precision = directive.precision * 10 + int(*p - C('0'));
                if (directive.precision > int(kMaxWidth))
                    return nullptr;
            }
    }
    // Has to wait until the width is read, because a negative '*' sets left as well. Emit relies
    // on the two flags not being set together when it chooses the padding.
    if (directive.left)
        directive.zero = false;
    using Size = Directive::Size;
    switch (*p)
    {
        case C('h'):
            directive.narrowSize = true;
            // For "hh" the comma expression steps over the first letter and the line below over
            // the second. Looking at p[1] stays within the format, since *p is not the terminator.
            directive.size = (p[1] == C('h')) ? (++p, Size::Char) : Size::Short;
            ++p;
            break;
        case C('l'):
            directive.wideSize = true;
            directive.size = (p[1] == C('l')) ? (++p, Size::LongLong) : Size::Long;
            ++p;
            break;
        case C('w'):
            directive.wideSize = true;
            directive.size = Size::Long;
            ++p;
            break;
        case C('L'):
            directive.size = Size::LongLong;
            ++p;
            break;
        case C('j'):
        case C('z'):
        case C('t'):
            directive.size = Size::SizeT;
            ++p;
            break;
        case C('I'):
            // The && order reads p[2] only after p[1] matched, so a format ending in "%I" is not
            // read past its terminator. An 'I' without 64 or 32 behind it means pointer size.
            if (p[1] == C('6') && p[2] == C('4'))
                directive.size = Size::LongLong, p += 3;
            else if (p[1] == C('3') && p[2] == C('2'))
                directive.size = Size::Int32, p += 3;
            else
                directive.size = Size::SizeT, ++p;
            break;
        default: break;
    }
    const C conv = *p;
    // Must come before the narrowing to char: the unit 0x0164 would otherwise be cut to 0x64 and
    // pass for 'd'. A format that ends inside a directive is refused here too.
    if (conv == 0 || uint32_t(conv) > 0x7F)
        return nullptr;
    directive.conversion = char(conv);
    return p + 1;
}

// ---- The converters -------------------------------------------------------------------------
// Each takes its argument from args and writes one field; false when the argument is missing or
// of a type the directive does not take, which fails the whole call.

// Whether "%c" or "%s" takes wide text: the format's own width unless a size says otherwise;
// "%C" and "%S" take the other width, as in the Microsoft runtime.
template <typename C>
bool TakesWideText(const Directive& directive)
{
    constexpr bool wideFormat = std::is_same_v<C, char16_t>;
    // A size beats the letter: "%hs" is narrow and "%ls" wide in both kinds of format. Without a
    // size, "%S" means narrow text in a 16-bit format and wide text in an 8-bit one.
    if (directive.wideSize)
        return true;
    if (directive.narrowSize)
        return false;
    const bool other = (directive.conversion == 'C' || directive.conversion == 'S');
    return other ? !wideFormat : wideFormat;
}

template <typename C>
bool ConvertInteger(Output<C>& out, const Directive& directive, Arguments& args)
{
    const FormatArg* a = args.Peek();
    if (!a || !IsInteger(*a))
        return false;
    ++args.next;
    using Size = Directive::Size;
    int bits = 32;
    switch (directive.size)
    {
        case Size::Char: bits = 8; break;
        case Size::Short: bits = 16; break;
        case Size::LongLong:
        case Size::SizeT: bits = 64; break;
        // Includes Long: 'l' means 32 bits here, as long does on Windows, even though Linux has a
        // 64-bit long.
        default: bits = 32; break;
    }
    // A 64-bit value for a 32-bit specifier would be misread by the runtime.
    if (bits < 64 && a->size > 4)
        return false;
    uint64_t raw = a->u;  // sign-extended (signed kinds) or zero-extended
    const bool isSigned = (directive.conversion == 'd' || directive.conversion == 'i');
    uint64_t magnitude;
    bool negative = false;
    if (bits < 64)
    {
        uint64_t mask = (1ull << bits) - 1;
        // Cuts the value to the requested size, dropping sign-extension bits: "%hu" with 70000
        // prints 4464, and "%x" with a 32-bit -1 prints ffffffff.
        raw &= mask;
        if (isSigned && (raw >> (bits - 1)) & 1)
        {
            negative = true;
            // Negates in unsigned arithmetic, so the smallest value does not overflow. "%hhd" with
            // 200 has bit 7 set, and 256 - 200 gives the magnitude 56, printed as "-56".
            magnitude = ((~raw) + 1) & mask;
        }
        else
            magnitude = raw;
    }
    else if (isSigned && int64_t(raw) < 0)
    {
        negative = true;
        magnitude = ~raw + 1;
    }
    else
        magnitude = raw;
    EmitInteger(out, directive, magnitude, negative, isSigned);
    return true;
}

template <typename C>
bool ConvertCharacter(Output<C>& out, const Directive& directive, Arguments& args)
{
    const FormatArg* a = args.Peek();
    if (!a || !IsInteger(*a) || a->size > 4)
        return false;
    ++args.next;
    if (TakesWideText<C>(directive))
    {
        char16_t ch = char16_t(a->u);
        // The character is passed with length 1 rather than as terminated text, so a character of
        // value 0 is written and counted like another.
        if constexpr (std::is_same_v<C, char16_t>)
            Emit(out, directive, "", 0, 0, &ch, 1);
        else
        {
            std::string narrow = Narrow(&ch, 1);
            Emit(out, directive, "", 0, 0, narrow.data(), narrow.size());
        }
    }
    else
    {
        char ch = char(a->u);
        if constexpr (std::is_same_v<C, char>)
            Emit(out, directive, "", 0, 0, &ch, 1);
        else
        {
            std::u16string wide = Widen(&ch, 1);
            Emit(out, directive, "", 0, 0, wide.data(), wide.size());
        }
    }
    return true;
}

template <typename C>
bool ConvertText(Output<C>& out, const Directive& directive, Arguments& args)
{
    const FormatArg* a = args.Take();
    if (!a)
        return false;
    Kind wanted = TakesWideText<C>(directive) ? Kind::Text16 : Kind::Text8;
    // A bare nullptr suits either width; a typed pointer must have the right one.
    if (a->kind != wanted && !(a->kind == Kind::Pointer && a->pointer == nullptr))
        return false;
    // Comes before the branches by kind. A Kind::Pointer argument that got this far is null, so
    // the branches below see text kinds only. The test reads pointer for text arguments too and
    // relies on it giving the text's address.
    if (a->pointer == nullptr)
        EmitText(out, directive, kNullText<C>);
    else if (a->kind == OwnTextKind<C>)
        EmitText(out, directive, OwnText<C>(*a));
    else
        EmitForeignText(out, directive, OtherText<C>(*a));
    return true;
}

template <typename C>
bool ConvertPointer(Output<C>& out, const Directive& directive, Arguments& args)
{
    const FormatArg* a = args.Take();
    // Text pointers are accepted as well and print their address, not their content.
    if (!a || (a->kind != Kind::Pointer && a->kind != Kind::Text16 && a->kind != Kind::Text8))
        return false;
    EmitPointer(out, directive, reinterpret_cast<uintptr_t>(a->pointer));
    return true;
}

template <typename C>
bool ConvertDouble(Output<C>& out, const Directive& directive, Arguments& args)
{
    const FormatArg* a = args.Peek();
    // Integers are not converted: "%f" with an int argument fails the call. A size such as 'L' has
    // no effect here.
    if (!a || a->kind != Kind::Double)
        return false;
    ++args.next;
    EmitDouble(out, directive, a->d);
    return true;
}

template <typename C>
bool Convert(Output<C>& out, const Directive& directive, Arguments& args)
{
    switch (directive.conversion)
    {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': return ConvertInteger(out, directive, args);
        case 'c':
        case 'C': return ConvertCharacter(out, directive, args);
        case 's':
        case 'S': return ConvertText(out, directive, args);
        case 'p': return ConvertPointer(out, directive, args);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': return ConvertDouble(out, directive, args);
        // Unknown specifiers and "%n" (which would write through an argument) are errors.
        default: return false;
    }
}

// ---- The engine -----------------------------------------------------------------------------

template <typename C>
int Run(C* buffer, size_t capacity, const C* format, const FormatArg* list, size_t count)
{
    if (!buffer || capacity == 0)
        return -1;
    // Terminated before the format is looked at, so a null format still leaves an empty string
    // behind.
    buffer[0] = 0;
    if (!format)
        return -1;
    Output<C> out{buffer, capacity};
    Arguments args{list, count};
    const C* p = format;
    // Stops as soon as the output is full; later directives are then not checked, but the result
    // is -1 either way.
    while (*p && !out.full)
    {
        if (*p != C('%'))
        {
            const C* run = p;
            while (*p && *p != C('%'))
                ++p;
            out.Write(run, size_t(p - run));
            continue;
        }
        ++p;
        // Only two adjacent signs print a percent sign. "%5%" goes through the parser and fails in
        // Convert.
        if (*p == C('%'))
        {
            out.Put(C('%'));
            ++p;
            continue;
        }
        Directive directive;
        p = ParseDirective(p, args, directive);
        // p is null after a failed parse, so it is tested before Convert runs and before the loop
        // reads it again.
        if (!p || !Convert(out, directive, args))
        {
            buffer[0] = 0;
            return -1;
        }
    }
    // Text is not handed out truncated: "abc" needs a capacity of 4, and with 3 the caller gets -1
    // and an empty string.
    if (out.full)
    {
        buffer[0] = 0;
        return -1;
    }
    buffer[out.length] = 0;
    // The length excludes the terminator. Arguments left over after the format ends are ignored.
    return int(out.length);
}

}  // namespace

int FormatArgs(char16_t* buffer, size_t capacity, const char16_t* format, const FormatArg* args, size_t count)
{
    return Run(buffer, capacity, format, args, count);
}

int FormatArgs(char* buffer, size_t capacity, const char* format, const FormatArg* args, size_t count)
{
    return Run(buffer, capacity, format, args, count);
}

}  // namespace Quenstrel::Platform
