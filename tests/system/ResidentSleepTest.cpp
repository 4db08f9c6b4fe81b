// Suspend and resume as logind announces them (python-dbusmock's logind on a
// private bus standing in for the system bus), with the resident monitor on
// one end of a veth pair (TVethNet). The usage is written before the machine
// sleeps, and what moves while it sleeps is never counted. Needs root,
// iproute2, nc, dbus-daemon, gdbus and python3-dbusmock; skipped with the
// reason otherwise.

#include "TestUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "NetNs.h"

namespace {

// Runs the built tallbex headless in namespace A and checks its usage table against byte counts
// read from the kernel around each transfer. The start order matters: SetUp brings up a private
// bus, then the logind mock on it, then writes the database, and the test starts the monitor last.
// The bus address ties these processes together, and one temporary folder holds the bus socket,
// the database and the monitor's runtime files. Sleep makes the mock emit the logind signal, and
// the test brackets the "sleep" with counter snapshots to know which bytes must be missing.
const QString DebianPython = QStringLiteral("/usr/bin/python3");

class TSleepNet final : public TVethNet
{
public:
    // Received and sent bytes of A's end, as the kernel counts them.
    std::pair<std::uint64_t, std::uint64_t> Counters() const
    {
        QString Out;
        // ip netns exec mounts a sysfs for the namespace, so cat sees A's devices there. The
        // argument order fixes the line order: received first, then sent.
        Run(FindTool(QStringLiteral("ip")),
            {QStringLiteral("netns"), QStringLiteral("exec"), A, QStringLiteral("cat"),
             QStringLiteral("/sys/class/net/%1/statistics/rx_bytes").arg(IfA),
             QStringLiteral("/sys/class/net/%1/statistics/tx_bytes").arg(IfA)},
            &Out);
        const QStringList Lines = Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return Lines.size() == 2 ? std::pair{Lines[0].toULongLong(), Lines[1].toULongLong()}
                                 : std::pair{0ull, 0ull};
    }

    // Sends Bytes from A to B over TCP and waits until both ends are done.
    bool Transfer(int Bytes) const
    {
        const QString Ip = FindTool(QStringLiteral("ip"));
        QProcess Listener;
        Listener.setStandardOutputFile(QProcess::nullDevice());
        Listener.start(Ip,
                       {QStringLiteral("netns"), QStringLiteral("exec"), B, QStringLiteral("nc"),
                        QStringLiteral("-l"), QStringLiteral("-p"), QStringLiteral("40777")});
        if (!Listener.waitForStarted())
            return false;
        // waitForStarted tells that ip was launched, not that nc listens yet. A connection made
        // too early is refused, and there is one attempt.
        QThread::msleep(300);
        QProcess Sender;
        Sender.start(Ip,
                     {QStringLiteral("netns"), QStringLiteral("exec"), A, QStringLiteral("nc"),
                      QStringLiteral("-N"), QString::fromLatin1(AddrB), QStringLiteral("40777")});
        if (!Sender.waitForStarted())
            return false;
        // write only queues the bytes; waitForFinished below pushes them out. Closing the channel
        // gives the sender's nc its end of input, -N then shuts down the connection, and so the
        // listener ends too.
        Sender.write(QByteArray(Bytes, '\0'));
        Sender.closeWriteChannel();
        const bool Sent = Sender.waitForFinished(30000) && Sender.exitCode() == 0;
        const bool Received = Listener.waitForFinished(30000) && Listener.exitCode() == 0;
        return Sent && Received;
    }
};

class ResidentSleepTest : public TNamespaceTest<TSleepNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        // A skip or failed assertion in the base SetUp returns from that function only, so this
        // one has to stop by itself.
        if (!NetworkReady())
            return;
        for (const char* Tool : {"nc", "dbus-daemon", "gdbus"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                GTEST_SKIP() << Tool << " is not installed";
        // execute returns a negative number when the interpreter cannot be started, so a missing
        // python3 skips as well.
        if (QProcess::execute(DebianPython,
                              {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        ASSERT_TRUE(FDir.isValid());

        FBus.start(FindTool(QStringLiteral("dbus-daemon")),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:path=") + FDir.filePath(QStringLiteral("bus"))});
        // The printed address doubles as the sign that the daemon is up; the trimming takes off
        // its newline.
        ASSERT_TRUE(FBus.waitForReadyRead(10000)) << "dbus-daemon printed no address";
        FAddress = QString::fromUtf8(FBus.readLine()).trimmed();

        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        // With --system the mock joins the bus named here, so the machine's real logind and system
        // bus stay out of the test.
        Env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FAddress);
        FMock.setProcessEnvironment(Env);
        FMock.start(DebianPython,
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                     QStringLiteral("--template"), QStringLiteral("logind")});
        ASSERT_TRUE(FMock.waitForStarted());
        // A started Python process does not own the bus name yet; gdbus wait returns once it does,
        // or fails after 15 seconds. The leading :: is needed because the plain name would find
        // the private Run of testing::Test.
        ASSERT_EQ(::Run(FindTool(QStringLiteral("gdbus")),
                        {QStringLiteral("wait"), QStringLiteral("--address"), FAddress,
                         QStringLiteral("--timeout"), QStringLiteral("15"),
                         QStringLiteral("org.freedesktop.login1")}),
                  0)
            << "the logind mock did not appear on the bus";

        // veth is virtual: offered as a source only with PhysicalAdaptersOnly off.
        Sqlite3(DBFile(), QStringLiteral("CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT "
                                         "NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, "
                                         "PARAM)); INSERT INTO config VALUES('Main', "
                                         "'PhysicalAdaptersOnly', '0');"));
    }

    void TearDown() override
    {
        // Reverse of the start order, so the monitor does not outlive its bus. The state check
        // covers processes that a skipped SetUp never started.
        for (QProcess* Process : {&FMonitor, &FMock, &FBus})
            if (Process->state() != QProcess::NotRunning) {
                Process->kill();
                Process->waitForFinished(10000);
            }
    }

    QString DBFile() const { return FDir.filePath(QStringLiteral("Tallbex.db")); }

    void StartMonitor()
    {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), FAddress);
        // Keeps the instance lock and socket in the test's folder, apart from those of a tallbex
        // already running.
        Env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FDir.path());
        FMonitor.setProcessEnvironment(Env);
        FMonitor.setProcessChannelMode(QProcess::MergedChannels);
        FMonitor.start(FindTool(QStringLiteral("ip")),
                       {QStringLiteral("netns"), QStringLiteral("exec"), Net().A,
                        BuiltProgram(QStringLiteral("tallbex")), QStringLiteral("--headless"),
                        QStringLiteral("--db-dir"), FDir.path(), QStringLiteral("--interface"),
                        Net().IfA});
        ASSERT_TRUE(FMonitor.waitForStarted());
        ASSERT_TRUE(WaitForOutput("recording usage")) << Output().toStdString();
    }

    bool WaitForOutput(const char* Text)
    {
        // Up to 100 rounds of 100 ms, about ten seconds. The search covers all output so far, so a
        // text split over two reads is found, and one already seen returns at once.
        for (int I = 0; I < 100 && !FOutput.contains(QLatin1String(Text)); ++I) {
            FMonitor.waitForReadyRead(100);
            FOutput += QString::fromLocal8Bit(FMonitor.readAll());
        }
        return FOutput.contains(QLatin1String(Text));
    }
    const QString& Output() { return FOutput; }

    void Sleep(bool Start)
    {
        // The arguments are interface, signal name, signature and values: true announces the
        // sleep, false the resume. The call does not wait for the monitor to react, so callers
        // poll or pause afterwards.
        ASSERT_EQ(::Run(FindTool(QStringLiteral("gdbus")),
                        {QStringLiteral("call"), QStringLiteral("--address"), FAddress,
                         QStringLiteral("--dest"), QStringLiteral("org.freedesktop.login1"),
                         QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("--method"),
                         QStringLiteral("org.freedesktop.DBus.Mock.EmitSignal"),
                         QStringLiteral("org.freedesktop.login1.Manager"),
                         QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                         Start ? QStringLiteral("[<true>]") : QStringLiteral("[<false>]")}),
                  0);
    }

    // Received and sent bytes the file holds over all rows.
    std::pair<std::uint64_t, std::uint64_t> Recorded()
    {
        // SUM over no rows is NULL; IFNULL makes an empty table read as two zeros, which the test
        // takes as "not written yet".
        const QStringList Cells =
            Sqlite3(DBFile(),
                    QStringLiteral("SELECT IFNULL(SUM(DATA_IN), 0), IFNULL(SUM(DATA_OUT), "
                                   "0) FROM usage"))
                .trimmed()
                .split(QLatin1Char('|'));
        return Cells.size() == 2 ? std::pair{Cells[0].toULongLong(), Cells[1].toULongLong()}
                                 : std::pair{0ull, 0ull};
    }

    // Declared before the processes and so destroyed after them: the folder goes when nothing uses
    // it.
    QTemporaryDir FDir;
    QProcess FBus, FMock, FMonitor;
    QString FAddress;
    QString FOutput;
};

TEST_F(ResidentSleepTest, WritesBeforeSleepingAndCountsNothingOfTheSleep)
{
    StartMonitor();
    QThread::sleep(3); // the baseline is taken and the link is silent
    const auto K0 = Net().Counters();
    ASSERT_TRUE(Net().Transfer(2000000));
    // Lets the closing frames of the connection pass before the snapshot.
    QThread::sleep(2);
    const auto K1 = Net().Counters();

    Sleep(true);
    // Within the minute nothing else writes: the rows come from the flush
    // before sleeping, and they hold every byte so far.
    std::pair<std::uint64_t, std::uint64_t> AtSleep;
    // Polls for up to about five seconds. A receives acknowledgements while it sends, so a nonzero
    // received sum shows that the rows are there.
    for (int I = 0; I < 50 && (AtSleep = Recorded()).first == 0; ++I)
        QThread::msleep(100);
    EXPECT_EQ(AtSleep, (std::pair{K1.first - K0.first, K1.second - K0.second}));

    ASSERT_TRUE(Net().Transfer(3000000)); // while the machine "sleeps"
    QThread::sleep(2);
    const auto K2 = Net().Counters();
    Sleep(false);
    // Gives the monitor time to take a new baseline while the link is silent; bytes sent before
    // that would be missing from the final sum.
    QThread::sleep(3);
    ASSERT_TRUE(Net().Transfer(1000000));
    QThread::sleep(2);
    // ip netns exec replaces itself with the program, so SIGTERM and the exit code are those of
    // tallbex.
    FMonitor.terminate();
    ASSERT_TRUE(FMonitor.waitForFinished(10000));
    EXPECT_EQ(FMonitor.exitCode(), 0);
    const auto K3 = Net().Counters();

    // The span from K1 to K2 is left out. With sent counters of 1000, 2101000, 5201000 and 6251000
    // for K0 to K3, the file must hold 2100000 + 1050000 = 3150000, without the 3100000 of the
    // sleep.
    EXPECT_EQ(Recorded(), (std::pair{K1.first - K0.first + K3.first - K2.first,
                                     K1.second - K0.second + K3.second - K2.second}))
        << (FOutput + QString::fromLocal8Bit(FMonitor.readAll())).toStdString();
}

} // namespace
