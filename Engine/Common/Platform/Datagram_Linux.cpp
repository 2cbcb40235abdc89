#include "Platform/Datagram.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/LastError_Linux.h"
#include "Platform/Socket_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorNotSocket = 10038;
constexpr uint32_t kErrorInterrupted = 10004;

bool Usable(Socket s)
{
    if (IsSocketShutDown(s))
    {
        SetLastError(kErrorNotSocket);
        return false;
    }
    return true;
}

bool SetOption(Socket s, int level, int name, const void* value, socklen_t size)
{
    if (!Usable(s))
        return false;
    if (setsockopt(SocketDescriptor(s), level, name, value, size) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return false;
    }
    return true;
}

bool SetIntOption(Socket s, int level, int name, int value)
{
    return SetOption(s, level, name, &value, sizeof(value));
}

sockaddr_in Address(uint32_t ip, int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = ip;
    return addr;
}

// One descriptor on /dev/null for the whole process, opened with the first socket and kept:
// CloseDatagramSocket puts it in a socket's place, which needs no free slot and so cannot fail
// when the table is full. -1 when it cannot be opened.
int Placeholder()
{
    static std::atomic<int> sPlaceholder{-1};
    const int held = sPlaceholder.load(std::memory_order_acquire);
    if (held >= 0)
        return held;
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int expected = -1;
    if (sPlaceholder.compare_exchange_strong(expected, fd, std::memory_order_acq_rel))
        return fd;
    close(fd);
    return expected;
}

}  // namespace

Socket CreateUdpSocket()
{
    // Before the socket: one that could not give up its port at the close is not made.
    if (Placeholder() < 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return nullptr;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return nullptr;
    }
    return WrapSocketDescriptor(fd);
}

void CloseDatagramSocket(Socket s)
{
    if (!s)
        return;
    ShutdownSocket(s);
    // Only the last reference closes the descriptor, and until then the socket would keep its
    // port bound. A placeholder takes the descriptor's place instead: the socket goes with the
    // last call still inside it, and the number is not handed out again meanwhile.
    dup3(Placeholder(), SocketDescriptor(s), O_CLOEXEC);
    ReleaseSocket(s);
}

bool SetBroadcast(Socket s, int value)
{
    return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, value);
}

bool SetReuseAddress(Socket s, int value)
{
    return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, value);
}

bool SetReceiveBufferSize(Socket s, int bytes)
{
    return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

int ReceiveBufferSize(Socket s)
{
    if (!Usable(s))
        return -1;
    int value = 0;
    socklen_t size = sizeof(value);
    if (getsockopt(SocketDescriptor(s), SOL_SOCKET, SO_RCVBUF, &value, &size) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return -1;
    }
    // Linux reports twice the size asked for: the other half is its bookkeeping.
    return value / 2;
}

bool Bind(Socket s, uint32_t ip, int port)
{
    if (!Usable(s))
        return false;
    const sockaddr_in addr = Address(ip, port);
    if (bind(SocketDescriptor(s), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return false;
    }
    return true;
}

bool JoinMulticastGroup(Socket s, uint32_t group, uint32_t interfaceIP)
{
    if (!Usable(s))
        return false;
    ip_mreq request;
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceIP;
    if (setsockopt(SocketDescriptor(s), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0)
        return true;
    // Linux joins per interface: a second address of a joined interface finds the group there.
    if (errno == EADDRINUSE)
        return true;
    SetLastErrorFromSocketErrno(errno);
    return false;
}

int SendTo(Socket s, const void* data, uint32_t size, uint32_t ip, int port)
{
    if (!Usable(s))
        return -1;
    const sockaddr_in addr = Address(ip, port);
    for (;;)
    {
        const ssize_t n = sendto(SocketDescriptor(s), data, size, MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR && !IsSocketShutDown(s))
            continue;
        SetLastErrorFromSocketErrno(errno);
        return -1;
    }
}

int ReceiveFrom(Socket s, void* data, uint32_t size, uint32_t& ip, int& port)
{
    if (IsSocketShutDown(s))
    {
        SetLastError(s ? kErrorInterrupted : kErrorNotSocket);
        return -1;
    }
    for (;;)
    {
        sockaddr_in addr;
        socklen_t length = sizeof(addr);
        const ssize_t n = recvfrom(SocketDescriptor(s), data, size, 0, reinterpret_cast<sockaddr*>(&addr), &length);
        const int error = errno;
        // A shutdown ends the wait with a length of 0, which an empty datagram has too: the
        // handle's state tells them apart.
        if (IsSocketShutDown(s))
        {
            SetLastError(kErrorInterrupted);
            return -1;
        }
        if (n >= 0)
        {
            ip = length >= sizeof(addr) ? addr.sin_addr.s_addr : 0;
            port = length >= sizeof(addr) ? ntohs(addr.sin_port) : 0;
            return static_cast<int>(n);
        }
        if (error == EINTR || error == ECONNREFUSED)
            continue;
        SetLastErrorFromSocketErrno(error);
        return -1;
    }
}

}  // namespace Quenstrel::Platform
