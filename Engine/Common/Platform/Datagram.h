// UDP sockets of the platform layer, for the library's UDP receiver and sender: one socket
// sends to any address and receives from any, broadcast and multicast included. IPv4 only, with
// the conventions of Socket.h (addresses in network byte order, ports in host order), on the
// same reference-counted handle: AddSocketRef, ReleaseSocket, ShutdownSocket and CloseSocket of
// Socket.h apply, and so does LocalAddress.
//
// Threads: whoever holds a reference may call any function from any thread. A receive blocked
// on a handle ends as soon as any thread shuts it down or closes it; every call on a handle
// that was shut down fails with 10038 without reaching the descriptor, which stays open (and
// its number taken) until the last reference goes; CloseDatagramSocket frees the address
// before that, also when the descriptor table is full. A signal never ends a call early.
//
// Failures return false (or -1) and set the last error in the Winsock numbering.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"
#include "Platform/Socket.h"

namespace Quenstrel::Platform
{

// A new IPv4 datagram socket with one reference (the caller's); null with the last error set.
QUENSTREL_COMMON_API Socket CreateUdpSocket();

// Option values are ints as the system takes them (0 off, 1 on).
QUENSTREL_COMMON_API bool SetBroadcast(Socket s, int value);
// Address reuse lets two sockets bind one port only when both set it.
QUENSTREL_COMMON_API bool SetReuseAddress(Socket s, int value);
// Asks for a receive buffer of bytes. The system caps the size at its own limit (on Linux
// net.core.rmem_max) without failing; ReceiveBufferSize tells what was granted.
QUENSTREL_COMMON_API bool SetReceiveBufferSize(Socket s, int bytes);
// The payload bytes the receive buffer holds, -1 with the last error set.
QUENSTREL_COMMON_API int ReceiveBufferSize(Socket s);

// CloseSocket for a socket that others may still hold (a sender using a receiver's socket): the
// socket itself goes now, so its address and port are free for another bind once a call under
// way on another thread has returned (the shutdown ends a receive), while the descriptor's
// number stays taken until the last reference goes.
QUENSTREL_COMMON_API void CloseDatagramSocket(Socket s);

// Binds to ip:port (ip 0: all interfaces; port 0: a free one, LocalAddress tells which).
QUENSTREL_COMMON_API bool Bind(Socket s, uint32_t ip, int port);

// Joins multicast group on the interface that has address interfaceIP. Joining where the
// socket is joined already (a second address of one interface) counts as success.
QUENSTREL_COMMON_API bool JoinMulticastGroup(Socket s, uint32_t group, uint32_t interfaceIP);

// Sends one datagram of size bytes to ip:port: size, or -1 with the last error set (10040 for
// a datagram too large, 10013 for a broadcast without SetBroadcast).
QUENSTREL_COMMON_API int SendTo(Socket s, const void* data, uint32_t size, uint32_t ip, int port);

// Receives the next datagram into data, blocking until one comes: its length (0 for an empty
// datagram; a longer one than size is cut to size) with the sender's address in ip and port.
// -1 with the last error set on failure, and with 10004 when the handle was shut down before
// or during the call. Errors reported for earlier sends (a refused port, 10061 or 10054 on
// other systems) are not failures of a receive: it goes on waiting.
QUENSTREL_COMMON_API int ReceiveFrom(Socket s, void* data, uint32_t size, uint32_t& ip, int& port);

}  // namespace Quenstrel::Platform
