// The LAN synchronisation between computers on one Ethernet segment, each a
// network namespace of its own on a bridge:
//
//   h1 eth0 10.207.0.1/24 --+
//   h2 eth0 10.207.0.2/24 --+-- br0 (namespace br)
//   h3 eth0 10.207.0.3/24 --+
//
// Each host has a default route on eth0 (the announcements go to
// 255.255.255.255) and a silent veth pair q0/q1 that the resident program
// measures, so that its own usage stays what the test wrote. The program runs
// with a host name of its own (a UTS namespace); TLanSync runs in this
// process where pulls must come at once (PullNow) and time-outs must be
// short. SyncPeer.py is a computer of the synchronisation written from the
// message format alone, and the sqlite3 tool reads what every side stored.

#include "store/LanSync.h"
#include "NetNs.h"
#include "TestUtil.h"
#include "core/DateTimeText.h"
#include "store/DiskDB.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <utility>

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");
const QString PeerScript = QStringLiteral(TALLBEX_SYNC_PEER_SCRIPT);
constexpr int Hosts = 3;
// The last day of every table the tests write.
const int EndDay = DayNumber(QDate(2026, 12, 31));

QString HostAddress(int Host)
{
    return QStringLiteral("10.207.0.%1").arg(Host + 1);
}

std::uint32_t NetworkOrder(const QString& Dotted)
{
    in_addr A{};
    inet_pton(AF_INET, Dotted.toLatin1().constData(), &A);
    return A.s_addr;
}

// As the settings hold an address: its octets as they travel, read as a
// little-endian signed 32-bit number.
qint32 WireOrderSetting(const QString& Dotted)
{
    const std::uint32_t A = NetworkOrder(Dotted);
    return qFromLittleEndian<qint32>(&A);
}

class TSyncLan
{
public:
    // Empty on success, else what failed.
    QString Create()
    {
        Br = N.Name(QStringLiteral("br"));
        for (int I = 0; I < Hosts; ++I)
            H[I] = N.Name(QStringLiteral("h%1").arg(I + 1));
        for (const QString& Name : {Br, H[0], H[1], H[2]})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        QList<QStringList> Steps = {{"-n", Br, "link", "add", "br0", "type", "bridge"},
                                    {"-n", Br, "link", "set", "br0", "up"}};
        for (int I = 0; I < Hosts; ++I) {
            const QString Port = QStringLiteral("v%1").arg(I + 1);
            Steps += QList<QStringList>{
                {"-n", Br, "link", "add", Port, "type", "veth", "peer", "name", "eth0", "netns",
                 H[I]},
                {"-n", Br, "link", "set", Port, "master", "br0", "up"},
                {"-n", H[I], "addr", "add", HostAddress(I) + QStringLiteral("/24"), "dev", "eth0"},
                {"-n", H[I], "link", "set", "eth0", "up"},
                {"-n", H[I], "route", "add", "default", "dev", "eth0"},
                {"-n", H[I], "link", "add", "q0", "type", "veth", "peer", "name", "q1"},
                {"-n", H[I], "link", "set", "q0", "up"},
                {"-n", H[I], "link", "set", "q1", "up"},
            };
        }
        return N.Ip(Steps);
    }

    QString Br, H[Hosts];
    TNamespaces N{QStringLiteral("tbxsync")};
};

std::uint64_t Mix(std::uint64_t X)
{
    X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ULL;
    X = (X ^ (X >> 27)) * 0x94d049bb133111ebULL;
    return X ^ (X >> 31);
}

// Days days of hourly rows up to EndDay for each of Users, different for each
// Seed: counts of every width the value stream has a tag for (8, 16, 32 and
// 64 bits), idle hours, and now and then dial-up seconds.
void WriteUsage(const QString& File, const QStringList& Users, std::uint64_t Seed, int Days)
{
    TDiskDB DB(File);
    TDBLock Lock(DB);
    TTransaction Transaction(DB, true);
    DB.BeginReplaceUsage();
    {
        TBulkUsageWriter Writer(DB);
        static constexpr qint64 Widths[] = {1, 100, 30000, 2000000000, 900000000000};
        for (qsizetype U = 0; U < Users.size(); ++U)
            for (int Day = EndDay - Days + 1; Day <= EndDay; ++Day)
                for (int Hour = 0; Hour < 24; ++Hour) {
                    const std::uint64_t X = Mix((Seed * 131 + std::uint64_t(U)) * 1000003 +
                                                std::uint64_t(Day) * 24 + std::uint64_t(Hour));
                    const qint64 Width = Widths[(X >> 59) % 5];
                    const qint64 In = qint64((X >> 8) % std::uint64_t(Width));
                    const qint64 Out = qint64((X >> 20) % std::uint64_t(Width));
                    const qint64 Dialup = (X >> 40) % 30 == 0 ? qint64((X >> 44) % 3601) : 0;
                    Writer.PutUsage(Users[U], Day, Hour, In, Out, Dialup);
                }
    }
    DB.EndReplaceUsage();
    Transaction.Commit();
}

const QString RowColumns =
    QStringLiteral("USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION");

// This computer's rows, in the order of the key.
QString OwnRows(const QString& File)
{
    return Sqlite3(
        File, QStringLiteral("SELECT %1 FROM usage ORDER BY USER_NAME, DAY, HOUR").arg(RowColumns));
}

// What peer_usage holds of one computer, in the same form.
QString PeerRows(const QString& File, const QString& Computer)
{
    return Sqlite3(File, QStringLiteral("SELECT %1 FROM peer_usage WHERE COMP_NAME = '%2' ORDER "
                                        "BY USER_NAME, DAY, HOUR")
                             .arg(RowColumns, Computer));
}

QString PeerNames(const QString& File)
{
    return Sqlite3(File, QStringLiteral("SELECT DISTINCT COMP_NAME FROM peer_usage ORDER BY 1"));
}

// The summaries of the other computers' rows beside the rows themselves:
// each level of usage_sum and the hour summary must add up to peer_usage.
void ExpectPeerSummaries(const QString& File)
{
    const QString Rows = Sqlite3(File, QStringLiteral("SELECT COUNT(*), SUM(DATA_IN), "
                                                      "SUM(DATA_OUT), SUM(DIALUP_DURATION) FROM "
                                                      "peer_usage"));
    const QString Levels = Sqlite3(
        File, QStringLiteral("SELECT SUM(ROWS), SUM(DATA_IN), SUM(DATA_OUT), "
                             "SUM(DIALUP_DURATION) FROM usage_sum WHERE PEER = 1 GROUP BY LVL"));
    EXPECT_EQ(Levels, QStringList(3, Rows).join(QLatin1Char('\n'))) << File.toStdString();
    const QString Hours = Sqlite3(File, QStringLiteral("SELECT SUM(ROWS), SUM(DATA_IN), "
                                                       "SUM(DATA_OUT) FROM usage_hour_sum WHERE "
                                                       "PEER = 1"));
    EXPECT_EQ(Hours, Rows.section(QLatin1Char('|'), 0, 2)) << File.toStdString();
}

// The settings of a resident: the synchronisation on, the silent link
// measured, and the fixed list of computers when Listed is not empty.
void Configure(const QString& File, const QStringList& Listed)
{
    QStringList Values{QStringLiteral("('Main', 'SyncInstances', '1')"),
                       QStringLiteral("('Main', 'PhysicalAdaptersOnly', '0')")};
    if (!Listed.isEmpty())
        Values << QStringLiteral("('SyncWith', 'Count', '%1')").arg(Listed.size());
    for (qsizetype I = 0; I < Listed.size(); ++I)
        Values << QStringLiteral("('SyncWith', 'Computer-%1', '%2')")
                      .arg(I)
                      .arg(WireOrderSetting(Listed[I]));
    Sqlite3(File, QStringLiteral("CREATE TABLE IF NOT EXISTS config (SECTION TEXT NOT NULL, "
                                 "PARAM TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY "
                                 "(SECTION, PARAM)); INSERT OR REPLACE INTO config VALUES %1")
                      .arg(Values.join(QStringLiteral(", "))));
}

// The resident program in a namespace, under its own host name; its messages
// are kept.
class TSyncResident final
{
public:
    void Start(const QString& Namespace, const QString& HostName, const QString& Dir)
    {
        QDir(Dir).mkpath(QStringLiteral("run"));
        QFile::setPermissions(Dir + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // Each its own instance lock, socket and key file.
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Dir + QStringLiteral("/config"));
        Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Dir + QStringLiteral("/run"));
        FProcess.setProcessEnvironment(Environment);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(FindTool(QStringLiteral("ip")),
                       {"netns", "exec", Namespace, FindTool(QStringLiteral("unshare")), "--uts",
                        "sh", "-c", "echo \"$0\" >/proc/sys/kernel/hostname && exec \"$@\"",
                        HostName, BuiltProgram(QStringLiteral("tallbex")), "--headless", "--db-dir",
                        Dir, "--interface", "q0"});
        ASSERT_TRUE(FProcess.waitForStarted()) << FProcess.errorString().toStdString();
    }
    ~TSyncResident()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Whether the program has said Text, within TimeoutMs.
    bool WaitFor(const QString& Text, int TimeoutMs = 60000)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (true) {
            FErrors += QString::fromUtf8(FProcess.readAllStandardError());
            if (FErrors.contains(Text))
                return true;
            if (Clock.elapsed() > TimeoutMs || FProcess.state() == QProcess::NotRunning)
                return false;
            FProcess.waitForReadyRead(100);
        }
    }

    // SIGTERM; the exit code, or -1 when it did not end normally.
    int Stop()
    {
        FProcess.terminate();
        const bool Ended = FProcess.waitForFinished(30000);
        FErrors += QString::fromUtf8(FProcess.readAllStandardError());
        return Ended && FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    std::string Errors() const { return FErrors.toStdString(); }

private:
    QProcess FProcess;
    QString FErrors;
};

std::string Describe(const TSyncPullReport& R)
{
    return QStringLiteral("[%1: %2%3, %4 rows, %5 bytes, %6]")
        .arg(R.Peer, R.Ok ? QStringLiteral("stored") : QStringLiteral("not stored"),
             R.Incremental ? QStringLiteral(", recent hours") : QString())
        .arg(R.Rows)
        .arg(R.Bytes)
        .arg(R.Problem)
        .toStdString();
}

// The reports of a TLanSync's pulls, in order.
class TReports final
{
public:
    void Push(const TSyncPullReport& Report)
    {
        std::lock_guard Guard(FMutex);
        FReports.push_back(Report);
        FArrived.notify_all();
    }
    // The next report that Match accepts, within TimeoutMs; those taken
    // before it are added to Skipped.
    std::optional<TSyncPullReport> Next(const std::function<bool(const TSyncPullReport&)>& Match,
                                        std::vector<TSyncPullReport>* Skipped = nullptr,
                                        int TimeoutMs = 60000)
    {
        std::unique_lock Guard(FMutex);
        const auto Deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (true) {
            while (!FReports.empty()) {
                const TSyncPullReport R = FReports.front();
                FReports.pop_front();
                if (Match(R))
                    return R;
                if (Skipped)
                    Skipped->push_back(R);
            }
            if (FArrived.wait_until(Guard, Deadline) == std::cv_status::timeout && FReports.empty())
                return std::nullopt;
        }
    }
    // The next report of Peer.
    std::optional<TSyncPullReport> Next(const QString& Peer,
                                        std::vector<TSyncPullReport>* Skipped = nullptr)
    {
        return Next([&](const TSyncPullReport& R) { return R.Peer == Peer; }, Skipped);
    }
    bool Empty()
    {
        std::lock_guard Guard(FMutex);
        return FReports.empty();
    }

private:
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::deque<TSyncPullReport> FReports;
};

// A TLanSync of this process with a database of its own, in a namespace.
// Pulls come once after about a second and then on PullNow (the interval is
// an hour); Store off makes it a computer that only serves.
class TSyncNode final
{
public:
    TSyncNode(const QString& File, const QString& Name, bool Store = true, int TimeoutMs = 2000)
        : DB(File), Sync(
                        DB, Config(File, Name, TimeoutMs), [this] { return Serving.load(); },
                        [Store] { return Store; })
    {
        Sync.SetPullObserver([this](const TSyncPullReport& R) { Reports.Push(R); });
    }
    // Listed: the fixed list of computers (dotted); empty: the announcements.
    void Start(const QString& Namespace, const QStringList& Listed = {})
    {
        std::vector<std::uint32_t> Addresses;
        for (const QString& A : Listed)
            Addresses.push_back(NetworkOrder(A));
        Sync.SetConfiguredPeers(Addresses);
        TThreadNetns In(Namespace);
        ASSERT_TRUE(In.Entered());
        ASSERT_NO_THROW(Sync.Start());
    }

    TDiskDB DB;
    TReports Reports;
    std::atomic<bool> Serving{true}; // off: sharing turned off
    TLanSync Sync;

private:
    static TLanSyncConfig Config(const QString& File, const QString& Name, int TimeoutMs)
    {
        TLanSyncConfig C;
        C.DBFile = File;
        C.ComputerName = Name;
        C.IntervalMs = 3600 * 1000;
        C.TimeoutMs = TimeoutMs;
        return C;
    }
};

// SyncPeer.py serving a database in a namespace; its lines are read as they
// come.
class TPythonPeer final
{
public:
    // Empty on success, else why it did not start.
    QString Start(const QString& Namespace, const QStringList& Args)
    {
        FProcess.start(FindTool(QStringLiteral("ip")),
                       QStringList{"netns", "exec", Namespace, Python, PeerScript, "serve"} + Args);
        if (!Line(QStringLiteral("ready")))
            return QStringLiteral("SyncPeer.py did not start: %1")
                .arg(QString::fromUtf8(FProcess.readAllStandardError()));
        return QString();
    }
    ~TPythonPeer() { Kill(); }
    void Kill()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    // Sends a command line and waits for its acknowledgement; the text after
    // "ok ".
    QString Say(const QString& Command)
    {
        FProcess.write((Command + QLatin1Char('\n')).toUtf8());
        const std::optional<QString> Ack = Line(QStringLiteral("ok "));
        EXPECT_TRUE(Ack) << "SyncPeer.py did not acknowledge " << Command.toStdString();
        return Ack ? Ack->mid(3) : QString();
    }
    // Waits for a line that begins with Start; the requests it logged on
    // the way are kept.
    std::optional<QString> Line(const QString& Start, int TimeoutMs = 30000)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (true) {
            while (FProcess.canReadLine()) {
                const QString L = QString::fromUtf8(FProcess.readLine()).trimmed();
                if (L.startsWith(QLatin1String("request ")))
                    Requests << L.mid(8);
                if (L.startsWith(Start))
                    return L;
            }
            if (Clock.elapsed() > TimeoutMs || FProcess.state() == QProcess::NotRunning)
                return std::nullopt;
            FProcess.waitForReadyRead(100);
        }
    }
    // The requests logged, once there are at least Count.
    QStringList Logged(qsizetype Count)
    {
        QElapsedTimer Clock;
        Clock.start();
        while (Requests.size() < Count && Clock.elapsed() < 30000)
            Line(QStringLiteral("request "), 100);
        return Requests;
    }

private:
    QProcess FProcess;
    QStringList Requests;
};

// SyncPeer.py as a client; its exit code, and what it printed in Output.
int RunPythonClient(const QString& Namespace, const QStringList& Args, QString* Output)
{
    QProcess Process;
    Process.start(FindTool(QStringLiteral("ip")),
                  QStringList{"netns", "exec", Namespace, Python, PeerScript} + Args);
    const bool Ended = Process.waitForFinished(180000);
    *Output = QString::fromUtf8(Process.readAllStandardOutput()) +
              QString::fromUtf8(Process.readAllStandardError());
    return Ended && Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

// What SyncPeer.py pulled of a table, rows in sqlite3's form.
struct TPulled
{
    QString Name, Rows, Older;
};
TPulled PythonPull(const QString& Namespace, const QString& Host, const QStringList& More = {})
{
    QString Output;
    EXPECT_EQ(RunPythonClient(Namespace, QStringList{"pull", "--host", Host} + More, &Output), 0)
        << Output.toStdString();
    TPulled P;
    QStringList Rows;
    for (const QString& L : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (L.startsWith(QLatin1String("name ")))
            P.Name = L.mid(5);
        else if (L.startsWith(QLatin1String("older ")))
            P.Older = L.mid(6);
        else
            Rows << L;
    }
    P.Rows = Rows.join(QLatin1Char('\n'));
    return P;
}

// The CPU this process has used, user and system, in milliseconds.
qint64 ProcessCpuMs()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return (qint64(Usage.ru_utime.tv_sec) + Usage.ru_stime.tv_sec) * 1000 +
           (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1000;
}

class LanSyncTest : public TNamespaceTest<TSyncLan>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        for (const char* Tool : {"sqlite3", "unshare"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                GTEST_SKIP() << "the " << Tool << " tool is not installed";
        if (!QFile::exists(Python))
            GTEST_SKIP() << "python3 is not installed";
        ASSERT_TRUE(Dir.isValid());
    }
    QString Path(const QString& Name) const { return Dir.filePath(Name); }

    QTemporaryDir Dir;
};

// Three resident programs find each other by their announcements, then, in a
// second run on fresh files, two of them know only their fixed lists (one
// with its own address in it) while the third still announces itself to
// both: every instance ends with each other's table as that one has it, with
// its summaries, and never with its own or an unlisted one.
TEST_F(LanSyncTest, ResidentsHoldEachOthersUsageFoundByAnnouncementOrListed)
{
    if (!QFile::exists(BuiltProgram(QStringLiteral("tallbex"))))
        GTEST_SKIP() << "no tallbex beside the tests; is TALLBEX_BIN_DIR set?";
    const struct
    {
        QString Name;
        QStringList Users;
    } Computers[Hosts] = {
        {QStringLiteral("tbx-alpha"), {QStringLiteral("anna"), QStringLiteral("Jürgen")}},
        {QStringLiteral("tbx-bravo"), {QStringLiteral("bob"), QStringLiteral("山田")}},
        {QStringLiteral("tbx-charlie"), {QStringLiteral("carl"), QStringLiteral("Σοφία")}},
    };
    const struct
    {
        const char* What;
        std::vector<int> Listed[Hosts]; // empty: the announcements
        std::vector<int> Expected[Hosts];
    } Runs[] = {
        {"found by announcement", {{}, {}, {}}, {{1, 2}, {0, 2}, {0, 1}}},
        {"listed", {{0, 1}, {0}, {}}, {{1}, {0}, {0, 1}}},
    };
    for (const auto& Run : Runs) {
        SCOPED_TRACE(Run.What);
        const QString RunDir = Path(QString::fromLatin1(Run.What).replace(' ', '-'));
        QString Files[Hosts];
        qint64 RowCount[Hosts] = {};
        for (int I = 0; I < Hosts; ++I) {
            const QString DBDir = RunDir + QLatin1Char('/') + Computers[I].Name;
            ASSERT_TRUE(QDir().mkpath(DBDir));
            Files[I] = DBDir + QStringLiteral("/Tallbex.db");
            WriteUsage(Files[I], Computers[I].Users, std::uint64_t(I) + 1, 365);
            QStringList Listed;
            for (const int L : Run.Listed[I])
                Listed << HostAddress(L);
            Configure(Files[I], Listed);
            RowCount[I] =
                Sqlite3(Files[I], QStringLiteral("SELECT COUNT(*) FROM usage")).toLongLong();
        }
        TSyncResident Residents[Hosts];
        for (int I = 0; I < Hosts; ++I)
            Residents[I].Start(Net().H[I], Computers[I].Name, QFileInfo(Files[I]).path());
        for (int I = 0; I < Hosts; ++I) {
            ASSERT_TRUE(Residents[I].WaitFor(
                QStringLiteral("sharing usage with the other computers on the LAN as %1 (port "
                               "8703)")
                    .arg(Computers[I].Name)))
                << Residents[I].Errors();
            for (const int Peer : Run.Expected[I])
                ASSERT_TRUE(Residents[I].WaitFor(QStringLiteral("usage of %1 received (%2 rows)")
                                                     .arg(Computers[Peer].Name)
                                                     .arg(RowCount[Peer])))
                    << Residents[I].Errors();
        }
        for (TSyncResident& R : Residents)
            EXPECT_EQ(R.Stop(), 0) << R.Errors();
        for (int I = 0; I < Hosts; ++I) {
            SCOPED_TRACE(Computers[I].Name.toStdString());
            QStringList Names;
            for (const int Peer : Run.Expected[I])
                Names << Computers[Peer].Name;
            EXPECT_EQ(PeerNames(Files[I]), Names.join(QLatin1Char('\n')));
            for (const int Peer : Run.Expected[I])
                EXPECT_EQ(PeerRows(Files[I], Computers[Peer].Name), OwnRows(Files[Peer]));
            ExpectPeerSummaries(Files[I]);
        }
    }
}

// A computer that knows only the whole table (SyncPeer.py --whole-only)
// closes on the request for the last hours: this side asks it for the whole
// table then and from then on, so its changes keep arriving; and it gets
// this side's table with the whole request, as the answer to the request
// for the last hours holds the sums of the rows before.
TEST_F(LanSyncTest, PeerThatKnowsOnlyTheWholeTableKeepsGettingAndGivingUpdates)
{
    const QString Ours = Path(QStringLiteral("ours.db")), Theirs = Path(QStringLiteral("py.db"));
    WriteUsage(Ours, {QStringLiteral("olga"), QStringLiteral("Ødegaard")}, 11, 60);
    WriteUsage(Theirs, {QStringLiteral("pyuser"), QStringLiteral("Πύθων")}, 12, 60);
    TPythonPeer Peer;
    const QString Problem =
        Peer.Start(Net().H[1], {"--db", Theirs, "--name", "py-whole", "--whole-only"});
    ASSERT_EQ(Problem, QString());
    TSyncNode Node(Ours, QStringLiteral("ours"));
    Node.Start(Net().H[0], {HostAddress(1)});

    const QString Newest = QString::number(EndDay * 24 + 23);
    const struct
    {
        const char* What;
        const char* Change; // at the peer before the pull
        bool TriesRecent;   // first asks for the last hours
    } Pulls[] = {
        {"the first pull", "", false},
        {"the newest hour grew and the next began",
         "UPDATE usage SET DATA_IN = DATA_IN + 4096 WHERE DAY * 24 + HOUR = :newest; "
         "INSERT INTO usage VALUES ('pyuser', :day, 0, 70000, 3, 0)",
         true},
        {"an old row changed",
         "UPDATE usage SET DATA_OUT = DATA_OUT + 1 WHERE USER_NAME = 'pyuser' AND HOUR = 7 AND "
         "DAY = (SELECT MIN(DAY) FROM usage)",
         false},
    };
    for (const auto& Pull : Pulls) {
        SCOPED_TRACE(Pull.What);
        if (*Pull.Change) {
            Sqlite3(Theirs, QString::fromLatin1(Pull.Change)
                                .replace(QLatin1String(":newest"), Newest)
                                .replace(QLatin1String(":day"), QString::number(EndDay + 1)));
            Node.Sync.PullNow();
        }
        std::vector<TSyncPullReport> Before;
        const std::optional<TSyncPullReport> Stored =
            Node.Reports.Next([](const TSyncPullReport& R) { return R.Ok; }, &Before);
        ASSERT_TRUE(Stored) << "no pull stored the peer's rows";
        EXPECT_EQ(Stored->Peer, QStringLiteral("py-whole"));
        EXPECT_FALSE(Stored->Incremental);
        ASSERT_EQ(Before.size(), Pull.TriesRecent ? 1u : 0u);
        if (Pull.TriesRecent) {
            EXPECT_TRUE(Before[0].Incremental) << Describe(Before[0]);
            EXPECT_EQ(Before[0].Problem, QStringLiteral("the peer closed without an answer"));
        }
        EXPECT_EQ(PeerRows(Ours, QStringLiteral("py-whole")), OwnRows(Theirs));
        ExpectPeerSummaries(Ours);
    }
    // A listed computer is taken by the name it answers with, but never by
    // this computer's own.
    Peer.Say(QStringLiteral("mode name ours"));
    Node.Sync.PullNow();
    const std::optional<TSyncPullReport> Refused =
        Node.Reports.Next([](const TSyncPullReport&) { return true; });
    ASSERT_TRUE(Refused);
    EXPECT_FALSE(Refused->Ok);
    EXPECT_EQ(Refused->Problem, QStringLiteral("the answer names the computer \"ours\""));
    EXPECT_EQ(PeerNames(Ours), QStringLiteral("py-whole"));
    EXPECT_EQ(PeerRows(Ours, QStringLiteral("py-whole")), OwnRows(Theirs));
    EXPECT_EQ(Peer.Logged(5),
              QStringList({"0", QStringLiteral("1 %1").arg(EndDay * 24 + 22), "0", "0", "0"}));

    // The other way: the whole table, and the last hours with the sums of
    // the rows before them, as sqlite3 counts them in the file.
    const TPulled Whole = PythonPull(Net().H[1], HostAddress(0));
    EXPECT_EQ(Whole.Name, QStringLiteral("ours"));
    EXPECT_EQ(Whole.Rows, OwnRows(Ours));
    const int From = (EndDay - 20) * 24 + 13;
    const TPulled Recent = PythonPull(Net().H[1], HostAddress(0),
                                      {"--command", "1", "--from-hour", QString::number(From)});
    EXPECT_EQ(Recent.Rows, Sqlite3(Ours, QStringLiteral("SELECT %1 FROM usage WHERE DAY * 24 + "
                                                        "HOUR >= %2 ORDER BY USER_NAME, DAY, HOUR")
                                             .arg(RowColumns)
                                             .arg(From)));
    EXPECT_EQ(Recent.Older, Sqlite3(Ours, QStringLiteral("SELECT COUNT(*) || ' ' || SUM(DATA_IN) "
                                                         "|| ' ' || SUM(DATA_OUT) FROM usage "
                                                         "WHERE DAY * 24 + HOUR < %1")
                                              .arg(From)));
}

// Between two TLanSyncs, after the whole first pull each pull asks for the
// last hours only: what changed there arrives and nothing older is sent
// again; a change among the older rows shows in their sums and is mended by a
// pull of the whole table, after which the pulls are of the last hours again.
TEST_F(LanSyncTest, LaterPullsCarryTheLastHoursAndMendChangedOlderRowsWhole)
{
    const QString Ours = Path(QStringLiteral("ours.db")), Theirs = Path(QStringLiteral("b.db"));
    WriteUsage(Ours, {QStringLiteral("own")}, 21, 10);
    WriteUsage(Theirs, {QStringLiteral("bea"), QStringLiteral("Zoë"), QStringLiteral("李")}, 22,
               365);
    TSyncNode Server(Theirs, QStringLiteral("server-b"), false);
    Server.Start(Net().H[1]);
    TSyncNode Node(Ours, QStringLiteral("ours"));
    Node.Start(Net().H[0], {HostAddress(1)});

    const std::optional<TSyncPullReport> First = Node.Reports.Next(QStringLiteral("server-b"));
    ASSERT_TRUE(First);
    ASSERT_TRUE(First->Ok) << Describe(*First);
    EXPECT_FALSE(First->Incremental);
    EXPECT_EQ(First->Rows, 3 * 365 * 24);
    EXPECT_EQ(PeerRows(Ours, QStringLiteral("server-b")), OwnRows(Theirs));

    const struct
    {
        const char* What;
        const char* Change; // at the server; :last is its newest hour number
        bool Older;         // among the rows before the last hours
    } Changes[] = {
        {"the newest hour grew",
         "UPDATE usage SET DATA_IN = DATA_IN + 1500 WHERE DAY * 24 + HOUR "
         "= :last",
         false},
        {"the next hour began",
         "INSERT INTO usage SELECT USER_NAME, (:last + 1) / 24, (:last + 1) % 24, 10, 20, 0 FROM "
         "usage WHERE DAY * 24 + HOUR = :last",
         false},
        {"a row of the hour before went",
         "DELETE FROM usage WHERE USER_NAME = 'Zoë' AND DAY * 24 + HOUR = :last - 1", false},
        {"a row of last year grew",
         "UPDATE usage SET DATA_OUT = DATA_OUT + 1 WHERE USER_NAME = 'bea' AND DAY = (SELECT "
         "MIN(DAY) FROM usage) AND HOUR = 5",
         true},
        {"a row of last spring went",
         "DELETE FROM usage WHERE USER_NAME = '李' AND DAY = (SELECT MIN(DAY) + 90 FROM usage) "
         "AND HOUR = 12",
         true},
        {"a user began months ago",
         "INSERT INTO usage VALUES ('late', (SELECT MIN(DAY) + 100 FROM usage), 3, 5, 6, 7)", true},
        {"nothing changed", "", false},
    };
    for (const auto& Change : Changes) {
        SCOPED_TRACE(Change.What);
        const int Last =
            Sqlite3(Ours, QStringLiteral("SELECT MAX(DAY * 24 + HOUR) FROM peer_usage")).toInt();
        if (*Change.Change)
            Sqlite3(Theirs, QString::fromUtf8(Change.Change)
                                .replace(QLatin1String(":last"), QString::number(Last)));
        const qint64 Recent =
            Sqlite3(Theirs, QStringLiteral("SELECT COUNT(*) FROM usage WHERE DAY * 24 + HOUR >= %1")
                                .arg(Last - 1))
                .toLongLong();
        const qint64 All =
            Sqlite3(Theirs, QStringLiteral("SELECT COUNT(*) FROM usage")).toLongLong();
        Node.Sync.PullNow();
        const std::optional<TSyncPullReport> Asked = Node.Reports.Next(QStringLiteral("server-b"));
        ASSERT_TRUE(Asked);
        EXPECT_TRUE(Asked->Incremental) << Describe(*Asked);
        if (!Change.Older) {
            EXPECT_TRUE(Asked->Ok) << Describe(*Asked);
            EXPECT_EQ(Asked->Rows, Recent);
            EXPECT_LT(Asked->Bytes * 100, First->Bytes);
        } else {
            EXPECT_FALSE(Asked->Ok) << Describe(*Asked);
            EXPECT_EQ(Asked->Problem, QStringLiteral("the peer's older rows changed"));
            const std::optional<TSyncPullReport> Whole =
                Node.Reports.Next(QStringLiteral("server-b"));
            ASSERT_TRUE(Whole);
            EXPECT_TRUE(Whole->Ok) << Describe(*Whole);
            EXPECT_FALSE(Whole->Incremental);
            EXPECT_EQ(Whole->Rows, All);
        }
        EXPECT_EQ(PeerRows(Ours, QStringLiteral("server-b")), OwnRows(Theirs));
        ExpectPeerSummaries(Ours);
    }

    // A server that closes on every request for a while (its sharing off)
    // is not taken for one that knows only the whole table: once it answers
    // again, it is asked for the last hours.
    Server.Serving = false;
    Node.Sync.PullNow();
    for (const bool Recent : {true, false}) {
        const std::optional<TSyncPullReport> Closed =
            Node.Reports.Next([](const TSyncPullReport&) { return true; });
        ASSERT_TRUE(Closed);
        EXPECT_FALSE(Closed->Ok) << Describe(*Closed);
        EXPECT_EQ(Closed->Incremental, Recent) << Describe(*Closed);
        EXPECT_EQ(Closed->Problem, QStringLiteral("the peer closed without an answer"));
    }
    Server.Serving = true;
    Sqlite3(Theirs, QStringLiteral("UPDATE usage SET DATA_IN = DATA_IN + 1 WHERE DAY * 24 + "
                                   "HOUR = (SELECT MAX(DAY * 24 + HOUR) FROM usage)"));
    Node.Sync.PullNow();
    const std::optional<TSyncPullReport> Back = Node.Reports.Next(QStringLiteral("server-b"));
    ASSERT_TRUE(Back);
    EXPECT_TRUE(Back->Ok && Back->Incremental) << Describe(*Back);
    EXPECT_EQ(PeerRows(Ours, QStringLiteral("server-b")), OwnRows(Theirs));
    EXPECT_TRUE(Node.Reports.Empty());
}

// Peers that answer wrong, one kind after the other (SyncPeer.py announcing
// itself as "evil"), beside a good one ("trusty", a TLanSync): each bad
// answer is dropped whole, whether it fails before or inside the store's
// transaction, the good peer is still pulled in the same round, and a peer
// that never answers costs one time-out. Killed halfway through a large
// answer, the peer leaves its earlier rows as they were. Then clients that
// misbehave against this side's server: it closes them and still answers a
// good one. Through it all only good rows are stored.
TEST_F(LanSyncTest, HostilePeersAndClientsLeaveOnlyGoodRows)
{
    constexpr int TimeoutMs = 2000;
    const QString Ours = Path(QStringLiteral("ours.db")), Evil = Path(QStringLiteral("evil.db")),
                  Trusty = Path(QStringLiteral("trusty.db"));
    WriteUsage(Ours, {QStringLiteral("own")}, 31, 20);
    WriteUsage(Evil, {QStringLiteral("eve"), QStringLiteral("Ève")}, 32, 20);
    WriteUsage(Trusty, {QStringLiteral("tom")}, 33, 20);
    const QStringList PeerArgs{"--db", Evil, "--name", "evil", "--announce", "255.255.255.255"};
    TSyncNode Node(Ours, QStringLiteral("ours"), true, TimeoutMs);
    Node.Start(Net().H[0]);
    auto Peer = std::make_unique<TPythonPeer>();
    ASSERT_EQ(Peer->Start(Net().H[1], PeerArgs), QString());
    TSyncNode Good(Trusty, QStringLiteral("trusty"), false);
    Good.Start(Net().H[2]);

    // Both found and pulled; then a round asked for, so that none is due.
    ASSERT_TRUE(Node.Reports.Next(
        [](const TSyncPullReport& R) { return R.Peer == QLatin1String("trusty") && R.Ok; }));
    Node.Sync.PullNow();
    ASSERT_TRUE(Node.Reports.Next(
        [](const TSyncPullReport& R) { return R.Peer == QLatin1String("trusty") && R.Ok; }));
    const QString Kept = PeerRows(Ours, QStringLiteral("evil"));
    ASSERT_EQ(Kept, OwnRows(Evil));
    const auto ExpectOnlyGoodRows = [&] {
        EXPECT_EQ(PeerNames(Ours), QStringLiteral("evil\ntrusty"));
        EXPECT_EQ(PeerRows(Ours, QStringLiteral("evil")), Kept);
        EXPECT_EQ(PeerRows(Ours, QStringLiteral("trusty")), OwnRows(Trusty));
        ExpectPeerSummaries(Ours);
    };
    // One round: evil's reports up to trusty's, which must be a stored pull.
    const auto Round = [&](std::vector<TSyncPullReport>& Evils) {
        const std::optional<TSyncPullReport> Fine =
            Node.Reports.Next(QStringLiteral("trusty"), &Evils);
        EXPECT_TRUE(Fine && Fine->Ok) << (Fine ? Describe(*Fine) : "no pull of trusty");
    };

    // In this order each case meets the state the one before left: a bad
    // message fails before the store is touched; a bad row or trailing bytes
    // of a whole answer fail inside its transaction, after rows went in; a
    // wrong name in an answer to the request for the last hours is asked for
    // the whole table again.
    const struct
    {
        const char* Mode;
        const char* Problem; // in the last report of evil in the round; null: stored
        bool Incremental;    // of that report
    } Cases[] = {
        {"huge", "a message of 4294967280 bytes is above the limit", true},
        {"text", "is above the limit", true},
        {"good", nullptr, true},
        {"truncated", "the message ends inside", true},
        {"hour99", "hour 99 is out of range", false},
        {"trailing", "2 bytes after the end of the answer", false},
        {"garbage", "", false},
        {"good", nullptr, false},
        {"name someone-else", "the answer names the computer \"someone-else\"", false},
        {"name ours", "the answer names the computer \"ours\"", false},
        {"silent", "no answer within the time-out", false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Mode);
        Peer->Say(QStringLiteral("mode %1").arg(QLatin1String(Case.Mode)));
        QElapsedTimer Clock;
        Clock.start();
        Node.Sync.PullNow();
        std::vector<TSyncPullReport> Evils;
        Round(Evils);
        const qint64 RoundMs = Clock.elapsed();
        ASSERT_FALSE(Evils.empty());
        for (const TSyncPullReport& R : Evils)
            EXPECT_EQ(R.Ok, !Case.Problem) << Describe(R);
        if (Case.Problem) {
            EXPECT_TRUE(Evils.back().Problem.contains(QLatin1String(Case.Problem)) &&
                        !Evils.back().Problem.isEmpty())
                << Describe(Evils.back());
        }
        EXPECT_EQ(Evils.back().Incremental, Case.Incremental) << Describe(Evils.back());
        if (QLatin1String(Case.Mode) == QLatin1String("silent")) {
            // One connection, one time-out, and the round went on.
            EXPECT_EQ(Peer->Say(QStringLiteral("count")), QStringLiteral("connections 1"));
            EXPECT_EQ(Evils.size(), 1u);
            EXPECT_GE(RoundMs, TimeoutMs);
            EXPECT_LT(RoundMs, 5 * TimeoutMs);
        }
        ExpectOnlyGoodRows();
    }

    // Killed halfway through an answer far larger than its table.
    Peer->Say(QStringLiteral("mode half"));
    Node.Sync.PullNow();
    ASSERT_TRUE(Peer->Line(QStringLiteral("half")));
    Peer->Kill();
    {
        std::vector<TSyncPullReport> Evils;
        Round(Evils);
        ASSERT_EQ(Evils.size(), 1u);
        EXPECT_TRUE(Evils[0].Problem.startsWith(QLatin1String("the answer ends after")))
            << Describe(Evils[0]);
        ExpectOnlyGoodRows();
    }

    // Clients that misbehave. With every place of the server taken the
    // others wait in the kernel's queue, and the server waits too rather
    // than spin: this process's CPU stays far below the time it took.
    for (const char* Mode : {"huge", "idle", "flood"}) {
        SCOPED_TRACE(Mode);
        QString Output;
        QElapsedTimer Clock;
        Clock.start();
        const qint64 CpuBefore = ProcessCpuMs();
        EXPECT_EQ(RunPythonClient(Net().H[1], {"client", "--host", HostAddress(0), "--mode", Mode},
                                  &Output),
                  0)
            << Output.toStdString();
        const qint64 CpuMs = ProcessCpuMs() - CpuBefore, WallMs = Clock.elapsed();
        EXPECT_TRUE(Output.contains(QLatin1String("closed"))) << Output.toStdString();
        if (QLatin1String(Mode) == QLatin1String("flood")) {
            EXPECT_TRUE(Output.contains(QStringLiteral("answered %1").arg(20 * 24)))
                << Output.toStdString();
            EXPECT_GE(WallMs, TimeoutMs); // the idle ones were closed by the time-out
            EXPECT_LT(CpuMs, WallMs / 4) << "the server spun while it was full";
        }
    }
    EXPECT_EQ(PythonPull(Net().H[2], HostAddress(0)).Rows, OwnRows(Ours));

    // Back, with changed rows: they are stored.
    Sqlite3(Evil, QStringLiteral("UPDATE usage SET DATA_IN = DATA_IN + 3 WHERE HOUR = 9"));
    Peer = std::make_unique<TPythonPeer>();
    ASSERT_EQ(Peer->Start(Net().H[1], PeerArgs), QString());
    Node.Sync.PullNow();
    ASSERT_TRUE(Node.Reports.Next(
        [](const TSyncPullReport& R) { return R.Peer == QLatin1String("evil") && R.Ok; }));
    EXPECT_EQ(PeerRows(Ours, QStringLiteral("evil")), OwnRows(Evil));
    EXPECT_EQ(PeerRows(Ours, QStringLiteral("trusty")), OwnRows(Trusty));
    ExpectPeerSummaries(Ours);
}

} // namespace
