#include "Platform/Memory.h"

#include <cstdlib>

namespace Quenstrel::Platform
{

void* AllocateAligned(size_t pAlignment, size_t pSize)
{
    // Unlike aligned_alloc, posix_memalign takes any size.
    void* block = nullptr;
    return posix_memalign(&block, pAlignment, pSize) == 0 ? block : nullptr;
}

void FreeAligned(void* pBlock)
{
    std::free(pBlock);
}

}  // namespace Quenstrel::Platform
