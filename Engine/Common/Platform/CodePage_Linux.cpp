/*
 * Converts text between a system code page and UTF-16 with iconv, which is asked for a page by a
 * name built from its number. Each call opens its own descriptor and closes it on return, so calls
 * share no conversion state. Decoding and encoding run the same loop: convert into a small stack
 * chunk, pass the chunk to the sink, deal with the error iconv stopped at, and flush once the
 * input is used up. The tail query runs the decoder too but drops its output and looks only at
 * where the input stops.
 */
#include "Platform/CodePageSystem.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace Quenstrel::Platform
{

namespace
{

// The name iconv knows a Windows code page by.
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
    // The ISO part number is the page less 28590, so 28592 gives "ISO-8859-2" and 28599
    // "ISO-8859-9". Another page keeps its number: 1251 gives "CP1251".
    if (cp >= 28592 && cp <= 28599)
        std::snprintf(buffer, size, "ISO-8859-%u", unsigned(cp - 28590));
    else
        std::snprintf(buffer, size, "CP%u", unsigned(cp));
    // Points into the caller's buffer, which must outlive the use of the name.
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
        // UTF-16LE is named with its byte order so that iconv neither writes nor expects a byte
        // order mark.
        cd = toWide ? iconv_open("UTF-16LE", page) : iconv_open(page, "UTF-16LE");
    }
    ~Iconv()
    {
        if (Valid())
            iconv_close(cd);
    }
    bool Valid() const { return cd != iconv_t(-1); }
};

}  // namespace

bool SystemKnowsCodePage(uint32_t codePage)
{
    Iconv conv(codePage, true);
    return conv.Valid();
}

bool SystemDecode(uint32_t cp, const unsigned char* p, size_t n, CodeUnitSink<char16_t>& sink)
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
            // With no input left, this call makes iconv write what it still holds back. If the
            // chunk is too small (E2BIG), the loop flushes again.
            r = iconv(conv.cd, nullptr, nullptr, &outPtr, &outLeft);
            flushed = (r != size_t(-1));
        }
        int err = (r == size_t(-1)) ? errno : 0;
        // Units converted before an error go out first, so a replacement lands in its place. The
        // low byte comes first: 42 30 becomes 0x3042.
        for (char* q = chunk; q + 1 < outPtr; q += 2)
            sink.Put(char16_t(static_cast<unsigned char>(q[0]) | (static_cast<unsigned char>(q[1]) << 8)));
        if (err == EILSEQ)
        {
            sink.Put(kCodePageReplacement);
            // Skips one byte only, since the next may start a valid sequence.
            ++in, --inLeft;
        }
        else if (err == EINVAL)
        {
            sink.Put(kCodePageReplacement);  // a sequence cut off by the end of the input
            inLeft = 0;
        }
        else if (err != 0 && err != E2BIG)
            return false;
    }
    return true;
}

int SystemIncompleteTail(uint32_t cp, const unsigned char* p, size_t n)
{
    Iconv conv(cp, true);
    if (!conv.Valid())
        return 0;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    while (inLeft > 0)
    {
        char chunk[512];
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        if (iconv(conv.cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            return 0;
        // iconv leaves the unfinished sequence unread: for page 932, bytes 41 82 stop at the lead
        // byte 82 and give 1.
        if (errno == EINVAL)
            return int(inLeft);  // the input ends inside a sequence
        if (errno == EILSEQ)
            ++in, --inLeft;
        else if (errno != E2BIG)
            return 0;
    }
    return 0;
}

bool SystemEncode(uint32_t cp, const char16_t* text, size_t n, CodeUnitSink<char>& sink)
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
            // Stateful pages such as ISO-2022-JP get their closing shift sequence here.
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
            // Steps over a surrogate pair as a whole: D83D DE00 moves i to 2, so 4 bytes are
            // skipped for one "?"; a lone surrogate skips 2.
            NextCodePoint(unit, units, i);
            in += i * 2;
            inLeft -= i * 2;
        }
        else if (err != 0 && err != E2BIG)
            return false;
    }
    return true;
}

}  // namespace Quenstrel::Platform
