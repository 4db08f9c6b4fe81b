// The dial-up session log of the resident program `tallbex`, against the
// kernel's counters: NetworkManager is python-dbusmock's on a private bus,
// and a veth link of ResidentRig.h stands in for the session's PPP link
// (this kernel has no PPP). Needs root, like the rest of the rig.

#include "NMMock.h"
#include "ResidentRig.h"
#include "platform/EventLoop.h"

#include <QDeadlineTimer>

namespace {

using namespace ResidentRig;

struct TSessionRow
{
    QString Name;
    std::uint64_t Duration = 0;
    TCounters Bytes;
};

// The dialup table as the sqlite3 tool reads it.
QList<TSessionRow> SessionRows(const QString& File)
{
    QString Output;
    Run(FindTool(QStringLiteral("sqlite3")),
        {File, "SELECT CONN_NAME, DURATION, DATA_IN, DATA_OUT FROM dialup ORDER BY SINCE"}, &Output);
    QList<TSessionRow> Rows;
    for (const QString& Line : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList Fields = Line.split(QLatin1Char('|'));
        if (Fields.size() == 4)
            Rows.append({Fields[0], Fields[1].toULongLong(),
                         {Fields[2].toULongLong(), Fields[3].toULongLong()}});
    }
    return Rows;
}

class DialupSessionTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        EnsureCoreApplication();
        ASSERT_TRUE(FDir.isValid());
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
        // The kept sessions live in the runtime folder: one of the test's own.
        ASSERT_TRUE(QDir().mkpath(FDir.filePath(QStringLiteral("run"))));
        QFile::setPermissions(FDir.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        FRuntime.Set(FDir.filePath(QStringLiteral("run")));
        if (const QString Skip = FMock.StartBus(); !Skip.isEmpty())
            GTEST_SKIP() << qPrintable(Skip);
        FMock.StartManager();
        FModem = FMock.AddDevice(QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"));
        FMock.SetIpInterface(FModem, QStringLiteral("a0"));
        FMobile = FMock.AddConnection(QStringLiteral("gsm"), QStringLiteral("Mobile"),
                                      QStringLiteral("u-gsm"));
        PrepareDatabase(File);
    }

    void StartMonitor(TResidentProcess& Monitor)
    {
        Monitor.Start(Net().A, FDir.path());
        ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    }

    // Rows as soon as there are Count of them.
    QList<TSessionRow> WaitForRows(qsizetype Count)
    {
        const QDeadlineTimer Deadline(20000);
        QList<TSessionRow> Rows = SessionRows(File);
        while (Rows.size() < Count && !Deadline.hasExpired()) {
            Pause(100);
            Rows = SessionRows(File);
        }
        return Rows;
    }

    TCounters Link() { return LinkCounters(Net().A, QStringLiteral("a0")); }

    QTemporaryDir FDir;
    QString File;
    TEnvGuard FRuntime{"XDG_RUNTIME_DIR"};
    TNMMock FMock;
    QString FModem, FMobile;
};

TEST_F(DialupSessionTest, ASessionsRowHoldsWhatItsLinkCountedBetweenUpAndDown)
{
    TResidentProcess Monitor;
    StartMonitor(Monitor);
    const TCounters Up = Link();
    const QString Active = FMock.AddActive({FModem}, FMobile, QStringLiteral("m"));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("dial-up connection Mobile is up"))) << Monitor.Errors();
    SendExactly(Net().A, Net().B, AddrB, 2000000);
    SendExactly(Net().B, Net().A, AddrA, 1000000);
    Pause(1500); // the duration must pass a second
    const TCounters Down = Link();
    FMock.RemoveActive(FModem, Active);
    const QList<TSessionRow> Rows = WaitForRows(1);
    ASSERT_EQ(Rows.size(), 1) << Monitor.Errors();
    EXPECT_EQ(Rows[0].Name, QStringLiteral("Mobile"));
    EXPECT_EQ(Rows[0].Bytes.In, (Down - Up).In);
    EXPECT_EQ(Rows[0].Bytes.Out, (Down - Up).Out);
    EXPECT_GT(Rows[0].Bytes.Out, 2000000u);
    EXPECT_GE(Rows[0].Duration, 1u);
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    EXPECT_EQ(SessionRows(File).size(), 1);
}

// A session open at the end is written as measured; the next start takes it
// up again, and its end replaces that row with the whole session. A monitor
// killed during the session writes nothing, and the next start still counts
// the session from its beginning.
TEST_F(DialupSessionTest, ASessionOutlivingTheMonitorIsOneRowOfAllItsBytes)
{
    const TCounters Up = Link();
    TCounters Down;
    {
        TResidentProcess First;
        StartMonitor(First);
        const QString Active = FMock.AddActive({FModem}, FMobile, QStringLiteral("m"));
        ASSERT_TRUE(First.WaitFor(QStringLiteral("dial-up connection Mobile is up"))) << First.Errors();
        SendExactly(Net().A, Net().B, AddrB, 1000000);
        ASSERT_EQ(First.Stop(), 0) << First.Errors();
        const QList<TSessionRow> AtTheEnd = SessionRows(File);
        ASSERT_EQ(AtTheEnd.size(), 1) << First.Errors();
        EXPECT_EQ(AtTheEnd[0].Bytes.Out, (Link() - Up).Out);

        SendExactly(Net().A, Net().B, AddrB, 500000); // while nothing runs
        TResidentProcess Killed;
        StartMonitor(Killed);
        SendExactly(Net().B, Net().A, AddrA, 300000);
        Pause(1500); // a reading or more of it
        Killed.Kill();

        TResidentProcess Last;
        StartMonitor(Last);
        SendExactly(Net().A, Net().B, AddrB, 200000);
        Down = Link();
        FMock.RemoveActive(FModem, Active);
        const QDeadlineTimer Deadline(20000);
        while (!Deadline.hasExpired() && SessionRows(File).value(0).Bytes.Out != (Down - Up).Out)
            Pause(100);
        ASSERT_EQ(Last.Stop(), 0) << Last.Errors();
    }
    const QList<TSessionRow> Rows = SessionRows(File);
    ASSERT_EQ(Rows.size(), 1);
    EXPECT_EQ(Rows[0].Bytes.In, (Down - Up).In);
    EXPECT_EQ(Rows[0].Bytes.Out, (Down - Up).Out);
    EXPECT_GT(Rows[0].Bytes.Out, 1700000u);
}

// The entry chosen for start-up is dialled at the first tick, and once it is
// connected the programs of the list start.
TEST_F(DialupSessionTest, TheStartUpEntryIsDialledAndItsProgramsStart)
{
    const QString Touch = FindTool(QStringLiteral("touch"));
    ASSERT_FALSE(Touch.isEmpty());
    const QString Launched = FDir.filePath(QStringLiteral("launched"));
    ASSERT_EQ(::Run(FindTool(QStringLiteral("sqlite3")),
                  {File, QStringLiteral("INSERT INTO config VALUES ('Main', 'DialRasEntry', '1'), "
                                        "('Main', 'DialRasName', 'Mobile'), "
                                        "('Main', 'DialLaunchApps', '\"%1 %2\"');")
                             .arg(Touch, Launched)}),
              0);
    TResidentProcess Monitor;
    Monitor.Start(Net().A, FDir.path());
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("dialling Mobile"))) << Monitor.Errors();
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("dial-up connection Mobile is up"))) << Monitor.Errors();
    const QDeadlineTimer Deadline(20000);
    while (!QFile::exists(Launched) && !Deadline.hasExpired())
        Pause(50);
    EXPECT_TRUE(QFile::exists(Launched)) << Monitor.Errors();
    EXPECT_EQ(FMock.ActivePaths().size(), 1);
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
}

} // namespace
