// The connection monitor's thread on real echoes in namespace A, watching B;
// B stops answering and answers again. The events are read back from the
// usage file with the sqlite3 tool.

#include "NetNs.h"
#include "TestUtil.h"

#include "core/Clock.h"
#include "store/DiskDB.h"
#include "tools/ConnMon.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

namespace {

class ConnMonSystemTest : public TNamespaceTest<TVethNet>
{
};

// Seconds until the event list reads Expected, or -1 after Limit seconds.
double WaitForEvents(const QString& File, const QString& Expected, int Limit)
{
    QElapsedTimer Timer;
    Timer.start();
    while (Timer.elapsed() < Limit * 1000) {
        if (Sqlite3(File, QStringLiteral("SELECT group_concat(EVENT_TYPE, '') FROM (SELECT "
                                         "EVENT_TYPE FROM event ORDER BY rowid)")) == Expected)
            return Timer.elapsed() / 1000.0;
        QThread::msleep(200);
    }
    return -1;
}

TEST_F(ConnMonSystemTest, CutOffGivesOneOfflineEventAndRestoredOneOnline)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "the sqlite3 tool is not installed (Debian package sqlite3)";
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString File = Dir.filePath(QStringLiteral("Tallbex.db"));
    TDiskDB DB(File);
    ASSERT_EQ(Net().N.Sysctl(Net().A, QStringLiteral("net.ipv4.ping_group_range=0 2147483647")),
              QString());

    // T = 3 s, a pass every second.
    constexpr int T = 3;
    TSystemClock Clock;
    TConnMonHostList List(Clock);
    List.AddHostName(QString::fromLatin1(TVethNet::AddrB));
    List.TimeOut = T;
    List.Retries = 3;
    List.Enabled = true;
    std::unique_ptr<TConnMonThread> Thread;
    // Started from a thread inside A: the monitor and its echo threads live there.
    Net().In(Net().A, [&] {
        Thread = std::make_unique<TConnMonThread>(
            List, Clock, [&DB, &Clock](char Type) { RecordConnMonEvent(DB, Type, Clock.Now()); });
        Thread->start();
    });
    QThread::sleep(2); // online, concluded silently
    ASSERT_EQ(List.Snapshot()[0].Status, hsSuccess);

    ASSERT_EQ(Net().N.Sysctl(Net().B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=1")),
              QString());
    const double Offline = WaitForEvents(File, QStringLiteral("E"), 30);
    // Failing for T seconds, seen by a pass (one a second, each up to 1 s).
    EXPECT_GE(Offline, T - 1);
    EXPECT_LE(Offline, T + 6);

    ASSERT_EQ(Net().N.Sysctl(Net().B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=0")),
              QString());
    const double Online = WaitForEvents(File, QStringLiteral("ES"), 30);
    EXPECT_GE(Online, T - 1);
    EXPECT_LE(Online, T + 6);
    QThread::sleep(T + 1);
    Thread.reset();
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT group_concat(EVENT_TYPE, '') FROM event")),
              QLatin1String("ES")); // each once

    const QStringList Log = ConnMonLog(DB);
    ASSERT_EQ(Log.size(), 2);
    EXPECT_TRUE(Log[0].endsWith(QLatin1String(" Online"))) << Log[0].toStdString();
    EXPECT_TRUE(Log[1].endsWith(QLatin1String(" Offline"))) << Log[1].toStdString();
}

} // namespace
