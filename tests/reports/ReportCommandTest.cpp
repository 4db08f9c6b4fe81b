/*
 * Checks the usage summary report against small SQLite databases whose contents are known exactly.
 * The fixture builds a version-3 file in a temporary directory, stops the clock on a Thursday
 * afternoon and fixes the week and month starts, so the period borders do not depend on the day of
 * the run. Two tests call the report inside the test process and read its JSON or text. The last
 * one starts the program as a child process and looks at its exit codes and standard error. The
 * clock and OptionValues are shared state, so they must be set before a report runs.
 */
#include "TestUtil.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "reports/ReportCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A version-3 usage database written with the sqlite3 tool alone, as another
// program (or an older Tallbex) leaves it: no period summary.
const char* const Version3Schema = R"(
CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL,PRIMARY KEY (USER_NAME, DAY, HOUR));
CREATE TABLE dialup (CONN_NAME VARCHAR(256) NOT NULL, SINCE DATETIME NOT NULL, DURATION INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL);
CREATE TABLE peer_usage (COMP_NAME VARCHAR(64) NOT NULL, USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL,HOUR INTEGER DEFAULT 0 NOT NULL CHECK (HOUR BETWEEN 0 AND 23), DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL,PRIMARY KEY (COMP_NAME, USER_NAME, DAY, HOUR));
CREATE VIEW total_usage AS SELECT USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM usage UNION ALL SELECT COMP_NAME || '\' || USER_NAME AS USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM peer_usage;
CREATE TABLE hour (WEEK_DAY INTEGER NOT NULL CHECK (WEEK_DAY BETWEEN 0 AND 6),HOUR_DAY INTEGER NOT NULL CHECK (HOUR_DAY BETWEEN 0 AND 23),STATUS CHAR(1) NOT NULL CHECK (STATUS IN ('P', 'N', 'I')),PRIMARY KEY (WEEK_DAY, HOUR_DAY));
WITH RECURSIVE d(w) AS (SELECT 0 UNION ALL SELECT w + 1 FROM d WHERE w < 6), h(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM h WHERE x < 23)
INSERT INTO hour SELECT w, x, CASE WHEN x BETWEEN 1 AND 5 THEN 'I' WHEN x BETWEEN 9 AND 23 THEN 'P' ELSE 'N' END FROM d, h;
CREATE VIEW usage_with_status AS SELECT u.*, h.STATUS FROM usage u INNER JOIN hour h ON strftime('%w', '1899-12-30', '+' || u.DAY || ' days') = h.WEEK_DAY AND u.HOUR = h.HOUR_DAY;
CREATE VIEW total_usage_with_status AS SELECT u.*, h.STATUS FROM total_usage u INNER JOIN hour h ON strftime('%w', '1899-12-30', '+' || u.DAY || ' days') = h.WEEK_DAY AND u.HOUR = h.HOUR_DAY;
CREATE TABLE application (USER_NAME TEXT NOT NULL, IMAGE_NAME TEXT, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, LAST_USED DATETIME, PRIMARY KEY(USER_NAME, IMAGE_NAME));
CREATE TABLE event (EVENT_DATE DATETIME NOT NULL, EVENT_TYPE CHAR(1) NOT NULL);
PRAGMA user_version = 3;
)";

// GoogleTest builds a new fixture object for each test, so rows inserted by one test cannot reach
// another.
class ReportCommandTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so no test goes on without
    // its directory.
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // With 1 the week starts on Monday: for Thursday 10 December the expected week is 7 to 13
        // December.
        OptionValues.WeekStartsOn = 1;
        OptionValues.MonthStartsOn = 1;
        SetCurrentClock(&Clock);
        // The script also fills the hour table, 7 x 24 = 168 rows. On each weekday hours 1 to 5
        // get 'I', 9 to 23 get 'P', and 0 and 6 to 8 get 'N'; the expected sums below rest on this
        // split.
        Sqlite3(File(), QString::fromLatin1(Version3Schema));
    }
    // The current clock points into this fixture, so it must be reset before the fixture and its
    // Clock are destroyed.
    void TearDown() override { SetCurrentClock(nullptr); }

    // The report is given the directory alone, so this must be the file name it looks for there.
    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }
    // Runs the report in this process, where the fake clock and OptionValues apply. The streams
    // append to the two strings, so callers pass fresh ones.
    int Run(const QStringList& Arguments, QString& Output, QString& Errors)
    {
        QTextStream Out(&Output), Err(&Errors);
        return RunReportCommand(Arguments, Out, Err);
    }
    // Extra follows the fixed arguments, so a test can add filters such as --hours. A failing run
    // is recorded but does not stop the test; output that is not JSON gives an empty object, whose
    // sums are all 0.
    QJsonObject Json(const QStringList& Extra = {})
    {
        QString Output, Errors;
        EXPECT_EQ(Run(QStringList{QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("summary"),
                                  QStringLiteral("--format"), QStringLiteral("json")} +
                          Extra,
                      Output, Errors),
                  0)
            << Errors.toStdString();
        // The raw text is kept because it shows the digits as printed, before a JSON parser has
        // touched them.
        LastOutput = Output;
        return QJsonDocument::fromJson(Output.toUtf8()).object();
    }
    // Returns received, sent and dial-up seconds in that order. A missing key counts as 0, so a
    // wrong key shows up as a wrong sum.
    static std::vector<qint64> Sums(const QJsonObject& Period)
    {
        return {Period[QStringLiteral("received")].toInteger(),
                Period[QStringLiteral("sent")].toInteger(),
                Period[QStringLiteral("dialup_seconds")].toInteger()};
    }

    QTemporaryDir Dir;
    // Thursday 10 December 2026, 14:20.
    TFakeClock Clock{QDateTime(QDate(2026, 12, 10), QTime(14, 20))};
    TOptionsGuard Options;
    QString LastOutput;
};

// The periods nest, and each border has a row on both sides of it. The amounts use different
// decimal places, so a wrong total shows which row was wrongly counted or left out.
TEST_F(ReportCommandTest, SummaryOfAHandBuiltFileFollowsThePeriodAndTariffRules)
{
    // Days are stored as whole numbers, so neighbouring days are plain arithmetic: Thu - 3 is
    // Monday 7 December and Thu - 4 is Sunday 6 December, the last day of the week before.
    const int Thu = DayNumber(QDate(2026, 12, 10));
    const int Mon = Thu - 3, SunBefore = Thu - 4, Dec1 = DayNumber(QDate(2026, 12, 1));
    const int Nov30 = Dec1 - 1, Jan1 = DayNumber(QDate(2026, 1, 1)), Dec31Before = Jan1 - 1;
    // Each arg call replaces every occurrence of the lowest marker left, so one Thu fills all the
    // %1 places and the calls must stay in the order %1 to %7.
    Sqlite3(File(),
            QStringLiteral(
                "INSERT INTO usage VALUES "
                // today: an on-peak, an off-peak and an unmetered hour
                "('ann', %1, 14, 1000, 100, 10), ('ann', %1, 7, 2000, 200, 20), ('ann', %1, 3, "
                "999999, 999999, 999), ('bob', %1, 10, 4000, 400, 0),"
                // this week (Monday) and last week (Sunday)
                "('ann', %2, 12, 10000, 1000, 0), ('ann', %3, 12, 20000, 2000, 0),"
                // the month's first day and the day before it
                "('ann', %4, 0, 100000, 10000, 0), ('ann', %5, 23, 200000, 20000, 0),"
                // the year's first day and the day before it
                "('ann', %6, 12, 1000000, 100000, 0), ('ann', %7, 12, 9007199254740993, 1, 0);"
                "INSERT INTO peer_usage VALUES ('pc1', 'carl', %1, 14, 5, 5, 5);")
                .arg(Thu)
                .arg(Mon)
                .arg(SunBefore)
                .arg(Dec1)
                .arg(Nov30)
                .arg(Jan1)
                .arg(Dec31Before));
    // Taken after the inserts and before the first report, to be compared once all the reports
    // have run.
    const QString SchemaBefore =
        Sqlite3(File(), QStringLiteral("SELECT group_concat(name) FROM sqlite_master"));

    const QJsonObject All = Json();
    using V = std::vector<qint64>;
    // 1000 + 2000 + 4000 = 7000 for both users; the 999999 of hour 3 has status 'I' and stays out.
    EXPECT_EQ(Sums(All[QStringLiteral("today")].toObject()), (V{7000, 700, 30}));
    EXPECT_EQ(Sums(All[QStringLiteral("week")].toObject()), (V{17000, 1700, 30}));
    // Adds Sunday's 20000 and the 100000 of 1 December to the week's 17000. Sunday is outside the
    // week but inside the month.
    EXPECT_EQ(Sums(All[QStringLiteral("month")].toObject()), (V{137000, 13700, 30}));
    // Adds 200000 of 30 November and 1000000 of 1 January: 137000 + 1200000 = 1337000.
    EXPECT_EQ(Sums(All[QStringLiteral("year")].toObject()), (V{1337000, 133700, 30}));
    // Exact integers: 2^53 + 1 would not survive a trip through a double.
    EXPECT_TRUE(LastOutput.contains(QStringLiteral("\"since\": {\"period\": \"12/31/25\", "
                                                   "\"received\": 9007199256077993")))
        << LastOutput.toStdString();
    // Last 24 hours: Wednesday 14:00 to Thursday 14:00.
    EXPECT_EQ(Sums(All[QStringLiteral("last_hours")].toObject()), (V{7000, 700, 30}));
    EXPECT_EQ(All[QStringLiteral("today")].toObject()[QStringLiteral("period")].toString(),
              QStringLiteral("December 10, 2026"));
    EXPECT_EQ(All[QStringLiteral("week")].toObject()[QStringLiteral("period")].toString(),
              QStringLiteral("December, 07 2026 - December, 13 2026"));
    EXPECT_EQ(All[QStringLiteral("last_hours")].toObject()[QStringLiteral("period")].toString(),
              QStringLiteral("Last 24 hours"));

    // On-peak keeps status 'P': hour 14 with 1000 and bob's hour 10 with 4000.
    const QJsonObject On = Json({QStringLiteral("--hours"), QStringLiteral("on")});
    EXPECT_EQ(Sums(On[QStringLiteral("today")].toObject()), (V{5000, 500, 10}));
    // Off-peak keeps status 'N': 2000 from hour 7 today and 100000 from hour 0 on 1 December.
    const QJsonObject Off = Json({QStringLiteral("--hours"), QStringLiteral("off")});
    EXPECT_EQ(Sums(Off[QStringLiteral("month")].toObject()), (V{102000, 10200, 20}));
    const QJsonObject Bob = Json({QStringLiteral("--user"), QStringLiteral("bob")});
    EXPECT_EQ(Sums(Bob[QStringLiteral("today")].toObject()), (V{4000, 400, 0}));
    EXPECT_EQ(Sums(Bob[QStringLiteral("since")].toObject()), (V{4000, 400, 0}));

    // With this option on, peer_usage counts too, so carl's 5 is added to each of today's three
    // sums.
    OptionValues.SyncInstances = true;
    EXPECT_EQ(Sums(Json()[QStringLiteral("today")].toObject()), (V{7005, 705, 35}));
    // A peer's user is named computer, backslash, user, as the total_usage view joins them.
    EXPECT_EQ(
        Sums(Json({QStringLiteral("--user"), QStringLiteral("pc1\\carl")})[QStringLiteral("today")]
                 .toObject()),
        (V{5, 5, 5}));

    // The report only read the file.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("PRAGMA user_version")), QStringLiteral("3"));
    // Compares names, so a table or view added by a report, such as a period summary, would show
    // here.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT group_concat(name) FROM sqlite_master")),
              SchemaBefore);
}

// The database has no usage rows here, so this also checks that empty periods keep their titles.
TEST_F(ReportCommandTest, TextLayoutListsEveryPeriod)
{
    QString Output, Errors;
    ASSERT_EQ(
        Run({QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("summary")}, Output, Errors),
        0);
    for (const char* Title :
         {"Today", "This week", "This month", "This year", "Since", "Last hours"})
        EXPECT_TRUE(Output.contains(QLatin1String(Title))) << Title;
}

// The real program: exit codes and one-line errors.
TEST_F(ReportCommandTest, ProgramReportsErrorsWithExitCodes)
{
    // The variable must be set by whoever runs the tests. Without it the path becomes
    // /tallbex-report and the check below stops the test, printing that path.
    const QString Program =
        qEnvironmentVariable("TALLBEX_BIN_DIR") + QStringLiteral("/tallbex-report");
    ASSERT_TRUE(QFile::exists(Program)) << Program.toStdString();
    // The child has its own memory, so the fake clock and OptionValues do not reach it; that is
    // why no amounts are compared here. Err is replaced on each call.
    auto Start = [&](const QStringList& Arguments, QString& Err) {
        QProcess Process;
        Process.start(Program, Arguments);
        EXPECT_TRUE(Process.waitForFinished(30000));
        Err = QString::fromUtf8(Process.readAllStandardError());
        return Process.exitCode();
    };
    QTemporaryDir Empty;
    QString Err;
    EXPECT_EQ(Start({QStringLiteral("--db-dir"), Empty.path(), QStringLiteral("summary")}, Err), 1);
    EXPECT_TRUE(Err.startsWith(QStringLiteral("tallbex-report: no usage database at ")));
    EXPECT_EQ(Err.count(QLatin1Char('\n')), 1);
    // SQLite creates a missing file by default when it opens one, so a failed report must be shown
    // to leave none behind.
    EXPECT_FALSE(QFile::exists(Empty.filePath(QStringLiteral("Tallbex.db"))));

    // A file filled with 'x' lacks the SQLite header. It must be closed before the child starts,
    // or the bytes could still sit in the buffer.
    QFile Junk(Empty.filePath(QStringLiteral("Tallbex.db")));
    ASSERT_TRUE(Junk.open(QIODevice::WriteOnly));
    Junk.write(QByteArray(4096, 'x'));
    Junk.close();
    EXPECT_EQ(Start({QStringLiteral("--db-dir"), Empty.path(), QStringLiteral("summary")}, Err), 1);
    EXPECT_EQ(Err.count(QLatin1Char('\n')), 1) << Err.toStdString();
    EXPECT_TRUE(Err.contains(QStringLiteral("not a database"))) << Err.toStdString();

    // Wrong arguments give 2, against 1 for a database that cannot be used. These runs use the
    // good database, so the arguments alone cause the code.
    EXPECT_EQ(Start({QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("yearly")}, Err), 2);
    EXPECT_EQ(Start({QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("summary"),
                     QStringLiteral("--format"), QStringLiteral("xml")},
                    Err),
              2);
    // The same database with valid arguments gives 0, which confirms that the two runs above
    // failed on their arguments.
    EXPECT_EQ(Start({QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("summary"),
                     QStringLiteral("--format"), QStringLiteral("json")},
                    Err),
              0)
        << Err.toStdString();
}

} // namespace
