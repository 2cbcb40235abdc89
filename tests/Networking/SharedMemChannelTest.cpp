// The channel's objects as any peer sees them in the named-object directory, for both ends.
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "FailureRecorder.h"
#include "FileTamperer.h"

using namespace Quenstrel::Common;
using namespace ChannelTest;

namespace
{

// Starts one end of channel "Chan" with maximum payload 100 and stops it again at the end.
class cEnd
{
public:
    explicit cEnd(bool receiver)
    {
        if (receiver)
            mReceiver = new cSharedMemReceiver(u"EngineLink");
        else
            mSender = std::make_unique<cSharedMemSender>(u"Deck");
    }
    ~cEnd()
    {
        if (mReceiver)
        {
            mReceiver->TerminateAndWait();
            delete mReceiver;
        }
    }
    bool Start() { return mReceiver ? mReceiver->Start(u"Chan", 100) : mSender->Start(u"Chan", 100); }
    bool IsRunning() const { return mReceiver ? mReceiver->IsRunning() : mSender->IsRunning(); }

private:
    cSharedMemReceiver* mReceiver = nullptr;
    std::unique_ptr<cSharedMemSender> mSender;
};

class SharedMemChannelObjects : public ChannelFixture, public ::testing::WithParamInterface<bool>
{
protected:
    bool Receiver() const { return GetParam(); }

    struct stat Lstat(const std::string& name)
    {
        struct stat st{};
        EXPECT_EQ(lstat(ObjectFile(name).c_str(), &st), 0) << name;
        return st;
    }
};

}  // namespace

TEST_P(SharedMemChannelObjects, StartMakesTheChannelsPrivateObjects)
{
    cEnd end(Receiver());
    ASSERT_TRUE(end.Start());

    const struct stat mapping = Lstat("Chan_SharedMemory");
    EXPECT_TRUE(S_ISREG(mapping.st_mode));
    EXPECT_EQ(mapping.st_size, 104) << "the maximum payload and the length field";
    EXPECT_EQ(mapping.st_mode & 0777, 0600u);
    EXPECT_EQ(mapping.st_uid, geteuid());
    for (const char* event : {"ChanProcessData", "ChanDataProcessed"})
    {
        const struct stat st = Lstat(event);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << event;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << event;
    }
    EXPECT_FALSE(EventIsSet("ChanProcessData"));
    // Only a receiver frees the slot when it starts.
    EXPECT_EQ(EventIsSet("ChanDataProcessed"), Receiver());
}

// A link or an object of the wrong type under one of the names fails Start cleanly: nothing
// is followed, nothing stops at an assertion, and the end stays stopped.
TEST_P(SharedMemChannelObjects, StartRefusesLinksAndObjectsOfAnotherType)
{
    struct sCase
    {
        const char* name;
        const char* plant;  // "link", "fifo", "file"
    };
    const sCase cases[] = {
        {"Chan_SharedMemory", "link"}, {"Chan_SharedMemory", "fifo"},
        {"ChanProcessData", "link"},   {"ChanProcessData", "file"},
        {"ChanDataProcessed", "link"}, {"ChanDataProcessed", "file"},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " as " + c.plant);
        const std::string target = ObjectFile("target");
        const std::string path = ObjectFile(c.name);
        if (std::string(c.plant) == "link")
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        else if (std::string(c.plant) == "fifo")
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
        {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }

        TestSupport::FailureRecorder failures;
        {
            cEnd end(Receiver());
            EXPECT_FALSE(end.Start());
            EXPECT_FALSE(end.IsRunning());
        }
        EXPECT_EQ(failures.Count(), 0u) << failures.Last();
        EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was made through the link";
        for (const char* name : {"Chan_SharedMemory", "ChanProcessData", "ChanDataProcessed"})
            unlink(ObjectFile(name).c_str());
    }
}

TEST_P(SharedMemChannelObjects, StartRefusesAnotherUsersObjects)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    for (const char* name : {"Chan_SharedMemory", "ChanProcessData", "ChanDataProcessed"})
    {
        SCOPED_TRACE(name);
        const std::string path = ObjectFile(name);
        if (std::string(name) == "Chan_SharedMemory")
        {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        else
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0);

        TestSupport::FailureRecorder failures;
        {
            cEnd end(Receiver());
            EXPECT_FALSE(end.Start());
        }
        EXPECT_EQ(failures.Count(), 0u) << failures.Last();
        for (const char* object : {"Chan_SharedMemory", "ChanProcessData", "ChanDataProcessed"})
            unlink(ObjectFile(object).c_str());
    }
}

// A process that holds the lock of the channel's file for good holds up no Start for long. A
// whole file needs no lock, so its Start succeeds at once; one that must grow fails after a
// bounded wait, touching nothing, and a Start once the lock is free makes the channel, as
// after an absent engine.
TEST_P(SharedMemChannelObjects, AnotherProcessHoldingTheFilesLockHoldsUpNoStartForLong)
{
    auto tamperer = TestSupport::StartFileTamperer();
    ASSERT_TRUE(tamperer->Ready());
    const std::string file = ObjectFile("Chan_SharedMemory");
    tamperer->Do("lock " + file, "locked");  // made empty, as a peer that is about to grow it

    // Start and stop one end on a thread of its own, so that a Start that waits for good fails
    // this test instead of hanging it: the lock is released then, and the thread ends.
    const auto startOnce = [&] {
        auto started = std::async(std::launch::async, [this] {
            cEnd end(Receiver());
            return end.Start();
        });
        if (started.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "Start waited for the lock for good";
            tamperer->Do("unlock", "unlocked");
        }
        return started.get();
    };

    EXPECT_FALSE(startOnce()) << "the file must grow, under a lock that another process holds";
    EXPECT_EQ(Lstat("Chan_SharedMemory").st_size, 0);

    tamperer->Do("truncate " + file + " 104", "truncated");
    EXPECT_TRUE(startOnce()) << "a whole file needs no lock";

    tamperer->Do("truncate " + file + " 0", "truncated");
    tamperer->Do("unlock", "unlocked");
    EXPECT_TRUE(startOnce()) << "tried again once the lock is free";
    EXPECT_EQ(Lstat("Chan_SharedMemory").st_size, 104);
}

INSTANTIATE_TEST_SUITE_P(BothEnds, SharedMemChannelObjects, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Receiver" : "Sender"; });
