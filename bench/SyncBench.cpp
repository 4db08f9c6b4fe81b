// tallbex-bench-sync: what one pull of the LAN synchronisation costs, the
// whole table against the last hours in steady state, between two TLanSyncs
// of this process, each in a network namespace of its own:
//
//   tallbex-bench-sync --db FILE --work DIR --server-ns NAME --client-ns NAME
//                      --peer ADDRESS [--whole N] [--pulls N]
//
// The serving side reads FILE (tallbex-bench-gendb's, say ten years of ten
// users) through its own connection, as the resident does; the pulling side
// stores into a new file in DIR and lists ADDRESS, the serving side's, as its
// only computer. First N pulls of the whole table (default 3; a TLanSync
// that never asks for the last hours), then, on the same file, a TLanSync
// that does: its first pull is whole, and then N more (default 20), each
// after a minute's change at the serving side: the newest hour's rows grow,
// and every other time the next hour begins (a row per user). Each pull's
// TSyncPullReport gives the bytes on the wire (the answer with its framing),
// the rows written and the time the store's lock was held; the wall time
// from PullNow to the report is measured here. Prints the median of each as
// "key value" lines (whole_*, recent_*), and the largest lock of the recent
// pulls.

#include "BenchUtil.h"

#include "store/DiskDB.h"
#include "store/LanSync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <unistd.h>

namespace {

// The calling thread in a network namespace (created by `ip netns add`)
// for the scope; the threads it starts meanwhile begin there too.
class TInNamespace final
{
public:
    explicit TInNamespace(const QString& Name)
        : FHome(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const int Target = open(QStringLiteral("/run/netns/%1").arg(Name).toLocal8Bit().constData(),
                                O_RDONLY | O_CLOEXEC);
        if (FHome < 0 || Target < 0 || setns(Target, CLONE_NEWNET) != 0)
            Fail(QStringLiteral("cannot enter the network namespace %1").arg(Name));
        close(Target);
    }
    ~TInNamespace()
    {
        if (setns(FHome, CLONE_NEWNET) != 0)
            Fail(QStringLiteral("cannot return to the network namespace"));
        close(FHome);
    }
    TInNamespace(const TInNamespace&) = delete;
    TInNamespace& operator=(const TInNamespace&) = delete;

private:
    int FHome;
};

class TReports final
{
public:
    void Push(const TSyncPullReport& R)
    {
        std::lock_guard Guard(FMutex);
        FReports.push_back(R);
        FArrived.notify_all();
    }
    TSyncPullReport Next()
    {
        std::unique_lock Guard(FMutex);
        if (!FArrived.wait_for(Guard, std::chrono::minutes(5),
                               [this] { return !FReports.empty(); }))
            Fail(QStringLiteral("no pull within five minutes"));
        const TSyncPullReport R = FReports.front();
        FReports.pop_front();
        return R;
    }

private:
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::deque<TSyncPullReport> FReports;
};

struct TPull
{
    double Bytes, Rows, LockUs, WallMs;
};

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    const std::size_t Mid = V.size() / 2;
    return V.size() % 2 ? V[Mid] : (V[Mid - 1] + V[Mid]) / 2;
}

void Print(const char* Prefix, const std::vector<TPull>& Pulls)
{
    const auto Column = [&](double TPull::*Field) {
        std::vector<double> V;
        for (const TPull& P : Pulls)
            V.push_back(P.*Field);
        return Median(V);
    };
    QTextStream Out(stdout);
    Out << Prefix << "_bytes " << qint64(Column(&TPull::Bytes)) << '\n'
        << Prefix << "_rows " << qint64(Column(&TPull::Rows)) << '\n'
        << Prefix << "_lock_us " << qint64(Column(&TPull::LockUs)) << '\n'
        << Prefix << "_pull_ms " << QString::number(Column(&TPull::WallMs), 'f', 2) << '\n';
}

// The pulling side: a TLanSync on Store that lists only Peer.
class TPuller final
{
public:
    TPuller(TDiskDB& Store, const QString& File, bool Incremental, const QString& Namespace,
            std::uint32_t Peer)
        : FSync(
              Store, Config(File, Incremental), [] { return true; }, [] { return true; })
    {
        FSync.SetPullObserver([this](const TSyncPullReport& R) { FReports.Push(R); });
        FSync.SetConfiguredPeers({Peer});
        TInNamespace In(Namespace);
        FSync.Start();
    }
    // The next pull: the first comes by itself about a second after the
    // start, the others are asked for.
    TPull Pull(bool Ask, bool WantIncremental)
    {
        QElapsedTimer Clock;
        Clock.start();
        if (Ask)
            FSync.PullNow();
        const TSyncPullReport R = FReports.Next();
        if (!R.Ok || R.Incremental != WantIncremental)
            Fail(QStringLiteral("a pull went wrong: %1 (%2)")
                     .arg(R.Problem, R.Incremental ? QStringLiteral("the last hours")
                                                   : QStringLiteral("the whole table")));
        return {double(R.Bytes), double(R.Rows), double(R.LockMicroseconds),
                Clock.nsecsElapsed() / 1e6};
    }

private:
    static TLanSyncConfig Config(const QString& File, bool Incremental)
    {
        TLanSyncConfig C;
        C.DBFile = File;
        C.ComputerName = QStringLiteral("bench-client");
        C.IntervalMs = 3600 * 1000;
        C.TimeoutMs = 60000;
        C.Incremental = Incremental;
        return C;
    }

    TReports FReports;
    TLanSync FSync;
};

// A minute at the serving side: every user's newest row grows, and with
// NextHour the next hour begins for each.
void Minute(TDiskDB& DB, bool NextHour)
{
    TDBLock Lock(DB);
    TTransaction Transaction(DB, true);
    struct TRow
    {
        QString User;
        int Day, Hour;
        qint64 In, Out, Dialup;
    };
    std::vector<TRow> Rows;
    {
        TQueryGuard Query(DB, QStringLiteral("SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                                             "DIALUP_DURATION FROM usage WHERE DAY * 24 + HOUR = "
                                             "(SELECT MAX(DAY * 24 + HOUR) FROM usage WHERE DAY = "
                                             "(SELECT MAX(DAY) FROM usage))"));
        while (DB.Next())
            Rows.push_back({DB.GetFieldAsString(0), DB.GetFieldAsInt(1), DB.GetFieldAsInt(2),
                            DB.GetFieldAsInt64(3), DB.GetFieldAsInt64(4), DB.GetFieldAsInt64(5)});
    }
    {
        TBulkUsageWriter Writer(DB);
        for (const TRow& R : Rows) {
            Writer.PutUsage(R.User, R.Day, R.Hour, R.In + 250000, R.Out + 40000, R.Dialup);
            if (NextHour) {
                const int Next = R.Day * 24 + R.Hour + 1;
                Writer.PutUsage(R.User, Next / 24, Next % 24, 1000, 100, 0);
            }
        }
    }
    Transaction.Commit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("One pull of the LAN synchronisation: the whole table against the last "
                       "hours."));
    Parser.addHelpOption();
    Parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("The serving side's database."),
         QStringLiteral("file")},
        {QStringLiteral("work"), QStringLiteral("Folder for the pulling side's database."),
         QStringLiteral("dir")},
        {QStringLiteral("server-ns"), QStringLiteral("Network namespace of the serving side."),
         QStringLiteral("name")},
        {QStringLiteral("client-ns"), QStringLiteral("Network namespace of the pulling side."),
         QStringLiteral("name")},
        {QStringLiteral("peer"), QStringLiteral("The serving side's IPv4 address."),
         QStringLiteral("address")},
        {QStringLiteral("whole"), QStringLiteral("Pulls of the whole table."), QStringLiteral("n"),
         QStringLiteral("3")},
        {QStringLiteral("pulls"), QStringLiteral("Pulls of the last hours."), QStringLiteral("n"),
         QStringLiteral("20")},
    });
    Parser.process(App);
    for (const char* Name : {"db", "work", "server-ns", "client-ns", "peer"})
        if (Parser.value(QString::fromLatin1(Name)).isEmpty())
            Fail(QStringLiteral("--%1 is required").arg(QLatin1String(Name)));
    const int WholePulls = IntOption(Parser, QStringLiteral("whole"), 1);
    const int RecentPulls = IntOption(Parser, QStringLiteral("pulls"), 1);
    const QString ServerFile = Parser.value(QStringLiteral("db"));
    const QString ClientFile =
        QDir(Parser.value(QStringLiteral("work"))).filePath(QStringLiteral("client.db"));
    in_addr Peer{};
    if (inet_pton(AF_INET, Parser.value(QStringLiteral("peer")).toLatin1().constData(), &Peer) != 1)
        Fail(QStringLiteral("--peer wants an IPv4 address"));

    TDiskDB ServerStore(ServerFile);
    TLanSyncConfig ServerConfig;
    ServerConfig.DBFile = ServerFile;
    ServerConfig.ComputerName = QStringLiteral("bench-peer");
    ServerConfig.IntervalMs = 3600 * 1000;
    ServerConfig.TimeoutMs = 60000;
    TLanSync Server(
        ServerStore, ServerConfig, [] { return true; }, [] { return false; });
    {
        TInNamespace In(Parser.value(QStringLiteral("server-ns")));
        Server.Start();
    }

    TDiskDB ClientStore(ClientFile);
    std::vector<TPull> Whole, Recent;
    {
        TPuller Puller(ClientStore, ClientFile, false, Parser.value(QStringLiteral("client-ns")),
                       Peer.s_addr);
        for (int I = 0; I < WholePulls; ++I)
            Whole.push_back(Puller.Pull(I > 0, false));
    }
    {
        TPuller Puller(ClientStore, ClientFile, true, Parser.value(QStringLiteral("client-ns")),
                       Peer.s_addr);
        Puller.Pull(false, false);
        for (int I = 0; I < RecentPulls; ++I) {
            Minute(ServerStore, I % 2 == 1);
            Recent.push_back(Puller.Pull(true, true));
        }
    }
    Print("whole", Whole);
    Print("recent", Recent);
    double MaxLock = 0;
    for (const TPull& P : Recent)
        MaxLock = std::max(MaxLock, P.LockUs);
    QTextStream(stdout) << "recent_lock_max_us " << qint64(MaxLock) << '\n';
    return 0;
}
