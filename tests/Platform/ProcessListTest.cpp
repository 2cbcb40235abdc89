#include "Platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SleeperProcess.h"

using namespace Quenstrel::Platform;

namespace
{

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

const ProcessEntry* Find(const std::vector<ProcessEntry>& processes, int pid)
{
    for (const ProcessEntry& process : processes)
        if (process.id == uint32_t(pid))
            return &process;
    return nullptr;
}

}  // namespace

// Processes, not threads, by ascending identifier, each named after its executable's file.
TEST(PlatformProcess, ListsProcessesByAscendingIdentifier)
{
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        tid = gettid();
        while (!stop)
            std::this_thread::yield();
    });
    while (tid == 0)
        std::this_thread::yield();

    const std::string name = "Quenstrel" + std::to_string(getpid()) + "ListedSleeper";
    TestSupport::SleeperProcess sleeper(name);
    ASSERT_TRUE(sleeper.Started());

    std::vector<ProcessEntry> processes;
    ASSERT_TRUE(ListProcesses(processes));
    stop = true;
    worker.join();

    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const ProcessEntry& a, const ProcessEntry& b) { return a.id <= b.id; }));
    const ProcessEntry* self = Find(processes, getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->name, Widen(std::filesystem::read_symlink("/proc/self/exe").filename().string()));
    EXPECT_EQ(Find(processes, tid), nullptr) << "a thread listed as a process";
    const ProcessEntry* child = Find(processes, sleeper.Pid());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->name, Widen(name));  // the whole name, not the kernel's 15 bytes

    std::u16string again;
    EXPECT_TRUE(ProcessName(uint32_t(sleeper.Pid()), again));
    EXPECT_EQ(again, Widen(name));
}

// A process keeps its name when its executable is removed from disk meanwhile.
TEST(PlatformProcess, NameOutlivesTheExecutableFile)
{
    const std::string name = "Quenstrel" + std::to_string(getpid()) + "Removed";
    TestSupport::SleeperProcess sleeper(name);
    ASSERT_TRUE(sleeper.Started());
    ASSERT_TRUE(std::filesystem::remove(sleeper.Path()));
    std::u16string current;
    EXPECT_TRUE(ProcessName(uint32_t(sleeper.Pid()), current));
    EXPECT_EQ(current, Widen(name));
}

// The kill reads the name again once the process is pinned: a process whose name is no longer
// the one listed is left alone.
TEST(PlatformProcess, KillChecksTheNameAfresh)
{
    const std::string name = "Quenstrel" + std::to_string(getpid()) + "Pinned";
    TestSupport::SleeperProcess sleeper(name);
    ASSERT_TRUE(sleeper.Started());
    const uint32_t pid = uint32_t(sleeper.Pid());

    const std::u16string other = u"sleep";
    EXPECT_FALSE(KillProcess(pid, &other));
    EXPECT_EQ(kill(pid_t(pid), 0), 0);

    const std::u16string right = Widen(name);
    EXPECT_TRUE(KillProcess(pid, &right));
    const TestSupport::ChildResult result = sleeper.Child().Wait(std::chrono::seconds(30));
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_FALSE(KillProcess(pid, &right));  // reaped: a process that took its number has another name
    std::u16string gone;
    EXPECT_FALSE(ProcessName(pid, gone));
}

// Numbers that name no single process are refused, never taken as "every process" or a group.
TEST(PlatformProcess, KillRefusesNumbersOfNoProcess)
{
    for (const uint32_t id : {0u, uint32_t(INT_MAX) + 1u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(KillProcess(id, nullptr));
        std::u16string name;
        EXPECT_FALSE(ProcessName(id, name));
    }
}
