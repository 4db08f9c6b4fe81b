#include "measure/WaitableThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Waits on the shutdown event between rounds, far longer than any test runs.
class TRoundsThread final : public TWaitableThread
{
public:
    ~TRoundsThread() override { Shutdown(); }
    std::atomic<int> Rounds{0};

protected:
    void run() override
    {
        do
            ++Rounds;
        while (!WaitForShutdown(600000));
    }
};

} // namespace

// Ending the thread wakes it from its wait instead of waiting out the round.
TEST(WaitableThreadTest, ShutdownWakesTheWaitingWorker)
{
    TRoundsThread Thread;
    Thread.start();
    Thread.Shutdown();
    EXPECT_TRUE(Thread.isFinished());
    EXPECT_EQ(Thread.Rounds.load(), 1);
}

// The destructor alone is enough; a thread never started ends cleanly too.
TEST(WaitableThreadTest, DestructorStopsRunningAndUnstartedThreads)
{
    {
        TRoundsThread Running;
        Running.start();
    }
    {
        TRoundsThread NeverStarted;
    }
    SUCCEED();
}
