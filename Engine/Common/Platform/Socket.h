// TCP sockets of the platform layer, for the library's TCP client and server (and the UDP, HTTP
// and WebSocket code that builds on the same layer). IPv4 only: an address is a 32-bit value in
// network byte order (its first byte in memory is the first number of the dotted form), a port
// an int in host byte order.
//
// A Socket is an opaque, reference-counted handle; null stands for "no socket". Whoever holds a
// reference may call any function on it from any thread. The blocking calls (Connect, Accept,
// Send, Receive) restart after a signal and end as soon as any thread closes or shuts down the
// handle, also when they already block, so a connection can always be ended from outside. The
// system's descriptor stays open until the last reference goes: Linux hands out a closed
// descriptor's number again at once, so a call on a closed handle fails with 10038 (not a
// socket) instead of reaching a descriptor that someone else opened since.
//
// Failures return false (or -1) and set the last error in the Winsock numbering (LastError.h):
// 10061 refused, 10054 reset, 10048 address in use, 10038 closed handle, 11001 unknown host...
// Sends never raise SIGPIPE.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

struct SocketObject;
typedef SocketObject* Socket;

// Network start-up: makes a write to a closed peer fail instead of raising SIGPIPE. Idempotent,
// thread-safe.
QUENSTREL_COMMON_API void StartNetworking();

// A new IPv4 stream socket with one reference (the caller's); null with the last error set.
QUENSTREL_COMMON_API Socket CreateTcpSocket();

// One more reference to s (null is ignored).
QUENSTREL_COMMON_API void AddSocketRef(Socket s);
// Drops one reference; the last one closes the descriptor and frees the handle.
QUENSTREL_COMMON_API void ReleaseSocket(Socket s);
// Ends every blocking call on s now and for good (later calls fail with 10038); the handle and
// its descriptor stay until the last reference goes.
QUENSTREL_COMMON_API void ShutdownSocket(Socket s);
// ShutdownSocket, then ReleaseSocket: what an owner does to end its connection.
QUENSTREL_COMMON_API void CloseSocket(Socket s);
// Whether s was shut down or closed.
QUENSTREL_COMMON_API bool IsSocketShutDown(Socket s);

// Option values are ints as the system takes them (0 off, 1 on).
QUENSTREL_COMMON_API bool SetNoDelay(Socket s, int value);
QUENSTREL_COMMON_API bool SetKeepAlive(Socket s, int value);
// SO_LINGER: on with seconds, or off. On with 0 makes the close reset the connection.
QUENSTREL_COMMON_API bool SetLinger(Socket s, bool on, int seconds);

// Binds to ip:port with address reuse (a restarted server finds its port free despite
// connections in TIME_WAIT), then listens with the system's largest backlog (or backlog, when
// it is not negative).
QUENSTREL_COMMON_API bool BindAndListen(Socket s, uint32_t ip, int port, int backlog = -1);

// Connects to ip:port, blocking until the connection stands, fails, or s is shut down (10004
// then). A SYN that is never answered fails only by the system's time-out. A port outside
// 0..65535 fails with 10049, as it does for BindAndListen.
QUENSTREL_COMMON_API bool Connect(Socket s, uint32_t ip, int port);

// What a failed Accept means for the listener.
enum class AcceptFailure
{
    kClosed,      // the listener was shut down or is broken: stop
    kRetry,       // one peer's connection failed before it was taken: accept again
    kRetryLater,  // out of descriptors or memory: accept again after a pause
};

// The next connection of listening socket s, with one reference for the caller; null with the
// last error set and *failure (when given) telling what to do. Blocks until a connection comes
// or s is shut down.
QUENSTREL_COMMON_API Socket Accept(Socket s, AcceptFailure* failure = nullptr);

// Whether count more descriptors can be opened now; false with the last error set (EMFILE's
// 10024) when the table is that close to full.
QUENSTREL_COMMON_API bool HasFreeDescriptors(unsigned count);

// Sends all size bytes unless the connection fails or s is shut down first. Returns size, or
// -1 with the last error set (what part was sent is then unknown).
QUENSTREL_COMMON_API int Send(Socket s, const void* data, uint32_t size);
// Sends what the system takes now without waiting: the count (0 when nothing fits), or -1 with
// the last error set.
QUENSTREL_COMMON_API int TrySend(Socket s, const void* data, uint32_t size);
// Receives up to size bytes as they come: their count, 0 when the peer closed or s was shut
// down, -1 with the last error set.
QUENSTREL_COMMON_API int Receive(Socket s, void* data, uint32_t size);

// The socket's own and its peer's address. False with the last error set, as a connection
// reset before the call makes the peer's query fail.
QUENSTREL_COMMON_API bool LocalAddress(Socket s, uint32_t& ip, int& port);
QUENSTREL_COMMON_API bool PeerAddress(Socket s, uint32_t& ip, int& port);

}  // namespace Quenstrel::Platform
