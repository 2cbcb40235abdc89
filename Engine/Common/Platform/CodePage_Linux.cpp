#include "Platform/CodePage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "Platform/LastError.h"
#include "Platform/Utf8.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr char16_t kReplacement = 0xFFFD;

std::atomic<uint32_t> gAnsiCodePage{kCodePageUtf8};

// Bytes 0x80-0x9F of code page 1252; the five undefined bytes stand for the control
// characters of the same number, so that every byte survives a round trip.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Where converted units go: counted only (capacity 0) or written while they fit.
template <typename T>
struct Sink
{
    T* out;
    int64_t capacity;
    int64_t count = 0;

    void Put(T unit)
    {
        if (capacity > 0 && count < capacity)
            out[count] = unit;
        ++count;
    }
    bool Overflowed() const { return capacity > 0 && count > capacity; }
};

uint32_t Resolve(uint32_t codePage)
{
    return codePage == kCodePageAnsi ? gAnsiCodePage.load(std::memory_order_relaxed) : codePage;
}

bool IsBuiltIn(uint32_t cp)
{
    return cp == kCodePageUtf8 || cp == kCodePageUtf16LE || cp == kCodePageUtf16BE || cp == kCodePageWindows1252 ||
           cp == kCodePageLatin1 || cp == kCodePageAscii;
}

const char* IconvName(uint32_t cp, char* buffer, size_t size)
{
    switch (cp)
    {
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 50220:
        case 50221:
        case 50222: return "ISO-2022-JP";
        case 20932:
        case 51932: return "EUC-JP";
        case 51949: return "EUC-KR";
        case 52936: return "HZ";
        case 54936: return "GB18030";
        case 10000: return "MACINTOSH";
        case 12000: return "UTF-32LE";
        case 12001: return "UTF-32BE";
        case 65000: return "UTF-7";
        case 28603: return "ISO-8859-13";
        case 28605: return "ISO-8859-15";
        default: break;
    }
    if (cp >= 28592 && cp <= 28599)
        std::snprintf(buffer, size, "ISO-8859-%u", unsigned(cp - 28590));
    else
        std::snprintf(buffer, size, "CP%u", unsigned(cp));
    return buffer;
}

// An iconv descriptor for one conversion, closed on scope exit.
struct Iconv
{
    iconv_t cd = iconv_t(-1);
    Iconv(uint32_t cp, bool toWide)
    {
        char name[32];
        const char* page = IconvName(cp, name, sizeof(name));
        cd = toWide ? iconv_open("UTF-16LE", page) : iconv_open(page, "UTF-16LE");
    }
    ~Iconv()
    {
        if (Valid())
            iconv_close(cd);
    }
    bool Valid() const { return cd != iconv_t(-1); }
};

// ---- Decoders ---------------------------------------------------------------------------------

void DecodeUtf8(const unsigned char* p, size_t n, Sink<char16_t>& sink)
{
    Platform::DecodeUtf8(p, n, Utf8Policy::Replace, [&](char16_t unit) { sink.Put(unit); });
}

void DecodeUtf16(const unsigned char* p, size_t n, bool bigEndian, Sink<char16_t>& sink)
{
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sink.Put(bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t(p[i] | (p[i + 1] << 8)));
    if (i < n)
        sink.Put(kReplacement);  // an odd byte at the end
}

void DecodeSingleByte(uint32_t cp, const unsigned char* p, size_t n, Sink<char16_t>& sink)
{
    for (size_t i = 0; i < n; ++i)
    {
        unsigned b = p[i];
        if (b < 0x80)
            sink.Put(char16_t(b));
        else if (cp == kCodePageAscii)
            sink.Put(kReplacement);
        else if (cp == kCodePageWindows1252 && b < 0xA0)
            sink.Put(k1252High[b - 0x80]);
        else
            sink.Put(char16_t(b));
    }
}

bool DecodeIconv(uint32_t cp, const unsigned char* p, size_t n, Sink<char16_t>& sink)
{
    Iconv conv(cp, true);
    if (!conv.Valid())
        return false;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    bool flushed = false;
    while (!flushed)
    {
        char chunk[512];
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        size_t r;
        if (inLeft > 0)
            r = iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft);
        else
        {
            r = iconv(conv.cd, nullptr, nullptr, &outPtr, &outLeft);
            flushed = (r != size_t(-1));
        }
        int err = (r == size_t(-1)) ? errno : 0;
        for (char* q = chunk; q + 1 < outPtr; q += 2)
            sink.Put(char16_t(static_cast<unsigned char>(q[0]) | (static_cast<unsigned char>(q[1]) << 8)));
        if (err == EILSEQ)
        {
            sink.Put(kReplacement);
            ++in, --inLeft;
        }
        else if (err == EINVAL)
        {
            sink.Put(kReplacement);  // a sequence cut off by the end of the input
            inLeft = 0;
        }
        else if (err != 0 && err != E2BIG)
            return false;
    }
    return true;
}

// ---- Encoders ---------------------------------------------------------------------------------

// The next code point at text[i], advancing i; a lone surrogate comes back as itself.
inline uint32_t NextCodePoint(const char16_t* text, size_t n, size_t& i)
{
    uint32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

inline bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void EncodeUtf8(const char16_t* text, size_t n, Sink<char>& sink)
{
    Platform::EncodeUtf8(text, n, Utf8Policy::Replace, [&](char byte) { sink.Put(byte); });
}

void EncodeUtf16(const char16_t* text, size_t n, bool bigEndian, Sink<char>& sink)
{
    for (size_t i = 0; i < n; ++i)
    {
        char lo = char(text[i] & 0xFF), hi = char(text[i] >> 8);
        sink.Put(bigEndian ? hi : lo);
        sink.Put(bigEndian ? lo : hi);
    }
}

void EncodeSingleByte(uint32_t cp, const char16_t* text, size_t n, Sink<char>& sink)
{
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

bool EncodeIconv(uint32_t cp, const char16_t* text, size_t n, Sink<char>& sink)
{
    Iconv conv(cp, false);
    if (!conv.Valid())
        return false;
    // iconv reads bytes: give it the units as UTF-16LE, which is their layout here.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
    size_t inLeft = n * 2;
    bool flushed = false;
    while (!flushed)
    {
        char chunk[512];
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        size_t r;
        if (inLeft > 0)
            r = iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft);
        else
        {
            r = iconv(conv.cd, nullptr, nullptr, &outPtr, &outLeft);
            flushed = (r != size_t(-1));
        }
        int err = (r == size_t(-1)) ? errno : 0;
        for (char* q = chunk; q < outPtr; ++q)
            sink.Put(*q);
        if (err == EILSEQ || err == EINVAL)
        {
            // Not in the page (or a lone surrogate): one "?" per code point.
            sink.Put('?');
            const char16_t* unit = reinterpret_cast<const char16_t*>(in);
            size_t units = inLeft / 2, i = 0;
            NextCodePoint(unit, units, i);
            in += i * 2;
            inLeft -= i * 2;
        }
        else if (err != 0 && err != E2BIG)
            return false;
    }
    return true;
}

template <typename T>
int Finish(const Sink<T>& sink)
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
        n = 0;
        while (bytes[n] || bytes[n + 1])
            n += 2;
        n += 2;
    }
    else
        n = std::strlen(text) + 1;

    Sink<char16_t> sink{out, outSize};
    switch (cp)
    {
        case kCodePageUtf8: DecodeUtf8(bytes, n, sink); break;
        case kCodePageUtf16LE: DecodeUtf16(bytes, n, false, sink); break;
        case kCodePageUtf16BE: DecodeUtf16(bytes, n, true, sink); break;
        case kCodePageWindows1252:
        case kCodePageLatin1:
        case kCodePageAscii: DecodeSingleByte(cp, bytes, n, sink); break;
        default:
            if (!DecodeIconv(cp, bytes, n, sink))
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
    Sink<char> sink{out, outSize};
    switch (cp)
    {
        case kCodePageUtf8: EncodeUtf8(text, n, sink); break;
        case kCodePageUtf16LE: EncodeUtf16(text, n, false, sink); break;
        case kCodePageUtf16BE: EncodeUtf16(text, n, true, sink); break;
        case kCodePageWindows1252:
        case kCodePageLatin1:
        case kCodePageAscii: EncodeSingleByte(cp, text, n, sink); break;
        default:
            if (!EncodeIconv(cp, text, n, sink))
            {
                SetLastError(kErrorInvalidParameter);
                return 0;
            }
    }
    return Finish(sink);
}

bool IsCodePageSupported(uint32_t codePage)
{
    uint32_t cp = Resolve(codePage);
    if (IsBuiltIn(cp))
        return true;
    Iconv conv(cp, true);
    return conv.Valid();
}

uint32_t AnsiCodePage()
{
    return gAnsiCodePage.load(std::memory_order_relaxed);
}

bool SetAnsiCodePage(uint32_t codePage)
{
    if (codePage == kCodePageAnsi || !IsCodePageSupported(codePage))
        return false;
    gAnsiCodePage.store(codePage, std::memory_order_relaxed);
    return true;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string result;
    Sink<char16_t> count{nullptr, 0};
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), count);
    result.resize(size_t(count.count));
    Sink<char16_t> sink{result.data(), count.count};
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sink);
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string result;
    Sink<char> count{nullptr, 0};
    EncodeUtf8(text.data(), text.size(), count);
    result.resize(size_t(count.count));
    Sink<char> sink{result.data(), count.count};
    EncodeUtf8(text.data(), text.size(), sink);
    return result;
}

std::u16string Utf8ToUtf16(const char* text)
{
    return text ? Utf8ToUtf16(std::string_view(text)) : std::u16string();
}

std::string Utf16ToUtf8(const char16_t* text)
{
    return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

}  // namespace Quenstrel::Platform
