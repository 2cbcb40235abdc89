/*
 * Forwards calls through one atomic pointer to a callback table, with a fallback while it is null.
 */
#include "Base/ThreadHook.h"

#include <atomic>

namespace Quenstrel::Common
{

namespace
{

std::atomic<const sThreadHook*> gHook{nullptr};

}  // namespace

void cThreadHook::Install(const sThreadHook* hook)
{
    // Release pairs with the acquire loads: whoever sees the pointer also sees the callbacks
    // filled in before.
    gHook.store(hook, std::memory_order_release);
}

void cThreadHook::Remove(const sThreadHook* hook)
{
    // If another hook has replaced this one, the exchange fails and changes only the local
    // parameter.
    gHook.compare_exchange_strong(hook, nullptr, std::memory_order_acq_rel);
}

bool cThreadHook::IsInstalled()
{
    return gHook.load(std::memory_order_acquire) != nullptr;
}

bool cThreadHook::SuspendOthers(uint32_t waitMs)
{
    const sThreadHook* hook = gHook.load(std::memory_order_acquire);
    return hook && hook->mSuspendOthers(waitMs);
}

void cThreadHook::ResumeOthers()
{
    if (const sThreadHook* hook = gHook.load(std::memory_order_acquire))
        hook->mResumeOthers();
}

const char16_t* cThreadHook::CurrentName()
{
    // Loaded once, so a concurrent Remove cannot null the pointer between test and call.
    const sThreadHook* hook = gHook.load(std::memory_order_acquire);
    const char16_t* name = hook ? hook->mCurrentName() : nullptr;
    return name ? name : u"Sys";
}

}  // namespace Quenstrel::Common
