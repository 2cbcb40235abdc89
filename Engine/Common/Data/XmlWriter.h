// cXmlWriter writes the library's XML dialect to a stream: UTF-16LE code units without a
// byte-order mark under a declaration that names utf-8, one tab of indentation per open
// ancestor, CR LF line ends. It writes element by element (Descend, attributes, content,
// Ascend) or a whole cCollection at the current position, which cXmlReader reads back.
//
// Element and attribute names must be names the reader accepts (a letter or "_", then letters,
// digits or "_", optionally after a prefix and ":"), so that keys taken from data never write
// markup; a collection key that would write an element or attribute "quenstrel:array" (in any
// case) is refused too, since the reader takes that name for the writer's own array element. Failures throw cStreamException with the text of a key: "cXmlWriter_InvalidName" (a
// format with the name) before anything of a bad name is written, "cXmlWriter_FailedToWrite" (a
// format with the word "XML") when the stream takes fewer bytes than it was given,
// "cXmlWriter_NestingTooDeep" beyond MaxDepth() open elements (a collection that holds itself
// ends there), and "cXmlWriter_ContentOutOfPlace" for a collection's "$content" that has no open
// start tag to go to.
//
// One thread uses a writer at a time. Each piece is written under the stream's lock for that
// piece only, so another thread writing to the same stream may come in between pieces. A copy
// writes to the same stream with its own name stack and state.
#pragma once

#include "Base/Array.h"
#include "Base/String.h"
#include "Data/Collection.h"
#include "Data/Variant.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cXmlWriter
{
public:
    static constexpr int kDefaultMaxDepth = 512;

    // Writes the declaration; no element is open.
    explicit cXmlWriter(cStream& pStream);
    cXmlWriter(const cXmlWriter&) = default;
    cXmlWriter& operator=(const cXmlWriter&) = default;
    // Writes nothing and closes no element: the caller closes what it opened.
    ~cXmlWriter();

    // Opens a child element of the innermost one (or a top-level element).
    void Descend(const cString& pName);
    // Closes the innermost element; an assertion failure when none is open.
    void Ascend();
    int CurrentLevel() const { return mDescends.Count(); }

    // One attribute of the innermost start tag: after Descend and before content or children.
    void WriteAttribute(const cString& pName, const cString& pValue);
    // A null text writes an empty value.
    void WriteAttribute(const cString& pName, const char16_t* pValue);
    void WriteAttribute(const cString& pName, char pValue);
    void WriteAttribute(const cString& pName, unsigned char pValue);
    void WriteAttribute(const cString& pName, short pValue);
    void WriteAttribute(const cString& pName, unsigned short pValue);
    void WriteAttribute(const cString& pName, int pValue);
    void WriteAttribute(const cString& pName, unsigned int pValue);
    void WriteAttribute(const cString& pName, long long pValue);
    void WriteAttribute(const cString& pName, unsigned long long pValue);
    void WriteAttribute(const cString& pName, float pValue);
    void WriteAttribute(const cString& pName, double pValue);
    void WriteAttribute(const cString& pName, bool pValue);
    // A narrow text or any other pointer would otherwise turn into bool and write "true".
    template <class T>
    void WriteAttribute(const cString& pName, const T* pValue) = delete;

    // The innermost element's text, once, while its start tag is still open (an assertion
    // failure otherwise).
    void WriteContent(const cString& pText);

    // The collection's entries at the current position, in insertion order: sub-collections as
    // child elements, arrays as repeated elements ("quenstrel:array" for an array in an array),
    // "$content" as the open element's text, simple values as attributes while pAttributesAllowed
    // and the start tag is open and no child has been written yet, else as child elements.
    // A null collection writes nothing. A "$content" that has no open start tag to go to throws.
    void WriteFromCollection(const cCollection* pCollection, bool pAttributesAllowed);

    // The deepest nesting Descend allows.
    int MaxDepth() const { return mMaxDepth; }
    void SetMaxDepth(int pDepth) { mMaxDepth = pDepth; }

private:
    void WriteCollection(const cCollection* pCollection, const cString& pItemName, bool pAttributesAllowed);
    static cString ValueToString(const cVariant& pValue);
    // One piece, in one write; a short write throws.
    void Put(const char16_t* pText, int pLength);
    void Put(const cString& pText) { Put(pText, pText.Length()); }
    void CheckName(const cString& pName);
    [[noreturn]] void Fail(const char16_t* pKey, const cString& pArgument);

    cStream* mStream;
    cStringArray mDescends;
    int mSubAdded = 2;
    int mMaxDepth = kDefaultMaxDepth;
};

}  // namespace Quenstrel::Common
