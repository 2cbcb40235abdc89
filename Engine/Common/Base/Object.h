// The root classes of the library. cObject is the base of every class whose objects receive
// callbacks (a tDelegateList target is a cObject with a cObject member function). cReferenced
// is an intrusive reference count with release observers, for objects owned by whoever holds
// references (collections, pools, curves, vsync providers); cReferencedObject is both.
//
// Reference counts are atomic, so holders on different threads never lose an update; the
// observer list is not locked and is changed only by whoever guards the object.
#pragma once

#include <atomic>

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

class QUENSTREL_COMMON_API cObject
{
public:
    cObject() = default;
    virtual ~cObject();
};

}  // namespace Common
}  // namespace Quenstrel

#include "Base/DelegateList.h"

namespace Quenstrel
{
namespace Common
{

class QUENSTREL_COMMON_API cReferenced
{
public:
    cReferenced() = default;
    cReferenced(const cReferenced&) = delete;
    cReferenced& operator=(const cReferenced&) = delete;

    // Adds one holder; returns the new count.
    virtual int AddRef();
    // Drops one holder and returns the new count. At 0 or below it calls every observer with
    // (target, this, 0) in registration order and deletes the object: the caller's pointer is
    // then dead. An observer may remove its own node during the call.
    virtual int Release();

    int RefCount() const { return mRefCount.load(std::memory_order_acquire); }

    // Told when the object goes away; the nodes belong to the object and are freed with it.
    tDelegateList<cReferenced, int> mObservers;

protected:
    virtual ~cReferenced();

private:
    std::atomic<int> mRefCount{0};
};

class QUENSTREL_COMMON_API cReferencedObject : public cObject, public cReferenced
{
public:
    cReferencedObject() = default;
    ~cReferencedObject() override;
};

}  // namespace Common
}  // namespace Quenstrel
