/*
 * Keeps three process-wide function pointers and forwards each call to the one installed, so code
 * below the logger never links to it. A call loads its pointer once, tests that copy and calls
 * through it, so a removal in between cannot make it call null. The release stores pair with these
 * acquire loads.
 */
#include "Base/LogHook.h"

#include <atomic>

namespace Quenstrel::Common
{

namespace
{

std::atomic<cLogHook::Function> gFunction{nullptr};
std::atomic<cLogHook::IndentFunction> gIndent{nullptr};
std::atomic<cLogHook::ThreadGoneFunction> gThreadGone{nullptr};

}  // namespace

void cLogHook::Install(Function function)
{
    gFunction.store(function, std::memory_order_release);
}

void cLogHook::Remove(Function function)
{
    // Clears the slot only while it still holds function: after Install(A) and Install(B),
    // Remove(A) leaves B. On a mismatch the exchange overwrites only the by-value parameter.
    gFunction.compare_exchange_strong(function, nullptr, std::memory_order_acq_rel);
}

bool cLogHook::IsInstalled()
{
    return gFunction.load(std::memory_order_acquire) != nullptr;
}

bool cLogHook::Log(int code, eLogLevel level, const cString& message, const char16_t* source, int32_t waitMs)
{
    const Function function = gFunction.load(std::memory_order_acquire);
    // Short-circuits to false when nothing is installed.
    return function && function(code, level, message, source, waitMs);
}

void cLogHook::InstallIndent(IndentFunction function)
{
    gIndent.store(function, std::memory_order_release);
}

void cLogHook::RemoveIndent(IndentFunction function)
{
    gIndent.compare_exchange_strong(function, nullptr, std::memory_order_acq_rel);
}

void cLogHook::Indent()
{
    if (const IndentFunction function = gIndent.load(std::memory_order_acquire))
        function(true);
}

void cLogHook::Outdent()
{
    if (const IndentFunction function = gIndent.load(std::memory_order_acquire))
        function(false);
}

void cLogHook::InstallThreadGone(ThreadGoneFunction function)
{
    gThreadGone.store(function, std::memory_order_release);
}

void cLogHook::RemoveThreadGone(ThreadGoneFunction function)
{
    gThreadGone.compare_exchange_strong(function, nullptr, std::memory_order_acq_rel);
}

void cLogHook::ThreadGone(const void* thread)
{
    if (const ThreadGoneFunction function = gThreadGone.load(std::memory_order_acquire))
        function(thread);
}

}  // namespace Quenstrel::Common
