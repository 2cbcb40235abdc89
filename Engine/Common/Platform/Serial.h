// Serial ports of the platform layer, for the library's serial receiver. Port n is a device path
// chosen by a setting (SetSerialPortPath), by default "/dev/ttyS<n-1>". A port is opened
// exclusively: a second open, from this process or another, fails with 5 (access denied). The
// line is always raw: bytes pass unchanged, no echo, no line editing, no flow control, modem
// lines ignored. Line settings and read time-outs use the Windows structures and their rules,
// so callers keep their meaning:
//
// - SerialState: BaudRate (any rate above 0), ByteSize 5 to 8, Parity 0 to 4 (none, odd, even,
//   mark, space; fParity enables the parity check on input), StopBits 0 (one) or 2 (two). One
//   and a half stop bits have no form here: SetSerialState fails with 87, as it does for every
//   value outside these ranges. Other fields are kept as given and have no effect.
// - SerialTimeouts (milliseconds; kMaxTimeout stands for MAXDWORD), for one ReadSerial of n
//   bytes: all zero waits for all n bytes; ReadIntervalTimeout kMaxTimeout with both total
//   fields 0 returns at once with what has come (perhaps nothing); ReadIntervalTimeout and
//   ReadTotalTimeoutMultiplier kMaxTimeout with a constant between 0 and kMaxTimeout return
//   at once with what has come, or else with the first bytes to come within the constant, or
//   nothing after it; otherwise the read ends at n bytes, after multiplier * n + constant in
//   all when either is set, or when the gap after a byte passes ReadIntervalTimeout when it is
//   set. Write time-outs are ignored: a write waits until every byte is taken.
//
// A SerialPort is an opaque, reference-counted handle. Whoever holds a reference may call any
// function from any thread; reads and writes may run at the same time. CloseSerialPort ends
// every read and write blocked on the port at once (they fail with 995); later calls fail with
// 6, and the descriptor stays open until the last reference goes, so a call never reaches a
// descriptor that was opened since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

struct SerialObject;
typedef SerialObject* SerialPort;

constexpr uint32_t kMaxTimeout = 0xFFFFFFFFu;

// The line settings, with the field names of the Windows device control block.
struct SerialState
{
    uint32_t DCBlength = sizeof(SerialState);
    uint32_t BaudRate = 0;
    uint32_t fBinary : 1;
    uint32_t fParity : 1;
    uint32_t fOutxCtsFlow : 1;
    uint32_t fOutxDsrFlow : 1;
    uint32_t fDtrControl : 2;
    uint32_t fDsrSensitivity : 1;
    uint32_t fTXContinueOnXoff : 1;
    uint32_t fOutX : 1;
    uint32_t fInX : 1;
    uint32_t fErrorChar : 1;
    uint32_t fNull : 1;
    uint32_t fRtsControl : 2;
    uint32_t fAbortOnError : 1;
    uint32_t fDummy2 : 17;
    uint16_t wReserved = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 0;
    uint8_t Parity = 0;
    uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    uint16_t wReserved1 = 0;

    SerialState()
        : fBinary(0), fParity(0), fOutxCtsFlow(0), fOutxDsrFlow(0), fDtrControl(0), fDsrSensitivity(0),
          fTXContinueOnXoff(0), fOutX(0), fInX(0), fErrorChar(0), fNull(0), fRtsControl(0), fAbortOnError(0),
          fDummy2(0)
    {
    }
};

// The read and write time-outs, with the field names of the Windows structure.
struct SerialTimeouts
{
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// The device path of port n; an empty path restores the default. Thread-safe.
QUENSTREL_COMMON_API void SetSerialPortPath(int port, std::string_view path);
QUENSTREL_COMMON_API std::string SerialPortPath(int port);

// Opens port n for reading (and writing with write): a handle with one reference, or null with
// the last error set (2 no such device, 5 in use or not a terminal, 87 for a port below 1). The
// line is made raw at once; the read time-outs start all zero.
QUENSTREL_COMMON_API SerialPort OpenSerialPort(int port, bool write);
QUENSTREL_COMMON_API void AddSerialRef(SerialPort p);
// Drops one reference; the last one closes the descriptor.
QUENSTREL_COMMON_API void ReleaseSerialPort(SerialPort p);
// Ends every blocked call now and for good, then drops the caller's reference.
QUENSTREL_COMMON_API void CloseSerialPort(SerialPort p);
// What CloseSerialPort does to blocked and later calls, without giving up the reference.
QUENSTREL_COMMON_API void CancelSerialPort(SerialPort p);

QUENSTREL_COMMON_API bool GetSerialState(SerialPort p, SerialState& state);
QUENSTREL_COMMON_API bool SetSerialState(SerialPort p, const SerialState& state);
// The system sizes its queues itself: accepted and ignored.
QUENSTREL_COMMON_API bool SetSerialQueues(SerialPort p, uint32_t inputBytes, uint32_t outputBytes);
QUENSTREL_COMMON_API bool SetSerialTimeouts(SerialPort p, const SerialTimeouts& timeouts);
QUENSTREL_COMMON_API bool GetSerialTimeouts(SerialPort p, SerialTimeouts& timeouts);

// Reads up to size bytes by the time-out rules above: the count read (0 when none came in
// time), or -1 with the last error set (995 when the port was closed meanwhile, 1117 when the
// device failed or went away).
QUENSTREL_COMMON_API int ReadSerial(SerialPort p, void* data, uint32_t size);
// Writes all size bytes, blocking while the device takes no more: size, or -1 with the last
// error set (995 when the port was closed meanwhile: what part went out is then unknown).
QUENSTREL_COMMON_API int WriteSerial(SerialPort p, const void* data, uint32_t size);

// What the time-out rules make of one read of size bytes: the total time in milliseconds
// (-1 none), the gap after a byte (-1 none), and whether it returns with the first bytes that
// come (or at once when returnAtOnce). Portable; ReadSerial follows it.
struct SerialReadPlan
{
    int64_t totalMs = -1;
    int64_t intervalMs = -1;
    bool returnAtOnce = false;
    bool returnOnFirstBytes = false;
};
QUENSTREL_COMMON_API SerialReadPlan PlanSerialRead(const SerialTimeouts& timeouts, uint32_t size);

}  // namespace Quenstrel::Platform
