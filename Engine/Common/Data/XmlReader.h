// cXmlReader is a pull reader for the library's XML dialect (what cXmlWriter writes) over a
// stream. The caller walks the element tree with Descend and Ascend, reads attributes and text
// content, opens a token reader over one value to read typed values from it, or loads a whole
// subtree into a cCollection (the inverse of cXmlWriter::WriteFromCollection). It accepts
// processing instructions and comments between elements, CDATA sections in content, single- or
// double-quoted attribute values and every encoding the token reader detects. It refuses
// document type declarations, text after child elements and names other than identifiers
// (letters, digits, "_") with an optional prefix and ":". Names compare without regard to case.
// A line break written as it is, in content, CDATA or an attribute value, reads as one blank,
// as the token reader beneath reads every line break: "<r>line1\nline2</r>" reads as
// "line1 line2". Written as a reference ("&#xA;", as cXmlWriter writes it), it stays.
//
// What the dialect does not keep through cXmlWriter and back: an empty array is gone and a
// one-item array is its item; an array whose first item is an array takes that array's items
// in its place ([[1, 2], [3, 4]] reads back as [1, 2, [3, 4]], [[1, 2]] as [1, 2]); a text that
// reads as a number or a boolean becomes one; texts are trimmed, and an empty or blank one reads
// as an empty collection.
//
// The token reader beneath takes a "//" or "/*" comment at the very start of the document, or of
// a value that a value reader opens, as its own comment before the reader can turn comments
// off: "/* x */<a/>" reads as "<a/>" and a value "/* x */5" as 5.
//
// The input is outside data: "#" never starts a token reader directive, neither in the markup
// nor in a value reader, so a document cannot open files; nesting deeper than MaxDepth() fails
// with "cXmlReader_NestingTooDeep". Every error is a cTokenException with the stream's name,
// line and column.
//
// The markup (blanks, names, attribute values, text) is read by cXmlScanner straight from the
// token reader's window; what is rare there, CDATA, comments and processing instructions by
// the token reader's own code, with the same values, positions and errors either way.
//
// One thread uses a reader at a time; the stream's lock is held for each block read only. Not
// copyable.
#pragma once

#include <memory>

#include "Base/Array.h"
#include "Base/String.h"
#include "Data/Collection.h"
#include "Data/TextCache.h"
#include "Data/TokenReader.h"
#include "Data/XmlScanner.h"
#include "IO/MemoryStream.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cXmlReader
{
public:
    static constexpr int kDefaultMaxDepth = 512;

    // Reads the first block of the stream from its position.
    explicit cXmlReader(cStream& pStream);
    ~cXmlReader();
    cXmlReader(const cXmlReader&) = delete;
    cXmlReader& operator=(const cXmlReader&) = delete;

    // Into the next child element of the current position (skipping the rest of the current
    // start tag and its content first); false when the current element ends or the stream does.
    bool Descend(cString& pName);
    // The next child element with that name; the children before it are skipped.
    bool DescendSpec(const cString& pName);
    // The next child element must have that name ("cXmlReader_SectionExpected").
    void CheckDescend(const cString& pName);
    // The first element must be pRoot ("cXmlReader_FileIsNotA"); with pNeedVersion its
    // "version" attribute must be there ("cXmlReader_MissingVersionNumber") and is returned.
    cString DescendMain(const cString& pRoot, bool pNeedVersion);
    // Skips what is left of the current element and leaves it; an element that the stream
    // ends inside is left all the same. An assertion failure when no element is open.
    void Ascend();

    // The next attribute of the current start tag; false once the tag has ended.
    bool ReadAttribute(cString& pName, cString& pValue);
    // The next attribute must have that name ("cXmlReader_AttributeExpected").
    void CheckReadAttribute(const cString& pName, cString& pValue);
    // Skips attributes up to the one with that name; false when the tag ends first.
    bool ReadSpecAttribute(const cString& pName, cString& pValue);
    // The current element's text (entities resolved, CDATA taken as it is, trimmed); true when
    // that is not empty. False with pContent emptied when the body is blank; false, leaving
    // pContent alone, when no body is left to read (an empty-element tag, content already
    // read, a child left).
    bool ReadContent(cString& pContent);

    // The next attribute, or the content, with a token reader over its value; each true result
    // is paired with one AscendValue before the next.
    bool DescendAttributeValue(cString& pName);
    bool DescendContentValue();
    void AscendValue();
    const cString& Value() const { return mValue; }
    cTokenReader* ValueReader() const { return mValueReader.get(); }

    // The elements at the current position into pCollection: right after DescendMain the
    // root's children, at the top level the root itself as one entry. The dictionary form reads
    // "item" elements with "key", "type" and "value" attributes; otherwise elements become
    // sub-collections (repeated names arrays, text-only elements values) and, with
    // pKeyAttribute, a first attribute "key" names the entry.
    void ReadAllToCollection(cCollection* pCollection, bool pDictionaryForm, bool pKeyAttribute);

    void SetTokenAllocUnit(int pUnit) { mReader.SetTokenAllocUnit(pUnit); }
    [[noreturn]] void Fail(const cString& pMessage) { mReader.Fail(pMessage); }

    // The deepest nesting of open elements that Descend allows.
    int MaxDepth() const { return mMaxDepth; }
    void SetMaxDepth(int pDepth) { mMaxDepth = pDepth; }

private:
    // The tests that compare the scanner with the token reader's path turn mScanning off.
    friend struct cXmlReaderTestHook;

    // Whether the markup is read through the scanner rather than the token reader's own code.
    bool Scanning() const { return mScanning; }
    // Whether the text is used up; the scanner runs without a token put back or a nested
    // reader, where that is the window's end.
    bool AtEnd() const { return mScanning ? mScanner.AtEnd() : mReader.EOS(); }
    // Past the character when it comes next (no blanks skipped).
    bool NextChar(char16_t pChar)
    {
        // Told here when it is not (as both roads first look); the step past it is the call.
        if (mReader.CurrentChar() != pChar)
            return false;
        return mScanning ? (mScanner.Step(), true) : mReader.NextIs(pChar, 0, 0, true);
    }
    // A name as read, in the token reader's window or in mName: valid until the reader moves on.
    struct sName
    {
        const char16_t* mText;
        int mLength;
    };
    // The next name, with an optional prefix.
    sName ReadNSIdentifier();
    static bool SameName(const sName& pRead, const cString& pName);
    // ReadAttribute, the fused read inline for the reader's own loops; the rest by the steps.
    bool NextAttribute(cString& pName, cString& pValue)
    {
        if (mState != 0)
            return false;
        if (mScanning)
        {
            switch (mScanner.Attribute(pName, pValue, mNames, mValues))
            {
            case cXmlScanner::eAttribute::kRead: return true;
            case cXmlScanner::eAttribute::kTagEnd: mState = 1; return false;
            case cXmlScanner::eAttribute::kEmptyTagEnd: mState = 3; return false;
            case cXmlScanner::eAttribute::kDeclined: break;
            }
        }
        return ReadAttributeBySteps(pName, pValue);
    }
    bool ReadAttributeBySteps(cString& pName, cString& pValue);
    void CreateValueReader();
    // pFirst: the name of a child that Descend has already entered, or null.
    void ReadCollection(cCollection* pCollection, bool pIsArray, bool pKeyAttribute, const cString* pFirst = nullptr);
    void ReadDictionary(cCollection* pCollection);
    // Moves past blanks and line breaks, character by character.
    void SkipBlanks()
    {
        if (mScanning)
            mScanner.SkipBlanks();
        else
            SkipBlanksByToken();
    }
    void SkipBlanksByToken();
    // The character must come next (after blanks), else "cTokenReader_Expected".
    void Expect(char16_t pChar)
    {
        // Most come at once, with no blank before them: stepped past here, without the call.
        if (mScanning && mReader.CurrentChar() == pChar)
            mScanner.Step();
        else
            ExpectAfterBlanks(pChar);
    }
    void ExpectAfterBlanks(char16_t pChar);
    [[noreturn]] void FailKey(const char16_t* pKey);
    [[noreturn]] void FailKey(const char16_t* pKey, const cString& pArgument);

    cTokenReader mReader;  // holds the stream
    cXmlScanner mScanner;  // reads mReader's window
    // The reader's options never change and it never has a token put back or a nested reader,
    // so whether the scanner applies is settled once.
    bool mScanning;
    // The last name read when it is not left in the window, and its local part, their buffers
    // reused from name to name.
    cString mName, mLocalName;
    // The collections that the reader fills share one buffer per name and short value.
    cTextCache mNames, mValues;
    // The names of the open elements, the first mDepth of mDescends; the slots past them keep
    // their strings to be assigned over by the next elements entered.
    cStringArray mDescends;
    int mDepth = 0;
    cStringArray mAttributes;  // one element's names and values as ReadCollection gathers them
    cString mContentKey;       // "$content", one buffer for every entry it names
    int mState = 2;
    cString mValue;
    std::unique_ptr<cMemoryStream> mValueStream;
    std::unique_ptr<cTokenReader> mValueReader;
    int mMaxDepth = kDefaultMaxDepth;
};

}  // namespace Quenstrel::Common
