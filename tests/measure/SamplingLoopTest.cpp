#include "measure/SamplingLoop.h"

#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "store/DiskDB.h"

#include "FakeLinkSource.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Remembers what the loop handed on.
class TRecordingHost final : public ISamplingHost
{
public:
    struct TPoint
    {
        std::uint64_t In, Out;
        friend bool operator==(const TPoint&, const TPoint&) = default;
        friend void PrintTo(const TPoint& P, std::ostream* Stream)
        {
            *Stream << '(' << P.In << ", " << P.Out << ')';
        }
    };
    std::vector<TPoint> Graph;
    std::vector<TPoint> DeskBand;
    std::vector<TTrayState> TrayStates;
    std::vector<TPoint> Notifications;
    int HideGraph = 0;
    int Rebuilds = 0;
    int QuotaChecks = 0;
    int AutoDials = 0;
    QString Hint;
    QString Summary;
    QStringList Exceptions;
    QStringList WriteFailures; // each write of the buffer: its error, or empty
    bool Router = false;
    std::uint64_t RouterIn = 0, RouterOut = 0;
    bool RouterWide = false;
    std::uint64_t FilterIn = 0, FilterOut = 0; // the packet filter's world counters
    // Each write of the bytes per application: how many writes of the
    // buffer came before it. A non-empty AppWriteError makes it fail.
    std::vector<std::size_t> AppWrites;
    QString AppWriteError;

    void GraphStep(std::uint64_t In, std::uint64_t Out) override { Graph.push_back({In, Out}); }
    void DeskBandPoint(std::uint64_t In, std::uint64_t Out) override
    {
        DeskBand.push_back({In, Out});
    }
    void SetTrayState(TTrayState State) override { TrayStates.push_back(State); }
    void NotificationConditionMet(std::uint64_t R, std::uint64_t S) override
    {
        Notifications.push_back({R, S});
    }
    void HideGraphAuto() override { ++HideGraph; }
    void AdapterListRebuilt() override { ++Rebuilds; }
    void ProcessQuotaOveruse() override { ++QuotaChecks; }
    void PostAutoDial() override { ++AutoDials; }
    void SetTrayHint(const QString& Text) override { Hint = Text; }
    bool GraphShowing() override { return true; }
    void SetGraphSummary(const QString& Text) override { Summary = Text; }
    void TickException(const QString& Title, const QString& Message) override
    {
        Exceptions << Title + QStringLiteral(": ") + Message;
    }
    void UsageWritten() override { WriteFailures << QString(); }
    void UsageWriteFailed(const QString& Error) override { WriteFailures << Error; }
    bool ReadFilterWorldCounters(std::uint64_t& In, std::uint64_t& Out) override
    {
        In = FilterIn;
        Out = FilterOut;
        return true;
    }
    void FlushAppUsage() override
    {
        AppWrites.push_back(static_cast<std::size_t>(WriteFailures.size()));
        if (!AppWriteError.isEmpty())
            throw Exception(AppWriteError);
    }
    bool ReadRouterCounters(std::uint64_t& In, std::uint64_t& Out, bool& Wide) override
    {
        In = RouterIn;
        Out = RouterOut;
        Wide = RouterWide;
        return Router;
    }
};

class SamplingLoopTest : public ::testing::Test
{
protected:
    // An SNMP router configured and chosen, answering.
    void ChooseRouter()
    {
        OptionValues.RouterSNMP = true;
        OptionValues.RouterAddr = TIPAddr(0x0101A8C0u);
        OptionValues.RouterIntf = QStringLiteral("wan");
        OptionValues.InterfaceGuid = QString::fromLatin1(RouterGuid);
        Loop->RebuildAdapters();
        Host.Router = true;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        OptionValues.InterfaceGuid = QStringLiteral("eth0");
        auto Owned = std::make_unique<TFakeLinkSource>();
        Source = Owned.get();
        Source->Links = {Link("eth0", 2, lkEthernet, true, 0, 0),
                         Link("eth1", 3, lkEthernet, true, 0, 0)};
        Adapters = std::make_unique<TAdapterList>(std::move(Owned));
        DB = std::make_unique<TDiskDB>(File(), TOpenMode::omReadWriteCreate, &Clock);
        Loop = std::make_unique<TSamplingLoop>(*Adapters, *DB, Host, Clock,
                                               [this] { return CanWrite; });
        Loop->RebuildAdapters();
        Host.Rebuilds = 0;
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }

    // One second passes, the interface's counters read In, Out, the loop ticks.
    void Tick(std::uint64_t In, std::uint64_t Out, int Link = 0)
    {
        Clock.AdvanceSecs(1);
        Source->Links[Link].InOctets = In;
        Source->Links[Link].OutOctets = Out;
        Loop->TimerTimer();
    }

    // What the file holds per (day, hour), read by the sqlite3 tool.
    QString Rows()
    {
        return Sqlite3(File(), QStringLiteral("SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT "
                                              "FROM usage ORDER BY DAY, HOUR, USER_NAME"))
            .trimmed();
    }

    QString Row(const QString& User, int Hour, std::uint64_t In, std::uint64_t Out)
    {
        const int Day = DayNumber(Clock.Now().date());
        return QStringLiteral("%1|%2|%3|%4|%5").arg(User).arg(Day).arg(Hour).arg(In).arg(Out);
    }

    // Received bytes of every row, by the sqlite3 tool.
    std::uint64_t RecordedIn()
    {
        return Sqlite3(File(), QStringLiteral("SELECT IFNULL(SUM(DATA_IN), 0) FROM usage"))
            .trimmed()
            .toULongLong();
    }

    QString UserName()
    {
        TDBLock Lock(*DB);
        return DB->GetCurrentUserName();
    }

    TOptionsGuard Options;
    QTemporaryDir Dir;
    TFakeClock Clock{QDateTime(QDate(2026, 3, 11), QTime(10, 30, 0))};
    TFakeLinkSource* Source = nullptr;
    std::unique_ptr<TAdapterList> Adapters;
    std::unique_ptr<TDiskDB> DB;
    TRecordingHost Host;
    bool CanWrite = true;
    std::unique_ptr<TSamplingLoop> Loop;
};

struct TCounterCase
{
    const char* Name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Readings;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Seconds; // what the graph gets
};

TEST_F(SamplingLoopTest, CounterTable)
{
    const std::uint64_t Wrap = 4294967296ull;
    const std::vector<TCounterCase> Cases = {
        {"first readings only set the baseline",
         {{1000, 100}, {1500, 150}, {1600, 170}},
         {{500, 50}, {100, 20}}},
        {"32-bit wrap loses exactly one second",
         {{Wrap - 300, 1000}, {Wrap - 100, 1100}, {50, 1200}, {250, 1300}},
         {{200, 100}, {200, 100}}},
        {"reset of one direction",
         {{5000, 5000}, {6000, 6000}, {6100, 10}, {6200, 20}},
         {{1000, 1000}, {100, 10}}},
        {"a new link counts from zero", {{0, 0}, {100, 0}, {200, 10}}, {{100, 0}, {100, 10}}},
        {"a counter that stops is zero traffic",
         {{100, 100}, {100, 100}, {100, 100}},
         {{0, 0}, {0, 0}}},
    };
    for (const TCounterCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Loop.reset();
        DB.reset();
        for (const char* Suffix : {"", "-wal", "-shm"})
            QFile::remove(File() + QLatin1String(Suffix));
        SetUp();
        for (const auto& [In, Out] : Case.Readings)
            Tick(In, Out);
        std::vector<TRecordingHost::TPoint> Expected;
        std::uint64_t SumIn = 0, SumOut = 0;
        for (const auto& [In, Out] : Case.Seconds) {
            Expected.push_back({In, Out});
            SumIn += In;
            SumOut += Out;
        }
        EXPECT_EQ(Host.Graph, Expected);
        Loop->FlushDB();
        if (SumIn + SumOut == 0)
            EXPECT_EQ(Rows(), QString());
        else
            EXPECT_EQ(Rows(), Row(UserName(), 10, SumIn, SumOut));
        Host = TRecordingHost();
    }
}

TEST_F(SamplingLoopTest, UnreadableCountersFormNoDifference)
{
    Tick(1000, 100);
    Tick(2000, 200);
    Source->Fail = true;
    Tick(3000, 300);
    Source->Fail = false;
    Tick(4000, 400); // the old reading failed: no difference
    Tick(5000, 500);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{1000, 100}, {1000, 100}}));
    EXPECT_EQ(Host.DeskBand.size(), 5u);
}

TEST_F(SamplingLoopTest, FirstTickSendsZeroToTheDeskBand)
{
    Tick(1000, 100);
    Tick(3000, 300);
    ASSERT_EQ(Host.DeskBand.size(), 2u);
    EXPECT_EQ(Host.DeskBand[0], (TRecordingHost::TPoint{0, 0}));
    EXPECT_EQ(Host.DeskBand[1], (TRecordingHost::TPoint{2000, 200}));
}

TEST_F(SamplingLoopTest, SwitchingTheSourceRecordsNothingForTheSwitch)
{
    Source->Links[1].InOctets = 900000;
    Source->Links[1].OutOctets = 900000;
    Tick(1000, 100);
    Tick(1100, 110);
    OptionValues.InterfaceGuid = QStringLiteral("eth1");
    Tick(1200, 120);         // reads eth1: a new baseline
    Tick(900500, 900050, 1); // first difference on eth1
    OptionValues.InterfaceGuid = QStringLiteral("eth0");
    Tick(1300, 130); // back: baseline again, the old reading is stale
    Tick(1400, 140);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{100, 10}, {500, 50}, {100, 10}}));
}

// A link going down or up is a link change: the list is rebuilt at the next
// tick, and the entry is unavailable while it is down.
TEST_F(SamplingLoopTest, LinkDownIsUnavailableAndCostsNoSpike)
{
    Tick(1000, 100);
    Tick(2000, 200);
    Source->Links[0].Operational = false;
    Source->Changed = true;
    Tick(2000, 200); // the list is rebuilt
    Tick(2000, 200); // unavailable
    Tick(2000, 200);
    Source->Links[0].Operational = true;
    Source->Changed = true;
    Tick(50000, 5000); // up again with traffic that moved while the loop was blind
    Tick(51000, 5100); // baseline
    Tick(52000, 5200);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{1000, 100}, {1000, 100}}));
    EXPECT_EQ(Host.TrayStates, (std::vector<TTrayState>{tsUnavailable, tsNormal}));
    EXPECT_EQ(Loop->AvgRateIn().Count(), 1);
}

TEST_F(SamplingLoopTest, ExcludedNetworkCountsNothingAndShowsItsState)
{
    bool Excluded = true;
    Loop->SetNetworkCheck([&] { return Excluded; });
    Loop->RebuildAdapters();
    Host.Rebuilds = 0;
    Tick(1000, 100);
    Tick(2000, 200);
    Tick(3000, 300);
    EXPECT_TRUE(Host.Graph.empty());
    EXPECT_EQ(Host.TrayStates, std::vector<TTrayState>{tsExcludedNetwork});
    Excluded = false;
    Source->Changed = true; // the network changed: the list is rebuilt
    Tick(4000, 400);
    Tick(5000, 500);
    Tick(6000, 600);
    EXPECT_EQ(Host.Rebuilds, 1);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{1000, 100}}));
}

// The user changed which networks count: the answer takes effect at the next
// tick, without waiting for an address change, and no second of the excluded
// time is counted once the network counts again.
TEST_F(SamplingLoopTest, NetworkCheckedAgainTakesEffectAtTheNextTick)
{
    bool Excluded = false;
    Loop->SetNetworkCheck([&] { return Excluded; });
    Loop->RebuildAdapters();
    Host.Rebuilds = 0;
    Tick(1000, 100);
    Tick(2000, 200);
    Excluded = true;
    Loop->RecheckNetwork();
    EXPECT_TRUE(Loop->ExcludeNetwork());
    Tick(3000, 300);
    Tick(4000, 400);
    Excluded = false;
    Loop->RecheckNetwork();
    Tick(9000, 900); // baseline
    Tick(10000, 1000);
    EXPECT_EQ(Host.Rebuilds, 0);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{1000, 100}, {1000, 100}}));
    EXPECT_EQ(Host.TrayStates, (std::vector<TTrayState>{tsExcludedNetwork, tsNormal}));
}

TEST_F(SamplingLoopTest, AddressChangeStartsANewBaseline)
{
    Tick(1000, 100);
    Tick(2000, 200);
    Source->Changed = true;
    Tick(90000, 9000); // not read: the list is rebuilt
    Tick(91000, 9100); // baseline
    Tick(92000, 9200);
    EXPECT_EQ(Host.Rebuilds, 1);
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{1000, 100}, {1000, 100}}));
}

// A link appearing between two readings of a group would add its whole
// counter to one second; the change noticed right after the reading discards it.
TEST_F(SamplingLoopTest, GroupReadingThatMeetsANewLinkIsDiscarded)
{
    OptionValues.InterfaceGuid = QString::fromLatin1(AllEthernetGuid);
    Tick(1000, 100);
    Tick(2000, 200);
    // The reading sees the new link; its notice is queued only then.
    Source->OnRead = [this] {
        Source->Links.append(Link("eth2", 4, lkEthernet, true, 7000000, 7000000));
        Source->Changed = true;
        Source->OnRead = nullptr;
    };
    Tick(3000, 300);
    Tick(4000, 400);
    Tick(5000, 500);
    Tick(6000, 600);
    EXPECT_EQ(Host.Rebuilds, 1);
    EXPECT_EQ(Host.Graph.size(), 3u);
    for (const auto& Point : Host.Graph)
        EXPECT_LE(Point.In, 1000u);
}

TEST_F(SamplingLoopTest, AdjustedForDisplayExactInTheDatabase)
{
    OptionValues.UsageAdjustment = 1.1;
    OptionValues.SwapInOut = true;
    Tick(1000, 100);
    Tick(1333, 107); // 333 in, 7 out
    Tick(1666, 114);
    EXPECT_EQ(Host.Graph,
              (std::vector<TRecordingHost::TPoint>{{8, 366}, {8, 366}})); // 7*1.1, 333*1.1 rounded
    Loop->FlushDB();
    EXPECT_EQ(Rows(), Row(UserName(), 10, 666, 14));
    TDBLock Lock(*DB);
    const TUsageTotals Today = DB->GetToday();
    EXPECT_EQ(Today.DataIn, 15u);   // 14 * 1.1 rounded, exchanged
    EXPECT_EQ(Today.DataOut, 733u); // 666 * 1.1 rounded
}

TEST_F(SamplingLoopTest, NonWriterShowsTrafficButRecordsNothing)
{
    CanWrite = false;
    Tick(1000, 100);
    Tick(2000, 200);
    Tick(3000, 300);
    EXPECT_EQ(Host.Graph.size(), 2u);
    Loop->FlushDB();
    EXPECT_EQ(Rows(), QString());
    TDBLock Lock(*DB);
    EXPECT_EQ(DB->GetSession().DataIn, 2000u); // the session still counts
}

TEST_F(SamplingLoopTest, FlushPointsAroundTheHour)
{
    Clock.Set(QDateTime(QDate(2026, 3, 11), QTime(10, 59, 55)));
    Tick(1000, 100); // 10:59:56 baseline
    Tick(1100, 110); // 10:59:57
    Tick(1200, 120); // 10:59:58: flush point, into hour 10
    EXPECT_EQ(Rows(), Row(UserName(), 10, 200, 20));
    Tick(1300, 130); // 10:59:59: flush point
    Tick(1400, 140); // 11:00:00: into hour 11
    EXPECT_EQ(Rows(),
              Row(UserName(), 10, 300, 30) + QLatin1Char('\n') + Row(UserName(), 11, 100, 10));
}

// Leaving out LAN traffic counts the packet filter's world counters, and at
// each flush point its bytes per application are written after the usage;
// their failure is the tick's, and the next flush point writes again.
TEST_F(SamplingLoopTest, IgnoreLANCountsThePacketFilterAndWritesItsApplicationsAfterTheUsage)
{
    OptionValues.IgnoreLAN = true;
    Clock.Set(QDateTime(QDate(2026, 3, 11), QTime(10, 59, 55)));
    for (const std::uint64_t In : {1000u, 1600u, 2000u}) { // 10:59:56 to 10:59:58
        Host.FilterIn = In;
        Host.FilterOut = In / 10;
        Tick(0, 0);
    }
    EXPECT_EQ(Host.Graph, (std::vector<TRecordingHost::TPoint>{{600, 60}, {400, 40}}));
    EXPECT_EQ(Rows(), Row(UserName(), 10, 1000, 100));
    EXPECT_EQ(Host.AppWrites, std::vector<std::size_t>{1});

    Host.AppWriteError = QStringLiteral("disk says no");
    Host.FilterIn = 2100;
    Tick(0, 0); // 10:59:59
    EXPECT_EQ(Host.Exceptions,
              QStringList{QStringLiteral("Unexpected exception occurred: disk says no")});
    EXPECT_EQ(Rows(), Row(UserName(), 10, 1100, 100));
    Host.AppWriteError.clear();
    Host.FilterIn = 2200;
    Tick(0, 0); // 11:00:00
    EXPECT_EQ(Host.AppWrites, (std::vector<std::size_t>{1, 2, 3}));
}

// A tick that comes late must not move the rest of an hour into the next.
TEST_F(SamplingLoopTest, LateTickClosesTheEarlierHour)
{
    Clock.Set(QDateTime(QDate(2026, 3, 11), QTime(10, 59, 30)));
    Tick(1000, 100);
    Tick(1100, 110); // 10:59:32, buffered for hour 10
    Clock.AdvanceSecs(40);
    Tick(1500, 150); // 11:00:13: the buffer goes to hour 10 first
    Loop->FlushDB();
    EXPECT_EQ(Rows(),
              Row(UserName(), 10, 100, 10) + QLatin1Char('\n') + Row(UserName(), 11, 400, 40));
}

TEST_F(SamplingLoopTest, RouterIsRecordedUnderItsFixedName)
{
    ChooseRouter();
    for (std::uint32_t In : {1000u, 1200u, 1500u}) {
        Host.RouterIn = In;
        Host.RouterOut = In / 10;
        Tick(0, 0);
    }
    Loop->FlushDB();
    EXPECT_EQ(Rows(), Row(QStringLiteral("Router"), 10, 500, 50));
}

// 32-bit router counters: a wrap loses nothing, an agent that began anew is a
// new baseline, never a spike; 64-bit ones as they are.
TEST_F(SamplingLoopTest, RouterCountersWrapWithoutLossAndARestartIsANewBaseline)
{
    ChooseRouter();
    const struct
    {
        bool Wide;
        std::vector<std::uint64_t> Readings;
        std::uint64_t Recorded;
    } Cases[] = {
        // 0xFFFFFF00 to 0x100 is 0x200 bytes across the wrap.
        {false, {0xFFFFFE00u, 0xFFFFFF00u, 0x100u, 0x300u}, 0x100 + 0x200 + 0x200},
        // The agent restarted: 0x10 after 5000 is a new baseline.
        {false, {4000u, 5000u, 0x10u, 0x50u}, 1000 + 0x40},
        {true, {0x1FFFFFF00ull, 0x200000100ull}, 0x200},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Readings.front());
        Host.RouterWide = C.Wide;
        const std::uint64_t Before = RecordedIn();
        for (const std::uint64_t Reading : C.Readings) {
            Host.RouterIn = Reading;
            Host.RouterOut = 0;
            Tick(0, 0);
        }
        Loop->FlushDB();
        EXPECT_EQ(RecordedIn() - Before, C.Recorded);
        // The next case's first reading is a baseline of its own.
        Host.Router = false;
        Tick(0, 0);
        Host.Router = true;
    }
}

// A router that stops answering: the tray says the source is unavailable,
// nothing is counted, and its next answer is a baseline, not a spike.
TEST_F(SamplingLoopTest, ARouterThatStopsAnsweringIsUnavailableUntilItAnswers)
{
    ChooseRouter();
    for (const std::uint64_t In : {1000u, 1500u})
        Host.RouterIn = In, Tick(0, 0);
    Host.Router = false;
    Tick(0, 0);
    Tick(0, 0);
    EXPECT_TRUE(Loop->Unavailable());
    Host.Router = true;
    for (const std::uint64_t In : {90000u, 90700u})
        Host.RouterIn = In, Tick(0, 0);
    EXPECT_FALSE(Loop->Unavailable());
    EXPECT_EQ(Host.TrayStates, (std::vector<TTrayState>{tsUnavailable, tsNormal}));
    Loop->FlushDB();
    EXPECT_EQ(RecordedIn(), 500u + 700u);
}

TEST_F(SamplingLoopTest, FailedWriteKeepsTheBuffer)
{
    Sqlite3(File(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON usage BEGIN "
                                   "SELECT RAISE(ABORT, 'disk says no'); END;"));
    Tick(1000, 100);
    Tick(2000, 200);
    EXPECT_THROW(Loop->FlushDB(), Exception);
    Sqlite3(File(), QStringLiteral("DROP TRIGGER refuse;"));
    Tick(3000, 300);
    Loop->FlushDB();
    EXPECT_EQ(Rows(), Row(UserName(), 10, 2000, 200));
}

// The minute's write fails every minute: each failure is told, none ends a
// tick, and the buffer grows on. Once the instance is no longer the writer
// it buffers nothing more and keeps what it has, for its own hour, until a
// write succeeds.
TEST_F(SamplingLoopTest, AWriteThatKeepsFailingIsToldEachTimeAndTheBufferIsKept)
{
    Sqlite3(File(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON usage BEGIN "
                                   "SELECT RAISE(ABORT, 'disk says no'); END;"));
    Clock.Set(QDateTime(QDate(2026, 3, 11), QTime(10, 57, 0)));
    std::uint64_t In = 0;
    for (int Second = 0; Second <= 120; ++Second)
        Tick(In += 100, 0);
    EXPECT_EQ(Host.WriteFailures.size(), 2)
        << Host.WriteFailures.join(QLatin1Char('\n')).toStdString();
    for (const QString& Error : Host.WriteFailures)
        EXPECT_TRUE(Error.contains(QLatin1String("disk says no"))) << Error.toStdString();
    EXPECT_TRUE(Host.Exceptions.isEmpty()) << Host.Exceptions.join(QLatin1Char('\n')).toStdString();

    // Given up: into the next hour nothing more is buffered, and the new hour
    // does not make a tick fail on the buffer of the old one.
    CanWrite = false;
    Host.WriteFailures.clear();
    for (int Second = 0; Second < 60; ++Second)
        Tick(In += 100, 0);
    EXPECT_FALSE(Host.WriteFailures.isEmpty());
    for (const QString& Error : Host.WriteFailures)
        EXPECT_TRUE(Error.contains(QLatin1String("disk says no"))) << Error.toStdString();
    EXPECT_TRUE(Host.Exceptions.isEmpty()) << Host.Exceptions.join(QLatin1Char('\n')).toStdString();
    Sqlite3(File(), QStringLiteral("DROP TRIGGER refuse;"));
    for (int Second = 0; Second < 60; ++Second)
        Tick(In += 100, 0);
    EXPECT_EQ(Host.WriteFailures.back(), QString());
    // The 120 seconds buffered before 10:59 went to hour 10, nothing after.
    EXPECT_EQ(Rows(), Row(UserName(), 10, 12000, 0));
}

TEST_F(SamplingLoopTest, ExceptionInATickIsReportedAndTheNextTickRuns)
{
    OptionValues.TrayIconHoverMode = 9; // a programming error
    Tick(1000, 100);
    ASSERT_EQ(Host.Exceptions.size(), 1);
    EXPECT_TRUE(Host.Exceptions[0].startsWith(QStringLiteral("Unexpected exception occurred: ")));
    OptionValues.TrayIconHoverMode = 0;
    Tick(2000, 200);
    EXPECT_EQ(Host.Graph.size(), 1u);
}

TEST_F(SamplingLoopTest, NotificationMoreFiresInTheSecondLessAtTheWindowEnd)
{
    OptionValues.EnableNotifications = true;
    OptionValues.NotifyConditionAmount = 3;
    OptionValues.NotifyConditionAmountUnit = 0; // KB
    OptionValues.NotifyTimeMin = 1;
    OptionValues.NotifyTimeUnit = 1; // one minute
    OptionValues.VolumeMult = 0;     // 1024

    OptionValues.NotifyCondition = 2; // received more
    Loop->ResetNotifyCounter();
    Tick(1000, 100);
    Tick(2000, 200); // 1000
    Tick(3000, 300); // 2000
    EXPECT_TRUE(Host.Notifications.empty());
    Tick(4073, 400); // 3073 > 3072: fires now
    EXPECT_EQ(Host.Notifications, (std::vector<TRecordingHost::TPoint>{{3073, 300}}));

    Host.Notifications.clear();
    OptionValues.NotifyCondition = 0; // received less
    OptionValues.NotifyActions = 1u << naShowGraph;
    Loop->ResetNotifyCounter();
    std::uint64_t In = 4073;
    for (int Second = 1; Second < 60; ++Second)
        Tick(In += 10, 400);
    EXPECT_TRUE(Host.Notifications.empty());
    Tick(In += 10, 400); // the minute is over
    EXPECT_EQ(Host.Notifications, (std::vector<TRecordingHost::TPoint>{{600, 0}}));

    // A window that ends without its condition lets the graph hide again.
    Host.Notifications.clear();
    for (int Second = 0; Second < 60; ++Second)
        Tick(In += 100, 400);
    EXPECT_TRUE(Host.Notifications.empty());
    EXPECT_EQ(Host.HideGraph, 1);
}

TEST_F(SamplingLoopTest, NotificationsOnlyInTheChosenHours)
{
    OptionValues.EnableNotifications = true;
    OptionValues.NotifyCondition = 2;
    OptionValues.NotifyConditionAmount = 10;
    OptionValues.NotifyConditionAmountUnit = 3; // bytes
    OptionValues.NotifyHours = 2;               // off-peak only; 10:30 is on-peak
    Loop->RefreshHourStatus();
    Tick(1000, 100);
    Tick(2000, 200);
    EXPECT_TRUE(Host.Notifications.empty());
    OptionValues.NotifyHours = 1;
    Tick(3000, 300);
    EXPECT_EQ(Host.Notifications.size(), 1u);
}

TEST_F(SamplingLoopTest, TooltipTexts)
{
    OptionValues.VolumeMult = 0;
    Tick(1000, 100);
    Tick(3048, 1124);
    Loop->FlushDB();

    QString Title, Text;
    OptionValues.HoursShown = hsOnPeak;
    Loop->BuildTrayTexts(dkToday, Title, Text);
    EXPECT_EQ(Title, QStringLiteral("Daily traffic"));
    EXPECT_EQ(Text,
              QStringLiteral("eth0\r\nMarch 11, 2026 On-peak\r\n\r\nDL: 2.00 KB\r\nUL: 1.00 KB\r\n"
                             "SUM: 3.00 KB"));

    Loop->BuildTrayTexts(dkCurrentRate, Title, Text);
    EXPECT_EQ(Title, QStringLiteral("Current transfer rate"));
    EXPECT_EQ(Text, QStringLiteral("eth0\r\nDL: 2.00 KB/s\r\nUL: 1.00 KB/s"));

    // A name longer than the longest group name is cut.
    Source->Links[0].Name = QStringLiteral("an-interface-with-a-very-long-name");
    OptionValues.InterfaceGuid = Source->Links[0].Name;
    Loop->RebuildAdapters();
    Loop->BuildTrayTexts(dkCurrentRate, Title, Text);
    const int Longest = QStringLiteral("All Wireless Connections").size();
    EXPECT_EQ(Text.section(QStringLiteral("\r\n"), 0, 0),
              Source->Links[0].Name.left(Longest - 3) + QStringLiteral("..."));

    OptionValues.InterfaceGuid = QStringLiteral("gone");
    Loop->BuildTrayTexts(dkCurrentRate, Title, Text);
    EXPECT_TRUE(Text.startsWith(QStringLiteral("Not Available\r\n")));
}

TEST_F(SamplingLoopTest, TooltipFollowsItsCadence)
{
    OptionValues.TrayIconHoverMode = 1; // today's traffic: a query, so once a minute
    Tick(1000, 100);
    EXPECT_TRUE(Host.Hint.startsWith(QStringLiteral("Daily traffic\r\n")));
    Host.Hint.clear();
    for (int I = 0; I < 58; ++I)
        Tick(1000 + 10 * (I + 1), 100);
    EXPECT_TRUE(Host.Hint.isEmpty());
    Tick(2000, 200); // the 60th counted reading
    EXPECT_FALSE(Host.Hint.isEmpty());
}

TEST_F(SamplingLoopTest, BackgroundTimerRunsTheQuotaCheckOnceAMinute)
{
    for (int I = 0; I < 121; ++I)
        Loop->BackgroundTimerTimer();
    EXPECT_EQ(Host.QuotaChecks, 3);
}

TEST_F(SamplingLoopTest, AutoDialAtItsTickAndAgainAfterResume)
{
    OptionValues.DialUpAutoConnectDelay = 2;
    for (int I = 0; I < 5; ++I)
        Tick(1000 * (I + 1), 100 * (I + 1));
    EXPECT_EQ(Host.AutoDials, 1);
    Loop->RestartTicks();
    Loop->ResetCounters();
    for (int I = 0; I < 3; ++I)
        Tick(90000 + 1000 * I, 9000);
    EXPECT_EQ(Host.AutoDials, 2);
}

} // namespace
