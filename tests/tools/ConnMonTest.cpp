// The connection monitor's rules, one enabled second at a time, with a clock
// and echo answers the test sets.

#include "TestUtil.h"

#include "platform/IcmpEcho.h"
#include "tools/ConnMon.h"

#include <gtest/gtest.h>

namespace {

// Hosts "a", "b", "c" at addresses 1, 2, 3; Up says which answer.
struct TWorld
{
    TFakeClock Clock;
    std::map<std::uint32_t, bool> Up{{1, true}, {2, true}, {3, true}};
    std::map<QString, std::uint32_t> Dns{{"a", 1}, {"b", 2}, {"c", 3}};
    int Passes = 0;
    QString Events;
    TConnMonHostList List{
        Clock,
        [this](const std::vector<std::uint32_t>& Addresses) {
            ++Passes;
            std::vector<TEchoOutcome> Out;
            for (std::uint32_t A : Addresses)
                Out.push_back(Up[A] ? TEchoOutcome{isSuccess, 12} : TEchoOutcome{isReqTimedOut, 0});
            return Out;
        },
        [this](const QString& Name) { return Dns.count(Name) ? Dns[Name] : 0u; }};
    TConnMonitor Monitor{List, Clock, [this](char Type) { Events += QLatin1Char(Type); }};

    explicit TWorld(std::uint32_t TimeOut = 4, std::uint32_t Retries = 2)
    {
        for (const char* Host : {"a", "http://b", "HTTP://c"})
            List.AddHostName(QString::fromLatin1(Host));
        List.TimeOut = TimeOut;
        List.Retries = Retries;
        List.Enabled = true;
    }
    void Seconds(int N)
    {
        for (int I = 0; I < N; ++I) {
            Monitor.Step();
            Clock.AdvanceSecs(1);
        }
    }
    void SetAll(bool Value)
    {
        for (auto& [Addr, State] : Up)
            State = Value;
    }
};

TEST(ConnMonTest, OfflineOnceAfterEveryHostFailedForTheTimeOutThenOnlineAgain)
{
    TWorld W; // a pass every 2 s, 4 s to decide
    W.Seconds(2);
    EXPECT_EQ(W.Monitor.LastStatus(), hsSuccess); // concluded silently
    EXPECT_EQ(W.Passes, 1);
    W.SetAll(false);
    W.Seconds(4); // failing since the pass at 2 s; 4 s old at the pass at 6 s
    EXPECT_EQ(W.Events, QString());
    W.Seconds(1);
    EXPECT_EQ(W.Events, QLatin1String("E"));
    W.Seconds(20);
    EXPECT_EQ(W.Events, QLatin1String("E")); // once
    W.Up[2] = true;
    W.Seconds(5);
    EXPECT_EQ(W.Events, QLatin1String("E"));
    W.Seconds(2);
    EXPECT_EQ(W.Events, QLatin1String("ES"));
    // The prefix was dropped from the names.
    EXPECT_EQ(W.List.Snapshot()[1].HostName, QLatin1String("b"));
    EXPECT_EQ(W.List.Snapshot()[2].HostName, QLatin1String("c"));
}

TEST(ConnMonTest, StartingOfflineAndOneAnsweringHostRecordNothing)
{
    TWorld Offline;
    Offline.SetAll(false);
    Offline.Seconds(30);
    EXPECT_EQ(Offline.Monitor.LastStatus(), hsError);
    EXPECT_EQ(Offline.Events, QString());

    TWorld OneUp;
    OneUp.Seconds(2);
    OneUp.SetAll(false);
    OneUp.Up[3] = true;
    OneUp.Seconds(30);
    EXPECT_EQ(OneUp.Events, QString());
}

TEST(ConnMonTest, DisabledFreezesTheStepsAndAShortTimeOutStillPasses)
{
    TWorld W(1, 3); // a time-out below the retries: a pass every second
    W.Seconds(3);
    EXPECT_EQ(W.Passes, 3);
    W.List.Enabled = false;
    W.Seconds(5);
    EXPECT_EQ(W.Passes, 3);
    EXPECT_EQ(W.Monitor.TickCount(), 3u);
}

TEST(ConnMonTest, AHostThatCannotBeResolvedKeepsItsAddress)
{
    TWorld W;
    W.Seconds(1);
    ASSERT_EQ(W.List.Snapshot()[0].IPAddr, 1u);
    W.Dns.erase(QStringLiteral("a"));
    W.Seconds(5); // renewed at 4 s
    EXPECT_EQ(W.List.Snapshot()[0].IPAddr, 1u);
    W.Dns[QStringLiteral("a")] = 9;
    W.Seconds(4);
    EXPECT_EQ(W.List.Snapshot()[0].IPAddr, 9u);
}

} // namespace
