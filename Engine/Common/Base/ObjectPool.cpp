#include "Base/ObjectPool.h"

namespace Quenstrel::Common
{

cCriticalSection cPoolableObject::sGlobalLocker;

cPoolableObject::~cPoolableObject()
{
    QASSERT(!mObtained);
}

// Both helpers are inline so that the calls of this file take them in place: an exported
// function that is not would be called through the symbol table on every count change.
__attribute__((always_inline)) inline const cCriticalSection& cPoolableObject::EnterCountLock() const
{
    for (;;)
    {
        cObjectPoolBase* pool = mPool.load(std::memory_order_acquire);
        const cCriticalSection& lock = pool ? pool->CriticalSection() : sGlobalLocker;
        lock.Enter();
        if (mPool.load(std::memory_order_acquire) == pool)
            return lock;
        lock.Leave();
    }
}

__attribute__((always_inline)) inline void cObjectPoolBase::ReturnHeld(cPoolableObject* pObject)
{
    QASSERT(pObject);
    if (!pObject)
        return;
    // Each check stops the return: a half-done one would leave the object in both lists, or
    // free while a holder still uses it.
    const bool ours = pObject->mPool == this;
    QASSERT(pObject->mPool == this);
    const bool obtained = ours && pObject->mObtained;
    if (ours)
        QASSERT(pObject->mObtained);
    const bool single = obtained && pObject->RefCount() == 1;
    if (obtained)
        QASSERT(pObject->RefCount() == 1);
    if (!single)
        return;

    pObject->OnReturnToPool();
    pObject->mObtained = false;
    // An object is on the obtained list once; the latest obtained, near the end, are the ones
    // most often returned.
    for (tListItem<cPoolableObject*>* item = mObtainedObjects.Last(); item; item = item->mPrev)
        if (item->mValue == pObject)
        {
            mObtainedObjects.MoveToEnd(item, mFreeObjects);
            return;
        }
}

int cPoolableObject::AddRef()
{
    const cCriticalSection& lock = EnterCountLock();
    const int count = cReferencedObject::AddRef();
    lock.Leave();
    return count;
}

int cPoolableObject::Release()
{
    const cCriticalSection& lock = EnterCountLock();
    cObjectPoolBase* pool = mPool.load(std::memory_order_relaxed);
    // At 0 this deletes the object: nothing of it is touched afterwards.
    const int count = cReferencedObject::Release();
    if (count == 1 && pool)
        pool->ReturnHeld(this);
    lock.Leave();
    return count;
}

cObjectPoolBase::~cObjectPoolBase()
{
    DetachAllObtained();
    // Free objects would otherwise outlive the pool with a pointer to it.
    Purge();
}

cPoolableObject* cObjectPoolBase::ObtainObject()
{
    cBlockLocker lock(this);
    cPoolableObject* object = nullptr;
    // A reused object takes its node along to the obtained list: no node is freed and made
    // again, so the allocator's lock stays out of the cycle.
    if (tListItem<cPoolableObject*>* first = mFreeObjects.First())
    {
        object = first->mValue;
        mFreeObjects.MoveToEnd(first, mObtainedObjects);
    }
    else
    {
        object = CreateObject();
        QASSERT(object);
        if (!object)
            return nullptr;
        object->AddRef();
        object->mPool.store(this, std::memory_order_release);
        mObtainedObjects.Append(object);
    }
    object->mObtained = true;
    return object;
}

void cObjectPoolBase::ReturnObject(cPoolableObject* pObject)
{
    cBlockLocker lock(this);
    ReturnHeld(pObject);
}

void cObjectPoolBase::Purge()
{
    cBlockLocker lock(this);
    while (tListItem<cPoolableObject*>* first = mFreeObjects.First())
    {
        cPoolableObject* object = first->mValue;
        mFreeObjects.Remove(object);
        // Loose first: should a holder still count on it against the rules, it dies with
        // that holder instead of coming back to a pool that may be gone.
        object->mPool.store(nullptr, std::memory_order_release);
        object->Release();
    }
}

void cObjectPoolBase::DetachAllObtained()
{
    cBlockLocker lock(this);
    for (tListIterator<cPoolableObject*> it(mObtainedObjects); it.IsValid(); it.Next())
    {
        cPoolableObject* object = it.Value();
        object->mPool.store(nullptr, std::memory_order_release);
        object->mObtained = false;
        object->Release();
    }
    mObtainedObjects.Clear();
}

int cObjectPoolBase::FreeCount() const
{
    cBlockLocker lock(this);
    return mFreeObjects.Count();
}

int cObjectPoolBase::ObtainedCount() const
{
    cBlockLocker lock(this);
    return mObtainedObjects.Count();
}

}  // namespace Quenstrel::Common
