// The part of code-page conversion that the system does: every page the layer does not build in.
// CodePage.cpp keeps the built-in pages and the Windows counting rules and hands the other pages
// to these functions, which CodePage_Linux.cpp implements with iconv. Internal to the layer, not
// exported. Thread-safe: each call uses a converter of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quenstrel::Platform
{

// What undecodable input becomes in UTF-16.
constexpr char16_t kCodePageReplacement = 0xFFFD;

// Where converted units go: counted only (capacity 0) or written while they fit.
template <typename T>
struct CodeUnitSink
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

// The next code point at text[i] (n units in all), advancing i; a lone surrogate comes back as
// itself.
inline uint32_t NextCodePoint(const char16_t* text, size_t n, size_t& i)
{
    uint32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

// True when the system can decode the page.
bool SystemKnowsCodePage(uint32_t codePage);

// Decodes n bytes of the page. A byte that starts no valid sequence, and a sequence cut off by
// the end of the input, each become one U+FFFD. False when the system does not know the page.
bool SystemDecode(uint32_t codePage, const unsigned char* bytes, size_t n, CodeUnitSink<char16_t>& sink);

// The bytes at the end that begin a sequence the input does not finish (IncompleteTail); 0
// when the system does not know the page.
int SystemIncompleteTail(uint32_t codePage, const unsigned char* bytes, size_t n);

// Encodes n UTF-16 units. A code point the page cannot hold, and a lone surrogate, each become
// one "?". False when the system does not know the page.
bool SystemEncode(uint32_t codePage, const char16_t* text, size_t n, CodeUnitSink<char>& sink);

}  // namespace Quenstrel::Platform
