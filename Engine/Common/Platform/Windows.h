// The top-level windows of the desktop, for the process utilities (cWinApiUtils) and the
// system information. There is no window system here: windows come from a window source that
// a host installs, and the default source reports none, so without one no window of another
// program is ever seen. Tests install a scripted fake.
//
// Threads: the source may be installed and queried from any thread. A source that is replaced
// must stay alive until no thread still queries it; the installer keeps no ownership.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// A window as its source names it; None is no window. Only the source knows what it stands for.
enum class WindowHandle : uintptr_t
{
    None = 0
};

// In screen coordinates; right and bottom lie just outside.
struct WindowRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct WindowInfo
{
    bool visible = false;
    WindowHandle owner = WindowHandle::None;  // the window that owns it, None for none
    bool popup = false;                       // a pop-up rather than an overlapped window
    uint32_t processId = 0;                   // the process that made it
    std::u16string title;
    WindowRect clientRect;  // the client area, in screen coordinates
};

class QUENSTREL_COMMON_API WindowSource
{
public:
    WindowSource() = default;
    virtual ~WindowSource();
    WindowSource(const WindowSource&) = delete;
    WindowSource& operator=(const WindowSource&) = delete;

    // The top-level windows in Z order, topmost first.
    virtual std::vector<WindowHandle> TopLevelWindows() const = 0;
    // What the source knows of window; false, with info untouched, for a window it does not
    // know (None, or one that has gone).
    virtual bool Describe(WindowHandle window, WindowInfo& info) const = 0;
};

// Installs source for every later query and returns the one it replaces (null for the
// default). Null puts back the default, which reports no window.
QUENSTREL_COMMON_API WindowSource* InstallWindowSource(WindowSource* source);

// The installed source, or the default.
QUENSTREL_COMMON_API const WindowSource& CurrentWindowSource();

}  // namespace Quenstrel::Platform
