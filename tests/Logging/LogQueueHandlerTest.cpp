/*
 * Checks the log handler that queues items until they are fetched, and the event that tells a
 * reader when some are waiting. Items enter through the logger and are taken out through the
 * fixture's mLog or its TakeLog helper. Waits of zero merely poll the event, so the tests can read
 * its state between steps.
 */
#include "Logging/LogQueueHandler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../Multithreading/ThreadTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

class cLogQueueHandlerTest : public TestSupport::ThreadTest
{
};

}  // namespace

TEST_F(cLogQueueHandlerTest, FetchesOldestFirstAndSignalsWhileQueued)
{
    EXPECT_TRUE(mLog->IsActive());
    EXPECT_FALSE(mLog->Event().WaitFor(0));
    cLogger::Instance()->Log(0, llInfo, u"one");
    cLogger::Instance()->Log(0, llInfo, u"two");
    EXPECT_TRUE(mLog->Event().WaitFor(0));
    EXPECT_TRUE(mLog->Event().WaitFor(0)) << "manual reset: a wait does not consume it";
    sLogItem item;
    ASSERT_TRUE(mLog->FetchItem(item));
    EXPECT_EQ(TestSupport::Narrow(item.mMessage), "one");
    EXPECT_TRUE(mLog->Event().WaitFor(0));
    ASSERT_TRUE(mLog->FetchItem(item));
    EXPECT_EQ(TestSupport::Narrow(item.mMessage), "two");
    // Fetching the last item resets the event; with one item left it was still set.
    EXPECT_FALSE(mLog->Event().WaitFor(0));
    EXPECT_FALSE(mLog->FetchItem(item));
}

TEST_F(cLogQueueHandlerTest, EqualItemsAreFetchedOneByOne)
{
    for (int i = 0; i < 3; ++i)
        cLogger::Instance()->Log(0, llInfo, u"same");
    EXPECT_EQ(TakeLog().size(), 3u);
}

TEST_F(cLogQueueHandlerTest, InactiveDropsQueuedAndNewItems)
{
    cLogger::Instance()->Log(0, llInfo, u"queued");
    // Deactivating empties the queue and resets the event at once, so a waiting reader is not
    // woken for items that are gone.
    mLog->SetActive(false);
    EXPECT_FALSE(mLog->IsActive());
    EXPECT_FALSE(mLog->Event().WaitFor(0));
    cLogger::Instance()->Log(0, llInfo, u"dropped");
    sLogItem item;
    EXPECT_FALSE(mLog->FetchItem(item));
    mLog->SetActive(true);
    EXPECT_FALSE(mLog->FetchItem(item)) << "nothing came back";
    cLogger::Instance()->Log(0, llInfo, u"after");
    ASSERT_TRUE(mLog->FetchItem(item));
    EXPECT_EQ(TestSupport::Narrow(item.mMessage), "after");
}

TEST_F(cLogQueueHandlerTest, ItemsOfManyThreadsAllArrive)
{
    constexpr int kThreads = 4, kItems = 200;
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([] {
            for (int i = 0; i < kItems; ++i)
                cLogger::Instance()->Log(0, llInfo, u"item");
        });
    size_t fetched = 0;
    sLogItem item;
    // Fetches while the four threads are still logging, until all 800 items have arrived or a wait
    // times out.
    while (fetched < size_t(kThreads * kItems))
    {
        if (!mLog->Event().WaitFor(static_cast<unsigned>(TestSupport::kDeadline.count())))
            break;
        // One signal may stand for many items, so the queue is drained before the next wait.
        while (mLog->FetchItem(item))
            ++fetched;
    }
    // Reached after a timeout too, because the loop breaks instead of asserting: destroying a
    // std::thread that was not joined would end the program.
    for (auto& t : loggers)
        t.join();
    EXPECT_EQ(fetched, size_t(kThreads * kItems));
}
