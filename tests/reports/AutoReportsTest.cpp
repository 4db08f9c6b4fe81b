// Scheduled reports: the due rule, the table against the sqlite3 tool's sums,
// the documents, and the runner's threads (one run per report at a time, a
// failure leaves the report due, closing ends a transfer that hangs).

#include "../platform/EventLoop.h"
#include "TestUtil.h"

#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "reports/AutoReports.h"
#include "reports/ReportWriter.h"
#include "store/DiskDB.h"

#include <QBuffer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Dates are written as ISO text throughout. A mistyped one gives an invalid QDate, not an error,
// and two invalid dates compare equal, so a typo could let a comparison pass.
QDate D(const char* Text)
{
    return QDate::fromString(QString::fromLatin1(Text), Qt::ISODate);
}

// Day number zero stands for a report that has never run. A fresh ID keeps items apart, which the
// runner's signals and IsRunning rely on. Output and Format keep the type's defaults unless the
// test sets them.
TAutoReportItem Item(int Period, QDate LastRun = DateOfDayNumber(0))
{
    TAutoReportItem R;
    R.ID = QUuid::createUuid();
    R.Period = Period;
    R.LastRun = LastRun;
    return R;
}

TEST(AutoReportDueTest, PeriodsDueDatesAndTheLastRun)
{
    TOptionsGuard Guard;
    OptionValues.WeekStartsOn = 1; // Monday
    // Starting the month in its middle makes the reported months cross both a calendar month and a
    // year, which a start on the 1st would not show.
    OptionValues.MonthStartsOn = 15;
    struct TCase
    {
        int Period;
        const char* Today;
        const char* LastRun; // nullptr: never
        bool Due;
        const char* First; // of the period reported
        const char* Last;
        const char* DueDate;
    };
    // LastRun is matched against the start of the period that holds today, not against a span of
    // days. With weeks from Monday, Sunday the 20th still belongs to the week begun on the 14th,
    // so a last run of the 14th is not due; on Monday the 21st the same value is due and the week
    // 14 to 20 is reported. DueDate is the next period start after today, even in the rows where
    // the report is already due.
    const TCase Cases[] = {
        // Added on a Wednesday: last week at once, then from next Monday.
        {rpWeek, "2026-12-16", nullptr, true, "2026-12-07", "2026-12-13", "2026-12-21"},
        {rpWeek, "2026-12-20", "2026-12-14", false, "2026-12-07", "2026-12-13", "2026-12-21"},
        {rpWeek, "2026-12-21", "2026-12-14", true, "2026-12-14", "2026-12-20", "2026-12-28"},
        {rpDay, "2026-12-16", "2026-12-15", true, "2026-12-15", "2026-12-15", "2026-12-17"},
        {rpDay, "2026-12-16", "2026-12-16", false, "2026-12-15", "2026-12-15", "2026-12-17"},
        // Months from the 15th, across the year's end.
        {rpMonth, "2026-12-16", "2026-11-15", true, "2026-11-15", "2026-12-14", "2027-01-15"},
        {rpMonth, "2027-01-14", "2026-12-15", false, "2026-11-15", "2026-12-14", "2027-01-15"},
        {rpMonth, "2027-01-15", "2026-12-15", true, "2026-12-15", "2027-01-14", "2027-02-15"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Today) + " period " + std::to_string(C.Period));
        const TAutoReportItem R = Item(C.Period, C.LastRun ? D(C.LastRun) : DateOfDayNumber(0));
        EXPECT_EQ(AutoReportIsDue(R, D(C.Today)), C.Due);
        QDate First, Last;
        AutoReportPeriod(R, D(C.Today), First, Last);
        EXPECT_EQ(First, D(C.First));
        EXPECT_EQ(Last, D(C.Last));
        EXPECT_EQ(AutoReportDue(R, D(C.Today)), D(C.DueDate));
    }
}

// A usage file: schema by the program, rows by the sqlite3 tool. Hour 3 is
// unmetered; another computer's user is in it.
class AutoReportTableTest : public ::testing::Test
{
protected:
    // The order matters: the program creates the schema, the tool changes the tariff, the program
    // rebuilds its summary, and then the usage rows go in. The inner scopes close the program's
    // connection before the tool writes to the same file.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "the sqlite3 tool is not installed (Debian package sqlite3)";
        ASSERT_TRUE(Dir.isValid());
        {
            TDiskDB DB(File());
        }
        Sqlite3(File(), QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE HOUR_DAY = 3;"));
        {
            TDiskDB DB(File()); // rebuilds the summary for the new tariff
        }
        QStringList SQL;
        const int First = DayNumber(D("2026-12-05"));
        // Twelve days, 5 to 16 December, surround the week of the 7th to the 13th on both sides,
        // so a range that is one day too wide picks up extra rows and fails.
        for (int Day = First; Day < First + 12; ++Day)
            for (int Hour : {1, 3, 14, 23}) {
                // The doubled quote is SQL's escape for the apostrophe in the name, which later
                // has to survive into the CSV and HTML. The incoming volume depends on both day
                // and hour, so mixing up rows changes the sums.
                SQL << QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                                      "DIALUP_DURATION) VALUES ('O''Brien', %1, %2, %3, %4, 0);")
                           .arg(Day)
                           .arg(Hour)
                           .arg(1000003LL * Day + Hour)
                           .arg(7 * Hour + 1);
                // Every third day also gets rows from the other computer. Five thousand million
                // does not fit in 32 bits, so a narrow counter on the way would show as a wrong
                // sum. The daily test needs 9 December to be one of these days and asserts it by
                // expecting three users.
                if (Day % 3 == 0)
                    SQL << QStringLiteral(
                               "INSERT INTO peer_usage (COMP_NAME, USER_NAME, DAY, HOUR, "
                               "DATA_IN, DATA_OUT, DIALUP_DURATION) VALUES ('PC-1', "
                               "'zo\u00eb', %1, %2, 5000000000, %3, 0);")
                               .arg(Day)
                               .arg(Hour)
                               .arg(Hour);
            }
        // A user with one small row on one day, easy to follow by hand through the daily test.
        SQL << QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                              "DIALUP_DURATION) VALUES ('alice', %1, 10, 42, 43, 0);")
                   .arg(DayNumber(D("2026-12-09")));
        // The statements carry their own semicolons, so they are joined without a separator and
        // run in one call of the tool.
        Sqlite3(File(), SQL.join(QString()));
    }

    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }

    // USER|DAY|IN|OUT lines of the metered hours, as the sqlite3 tool sums them.
    QStringList Reference(const QDate& First, const QDate& Last) const
    {
        // The ordering by user and day is part of the expectation, since the lists are compared
        // line by line. Filtering on the status leaves out hour 3.
        return Sqlite3(File(),
                       QStringLiteral("SELECT USER_NAME, DAY, SUM(DATA_IN), SUM(DATA_OUT) FROM "
                                      "total_usage_with_status WHERE DAY BETWEEN %1 AND %2 AND "
                                      "STATUS IN ('P', 'N') GROUP BY 1, 2 ORDER BY 1, 2")
                           .arg(DayNumber(First))
                           .arg(DayNumber(Last)))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TOptionsGuard Guard;
    // Holds the database and the report files, and removes them when the fixture is destroyed.
    QTemporaryDir Dir;
};

// Turns the first group into the same USER|DAY|IN|OUT form as Reference. The day is taken from the
// cell's Value, its number, because its Text would be a formatted date. The total row is skipped
// as the tool's query has none. The caller must have checked that a group exists.
QStringList RowLines(const TReportTable& Table)
{
    QStringList Lines;
    for (const TReportRow& Row : Table.Groups.front().Rows)
        if (!Row.IsTotal)
            Lines << QStringLiteral("%1|%2|%3|%4")
                         .arg(Row.Cells[0].Text)
                         .arg(Row.Cells[1].Value)
                         .arg(Row.Cells[2].Value)
                         .arg(Row.Cells[3].Value);
    return Lines;
}

TEST_F(AutoReportTableTest, RowsAgreeWithTheToolWithAndWithoutTheSummary)
{
    OptionValues.WeekStartsOn = 1;
    const QDate Today = D("2026-12-16");
    // The current summary has to come first: the update in the second pass stays in the file.
    for (const bool Stale : {false, true}) {
        SCOPED_TRACE(Stale ? "stale summary" : "current summary");
        if (Stale)
            // A tariff change not yet rebuilt into the summary: the views
            // answer, with the new statuses.
            Sqlite3(File(), QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE HOUR_DAY = 14 "
                                           "AND WEEK_DAY = 2;"));
        TDiskDB DB(File(), TOpenMode::omReadOnly);
        {
            // The lock covers the check alone and is released at the brace, before the table is
            // built. The assertion proves that the pass really tests the path it names; a
            // read-only opening must not have rebuilt the summary.
            TDBLock Lock(DB);
            ASSERT_EQ(DB.SummaryCurrent(), !Stale);
        }
        TUsageTotals Month;
        const TReportTable Table = BuildAutoReportTable(DB, rpWeek, Today, &Month);
        ASSERT_EQ(Table.Groups.size(), 1u); // no month row for a weekly report
        const QStringList Expected = Reference(D("2026-12-07"), D("2026-12-13"));
        // Without this, two empty lists would compare equal and the test would prove nothing.
        ASSERT_FALSE(Expected.isEmpty());
        EXPECT_EQ(RowLines(Table), Expected);
        EXPECT_EQ(Table.Groups.front().Caption,
                  QLocale().toString(D("2026-12-07"), QLocale::ShortFormat) + QLatin1Char('-') +
                      QLocale().toString(D("2026-12-13"), QLocale::ShortFormat));
        const TReportRow& Total = Table.Groups.front().Rows.back();
        ASSERT_TRUE(Total.IsTotal);
        // The tool sums the whole week in one go, so the total row is checked independently of the
        // rows above it.
        EXPECT_EQ(QString::number(Total.Cells[2].Value),
                  Sqlite3(File(), QStringLiteral("SELECT SUM(DATA_IN) FROM total_usage_with_status "
                                                 "WHERE DAY BETWEEN %1 AND %2 AND STATUS <> 'I'")
                                      .arg(DayNumber(D("2026-12-07")))
                                      .arg(DayNumber(D("2026-12-13")))));
        EXPECT_EQ(Total.Cells[4].Value, Total.Cells[2].Value + Total.Cells[3].Value);
    }
}

TEST_F(AutoReportTableTest, DailyDocumentsInBytesAndInVolumesWithTheMonthRow)
{
    OptionValues.UsageAdjustment = 2.0;
    OptionValues.SwapInOut = true;
    TDiskDB DB(File(), TOpenMode::omReadOnly);
    // The caller supplies the month's figures, and they are expected in the document unchanged:
    // neither the doubling nor the exchange set above is applied to them again.
    TUsageTotals Month;
    Month.DataIn = 123456789;
    Month.DataOut = 5;
    Month.PeriodName = QStringLiteral("December 2026");
    const QDate Today = D("2026-12-10"); // reports 9 December
    const int Day = DayNumber(D("2026-12-09"));
    // Adjusted and exchanged as every total of the program.
    const QStringList Reference =
        Sqlite3(File(), QStringLiteral("SELECT USER_NAME, 2 * SUM(DATA_OUT), 2 * SUM(DATA_IN) "
                                       "FROM total_usage_with_status WHERE DAY = %1 AND STATUS "
                                       "<> 'I' GROUP BY 1 ORDER BY 1")
                            .arg(Day))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(Reference.size(), 3); // O'Brien, PC-1\zoë, alice

    // The C locale: a comma as the separator, a fixed date form.
    struct TLocaleGuard
    {
        QLocale Saved;
        ~TLocaleGuard() { QLocale::setDefault(Saved); }
    } LocaleGuard;
    QLocale::setDefault(QLocale::c());
    OptionValues.VolumeUnit = 4;
    const QString Date = QLocale().toString(D("2026-12-09"), QLocale::ShortFormat);
    QStringList Expected;
    for (const QString& Line : Reference) {
        const QStringList F = Line.split(QLatin1Char('|'));
        // For alice, 42 in and 43 out become 86 and 84 after exchange and doubling, so her line
        // ends in 86,84,170 and a comma. The four-argument call fills its places in one pass, so a
        // percent sign in a name could not be taken for a place.
        Expected << QStringLiteral("\"%1\",\"%2\",%3,%4,%5,")
                        .arg(F[0], Date, F[1], F[2])
                        .arg(F[1].toLongLong() + F[2].toLongLong());
    }
    const QString CSV = QString::fromUtf8(BuildAutoReport(DB, rfCSV, rpDay, Today, &Month));
    for (const QString& Line : Expected)
        EXPECT_TRUE(CSV.contains(Line)) << Line.toStdString() << "\n" << CSV.toStdString();
    EXPECT_TRUE(
        CSV.contains(QStringLiteral("\"This month\",\"December 2026\",123456789,5,123456794,")))
        << CSV.toStdString();

    OptionValues.VolumeUnit = 0;
    const QString HTML = QString::fromUtf8(BuildAutoReport(DB, rfHTM, rpDay, Today, &Month));
    // FormatVolume reads the same unit option as the document, so it is called after the option is
    // set. The raw number must then be gone from the page.
    EXPECT_TRUE(HTML.contains(FormatVolume(123456789))) << HTML.toStdString();
    EXPECT_FALSE(HTML.contains(QStringLiteral("123456789")));
    // Both spellings of the apostrophe are valid in HTML text, so either is accepted.
    EXPECT_TRUE(HTML.contains(QStringLiteral("O&#39;Brien")) ||
                HTML.contains(QStringLiteral("O'Brien")));
}

TEST_F(AutoReportTableTest, RunToAFileReplacesItAndAMissingFolderIsAnError)
{
    TDiskDB DB(File(), TOpenMode::omReadOnly);
    TAutoReportItem R = Item(rpWeek);
    R.Output = rtFile;
    R.Format = rfCSV;
    R.Target = Dir.filePath(QStringLiteral("week.csv"));
    const QDate Today = D("2026-12-16");
    {
        // The scope closes the old file, which flushes its text to disk before the run replaces
        // it.
        QFile Old(R.Target);
        ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
        Old.write("old report");
    }
    QString Error;
    ASSERT_TRUE(RunAutoReport(DB, R, Today, TMailSettings(), &Error)) << Error.toStdString();
    QFile Saved(R.Target);
    ASSERT_TRUE(Saved.open(QIODevice::ReadOnly));
    // Comparing the whole content also shows that nothing of the old text was left behind or
    // appended to.
    EXPECT_EQ(Saved.readAll(), BuildAutoReport(DB, rfCSV, rpWeek, Today));

    R.Target = Dir.filePath(QStringLiteral("no/such/folder/week.csv"));
    EXPECT_FALSE(RunAutoReport(DB, R, Today, TMailSettings(), &Error));
    // The message has to name the path, so that the user can tell which report's target failed.
    EXPECT_TRUE(Error.contains(R.Target)) << Error.toStdString();
}

// The runner on the real event loop, with a file report, a server that never
// answers and a port where nobody listens.
class AutoReportRunnerTest : public AutoReportTableTest
{
protected:
    void SetUp() override
    {
        // A skip or failed assertion in the base returns from the base's SetUp alone, so the next
        // line still runs; the test body does not.
        AutoReportTableTest::SetUp();
        EnsureCoreApplication();
    }
};

TEST_F(AutoReportRunnerTest, OneRunAtATimeFailuresStayDueAndClosingEndsAHangingSend)
{
    const QDate Today = D("2026-12-16");
    OptionValues.WeekStartsOn = 1;
    // Accepts the connection and never greets: the send waits for the server.
    QTcpServer Silent;
    ASSERT_TRUE(Silent.listen(QHostAddress::LocalHost));
    // A port that was free a moment ago refuses at once.
    quint16 ClosedPort = 0;
    {
        QTcpServer Probe;
        ASSERT_TRUE(Probe.listen(QHostAddress::LocalHost));
        ClosedPort = Probe.serverPort();
    }
    TAutoReportItem ToFile = Item(rpWeek);
    ToFile.Output = rtFile;
    ToFile.Target = Dir.filePath(QStringLiteral("r.htm"));
    // Output stays at its default, which sends by mail, so Target is an address here and not a
    // path.
    TAutoReportItem Hanging = Item(rpDay);
    Hanging.Target = QStringLiteral("admin@example.test");
    // The runner's results are read back from this global list, index 0 for the file and 1 for the
    // mail. The local items serve for their IDs and the target.
    OptionValues.AutoReports = {ToFile, Hanging};
    OptionValues.EmailServer = QStringLiteral("127.0.0.1:%1").arg(Silent.serverPort());

    // Declared outside the runner's scope because the handler holds a reference to it and may be
    // called until the runner is gone.
    std::vector<std::pair<QUuid, bool>> Finished;
    {
        TAutoReportRunner Runner(File());
        QObject::connect(&Runner, &TAutoReportRunner::Finished,
                         [&Finished](const QUuid& ID, bool Success, const QString&) {
                             Finished.emplace_back(ID, Success);
                         });
        Runner.RunDue(Today, TUsageTotals());
        // Neither report has ever run, so both are due and both count as running as soon as RunDue
        // returns.
        EXPECT_EQ(Runner.Running(), 2);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Finished.empty(); }));
        ASSERT_EQ(Finished.size(), 1u);
        EXPECT_EQ(Finished[0], std::make_pair(ToFile.ID, true));
        // A success stores the start of the current week, the 14th, and not today, the 16th. The
        // report is therefore due again on Monday the 21st.
        EXPECT_EQ(OptionValues.AutoReports[0].LastRun, D("2026-12-14"));
        EXPECT_TRUE(QFile::exists(ToFile.Target));

        // The next minutes: the file report is done for the week, the mail
        // still hangs and is not started a second time.
        for (int Minute = 0; Minute < 3; ++Minute) {
            Runner.RunDue(Today, TUsageTotals());
            EXPECT_EQ(Runner.Running(), 1);
            EXPECT_TRUE(Runner.IsRunning(Hanging.ID));
        }
        // Waiting for the connection to arrive makes sure that closing meets a transfer under way,
        // not one that has yet to connect.
        ASSERT_TRUE(ProcessEventsUntil([&] { return Silent.hasPendingConnections(); }));
    } // closing cancels the transfer instead of waiting out its time-out
    // A cancelled transfer does not count as a run, so the report is still marked as never run.
    EXPECT_EQ(OptionValues.AutoReports[1].LastRun, DateOfDayNumber(0));

    // A refused connection: reported, and the report stays due.
    OptionValues.EmailServer = QStringLiteral("127.0.0.1:%1").arg(ClosedPort);
    // The file report's earlier entry would end the wait below at once and be taken for the new
    // result.
    Finished.clear();
    TAutoReportRunner Runner(File());
    QObject::connect(&Runner, &TAutoReportRunner::Finished,
                     [&Finished](const QUuid& ID, bool Success, const QString&) {
                         Finished.emplace_back(ID, Success);
                     });
    // The file report's last run was kept in the options, so this second runner starts the mail
    // alone.
    Runner.RunDue(Today, TUsageTotals());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Finished.empty(); }));
    EXPECT_EQ(Finished[0], std::make_pair(Hanging.ID, false));
    EXPECT_EQ(OptionValues.AutoReports[1].LastRun, DateOfDayNumber(0));
    EXPECT_TRUE(AutoReportIsDue(OptionValues.AutoReports[1], Today));
    // The failed run has been dropped from the running ones, so a later RunDue is free to try the
    // report again.
    EXPECT_EQ(Runner.Running(), 0);
}

} // namespace
