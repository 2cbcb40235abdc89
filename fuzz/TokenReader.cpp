// The token reader over arbitrary bytes. The first two bytes choose the options, the code page,
// a byte-order mark put before the text and how often the text is repeated (so that tokens,
// characters and comments meet the block edges of the window); the rest is the text. The read
// calls are mixed in an order drawn from the input, and the reader must keep its invariants
// whatever it reads: positions from 1, tokens of the kind asked for, tokEOF for good at the end.
// A token exception ends the input, as it ends reading for every caller of the library. An
// "#include" the input names opens what it names: only regular files open, and those are finite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "Data/TokenReader.h"
#include "IO/MemoryStream.h"

using namespace Quenstrel::Common;

namespace
{

void Require(bool pCondition)
{
    if (!pCondition)
        abort();
}

const unsigned kCodePages[] = {65001, cTokenReader::kRawUtf16, 1252, 0};
const char* const kMarks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};
const char16_t* kNames[] = {u"a", u"true", u"x", nullptr};

void SetOptions(cTokenReader& pReader, unsigned pBits)
{
    pReader.mSignBeforeNumber = pBits & 1;
    pReader.mDecimalPoint = pBits & 2;
    pReader.mStringEscapes = pBits & 4;
    pReader.mEolTokens = pBits & 8;
    pReader.mComments = pBits & 16;
    pReader.mDirectives = pBits & 32;
    pReader.mDefineSubstitution = pBits & 64;
}

// One typed reader, by number.
void ReadTyped(cTokenReader& pReader, unsigned pWhich)
{
    switch (pWhich % 24)
    {
    case 0: pReader.ReadIdentifier(nullptr, pWhich & 32); break;
    case 1: pReader.ReadSymbol(u"<", pWhich & 32); break;
    case 2: pReader.ReadInteger(); break;
    case 3: pReader.ReadFloat(); break;
    case 4: pReader.ReadAngle(); break;
    case 5: pReader.ReadRational(); break;
    case 6: pReader.ReadBool(); break;
    case 7: pReader.ReadEnum(kNames); break;
    case 8: pReader.ReadString(); break;
    case 9: pReader.ReadHexaInteger(); break;
    case 10: pReader.ReadHexaColor(); break;
    case 11:
    {
        const bool decimalPoint = pReader.mDecimalPoint;
        try
        {
            pReader.ReadIPAddress();
        }
        catch (const cTokenException&)
        {
            Require(pReader.mDecimalPoint == decimalPoint);
            throw;
        }
        Require(pReader.mDecimalPoint == decimalPoint);
        break;
    }
    case 12: pReader.ReadVector2(pWhich & 32); break;
    case 13: pReader.ReadVector3(pWhich & 32); break;
    case 14: pReader.ReadVector4(pWhich & 32); break;
    case 15: pReader.ReadRotation(); break;
    case 16: pReader.ReadIRect(); break;
    case 17: pReader.ReadRect(); break;
    case 18: pReader.ReadMatrix4(); break;
    case 19: pReader.ReadTransformation(); break;
    case 20: pReader.ReadColor(pWhich & 32); break;
    case 21:
    {
        tArray<int> out;
        pReader.ReadIntegerArray(out);
        break;
    }
    case 22:
    {
        tArray<float> out;
        pReader.ReadFloatArray(out);
        break;
    }
    default:
    {
        cTokenReader::tDefines out;
        pReader.ReadStringDictionary(out);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    if (pSize < 2)
        return 0;
    const unsigned options = pData[0];
    const unsigned control = pData[1];
    const std::string body(reinterpret_cast<const char*>(pData) + 2, pSize - 2);
    std::string text = kMarks[control & 3];
    // Up to about 40 KB, far enough for several refills.
    const int repeats = control & 16 ? 1 + int(40000 / (body.size() + 1)) : 1;
    for (int i = 0; i < repeats; ++i)
        text += body;

    cMemoryStream stream(text.data(), unsigned(text.size()));
    cTokenReader reader(stream, nullptr, kCodePages[(control >> 2) & 3]);
    SetOptions(reader, options);
    if (control & 32)
        reader.SetTokenAllocUnit(1 + int(options));

    std::minstd_rand order(uint32_t(pSize * 2654435761u) ^ options ^ (control << 8));
    bool mayBeUnread = false;  // only ReadToken may follow an unread token
    int eofs = 0;
    try
    {
        for (int step = 0; step < 200000 && eofs < 3; ++step)
        {
            const unsigned pick = order() % 100;
            eTokenType type = tokNone;
            bool outerOnly = false;  // the raw line and run readers read past a live definition
            if (mayBeUnread || pick < 40)
            {
                // A token pushed back comes again as it was, whatever read it.
                const bool fresh = !mayBeUnread;
                type = reader.ReadToken();
                mayBeUnread = false;
                outerOnly = !fresh;
                Require(!fresh || (type != tokNone && type != tokLine && type != tokWord));
                Require(type != tokEOF || reader.Token().Length() == 0);
            }
            else if (pick < 48)
            {
                reader.UnreadToken();
                mayBeUnread = true;
                Require(reader.EOS() == (reader.TokenType() == tokEOF));
            }
            else if (pick < 55)
            {
                type = reader.ReadLine();
                outerOnly = true;
                Require(type == tokLine || type == tokEOF);
            }
            else if (pick < 62)
            {
                type = reader.ReadWord();
                Require(type == tokWord || type == tokEOF || (type == tokSymbol && !reader.mDirectives));
            }
            else if (pick < 67)
            {
                const char16_t c = char16_t(u"<-/*\"\n"[order() % 6]);
                type = reader.ReadUntil(c, order() % 2 ? char16_t(u'-') : 0, 0, order() % 2);
                outerOnly = true;
                Require(type == tokString || type == tokEOF);
            }
            else if (pick < 70)
                reader.NextIs(char16_t(u"<-/*"[order() % 4]), order() % 2 ? u'>' : 0, 0, order() % 2);
            else if (pick < 72)
                reader.SkipLine();
            else if (pick < 74)
                reader.ReadEOL();
            else if (pick < 76)
                SetOptions(reader, options ^ (1u << (order() % 7)));
            else
            {
                ReadTyped(reader, order());
                mayBeUnread = true;
            }
            Require(reader.LineNo() >= 1 && reader.ColumnNo() >= 1);
            if (type == tokEOF)
            {
                ++eofs;
                Require(reader.EOS() || outerOnly);
            }
        }
    }
    catch (const cTokenException& e)
    {
        Require(e.Line() >= 1 && e.Column() >= 1);
        e.Message();
    }
    return 0;
}
