// The way into the thread registry for the fatal path of cDebug, which sits below it: suspending
// and resuming the other registered threads, and the calling thread's name. cMultithreading
// installs the hook when it is created and removes it when it goes; without it there is nothing
// to suspend and every thread is "Sys".
//
// Threads: the calls may come from any thread; Install and Remove are for the registry's
// creation and destruction.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

struct sThreadHook
{
    // Suspends every registered thread but the calling one, waiting at most waitMs for the
    // registry's lock; false when nothing was suspended (no registry, or its lock did not come).
    bool (*mSuspendOthers)(uint32_t waitMs);
    // Undoes a successful mSuspendOthers.
    void (*mResumeOthers)();
    // The name of the calling thread's cThread, or null for a thread without one.
    const char16_t* (*mCurrentName)();
};

class QUENSTREL_COMMON_API cThreadHook
{
public:
    // hook must outlive its installation.
    static void Install(const sThreadHook* hook);
    // Removes hook if it is the one installed.
    static void Remove(const sThreadHook* hook);

    // True while a registry is there to ask.
    static bool IsInstalled();
    static bool SuspendOthers(uint32_t waitMs);
    static void ResumeOthers();
    // "Sys" for a thread without a cThread, and for every thread while no hook is installed.
    static const char16_t* CurrentName();
};

}  // namespace Quenstrel::Common
