/*
 * Keeps one process-wide atomic pointer to the installed window source and gives queries a
 * built-in empty source whenever that pointer is null.
 */
#include "Platform/Windows.h"

#include <atomic>

namespace Quenstrel::Platform
{

namespace
{

class NoWindows final : public WindowSource
{
public:
    NoWindows() = default;
    std::vector<WindowHandle> TopLevelWindows() const override { return {}; }
    bool Describe(WindowHandle, WindowInfo&) const override { return false; }
};

std::atomic<WindowSource*> gInstalled{nullptr};

}  // namespace

WindowSource::~WindowSource() = default;

WindowSource* InstallWindowSource(WindowSource* source)
{
    // The release half publishes the new source's contents to the acquire load in
    // CurrentWindowSource, so a query on another thread sees it fully built.
    return gInstalled.exchange(source, std::memory_order_acq_rel);
}

const WindowSource& CurrentWindowSource()
{
    // Never destroyed: a query may run while static destructors do.
    static const NoWindows* const sDefault = new NoWindows;
    const WindowSource* source = gInstalled.load(std::memory_order_acquire);
    return source ? *source : *sDefault;
}

}  // namespace Quenstrel::Platform
