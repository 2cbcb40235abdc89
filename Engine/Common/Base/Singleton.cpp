#include "Base/Singleton.h"

#include "Multithreading/CriticalSection.h"

namespace Quenstrel
{
namespace Common
{

cSingleton* cSingletonManager::sSingletons[kMaxSingletons] = {};
int cSingletonManager::sSingletonCount = 0;

namespace
{

// Constant-initialised and never torn down, so singletons created by static constructors of any
// module, and destroyed after main returns, always find it.
cCriticalSection sLocker;

}  // namespace

cSingleton::~cSingleton() = default;

void cSingletonManager::Lock()
{
    sLocker.Enter();
}

void cSingletonManager::Unlock()
{
    sLocker.Leave();
}

void cSingletonManager::AddSingleton(cSingleton* singleton)
{
    if (sSingletonCount >= kMaxSingletons)
    {
        Platform::BreakpointTrap();
        return;
    }
    sSingletons[sSingletonCount++] = singleton;
}

void cSingletonManager::RemoveSingleton(cSingleton* singleton)
{
    for (int i = 0; i < sSingletonCount; ++i)
    {
        if (sSingletons[i] == singleton)
        {
            for (int j = i + 1; j < sSingletonCount; ++j)
                sSingletons[j - 1] = sSingletons[j];
            --sSingletonCount;
            return;
        }
    }
    Platform::BreakpointTrap();
}

void cSingletonManager::DoneAll()
{
    cScopeLock lock;
    while (sSingletonCount > 0)
    {
        const int index = --sSingletonCount;
        cSingleton* singleton = sSingletons[index];
        if (!singleton)
            continue;
        delete singleton;
        // A destructor that creates or destroys a singleton would make this walk skip or
        // repeat entries.
        if (sSingletonCount != index)
            Platform::BreakpointTrap();
    }
}

}  // namespace Common
}  // namespace Quenstrel
