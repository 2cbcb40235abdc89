/*
 * Maps serial port numbers to device paths and turns read time-outs into a plan for one read. The
 * chosen paths share one map, used only under its mutex; planning touches no shared state.
 */
#include "Platform/Serial.h"

#include <map>
#include <mutex>

namespace Quenstrel::Platform
{

namespace
{

std::mutex& PathLock()
{
    // Allocated once and never deleted, so it stays usable while static destructors run.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<int, std::string>& Paths()
{
    static std::map<int, std::string>* paths = new std::map<int, std::string>;
    return *paths;
}

}  // namespace

void SetSerialPortPath(int port, std::string_view path)
{
    std::lock_guard<std::mutex> lock(PathLock());
    if (path.empty())
        Paths().erase(port);
    else
        Paths()[port] = std::string(path);
}

std::string SerialPortPath(int port)
{
    std::lock_guard<std::mutex> lock(PathLock());
    const auto found = Paths().find(port);
    if (found != Paths().end())
        return found->second;
    // Port 1 without an entry gives "/dev/ttyS0".
    return "/dev/ttyS" + std::to_string(port - 1);
}

SerialReadPlan PlanSerialRead(const SerialTimeouts& t, uint32_t size)
{
    SerialReadPlan plan;
    if (t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
    {
        plan.returnAtOnce = true;
        return plan;
    }
    // Must be decided before the sum below, which would take the multiplier as a real time per
    // byte.
    if (t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == kMaxTimeout &&
        t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMaxTimeout)
    {
        plan.returnOnFirstBytes = true;
        plan.totalMs = t.ReadTotalTimeoutConstant;
        return plan;
    }
    // With multiplier 2, constant 50 and size 10 the total is 70 ms; both 0 leave -1, no limit.
    if (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)
        plan.totalMs = int64_t(t.ReadTotalTimeoutMultiplier) * size + t.ReadTotalTimeoutConstant;
    if (t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxTimeout)
        plan.intervalMs = t.ReadIntervalTimeout;
    return plan;
}

}  // namespace Quenstrel::Platform
