// cStringUtils: the text transformations the readers and writers need. Backslash escapes of C
// and JSON text, percent escapes of URLs, HTML and XML character entities, code-page names (the
// HTTP client reads a response's character set through the same table), a reversible quoting of
// any text into a valid file name, scanning of separated items and lines, splitting a trailing
// number off a name, and a scrambler that hides texts in C source. Malformed escapes and
// entities become '?' rather than errors. Every function is static, changes nothing but its
// results and may be called from any thread; the tables are constant.
#pragma once

#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cStringUtils
{
public:
    // A backslash escape: "\<mLetter>" stands for mCharacter. Rows with mReadOnly set are read by
    // Unescape but never written by Escape. The end row has letter 0 and character '?'.
    struct sEscape
    {
        char16_t mLetter;
        char16_t mCharacter;
        int mReadOnly;
    };
    // A named character entity ("&<mName>;"); the end row has a null name and character '?'.
    struct sEntity
    {
        const char16_t* mName;
        char16_t mCharacter;
    };
    // A code-page number and its name; the end row has number 0 and a null name.
    struct sCodePageName
    {
        unsigned mCodePage;
        const char16_t* mName;
    };

    static constexpr int kEscapeCount = 12;
    static constexpr int kEntityCount = 251;
    static constexpr int kCodePageCount = 140;
    // Each with its end row behind the counted ones.
    static const sEscape sEscapes[kEscapeCount + 1];
    // The character entities of HTML 4.01 but "ang", in the order of its Latin-1, symbol and
    // special lists.
    static const sEntity sEntities[kEntityCount + 1];
    static const sCodePageName sCodePages[kCodePageCount + 1];

    // Backslash escapes for the table's characters (but '/' and '?'), "\uXXXX" for every other
    // character below 32, for 127 and, with pEscapeNonAscii, for every UTF-16 unit from 128 up
    // (each surrogate on its own).
    static cString Escape(const cString& pText, bool pEscapeNonAscii);
    // Resolves "\a" and the other table letters, octal "\ooo" (one to three digits), "\x" with
    // one to eight hexadecimal digits (the low 16 bits kept), "\uXXXX" and "\UXXXXXXXX" (values
    // from 0x10000 to 0x10FFFF as a surrogate pair, larger ones as '?'). A letter without a row,
    // a lone backslash at the end and a "\x", "\u" or "\U" without its digits give '?'; the
    // character that stopped the digits is read again as text.
    static cString Unescape(const cString& pText);

    // Percent escapes over the text's bytes in pCodePage: ASCII letters and digits, '.', '_'
    // and (with pKeepSlash) '/' stay, every other byte becomes "%XX". The empty string when the
    // text cannot be converted.
    static cString EscapeURL(const cString& pText, bool pKeepSlash, unsigned pCodePage);
    // "%" and two ASCII hexadecimal digits become that byte; any other "%" becomes '?' and the
    // bytes behind it stay. '+' stays '+'. The bytes are then read in pCodePage.
    static cString UnescapeURL(const cString& pText, unsigned pCodePage);

    // Named entities for '"', '&', '<' and '>' (with pEscapeNonAscii: for every character of
    // the table), "&#xH;" for control characters, 127 and (with pEscapeNonAscii) every other
    // character from 128 up, a surrogate pair as one reference to its value.
    static cString EscapeHTML(const cString& pText, bool pEscapeNonAscii);
    // Resolves named entities (case-sensitive) and decimal or hexadecimal references; values
    // from 0x10000 to 0x10FFFF become surrogate pairs. An unknown name, a reference of 0 or
    // above 0x10FFFF give '?'; a '&' with no ';' within 19 characters becomes '?' itself and
    // what follows it is read as text.
    static cString UnescapeHTML(const cString& pText);

    // The number of the first row whose name equals pName without regard to case; 0 (the ANSI
    // page) for an unknown or null name.
    static unsigned GetCodePage(const char16_t* pName);

    // A valid file name that stands for pText: each character a file name cannot hold becomes
    // "&" and two lower-case hexadecimal digits ('&' itself too). A name the file system would
    // take for a device, or for no name, the folder itself or its parent ("", ".", ".."), gets
    // "&00" appended, so a quoted name never leaves its folder.
    static cString QuoteFileName(const cString& pText);
    // The text QuoteFileName made pName from; pName itself when it is not such a result. A NUL
    // quotes as "&00", the mark of special names, so a text holding one does not come back.
    static cString UnquoteFileName(const cString& pName);

    // Splits a trailing run of decimal digits off pText: pBase the text before it without
    // trailing white space, pIndex its value. False (pBase = pText, pIndex = 0) when the text
    // does not end in digits or is digits only.
    static bool SeparateIndex(const cString& pText, cString& pBase, int& pIndex);

    // Item number pItem (from 0) of a list separated by pSeparator: by any one of its characters
    // with pAnyOf, else by the whole text. Returns the item's start (the end of the text when the
    // list is shorter), or with pReturnEnd the end of the item before it (pText for an item of 0
    // or less). *pNext gets the item's start, *pCount the number of items stepped over, at least
    // 1. An empty or null separator separates nothing: the whole text is item 0. A null text
    // gives null.
    static const char16_t* FindSeparatedItem(const char16_t* pText, int pItem, const char16_t* pSeparator, bool pAnyOf,
                                             bool pReturnEnd, const char16_t** pNext, int* pCount);
    // The same for lines, ended by CR, LF or CR LF.
    static const char16_t* FindLine(const char16_t* pText, int pLine, bool pReturnEnd, const char16_t** pNext,
                                    int* pCount);

    // Writes the scrambled form of pText, its length + 3 characters, to pOut and sets pOutCount
    // to that. A text of more than 65,535 characters cannot be scrambled: an assertion failure,
    // and pOutCount 0 with nothing written.
    static void Treat(const cString& pText, char16_t* pOut, int& pOutCount);
    // C source of a character array that holds a scrambled form of pText:
    // "static STRCHAR msg[] = { 1, 2, 3 };\n". Empty for a text Treat refuses.
    static cString TreatTC(const cString& pText);
    // The text of a scrambled form; the empty string for null.
    static cString Untreat(const char16_t* pData);

private:
    static bool IsSpecialFileName(const cString& pName);
};

}  // namespace Quenstrel::Common
