// tallbex-bench-periods: times the period totals of TDiskDB against the plain
// statement over the status views that answers the same question by scanning
// the hourly rows, checks that both agree, and times the upkeep of the period
// summary (a full rebuild, and FlushData with its triggers).

#include "BenchUtil.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

struct TBenchOptions
{
    QString DB;
    int Repeat = 20;     // timed calls of each program query
    int PlainRepeat = 3; // timed runs of each plain statement (seconds each)
    int FlushCalls = 2000;
    bool WithoutSummary = false;
};

TBenchOptions ParseOptions(const QCoreApplication& App)
{
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("Times the period totals of the usage database against a plain scan."));
    Parser.addHelpOption();
    Parser.addOptions({
        {QStringLiteral("db"), QStringLiteral("Database written by tallbex-bench-gendb."),
         QStringLiteral("file")},
        {QStringLiteral("repeat"), QStringLiteral("Timed calls of each query."),
         QStringLiteral("n"), QStringLiteral("20")},
        {QStringLiteral("plain-repeat"), QStringLiteral("Timed runs of each plain statement."),
         QStringLiteral("n"), QStringLiteral("3")},
        {QStringLiteral("flush-calls"), QStringLiteral("FlushData calls timed per kind."),
         QStringLiteral("n"), QStringLiteral("2000")},
        {QStringLiteral("without-summary"),
         QStringLiteral("Time the totals as they are while the summary is outdated.")},
    });
    Parser.process(App);
    TBenchOptions Options;
    Options.DB = Parser.value(QStringLiteral("db"));
    if (Options.DB.isEmpty() || !QFileInfo::exists(Options.DB))
        Fail(QStringLiteral("--db FILE must name an existing database"));
    Options.Repeat = IntOption(Parser, QStringLiteral("repeat"), 1);
    Options.PlainRepeat = IntOption(Parser, QStringLiteral("plain-repeat"), 1);
    Options.FlushCalls = IntOption(Parser, QStringLiteral("flush-calls"), 1);
    Options.WithoutSummary = Parser.isSet(QStringLiteral("without-summary"));
    return Options;
}

enum TBounds
{
    bDays,  // From and To are day numbers
    bHours, // From and To are hour numbers
    bSince, // the whole file
};

// What the plain statement sums: the bounds, the tariff hours and the user.
struct TPlainQuery
{
    TBounds Bounds = bSince;
    int From = 0, To = 0;
    THoursShown Hours = hsAll;
    QString User;
};

struct TPeriodQuery
{
    QString Name;
    std::function<TUsageTotals(TDiskDB&)> Run; // the program's own call
    TPlainQuery Plain;
};

struct TPlainResult
{
    std::uint64_t In = 0, Out = 0, Dialup = 0;
    int FirstDay = 0;
};

// The statement the status views were made for: it scans the hourly rows and
// works out every row's weekday with strftime.
QString PlainSQL(const TPlainQuery& Q, bool Sync)
{
    QString SQL = QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), 0), "
                                 "COALESCE(SUM(DIALUP_DURATION), 0)");
    if (Q.Bounds == bSince)
        SQL += QStringLiteral(", COALESCE(MIN(DAY), 0)");
    SQL += QStringLiteral(" FROM %1 WHERE STATUS <> 'I'")
               .arg(Sync ? QStringLiteral("total_usage_with_status")
                         : QStringLiteral("usage_with_status"));
    if (Q.Bounds == bDays)
        SQL += QStringLiteral(" AND DAY BETWEEN %1 AND %2").arg(Q.From).arg(Q.To);
    else if (Q.Bounds == bHours)
        SQL += QStringLiteral(" AND (DAY * 24 + HOUR) BETWEEN %1 AND %2").arg(Q.From).arg(Q.To);
    if (Q.Hours == hsOnPeak)
        SQL += QStringLiteral(" AND STATUS = 'P'");
    else if (Q.Hours == hsOffPeak)
        SQL += QStringLiteral(" AND STATUS = 'N'");
    if (!Q.User.isEmpty())
        SQL += QStringLiteral(" AND USER_NAME = :user");
    return SQL;
}

TPlainResult RunPlain(TDiskDB& DB, const TPlainQuery& Q, bool Sync)
{
    TDBLock Lock(DB);
    TQueryGuard Query(DB, PlainSQL(Q, Sync));
    if (!Q.User.isEmpty())
        DB.SetParamByNameAsString(QStringLiteral("user"), Q.User);
    TPlainResult R;
    if (DB.Next()) {
        R.In = static_cast<std::uint64_t>(DB.GetFieldAsInt64(0));
        R.Out = static_cast<std::uint64_t>(DB.GetFieldAsInt64(1));
        R.Dialup = static_cast<std::uint64_t>(DB.GetFieldAsInt64(2));
        if (Q.Bounds == bSince)
            R.FirstDay = DB.GetFieldAsInt(3);
    }
    // The program's totals carry the usage adjustment; give the plain sums the same.
    ApplyUsageAdjustment(R.In, R.Out);
    return R;
}

TUsageTotals RunProgram(TDiskDB& DB, const TPeriodQuery& Q)
{
    TDBLock Lock(DB);
    return Q.Run(DB);
}

// Reports a disagreement between the program and the plain statement.
bool Agree(const TPeriodQuery& Q, bool Sync, const TUsageTotals& P, const TPlainResult& R,
           const IClock& Clock)
{
    bool Same = P.DataIn == R.In && P.DataOut == R.Out && P.Dialup == R.Dialup;
    QString Name;
    if (Q.Plain.Bounds == bSince) {
        // GetSince names its period after the first day with usage.
        const QDate First = R.FirstDay ? DateOfDayNumber(R.FirstDay) : ShiftedNow(Clock).date();
        Name = QLocale().toString(First, QLocale::ShortFormat);
        Same = Same && P.PeriodName == Name;
    }
    if (!Same)
        std::printf("*** MISMATCH *** %s (sync %s): program in %llu out %llu dial-up %llu \"%s\", "
                    "plain in %llu out %llu dial-up %llu \"%s\"\n",
                    qPrintable(Q.Name), Sync ? "on" : "off",
                    static_cast<unsigned long long>(P.DataIn),
                    static_cast<unsigned long long>(P.DataOut),
                    static_cast<unsigned long long>(P.Dialup), qPrintable(P.PeriodName),
                    static_cast<unsigned long long>(R.In), static_cast<unsigned long long>(R.Out),
                    static_cast<unsigned long long>(R.Dialup), qPrintable(Name));
    return Same;
}

// The periods the program shows, each with the plain statement for the same
// bounds. The clock stands at the moment the bounds are taken for.
std::vector<TPeriodQuery> PeriodQueries(const IClock& Clock)
{
    const QString User = QStringLiteral("user3");
    // A user without rows: the worst case of the search for the first day.
    const QString NewUser = QStringLiteral("newuser");
    auto Period = [&Clock](TQuotaType Type, THoursShown Hours = hsAll, const QString& U = {}) {
        TPlainQuery Q{bDays, 0, 0, Hours, U};
        ComputePeriod(Type, Q.From, Q.To, 0, Clock);
        return Q;
    };
    const QDateTime Now = ShiftedNow(Clock);
    const int Today = DayNumber(Now.date());
    const int HourNow = Today * 24 + Now.time().hour();
    const int Year = Now.date().year();
    auto LastHours = [HourNow](int Window) {
        return TPeriodQuery{QStringLiteral("last %1 hours").arg(Window),
                            [Window](TDiskDB& DB) {
                                OptionValues.SlidingWindowHours = Window;
                                return DB.GetLastXHours();
                            },
                            {bHours, HourNow - Window, HourNow, hsAll, {}}};
    };
    auto Range = [](TRangeQuery Kind, int From, int To) {
        return [=](TDiskDB& DB) {
            TUsageTotals T;
            DB.GetRange(Kind, From, To, T.DataIn, T.DataOut, T.Dialup, QString(), hsAll);
            return T;
        };
    };
    return {
        {QStringLiteral("today"), [](TDiskDB& DB) { return DB.GetToday(); }, Period(qtDaily)},
        {QStringLiteral("week"), [](TDiskDB& DB) { return DB.GetWeekly(); }, Period(qtWeekly)},
        {QStringLiteral("month"), [](TDiskDB& DB) { return DB.GetMonthly(); }, Period(qtMonthly)},
        {QStringLiteral("year"),
         [](TDiskDB& DB) { return DB.GetYearly(); },
         {bDays, DayNumber(QDate(Year, 1, 1)), DayNumber(QDate(Year, 12, 31)), hsAll, {}}},
        {QStringLiteral("since"), [](TDiskDB& DB) { return DB.GetSince(); }, {}},
        LastHours(24),
        LastHours(720),
        {QStringLiteral("range 90 days"),
         Range(rqDays, Today - 89, Today),
         {bDays, Today - 89, Today, hsAll, {}}},
        {QStringLiteral("range 100 hours"),
         Range(rqHours, HourNow - 99, HourNow),
         {bHours, HourNow - 99, HourNow, hsAll, {}}},
        {QStringLiteral("today on-peak"), [](TDiskDB& DB) { return DB.GetToday(hsOnPeak); },
         Period(qtDaily, hsOnPeak)},
        {QStringLiteral("month off-peak"), [](TDiskDB& DB) { return DB.GetMonthly(hsOffPeak); },
         Period(qtMonthly, hsOffPeak)},
        {QStringLiteral("today user3"), [User](TDiskDB& DB) { return DB.GetToday(User); },
         Period(qtDaily, hsAll, User)},
        {QStringLiteral("month user3"), [User](TDiskDB& DB) { return DB.GetMonthly(User); },
         Period(qtMonthly, hsAll, User)},
        {QStringLiteral("since newuser"),
         [NewUser](TDiskDB& DB) { return DB.GetSince(NewUser); },
         {bSince, 0, 0, hsAll, NewUser}},
    };
}

// Times one query both ways and prints its row; false when they disagree.
bool MeasureQuery(TDiskDB& DB, const TPeriodQuery& Q, bool Sync, const TBenchOptions& O,
                  const IClock& Clock)
{
    const TUsageTotals Program = RunProgram(DB, Q); // also the warm-up
    const double ProgramMs = MedianMs(O.Repeat, [&] { RunProgram(DB, Q); });
    TPlainResult Plain;
    const double PlainMs = MedianMs(O.PlainRepeat, [&] { Plain = RunPlain(DB, Q.Plain, Sync); });
    const bool Same = Agree(Q, Sync, Program, Plain, Clock);
    std::printf("%-18s %-4s %12.3f %12.1f %12.1f%s\n", qPrintable(Q.Name), Sync ? "on" : "off",
                ProgramMs, PlainMs, ProgramMs > 0 ? PlainMs / ProgramMs : 0.0,
                Same ? "" : "  MISMATCH");
    std::fflush(stdout);
    return Same;
}

void PrintHeader(TDiskDB& DB, const IClock& Clock, bool WithoutSummary)
{
    TDBLock Lock(DB);
    auto Count = [&DB](const char* Table) {
        TQueryGuard Query(DB, QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(Table)));
        return DB.Next() ? DB.GetFieldAsInt64(0) : 0;
    };
    std::printf("usage rows %lld, peer_usage rows %lld, usage_sum rows %lld; clock %s\n\n",
                static_cast<long long>(Count("usage")), static_cast<long long>(Count("peer_usage")),
                static_cast<long long>(Count("usage_sum")),
                qPrintable(Clock.Now().toString(Qt::ISODate)));
    if (WithoutSummary)
        std::printf("the program's totals are timed without the period summary\n\n");
    std::printf("%-18s %-4s %12s %12s %12s\n", "query", "sync", "program ms", "plain ms",
                "plain/prog");
}

// Blanks the summary's tariff while it lives, so that the totals come from the
// hourly rows as they do when the tariff hours changed and the summary awaits
// its rebuild. The change is rolled back at the end.
class TSummaryOff
{
public:
    explicit TSummaryOff(TDiskDB& DB) : FLock(DB), FTransaction(DB)
    {
        DB.ExecSQL(QStringLiteral("UPDATE usage_sum_state SET MASK = ''"));
    }

private:
    TDBLock FLock;
    TTransaction FTransaction;
};

// Times every query with sync off, then on; false when any disagrees.
bool RunQueries(TDiskDB& DB, const TBenchOptions& O, const IClock& Clock)
{
    std::optional<TSummaryOff> SummaryOff;
    if (O.WithoutSummary)
        SummaryOff.emplace(DB);
    const std::vector<TPeriodQuery> Queries = PeriodQueries(Clock);
    bool AllSame = true;
    for (const bool Sync : {false, true}) {
        OptionValues.SyncInstances = Sync;
        for (const TPeriodQuery& Q : Queries)
            AllSame = MeasureQuery(DB, Q, Sync, O, Clock) && AllSame;
    }
    return AllSame;
}

int LastDayOfData(TDiskDB& DB)
{
    TDBLock Lock(DB);
    TQueryGuard Query(DB, QStringLiteral("SELECT COALESCE(MAX(DAY), 0) FROM usage"));
    return DB.Next() ? DB.GetFieldAsInt(0) : 0;
}

double RebuildMs(TDiskDB& DB)
{
    TDBLock Lock(DB);
    TTransaction Transaction(DB); // rolled back at the end of the scope
    return TimeMs([&] { DB.RebuildSummary(); });
}

const char* const UsageTriggers[] = {"usage_sum_usage_bi", "usage_sum_usage_ai",
                                     "usage_sum_usage_ad", "usage_sum_usage_au"};

struct TFlushCost
{
    double InsertUs, UpdateUs; // per call: a new hour, then the same hours again
};

// FlushData the way the sampling loop calls it (update first, insert when the
// hour has no row yet) into hours after the data, inside one transaction that
// is rolled back. Without triggers gives the cost of the bare statements.
TFlushCost FlushCost(TDiskDB& DB, int FirstDay, int Calls, bool Triggers)
{
    TDBLock Lock(DB);
    TTransaction Transaction(DB);
    if (!Triggers)
        for (const char* Name : UsageTriggers)
            DB.ExecSQL(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(Name)));
    const QString User = QStringLiteral("user0");
    auto FlushAll = [&] {
        for (int i = 0; i < Calls; ++i)
            DB.FlushData(User, FirstDay + i / 24, i % 24, 1000 + i, 100 + i, i % 3, true);
    };
    const double InsertMs = TimeMs(FlushAll);
    const double UpdateMs = TimeMs(FlushAll);
    return {InsertMs * 1000 / Calls, UpdateMs * 1000 / Calls};
}

void PrintUpkeep(TDiskDB& DB, int LastDay, int Calls)
{
    std::printf("\nRebuildSummary: %.0f ms\n", RebuildMs(DB));
    const TFlushCost With = FlushCost(DB, LastDay + 1, Calls, true);
    const TFlushCost Without = FlushCost(DB, LastDay + 1, Calls, false);
    std::printf("FlushData per call, %d calls in one transaction (us):\n", Calls);
    std::printf("  %-12s %14s %14s %8s\n", "", "with triggers", "no triggers", "ratio");
    std::printf("  %-12s %14.1f %14.1f %8.1f\n", "new hour", With.InsertUs, Without.InsertUs,
                With.InsertUs / Without.InsertUs);
    std::printf("  %-12s %14.1f %14.1f %8.1f\n", "same hour", With.UpdateUs, Without.UpdateUs,
                With.UpdateUs / Without.UpdateUs);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    // Period names are compared as text; keep them independent of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const TBenchOptions Options = ParseOptions(App);
    TFixedClock Clock;
    SetCurrentClock(&Clock);
    bool AllSame = true;
    try {
        // Read-write, so an outdated summary is rebuilt before anything is timed.
        TDiskDB DB(Options.DB, TOpenMode::omReadWriteCreate, &Clock);
        const int LastDay = LastDayOfData(DB);
        Clock.Set(QDateTime(DateOfDayNumber(LastDay), QTime(15, 30)));
        PrintHeader(DB, Clock, Options.WithoutSummary);
        AllSame = RunQueries(DB, Options, Clock);
        PrintUpkeep(DB, LastDay, Options.FlushCalls);
    } catch (const Exception& E) {
        Fail(E.Message());
    }
    if (!AllSame) {
        std::printf("\n*** MISMATCH: the program's totals differ from the plain statement ***\n");
        return 1;
    }
    return 0;
}
