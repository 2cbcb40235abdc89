// cLockHolder holds a platform recursive lock for a scope, also when the scope is left by an
// exception. Base's own process-wide locks (the singleton table, the allocators, the formatting
// ring) use it: the library's critical sections live in Multithreading, which sits above Base.
// A holder belongs to the thread that made it.
#pragma once

#include "Platform/Lock.h"

namespace Quenstrel::Common
{

class cLockHolder
{
public:
    explicit cLockHolder(Platform::RecursiveLock& lock) : mLock(lock) { mLock.Enter(); }
    ~cLockHolder() { mLock.Leave(); }
    cLockHolder(const cLockHolder&) = delete;
    cLockHolder& operator=(const cLockHolder&) = delete;

private:
    Platform::RecursiveLock& mLock;
};

}  // namespace Quenstrel::Common
