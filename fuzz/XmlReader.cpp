// The XML reader over arbitrary bytes, in both of its forms: loaded whole into a collection
// (element form with and without key attributes, dictionary form) and walked element by
// element with a mix of calls drawn from the input (attributes, content, value readers with
// typed reads, skipping with Ascend). A token exception ends a walk, as it ends reading for
// every caller; any other failure, a crash or a broken pairing aborts.
//
// Then a collection built from the same bytes goes through the writer and back: the writer
// must accept it, the reader must read what it wrote, and with attributes off (every value an
// element) the tree that comes back must be the one written, since the builder keeps to what the
// dialect preserves: keys that are names, texts that neither parse nor trim, integers and
// booleans, and arrays of two or more items that hold no arrays.
//
// Every read and walk of the input runs twice, through the reader's scanner and through the
// token reader's path, which must give the same collection, the same values and positions at
// every step and the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "Data/Collection.h"
#include "Data/TokenReader.h"
#include "Data/Variant.h"
#include "Data/XmlReader.h"
#include "Data/XmlWriter.h"
#include "IO/MemoryStream.h"

namespace Quenstrel::Common
{

// Switches a reader to the token reader's path.
struct cXmlReaderTestHook
{
    static void UseTokenPath(cXmlReader& pReader) { pReader.mScanning = false; }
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

struct Tree
{
    cCollection* root = new cCollection;
    Tree() { root->AddRef(); }
    ~Tree() { root->Release(); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// Every unit of a text, so that texts differing anywhere differ here.
void Put(std::u16string& pOut, const cString& pText)
{
    pOut += char16_t(pText.Length() & 0xFFFF);
    pOut += char16_t(pText.Length() >> 16);
    pOut.append(pText.View());
}

void Describe(std::u16string& pOut, const cCollection* pCollection);

void Describe(std::u16string& pOut, const cVariant& pValue)
{
    pOut += char16_t(u'A' + int(pValue.Type()));
    if (pValue.Type() == vtCollection)
        Describe(pOut, pValue.AsCollection());
    else if (pValue.Type() == vtArray)
        Describe(pOut, pValue.AsArray().Collection());
    else
        Put(pOut, pValue.ToString(false, false));
}

void Describe(std::u16string& pOut, const cCollection* pCollection)
{
    pOut += u'{';
    for (const auto* item = pCollection->Items().FirstItem(); item; item = item->mOrdNext)
    {
        Put(pOut, item->mKey);
        Describe(pOut, item->mValue);
    }
    pOut += u'}';
}

// Where the reader is: the line and column its errors would give.
void Position(cXmlReader& pReader, std::u16string& pOut)
{
    try
    {
        pReader.Fail(u"here");
    }
    catch (const cTokenException& e)
    {
        pOut += char16_t(e.Line() & 0xFFFF);
        pOut += char16_t(e.Column() & 0xFFFF);
    }
}

std::u16string ReadWhole(const std::string& pBytes, bool pDictionary, bool pKeyAttribute, bool pAfterRoot, bool pTokenPath)
{
    cMemoryStream stream(pBytes.data(), unsigned(pBytes.size()));
    Tree tree;
    std::u16string out;
    try
    {
        cXmlReader reader(stream);
        if (pTokenPath)
            cXmlReaderTestHook::UseTokenPath(reader);
        if (pAfterRoot)
        {
            cString name;
            if (!reader.Descend(name))
                return out;
            Put(out, name);
        }
        reader.ReadAllToCollection(tree.root, pDictionary, pKeyAttribute);
        Position(reader, out);
    }
    catch (const cTokenException& e)
    {
        Require(e.Line() >= 1 && e.Column() >= 1);
        Put(out, e.Message());
    }
    Describe(out, tree.root);
    return out;
}

void ReadTyped(cTokenReader& pReader, unsigned pWhich)
{
    switch (pWhich % 8)
    {
    case 0: pReader.ReadInteger(); break;
    case 1: pReader.ReadFloat(); break;
    case 2: pReader.ReadBool(); break;
    case 3: pReader.ReadVector3(pWhich & 8); break;
    case 4: pReader.ReadColor(pWhich & 8); break;
    case 5: pReader.ReadTransformation(); break;
    case 6: pReader.ReadString(); break;
    default:
    {
        tArray<float> out;
        pReader.ReadFloatArray(out);
        break;
    }
    }
}

std::u16string Walk(const std::string& pBytes, uint32_t pSeed, bool pTokenPath)
{
    std::u16string out;
    cMemoryStream stream(pBytes.data(), unsigned(pBytes.size()));
    std::minstd_rand order(pSeed | 1);
    int depth = 0;
    bool valueOpen = false;
    int idle = 0;
    try
    {
        cXmlReader reader(stream);
        if (pTokenPath)
            cXmlReaderTestHook::UseTokenPath(reader);
        if (pSeed & 1)
            reader.SetMaxDepth(1 + int(pSeed % 7));
        cString name, value;
        for (int step = 0; step < 20000; ++step)
        {
            Position(reader, out);
            const unsigned pick = order() % 100;
            if (valueOpen)
            {
                if (pick < 60)
                    ReadTyped(*reader.ValueReader(), order());
                else
                {
                    reader.AscendValue();
                    valueOpen = false;
                }
                Require(!valueOpen || reader.ValueReader() != nullptr);
                continue;
            }
            if (pick < 35)
            {
                if (reader.Descend(name))
                {
                    Put(out, name);
                    ++depth;
                    idle = 0;
                    Require(name.Length() > 0);
                }
                else if (depth == 0 && ++idle > 20)
                    break;  // the top level has nothing more
            }
            else if (pick < 50)
            {
                if (depth)
                {
                    reader.Ascend();
                    --depth;
                }
            }
            else if (pick < 60)
            {
                if (reader.DescendSpec(u"b"))
                    ++depth;
            }
            else if (pick < 72)
            {
                if (reader.ReadAttribute(name, value))
                {
                    Require(name.Length() > 0);
                    Put(out, name);
                    Put(out, value);
                }
            }
            else if (pick < 80)
            {
                out += reader.ReadContent(value) ? u'c' : u'n';
                Put(out, value);
            }
            else if (pick < 88)
            {
                valueOpen = reader.DescendAttributeValue(name);
                Put(out, valueOpen ? reader.Value() : cString());
            }
            else if (pick < 94)
            {
                valueOpen = reader.DescendContentValue();
                Put(out, valueOpen ? reader.Value() : cString());
            }
            else
                reader.ReadSpecAttribute(u"key", value);
            Require(reader.ValueReader() == nullptr || valueOpen);
        }
        if (valueOpen)
            reader.AscendValue();
        while (depth-- > 0)
            reader.Ascend();
    }
    catch (const cTokenException& e)
    {
        Require(e.Line() >= 1 && e.Column() >= 1);
        Put(out, e.Message());
    }
    return out;
}

// The bytes as a source of choices; zeros once they are used up.
class Choices
{
public:
    Choices(const uint8_t* pData, size_t pSize) : mData(pData), mSize(pSize) {}
    unsigned Next(unsigned pRange) { return pRange ? (mAt < mSize ? mData[mAt++] : 0u) % pRange : 0u; }
    bool Left() const { return mAt < mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

cString Text(Choices& pChoices)
{
    static const char16_t kPool[] = u"ab <>&\"'\t\r\n;#/*!?=]\u00e9\u00a0\u4e2d\U0001F600\x01\x7f\uFFFF\u2028";
    std::u16string text = u"v";
    for (unsigned n = pChoices.Next(10); n > 0; --n)
        text += kPool[pChoices.Next(sizeof(kPool) / sizeof(char16_t) - 1)];
    text += u"w";
    return cString(std::u16string_view(text));
}

cVariant Simple(Choices& pChoices)
{
    switch (pChoices.Next(3))
    {
    case 0: return cVariant(int(pChoices.Next(256)) * 1000 - 128000);
    case 1: return cVariant(pChoices.Next(2) == 1);
    default: return cVariant(Text(pChoices), false);
    }
}

void Build(cCollection* pInto, Choices& pChoices, int pDepth)
{
    const unsigned count = pChoices.Next(5);
    for (unsigned i = 0; i < count && pChoices.Left(); ++i)
    {
        static const char* const kNames[] = {"a", "b", "_c", "item", "key", "d9", "p:q", "version"};
        std::string name = kNames[pChoices.Next(8)];
        name += "_" + std::to_string(i);
        const cString key(std::u16string_view(std::u16string(name.begin(), name.end())));
        const unsigned kind = pChoices.Next(pDepth < 5 ? 4 : 2);
        if (kind <= 1)
            pInto->Insert(key, Simple(pChoices), false);
        else if (kind == 2)
            Build(pInto->InsertSubcollection(key, false), pChoices, pDepth + 1);
        else
        {
            cVariantArray items;
            for (unsigned n = 2 + pChoices.Next(3); n > 0; --n)
            {
                if (pChoices.Next(3) == 0 && pDepth < 5)
                {
                    cCollection* sub = new cCollection;
                    items.Append(cVariant(sub));
                    Build(sub, pChoices, pDepth + 1);
                }
                else
                    items.Append(Simple(pChoices));
            }
            pInto->Insert(key, items, false);
        }
    }
}

bool Same(const cCollection* pA, const cCollection* pB);

bool Same(const cVariant& pA, const cVariant& pB)
{
    if (pA.Type() != pB.Type())
        return false;
    switch (pA.Type())
    {
    case vtCollection: return Same(pA.AsCollection(), pB.AsCollection());
    case vtArray: return Same(pA.AsArray().Collection(), pB.AsArray().Collection());
    case vtString: return pA.AsString().Equals(pB.AsString());
    default: return pA.ToString(false, false).Equals(pB.ToString(false, false));
    }
}

bool Same(const cCollection* pA, const cCollection* pB)
{
    if (pA->Count() != pB->Count())
        return false;
    const auto* b = pB->Items().FirstItem();
    for (const auto* a = pA->Items().FirstItem(); a; a = a->mOrdNext, b = b->mOrdNext)
        if (!a->mKey.Equals(b->mKey) || !Same(a->mValue, b->mValue))
            return false;
    return true;
}

void RoundTrip(const uint8_t* pData, size_t pSize)
{
    Choices choices(pData, pSize);
    const bool attributes = choices.Next(2) == 1;
    Tree tree;
    Build(tree.root, choices, 0);

    cDynMemoryStream stream;
    {
        cXmlWriter writer(stream);
        writer.Descend(u"root");
        writer.WriteFromCollection(tree.root, attributes);
        writer.Ascend();
        Require(writer.CurrentLevel() == 0);
    }
    stream.SetPosition(0);
    cXmlReader reader(stream);
    reader.DescendMain(u"root", false);
    Tree back;
    reader.ReadAllToCollection(back.root, false, false);
    if (!attributes)
        Require(Same(tree.root, back.root));
    else
        Require(back.root->Count() <= tree.root->Count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 1)
        return 0;
    const unsigned control = pData[0];
    const std::string bytes(reinterpret_cast<const char*>(pData) + 1, pSize - 1);
    Require(ReadWhole(bytes, control & 1, control & 2, control & 4, false) ==
            ReadWhole(bytes, control & 1, control & 2, control & 4, true));
    const uint32_t seed = uint32_t(pSize * 2654435761u) ^ (control << 8);
    Require(Walk(bytes, seed, false) == Walk(bytes, seed, true));
    RoundTrip(pData, pSize);
    return 0;
}
