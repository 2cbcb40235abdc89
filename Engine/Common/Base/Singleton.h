// Singletons: one object of a class in the whole process. tSingleton<T> creates its instance on
// the first Instance() call; tManualSingleton<T> only through T::Create(), and its Instance()
// never creates. Every instance is registered with cSingletonManager when its constructor has
// finished, in a table of at most 1000; DoneAll deletes them newest first, so a singleton that
// another one's constructor created outlives it.
//
// Creation, Done, DoneAll and the table are serialised by one process-wide recursive lock, which
// works during static initialisation and is never destroyed; constructors that run under it may
// use other singletons. Instance() reads the pointer without the lock: it is published with
// release semantics after the constructor has finished. Misuse (a second creation, a full
// table, a manual singleton used before Create, a table changed during DoneAll) stops at the
// breakpoint trap.
//
// A class T becomes a singleton by deriving from tSingleton<T> or tManualSingleton<T> and
// granting tSingletonBase<T> access to its constructor and destructor. Its instance pointer
// must be one object in the process whichever module uses it, so it is declared in T's header
// and defined in exactly one source file of T's module, inside namespace Quenstrel::Common:
//
//     class cFoo;
//     QUENSTREL_SINGLETON_DECLARE(cFoo)        // header, before anything calls Instance()
//     QUENSTREL_SINGLETON_DEFINE(cFoo)         // one .cpp
#pragma once

#include <atomic>

#include "Platform/Platform.h"
#include "Platform/Trap.h"

namespace Quenstrel
{
namespace Common
{

class cSingletonManager;

class QUENSTREL_COMMON_API cSingleton
{
public:
    cSingleton(const cSingleton&) = delete;
    cSingleton& operator=(const cSingleton&) = delete;

protected:
    cSingleton() = default;
    virtual ~cSingleton();

    friend class cSingletonManager;
};

class QUENSTREL_COMMON_API cSingletonManager
{
public:
    static constexpr int kMaxSingletons = 1000;

    // Enter and leave the singleton lock (recursive).
    static void Lock();
    static void Unlock();

    // Edit the table; the caller holds the lock. Adding to a full table, or removing a singleton
    // that is not there, stops at the breakpoint trap.
    static void AddSingleton(cSingleton* singleton);
    static void RemoveSingleton(cSingleton* singleton);

    // Deletes every registered singleton, newest first.
    static void DoneAll();

    // The table, oldest first; read under the lock.
    static cSingleton* sSingletons[kMaxSingletons];
    static int sSingletonCount;

    // Holds the singleton lock for a scope, also when a constructor throws.
    class cScopeLock
    {
    public:
        cScopeLock() { Lock(); }
        ~cScopeLock() { Unlock(); }
        cScopeLock(const cScopeLock&) = delete;
        cScopeLock& operator=(const cScopeLock&) = delete;
    };
};

template <class T>
class tSingletonBase : public cSingleton
{
public:
    static bool HasInstance() { return sInstance.load(std::memory_order_acquire) != nullptr; }

    // Destroys the instance if there is one; it must be in the table.
    static void Done()
    {
        cSingletonManager::cScopeLock lock;
        T* instance = sInstance.load(std::memory_order_acquire);
        if (!instance)
            return;
        cSingletonManager::RemoveSingleton(instance);
        delete static_cast<tSingletonBase*>(instance);
    }

protected:
    tSingletonBase() = default;
    ~tSingletonBase() override { sInstance.store(nullptr, std::memory_order_release); }

    // Creates and registers the instance. A throwing constructor registers nothing and the
    // exception passes on, with the lock released.
    static T* CreateInstance()
    {
        cSingletonManager::cScopeLock lock;
        if (T* existing = sInstance.load(std::memory_order_acquire))
        {
            Platform::BreakpointTrap();
            return existing;
        }
        T* instance = new T;
        sInstance.store(instance, std::memory_order_release);
        cSingletonManager::AddSingleton(instance);
        return instance;
    }

    // Defined once per T by QUENSTREL_SINGLETON_DEFINE.
    static std::atomic<T*> sInstance;
};

template <class T>
class tSingleton : public tSingletonBase<T>
{
public:
    // The instance, created on the first call.
    static T* Instance()
    {
        T* instance = tSingletonBase<T>::sInstance.load(std::memory_order_acquire);
        if (instance)
            return instance;
        cSingletonManager::cScopeLock lock;
        instance = tSingletonBase<T>::sInstance.load(std::memory_order_acquire);
        if (!instance)
            instance = tSingletonBase<T>::CreateInstance();
        return instance;
    }

protected:
    tSingleton() = default;
};

template <class T>
class tManualSingleton : public tSingletonBase<T>
{
public:
    // The instance; before Create() or after Done() this stops at the breakpoint trap.
    static T* Instance()
    {
        T* instance = tSingletonBase<T>::sInstance.load(std::memory_order_acquire);
        if (!instance)
            Platform::BreakpointTrap();
        return instance;
    }

    // Creates the instance; a second creation stops at the breakpoint trap.
    static T* Create() { return tSingletonBase<T>::CreateInstance(); }

protected:
    tManualSingleton() = default;
};

}  // namespace Common
}  // namespace Quenstrel

#define QUENSTREL_SINGLETON_DECLARE(T) \
    template <>                        \
    QUENSTREL_COMMON_API std::atomic<T*> tSingletonBase<T>::sInstance;

#define QUENSTREL_SINGLETON_DEFINE(T) \
    template <>                       \
    QUENSTREL_COMMON_API std::atomic<T*> tSingletonBase<T>::sInstance{nullptr};
