#include "Platform/Trap.h"

#include <signal.h>

namespace Quenstrel
{
namespace Platform
{

void BreakpointTrap()
{
    raise(SIGTRAP);
}

}  // namespace Platform
}  // namespace Quenstrel
