// tallbex-bench-gendb: writes a large usage database for the period benchmark.
//
// The file is written in the layout of version 3 (before the period summary)
// and then opened once with TDiskDB, so it goes through the same upgrade and
// summary build as a long-used file of an earlier release does.
//
// scripts/screenshots writes a smaller file with it for the windows: named
// users, a last day and hour, the dial-up sessions behind the usage's dial-up
// seconds, per-application rows and connection monitor events.

#include "BenchUtil.h"

#include "core/DateTimeText.h"
#include "core/SQLiteDB.h"
#include "store/DiskDB.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

struct TGenOptions
{
    QString Out;
    int Years = 10, Users = 10;
    QStringList UserNames; // "user0", "user1", ... when empty
    int Peers = 20, PeerUsers = 5, PeerYears = 5;
    int EndDay = 0;   // last day of the data, a day number
    int EndHour = 23; // last hour of the last day
    bool DialupLog = false;
    int Apps = 0;   // programs per local user in the application table
    int Events = 0; // offline and online pairs of the connection monitor

    QString UserName(int User) const
    {
        return UserNames.isEmpty() ? QStringLiteral("user%1").arg(User) : UserNames[User];
    }
};

TGenOptions ParseOptions(const QCoreApplication& App)
{
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("Writes a usage database with hourly rows for the period benchmark."));
    Parser.addHelpOption();
    const int DefaultEnd = DayNumber(QDate(2026, 12, 14));
    Parser.addOptions({
        {QStringLiteral("out"), QStringLiteral("Database file to write (must not exist)."),
         QStringLiteral("file")},
        {QStringLiteral("years"), QStringLiteral("Years of local rows."), QStringLiteral("n"),
         QStringLiteral("10")},
        {QStringLiteral("users"), QStringLiteral("Local users."), QStringLiteral("n"),
         QStringLiteral("10")},
        {QStringLiteral("peers"), QStringLiteral("Other computers."), QStringLiteral("n"),
         QStringLiteral("20")},
        {QStringLiteral("peer-users"), QStringLiteral("Users per other computer."),
         QStringLiteral("n"), QStringLiteral("5")},
        {QStringLiteral("peer-years"), QStringLiteral("Years of rows of other computers."),
         QStringLiteral("n"), QStringLiteral("5")},
        {QStringLiteral("end-day"), QStringLiteral("Last day of the data as a day number."),
         QStringLiteral("n"), QString::number(DefaultEnd)},
        {QStringLiteral("end-hour"), QStringLiteral("Last hour of the last day (0 to 23)."),
         QStringLiteral("n"), QStringLiteral("23")},
        {QStringLiteral("user-names"),
         QStringLiteral("Comma-separated names of the local users (instead of --users)."),
         QStringLiteral("names")},
        {QStringLiteral("dialup-log"),
         QStringLiteral("Also write the dial-up sessions of the usage's dial-up seconds.")},
        {QStringLiteral("apps"),
         QStringLiteral("Programs per local user in the application table."), QStringLiteral("n"),
         QStringLiteral("0")},
        {QStringLiteral("events"),
         QStringLiteral("Offline and online pairs of the connection monitor, before the last day."),
         QStringLiteral("n"), QStringLiteral("0")},
    });
    Parser.process(App);
    TGenOptions Options;
    Options.Out = Parser.value(QStringLiteral("out"));
    if (Options.Out.isEmpty())
        Fail(QStringLiteral("--out FILE is required"));
    Options.Years = IntOption(Parser, QStringLiteral("years"), 0);
    Options.Users = IntOption(Parser, QStringLiteral("users"), 0);
    Options.Peers = IntOption(Parser, QStringLiteral("peers"), 0);
    Options.PeerUsers = IntOption(Parser, QStringLiteral("peer-users"), 0);
    Options.PeerYears = IntOption(Parser, QStringLiteral("peer-years"), 0);
    Options.EndDay = IntOption(Parser, QStringLiteral("end-day"), 1);
    Options.EndHour = IntOption(Parser, QStringLiteral("end-hour"), 0);
    if (Options.EndHour > 23)
        Fail(QStringLiteral("--end-hour must lie between 0 and 23"));
    if (Parser.isSet(QStringLiteral("user-names"))) {
        Options.UserNames =
            Parser.value(QStringLiteral("user-names")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        Options.Users = int(Options.UserNames.size());
    }
    Options.DialupLog = Parser.isSet(QStringLiteral("dialup-log"));
    Options.Apps = IntOption(Parser, QStringLiteral("apps"), 0);
    Options.Events = IntOption(Parser, QStringLiteral("events"), 0);
    return Options;
}

// The tables and views of layout 3, as InitSchema leaves them. The indexes of
// usage come after the load: building them from sorted keys is much quicker.
const char* const Layout3[] = {
    "CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL,HOUR INTEGER "
    "DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT "
    "NOT NULL, DIALUP_DURATION INTEGER NOT NULL,PRIMARY KEY (USER_NAME, DAY, HOUR))",
    "CREATE TABLE dialup (CONN_NAME VARCHAR(256) NOT NULL, SINCE DATETIME NOT NULL, DURATION "
    "INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL)",
    "CREATE TABLE peer_usage (COMP_NAME VARCHAR(64) NOT NULL, USER_NAME VARCHAR(64) NOT NULL, DAY "
    "INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN "
    "BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL,PRIMARY KEY "
    "(COMP_NAME, USER_NAME, DAY, HOUR))",
    "CREATE VIEW total_usage AS SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION "
    "FROM usage UNION ALL SELECT COMP_NAME || '\\' || USER_NAME AS USER_NAME, DAY, HOUR, DATA_IN, "
    "DATA_OUT, DIALUP_DURATION FROM peer_usage",
    "CREATE TABLE hour (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),HOUR_DAY "
    "INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23),STATUS CHAR(1) NOT NULL CHECK (STATUS IN "
    "('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY))",
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 167) "
    "INSERT INTO hour (WEEK_DAY, HOUR_DAY, STATUS) "
    "SELECT i / 24, i % 24, CASE WHEN i % 24 BETWEEN 9 AND 23 THEN 'P' ELSE 'N' END FROM n",
    "CREATE VIEW usage_with_status AS\r\nSELECT u.*, h.STATUS \r\nFROM usage u \r\nINNER JOIN "
    "hour h\r\nON strftime('%w', '1899-12-30', '+' || u.DAY || ' days') = h.WEEK_DAY\r\nAND "
    "u.HOUR = h.HOUR_DAY",
    "CREATE VIEW total_usage_with_status AS\r\nSELECT u.*, h.STATUS \r\nFROM total_usage u "
    "\r\nINNER JOIN hour h\r\nON strftime('%w', '1899-12-30', '+' || u.DAY || ' days') = "
    "h.WEEK_DAY\r\nAND u.HOUR = h.HOUR_DAY",
    "CREATE TABLE application (USER_NAME TEXT NOT NULL, IMAGE_NAME TEXT, DATA_IN BIGINT NOT NULL, "
    "DATA_OUT BIGINT NOT NULL, LAST_USED DATETIME, PRIMARY KEY(USER_NAME, IMAGE_NAME))",
    "CREATE TABLE event (EVENT_DATE DATETIME NOT NULL, EVENT_TYPE CHAR(1) NOT NULL)",
};

// Kept apart from Layout3 because WriteLayout3 runs them after both loads. They cover usage alone;
// peer_usage has just its primary key.
const char* const UsageIndexes[] = {
    "CREATE INDEX IDX_USAGE_HOUR ON usage (HOUR)",
    "CREATE INDEX IDX_USAGE_DAY ON usage (DAY)",
};

// Each step can be undone (a shift-xor, or a product with an odd constant modulo 2^64), so
// different inputs never give the same result.
std::uint64_t Mix(std::uint64_t X)
{
    // splitmix64's finaliser: cheap, and every input bit moves every output bit.
    X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ULL;
    X = (X ^ (X >> 27)) * 0x94d049bb133111ebULL;
    return X ^ (X >> 31);
}

// HourUsage fills the members by position, and all three have the same type: reordering them would
// swap the columns without a compiler error.
struct THourUsage
{
    qint64 In, Out, Dialup;
};

// The traffic of one hour of one source: a daily curve times a pseudo-random
// factor, idle hours now and then, and an occasional dial-up session.
THourUsage HourUsage(std::uint64_t Source, int Day, int Hour)
{
    static constexpr int Curve[24] = {3, 2, 1, 1, 1,  1,  2,  4,  6,  8,  9,  9,
                                      8, 8, 9, 9, 10, 12, 14, 16, 16, 14, 10, 5};
    // Consecutive hours give consecutive inputs, and the multiplier sets the sources far apart;
    // Mix then removes the visible pattern. Unsigned overflow wraps, which is harmless here.
    const std::uint64_t H = Mix(Source * 0x9e3779b97f4a7c15ULL + std::uint64_t(Day) * 24 + Hour);
    // About one hour in 16 is idle. It still gets a row, with zero counts, so the number of rows
    // does not depend on the hash.
    if (H % 16 == 0)
        return {0, 0, 0};
    // The random factor runs from 1 to 4000000. At 19:00 the curve gives 16, so In is at most
    // 64000000; at 03:00 the weight is 1 and the limit 4000000.
    const qint64 In = qint64((H >> 8) % 4000000 + 1) * Curve[Hour];
    // The divisor lies between 4 and 16, and up to 65535 is added. With In = 8000000, a divisor of
    // 8 and an addition of 500, Out is 1000500.
    const qint64 Out = In / qint64(4 + (H >> 40) % 13) + qint64((H >> 32) % 65536);
    // About one busy hour in 40 has a session, of 1 to 3600. The choice and the length use
    // different shifts of H, so the one does not fix the other.
    const qint64 Dialup = (H >> 48) % 40 == 0 ? qint64(1 + (H >> 16) % 3600) : 0;
    return {In, Out, Dialup};
}

// Writes one row per hour of FirstDay..LastDay through the open insert
// statement, whose leading parameters (the key) are already bound; Exec keeps
// bindings, so only the day, hour and counts change per row.
qint64 WriteHours(TSQLiteDB& DB, int FirstParam, std::uint64_t Source, int FirstDay, int LastDay,
                  int LastHour)
{
    qint64 Rows = 0;
    for (int Day = FirstDay; Day <= LastDay; ++Day)
        for (int Hour = 0; Hour < (Day == LastDay ? LastHour + 1 : 24); ++Hour) {
            const THourUsage U = HourUsage(Source, Day, Hour);
            DB.SetParamAsInt(FirstParam, Day);
            DB.SetParamAsInt(FirstParam + 1, Hour);
            DB.SetParamAsInt64(FirstParam + 2, U.In);
            DB.SetParamAsInt64(FirstParam + 3, U.Out);
            DB.SetParamAsInt64(FirstParam + 4, U.Dialup);
            DB.Exec();
            ++Rows;
        }
    return Rows;
}

int FirstDayOf(int Years, int EndDay)
{
    // Both ends count, hence the + 1: one year up to day 46000 starts at day 45636 and has 365
    // days. Leap days are ignored, so ten years are 3650 days.
    return EndDay - Years * 365 + 1;
}

// Rows come in key order, so each insert appends to the primary key's b-tree.
qint64 LoadUsage(TSQLiteDB& DB, const TGenOptions& O)
{
    TQueryGuard Query(DB, QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, "
                                         "DATA_OUT, DIALUP_DURATION) VALUES (?, ?, ?, ?, ?, ?)"));
    qint64 Rows = 0;
    for (int User = 0; User < O.Users; ++User) {
        DB.SetParamAsString(1, O.UserName(User));
        Rows += WriteHours(DB, 2, std::uint64_t(User) + 1, FirstDayOf(O.Years, O.EndDay), O.EndDay,
                           O.EndHour);
    }
    return Rows;
}

qint64 LoadPeerUsage(TSQLiteDB& DB, const TGenOptions& O)
{
    TQueryGuard Query(DB, QStringLiteral("INSERT INTO peer_usage (COMP_NAME, USER_NAME, DAY, HOUR, "
                                         "DATA_IN, DATA_OUT, DIALUP_DURATION) VALUES (?, ?, ?, ?, "
                                         "?, ?, ?)"));
    qint64 Rows = 0;
    for (int Comp = 0; Comp < O.Peers; ++Comp) {
        DB.SetParamAsString(1, QStringLiteral("pc%1").arg(Comp, 2, 10, QLatin1Char('0')));
        for (int User = 0; User < O.PeerUsers; ++User) {
            DB.SetParamAsString(2, QStringLiteral("user%1").arg(User));
            const std::uint64_t Source = std::uint64_t(Comp + 1) * 1000 + User;
            Rows +=
                WriteHours(DB, 3, Source, FirstDayOf(O.PeerYears, O.EndDay), O.EndDay, O.EndHour);
        }
    }
    return Rows;
}

QDateTime HourStart(int Day, int Hour)
{
    return QDateTime(DateOfDayNumber(Day), QTime(Hour, 0));
}

// One session for every local hour with dial-up seconds, on one of two
// connections, beginning within its hour and carrying that hour's bytes.
void LoadDialupLog(TSQLiteDB& DB, const TGenOptions& O)
{
    TQueryGuard Query(DB, QStringLiteral("INSERT INTO dialup (CONN_NAME, SINCE, DURATION, "
                                         "DATA_IN, DATA_OUT) VALUES (?, ?, ?, ?, ?)"));
    for (int User = 0; User < O.Users; ++User)
        for (int Day = FirstDayOf(O.Years, O.EndDay); Day <= O.EndDay; ++Day)
            for (int Hour = 0; Hour < (Day == O.EndDay ? O.EndHour + 1 : 24); ++Hour) {
                const THourUsage U = HourUsage(std::uint64_t(User) + 1, Day, Hour);
                if (U.Dialup == 0)
                    continue;
                const int Start = int((3600 - U.Dialup) * ((Day + Hour) % 7) / 7);
                DB.SetParamAsString(1, (Day + User) % 3 == 0 ? QStringLiteral("Mobile hotspot")
                                                             : QStringLiteral("Dial-up provider"));
                DB.SetParamAsDateTime(2, HourStart(Day, Hour).addSecs(Start));
                DB.SetParamAsInt64(3, U.Dialup);
                DB.SetParamAsInt64(4, U.In);
                DB.SetParamAsInt64(5, U.Out);
                DB.Exec();
            }
}

// Programs with falling shares of each user's traffic of the last 30 days.
void LoadApplications(TSQLiteDB& DB, const TGenOptions& O)
{
    static const char* const Programs[] = {
        "/usr/lib/firefox-esr/firefox-esr",
        "/usr/lib/thunderbird/thunderbird",
        "/usr/bin/transmission-gtk",
        "/usr/lib/apt/methods/http",
        "/usr/bin/ssh",
        "/usr/bin/rsync",
        "/usr/share/code/code",
        "/usr/bin/python3.11",
        "/usr/bin/flatpak",
        "/usr/lib/chromium/chromium",
        "/usr/bin/syncthing",
        "/usr/bin/curl",
    };
    constexpr int ProgramCount = int(std::size(Programs));
    TQueryGuard Query(DB, QStringLiteral("INSERT INTO application (USER_NAME, IMAGE_NAME, DATA_IN, "
                                         "DATA_OUT, LAST_USED) VALUES (?, ?, ?, ?, ?)"));
    for (int User = 0; User < O.Users; ++User) {
        qint64 In = 0, Out = 0;
        for (int Day = std::max(FirstDayOf(O.Years, O.EndDay), O.EndDay - 29); Day <= O.EndDay;
             ++Day)
            for (int Hour = 0; Hour < 24; ++Hour) {
                const THourUsage U = HourUsage(std::uint64_t(User) + 1, Day, Hour);
                In += U.In;
                Out += U.Out;
            }
        for (int App = 0; App < std::min(O.Apps, ProgramCount); ++App) {
            const int Program = (App + User * 3) % ProgramCount;
            const qint64 Share = 2 << App; // half, a quarter, an eighth...
            DB.SetParamAsString(1, O.UserName(User));
            DB.SetParamAsString(2, QString::fromLatin1(Programs[Program]));
            DB.SetParamAsInt64(3, In / Share);
            DB.SetParamAsInt64(4, Out / Share + qint64(Program) * 4096);
            DB.SetParamAsDateTime(5, HourStart(O.EndDay - App, std::max(0, O.EndHour - App)));
            DB.Exec();
        }
    }
}

// Pairs of an offline event ('E') and the online one ('S') minutes later,
// a day or two apart before the last day.
void LoadEvents(TSQLiteDB& DB, const TGenOptions& O)
{
    TQueryGuard Query(DB,
                      QStringLiteral("INSERT INTO event (EVENT_DATE, EVENT_TYPE) VALUES (?, ?)"));
    for (int Pair = 0; Pair < O.Events; ++Pair) {
        const std::uint64_t H = Mix(std::uint64_t(Pair) + 0x5eed);
        const QDateTime Offline =
            HourStart(O.EndDay - 1 - Pair * 2 - int(H % 2), int((H >> 8) % 24))
                .addSecs(int((H >> 16) % 3600));
        DB.SetParamAsDateTime(1, Offline);
        DB.SetParamAsString(2, QStringLiteral("E"));
        DB.Exec();
        DB.SetParamAsDateTime(1, Offline.addSecs(60 + int((H >> 32) % 1800)));
        DB.SetParamAsString(2, QStringLiteral("S"));
        DB.Exec();
    }
}

// Writes the file in layout 3; returns the number of hourly rows.
qint64 WriteLayout3(const TGenOptions& O)
{
    TSQLiteDB DB(O.Out, false);
    DB.ExecSQL(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; "
                              "PRAGMA cache_size = -262144"));
    TTransaction Transaction(DB);
    for (const char* Statement : Layout3)
        DB.ExecSQL(QString::fromLatin1(Statement));
    const qint64 Rows = LoadUsage(DB, O) + LoadPeerUsage(DB, O);
    if (O.DialupLog)
        LoadDialupLog(DB, O);
    LoadApplications(DB, O);
    LoadEvents(DB, O);
    for (const char* Statement : UsageIndexes)
        DB.ExecSQL(QString::fromLatin1(Statement));
    DB.SetVersion(3);
    Transaction.Commit();
    return Rows;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    const TGenOptions Options = ParseOptions(App);
    if (QFileInfo::exists(Options.Out))
        Fail(QStringLiteral("%1 exists already; remove it (and its -wal and -shm files) first")
                 .arg(Options.Out));
    try {
        qint64 Rows = 0;
        const double LoadMs = TimeMs([&] { Rows = WriteLayout3(Options); });
        std::printf("wrote %lld hourly rows in layout 3, last day %s: %.1f s\n",
                    static_cast<long long>(Rows),
                    qPrintable(DateOfDayNumber(Options.EndDay).toString(Qt::ISODate)),
                    LoadMs / 1000);
        // Shows the first result before the long upgrade starts, even when stdout is a pipe or a
        // file.
        std::fflush(stdout);
        // The object is destroyed inside the timed call, so the figure includes closing the
        // database.
        const double UpgradeMs = TimeMs([&] { TDiskDB DB(Options.Out); });
        std::printf("upgrade to version %d with the period summary build: %.1f s\n",
                    TDiskDB::CurrentVersion, UpgradeMs / 1000);
        std::printf("file size: %.0f MB\n", QFileInfo(Options.Out).size() / 1048576.0);
    } catch (const Exception& E) {
        Fail(E.Message());
    }
    return 0;
}
