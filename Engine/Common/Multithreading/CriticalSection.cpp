/*
 * Unwinds a thread's recursive holds, on request and when a lockable object is destroyed.
 */
#include "Multithreading/CriticalSection.h"

namespace Quenstrel::Common
{

void cCriticalSection::LeaveRecursive() const
{
    // Another thread's count would not fall here, and the loop would spin.
    if (!mLock.OwnedByCaller())
        return;
    while (mLock.RecursionCount() > 0)
        mLock.Leave();
}

cThreadSafe::~cThreadSafe()
{
    if (mCriticalSection.IsHeldByCaller())
        mCriticalSection.LeaveRecursive();
    QASSERT_MSG(!mCriticalSection.IsHeld(), u"Object destroyed while another thread holds its lock.");
}

}  // namespace Quenstrel::Common
