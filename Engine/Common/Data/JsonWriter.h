// cJsonWriter writes a collection as one JSON object to a stream: sub-collections become
// objects, arrays become JSON arrays, numbers, booleans and empty values stay what they are, and
// every other value (strings, vectors, transformations, colours) becomes a string of its text
// form. The text is UTF-16LE without a byte-order mark, either indented (CR LF, one tab per
// level, a blank after ":") or compact (nothing between the tokens, and every character above
// ASCII as a "\u" escape so that the encoding can be told from the bytes alone). The indented
// form is told by its line ends, so it escapes the two characters whose bytes are a big-endian
// line end, U+0A00 and U+0D00. Member names are quoted and escaped, or with bare keys must be
// identifiers. The output is always JSON (save bare keys) that cJsonReader reads back: numbers
// carry the digits that give the same value again, a value that is not finite is null, and
// strings use JSON's escapes only.
//
// Failures throw cStreamException with the stream's name and position and the text of a key:
// "cJsonWriter_FailedToWrite" when the stream takes fewer bytes than it was given,
// "cJsonWriter_InvalidName" (a format with the name's "%s") for a bare key that is not an
// identifier, and "cJsonWriter_NestingTooDeep" beyond MaxDepth() levels (which also ends a
// collection that contains itself). After a failure the stream holds a part of the document.
//
// One thread uses a writer at a time. The text goes to the stream in pieces of 16 KB as it is
// made, whatever the document's shape (a flat array or a long string as well), each in one
// write under the stream's lock; the rest goes out before WriteFromCollection returns. A
// copy writes to the same stream.
#pragma once

#include <string>

#include "Base/String.h"
#include "Data/Collection.h"
#include "Data/Variant.h"
#include "IO/Stream.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cJsonWriter
{
public:
    static constexpr int kDefaultMaxDepth = 512;

    // Writes nothing yet.
    cJsonWriter(cStream& pStream, bool pCompact, bool pQuoteKeys);
    ~cJsonWriter();
    cJsonWriter(const cJsonWriter&) = default;
    cJsonWriter& operator=(const cJsonWriter&) = default;

    // The collection as one object; a null collection gives an empty object.
    void WriteFromCollection(const cCollection* pCollection);

    // Objects and arrays nested deeper than this fail (the top object is level 1).
    void SetMaxDepth(int pDepth) { mMaxDepth = pDepth; }
    int MaxDepth() const { return mMaxDepth; }

private:
    void WriteCollection(const cCollection* pCollection, bool pAsArray);
    void WriteValue(const cString& pKey, const cVariant& pValue, bool pInArray, bool pNeedComma);
    void WriteKey(const cString& pKey);
    void WriteString(const cString& pText);
    void WriteFloat(float pValue);
    void WriteDouble(double pValue);
    void NewLine();
    void Put(char16_t pChar) { mPending.push_back(pChar); }
    void Put(const char16_t* pText);
    // Hands the pending text's whole pieces to the stream, or all of it with pAll.
    void Flush(bool pAll);
    [[noreturn]] void FailKey(const char16_t* pKey);

    cStream* mStream;
    bool mCompact;
    bool mQuoteKeys;
    cString mIndent;
    int mMaxDepth = kDefaultMaxDepth;
    int mDepth = 0;
    std::u16string mPending;
};

}  // namespace Quenstrel::Common
