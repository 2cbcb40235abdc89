#include "Data/XmlReader.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "Base/Debug.h"
#include "Base/Dictionary.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Data/KeyText.h"
#include "Data/XmlScanner.h"
#include "Platform/Format.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{
using KeyText::FormatWith;
using KeyText::Text;

constexpr char16_t kArrayElement[] = u"quenstrel:array";
constexpr int kArrayElementLength = int(sizeof kArrayElement / sizeof kArrayElement[0]) - 1;
constexpr char16_t kContentKey[] = u"$content";
constexpr unsigned kUtf8 = 65001;

// Appends one piece of a text gathered from many, doubling the room when it runs out: a string
// grows to exactly the size needed, so appending piece by piece would copy all the text so far
// every time.
void AppendPiece(cString& pText, const cString& pPiece)
{
    // The first piece is taken as it is: most texts are one piece, and copying it into a
    // string grown for more would cost a block and a copy for nothing.
    if (!pText.Length())
    {
        if (pPiece.Length())
            pText = pPiece;
        return;
    }
    constexpr int64_t kMaxSize = 0x7FFFFFFF;  // the longest string and its terminator
    const int64_t needed = int64_t(pText.Length()) + pPiece.Length() + 1;
    if (pPiece.Length() && needed > pText.Size() && needed <= kMaxSize)
    {
        const int64_t doubled = std::min<int64_t>(2 * int64_t(pText.Size()), kMaxSize);
        pText.SetSize(int(std::max(needed, doubled)));
    }
    pText << pPiece;
}

// False for a character that is surely not white space (Platform::IsSpace).
bool MayBeWhite(char16_t pChar) { return pChar <= 0x20 || pChar >= 0x85; }

// The token path's text: the token's own buffer when it holds no reference.
cString Unescape(const cString& pText)
{
    const char16_t* text = pText;
    for (int i = 0; i < pText.Length(); ++i)
        if (text[i] == u'&')
            return cXmlScanner::Unescaped(text, pText.Length());
    return pText;
}

// The keys of one collection as it fills: the key cCollection::GetUniqueKey(base, true) would
// give, without trying base1, base2, ... from 1 for every repeat of a name. A numbered key once
// taken stays taken, so each base resumes where its last search ended.
class cUniqueKeys
{
public:
    explicit cUniqueKeys(const cCollection* pCollection) : mCollection(pCollection) {}

    cString Get(const cString& pBase)
    {
        if (mCollection->Count() == 0 || mCollection->Items().Last()->mKey == pBase || !mCollection->ContainsKey(pBase))
            return pBase;
        auto* next = mNext.Find(pBase);
        unsigned n = next ? next->mValue : 1u;
        for (;; ++n)
        {
            cString candidate = pBase + Number(n);
            if (!mCollection->ContainsKey(candidate))
            {
                if (next)
                    next->mValue = n + 1;
                else
                    mNext.Add(pBase, n + 1);
                return candidate;
            }
        }
    }

private:
    static cString Number(unsigned pValue)
    {
        char16_t digits[11];
        int at = 11;
        do
            digits[--at] = char16_t(u'0' + pValue % 10);
        while (pValue /= 10);
        return cString(digits + at, 11 - at);
    }

    const cCollection* mCollection;
    tDictionary<cString, unsigned> mNext;
};

}  // namespace

cXmlReader::cXmlReader(cStream& pStream)
    : mReader(pStream, nullptr, kUtf8), mScanner(mReader), mContentKey(kContentKey)
{
    // The document is outside data: no comments of the token reader's kind, and no "#" that
    // could include a file or define a name.
    mReader.mComments = false;
    mReader.mDirectives = false;
    mReader.mDefineSubstitution = false;
    mScanning = cXmlScanner::Applies(mReader);
    mDescends.SetAllocUnit(64);
}

cXmlReader::~cXmlReader() = default;

// ---- Failures ----

void cXmlReader::FailKey(const char16_t* pKey)
{
    Fail(Text(pKey));
}

void cXmlReader::FailKey(const char16_t* pKey, const cString& pArgument)
{
    Fail(FormatWith(Text(pKey), pArgument));
}

// ---- Characters and names ----

void cXmlReader::SkipBlanksByToken()
{
    // Line breaks arrive as blanks.
    while (!mReader.EOS() && (mReader.CurrentChar() == u' ' || mReader.CurrentChar() == u'\t'))
        mReader.AdvanceCRLF();
}

void cXmlReader::ExpectAfterBlanks(char16_t pChar)
{
    SkipBlanks();
    if (AtEnd() || !NextChar(pChar))
    {
        // Reading up to the current character, which ends it at once, puts the error's column there.
        mReader.ReadUntil(mReader.CurrentChar(), 0, 0, false);
        const char16_t text[2] = {pChar, 0};
        FailKey(u"cTokenReader_Expected", text);
    }
}

cXmlReader::sName cXmlReader::ReadNSIdentifier()
{
    // One part of the name: where the scanner leaves it in the window, else in pName.
    auto identifier = [this](cString& pName) -> sName
    {
        if (Scanning())
        {
            sName part;
            const cXmlScanner::eToken read = mScanner.Identifier(part.mText, part.mLength);
            if (read == cXmlScanner::eToken::kRead)
                return part;
            if (read == cXmlScanner::eToken::kEnd)
                FailKey(u"cTokenReader_UnexprectedEndOfFile");
        }
        const eTokenType type = mReader.ReadToken();
        if (type == tokEOF)
            FailKey(u"cTokenReader_UnexprectedEndOfFile");
        if (type != tokIdentifier)
            FailKey(u"cTokenReader_IdentifierExpected");
        pName = mReader.Token();
        return sName{pName, pName.Length()};
    };
    const sName first = identifier(mName);
    if (AtEnd() || mReader.CurrentChar() != u':')
        return first;
    // The first part leaves the window before the reader moves on.
    if (first.mText != static_cast<const char16_t*>(mName))
        mName.Set(first.mText, first.mLength);
    mReader.AdvanceCRLF();
    const sName local = identifier(mLocalName);
    mName += u':';
    mName.Append(local.mText, local.mLength);
    return sName{mName, mName.Length()};
}

bool cXmlReader::SameName(const sName& pRead, const cString& pName)
{
    return cXmlScanner::SameName(pRead.mText, pRead.mLength, pName);
}

// ---- Elements ----

bool cXmlReader::Descend(cString& pName)
{
    // The rest of the start tag and the content (ReadContent does nothing in the other states).
    if (mState < 2)
    {
        cString rest;
        ReadContent(rest);
    }
    if (mState != 2)
        return false;
    // The common tags in one read; the rest, and every error, by the steps below.
    sName read{nullptr, 0};
    bool fused = false;
    if (Scanning())
    {
        const cXmlScanner::eTag tag = mScanner.Tag(mDepth ? &mDescends[mDepth - 1] : nullptr, read.mText, read.mLength);
        if (tag == cXmlScanner::eTag::kEnd)
        {
            mState = 3;
            return false;
        }
        fused = tag == cXmlScanner::eTag::kStart;
    }
    if (!fused)
    {
        for (;;)
        {
            SkipBlanks();
            if (AtEnd())
                return false;
            Expect(u'<');
            // Processing instructions (the declaration too) and comments, anywhere between elements.
            if (NextChar(u'?'))
                mReader.ReadUntil(u'?', u'>', 0, true);
            else if (mReader.CurrentChar() == u'!' && mReader.NextIs(u'!', u'-', u'-', true))
                mReader.ReadUntil(u'-', u'-', u'>', true);
            else
                break;
        }
        if (NextChar(u'/'))
        {
            if (!mDepth)
            {
                mReader.ReadUntil(mReader.CurrentChar(), 0, 0, false);
                FailKey(u"cXmlReader_UnmatchedElementEnd");
            }
            // Compared where it was read: an end tag's name is not kept.
            if (!SameName(ReadNSIdentifier(), mDescends[mDepth - 1]))
                FailKey(u"cXmlReader_MismatchingElementEnd");
            Expect(u'>');
            mState = 3;
            return false;
        }
        read = ReadNSIdentifier();
    }
    // The kept one of its text, or a copy at its own size; the cache is not touched again
    // before the name is taken from it.
    cString longer;
    const cString& name = mNames.Share(read.mText, read.mLength, longer);
    if (mDepth >= mMaxDepth)
        FailKey(u"cXmlReader_NestingTooDeep");
    if (mDepth == mDescends.Count())
        mDescends.Append(name);
    else
        mDescends[mDepth] = name;
    ++mDepth;
    pName = name;
    mState = 0;
    return true;
}

void cXmlReader::Ascend()
{
    QASSERT(mDepth);
    const int level = mDepth;
    if (!level)
        return;
    // Its end tag already read: what the loop below would do at once.
    if (mState == 3)
    {
        --mDepth;
        mState = 2;
        return;
    }
    // Unread children and their subtrees are skipped, one level at a time; the stream's end
    // leaves every open element on the way.
    cString name;
    while (mDepth >= level)
    {
        if (Descend(name))
            continue;
        --mDepth;
        mState = 2;
    }
}

bool cXmlReader::DescendSpec(const cString& pName)
{
    cString name;
    while (Descend(name))
    {
        if (name == pName)
            return true;
        Ascend();
    }
    return false;
}

void cXmlReader::CheckDescend(const cString& pName)
{
    cString name;
    if (!Descend(name) || name != pName)
        FailKey(u"cXmlReader_SectionExpected", pName);
}

cString cXmlReader::DescendMain(const cString& pRoot, bool pNeedVersion)
{
    cString name;
    if (!Descend(name) || name != pRoot)
        FailKey(u"cXmlReader_FileIsNotA", pRoot);
    if (!pNeedVersion)
        return cString();
    cString version;
    if (!ReadSpecAttribute(u"version", version))
        FailKey(u"cXmlReader_MissingVersionNumber");
    return version;
}

// ---- Attributes and content ----

bool cXmlReader::ReadAttribute(cString& pName, cString& pValue)
{
    return NextAttribute(pName, pValue);
}

bool cXmlReader::ReadAttributeBySteps(cString& pName, cString& pValue)
{
    // The tag's end is taken character by character: as a token, ">" would join a following
    // "=" or ">" of the content into one symbol.
    SkipBlanks();
    if (NextChar(u'>'))
    {
        mState = 1;
        return false;
    }
    if (NextChar(u'/'))
    {
        Expect(u'>');
        mState = 3;
        return false;
    }
    const sName name = ReadNSIdentifier();
    cString longer;
    pName = mNames.Share(name.mText, name.mLength, longer);
    Expect(u'=');
    if (Scanning())
    {
        const cXmlScanner::eToken read = mScanner.Quoted(pValue, mValues);
        if (read == cXmlScanner::eToken::kRead)
            return true;
        if (read == cXmlScanner::eToken::kEnd)
            FailKey(u"cTokenReader_UnexprectedEndOfFile");
    }
    const eTokenType type = mReader.ReadToken();
    if (type == tokEOF)
        FailKey(u"cTokenReader_UnexprectedEndOfFile");
    if (type != tokString)
        FailKey(u"cTokenReader_StringExpected");
    pValue = Unescape(mReader.Token());
    return true;
}

void cXmlReader::CheckReadAttribute(const cString& pName, cString& pValue)
{
    cString name;
    if (!ReadAttribute(name, pValue) || name != pName)
        FailKey(u"cXmlReader_AttributeExpected", pName);
}

bool cXmlReader::ReadSpecAttribute(const cString& pName, cString& pValue)
{
    cString name, value;
    while (ReadAttribute(name, value))
    {
        if (name == pName)
        {
            pValue = value;
            return true;
        }
    }
    return false;
}

bool cXmlReader::ReadContent(cString& pContent)
{
    cString name, value;
    while (mState == 0)
        NextAttribute(name, value);
    if (mState != 1)
        return false;
    // The line breaks and indents before a child, read as nothing in one pass.
    if (Scanning() && mScanner.BlankBody())
    {
        pContent = cString();
        mState = 2;
        return false;
    }
    cString content;
    // The scanner's first piece as AppendPiece takes it, without the call.
    bool first = Scanning();
    if (first)
        content = mScanner.Text();
    for (;; first = false)
    {
        if (!first)
        {
            if (Scanning())
                AppendPiece(content, mScanner.Text());
            else
            {
                mReader.ReadUntil(u'<', 0, 0, false);
                AppendPiece(content, Unescape(mReader.Token()));
            }
        }
        if (!(Scanning() ? mScanner.Next(u'<', u'!', u'[') : mReader.NextIs(u'<', u'!', u'[', true)))
            break;
        mReader.ReadIdentifier(u"CDATA");
        Expect(u'[');
        mReader.ReadUntil(u']', u']', u'>', true);
        AppendPiece(content, mReader.Token());
    }
    // A text kept in a collection holds no more room than its own.
    const bool roomy = content.Size() > content.Length() + 1;
    // Most texts have no blank at either end, told without the calls.
    const int length = content.Length();
    const char16_t* text = content;
    if (length && (MayBeWhite(text[0]) || MayBeWhite(text[length - 1])))
    {
        // A blank body (the line breaks and indents between elements) is read as nothing:
        // trimming the scanner's shared string would copy it only to empty the copy.
        int first = 0;
        while (first < length && Platform::IsSpace(text[first]))
            ++first;
        if (first == length)
        {
            pContent = cString();
            mState = 2;
            return false;
        }
        content.Trim();
    }
    if (roomy)
        content.SetSize(content.Length() + 1);
    pContent = std::move(content);
    mState = 2;
    return pContent.Length() > 0;
}

// ---- Value readers ----

void cXmlReader::CreateValueReader()
{
    // The value is read as the UTF-16 it is; a value is data too, so no directives either.
    mValueStream.reset(new cMemoryStream(mValue));
    mValueReader.reset(new cTokenReader(*mValueStream, nullptr, cTokenReader::kRawUtf16));
    mValueReader->mDirectives = false;
    mValueReader->mDefineSubstitution = false;
}

bool cXmlReader::DescendAttributeValue(cString& pName)
{
    QASSERT(!mValueReader);
    if (!ReadAttribute(pName, mValue))
        return false;
    CreateValueReader();
    return true;
}

bool cXmlReader::DescendContentValue()
{
    QASSERT(!mValueReader);
    if (!ReadContent(mValue))
        return false;
    CreateValueReader();
    return true;
}

void cXmlReader::AscendValue()
{
    QASSERT(mValueReader);
    // The reader views the stream, and the stream the value.
    mValueReader.reset();
    mValueStream.reset();
}

// ---- Collections ----

void cXmlReader::ReadAllToCollection(cCollection* pCollection, bool pDictionaryForm, bool pKeyAttribute)
{
    if (!pCollection)
        return;
    if (pDictionaryForm)
        ReadDictionary(pCollection);
    else
        ReadCollection(pCollection, false, pKeyAttribute);
}

void cXmlReader::ReadCollection(cCollection* pCollection, bool pIsArray, bool pKeyAttribute, const cString* pFirst)
{
    cUniqueKeys keys(pCollection);
    cString name;
    bool found = pFirst ? true : Descend(name);
    if (pFirst)
        name = *pFirst;
    for (int index = 0; found; ++index, found = Descend(name))
    {
        // Told by the length first: the comparison of a text with a literal is a call.
        const bool arrayElement = name.Length() == kArrayElementLength && name == kArrayElement;
        // An array's entries are its indexes, whatever the elements are called.
        if (pIsArray)
            name = cVariantArray::IndexToKey(index);
        if (arrayElement)
        {
            cString key;
            CheckReadAttribute(u"key", key);
            if (!pIsArray)
                name = key;
            cVariant& slot = pCollection->InsertEmpty(name, true);
            slot = cVariantArray();
            // The array's collection is the new variant's own: filled in place, keyed by index.
            ReadCollection(const_cast<cCollection*>(slot.AsArray().Collection()), true, pKeyAttribute);
            Ascend();
            continue;
        }

        // Names and values read straight into one array that every element reuses: it is done
        // with before the children are read. Its strings stay in place from element to element
        // and are assigned over; only the first read of them count.
        cStringArray& attributes = mAttributes;
        int read = 0;
        auto readAttribute = [&]
        {
            if (attributes.Count() < read + 2)
                attributes.SetCount(read + 2);
            if (!NextAttribute(attributes[read], attributes[read + 1]))
                return false;
            read += 2;
            return true;
        };
        cString key = name;
        if (readAttribute() && pKeyAttribute && !pIsArray && attributes[0] == u"key")
        {
            key = attributes[1];
            read = 0;
        }
        while (readAttribute())
        {
        }
        cString content;
        const bool hasContent = ReadContent(content);
        cString child;
        const bool hasChild = Descend(child);
        key = keys.Get(key);
        // An element with text and nothing else is that text; everything else a sub-collection
        // of its attributes, its text under "$content" and its children. Only elements that need
        // one get a collection: a text-only element would make one and drop it again.
        if (hasContent && !hasChild && !read)
            pCollection->InsertEmpty(key, true).Set(content, true);
        else
        {
            cCollection* sub = pCollection->InsertSubcollection(key, true);
            // Names of one tag that differ from each other are the new collection's keys as they
            // stand, and "$content" is no name; only a repeated name needs the keys' search. Told
            // pair by pair for a few names only: a tag of outside data may hold any number.
            constexpr int kFewNames = 16;
            bool distinct = read <= 2 * kFewNames;
            for (int i = 2; distinct && i < read; i += 2)
                for (int j = 0; distinct && j < i; j += 2)
                    distinct = !(attributes[i] == attributes[j]);
            cUniqueKeys subKeys(sub);
            for (int i = 0; i < read; i += 2)
                sub->InsertEmpty(distinct ? attributes[i] : subKeys.Get(attributes[i]), true).Set(attributes[i + 1], true);
            if (hasContent)
                sub->InsertEmpty(distinct ? mContentKey : subKeys.Get(mContentKey), true).Set(content, true);
            if (hasChild)
                ReadCollection(sub, false, pKeyAttribute, &child);
        }
        Ascend();
    }
}

void cXmlReader::ReadDictionary(cCollection* pCollection)
{
    while (DescendSpec(u"item"))
    {
        cString key, type, text;
        CheckReadAttribute(u"key", key);
        CheckReadAttribute(u"type", type);
        CheckReadAttribute(u"value", text);
        const cVariant value(text, false);
        cVariant converted;
        if (type == u"Boolean")
            converted = value.ToBool();
        else if (type == u"Int32")
            converted = value.ToInteger();
        else if (type == u"Single")
            converted = value.ToFloat();
        else if (type == u"Double")
            converted = value.ToDouble();
        else if (type == u"String")
            converted = text;
        else
            FailKey(u"cXmlReader_UnhandledDataType");
        pCollection->InsertEmpty(key, true) = converted;
        Ascend();
    }
}

}  // namespace Quenstrel::Common
