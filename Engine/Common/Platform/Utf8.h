// The layer's one UTF-8 codec. Every conversion between UTF-16 text and UTF-8 bytes (code page
// 65001, names on disk, named objects, the crash report) goes through it; what differs between
// those callers is only what happens to text that has no exact counterpart, chosen by a policy:
//
//   Replace  decoding: each broken sequence becomes one U+FFFD, as its maximal valid prefix
//            (the byte that broke it starts anew); encoding: a lone surrogate becomes U+FFFD.
//   Escape   decoding: each byte that starts no valid sequence becomes U+DC00 + byte (always in
//            U+DC80 to U+DCFF); encoding: U+DC80 to U+DCFF become that byte again, so every byte
//            string survives the round trip. Any other lone surrogate fails the encoding.
//   Refuse   encoding: a lone surrogate fails the encoding (a name a peer could never match).
//            Decoding as Replace.
//
// Valid UTF-8 excludes overlong forms, encoded surrogates and values past U+10FFFF. The
// templates below allocate nothing and call nothing else, so they may run in a signal handler;
// the string functions allocate.
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

enum class Utf8Policy
{
    Replace,
    Escape,
    Refuse,
};

constexpr char16_t kUtf8Replacement = 0xFFFD;
// Base of the escapes of undecodable bytes: byte b stands as U+DC00 + b.
constexpr char16_t kUtf8EscapeBase = 0xDC00;

// The valid sequence at p[0..n) (n > 0): its length (1 to 4) with its value in `value`, or 0 when
// there is none; then `prefix` is the length of the longest start of a valid sequence (at least 1).
inline size_t DecodeUtf8Sequence(const unsigned char* p, size_t n, char32_t& value, size_t& prefix)
{
    const unsigned b = p[0];
    prefix = 1;
    if (b < 0x80)
    {
        value = b;
        return 1;
    }
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF)
        need = 1, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF)
    {
        need = 2, cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (b == 0xED)
            hi = 0x9F;  // no encoded surrogates
    }
    else if (b >= 0xF0 && b <= 0xF4)
    {
        need = 3, cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;  // nothing past U+10FFFF
    }
    else
        return 0;
    for (size_t k = 1; k <= need; ++k)
    {
        if (k >= n || p[k] < lo || p[k] > hi)
        {
            prefix = k;
            return 0;
        }
        cp = (cp << 6) | (p[k] & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    value = cp;
    return need + 1;
}

// Writes the UTF-8 form of one scalar value (below U+110000) to out; returns its length.
inline size_t EncodeUtf8Scalar(char32_t c, char* out)
{
    if (c < 0x80)
    {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800)
    {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000)
    {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Decodes p[0..n) and hands each UTF-16 unit to put(char16_t).
template <typename Put>
void DecodeUtf8(const unsigned char* p, size_t n, Utf8Policy policy, Put&& put)
{
    for (size_t i = 0; i < n;)
    {
        char32_t value;
        size_t prefix;
        const size_t length = DecodeUtf8Sequence(p + i, n - i, value, prefix);
        if (length == 0)
        {
            if (policy == Utf8Policy::Escape)
            {
                put(char16_t(kUtf8EscapeBase + p[i]));
                ++i;
            }
            else
            {
                put(kUtf8Replacement);
                i += prefix;
            }
            continue;
        }
        if (value >= 0x10000)
        {
            put(char16_t(0xD800 + ((value - 0x10000) >> 10)));
            put(char16_t(0xDC00 + ((value - 0x10000) & 0x3FF)));
        }
        else
            put(char16_t(value));
        i += length;
    }
}

// Encodes text[0..n) and hands each byte to put(char). False, part-way through, when the policy
// refuses a lone surrogate; what was put until then stays put.
template <typename Put>
bool EncodeUtf8(const char16_t* text, size_t n, Utf8Policy policy, Put&& put)
{
    for (size_t i = 0; i < n;)
    {
        char32_t c = text[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
        {
            if (policy == Utf8Policy::Escape && c >= kUtf8EscapeBase + 0x80 && c <= kUtf8EscapeBase + 0xFF)
            {
                put(char(c - kUtf8EscapeBase));
                continue;
            }
            if (policy != Utf8Policy::Replace)
                return false;
            c = kUtf8Replacement;
        }
        char bytes[4];
        const size_t length = EncodeUtf8Scalar(c, bytes);
        for (size_t k = 0; k < length; ++k)
            put(bytes[k]);
    }
    return true;
}

// Whole strings. The encoders give false (and an empty `out`) when the policy refuses the text.
QUENSTREL_COMMON_API std::u16string Utf8ToUtf16(std::string_view text, Utf8Policy policy);
QUENSTREL_COMMON_API bool Utf16ToUtf8(std::u16string_view text, Utf8Policy policy, std::string& out);

}  // namespace Quenstrel::Platform
