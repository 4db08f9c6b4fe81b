// tallbex-bench-report: times the usage reports on a large file (the one
// tallbex-bench-gendb writes) next to the plain statement over the status
// views that answers the same question, checks that both agree, and prints
// each time beside the time the report window may take.

#include "BenchUtil.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "reports/UsageReport.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The initialisers repeat the parser's defaults, but ParseOptions overwrites each member, so a new
// default has to be changed in the parser to take effect.
struct TBenchOptions
{
    QString DB;
    int Repeat = 5;      // timed calls of each report
    int PlainRepeat = 1; // timed runs of each plain statement (seconds each)
    int Applications = 2000;
};

// Parser.process ends the program itself on --help or an unknown option, so the code after it sees
// only a well-formed command line.
TBenchOptions ParseOptions(const QCoreApplication& App)
{
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("Times the usage reports against the plain statements over the views."));
    Parser.addHelpOption();
    Parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database written by tallbex-bench-gendb."),
         QStringLiteral("file")},
        {QStringLiteral("repeat"), QStringLiteral("Timed calls of each report."),
         QStringLiteral("n"), QStringLiteral("5")},
        {QStringLiteral("plain-repeat"), QStringLiteral("Timed runs of each plain statement."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("applications"),
         QStringLiteral("Applications per user in the applications report's own file."),
         QStringLiteral("n"), QStringLiteral("2000")},
    });
    Parser.process(App);
    TBenchOptions Options;
    Options.DB = Parser.value(QStringLiteral("db"));
    // main first opens this path with omReadWriteCreate, so the file has to exist already: a
    // mistyped name must stop here and not end up as a new, empty database.
    if (Options.DB.isEmpty() || !QFileInfo::exists(Options.DB))
        Fail(QStringLiteral("--db FILE must name an existing database"));
    Options.Repeat = IntOption(Parser, QStringLiteral("repeat"), 1);
    Options.PlainRepeat = IntOption(Parser, QStringLiteral("plain-repeat"), 1);
    Options.Applications = IntOption(Parser, QStringLiteral("applications"), 1);
    return Options;
}

// Only the per-day and per-hour statements choose their view here; PlainGlance names
// total_usage_with_status itself.
QString View(bool Sync)
{
    return Sync ? QStringLiteral("total_usage_with_status") : QStringLiteral("usage_with_status");
}

// Runs a statement to its end and hands every row to Row.
void Steps(TDiskDB& DB, const QString& SQL, const std::function<void(TDiskDB&)>& Row = {})
{
    // The running statement and its current row are reached through DB itself, so the lock is held
    // until the last row is read. Being declared before the guard, it is also released after it.
    TDBLock Lock(DB);
    TQueryGuard Query(DB, SQL);
    // An empty Row tests false: the rows are then still fetched, so the statement's full cost is
    // timed, but nobody looks at them.
    while (DB.Next())
        if (Row)
            Row(DB);
}

// --- The plain statements ----------------------------------------------------

struct TDayRow
{
    // The day number as stored in the DAY column; DateOfDayNumber turns it into a date.
    int Day;
    std::uint64_t In, Out, Dialup;
};

// One row for each day that has data. The statement has no ORDER BY, so the order is unspecified
// and SameDays sorts before comparing.
std::vector<TDayRow> PlainDaily(TDiskDB& DB, bool Sync)
{
    std::vector<TDayRow> Rows;
    Steps(DB,
          QStringLiteral("SELECT DAY, COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), 0), "
                         "COALESCE(SUM(DIALUP_DURATION), 0) FROM %1 WHERE STATUS <> 'I' GROUP BY "
                         "DAY")
              .arg(View(Sync)),
          [&Rows](TDiskDB& D) {
              TDayRow Row{D.GetFieldAsInt(0), std::uint64_t(D.GetFieldAsInt64(1)),
                          std::uint64_t(D.GetFieldAsInt64(2)), std::uint64_t(D.GetFieldAsInt64(3))};
              // The adjustment is applied to the day's sum, not to single records, because
              // rounding many small values could give another total. Dial-up time is a duration
              // and stays as it is.
              ApplyUsageAdjustment(Row.In, Row.Out);
              Rows.push_back(Row);
          });
    return Rows;
}

// The at-a-glance statements; returns the all-traffic sums of the four columns.
std::vector<std::uint64_t> PlainGlance(TDiskDB& DB, int Today)
{
    // ComputePeriod fills in both ends of each period. BETWEEN includes its bounds, so the first
    // and the last day both count.
    int W1, W2, M1, M2;
    ComputePeriod(qtWeekly, W1, W2, Today);
    ComputePeriod(qtMonthly, M1, M2, Today);
    // The year runs from 1 January of Today's year up to Today: for 11 March 2026 it covers 1
    // January to 11 March 2026.
    const int Y1 = DayNumber(QDate(DateOfDayNumber(Today).year(), 1, 1));
    std::vector<std::uint64_t> All(4, 0);
    // Three statements, one for each status filter, but only the first one's figures are kept. The
    // other two run so that the plain time covers the same groups of traffic.
    for (const char* Where : {"STATUS <> 'I'", "STATUS = 'P'", "STATUS = 'N'"}) {
        // Compares the text, as two equal literals need not share one address.
        const bool IsAll = QLatin1String(Where) == QLatin1String("STATUS <> 'I'");
        Steps(DB,
              QStringLiteral(
                  "SELECT USER_NAME, SUM(CASE WHEN DAY = %1 THEN DATA_IN + DATA_OUT ELSE 0 END) "
                  "AS TODAY, SUM(CASE WHEN DAY BETWEEN %2 AND %3 THEN DATA_IN + DATA_OUT ELSE 0 "
                  "END) AS WEEK, SUM(CASE WHEN DAY BETWEEN %4 AND %5 THEN DATA_IN + DATA_OUT ELSE "
                  "0 END) AS MONTH, SUM(CASE WHEN DAY BETWEEN %6 AND %1 THEN DATA_IN + DATA_OUT "
                  "ELSE 0 END) AS YEAR FROM total_usage_with_status WHERE %7 GROUP BY USER_NAME "
                  "ORDER BY USER_NAME")
                  .arg(Today)
                  .arg(W1)
                  .arg(W2)
                  .arg(M1)
                  .arg(M2)
                  .arg(Y1)
                  .arg(QLatin1String(Where)),
              [&](TDiskDB& D) {
                  // Field 0 is the user name, so the sums for today, week, month and year are
                  // fields 1 to 4. There is one row per user, and adding them up gives the total
                  // over all users.
                  if (IsAll)
                      for (int i = 0; i < 4; ++i)
                          All[i] += std::uint64_t(D.GetFieldAsInt64(i + 1));
              });
    }
    // The dial-up part, once for volume and once for duration. No row handler is passed: these
    // statements add to the plain time, but their figures are not compared. The dates are compared
    // as text, which works because year, month and day stand in that order.
    for (const char* Value : {"DATA_IN + DATA_OUT", "DURATION"})
        Steps(DB, QStringLiteral(
                      "SELECT CONN_NAME, SUM(CASE WHEN date(SINCE) = '%2' THEN %1 ELSE 0 END), "
                      "SUM(CASE WHEN date(SINCE) BETWEEN '%3' AND '%4' THEN %1 ELSE 0 END), "
                      "SUM(CASE WHEN date(SINCE) BETWEEN '%5' AND '%6' THEN %1 ELSE 0 END), "
                      "SUM(CASE WHEN date(SINCE) BETWEEN '%7' AND '%2' THEN %1 ELSE 0 END) FROM "
                      "dialup GROUP BY CONN_NAME ORDER BY CONN_NAME")
                      .arg(QLatin1String(Value), DateToDBText(DateOfDayNumber(Today)),
                           DateToDBText(DateOfDayNumber(W1)), DateToDBText(DateOfDayNumber(W2)),
                           DateToDBText(DateOfDayNumber(M1)), DateToDBText(DateOfDayNumber(M2)),
                           DateToDBText(DateOfDayNumber(Y1))));
    // These sums are raw; AtGlance applies the usage adjustment before it compares them.
    return All;
}

// A fingerprint of an hourly report: the number of rows and the two volume totals, enough to
// compare without pairing up single hours.
struct THourlySums
{
    std::size_t Rows = 0;
    std::uint64_t In = 0, Out = 0;
};

// Status is part of the grouping, so an hour with two statuses gives two rows and counts twice in
// Rows.
THourlySums PlainHourly(TDiskDB& DB, bool Sync)
{
    THourlySums Sums;
    Steps(DB,
          QStringLiteral("SELECT DAY, HOUR, STATUS, COALESCE(SUM(DATA_IN), 0) / 3600, "
                         "COALESCE(SUM(DATA_OUT), 0) / 3600, COALESCE(SUM(DATA_IN), 0), "
                         "COALESCE(SUM(DATA_OUT), 0) FROM %1 WHERE STATUS <> 'I' GROUP BY DAY, "
                         "HOUR, STATUS ORDER BY DAY, HOUR, STATUS")
              .arg(View(Sync)),
          [&Sums](TDiskDB& D) {
              // Fields 3 and 4 hold the bytes per second, which are calculated but not read; the
              // comparison needs the plain sums in 5 and 6.
              std::uint64_t In = std::uint64_t(D.GetFieldAsInt64(5)),
                            Out = std::uint64_t(D.GetFieldAsInt64(6));
              // Adjusted row by row before adding, since adjusting the grand total instead could
              // round differently from the report's records.
              ApplyUsageAdjustment(In, Out);
              ++Sums.Rows;
              Sums.In += In;
              Sums.Out += Out;
          });
    return Sums;
}

// Returns only the number of rows; the volumes are calculated and sorted for the timing but not
// handed back.
std::size_t PlainApplications(TDiskDB& DB)
{
    std::size_t Rows = 0;
    Steps(DB,
          QStringLiteral("SELECT IMAGE_NAME, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS DATA_OUT "
                         "FROM application GROUP BY IMAGE_NAME ORDER BY "
                         "DATA_IN + DATA_OUT DESC"),
          [&Rows](TDiskDB&) { ++Rows; });
    return Rows;
}

// --- Printing ------------------------------------------------------------------

bool AllSame = true;

void PrintHeader()
{
    std::printf("%-26s %-4s %11s %11s %10s  %s\n", "report", "sync", "program ms", "plain ms",
                "plain/prog", "target");
}

// Zero has a meaning of its own here: a TargetMs of 0 leaves the target column blank, and a
// PlainMs of 0 prints dashes for the plain time and the ratio. A missed target is only shown; Same
// alone affects the exit code.
void PrintRow(const char* Name, bool Sync, double ProgramMs, double PlainMs, double TargetMs,
              bool Same)
{
    char Target[32] = "";
    if (TargetMs > 0)
        std::snprintf(Target, sizeof Target, "< %.0f ms %s", TargetMs,
                      ProgramMs < TargetMs ? "ok" : "MISSED");
    char Plain[16] = "-", Ratio[16] = "-";
    if (PlainMs > 0) {
        std::snprintf(Plain, sizeof Plain, "%.1f", PlainMs);
        // How many times slower the plain statement is: 500 ms against 2 ms prints 250.0. A
        // program time of 0 prints 0.0 and avoids the division.
        std::snprintf(Ratio, sizeof Ratio, "%.1f", ProgramMs > 0 ? PlainMs / ProgramMs : 0.0);
    }
    std::printf("%-26s %-4s %11.2f %11s %10s  %s%s\n", Name, Sync ? "on" : "off", ProgramMs, Plain,
                Ratio, Target, Same ? "" : "  MISMATCH");
    // A plain statement may take seconds, so each finished row is pushed out at once, even when
    // the output goes to a pipe or file.
    std::fflush(stdout);
    AllSame = AllSame && Same;
}

// Prints the detail only. The caller must also pass false as Same to PrintRow, or the run still
// counts as a success.
void Mismatch(const char* Name, const QString& Detail)
{
    std::printf("*** MISMATCH *** %s: %s\n", Name, qPrintable(Detail));
}

// --- The reports -----------------------------------------------------------------

TReportSettings Settings(bool Sync)
{
    TReportSettings S;
    S.SyncInstances = Sync;
    S.Descending = true;
    // Zero lifts the limit on hours; with a limit the report would hold fewer rows than the plain
    // statement and the comparison would fail.
    S.HourlyLimit = 0;
    return S;
}

// Takes both lists by value, so sorting them leaves the caller's cache in its own order. Stops at
// the first day that differs.
bool SameDays(std::vector<TStatItemEx> Cache, std::vector<TDayRow> Plain)
{
    // Equal sizes are what allow the loop below to use one index for both lists.
    if (Cache.size() != Plain.size()) {
        Mismatch("daily", QStringLiteral("%1 days, plain %2").arg(Cache.size()).arg(Plain.size()));
        return false;
    }
    std::sort(Cache.begin(), Cache.end(),
              [](const TStatItemEx& A, const TStatItemEx& B) { return A.Day < B.Day; });
    std::sort(Plain.begin(), Plain.end(),
              [](const TDayRow& A, const TDayRow& B) { return A.Day < B.Day; });
    for (std::size_t i = 0; i < Cache.size(); ++i) {
        const TStatItemEx& C = Cache[i];
        const TDayRow& P = Plain[i];
        if (C.Day != P.Day || C.Item.TotalIn != P.In || C.Item.TotalOut != P.Out ||
            C.Item.DialupTime != P.Dialup) {
            Mismatch("daily", QStringLiteral("day %1: in %2 out %3 dial-up %4, plain day %5: in "
                                             "%6 out %7 dial-up %8")
                                  .arg(C.Day)
                                  .arg(C.Item.TotalIn)
                                  .arg(C.Item.TotalOut)
                                  .arg(C.Item.DialupTime)
                                  .arg(P.Day)
                                  .arg(P.In)
                                  .arg(P.Out)
                                  .arg(P.Dialup));
            return false;
        }
    }
    return true;
}

// The day-based tables: the cache with the per-day table, then the weekly and
// monthly tables built from it, each beside the one statement the cache
// replaces.
void DayBased(TDiskDB& DB, bool Sync, const TBenchOptions& O)
{
    const TReportSettings S = Settings(Sync);
    std::vector<TStatItemEx> Cache;
    // Cache is captured by reference, so the last timed call leaves its result for SameDays. The
    // lock spans loading and building, so the time includes both.
    auto Daily = [&] {
        TDBLock Lock(DB);
        Cache = LoadDailyCache(DB, S, TBufferSnapshot());
        BuildDailyReport(Cache, S);
    };
    Daily(); // warm-up
    const double DailyMs = MedianMs(O.Repeat, Daily);
    std::vector<TDayRow> Plain;
    const double PlainMs = MedianMs(O.PlainRepeat, [&] { Plain = PlainDaily(DB, Sync); });
    // SameDays runs before PrintRow is entered, so the detail of a mismatch appears above the row
    // it belongs to.
    PrintRow("daily (cache + table)", Sync, DailyMs, PlainMs, 500, SameDays(Cache, Plain));

    // Times the loading alone, to show its share of the row above. The result was compared there
    // already, hence no target and a fixed true.
    const double CacheMs = MedianMs(O.Repeat, [&] {
        TDBLock Lock(DB);
        Cache = LoadDailyCache(DB, S, TBufferSnapshot());
    });
    PrintRow("  of it LoadDailyCache", Sync, CacheMs, PlainMs, 0, true);
    // Needs no lock, as it works on Cache and never touches the database. The time leaves out
    // loading the cache, and the ratio is taken against the daily plain statement.
    const double WeeklyMs = MedianMs(O.Repeat, [&] { BuildWeeklyReport(Cache, S); });
    PrintRow("weekly (from the cache)", Sync, WeeklyMs, PlainMs, 0, true);
    const double MonthlyMs = MedianMs(O.Repeat, [&] { BuildMonthlyReport(Cache, S); });
    PrintRow("monthly (from the cache)", Sync, MonthlyMs, PlainMs, 0, true);
}

// The sums of the four columns of a group's total row.
std::vector<std::uint64_t> GroupTotal(const TReportTable& Table, const QString& Key)
{
    // Cell 0 is skipped, and cells 1 to 4 come back in PlainGlance's order: today, week, month,
    // year. If the group or a wide enough total row is absent the result is empty, which can't
    // equal four sums and so shows up as a mismatch.
    for (const TReportGroup& Group : Table.Groups) {
        if (Group.Key != Key)
            continue;
        for (const TReportRow& Row : Group.Rows)
            if (Row.IsTotal && Row.Cells.size() >= 5)
                return {Row.Cells[1].Value, Row.Cells[2].Value, Row.Cells[3].Value,
                        Row.Cells[4].Value};
    }
    return {};
}

// Reads the sync setting from OptionValues, so it relies on main calling it after the loop that
// leaves SyncInstances true; the row is printed as sync on for the same reason.
void AtGlance(TDiskDB& DB, int Today, const TBenchOptions& O)
{
    // Always over every computer's rows.
    const TReportSettings S = Settings(OptionValues.SyncInstances);
    TReportTable Table;
    auto Build = [&] {
        TDBLock Lock(DB);
        Table = BuildAtGlance(DB, Today, S);
    };
    Build();
    const double ProgramMs = MedianMs(O.Repeat, Build);
    std::vector<std::uint64_t> Plain;
    const double PlainMs = MedianMs(O.PlainRepeat, [&] { Plain = PlainGlance(DB, Today); });
    // PlainGlance returns unadjusted sums, so the factor is applied here to the finished totals.
    // The cast cuts off the fraction: 1001 with a factor of 1.5 becomes 1501.
    for (std::uint64_t& Value : Plain)
        Value = std::uint64_t(double(Value) * OptionValues.UsageAdjustment);
    const std::vector<std::uint64_t> Program = GroupTotal(Table, QStringLiteral("all"));
    const bool Same = Program == Plain;
    if (!Same)
        Mismatch("at a glance", QStringLiteral("all traffic total differs"));
    PrintRow("at a glance", true, ProgramMs, PlainMs, 500, Same);
}

void Hourly(TDiskDB& DB, bool Sync, int NowHour, const TBenchOptions& O)
{
    const TReportSettings S = Settings(Sync);
    THourlyReport Report;
    auto Build = [&] {
        TDBLock Lock(DB);
        Report = BuildHourlyReport(DB, NowHour, S);
    };
    Build();
    const double ProgramMs = MedianMs(O.Repeat, Build);
    THourlySums Plain;
    const double PlainMs = MedianMs(O.PlainRepeat, [&] { Plain = PlainHourly(DB, Sync); });
    THourlySums Program;
    // Total records repeat the volume of the hours they sum up, so counting them would inflate
    // both the rows and the bytes.
    for (const THourlyRecord& Record : Report.Records)
        if (!Record.IsTotal) {
            ++Program.Rows;
            Program.In += Record.VolumeIn;
            Program.Out += Record.VolumeOut;
        }
    const bool Same =
        Program.Rows == Plain.Rows && Program.In == Plain.In && Program.Out == Plain.Out;
    if (!Same)
        Mismatch("hourly", QStringLiteral("%1 hours in %2 out %3, plain %4 hours in %5 out %6")
                               .arg(Program.Rows)
                               .arg(Program.In)
                               .arg(Program.Out)
                               .arg(Plain.Rows)
                               .arg(Plain.In)
                               .arg(Plain.Out));
    PrintRow("hourly, unlimited (+table)", Sync, ProgramMs, PlainMs, 1500, Same);
}

// The generated file has no application rows: the applications report gets a
// file of its own with Count applications for each of ten users.
void Applications(const TBenchOptions& O)
{
    // Declared before DB, so the database is closed before the folder is removed.
    QTemporaryDir Dir;
    if (!Dir.isValid())
        Fail(QStringLiteral("no temporary folder for the applications file"));
    TDiskDB DB(Dir.filePath(QStringLiteral("Tallbex.db")));
    {
        // The block ends the statement, the transaction and the lock before the report is timed.
        // One transaction and one prepared statement serve all inserts, 20,000 with the default
        // options.
        TDBLock Lock(DB);
        TTransaction Transaction(DB);
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO application (USER_NAME, IMAGE_NAME, "
                                             "DATA_IN, DATA_OUT, LAST_USED) VALUES (?, ?, ?, ?, "
                                             "NULL)"));
        for (int User = 0; User < 10; ++User)
            for (int App = 0; App < O.Applications; ++App) {
                // Parameters count from 1, whereas the result fields read elsewhere count from 0.
                DB.SetParamAsString(1, QStringLiteral("user%1").arg(User));
                // Every user's own spelling of a shared set of programs.
                const QString Path = QStringLiteral("/usr/lib/program-%1/bin/run").arg(App);
                DB.SetParamAsString(2, User % 2 ? Path.toUpper() : Path);
                // Widened before multiplying: the default 2000 applications would still fit an
                // int, but from 2148 on the product exceeds 2,147,483,647. Adding User gives each
                // user a slightly different volume.
                DB.SetParamAsInt64(3, qint64(App + 1) * 1000003 + User);
                DB.SetParamAsInt64(4, qint64(App + 1) * 10007 + User);
                DB.Exec();
            }
        Transaction.Commit();
    }
    const TReportSettings S = Settings(false);
    std::vector<TPerAppItem> Items;
    auto Build = [&] {
        TDBLock Lock(DB);
        BuildApplicationsReport(DB, S, &Items);
    };
    Build();
    const double ProgramMs = MedianMs(O.Repeat, Build);
    std::size_t Plain = 0;
    const double PlainMs = MedianMs(O.PlainRepeat, [&] { Plain = PlainApplications(DB); });
    std::size_t Program = 0;
    // Sum entries are left out, so only application rows are counted. The check compares this
    // number alone, not the volumes.
    for (const TPerAppItem& Item : Items)
        Program += Item.IsSum ? 0 : 1;
    const bool Same = Program == Plain;
    if (!Same)
        Mismatch("applications", QStringLiteral("%1 rows, plain %2").arg(Program).arg(Plain));
    // The temporary string behind qPrintable lives until the whole call has returned, so PrintRow
    // may use the pointer but must not keep it.
    PrintRow(qPrintable(QStringLiteral("applications (%1 x 10)").arg(O.Applications)), false,
             ProgramMs, PlainMs, 0, Same);
}

// The totals the tray, the graph summary and the General page read: only the
// program's time and its target (tallbex-bench-periods compares them).
void Periods(TDiskDB& DB, bool Sync, const TBenchOptions& O)
{
    // The period calls take no settings argument, so the mode has to be set globally before the
    // first of them.
    OptionValues.SyncInstances = Sync;
    const std::pair<const char*, std::function<void()>> Calls[] = {
        {"GetToday", [&] { DB.GetToday(); }},     {"GetWeekly", [&] { DB.GetWeekly(); }},
        {"GetMonthly", [&] { DB.GetMonthly(); }}, {"GetYearly", [&] { DB.GetYearly(); }},
        {"GetSince", [&] { DB.GetSince(); }},     {"GetLastXHours", [&] { DB.GetLastXHours(); }},
    };
    for (const auto& [Name, Call] : Calls) {
        // At least 20 calls, because these are short and a median of a few would be unsteady:
        // --repeat 5 gives 20, --repeat 50 gives 50.
        const double Ms = MedianMs(std::max(O.Repeat, 20), [&] {
            TDBLock Lock(DB);
            Call();
        });
        PrintRow(Name, Sync, Ms, 0, 20, true);
    }
}

int LastDayOfData(TDiskDB& DB)
{
    TDBLock Lock(DB);
    // MAX over an empty table still returns one row, holding NULL, which COALESCE turns into day
    // 0.
    TQueryGuard Query(DB, QStringLiteral("SELECT COALESCE(MAX(DAY), 0) FROM usage"));
    return DB.Next() ? DB.GetFieldAsInt(0) : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    // Fixes the locale, so texts that depend on it do not vary with the machine's settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const TBenchOptions Options = ParseOptions(App);
    // Lives outside the try block because both databases and the global clock setting hold a
    // pointer to it; it has to outlast the databases.
    TFixedClock Clock;
    SetCurrentClock(&Clock);
    try {
        {
            // A writer first, so an outdated summary is rebuilt before anything
            // is timed.
            TDiskDB Writer(Options.DB, TOpenMode::omReadWriteCreate, &Clock);
        }
        // The report window reads through a read-only connection of its own.
        TDiskDB DB(Options.DB, TOpenMode::omReadOnly, &Clock);
        const int LastDay = LastDayOfData(DB);
        // Sets the time to the afternoon of the last day with data, so that today, this week and
        // the other periods contain rows however old the file is. Must come before the first
        // report.
        Clock.Set(QDateTime(DateOfDayNumber(LastDay), QTime(15, 30)));
        // Hours are numbered through from day 0 and must match the clock set above: 15:30 on day
        // 100 is hour 2415.
        const int NowHour = LastDay * 24 + 15;
        std::printf("file %s, last day %s, clock %s\n\n", qPrintable(Options.DB),
                    qPrintable(DateOfDayNumber(LastDay).toString(Qt::ISODate)),
                    qPrintable(Clock.Now().toString(Qt::ISODate)));
        PrintHeader();
        for (const bool Sync : {false, true}) {
            // The order false, true matters: the value left behind is the one AtGlance reads after
            // the loop.
            OptionValues.SyncInstances = Sync;
            DayBased(DB, Sync, Options);
            Hourly(DB, Sync, NowHour, Options);
        }
        AtGlance(DB, LastDay, Options);
        Applications(Options);
        std::printf("\nperiod totals (plain statements: tallbex-bench-periods)\n");
        PrintHeader();
        for (const bool Sync : {false, true})
            Periods(DB, Sync, Options);
    } catch (const Exception& E) {
        Fail(E.Message());
    }
    // Only a difference in results gives exit code 1; a run that misses its time targets still
    // returns 0.
    if (!AllSame) {
        std::printf("\n*** MISMATCH: a report differs from the plain statement ***\n");
        return 1;
    }
    return 0;
}
