// The shared-memory channel format and timings, shared by its two ends (cSharedMemSender and
// cSharedMemReceiver). The format is private to the library; the timings are public, so that a
// test can run both ends with short ones. A channel C with maximum payload M is the
// named mapping C + "_SharedMemory" of M + 4 bytes, holding one packet slot (the payload length,
// unsigned 32-bit little-endian, at offset 0, the payload from offset 4), and two auto-reset
// named events: C + "ProcessData", set by the sender after writing a packet, and C +
// "DataProcessed", set by the receiver once at start (after the pending packet instead, when one
// is already signalled), after each packet it consumed, and again after each idle period
// without a packet (when none is pending), since a sender that ended between taking the free
// signal and signalling its packet would otherwise hold the slot for good. Either
// side may come first; each creates the objects or opens the existing ones. A keep-alive is a
// packet of length 4 with the payload FF FF FF FF; it is never delivered.
//
// The functions keep no state and may be called from any thread; a timings value is copied into
// each end when it is made.
#pragma once

#include <cstdint>

#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Platform/NamedObject.h"

namespace Quenstrel::Common
{

// The intervals of a channel end, in milliseconds. The defaults are the channel's own; the
// engine on the other side relies on them.
struct sSharedMemTimings
{
    // Longest wait of the sender for a freed slot before a write; on time-out the packet is
    // dropped and the channel counts as disconnected.
    unsigned mSlotWaitMs = 400;
    // The sender thread writes a keep-alive after this long without a queued send.
    unsigned mKeepAliveIdleMs = 500;
    // The receiver counts the channel as disconnected after this long without a packet.
    unsigned mReceiverIdleMs = 1000;
    // How long a receiver that finds no packet pending, at its start or after an idle period,
    // waits for one before it frees the slot: a sender that took the free signal of an earlier receiver may be writing a packet
    // just then, and freeing the slot before it is signalled would let the next packet overwrite
    // it while it is read. A sender that signals its packet within this time after taking the
    // free signal never meets that.
    unsigned mStartGraceMs = 20;
};

}  // namespace Quenstrel::Common

namespace Quenstrel::Common::SharedMemChannel
{

constexpr unsigned kLengthSize = 4;
constexpr unsigned char kKeepAlive[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Creates or opens the channel's mapping, grown to at least maxDataSize + 4 bytes. Null when the
// object cannot be made or is refused (a link, another user's object, not a regular file).
Platform::NamedMapping OpenMapping(const cString& channel, unsigned maxDataSize);

// Creates or opens the auto-reset event channel + suffix, unsignalled when new. Null when it
// cannot be made or is refused, where cEvent itself would stop at an assertion.
cEvent* OpenEvent(const cString& channel, const char16_t* suffix);

// True when another process has removed the channel's objects or made any of them anew under
// its name (an engine that starts afresh may): whoever still holds these writes and waits where
// no peer is. Null objects count as not replaced.
bool Replaced(Platform::NamedMapping mapping, const cEvent* processData, const cEvent* dataProcessed);

inline uint32_t ReadLength(const unsigned char* slot)
{
    return uint32_t(slot[0]) | uint32_t(slot[1]) << 8 | uint32_t(slot[2]) << 16 | uint32_t(slot[3]) << 24;
}

inline void WriteLength(unsigned char* slot, uint32_t length)
{
    slot[0] = (unsigned char)length;
    slot[1] = (unsigned char)(length >> 8);
    slot[2] = (unsigned char)(length >> 16);
    slot[3] = (unsigned char)(length >> 24);
}

inline bool IsKeepAlive(uint32_t length, const unsigned char* payload)
{
    return length == 4 && payload[0] == 0xFF && payload[1] == 0xFF && payload[2] == 0xFF && payload[3] == 0xFF;
}

}  // namespace Quenstrel::Common::SharedMemChannel
