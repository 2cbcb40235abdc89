/*
 * Answers display queries from lists that a test fills. Adapter handles lead to entries in
 * mAdapters, whose outputs are indexes into mOutputs; an alias reaches the outputs of its original
 * through target. The public methods that touch these lists take mMutex, while FindAdapter and
 * FindOutput expect the caller to hold it. A wait for the vertical blank does not sleep but passes
 * a scripted interval to the clock callback.
 */
#include "FakeDisplay.h"

#include <algorithm>

namespace TestSupport
{

using namespace Quenstrel::Platform;

namespace
{

// Handles are a base plus the position in the list: the second adapter entry is 0x101, the third
// output 0x10002. Entries are never removed, so a handle stays valid for the life of the fake.
constexpr uintptr_t kFirstAdapter = 0x100;
constexpr uintptr_t kFirstOutput = 0x10000;

}  // namespace

FakeDisplay::FakeDisplay() : mPrevious(InstallDisplayBackend(this)) {}

FakeDisplay::~FakeDisplay()
{
    // Puts back what was installed before, so nested fakes must end in the reverse order of their
    // creation.
    InstallDisplayBackend(mPrevious);
}

// Right and bottom lie one past the last pixel: Rect(1920, 0, 1280, 1024) gives right 3200 and
// bottom 1024.
DisplayRect FakeDisplay::Rect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    DisplayRect rect;
    rect.left = left;
    rect.top = top;
    rect.right = left + width;
    rect.bottom = top + height;
    return rect;
}

FakeDisplay::AdapterHandle FakeDisplay::AddAdapter(const std::u16string& description, DisplayLuid luid)
{
    std::lock_guard<std::mutex> lock(mMutex);
    AdapterEntry entry;
    entry.handle = AdapterHandle(kFirstAdapter + mAdapters.size());
    entry.target = int(mAdapters.size());
    entry.enumerated = true;
    entry.failDescription = false;
    entry.desc.description = description;
    entry.desc.luid = luid;
    mAdapters.push_back(entry);
    return entry.handle;
}

// The copy keeps target, so an alias of an alias still leads to the first adapter. It also takes
// over failDescription as it is now; later changes to that flag touch one handle only.
FakeDisplay::AdapterHandle FakeDisplay::AliasOf(AdapterHandle adapter)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const AdapterEntry* original = FindAdapter(adapter);
    if (!original)
        return AdapterHandle::None;
    // Copied by value before the push_back, which may move the entries and leave original
    // dangling.
    AdapterEntry entry = *original;
    entry.handle = AdapterHandle(kFirstAdapter + mAdapters.size());
    entry.enumerated = false;
    entry.outputs.clear();
    mAdapters.push_back(entry);
    return entry.handle;
}

FakeDisplay::OutputHandle FakeDisplay::AddOutput(AdapterHandle adapter, const OutputScript& script)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (AdapterEntry& entry : mAdapters)
    {
        if (entry.handle != adapter)
            continue;
        OutputEntry output{OutputHandle(kFirstOutput + mOutputs.size()), script, 0};
        // The output goes to the target's list, so one added through an alias also shows under the
        // original adapter. The index is taken before the push_back below, when the size is still
        // the new output's position.
        mAdapters[size_t(entry.target)].outputs.push_back(mOutputs.size());
        mOutputs.push_back(output);
        return output.handle;
    }
    return OutputHandle::None;
}

void FakeDisplay::FailDescription(AdapterHandle adapter)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (AdapterEntry& entry : mAdapters)
        if (entry.handle == adapter)
            entry.failDescription = true;
}

void FakeDisplay::AddDevice(const DeviceDesc& device, const std::vector<DeviceDesc>& monitors)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDevices.push_back(DeviceEntry{device, monitors});
}

void FakeDisplay::SetClockAdvance(std::function<void(int64_t)> advance)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAdvance = std::move(advance);
}

void FakeDisplay::SetCanWait(OutputHandle output, bool canWait)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (OutputEntry* entry = FindOutput(output))
        entry->script.canWait = canWait;
}

int FakeDisplay::WaitCount(OutputHandle output) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const OutputEntry& entry : mOutputs)
        if (entry.handle == output)
            return entry.waits;
    return 0;
}

const FakeDisplay::AdapterEntry* FakeDisplay::FindAdapter(AdapterHandle adapter) const
{
    for (const AdapterEntry& entry : mAdapters)
        if (entry.handle == adapter)
            return &entry;
    return nullptr;
}

FakeDisplay::OutputEntry* FakeDisplay::FindOutput(OutputHandle output)
{
    for (OutputEntry& entry : mOutputs)
        if (entry.handle == output)
            return &entry;
    return nullptr;
}

// The index counts enumerated entries only: with an adapter, its alias and a second adapter, index
// 1 gives the second adapter. False past the end tells the caller that the enumeration is over.
bool FakeDisplay::Adapter(uint32_t index, AdapterHandle& adapter)
{
    std::lock_guard<std::mutex> lock(mMutex);
    uint32_t seen = 0;
    for (const AdapterEntry& entry : mAdapters)
    {
        if (!entry.enumerated)
            continue;
        if (seen++ == index)
        {
            adapter = entry.handle;
            return true;
        }
    }
    return false;
}

bool FakeDisplay::DescribeAdapter(AdapterHandle adapter, DisplayAdapterDesc& desc)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const AdapterEntry* entry = FindAdapter(adapter);
    if (!entry || entry->failDescription)
        return false;
    desc = entry->desc;
    return true;
}

bool FakeDisplay::Output(AdapterHandle adapter, uint32_t index, OutputHandle& output)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const AdapterEntry* entry = FindAdapter(adapter);
    if (!entry)
        return false;
    // An alias has an empty list of its own, so outputs are looked up in the entry it stands for.
    const AdapterEntry& target = mAdapters[size_t(entry->target)];
    if (index >= target.outputs.size())
        return false;
    output = mOutputs[target.outputs[index]].handle;
    return true;
}

bool FakeDisplay::DescribeOutput(OutputHandle output, DisplayOutputDesc& desc)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const OutputEntry* entry = FindOutput(output);
    if (!entry)
        return false;
    desc.deviceName = entry->script.deviceName;
    desc.attachedToDesktop = entry->script.attachedToDesktop;
    desc.desktopRect = entry->script.desktopRect;
    desc.physicalRect = entry->script.physicalRect;
    desc.monitor = entry->script.monitor;
    return true;
}

// Works in two steps: the script is read and the wait counted under the lock, then the callback
// runs without it. The mutex is not recursive, so a callback that queried this fake would
// otherwise deadlock.
bool FakeDisplay::WaitForVerticalBlank(OutputHandle output)
{
    std::function<void(int64_t)> advance;
    int64_t interval = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        OutputEntry* entry = FindOutput(output);
        if (!entry || !entry->script.canWait)
            return false;
        const std::vector<int64_t>& intervals = entry->script.intervals;
        // The count of earlier waits picks the interval and stops at the last one: {10, 20} gives
        // 10, 20, 20 and so on. An empty list leaves the interval at 0.
        if (!intervals.empty())
            interval = intervals[std::min(size_t(entry->waits), intervals.size() - 1)];
        // Counted before the callback runs, so WaitCount called from it already includes this
        // wait.
        ++entry->waits;
        advance = mAdvance;
    }
    if (advance)
        advance(interval);
    return true;
}

bool FakeDisplay::DisplayDevice(uint32_t index, DeviceDesc& desc)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (index >= mDevices.size())
        return false;
    desc = mDevices[index].device;
    return true;
}

// The first device with this name decides: an index past its monitors returns false without
// looking at a later device of the same name.
bool FakeDisplay::Monitor(const std::u16string& deviceName, uint32_t index, DeviceDesc& desc)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const DeviceEntry& entry : mDevices)
    {
        if (entry.device.name != deviceName)
            continue;
        if (index >= entry.monitors.size())
            return false;
        desc = entry.monitors[index];
        return true;
    }
    return false;
}

}  // namespace TestSupport
