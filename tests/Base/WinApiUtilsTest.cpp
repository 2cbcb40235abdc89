#include "Base/WinApiUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"
#include "FakeWindowSource.h"
#include "SleeperProcess.h"

using namespace Quenstrel::Common;
using TestSupport::FakeWindowSource;

namespace
{

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::vector<uint32_t> ProcessesByName(const char16_t* name)
{
    tArray<uint32_t> out;
    out.Append(12345u);  // emptied first
    cWinApiUtils::GetProcessesByName(name, out);
    std::vector<uint32_t> ids;
    for (int i = 0; i < out.Count(); ++i)
        ids.push_back(out[i]);
    return ids;
}

bool Lists(const std::vector<uint32_t>& ids, int pid)
{
    return std::find(ids.begin(), ids.end(), uint32_t(pid)) != ids.end();
}

// A name no other process on the machine has: mixed case, longer than the kernel's 15-byte
// short name.
std::string UniqueName(const std::string& stem)
{
    // The number is closed by a '-', so a part of the name up to it names this run's process
    // only, never one of another run whose number starts with the same digits.
    return "Quenstrel" + stem + "-" + std::to_string(getpid()) + "-Sleeper";
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return text;
}

bool IsAlive(int pid)
{
    return kill(pid, 0) == 0;
}

}  // namespace

TEST(cWinApiUtils, MainWindowIsVisibleUnownedAndNotAPopup)
{
    FakeWindowSource windows;
    const tWindowHandle owner = windows.AddMain(10);
    struct sCase
    {
        bool visible;
        bool owned;
        bool popup;
        bool main;
    };
    const sCase cases[] = {
        {true, false, false, true},   {false, false, false, false}, {true, true, false, false},
        {true, false, true, false},   {true, true, true, false},    {false, true, true, false},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "visible " << c.visible << " owned " << c.owned << " popup " << c.popup);
        Quenstrel::Platform::WindowInfo info;
        info.visible = c.visible;
        info.owner = c.owned ? owner : tWindowHandle::None;
        info.popup = c.popup;
        info.processId = 20;
        const tWindowHandle window = windows.Add(info);
        EXPECT_EQ(cWinApiUtils::IsMainWindow(window), c.main);
        EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(uint32_t(20)), c.main ? window : tWindowHandle::None);
        EXPECT_EQ(cWinApiUtils::HasVisibleWindow(20), c.visible);
        windows.Remove(window);
    }
    EXPECT_FALSE(cWinApiUtils::IsMainWindow(tWindowHandle::None));
    EXPECT_FALSE(cWinApiUtils::IsMainWindow(tWindowHandle(0x7777)));  // a window that has gone
}

TEST(cWinApiUtils, ProcessMainWindowIsItsTopmostMainWindow)
{
    FakeWindowSource windows;
    Quenstrel::Platform::WindowInfo hidden;
    hidden.processId = 30;
    windows.Add(hidden);
    Quenstrel::Platform::WindowInfo popup;
    popup.visible = true;
    popup.popup = true;
    popup.processId = 30;
    windows.Add(popup);
    windows.AddMain(31);
    const tWindowHandle first = windows.AddMain(30, u"First");
    windows.AddMain(30, u"Second");
    Quenstrel::Platform::WindowInfo owned = popup;
    owned.popup = false;
    owned.owner = first;
    owned.processId = 32;
    windows.Add(owned);
    hidden.processId = 33;
    windows.Add(hidden);

    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(uint32_t(30)), first);
    // Only owned, or only hidden, windows: no main window; visible ones all the same.
    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(uint32_t(32)), tWindowHandle::None);
    EXPECT_TRUE(cWinApiUtils::HasVisibleWindow(32));
    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(uint32_t(33)), tWindowHandle::None);
    EXPECT_FALSE(cWinApiUtils::HasVisibleWindow(33));
    EXPECT_FALSE(cWinApiUtils::HasVisibleWindow(34));
}

// By name: first a window whose title holds the text, then the main window of a process whose
// name holds it. The process is a real child; its windows are the fake's.
TEST(cWinApiUtils, WindowByNamePrefersATitleToAProcessName)
{
    const std::string name = UniqueName("WinOwner");
    TestSupport::SleeperProcess owner(name);
    ASSERT_TRUE(owner.Started());
    const uint32_t pid = uint32_t(owner.Pid());

    FakeWindowSource windows;
    windows.AddMain(7000);  // no title: passed over by the title stage
    Quenstrel::Platform::WindowInfo info;
    info.title = u"Editor - notes.txt";
    info.processId = 7001;
    const tWindowHandle editor = windows.Add(info);  // hidden: the title stage takes it still
    info.title = u"Hidden helper";  // the owner's, not a main window
    info.processId = pid;
    windows.Add(info);
    const tWindowHandle ownerMain = windows.AddMain(pid, u"Worker");
    info.title = std::u16string(999, u'x') + u"Tail beyond the read";
    info.processId = 7002;
    const tWindowHandle longTitle = windows.Add(info);
    info.title = u"About " + Widen(Lower("Quenstrel" + std::string("WinOwner")));
    info.popup = true;
    info.visible = true;
    info.processId = 7003;
    const tWindowHandle about = windows.Add(info);

    struct sCase
    {
        const char16_t* text;
        tWindowHandle expected;
    };
    const std::u16string byProcess = Widen(Lower(name.substr(9)));  // "winowner-<pid>-sleeper"
    const sCase cases[] = {
        {u"", editor},
        {nullptr, editor},
        {u"NOTES", editor},
        {u"xxxxxxxx", longTitle},
        {u"tail beyond", tWindowHandle::None},  // past the 999 characters read
        {u"QUENSTRELWINOWNER", about},          // the title, though the process name has it too
        {byProcess.c_str(), ownerMain},         // no title has it: the process's main window
        {u"worker", ownerMain},
        {u"no such thing anywhere", tWindowHandle::None},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) : "null");
        EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(c.text), c.expected);
    }
}

TEST(cWinApiUtils, WithoutAWindowSourceNoWindowIsSeen)
{
    const uint32_t self = uint32_t(getpid());
    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(self), tWindowHandle::None);
    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(u""), tWindowHandle::None);
    EXPECT_FALSE(cWinApiUtils::HasVisibleWindow(self));
    {
        FakeWindowSource windows;
        EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(self), tWindowHandle::None);
        const tWindowHandle main = windows.AddMain(self);
        EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(self), main);
    }
    EXPECT_EQ(cWinApiUtils::GetProcessMainWindow(self), tWindowHandle::None);
}

// A mixed-case name longer than the kernel's short name is found by any part of it in any
// case; the empty (or a null) name lists every process that ps lists.
TEST(cWinApiUtils, ProcessesByNameMatchAPartInAnyCase)
{
    const std::string name = UniqueName("MixedCase");
    TestSupport::SleeperProcess sleeper(name);
    ASSERT_TRUE(sleeper.Started());
    const int pid = sleeper.Pid();

    struct sCase
    {
        std::string text;
        bool found;
    };
    const sCase cases[] = {
        {name, true},
        {Lower(name), true},
        {Lower(name.substr(9, 9)), true},  // "mixedcase"
        {"SLEEPER", true},  // other runs on the machine may have sleepers of their own
        {name + "x", false},
        {"quenstrel mixedcase", false},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::vector<uint32_t> ids = ProcessesByName(Widen(c.text).c_str());
        EXPECT_EQ(Lists(ids, pid), c.found);
        if (c.found && c.text != "SLEEPER")
        {
            EXPECT_EQ(ids.size(), 1u);
        }
    }

    TestSupport::ChildProcess ps("/bin/ps", {"-e", "-o", "pid="});
    ASSERT_TRUE(ps.Started());
    const TestSupport::ChildResult result = ps.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << ps.StdErr();
    for (const char16_t* all : {u"", static_cast<const char16_t*>(nullptr)})
    {
        const std::vector<uint32_t> ids = ProcessesByName(all);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_TRUE(Lists(ids, getpid()));
        EXPECT_TRUE(Lists(ids, pid));
        std::istringstream listed(ps.StdOut());
        int count = 0;
        for (int psPid; listed >> psPid; ++count)
        {
            // ps itself, and whatever ended since, may be gone.
            if (psPid != ps.Pid() && IsAlive(psPid))
            {
                EXPECT_TRUE(Lists(ids, psPid)) << "pid " << psPid;
            }
        }
        EXPECT_GT(count, 2);
    }
}

// KillProcess by name takes case into account and kills outright; by identifier it kills
// that one process.
TEST(cWinApiUtils, KillProcessMatchesCaseAndKillsOutright)
{
    const std::string name = UniqueName("Killable");
    TestSupport::SleeperProcess byName(name);
    TestSupport::SleeperProcess byId(UniqueName("KillableById"));
    ASSERT_TRUE(byName.Started() && byId.Started());

    EXPECT_FALSE(cWinApiUtils::KillProcess(Widen(Lower(name)).c_str()));
    EXPECT_TRUE(IsAlive(byName.Pid()));
    EXPECT_TRUE(cWinApiUtils::KillProcess(Widen(name.substr(0, name.size() - 7)).c_str()));
    const TestSupport::ChildResult killed = byName.Child().Wait(std::chrono::seconds(30));
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(cWinApiUtils::KillProcess(Widen(name).c_str()));  // reaped: nothing left to kill
    EXPECT_TRUE(IsAlive(byId.Pid()));

    EXPECT_TRUE(cWinApiUtils::KillProcess(uint32_t(byId.Pid())));
    const TestSupport::ChildResult second = byId.Child().Wait(std::chrono::seconds(30));
    EXPECT_EQ(second.signal, SIGKILL);
    // Reaped, its number may already be another process's: asked by name, nothing is left.
    EXPECT_FALSE(cWinApiUtils::KillProcess(Widen(UniqueName("KillableById")).c_str()));
    EXPECT_FALSE(cWinApiUtils::KillProcess(uint32_t(0)));
}

// The empty text occurs in every name, this process's own included: it must kill nothing. Run
// in a child that has dropped to an unprivileged user, so that a fault would take down only
// the child (and the unprivileged user's processes) instead of every process of the machine.
TEST(cWinApiUtils, EmptyNameKillsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user first";
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const bool empty = cWinApiUtils::KillProcess(u"");
            const bool null = cWinApiUtils::KillProcess(static_cast<const char16_t*>(nullptr));
            _exit(empty || null ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
