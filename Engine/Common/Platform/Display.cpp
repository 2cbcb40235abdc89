#include "Platform/Display.h"

#include <atomic>

namespace Quenstrel::Platform
{

namespace
{

// A machine without displays.
class NoDisplays final : public DisplayBackend
{
public:
    NoDisplays() = default;
    bool Adapter(uint32_t, DisplayAdapterHandle&) override { return false; }
    bool DescribeAdapter(DisplayAdapterHandle, DisplayAdapterDesc&) override { return false; }
    bool Output(DisplayAdapterHandle, uint32_t, DisplayOutputHandle&) override { return false; }
    bool DescribeOutput(DisplayOutputHandle, DisplayOutputDesc&) override { return false; }
    bool WaitForVerticalBlank(DisplayOutputHandle) override { return false; }
    bool DisplayDevice(uint32_t, DisplayDeviceDesc&) override { return false; }
    bool Monitor(const std::u16string&, uint32_t, DisplayDeviceDesc&) override { return false; }
};

std::atomic<DisplayBackend*> gInstalled{nullptr};

}  // namespace

DisplayBackend::~DisplayBackend() = default;

DisplayBackend* InstallDisplayBackend(DisplayBackend* backend)
{
    return gInstalled.exchange(backend, std::memory_order_acq_rel);
}

DisplayBackend& CurrentDisplayBackend()
{
    // Never destroyed: a query may run while static destructors do.
    static NoDisplays* const sDefault = new NoDisplays;
    DisplayBackend* backend = gInstalled.load(std::memory_order_acquire);
    return backend ? *backend : *sDefault;
}

bool WaitForVerticalBlank(DisplayOutputHandle output)
{
    return CurrentDisplayBackend().WaitForVerticalBlank(output);
}

}  // namespace Quenstrel::Platform
