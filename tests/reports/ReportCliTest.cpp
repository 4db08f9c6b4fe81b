// tallbex-report as a user runs it, on a file whose rows were written by the
// sqlite3 tool: every report's numbers against sums the sqlite3 tool works out
// from the plain tables and the status views.

#include "TestUtil.h"

#include "ExpectedHTML.h"

#include "core/DateTimeText.h"
#include "store/DiskDB.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// The apostrophe is the point of these names: it has to survive SQL quoting, the command line,
// JSON, CSV and HTML. In the view that adds the other computers, a peer's user appears as
// computer, backslash, user, so the two O'Briens stay separate users.
const QString OBrien = QStringLiteral("O'Brien");
const QString PeerOBrien = QStringLiteral("LAPTOP\\O'Brien");
const QString BobsIsp = QStringLiteral("Bob's ISP");

// Only the fixture's own constant texts go through here: the sqlite3 tool
// takes no bound values.
QString Literal(const QString& Text)
{
    // Doubles each apostrophe and wraps the text in quotes, so O'Brien becomes 'O''Brien'. The
    // replacement works on a copy because replace changes the string it is called on.
    return QLatin1Char('\'') + QString(Text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// Day numbers count days, with day 0 at 1899-12-30 as the SQL of DayTable spells out. Dates in
// this form sort as text in calendar order, which the BETWEEN comparisons in Glance rely on.
QString DateText(int Day)
{
    return DateOfDayNumber(Day).toString(QStringLiteral("yyyy-MM-dd"));
}

// The rows the sqlite3 tool printed, cells split at its "|" separator.
QList<QStringList> Rows(const QString& Output)
{
    QList<QStringList> Result;
    // Skipping empty parts drops the piece after the last line end. Within a line empty cells are
    // kept, so a NULL, which the tool prints as nothing, does not move the cells after it. A value
    // holding "|" or a line end would break the split; the fixture writes none.
    for (const QString& Line : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Result.append(Line.split(QLatin1Char('|')));
    return Result;
}

// A JSON value as text with integers exact and members sorted, so expected and
// printed values compare, and a failure shows both whole.
QString Canon(const QJsonValue& Value)
{
    switch (Value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return Value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double D = Value.toDouble();
        // Whole numbers go through the integer form because QString::number on a double keeps six
        // significant digits: 5000001 and 5000002 would both read 5e+06 and a wrong sum would
        // pass.
        return D == std::floor(D) ? QString::number(Value.toInteger()) : QString::number(D);
    }
    case QJsonValue::String:
        // Nothing inside the string is escaped, since the text is only compared and searched. The
        // search for "LAPTOP\O'Brien" in the glance test therefore looks for a single backslash.
        return QLatin1Char('"') + Value.toString() + QLatin1Char('"');
    case QJsonValue::Array: {
        QStringList Items;
        for (const QJsonValue& Item : Value.toArray())
            Items << Canon(Item);
        // One item to a line lets a failed comparison of two long tables point at the rows that
        // differ.
        return QLatin1Char('[') + Items.join(QStringLiteral(",\n ")) + QLatin1Char(']');
    }
    case QJsonValue::Object: {
        const QJsonObject Object = Value.toObject();
        QStringList Members;
        // QJsonObject iterates in key order, whatever order the members were inserted or printed
        // in, so member order never causes a difference.
        for (auto It = Object.begin(); It != Object.end(); ++It)
            Members << It.key() + QLatin1Char('=') + Canon(It.value());
        return QLatin1Char('{') + Members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    case QJsonValue::Undefined:
        // An undefined value gets a text of its own, distinct from null, so a lookup that found
        // nothing cannot pass for a null the report really printed.
        break;
    }
    return QStringLiteral("undefined");
}

// The members of Actual that Expected names: the reports may add members
// (a week's caption) that the reference has no opinion on.
QJsonValue Pick(const QJsonValue& Actual, const QJsonValue& Expected)
{
    if (Expected.isArray() && Actual.isArray()) {
        QJsonArray Result;
        const QJsonArray A = Actual.toArray(), E = Expected.toArray();
        // The loop runs over the actual rows, not the expected ones. Surplus rows are kept whole
        // and absent rows stay absent, so a wrong row count still shows in the comparison.
        for (qsizetype i = 0; i < A.size(); ++i)
            Result.append(i < E.size() ? Pick(A[i], E[i]) : A[i]);
        return Result;
    }
    if (Expected.isObject() && Actual.isObject()) {
        QJsonObject Result;
        const QJsonObject A = Actual.toObject(), E = Expected.toObject();
        // Inserting an undefined value into a QJsonObject leaves the key out. A member the report
        // lacks is thus missing from the result too, and the comparison fails even where the
        // expected value is null.
        for (auto It = E.begin(); It != E.end(); ++It)
            Result.insert(It.key(), A.contains(It.key()) ? Pick(A[It.key()], It.value())
                                                         : QJsonValue(QJsonValue::Undefined));
        return Result;
    }
    return Actual;
}

// Both sides become std::string because gtest prints those readably. Expected is evaluated twice,
// so it should be an expression without side effects.
#define EXPECT_JSON(Actual, Expected)                                                              \
    EXPECT_EQ(Canon(Pick(Actual, Expected)).toStdString(), Canon(Expected).toStdString())

// Outcome of one run of the program. Out stays as raw bytes because the CSV and HTML tests compare
// the byte order mark and the line ends as well; Err is decoded, as it is only searched as text.
struct TRun
{
    // Stays -1 when the program did not finish or crashed, a value none of the tests expects, so
    // such a run fails the caller's check as well.
    int Code = -1;
    QByteArray Out;
    QString Err;
};

// The program in an English locale, whatever the machine's.
TRun RunReport(const QStringList& Arguments)
{
    QProcess Process;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the separate LC_ variables the machine may have set. LANGUAGE is removed
    // further down because it can still choose another language for messages when LC_ALL is set.
    Env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    Env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    Env.remove(QStringLiteral("LANGUAGE"));
    Process.setProcessEnvironment(Env);
    Process.start(BuiltProgram(QStringLiteral("tallbex-report")), Arguments);
    TRun Run;
    // False means the minute ran out or the program could not be started at all; errorString tells
    // which. After kill, the second wait collects the process so that it is not still running when
    // the QProcess object is destroyed.
    if (!Process.waitForFinished(60000)) {
        ADD_FAILURE() << "tallbex-report did not finish: " << Process.errorString().toStdString();
        Process.kill();
        Process.waitForFinished();
        return Run;
    }
    // After a crash exitCode means nothing, so it is replaced by -1 rather than risk matching an
    // expected code.
    Run.Code = Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    Run.Out = Process.readAllStandardOutput();
    Run.Err = QString::fromUtf8(Process.readAllStandardError());
    return Run;
}

// Settings of a run, as the resident program stores them in the file.
struct TVariant
{
    // Becomes the last part of the test's name, where gtest takes only letters, digits and
    // underscores.
    const char* Name;
    bool Sync;         // Main/SyncInstances
    bool StaleSummary; // the tariff changed after the rows were written
    int Factor;        // Usage/UsageAdjustment (whole, so sums stay exact)
    bool Swap;         // Main/SwapInOut
    bool Descending;   // Usage/DescendingOrderInReports
};

// gtest finds this through the type's namespace and uses it to describe the parameter. Without it
// the struct would be dumped as bytes, including a pointer that changes between runs.
void PrintTo(const TVariant& Variant, std::ostream* Stream)
{
    *Stream << Variant.Name;
}

// Two bundles of settings, each with a current and with a stale summary. In the second bundle the
// other four settings are flipped together, so a failure there can come from any of them. The
// format and error tests use the first entry and depend on its newest-first order, its total on
// top and its factor of 1.
const TVariant Variants[] = {
    {"LocalRows", false, false, 1, false, true},
    {"LocalRowsStaleSummary", false, true, 1, false, true},
    {"PeersAdjustedSwapped", true, false, 2, true, false},
    {"PeersAdjustedSwappedStaleSummary", true, true, 2, true, false},
};

// Counted from Sunday as 0, like SQLite's %w. Neither this nor the month's start matches the
// calendar's usual one, so a report that ignored the settings would group the rows differently.
constexpr int WeekStartsOn = 3; // Wednesday
constexpr int MonthStartsOn = 15;

// A usage file made the way a user's is: the schema, views and summary
// triggers by TDiskDB, everything else by the sqlite3 tool. The time shift
// puts the report's now at 12:30, far from any day boundary, so the day the
// test computes is the day the program sees.
class TReportFile
{
public:
    // The order matters: schema, tariff, summary rebuild, rows, settings, and only then the
    // optional tariff change that makes the summary stale. A failed ASSERT leaves just this
    // method, so callers have to look at HasFatalFailure before they use the file.
    void Create(const TVariant& Variant)
    {
        ASSERT_TRUE(Dir.isValid());
        V = Variant;
        const QDateTime Now = QDateTime::currentDateTime();
        const int Minute = Now.time().hour() * 60 + Now.time().minute();
        // Minutes from the present time of day to 12:30. At 09:10 that is 750 - 550 = 200, at
        // 23:50 it is 750 - 1430 = -680; either way the shifted time stays on the same date. A run
        // that passes real midnight does not change the day, and about half an hour remains before
        // the hour kept in NowHour turns.
        Offset = 12 * 60 + 30 - Minute;
        const QDateTime Shifted = Now.addSecs(qint64(Offset) * 60);
        Today = DayNumber(Shifted.date());
        // Hours since day 0 as one number, so that Hourly can count back across midnight with a
        // plain subtraction. It is compared with DAY * 24 + HOUR.
        NowHour = Today * 24 + Shifted.time().hour();

        {
            // The object lives only for this block, so it is gone before the sqlite3 tool writes
            // to the same file.
            TDiskDB DB(File());
        }
        // The tariff before any row is written: hours 2 to 4 unmetered, Saturday
        // off-peak all day, Sunday noon unmetered.
        Sqlite3(File(),
                QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE HOUR_DAY BETWEEN 2 AND 4;"
                               "UPDATE hour SET STATUS = 'N' WHERE WEEK_DAY = 6 AND "
                               "HOUR_DAY >= 9;"
                               "UPDATE hour SET STATUS = 'I' WHERE WEEK_DAY = 0 AND "
                               "HOUR_DAY = 12;"));
        // The writer rebuilds the summary for it; from here the triggers keep it.
        {
            TDiskDB DB(File());
            TDBLock Lock(DB);
            // Stopping here separates a summary that was never rebuilt for the tariff from one the
            // triggers failed to keep up to date, which the comparison at the end of this method
            // checks.
            ASSERT_TRUE(DB.SummaryCurrent());
        }
        // Rows go in under the first tariff. In the stale variants this is what gives the summary
        // its old statuses: filled after the second tariff change, there would be nothing out of
        // date in it.
        Fill();
        WriteConfig();
        // The file must not be opened with TDiskDB after this change, because the writer would
        // rebuild the summary and the variant would no longer test a stale one.
        if (V.StaleSummary)
            // A tariff change the resident program has not yet rebuilt the
            // summary for: the stored statuses are the old ones.
            Sqlite3(File(), QStringLiteral("UPDATE hour SET STATUS = 'P' WHERE WEEK_DAY = 3 AND "
                                           "HOUR_DAY BETWEEN 0 AND 8;"
                                           "UPDATE hour SET STATUS = 'I' WHERE WEEK_DAY = 5 AND "
                                           "HOUR_DAY = 20;"
                                           "UPDATE hour SET STATUS = 'N' WHERE WEEK_DAY = 1;"));
        // An empty MASK marks a summary that does not match the tariff. The tool prints the
        // comparison as 1 or 0, so the fresh variants expect 1 and the stale ones 0.
        ASSERT_EQ(Sqlite3(File(), QStringLiteral("SELECT MASK <> '' FROM usage_sum_state")),
                  V.StaleSummary ? QStringLiteral("0") : QStringLiteral("1"));
        // The triggers kept the summary in step with the rows; after the tariff
        // change it gives other on-peak sums, so a report that read it anyway
        // would show.
        for (const char* Status : {"P", "N"}) {
            const QString FromSummary = Sqlite3(
                File(), QStringLiteral("SELECT SUM(DATA_IN) FROM usage_sum WHERE LVL = 0 AND "
                                       "PEER = 0 AND STATUS = '%1'")
                            .arg(QLatin1String(Status)));
            const QString FromView = Sqlite3(
                File(),
                QStringLiteral("SELECT SUM(DATA_IN) FROM usage_with_status WHERE STATUS = '%1'")
                    .arg(QLatin1String(Status)));
            // Compares two yes-or-no answers: in a fresh variant the sums have to be equal, in a
            // stale one they have to differ. Equal sums in a stale variant would mean that a
            // report reading the summary by mistake goes unnoticed.
            EXPECT_EQ(FromSummary == FromView, !V.StaleSummary) << Status;
        }
    }

    // The program is given only the directory and looks for this file name in it, so the name has
    // to stay the one the program uses.
    QString File() const { return Dir.filePath(QStringLiteral("Tallbex.db")); }
    // The reference reads the same set of rows the program should: with SyncInstances on, the view
    // that adds the other computers, otherwise the local rows alone. Glance does not use this, as
    // its groups count the peers in either case.
    QString View() const
    {
        return V.Sync ? QStringLiteral("total_usage_with_status")
                      : QStringLiteral("usage_with_status");
    }

    // Puts the fixture's directory in front of the report name and its options. The other settings
    // reach the program through the config table WriteConfig fills.
    TRun Run(const QStringList& Arguments) const
    {
        return RunReport(QStringList{QStringLiteral("--db-dir"), Dir.path()} + Arguments);
    }
    // The report as JSON; a failed run fails the test.
    QJsonObject Json(const QStringList& Arguments) const
    {
        const TRun R =
            Run(Arguments + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
        // This check does not stop the test. After a failed run or unreadable output the method
        // returns an empty object, and the caller's comparison fails as well.
        EXPECT_EQ(R.Code, 0) << Arguments.join(QLatin1Char(' ')).toStdString() << ": "
                             << R.Err.toStdString();
        QJsonParseError Error;
        const QJsonDocument Document = QJsonDocument::fromJson(R.Out, &Error);
        EXPECT_EQ(Error.error, QJsonParseError::NoError)
            << Error.errorString().toStdString() << "\n"
            << R.Out.toStdString();
        return Document.object();
    }

    // Adjusted the way the program shows traffic: the factor, then the exchange.
    std::pair<qint64, qint64> Adjusted(qint64 In, qint64 Out) const
    {
        // With factor 2 and the exchange on, 1000 in and 100 out come back as 200 in and 2000 out.
        // The factor is whole, so adjusting each row and adding gives the same as adjusting the
        // sum.
        In *= V.Factor;
        Out *= V.Factor;
        return V.Swap ? std::pair{Out, In} : std::pair{In, Out};
    }

    // Removed with its contents when this object is destroyed, so the object has to outlive each
    // run that reads from it.
    QTemporaryDir Dir;
    // Has no meaning until Create has copied the variant in; View and Adjusted read it.
    TVariant V{};
    int Offset = 0; // TZOffSetMins
    int Today = 0;  // the program's day
    int NowHour = 0;

private:
    // Formulas make the rows, so the amounts are the same on each run relative to Today. Weekdays,
    // weeks and months fall on them differently from one date to the next, which is why the
    // expected sums are worked out from the file and not written down.
    void Fill() const
    {
        // Days are counted back from Today: n = 0 is today, n = 95 the oldest. For ann today at
        // hour 0, n and x are 0 and k is 1, which gives 1000 * (5 % 101 + 1) + 1 = 6001 in and 100
        // * (1 % 89 + 1) = 200 out. The lone + k marks each user's amounts, so mixing up users
        // changes the sums.
        const QString T = QString::number(Today);
        // Three local users over 96 days (zoë only the older 40), gaps, dial-up
        // now and then; today only up to the morning.
        Sqlite3(File(), QStringLiteral(
                            "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE "
                            "n < 95), h(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM h WHERE x < "
                            "23), u(k, name) AS (VALUES (1, 'ann'), (2, 'O''Brien'), (3, 'zoë')) "
                            "INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                            "DIALUP_DURATION) SELECT name, %1 - n, x, 1000 * ((n * 37 + x * 11 + "
                            "k * 5) % 101 + 1) + k, 100 * ((n * 13 + x * 7 + k) % 89 + 1), CASE "
                            "WHEN (n + x + k) % 17 = 0 THEN 60 * k + x ELSE 0 END FROM d, h, u "
                            "WHERE (n * 5 + x * 3 + k) % 7 <> 0 AND (n > 0 OR x < 12) AND (k < 3 "
                            "OR n > 55);")
                            .arg(T));
        // Two other computers; LAPTOP's user is another O'Brien.
        Sqlite3(File(), QStringLiteral(
                            "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE "
                            "n < 60), h(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM h WHERE x < "
                            "23), p(k, comp, name) AS (VALUES (1, 'PC-1', 'ann'), (2, 'PC-1', "
                            "'eve'), (3, 'LAPTOP', 'O''Brien')) INSERT INTO peer_usage SELECT "
                            "comp, name, %1 - n, x, 7000 * ((n * 3 + x + k) % 23 + 1), 700 * ((n "
                            "+ x * 5 + k) % 19 + 1), CASE WHEN (n * x + k) % 29 = 0 THEN 30 ELSE "
                            "0 END FROM d, h, p WHERE (n + x + k) % 3 = 0 AND (n > 0 OR x < 12);")
                            .arg(T));
        // Sessions: Bob's ISP twice, the longer one started first but ended
        // last; one today, one last year.
        struct TSession
        {
            QString Conn;
            // Relative to Today, so the sessions keep their place against the report's day
            // whenever the test runs.
            int DaysAgo;
            const char* Time;
            int Duration;
            qint64 In, Out;
        };
        // Bob's sessions end at 10:00 + 5 h = 15:00 and at 11:00 + 1 h = 12:00, so ordering by
        // start and ordering by end give opposite results. The session 45 days back is outside any
        // current week or month, and 400 days is more than a leap year, so the last one always
        // lies before the current year.
        const TSession Sessions[] = {
            {QStringLiteral("Home DSL"), 0, "08:00:00", 3600, 5000000, 400000},
            {BobsIsp, 5, "10:00:00", 18000, 7000000, 900000},
            {BobsIsp, 5, "11:00:00", 3600, 1000000, 80000},
            {QStringLiteral("Home DSL"), 12, "21:15:30", 600, 300000, 20000},
            {QStringLiteral("Home DSL"), 45, "06:00:00", 7200, 9000000, 700000},
            {QStringLiteral("Home DSL"), 400, "09:00:00", 1200, 1234567, 76543},
        };
        QStringList Values;
        // The first arg call fills the name, date and time in one pass, the chained calls after it
        // the numbers. The name arrives already quoted by Literal, while date and time share the
        // quotes in the pattern.
        for (const TSession& S : Sessions)
            Values << QStringLiteral("(%1, '%2 %3', %4, %5, %6)")
                          .arg(Literal(S.Conn), DateText(Today - S.DaysAgo), QLatin1String(S.Time))
                          .arg(S.Duration)
                          .arg(S.In)
                          .arg(S.Out);
        Sqlite3(File(), QStringLiteral("INSERT INTO dialup (CONN_NAME, SINCE, DURATION, DATA_IN, "
                                       "DATA_OUT) VALUES %1;")
                            .arg(Values.join(QStringLiteral(", "))));
        // Two users have a row without an image name, and these must merge into one application
        // with its own null name. The path with a space, an ampersand, angle brackets and quotes
        // puts characters that need care into the names.
        Sqlite3(File(),
                QStringLiteral(
                    "INSERT INTO application (USER_NAME, IMAGE_NAME, DATA_IN, DATA_OUT, "
                    "LAST_USED) VALUES ('ann', '/usr/bin/firefox', 800000000, 20000000, NULL), "
                    "('O''Brien', '/usr/bin/firefox', 150000000, 3000000, NULL), ('ann', NULL, "
                    "90000000, 1000000, NULL), ('O''Brien', '/opt/x & y/<tool> \"beta\"', "
                    "31000000, 4100000, NULL), ('O''Brien', NULL, 7000000, 300000, NULL), "
                    "('zoë', '/usr/bin/ssh', 2500000, 2400000, NULL);"));
    }

    void WriteConfig() const
    {
        QStringList Rows;
        // Section and parameter are put in as plain constants; just the value goes through
        // Literal. Values are stored as text, which the table's VALUE column asks for.
        auto Add = [&Rows](const char* Section, const char* Param, const QString& Value) {
            Rows << QStringLiteral("('%1', '%2', %3)")
                        .arg(QLatin1String(Section), QLatin1String(Param), Literal(Value));
        };
        // A bool turns into an integer here, so the settings are written as 0 or 1.
        Add("Main", "SyncInstances", QString::number(V.Sync));
        Add("Main", "SwapInOut", QString::number(V.Swap));
        Add("Usage", "UsageAdjustment", QString::number(V.Factor));
        Add("Usage", "DescendingOrderInReports", QString::number(V.Descending));
        // Tied to the order setting instead of having a field of its own. The JSON comparison has
        // the total in a separate member and does not see its place; the text, CSV and HTML tests
        // do.
        Add("Usage", "ShowTotalOnTop", QString::number(V.Descending));
        Add("Usage", "WeekStartsOn", QString::number(WeekStartsOn));
        Add("Usage", "MonthStartsOn", QString::number(MonthStartsOn));
        // Makes the program's clock agree with Today and NowHour. Without it the program would use
        // the machine's time, and the today column and the hourly limit would not match the
        // reference.
        Add("Advanced", "TZOffSetMins", QString::number(Offset));
        // The table is created if the file does not have it yet. The primary key on section and
        // parameter lets INSERT OR REPLACE overwrite a setting already there instead of adding a
        // second one.
        Sqlite3(File(),
                QStringLiteral("CREATE TABLE IF NOT EXISTS config (SECTION TEXT NOT NULL, "
                               "PARAM TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY "
                               "(SECTION, PARAM)); INSERT OR REPLACE INTO config VALUES %1;")
                    .arg(Rows.join(QStringLiteral(", "))));
    }
};

// --- The reference: plain SQL over the views and tables --------------------

enum TGrouping
{
    gDay,
    gWeek,
    gMonth,
};

// A report's expected table, in the shape ExpectTable compares: the rows already in the printed
// order and, where the report adjusts traffic, already adjusted. Only members named here are
// compared, so leaving one out means it is not checked.
struct TReference
{
    QJsonArray Rows;
    QJsonObject Total;
};

// The text starts with AND, so it can only follow an existing condition. Unmetered hours are
// already excluded by the queries that use it, which is why "all" needs nothing more.
QString HoursCondition(const QString& Hours)
{
    if (Hours == QLatin1String("on"))
        return QStringLiteral(" AND STATUS = 'P'");
    if (Hours == QLatin1String("off"))
        return QStringLiteral(" AND STATUS = 'N'");
    return QString();
}

QString UserCondition(const QString& User)
{
    // An empty name stands for all users and adds no condition. Otherwise the match is exact:
    // O'Brien does not take in the O'Brien on LAPTOP, whose name in the combined view carries the
    // computer.
    return User.isEmpty() ? QString() : QStringLiteral(" AND USER_NAME = ") + Literal(User);
}

// Day-based tables: the metered rows grouped by day, by the week starting on
// WeekStartsOn or by the month starting on MonthStartsOn, all in SQL dates.
TReference DayTable(const TReportFile& F, TGrouping Grouping, const QString& User,
                    const QString& Hours, int From = 0, int To = 0)
{
    // First is the SQL for the start of the period a date DT belongs to, Last the SQL for its end.
    // Last is worked out from F, the name the query gives to First, so the two cannot drift apart.
    QString First, Last;
    switch (Grouping) {
    case gDay:
        First = QStringLiteral("DT");
        Last = QStringLiteral("F");
        break;
    case gWeek:
        // Steps back to the latest start of a week. With Wednesday as 3, a Monday gives (1 - 3 +
        // 7) % 7 = 5 days back, a Tuesday 6 and a Wednesday 0. Adding 7 keeps the remainder from
        // going negative on Sunday to Tuesday.
        First = QStringLiteral("date(DT, '-' || ((strftime('%w', DT) - %1 + 7) % 7) || ' days')")
                    .arg(WeekStartsOn % 7);
        Last = QStringLiteral("date(F, '+6 days')");
        break;
    case gMonth:
        // From the 15th on, the period starts in the same month, before that in the month before:
        // 14 March belongs to 15 February. Going to the start of the month first keeps the step of
        // one month back exact, as SQLite would turn a 31st moved into a shorter month into a date
        // of the next one.
        First = QStringLiteral("CASE WHEN CAST(strftime('%d', DT) AS INTEGER) >= %1 THEN date(DT, "
                               "'start of month', '+%2 days') ELSE date(DT, 'start of month', '-1 "
                               "month', '+%2 days') END")
                    .arg(MonthStartsOn)
                    .arg(MonthStartsOn - 1);
        // The day before the next period starts: for 15 February this is 14 March, whatever the
        // length of February.
        Last = QStringLiteral("date(F, '+1 month', '-1 day')");
        break;
    }
    // Both ends are included. Two zeros mean no range, which is unambiguous here because the
    // fixture's day numbers are far from 0.
    const QString Range =
        From || To ? QStringLiteral(" AND DAY BETWEEN %1 AND %2").arg(From).arg(To) : QString();
    // Three levels: the innermost turns the day number into a date, the middle one turns the date
    // into its period's start F, the outer one adds up by F. Day 45000, for example, becomes
    // 2023-03-15. The six texts go in with a single arg call, so nothing inside an inserted text
    // is taken for a place marker.
    const QString SQL =
        QStringLiteral("SELECT F, %1, SUM(I), SUM(O), SUM(D) FROM (SELECT %2 AS F, I, O, D FROM "
                       "(SELECT date('1899-12-30', '+' || DAY || ' days') AS DT, DATA_IN AS I, "
                       "DATA_OUT AS O, DIALUP_DURATION AS D FROM %3 WHERE STATUS <> 'I'%4%5%6)) "
                       "GROUP BY F ORDER BY F")
            .arg(Last, First, F.View(), HoursCondition(Hours), UserCondition(User), Range);
    TReference R;
    qint64 SumIn = 0, SumOut = 0, SumDialup = 0;
    for (const QStringList& Row : Rows(Sqlite3(F.File(), SQL))) {
        // Cells follow the query: 0 the period's start, 1 its end, 2 and 3 the traffic, 4 the
        // dial-up time. Dial-up time gets neither the factor nor the exchange.
        const auto [In, Out] = F.Adjusted(Row[2].toLongLong(), Row[3].toLongLong());
        const qint64 Dialup = Row[4].toLongLong();
        QJsonObject Object{{QStringLiteral("received"), In},
                           {QStringLiteral("sent"), Out},
                           {QStringLiteral("total"), In + Out},
                           {QStringLiteral("dialup"), Dialup}};
        if (Grouping == gDay) {
            Object.insert(QStringLiteral("date"), Row[0]);
        } else {
            Object.insert(QStringLiteral("from"), Row[0]);
            Object.insert(QStringLiteral("to"), Row[1]);
        }
        // The query delivers the oldest period first, so putting each row in front of the others
        // gives newest first without a second query.
        if (F.V.Descending)
            R.Rows.prepend(Object);
        else
            R.Rows.append(Object);
        SumIn += In;
        SumOut += Out;
        SumDialup += Dialup;
    }
    R.Total = {{QStringLiteral("received"), SumIn},
               {QStringLiteral("sent"), SumOut},
               {QStringLiteral("total"), SumIn + SumOut},
               {QStringLiteral("dialup"), SumDialup}};
    // The daily total is expected to have a null date. For weeks and months no member for the
    // period is set, so what the report's total says there is not compared.
    if (Grouping == gDay)
        R.Total.insert(QStringLiteral("date"), QJsonValue::Null);
    return R;
}

// Average rates as stored, volumes adjusted; Limit hours back from now.
TReference Hourly(const TReportFile& F, const QString& User, int Limit)
{
    // Counts the current hour as one of the Limit hours. Now is in hour 12, so a limit of 30 keeps
    // the hours above NowHour - 30, from 07:00 yesterday on. Zero or less means no limit.
    const QString Since =
        Limit > 0 ? QStringLiteral(" AND DAY * 24 + HOUR > %1").arg(F.NowHour - Limit) : QString();
    // The rates are whole numbers because SQLite divides integers without a remainder: 6001 bytes
    // in an hour give a rate of 1. They are taken before Adjusted, so neither the factor nor the
    // exchange reaches them, while the volumes beside them get both.
    const QString SQL =
        QStringLiteral("SELECT date('1899-12-30', '+' || DAY || ' days'), HOUR, STATUS, "
                       "SUM(DATA_IN) / 3600, SUM(DATA_OUT) / 3600, SUM(DATA_IN), SUM(DATA_OUT) "
                       "FROM %1 WHERE STATUS <> 'I'%2%3 GROUP BY DAY, HOUR, STATUS ORDER BY DAY, "
                       "HOUR, STATUS")
            .arg(F.View(), UserCondition(User), Since);
    TReference R;
    qint64 SumIn = 0, SumOut = 0;
    for (const QStringList& Row : Rows(Sqlite3(F.File(), SQL))) {
        const auto [In, Out] = F.Adjusted(Row[5].toLongLong(), Row[6].toLongLong());
        const QJsonObject Object{{QStringLiteral("date"), Row[0]},
                                 {QStringLiteral("time"), Row[1].toInt()},
                                 {QStringLiteral("status"), Row[2]},
                                 {QStringLiteral("rate_in"), Row[3].toLongLong()},
                                 {QStringLiteral("rate_out"), Row[4].toLongLong()},
                                 {QStringLiteral("received"), In},
                                 {QStringLiteral("sent"), Out},
                                 {QStringLiteral("total"), In + Out}};
        if (F.V.Descending)
            R.Rows.prepend(Object);
        else
            R.Rows.append(Object);
        SumIn += In;
        SumOut += Out;
    }
    // Has no rates: the rows' average rates do not add up to anything meaningful, and whatever the
    // report prints there is left unchecked.
    R.Total = {{QStringLiteral("date"), QJsonValue::Null},
               {QStringLiteral("received"), SumIn},
               {QStringLiteral("sent"), SumOut},
               {QStringLiteral("total"), SumIn + SumOut}};
    return R;
}

// At a glance: per user over both computers' rows, the sessions' volume per
// connection, each group with its total. The periods come from the calendar here, not from
// the program's period rules.
std::map<QString, TReference> Glance(const TReportFile& F)
{
    const QDate Date = DateOfDayNumber(F.Today);
    const int T = F.Today;
    // Qt numbers Monday 1 to Sunday 7, and the remainder makes Sunday 0 to match WeekStartsOn. A
    // Friday gives (5 - 3 + 7) % 7 = 2 days back to Wednesday. W2 may lie after today, which is
    // harmless because no rows exist there.
    const int W1 = T - (Date.dayOfWeek() % 7 - WeekStartsOn % 7 + 7) % 7, W2 = W1 + 6;
    // The 15th exists in every month, so the date is always valid, and addMonths takes January
    // back to December of the year before.
    const QDate MonthStart = Date.day() >= MonthStartsOn
                                 ? QDate(Date.year(), Date.month(), MonthStartsOn)
                                 : QDate(Date.year(), Date.month(), MonthStartsOn).addMonths(-1);
    const int M1 = DayNumber(MonthStart), M2 = DayNumber(MonthStart.addMonths(1)) - 1;
    // The year column is the calendar year up to today and does not follow MonthStartsOn. Early in
    // January the week or month can reach back before this day, so its amount may be larger than
    // the year's.
    const int Y1 = DayNumber(QDate(Date.year(), 1, 1));

    std::map<QString, TReference> Groups;
    // Runs one query and turns its rows into a group. The query has to return the name first and
    // then today, week, month and year in this order. Factor is applied to each amount; the
    // exchange of received and sent does not matter, since the traffic columns add the two.
    auto Group = [&](const QString& Key, const QString& SQL, int Factor) {
        // Taking the reference creates the group even if the query returns nothing. Such a group
        // is still expected in the report, with no rows and a total of zeros.
        TReference& R = Groups[Key];
        qint64 Sums[4] = {};
        for (const QStringList& Row : Rows(Sqlite3(F.File(), SQL))) {
            QJsonObject Object{{QStringLiteral("name"), Row[0]}};
            const char* const Columns[] = {"today", "week", "month", "year"};
            for (int i = 0; i < 4; ++i) {
                const qint64 Value = Row[i + 1].toLongLong() * Factor;
                Object.insert(QLatin1String(Columns[i]), Value);
                Sums[i] += Value;
            }
            R.Rows.append(Object);
        }
        R.Total = {{QStringLiteral("name"), QJsonValue::Null},
                   {QStringLiteral("today"), Sums[0]},
                   {QStringLiteral("week"), Sums[1]},
                   {QStringLiteral("month"), Sums[2]},
                   {QStringLiteral("year"), Sums[3]}};
    };
    // The periods are conditions inside the sums and not in the WHERE, so a user with old rows
    // only still gets a line. The local user zoë has nothing in the last 55 days and shows zeros
    // for today and this week.
    const QString Usage =
        QStringLiteral("SELECT USER_NAME, SUM(CASE WHEN DAY = %1 THEN DATA_IN + DATA_OUT ELSE 0 "
                       "END), SUM(CASE WHEN DAY BETWEEN %2 AND %3 THEN DATA_IN + DATA_OUT ELSE 0 "
                       "END), SUM(CASE WHEN DAY BETWEEN %4 AND %5 THEN DATA_IN + DATA_OUT ELSE 0 "
                       "END), SUM(CASE WHEN DAY BETWEEN %6 AND %1 THEN DATA_IN + DATA_OUT ELSE 0 "
                       "END) FROM total_usage_with_status WHERE %7 GROUP BY USER_NAME ORDER BY "
                       "USER_NAME");
    // Each arg call fills the lowest marker left, so the numbers have to be given in the order %1
    // to %7. %1, today, is used twice: as the day of the first column and as the end of the year.
    auto UsageSQL = [&](const char* Where) {
        return Usage.arg(T).arg(W1).arg(W2).arg(M1).arg(M2).arg(Y1).arg(QLatin1String(Where));
    };
    Group(QStringLiteral("all"), UsageSQL("STATUS <> 'I'"), F.V.Factor);
    Group(QStringLiteral("on_peak"), UsageSQL("STATUS = 'P'"), F.V.Factor);
    Group(QStringLiteral("off_peak"), UsageSQL("STATUS = 'N'"), F.V.Factor);
    // %1 is the expression to add up and the rest are dates. date() cuts the time off SINCE, so a
    // session counts in full on the day it started, even if it ran past midnight.
    const QString Dialup =
        QStringLiteral("SELECT CONN_NAME, SUM(CASE WHEN date(SINCE) = '%2' THEN %1 ELSE 0 END), "
                       "SUM(CASE WHEN date(SINCE) BETWEEN '%3' AND '%4' THEN %1 ELSE 0 END), "
                       "SUM(CASE WHEN date(SINCE) BETWEEN '%5' AND '%6' THEN %1 ELSE 0 END), "
                       "SUM(CASE WHEN date(SINCE) BETWEEN '%7' AND '%2' THEN %1 ELSE 0 END) FROM "
                       "dialup GROUP BY CONN_NAME ORDER BY CONN_NAME");
    auto DialupSQL = [&](const char* Value) {
        return Dialup.arg(QLatin1String(Value), DateText(T), DateText(W1), DateText(W2),
                          DateText(M1), DateText(M2), DateText(Y1));
    };
    // Factor 1: the sessions' volumes are shown as stored, even in the variants that double the
    // usage rows.
    Group(QStringLiteral("dialup_sessions"), DialupSQL("DATA_IN + DATA_OUT"), 1);
    // The dial-up time counted into the metered hours (what the totals
    // show), per user of either computer that has any.
    Group(QStringLiteral("dialup_duration"),
          QStringLiteral("SELECT USER_NAME, SUM(CASE WHEN DAY = %1 THEN DIALUP_DURATION ELSE 0 "
                         "END), SUM(CASE WHEN DAY BETWEEN %2 AND %3 THEN DIALUP_DURATION ELSE 0 "
                         "END), SUM(CASE WHEN DAY BETWEEN %4 AND %5 THEN DIALUP_DURATION ELSE 0 "
                         "END), SUM(CASE WHEN DAY BETWEEN %6 AND %1 THEN DIALUP_DURATION ELSE 0 "
                         "END) FROM total_usage_with_status WHERE STATUS <> 'I' GROUP BY "
                         "USER_NAME HAVING SUM(DIALUP_DURATION) > 0 ORDER BY USER_NAME")
              .arg(T)
              .arg(W1)
              .arg(W2)
              .arg(M1)
              .arg(M2)
              .arg(Y1),
          1);
    return Groups;
}

// Sessions by their end, unadjusted.
TReference DialupLog(const TReportFile& F, const QString& Conn)
{
    const QString Where =
        Conn.isEmpty() ? QString() : QStringLiteral(" WHERE CONN_NAME = ") + Literal(Conn);
    TReference R;
    // Duration, received and sent, in this order; the total's last member is the sum of the latter
    // two.
    qint64 Sums[3] = {};
    for (const QStringList& Row :
         Rows(Sqlite3(F.File(), QStringLiteral("SELECT CONN_NAME, SINCE, DURATION, DATA_IN, "
                                               "DATA_OUT FROM dialup%1 ORDER BY datetime(SINCE, "
                                               "'+' || DURATION || ' seconds')")
                                    .arg(Where)))) {
        // Taken as they are, without Adjusted. In the variants with factor 2 and the exchange,
        // this checks that the log does not apply either of them.
        const qint64 Duration = Row[2].toLongLong(), In = Row[3].toLongLong(),
                     Out = Row[4].toLongLong();
        const QJsonObject Object{
            {QStringLiteral("connection"), Row[0]}, {QStringLiteral("since"), Row[1]},
            {QStringLiteral("duration"), Duration}, {QStringLiteral("received"), In},
            {QStringLiteral("sent"), Out},          {QStringLiteral("total"), In + Out}};
        // The query orders by start plus duration, so newest first here means the session that
        // ended last.
        if (F.V.Descending)
            R.Rows.prepend(Object);
        else
            R.Rows.append(Object);
        Sums[0] += Duration;
        Sums[1] += In;
        Sums[2] += Out;
    }
    R.Total = {{QStringLiteral("connection"), QJsonValue::Null},
               {QStringLiteral("since"), QJsonValue::Null},
               {QStringLiteral("duration"), Sums[0]},
               {QStringLiteral("received"), Sums[1]},
               {QStringLiteral("sent"), Sums[2]},
               {QStringLiteral("total"), Sums[1] + Sums[2]}};
    return R;
}

// Per application, largest first, with its rounded share of the whole. The
// program groups names that differ only in case; the fixture has none, so
// the tool's plain GROUP BY answers the same.
TReference Applications(const TReportFile& F, const QString& User)
{
    const QString Where =
        User.isEmpty() ? QString() : QStringLiteral(" WHERE USER_NAME = ") + Literal(User);
    // The first column tells a missing name from an empty one, as the tool prints nothing for
    // either. GROUP BY puts the NULL names of several users into one group. Rows of equal size
    // would have no fixed order, but the fixture's applications all differ in volume.
    const QList<QStringList> Apps = Rows(Sqlite3(
        F.File(), QStringLiteral("SELECT IMAGE_NAME IS NULL, IMAGE_NAME, SUM(DATA_IN), "
                                 "SUM(DATA_OUT) FROM application%1 GROUP BY IMAGE_NAME ORDER BY "
                                 "SUM(DATA_IN) + SUM(DATA_OUT) DESC")
                      .arg(Where)));
    // The whole has to be known before any share can be worked out, hence two passes over the same
    // rows. These volumes are not adjusted either.
    qint64 SumIn = 0, SumOut = 0;
    for (const QStringList& Row : Apps) {
        SumIn += Row[2].toLongLong();
        SumOut += Row[3].toLongLong();
    }
    TReference R;
    for (const QStringList& Row : Apps) {
        const qint64 In = Row[2].toLongLong(), Out = Row[3].toLongLong();
        const double Share = 100.0 * double(In + Out) / double(SumIn + SumOut);
        // An exact half would come out differently depending on the rounding rule, and the test
        // would then be about that rule. This guards the fixture's numbers, not the program.
        EXPECT_NE(Share - std::floor(Share), 0.5)
            << "the fixture has a share that rounds both ways";
        // For all users the whole is 1111.3 million bytes. Firefox has 973 million, 87.56 percent,
        // and shows 88; the rows without a name have 98.3 million, 8.85 percent, and show 9; ssh
        // has 4.9 million, 0.44 percent, and shows 0.
        R.Rows.append(QJsonObject{{QStringLiteral("application"), Row[0] == QLatin1String("1")
                                                                      ? QJsonValue(QJsonValue::Null)
                                                                      : QJsonValue(Row[1])},
                                  {QStringLiteral("received"), In},
                                  {QStringLiteral("sent"), Out},
                                  {QStringLiteral("total"), In + Out},
                                  {QStringLiteral("percent"), qint64(std::llround(Share))}});
    }
    // The percentage is null in the total: rounded shares need not add up to 100.
    R.Total = {{QStringLiteral("application"), QJsonValue::Null},
               {QStringLiteral("received"), SumIn},
               {QStringLiteral("sent"), SumOut},
               {QStringLiteral("total"), SumIn + SumOut},
               {QStringLiteral("percent"), QJsonValue::Null}};
    return R;
}

// Compares rows in order, so wrong sorting fails just like a wrong number. Rows and total are
// checked separately, and a difference in one does not hide the other.
void ExpectTable(const QJsonObject& Report, const TReference& Expected)
{
    EXPECT_JSON(Report[QStringLiteral("rows")], QJsonValue(Expected.Rows));
    EXPECT_JSON(Report[QStringLiteral("total")], QJsonValue(Expected.Total));
}

// --- Every report against the reference --------------------------------------

class ReportCliTest : public ::testing::TestWithParam<TVariant>
{
protected:
    void SetUp() override { F.Create(GetParam()); }
    // gtest builds a new fixture object for each parameter, so each variant gets a file of its
    // own.
    TReportFile F;
};

TEST_P(ReportCliTest, EveryReportAgreesWithPlainSQL)
{
    if (HasFatalFailure())
        return;
    // The empty name stands for a run without --user.
    QStringList Users{QString(), OBrien};
    // Only the view with the other computers knows this name. Without SyncInstances its table
    // would be empty and the check for expected rows further down would fail.
    if (F.V.Sync)
        Users << PeerOBrien;
    // A custom range across a month and a week boundary.
    const int CustomFrom = F.Today - 47, CustomTo = F.Today - 20;
    struct TDayKind
    {
        const char* Name;
        TGrouping Grouping;
        bool Custom;
    };
    // A custom report lists days, so it shares the daily grouping and differs only in its range.
    const TDayKind DayKinds[] = {{"daily", gDay, false},
                                 {"weekly", gWeek, false},
                                 {"monthly", gMonth, false},
                                 {"custom", gDay, true}};
    for (const QString& User : Users)
        for (const TDayKind& Kind : DayKinds)
            for (const QString& Hours :
                 {QStringLiteral("all"), QStringLiteral("on"), QStringLiteral("off")}) {
                QStringList Arguments{QLatin1String(Kind.Name), QStringLiteral("--hours"), Hours};
                if (Kind.Custom)
                    Arguments << QStringLiteral("--from") << DateText(CustomFrom)
                              << QStringLiteral("--to") << DateText(CustomTo);
                if (!User.isEmpty())
                    Arguments << QStringLiteral("--user") << User;
                SCOPED_TRACE(Arguments.join(QLatin1Char(' ')).toStdString());
                const QJsonObject Report = F.Json(Arguments);
                EXPECT_EQ(Report[QStringLiteral("report")].toString(), QLatin1String(Kind.Name));
                EXPECT_EQ(Report[QStringLiteral("hours")].toString(), Hours);
                // The report names the user it was asked for, and null when it covers all of them.
                EXPECT_EQ(Report[QStringLiteral("user")],
                          User.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(User));
                const TReference Expected =
                    Kind.Custom ? DayTable(F, gDay, User, Hours, CustomFrom, CustomTo)
                                : DayTable(F, Kind.Grouping, User, Hours);
                // Two empty tables would agree without proving anything, so the fixture must have
                // rows for each combination tried.
                ASSERT_FALSE(Expected.Rows.isEmpty());
                ExpectTable(Report, Expected);
            }

    for (const QString& User : Users)
        for (const int Limit : {0, 30}) {
            QStringList Arguments{QStringLiteral("hourly")};
            if (Limit)
                Arguments << QStringLiteral("--limit") << QString::number(Limit);
            if (!User.isEmpty())
                Arguments << QStringLiteral("--user") << User;
            SCOPED_TRACE(Arguments.join(QLatin1Char(' ')).toStdString());
            const TReference Expected = Hourly(F, User, Limit);
            ASSERT_FALSE(Expected.Rows.isEmpty());
            ExpectTable(F.Json(Arguments), Expected);
        }

    {
        SCOPED_TRACE("glance");
        const QJsonObject Report = F.Json({QStringLiteral("glance")});
        const std::map<QString, TReference> Expected = Glance(F);
        const QJsonArray Groups = Report[QStringLiteral("groups")].toArray();
        // The count catches a missing group, the lookup below a group the reference does not know.
        // The order of the groups is not checked.
        ASSERT_EQ(Groups.size(), qsizetype(Expected.size()));
        for (const QJsonValue& Group : Groups) {
            const QString Key = Group[QStringLiteral("key")].toString();
            SCOPED_TRACE(Key.toStdString());
            const auto Found = Expected.find(Key);
            ASSERT_NE(Found, Expected.end());
            ExpectTable(Group.toObject(), Found->second);
        }
        // Peers count here whatever SyncInstances says.
        EXPECT_TRUE(Canon(Report).contains(QStringLiteral("\"LAPTOP\\O'Brien\"")));
    }

    // Bob's ISP puts the apostrophe through --connection; the empty name is the log of all
    // connections.
    for (const QString& Conn : {QString(), BobsIsp}) {
        SCOPED_TRACE(("dialup " + Conn).toStdString());
        QStringList Arguments{QStringLiteral("dialup")};
        if (!Conn.isEmpty())
            Arguments << QStringLiteral("--connection") << Conn;
        ExpectTable(F.Json(Arguments), DialupLog(F, Conn));
    }

    for (const QString& User : {QString(), OBrien}) {
        SCOPED_TRACE(("apps " + User).toStdString());
        QStringList Arguments{QStringLiteral("apps")};
        if (!User.isEmpty())
            Arguments << QStringLiteral("--user") << User;
        ExpectTable(F.Json(Arguments), Applications(F, User));
    }
}

// --- The same table as text, CSV and HTML --------------------------------------

const char* const Python = "/usr/bin/python3";

// Debian's own interpreter: a python3 elsewhere on PATH may lack its modules.
QJsonDocument RunPython(const char* Script, const QByteArray& Input)
{
    QTemporaryDir Dir;
    EXPECT_TRUE(Dir.isValid());
    // The scripts open the path given as their first argument, so the output goes through a file
    // and reaches Python byte for byte.
    const QString FileName = Dir.filePath(QStringLiteral("report"));
    QFile File(FileName);
    EXPECT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Input);
    // Closing writes out what is still buffered; it has to happen before Python opens the file.
    File.close();
    QProcess Process;
    Process.start(QString::fromLatin1(Python),
                  {QStringLiteral("-c"), QString::fromUtf8(Script), FileName});
    if (!Process.waitForFinished(60000)) {
        ADD_FAILURE() << "python3 did not finish: " << Process.errorString().toStdString();
        return QJsonDocument();
    }
    // Not fatal: if the script failed, its output does not parse, the caller gets an empty
    // document, and its comparisons fail too.
    EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(Process.readAllStandardOutput());
}

// The utf-8-sig encoding takes off the byte order mark, which would otherwise stick to the title.
// With newline='' the csv module sees the line ends as they were written.
const char* const ReadCSV = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    print(json.dumps(list(csv.reader(f))))
)";

// The caption and the cells of every row ("th" or "td"), as a browser reads them.
const char* const ReadHTML = R"(
import html.parser, json, sys

class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.caption, self.open = [], None, None
    def handle_starttag(self, tag, attrs):
        if tag == 'tr':
            self.rows.append([])
        if tag in ('td', 'th', 'caption'):
            self.open, self.text = tag, ''
    def handle_data(self, data):
        if self.open:
            self.text += data
    def handle_endtag(self, tag):
        if tag != self.open:
            return
        text = self.text.strip(' \r\n')
        if tag == 'caption':
            self.caption = text
        else:
            self.rows[-1].append(text)
        self.open = None

reader = Reader()
with open(sys.argv[1], encoding='utf-8-sig') as f:
    reader.feed(f.read())
reader.close()
print(json.dumps({'caption': reader.caption, 'rows': reader.rows}))
)";

QList<QStringList> StringRows(const QJsonArray& Rows)
{
    QList<QStringList> Result;
    for (const QJsonValue& Row : Rows) {
        QStringList Cells;
        for (const QJsonValue& Cell : Row.toArray())
            Cells << Cell.toString();
        Result << Cells;
    }
    return Result;
}

// The text layout taken apart again into the cells it was made from, so that it can be compared
// with the CSV and HTML cells.
struct TParsedText
{
    QString Title;
    QList<QStringList> Rows; // the captions first
};

// The aligned text: the title, its underline, an empty line, the captions,
// an empty line, then the rows, every cell right-aligned in a field of
// 80 div (number of columns) characters.
TParsedText ParseText(const QByteArray& Output, int Columns)
{
    TParsedText Result;
    // Splitting at CR LF only means a bare line feed would stay inside a line and upset the checks
    // on its width or content.
    QStringList Lines = QString::fromUtf8(Output).split(QStringLiteral("\r\n"));
    // Title, underline, empty line, captions, empty line and the empty piece after the final line
    // end make six, so the fixed positions below exist.
    EXPECT_GE(Lines.size(), 6);
    if (Lines.size() < 6)
        return Result;
    EXPECT_EQ(Lines.takeLast(), QString()); // the last line ends with CR LF too
    Result.Title = Lines[0].trimmed();
    EXPECT_EQ(Lines[1].trimmed(), QString(Result.Title.size(), QLatin1Char('-')));
    EXPECT_EQ(Lines[2], QString());
    EXPECT_EQ(Lines[4], QString());
    // Without the empty line the captions and the rows follow each other from index 3 on, and one
    // loop can cut them all.
    Lines.remove(4);
    // For the five-column tables a field is 80 / 5 = 16 characters wide. Cutting by position keeps
    // empty cells and names with spaces whole, which splitting at spaces would not.
    const int Width = 80 / Columns;
    for (qsizetype i = 3; i < Lines.size(); ++i) {
        // A cell wider than its field would shift the rest; the fixture has none.
        EXPECT_EQ(Lines[i].size(), Width * Columns) << Lines[i].toStdString();
        QStringList Cells;
        for (int Column = 0; Column < Columns; ++Column)
            Cells << Lines[i].mid(Column * Width, Width).trimmed();
        Result.Rows << Cells;
    }
    return Result;
}

TEST(ReportCliFormatTest, TextCSVAndHTMLCarryTheSameCells)
{
    if (!QFile::exists(QString::fromLatin1(Python)))
        GTEST_SKIP() << "no " << Python << " to read the output back";
    TReportFile F;
    F.Create(Variants[0]); // newest first, total on top
    if (::testing::Test::HasFatalFailure())
        return;
    struct TCase
    {
        QStringList Arguments;
        QString Title;
    };
    // Both tables have five columns, which is what the ParseText call below assumes. A report with
    // another number of columns needs its own count.
    const TCase Cases[] = {
        {{QStringLiteral("daily"), QStringLiteral("--user"), OBrien, QStringLiteral("--hours"),
          QStringLiteral("off")},
         QStringLiteral("Tallbex Usage Report for O'Brien: Off-peak")},
        {{QStringLiteral("glance")}, QStringLiteral("Tallbex Usage Report for All Users Combined")},
    };
    for (const TCase& Case : Cases)
        for (const bool Bytes : {false, true}) {
            QStringList Arguments = Case.Arguments;
            if (Bytes)
                Arguments << QStringLiteral("--bytes");
            SCOPED_TRACE(Arguments.join(QLatin1Char(' ')).toStdString());
            // Runs the same report again in another format, so the three outputs differ in nothing
            // but their layout.
            auto Output = [&](const char* Format) {
                const TRun Run = F.Run(
                    Arguments + QStringList{QStringLiteral("--format"), QLatin1String(Format)});
                EXPECT_EQ(Run.Code, 0) << Run.Err.toStdString();
                return Run.Out;
            };
            const TParsedText Text = ParseText(Output("text"), 5);
            // More than the captions and one line, so that the comparisons below have something to
            // compare.
            ASSERT_GT(Text.Rows.size(), 2);
            EXPECT_EQ(Text.Title, Case.Title);

            // Every CSV line ends with a separator: an empty last field.
            QList<QStringList> CSV = StringRows(RunPython(ReadCSV, Output("csv")).array());
            // One more than the text's rows because the CSV has the title as its first record,
            // while ParseText keeps it apart.
            ASSERT_EQ(CSV.size(), Text.Rows.size() + 1);
            EXPECT_EQ(CSV.takeFirst(), QStringList{Case.Title});
            for (QStringList& Row : CSV)
                EXPECT_EQ(Row.takeLast(), QString());
            EXPECT_EQ(CSV, Text.Rows);

            // An empty cell is a no-break space in HTML, so it keeps its frame.
            const QJsonObject HTML = RunPython(ReadHTML, Output("html")).object();
            EXPECT_EQ(HTML[QStringLiteral("caption")].toString(), Case.Title);
            // The HTML reader strips only spaces and line ends by name. Python's plain strip would
            // also remove U+00A0, and empty cells would then look the same with or without the
            // filler.
            QList<QStringList> Expected = Text.Rows;
            for (QStringList& Row : Expected)
                for (QString& Cell : Row)
                    if (Cell.isEmpty())
                        Cell = QStringLiteral("\u00A0");
            EXPECT_EQ(StringRows(HTML[QStringLiteral("rows")].toArray()), Expected);

            // Without --bytes the amounts are not the plain numbers JSON has, and glance comes in
            // groups and not as one table, so the exact check is made for the daily report in
            // bytes only.
            if (!Bytes || Case.Arguments[0] != QLatin1String("daily"))
                continue;
            // In bytes, the text shows the numbers the JSON carries, the total on top.
            const QJsonObject Json = F.Json(Case.Arguments);
            const QJsonArray Rows = Json[QStringLiteral("rows")].toArray();
            // The two extra text rows are the captions and the total.
            ASSERT_EQ(Text.Rows.size(), Rows.size() + 2);
            auto Numbers = [](const QJsonValue& Row) {
                QStringList Cells;
                // The order of the text's columns after the date; JSON members have no order to
                // take it from.
                for (const char* Key : {"received", "sent", "total", "dialup"})
                    Cells << QString::number(Row[QLatin1String(Key)].toInteger());
                return Cells;
            };
            EXPECT_EQ(Text.Rows[1], QStringList{QStringLiteral("Total")} +
                                        Numbers(Json[QStringLiteral("total")]));
            for (qsizetype i = 0; i < Rows.size(); ++i)
                EXPECT_EQ(
                    Text.Rows[i + 2],
                    QStringList{QLocale().toString(
                        QDate::fromString(Rows[i][QStringLiteral("date")].toString(), Qt::ISODate),
                        QLocale::ShortFormat)} +
                        Numbers(Rows[i]));
        }
}

// Expected texts are written with plain line ends and compared with CR LF.
QByteArray Crlf(const QString& Text)
{
    // Expects text without CR: a CR LF already there would become CR CR LF.
    return Text.toUtf8().replace("\n", "\r\n");
}

TEST(ReportCliFormatTest, SmallTableInBytesIsWrittenByteForByte)
{
    TReportFile F;
    F.Create(Variants[0]); // newest first, total on top
    if (::testing::Test::HasFatalFailure())
        return;
    // Ends with --format on purpose; each run below adds the name of the format.
    const QStringList Arguments{QStringLiteral("dialup"), QStringLiteral("--connection"), BobsIsp,
                                QStringLiteral("--bytes"), QStringLiteral("--format")};
    // The program's locale: English (United States).
    const QDate Day = DateOfDayNumber(F.Today - 5);
    // The dates change with the day the test runs, so they are worked out here. The locale is
    // named outright and does not depend on the one this test runs in.
    auto Start = [&Day](int Hour) {
        const QLocale Locale(QLocale::English, QLocale::UnitedStates);
        return Locale.toString(Day, QLocale::ShortFormat) + QLatin1Char(' ') +
               Locale.toString(QTime(Hour, 0), QLocale::ShortFormat);
    };
    // The session that ended last comes first, though it started first.
    const TRun CSV = F.Run(Arguments + QStringList{QStringLiteral("csv")});
    EXPECT_EQ(CSV.Code, 0) << CSV.Err.toStdString();
    // Three bytes of UTF-8 byte order mark, then the document with CR LF. Texts are quoted and
    // numbers are not, each record after the title ends with a separator, and the total is the sum
    // of both sessions: 18000 + 3600 = 21600 seconds and 8000000 + 980000 = 8980000 bytes.
    EXPECT_EQ(CSV.Out.toStdString(),
              ("\xEF\xBB\xBF" + Crlf(QStringLiteral(R"(Tallbex Usage Report for All Users Combined
"Connection","Date","Duration","Received","Sent","Total",
"Total","",21600,8000000,980000,8980000,
"Bob's ISP","%1",18000,7000000,900000,7900000,
"Bob's ISP","%2",3600,1000000,80000,1080000,
)")
                                         .arg(Start(10), Start(11))))
                  .toStdString());

    const TRun HTML = F.Run(Arguments + QStringList{QStringLiteral("html")});
    EXPECT_EQ(HTML.Code, 0) << HTML.Err.toStdString();
    // Built in the printed order, total first. The empty date cell of the total is written as
    // &nbsp without a semicolon, exactly as the document has it.
    QString Rows;
    for (const QStringList& Row :
         {QStringList{QStringLiteral("Total"), QStringLiteral("&nbsp"), QStringLiteral("21600"),
                      QStringLiteral("8000000"), QStringLiteral("980000"),
                      QStringLiteral("8980000")},
          QStringList{BobsIsp, Start(10), QStringLiteral("18000"), QStringLiteral("7000000"),
                      QStringLiteral("900000"), QStringLiteral("7900000")},
          QStringList{BobsIsp, Start(11), QStringLiteral("3600"), QStringLiteral("1000000"),
                      QStringLiteral("80000"), QStringLiteral("1080000")}}) {
        Rows += QStringLiteral("   <tr>\n");
        for (const QString& Cell : Row)
            Rows += QStringLiteral("    <td>\n     %1\n    </td>\n").arg(Cell);
        Rows += QStringLiteral("   </tr>\n");
    }
    QString Headings;
    for (const char* Heading : {"Connection", "Date", "Duration", "Received", "Sent", "Total"})
        Headings += QStringLiteral("    <th>\n     %1\n    </th>\n").arg(QLatin1String(Heading));
    // Only the literal after the preamble goes through arg, and both parts go in with one call, so
    // a percent sign in the style sheet or in a cell is never taken for a marker.
    const QString Document = QString::fromLatin1(HTMLPreamble) + QStringLiteral(R"(  <table border="0" cellpadding="4" cellspacing="2">
   <caption>
    Tallbex Usage Report for All Users Combined
   </caption>
   <tr>
%1   </tr>
%2  </table>
 </body>
</html>
)")
                                 .arg(Headings, Rows);
    EXPECT_EQ(HTML.Out.toStdString(), ("\xEF\xBB\xBF" + Crlf(Document)).toStdString());
}

// --- Usage errors -------------------------------------------------------------

TEST(ReportCliErrorsTest, BadArgumentsAndMissingFileGiveExitCodesAndOneLine)
{
    TReportFile F;
    F.Create(Variants[0]);
    if (::testing::Test::HasFatalFailure())
        return;
    QTemporaryDir Empty;
    ASSERT_TRUE(Empty.isValid());
    struct TCase
    {
        QStringList Arguments;
        // In these cases 2 stands for arguments the program does not accept and 1 for a database
        // that is not there.
        int Code;
        const char* Message; // what the first line of stderr says
        // Set for the case that runs against the empty directory instead of the fixture's file.
        bool NoFile = false;
    };
    // The date cases fail for different reasons: 30 February has the right form but does not
    // exist, 1.3.2026 is a date in another form. Both messages have to name the form wanted. In
    // the escape case the control characters are gone and the printable rest stays, so "year" ESC
    // "]2;title" BEL "ly" ESC "[2J" reads year]2;titlely[2J.
    const TCase Cases[] = {
        {{QStringLiteral("yearly")}, 2, "unknown report: yearly"},
        {{QStringLiteral("custom"), QStringLiteral("--from"), QStringLiteral("2026-02-30"),
          QStringLiteral("--to"), QStringLiteral("2026-03-01")},
         2,
         "yyyy-MM-dd"},
        {{QStringLiteral("custom"), QStringLiteral("--from"), QStringLiteral("1.3.2026"),
          QStringLiteral("--to"), QStringLiteral("2026-03-01")},
         2,
         "yyyy-MM-dd"},
        // A range given backwards is a mistake, not a range to turn round.
        {{QStringLiteral("custom"), QStringLiteral("--from"), QStringLiteral("2026-12-10"),
          QStringLiteral("--to"), QStringLiteral("2026-12-01")},
         2,
         "--from on or before --to (2026-12-10 is after 2026-12-01)"},
        {{QStringLiteral("hourly"), QStringLiteral("--limit"), QStringLiteral("-4")}, 2, "--limit"},
        // What was typed is repeated as text: its escape sequence is not obeyed.
        {{QStringLiteral("year\x1b]2;title\x07ly\x1b[2J")}, 2, "unknown report: year]2;titlely[2J"},
        {{QStringLiteral("daily"), QStringLiteral("--format"), QStringLiteral("xml")}, 2, "xml"},
        {{QStringLiteral("daily")}, 1, "no usage database at ", true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Arguments.join(QLatin1Char(' ')).toStdString());
        const TRun Run =
            Case.NoFile
                ? RunReport(QStringList{QStringLiteral("--db-dir"), Empty.path()} + Case.Arguments)
                : F.Run(Case.Arguments);
        EXPECT_EQ(Run.Code, Case.Code);
        // The error belongs on stderr alone, so a script that reads the report never takes a
        // message for data.
        EXPECT_TRUE(Run.Out.isEmpty()) << Run.Out.toStdString();
        EXPECT_TRUE(Run.Err.startsWith(QStringLiteral("tallbex-report: ")));
        EXPECT_TRUE(Run.Err.section(QLatin1Char('\n'), 0, 0).contains(QLatin1String(Case.Message)))
            << Run.Err.toStdString();
        // Stricter than looking for escape characters: apart from the line end nothing below a
        // space is accepted, so a tab or a CR would fail too.
        for (const QChar C : Run.Err)
            EXPECT_TRUE(C == u'\n' || (C >= u' ' && C != u'\x7f')) << Run.Err.toStdString();
    }
    // A missing file is not created by looking for it.
    EXPECT_FALSE(QFile::exists(Empty.filePath(QStringLiteral("Tallbex.db"))));
}

// A newer layout, and then a usage table dropped, by the sqlite3 tool: every
// report reads the newer file as before with a warning, and refuses the
// damaged one, whose summary tables still hold the old totals.
TEST(ReportCliErrorsTest, NewerLayoutIsReadWithAWarningAndADamagedOneRefused)
{
    TReportFile F;
    F.Create(Variants[0]);
    if (::testing::Test::HasFatalFailure())
        return;
    const QList<QStringList> Kinds = {
        {QStringLiteral("summary")},
        {QStringLiteral("daily")},
        {QStringLiteral("glance")},
        {QStringLiteral("hourly")},
        {QStringLiteral("apps")},
        {QStringLiteral("scheduled"), QStringLiteral("--period"), QStringLiteral("month")}};
    // What each report printed before the file was touched, in the order of Kinds. It is the
    // yardstick for the runs on the newer layout.
    std::vector<QByteArray> Healthy;
    for (const QStringList& Kind : Kinds) {
        const TRun Run = F.Run(Kind);
        // Fatal, because the next loop reads Healthy by the index of Kinds and needs an entry for
        // each of them.
        ASSERT_EQ(Run.Code, 0) << Run.Err.toStdString();
        Healthy.push_back(Run.Out);
    }
    // user_version is a number SQLite keeps in the file for the application's use; changing it
    // leaves tables and rows as they are. The reports must therefore print exactly what they did
    // before.
    Sqlite3(F.File(), QStringLiteral("PRAGMA user_version = 99"));
    for (qsizetype I = 0; I < Kinds.size(); ++I) {
        SCOPED_TRACE(Kinds[I].join(QLatin1Char(' ')).toStdString());
        const TRun Run = F.Run(Kinds[I]);
        EXPECT_EQ(Run.Code, 0) << Run.Err.toStdString();
        EXPECT_EQ(Run.Out, Healthy[static_cast<std::size_t>(I)]);
        EXPECT_TRUE(Run.Err.startsWith(QStringLiteral("tallbex-report: warning: ")) &&
                    Run.Err.contains(QLatin1String("layout version 99, newer than version 5")))
            << Run.Err.toStdString();
    }
    // The version goes back to 5 first, so the refusal can only come from the missing table and
    // not from the newer layout.
    Sqlite3(F.File(), QStringLiteral("PRAGMA user_version = 5; DROP TABLE usage;"));
    for (const QStringList& Kind : Kinds) {
        SCOPED_TRACE(Kind.join(QLatin1Char(' ')).toStdString());
        const TRun Run = F.Run(Kind);
        EXPECT_EQ(Run.Code, 1);
        EXPECT_TRUE(Run.Out.isEmpty()) << Run.Out.toStdString();
        EXPECT_TRUE(Run.Err.contains(QLatin1String("missing: table usage")) &&
                    Run.Err.contains(QLatin1String("start tallbex once to repair it")))
            << Run.Err.toStdString();
    }
}

// --- Names from the file on a terminal ---------------------------------------

// Whether Bytes hold a C0 control other than the line ends, DEL or a C1
// control (UTF-8 C2 80 to C2 9F).
bool HasControls(const QByteArray& Bytes)
{
    for (qsizetype I = 0; I < Bytes.size(); ++I) {
        // Made unsigned because char may be signed, and bytes from 0x80 on would then compare as
        // negative numbers.
        const auto B = static_cast<unsigned char>(Bytes[I]);
        if ((B < 0x20 && B != '\r' && B != '\n') || B == 0x7F)
            return true;
        // Bytes 80 to 9F count only after C2. On their own they are also the second byte of
        // ordinary letters, such as É, which is C3 89. The no-break space, C2 A0, lies just above
        // the range and passes.
        if (B == 0xC2 && I + 1 < Bytes.size() && static_cast<unsigned char>(Bytes[I + 1]) >= 0x80 &&
            static_cast<unsigned char>(Bytes[I + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// A user name with a title-setting sequence, a screen clear and a C1 CSI, as
// another program may have written it into the shared file: the text layout
// and anything on a terminal show it as text, JSON carries it escaped, and CSV
// and HTML into a file or a pipe are the export documents as they stand.
TEST(ReportCliTerminalTest, NamesFromTheFileAreShownNotObeyed)
{
    if (!QFile::exists(QString::fromLatin1(Python)))
        GTEST_SKIP() << "no " << Python << " to give the program a terminal";
    TReportFile F;
    F.Create(Variants[0]);
    if (::testing::Test::HasFatalFailure())
        return;
    // The bell is written \a because \x07 would take the following e as another hex digit. Shown
    // is the same name with its four control characters removed and the printable rest left in
    // place.
    const QString Name = QStringLiteral("\x1b]2;pwned\aeve\u009b31m\x1b[2J");
    const QString Shown = QStringLiteral("]2;pwnedeve31m[2J");
    // The name is put together with char() in SQL and has to give the same characters as Name: 27
    // is ESC, 7 BEL and 155 the C1 control U+009B.
    Sqlite3(F.File(), QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                                     "DIALUP_DURATION) VALUES (char(27) || ']2;pwned' || char(7) "
                                     "|| 'eve' || char(155) || '31m' || char(27) || '[2J', %1, 0, "
                                     "5000, 500, 0);")
                          .arg(F.Today));

    // Here the output goes to a pipe, so this shows that the text layout drops the controls even
    // when no terminal is involved.
    const TRun Text = F.Run({QStringLiteral("glance")});
    EXPECT_EQ(Text.Code, 0) << Text.Err.toStdString();
    EXPECT_FALSE(HasControls(Text.Out)) << Text.Out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(Text.Out).contains(Shown)) << Text.Out.toStdString();

    const TRun Json =
        F.Run({QStringLiteral("glance"), QStringLiteral("--format"), QStringLiteral("json")});
    EXPECT_FALSE(HasControls(Json.Out)) << Json.Out.toStdString();
    // A raw string, so the backslashes are the ones in the output: the escapes are looked for as
    // written, not the characters they stand for.
    EXPECT_TRUE(Json.Out.contains(R"(\u001b]2;pwned\u0007eve\u009b31m\u001b[2J)"))
        << Json.Out.toStdString();
    // ... and read back, the name is whole.
    const std::function<bool(const QJsonValue&)> Holds = [&](const QJsonValue& V) {
        if (V.isString())
            return V.toString() == Name;
        if (V.isArray())
            return std::ranges::any_of(V.toArray(), Holds);
        if (V.isObject())
            return std::ranges::any_of(V.toObject(), Holds);
        return false;
    };
    EXPECT_TRUE(Holds(QJsonDocument::fromJson(Json.Out).object()));
    const TRun CSV =
        F.Run({QStringLiteral("glance"), QStringLiteral("--format"), QStringLiteral("csv")});
    EXPECT_TRUE(QString::fromUtf8(CSV.Out).contains(Name));

    // On a terminal (a pseudo-terminal Python's pty module holds) no format
    // passes a control through.
    for (const char* Format : {"text", "csv", "html", "json"}) {
        SCOPED_TRACE(Format);
        QProcess Process;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        Process.setProcessEnvironment(Env);
        // pty.spawn runs the program with a pseudo-terminal as its output and copies what it
        // prints to Python's own output, which is the pipe read below. The arguments after the
        // script are the command to run.
        Process.start(QString::fromLatin1(Python),
                      {QStringLiteral("-c"),
                       QStringLiteral("import pty, sys; pty.spawn(sys.argv[1:])"),
                       BuiltProgram(QStringLiteral("tallbex-report")), QStringLiteral("--db-dir"),
                       F.Dir.path(), QStringLiteral("glance"), QStringLiteral("--format"),
                       QString::fromLatin1(Format)});
        // Ends Python's input at once, so that the copying between pipe and terminal does not wait
        // for typing that never comes.
        Process.closeWriteChannel();
        ASSERT_TRUE(Process.waitForFinished(60000));
        const QByteArray Out = Process.readAllStandardOutput();
        // This is the exit code of Python. That the report itself ran and printed its table is
        // shown by the search for the name below, without which an empty output would pass the
        // check for controls.
        EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
        EXPECT_FALSE(HasControls(Out)) << Out.toStdString();
        EXPECT_TRUE(Out.contains("pwned")) << Out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ReportCliTest, ::testing::ValuesIn(Variants),
                         [](const ::testing::TestParamInfo<TVariant>& Info) {
                             // Gives the runs readable names, ending in LocalRows for example,
                             // where gtest would otherwise use a bare number.
                             return std::string(Info.param.Name);
                         });

} // namespace
