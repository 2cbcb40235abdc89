// Conversion between UTF-16 text and 8-bit text of a code page, with the counting rules of
// the Windows conversion functions that the string classes and text streams rely on. Built in:
// 65001 UTF-8, 1200/1201 UTF-16 LE/BE (as bytes), 1252 Windows Western (its five undefined bytes
// 81 8D 8F 90 9D map to U+0081 ... U+009D and back), 28591 Latin-1, 20127 ASCII; any other page
// is converted by the system and fails when the system does not know it. Page 0, the "ANSI"
// page, is UTF-8 unless SetAnsiCodePage chose another. Invalid input decodes to U+FFFD (UTF-8,
// UTF-16) or "?" (single-byte pages); a character a page cannot hold encodes as "?". There is no
// best-fit mapping. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf16LE = 1200;
constexpr uint32_t kCodePageUtf16BE = 1201;
constexpr uint32_t kCodePageWindows1252 = 1252;
constexpr uint32_t kCodePageAscii = 20127;
constexpr uint32_t kCodePageLatin1 = 28591;
constexpr uint32_t kCodePageUtf8 = 65001;

// Decodes len bytes of text (len -1: up to and including the terminator, which is then counted;
// for 1200/1201 the terminator is a zero 16-bit unit) into out. With outSize 0 nothing is written
// and the result is the number of UTF-16 units needed. Returns the number written, or 0 on
// failure, with the last error set: 87 for a bad argument (null text, len 0 or below -1, an
// unknown page, outSize below 0), 122 when out is too small (out then holds a prefix).
QUENSTREL_COMMON_API int ToWide(uint32_t codePage, const char* text, int len, char16_t* out, int outSize);

// Encodes len UTF-16 units (len -1: with the terminator) into out, bytes of the code page; the
// counting and failure rules are those of ToWide. Lone surrogates become U+FFFD in UTF-8 and
// "?" in other pages.
QUENSTREL_COMMON_API int FromWide(uint32_t codePage, const char16_t* text, int len, char* out, int outSize);

// How many bytes at the end of len bytes of text begin a character that the text does not
// finish: 0 when it ends on a whole character, always 0 for single-byte pages and for bytes that
// start no valid sequence. A reader that converts a text block by block holds these bytes back
// and converts them with the next block, so that no character is cut.
QUENSTREL_COMMON_API int IncompleteTail(uint32_t codePage, const char* text, int len);

// True for the built-in pages, page 0 and every page the system converts.
QUENSTREL_COMMON_API bool IsCodePageSupported(uint32_t codePage);

// The page that page 0 stands for (65001 unless changed). Changing it is meant for start-up,
// before other threads convert text; a page that is not supported is refused (false).
QUENSTREL_COMMON_API uint32_t AnsiCodePage();
QUENSTREL_COMMON_API bool SetAnsiCodePage(uint32_t codePage);

// Plain UTF-8 <-> UTF-16 for the layer's own use (file names, object names, messages).
// Invalid input and lone surrogates become U+FFFD.
QUENSTREL_COMMON_API std::u16string Utf8ToUtf16(std::string_view text);
QUENSTREL_COMMON_API std::string Utf16ToUtf8(std::u16string_view text);
// Null gives the empty string.
QUENSTREL_COMMON_API std::u16string Utf8ToUtf16(const char* text);
QUENSTREL_COMMON_API std::string Utf16ToUtf8(const char16_t* text);

}  // namespace Quenstrel::Platform
