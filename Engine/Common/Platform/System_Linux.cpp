/*
 * Asks sysconf at each call; a failure (-1) becomes 1, a huge count INT_MAX.
 */
#include "Platform/System.h"

#include <unistd.h>

namespace Quenstrel::Platform
{

int OnlineProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1)
        return 1;
    return count > 0x7FFFFFFF ? 0x7FFFFFFF : int(count);
}

}  // namespace Quenstrel::Platform
