// The JSON reader over arbitrary bytes, then write-read round trips. The first byte chooses a
// byte-order mark put before the text, a small depth limit and whether directives are on; they
// are on only for plain ASCII text that does not name "include", so the run never opens a file.
// Whatever the reader takes, writing it (indented and compact) and reading that again must give
// the same values. Then the input drives the building of a random collection, which must come
// back from both forms of the writer as it was written. A token exception ends a read, as it
// does for every caller of the library; anything else that escapes is a failure. Every read
// with directives off runs twice, through the reader's scanner and through the token reader's
// path, which must give identical collections and identical errors.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Utils.h"
#include "Data/Collection.h"
#include "Data/JsonReader.h"
#include "Data/JsonWriter.h"
#include "IO/MemoryStream.h"

namespace Quenstrel::Common
{

// Switches a reader to the token reader's path, which directives off would not take.
struct cJsonReaderTestHook
{
    static void UseTokenPath(cJsonReader& pReader) { pReader.mTokenPath = true; }
};

}  // namespace Quenstrel::Common

using namespace Quenstrel::Common;

namespace
{

void Require(bool pCondition)
{
    if (!pCondition)
        abort();
}

const char* const kMarks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};

// Holds one reference for the scope.
struct Held
{
    Held() : c(new cCollection) { c->AddRef(); }
    ~Held() { c->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    cCollection* c;
};

bool SafeForDirectives(const uint8_t* pData, size_t pSize)
{
    for (size_t i = 0; i < pSize; ++i)
        if (pData[i] > 126 || (pData[i] < 32 && pData[i] != '\n' && pData[i] != '\r' && pData[i] != '\t'))
            return false;
    const std::string text(reinterpret_cast<const char*>(pData), pSize);
    std::string lower = text;
    for (char& c : lower)
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower.find("include") == std::string::npos;
}

bool Same(const cCollection* pWritten, const cCollection* pRead, bool pAsArray);

// What reading a written value must give (see the writer: numbers by value, an integral double
// may come back as an integer, what is not finite as null, other kinds as their text).
bool Same(const cVariant& pWritten, const cVariant& pRead)
{
    const auto number = [&](double& out) {
        if (pRead.Type() == vtInteger)
            out = pRead.AsInteger();
        else if (pRead.Type() == vtDouble)
            out = pRead.AsDouble();
        else
            return false;
        return true;
    };
    double got = 0;
    switch (pWritten.Type())
    {
    case vtNone: return pRead.Type() == vtNone;
    case vtBool: return pRead.Type() == vtBool && pRead.AsBool() == pWritten.AsBool();
    case vtInteger: return pRead.Type() == vtInteger && pRead.AsInteger() == pWritten.AsInteger();
    case vtFloat:
        if (!std::isfinite(pWritten.AsFloat()))
            return pRead.Type() == vtNone;
        return number(got) && float(got) == pWritten.AsFloat();
    case vtDouble:
        if (!std::isfinite(pWritten.AsDouble()))
            return pRead.Type() == vtNone;
        return number(got) && got == pWritten.AsDouble();
    case vtArray:
        return pRead.Type() == vtArray && Same(pWritten.AsArray().Collection(), pRead.AsArray().Collection(), true);
    case vtCollection:
        return pRead.Type() == vtCollection && Same(pWritten.AsCollection(), pRead.AsCollection(), false);
    default:
        return pRead.Type() == vtString && pRead.AsString().Equals(pWritten.ToString(false, false));
    }
}

bool Same(const cCollection* pWritten, const cCollection* pRead, bool pAsArray)
{
    if (pWritten->Count() != pRead->Count())
        return false;
    const auto* a = pWritten->Items().FirstItem();
    const auto* b = pRead->Items().FirstItem();
    for (; a && b; a = a->mOrdNext, b = b->mOrdNext)
        if ((!pAsArray && !a->mKey.Equals(b->mKey)) || !Same(a->mValue, b->mValue))
            return false;
    return true;
}

bool Identical(const cCollection* pA, const cCollection* pB, bool pAsArray);

// The same type and value: doubles by their bits, texts by their code units.
bool Identical(const cVariant& pA, const cVariant& pB)
{
    if (pA.Type() != pB.Type())
        return false;
    switch (pA.Type())
    {
    case vtNone: return true;
    case vtBool: return pA.AsBool() == pB.AsBool();
    case vtInteger: return pA.AsInteger() == pB.AsInteger();
    case vtDouble:
    {
        const double a = pA.AsDouble(), b = pB.AsDouble();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case vtString: return pA.AsString().Equals(pB.AsString());
    case vtArray: return Identical(pA.AsArray().Collection(), pB.AsArray().Collection(), true);
    case vtCollection: return Identical(pA.AsCollection(), pB.AsCollection(), false);
    default: return false;  // the reader makes no other kind
    }
}

bool Identical(const cCollection* pA, const cCollection* pB, bool pAsArray)
{
    if (pA->Count() != pB->Count())
        return false;
    const auto* a = pA->Items().FirstItem();
    const auto* b = pB->Items().FirstItem();
    for (; a && b; a = a->mOrdNext, b = b->mOrdNext)
        if ((!pAsArray && !a->mKey.Equals(b->mKey)) || !Identical(a->mValue, b->mValue))
            return false;
    return !a && !b;
}

// Reads with directives off through the given path; the error's message, or "" when it reads.
cString ReadPath(const void* pBytes, unsigned pSize, int pMaxDepth, bool pTokenPath, cCollection* pInto)
{
    try
    {
        cMemoryStream stream(pBytes, pSize);
        cJsonReader reader(stream);
        reader.SetDirectives(false);
        if (pMaxDepth >= 0)
            reader.SetMaxDepth(pMaxDepth);
        if (pTokenPath)
            cJsonReaderTestHook::UseTokenPath(reader);
        reader.ReadAllToCollection(pInto);
    }
    catch (const cTokenException& e)
    {
        cString message = e.Message();
        return message.Length() ? message : cString(u"?");
    }
    return cString();
}

// Reads with directives off through both paths into pInto and requires the same collection and
// the same error; true when the read threw.
bool ReadBoth(const void* pBytes, unsigned pSize, int pMaxDepth, cCollection* pInto)
{
    const cString scanned = ReadPath(pBytes, pSize, pMaxDepth, false, pInto);
    Held tokens;
    const cString error = ReadPath(pBytes, pSize, pMaxDepth, true, tokens.c);
    Require(scanned.Equals(error));
    Require(Identical(pInto, tokens.c, false));
    return scanned.Length() != 0;
}

// Writes the collection in one form and requires the reader to give it back.
void RoundTrip(const cCollection* pCollection, bool pCompact, bool pQuoteKeys)
{
    cDynMemoryStream stream;
    cJsonWriter writer(stream, pCompact, pQuoteKeys);
    try
    {
        writer.WriteFromCollection(pCollection);
    }
    catch (const cStreamException&)
    {
        // Bare keys that are not identifiers, or nesting beyond the limit.
        return;
    }
    Held read;
    Require(!ReadBoth(stream.Buffer(), stream.Size(), -1, read.c));
    Require(Same(pCollection, read.c, false));
}

// Decisions drawn from the input, 0 once it is used up.
class Source
{
public:
    Source(const uint8_t* pData, size_t pSize) : mData(pData), mSize(pSize) {}
    unsigned Next() { return mPosition < mSize ? mData[mPosition++] : 0; }
    unsigned Next16() { return Next() | (Next() << 8); }
    bool Done() const { return mPosition >= mSize; }

    cString Text()
    {
        cString text;
        const unsigned n = Next() % 6;
        for (unsigned i = 0; i < n; ++i)
        {
            const unsigned c = Next();
            // Mostly ASCII, where the escapes and symbols are; sometimes any code unit.
            text += char16_t(c < 200 ? c % 128 : Next16());
        }
        return text;
    }

    void Fill(cCollection* pCollection, int pDepth, bool pIdentifierKeys)
    {
        const unsigned n = Next() % 5;
        for (unsigned i = 0; i < n && !Done(); ++i)
        {
            const cString key = pIdentifierKeys ? cString(cUtils::FmtStr(u"k%u", Next() % 8)) : Text();
            if (!pCollection->ContainsKey(key))
                Value(pCollection->InsertEmpty(key, false), pDepth, pIdentifierKeys);
        }
    }

private:
    void Value(cVariant& pValue, int pDepth, bool pIdentifierKeys)
    {
        switch (Next() % (pDepth < 6 ? 10 : 8))
        {
        case 0: break;
        case 1: pValue = Next() % 2 == 1; break;
        case 2: pValue = int(Next16() | (Next16() << 16)); break;
        case 3:
        {
            const uint32_t bits = Next16() | (Next16() << 16);
            float f;
            std::memcpy(&f, &bits, 4);
            pValue = f;
            break;
        }
        case 4:
        {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= uint64_t(Next()) << (8 * i);
            double d;
            std::memcpy(&d, &bits, 8);
            pValue = d;
            break;
        }
        case 5: pValue = cVector3(float(Next()) / 4, 1, -2); break;
        case 6:
        case 7: pValue = Text(); break;
        case 8:
        {
            cVariantArray array;
            const unsigned n = Next() % 4;
            for (unsigned i = 0; i < n; ++i)
                Value(array.Append(), pDepth + 1, pIdentifierKeys);
            pValue = array;
            break;
        }
        default:
        {
            cCollection* sub = new cCollection;
            pValue = sub;
            Fill(sub, pDepth + 1, pIdentifierKeys);
        }
        }
    }

    const uint8_t* mData;
    size_t mSize;
    size_t mPosition = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 1)
        return 0;
    const unsigned options = pData[0];
    const uint8_t* text = pData + 1;
    const size_t textSize = pSize - 1;
    const bool directives = (options & 1) && SafeForDirectives(text, textSize);
    std::string bytes = directives ? "" : kMarks[(options >> 1) & 3];
    bytes.append(reinterpret_cast<const char*>(text), textSize);

    Held read;
    if (directives)
    {
        try
        {
            cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
            cJsonReader reader(stream);
            if (options & 8)
                reader.SetMaxDepth(int(options >> 4));
            reader.ReadAllToCollection(read.c);
        }
        catch (const cTokenException&)
        {
        }
    }
    else
        ReadBoth(bytes.data(), unsigned(bytes.size()), options & 8 ? int(options >> 4) : -1, read.c);
    // Whatever was read, complete or not, is a collection the writer writes and the reader
    // reads back.
    RoundTrip(read.c, false, true);
    RoundTrip(read.c, true, true);

    Source source(text, textSize);
    Held built, bare;
    source.Fill(built.c, 0, false);
    RoundTrip(built.c, false, true);
    RoundTrip(built.c, true, true);
    source.Fill(bare.c, 0, true);
    RoundTrip(bare.c, false, false);
    RoundTrip(bare.c, true, false);
    return 0;
}
