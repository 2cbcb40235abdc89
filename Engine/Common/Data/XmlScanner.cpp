#include "Data/XmlScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Base/StringUtils.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// The token reader's character classes.
constexpr bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Letters, digits and "_", the characters after an identifier's first, by a table.
struct sNameChars
{
    bool mIs[128] = {};
    constexpr sNameChars()
    {
        for (int c = 0; c < 128; ++c)
            mIs[c] = IsLetter(char16_t(c)) || IsDigit(char16_t(c));
    }
};
constexpr sNameChars kNameChars;
inline bool IsNameChar(char16_t c) { return c < 128 && kNameChars.mIs[c]; }

bool Named(const char16_t* pName, int pLength, const char16_t* pWanted)
{
    int i = 0;
    for (; i < pLength; ++i)
        if (!pWanted[i] || pName[i] != pWanted[i])
            return false;
    return pWanted[i] == 0;
}

// Letters and digits only: HTML's entity names are nothing else.
bool IsEntityName(const char16_t* pName, int pLength)
{
    for (int i = 0; i < pLength; ++i)
    {
        const char16_t c = pName[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return pLength > 0;
}

// The resolved text as it is written: on the stack for most texts, then one string at its
// own size, so that a text kept in a collection holds no more room than its own.
class cResolved
{
public:
    // pExpected: a size that is enough for almost every text (resolving never lengthens one).
    explicit cResolved(int pExpected)
    {
        if (pExpected > kLocal)
            Grow(pExpected);
    }
    void Put(char16_t pChar)
    {
        if (mLength == mCapacity)
            Grow(mCapacity + 1);
        mText[mLength++] = pChar;
    }
    void Put(const char16_t* pText, int pLength)
    {
        if (pLength > mCapacity - mLength)
            Grow(mLength + pLength);
        std::memcpy(mText + mLength, pText, size_t(pLength) * sizeof(char16_t));
        mLength += pLength;
    }
    void PutCodePoint(uint32_t pValue)
    {
        if (pValue >= 0x10000)
        {
            Put(char16_t(((pValue - 0x10000) >> 10) | 0xD800));
            Put(char16_t((pValue & 0x3FF) | 0xDC00));
        }
        else
            Put(char16_t(pValue));
    }
    cString Text() const { return cString(mText, mLength); }

private:
    static constexpr int kLocal = 256;

    void Grow(int pNeeded)
    {
        const int capacity = std::max(pNeeded, 2 * mCapacity);
        std::unique_ptr<char16_t[]> bigger(new char16_t[size_t(capacity)]);
        std::memcpy(bigger.get(), mText, size_t(mLength) * sizeof(char16_t));
        mHeap = std::move(bigger);
        mText = mHeap.get();
        mCapacity = capacity;
    }

    char16_t mLocal[kLocal];
    std::unique_ptr<char16_t[]> mHeap;
    char16_t* mText = mLocal;
    int mLength = 0;
    int mCapacity = kLocal;
};

// A character reference "#ddd" or "#xhhh", digits only; 0 for anything else.
uint32_t ReferenceValue(const char16_t* pName, int pLength)
{
    const bool hex = pLength > 1 && (pName[1] == u'x' || pName[1] == u'X');
    int at = hex ? 2 : 1;
    if (at >= pLength)
        return 0;
    uint64_t value = 0;
    for (; at < pLength; ++at)
    {
        const char16_t c = pName[at];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = unsigned(c - u'0');
        else if (hex && c >= u'a' && c <= u'f')
            digit = unsigned(c - u'a' + 10);
        else if (hex && c >= u'A' && c <= u'F')
            digit = unsigned(c - u'A' + 10);
        else
            return 0;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF)
            value = 0x110000;  // saturates: too large either way
    }
    return uint32_t(value);
}

// Four code units from pText, as one word.
inline uint64_t Units4(const char16_t* pText)
{
    uint64_t word;
    std::memcpy(&word, pText, sizeof word);
    return word;
}

}  // namespace

// The slot of a text of pLength (1 to sResolved::kMaxLength) units: its first, middle and last
// four units, so that texts differing in a digit or two among the same words (a number in a
// list, a counter) mostly take slots of their own. A text of under four units is read unit
// by unit.
inline unsigned cXmlScanner::ResolvedSlot(const char16_t* pText, int pLength)
{
    const int n = pLength;
    uint64_t h;
    if (n >= 4)
        h = (Units4(pText) * 0x9E3779B97F4A7C15ull) ^ (Units4(pText + n - 4) * 0xC2B2AE3D27D4EB4Full) ^
            (Units4(pText + (n >> 1) - 2) * 0x165667B19E3779F9ull);
    else
        h = (uint64_t(pText[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(pText[n - 1]) * 0xC2B2AE3D27D4EB4Full) ^
            (uint64_t(pText[n >> 1]) * 0x165667B19E3779F9ull);
    h ^= uint64_t(n) * 0x27D4EB2F165667C5ull;
    static_assert(kResolvedSlots == 256, "the slot is the hash's top byte");
    return unsigned(h >> 56);
}

// cStringUtils::UnescapeHTML with XML's "&apos;" as well: named entities, decimal and
// hexadecimal references (beyond 0xFFFF as surrogate pairs); an unknown name, a reference of 0
// or beyond 0x10FFFF give '?', and a '&' without ';' within 19 characters is '?' itself.
cString cXmlScanner::Unescaped(const char16_t* pText, int pLength)
{
    constexpr int kMaxName = 18;
    const char16_t* text = pText;
    const int end = pLength;
    int i = 0;
    while (i < end && text[i] != u'&')
        ++i;
    if (i == end)
        return cString(pText, pLength);
    cResolved out(end);
    out.Put(text, i);
    while (i < end)
    {
        if (text[i] != u'&')
        {
            // The run up to the next reference at once.
            int next = i + 1;
            while (next < end && text[next] != u'&')
                ++next;
            out.Put(text + i, next - i);
            i = next;
            continue;
        }
        ++i;
        int semicolon = -1;
        for (int k = i; k < end && k <= i + kMaxName; ++k)
            if (text[k] == u';')
            {
                semicolon = k;
                break;
            }
        if (semicolon < 0)
        {
            out.Put(u'?');
            continue;
        }
        const char16_t* name = text + i;
        const int length = semicolon - i;
        i = semicolon + 1;
        if (length > 0 && name[0] == u'#')
        {
            const uint32_t value = ReferenceValue(name, length);
            if (value == 0 || value > 0x10FFFF)
                out.Put(u'?');
            else
                out.PutCodePoint(value);
        }
        else if (Named(name, length, u"lt"))
            out.Put(u'<');
        else if (Named(name, length, u"gt"))
            out.Put(u'>');
        else if (Named(name, length, u"amp"))
            out.Put(u'&');
        else if (Named(name, length, u"quot"))
            out.Put(u'"');
        else if (Named(name, length, u"apos"))
            out.Put(u'\'');
        else if (!IsEntityName(name, length))
            out.Put(u'?');
        else
        {
            // The rest of HTML's names, one reference at a time.
            cString reference(u"&");
            reference.Append(name, length);
            reference += u';';
            const cString resolved = cStringUtils::UnescapeHTML(reference);
            out.Put(resolved, resolved.Length());
        }
    }
    return out.Text();
}

bool cXmlScanner::Applies(const cTokenReader& pReader)
{
    return !pReader.mDirectives && !pReader.mDefineSubstitution && !pReader.mComments && !pReader.mStringEscapes &&
           !pReader.mEolTokens && !pReader.mUnread && !pReader.mNestedReader;
}

inline int cXmlScanner::StepLimit() const
{
    const int refillAt = mReader.mWindowEnd - cTokenReader::kLookAhead;
    return mReader.mIndex < refillAt ? refillAt : mReader.mWindowEnd;
}

inline void cXmlScanner::Finish(int pLast)
{
    cTokenReader& r = mReader;
    r.mColumn += pLast - r.mIndex;
    r.mIndex = pLast;
    r.MoveOn();
}

void cXmlScanner::Step()
{
    mReader.MoveOn();
}

void cXmlScanner::SkipRun()
{
    cTokenReader& r = mReader;
    for (;;)
    {
        if (r._EOS())
            return;
        const char16_t* w = r.mWindow.get();
        const int i = r.mIndex;
        if (w[i] != u' ' && w[i] != u'\t')
            return;
        // A run of blanks after the current one is plain characters, each one column; a line
        // break (arrived at as a blank) ends the run for the single step that counts it.
        if (!r.mLineBreakPending)
        {
            const int stop = StepLimit();
            int j = i + 1;
            while (j < stop && (w[j] == u' ' || w[j] == u'\t'))
                ++j;
            r.mColumn += j - 1 - i;
            r.mIndex = j - 1;
        }
        r.MoveOn();
    }
}

inline bool cXmlScanner::StartToken()
{
    cTokenReader& r = mReader;
    // StartTokenRead's column first: a token that finds the end keeps the column before the
    // blanks.
    r.mInString = false;
    r.SetColumnNo();
    SkipBlanks();
    if (r._EOS())
        return false;
    r.SetColumnNo();
    return true;
}

cXmlScanner::eToken cXmlScanner::Identifier(const char16_t*& pText, int& pLength)
{
    if (!StartToken())
        return eToken::kEnd;
    const char16_t* w = mReader.mWindow.get();
    const int i = mReader.mIndex;
    if (!IsLetter(w[i]))
        return eToken::kDeclined;
    const int stop = StepLimit();
    int j = i + 1;
    while (j < stop && IsNameChar(w[j]))
        ++j;
    // Arriving at a CR LF pair at j steps on to j + 1, which must not be the refill point either.
    if (j + 1 >= stop)
        return eToken::kDeclined;
    pText = w + i;
    pLength = j - i;
    // j and j + 1 are short of the refill point, so the step to j keeps the window as it is.
    Finish(j - 1);
    return eToken::kRead;
}

__attribute__((always_inline)) inline int cXmlScanner::QuotedEnd(const char16_t* pWindow, int pQuote, int pStop, cString& pValue, cTextCache& pTexts)
{
    const char16_t* w = pWindow;
    const char16_t quote = w[pQuote];
    int j = pQuote + 1;
    // Characters past the single quote are none of the ones looked for (the quotes, '&' and
    // the line breaks): one test passes over them.
    bool references = false;
    for (; j < pStop; ++j)
    {
        const char16_t c = w[j];
        if (c > u'\'')
            continue;
        if (c == quote || c == u'\r' || c == u'\n')
            break;
        references |= c == u'&';
    }
    if (j >= pStop || w[j] != quote)
        return -1;
    const char16_t* value = w + pQuote + 1;
    const int length = j - pQuote - 1;
    if (references)
        pValue = Unescaped(value, length);
    else
    {
        cString longer;
        pValue = pTexts.Share(value, length, longer);
    }
    return j;
}

cXmlScanner::eToken cXmlScanner::Quoted(cString& pValue, cTextCache& pTexts)
{
    if (!StartToken())
        return eToken::kEnd;
    const char16_t* w = mReader.mWindow.get();
    const int i = mReader.mIndex;
    const char16_t quote = w[i];
    if (quote != u'"' && quote != u'\'')
        return eToken::kDeclined;
    const int j = QuotedEnd(w, i, StepLimit(), pValue, pTexts);
    if (j < 0)
        return eToken::kDeclined;
    Finish(j);
    return eToken::kRead;
}

cString cXmlScanner::Text()
{
    cTokenReader& r = mReader;
    r.mInString = false;
    r.SetColumnNo();
    // Most texts lie on one line within the window: resolved from there, without the run's copy.
    if (!r._EOS() && !r.mLineBreakPending)
    {
        const char16_t* w = r.mWindow.get();
        const int i = r.mIndex;
        const int stop = StepLimit();
        int j = i;
        // Characters past "<" are none of the ones looked for: one test passes over them.
        for (; j < stop; ++j)
        {
            const char16_t c = w[j];
            if (c > u'<')
                continue;
            if (c == u'<' || c == u'\r' || c == u'\n')
                break;
        }
        if (j > i && j < stop && w[j] == u'<')
        {
            // Taken before the step to the "<", which may refill the window.
            cString text = Resolved(w + i, j - i);
            Finish(j - 1);
            return text;
        }
    }
    mRun.clear();
    for (;;)
    {
        if (r._EOS())
            break;
        const char16_t* w = r.mWindow.get();
        const int i = r.mIndex;
        if (w[i] == u'<')
            break;
        if (!r.mLineBreakPending)
        {
            const int stop = StepLimit();
            int j = i + 1;
            while (j < stop && w[j] != u'<' && w[j] != u'\r' && w[j] != u'\n')
                ++j;
            mRun.append(w + i, size_t(j - i));
            r.mColumn += j - 1 - i;
            r.mIndex = j - 1;
        }
        else
            mRun.push_back(w[i]);  // the line break, which the reader has made a blank
        r.MoveOn();
    }
    // Resolved as one text: a line break inside a reference breaks it as the token path does.
    return mRun.empty() ? cString() : Resolved(mRun.data(), int(mRun.size()));
}

inline bool cXmlScanner::StepAt(sAt& pAt, char16_t* pWindow, int pLimit)
{
    // pLimit is one short of the refill point, so that a CR LF pair arrived at never steps
    // onto it either.
    const int next = pAt.mIndex + 1;
    if (next >= pLimit)
        return false;
    if (pAt.mPending)
    {
        ++pAt.mLine;
        pAt.mColumn = 0;
        pAt.mPending = false;
    }
    pAt.mIndex = next;
    const char16_t c = pWindow[next];
    if (c == u'\r' || c == u'\n')
    {
        // The reader's arrival at a line break: pending, and a blank in the window.
        pAt.mPending = true;
        if (c == u'\r' && pWindow[next + 1] == u'\n')
            pAt.mIndex = next + 1;
        pWindow[pAt.mIndex] = u' ';
    }
    else
        ++pAt.mColumn;
    return true;
}

inline bool cXmlScanner::Blanks(sAt& pAt, char16_t* pWindow, int pLimit)
{
    for (;;)
    {
        const int i = pAt.mIndex;
        if (pWindow[i] != u' ' && pWindow[i] != u'\t')
            return true;
        if (!pAt.mPending)
        {
            // The blanks after a plain one are plain characters, a column each.
            int j = i + 1;
            while (j < pLimit && (pWindow[j] == u' ' || pWindow[j] == u'\t'))
                ++j;
            pAt.mColumn += j - 1 - i;
            pAt.mIndex = j - 1;
        }
        if (!StepAt(pAt, pWindow, pLimit))
            return false;
    }
}

bool cXmlScanner::SameName(const char16_t* pText, int pLength, const cString& pName)
{
    if (pLength != pName.Length())
        return false;
    const char16_t* name = pName;
    // An end tag nearly always repeats its start tag's units exactly.
    if (!pLength || cTextCache::SameUnits(pText, name, pLength))
        return true;
    for (int i = 0; i < pLength; ++i)
        if (pText[i] != name[i] && Platform::ToLower(pText[i]) != Platform::ToLower(name[i]))
            return false;
    return true;
}

cXmlScanner::eTag cXmlScanner::Tag(const cString* pOpen, const char16_t*& pName, int& pLength)
{
    cTokenReader& r = mReader;
    if (r._EOS())
        return eTag::kDeclined;
    char16_t* w = r.mWindow.get();
    const int limit = StepLimit() - 1;
    sAt at = Load();
    const bool blanks = Blanks(at, w, limit);
    Store(at);
    const int open = at.mIndex;
    if (!blanks || w[open] != u'<' || open + 2 >= limit)
        return eTag::kDeclined;
    const bool end = w[open + 1] == u'/';
    const int first = open + 1 + int(end);
    if (!IsLetter(w[first]) || (end && !pOpen))
        return eTag::kDeclined;
    int j = first + 1;
    while (j < limit && IsNameChar(w[j]))
        ++j;
    // j short of limit: the step to j, a CR LF pair arrived at included, leaves the name
    // where it is.
    if (j >= limit || (end ? w[j] != u'>' || !SameName(w + first, j - first, *pOpen) : w[j] == u':'))
        return eTag::kDeclined;
    pName = w + first;
    pLength = j - first;
    // "<" (and "/") and the name are one line of plain characters, one column each; the
    // name's token column is where it starts. A start tag ends at its name's last character,
    // an end tag at its ">".
    const int last = end ? j : j - 1;
    r.mInString = false;
    r.mTokenColumn = at.mColumn + (first - open);
    sAt past{last, at.mColumn + (last - open), at.mLine, false};
    if (StepAt(past, w, limit))
        Store(past);
    else
    {
        // Only an end tag's step can reach the refill point, and its name is done with.
        Store(past);
        r.MoveOn();
    }
    return end ? eTag::kEnd : eTag::kStart;
}

cXmlScanner::eAttribute cXmlScanner::Attribute(cString& pName, cString& pValue, cTextCache& pNames, cTextCache& pValues)
{
    cTokenReader& r = mReader;
    if (r._EOS())
        return eAttribute::kDeclined;
    char16_t* w = r.mWindow.get();
    const int stop = StepLimit();
    sAt at = Load();
    const bool blanks = Blanks(at, w, stop - 1);
    Store(at);
    if (!blanks)
        return eAttribute::kDeclined;
    const int first = at.mIndex;
    if (!IsLetter(w[first]))
    {
        // The tag's end, stepped past as the reader's single steps do.
        if (w[first] == u'>')
        {
            r.MoveOn();
            return eAttribute::kTagEnd;
        }
        if (w[first] == u'/' && first + 1 < stop && w[first + 1] == u'>')
        {
            r.MoveOn();
            r.MoveOn();
            return eAttribute::kEmptyTagEnd;
        }
        return eAttribute::kDeclined;
    }
    int j = first + 1;
    while (j < stop && IsNameChar(w[j]))
        ++j;
    if (j + 2 >= stop || w[j] != u'=')
        return eAttribute::kDeclined;
    const char16_t quote = w[j + 1];
    if (quote != u'"' && quote != u'\'')
        return eAttribute::kDeclined;
    const int q = QuotedEnd(w, j + 1, stop, pValue, pValues);
    if (q < 0)
        return eAttribute::kDeclined;
    // Taken before the step past the quote, which may refill the window.
    cString longer;
    pName = pNames.Share(w + first, j - first, longer);
    // Name, "=" and the quotes one line of plain characters; the value's token column is its
    // opening quote's.
    r.mInString = false;
    r.mTokenColumn = at.mColumn + (j + 1 - first);
    r.mColumn = at.mColumn + (q - first);
    r.mIndex = q;
    r.MoveOn();
    return eAttribute::kRead;
}

bool cXmlScanner::BlankBody()
{
    cTokenReader& r = mReader;
    if (r._EOS())
        return false;
    char16_t* w = r.mWindow.get();
    const int i = r.mIndex;
    if (w[i] != u' ' && w[i] != u'\t')
        return false;
    // Looked over before a step is taken: a step writes the blank of a line break it arrives
    // at, which a decline after it would leave the reader to miss.
    const int limit = StepLimit() - 1;
    int k = i + 1;
    while (k < limit && (w[k] == u' ' || w[k] == u'\t' || w[k] == u'\r' || w[k] == u'\n'))
        ++k;
    if (k >= limit || w[k] != u'<' || w[k + 1] == u'!')
        return false;
    // Text's counters: its token column where it starts, the reader at the "<".
    r.mInString = false;
    r.SetColumnNo();
    sAt at = Load();
    Blanks(at, w, limit);
    Store(at);
    return true;
}

cString cXmlScanner::Resolved(const char16_t* pText, int pLength)
{
    if (pLength > sResolved::kMaxLength)
        return Unescaped(pText, pLength);
    if (!mResolved)
        mResolved.reset(new sResolved[kResolvedSlots]);
    const char16_t* t = pText;
    const int n = pLength;
    sResolved& kept = mResolved[ResolvedSlot(t, n)];
    const size_t bytes = size_t(n) * sizeof(char16_t);
    if (kept.mLength != n || !cTextCache::SameUnits(kept.mRaw, t, n))
    {
        kept.mText = Unescaped(t, n);
        kept.mLength = n;
        std::memcpy(kept.mRaw, t, bytes);
    }
    return kept.mText;
}

}  // namespace Quenstrel::Common
