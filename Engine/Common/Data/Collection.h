// cCollection is the library's tree of named values: a reference-counted map from keys (compared
// without regard to case, kept in insertion order) to variants. A value may be a sub-collection
// or an array of values, so one collection holds a whole document: the XML and JSON readers and
// writers and the system information options use it that way. Values are reached by key or by a
// path of keys separated by "/". A key that is inserted again "as array" becomes an array, which
// is how repeated XML elements are kept.
//
// cVariantArray is an array of variants stored as a collection whose keys are the element
// indexes as decimal text ("0", "1", ...).
//
// Ownership: whoever keeps a collection holds a reference (a new one has none); an entry holding
// a sub-collection holds one reference on it, and the same sub-collection may hang under several
// entries. An array value is owned by its entry alone and cloned deeply whenever it is copied.
// Collections are duplicated with Clone, never copied. A tree must not contain itself (a
// shallow Merge of a parent into its own child makes such a cycle): deep clones and copies of
// arrays would recurse without end, and the collections in the cycle are never freed. A
// collection that is cleared or destroyed gives the entries, string holders and collections of
// everything it lets go on the way back to their pools together, when it is done.
//
// Lookups of missing keys or paths give false, null, 0 or the default; GetVector and GetArray
// then give shared empty objects that no caller can write to.
//
// A collection has no lock: a tree is built and read on one thread at a time.
#pragma once

#include "Base/Allocator.h"
#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "Data/Variant.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class QUENSTREL_COMMON_API cCollection : public cReferenced
{
public:
    using tItems = tDictionary<cString, cVariant, 255, cItemPool>;

    // Collections come from the item pool their entries use: a document makes them by the
    // hundred thousand and frees them together.
    static void* operator new(size_t pSize);
    static void operator delete(void* pObject, size_t pSize);

    cCollection() = default;
    // Public so that an owner may hold a collection by value; a collection reached through
    // references is deleted by its last Release.
    ~cCollection() override;

    int Count() const { return mItems.Count(); }
    bool ContainsKey(const cString& pKey) const { return mItems.Find(pKey) != nullptr; }
    // For iteration in insertion order; each key as it was written at its first insertion.
    const tItems& Items() const { return mItems; }

    void Clear();
    void Delete(const cString& pKey);

    // A new entry's empty value. With pAsArray an existing key's value becomes (or stays) an
    // array and gains one more empty element, which is returned. Without it the key must be new
    // (an assertion failure otherwise).
    cVariant& InsertEmpty(const cString& pKey, bool pAsArray);
    void Insert(const cString& pKey, const cVariant& pValue, bool pAsArray);
    // A new collection under the key (the entry holds its only reference).
    cCollection* InsertSubcollection(const cString& pKey, bool pAsArray);

    // pIndex < 0 replaces the whole value; otherwise it addresses an array element, turning a
    // plain value into element 0 of an array when pIndex > 0.
    void Set(const cString& pKey, const cVariant& pValue, int pIndex);
    // Creates the sub-collections along the path; a non-collection value in the way is replaced.
    void SetByPath(const cString& pPath, const cVariant& pValue, int pIndex);

    // Removes the newest entry, or the newest element of the array that stands there (the flag
    // has no effect).
    void RemoveLast(bool pUnused);

    // pIndex >= 0 picks an array element; < 0 gives an array value itself.
    bool Find(const cString& pKey, const cVariant*& pOut, int pIndex) const;
    // An array on the way continues in its elements: "a/1/x" is x in the second element of a.
    bool FindByPath(const cString& pPath, const cVariant*& pOut, int pIndex) const;

    // 0 for a missing key, 1 for a plain value, else the array's count.
    int GetArrayCount(const cString& pKey) const;
    int GetArrayCountByPath(const cString& pPath) const;

    cCollection* FindSubcollection(const cString& pKey) const;
    cCollection* FindSubcollectionByPath(const cString& pPath) const;

    // The value (or element 0 of an array) when it has exactly the getter's kind, otherwise the
    // default: no conversion takes place.
    bool GetBool(const cString& pKey, bool pDefault) const;
    int GetInteger(const cString& pKey, int pDefault) const;
    float GetFloat(const cString& pKey, float pDefault) const;
    double GetDouble(const cString& pKey, double pDefault) const;
    cVector2 GetVector2(const cString& pKey, const cVector2& pDefault) const;
    cVector3 GetVector3(const cString& pKey, const cVector3& pDefault) const;
    cVector4 GetVector4(const cString& pKey, const cVector4& pDefault) const;
    const cTransformation& GetTransformation(const cString& pKey, const cTransformation& pDefault) const;
    const cColor4& GetColor(const cString& pKey, const cColor4& pDefault) const;
    const cString& GetString(const cString& pKey, const cString& pDefault) const;
    // Without a value of the kind: a shared empty object.
    const tArray<float>& GetVector(const cString& pKey) const;
    // The inner array of an array whose element 0 is an array; otherwise the shared empty array.
    const cVariantArray& GetArray(const cString& pKey) const;

    // A new collection (no reference yet) with the entries in this order. deep clones
    // sub-collections too; otherwise they are shared. Arrays are always cloned.
    cCollection* Clone(bool pDeep) const;
    // Each key of other is removed here and inserted again at the end with a copy of its value
    // (deep: sub-collections cloned). Merging a collection into itself does nothing; other may
    // hang under an entry that the merge replaces, and stays alive until the merge is done.
    void Merge(const cCollection* pOther, bool pDeep);

    // base, or base followed by the first number that makes it new. With pAppendToLast, base as
    // it stands when the newest key is base (the caller adds to that entry as an array).
    cString GetUniqueKey(const cString& pBase, bool pAppendToLast) const;

private:
    friend class cVariantArray;

    void ClearItems();

    tItems mItems;
};

class QUENSTREL_COMMON_API cVariantArray
{
public:
    // A new empty collection of its own.
    cVariantArray();
    // A deep clone of the source's collection.
    cVariantArray(const cVariantArray& other);
    // Shares the source's collection.
    cVariantArray& operator=(const cVariantArray& other);
    ~cVariantArray();

    // The shared empty array handed out where there is no array to give. Nothing can write to
    // it: an array assigned from it gets an empty collection of its own.
    static const cVariantArray& Empty();

    // The index as "%u"; the index must not be negative.
    static cString IndexToKey(int pIndex);

    int Count() const;
    // A new empty element at index Count().
    cVariant& Append();
    void Append(const cVariant& pValue);
    // Appends empty elements up to index, then sets element index as cCollection::Set does with
    // index 0 (so an element that is itself an array gets the value as its element 0).
    void Set(int pIndex, const cVariant& pValue);
    void RemoveLast();
    const cVariant& First() const;
    const cVariant& Last() const;
    // The element must exist.
    const cVariant& operator[](int pIndex) const;

    // The elements in index order, for readers that walk them.
    const cCollection* Collection() const { return mCollection; }

private:
    friend class cCollection;

    cCollection* mCollection;
};

}  // namespace Quenstrel::Common
