#include "Data/JsonReader.h"

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Data/JsonScanner.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

constexpr unsigned kUtf8 = 65001;

}  // namespace

cJsonReader::cJsonReader(cStream& pStream) : mTokenReader(pStream, nullptr, kUtf8)
{
    mTokenReader.mStringEscapes = true;
}

cJsonReader::~cJsonReader() = default;

void cJsonReader::SetDirectives(bool pOn)
{
    mTokenReader.mDirectives = pOn;
    mTokenReader.mDefineSubstitution = pOn;
}

void cJsonReader::ReadAllToCollection(cCollection* pCollection)
{
    QASSERT(pCollection);
    if (!mTokenPath && cJsonScanner::Applies(mTokenReader))
    {
        cJsonScanner(mTokenReader, mNames, mTexts, mMaxDepth).ReadAll(pCollection);
        return;
    }
    // The top object's members go into the collection itself; anything else stands under the
    // empty key, as a member with an empty name inside an object does in its own collection.
    if (NextIsSymbol(u'{'))
    {
        EnterLevel(1);
        ReadMembers(pCollection, 1);
        return;
    }
    // The writer gives such a value back inside an object, so its first bracket is level 2:
    // whatever reads within the limit also writes within it.
    const cString topKey;
    ReadValue(sSlot{pCollection, &topKey, nullptr}, 1);
}

bool cJsonReader::NextIsSymbol(char16_t pSymbol)
{
    if (mTokenReader.ReadToken() == tokSymbol)
    {
        const cString& token = mTokenReader.Token();
        if (token.Length() == 1 && token[0] == pSymbol)
            return true;
    }
    mTokenReader.UnreadToken();
    return false;
}

void cJsonReader::EnterLevel(int pDepth)
{
    if (pDepth > mMaxDepth)
        FailKey(u"cJsonReader_NestingTooDeep");
}

void cJsonReader::ReadMembers(cCollection* pCollection, int pDepth)
{
    if (NextIsSymbol(u'}'))
        return;
    for (;;)
    {
        const eTokenType type = mTokenReader.ReadToken();
        if (type != tokIdentifier && type != tokString)
            FailKey(u"cJsonReader_IdentifierExpected");
        // Names repeat from object to object: one buffer each.
        const cString name = mNames.Share(mTokenReader.Token());
        mTokenReader.ReadSymbol(u":");
        ReadValue(sSlot{pCollection, &name, nullptr}, pDepth);
        if (NextIsSymbol(u'}'))
            return;
        mTokenReader.ReadSymbol(u",");
    }
}

void cJsonReader::ReadElements(cVariantArray& pArray, int pDepth)
{
    if (NextIsSymbol(u']'))
        return;
    for (;;)
    {
        ReadValue(sSlot{nullptr, nullptr, &pArray}, pDepth);
        if (NextIsSymbol(u']'))
            return;
        mTokenReader.ReadSymbol(u",");
    }
}

void cJsonReader::ReadValue(sSlot pSlot, int pDepth)
{
    const eTokenType type = mTokenReader.ReadToken();
    const cString& token = mTokenReader.Token();
    switch (type)
    {
    case tokSymbol:
        if (token.Length() == 1 && token[0] == u'{')
        {
            EnterLevel(pDepth + 1);
            cCollection* collection = new cCollection;
            pSlot.Take() = collection;
            ReadMembers(collection, pDepth + 1);
            return;
        }
        if (token.Length() == 1 && token[0] == u'[')
        {
            EnterLevel(pDepth + 1);
            // A variant copies the array it is given: copying the shared empty one saves
            // building and dropping a collection for every array read.
            cVariant& value = pSlot.Take();
            value = cVariantArray::Empty();
            ReadElements(value.AsArray(), pDepth + 1);
            return;
        }
        break;
    default:
        if (TakeScalar(mTokenReader, mTexts, pSlot))
            return;
        break;
    }
    FailKey(u"cJsonReader_InvalidValue");
}

bool cJsonReader::TakeScalar(cTokenReader& pReader, cTextCache& pTexts, sSlot pSlot)
{
    const cString& token = pReader.Token();
    switch (pReader.TokenType())
    {
    case tokIdentifier:
        if (token == u"true" || token == u"false")
        {
            pSlot.Take() = token == u"true";
            return true;
        }
        if (token == u"null")
        {
            pSlot.Take();
            return true;
        }
        break;
    case tokInteger:
    {
        // A whole number beyond 32 bits keeps its value as a double rather than saturating.
        bool overflow = false;
        const int value = Platform::StrToInt32(static_cast<const char16_t*>(token), nullptr, 10, &overflow);
        if (overflow)
            pSlot.Take() = pReader.TokenAsFloat();
        else
            pSlot.Take() = value;
        return true;
    }
    case tokFloat:
        pSlot.Take() = pReader.TokenAsFloat();
        return true;
    case tokString:
        pSlot.Take() = pTexts.Share(token);
        return true;
    default:
        break;
    }
    return false;
}

void cJsonReader::FailKey(const char16_t* pKey)
{
    mTokenReader.Fail(cTextManager::Instance()->GetText(pKey));
}

}  // namespace Quenstrel::Common
