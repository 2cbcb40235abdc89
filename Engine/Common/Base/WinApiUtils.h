// cWinApiUtils: finds processes by the name of their executable, finds the main window of a
// process, and ends processes. Names are the executable's file name as it stands on disk, with
// no ".exe"; a search text matches a name it occurs in. Windows come from the window source
// of the platform layer: unless a host installs one, no window is seen and every window query
// answers "none". Ending a process kills it outright (its parent sees signal 9).
//
// All functions are static and may be called from any thread; each reads the process table
// or the window list afresh.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Platform/Platform.h"
#include "Platform/Windows.h"

namespace Quenstrel::Common
{

typedef Platform::WindowHandle tWindowHandle;

class QUENSTREL_COMMON_API cWinApiUtils
{
public:
    cWinApiUtils() = delete;

    // Empties out, then appends the identifier of every process whose name contains name,
    // ignoring case, by ascending identifier. An empty or null name selects every process,
    // nameless ones (kernel threads) included; otherwise a nameless process is skipped. out
    // stays empty when the process table cannot be read.
    static void GetProcessesByName(const char16_t* name, tArray<uint32_t>& out);

    // Visible, without an owner and not a pop-up. False for a window the source does not know.
    static bool IsMainWindow(tWindowHandle window);

    // The topmost main window of the process; None when it has none.
    static tWindowHandle GetProcessMainWindow(uint32_t processId);

    // First the topmost window whose title (its first 999 characters) contains name, ignoring
    // case, main window or not; windows without a title are passed over, and an empty or null
    // name takes the topmost window with a title. When no title fits, the main window of the
    // first process, by ascending identifier, that GetProcessesByName finds and that has one.
    // None when neither stage finds one.
    static tWindowHandle GetProcessMainWindow(const char16_t* name);

    // Some visible top-level window belongs to the process.
    static bool HasVisibleWindow(uint32_t processId);

    // Kills every process whose name contains name, case taken into account; a process whose
    // name changed since the listing is left alone. True when at least one was killed. An
    // empty or null name kills nothing and gives false.
    static bool KillProcess(const char16_t* name);

    // Kills the process; false when it is gone, may not be signalled, or processId is 0.
    static bool KillProcess(uint32_t processId);
};

}  // namespace Quenstrel::Common
