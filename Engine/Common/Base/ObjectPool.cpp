#include "Base/ObjectPool.h"

namespace Quenstrel::Common
{

cCriticalSection cPoolableObject::sGlobalLocker;

cPoolableObject::~cPoolableObject()
{
    QASSERT(!mObtained);
}

const cCriticalSection& cPoolableObject::EnterCountLock() const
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
    if (tListItem<cPoolableObject*>* first = mFreeObjects.First())
    {
        object = first->mValue;
        mFreeObjects.Remove(object);
    }
    else
    {
        object = CreateObject();
        QASSERT(object);
        if (!object)
            return nullptr;
        object->AddRef();
        object->mPool.store(this, std::memory_order_release);
    }
    object->mObtained = true;
    mObtainedObjects.Append(object);
    return object;
}

void cObjectPoolBase::ReturnObject(cPoolableObject* pObject)
{
    cBlockLocker lock(this);
    ReturnHeld(pObject);
}

void cObjectPoolBase::ReturnHeld(cPoolableObject* pObject)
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
    mObtainedObjects.Remove(pObject);
    mFreeObjects.Append(pObject);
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
