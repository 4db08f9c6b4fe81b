/*
 * Checks the usage reports against a real database file in a temporary folder, with clock, locale
 * and options pinned by the fixture so that dates and sums can be written out by hand. Traffic
 * goes in through Flush, or through SQL run by Sqlite3 on the same file where a test needs other
 * tables or a changed state. LoadDailyCache then turns the stored rows into day entries for the
 * daily, weekly and monthly builders, while the hourly, at-a-glance and applications builders take
 * the database itself. Two tests also blank the summary's MASK and expect unchanged tables, which
 * ties the summary to the hourly rows.
 */
#include "TestUtil.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "reports/UsageReport.h"

#include <QLocale>
#include <QTemporaryDir>

namespace {

// 11 March 2026, a Wednesday, 10:30: hour 10 is on-peak, hour 3 off-peak in
// the tariff of a new file.
class UsageReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure here makes gtest skip the test body but still call TearDown, which copes
        // because resetting an empty DB does nothing.
        ASSERT_TRUE(Dir.isValid());
        // Text formatted with the default locale then comes out the same on each computer.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        OptionValues.WeekStartsOn = 1;
        OptionValues.MonthStartsOn = 1;
        OptionValues.VolumeUnit = 0;
        // Hands out the address of a fixture member, so TearDown must withdraw it before the
        // fixture is destroyed.
        SetCurrentClock(&Clock);
        DB = std::make_unique<TDiskDB>(File(), TOpenMode::omReadWriteCreate, &Clock);
    }
    void TearDown() override
    {
        // The database was given the address of Clock too, so it is closed first, while the clock
        // and the folder still exist.
        DB.reset();
        SetCurrentClock(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }
    // Stores one hour of one user's traffic in a transaction of its own. It is committed on
    // return, so a later Sqlite3 call on the same file sees the row.
    void Flush(const QString& User, int Day, int Hour, qint64 In, qint64 Out, qint64 Dialup = 0)
    {
        TDBLock Lock(*DB);
        TTransaction Transaction(*DB);
        DB->FlushData(User, Day, Hour, In, Out, Dialup, true);
        Transaction.Commit();
    }
    // Flattens a table for comparison: the rows of all groups follow one another with no mark
    // between groups. An empty cell becomes an empty string whatever its kind, text is kept, and
    // any other kind is written as its raw number, so display formatting such as units plays no
    // part.
    static std::vector<std::vector<QString>> Json(const TReportTable& Table)
    {
        std::vector<std::vector<QString>> Rows;
        for (const TReportGroup& Group : Table.Groups)
            for (const TReportRow& Row : Group.Rows) {
                std::vector<QString> Cells;
                for (const TReportCell& Cell : Row.Cells)
                    Cells.push_back(Cell.Empty                     ? QString()
                                    : Cell.Kind == TCellKind::Text ? Cell.Text
                                                                   : QString::number(Cell.Value));
                Rows.push_back(Cells);
            }
        return Rows;
    }

    TOptionsGuard Options;
    QTemporaryDir Dir;
    TFakeClock Clock{QDateTime(QDate(2026, 3, 11), QTime(10, 30))};
    std::unique_ptr<TDiskDB> DB;
    const int Today = DayNumber(QDate(2026, 3, 11));
};

TEST_F(UsageReportTest, TodaysUnwrittenTrafficCountsOnlyWhereItsRowWillCount)
{
    // Hour 9 is on-peak as well: the cases below expect these 1000 bytes under hsOnPeak too.
    Flush(QStringLiteral("alice"), Today, 9, 1000, 2000);
    Flush(QStringLiteral("alice"), Today - 1, 10, 10, 20);
    // Filled by hand instead of through the database's buffer, so that each case can choose the
    // status of the current hour.
    TBufferSnapshot Buffer;
    Buffer.SumIn = 100;
    Buffer.SumOut = 200;
    Buffer.BufferUser = QStringLiteral("alice");
    Buffer.Day = Today;

    // One combination of hour filter, status of the current hour and user filter, where "" stands
    // for all users. TodayIn is 1000 from the stored row, plus 100 when the buffer should count.
    struct TCase
    {
        THoursShown Hours;
        THourStatus Current;
        const char* User;
        std::uint64_t TodayIn;
    };
    const TCase Cases[] = {
        {hsAll, hsOnPeakHour, "", 1100},
        {hsAll, hsOffPeakHour, "alice", 1100},
        {hsAll, hsIgnoreHour, "", 1000},     // an unmetered hour never counts
        {hsOnPeak, hsOffPeakHour, "", 1000}, // the buffer belongs to an off-peak hour
        {hsOnPeak, hsOnPeakHour, "", 1100},
        {hsAll, hsOnPeakHour, "bob", 0}, // someone else's traffic
    };
    for (const TCase& C : Cases) {
        TReportSettings Settings;
        Settings.HoursShown = C.Hours;
        Settings.UserName = QLatin1String(C.User);
        Buffer.CurStatus = C.Current;
        const std::vector<TStatItemEx> Cache = LoadDailyCache(*DB, Settings, Buffer);
        // Stays 0 when the cache has no entry for today, so bob's case passes with a missing entry
        // as well as with an empty one.
        std::uint64_t In = 0;
        for (const TStatItemEx& Entry : Cache)
            if (Entry.Day == Today)
                In = Entry.Item.TotalIn;
        EXPECT_EQ(In, C.TodayIn) << int(C.Hours) << " " << C.User;
    }

    // A day that has only unwritten traffic is not listed until it is written.
    Buffer.Day = Today + 1;
    Buffer.CurStatus = hsOnPeakHour;
    const std::vector<TStatItemEx> Cache = LoadDailyCache(*DB, TReportSettings(), Buffer);
    // The two entries are the two written days, today and yesterday.
    ASSERT_EQ(Cache.size(), 2u);
    EXPECT_EQ(Cache[0].Day, Today); // newest first
    // Still 1000: the 100 bytes buffered for tomorrow are not added to today instead.
    EXPECT_EQ(Cache[0].Item.TotalIn, 1000u);
}

TEST_F(UsageReportTest, StaleSummaryGivesTheSameTablesFromTheHourlyRows)
{
    // Gives 24 days, from Today - 70 to Today - 1. The odd step flips the parity of Day each time,
    // so the two users alternate, and Day * 7 + Hour differs for each row, so a row put in the
    // wrong place changes a sum.
    for (int Day = Today - 70; Day <= Today; Day += 3)
        for (int Hour : {2, 10, 20})
            Flush(Day % 2 ? QStringLiteral("alice") : QStringLiteral("O'Brien"), Day, Hour,
                  Day * 7 + Hour, Hour * 11, Hour);
    {
        TDBLock Lock(*DB);
        // A row from another computer, which counts when SyncInstances is on. It is what makes the
        // two sets of tables differ at the end.
        DB->ExecSQL(QStringLiteral("INSERT INTO peer_usage VALUES ('pc2', 'carol', %1, 10, 5, 6, "
                                   "0)")
                        .arg(Today - 2));
    }
    // Builds seven tables: daily and weekly for each of three filters, then at a glance. The cache
    // is loaded anew each time, so a second call reads the database again. BuildAtGlance receives
    // the settings with the last filter, hsOffPeak, still in place.
    auto Tables = [&](bool Sync) {
        TReportSettings Settings;
        Settings.SyncInstances = Sync;
        std::vector<std::vector<std::vector<QString>>> Result;
        for (THoursShown Hours : {hsAll, hsOnPeak, hsOffPeak}) {
            Settings.HoursShown = Hours;
            const auto Cache = LoadDailyCache(*DB, Settings, TBufferSnapshot());
            Result.push_back(Json(BuildDailyReport(Cache, Settings)));
            Result.push_back(Json(BuildWeeklyReport(Cache, Settings)));
        }
        Result.push_back(Json(BuildAtGlance(*DB, Today, Settings)));
        return Result;
    };
    // Taken before the mask is blanked, as the reference for the second run.
    const auto WithSummary = Tables(false), WithPeers = Tables(true);
    Sqlite3(File(), QStringLiteral("UPDATE usage_sum_state SET MASK = '';"));
    {
        TDBLock Lock(*DB);
        // Without this the comparison below could set the summary against itself and prove
        // nothing.
        ASSERT_FALSE(DB->SummaryCurrent());
    }
    EXPECT_EQ(Tables(false), WithSummary);
    EXPECT_EQ(Tables(true), WithPeers);
    // Shows that the peer row reached the tables; otherwise the synchronised comparison would add
    // nothing to the plain one.
    EXPECT_NE(WithSummary, WithPeers);
}

TEST_F(UsageReportTest, MonthsStartingOnTheFifteenth)
{
    OptionValues.MonthStartsOn = 15;
    // The amounts 1, 2 and 4 make each sum tell which days went into it. The dates are the last
    // day of one month, then the first and last day of the next.
    Flush(QStringLiteral("alice"), DayNumber(QDate(2026, 1, 14)), 10, 1, 0);
    Flush(QStringLiteral("alice"), DayNumber(QDate(2026, 1, 15)), 10, 2, 0);
    Flush(QStringLiteral("alice"), DayNumber(QDate(2026, 2, 14)), 10, 4, 0);
    TReportSettings Settings;
    Settings.Descending = false;
    const TReportTable Table =
        BuildMonthlyReport(LoadDailyCache(*DB, Settings, TBufferSnapshot()), Settings);
    const TTextTable Text = Table.ToTextTable();
    // Two months and the total. Descending is off, so the oldest month comes first.
    ASSERT_EQ(Text.Rows.size(), 3);
    EXPECT_EQ(Text.Rows[0][0], QStringLiteral("15/12/2025 - 14/01/2026"));
    EXPECT_EQ(Text.Rows[1][0], QStringLiteral("15/01/2026 - 14/02/2026"));
    // 2 from 15 January plus 4 from 14 February; the 1 from 14 January belongs to the month
    // before.
    EXPECT_EQ(Table.Groups[0].Rows[1].Holder.TotalIn, 6u);
    EXPECT_TRUE(Table.Groups[0].Rows[2].IsTotal);

    int From, To;
    // Fills From and To with day numbers, both ends included. The month is named after its first
    // day, so January runs into February.
    CustomMonthRange(2026, 1, From, To);
    EXPECT_EQ(DateOfDayNumber(From), QDate(2026, 1, 15));
    EXPECT_EQ(DateOfDayNumber(To), QDate(2026, 2, 14));

    // The same stored rows are now grouped by calendar month, and the label changes from a date
    // range to year and month.
    OptionValues.MonthStartsOn = 1;
    const TTextTable Calendar =
        BuildMonthlyReport(LoadDailyCache(*DB, Settings, TBufferSnapshot()), Settings)
            .ToTextTable();
    EXPECT_EQ(Calendar.Rows[0][0], QStringLiteral("2026 Jan"));
}

TEST_F(UsageReportTest, HourlyReportLimitOrderAndExchange)
{
    // Hours are counted through from day 0, so that a distance in hours can cross midnight: 47
    // hours back is hour 11 of Today - 2.
    const int Now = Today * 24 + 10;
    // A limit of 48 hours covers 0 to 47 back, so the row at 48 falls just outside it. Each row
    // holds 7200 bytes in and 3600 out.
    for (int Back : {48, 47, 1, 0}) // hours before now
        Flush(QStringLiteral("alice"), (Now - Back) / 24, (Now - Back) % 24, 3600 * 2, 3600);
    OptionValues.SwapInOut = true;
    TReportSettings Settings;
    Settings.HourlyLimit = 48;
    Settings.ShowTotalOnTop = false;
    const THourlyReport Report = BuildHourlyReport(*DB, Now, Settings);
    ASSERT_EQ(Report.Records.size(), 4u); // three hours and the total
    EXPECT_EQ(Report.Records[0].Day * 24 + Report.Records[0].Hour, Now); // newest first
    EXPECT_EQ(Report.Records[2].Day * 24 + Report.Records[2].Hour, Now - 47);
    // 7200 bytes over 3600 seconds is 2 per second. SwapInOut leaves this incoming rate alone,
    // while the incoming volume below shows the 3600 stored as outgoing.
    EXPECT_EQ(Report.Records[0].RateIn, 2u);      // rates as stored
    EXPECT_EQ(Report.Records[0].VolumeIn, 3600u); // volumes exchanged
    EXPECT_TRUE(Report.Records.back().IsTotal);
    // Three hours of 7200 + 3600 bytes each, 32400 in all.
    EXPECT_EQ(Report.Records.back().VolumeTotal(), 3u * 3 * 3600);
    // The chart: 24 slots per day, oldest day first, the newest hour in the
    // last day's slot 10.
    ASSERT_EQ(Report.ChartIn.size(), 48u);
    // Today - 1 has no rows and takes no slots, so slots 0 to 23 belong to Today - 2 and 24 to 47
    // to today.
    EXPECT_EQ(Report.ChartIn[24 + 10], 2u);
    EXPECT_EQ(Report.ChartIn[24 + 9], 2u);
    EXPECT_EQ(Report.ChartIn[11], 2u); // 47 hours back
    // One entry for each hourly record, in the same newest-first order, and none for the total.
    EXPECT_EQ(Report.Days, (std::vector<int>{Today, Today, Today - 2}));

    // A limit of 0 means no limit: the row 48 hours back returns, which makes four hours and the
    // total.
    Settings.HourlyLimit = 0;
    Settings.ShowTotalOnTop = true;
    const THourlyReport All = BuildHourlyReport(*DB, Now, Settings);
    EXPECT_EQ(All.Records.size(), 5u);
    EXPECT_TRUE(All.Records.front().IsTotal);
    const TTextTable Text = All.Table.ToTextTable();
    EXPECT_EQ(Text.Rows[0].mid(0, 4), (QStringList{QStringLiteral("Total"), {}, {}, {}}));
    // The total now occupies row 0, so the newest hour moves to row 1.
    EXPECT_EQ(Text.Rows[1][1], QStringLiteral("10:00 - 10:59"));
}

TEST_F(UsageReportTest, AtAGlanceSumsBothDirectionsWithTheFactorOnly)
{
    // Swapping must not matter here, since each cell adds both directions; the factor of 2 must.
    OptionValues.SwapInOut = true;
    OptionValues.UsageAdjustment = 2.0;
    Flush(QStringLiteral("alice"), Today, 10, 100, 1);
    Flush(QStringLiteral("alice"), Today - 40, 3, 1000, 0); // off-peak, this year only
    Flush(QStringLiteral("bob"), Today - 3, 10, 7, 0);
    {
        TDBLock Lock(*DB);
        // A dial-up session of 60 seconds with 5 and 6 bytes.
        TRasLogItem Item{QStringLiteral("isp"), QDateTime(QDate(2026, 3, 11), QTime(8, 0)), 60, 5,
                         6};
        DB->LogRasEvent(Item, true);
    }
    const TReportTable Table = BuildAtGlance(*DB, Today, TReportSettings());
    ASSERT_EQ(Table.Groups.size(), 5u);
    // Wraps the first group in a table of its own, so that the row numbers below count within that
    // group.
    const auto All =
        Json(TReportTable{Table.Kind, Table.Columns, Table.ColumnKeys, {Table.Groups[0]}});
    // alice: today, week and month 202; the year adds 30 January's 2000
    EXPECT_EQ(All[0], (std::vector<QString>{QStringLiteral("alice"), QStringLiteral("202"),
                                            QStringLiteral("202"), QStringLiteral("202"),
                                            QStringLiteral("2202")}));
    // 2202 for alice plus 14 for bob, whose 7 bytes are doubled.
    EXPECT_EQ(All[2][4], QStringLiteral("2216")); // the total row
    EXPECT_TRUE(Table.Groups[0].Rows.back().IsTotal);
    // Bob's single row is in hour 10, on-peak, so he has no line in this group.
    EXPECT_EQ(Table.Groups[2].Rows.size(), 2u);             // off-peak: alice and the total
    // 5 + 6 bytes; with the factor it would be 22.
    EXPECT_EQ(Table.Groups[3].Rows[0].Cells[1].Value, 11u); // dial-up, not adjusted
    EXPECT_EQ(Table.Groups[4].Rows[0].Cells[1].Kind, TCellKind::Duration);
}

TEST_F(UsageReportTest, ApplicationsUnknownRowAndDeletion)
{
    // Four programs with traffic of 1, 2, 5 and 0, 8 in total. The one with a NULL name must
    // appear as Unknown.
    Sqlite3(File(), QStringLiteral("INSERT INTO application VALUES ('alice', '/usr/bin/a', 1, 0, "
                                   "NULL), ('alice', NULL, 2, 0, NULL), ('bob', '/usr/bin/b', 5, "
                                   "0, NULL), ('bob', '/USR/BIN/A', 0, 0, NULL);"));
    TReportSettings Settings;
    std::vector<TPerAppItem> Items;
    const TReportTable Table = BuildApplicationsReport(*DB, Settings, &Items);
    const TTextTable Text = Table.ToTextTable();
    // Paths that differ by case are different programs.
    ASSERT_EQ(Text.Rows.size(), 5);
    // Rows run from most to least traffic: 5, 2, 1, 0, then the total.
    EXPECT_EQ(Text.Rows[0][0], QStringLiteral("/usr/bin/b"));
    EXPECT_EQ(Text.Rows[0][4], QStringLiteral("62")); // 5 of 8, the half to even
    EXPECT_EQ(Text.Rows[1][0], QStringLiteral("Unknown"));
    EXPECT_EQ(Text.Rows[3][0], QStringLiteral("/USR/BIN/A"));
    EXPECT_EQ(Text.Rows[4][0], QStringLiteral("Total"));
    EXPECT_EQ(Text.Rows[4][4], QString());
    // Items runs parallel to the rows but keeps the stored name, which is empty where the table
    // shows Unknown.
    EXPECT_TRUE(Items[1].ImageName.isEmpty());

    // The null string selects the rows whose name is NULL. No user is given, so the deletion
    // reaches alice's row and bob's alike.
    DeleteApplications(*DB, {QString(), QStringLiteral("/usr/bin/b")});
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT COUNT(*) FROM application WHERE IMAGE_NAME "
                                             "IS NULL OR IMAGE_NAME = '/usr/bin/b';"))
                  .trimmed(),
              QStringLiteral("0"));
    ClearApplications(*DB);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT COUNT(*) FROM application;")).trimmed(),
              QStringLiteral("0"));
}

TEST_F(UsageReportTest, ResetWritesTheBufferFirstAndEmptiesTheDialupLog)
{
    Flush(QStringLiteral("alice"), Today - 1, 10, 10, 10);
    Flush(QStringLiteral("O'Brien"), Today - 1, 10, 20, 20);
    Sqlite3(File(),
            QStringLiteral("INSERT INTO peer_usage VALUES ('pc2', 'O''Brien', %1, 10, 1, 1, 0), "
                           "('pc2', 'alice', %1, 10, 1, 1, 0); INSERT INTO dialup VALUES ('isp', "
                           "'2026-03-10 10:00:00', 60, 1, 1); INSERT INTO application VALUES "
                           "('O''Brien', '/a', 1, 1, NULL), ('alice', '/a', 1, 1, NULL);")
                .arg(Today - 1));
    {
        // Leaves 500 bytes in and 600 out unwritten. The lock is released at the end of the block,
        // before the reset begins.
        TDBLock Lock(*DB);
        DB->PushDataToBuffer(500, 600, 0, true);
    }
    bool Flushed = false;
    // The callback stands in for the program's own buffer write. It stores the bytes under alice,
    // whom this reset spares, so they can still be counted afterwards.
    ResetStatistics(*DB, QStringLiteral("O'Brien"), [&] {
        Flushed = true;
        Flush(QStringLiteral("alice"), Today, 10, DB->SumIn(), DB->SumOut());
    });
    EXPECT_TRUE(Flushed);
    EXPECT_EQ(DB->SumIn(), 0u);
    // Alice keeps 10 + 500 = 510 and O'Brien's 20 are gone. Both peer rows stay, the dial-up log
    // is emptied although one user was named, and the application list keeps alice alone.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT USER_NAME, SUM(DATA_IN) FROM usage GROUP BY "
                                             "USER_NAME; SELECT COUNT(*) FROM peer_usage; SELECT "
                                             "COUNT(*) FROM dialup; SELECT USER_NAME FROM "
                                             "application;")),
              QStringLiteral("alice|510\n2\n0\nalice"));
    // Another computer's O'Brien is pc2\O'Brien in the reports and stays.
    TReportSettings Settings;
    Settings.UserName = QStringLiteral("O'Brien");
    EXPECT_TRUE(LoadDailyCache(*DB, Settings, TBufferSnapshot()).empty());

    // The period summary went with the rows, and keeps following later
    // deletions: it still agrees with the hourly rows.
    Sqlite3(File(), QStringLiteral("DELETE FROM usage WHERE DAY = %1;").arg(Today - 1));
    // Includes the peer rows, so yesterday still has a line after the local rows of that day have
    // been deleted.
    auto Daily = [&] {
        TReportSettings All;
        All.SyncInstances = true;
        return Json(BuildDailyReport(LoadDailyCache(*DB, All, TBufferSnapshot()), All));
    };
    const auto FromSummary = Daily();
    EXPECT_EQ(FromSummary.size(), 3u); // today, the peer's day, the total
    // Makes the summary stale, so the second call has to work from the hourly rows.
    Sqlite3(File(), QStringLiteral("UPDATE usage_sum_state SET MASK = '';"));
    EXPECT_EQ(Daily(), FromSummary);

    // An empty user name clears all users, peer rows included, and a null callback is accepted.
    // Counts cannot be negative, so a sum of 0 proves each table empty.
    ResetStatistics(*DB, QString(), nullptr);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT (SELECT COUNT(*) FROM usage) + (SELECT "
                                             "COUNT(*) FROM peer_usage) + (SELECT COUNT(*) FROM "
                                             "usage_sum) + (SELECT COUNT(*) FROM application);"))
                  .trimmed(),
              QStringLiteral("0"));
}

TEST(UsageReportHelpers, Caption)
{
    // The last argument decides whether the hour filter is named: hsOffPeak appears with true, and
    // hsOnPeak is left out with false. An empty user name reads as all users.
    EXPECT_EQ(ReportCaption(QStringLiteral("O'Brien"), hsOffPeak, true),
              QStringLiteral("Usage Report for O'Brien: Off-peak"));
    EXPECT_EQ(ReportCaption(QString(), hsOnPeak, false),
              QStringLiteral("Usage Report for All Users Combined"));
}

} // namespace
