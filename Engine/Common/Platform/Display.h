// The display adapters of the machine, their outputs and the desktop's display devices with
// their monitors, for the system information and the vsync providers. There is no display
// system here: everything comes from a display back-end that a host installs, and the default
// back-end reports no adapter, no output and no device, and cannot wait for a vertical blank.
// Tests install a scripted fake.
//
// Handles are opaque values that only their back-end understands. A back-end keeps every handle
// it gave out valid for as long as it is installed; a host installs its back-end once, so its
// handles live for the process. The layer's own calls (WaitForVerticalBlank) go to the back-end
// installed at the time of the call.
//
// Threads: a back-end may be installed and queried from any thread. A back-end that is replaced
// must stay alive until no thread still queries it; the installer keeps no ownership. Whether
// one back-end may be queried from several threads at once is up to it: the default may.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

enum class DisplayAdapterHandle : uintptr_t
{
    None = 0
};

enum class DisplayOutputHandle : uintptr_t
{
    None = 0
};

// The monitor that shows an output, as the back-end names it.
enum class MonitorHandle : uintptr_t
{
    None = 0
};

// An adapter's locally unique identifier: the same adapter has the same value for every handle
// the back-end gives for it, as long as the machine runs.
struct DisplayLuid
{
    uint32_t low = 0;
    int32_t high = 0;
};

// In desktop coordinates; right and bottom lie just outside.
struct DisplayRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct DisplayAdapterDesc
{
    std::u16string description;
    DisplayLuid luid;
};

struct DisplayOutputDesc
{
    // The desktop's name of the display device this output drives.
    std::u16string deviceName;
    bool attachedToDesktop = false;
    // As a thread that knows nothing of pixel scaling sees the desktop.
    DisplayRect desktopRect;
    // In device pixels.
    DisplayRect physicalRect;
    MonitorHandle monitor = MonitorHandle::None;
};

// Bits of DisplayDeviceDesc::flags. A display device (of the desktop) and a monitor (of a
// display device) use their own bits; the two sets overlap.
constexpr uint32_t kDisplayDeviceAttachedToDesktop = 0x1;
constexpr uint32_t kMonitorActive = 0x1;
constexpr uint32_t kMonitorAttached = 0x2;

// A display device of the desktop, or a monitor of one.
struct DisplayDeviceDesc
{
    std::u16string name;    // a device: the name outputs report as deviceName
    std::u16string string;  // a device: the adapter's text; a monitor: its friendly name
    uint32_t flags = 0;
};

class QUENSTREL_COMMON_API DisplayBackend
{
public:
    DisplayBackend() = default;
    virtual ~DisplayBackend();
    DisplayBackend(const DisplayBackend&) = delete;
    DisplayBackend& operator=(const DisplayBackend&) = delete;

    // The adapter at index in order of preference for performance, from 0; false past the last.
    virtual bool Adapter(uint32_t index, DisplayAdapterHandle& adapter) = 0;
    // False, with desc untouched, when the description cannot be read.
    virtual bool DescribeAdapter(DisplayAdapterHandle adapter, DisplayAdapterDesc& desc) = 0;
    // The adapter's output at index, from 0; false past the last.
    virtual bool Output(DisplayAdapterHandle adapter, uint32_t index, DisplayOutputHandle& output) = 0;
    // False, with desc untouched, when the description cannot be read.
    virtual bool DescribeOutput(DisplayOutputHandle output, DisplayOutputDesc& desc) = 0;
    // Blocks until the output's next vertical blank has begun. False at once for an output that
    // cannot be waited for.
    virtual bool WaitForVerticalBlank(DisplayOutputHandle output) = 0;
    // The desktop's display device at index, from 0; false past the last.
    virtual bool DisplayDevice(uint32_t index, DisplayDeviceDesc& desc) = 0;
    // The monitor at index, from 0, of the display device named deviceName; false past the last
    // or for a device the back-end does not know.
    virtual bool Monitor(const std::u16string& deviceName, uint32_t index, DisplayDeviceDesc& desc) = 0;
};

// Installs backend for every later query and returns the one it replaces (null for the
// default). Null puts back the default. Returns once no WaitForVerticalBlank below is still
// inside the replaced back-end, so its owner may destroy it then; a reference taken from
// CurrentDisplayBackend is the holder's to drop first.
QUENSTREL_COMMON_API DisplayBackend* InstallDisplayBackend(DisplayBackend* backend);

// The installed back-end, or the default.
QUENSTREL_COMMON_API DisplayBackend& CurrentDisplayBackend();

// Waits for output's next vertical blank on the current back-end; false at once when it cannot.
QUENSTREL_COMMON_API bool WaitForVerticalBlank(DisplayOutputHandle output);

}  // namespace Quenstrel::Platform
