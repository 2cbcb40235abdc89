#include "Platform/Display.h"

#include <atomic>
#include <thread>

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
// Waits inside a back-end, so that installing can return once the replaced one is no longer
// used and its owner may destroy it.
std::atomic<int> gInside{0};

NoDisplays& Default()
{
    // Never destroyed: a query may run while static destructors do.
    static NoDisplays* const sDefault = new NoDisplays;
    return *sDefault;
}

}  // namespace

DisplayBackend::~DisplayBackend() = default;

DisplayBackend* InstallDisplayBackend(DisplayBackend* backend)
{
    DisplayBackend* previous = gInstalled.exchange(backend);
    // A waiter that saw the previous back-end announced itself before looking (both in the
    // single total order), so once the count is 0 nobody still waits inside it.
    while (gInside.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    return previous;
}

DisplayBackend& CurrentDisplayBackend()
{
    DisplayBackend* backend = gInstalled.load(std::memory_order_acquire);
    return backend ? *backend : Default();
}

bool WaitForVerticalBlank(DisplayOutputHandle output)
{
    gInside.fetch_add(1);
    DisplayBackend* backend = gInstalled.load();
    const bool waited = (backend ? *backend : Default()).WaitForVerticalBlank(output);
    gInside.fetch_sub(1, std::memory_order_release);
    return waited;
}

}  // namespace Quenstrel::Platform
