/*
 * Answers questions about processes and windows by walking a listing fetched from the platform
 * layer for that call and testing its entries in turn; no state is kept between calls. The lookup
 * by name joins the two sides: it tries window titles first, then turns the name into process
 * identifiers and asks the lookup by identifier for each. Ending processes by name walks the
 * process listing itself, because it matches more strictly than the search does.
 */
#include "Base/WinApiUtils.h"

#include <string>
#include <vector>

#include "Platform/Process.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// A title is read into a buffer of 1000 characters, terminator included.
constexpr size_t kMaxTitleChars = 999;

const char16_t* OrEmpty(const char16_t* text)
{
    return text ? text : u"";
}

bool IsMain(const Platform::WindowInfo& info)
{
    return info.visible && info.owner == Platform::WindowHandle::None && !info.popup;
}

}  // namespace

void cWinApiUtils::GetProcessesByName(const char16_t* name, tArray<uint32_t>& out)
{
    out.Clear();
    name = OrEmpty(name);
    std::vector<Platform::ProcessEntry> processes;
    if (!Platform::ListProcesses(processes))
        return;
    for (const Platform::ProcessEntry& process : processes)
    {
        // The filter is tested first, so an empty one lets nameless processes through as well.
        if (*name && (process.name.empty() || !Platform::StrIStr(process.name.c_str(), name)))
            continue;
        out.Append(process.id);
    }
}

bool cWinApiUtils::IsMainWindow(tWindowHandle window)
{
    Platform::WindowInfo info;
    return Platform::CurrentWindowSource().Describe(window, info) && IsMain(info);
}

tWindowHandle cWinApiUtils::GetProcessMainWindow(uint32_t processId)
{
    const Platform::WindowSource& source = Platform::CurrentWindowSource();
    Platform::WindowInfo info;
    for (const tWindowHandle window : source.TopLevelWindows())
    {
        // Describe comes first: the fields of info, which is reused for each window, count only
        // once it has succeeded.
        if (source.Describe(window, info) && info.processId == processId && IsMain(info))
            return window;
    }
    return tWindowHandle::None;
}

tWindowHandle cWinApiUtils::GetProcessMainWindow(const char16_t* name)
{
    name = OrEmpty(name);
    const Platform::WindowSource& source = Platform::CurrentWindowSource();
    Platform::WindowInfo info;
    for (const tWindowHandle window : source.TopLevelWindows())
    {
        if (!source.Describe(window, info) || info.title.empty())
            continue;
        // A match must lie wholly within the kept part: a 10-character name starting at offset 995
        // of a longer title is cut after 4 characters and not found.
        if (info.title.size() > kMaxTitleChars)
            info.title.resize(kMaxTitleChars);
        if (Platform::StrIStr(info.title.c_str(), name))
            return window;
    }

    // An empty name matches any title above, so it gets here only when no window with a title was
    // found.
    tArray<uint32_t> processes;
    GetProcessesByName(name, processes);
    for (int i = 0; i < processes.Count(); ++i)
    {
        const tWindowHandle window = GetProcessMainWindow(processes[i]);
        if (window != tWindowHandle::None)
            return window;
    }
    return tWindowHandle::None;
}

bool cWinApiUtils::HasVisibleWindow(uint32_t processId)
{
    const Platform::WindowSource& source = Platform::CurrentWindowSource();
    Platform::WindowInfo info;
    for (const tWindowHandle window : source.TopLevelWindows())
    {
        if (source.Describe(window, info) && info.processId == processId && info.visible)
            return true;
    }
    return false;
}

bool cWinApiUtils::KillProcess(const char16_t* name)
{
    // An empty text occurs in every name: it would end every process, this one included.
    if (!name || !*name)
        return false;
    std::vector<Platform::ProcessEntry> processes;
    if (!Platform::ListProcesses(processes))
        return false;
    bool killed = false;
    for (const Platform::ProcessEntry& process : processes)
    {
        // Case counts here, unlike in GetProcessesByName: "tool" finds "MyTool" there but does not
        // kill it here. The listed name goes along with the identifier, so that a process whose
        // name has changed since is spared.
        if (!process.name.empty() && Platform::StrStr(process.name.c_str(), name) &&
            Platform::KillProcess(process.id, &process.name))
            killed = true;
    }
    return killed;
}

bool cWinApiUtils::KillProcess(uint32_t processId)
{
    return Platform::KillProcess(processId, nullptr);
}

}  // namespace Quenstrel::Common
