// Facts about the machine for cSystemInfo. Every function may be called from any thread.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// The number of processors online when the call is made, at least 1.
QUENSTREL_COMMON_API int OnlineProcessorCount();

}  // namespace Quenstrel::Platform
