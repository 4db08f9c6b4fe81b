#include "platform/SignalWatcher.h"

#include "EventLoop.h"
#include "core/Exceptions.h"

#include <QList>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

class SignalWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // Collects what the watcher reports.
    static void Watch(TSignalWatcher& Watcher, QList<int>& Received)
    {
        QObject::connect(&Watcher, &TSignalWatcher::SignalReceived,
                         [&Received](int Signal) { Received << Signal; });
    }
};

TEST_F(SignalWatcherTest, ReportsEachSignalInTheEventLoopInOrder)
{
    TSignalWatcher Watcher;
    QList<int> Received;
    Watch(Watcher, Received);
    // raise() runs the handler before it returns, so the order is fixed.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Nothing is reported from inside the handler itself.
    EXPECT_TRUE(Received.isEmpty());
    ASSERT_TRUE(ProcessEventsUntil([&] { return Received.size() >= 4; }));
    EXPECT_EQ(Received, (QList<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));
    EXPECT_EQ(TSignalWatcher::SignalName(SIGHUP), QStringLiteral("SIGHUP"));
}

TEST_F(SignalWatcherTest, ASignalCaughtByAnotherThreadReachesTheEventLoop)
{
    TSignalWatcher Watcher;
    QList<int> Received;
    Watch(Watcher, Received);
    // kill() from a worker: the kernel may run the handler on any thread.
    std::thread Worker([] { ::kill(::getpid(), SIGHUP); });
    Worker.join();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Received.isEmpty(); }));
    EXPECT_EQ(Received, QList<int>{SIGHUP});
}

std::atomic<int> EarlierHandlerCalls{0};
extern "C" void EarlierHandler(int)
{
    ++EarlierHandlerCalls;
}

TEST_F(SignalWatcherTest, OnlyOneAtATimeAndTheEarlierHandlerComesBack)
{
    struct sigaction Earlier
    {
    };
    struct sigaction Saved
    {
    };
    EarlierHandlerCalls = 0;
    Earlier.sa_handler = EarlierHandler;
    sigemptyset(&Earlier.sa_mask);
    ASSERT_EQ(::sigaction(SIGHUP, &Earlier, &Saved), 0);
    {
        TSignalWatcher Watcher;
        EXPECT_THROW(TSignalWatcher Second, Exception);
        ::raise(SIGHUP);
        EXPECT_EQ(EarlierHandlerCalls.load(), 0);
    }
    ::raise(SIGHUP);
    EXPECT_EQ(EarlierHandlerCalls.load(), 1);
    // A watcher can be made again once the first is gone.
    {
        TSignalWatcher Again;
        QList<int> Received;
        Watch(Again, Received);
        ::raise(SIGINT);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Received.isEmpty(); }));
        EXPECT_EQ(Received, QList<int>{SIGINT});
    }
    ::sigaction(SIGHUP, &Saved, nullptr);
}

} // namespace
