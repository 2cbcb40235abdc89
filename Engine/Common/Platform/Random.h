// Random numbers from the kernel's generator (getrandom), in place of rand_s and the GUID
// generator: cMath, the vector classes, the string scrambler and cUniqueID draw from here. The
// numbers are unpredictable and need no seeding. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// Fills size bytes at buffer. Waits for the kernel's generator to be ready; a failure that
// cannot be retried is fatal, since a caller has no sane fallback for missing randomness.
QUENSTREL_COMMON_API void RandomBytes(void* buffer, size_t size);

// One uniformly distributed 32-bit number, as rand_s gives it.
QUENSTREL_COMMON_API uint32_t RandomUInt32();

}  // namespace Quenstrel::Platform
