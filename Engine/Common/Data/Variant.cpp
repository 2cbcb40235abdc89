#include "Data/Variant.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "Base/Debug.h"
#include "Base/Exception.h"
#include "Base/Utils.h"
#include "Data/Collection.h"
#include "Data/TokenReader.h"
#include "IO/MemoryStream.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// The holders of string and array values come from item pools: a document holds one for nearly
// every value it read.
template <class T>
__attribute__((always_inline)) inline cItemPool* HolderPool()
{
    static cItemPool* const sPool = cItemPool::ForSize(sizeof(T));
    return sPool;
}

template <class T>
void DeleteHolder(T* pHolder)
{
    pHolder->~T();
    HolderPool<T>()->Free(pHolder);
}

// A C cast to int where the truncated value fits; NaN and values outside the int range give
// INT_MIN, which is what the processor's conversion yields (the cast itself would be undefined).
int TruncateToInt(double pValue)
{
    if (pValue > -2147483649.0 && pValue < 2147483648.0)
        return static_cast<int>(pValue);
    return INT_MIN;
}

// Zero prints as "0", never "-0".
double PositiveZero(double pValue) { return pValue == 0.0 ? 0.0 : pValue; }

// "00" to "99": integers print two digits per division.
struct tDigitPairs
{
    char16_t mPairs[200];
    constexpr tDigitPairs() : mPairs()
    {
        for (int i = 0; i < 100; ++i)
        {
            mPairs[2 * i] = char16_t(u'0' + i / 10);
            mPairs[2 * i + 1] = char16_t(u'0' + i % 10);
        }
    }
};
constexpr tDigitPairs kDigitPairs;

// "%d" of the value, without the formatter and its ring: two digits per division.
cString IntegerText(int pValue)
{
    char16_t text[12];
    char16_t* end = text + 12;
    char16_t* p = end;
    unsigned magnitude = pValue < 0 ? 0u - unsigned(pValue) : unsigned(pValue);
    while (magnitude >= 100)
    {
        const unsigned pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        p[0] = kDigitPairs.mPairs[2 * pair];
        p[1] = kDigitPairs.mPairs[2 * pair + 1];
    }
    if (magnitude >= 10)
    {
        p -= 2;
        p[0] = kDigitPairs.mPairs[2 * magnitude];
        p[1] = kDigitPairs.mPairs[2 * magnitude + 1];
    }
    else
        *--p = char16_t(u'0' + magnitude);
    if (pValue < 0)
        *--p = u'-';
    return cString(p, int(end - p));
}

// "%g" of the value: the formatter prints a finite number with to_chars too, so calling it
// directly gives the same characters. Infinities and NaNs keep the formatter's words.
cString GeneralText(double pValue)
{
    pValue = PositiveZero(pValue);
    if (!std::isfinite(pValue))
        return cString(cUtils::FmtStr(u"%g", pValue));
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, pValue, std::chars_format::general, 6);
    if (r.ec != std::errc())
        return cString(cUtils::FmtStr(u"%g", pValue));
    char16_t wide[32];
    const int n = int(r.ptr - text);
    for (int i = 0; i < n; ++i)
        wide[i] = char16_t(text[i]);
    return cString(wide, n);
}

void AppendFloat(cString& pOut, float pValue) { pOut += GeneralText(pValue); }

// The integer of a text of at most 9 characters that is an optional sign and decimal digits
// only, which StrToInt32 reads whole and without overflow; false for any other text.
bool PlainInteger(const char16_t* pText, int pLength, int& pOut)
{
    int i = (pText[0] == u'-' || pText[0] == u'+') ? 1 : 0;
    if (i == pLength)
        return false;
    int value = 0;
    for (; i < pLength; ++i)
    {
        const unsigned d = unsigned(pText[i]) - u'0';
        if (d > 9)
            return false;
        value = value * 10 + int(d);
    }
    pOut = pText[0] == u'-' ? -value : value;
    return true;
}

// Powers of ten that a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The number of a short text (at most 9 characters) of the form [+-]digits[.digits][(e|E)[+-]
// digits] whose value is its digits times a power of ten from 1e-22 to 1e22. The digits (at
// most 9) and the power are both exact doubles, so one multiplication or division rounds
// exactly once, as strtod and from_chars do. False for every other text, which then takes the
// general road.
bool ShortDecimal(const char16_t* pText, int pLength, double& pOut)
{
    int i = (pText[0] == u'-' || pText[0] == u'+') ? 1 : 0;
    uint32_t mantissa = 0;
    int digits = 0, scale = 0;
    for (; i < pLength && unsigned(pText[i]) - u'0' <= 9u; ++i, ++digits)
        mantissa = mantissa * 10 + (unsigned(pText[i]) - u'0');
    if (i < pLength && pText[i] == u'.')
        for (++i; i < pLength && unsigned(pText[i]) - u'0' <= 9u; ++i, ++digits, --scale)
            mantissa = mantissa * 10 + (unsigned(pText[i]) - u'0');
    if (digits == 0)
        return false;
    if (i < pLength && (pText[i] == u'e' || pText[i] == u'E'))
    {
        ++i;
        const bool negative = i < pLength && pText[i] == u'-';
        if (i < pLength && (pText[i] == u'-' || pText[i] == u'+'))
            ++i;
        const int first = i;
        int exponent = 0;  // at most 7 digits
        for (; i < pLength && unsigned(pText[i]) - u'0' <= 9u; ++i)
            exponent = exponent * 10 + int(unsigned(pText[i]) - u'0');
        if (i == first)
            return false;
        scale += negative ? -exponent : exponent;
    }
    if (i != pLength || scale < -22 || scale > 22)
        return false;
    const double value = scale < 0 ? double(mantissa) / kExactTens[-scale] : double(mantissa) * kExactTens[scale];
    pOut = pText[0] == u'-' ? -value : value;
    return true;
}

// The number of a short text in plain decimal form (sign, digits, point, exponent), read by
// from_chars, which rounds as strtod does; false for any other text, which then takes the
// library's reader.
bool PlainFloat(const char16_t* pText, int pLength, double& pOut)
{
    char text[16];
    int i = 0, n = 0;
    // from_chars takes no "+": one is skipped, but never in front of another sign.
    if (pText[0] == u'+')
    {
        if (pLength == 1 || pText[1] == u'+' || pText[1] == u'-')
            return false;
        i = 1;
    }
    bool digits = false;
    for (; i < pLength; ++i)
    {
        const char16_t c = pText[i];
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (c != u'-' && c != u'+' && c != u'.' && c != u'e' && c != u'E')
            return false;
        text[n++] = char(c);
    }
    if (!digits)
        return false;
    const std::from_chars_result r = std::from_chars(text, text + n, pOut, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == text + n;
}

// A word of the parse rules (upper-case letters only), compared without regard to case over the
// whole text (an embedded NUL makes the text differ). A code unit ORed with 0x20 is a lower-case
// letter exactly when it is that letter in either case, which is the ASCII fold of the
// comparisons; done in place, without the call.
template <size_t N>
bool IsWord(const cString& pText, const char16_t (&pWord)[N])
{
    constexpr int length = int(N - 1);
    if (pText.Length() != length)
        return false;
    const char16_t* chars = pText;
    for (int i = 0; i < length; ++i)
    {
        if ((unsigned(chars[i]) | 0x20u) != (unsigned(pWord[i]) | 0x20u))
            return false;
    }
    return true;
}

bool IsTrueWord(const cString& pText) { return IsWord(pText, u"ON") || IsWord(pText, u"TRUE"); }
bool IsFalseWord(const cString& pText) { return IsWord(pText, u"OFF") || IsWord(pText, u"FALSE"); }

// Whether the C conversions could read the whole text as a number where the plain readers
// above did not. Past leading white space both begin with a sign, a digit or a point, and
// strtod's other forms with "inf" or "nan". Without white space in front, what strtol reads
// whole PlainInteger has read, and what strtod reads whole is decimal (made of digits, signs,
// points and exponents only, which PlainFloat turned down for its range), hexadecimal ("0x")
// or "inf" or "nan". Most texts that are no number fail here rather than in both conversions.
bool MayStartNumber(const char16_t* pText, int pLength)
{
    int i = 0;
    while (i < pLength && Platform::IsSpace(pText[i]))
        ++i;
    if (i == pLength)
        return false;
    const char16_t c = pText[i];
    if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'i' || c == u'I' || c == u'n' ||
          c == u'N'))
        return false;
    if (i > 0)
        return true;
    const int at = (c == u'+' || c == u'-') ? 1 : 0;
    if (at < pLength)
    {
        const char16_t d = pText[at];
        if (d == u'i' || d == u'I' || d == u'n' || d == u'N')
            return true;
        if (d == u'0' && at + 1 < pLength && (pText[at + 1] == u'x' || pText[at + 1] == u'X'))
            return true;
    }
    for (int k = 0; k < pLength; ++k)
    {
        const char16_t e = pText[k];
        if (!((e >= u'0' && e <= u'9') || e == u'+' || e == u'-' || e == u'.' || e == u'e' || e == u'E'))
            return false;
    }
    return true;
}

// Whether a text whose first character is this ASCII one can read as anything but a string: the
// numbers' signs, digits and point, the first letters of "on", "off", "true", "false", "inf" and
// "nan", and the white space that the C conversions skip. Most texts of a document are words and
// sentences that this settles at once.
struct tParseStarts
{
    bool mMay[128];
    constexpr tParseStarts() : mMay()
    {
        for (const char c : "0123456789+-.oOtTfFiInN\t\n\v\f\r ")
            if (c)
                mMay[int(c)] = true;
    }
};
constexpr tParseStarts kParseStarts;

// Runs pRead over the string's characters. The text is outside data: no directive runs (so no
// "#include" opens a file, and "#" starts a hexadecimal colour) and no definition is replaced.
// A failure of the library's exception family gives pFallback.
template <typename T, typename F>
T ReadText(const cString& pText, const T& pFallback, F pRead)
{
    cMemoryStream stream(pText);
    try
    {
        cTokenReader reader(stream, nullptr, cTokenReader::kRawUtf16);
        reader.mDirectives = false;
        reader.mDefineSubstitution = false;
        return pRead(reader);
    }
    catch (const cException&)
    {
        return pFallback;
    }
}

// Fallbacks of the constant accessors after a failed kind check; never destroyed.
const tArray<float>& EmptyVector()
{
    static const tArray<float>* const sEmpty = new tArray<float>();
    return *sEmpty;
}


}  // namespace

// A check that names the kind; the accessor carries on with its fallback where the failure is
// survived (under a debugger or a test's failure handler).
#define QUENSTREL_VARIANT_KIND(kind) (mType == kind || (cDebug::Assert(u"mType == " #kind, u"" __FILE__, __LINE__, nullptr), false))

// ---- Construction ----

cVariant::cVariant(bool value) { Set(value); }
cVariant::cVariant(int value) { Set(value); }
cVariant::cVariant(float value) { Set(value); }
cVariant::cVariant(double value) { Set(value); }
cVariant::cVariant(const tArray<float>& value) { Set(value); }
cVariant::cVariant(const cVector2& value) { Set(value); }
cVariant::cVariant(const cVector3& value) { Set(value); }
cVariant::cVariant(const cVector4& value) { Set(value); }
cVariant::cVariant(const cTransformation& value) { Set(value); }
cVariant::cVariant(const cColor4& value) { Set(value); }
cVariant::cVariant(const cString& value, bool pParse) { Set(value, pParse); }
cVariant::cVariant(const char16_t* value, bool pParse) { Set(value, pParse); }
cVariant::cVariant(const cVariantArray& value) { Set(value); }
cVariant::cVariant(cCollection* value) { Set(value); }
cVariant::cVariant(const cVariant& other) { Set(other); }

cVariant::cVariant(cVariant&& other) noexcept : mType(other.mType)
{
    mRaw = other.mRaw;
    other.mType = vtNone;
    other.mRaw = 0;
}

cVariant::~cVariant()
{
    if (HasPayload())
        Clear();
}

// ---- Assignment ----

cVariant& cVariant::operator=(bool value) { Set(value); return *this; }
cVariant& cVariant::operator=(int value) { Set(value); return *this; }
cVariant& cVariant::operator=(float value) { Set(value); return *this; }
cVariant& cVariant::operator=(double value) { Set(value); return *this; }
cVariant& cVariant::operator=(const tArray<float>& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cVector2& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cVector3& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cVector4& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cTransformation& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cColor4& value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cString& value) { Set(value, false); return *this; }
cVariant& cVariant::operator=(const cVariantArray& value) { Set(value); return *this; }
cVariant& cVariant::operator=(cCollection* value) { Set(value); return *this; }
cVariant& cVariant::operator=(const cVariant& other) { Set(other); return *this; }

cVariant& cVariant::operator=(cVariant&& other) noexcept
{
    if (this != &other)
    {
        // other may live inside this payload (an element of this array): empty it before the
        // old payload goes, so that nothing reads it afterwards.
        const eVariantType type = other.mType;
        const uint64_t raw = other.mRaw;
        other.mType = vtNone;
        other.mRaw = 0;
        Clear();
        mType = type;
        mRaw = raw;
    }
    return *this;
}

// ---- Set ----
// Each builds the new payload before the old one is released: the value may be part of it.

void cVariant::Set(bool value)
{
    ClearPlain();
    mType = vtBool;
    mBool = value;
}

void cVariant::Set(int value)
{
    ClearPlain();
    mType = vtInteger;
    mInteger = value;
}

void cVariant::Set(float value)
{
    ClearPlain();
    mType = vtFloat;
    mFloat = value;
}

void cVariant::Set(double value)
{
    ClearPlain();
    mType = vtDouble;
    mDouble = value;
}

void cVariant::Set(const tArray<float>& value)
{
    auto* vector = new tArray<float>(value);
    Clear();
    mType = vtVector;
    mVector = vector;
}

void cVariant::Set(const cVector2& value)
{
    auto* vector = new tArray<float>();
    vector->Append(&value.x, 2);
    Clear();
    mType = vtVector;
    mVector = vector;
}

void cVariant::Set(const cVector3& value)
{
    auto* vector = new tArray<float>();
    vector->Append(&value.x, 3);
    Clear();
    mType = vtVector;
    mVector = vector;
}

void cVariant::Set(const cVector4& value)
{
    auto* vector = new tArray<float>();
    vector->Append(&value.x, 4);
    Clear();
    mType = vtVector;
    mVector = vector;
}

void cVariant::Set(const cTransformation& value)
{
    auto* transformation = new cTransformation(value);
    Clear();
    mType = vtTransformation;
    mTransformation = transformation;
}

void cVariant::Set(const cColor4& value)
{
    auto* color = new cColor4(value);
    Clear();
    mType = vtColor;
    mColor = color;
}

namespace
{

// The bool or number of a text that may read as one (see kParseStarts), set into pOut; false
// leaves pOut alone and the text is a string. Out of line: most texts never come here, and the
// string's way saves no registers for the number readers.
__attribute__((noinline)) bool SetParsed(cVariant& pOut, const cString& pText)
{
    const int length = pText.Length();
    const char16_t* chars = pText;
    const unsigned first = length ? unsigned(chars[0]) : 0u;
    // Numbers first: a text that starts with a digit or a sign is no word. The plain readers
    // read nothing that starts otherwise than with a digit, a sign or a point.
    if (length >= 1 && length <= 9 && (first - u'0' <= 9u || first == u'-' || first == u'+' || first == u'.'))
    {
        int integer;
        if (PlainInteger(chars, length, integer))
        {
            pOut.Set(integer);
            return true;
        }
        double number;
        if (ShortDecimal(chars, length, number) || PlainFloat(chars, length, number))
        {
            pOut.Set(number);
            return true;
        }
    }
    const bool isTrue = IsTrueWord(pText);
    if (isTrue || IsFalseWord(pText))
    {
        pOut.Set(isTrue);
        return true;
    }
    if (length >= 1 && length <= 9 && MayStartNumber(chars, length))
    {
        const char16_t* begin = pText;
        const char16_t* end = nullptr;
        const int integer = Platform::StrToInt32(begin, &end, 10);
        if (end == begin + length)
        {
            pOut.Set(integer);
            return true;
        }
        const double number = Platform::StrToDouble(begin, &end);
        if (end == begin + length)
        {
            pOut.Set(number);
            return true;
        }
    }
    return false;
}

}  // namespace

void cVariant::Set(const cString& value, bool pParse)
{
    // The characters are read before anything of this variant changes, and a string is taken
    // before Clear: value may be this variant's own string, and needs no copy.
    const cString& text = value;
    const unsigned first = text.Length() ? unsigned(static_cast<const char16_t*>(text)[0]) : 0u;
    if (pParse && (first >= 128 || kParseStarts.mMay[first]) && SetParsed(*this, text))
        return;
    auto* string = new (HolderPool<cString>()->Allocate()) cString(text);
    // Most strings go into a new entry's empty value: no call to clear it.
    if (HasPayload())
        Clear();
    mType = vtString;
    mString = string;
}

void cVariant::Set(const char16_t* value, bool pParse)
{
    // A copy first: the text may be this variant's own string.
    Set(value ? cString(value) : cString(), pParse);
}

void cVariant::Set(const cVariantArray& value)
{
    void* memory = HolderPool<cVariantArray>()->Allocate();
    cVariantArray* array;
    try
    {
        array = new (memory) cVariantArray(value);
    }
    catch (...)
    {
        HolderPool<cVariantArray>()->Free(memory);
        throw;
    }
    Clear();
    mType = vtArray;
    mArray = array;
}

void cVariant::Set(cCollection* value)
{
    if (mType == vtCollection && mCollection == value)
        return;
    if (!value)
    {
        // A null collection is nothing.
        Clear();
        return;
    }
    // The reference comes first: value may hang below the collection this variant lets go.
    value->AddRef();
    if (HasPayload())
        Clear();
    mType = vtCollection;
    mCollection = value;
}

void cVariant::Set(const cVariant& other)
{
    if (this == &other)
        return;
    switch (other.mType)
    {
    case vtNone: Clear(); break;
    case vtBool: Set(other.mBool); break;
    case vtInteger: Set(other.mInteger); break;
    case vtFloat: Set(other.mFloat); break;
    case vtDouble: Set(other.mDouble); break;
    case vtVector: Set(*other.mVector); break;
    case vtTransformation: Set(*other.mTransformation); break;
    case vtColor: Set(*other.mColor); break;
    case vtString: Set(*other.mString, false); break;
    case vtArray: Set(*other.mArray); break;
    case vtCollection: Set(other.mCollection); break;
    }
}

void cVariant::Clear()
{
    // The variant is empty before anything is freed, so that whatever the release reaches sees
    // it empty.
    const auto release = [this](auto* pPayload) {
        mType = vtNone;
        mRaw = 0;
        delete pPayload;
    };
    const auto releaseHolder = [this](auto* pHolder) {
        mType = vtNone;
        mRaw = 0;
        DeleteHolder(pHolder);
    };
    switch (mType)
    {
    case vtVector: release(mVector); break;
    case vtTransformation: release(mTransformation); break;
    case vtColor: release(mColor); break;
    case vtString: releaseHolder(mString); break;
    case vtArray: releaseHolder(mArray); break;
    case vtCollection:
    {
        cCollection* collection = mCollection;
        mType = vtNone;
        mRaw = 0;
        collection->Release();
        break;
    }
    default:
        mType = vtNone;
        mRaw = 0;
        break;
    }
}

void cVariant::ClearDeferringPayload(void*& pArrays)
{
    if (mType == vtArray)
    {
        // Empty before the release, as Clear leaves it, so that whatever the release reaches
        // sees it empty.
        cVariantArray* array = mArray;
        mType = vtNone;
        mRaw = 0;
        array->~cVariantArray();
        static_assert(sizeof(cVariantArray) >= sizeof(void*), "an array's holder carries a link");
        std::memcpy(static_cast<void*>(array), &pArrays, sizeof(void*));
        pArrays = array;
        return;
    }
    Clear();
}

void cVariant::FreeDeferredHolders(void* pStrings, void* pArrays)
{
    HolderPool<cString>()->FreeChain(pStrings, 0);
    HolderPool<cVariantArray>()->FreeChain(pArrays, 0);
}

// ---- Typed access ----

bool cVariant::AsBool() const { return QUENSTREL_VARIANT_KIND(vtBool) ? mBool : false; }
int cVariant::AsInteger() const { return QUENSTREL_VARIANT_KIND(vtInteger) ? mInteger : 0; }
float cVariant::AsFloat() const { return QUENSTREL_VARIANT_KIND(vtFloat) ? mFloat : 0.0f; }
double cVariant::AsDouble() const { return QUENSTREL_VARIANT_KIND(vtDouble) ? mDouble : 0.0; }

tArray<float>& cVariant::AsVector()
{
    if (!QUENSTREL_VARIANT_KIND(vtVector))
        cDebug::TerminateApp(3);  // there is no vector to hand out for writing
    return *mVector;
}

const tArray<float>& cVariant::AsVector() const { return QUENSTREL_VARIANT_KIND(vtVector) ? *mVector : EmptyVector(); }

cVector2 cVariant::AsVector2() const
{
    cVector2 result = cVector2::Null;
    if (QUENSTREL_VARIANT_KIND(vtVector))
        for (int i = 0; i < 2 && i < mVector->Count(); ++i)
            result[i] = (*mVector)[i];
    return result;
}

cVector3 cVariant::AsVector3() const
{
    cVector3 result = cVector3::Null;
    if (QUENSTREL_VARIANT_KIND(vtVector))
        for (int i = 0; i < 3 && i < mVector->Count(); ++i)
            result[i] = (*mVector)[i];
    return result;
}

cVector4 cVariant::AsVector4() const
{
    cVector4 result = cVector4::Null;
    if (QUENSTREL_VARIANT_KIND(vtVector))
        for (int i = 0; i < 4 && i < mVector->Count(); ++i)
            result[i] = (*mVector)[i];
    return result;
}

const cTransformation& cVariant::AsTransformation() const
{
    return QUENSTREL_VARIANT_KIND(vtTransformation) ? *mTransformation : cTransformation::Zero;
}

const cColor4& cVariant::AsColor() const { return QUENSTREL_VARIANT_KIND(vtColor) ? *mColor : cColor4::Null; }

const cString& cVariant::AsString() const { return QUENSTREL_VARIANT_KIND(vtString) ? *mString : cString::Empty(); }

cVariantArray& cVariant::AsArray()
{
    if (!QUENSTREL_VARIANT_KIND(vtArray))
        cDebug::TerminateApp(3);  // there is no array to hand out for writing
    return *mArray;
}

const cVariantArray& cVariant::AsArray() const { return QUENSTREL_VARIANT_KIND(vtArray) ? *mArray : cVariantArray::Empty(); }

cCollection* cVariant::AsCollection() const { return QUENSTREL_VARIANT_KIND(vtCollection) ? mCollection : nullptr; }

#undef QUENSTREL_VARIANT_KIND

// ---- Conversions ----

bool cVariant::ToBool() const
{
    switch (mType)
    {
    case vtBool: return mBool;
    case vtInteger: return mInteger != 0;
    case vtFloat: return mFloat != 0.0f;
    case vtDouble: return mDouble != 0.0;
    case vtVector: return mVector->Count() > 0 && (*mVector)[0] != 0.0f;
    case vtTransformation: return !(*mTransformation == cTransformation::Zero);
    case vtColor: return *mColor != cColor4::Null;
    case vtString: return IsTrueWord(*mString);
    case vtArray: return mArray->Count() > 0 && (*mArray)[0].ToBool();
    default: return false;
    }
}

int cVariant::ToInteger() const
{
    switch (mType)
    {
    case vtBool: return mBool ? 1 : 0;
    case vtInteger: return mInteger;
    case vtFloat: return TruncateToInt(mFloat);
    case vtDouble: return TruncateToInt(mDouble);
    case vtVector: return mVector->Count() > 0 ? TruncateToInt((*mVector)[0]) : 0;
    case vtTransformation: return TruncateToInt(mTransformation->Translation().x);
    case vtColor: return TruncateToInt(mColor->r);
    case vtString: return Platform::ToInt(*mString);
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToInteger() : 0;
    default: return 0;
    }
}

float cVariant::ToFloat() const
{
    switch (mType)
    {
    case vtBool: return mBool ? 1.0f : 0.0f;
    case vtInteger: return float(mInteger);
    case vtFloat: return mFloat;
    case vtDouble: return float(mDouble);
    case vtVector: return mVector->Count() > 0 ? (*mVector)[0] : 0.0f;
    case vtTransformation: return mTransformation->Translation().x;
    case vtColor: return mColor->r;
    case vtString: return float(Platform::ToDouble(*mString));
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToFloat() : 0.0f;
    default: return 0.0f;
    }
}

double cVariant::ToDouble() const
{
    switch (mType)
    {
    case vtBool: return mBool ? 1.0 : 0.0;
    case vtInteger: return mInteger;
    case vtFloat: return mFloat;
    case vtDouble: return mDouble;
    case vtVector: return mVector->Count() > 0 ? (*mVector)[0] : 0.0;
    case vtTransformation: return mTransformation->Translation().x;
    case vtColor: return mColor->r;
    case vtString: return Platform::ToDouble(*mString);
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToDouble() : 0.0;
    default: return 0.0;
    }
}

void cVariant::ToVector(tArray<float>& out) const
{
    // Built apart and then copied: out may be this variant's own vector or part of its array.
    tArray<float> result;
    switch (mType)
    {
    case vtBool: result.Append(mBool ? 1.0f : 0.0f); break;
    case vtInteger:
    case vtFloat:
    case vtDouble: result.Append(ToFloat()); break;
    case vtVector: result.Append(*mVector); break;
    case vtTransformation: result.Append(&mTransformation->Matrix().m[0][0], 16); break;
    case vtColor: result.Append(&mColor->r, 4); break;
    case vtString:
        if (!ReadText(*mString, false, [&](cTokenReader& reader) {
                reader.ReadFloatArray(result);
                return true;
            }))
            result.Clear();
        break;
    case vtArray:
        for (int i = 0; i < mArray->Count(); ++i)
            result.Append((*mArray)[i].ToFloat());
        break;
    default: break;
    }
    out = result;
}

namespace
{

// The first components of an array's elements as floats, over a null vector.
template <typename V>
V ArrayToVector(const cVariantArray& pArray, int pCount)
{
    V result = V::Null;
    for (int i = 0; i < pCount && i < pArray.Count(); ++i)
        result[i] = pArray[i].ToFloat();
    return result;
}

}  // namespace

cVector2 cVariant::ToVector2() const
{
    switch (mType)
    {
    case vtBool:
    case vtInteger:
    case vtFloat:
    case vtDouble: return cVector2(ToFloat(), 0.0f);
    case vtVector: return AsVector2();
    case vtTransformation: return cVector2(mTransformation->Translation().x, mTransformation->Translation().y);
    case vtColor: return cVector2(mColor->r, mColor->g);
    case vtString: return ReadText(*mString, cVector2::Null, [](cTokenReader& reader) { return reader.ReadVector2(false); });
    case vtArray: return ArrayToVector<cVector2>(*mArray, 2);
    default: return cVector2::Null;
    }
}

cVector3 cVariant::ToVector3() const
{
    switch (mType)
    {
    case vtBool:
    case vtInteger:
    case vtFloat:
    case vtDouble: return cVector3(ToFloat(), 0.0f, 0.0f);
    case vtVector: return AsVector3();
    case vtTransformation: return mTransformation->Translation();
    case vtColor: return cVector3(mColor->r, mColor->g, mColor->b);
    case vtString: return ReadText(*mString, cVector3::Null, [](cTokenReader& reader) { return reader.ReadVector3(false); });
    case vtArray: return ArrayToVector<cVector3>(*mArray, 3);
    default: return cVector3::Null;
    }
}

cVector4 cVariant::ToVector4() const
{
    switch (mType)
    {
    case vtBool:
    case vtInteger:
    case vtFloat:
    case vtDouble: return cVector4(ToFloat(), 0.0f, 0.0f, 0.0f);
    case vtVector: return AsVector4();
    case vtTransformation:
    {
        const cVector3& t = mTransformation->Translation();
        return cVector4(t.x, t.y, t.z, 1.0f);
    }
    case vtColor: return cVector4(mColor->r, mColor->g, mColor->b, mColor->a);
    case vtString: return ReadText(*mString, cVector4::Null, [](cTokenReader& reader) { return reader.ReadVector4(false); });
    case vtArray: return ArrayToVector<cVector4>(*mArray, 4);
    default: return cVector4::Null;
    }
}

cTransformation cVariant::ToTransformation() const
{
    switch (mType)
    {
    case vtBool: return mBool ? cTransformation::Identity : cTransformation::Zero;
    case vtInteger:
    case vtFloat:
    case vtDouble: return cTransformation(cVector3(ToFloat(), 0.0f, 0.0f), cRotation::Null, cVector3::One);
    case vtColor: return cTransformation(cVector3(mColor->r, mColor->g, mColor->b), cRotation::Null, cVector3::One);
    case vtVector:
        if (mVector->Count() == 16)
            return cTransformation(cMatrix4(&(*mVector)[0]), false);
        return cTransformation::Zero;
    case vtTransformation: return *mTransformation;
    case vtString:
        return ReadText(*mString, cTransformation::Zero, [](cTokenReader& reader) { return reader.ReadTransformation(); });
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToTransformation() : cTransformation::Zero;
    default: return cTransformation::Zero;
    }
}

cColor4 cVariant::ToColor() const
{
    switch (mType)
    {
    case vtBool: return mBool ? cColor4::WHITE : cColor4::Null;
    case vtInteger:
    case vtFloat:
    case vtDouble: return cColor4(ToFloat());
    case vtVector:
    {
        const tArray<float>& v = *mVector;
        const int count = v.Count();
        if (count == 0)
            return cColor4::Null;
        if (count == 1)
            return cColor4(v[0]);
        return cColor4(v[0], v[1], count > 2 ? v[2] : 0.0f, count > 3 ? v[3] : 1.0f);
    }
    case vtTransformation:
    {
        const cVector3& t = mTransformation->Translation();
        return cColor4(t.x, t.y, t.z, 1.0f);
    }
    case vtColor: return *mColor;
    case vtString: return ReadText(*mString, cColor4::Null, [](cTokenReader& reader) { return reader.ReadColor(true); });
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToColor() : cColor4::Null;
    default: return cColor4::Null;
    }
}

namespace
{

// "%g" of each value joined by ", ".
void AppendFloats(cString& pOut, const float* pValues, int pCount)
{
    for (int i = 0; i < pCount; ++i)
    {
        if (i)
            pOut += u", ";
        AppendFloat(pOut, pValues[i]);
    }
}

cString TransformationText(const cTransformation& pValue, bool pReadable)
{
    cString text;
    if (pValue.PrimaryIsMatrix())
    {
        const cMatrix4& m = pValue.Matrix();
        text = u"[";
        for (int row = 0; row < 4; ++row)
        {
            if (row)
                text += u", ";
            text += pReadable ? u"[" : u"<";
            AppendFloats(text, m.m[row], 4);
            text += pReadable ? u"]" : u">";
        }
        text += u"]";
        return text;
    }
    const cVector3& t = pValue.Translation();
    const cRotation& r = pValue.Rotation();
    const cVector3& s = pValue.Scale();
    const float degrees[3] = {r.yaw / 3.1415927f * 180.0f, r.pitch / 3.1415927f * 180.0f, r.roll / 3.1415927f * 180.0f};
    const float* parts[3] = {&t.x, degrees, &s.x};
    text = pReadable ? u"T " : u"T[";
    for (int i = 0; i < 3; ++i)
    {
        if (i)
            text += u", ";
        text += pReadable ? u"[" : u"<";
        AppendFloats(text, parts[i], 3);
        text += pReadable ? u"]" : u">";
    }
    if (!pReadable)
        text += u"]";
    return text;
}

// "k, #RRGGBB" (or "#AARRGGBB" when alpha is not 1): the colour as an intensity k times a base
// colour that fits in 0 to 1.
cString IntensityText(const cColor4& pColor)
{
    const float r = pColor.r > 0.0f ? pColor.r : 0.0f;
    const float g = pColor.g > 0.0f ? pColor.g : 0.0f;
    const float b = pColor.b > 0.0f ? pColor.b : 0.0f;
    float m = r > g ? r : g;
    m = m > b ? m : b;
    float k = 0.0f;
    cColor4 base(1.0f, 1.0f, 1.0f, pColor.a);
    if (m != 0.0f)
    {
        k = m > 1.0f ? m : 1.0f;
        base = cColor4(r / k, g / k, b / k, pColor.a);
    }
    const unsigned packed = base.ToBGRA();
    if (pColor.a == 1.0f)
        return cString(cUtils::FmtStr(u"%g, #%06X", PositiveZero(k), packed & 0xFFFFFFu));
    return cString(cUtils::FmtStr(u"%g, #%08X", PositiveZero(k), packed));
}

}  // namespace

cString cVariant::ToString(bool pReadable, bool pHexColor) const
{
    switch (mType)
    {
    case vtBool: return pReadable ? cString(mBool ? u"True" : u"False") : cString(mBool ? u"ON" : u"OFF");
    case vtInteger: return IntegerText(mInteger);
    case vtFloat: return GeneralText(mFloat);
    case vtDouble: return GeneralText(mDouble);
    case vtVector:
    {
        cString text;
        if (!pReadable)
            text += u"<";
        AppendFloats(text, mVector->Count() ? &(*mVector)[0] : nullptr, mVector->Count());
        if (!pReadable)
            text += u">";
        return text;
    }
    case vtTransformation: return TransformationText(*mTransformation, pReadable);
    case vtColor:
    {
        if (pReadable && pHexColor)
            return IntensityText(*mColor);
        cString text;
        if (!pReadable)
            text += u"<";
        AppendFloats(text, &mColor->r, 4);
        if (!pReadable)
            text += u">";
        return text;
    }
    case vtString: return *mString;
    case vtArray: return mArray->Count() > 0 ? (*mArray)[0].ToString(false, false) : cString();
    default: return cString();
    }
}

}  // namespace Quenstrel::Common
