/*
 * Turns nested collections, or single calls, into indented XML text that goes to a stream piece by
 * piece. Descend pushes a name and leaves its start tag open, attributes and a text may follow,
 * and Ascend closes the element and pops the name. These steps share mSubAdded: 0 while the
 * innermost start tag is still open, 1 once text has followed it, 2 after a child has closed or
 * before the first element. WriteCollection drives the same calls recursively, and all output
 * passes through Put.
 */
#include "Data/XmlWriter.h"

#include <vector>

#include "Base/Debug.h"
#include "Base/StringUtils.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Data/KeyText.h"
#include "Platform/Format.h"

namespace Quenstrel::Common
{

namespace
{
using KeyText::FormatWith;

constexpr char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
// The prefix and colon make this a readable name, so CheckName lets it through; WriteCollection
// has to refuse it as a data key itself.
constexpr char16_t kArrayElement[] = u"quenstrel:array";
// "$" cannot start a name, so CheckName stops this key from becoming an element or attribute name.
constexpr char16_t kContentKey[] = u"$content";

// ASCII letters only: an accented letter makes a name invalid.
bool IsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsNameChar(char16_t c) { return IsNameStart(c) || (c >= u'0' && c <= u'9'); }

// An identifier of the reader's grammar from pAt; returns the index behind it, or -1.
int SkipIdentifier(const char16_t* pText, int pAt, int pEnd)
{
    // The bound is tested first, so an empty name, or nothing behind a colon, gives -1 without a
    // read past the end.
    if (pAt >= pEnd || !IsNameStart(pText[pAt]))
        return -1;
    ++pAt;
    while (pAt < pEnd && IsNameChar(pText[pAt]))
        ++pAt;
    return pAt;
}

// identifier, or prefix ":" identifier: what cXmlReader reads as one name.
bool IsReadableName(const cString& pName)
{
    const char16_t* text = pName;
    const int end = pName.Length();
    int at = SkipIdentifier(text, 0, end);
    if (at < 0)
        return false;
    // One prefix at most: "a:b" ends at 3 and passes, "a:" gives -1, and "a:b:c" stops at 3 of 5
    // and is refused.
    if (at < end && text[at] == u':')
        at = SkipIdentifier(text, at + 1, end);
    return at == end;
}


void AppendTabs(cString& pOut, int pCount)
{
    for (int i = 0; i < pCount; ++i)
        pOut += u'\t';
}

// An empty string with room for pChars characters, so that appending does not reallocate.
cString Reserved(int pChars)
{
    return cString(pChars < 8 ? 8 : pChars + 1);
}

}  // namespace

cXmlWriter::cXmlWriter(cStream& pStream) : mStream(&pStream)
{
    mDescends.SetAllocUnit(64);
    // The minus one keeps the array's terminating zero out of the stream.
    Put(kDeclaration, int(sizeof(kDeclaration) / sizeof(char16_t)) - 1);
}

cXmlWriter::~cXmlWriter() = default;

void cXmlWriter::Put(const char16_t* pText, int pLength)
{
    if (pLength <= 0)
        return;
    // The characters are the UTF-16LE code units themselves: the library assumes little-endian.
    const unsigned bytes = unsigned(pLength) * 2u;
    const unsigned written = mStream->Write(pText, bytes);
    if (written < bytes)
    {
        const cString format = cTextManager::Instance()->GetText(u"cXmlWriter_FailedToWrite");
        throw cStreamException(mStream->Name(), mStream->Position() - written, FormatWith(format, u"XML"));
    }
}

void cXmlWriter::Fail(const char16_t* pKey, const cString& pArgument)
{
    // Declared as never returning, so this relies on the stream's Fail to throw.
    mStream->Fail(FormatWith(cTextManager::Instance()->GetText(pKey), pArgument));
}

void cXmlWriter::CheckName(const cString& pName)
{
    if (!IsReadableName(pName))
        Fail(u"cXmlWriter_InvalidName", pName);
}

void cXmlWriter::Descend(const cString& pName)
{
    // Both checks come before any output, and the name stack and mSubAdded change only after Put,
    // so a throw leaves those two as they were.
    CheckName(pName);
    if (mDescends.Count() >= mMaxDepth)
        Fail(u"cXmlWriter_NestingTooDeep", pName);
    cString piece(Reserved(pName.Length() + mDescends.Count() + 8));
    // The parent's start tag was left open for attributes; its first child ends it here. Later
    // children find 2 and skip this.
    if (mSubAdded == 0)
        piece << u">\r\n";
    // Counted before the push, so a top-level element gets no tab and its child gets one.
    AppendTabs(piece, mDescends.Count());
    piece << u"<" << pName;
    Put(piece);
    mDescends.Append(pName);
    mSubAdded = 0;
}

void cXmlWriter::Ascend()
{
    QASSERT(mDescends.Count());
    if (!mDescends.Count())
        return;
    // A reference into the stack, so the name may be removed only after the piece is built.
    const cString& name = mDescends.Last();
    cString piece(Reserved(name.Length() + mDescends.Count() + 8));
    if (mSubAdded == 0)
        piece << u" />\r\n";
    else
    {
        // Only after a child does the end tag stand on its own line. Behind text it follows
        // directly, since tabs there would become part of the content.
        if (mSubAdded == 2)
            AppendTabs(piece, mDescends.Count() - 1);
        piece << u"</" << name << u">\r\n";
    }
    Put(piece);
    mDescends.SetCount(mDescends.Count() - 1);
    mSubAdded = 2;
}

void cXmlWriter::WriteAttribute(const cString& pName, const cString& pValue)
{
    CheckName(pName);
    // Escaped before the room is reserved, because escaping can lengthen the value.
    const cString value = cStringUtils::EscapeHTML(pValue, false);
    cString piece(Reserved(pName.Length() + value.Length() + 5));
    piece << u" " << pName << u"=\"" << value << u"\"";
    Put(piece);
}

void cXmlWriter::WriteAttribute(const cString& pName, const char16_t* pValue)
{
    WriteAttribute(pName, pValue ? cString(pValue) : cString());
}

void cXmlWriter::WriteAttribute(const cString& pName, char pValue)
{
    // Latin-1: the byte is the code point, so a negative char is not sign-extended.
    const char16_t c = char16_t(static_cast<unsigned char>(pValue));
    WriteAttribute(pName, cString(&c, 1));
}

void cXmlWriter::WriteAttribute(const cString& pName, unsigned char pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%u", unsigned(pValue))));
}

void cXmlWriter::WriteAttribute(const cString& pName, short pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%d", int(pValue))));
}

void cXmlWriter::WriteAttribute(const cString& pName, unsigned short pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%u", unsigned(pValue))));
}

void cXmlWriter::WriteAttribute(const cString& pName, int pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%d", pValue)));
}

void cXmlWriter::WriteAttribute(const cString& pName, unsigned int pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%u", pValue)));
}

void cXmlWriter::WriteAttribute(const cString& pName, long long pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%I64d", pValue)));
}

void cXmlWriter::WriteAttribute(const cString& pName, unsigned long long pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%I64u", pValue)));
}

void cXmlWriter::WriteAttribute(const cString& pName, float pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%g", double(pValue))));
}

void cXmlWriter::WriteAttribute(const cString& pName, double pValue)
{
    WriteAttribute(pName, cString(cUtils::FmtStr(u"%lg", pValue)));
}

void cXmlWriter::WriteAttribute(const cString& pName, bool pValue)
{
    WriteAttribute(pName, cString(pValue ? u"true" : u"false"));
}

void cXmlWriter::WriteContent(const cString& pText)
{
    QASSERT(!mSubAdded);
    const cString text = cStringUtils::EscapeHTML(pText, false);
    cString piece(Reserved(text.Length() + 2));
    piece << u">" << text;
    Put(piece);
    // Set even for an empty text, so Ascend then writes a separate end tag instead of the short
    // form.
    mSubAdded = 1;
}

void cXmlWriter::WriteFromCollection(const cCollection* pCollection, bool pAttributesAllowed)
{
    // The empty item name selects keyed mode, where each entry goes by its own key.
    if (pCollection)
        WriteCollection(pCollection, cString(), pAttributesAllowed);
}

cString cXmlWriter::ValueToString(const cVariant& pValue)
{
    switch (pValue.Type())
    {
    case vtNone: return u"null";
    case vtBool: return pValue.AsBool() ? u"true" : u"false";
    default: return pValue.ToString(false, false);
    }
}

void cXmlWriter::WriteCollection(const cCollection* pCollection, const cString& pItemName, bool pAttributesAllowed)
{
    if (!pCollection)
        return;
    const bool items = pItemName.Length() > 0;
    // Attributes go into a start tag that is still open, and only before its first child.
    bool attributes = pAttributesAllowed && !items && mSubAdded == 0;

    // The content belongs right behind the attributes, wherever the collection keeps it.
    const cVariant* content = nullptr;
    if (!items && pCollection->Find(kContentKey, content, -1) &&
        (content->Type() == vtCollection || content->Type() == vtArray))
        content = nullptr;  // not text: written as an element, whose name then fails
    // Run before the first child and again at the end. Clearing content makes the text go out
    // once, and always ahead of the children, even if its key comes last.
    auto endAttributes = [&]()
    {
        attributes = false;
        if (!content)
            return;
        const cVariant* text = content;
        content = nullptr;
        if (mSubAdded != 0)
            Fail(u"cXmlWriter_ContentOutOfPlace", kContentKey);
        WriteContent(ValueToString(*text));
    };

    for (const cCollection::tItems::tItem* item = pCollection->Items().FirstItem(); item; item = item->mOrdNext)
    {
        const cString& key = item->mKey;
        const cVariant& value = item->mValue;
        const cString& name = items ? pItemName : key;
        const eVariantType type = value.Type();
        // The reader takes that name for the writer's own array element, so a key of data
        // with it would read back as something else.
        if (!items && key == kArrayElement &&
            (type != vtArray || value.AsArray().Count() > 0))
            Fail(u"cXmlWriter_InvalidName", key);
        if (type == vtCollection)
        {
            // Must precede Descend, which would end the start tag the text belongs to.
            endAttributes();
            Descend(name);
            // The new element's start tag is open, so attributes may be written again there,
            // whatever became of them at this level.
            WriteCollection(value.AsCollection(), cString(), pAttributesAllowed);
            Ascend();
        }
        else if (type == vtArray)
        {
            endAttributes();
            // No wrapping element: key "a" with the values 1 and 2 gives two elements "a" in a
            // row.
            if (!items)
                WriteCollection(value.AsArray().Collection(), name, pAttributesAllowed);
            else
            {
                // Repeating the name would merge the inner array with the outer one. Instead, the
                // array [[1, 2]] under "a" gives one array element with key "a", holding two
                // "item" elements.
                Descend(kArrayElement);
                WriteAttribute(u"key", name);
                WriteCollection(value.AsArray().Collection(), u"item", pAttributesAllowed);
                Ascend();
            }
        }
        else if (!items && key == kContentKey)
            continue;  // written by endAttributes
        else if (attributes)
            WriteAttribute(name, ValueToString(value));
        else
        {
            endAttributes();
            Descend(name);
            WriteContent(ValueToString(value));
            Ascend();
        }
    }
    // Writes the text of a collection that had no children, which nothing in the loop has
    // triggered.
    endAttributes();
}

}  // namespace Quenstrel::Common
