// tallbex-bench-backup: the usage backup and its restore on a large database;
// bench/run-backup-bench.sh runs it beside sqlite3's .dump and its reading
// back, each in a process of its own so that its peak memory is its own.
//
//   tallbex-bench-backup generate --out DB [--rows N] [--users N] [--dialup N] [--apps N]
//   tallbex-bench-backup backup DB FILE
//   tallbex-bench-backup restore FILE DB
//
// generate writes a new database of the current layout with N hourly rows
// (default 1000000) spread over the users, consecutive hours ending on
// 14 December 2026, plus dial-up sessions and application rows. backup
// writes FILE with BackupToFile; restore creates the new database DB and
// restores FILE into it with RestoreFromBackup. Both print what they wrote,
// the milliseconds of the call alone and the process's peak resident memory
// (kB) so far, one "key value" a line.

#include "BenchUtil.h"

#include "core/DateTimeText.h"
#include "store/DiskDB.h"
#include "store/UsageBackup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>

namespace {

std::uint64_t Mix(std::uint64_t X)
{
    // splitmix64's finaliser, as the database generator uses.
    X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ULL;
    X = (X ^ (X >> 27)) * 0x94d049bb133111ebULL;
    return X ^ (X >> 31);
}

long PeakRssKb()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

void Generate(const QString& Out, int Rows, int Users, int Dialup, int Apps)
{
    if (QFileInfo::exists(Out))
        Fail(QStringLiteral("%1 exists already; remove it (and its -wal and -shm files) first")
                 .arg(Out));
    const int EndDay = DayNumber(QDate(2026, 12, 14));
    TDiskDB DB(Out);
    TDBLock Lock(DB);
    TTransaction Transaction(DB, true);
    // The rows go in with the summary triggers set aside and the summaries
    // are built once at the end, as a restore does; the rows themselves
    // through a plain insert, not the writer under test.
    DB.BeginReplaceUsage();
    {
        TQueryGuard Query(DB,
                          QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, "
                                         "DATA_OUT, DIALUP_DURATION) VALUES (?, ?, ?, ?, ?, ?)"));
        static constexpr int Curve[24] = {3, 2, 1, 1, 1,  1,  2,  4,  6,  8,  9,  9,
                                          8, 8, 9, 9, 10, 12, 14, 16, 16, 14, 10, 5};
        for (int User = 0; User < Users; ++User) {
            // Users * Share + Rest = Rows: the first Rest users get one more.
            const int Count = Rows / Users + (User < Rows % Users ? 1 : 0);
            const int LastHourNo = EndDay * 24 + 23;
            DB.SetParamAsString(1, QStringLiteral("user%1").arg(User));
            for (int I = 0; I < Count; ++I) {
                const int HourNo = LastHourNo - Count + 1 + I;
                const int Hour = HourNo % 24;
                const std::uint64_t H =
                    Mix(std::uint64_t(User + 1) * 0x9e3779b97f4a7c15ULL + std::uint64_t(HourNo));
                const qint64 In = H % 16 == 0 ? 0 : qint64((H >> 8) % 4000000 + 1) * Curve[Hour];
                DB.SetParamAsInt(2, HourNo / 24);
                DB.SetParamAsInt(3, Hour);
                DB.SetParamAsInt64(4, In);
                DB.SetParamAsInt64(5, In / qint64(4 + (H >> 40) % 13) + qint64((H >> 32) % 65536));
                DB.SetParamAsInt64(6, (H >> 48) % 40 == 0 ? qint64(1 + (H >> 16) % 3600) : 0);
                DB.Exec();
            }
        }
    }
    DB.EndReplaceUsage();
    {
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO dialup (CONN_NAME, SINCE, DURATION, "
                                             "DATA_IN, DATA_OUT) VALUES (?, ?, ?, ?, ?)"));
        for (int I = 0; I < Dialup; ++I) {
            const std::uint64_t H = Mix(std::uint64_t(I) + 0xd1a1);
            DB.SetParamAsString(1, I % 3 == 0 ? QStringLiteral("Mobile hotspot")
                                              : QStringLiteral("Dial-up provider"));
            DB.SetParamAsDateTime(
                2, QDateTime(DateOfDayNumber(EndDay - I), QTime(int(H % 24), int((H >> 8) % 60))));
            DB.SetParamAsInt64(3, qint64(1 + (H >> 16) % 3600));
            DB.SetParamAsInt64(4, qint64((H >> 24) % 100000000));
            DB.SetParamAsInt64(5, qint64((H >> 40) % 10000000));
            DB.Exec();
        }
    }
    {
        TQueryGuard Query(DB,
                          QStringLiteral("INSERT INTO application (USER_NAME, IMAGE_NAME, "
                                         "DATA_IN, DATA_OUT, LAST_USED) VALUES (?, ?, ?, ?, ?)"));
        for (int User = 0; User < Users; ++User)
            for (int App = 0; App < Apps; ++App) {
                DB.SetParamAsString(1, QStringLiteral("user%1").arg(User));
                DB.SetParamAsString(2, QStringLiteral("/usr/bin/program-%1").arg(App));
                DB.SetParamAsInt64(3, qint64(Mix(std::uint64_t(User * 1000 + App)) % 1000000000));
                DB.SetParamAsInt64(4,
                                   qint64(Mix(std::uint64_t(User * 1000 + App + 1)) % 100000000));
                DB.SetParamAsDateTime(5, QDateTime(DateOfDayNumber(EndDay - App), QTime(12, 0)));
                DB.Exec();
            }
    }
    Transaction.Commit();
    std::printf("rows %d\nusers %d\ndialup %d\napplications %d\n", Rows, Users, Dialup,
                Users * Apps);
}

void PrintCounts(const TUsageFileCounts& Counts, double Ms)
{
    std::printf("usage %lld\ndialup %lld\napplications %lld\nms %.1f\npeak_rss_kb %ld\n",
                static_cast<long long>(Counts.Usage), static_cast<long long>(Counts.Dialup),
                static_cast<long long>(Counts.Applications), Ms, PeakRssKb());
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("The usage backup and restore of a large database."));
    Parser.addHelpOption();
    Parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("generate, backup DB FILE or restore FILE DB"));
    Parser.addOptions({
        {QStringLiteral("out"), QStringLiteral("generate: the database to write (must not exist)."),
         QStringLiteral("file")},
        {QStringLiteral("rows"), QStringLiteral("generate: hourly rows."), QStringLiteral("n"),
         QStringLiteral("1000000")},
        {QStringLiteral("users"), QStringLiteral("generate: users the rows are spread over."),
         QStringLiteral("n"), QStringLiteral("10")},
        {QStringLiteral("dialup"), QStringLiteral("generate: dial-up sessions."),
         QStringLiteral("n"), QStringLiteral("1000")},
        {QStringLiteral("apps"), QStringLiteral("generate: programs per user."),
         QStringLiteral("n"), QStringLiteral("12")},
    });
    Parser.process(App);
    const QStringList Args = Parser.positionalArguments();
    const QString Command = Args.value(0);
    try {
        if (Command == QLatin1String("generate") && Args.size() == 1) {
            const QString Out = Parser.value(QStringLiteral("out"));
            if (Out.isEmpty())
                Fail(QStringLiteral("--out FILE is required"));
            Generate(Out, IntOption(Parser, QStringLiteral("rows"), 0),
                     IntOption(Parser, QStringLiteral("users"), 1),
                     IntOption(Parser, QStringLiteral("dialup"), 0),
                     IntOption(Parser, QStringLiteral("apps"), 0));
        } else if (Command == QLatin1String("backup") && Args.size() == 3) {
            if (!QFileInfo::exists(Args[1]))
                Fail(QStringLiteral("no database %1").arg(Args[1]));
            TDiskDB DB(Args[1]);
            TUsageFileCounts Counts;
            const double Ms = TimeMs([&] { Counts = BackupToFile(DB, Args[2]); });
            PrintCounts(Counts, Ms);
        } else if (Command == QLatin1String("restore") && Args.size() == 3) {
            if (QFileInfo::exists(Args[2]))
                Fail(QStringLiteral("%1 exists already: the restore goes into a new database")
                         .arg(Args[2]));
            TDiskDB DB(Args[2]);
            TUsageFileCounts Counts;
            const double Ms = TimeMs([&] { Counts = RestoreFromBackup(DB, Args[1]); });
            PrintCounts(Counts, Ms);
        } else {
            Fail(QStringLiteral("usage: tallbex-bench-backup generate --out DB | backup DB FILE | "
                                "restore FILE DB"));
        }
    } catch (const Exception& E) {
        Fail(UsageFileErrorText(E));
    }
    return 0;
}
