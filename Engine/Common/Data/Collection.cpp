#include "Data/Collection.h"

#include <cstring>
#include <memory>
#include <utility>

#include "Base/Debug.h"

namespace Quenstrel::Common
{

namespace
{

using tItem = cCollection::tItems::tItem;

// Writes n in decimal behind pOut (room for 10 digits) and returns the digit count.
int Digits(unsigned n, char16_t* pOut)
{
    char16_t reversed[10];
    int count = 0;
    do
    {
        reversed[count++] = char16_t(u'0' + n % 10);
        n /= 10;
    } while (n);
    for (int i = 0; i < count; ++i)
        pOut[i] = reversed[count - 1 - i];
    return count;
}

const cVariantArray& EmptyArray()
{
    return cVariantArray::Empty();
}

const tArray<float>& EmptyVector()
{
    static const tArray<float>* sEmpty = new tArray<float>();
    return *sEmpty;
}

const cVariant& EmptyVariant()
{
    static const cVariant* sEmpty = new cVariant();
    return *sEmpty;
}

// One key of a path at a time, without copying a path that has no separator.
class cPathWalk
{
public:
    explicit cPathWalk(const cString& pPath) : mPath(pPath) {}

    // The next key that has a key behind it; false once only the last key is left.
    bool NextInner(cString& pKey)
    {
        const int slash = mPath.CharIdx(u'/', mStart);
        if (slash < 0)
            return false;
        pKey = Slice(mStart, slash);
        mStart = slash + 1;
        return true;
    }

    cString Last() const { return mStart == 0 ? mPath : Slice(mStart, mPath.Length()); }

private:
    cString Slice(int pFrom, int pTo) const
    {
        if (pTo <= pFrom)
            return cString();
        return cString(static_cast<const char16_t*>(mPath) + pFrom, pTo - pFrom);
    }

    // A copy (it shares the buffer): the path may be a string stored in a value that the walk
    // replaces.
    const cString mPath;
    int mStart = 0;
};

// Element 0 for an array value (null when it is empty), else the value itself.
const cVariant* FirstOrSelf(const cVariant& pValue)
{
    if (pValue.Type() != vtArray)
        return &pValue;
    const cCollection* elements = pValue.AsArray().Collection();
    return elements->Count() > 0 ? &elements->Items().First() : nullptr;
}

// Turns a plain value into an array whose element 0 is the old value.
void MakeArray(cVariant& pValue)
{
    cVariant old(std::move(pValue));
    pValue = EmptyArray();
    pValue.AsArray().Append() = std::move(old);
}

// How Find and the last step of FindByPath judge the value found under the key.
bool Judge(const cVariant& pValue, const cVariant*& pOut, int pIndex)
{
    if (pValue.Type() == vtArray)
    {
        if (pIndex < 0)
        {
            pOut = &pValue;
            return true;
        }
        const tItem* element = pValue.AsArray().Collection()->Items().Find(cVariantArray::IndexToKey(pIndex));
        if (!element)
            return false;
        pOut = &element->mValue;
        return true;
    }
    if (pIndex > 0)
        return false;
    pOut = &pValue;
    return true;
}

int CountOf(const cVariant& pValue)
{
    return pValue.Type() == vtArray ? pValue.AsArray().Count() : 1;
}

// What a tree's destruction gives back at its end, each kind under one hold of its pool's lock:
// a document frees its entries, strings and collections by the hundred thousand.
struct sDeferredFrees
{
    tItem* mItems = nullptr;
    void* mStrings = nullptr;
    void* mArrays = nullptr;
    void* mCollections = nullptr;
};

// The outermost collection being cleared on this thread; the collections it lets go join it.
thread_local sDeferredFrees* tDeferred = nullptr;

}  // namespace

// ---- cCollection ----------------------------------------------------------------------------

void* cCollection::operator new(size_t pSize)
{
    // A derived class of another size takes the heap.
    return pSize == sizeof(cCollection) ? DictionaryDetail::PoolOf<sizeof(cCollection)>()->Allocate() : ::operator new(pSize);
}

void cCollection::operator delete(void* pObject, size_t pSize)
{
    if (pSize != sizeof(cCollection))
        ::operator delete(pObject);
    else if (sDeferredFrees* frees = tDeferred)
    {
        // Inside a tree's destruction: given back with the rest at its end. The object is gone,
        // so its first bytes carry the link.
        std::memcpy(pObject, &frees->mCollections, sizeof(void*));
        frees->mCollections = pObject;
    }
    else
        DictionaryDetail::PoolOf<sizeof(cCollection)>()->Free(pObject);
}

void cCollection::ClearItems()
{
    sDeferredFrees own;
    sDeferredFrees* const outer = tDeferred;
    sDeferredFrees& frees = outer ? *outer : own;
    if (!outer)
        tDeferred = &own;
    mItems.ClearIntoChain(
        [&frees](cVariant& pValue) {
            pValue.ClearDeferringHolder(frees.mStrings, frees.mArrays);
            pValue.~cVariant();
        },
        frees.mItems);
    if (outer)
        return;
    tDeferred = nullptr;
    tItems::FreeChain(own.mItems);
    cVariant::FreeDeferredHolders(own.mStrings, own.mArrays);
    DictionaryDetail::PoolOf<sizeof(cCollection)>()->FreeChain(own.mCollections, 0);
}

cCollection::~cCollection()
{
    ClearItems();
}

void cCollection::Clear()
{
    ClearItems();
}

void cCollection::Delete(const cString& pKey)
{
    mItems.Remove(pKey);
}

cVariant& cCollection::InsertEmpty(const cString& pKey, bool pAsArray)
{
    if (pAsArray)
    {
        if (tItem* hi = mItems.Find(pKey))
        {
            if (hi->mValue.Type() != vtArray)
                MakeArray(hi->mValue);
            return hi->mValue.AsArray().Append();
        }
        // Just found absent: no second walk.
        return mItems.AddAbsent(pKey);
    }
    return mItems.Add(pKey);
}

void cCollection::Insert(const cString& pKey, const cVariant& pValue, bool pAsArray)
{
    if (pAsArray && mItems.Find(pKey))
    {
        // The value may be the entry that is about to become an array, or lie inside it.
        const cVariant copy(pValue);
        InsertEmpty(pKey, true) = copy;
        return;
    }
    mItems.Add(pKey, pValue);
}

cCollection* cCollection::InsertSubcollection(const cString& pKey, bool pAsArray)
{
    cCollection* sub = new cCollection();
    cVariant& value = InsertEmpty(pKey, pAsArray);
    // A new entry's or element's value is empty: it takes the reference without the checks of
    // an assignment.
    QASSERT(value.mType == vtNone);
    sub->AddRef();
    value.mType = vtCollection;
    value.mCollection = sub;
    return sub;
}

void cCollection::Set(const cString& pKey, const cVariant& pValue, int pIndex)
{
    tItem* hi = mItems.Find(pKey);
    if (!hi)
    {
        if (pIndex < 1)
        {
            mItems.Add(pKey, pValue);
            return;
        }
        cVariant& value = mItems.Add(pKey);
        value = EmptyArray();
        value.AsArray().Set(pIndex, pValue);
        return;
    }

    cVariant& value = hi->mValue;
    if (pIndex < 0 || (pIndex == 0 && value.Type() != vtArray))
    {
        value = pValue;
    }
    else if (value.Type() == vtArray)
    {
        value.AsArray().Set(pIndex, pValue);
    }
    else
    {
        // The value may be the very entry that becomes an array.
        const cVariant copy(pValue);
        MakeArray(value);
        value.AsArray().Set(pIndex, copy);
    }
}

void cCollection::SetByPath(const cString& pPath, const cVariant& pValue, int pIndex)
{
    cPathWalk walk(pPath);
    cCollection* current = this;
    // Replacing a value on the way may destroy the value being set: it is copied first.
    cVariant kept;
    const cVariant* value = &pValue;
    cString key;
    while (walk.NextInner(key))
    {
        cCollection* next = nullptr;
        if (const tItem* hi = current->mItems.Find(key))
        {
            const cVariant* found = FirstOrSelf(hi->mValue);
            if (found && found->Type() == vtCollection)
                next = found->AsCollection();
        }
        if (!next)
        {
            if (value == &pValue)
            {
                kept = pValue;
                value = &kept;
            }
            current->mItems.Remove(key);
            next = current->InsertSubcollection(key, false);
        }
        current = next;
    }
    current->Set(walk.Last(), *value, pIndex);
}

void cCollection::RemoveLast(bool)
{
    cCollection* current = this;
    while (current->Count() > 0)
    {
        cVariant& newest = current->mItems.LastValue();
        if (newest.Type() != vtArray || newest.AsArray().Count() < 2)
            break;
        current = newest.AsArray().mCollection;
    }
    if (current->Count() == 0)
        return;
    const cString key = current->mItems.Last()->mKey;
    current->mItems.Remove(key);
}

bool cCollection::Find(const cString& pKey, const cVariant*& pOut, int pIndex) const
{
    const tItem* hi = mItems.Find(pKey);
    return hi && Judge(hi->mValue, pOut, pIndex);
}

bool cCollection::FindByPath(const cString& pPath, const cVariant*& pOut, int pIndex) const
{
    cPathWalk walk(pPath);
    const cCollection* current = this;
    cString key;
    while (walk.NextInner(key))
    {
        const tItem* hi = current->mItems.Find(key);
        if (!hi)
            return false;
        const cVariant& value = hi->mValue;
        if (value.Type() == vtArray)
            current = value.AsArray().Collection();
        else if (value.Type() == vtCollection)
            current = value.AsCollection();
        else
            return false;
    }
    return current->Find(walk.Last(), pOut, pIndex);
}

int cCollection::GetArrayCount(const cString& pKey) const
{
    const tItem* hi = mItems.Find(pKey);
    return hi ? CountOf(hi->mValue) : 0;
}

int cCollection::GetArrayCountByPath(const cString& pPath) const
{
    const cVariant* value = nullptr;
    return FindByPath(pPath, value, -1) ? CountOf(*value) : 0;
}

cCollection* cCollection::FindSubcollection(const cString& pKey) const
{
    const tItem* hi = mItems.Find(pKey);
    if (!hi)
        return nullptr;
    const cVariant* value = FirstOrSelf(hi->mValue);
    return value && value->Type() == vtCollection ? value->AsCollection() : nullptr;
}

cCollection* cCollection::FindSubcollectionByPath(const cString& pPath) const
{
    const cVariant* value = nullptr;
    if (!FindByPath(pPath, value, 0))
        return nullptr;
    return value->Type() == vtCollection ? value->AsCollection() : nullptr;
}

namespace
{

// The key's value, or element 0 of an array value, when it has exactly the kind; else null.
const cVariant* OfKind(const cCollection::tItems& pItems, const cString& pKey, eVariantType pType)
{
    const tItem* hi = pItems.Find(pKey);
    if (!hi)
        return nullptr;
    const cVariant* value = FirstOrSelf(hi->mValue);
    return value && value->Type() == pType ? value : nullptr;
}

}  // namespace

bool cCollection::GetBool(const cString& pKey, bool pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtBool);
    return v ? v->AsBool() : pDefault;
}

int cCollection::GetInteger(const cString& pKey, int pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtInteger);
    return v ? v->AsInteger() : pDefault;
}

float cCollection::GetFloat(const cString& pKey, float pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtFloat);
    return v ? v->AsFloat() : pDefault;
}

double cCollection::GetDouble(const cString& pKey, double pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtDouble);
    return v ? v->AsDouble() : pDefault;
}

cVector2 cCollection::GetVector2(const cString& pKey, const cVector2& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtVector);
    return v ? v->AsVector2() : pDefault;
}

cVector3 cCollection::GetVector3(const cString& pKey, const cVector3& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtVector);
    return v ? v->AsVector3() : pDefault;
}

cVector4 cCollection::GetVector4(const cString& pKey, const cVector4& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtVector);
    return v ? v->AsVector4() : pDefault;
}

const cTransformation& cCollection::GetTransformation(const cString& pKey, const cTransformation& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtTransformation);
    return v ? v->AsTransformation() : pDefault;
}

const cColor4& cCollection::GetColor(const cString& pKey, const cColor4& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtColor);
    return v ? v->AsColor() : pDefault;
}

const cString& cCollection::GetString(const cString& pKey, const cString& pDefault) const
{
    const cVariant* v = OfKind(mItems, pKey, vtString);
    return v ? v->AsString() : pDefault;
}

const tArray<float>& cCollection::GetVector(const cString& pKey) const
{
    const cVariant* v = OfKind(mItems, pKey, vtVector);
    return v ? v->AsVector() : EmptyVector();
}

const cVariantArray& cCollection::GetArray(const cString& pKey) const
{
    const tItem* hi = mItems.Find(pKey);
    if (!hi || hi->mValue.Type() != vtArray)
        return EmptyArray();
    const cVariant* first = FirstOrSelf(hi->mValue);
    return first && first->Type() == vtArray ? first->AsArray() : EmptyArray();
}

cCollection* cCollection::Clone(bool pDeep) const
{
    std::unique_ptr<cCollection> clone(new cCollection());
    for (const tItem* hi = mItems.FirstItem(); hi; hi = hi->mOrdNext)
    {
        if (pDeep && hi->mValue.Type() == vtCollection)
            clone->mItems.Add(hi->mKey) = hi->mValue.AsCollection()->Clone(true);
        else
            clone->mItems.Add(hi->mKey, hi->mValue);
    }
    return clone.release();
}

void cCollection::Merge(const cCollection* pOther, bool pDeep)
{
    if (!pOther || pOther == this)
        return;

    // Removing one of our entries may drop the last reference on the other collection (it may
    // hang under that entry): hold one for the call. A collection nobody references yet cannot
    // be released by anything here, and a reference taken on it would delete it at the end.
    cCollection* other = const_cast<cCollection*>(pOther);
    const bool hold = other->RefCount() > 0;
    if (hold)
        other->AddRef();

    for (const tItem* hi = other->mItems.FirstItem(); hi; hi = hi->mOrdNext)
    {
        mItems.Remove(hi->mKey);
        if (pDeep && hi->mValue.Type() == vtCollection)
            mItems.Add(hi->mKey) = hi->mValue.AsCollection()->Clone(true);
        else
            mItems.Add(hi->mKey, hi->mValue);
    }

    if (hold)
        other->Release();
}

cString cCollection::GetUniqueKey(const cString& pBase, bool pAppendToLast) const
{
    if (Count() == 0)
        return pBase;
    if (pAppendToLast && mItems.Last()->mKey == pBase)
        return pBase;
    if (!ContainsKey(pBase))
        return pBase;

    for (unsigned n = 1;; ++n)
    {
        char16_t digits[11];
        digits[Digits(n, digits)] = 0;
        cString candidate = pBase + digits;
        if (!ContainsKey(candidate))
            return candidate;
    }
}

// ---- cVariantArray --------------------------------------------------------------------------

cVariantArray::cVariantArray() : mCollection(new cCollection())
{
    mCollection->AddRef();
}

// An empty source (the shared empty array, when a value becomes an array) needs no clone's walk.
cVariantArray::cVariantArray(const cVariantArray& other)
    : mCollection(other.mCollection->Count() ? other.mCollection->Clone(true) : new cCollection())
{
    mCollection->AddRef();
}

cVariantArray& cVariantArray::operator=(const cVariantArray& other)
{
    if (mCollection == other.mCollection)
        return *this;
    // Sharing the empty array that misses hand out would let a write through this array change
    // what every later miss returns: this one gets an empty collection of its own instead.
    cCollection* next = other.mCollection == EmptyArray().mCollection ? new cCollection() : other.mCollection;
    next->AddRef();
    cCollection* old = mCollection;
    mCollection = next;
    old->Release();
    return *this;
}

// Built on first use and never destroyed: a miss may be answered during static destruction,
// and the collection's items come from an allocator that may be gone by then.
const cVariantArray& cVariantArray::Empty()
{
    static const cVariantArray* const sEmpty = new cVariantArray();
    return *sEmpty;
}

cVariantArray::~cVariantArray()
{
    mCollection->Release();
}

namespace
{

// The keys of the first elements are made once and shared: every array read or built asks for
// them, and a shared buffer costs a count instead of a block. Never destroyed, like Empty(): an
// array may be used during static destruction or by a thread still running at exit.
constexpr int kSharedIndexKeys = 1024;

__attribute__((noinline)) const cString* MakeSharedIndexKeys()
{
    cString* keys = new cString[kSharedIndexKeys];
    for (int i = 0; i < kSharedIndexKeys; ++i)
    {
        char16_t digits[10];
        keys[i] = cString(digits, Digits(unsigned(i), digits));
    }
    return keys;
}

// Out of line, so that the shared keys' way saves no registers for it. The digits are written
// from the end, where they land in order.
__attribute__((noinline)) cString NewIndexKey(int pIndex)
{
    char16_t digits[10];
    char16_t* const end = digits + 10;
    char16_t* p = end;
    unsigned n = unsigned(pIndex);
    do
    {
        *--p = char16_t(u'0' + n % 10);
        n /= 10;
    } while (n);
    return cString(p, int(end - p));
}

const cString* SharedIndexKeys()
{
    static const cString* const sShared = MakeSharedIndexKeys();
    return sShared;
}

}  // namespace

cString cVariantArray::IndexToKey(int pIndex)
{
    QASSERT(pIndex >= 0);
    if (pIndex >= 0 && pIndex < kSharedIndexKeys)
        return SharedIndexKeys()[pIndex];
    return NewIndexKey(pIndex);
}

int cVariantArray::Count() const
{
    return mCollection->Count();
}

// An array's keys are "0" to Count() - 1 and only ever grow or shrink at the end, so the key of
// a new element is known to be absent: no lookup.
cVariant& cVariantArray::Append()
{
    // The entry shares the key itself, or takes over the one just made: no count goes up and
    // down again for a temporary.
    const int index = Count();
    if (index < kSharedIndexKeys)
        return mCollection->mItems.AddAbsent(SharedIndexKeys()[index]);
    return mCollection->mItems.AddAbsent(NewIndexKey(index));
}

void cVariantArray::Append(const cVariant& pValue)
{
    // Copied before the element exists: a value that holds this very array gives a copy
    // without the new element.
    cVariant copy(pValue);
    Append() = std::move(copy);
}

void cVariantArray::Set(int pIndex, const cVariant& pValue)
{
    const cString key = IndexToKey(pIndex);
    if (pIndex < 0)
        return;
    while (Count() <= pIndex)
        Append();
    mCollection->Set(key, pValue, 0);
}

void cVariantArray::RemoveLast()
{
    mCollection->RemoveLast(false);
}

const cVariant& cVariantArray::First() const
{
    return mCollection->Items().First();
}

const cVariant& cVariantArray::Last() const
{
    return mCollection->Items().LastValue();
}

const cVariant& cVariantArray::operator[](int pIndex) const
{
    const cVariant* v = nullptr;
    QASSERT(mCollection->Find(IndexToKey(pIndex), v, -1));
    return v ? *v : EmptyVariant();
}

}  // namespace Quenstrel::Common
