// A scripted window source for tests of the window queries: a test adds top-level windows with
// the facts a real window system would report, in Z order (topmost first), and the fake stands
// installed as the platform layer's window source for its lifetime; the previous source comes
// back when it goes. Windows may be added and changed while another thread queries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Windows.h"

namespace TestSupport
{

class FakeWindowSource final : public Quenstrel::Platform::WindowSource
{
public:
    using Handle = Quenstrel::Platform::WindowHandle;
    using Info = Quenstrel::Platform::WindowInfo;

    FakeWindowSource() : mPrevious(Quenstrel::Platform::InstallWindowSource(this)) {}
    ~FakeWindowSource() override { Quenstrel::Platform::InstallWindowSource(mPrevious); }

    // A new window below every other; its handle is never None.
    Handle Add(const Info& info)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const Handle handle = Handle(mNext++);
        mWindows.emplace_back(handle, info);
        return handle;
    }

    // A visible, unowned, overlapped window of the process: a main window.
    Handle AddMain(uint32_t processId, const std::u16string& title = u"")
    {
        Info info;
        info.visible = true;
        info.processId = processId;
        info.title = title;
        return Add(info);
    }

    void Remove(Handle window)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWindows.erase(std::remove_if(mWindows.begin(), mWindows.end(),
                                      [&](const auto& entry) { return entry.first == window; }),
                       mWindows.end());
    }

    std::vector<Handle> TopLevelWindows() const override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<Handle> handles;
        for (const auto& entry : mWindows)
            handles.push_back(entry.first);
        return handles;
    }

    bool Describe(Handle window, Info& info) const override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& entry : mWindows)
        {
            if (entry.first == window)
            {
                info = entry.second;
                return true;
            }
        }
        return false;
    }

private:
    Quenstrel::Platform::WindowSource* mPrevious;
    mutable std::mutex mMutex;
    std::vector<std::pair<Handle, Info>> mWindows;
    uintptr_t mNext = 0x1000;
};

}  // namespace TestSupport
