// cVariant is the library's tagged value: nothing, or one of ten kinds of payload (bool, integer,
// float, double, a float vector, a transformation, a colour, a string, an array of variants or a
// shared collection). Collections map keys to variants, and the XML and JSON readers and writers
// load and store them as text. Typed access (AsBool ... AsCollection) insists on the kind and is
// an assertion failure otherwise; the conversions (ToBool ... ToString) accept every kind and
// never fail: a text that does not parse gives the target's fallback value. Text is parsed by
// the token reader with directives and define substitution off, so a value never opens a file.
//
// Every kind but vtCollection owns its payload: copying a variant copies it (an array is cloned
// deeply, a string shares its buffer as cString copies do). A vtCollection variant holds one
// reference on a collection that its copies share.
//
// A variant has no lock. Copies of a vtCollection variant share one collection, so variants
// that share a collection are used on one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "Base/Array.h"
#include "Base/String.h"
#include "Math/Color.h"
#include "Math/Transformation.h"
#include "Math/Vector.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cCollection;
class cVariantArray;

enum eVariantType : int32_t
{
    vtNone = 0,
    vtBool = 1,
    vtInteger = 2,
    vtFloat = 3,
    vtDouble = 4,
    vtVector = 5,          // 2, 3 or 4 components, or a float list of any length
    vtTransformation = 6,
    vtColor = 7,
    vtString = 8,
    vtArray = 9,
    vtCollection = 10,
};

class QUENSTREL_COMMON_API cVariant
{
public:
    cVariant() = default;
    cVariant(bool value);
    cVariant(int value);
    cVariant(float value);
    cVariant(double value);
    cVariant(const tArray<float>& value);
    cVariant(const cVector2& value);
    cVariant(const cVector3& value);
    cVariant(const cVector4& value);
    cVariant(const cTransformation& value);
    cVariant(const cColor4& value);
    // With pParse, "on"/"off"/"true"/"false" become bools and short numbers (at most 9
    // characters) integers or doubles; everything else stays a string. A null text is empty.
    cVariant(const cString& value, bool pParse);
    cVariant(const char16_t* value, bool pParse);
    cVariant(const cVariantArray& value);
    cVariant(cCollection* value);
    cVariant(const cVariant& other);
    // Takes the payload; other is left vtNone.
    cVariant(cVariant&& other) noexcept;
    ~cVariant();
    // Any other pointer would become a bool: a text needs the parse flag, a collection must be
    // writable (the exact cCollection* overloads win over these).
    template <class T>
    cVariant(const T*) = delete;
    template <class T>
    cVariant& operator=(const T*) = delete;
    template <class T>
    void Set(const T*) = delete;

    // Each replaces the old payload; a value taken from the variant's own payload is copied
    // before the old payload goes.
    cVariant& operator=(bool value);
    cVariant& operator=(int value);
    cVariant& operator=(float value);
    cVariant& operator=(double value);
    cVariant& operator=(const tArray<float>& value);
    cVariant& operator=(const cVector2& value);
    cVariant& operator=(const cVector3& value);
    cVariant& operator=(const cVector4& value);
    cVariant& operator=(const cTransformation& value);
    cVariant& operator=(const cColor4& value);
    cVariant& operator=(const cString& value);  // unparsed
    cVariant& operator=(const cVariantArray& value);
    cVariant& operator=(cCollection* value);
    cVariant& operator=(const cVariant& other);
    cVariant& operator=(cVariant&& other) noexcept;

    void Set(bool value);
    void Set(int value);
    void Set(float value);
    void Set(double value);
    void Set(const tArray<float>& value);
    void Set(const cVector2& value);
    void Set(const cVector3& value);
    void Set(const cVector4& value);
    void Set(const cTransformation& value);
    void Set(const cColor4& value);
    void Set(const cString& value, bool pParse);
    void Set(const char16_t* value, bool pParse);
    void Set(const cVariantArray& value);
    // Takes a reference; a null collection leaves vtNone.
    void Set(cCollection* value);
    void Set(const cVariant& other);

    eVariantType Type() const { return mType; }
    // Releases the payload and leaves vtNone.
    void Clear();

    // Typed access: the kind must match (an assertion failure otherwise). Where the failure is
    // survived, a read gives 0, false, null or an empty value; the writable AsVector and
    // AsArray, which have nothing to hand out, end the process.
    bool AsBool() const;
    int AsInteger() const;
    float AsFloat() const;
    double AsDouble() const;
    tArray<float>& AsVector();
    const tArray<float>& AsVector() const;
    // Components beyond the stored floats are 0.
    cVector2 AsVector2() const;
    cVector3 AsVector3() const;
    cVector4 AsVector4() const;
    const cTransformation& AsTransformation() const;
    const cColor4& AsColor() const;
    const cString& AsString() const;
    cVariantArray& AsArray();
    const cVariantArray& AsArray() const;
    cCollection* AsCollection() const;

    // Conversions from every kind. Float-to-integer conversions of NaN and of values outside
    // the int range give INT_MIN, as the hardware's conversion does.
    bool ToBool() const;
    int ToInteger() const;
    float ToFloat() const;
    double ToDouble() const;
    void ToVector(tArray<float>& out) const;
    cVector2 ToVector2() const;
    cVector3 ToVector3() const;
    cVector4 ToVector4() const;
    cTransformation ToTransformation() const;
    cColor4 ToColor() const;
    // pReadable: "True"/"False" and lists without brackets; pHexColor (with pReadable): colours in
    // the intensity form "k, #RRGGBB". ToString(false, false) is what Set with parsing and the
    // token reader read back.
    cString ToString(bool pReadable, bool pHexColor) const;

private:
    friend class cCollection;

    // For a collection's end: clears the variant as Clear does, but a string's holder is linked
    // into pStrings and an array's into pArrays (through their first bytes) instead of going
    // back to their pools one at a time.
    // In line: a tree's end comes here for every entry, and most hold strings or plain kinds.
    void ClearDeferringHolder(void*& pStrings, void*& pArrays)
    {
        if (mType == vtString)
        {
            cString* string = mString;
            mType = vtNone;
            mRaw = 0;
            string->~cString();
            // The holder's memory is free now: it carries the link.
            std::memcpy(static_cast<void*>(string), &pStrings, sizeof(void*));
            pStrings = string;
        }
        else if (HasPayload())
            ClearDeferringPayload(pArrays);
    }
    // The same for the kinds but strings and plain ones.
    void ClearDeferringPayload(void*& pArrays);
    // Gives back every holder linked by ClearDeferringHolder, each pool's under one hold of its
    // lock.
    static void FreeDeferredHolders(void* pStrings, void* pArrays);

    // Only vectors, transformations, colours, strings, arrays and collections own something to
    // release; the others are cleared here without the call through the exported Clear.
    bool HasPayload() const { return mType > vtDouble; }
    void ClearPlain()
    {
        if (HasPayload())
            Clear();
        mType = vtNone;
        mRaw = 0;
    }

    eVariantType mType = vtNone;
    union
    {
        bool mBool;
        int mInteger;
        float mFloat;
        double mDouble;
        tArray<float>* mVector;
        cTransformation* mTransformation;
        cColor4* mColor;
        cString* mString;
        cVariantArray* mArray;
        cCollection* mCollection;
        uint64_t mRaw = 0;
    };
};

}  // namespace Quenstrel::Common
