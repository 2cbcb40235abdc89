/*
 * Converts text between 8-bit code pages and UTF-16 and keeps the process-wide choice of ANSI code
 * page. ToWide and FromWide resolve the page, work out the input length, run a decoder or encoder
 * that writes into a CodeUnitSink, and let Finish turn the sink's count into the result. Pages
 * without a converter here go to the System functions. The string helpers at the end run the UTF-8
 * converters directly, once to count and once to write.
 */
#include "Platform/CodePage.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <emmintrin.h>

#include "Platform/CodePageSystem.h"
#include "Platform/LastError.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

// The one piece of shared state. Relaxed access is enough because the number stands alone: no
// other data is published with it.
std::atomic<uint32_t> gAnsiCodePage{kCodePageUtf8};

// Bytes 0x80-0x9F of code page 1252; the five undefined bytes stand for the control
// characters of the same number, so that every byte survives a round trip.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Called once at the start of a conversion, so a SetAnsiCodePage on another thread cannot change
// the page halfway through.
uint32_t Resolve(uint32_t codePage)
{
    return codePage == kCodePageAnsi ? gAnsiCodePage.load(std::memory_order_relaxed) : codePage;
}

// Must name the same pages as the switches in ToWide and FromWide: a page listed only here would
// be reported as supported but handed to the System functions for conversion.
bool IsBuiltIn(uint32_t cp)
{
    return cp == kCodePageUtf8 || cp == kCodePageUtf16LE || cp == kCodePageUtf16BE || cp == kCodePageWindows1252 ||
           cp == kCodePageLatin1 || cp == kCodePageAscii;
}

// ---- Decoders ---------------------------------------------------------------------------------

// Widens the ASCII bytes of p[i..stop) to out (when kStore) until the first byte at or above
// 0x80; returns where it stopped.
template <bool kStore>
size_t WidenAscii(const unsigned char* p, size_t i, size_t stop, char16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    size_t j = i;
    while (stop - j >= 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        // One bit per byte, taken from the byte's top bit: 0 means that all sixteen are ASCII, and
        // otherwise the lowest set bit is the index of the first that is not.
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        if (high != 0)
        {
            // The ASCII bytes before it, written eight and four at a time but never past them.
            const size_t k = size_t(__builtin_ctz(high));
            if (kStore)
            {
                // With k = 13, eight units are stored from the low half, four from the high half,
                // and the loop writes the last one. With k = 5 the first store is skipped, four
                // units come from the low half and the loop adds one.
                char16_t* o = out + (j - i);
                __m128i wide = _mm_unpacklo_epi8(bytes, zero);
                size_t t = 0;
                if (k >= 8)
                {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), wide);
                    wide = _mm_unpackhi_epi8(bytes, zero);
                    t = 8;
                }
                if (k - t >= 4)
                {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + t), wide);
                    t += 4;
                }
                for (; t < k; ++t)
                    o[t] = char16_t(p[j + t]);
            }
            return j + k;
        }
        if (kStore)
        {
            auto* wide = reinterpret_cast<__m128i*>(out + (j - i));
            _mm_storeu_si128(wide, _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(wide + 1, _mm_unpackhi_epi8(bytes, zero));
        }
        j += 16;
    }
    // Handles the last fewer than sixteen bytes, where a full load would read past stop.
    for (; j < stop && p[j] < 0x80; ++j)
        if (kStore)
            out[j - i] = char16_t(p[j]);
    return j;
}

void DecodeUtf8(const unsigned char* p, size_t n, CodeUnitSink<char16_t>& sink)
{
    // Text is mostly ASCII: its runs are widened sixteen bytes at a time, as far as the output
    // has room for them (or only counted). What lies between such runs goes through the codec
    // from the first byte at or above 0x80 up to the next ASCII byte, which no sequence or
    // broken prefix ever continues into, so the pieces decode as the whole would.
    const auto put = [&](char16_t unit) { sink.Put(unit); };
    size_t i = 0;
    while (i < n)
    {
        size_t next;
        // Capacity 0 means counting only; out may then be null, so nothing may be stored.
        if (sink.capacity == 0)
            next = WidenAscii<false>(p, i, n, nullptr);
        else
        {
            const int64_t room = sink.capacity - sink.count;
            // WidenAscii stores without checking the sink, so the range is cut to the room left.
            // With 10 units of room and 40 bytes to go it stops after 10 bytes at the latest; with
            // no room it returns i at once.
            const size_t stop = room <= 0 ? i : size_t(room) < n - i ? i + size_t(room) : n;
            next = WidenAscii<true>(p, i, stop, sink.out + sink.count);
        }
        // WidenAscii bypasses Put, so its units are added to the count by hand.
        sink.count += int64_t(next - i);
        i = next;
        if (i == n)
            break;
        if (p[i] < 0x80)
        {
            sink.Put(char16_t(p[i]));  // past the room: counted only
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < n && p[end] >= 0x80)
            ++end;
        // The qualified name reaches the codec declared directly in Platform, not the function of
        // the same name in this unnamed namespace.
        Platform::DecodeUtf8(p + i, end - i, Utf8Policy::Replace, put);
        i = end;
    }
}

// Units are passed on one by one without checking surrogates, so an unpaired one survives. The
// bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
void DecodeUtf16(const unsigned char* p, size_t n, bool bigEndian, CodeUnitSink<char16_t>& sink)
{
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sink.Put(bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t(p[i] | (p[i + 1] << 8)));
    if (i < n)
        sink.Put(kCodePageReplacement);  // an odd byte at the end
}

void DecodeSingleByte(uint32_t cp, const unsigned char* p, size_t n, CodeUnitSink<char16_t>& sink)
{
    for (size_t i = 0; i < n; ++i)
    {
        unsigned b = p[i];
        if (b < 0x80)
            sink.Put(char16_t(b));
        else if (cp == kCodePageAscii)
            sink.Put(kCodePageReplacement);
        else if (cp == kCodePageWindows1252 && b < 0xA0)
            sink.Put(k1252High[b - 0x80]);
        else
            sink.Put(char16_t(b));
    }
}

// ---- Encoders ---------------------------------------------------------------------------------

void EncodeUtf8(const char16_t* text, size_t n, CodeUnitSink<char>& sink)
{
    Platform::EncodeUtf8(text, n, Utf8Policy::Replace, [&](char byte) { sink.Put(byte); });
}

void EncodeUtf16(const char16_t* text, size_t n, bool bigEndian, CodeUnitSink<char>& sink)
{
    for (size_t i = 0; i < n; ++i)
    {
        char lo = char(text[i] & 0xFF), hi = char(text[i] >> 8);
        sink.Put(bigEndian ? hi : lo);
        sink.Put(bigEndian ? lo : hi);
    }
}

void EncodeSingleByte(uint32_t cp, const char16_t* text, size_t n, CodeUnitSink<char>& sink)
{
    // The loop has no step of its own: NextCodePoint moves i on. One byte is put for each code
    // point it returns, '?' when the page has no place for it.
    for (size_t i = 0; i < n;)
    {
        uint32_t c = NextCodePoint(text, n, i);
        char b = '?';
        if (c < 0x80)
            b = char(c);
        else if (cp == kCodePageLatin1 && c < 0x100)
            b = char(c);
        else if (cp == kCodePageWindows1252)
        {
            if (c >= 0xA0 && c < 0x100)
                b = char(c);
            else
                for (unsigned k = 0; k < 32; ++k)
                    if (k1252High[k] == c)
                    {
                        b = char(0x80 + k);
                        break;
                    }
        }
        sink.Put(b);
    }
}

// Judges the count of the whole result, since the sink goes on counting past its room. The size is
// tested first because the return type cannot hold a larger count. A return of 0 is unambiguous as
// failure, because empty input is refused before any conversion.
template <typename T>
int Finish(const CodeUnitSink<T>& sink)
{
    if (sink.count > INT_MAX)
    {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    if (sink.Overflowed())
    {
        SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    return int(sink.count);
}

}  // namespace

int ToWide(uint32_t codePage, const char* text, int len, char16_t* out, int outSize)
{
    uint32_t cp = Resolve(codePage);
    // A null out is accepted only with outSize 0, the call that asks for the size. A length of 0
    // is an error here, and -1 means terminated text.
    if (!text || len == 0 || len < -1 || outSize < 0 || (outSize > 0 && !out))
    {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t n;
    if (len >= 0)
        n = size_t(len);
    else if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE)
    {
        // UTF-16 text ends at a zero unit, not a zero byte: strlen would stop inside 41 00. For 41
        // 00 00 00 the scan stops at n = 2 and the terminator makes it 4, so the result is two
        // units.
        n = 0;
        while (bytes[n] || bytes[n + 1])
            n += 2;
        n += 2;
    }
    else
        n = std::strlen(text) + 1;

    CodeUnitSink<char16_t> sink{out, outSize};
    switch (cp)
    {
        case kCodePageUtf8: DecodeUtf8(bytes, n, sink); break;
        case kCodePageUtf16LE: DecodeUtf16(bytes, n, false, sink); break;
        case kCodePageUtf16BE: DecodeUtf16(bytes, n, true, sink); break;
        case kCodePageWindows1252:
        case kCodePageLatin1:
        case kCodePageAscii: DecodeSingleByte(cp, bytes, n, sink); break;
        default:
            if (!SystemDecode(cp, bytes, n, sink))
            {
                SetLastError(kErrorInvalidParameter);
                return 0;
            }
    }
    return Finish(sink);
}

int FromWide(uint32_t codePage, const char16_t* text, int len, char* out, int outSize)
{
    uint32_t cp = Resolve(codePage);
    if (!text || len == 0 || len < -1 || outSize < 0 || (outSize > 0 && !out))
    {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    size_t n = len >= 0 ? size_t(len) : std::char_traits<char16_t>::length(text) + 1;
    CodeUnitSink<char> sink{out, outSize};
    switch (cp)
    {
        case kCodePageUtf8: EncodeUtf8(text, n, sink); break;
        case kCodePageUtf16LE: EncodeUtf16(text, n, false, sink); break;
        case kCodePageUtf16BE: EncodeUtf16(text, n, true, sink); break;
        case kCodePageWindows1252:
        case kCodePageLatin1:
        case kCodePageAscii: EncodeSingleByte(cp, text, n, sink); break;
        default:
            if (!SystemEncode(cp, text, n, sink))
            {
                SetLastError(kErrorInvalidParameter);
                return 0;
            }
    }
    return Finish(sink);
}

// Tells a caller that decodes in chunks how many bytes at the end to hold back for the next chunk,
// because they begin a character that is not finished.
int IncompleteTail(uint32_t codePage, const char* text, int len)
{
    if (!text || len <= 0)
        return 0;
    const uint32_t cp = Resolve(codePage);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t n = size_t(len);
    if (cp == kCodePageUtf16LE || cp == kCodePageUtf16BE)
        return int(n % 2);
    if (cp == kCodePageUtf8)
    {
        // Back over at most three continuation bytes to the lead byte of the last character.
        for (size_t k = 1; k <= 3 && k <= n; ++k)
        {
            const unsigned b = p[n - k];
            if ((b & 0xC0) == 0x80)
                continue;
            // ASCII bytes and bytes that cannot start a sequence count as complete. For a text
            // ending in E2 82 the lead is found at k = 2 and needs 3, so 2 is returned; with E2 82
            // AC it is found at k = 3 and 0 is returned.
            const size_t needed = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
            return needed > k ? int(k) : 0;
        }
        return 0;
    }
    if (IsBuiltIn(cp))
        return 0;
    return SystemIncompleteTail(cp, p, n);
}

bool IsCodePageSupported(uint32_t codePage)
{
    uint32_t cp = Resolve(codePage);
    if (IsBuiltIn(cp))
        return true;
    return SystemKnowsCodePage(cp);
}

uint32_t AnsiCodePage()
{
    return gAnsiCodePage.load(std::memory_order_relaxed);
}

bool SetAnsiCodePage(uint32_t codePage)
{
    // kCodePageAnsi needs its own test: IsCodePageSupported would resolve it to the current page
    // and accept it, and once stored, Resolve would return the placeholder itself.
    if (codePage == kCodePageAnsi || !IsCodePageSupported(codePage))
        return false;
    gAnsiCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

// The first pass measures and the second fills a string of exactly that size. Malformed input is
// replaced, not reported, and the length is not bound to int as in ToWide. For empty text both
// passes have capacity 0 and write nothing.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string result;
    CodeUnitSink<char16_t> count{nullptr, 0};
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), count);
    result.resize(size_t(count.count));
    CodeUnitSink<char16_t> sink{result.data(), count.count};
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sink);
    return result;
}

// Works in the same two passes. The length comes from the view, so zero characters inside the text
// are converted like others.
std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string result;
    CodeUnitSink<char> count{nullptr, 0};
    EncodeUtf8(text.data(), text.size(), count);
    result.resize(size_t(count.count));
    CodeUnitSink<char> sink{result.data(), count.count};
    EncodeUtf8(text.data(), text.size(), sink);
    return result;
}

// Null gives an empty string; the test is needed because a string_view must not be built from a
// null pointer.
std::u16string Utf8ToUtf16(const char* text)
{
    return text ? Utf8ToUtf16(std::string_view(text)) : std::u16string();
}

std::string Utf16ToUtf8(const char16_t* text)
{
    return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

}  // namespace Quenstrel::Platform
