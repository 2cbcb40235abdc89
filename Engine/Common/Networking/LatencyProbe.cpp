/*
 * Holds the one process-wide hook that the inline install and stamp functions share.
 */
#include "Networking/LatencyProbe.h"

namespace Quenstrel::Common::LatencyProbe
{

std::atomic<tStamp> gStamp{nullptr};

}  // namespace Quenstrel::Common::LatencyProbe
