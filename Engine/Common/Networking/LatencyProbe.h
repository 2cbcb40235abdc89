// LatencyProbe: stamp points along a message's way from the plugin's connection thread through a
// channel's sender, so that a latency benchmark can tell where the time goes. A benchmark installs
// one function; each stamp point calls it with the hop it has just passed, on the thread that
// passed it, and the function reads the clock itself. With no function installed, which is the
// program's case, a stamp point costs one relaxed load and a test.
//
// Threads: Stamp may run on any thread at once. Install before the threads that stamp start, or
// accept that a stamp racing the change goes to either function; uninstall only once none runs.
#pragma once

#include <atomic>

#include "Platform/Platform.h"

namespace Quenstrel::Common::LatencyProbe
{

enum eHop : int
{
    hopFrameRead = 0,     // the connection thread has a whole frame
    hopPacketQueued,      // a packet was queued for the sender thread
    hopSenderAwake,       // the sender thread woke for its queue
    hopSlotAcquired,      // the writer found the channel's slot free
    hopPacketWritten,     // the packet is in the slot and signalled
    hopCount
};

using tStamp = void (*)(eHop hop);

QUENSTREL_COMMON_API extern std::atomic<tStamp> gStamp;

// Null uninstalls.
inline void Install(tStamp stamp)
{
    gStamp.store(stamp, std::memory_order_release);
}

inline void Stamp(eHop hop)
{
    if (const tStamp stamp = gStamp.load(std::memory_order_relaxed))
        stamp(hop);
}

}  // namespace Quenstrel::Common::LatencyProbe
