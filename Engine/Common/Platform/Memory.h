// Heap blocks at an alignment of the caller's choice, for pools that find a block from the
// address of an item inside it (cItemPool). Thread-safe, as the heap is.
#pragma once

#include <cstddef>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// pSize bytes at an address that is a multiple of pAlignment (a power of two, at least the size
// of a pointer); the size need not be a multiple of the alignment. Null when the heap has none.
QUENSTREL_COMMON_API void* AllocateAligned(size_t pAlignment, size_t pSize);

// Gives back a block of AllocateAligned; null does nothing.
QUENSTREL_COMMON_API void FreeAligned(void* pBlock);

}  // namespace Quenstrel::Platform
