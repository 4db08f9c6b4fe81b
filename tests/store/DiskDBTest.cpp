/*
 * Checks the usage database from two sides: each test opens a TDiskDB on a file in its own
 * temporary directory, writes through it, and compares its totals with fixed numbers or with what
 * the sqlite3 tool reads from the same file. The fixture supplies a settable clock and short
 * helpers that take the lock and, for flushes, a transaction. Results from both sides become TRaw
 * values, so one comparison serves all. Later tests damage the file or its version with the tool
 * and open it again, and the last one mixes random writes from both sides and checks the summaries
 * against the status views.
 */
#include "TestUtil.h"

#include "core/DateTimeText.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"

#include <QTemporaryDir>
#include <memory>
#include <random>

namespace {

// Wednesday 11 March 2026, 10:30: an on-peak hour of the seeded tariff (9..23).
const QDateTime Wednesday(QDate(2026, 3, 11), QTime(10, 30));
// Rows are keyed by this day number plus an hour from 0 to 23. Hour ranges use one running number,
// day * 24 + hour, so 10:30 today lies in hour Today * 24 + 10.
const int Today = DayNumber(Wednesday.date());

// Common signed form of a total, so that results of GetRange, of the TUsageTotals getters and of
// the sqlite3 tool can be compared with one ==. Being signed, it can also hold the -1 that ViewSum
// returns when the tool's answer is unusable.
struct TRaw
{
    qint64 In = 0, Out = 0, Dialup = 0;
    bool operator==(const TRaw&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints both totals as numbers when an
// EXPECT_EQ fails; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& S, const TRaw& R)
{
    return S << "{" << R.In << ", " << R.Out << ", " << R.Dialup << "}";
}

// GoogleTest builds a new fixture for each test, so no file, clock setting or row passes from one
// test to the next. A database opened in a test body is destroyed before the fixture's members,
// which keeps the Clock pointer valid for its whole life.
class DiskDBTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT ends the test here when the directory could not be made; otherwise every later
        // step would fail for a reason that has nothing to do with the database.
        ASSERT_TRUE(Dir.isValid());
        // Weeks run from Monday to Sunday with this value; PeriodNamesAndBounds depends on it for
        // its bounds of 9 and 15 March.
        OptionValues.WeekStartsOn = 1;
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }
    // Every call makes a new TDiskDB on the same path. A bare Open() statement therefore opens the
    // file, creates or upgrades it, and closes it again at the semicolon, before the next line
    // looks at it. The clock goes in by address, so a later Clock.Set also changes the time an
    // already open database sees.
    std::unique_ptr<TDiskDB> Open(TOpenMode Mode = TOpenMode::omReadWriteCreate)
    {
        return std::make_unique<TDiskDB>(File(), Mode, &Clock);
    }
    // Writes one hour row in a transaction of its own. The lock is declared first, so it is
    // released last, after the transaction object has ended. With RunUpdate the amounts are added
    // to an existing row, without it they replace the row. Several tests call this while they hold
    // a lock themselves, so it relies on TDBLock nesting within a thread.
    static void Flush(TDiskDB& DB, const QString& User, int Day, int Hour, qint64 In, qint64 Out,
                      qint64 Dialup = 0, bool RunUpdate = true)
    {
        TDBLock Lock(DB);
        TTransaction Transaction(DB);
        DB.FlushData(User, Day, Hour, In, Out, Dialup, RunUpdate);
        Transaction.Commit();
    }
    // Runs SQL on the program's own connection; Sqlite3() in the tests does the same from outside,
    // as another program would.
    static void Exec(TDiskDB& DB, const QString& SQL)
    {
        TDBLock Lock(DB);
        DB.ExecSQL(SQL);
    }
    static TRaw Range(TDiskDB& DB, TRangeQuery Kind, int From, int To, const QString& User = {},
                      THoursShown Hours = hsAll)
    {
        TDBLock Lock(DB);
        // These have no starting value, so GetRange must set all three even when no row matches;
        // the "last hour" case below expects zeros from such a range.
        std::uint64_t In, Out, Dialup;
        DB.GetRange(Kind, From, To, In, Out, Dialup, User, Hours);
        return {qint64(In), qint64(Out), qint64(Dialup)};
    }
    // Drops the period name, which the tests compare separately where it matters.
    static TRaw Of(const TUsageTotals& T)
    {
        return {qint64(T.DataIn), qint64(T.DataOut), qint64(T.Dialup)};
    }
    // The same total through the status views, read by the sqlite3 tool.
    TRaw ViewSum(const QString& Where, bool Peers = false) const
    {
        // The query joins the three sums into one line of text, such as "3007 38 14", that is
        // split at the blanks. SUM over no rows is NULL and would make the whole line NULL, hence
        // the COALESCE. Where is pasted in as it stands and must be a complete condition; "1"
        // selects every row. Hours with status 'I' are left out, as in the program's own totals.
        const QString Out = Sqlite3(
            File(), QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0) || ' ' || "
                                   "COALESCE(SUM(DATA_OUT), 0) || ' ' || "
                                   "COALESCE(SUM(DIALUP_DURATION), 0) FROM %1 WHERE STATUS <> "
                                   "'I' AND %2")
                        .arg(Peers ? QStringLiteral("total_usage_with_status")
                                   : QStringLiteral("usage_with_status"),
                             Where));
        const QStringList Parts = Out.split(QLatin1Char(' '));
        // Anything but three parts means the tool gave no usable answer. The negative values
        // cannot equal a sum of non-negative amounts, so the comparison fails instead of passing
        // on zeros.
        if (Parts.size() != 3)
            return {-1, -1, -1};
        return {Parts[0].toLongLong(), Parts[1].toLongLong(), Parts[2].toLongLong()};
    }

    QTemporaryDir Dir;
    TFakeClock Clock{Wednesday};
    TOptionsGuard Options;
};

TEST_F(DiskDBTest, NewFileHasCurrentSchemaAndSeededTariff)
{
    // The temporary is gone at the end of this statement, so the tool below reads a file that no
    // TDiskDB has open.
    Open();
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")).toInt(),
              TDiskDB::CurrentVersion);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    // The filter hides tables whose names begin with usage_sum; usage_hour_sum does not begin that
    // way and stays in the list. The inner ORDER BY gives the joined names a fixed order.
    EXPECT_EQ(
        Sqlite3(File(), QStringLiteral("SELECT group_concat(name, ' ') FROM (SELECT name FROM "
                                       "sqlite_master WHERE type IN ('table', 'view') AND "
                                       "name NOT LIKE 'usage_sum%' ORDER BY name)")),
        QStringLiteral("application dialup event hour peer_usage total_usage "
                       "total_usage_with_status usage usage_hour_sum usage_with_status"));
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT group_concat(name, ' ') FROM "
                                             "pragma_table_info('usage')")),
              QStringLiteral("USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION"));
    // 168 hours; on-peak 9 to 23 on every day, off-peak before.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour")), QStringLiteral("168"));
    // Hours 9 to 23 are 15 a day, times 7 days is 105; the 9 hours before them give 63. Together
    // they make 168, so a new file has no unmetered hour.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour WHERE STATUS = 'P' AND "
                                             "HOUR_DAY BETWEEN 9 AND 23")),
              QStringLiteral("105"));
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour WHERE STATUS = 'N' AND "
                                             "HOUR_DAY < 9")),
              QStringLiteral("63"));
    // Opening again changes nothing.
    Open();
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour")), QStringLiteral("168"));
}

TEST_F(DiskDBTest, VersionZeroFileKeepsItsDaysInHourZero)
{
    // This layout has no HOUR column, and user_version keeps SQLite's default of 0, which marks
    // the file as version zero. Opening it for writing is what triggers the upgrade.
    Sqlite3(File(), QStringLiteral(
                        "CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL, "
                        "DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION "
                        "INTEGER NOT NULL, PRIMARY KEY (USER_NAME, DAY));"
                        "INSERT INTO usage VALUES ('ann', 40000, 1000, 10, 5), ('ann', 40001, "
                        "2000, 20, 0), ('bob', 40000, 7, 8, 9);"));
    auto DB = Open();
    EXPECT_EQ(
        Sqlite3(File(), QStringLiteral("SELECT group_concat(USER_NAME || ':' || DAY || ':' || "
                                       "HOUR || ':' || DATA_IN || ':' || DATA_OUT || ':' || "
                                       "DIALUP_DURATION, ' ') FROM (SELECT * FROM usage "
                                       "ORDER BY USER_NAME, DAY)")),
        QStringLiteral("ann:40000:0:1000:10:5 ann:40001:0:2000:20:0 bob:40000:0:7:8:9"));
    // Hour 0 is off-peak in the seeded tariff, so it counts.
    EXPECT_EQ(Range(*DB, rqDays, 40000, 40001), (TRaw{3007, 38, 14}));
    // The sums are 1000 + 2000 + 7, 10 + 20 + 8 and 5 + 0 + 9. The status views must agree, which
    // also shows that the upgraded rows find their tariff hour.
    EXPECT_EQ(Range(*DB, rqDays, 40000, 40001),
              ViewSum(QStringLiteral("DAY BETWEEN 40000 AND 40001")));
}

TEST_F(DiskDBTest, VersionOneFileGetsTariffFromPeakHoursWrappingPastMidnight)
{
    // This layout already has hours but no hour table, so the upgrade has to make the tariff from
    // the peak hour options.
    Sqlite3(File(), QStringLiteral("CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY "
                                   "INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL, DATA_IN "
                                   "BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION "
                                   "INTEGER NOT NULL,PRIMARY KEY (USER_NAME, DAY, HOUR));"
                                   "PRAGMA user_version = 1;"));
    // Both options must be set before Open, because the tariff is made while the file is being
    // opened. From 22 to 6 wraps past midnight and includes both ends: 22, 23 and 0 to 6.
    OptionValues.PeakHourFrom = 22;
    OptionValues.PeakHourTo = 6;
    Open();
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT group_concat(HOUR_DAY, ',') FROM (SELECT "
                                             "HOUR_DAY FROM hour WHERE WEEK_DAY = 3 AND STATUS = "
                                             "'P' ORDER BY HOUR_DAY)")),
              QStringLiteral("0,1,2,3,4,5,6,22,23"));
    // Nine on-peak hours on each of 7 days make 63, so the wrap applies to every weekday and not
    // just to Wednesday.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour WHERE STATUS = 'P'")),
              QStringLiteral("63"));
}

TEST_F(DiskDBTest, FlushAddsToTheHourRowOrInsertsIt)
{
    auto DB = Open();
    // The two flushes to hour 10 end up in one row: 100 + 5 in, 20 + 0 out, 3 + 0 dialup. Hour 11
    // has no row yet and gets one.
    Flush(*DB, QStringLiteral("ann"), Today, 10, 100, 20, 3);
    Flush(*DB, QStringLiteral("ann"), Today, 10, 5, 0);
    Flush(*DB, QStringLiteral("ann"), Today, 11, 1, 1);
    EXPECT_EQ(
        Sqlite3(File(), QStringLiteral("SELECT group_concat(HOUR || ':' || DATA_IN || ':' || "
                                       "DATA_OUT || ':' || DIALUP_DURATION, ' ') FROM usage")),
        QStringLiteral("10:105:20:3 11:1:1:0"));
    // Without RunUpdate the row is replaced.
    Flush(*DB, QStringLiteral("ann"), Today, 10, 9, 9, 0, false);
    // Hour 10 now holds 9 and 9 in place of 105 and 20, and hour 11 adds 1 and 1. The dialup value
    // 3 went with the replaced row.
    EXPECT_EQ(Range(*DB, rqDays, Today, Today), (TRaw{10, 10, 0}));

    // A lock alone is not enough: FlushData also wants an open transaction, and without one it
    // throws before the row is touched.
    TDBLock Lock(*DB);
    try {
        DB->FlushData(QStringLiteral("ann"), Today, 10, 1, 1, 0, true);
        FAIL() << "a flush outside a transaction must be refused";
    } catch (const EAssertionFailed& E) {
        EXPECT_TRUE(
            E.Message().contains(QStringLiteral("FlushData is called outside of a transaction")));
    }
}

TEST_F(DiskDBTest, ConstraintViolationNamesClassAndBothTexts)
{
    auto DB = Open();
    TDBLock Lock(*DB);
    DB->ExecSQL(QStringLiteral("INSERT INTO usage VALUES ('a', 1, 0, 1, 1, 0)"));
    try {
        // The same user, day and hour as the row above break the primary key. The expected message
        // has three parts: the class, the text for the result code, and SQLite's own detail naming
        // the columns.
        DB->ExecSQL(QStringLiteral("INSERT INTO usage VALUES ('a', 1, 0, 1, 1, 0)"));
        FAIL();
    } catch (const ESQLiteException& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("TDiskDB: Abort due to constraint violation: UNIQUE "
                                              "constraint failed: usage.USER_NAME, usage.DAY, "
                                              "usage.HOUR"));
    }
}

TEST_F(DiskDBTest, UserNamesWithQuotesAndNonAsciiLettersRoundTrip)
{
    auto DB = Open();
    // One lock spans the test and covers the direct GetToday call; the locks in Flush and in the
    // block below nest inside it.
    TDBLock Held(*DB);
    // The single quote would end an SQL literal if the name were pasted in unescaped, and the rest
    // would then run as SQL. The other letters need more than one byte each in UTF-8.
    const QString Name = QStringLiteral("O'Brien \"Zoë\" Łukasz 日本; DROP TABLE usage; --");
    Flush(*DB, Name, Today, 10, 123, 45);
    // This name is the beginning of the first one, so a name cut short or matched by its start
    // would add 1 and 1 to the 123 and 45 expected next.
    Flush(*DB, QStringLiteral("O'Brien"), Today, 10, 1, 1);
    EXPECT_EQ(Of(DB->GetToday(Name)), (TRaw{123, 45, 0}));
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT USER_NAME FROM usage WHERE DATA_IN = 123")),
              Name);
    {
        TDBLock Lock(*DB);
        DB->LogRasEvent({Name, QDateTime(QDate(2026, 3, 1), QTime(8, 5, 9)), 60, 7, 8}, true);
        DB->LogRasEvent({QStringLiteral("other"), Wednesday, 1, 1, 1}, false); // not the writer
    }
    // The query has no WHERE, so a row for "other" would show up as a second line and fail the
    // comparison. The time must be stored with leading zeros, as 08:05:09.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT CONN_NAME || '|' || SINCE || '|' || DURATION "
                                             "|| '|' || DATA_IN || '|' || DATA_OUT FROM dialup")),
              Name + QStringLiteral("|2026-03-01 08:05:09|60|7|8"));
}

// Where the unwritten buffer of the current hour counts.
TEST_F(DiskDBTest, BufferCountsOnlyWhereItsRowWillCount)
{
    auto DB = Open();
    TDBLock Held(*DB);
    const QString Me = DB->GetCurrentUserName();
    // A written row for yesterday lets the cases below tell stored rows and the buffer apart.
    Flush(*DB, Me, Today - 1, 10, 1000, 100);
    {
        TDBLock Lock(*DB);
        // With true as the last argument the amounts join the buffer that this instance will
        // write, and so count in the totals as well as in the session.
        DB->PushDataToBuffer(7, 3, 1, true);
        DB->PushDataToBuffer(50, 50, 0, false); // another instance writes: session only
    }
    struct TCase
    {
        const char* What;
        TRangeQuery Kind;
        // Day numbers for rqDays, running hour numbers for rqHours; both ends are included.
        int From, To;
        QString User;
        THoursShown Hours;
        TRaw Expected;
    };
    const int HourNow = Today * 24 + 10;
    // "Both days" adds yesterday's row and the buffer: 1000 + 7, 100 + 3 and 0 + 1. The buffer
    // belongs to hour 10 of today, so it is on-peak and absent from the hour before.
    const TCase Cases[] = {
        {"today", rqDays, Today, Today, {}, hsAll, {7, 3, 1}},
        {"yesterday", rqDays, Today - 1, Today - 1, {}, hsAll, {1000, 100, 0}},
        {"both days", rqDays, Today - 1, Today, {}, hsAll, {1007, 103, 1}},
        {"this hour", rqHours, HourNow, HourNow, {}, hsAll, {7, 3, 1}},
        {"last hour", rqHours, HourNow - 1, HourNow - 1, {}, hsAll, {0, 0, 0}},
        {"the writing user", rqDays, Today, Today, Me, hsAll, {7, 3, 1}},
        {"another user", rqDays, Today, Today, QStringLiteral("someone else"), hsAll, {0, 0, 0}},
        {"on-peak", rqDays, Today, Today, {}, hsOnPeak, {7, 3, 1}},
        {"off-peak", rqDays, Today, Today, {}, hsOffPeak, {0, 0, 0}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(Range(*DB, C.Kind, C.From, C.To, C.User, C.Hours), C.Expected) << C.What;

    // The router's traffic is written under the router's name.
    DB->SetBufferUserName(QStringLiteral("Router"));
    // The buffer counts for the name it will be written under, so it moves from one user to the
    // other as soon as the name changes, without a new push.
    EXPECT_EQ(Range(*DB, rqDays, Today, Today, Me), (TRaw{0, 0, 0}));
    EXPECT_EQ(Range(*DB, rqDays, Today, Today, QStringLiteral("Router")), (TRaw{7, 3, 1}));
    DB->SetBufferUserName(QString());

    // At 05:30 the hour is off-peak; made unmetered, the buffer never counts.
    Clock.Set(QDateTime(Wednesday.date(), QTime(5, 30)));
    // The buffer takes its tariff from the clock at the time of the query: the same 7, 3 and 1
    // that were on-peak at 10:30 are off-peak now.
    EXPECT_EQ(Range(*DB, rqDays, Today, Today, {}, hsOffPeak), (TRaw{7, 3, 1}));
    THourMatrix Matrix;
    {
        TDBLock Lock(*DB);
        DB->LoadHourMatrix(Matrix);
    }
    Matrix.SetStatus(2, 5, hsIgnoreHour); // display row 2 is Wednesday
    DB->SaveHourMatrix(Matrix);
    {
        // The saved tariff must apply at once, without reopening the file.
        TDBLock Lock(*DB);
        EXPECT_EQ(DB->GetCurStatus(), hsIgnoreHour);
    }
    EXPECT_EQ(Of(DB->GetToday()), (TRaw{0, 0, 0}));
    // The buffer falls in the unmetered hour and is left out, while yesterday's row in hour 10
    // still counts.
    EXPECT_EQ(Of(DB->GetSince()), (TRaw{1000, 100, 0}));

    // The session counts everything this instance saw.
    TDBLock Lock(*DB);
    // Both pushes count, 7 + 50 in and 3 + 50 out, whichever instance writes them and whatever the
    // tariff says.
    EXPECT_EQ(Of(DB->GetSession()), (TRaw{57, 53, 1}));
}

TEST_F(DiskDBTest, UserAndComputerFilters)
{
    auto DB = Open();
    TDBLock Held(*DB);
    const QString Me = DB->GetCurrentUserName();
    // The amounts 1, 2, 4 and 8 double from row to row, so a sum shows which rows were counted: 3
    // is both local users, 12 both peer rows, 15 all four.
    Flush(*DB, Me, Today, 10, 1, 10);
    Flush(*DB, QStringLiteral("guest"), Today, 10, 2, 20);
    Exec(*DB, QStringLiteral("INSERT INTO peer_usage VALUES ('pc1', 'bob', %1, 10, 4, 40, 0), "
                             "('pc1', 'bob', %1, 3, 8, 80, 0)")
                  .arg(Today));
    EXPECT_EQ(Of(DB->GetToday()), (TRaw{3, 30, 0}));
    EXPECT_EQ(Of(DB->GetToday(QStringLiteral("guest"))), (TRaw{2, 20, 0}));
    OptionValues.LoggedUserUsageOnly = true;
    // The option narrows the total for everybody to the logged-in user. A user named in the call
    // still gets their own figures, as the next line shows.
    EXPECT_EQ(Of(DB->GetToday()), (TRaw{1, 10, 0}));
    EXPECT_EQ(Of(DB->GetToday(QStringLiteral("guest"))), (TRaw{2, 20, 0}));
    OptionValues.LoggedUserUsageOnly = false;
    OptionValues.SyncInstances = true;
    EXPECT_EQ(Of(DB->GetToday()), (TRaw{15, 150, 0}));
    // A peer's user is addressed as computer, backslash, user. Both peer rows match: 4 + 8 in and
    // 40 + 80 out.
    EXPECT_EQ(Of(DB->GetToday(QStringLiteral("pc1\\bob"))), (TRaw{12, 120, 0}));
    // Of the two peer rows, hour 10 is on-peak and hour 3 is off-peak, so just the first remains.
    EXPECT_EQ(Of(DB->GetToday(hsOnPeak, QStringLiteral("pc1\\bob"))), (TRaw{4, 40, 0}));
    EXPECT_EQ(Of(DB->GetToday()), ViewSum(QStringLiteral("DAY = %1").arg(Today), true));
}

TEST_F(DiskDBTest, PeriodNamesAndBounds)
{
    auto DB = Open();
    const QString Me = DB->GetCurrentUserName();
    // Rows on the edges of this week (Mon 9 .. Sun 15 March), month and year.
    const int Monday = DayNumber(QDate(2026, 3, 9)), Sunday = DayNumber(QDate(2026, 3, 15));
    // Each row adds a different power of ten, so every digit of a total stands for one row. The
    // week holds 1 + 100, the month adds 10 and 1000 for 1111, the year adds 10000, and the whole
    // history adds 100000. Monday - 1 is Sunday 8 March: outside the week, inside the month.
    Flush(*DB, Me, Monday, 12, 1, 0);
    Flush(*DB, Me, Monday - 1, 12, 10, 0);
    Flush(*DB, Me, Sunday, 23, 100, 0);
    Flush(*DB, Me, DayNumber(QDate(2026, 3, 1)), 12, 1000, 0);
    Flush(*DB, Me, DayNumber(QDate(2026, 1, 1)), 12, 10000, 0);
    Flush(*DB, Me, DayNumber(QDate(2025, 12, 31)), 23, 100000, 0, 3600);
    TDBLock Lock(*DB);
    const TUsageTotals Week = DB->GetWeekly();
    EXPECT_EQ(Week.DataIn, 101u);
    EXPECT_EQ(Week.PeriodName, QStringLiteral("March, 09 2026 - March, 15 2026"));
    const TUsageTotals Month = DB->GetMonthly();
    EXPECT_EQ(Month.DataIn, 1111u);
    EXPECT_EQ(Month.PeriodName, QStringLiteral("March 2026"));
    const TUsageTotals Year = DB->GetYearly();
    EXPECT_EQ(Year.DataIn, 11111u);
    EXPECT_EQ(Year.PeriodName, QStringLiteral("2026"));
    // The name is the first day that has a counted row, here 31 December 2025, which is also the
    // one row with dialup time.
    const TUsageTotals Since = DB->GetSince();
    EXPECT_EQ(Since.DataIn, 111111u);
    EXPECT_EQ(Since.Dialup, 3600u);
    EXPECT_EQ(Since.PeriodName, QStringLiteral("12/31/25"));
    // The two overloads name the day differently: with an hours argument the date is long, without
    // one it is short.
    EXPECT_EQ(DB->GetToday(hsAll).PeriodName, QStringLiteral("March 11, 2026"));
    EXPECT_EQ(DB->GetToday().PeriodName, QStringLiteral("3/11/26"));
    EXPECT_EQ(DB->GetLastXHours().PeriodName, QStringLiteral("Last 24 hours"));

    // TZOffSetMins moves "now": at 23:30 plus two hours it is Thursday 01:30.
    OptionValues.TZOffSetMins = 120;
    Clock.Set(QDateTime(Wednesday.date(), QTime(23, 30)));
    EXPECT_EQ(DB->GetToday(hsAll).PeriodName, QStringLiteral("March 12, 2026"));
}

TEST_F(DiskDBTest, LastHoursWindowIncludesBothEnds)
{
    auto DB = Open();
    TDBLock Held(*DB);
    OptionValues.SlidingWindowHours = 3;
    const int HourNow = Today * 24 + 10;
    // Six hours are filled with 32, 16, 8, 4, 2 and 1. A window one hour too long would give 31
    // and one too short 7, so the sum shows where its edge lies.
    for (int H = HourNow - 5; H <= HourNow; ++H)
        Flush(*DB, QStringLiteral("ann"), H / 24, H % 24, qint64(1) << (HourNow - H), 0);
    // Hours now-3 .. now: 8 + 4 + 2 + 1.
    EXPECT_EQ(Of(DB->GetLastXHours()).In, 15);
}

TEST_F(DiskDBTest, AdjustmentAndSwap)
{
    struct TCase
    {
        double Factor;
        bool Swap;
        std::uint64_t In, Out, AppliedIn, AppliedOut;
    };
    // With a swap, each direction gets the other's amount times the factor: 5 and 7 at 2.0 become
    // 14 and 10. In the second case a real multiplication would add about 100 to the large value,
    // so a factor this near to 1 must leave it untouched.
    const TCase Cases[] = {
        {1.0, false, 5, 7, 5, 7},
        {1.0 + 1e-13, false, 1000000000000000, 7, 1000000000000000, 7}, // counts as 1
        {1.1, false, 1000, 10, 1100, 11},
        {0.5, false, 5, 7, 2, 4}, // 2.5 and 3.5: halves to even
        {1.0, true, 5, 7, 7, 5},
        {2.0, true, 5, 7, 14, 10},
        {0.0, false, 5, 7, 0, 0},
    };
    for (const TCase& C : Cases) {
        OptionValues.UsageAdjustment = C.Factor;
        OptionValues.SwapInOut = C.Swap;
        std::uint64_t In = C.In, Out = C.Out;
        ApplyUsageAdjustment(In, Out);
        EXPECT_EQ(In, C.AppliedIn) << C.Factor;
        EXPECT_EQ(Out, C.AppliedOut) << C.Factor;
        // Works on the values just adjusted, so it has to undo factor and swap together: 14 and 10
        // at 2.0 must come back as 5 and 7.
        RemoveUsageAdjustment(In, Out);
        // Two factors cannot be undone. Zero loses the amounts, and 0.5 loses the rounded halves:
        // 5 became 2, which gives back 4.
        if (C.Factor != 0.0 && C.Factor != 0.5) {
            EXPECT_EQ(In, C.In) << C.Factor;
            EXPECT_EQ(Out, C.Out) << C.Factor;
        }
    }
    OptionValues.UsageAdjustment = 0.0;
    std::uint64_t In = 5, Out = 7;
    // With a factor of zero there is nothing to divide by, and the result must be zero for both.
    RemoveUsageAdjustment(In, Out);
    EXPECT_EQ(In + Out, 0u);

    // Totals read back are adjusted; the rows stay raw.
    OptionValues.UsageAdjustment = 1.1;
    OptionValues.SwapInOut = true;
    auto DB = Open();
    TDBLock Held(*DB);
    Flush(*DB, QStringLiteral("ann"), Today, 10, 1000, 10);
    // Swapped and multiplied: 10 out becomes 11 in, and 1000 in becomes 1100 out. The stored row
    // checked next keeps its 1000.
    EXPECT_EQ(Of(DB->GetToday()), (TRaw{11, 1100, 0}));
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT DATA_IN FROM usage")), QStringLiteral("1000"));
}

TEST_F(DiskDBTest, HourMatrixShowsMondayFirstAndSavesOnlyChanges)
{
    auto DB = Open();
    THourMatrix Matrix;
    {
        TDBLock Lock(*DB);
        DB->LoadHourMatrix(Matrix);
    }
    // Loading fills the matrix without marking it as changed; SetStatus marks it, and a successful
    // save clears the mark.
    EXPECT_FALSE(Matrix.Modified());
    EXPECT_EQ(Matrix.Status(0, 9), hsOnPeakHour);
    EXPECT_EQ(Matrix.Status(6, 8), hsOffPeakHour);
    Matrix.SetStatus(6, 0, hsIgnoreHour);   // Sunday, the last display row
    Matrix.SetStatus(0, 23, hsOffPeakHour); // Monday
    EXPECT_TRUE(Matrix.Modified());
    DB->SaveHourMatrix(Matrix);
    EXPECT_FALSE(Matrix.Modified());
    // The table counts weekdays from Sunday as 0, while the matrix shows Monday in row 0. So row 6
    // is stored as WEEK_DAY 0 and row 0 as WEEK_DAY 1; an error in the mapping would change the
    // wrong day.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral(
                                  "SELECT STATUS FROM hour WHERE WEEK_DAY = 0 AND HOUR_DAY = 0")),
              QStringLiteral("I"));
    EXPECT_EQ(Sqlite3(File(), QStringLiteral(
                                  "SELECT STATUS FROM hour WHERE WEEK_DAY = 1 AND HOUR_DAY = 23")),
              QStringLiteral("N"));
    // One unmetered hour in the whole table shows that the save did not touch others with that
    // status.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour WHERE STATUS = 'I'")),
              QStringLiteral("1"));
}

TEST_F(DiskDBTest, ReadOnlyNeverCreatesOrUpgrades)
{
    // SQLite creates a missing file when it is opened for writing with the create flag; read-only
    // mode must fail and leave no empty file behind.
    EXPECT_THROW(Open(TOpenMode::omReadOnly), ESQLiteException);
    EXPECT_FALSE(QFile::exists(File()));
    Sqlite3(File(), QStringLiteral("CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY "
                                   "INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT "
                                   "NULL, DIALUP_DURATION INTEGER NOT NULL)"));
    try {
        Open(TOpenMode::omReadOnly);
        FAIL() << "an old file must be refused";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(QStringLiteral("upgrade"))) << E.what();
    }
    // Still version 0: the refusal came before any upgrade step was written.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")), QStringLiteral("0"));
}

// A file whose layout lost parts or has other columns than its version has,
// damaged with the sqlite3 tool. What the version has and the file lost is
// made again in the current layout, with both summaries rebuilt from the rows
// that remain; anything else is refused and the file left as it is. Reading
// never repairs.
struct TDamage
{
    const char* Name;
    const char* SQL;
    // Chooses the second half of the test: repaired with one notice, or refused with the file
    // unchanged. Read-only opening fails for both.
    bool Repairable;
    const char* Named; // in the notice or the refusal
};

// The two cases with the first layout differ in one row. An empty table can be made again without
// losing anything; one with a row cannot be told from real data and is refused.
const TDamage Damages[] = {
    {"usage dropped", "DROP TABLE usage", true, "table usage"},
    {"a summary trigger dropped", "DROP TRIGGER usage_sum_usage_ai", true,
     "trigger usage_sum_usage_ai"},
    {"tariff table dropped", "DROP TABLE hour", true, "table hour"},
    {"hour summary dropped", "DROP TABLE usage_hour_sum", true, "table usage_hour_sum"},
    // As an earlier build left a file whose usage table was dropped: made
    // again in the first layout, and never written.
    {"usage empty in the first layout",
     "DROP TABLE usage; CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL, "
     "DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL, "
     "PRIMARY KEY (USER_NAME, DAY))",
     true, "table usage"},
    {"usage with rows in the first layout",
     "DROP TABLE usage; CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL, "
     "DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL, "
     "PRIMARY KEY (USER_NAME, DAY)); INSERT INTO usage VALUES ('ann', 46000, 1, 1, 0)",
     false, "table usage has the columns USER_NAME, DAY, DATA_IN, DATA_OUT, DIALUP_DURATION"},
    {"a view replaced by a table",
     "DROP VIEW usage_with_status; CREATE TABLE usage_with_status (A)", false,
     "usage_with_status is a table, not a view"},
};

TEST_F(DiskDBTest, DamagedLayoutIsRepairedOrRefusedNeverWrittenAsIfHealthy)
{
    OptionValues.SyncInstances = true; // the totals include the peers' rows
    // Writes the hour summary as one text of hour:peer:rows:in:out entries. Groups with ROWS 0 are
    // skipped, so the summary may keep a group whose rows are gone.
    const QString HourSums = QStringLiteral(
        "SELECT group_concat(r, ' ') FROM (SELECT HOURNO || ':' || PEER || ':' || ROWS || ':' || "
        "DATA_IN || ':' || DATA_OUT AS r FROM usage_hour_sum WHERE ROWS <> 0 ORDER BY HOURNO, "
        "PEER)");
    // Builds the same text directly from the hourly rows, with 0 for this computer's and 1 for the
    // peers', so that equal texts mean a correct summary.
    const QString RowSums = QStringLiteral(
        "SELECT group_concat(r, ' ') FROM (SELECT h || ':' || p || ':' || COUNT(*) || ':' || "
        "SUM(i) || ':' || SUM(o) AS r FROM (SELECT DAY * 24 + HOUR AS h, 0 AS p, DATA_IN AS i, "
        "DATA_OUT AS o FROM usage UNION ALL SELECT DAY * 24 + HOUR, 1, DATA_IN, DATA_OUT FROM "
        "peer_usage) GROUP BY h, p ORDER BY h, p)");
    for (const TDamage& Damage : Damages) {
        SCOPED_TRACE(Damage.Name);
        // The side files of WAL mode must go together with the database; a leftover log does not
        // belong to the new file made under the same name.
        for (const char* Suffix : {"", "-wal", "-shm"})
            QFile::remove(File() + QLatin1String(Suffix));
        {
            auto DB = Open();
            Flush(*DB, QStringLiteral("ann"), Today, 10, 1000, 100, 5);
            Flush(*DB, QStringLiteral("ann"), Today - 1, 3, 2000, 200);
            Exec(*DB, QStringLiteral("INSERT INTO peer_usage VALUES ('pc1', 'bob', %1, 10, 40, 4, "
                                     "0), ('pc1', 'bob', %2, 23, 80, 8, 0)")
                          .arg(Today)
                          .arg(Today - 40));
        }
        Sqlite3(File(), QString::fromLatin1(Damage.SQL));
        // Taken after the damage, so it is the state that a refused file must still have at the
        // end.
        const QString Dump = Sqlite3(File(), QStringLiteral(".dump"));

        try {
            Open(TOpenMode::omReadOnly);
            // ADD_FAILURE records the failure and goes on, whereas FAIL would return and skip the
            // remaining kinds of damage.
            ADD_FAILURE() << "read as if healthy";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(QLatin1String(Damage.Named))) << E.what();
            EXPECT_EQ(E.Message().contains(QLatin1String("start tallbex once to repair it")),
                      Damage.Repairable)
                << E.what();
        }
        if (!Damage.Repairable) {
            try {
                Open();
                ADD_FAILURE() << "written as if healthy";
            } catch (const Exception& E) {
                EXPECT_TRUE(E.Message().contains(QLatin1String(Damage.Named))) << E.what();
                EXPECT_TRUE(E.Message().contains(QLatin1String("it is not written to")))
                    << E.what();
            }
            EXPECT_EQ(Sqlite3(File(), QStringLiteral(".dump")), Dump);
            // Checked separately because a dump does not contain user_version.
            EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
            continue;
        }
        auto DB = Open();
        // ASSERT, because the next line takes the first notice and must not run on an empty list.
        ASSERT_EQ(DB->Notices().size(), 1);
        EXPECT_TRUE(DB->Notices()[0].contains(QLatin1String(Damage.Named)))
            << DB->Notices()[0].toStdString();
        EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT group_concat(name, ' ') FROM "
                                                 "pragma_table_info('usage')")),
                  QStringLiteral("USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION"));
        EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM hour")),
                  QStringLiteral("168"));
        // Written and read like any healthy file, here and by other programs.
        Flush(*DB, QStringLiteral("ann"), Today, 11, 7, 3);
        // A row from outside reaches the summaries through the triggers alone, so this fails if
        // the repair did not restore them.
        Sqlite3(File(),
                QStringLiteral("INSERT INTO usage VALUES ('cy', %1, 12, 9, 1, 0)").arg(Today));
        // Compared with the views rather than fixed numbers, because dropping the usage table
        // takes its rows away for good. The 100 days include the peer row 40 days back.
        EXPECT_EQ(
            Range(*DB, rqDays, Today - 100, Today),
            ViewSum(QStringLiteral("DAY BETWEEN %1 AND %2").arg(Today - 100).arg(Today), true));
        EXPECT_EQ(Sqlite3(File(), HourSums), Sqlite3(File(), RowSums));
        {
            TDBLock Lock(*DB);
            EXPECT_TRUE(DB->SummaryCurrent());
        }
        // Closes the repaired file first; a second opening must then find nothing to report.
        DB.reset();
        EXPECT_TRUE(Open()->Notices().isEmpty()) << "repaired once";
    }
}

TEST_F(DiskDBTest, NewerLayoutIsNotWrittenAndIsReadWithAWarningWhereItHasTheCurrentTables)
{
    {
        auto DB = Open();
        Flush(*DB, QStringLiteral("ann"), Today, 10, 1000, 100);
    }
    Sqlite3(File(), QStringLiteral("PRAGMA user_version = 99"));
    const QString Dump = Sqlite3(File(), QStringLiteral(".dump"));
    try {
        Open();
        ADD_FAILURE() << "a newer layout was opened for writing";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(QLatin1String("layout version 99, newer than version 5")))
            << E.what();
    }
    // The refused opening must leave both the contents and the higher version number as they were.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral(".dump")), Dump);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")), QStringLiteral("99"));

    {
        // Reading is allowed here because the tables themselves are still those of the current
        // layout; the notice tells the user about the version.
        auto DB = Open(TOpenMode::omReadOnly);
        ASSERT_EQ(DB->Notices().size(), 1);
        EXPECT_TRUE(
            DB->Notices()[0].contains(QLatin1String("layout version 99, newer than version 5")))
            << DB->Notices()[0].toStdString();
        EXPECT_EQ(Range(*DB, rqDays, Today, Today), (TRaw{1000, 100, 0}));
    }
    // A newer layout that changed a table of version 5 cannot be read as one.
    Sqlite3(File(), QStringLiteral("ALTER TABLE usage ADD COLUMN PACKETS INTEGER"));
    try {
        Open(TOpenMode::omReadOnly);
        ADD_FAILURE() << "read although its usage table differs";
    } catch (const Exception& E) {
        // The message must give both the version and the table that differs, since the version
        // alone was no obstacle to reading above.
        EXPECT_TRUE(E.Message().contains(QLatin1String("99")) &&
                    E.Message().contains(QLatin1String("table usage has the columns")))
            << E.what();
    }
}

TEST_F(DiskDBTest, WriteProblemIsEmptyForAHealthyFileAndNamesADamagedLayout)
{
    auto DB = Open();
    EXPECT_EQ(DB->WriteProblem(), QString());
    // The write it tries is taken back.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")), QStringLiteral("5"));
    // The table is dropped from outside while DB stays open, so WriteProblem has to look at the
    // file again and not rely on what it found on opening.
    Sqlite3(File(), QStringLiteral("DROP TABLE usage"));
    EXPECT_TRUE(DB->WriteProblem().contains(QLatin1String("missing: table usage")))
        << DB->WriteProblem().toStdString();
    // Asking for the problem must not repair it: the table is still missing afterwards.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                             "'usage'")),
              QStringLiteral("0"));
    // The table is still missing too, but a layout newer than version 5 has to be named.
    Sqlite3(File(), QStringLiteral("PRAGMA user_version = 6"));
    EXPECT_TRUE(DB->WriteProblem().contains(QLatin1String("layout version 6")))
        << DB->WriteProblem().toStdString();
}

// The period summary must give exactly what the status views give, whatever
// writes the rows: this program, or another program through plain SQL with
// INSERT OR REPLACE, UPDATE and DELETE, and across tariff changes.
TEST_F(DiskDBTest, SummaryAgreesWithViewsUnderAnyWrites)
{
    auto DB = Open();
    // The fixed seed makes a run repeatable with the same build. Another standard library may turn
    // the same random numbers into other picks, so no expected total is written down here.
    std::mt19937 Random(20261214);
    // Both ends are included, so Pick(0, 5) gives six equally likely cases.
    auto Pick = [&Random](int From, int To) {
        return std::uniform_int_distribution<int>(From, To)(Random);
    };
    const QString Users[] = {QStringLiteral("ann"), QStringLiteral("bob"),
                             QStringLiteral("O'Hara")};
    // With 2201 possible days, the rows can fall in at least three blocks, so a range can have
    // whole blocks in the middle and partial ones at its ends.
    const int First = Today - 2200; // spans several 1024-day blocks
    QStringList Foreign;
    for (int Step = 0; Step < 600; ++Step) {
        const QString User = Users[Pick(0, 2)];
        const int Day = Pick(First, Today), Hour = Pick(0, 23);
        switch (Pick(0, 5)) {
        case 0:
        case 1:
            // Two of the six cases come here, a third of all steps. One flush in four replaces the
            // row instead of adding to it.
            Flush(*DB, User, Day, Hour, Pick(0, 100000), Pick(0, 1000), Pick(0, 60),
                  Pick(0, 3) != 0);
            break;
        case 2:
            // Quotes in the name are doubled for the SQL literal. For a replaced row SQLite fires
            // delete triggers only when recursive triggers are on, so the old amounts are easily
            // left behind in a sum.
            Foreign << QStringLiteral(
                           "INSERT OR REPLACE INTO usage VALUES ('%1', %2, %3, %4, %5, 0);")
                           .arg(QString(User).replace(QLatin1String("'"), QLatin1String("''")))
                           .arg(Day)
                           .arg(Hour)
                           .arg(Pick(0, 5000))
                           .arg(Pick(0, 5000));
            break;
        case 3:
            Foreign << QStringLiteral("INSERT OR REPLACE INTO peer_usage VALUES ('pc%1', 'u', %2, "
                                      "%3, %4, 1, 2);")
                           .arg(Pick(1, 2))
                           .arg(Day)
                           .arg(Hour)
                           .arg(Pick(0, 5000));
            break;
        case 4:
            // Moves all rows of a day to the next one and doubles their input, so the amounts must
            // leave one day's sums and enter another's. The NOT EXISTS part skips the move when
            // the next day has rows, which could clash with the primary key.
            Foreign << QStringLiteral(
                           "UPDATE usage SET DATA_IN = DATA_IN * 2, DAY = DAY + 1 WHERE "
                           "DAY = %1 AND NOT EXISTS (SELECT 1 FROM usage WHERE DAY = %2);")
                           .arg(Day)
                           .arg(Day + 1);
            break;
        case 5:
            // One in ten of these steps wipes a whole day through the program, about ten times in
            // 600 steps.
            if (Pick(0, 9) == 0) {
                TDBLock Lock(*DB);
                TTransaction Transaction(*DB);
                DB->WipeDay(Day);
                Transaction.Commit();
            } else {
                // When the row exists already, nothing is inserted and the sums must not change.
                Foreign << QStringLiteral(
                               "INSERT OR IGNORE INTO usage VALUES ('ann', %1, %2, 1, 1, 1);")
                               .arg(Day)
                               .arg(Hour);
            }
            break;
        }
        // Fifty collected statements run in one start of the tool, so the foreign writes fall
        // between the program's own flushes.
        if (Foreign.size() >= 50) {
            Sqlite3(File(), Foreign.join(QString()));
            Foreign.clear();
        }
    }
    // Runs what is left of the last batch; without it those writes would never happen.
    Sqlite3(File(), Foreign.join(QString()));

    auto Compare = [&](const char* Stage) {
        for (int Check = 0; Check < 12; ++Check) {
            // From is drawn first because it is the lower bound for To. The limits reach 10 days
            // before the first row and 5 past today, so empty edges are covered as well.
            int From = Pick(First - 10, Today), To = Pick(From, Today + 5);
            // The first check always covers everything, including days moved past today by the
            // UPDATE.
            if (Check == 0)
                From = First - 40, To = Today + 40;
            for (const bool Peers : {false, true}) {
                OptionValues.SyncInstances = Peers;
                EXPECT_EQ(Range(*DB, rqDays, From, To),
                          ViewSum(QStringLiteral("DAY BETWEEN %1 AND %2").arg(From).arg(To), Peers))
                    << Stage << " days " << From << ".." << To << " peers " << Peers;
                // When From and To are the same day, the first hour can lie after the last.
                // BETWEEN then matches nothing, so GetRange must give zeros too.
                const int HourFrom = From * 24 + Pick(0, 23), HourTo = To * 24 + Pick(0, 23);
                EXPECT_EQ(
                    Range(*DB, rqHours, HourFrom, HourTo, QStringLiteral("O'Hara"), hsOffPeak),
                    ViewSum(QStringLiteral("(DAY * 24 + HOUR) BETWEEN %1 AND %2 AND USER_NAME "
                                           "= 'O''Hara' AND STATUS = 'N'")
                                .arg(HourFrom)
                                .arg(HourTo),
                            Peers))
                    << Stage << " hours " << HourFrom << ".." << HourTo << " peers " << Peers;
            }
        }
        // The loop ends with peers included, and it stays so for the rest of Compare and after it.
        OptionValues.SyncInstances = true;
        TDBLock Lock(*DB);
        EXPECT_EQ(Of(DB->GetSince()), ViewSum(QStringLiteral("1"), true)) << Stage;
        // The first day counted names the period; today's date when there is none.
        for (const QString& User :
             {QStringLiteral("O'Hara"), QStringLiteral("pc2\\u"), QStringLiteral("nobody")}) {
            // The first metered day of this user, with 0 standing for no such row; "nobody" takes
            // that path and must get today's date.
            const int FirstDay =
                Sqlite3(File(),
                        QStringLiteral("SELECT COALESCE(MIN(DAY), 0) FROM "
                                       "total_usage_with_status WHERE STATUS "
                                       "<> 'I' AND USER_NAME = '%1'")
                            .arg(QString(User).replace(QLatin1String("'"), QLatin1String("''"))))
                    .toInt();
            EXPECT_EQ(DB->GetSince(User).PeriodName,
                      QLocale().toString(FirstDay ? DateOfDayNumber(FirstDay) : Wednesday.date(),
                                         QLocale::ShortFormat))
                << Stage << " " << User.toStdString();
        }
        // The hour summary of everybody holds the hourly rows summed per hour.
        const QString HourRows = QStringLiteral(
            "SELECT HOURNO, PEER, SUM(N), SUM(I), SUM(O) FROM (SELECT DAY * 24 + HOUR AS HOURNO, "
            "0 AS PEER, 1 AS N, DATA_IN AS I, DATA_OUT AS O FROM usage UNION ALL SELECT DAY * 24 "
            "+ HOUR, 1, 1, DATA_IN, DATA_OUT FROM peer_usage) GROUP BY HOURNO, PEER;");
        // Emptied groups may stay behind with all zeros. A group with no rows but leftover amounts
        // is still listed and fails the comparison.
        EXPECT_EQ(
            Sqlite3(File(), QStringLiteral("SELECT HOURNO, PEER, ROWS, DATA_IN, DATA_OUT "
                                           "FROM usage_hour_sum WHERE ROWS <> 0 OR DATA_IN <> 0 "
                                           "OR DATA_OUT <> 0 ORDER BY HOURNO, PEER;")),
            Sqlite3(File(), HourRows))
            << Stage;
    };
    // Kept in step by the triggers alone.
    {
        TDBLock Lock(*DB);
        EXPECT_TRUE(DB->SummaryCurrent());
    }
    Compare("summary kept by triggers");
    // The tariff changed behind the program's back: totals come from the rows.
    Sqlite3(File(), QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE HOUR_DAY = 3;"));
    {
        TDBLock Lock(*DB);
        // Only the flag may turn false here: the totals compared next must already follow the new
        // tariff, because the views read it directly.
        EXPECT_FALSE(DB->SummaryCurrent());
    }
    Compare("stale summary");
    // Reopening rebuilds the summary for the new tariff.
    DB = Open();
    {
        // The assignment above built the new TDiskDB before destroying the old one, so for a
        // moment the file had two connections.
        TDBLock Lock(*DB);
        EXPECT_TRUE(DB->SummaryCurrent());
    }
    Compare("rebuilt summary");
    // Deleting a user's rows (the reset) takes them out of both summaries.
    for (const QString& User : {QStringLiteral("O'Hara"), QStringLiteral("pc1\\u")}) {
        // Each name gets its own lock and transaction. The first has rows in the local table, the
        // second in the peers' table, so both kinds of deletion are tried.
        TDBLock Lock(*DB);
        TTransaction Transaction(*DB);
        DB->DeleteUsage(User);
        Transaction.Commit();
    }
    Compare("one user deleted");
    // Outside writes after DeleteUsage must still reach both summaries: one replaced row, and one
    // DELETE that removes many of bob's rows at once.
    Sqlite3(File(), QStringLiteral("INSERT OR REPLACE INTO usage VALUES ('ann', %1, 5, 7, 7, 0); "
                                   "DELETE FROM usage WHERE USER_NAME = 'bob' AND DAY % 3 = 0;")
                        .arg(Today));
    Compare("triggers back after the deletion");
}

} // namespace
