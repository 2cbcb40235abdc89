// The breakpoint trap: stops the process where a misuse of the library's own machinery is found
// (the singleton table, for one). Under a debugger it breaks in and execution may go on behind
// the call; without one the process ends by SIGTRAP, which no handler of the library catches.
// Callable from any thread.
#pragma once

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Platform
{

QUENSTREL_COMMON_API void BreakpointTrap();

}  // namespace Platform
}  // namespace Quenstrel
