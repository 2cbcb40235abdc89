/*
 * Gives raw access to Linux serial ports through a reference-counted handle whose blocking reads
 * and writes another thread can end. The descriptor is non-blocking: ReadSerial and WriteSerial
 * try the transfer first and, when the driver has nothing to give or no room, wait in WaitFor,
 * which polls the port beside an eventfd. CancelSerialPort sets the closed flag and signals that
 * eventfd, but both descriptors stay open until ReleaseSerialPort drops the last reference. A
 * thread that may still be inside a call therefore needs a reference of its own.
 */
#include "Platform/Serial.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

// The kernel's termios with free input and output rates; glibc's termios has fixed rates only.
struct termios2
{
    // Order and sizes must match the kernel's structure, as TCGETS2 and TCSETS2 copy it as a block
    // of memory.
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};

struct SerialObject
{
    SerialObject(int descriptor, int cancelDescriptor) : fd(descriptor), cancel(cancelDescriptor) {}

    std::atomic<int> refs{1};
    // Goes from false to true once and is not reset, so a closed port cannot be revived; it has to
    // be opened again.
    std::atomic<bool> closed{false};
    const int fd;
    // An eventfd that stays readable once the port is closed: every poll on the port watches it.
    const int cancel;
    // Guards timeouts only. ReadSerial copies them under the lock, so a change made during a read
    // counts from the next read on.
    std::mutex timeoutLock;
    SerialTimeouts timeouts;
};

namespace
{

constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorAborted = 995;
constexpr uint32_t kErrorDevice = 1117;
constexpr tcflag_t kOtherRate = 0010000;  // BOTHER: the rate is in c_ispeed and c_ospeed
constexpr int kInputRateShift = 16;      // IBSHIFT: where an input rate of its own sits

// Tells only the state at this moment: a close may follow at once, and a call that then has to
// wait learns of it in WaitFor.
bool Usable(SerialPort p)
{
    if (!p || p->closed.load(std::memory_order_acquire))
    {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    return true;
}

int64_t NowMs()
{
    // The monotonic clock keeps deadlines right when the system's time of day is changed.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the port is ready for events, the port is closed or deadline (ms of NowMs, -1
// none) passes. 1 ready, 0 time-out, -1 closed (the last error set).
int WaitFor(SerialPort p, short events, int64_t deadline)
{
    for (;;)
    {
        int timeout = -1;
        if (deadline >= 0)
        {
            const int64_t left = deadline - NowMs();
            if (left <= 0)
                return 0;
            // poll takes an int, so a longer wait is cut to the largest one and the loop then goes
            // on with what is left.
            timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : int(left);
        }
        pollfd entries[2] = {{p->fd, events, 0}, {p->cancel, POLLIN, 0}};
        const int n = poll(entries, 2, timeout);
        // The next pass works out the remaining time anew, so signals do not lengthen the wait.
        if (n < 0 && errno == EINTR)
            continue;
        // Checked before readiness, so a close wins even when the port has data at the same
        // moment.
        if (p->closed.load(std::memory_order_acquire) || entries[1].revents)
        {
            SetLastError(kErrorAborted);
            return -1;
        }
        if (n < 0)
        {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        // Errors and hang-ups on the port count as ready too; the caller's next read or write
        // reports them. With n at 0 the loop runs again and returns 0 once the deadline is
        // reached.
        if (n > 0)
            return 1;
    }
}

// The fixed rate constant of a standard rate, 0 for any other.
speed_t StandardRate(uint32_t rate)
{
    static const struct
    {
        uint32_t rate;
        speed_t code;
    } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                  {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                  {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                  {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                  {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
                  {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                  {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& r : kRates)
        if (r.rate == rate)
            return r.code;
    // 0 is free to mean "not in the table" because it is the value of B0, which the table leaves
    // out.
    return 0;
}

bool GetTermios(SerialPort p, termios2& t)
{
    if (ioctl(p->fd, TCGETS2, &t) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

bool PutTermios(SerialPort p, const termios2& t)
{
    // TCSETS2 applies the settings at once, without waiting for queued output or dropping unread
    // input.
    if (ioctl(p->fd, TCSETS2, &t) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// What cfmakeraw does, on the kernel's structure, plus the receiver on and modem lines off.
void MakeRaw(termios2& t)
{
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Also resets size and parity to 8 bits and none, so SetSerialState must call this before it
    // sets its own. Stop bits and rate are left alone.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // With VMIN at 0 an idle port would make read return 0, which ReadSerial takes for a hang-up;
    // with 1 a non-blocking read fails with EAGAIN instead.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

SerialPort OpenSerialPort(int port, bool write)
{
    if (port < 1)
    {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    const std::string path = SerialPortPath(port);
    // O_NONBLOCK keeps open from waiting for a carrier and makes later reads and writes return
    // EAGAIN, on which WaitFor relies. O_NOCTTY keeps the port from becoming the process's
    // controlling terminal.
    const int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // TIOCEXCL keeps other users out (root passes it); flock excludes every open of ours, root
    // or not, this process included.
    termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0 || ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        close(fd);
        SetLastError(error == ENOTTY || error == EWOULDBLOCK || error == EBUSY ? kErrorAccessDenied : ErrorCodeFromErrno(error));
        return nullptr;
    }
    MakeRaw(t);
    if (ioctl(fd, TCSETS2, &t) != 0)
    {
        const int error = errno;
        close(fd);
        SetLastErrorFromErrno(error);
        return nullptr;
    }
    const int cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel < 0)
    {
        const int error = errno;
        close(fd);
        SetLastErrorFromErrno(error);
        return nullptr;
    }
    // From here the object owns both descriptors, and its first reference belongs to the caller.
    SerialPort p = new (std::nothrow) SerialObject(fd, cancel);
    if (!p)
    {
        close(fd);
        close(cancel);
        SetLastErrorFromErrno(ENOMEM);
    }
    return p;
}

void AddSerialRef(SerialPort p)
{
    // Relaxed order is enough, as the caller must already hold a reference that keeps the object
    // alive.
    if (p)
        p->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseSerialPort(SerialPort p)
{
    // fetch_sub returns the count before the drop: with two holders the first sees 2 and leaves,
    // the second sees 1 and frees. The acquire-release order makes the other holders' work on the
    // object complete before that.
    if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    close(p->fd);
    close(p->cancel);
    delete p;
}

void CancelSerialPort(SerialPort p)
{
    if (!p)
        return;
    // The exchange lets only the first of several callers signal and flush. The flag is set before
    // the eventfd is written, so a woken thread finds it set.
    if (!p->closed.exchange(true, std::memory_order_acq_rel))
    {
        const uint64_t one = 1;
        // Full only if already signalled, which is as good.
        (void)!::write(p->cancel, &one, sizeof(one));
        // Bytes queued for a far end that does not read would hold the last close.
        tcflush(p->fd, TCOFLUSH);
    }
}

// Uses up the caller's reference, so call it once per reference and do not touch p afterwards.
void CloseSerialPort(SerialPort p)
{
    if (!p)
        return;
    CancelSerialPort(p);
    ReleaseSerialPort(p);
}

bool GetSerialState(SerialPort p, SerialState& state)
{
    if (!Usable(p))
        return false;
    termios2 t;
    if (!GetTermios(p, t))
        return false;
    // Fields not filled in below keep the defaults of SerialState.
    state = SerialState();
    state.fBinary = 1;
    state.BaudRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE)
    {
    case CS5: state.ByteSize = 5; break;
    case CS6: state.ByteSize = 6; break;
    case CS7: state.ByteSize = 7; break;
    default: state.ByteSize = 8; break;
    }
    // 0 none, 1 odd, 2 even, 3 mark, 4 space. CMSPAR makes the parity bit constant, and PARODD
    // then selects mark; kParity in SetSerialState is the reverse mapping.
    if (!(t.c_cflag & PARENB))
        state.Parity = 0;
    else if (t.c_cflag & CMSPAR)
        state.Parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
        state.Parity = (t.c_cflag & PARODD) ? 1 : 2;
    state.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    state.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    return true;
}

// Checks the whole request before touching the port, then changes the current settings and writes
// them back in one step. Only rate, size, parity, parity check and stop bits are taken from state.
bool SetSerialState(SerialPort p, const SerialState& state)
{
    if (!Usable(p))
        return false;
    // A rate of 0 would be B0, which hangs the line up.
    if (int32_t(state.BaudRate) <= 0 || state.ByteSize < 5 || state.ByteSize > 8 || state.Parity > 4 ||
        (state.StopBits != 0 && state.StopBits != 2))
    {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    termios2 t;
    if (!GetTermios(p, t))
        return false;
    MakeRaw(t);
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // For example, ByteSize 7 takes kSizes[2], which is CS7.
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | kSizes[state.ByteSize - 5];
    t.c_cflag &= ~tcflag_t(PARENB | PARODD | CMSPAR | CSTOPB);
    static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
    t.c_cflag |= kParity[state.Parity];
    if (state.fParity && state.Parity != 0)
        t.c_iflag |= INPCK;
    if (state.StopBits == 2)
        t.c_cflag |= CSTOPB;
    const speed_t standard = StandardRate(state.BaudRate);
    // Clearing the input rate's own bits as well makes input follow the output rate. 9600 then
    // gets B9600, while 250000 is not in the table and gets kOtherRate with the number itself in
    // the speed fields.
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << kInputRateShift));
    t.c_cflag |= standard ? standard : kOtherRate;
    t.c_ispeed = state.BaudRate;
    t.c_ospeed = state.BaudRate;
    return PutTermios(p, t);
}

bool SetSerialQueues(SerialPort p, uint32_t, uint32_t)
{
    // The requested sizes are ignored; only the handle is checked.
    return Usable(p);
}

bool SetSerialTimeouts(SerialPort p, const SerialTimeouts& timeouts)
{
    if (!Usable(p))
        return false;
    std::lock_guard<std::mutex> lock(p->timeoutLock);
    p->timeouts = timeouts;
    return true;
}

bool GetSerialTimeouts(SerialPort p, SerialTimeouts& timeouts)
{
    if (!Usable(p))
        return false;
    std::lock_guard<std::mutex> lock(p->timeoutLock);
    timeouts = p->timeouts;
    return true;
}

// Returns the count of bytes read, which may be less than size or 0 after a time-out, or -1 with
// the last error set.
int ReadSerial(SerialPort p, void* data, uint32_t size)
{
    if (!Usable(p))
        return -1;
    SerialTimeouts timeouts;
    {
        std::lock_guard<std::mutex> lock(p->timeoutLock);
        timeouts = p->timeouts;
    }
    if (size == 0)
        return 0;
    const SerialReadPlan plan = PlanSerialRead(timeouts, size);
    const int64_t start = NowMs();
    // A negative totalMs means no overall limit, which WaitFor knows as -1.
    const int64_t totalDeadline = plan.totalMs >= 0 ? start + plan.totalMs : -1;
    unsigned char* out = static_cast<unsigned char*>(data);
    uint32_t got = 0;
    int64_t lastByte = 0;
    for (;;)
    {
        const ssize_t n = read(p->fd, out + got, size - got);
        if (n > 0)
        {
            got += uint32_t(n);
            lastByte = NowMs();
            if (got == size || plan.returnOnFirstBytes)
                return int(got);
            continue;
        }
        if (n == 0)
        {
            // The far end hung up: the device is gone, not quiet.
            SetLastError(kErrorDevice);
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
        {
            SetLastError(errno == EIO ? kErrorDevice : ErrorCodeFromErrno(errno));
            return -1;
        }
        if (plan.returnAtOnce)
            return int(got);
        int64_t deadline = totalDeadline;
        // The gap between bytes counts only after the first one. With start 1000, totalMs 500 and
        // intervalMs 50, a last byte at 1200 gives a deadline of 1250; one at 1480 would give
        // 1530, so the total's 1500 holds.
        if (plan.intervalMs >= 0 && got > 0)
        {
            const int64_t gap = lastByte + plan.intervalMs;
            deadline = deadline < 0 || gap < deadline ? gap : deadline;
        }
        const int ready = WaitFor(p, POLLIN, deadline);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return int(got);
    }
}

// Loops until the driver has taken all size bytes; they may still be queued, not yet on the line,
// when it returns.
int WriteSerial(SerialPort p, const void* data, uint32_t size)
{
    if (!Usable(p))
        return -1;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    uint32_t put = 0;
    while (put < size)
    {
        const ssize_t n = ::write(p->fd, in + put, size - put);
        if (n > 0)
        {
            put += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
        {
            SetLastError(errno == EIO ? kErrorDevice : ErrorCodeFromErrno(errno));
            return -1;
        }
        // Waits without a deadline: only room in the queue, an error or a close ends it.
        if (WaitFor(p, POLLOUT, -1) < 0)
            return -1;
    }
    return int(size);
}

}  // namespace Quenstrel::Platform
