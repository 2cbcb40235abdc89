// Object pools: reference-counted objects that are expensive to make are handed out and taken
// back for reuse. A pool derives from cObjectPoolBase and makes its objects in CreateObject;
// its objects derive from cPoolableObject. ObtainObject hands out an object whose count is 1,
// the pool's own reference; a holder AddRefs it and later Releases it, and the Release that
// brings the count back to 1 returns the object to the pool by itself (OnReturnToPool is told).
// Free objects are reused oldest returned first.
//
// Threads: every pool operation runs under the pool's lock, and the counts of the pool's objects
// change under the same lock; those of objects without a pool under one process-wide lock. The
// lock is recursive, so OnReturnToPool, CreateObject, an object's destructor and its release
// observers all run under it: they must not wait for another thread that uses the pool. A
// thread that obtains an object while another may detach should do both under the pool's lock
// (cBlockLocker on the pool) until it holds its own reference.
//
// DetachAllObtained cuts the obtained objects loose: each keeps its holders' references and is
// deleted by the last Release, and one that no holder AddRefed (its count was the pool's 1) is
// deleted at once. Destroying a pool detaches the obtained objects and deletes the free ones.
// The pool must outlive every call on its objects that is still running on another thread.
#pragma once

#include <atomic>

#include "Base/List.h"
#include "Base/Object.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cObjectPoolBase;

class QUENSTREL_COMMON_API cPoolableObject : public cReferencedObject
{
public:
    cPoolableObject() = default;
    // Deleting an object that is handed out is an assertion failure.
    ~cPoolableObject() override;
    cPoolableObject(const cPoolableObject&) = delete;
    cPoolableObject& operator=(const cPoolableObject&) = delete;

    int AddRef() override;
    // The new count. At 1, an object of a pool goes back to it; at 0 it is deleted.
    int Release() override;

    // The pool, null for a free-standing or detached object; read it under the pool's lock.
    cObjectPoolBase* Pool() const { return mPool.load(std::memory_order_acquire); }
    bool IsObtained() const { return mObtained; }

    // Guards the counts of poolable objects that have no pool. Constant-initialised and never
    // destroyed.
    static cCriticalSection sGlobalLocker;

protected:
    // Called under the pool's lock when the object goes back into its pool.
    virtual void OnReturnToPool() {}

private:
    friend class cObjectPoolBase;

    // The lock that guards the count now, entered; mPool is read again once it is held,
    // because a detach may have cleared it meanwhile.
    const cCriticalSection& EnterCountLock() const;

    std::atomic<cObjectPoolBase*> mPool{nullptr};
    bool mObtained = false;
};

class QUENSTREL_COMMON_API cObjectPoolBase : public cReferenced, public cThreadSafe
{
public:
    cObjectPoolBase() = default;
    cObjectPoolBase(const cObjectPoolBase&) = delete;
    cObjectPoolBase& operator=(const cObjectPoolBase&) = delete;

    // A free object, or a new one from CreateObject (null when that gives none); marked
    // obtained with count 1 more than its holders'.
    cPoolableObject* ObtainObject();
    // Puts an obtained object of this pool whose count is 1 back at the end of the free list.
    // Anything else is an assertion failure that changes nothing.
    void ReturnObject(cPoolableObject* pObject);
    // Deletes every free object.
    void Purge();
    // Cuts every obtained object loose (see above).
    void DetachAllObtained();

    int FreeCount() const;
    int ObtainedCount() const;

protected:
    ~cObjectPoolBase() override;

    // A new object of the pool's kind with count 0.
    virtual cPoolableObject* CreateObject() = 0;

private:
    friend class cPoolableObject;

    // ReturnObject for a caller that holds the pool's lock already.
    void ReturnHeld(cPoolableObject* pObject);

    tList<cPoolableObject*> mFreeObjects;
    tList<cPoolableObject*> mObtainedObjects;
};

}  // namespace Quenstrel::Common
