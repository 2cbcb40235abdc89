#include "Platform/Socket.h"
#include "Platform/Socket_Linux.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <vector>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

struct SocketObject
{
    explicit SocketObject(int descriptor) : fd(descriptor) {}

    std::atomic<int> refs{1};
    std::atomic<bool> shut{false};
    // Orders a shutdown against the start of a connect: a connect begun on a socket that was
    // already shut down would not notice it.
    std::mutex startLock;
    const int fd;
};

namespace
{

constexpr uint32_t kErrorNotSocket = 10038;
constexpr uint32_t kErrorInterrupted = 10004;
constexpr uint32_t kErrorAddressNotAvailable = 10049;
// The most slots HasFreeDescriptors looks for with one poll at the top of the table.
constexpr unsigned kTopSlotsChecked = 64;

Socket Wrap(int fd)
{
    Socket s = new (std::nothrow) SocketObject(fd);
    if (!s)
    {
        close(fd);
        SetLastErrorFromSocketErrno(ENOMEM);
    }
    return s;
}

// A handle that was shut down is refused before its descriptor is touched.
bool Usable(Socket s)
{
    if (!s || s->shut.load(std::memory_order_acquire))
    {
        SetLastError(kErrorNotSocket);
        return false;
    }
    return true;
}

bool SetIntOption(Socket s, int level, int name, int value)
{
    if (!Usable(s))
        return false;
    if (setsockopt(s->fd, level, name, &value, sizeof(value)) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return false;
    }
    return true;
}

// A port outside 0..65535 would be cut to another one.
bool ValidPort(int port)
{
    if (port >= 0 && port <= 65535)
        return true;
    SetLastError(kErrorAddressNotAvailable);
    return false;
}

void FillAddress(sockaddr_in& addr, uint32_t ip, int port)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = ip;
}

bool SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

void StartNetworking()
{
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

Socket CreateTcpSocket()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return nullptr;
    }
    return Wrap(fd);
}

void AddSocketRef(Socket s)
{
    if (s)
        s->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSocket(Socket s)
{
    if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    close(s->fd);
    delete s;
}

void ShutdownSocket(Socket s)
{
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->startLock);
    if (s->shut.exchange(true, std::memory_order_acq_rel))
        return;
    // Wakes every call blocked on the socket: a receive or send returns, a listening socket stops
    // listening (its accept fails) and a connect still waiting for its SYN is abandoned.
    shutdown(s->fd, SHUT_RDWR);
}

void CloseSocket(Socket s)
{
    ShutdownSocket(s);
    ReleaseSocket(s);
}

bool IsSocketShutDown(Socket s)
{
    return !s || s->shut.load(std::memory_order_acquire);
}

bool SetNoDelay(Socket s, int value)
{
    return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, value);
}

bool SetKeepAlive(Socket s, int value)
{
    return SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, value);
}

bool SetLinger(Socket s, bool on, int seconds)
{
    if (!Usable(s))
        return false;
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return false;
    }
    return true;
}

bool BindAndListen(Socket s, uint32_t ip, int port, int backlog)
{
    if (!ValidPort(port) || !SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1))
        return false;
    sockaddr_in addr;
    FillAddress(addr, ip, port);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(s->fd, backlog < 0 ? SOMAXCONN : backlog) != 0)
    {
        SetLastErrorFromSocketErrno(errno);
        return false;
    }
    return true;
}

bool Connect(Socket s, uint32_t ip, int port)
{
    if (!s)
    {
        SetLastError(kErrorNotSocket);
        return false;
    }
    if (!ValidPort(port))
        return false;
    sockaddr_in addr;
    FillAddress(addr, ip, port);
    {
        // Started without blocking under the lock, so a shutdown either comes first and is seen
        // here, or comes later and abandons the attempt that the wait below then sees end.
        std::lock_guard<std::mutex> lock(s->startLock);
        if (!Usable(s))
            return false;
        if (!SetBlocking(s->fd, false))
        {
            SetLastErrorFromSocketErrno(errno);
            return false;
        }
        if (connect(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        {
            SetBlocking(s->fd, true);
            return true;
        }
        if (errno != EINPROGRESS && errno != EINTR)
        {
            SetLastErrorFromSocketErrno(errno);
            SetBlocking(s->fd, true);
            return false;
        }
    }
    pollfd entry{s->fd, POLLOUT, 0};
    while (poll(&entry, 1, -1) < 0)
    {
        if (errno != EINTR)
        {
            SetLastErrorFromSocketErrno(errno);
            return false;
        }
    }
    if (s->shut.load(std::memory_order_acquire))
    {
        SetLastError(kErrorInterrupted);
        return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    SetBlocking(s->fd, true);
    if (error != 0)
    {
        SetLastErrorFromSocketErrno(error);
        return false;
    }
    return true;
}

bool HasFreeDescriptors(unsigned count)
{
    // Where the last count slots below the limit are all free, so are count slots at least,
    // wherever the lowest ones are: one poll, which marks each closed descriptor, tells it. Holes
    // lower in the table say nothing of the rest, so otherwise the slots are counted by taking
    // them, as a client's events would; all but the first are copies of it, which only take a
    // slot, where each new eventfd is a file of its own to make and to free.
    rlimit limit{};
    if (count > 0 && count <= kTopSlotsChecked && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= count &&
        limit.rlim_cur <= rlim_t(INT_MAX))
    {
        pollfd slots[kTopSlotsChecked];
        for (unsigned i = 0; i < count; ++i)
            slots[i] = pollfd{int(limit.rlim_cur) - 1 - int(i), 0, 0};
        if (poll(slots, count, 0) >= 0)
        {
            unsigned closed = 0;
            for (unsigned i = 0; i < count; ++i)
                closed += (slots[i].revents & POLLNVAL) ? 1 : 0;
            if (closed == count)
                return true;
        }
    }
    std::vector<int> taken;
    taken.reserve(count);
    bool free = true;
    while (taken.size() < count)
    {
        const int fd = taken.empty() ? eventfd(0, EFD_CLOEXEC) : fcntl(taken.front(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
        {
            SetLastErrorFromSocketErrno(errno);
            free = false;
            break;
        }
        taken.push_back(fd);
    }
    for (int fd : taken)
        close(fd);
    return free;
}

Socket Accept(Socket s, AcceptFailure* failure)
{
    if (failure)
        *failure = AcceptFailure::kClosed;
    if (!Usable(s))
        return nullptr;
    for (;;)
    {
        const int fd = accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return Wrap(fd);
        const int error = errno;
        if (error == EINTR && !s->shut.load(std::memory_order_acquire))
            continue;
        SetLastErrorFromSocketErrno(error);
        if (failure && !s->shut.load(std::memory_order_acquire))
        {
            switch (error)
            {
            // One peer's connection failed before it was taken, or the network went: the
            // listener itself is fine.
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
            case EPERM:
            case EAGAIN:
                *failure = AcceptFailure::kRetry;
                break;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                *failure = AcceptFailure::kRetryLater;
                break;
            default:
                break;
            }
        }
        return nullptr;
    }
}

int Send(Socket s, const void* data, uint32_t size)
{
    if (!Usable(s))
        return -1;
    const char* p = static_cast<const char*>(data);
    uint32_t left = size;
    while (left > 0)
    {
        const ssize_t n = send(s->fd, p, left, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR && !s->shut.load(std::memory_order_acquire))
                continue;
            SetLastErrorFromSocketErrno(errno);
            return -1;
        }
        p += n;
        left -= static_cast<uint32_t>(n);
    }
    return static_cast<int>(size);
}

int TrySend(Socket s, const void* data, uint32_t size)
{
    if (!Usable(s))
        return -1;
    for (;;)
    {
        const ssize_t n = send(s->fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == EINTR && !s->shut.load(std::memory_order_acquire))
            continue;
        SetLastErrorFromSocketErrno(errno);
        return -1;
    }
}

int Receive(Socket s, void* data, uint32_t size)
{
    if (!Usable(s))
        return -1;
    for (;;)
    {
        const ssize_t n = recv(s->fd, data, size, 0);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR && !s->shut.load(std::memory_order_acquire))
            continue;
        SetLastErrorFromSocketErrno(errno);
        return -1;
    }
}

bool LocalAddress(Socket s, uint32_t& ip, int& port)
{
    if (!Usable(s))
        return false;
    sockaddr_in addr;
    socklen_t length = sizeof(addr);
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || length != sizeof(addr))
    {
        SetLastErrorFromSocketErrno(length != sizeof(addr) ? EINVAL : errno);
        return false;
    }
    ip = addr.sin_addr.s_addr;
    port = ntohs(addr.sin_port);
    return true;
}

bool PeerAddress(Socket s, uint32_t& ip, int& port)
{
    if (!Usable(s))
        return false;
    sockaddr_in addr;
    socklen_t length = sizeof(addr);
    if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 || length != sizeof(addr))
    {
        SetLastErrorFromSocketErrno(length != sizeof(addr) ? EINVAL : errno);
        return false;
    }
    ip = addr.sin_addr.s_addr;
    port = ntohs(addr.sin_port);
    return true;
}

// --- for the layer's other socket modules (Socket_Linux.h) --------------------------------------

int SocketDescriptor(Socket s)
{
    return s->fd;
}

Socket WrapSocketDescriptor(int fd)
{
    return Wrap(fd);
}

}  // namespace Quenstrel::Platform
