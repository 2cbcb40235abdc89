#include "Multithreading/SynchronizedInvoker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Quenstrel::Common;

namespace
{

constexpr auto kDeadline = std::chrono::seconds(10);

// Serves rounds requests on its own thread: each reads the request and writes the answer,
// plain memory that only the invoker's events order.
class Executor
{
public:
    Executor(cSynchronizedInvoker& invoker, int rounds, const int& request, int& answer)
        : mThread([&invoker, rounds, &request, &answer] {
              for (int i = 0; i < rounds; ++i)
              {
                  invoker.WaitForInvoke();
                  answer = request * 2 + 1;
                  invoker.Finished();
              }
          })
    {
    }
    ~Executor() { mThread.join(); }

private:
    std::thread mThread;
};

// One request on invoker, answered by a thread of its own.
void RoundTrip(cSynchronizedInvoker& invoker, int value)
{
    int request = value, answer = 0;
    Executor executor(invoker, 1, request, answer);
    invoker.Invoke();
    EXPECT_EQ(answer, value * 2 + 1);
}

// Invoke on another thread; true when it returned within the deadline. A stuck Invoke is let go
// with a Finished, so the test ends either way.
bool InvokeReturns(cSynchronizedInvoker& invoker)
{
    auto done = std::async(std::launch::async, [&invoker] { invoker.Invoke(); });
    if (done.wait_for(kDeadline) == std::future_status::ready)
        return true;
    invoker.Finished();
    done.wait();
    return false;
}

}  // namespace

TEST(cSynchronizedInvoker, HandsDataAcrossInEveryRound)
{
    cSynchronizedInvoker invoker;
    const int rounds = 10000;
    int request = 0, answer = 0;
    Executor executor(invoker, rounds, request, answer);
    // Every round is run, also after a wrong answer: leaving early would keep the executor
    // waiting for a request that never comes.
    int wrong = 0;
    for (int i = 0; i < rounds; ++i)
    {
        request = i;
        invoker.Invoke();
        if (answer != 2 * i + 1 && wrong++ == 0)
            ADD_FAILURE() << "round " << i << " answered " << answer;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(cSynchronizedInvoker, FinishedBeforeInvokeReleasesItAtOnce)
{
    cSynchronizedInvoker invoker;
    invoker.Finished();
    invoker.Finished();  // the state is binary: still one release
    EXPECT_TRUE(InvokeReturns(invoker));
    RoundTrip(invoker, 4);
}

// Moving used to take the other's events: the target's own leaked and the source's were closed
// twice. Now the pairs swap, states included, and both objects go on working.
TEST(cSynchronizedInvoker, MoveAssignmentSwapsTheEvents)
{
    cSynchronizedInvoker target, source;
    RoundTrip(target, 1);
    source.Finished();
    target = std::move(source);
    EXPECT_TRUE(InvokeReturns(target));  // the pending Finished came along
    RoundTrip(target, 2);
    RoundTrip(source, 3);

    // The two have separate events: a release pending on one does not reach the other.
    source.Finished();
    RoundTrip(target, 5);
    EXPECT_TRUE(InvokeReturns(source));
}
