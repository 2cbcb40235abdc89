// EngineStandIn: a stand-in for the engine on the shared-memory channels, written from the
// channel's binding on Linux with plain POSIX calls only, so that it checks the library's
// channel classes independently of their code.
//
// The binding: named objects are files in QUENSTREL_IPC_DIR (default /dev/shm), created 0600 and
// opened without following links. A channel C with maximum payload M is the regular file
// "C_SharedMemory" of at least M + 4 bytes (grown under flock, mapped whole and shared; bytes
// 0-3 the payload length, unsigned 32-bit little-endian, the payload from byte 4) and the FIFOs
// "CProcessData" and "CDataProcessed", auto-reset events: set = write one byte, a wait = poll
// then drain every pending byte. The receiver sets DataProcessed once at start and after each
// packet (when a packet is already signalled at start, after reading it instead); the sender
// waits up to 400 ms for DataProcessed before each write and then sets
// ProcessData. A keep-alive is length 4 with payload FF FF FF FF.
//
// Usage: EngineStandIn [--receive CHANNEL MAX] [--send CHANNEL MAX] [--script FILE]
//                      [--write-timeout MS] [--clock-us]
// It receives on the --receive channel and sends on the --send channel (either or both). The
// script comes from FILE, or else from standard input, read as it arrives; packets are received
// all the while. One command per line; empty lines and lines starting with "#" are skipped:
//
//   send HEX             send a packet (HEX: pairs of hex digits, spaces allowed, may be empty)
//   sendlen N HEX        send HEX but write N into the length field (a lying peer)
//   wait MS              let MS milliseconds pass
//   expect MS HEX        wait up to MS for a packet whose payload is HEX among those received
//                        since the last match; packets before it are passed over. Failing ends
//                        the program with exit code 1
//   keepalive MS         from now on send a keep-alive after MS without a send (0: stop)
//   hold HEX             once a packet whose payload is HEX has been received, stop reading: the
//                        slot is not freed, as by an engine busy elsewhere, until "release"
//   release              free the slot held since "hold" (or forget a hold not reached yet)
//   flood N [US]         send N packets of MAX bytes without pause, the Kth (from 0) holding K as
//                        a 32-bit little-endian word repeated (the last word may be cut short);
//                        each write holds the free signal US microseconds (default 0) before
//                        it signals the packet, as a slow writer would. Reports only drops and
//                        the end (see below)
//   exit CODE            end now with exit code CODE
//
// The end of the script ends the program (exit code 0). Every event is one line on standard
// output, starting with the milliseconds since start (with --clock-us: CLOCK_MONOTONIC in
// microseconds, the clock the other stand-in stamps with):
//
//   T ready                      the channels are open (the slot is free, or a pending packet is read next)
//   T recv LEN HEX               a packet arrived (keep-alives too: "recv 4 FFFFFFFF")
//   T oversize LEN               a length above MAX arrived: dropped, the slot freed
//   T sent LEN                   a packet was written and ProcessData set
//   T timeout                    DataProcessed did not come in time: the packet was dropped
//   T dropped K                  packet K of a flood timed out
//   T flooded N doubles D        a flood ended; D writes found the slot signalled free again
//                                before their own packet was signalled: a second free signal,
//                                which lets the next write overwrite a packet before or while
//                                it is read
//   T expect-ok HEX | T expect-failed HEX
//   T hold-armed | T holding | T released
//                                a hold was taken up, the slot was kept after its packet, or freed
//   T error TEXT                 a setup or script error (exit code 2)
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Hex.h"

namespace
{

using Bytes = std::vector<unsigned char>;
using TestSupport::Hex;
using TestSupport::HexCase;
using TestSupport::ParseHex;

int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t gStart = NowMs();
bool gClockUs = false;

void Report(const char* format, ...)
{
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long stamp = gClockUs ? (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000 : (long long)(NowMs() - gStart);
    printf("%lld %s\n", stamp, line);
    fflush(stdout);
}

[[noreturn]] void Fatal(const std::string& text)
{
    Report("error %s", text.c_str());
    exit(2);
}

std::string ObjectPath(const std::string& name)
{
    const char* dir = getenv("QUENSTREL_IPC_DIR");
    return std::string(dir && *dir ? dir : "/dev/shm") + "/" + name;
}

void CheckOwnedAndType(int fd, bool fifo, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (fifo ? !S_ISFIFO(st.st_mode) : !S_ISREG(st.st_mode)))
        Fatal("refused object " + path);
}

// An auto-reset named event.
int OpenEvent(const std::string& name)
{
    std::string path = ObjectPath(name);
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        Fatal("mkfifo " + path + ": " + strerror(errno));
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        Fatal("open " + path + ": " + strerror(errno));
    CheckOwnedAndType(fd, true, path);
    return fd;
}

void SetEvent(int fd)
{
    unsigned char one = 1;
    // A full pipe means the event is set already.
    while (write(fd, &one, 1) < 0 && errno == EINTR) {}
}

// Consumes the event when it is set; false when another waiter took it first.
bool ConsumeEvent(int fd)
{
    unsigned char buffer[256];
    bool consumed = false;
    for (;;)
    {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            consumed = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return consumed;
    }
}

struct Channel
{
    std::string mName;
    uint32_t mMax = 0;
    unsigned char* mView = nullptr;
    int mProcessData = -1;
    int mDataProcessed = -1;

    bool Open() const { return mView != nullptr; }

    void Create(const std::string& name, uint32_t max)
    {
        mName = name;
        mMax = max;
        std::string path = ObjectPath(name + "_SharedMemory");
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            Fatal("open " + path + ": " + strerror(errno));
        CheckOwnedAndType(fd, false, path);
        flock(fd, LOCK_EX);
        struct stat st;
        fstat(fd, &st);
        size_t size = size_t(st.st_size);
        if (size < size_t(max) + 4)
        {
            size = size_t(max) + 4;
            if (ftruncate(fd, off_t(size)) != 0)
                Fatal("ftruncate " + path);
        }
        flock(fd, LOCK_UN);
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
            Fatal("mmap " + path);
        close(fd);
        mView = static_cast<unsigned char*>(view);
        mProcessData = OpenEvent(name + "ProcessData");
        mDataProcessed = OpenEvent(name + "DataProcessed");
    }
};

Channel gIn, gOut;  // we receive on gIn, send on gOut
int gWriteTimeout = 400;
int gKeepAlive = 0;
int64_t gLastSend = 0;
std::deque<Bytes> gReceived;  // packets not yet passed by an expect
Bytes gHoldAfter;
bool gHoldArmed = false;  // a hold waits for its packet
bool gHolding = false;    // the slot is kept: nothing more can arrive

int gScriptFd = -1;  // standard input while the script still comes from there
std::string gScriptBuffer;
bool gScriptEnded = false;

void ReadPacket()
{
    uint32_t length;
    std::memcpy(&length, gIn.mView, 4);  // read once; the peer may change it meanwhile
    if (length > gIn.mMax)
        Report("oversize %u", length);
    else
    {
        Bytes packet(gIn.mView + 4, gIn.mView + 4 + length);
        Report("recv %u %s", length, Hex(packet.data(), packet.size(), HexCase::Upper).c_str());
        const bool hold = gHoldArmed && packet == gHoldAfter;
        gReceived.push_back(std::move(packet));
        if (hold)
        {
            gHoldArmed = false;
            gHolding = true;
            Report("holding");
            return;
        }
    }
    SetEvent(gIn.mDataProcessed);
}

enum class Woken { Deadline, Packet, Slot, Script };

// Serves the receiving channel until something of interest happens or the deadline (absolute,
// -1 for none) passes. With watchSlot, a consumed DataProcessed of the sending channel counts.
Woken Pump(int64_t deadline, bool watchSlot)
{
    for (;;)
    {
        pollfd fds[3];
        int n = 0, inIdx = -1, slotIdx = -1, scriptIdx = -1;
        if (gIn.Open())
            fds[inIdx = n++] = {gIn.mProcessData, POLLIN, 0};
        if (watchSlot)
            fds[slotIdx = n++] = {gOut.mDataProcessed, POLLIN, 0};
        if (gScriptFd >= 0 && !watchSlot)
            fds[scriptIdx = n++] = {gScriptFd, POLLIN, 0};
        int timeout = -1;
        if (deadline >= 0)
        {
            int64_t left = deadline - NowMs();
            if (left <= 0)
                return Woken::Deadline;
            timeout = int(left);
        }
        int r = poll(fds, nfds_t(n), timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            Fatal(std::string("poll: ") + strerror(errno));
        if (r == 0)
            continue;  // the deadline check above returns
        if (inIdx >= 0 && (fds[inIdx].revents & POLLIN) && ConsumeEvent(gIn.mProcessData))
        {
            ReadPacket();
            return Woken::Packet;
        }
        if (slotIdx >= 0 && (fds[slotIdx].revents & POLLIN) && ConsumeEvent(gOut.mDataProcessed))
            return Woken::Slot;
        if (scriptIdx >= 0 && fds[scriptIdx].revents)
        {
            char buffer[4096];
            ssize_t got = read(gScriptFd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                gScriptFd = -1;
                gScriptEnded = true;
            }
            else
                gScriptBuffer.append(buffer, size_t(got));
            return Woken::Script;
        }
    }
}

void SendPacket(uint32_t lengthField, const Bytes& payload)
{
    int64_t deadline = NowMs() + gWriteTimeout;
    Woken woken;
    while ((woken = Pump(deadline, true)) == Woken::Packet) {}
    gLastSend = NowMs();
    if (woken != Woken::Slot)
    {
        Report("timeout");
        return;
    }
    unsigned char length[4] = {(unsigned char)lengthField, (unsigned char)(lengthField >> 8),
                               (unsigned char)(lengthField >> 16), (unsigned char)(lengthField >> 24)};
    std::memcpy(gOut.mView, length, 4);
    if (!payload.empty())  // an empty vector's data() may be null
        std::memcpy(gOut.mView + 4, payload.data(), payload.size());
    SetEvent(gOut.mProcessData);
    Report("sent %u", lengthField);
}

bool IsSet(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void Flood(uint32_t count, int holdUs)
{
    uint32_t doubles = 0;
    Bytes payload(gOut.mMax);
    for (uint32_t k = 0; k < count; ++k)
    {
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = (unsigned char)(k >> (8 * (i % 4)));
        int64_t deadline = NowMs() + gWriteTimeout;
        Woken woken;
        while ((woken = Pump(deadline, true)) == Woken::Packet) {}
        if (woken != Woken::Slot)
        {
            Report("dropped %u", k);
            continue;
        }
        if (holdUs > 0)
        {
            timespec hold{0, long(holdUs) * 1000};
            while (nanosleep(&hold, &hold) != 0 && errno == EINTR) {}
        }
        unsigned char length[4] = {(unsigned char)gOut.mMax, (unsigned char)(gOut.mMax >> 8),
                                   (unsigned char)(gOut.mMax >> 16), (unsigned char)(gOut.mMax >> 24)};
        std::memcpy(gOut.mView, length, 4);
        std::memcpy(gOut.mView + 4, payload.data(), payload.size());
        // This write holds the only free signal: another one now means a receiver made a second.
        doubles += IsSet(gOut.mDataProcessed);
        SetEvent(gOut.mProcessData);
    }
    gLastSend = NowMs();
    Report("flooded %u doubles %u", count, doubles);
}

// Lets time pass until the deadline (or until a packet arrives, with returnOnPacket), sending
// keep-alives when due.
Woken Idle(int64_t deadline, bool returnOnPacket, bool returnOnScript)
{
    for (;;)
    {
        int64_t until = deadline;
        if (gKeepAlive > 0 && gOut.Open())
        {
            int64_t due = gLastSend + gKeepAlive;
            if (due <= NowMs())
            {
                SendPacket(4, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
                continue;
            }
            if (until < 0 || due < until)
                until = due;
        }
        Woken woken = Pump(until, false);
        if (woken == Woken::Deadline && until == deadline)
            return woken;
        if ((woken == Woken::Packet && returnOnPacket) || (woken == Woken::Script && returnOnScript))
            return woken;
    }
}

void Expect(int timeout, const Bytes& wanted)
{
    int64_t deadline = NowMs() + timeout;
    for (;;)
    {
        while (!gReceived.empty())
        {
            bool match = gReceived.front() == wanted;
            gReceived.pop_front();
            if (match)
            {
                Report("expect-ok %s", Hex(wanted.data(), wanted.size(), HexCase::Upper).c_str());
                return;
            }
        }
        if (Idle(deadline, true, false) == Woken::Deadline)
        {
            Report("expect-failed %s", Hex(wanted.data(), wanted.size(), HexCase::Upper).c_str());
            exit(1);
        }
    }
}

void RunCommand(const std::string& line)
{
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    Bytes bytes;
    char* end = nullptr;
    if (command == "send" || command == "sendlen")
    {
        if (!gOut.Open())
            Fatal("no --send channel");
        uint32_t lengthField = 0;
        if (command == "sendlen")
        {
            lengthField = uint32_t(strtoul(rest.c_str(), &end, 10));
            rest = end;
        }
        if (!ParseHex(rest, bytes) || bytes.size() > gOut.mMax)
            Fatal("bad packet: " + line);
        SendPacket(command == "send" ? uint32_t(bytes.size()) : lengthField, bytes);
    }
    else if (command == "wait")
        Idle(NowMs() + atoi(rest.c_str()), false, false);
    else if (command == "expect")
    {
        int timeout = int(strtol(rest.c_str(), &end, 10));
        if (!ParseHex(end, bytes))
            Fatal("bad packet: " + line);
        Expect(timeout, bytes);
    }
    else if (command == "flood")
    {
        if (!gOut.Open() || gOut.mMax < 4)
            Fatal("flood needs a --send channel of at least 4 bytes");
        const uint32_t count = uint32_t(strtoul(rest.c_str(), &end, 10));
        Flood(count, atoi(end));
    }
    else if (command == "keepalive")
    {
        gKeepAlive = atoi(rest.c_str());
        gLastSend = NowMs();
    }
    else if (command == "hold")
    {
        if (!gIn.Open() || !ParseHex(rest, bytes))
            Fatal("hold needs a --receive channel and a packet: " + line);
        gHoldAfter = bytes;
        gHoldArmed = true;
        Report("hold-armed");
    }
    else if (command == "release")
    {
        gHoldArmed = false;
        if (gHolding)
        {
            gHolding = false;
            SetEvent(gIn.mDataProcessed);
            Report("released");
        }
    }
    else if (command == "exit")
        exit(atoi(rest.c_str()));
    else
        Fatal("unknown command: " + line);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scriptFile;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if ((arg == "--receive" || arg == "--send") && i + 2 < argc)
        {
            (arg == "--receive" ? gIn : gOut).Create(argv[i + 1], uint32_t(strtoul(argv[i + 2], nullptr, 10)));
            i += 2;
        }
        else if (arg == "--script" && i + 1 < argc)
            scriptFile = argv[++i];
        else if (arg == "--write-timeout" && i + 1 < argc)
            gWriteTimeout = atoi(argv[++i]);
        else if (arg == "--clock-us")
            gClockUs = true;
        else
            Fatal("usage: EngineStandIn [--receive CHANNEL MAX] [--send CHANNEL MAX] [--script FILE] [--write-timeout MS] [--clock-us]");
    }

    if (scriptFile.empty())
        gScriptFd = 0;
    else
    {
        FILE* file = fopen(scriptFile.c_str(), "r");
        if (!file)
            Fatal("cannot read " + scriptFile);
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
            gScriptBuffer.append(buffer, got);
        fclose(file);
        gScriptEnded = true;
    }

    if (gIn.Open())
    {
        // The sender keeps the FIFOs open, so a packet it signalled to a receiver that went away
        // unread is still pending: read it first, and free the slot only after it. Freeing the
        // slot now would let the sender overwrite the packet while it is being read.
        if (ConsumeEvent(gIn.mProcessData))
            SetEvent(gIn.mProcessData);
        else
            SetEvent(gIn.mDataProcessed);  // the slot is free
    }
    gLastSend = NowMs();
    Report("ready");

    for (;;)
    {
        size_t eol = gScriptBuffer.find('\n');
        if (eol == std::string::npos && gScriptEnded && !gScriptBuffer.empty())
            eol = gScriptBuffer.size();  // a last line without line break
        if (eol != std::string::npos)
        {
            std::string line = gScriptBuffer.substr(0, eol);
            gScriptBuffer.erase(0, eol + 1 > gScriptBuffer.size() ? gScriptBuffer.size() : eol + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            size_t start = line.find_first_not_of(" \t");
            if (start != std::string::npos && line[start] != '#')
                RunCommand(line.substr(start));
            continue;
        }
        if (gScriptEnded)
            return 0;
        Idle(-1, false, true);
    }
}
