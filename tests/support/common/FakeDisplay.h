// A scripted display back-end for tests of the system information and the vsync providers: a
// test adds adapters with their outputs, and display devices with their monitors, and the fake
// stands installed as the platform layer's display back-end for its lifetime; the previous
// back-end comes back when it goes. An output's vertical-blank wait returns at once after
// handing its scripted interval to the clock advance (a test clock's Advance), so measured
// rates come out exactly without real time passing. Everything may be scripted and queried
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Display.h"

namespace TestSupport
{

class FakeDisplay final : public Quenstrel::Platform::DisplayBackend
{
public:
    using AdapterHandle = Quenstrel::Platform::DisplayAdapterHandle;
    using OutputHandle = Quenstrel::Platform::DisplayOutputHandle;
    using DeviceDesc = Quenstrel::Platform::DisplayDeviceDesc;

    struct OutputScript
    {
        std::u16string deviceName;
        bool attachedToDesktop = true;
        Quenstrel::Platform::DisplayRect desktopRect;
        Quenstrel::Platform::DisplayRect physicalRect;
        Quenstrel::Platform::MonitorHandle monitor = Quenstrel::Platform::MonitorHandle::None;
        // Nanoseconds handed to the clock advance by each wait, the last one repeated.
        std::vector<int64_t> intervals{16'666'667};
        bool canWait = true;
    };

    FakeDisplay();
    ~FakeDisplay() override;

    // A rectangle from its left, top, width and height.
    static Quenstrel::Platform::DisplayRect Rect(int32_t left, int32_t top, int32_t width, int32_t height);

    // A new adapter after every other; its handle is never None.
    AdapterHandle AddAdapter(const std::u16string& description, Quenstrel::Platform::DisplayLuid luid);
    // Another handle of the same adapter, as the system hands out for a second enumeration: it
    // describes alike but is not enumerated itself.
    AdapterHandle AliasOf(AdapterHandle adapter);
    OutputHandle AddOutput(AdapterHandle adapter, const OutputScript& script);
    // Makes the adapter's (or an alias's) description read fail from now on.
    void FailDescription(AdapterHandle adapter);

    // A display device of the desktop with its monitors, after every other.
    void AddDevice(const DeviceDesc& device, const std::vector<DeviceDesc>& monitors);

    // Called with each wait's interval, outside the fake's lock; none by default.
    void SetClockAdvance(std::function<void(int64_t)> advance);
    // Whether the output's waits succeed from now on.
    void SetCanWait(OutputHandle output, bool canWait);
    // Waits made on output so far (failed ones not counted).
    int WaitCount(OutputHandle output) const;

    bool Adapter(uint32_t index, AdapterHandle& adapter) override;
    bool DescribeAdapter(AdapterHandle adapter, Quenstrel::Platform::DisplayAdapterDesc& desc) override;
    bool Output(AdapterHandle adapter, uint32_t index, OutputHandle& output) override;
    bool DescribeOutput(OutputHandle output, Quenstrel::Platform::DisplayOutputDesc& desc) override;
    bool WaitForVerticalBlank(OutputHandle output) override;
    bool DisplayDevice(uint32_t index, DeviceDesc& desc) override;
    bool Monitor(const std::u16string& deviceName, uint32_t index, DeviceDesc& desc) override;

private:
    struct AdapterEntry
    {
        AdapterHandle handle;
        int target;  // the entry an alias stands for; its own index otherwise
        bool enumerated;
        bool failDescription;
        Quenstrel::Platform::DisplayAdapterDesc desc;
        std::vector<size_t> outputs;
    };
    struct OutputEntry
    {
        OutputHandle handle;
        OutputScript script;
        int waits;
    };
    struct DeviceEntry
    {
        DeviceDesc device;
        std::vector<DeviceDesc> monitors;
    };

    const AdapterEntry* FindAdapter(AdapterHandle adapter) const;
    OutputEntry* FindOutput(OutputHandle output);

    Quenstrel::Platform::DisplayBackend* mPrevious;
    mutable std::mutex mMutex;
    std::vector<AdapterEntry> mAdapters;
    std::vector<OutputEntry> mOutputs;
    std::vector<DeviceEntry> mDevices;
    std::function<void(int64_t)> mAdvance;
};

}  // namespace TestSupport
