/*
 * Converts text to and from forms with restricted characters: backslash escapes, URL percent
 * codes, HTML entities, quoted file names and a keyed 16-bit scramble; it also maps encoding names
 * to code pages and walks separated lists and lines. The escapers read fixed tables, partly
 * through indexes built on first use, and collect their output in one growable buffer. The URL
 * pair works on bytes of a chosen code page, the rest on UTF-16 units. The three unescapers put
 * '?' where a sequence is malformed, while file name unquoting returns the name untouched.
 * Descrambling rebuilds its key stream from the two keys stored ahead of the text.
 */
#include "Base/StringUtils.h"

#include <algorithm>
#include <cstdint>

#include "Base/Array.h"
#include "Base/Utils.h"
#include "Platform/CodePage.h"
#include "Platform/Random.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

using Platform::HexDigitValue;

// Each row holds the letter after the backslash, the character it stands for, and a flag for rows
// that are only read: "\/" is understood by Unescape, but Escape writes '/' plainly. The end row
// has letter 0, which stops the search, and supplies the '?' for unknown letters.
const cStringUtils::sEscape cStringUtils::sEscapes[kEscapeCount + 1] = {
    {u'a', 7, 0},     {u'b', 8, 0},     {u'f', 12, 0},    {u'n', 10, 0},    {u'r', 13, 0},
    {u't', 9, 0},     {u'v', 11, 0},    {u'\\', u'\\', 0}, {u'/', u'/', 1},  {u'\'', u'\'', 0},
    {u'"', u'"', 0},  {u'?', u'?', 1},  {0, u'?', 0},
};

// The count must equal the number of named rows. If it were larger, the end row with its null name
// would fall among the rows that the index sorts by name. The values go up to 9830, so each one
// fits a single UTF-16 unit. Names differing only in case are separate entries, such as "Alpha"
// 913 and "alpha" 945.
const cStringUtils::sEntity cStringUtils::sEntities[kEntityCount + 1] = {
    {u"nbsp", 160}, {u"iexcl", 161}, {u"cent", 162}, {u"pound", 163}, {u"curren", 164},
    {u"yen", 165}, {u"brvbar", 166}, {u"sect", 167}, {u"uml", 168}, {u"copy", 169}, {u"ordf", 170},
    {u"laquo", 171}, {u"not", 172}, {u"shy", 173}, {u"reg", 174}, {u"macr", 175}, {u"deg", 176},
    {u"plusmn", 177}, {u"sup2", 178}, {u"sup3", 179}, {u"acute", 180}, {u"micro", 181},
    {u"para", 182}, {u"middot", 183}, {u"cedil", 184}, {u"sup1", 185}, {u"ordm", 186},
    {u"raquo", 187}, {u"frac14", 188}, {u"frac12", 189}, {u"frac34", 190}, {u"iquest", 191},
    {u"Agrave", 192}, {u"Aacute", 193}, {u"Acirc", 194}, {u"Atilde", 195}, {u"Auml", 196},
    {u"Aring", 197}, {u"AElig", 198}, {u"Ccedil", 199}, {u"Egrave", 200}, {u"Eacute", 201},
    {u"Ecirc", 202}, {u"Euml", 203}, {u"Igrave", 204}, {u"Iacute", 205}, {u"Icirc", 206},
    {u"Iuml", 207}, {u"ETH", 208}, {u"Ntilde", 209}, {u"Ograve", 210}, {u"Oacute", 211},
    {u"Ocirc", 212}, {u"Otilde", 213}, {u"Ouml", 214}, {u"times", 215}, {u"Oslash", 216},
    {u"Ugrave", 217}, {u"Uacute", 218}, {u"Ucirc", 219}, {u"Uuml", 220}, {u"Yacute", 221},
    {u"THORN", 222}, {u"szlig", 223}, {u"agrave", 224}, {u"aacute", 225}, {u"acirc", 226},
    {u"atilde", 227}, {u"auml", 228}, {u"aring", 229}, {u"aelig", 230}, {u"ccedil", 231},
    {u"egrave", 232}, {u"eacute", 233}, {u"ecirc", 234}, {u"euml", 235}, {u"igrave", 236},
    {u"iacute", 237}, {u"icirc", 238}, {u"iuml", 239}, {u"eth", 240}, {u"ntilde", 241},
    {u"ograve", 242}, {u"oacute", 243}, {u"ocirc", 244}, {u"otilde", 245}, {u"ouml", 246},
    {u"divide", 247}, {u"oslash", 248}, {u"ugrave", 249}, {u"uacute", 250}, {u"ucirc", 251},
    {u"uuml", 252}, {u"yacute", 253}, {u"thorn", 254}, {u"yuml", 255}, {u"fnof", 402},
    {u"Alpha", 913}, {u"Beta", 914}, {u"Gamma", 915}, {u"Delta", 916}, {u"Epsilon", 917},
    {u"Zeta", 918}, {u"Eta", 919}, {u"Theta", 920}, {u"Iota", 921}, {u"Kappa", 922},
    {u"Lambda", 923}, {u"Mu", 924}, {u"Nu", 925}, {u"Xi", 926}, {u"Omicron", 927}, {u"Pi", 928},
    {u"Rho", 929}, {u"Sigma", 931}, {u"Tau", 932}, {u"Upsilon", 933}, {u"Phi", 934}, {u"Chi", 935},
    {u"Psi", 936}, {u"Omega", 937}, {u"alpha", 945}, {u"beta", 946}, {u"gamma", 947},
    {u"delta", 948}, {u"epsilon", 949}, {u"zeta", 950}, {u"eta", 951}, {u"theta", 952},
    {u"iota", 953}, {u"kappa", 954}, {u"lambda", 955}, {u"mu", 956}, {u"nu", 957}, {u"xi", 958},
    {u"omicron", 959}, {u"pi", 960}, {u"rho", 961}, {u"sigmaf", 962}, {u"sigma", 963},
    {u"tau", 964}, {u"upsilon", 965}, {u"phi", 966}, {u"chi", 967}, {u"psi", 968}, {u"omega", 969},
    {u"thetasym", 977}, {u"upsih", 978}, {u"piv", 982}, {u"bull", 8226}, {u"hellip", 8230},
    {u"prime", 8242}, {u"Prime", 8243}, {u"oline", 8254}, {u"frasl", 8260}, {u"weierp", 8472},
    {u"image", 8465}, {u"real", 8476}, {u"trade", 8482}, {u"alefsym", 8501}, {u"larr", 8592},
    {u"uarr", 8593}, {u"rarr", 8594}, {u"darr", 8595}, {u"harr", 8596}, {u"crarr", 8629},
    {u"lArr", 8656}, {u"uArr", 8657}, {u"rArr", 8658}, {u"dArr", 8659}, {u"hArr", 8660},
    {u"forall", 8704}, {u"part", 8706}, {u"exist", 8707}, {u"empty", 8709}, {u"nabla", 8711},
    {u"isin", 8712}, {u"notin", 8713}, {u"ni", 8715}, {u"prod", 8719}, {u"sum", 8721},
    {u"minus", 8722}, {u"lowast", 8727}, {u"radic", 8730}, {u"prop", 8733}, {u"infin", 8734},
    {u"and", 8743}, {u"or", 8744}, {u"cap", 8745}, {u"cup", 8746}, {u"int", 8747},
    {u"there4", 8756}, {u"sim", 8764}, {u"cong", 8773}, {u"asymp", 8776}, {u"ne", 8800},
    {u"equiv", 8801}, {u"le", 8804}, {u"ge", 8805}, {u"sub", 8834}, {u"sup", 8835}, {u"nsub", 8836},
    {u"sube", 8838}, {u"supe", 8839}, {u"oplus", 8853}, {u"otimes", 8855}, {u"perp", 8869},
    {u"sdot", 8901}, {u"lceil", 8968}, {u"rceil", 8969}, {u"lfloor", 8970}, {u"rfloor", 8971},
    {u"lang", 9001}, {u"rang", 9002}, {u"loz", 9674}, {u"spades", 9824}, {u"clubs", 9827},
    {u"hearts", 9829}, {u"diams", 9830}, {u"quot", 34}, {u"amp", 38}, {u"lt", 60}, {u"gt", 62},
    {u"OElig", 338}, {u"oelig", 339}, {u"Scaron", 352}, {u"scaron", 353}, {u"Yuml", 376},
    {u"circ", 710}, {u"tilde", 732}, {u"ensp", 8194}, {u"emsp", 8195}, {u"thinsp", 8201},
    {u"zwnj", 8204}, {u"zwj", 8205}, {u"lrm", 8206}, {u"rlm", 8207}, {u"ndash", 8211},
    {u"mdash", 8212}, {u"lsquo", 8216}, {u"rsquo", 8217}, {u"sbquo", 8218}, {u"ldquo", 8220},
    {u"rdquo", 8221}, {u"bdquo", 8222}, {u"dagger", 8224}, {u"Dagger", 8225}, {u"permil", 8240},
    {u"lsaquo", 8249}, {u"rsaquo", 8250}, {u"euro", 8364},
    {nullptr, u'?'},
};

// Row order matters where names repeat, because GetCodePage takes the first match and ignores
// case. "iso-2022-jp" therefore gives 50220, not 50222, and "euc-jp" gives 20932, not 51932. The
// row with the null name ends the search.
const cStringUtils::sCodePageName cStringUtils::sCodePages[kCodePageCount + 1] = {
    {37, u"IBM037"}, {437, u"IBM437"}, {500, u"IBM500"}, {708, u"ASMO-708"}, {720, u"DOS-720"},
    {737, u"ibm737"}, {775, u"ibm775"}, {850, u"ibm850"}, {852, u"ibm852"}, {855, u"IBM855"},
    {857, u"ibm857"}, {858, u"IBM00858"}, {860, u"IBM860"}, {861, u"ibm861"}, {862, u"DOS-862"},
    {863, u"IBM863"}, {864, u"IBM864"}, {865, u"IBM865"}, {866, u"cp866"}, {869, u"ibm869"},
    {870, u"IBM870"}, {874, u"windows-874"}, {875, u"cp875"}, {932, u"shift_jis"}, {936, u"gb2312"},
    {949, u"ks_c_5601-1987"}, {950, u"big5"}, {1026, u"IBM1026"}, {1047, u"IBM01047"},
    {1140, u"IBM01140"}, {1141, u"IBM01141"}, {1142, u"IBM01142"}, {1143, u"IBM01143"},
    {1144, u"IBM01144"}, {1145, u"IBM01145"}, {1146, u"IBM01146"}, {1147, u"IBM01147"},
    {1148, u"IBM01148"}, {1149, u"IBM01149"}, {1200, u"utf-16"}, {1201, u"unicodeFFFE"},
    {1250, u"windows-1250"}, {1251, u"windows-1251"}, {1252, u"Windows-1252"},
    {1253, u"windows-1253"}, {1254, u"windows-1254"}, {1255, u"windows-1255"},
    {1256, u"windows-1256"}, {1257, u"windows-1257"}, {1258, u"windows-1258"}, {1361, u"Johab"},
    {10000, u"macintosh"}, {10001, u"x-mac-japanese"}, {10002, u"x-mac-chinesetrad"},
    {10003, u"x-mac-korean"}, {10004, u"x-mac-arabic"}, {10005, u"x-mac-hebrew"},
    {10006, u"x-mac-greek"}, {10007, u"x-mac-cyrillic"}, {10008, u"x-mac-chinesesimp"},
    {10010, u"x-mac-romanian"}, {10017, u"x-mac-ukrainian"}, {10021, u"x-mac-thai"},
    {10029, u"x-mac-ce"}, {10079, u"x-mac-icelandic"}, {10081, u"x-mac-turkish"},
    {10082, u"x-mac-croatian"}, {12000, u"utf-32"}, {12001, u"utf-32BE"}, {20000, u"x-Chinese-CNS"},
    {20001, u"x-cp20001"}, {20002, u"x-Chinese-Eten"}, {20003, u"x-cp20003"}, {20004, u"x-cp20004"},
    {20005, u"x-cp20005"}, {20105, u"x-IA5"}, {20106, u"x-IA5-German"}, {20107, u"x-IA5-Swedish"},
    {20108, u"x-IA5-Norwegian"}, {20127, u"us-ascii"}, {20261, u"x-cp20261"}, {20269, u"x-cp20269"},
    {20273, u"IBM273"}, {20277, u"IBM277"}, {20278, u"IBM278"}, {20280, u"IBM280"},
    {20284, u"IBM284"}, {20285, u"IBM285"}, {20290, u"IBM290"}, {20297, u"IBM297"},
    {20420, u"IBM420"}, {20423, u"IBM423"}, {20424, u"IBM424"}, {20833, u"x-EBCDIC-KoreanExtended"},
    {20838, u"IBM-Thai"}, {20866, u"koi8-r"}, {20871, u"IBM871"}, {20880, u"IBM880"},
    {20905, u"IBM905"}, {20924, u"IBM00924"}, {20932, u"EUC-JP"}, {20936, u"x-cp20936"},
    {20949, u"x-cp20949"}, {21025, u"cp1025"}, {21866, u"koi8-u"}, {28591, u"iso-8859-1"},
    {28592, u"iso-8859-2"}, {28593, u"iso-8859-3"}, {28594, u"iso-8859-4"}, {28595, u"iso-8859-5"},
    {28596, u"iso-8859-6"}, {28597, u"iso-8859-7"}, {28598, u"iso-8859-8"}, {28599, u"iso-8859-9"},
    {28603, u"iso-8859-13"}, {28605, u"iso-8859-15"}, {29001, u"x-Europa"},
    {38598, u"iso-8859-8-i"}, {50220, u"iso-2022-jp"}, {50221, u"csISO2022JP"},
    {50222, u"iso-2022-jp"}, {50225, u"iso-2022-kr"}, {50227, u"x-cp50227"}, {51932, u"euc-jp"},
    {51936, u"EUC-CN"}, {51949, u"euc-kr"}, {52936, u"hz-gb-2312"}, {54936, u"GB18030"},
    {57002, u"x-iscii-de"}, {57003, u"x-iscii-be"}, {57004, u"x-iscii-ta"}, {57005, u"x-iscii-te"},
    {57006, u"x-iscii-as"}, {57007, u"x-iscii-or"}, {57008, u"x-iscii-ka"}, {57009, u"x-iscii-ma"},
    {57010, u"x-iscii-gu"}, {57011, u"x-iscii-pa"}, {65000, u"utf-7"}, {65001, u"utf-8"},
    {0, nullptr},
};

namespace
{

// The growable result of the escaping functions: starts at twice the text's length (at least
// 64) and grows by 64, so a text with few escapes is built without reallocating. Characters go
// straight into the array's storage; its count is the capacity, mUsed what is written.
class cBuilder
{
public:
    static constexpr int kGrowth = 64;

    explicit cBuilder(int pTextLength)
    {
        // Doubled in 64 bits, since twice a large int length would overflow. A text of 10
        // characters asks for 20 and gets 64, one of 100 gets 200, and the upper clamp keeps the
        // value within int.
        const int64_t initial = int64_t(pTextLength) * 2;
        mChars.SetAllocUnit(kGrowth);
        mChars.SetCount(initial < kGrowth ? kGrowth : initial > 0x7FFFFFF0 ? 0x7FFFFFF0 : int(initial));
        mData = &mChars[0];
    }

    void Put(char16_t pChar)
    {
        // The array is full when the used length reaches its count. If it cannot grow, the
        // character is dropped rather than written past the end.
        if (mUsed == mChars.Count() && !Grow())
            return;
        mData[mUsed++] = pChar;
    }
    // Stops at the terminator, so a zero character can only be added through the single-character
    // overload.
    void Put(const char16_t* pText)
    {
        while (*pText)
            Put(*pText++);
    }
    // pDigits upper-case hexadecimal digits of pValue; 0 for as many as it needs.
    void PutHex(uint32_t pValue, int pDigits)
    {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        // Counts the digits needed by shifting until nothing is left: 0xA0 gives 2 and 0x1F600
        // gives 5. Zero still gives one digit. The limit of 8 also keeps the shift below 32, where
        // it would be undefined.
        if (pDigits == 0)
            for (pDigits = 1; pDigits < 8 && (pValue >> (4 * pDigits)); ++pDigits)
                ;
        for (int shift = 4 * (pDigits - 1); shift >= 0; shift -= 4)
            Put(kHex[(pValue >> shift) & 15]);
    }
    // Takes only the written part, because the array's count includes units that hold no text yet.
    cString Result() const { return mUsed ? cString(mData, mUsed) : cString(); }

private:
    // Growth is judged by the count afterwards, not by a result of SetCount, so an array that
    // stayed the same size is reported as a failure and Put gives up.
    bool Grow()
    {
        const int before = mChars.Count();
        mChars.SetCount(before + kGrowth);
        mData = &mChars[0];
        return mChars.Count() > before;
    }

    tArray<char16_t> mChars;
    // Cached start of the array's storage. It has to be fetched again after each SetCount, which
    // may move the storage.
    char16_t* mData = nullptr;
    int mUsed = 0;
};

// The entity table's rows by character and by name, built from it on first use.
class cEntityIndex
{
public:
    static const cEntityIndex& Get()
    {
        static const cEntityIndex* index = new cEntityIndex();  // never destroyed, as the tables
        return *index;
    }

    // The first row for the character, or null.
    const cStringUtils::sEntity* ByCharacter(char16_t pChar) const
    {
        // The table has an entry for each possible 16-bit unit, so the character indexes it
        // without a range check.
        const uint8_t row = mByCharacter[pChar];
        return row == kNone ? nullptr : &cStringUtils::sEntities[row];
    }
    // The row with the name (case-sensitive), or null.
    const cStringUtils::sEntity* ByName(const char16_t* pName) const
    {
        // Binary search over the rows sorted by name. It depends on the constructor having sorted
        // with the same StrCmp that is used here; a different ordering would make it miss names
        // that exist.
        int low = 0, high = cStringUtils::kEntityCount - 1;
        while (low <= high)
        {
            const int middle = (low + high) / 2;
            const cStringUtils::sEntity* row = &cStringUtils::sEntities[mByName[middle]];
            const int order = Platform::StrCmp(row->mName, pName);
            if (order == 0)
                return row;
            if (order < 0)
                low = middle + 1;
            else
                high = middle - 1;
        }
        return nullptr;
    }

private:
    // Marks a character without an entity. It must never be a real row number, which the assertion
    // below ensures by keeping the row count under 255.
    static constexpr uint8_t kNone = 255;
    static_assert(cStringUtils::kEntityCount < kNone, "rows are indexed by a byte");

    cEntityIndex()
    {
        for (uint8_t& row : mByCharacter)
            row = kNone;
        // Runs from the last row to the first, so that if several rows share a character the
        // earliest one is written last and wins. The end row is left out, so '?' does not become
        // an entity.
        for (int i = cStringUtils::kEntityCount - 1; i >= 0; --i)
            mByCharacter[cStringUtils::sEntities[i].mCharacter] = uint8_t(i);
        for (int i = 0; i < cStringUtils::kEntityCount; ++i)
            mByName[i] = uint8_t(i);
        // Only the byte-sized row numbers are sorted; the table itself keeps its order, which
        // ByCharacter relies on for choosing the first row.
        std::sort(mByName, mByName + cStringUtils::kEntityCount, [](uint8_t a, uint8_t b) {
            return Platform::StrCmp(cStringUtils::sEntities[a].mName, cStringUtils::sEntities[b].mName) < 0;
        });
    }

    uint8_t mByCharacter[0x10000];
    uint8_t mByName[cStringUtils::kEntityCount];
};

// The letter Escape writes for each character below 128, 0 for none; from the escape table.
class cEscapeIndex
{
public:
    static const cEscapeIndex& Get()
    {
        static const cEscapeIndex index;
        return index;
    }

    // The bound check must come first, as the table covers only 128 characters and any 16-bit unit
    // can be passed.
    char16_t LetterOf(char16_t pChar) const { return pChar < 128 ? mLetters[pChar] : 0; }

private:
    // The empty initialiser zeroes the letters, so characters without a row read as "no escape".
    cEscapeIndex() : mLetters()
    {
        // Goes backwards for the same reason as the entity index: the earliest row for a character
        // decides.
        for (int i = cStringUtils::kEscapeCount - 1; i >= 0; --i)
        {
            const cStringUtils::sEscape& row = cStringUtils::sEscapes[i];
            // A read-only row stores 0, which is how '/' and '?' come out of Escape unchanged
            // although they are in the table.
            if (row.mCharacter < 128)
                mLetters[row.mCharacter] = row.mReadOnly ? 0 : row.mLetter;
        }
    }

    char16_t mLetters[128];
};

// The value of exactly pCount hexadecimal digits at pText[pPos...pEnd); false when fewer stand
// there, with pPos at the first character that is not one.
bool ReadHex(const char16_t* pText, int& pPos, int pEnd, int pCount, uint32_t& pValue)
{
    pValue = 0;
    for (int i = 0; i < pCount; ++i, ++pPos)
    {
        // The end is tested before the character is read. On failure the position stays on the
        // offending character, so the caller goes on from there and keeps it as text.
        const int digit = pPos < pEnd ? HexDigitValue(pText[pPos]) : -1;
        if (digit < 0)
            return false;
        pValue = (pValue << 4) | uint32_t(digit);
    }
    return true;
}

// Appends a scalar value as one UTF-16 unit or, from 0x10000 up, as a surrogate pair.
template <class Out>
void PutValue(Out& pOut, uint32_t pValue)
{
    if (pValue >= 0x10000)
    {
        // Taking 0x10000 off leaves 20 bits, ten for each half. For 0x1F600 the rest is 0xF600, so
        // the high half is 0xD800 + 0x3D = 0xD83D and the low half 0xDC00 + 0x200 = 0xDE00. The
        // low half needs no subtraction, as 0x10000 has no bits in the lowest ten.
        pOut.Put(char16_t(((pValue - 0x10000) >> 10) | 0xD800));
        pOut.Put(char16_t((pValue & 0x3FF) | 0xDC00));
    }
    else
        pOut.Put(char16_t(pValue));
}

// The text's bytes in a code page; empty when it has none or cannot be converted.
tArray<char> ToBytes(const cString& pText, unsigned pCodePage)
{
    tArray<char> bytes;
    if (!pText.Length())
        return bytes;
    // Four bytes a unit hold the text in nearly every page, so one conversion usually does;
    // only when they do not is the text measured first.
    const int64_t guess = int64_t(pText.Length()) * 4;
    // The limit keeps the byte count within int; longer texts go straight to measuring.
    if (guess <= 0x7FFFFFF0)
    {
        bytes.SetCount(int(guess));
        const int written = Platform::FromWide(pCodePage, pText, pText.Length(), &bytes[0], int(guess));
        if (written > 0)
        {
            bytes.SetCount(written);
            return bytes;
        }
    }
    // Reached when the guess was too large for an int or the first conversion gave nothing. A call
    // with no buffer asks for the size, and a size of zero or less counts as not convertible.
    const int size = Platform::FromWide(pCodePage, pText, pText.Length(), nullptr, 0);
    if (size <= 0)
    {
        bytes.Clear();
        return bytes;
    }
    bytes.SetCount(size);
    // A second result that differs from the measured size is treated as a failure, so callers get
    // either the whole text or nothing.
    if (Platform::FromWide(pCodePage, pText, pText.Length(), &bytes[0], size) != size)
        bytes.Clear();
    return bytes;
}

// Counterpart of ToBytes. The empty case returns early because there is no first element to take
// the address of.
cString FromBytes(const tArray<char>& pBytes, unsigned pCodePage)
{
    if (!pBytes.Count())
        return cString();
    return cString(0, &pBytes[0], pBytes.Count(), pCodePage);
}

// A string buffer for a text of pLength characters (strings take no less than 8).
int Capacity(int pLength)
{
    return pLength < 7 ? 8 : pLength + 1;
}

// Characters that QuoteFileName replaces by '&' and two hexadecimal digits. The '&' belongs to the
// set itself, as otherwise a plain '&' in a name could not be told from the start of a code. Every
// member is below 128, so two digits are always enough.
bool InQuotingSet(char16_t pChar)
{
    switch (pChar)
    {
    case u'"':
    case u'&':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
    case 127:
        return true;
    default:
        return pChar < 32;
    }
}

// The scrambler's mask: any fixed linear combination of the two keys, modulo 2^16.
uint16_t TreatMask(uint16_t pKey0, uint16_t pKey1)
{
    // The unsigned constants keep the products in unsigned arithmetic, where wrapping is defined.
    // Treat and Untreat must use the same constants, or existing data no longer decodes. With keys
    // 1 and 2 the mask is 0x6F4B + 0x752A = 0xE475.
    return uint16_t(pKey0 * 0x6F4Bu + pKey1 * 0x3A95u);
}

}  // namespace

cString cStringUtils::Escape(const cString& pText, bool pEscapeNonAscii)
{
    const cEscapeIndex& escapes = cEscapeIndex::Get();
    cBuilder out(pText.Length());
    const char16_t* text = pText;
    for (int i = 0; i < pText.Length(); ++i)
    {
        const char16_t c = text[i];
        if (const char16_t letter = escapes.LetterOf(c))
        {
            out.Put(u'\\');
            out.Put(letter);
        }
        else if (c < 32 || c == 127 || (c >= 128 && pEscapeNonAscii))
        {
            out.Put(u"\\u");
            out.PutHex(c, 4);
        }
        else
            out.Put(c);
    }
    return out.Result();
}

// Reads more forms than Escape writes: octal, "\x" and "\U" as well. The position always moves
// past the backslash first, so malformed input cannot stall the loop.
cString cStringUtils::Unescape(const cString& pText)
{
    cBuilder out(pText.Length());
    const char16_t* text = pText;
    const int end = pText.Length();
    int i = 0;
    while (i < end)
    {
        const char16_t c = text[i++];
        if (c != u'\\')
        {
            out.Put(c);
            continue;
        }
        // A backslash that ends the text has nothing to escape and becomes '?'.
        if (i >= end)
        {
            out.Put(u'?');
            break;
        }
        const char16_t letter = text[i];
        if (letter >= u'0' && letter <= u'7')
        {
            // Takes one to three octal digits: "\101" is 64 + 1 = 65, 'A', and in "\1012" the
            // final 2 is ordinary text. The largest value, "\777", is 511 and fits a unit.
            unsigned value = 0;
            for (int digits = 0; digits < 3 && i < end && text[i] >= u'0' && text[i] <= u'7'; ++digits)
                value = value * 8 + unsigned(text[i++] - u'0');
            out.Put(char16_t(value));
        }
        else if (letter == u'x')
        {
            ++i;
            uint32_t value = 0;
            int digits = 0;
            // Takes as many digits as follow, up to 8, so "\x41BC" is the single character 0x41BC
            // and not 'A' followed by "BC".
            for (; digits < 8 && i < end && HexDigitValue(text[i]) >= 0; ++digits)
                value = (value << 4) | uint32_t(HexDigitValue(text[i++]));
            // Only the low 16 bits are kept, so "\x12345" gives 0x2345. No digit at all gives '?'.
            out.Put(digits ? char16_t(value & 0xFFFF) : u'?');
        }
        else if (letter == u'u' || letter == u'U')
        {
            ++i;
            uint32_t value;
            if (!ReadHex(text, i, end, letter == u'u' ? 4 : 8, value) || value > 0x10FFFF)
                out.Put(u'?');
            else
                PutValue(out, value);
        }
        else
        {
            ++i;
            const sEscape* row = sEscapes;
            while (row->mLetter && row->mLetter != letter)
                ++row;
            out.Put(row->mCharacter);  // the end row's '?' for a letter without a row
        }
    }
    return out.Result();
}

// Escapes byte by byte after conversion, so one character may give several percent codes depending
// on the page. A space becomes "%20" and, unless pKeepSlash is set, '/' becomes "%2F". Text that
// cannot be converted gives an empty result.
cString cStringUtils::EscapeURL(const cString& pText, bool pKeepSlash, unsigned pCodePage)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    const tArray<char> bytes = ToBytes(pText, pCodePage);
    cBuilder out(bytes.Count());
    for (int i = 0; i < bytes.Count(); ++i)
    {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (Platform::IsAlnum(char16_t(b)) || b == '.' || b == '_' || (pKeepSlash && b == '/'))
            out.Put(char16_t(b));
        else
        {
            out.Put(u'%');
            out.Put(kHex[b >> 4]);
            out.Put(kHex[b & 15]);
        }
    }
    // The result is ASCII whatever the page, so it is taken as ASCII.
    return out.Result();
}

// Decodes into bytes first and converts to characters only at the end, because one character may
// be spread over several codes: in UTF-8, "%C3%A9" is two bytes but a single character. A '+' is
// left as it is.
cString cStringUtils::UnescapeURL(const cString& pText, unsigned pCodePage)
{
    const tArray<char> bytes = ToBytes(pText, pCodePage);
    const int count = bytes.Count();
    tArray<char> out;
    if (!count)
        return cString();
    out.SetCount(count);  // never longer than the bytes
    const char* in = &bytes[0];
    char* to = &out[0];
    int used = 0;
    for (int i = 0; i < count; ++i)
    {
        const char b = in[i];
        if (b != '%')
        {
            to[used++] = b;
            continue;
        }
        // Both digits must lie inside the bytes. The cast to unsigned char keeps bytes from 128 up
        // from being sign-extended into unrelated 16-bit values.
        const int high = i + 2 < count ? HexDigitValue(char16_t(static_cast<unsigned char>(in[i + 1]))) : -1;
        const int low = i + 2 < count ? HexDigitValue(char16_t(static_cast<unsigned char>(in[i + 2]))) : -1;
        if (high < 0 || low < 0)
        {
            // Only the '%' is replaced; the characters after it are read again as ordinary text,
            // so "%G1" becomes "?G1".
            to[used++] = '?';
            continue;
        }
        to[used++] = char(high * 16 + low);
        i += 2;
    }
    out.SetCount(used);
    return FromBytes(out, pCodePage);
}

// Prefers a named entity and falls back to a hexadecimal one for control characters and, with
// pEscapeNonAscii, for characters from 128 up that have no name. A tab thus becomes "&#x9;".
// Without the flag, characters from 128 up are copied even if they have a name.
cString cStringUtils::EscapeHTML(const cString& pText, bool pEscapeNonAscii)
{
    const cEntityIndex& entities = cEntityIndex::Get();
    cBuilder out(pText.Length());
    const char16_t* text = pText;
    const int end = pText.Length();
    for (int i = 0; i < end; ++i)
    {
        const char16_t c = text[i];
        const sEntity* row = (c < 128 || pEscapeNonAscii) ? entities.ByCharacter(c) : nullptr;
        if (row)
        {
            out.Put(u'&');
            out.Put(row->mName);
            out.Put(u';');
        }
        else if (c >= 32 && c != 127 && (c < 128 || !pEscapeNonAscii))
            out.Put(c);
        else
        {
            uint32_t value = c;
            // Joins a valid surrogate pair into one code, as an entity names a whole character:
            // 0xD83D 0xDE00 gives "&#x1F600;". The increment of i consumes the second half. A half
            // without its partner is written with its own value.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < end && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                value = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[++i]) - 0xDC00);
            out.Put(u"&#x");
            out.PutHex(value, 0);
            out.Put(u';');
        }
    }
    return out.Result();
}

// Reads named, decimal and hexadecimal entities. A terminated entity that is unknown or out of
// range is replaced as a whole by one '?'.
cString cStringUtils::UnescapeHTML(const cString& pText)
{
    // Longest text accepted between '&' and ';'. The loop bound below allows exactly this many
    // characters, which leaves one place in the name array for the terminator.
    constexpr int kMaxName = 18;
    cBuilder out(pText.Length());
    const char16_t* text = pText;
    const int end = pText.Length();
    int i = 0;
    while (i < end)
    {
        const char16_t c = text[i++];
        if (c != u'&')
        {
            out.Put(c);
            continue;
        }
        int semicolon = -1;
        for (int k = i; k < end && k <= i + kMaxName; ++k)
        {
            if (text[k] == u';')
            {
                semicolon = k;
                break;
            }
        }
        // With no semicolon close enough, only the '&' is replaced and what follows stays: "a & b"
        // becomes "a ? b".
        if (semicolon < 0)
        {
            out.Put(u'?');
            continue;
        }
        char16_t name[kMaxName + 1];
        const int length = semicolon - i;
        for (int k = 0; k < length; ++k)
            name[k] = text[i + k];
        name[length] = 0;
        i = semicolon + 1;

        if (name[0] == u'#')
        {
            const bool hex = name[1] == u'x' || name[1] == u'X';
            // Skips "#" or "#x" and reads the rest in base 10 or 16, so "&#65;" and "&#x41;" both
            // give 'A'. Zero, which is also what "&#;" yields, is refused along with values above
            // 0x10FFFF.
            const uint32_t value = Platform::StrToUInt32(name + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            if (value == 0 || value > 0x10FFFF)
                out.Put(u'?');
            else
                PutValue(out, value);
            continue;
        }
        const sEntity* row = cEntityIndex::Get().ByName(name);
        out.Put(row ? row->mCharacter : sEntities[kEntityCount].mCharacter);
    }
    return out.Result();
}

// Returns 0 for a null or unknown name, a value that no named row uses. Case is ignored.
unsigned cStringUtils::GetCodePage(const char16_t* pName)
{
    if (!pName)
        return 0;
    for (const sCodePageName* row = sCodePages; row->mName; ++row)
        if (Platform::StrICmp(row->mName, pName) == 0)
            return row->mCodePage;
    return 0;
}

// Recognises device names, which cannot serve as ordinary file names: the four listed ones, and
// "com" or "lpt" followed by a single digit. The name is compared as a whole.
bool cStringUtils::IsSpecialFileName(const cString& pName)
{
    static const char16_t* const kDevices[] = {u"con", u"nul", u"aux", u"prn"};
    for (const char16_t* device : kDevices)
        if (pName == device)
            return true;
    return pName.Length() == 4 && (pName.Left(3) == u"com" || pName.Left(3) == u"lpt") && Platform::IsDigit(pName[3]);
}

// Replaces each reserved character by '&' and two lower-case hexadecimal digits, so "a:b" becomes
// "a&3ab". A name that needs no replacement but is reserved as a whole gets "&00" appended, a code
// UnquoteFileName reads as nothing: "con" becomes "con&00".
cString cStringUtils::QuoteFileName(const cString& pText)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    const char16_t* text = pText;
    const int end = pText.Length();
    int quoted = 0;
    for (int i = 0; i < end; ++i)
        quoted += InQuotingSet(text[i]) ? 1 : 0;
    if (!quoted)
    {
        // No name at all, the folder and its parent must not come out as themselves either.
        if (IsSpecialFileName(pText) || end == 0 || pText.Equals(u".") || pText.Equals(u".."))
            return pText + u"&00";
        return pText;
    }
    // Each quoted character grows from one unit to three, hence two extra for each.
    cString out(Capacity(end + quoted * 2));
    for (int i = 0; i < end; ++i)
    {
        const char16_t c = text[i];
        if (InQuotingSet(c))
        {
            out += u'&';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        else
            out += c;
    }
    return out;
}

// Builds the candidate original, then accepts it only if quoting it gives the same name again. A
// name that merely contains '&' is thus left alone: "a&41" would decode to "aA", but that quotes
// to "aA", so "a&41" is returned.
cString cStringUtils::UnquoteFileName(const cString& pName)
{
    const int first = pName.CharIdx(u'&');
    if (first < 0)
        return pName;
    const char16_t* name = pName;
    const int end = pName.Length();
    cString candidate(Capacity(end));
    candidate.Set(name, first);
    for (int i = first; i < end; ++i)
    {
        if (name[i] != u'&')
        {
            candidate += name[i];
            continue;
        }
        // A code cut off by the end of the name, or one with a wrong digit below, means the name
        // did not come from QuoteFileName, so it is returned unchanged.
        if (i + 2 >= end)
            return pName;
        const int hi = HexDigitValue(name[i + 1]);
        const int lo = HexDigitValue(name[i + 2]);
        if (hi < 0 || lo < 0)
            return pName;
        // The "&00" mark adds no character, so "&00" alone gives the empty name.
        if (hi * 16 + lo)
            candidate += char16_t(hi * 16 + lo);
        i += 2;
    }
    return QuoteFileName(candidate) == pName ? candidate : pName;
}

// Splits a trailing number off a text: "Layer 12" gives "Layer" and 12. Without a trailing number,
// or when the text is all digits, it returns false with the whole text as base and index 0.
// Leading zeros are not kept, so "File 007" gives 7.
bool cStringUtils::SeparateIndex(const cString& pText, cString& pBase, int& pIndex)
{
    pBase = pText;
    pIndex = 0;
    const char16_t* text = pText;
    int digits = pText.Length();
    while (digits > 0 && Platform::IsDigit(text[digits - 1]))
        --digits;
    if (digits == pText.Length() || digits == 0)
        return false;
    pIndex = Platform::ToInt(text + digits);
    int baseEnd = digits;
    // Spaces between the base and the number belong to neither and are dropped.
    while (baseEnd > 0 && Platform::IsSpace(text[baseEnd - 1]))
        --baseEnd;
    pBase = pText.Left(baseEnd);
    return true;
}

namespace
{

// Steps over pItem items of a list whose next separator FindNext gives (its start, or the end
// of the text, and its length); the rest as FindSeparatedItem says.
template <class FindNext>
const char16_t* StepItems(const char16_t* pText, int pItem, bool pReturnEnd, const char16_t** pNext, int* pCount,
                          FindNext&& pFindNext)
{
    const char16_t* p = pText;
    const char16_t* previousEnd = pText;
    int passes = 0;
    // Each pass finds the end of one item and steps over its separator. In "a,b,c" with pItem 1,
    // the single pass ends at the first comma and p moves on to 'b'. With pItem 0 no pass runs and
    // the start of the text is returned. A null text is passed through as null.
    for (int i = 0; p && i < pItem; ++i)
    {
        size_t length = 0;
        p = pFindNext(p, length);
        ++passes;
        previousEnd = p;
        // Must come before the step over the separator: at the end of the text there is none, and
        // adding the length would go past the terminator.
        if (!*p)
            break;
        p += length;
    }
    if (pNext)
        *pNext = p;
    // Counts the items passed, not those in the list. Only a pItem at least as large as the list
    // gives the total: 100 on "a,b,c" gives 3. An empty text, or pItem 0, counts as 1.
    if (pCount)
        *pCount = passes < 1 ? 1 : passes;
    // Either the end of the item before the requested one, which is where its separator starts, or
    // the start of the requested item.
    return pReturnEnd ? previousEnd : p;
}

}  // namespace

// Finds the start of item pItem, counted from 0, or the end of the text if there are too few. With
// pAnyOf each character of pSeparator separates by itself; otherwise the whole string has to
// match.
const char16_t* cStringUtils::FindSeparatedItem(const char16_t* pText, int pItem, const char16_t* pSeparator,
                                                bool pAnyOf, bool pReturnEnd, const char16_t** pNext, int* pCount)
{
    const bool none = !pSeparator || !*pSeparator;
    const size_t separatorLength = none ? 0 : Platform::StrLen(pSeparator);
    return StepItems(pText, pItem, pReturnEnd, pNext, pCount, [&](const char16_t* p, size_t& length) {
        // Without a separator the whole text is one item. The length stays 0, which does no harm
        // because StepItems stops at the terminator.
        if (none)
            return p + Platform::StrLen(p);
        if (pAnyOf)
        {
            // One character at a time, so neighbouring separators enclose an empty item: "a,;b"
            // split at any of ",;" has three items.
            length = 1;
            return p + Platform::StrCSpn(p, pSeparator);
        }
        length = separatorLength;
        const char16_t* found = Platform::StrStr(p, pSeparator);
        return found ? found : p + Platform::StrLen(p);
    });
}

const char16_t* cStringUtils::FindLine(const char16_t* pText, int pLine, bool pReturnEnd, const char16_t** pNext,
                                       int* pCount)
{
    return StepItems(pText, pLine, pReturnEnd, pNext, pCount, [](const char16_t* p, size_t& length) {
        p += Platform::StrCSpn(p, u"\r\n");
        // A carriage return followed by a line feed is one line break, either of them alone is one
        // as well. Reading p[1] is fine because p[0] is then not the terminator.
        length = (p[0] == u'\r' && p[1] == u'\n') ? 2 : 1;
        return p;
    });
}

// Writes both keys, the masked length and then the text, each unit XORed with a key that advances
// by k1. The caller must provide room for the text's length plus 3. With keys 1 and 2, "A" becomes
// 1, 2, 0xE474, 0xE436.
void cStringUtils::Treat(const cString& pText, char16_t* pOut, int& pOutCount)
{
    const int n = pText.Length();
    QASSERT_MSG(n <= 0xFFFF, u"A scrambled text holds at most 65,535 characters.");
    // The length is stored in one 16-bit unit. Longer texts report a count of 0 and leave pOut
    // untouched.
    if (n > 0xFFFF)
    {
        pOutCount = 0;
        return;
    }
    pOutCount = n + 3;
    const uint32_t keys = Platform::RandomUInt32();
    const uint16_t k0 = uint16_t(keys);
    const uint16_t k1 = uint16_t(keys >> 16);
    const uint16_t mask = TreatMask(k0, k1);
    pOut[0] = k0;
    pOut[1] = k1;
    pOut[2] = char16_t(n ^ mask);
    // The text's key starts one step beyond the mask, so the first character does not share its
    // key with the length. Untreat must begin at the same value.
    uint16_t key = uint16_t(mask + k1);
    const char16_t* text = pText;
    for (int i = 0; i < n; ++i)
    {
        pOut[3 + i] = char16_t(text[i] ^ key);
        key = uint16_t(key + k1);
    }
}

// Gives the scrambled text as the source of an array definition with decimal values. As Treat
// draws new random keys on each call, the same text normally gives different numbers each time.
cString cStringUtils::TreatTC(const cString& pText)
{
    tArray<char16_t> data;
    data.SetCount(pText.Length() + 3);
    int count = 0;
    Treat(pText, &data[0], count);
    if (!count)
        return cString();
    // A 16-bit value takes at most 5 digits plus 2 for the comma and space, hence 7 for each; the
    // 32 cover the opening and closing text.
    cString out(Capacity(32 + count * 7));
    out += u"static STRCHAR msg[] = { ";
    for (int i = 0; i < count; ++i)
    {
        if (i)
            out += u", ";
        out += cUtils::FmtStr(u"%u", unsigned(data[i]));
    }
    out += u" };\n";
    return out;
}

// Reverses Treat. No size is passed, so pData must hold all the units that its stored length
// announces, after the three of the header. Null gives an empty string.
cString cStringUtils::Untreat(const char16_t* pData)
{
    if (!pData)
        return cString();
    const uint16_t k1 = pData[1];
    const uint16_t mask = TreatMask(pData[0], k1);
    // XOR with the same mask restores the length; the 16-bit type keeps it between 0 and 65,535.
    const int n = uint16_t(pData[2] ^ mask);
    cString out(Capacity(n));
    uint16_t key = uint16_t(mask + k1);
    for (int i = 0; i < n; ++i)
    {
        const char16_t c = char16_t(pData[3 + i] ^ key);
        key = uint16_t(key + k1);
        // A decoded zero is part of the text and not its end, so it is appended with an explicit
        // length of 1.
        if (c)
            out += c;
        else
            out.Append(&c, 1);
    }
    return out;
}

}  // namespace Quenstrel::Common
