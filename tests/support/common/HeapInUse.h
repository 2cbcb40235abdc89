// The bytes the process's heap has handed out and not taken back, as its allocator counts them:
// glibc's totals over every arena, or the sanitizer's allocator, which replaces glibc's under
// AddressSanitizer and ThreadSanitizer. For tests that bound what a flood of calls holds; other
// threads' allocations count too, so a bound leaves room for them. Any thread.
#pragma once

#include <cstddef>

#include "Sanitizers.h"

#if TEST_ADDRESS_SANITIZER || TEST_THREAD_SANITIZER
// The sanitizers' runtimes define it; g++ installs no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace TestSupport
{

inline size_t HeapInUse()
{
#if TEST_ADDRESS_SANITIZER || TEST_THREAD_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace TestSupport
