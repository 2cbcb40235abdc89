#include "Base/Object.h"

namespace Quenstrel
{
namespace Common
{

cObject::~cObject() = default;

int cReferenced::AddRef()
{
    return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int cReferenced::Release()
{
    // acq_rel: the deleting thread must see every write the other holders made before their
    // own Release.
    const int count = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count > 0)
        return count;
    mObservers.Invoke(this, 0);
    delete this;
    return count;
}

cReferenced::~cReferenced()
{
    // Nodes may have been added by a program; they are freed here, inside the library.
    mObservers.Clear();
}

cReferencedObject::~cReferencedObject() = default;

}  // namespace Common
}  // namespace Quenstrel
