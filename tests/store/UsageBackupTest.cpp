/*
 * Runs backup, restore and the two comma-file imports on real database files and judges the
 * outcome mostly from outside, by asking the sqlite3 tool what the file now holds. Input comes
 * from SQL, from FlushData or from handmade XML and comma text; after a job the tests compare
 * rows, digests or a full dump with what was expected. Jobs that must fail or be cancelled have to
 * leave the dump or the earlier backup file unchanged. SummaryFaults recomputes the summary tables
 * from the rows, so a job that writes rows without keeping the summaries in step is caught as
 * well. The last two tests need no database and feed the line readers directly.
 */
#include "TestUtil.h"

#include "core/DateTimeText.h"
#include "store/DiskDB.h"
#include "store/UsageBackup.h"

#include <QBuffer>
#include <QDir>
#include <QLocale>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <utility>

namespace {

// Given to the daily import so that slashed dates read month first: 3/1/24 is 1 March there.
// Relying on the machine's own locale would make the expected rows differ from place to place.
const QLocale UnitedStates(QLocale::English, QLocale::UnitedStates);

// The SQL in these tests turns the number back into a date by adding it to 30 December 1899, so
// both sides must count from that day: 1 January 2024 is 45292.
int Day(int Year, int Month, int DayOfMonth)
{
    return DayNumber(QDate(Year, Month, DayOfMonth));
}

// Takes its text by value because replace() changes the string in place. Each quote is doubled, so
// O'Brien becomes 'O''Brien' and stays one SQL literal.
QString SqlText(QString Text)
{
    return QLatin1Char('\'') + Text.replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// --- Handmade files -------------------------------------------------------------

// An hourly row of a backup, on a line of its own.
QString UsageItem(const QString& User, int DayNo, int Hour, qint64 In, qint64 Out,
                  qint64 Dialup = 0)
{
    // All six values go in with one call of arg(), which fills the markers in a single pass; a
    // user name that itself holds something like %2 is therefore left alone. The hour is the third
    // parameter but the last element.
    return QStringLiteral("<item><user>%1</user><day>%2</day><in>%3</in><out>%4</out>"
                          "<dialup>%5</dialup><hour>%6</hour></item>\n")
        .arg(User.toHtmlEscaped(), QString::number(DayNo), QString::number(In),
             QString::number(Out), QString::number(Dialup), QString::number(Hour));
}

// Count rows of the user "restored", a row an hour from 1 January 2024.
QStringList RestoredItems(int Count)
{
    QStringList Items;
    for (int I = 0; I < Count; ++I)
        Items << UsageItem(QStringLiteral("restored"), Day(2024, 1, 1) + I / 24, I % 24, 1000 + I,
                           I);
    return Items;
}

// The items are joined with nothing between them, so each must bring its own line break. The
// expected error lines in the failure cases count on one item a line.
QString DataSection(const QStringList& Items)
{
    return QStringLiteral("<data>\n") + Items.join(QString()) + QStringLiteral("</data>\n");
}

// The declaration on line 1, the root on line 2, Body from line 3: the items
// of DataSection(...) stand on lines 4 on.
QByteArray BackupFile(const QString& Body,
                      const QString& Root = QStringLiteral("tallbex-backup version=\"1\""))
{
    // The closing tag needs the bare element name, so section() cuts Root at its first blank:
    // tallbex-backup version="1" closes as tallbex-backup.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + Root +
            QStringLiteral(">\n") + Body + QStringLiteral("</") +
            Root.section(QLatin1Char(' '), 0, 0) + QStringLiteral(">\n"))
        .toUtf8();
}

QByteArray Utf16WithBom(const QString& Text)
{
    // Without the WriteBom flag the encoder writes no byte order mark, and the import case built
    // on this needs the mark in front.
    QStringEncoder Encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return Encoder(Text);
}

// --- What sqlite3 reads -----------------------------------------------------------

// The hourly rows of this computer, one a line: user|date|hour|in|out|dial-up.
QString UsageRows(const QString& File)
{
    // The %+d puts a sign before the day count, which keeps the modifier valid for days before
    // 1899 as well: 1 January of the year 1 is day -693593, and an import case reads that row
    // back.
    return Sqlite3(File, QStringLiteral("SELECT USER_NAME, date('1899-12-30', printf('%+d days', "
                                        "DAY)), HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM "
                                        "usage ORDER BY USER_NAME, DAY, HOUR"));
}

// Builds the text that sqlite3 prints for several rows: a line break between them and none after
// the last.
QString Lines(const QStringList& Lines)
{
    return Lines.join(QLatin1Char('\n'));
}

// The rows of the two summaries that differ from sums over usage and
// peer_usage, computed here from the rows and the tariff table; empty when
// they agree. The day's weekday comes from SQLite's own calendar.
QString SummaryFaults(const QString& File)
{
    // Own rows get PEER 0 and other computers' rows PEER 1 with the name COMP\USER; a row that
    // finds no tariff hour counts under status X. Level LVL groups days by DAY >> (5 * LVL), so
    // day 45292 falls in period 45292, 1415 and 44. EXCEPT runs in both directions, to find
    // missing and surplus rows alike, and summary rows that are all zero are passed over. The hour
    // summary has four columns fewer, hence the NULLs that let UNION ALL combine it with the rest.
    return Sqlite3(
        File,
        QStringLiteral(
            "WITH src AS (SELECT 0 AS PEER, USER_NAME AS NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
            "DIALUP_DURATION FROM usage UNION ALL SELECT 1, COMP_NAME || '\\' || USER_NAME, DAY, "
            "HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM peer_usage), "
            // Per day first: the levels above are sums of days.
            "days AS MATERIALIZED (SELECT DAY, PEER, NAME, COALESCE(h.STATUS, 'X') AS STATUS, "
            "COUNT(*) AS N, SUM(DATA_IN) AS I, SUM(DATA_OUT) AS O, SUM(DIALUP_DURATION) AS D "
            "FROM src LEFT JOIN hour h ON h.WEEK_DAY = CAST(strftime('%w', '1899-12-30', '+' || "
            "src.DAY || ' days') AS INTEGER) AND h.HOUR_DAY = src.HOUR GROUP BY 1, 2, 3, 4), "
            "lv(LVL) AS (VALUES (0), (1), (2)), "
            "want AS (SELECT LVL, DAY >> (5 * LVL), PEER, NAME, STATUS, SUM(N), SUM(I), SUM(O), "
            "SUM(D) FROM days, lv GROUP BY 1, 2, 3, 4, 5), "
            "have AS (SELECT LVL, PERIOD, PEER, USER_NAME, STATUS, ROWS, DATA_IN, DATA_OUT, "
            "DIALUP_DURATION FROM usage_sum WHERE ROWS <> 0 OR DATA_IN <> 0 OR DATA_OUT <> 0 OR "
            "DIALUP_DURATION <> 0), "
            "hwant AS (SELECT DAY * 24 + HOUR, PEER, COUNT(*), SUM(DATA_IN), SUM(DATA_OUT) FROM "
            "src GROUP BY 1, 2), "
            "hhave AS (SELECT HOURNO, PEER, ROWS, DATA_IN, DATA_OUT FROM usage_hour_sum WHERE "
            "ROWS <> 0 OR DATA_IN <> 0 OR DATA_OUT <> 0) "
            "SELECT 'summary lacks', * FROM (SELECT * FROM want EXCEPT SELECT * FROM have) "
            "UNION ALL SELECT 'summary has', * FROM (SELECT * FROM have EXCEPT SELECT * FROM want) "
            "UNION ALL SELECT 'hour summary lacks', *, NULL, NULL, NULL, NULL FROM (SELECT * "
            "FROM hwant EXCEPT SELECT * FROM hhave) "
            "UNION ALL SELECT 'hour summary has', *, NULL, NULL, NULL, NULL FROM (SELECT * FROM "
            "hhave EXCEPT SELECT * FROM hwant) LIMIT 10"));
}

// A digest of a table's rows in Order, values and their types, by the
// sqlite3 tool's own hash.
QString TableDigest(const QString& File, const QString& Table, const QString& Order)
{
    // The hash depends on the order of the rows, so Order has to settle it fully. Naming every
    // column does that: rows that still tie are equal, and swapping them changes nothing.
    return Sqlite3(
        File,
        QStringLiteral("SELECT hex(sha3_query('SELECT * FROM %1 ORDER BY %2'))").arg(Table, Order));
}

// The rows of Table that only one of the two files has (with their count),
// for the failure message.
QString TableDifferences(const QString& File, const QString& Other, const QString& Table,
                         const QString& Columns)
{
    // The single arg() fills only %1, the lowest marker, in both places and leaves %2 and %3 for
    // the schema and table name that are filled in below. The count matters because EXCEPT drops
    // duplicates: a row held twice in one file and once in the other would otherwise not show.
    const QString Counted =
        QStringLiteral("SELECT %1, COUNT(*) FROM %2.%3 GROUP BY %1").arg(Columns);
    // ATTACH lets one sqlite3 run read both files, the first as main and the second as other.
    return Sqlite3(File, QStringLiteral("ATTACH %1 AS other; "
                                        "SELECT 'only in the first', * FROM (%2 EXCEPT %3) "
                                        "UNION ALL SELECT 'only in the second', * FROM (%3 EXCEPT "
                                        "%2) LIMIT 10")
                             .arg(SqlText(Other), Counted.arg(QStringLiteral("main"), Table),
                                  Counted.arg(QStringLiteral("other"), Table)));
}

// Signed, so that -1 can stand for a query that gave no totals.
struct TTotals
{
    qint64 In = 0, Out = 0, Dialup = 0;
    bool operator==(const TTotals&) const = default;
};

// gtest prints a failed comparison with this; without it the message would show only the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& S, const TTotals& T)
{
    return S << "{" << T.In << ", " << T.Out << ", " << T.Dialup << "}";
}

// Sums over the rows of usage and peer_usage that count (not in an ignored
// hour of the tariff), by sqlite3.
TTotals RowSums(const QString& File, const QString& Where = QStringLiteral("1"))
{
    // Where is placed after an AND without parentheses, so a condition with an OR needs its own.
    // It may use DAY and HOUR freely, since the tariff table calls its columns WEEK_DAY and
    // HOUR_DAY. COALESCE turns the NULL that SUM gives for no rows into 0.
    const QStringList Parts =
        Sqlite3(File,
                QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), 0), "
                               "COALESCE(SUM(DIALUP_DURATION), 0) FROM (SELECT DAY, HOUR, "
                               "DATA_IN, DATA_OUT, DIALUP_DURATION FROM usage UNION ALL SELECT "
                               "DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION FROM peer_usage) "
                               "r JOIN hour h ON h.WEEK_DAY = CAST(strftime('%w', '1899-12-30', "
                               "'+' || r.DAY || ' days') AS INTEGER) AND h.HOUR_DAY = r.HOUR "
                               "WHERE h.STATUS <> 'I' AND %1")
                    .arg(Where))
            .split(QLatin1Char('|'));
    // Anything but three fields means the query did not deliver. The -1 values then show up as a
    // mismatch, where zeros could pass for an empty range.
    if (Parts.size() != 3)
        return {-1, -1, -1};
    return {Parts[0].toLongLong(), Parts[1].toLongLong(), Parts[2].toLongLong()};
}

// Every test gets a temporary directory of its own, and all its files lie there. A database opened
// through the fixture holds a pointer to Clock, so it must be gone before the fixture is; the
// tests keep theirs in local variables, which end first.
class UsageBackupTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with paths into a
    // directory that was never made.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    QString Path(const QString& Name) const { return Dir.filePath(Name); }
    QString File() const { return Path(QStringLiteral("Tallbex.db")); }
    // The file need not exist: opening creates it. An existing file of an older layout is upgraded
    // by the same call, which the round trip relies on. Name is a full path, as Path() and File()
    // give it.
    std::unique_ptr<TDiskDB> Open(const QString& Name)
    {
        return std::make_unique<TDiskDB>(Name, TOpenMode::omReadWriteCreate, &Clock);
    }
    // The bytes go out unchanged, with no text mode, so that CR LF, byte order marks and broken
    // input reach the reader exactly as the test wrote them. The file is closed when Out goes out
    // of scope, before the caller uses the returned path.
    QString Write(const QString& Name, const QByteArray& Bytes) const
    {
        QFile Out(Path(Name));
        // Several cases write to the same name in turn. Truncating keeps the tail of a longer
        // earlier case from following a shorter one.
        EXPECT_TRUE(Out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        Out.write(Bytes);
        return Out.fileName();
    }
    static QByteArray Read(const QString& Name)
    {
        QFile In(Name);
        EXPECT_TRUE(In.open(QIODevice::ReadOnly)) << Name.toStdString();
        return In.readAll();
    }
    // Stores one hourly row in a transaction of its own. With RunUpdate true the values are added
    // to a row already there; with false they take its place. Transaction is declared after Lock,
    // so it ends while the lock is still held.
    static void Flush(TDiskDB& DB, const QString& User, int DayNo, int Hour, qint64 In, qint64 Out,
                      qint64 Dialup = 0, bool RunUpdate = true)
    {
        TDBLock Lock(DB);
        TTransaction Transaction(DB);
        DB.FlushData(User, DayNo, Hour, In, Out, Dialup, RunUpdate);
        Transaction.Commit();
    }

    // A file with rows in every table the jobs touch: "me" on 1 and 2 March
    // 2024, "other" on 1 March, the same user name on another computer, a
    // dial-up session and two application rows.
    std::unique_ptr<TDiskDB> OpenWithRows(const QString& Name)
    {
        // The first rows pass through the database class; the rest are put in by the sqlite3 tool
        // while DB stays open, which works because each Flush has already committed. The row of
        // computer pc1 has the same user and day as rows the imports replace, so a job that
        // ignored the computer name would give itself away.
        auto DB = Open(Name);
        Flush(*DB, QStringLiteral("me"), Day(2024, 3, 1), 5, 10, 20);
        Flush(*DB, QStringLiteral("me"), Day(2024, 3, 1), 6, 11, 21);
        Flush(*DB, QStringLiteral("me"), Day(2024, 3, 2), 1, 12, 22);
        Flush(*DB, QStringLiteral("other"), Day(2024, 3, 1), 5, 30, 40, 1);
        Sqlite3(Name, QStringLiteral(
                          "INSERT INTO peer_usage VALUES ('pc1', 'me', %1, 5, 50, 60, 0);"
                          "INSERT INTO dialup VALUES ('Modem', '2024-03-01 05:10:00', 60, 7, 8);"
                          "INSERT INTO application VALUES ('me', '/usr/bin/ssh', 1, 2, "
                          "'2024-03-01 05:00:00'), ('me', NULL, 3, 4, NULL);")
                          .arg(Day(2024, 3, 1)));
        return DB;
    }

    QTemporaryDir Dir;
    TFakeClock Clock;
    TOptionsGuard Options;
};

// --- The round trip -----------------------------------------------------------------

// Ten years of hourly rows of ten users whose names XML must escape or that
// are not ASCII, some hours without a row, the dial-up sessions of the hours
// with dial-up seconds and a few rows of another computer, written by sqlite3
// in the layout of version 1 and upgraded by opening; then application rows,
// one without a program, one never used and one whose path has line breaks.
const QStringList RoundTripUsers = {
    QStringLiteral("a&b"),        QStringLiteral("<tag>"),      QStringLiteral("\"quoted\""),
    QStringLiteral("O'Brien"),    QStringLiteral("Zoë Łukasz"), QStringLiteral("日本語"),
    QStringLiteral("smile 😀"),    QStringLiteral("]]> &amp;"),  QStringLiteral("DOM\\ann"),
    QStringLiteral("  padded  "),
};
// The two days are 42736 and 46387, a span of 3652 days with the leap days of 2020 and 2024. Ten
// users and 24 hours make 876,480 candidate rows before the gaps are cut.
const int RoundTripFirstDay = Day(2017, 1, 1);
const int RoundTripLastDay = Day(2026, 12, 31);

// Needs a file that is not there yet, and must run before the file is opened: user_version 1 is
// what makes opening upgrade it. The data is computed and not random, so each run makes the same
// rows and a failure can be repeated.
void GenerateTenYears(const QString& File)
{
    QStringList Names;
    // The number is filled in before the name, so a percent sign and digit within a name would not
    // be taken for a marker by a later arg().
    for (int I = 0; I < RoundTripUsers.size(); ++I)
        Names << QStringLiteral("(%1, %2)").arg(I).arg(SqlText(RoundTripUsers[I]));
    // The blank after each modulo sign in this SQL is needed: written as V %41, the text would be
    // a place marker for arg(). V is a fixed scramble of user, day and hour whose product stays
    // near 1.0e18, inside SQLite's 64-bit integers. V % 17 cuts the gaps and V % 41 picks the
    // dial-up hours. The updates come before the dialup insert, so sessions copy the changed
    // values; their start, DATA_OUT % 3000 seconds into the hour, stays within that hour.
    Sqlite3(File,
            QStringLiteral(
                "PRAGMA journal_mode = WAL; BEGIN;"
                "CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT NULL, HOUR "
                "INTEGER DEFAULT 0 NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, "
                "DIALUP_DURATION INTEGER NOT NULL, PRIMARY KEY (USER_NAME, DAY, HOUR));"
                "CREATE TABLE dialup (CONN_NAME VARCHAR(256) NOT NULL, SINCE DATETIME NOT NULL, "
                "DURATION INTEGER NOT NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL);"
                "CREATE TABLE peer_usage (COMP_NAME VARCHAR(64) NOT NULL, USER_NAME VARCHAR(64) "
                "NOT NULL, DAY INTEGER NOT NULL, HOUR INTEGER DEFAULT 0 NOT NULL, DATA_IN BIGINT "
                "NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT NULL, PRIMARY "
                "KEY (COMP_NAME, USER_NAME, DAY, HOUR));"
                "CREATE TEMP TABLE names (I INTEGER, NAME TEXT); INSERT INTO names VALUES %1;"
                "WITH RECURSIVE d(DAY) AS (SELECT %2 UNION ALL SELECT DAY + 1 FROM d WHERE DAY "
                "< %3), h(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM h WHERE HOUR < 23), "
                "r AS (SELECT NAME, DAY, HOUR, ((I + 1) * 1000003 + DAY * 7919 + HOUR * 104729) "
                "* 2654435761 % 2147483647 AS V FROM names, d, h) "
                "INSERT INTO usage SELECT NAME, DAY, HOUR, V % 4000000 * (HOUR % 12 + 1), "
                "V % 65536 + V % 1000 * 1000, CASE WHEN V % 41 = 0 THEN V % 3600 ELSE 0 END "
                "FROM r WHERE V % 17 <> 0;"
                // Large counts, an hour without traffic, the longest dial-up time.
                "UPDATE usage SET DATA_IN = 1099511627776000, DATA_OUT = 4294967296 WHERE "
                "USER_NAME = 'a&b' AND DAY = %2 + 100 AND HOUR = 12;"
                "UPDATE usage SET DATA_IN = 0, DATA_OUT = 0 WHERE USER_NAME = '日本語' AND DAY = "
                "%3 AND HOUR = 23;"
                "UPDATE usage SET DIALUP_DURATION = 4294967295 WHERE USER_NAME = 'O''Brien' AND "
                "DAY = %2 + 7 AND HOUR = 20;"
                "INSERT INTO dialup SELECT CASE DAY % 3 WHEN 0 THEN 'Mobile hotspot' WHEN 1 THEN "
                "'ISP <fast> & \"cheap\"' ELSE 'Modem ''2'' Łódź' END, strftime('%Y-%m-%d "
                "%H:%M:%S', '1899-12-30', '+' || DAY || ' days', '+' || HOUR || ' hours', '+' || "
                "(DATA_OUT % 3000) || ' seconds'), DIALUP_DURATION, DATA_IN, DATA_OUT FROM usage "
                "WHERE DIALUP_DURATION > 0 ORDER BY DAY, HOUR, USER_NAME;"
                "WITH RECURSIVE d(DAY) AS (SELECT %3 - 59 UNION ALL SELECT DAY + 1 FROM d WHERE "
                "DAY < %3) INSERT INTO peer_usage SELECT 'source-pc', 'a&b', DAY, DAY % 24, DAY, "
                "DAY % 100, 0 FROM d;"
                "PRAGMA user_version = 1; COMMIT;")
                .arg(Names.join(QStringLiteral(", ")), QString::number(RoundTripFirstDay),
                     QString::number(RoundTripLastDay)));
}

// Can only run once the file has been opened, since layout 1 as generated has no application
// table. The line breaks matter because an XML parser turns a bare carriage return into a line
// feed; such a path comes back unchanged only if the backup writes it in an escaped form.
void AddApplications(const QString& File)
{
    Sqlite3(File,
            QStringLiteral("INSERT INTO application VALUES "
                           "('a&b', '/usr/lib/firefox-esr/firefox-esr', 4955183433, 587318465, "
                           "'2026-12-14 23:00:00'), "
                           "('a&b', NULL, 7, 8, NULL), "
                           "('O''Brien', '/opt/Zoë <x> & \"y\"/app', 1, 2, NULL), "
                           "('日本語', '/usr/bin/ssh', 1099511627776, 0, '2026-01-01 00:00:00'), "
                           "('smile 😀', '/usr/bin/curl', 0, 0, '2026-12-31 23:59:59'), "
                           // A path may hold any character but the slash and NUL.
                           "('smile 😀', '/opt/odd' || char(13) || 'name' || char(13, 10) || "
                           "'x' || char(9) || 'y/app ', 5, 6, '2026-12-30 12:00:00');"));
}

TEST_F(UsageBackupTest, TenYearsOfTenUsersComeBackRowForRowWithTheSummariesRebuilt)
{
    OptionValues.SyncInstances = true;
    const QString Source = Path(QStringLiteral("source.db")),
                  Target = Path(QStringLiteral("target.db")),
                  Backup = Path(QStringLiteral("backup.xml"));
    // The order is fixed: generate in layout 1, open to upgrade, then add the application rows to
    // the table that the upgrade made.
    GenerateTenYears(Source);
    auto SourceDB = Open(Source);
    AddApplications(Source);
    // Counted by sqlite3, so that the counts reported by the backup and the restore are held
    // against a figure they had no part in.
    const qint64 SourceUsage =
        Sqlite3(Source, QStringLiteral("SELECT COUNT(*) FROM usage")).toLongLong();
    const qint64 SourceDialup =
        Sqlite3(Source, QStringLiteral("SELECT COUNT(*) FROM dialup")).toLongLong();
    // Every user, roughly 16 of 17 hours of ten years, and a session for
    // about one hour in 41.
    ASSERT_GT(SourceUsage, 10 * 3650 * 22);
    // A floor that keeps the test from passing on almost no data: about 20,100 sessions are
    // expected (876,480 * 16 / 17 / 41) and at least 17,520 are asked for.
    ASSERT_GT(SourceDialup, 10 * 3650 * 24 / 50);

    const TUsageFileCounts Written = BackupToFile(*SourceDB, Backup);
    EXPECT_EQ(Written.Usage, SourceUsage);
    EXPECT_EQ(Written.Dialup, SourceDialup);
    EXPECT_EQ(Written.Applications, 6);

    // The target has rows of its own: another computer's, which stay, and
    // this computer's, which the backup replaces. Its tariff differs from
    // the source's: the summaries are to follow the target's.
    auto TargetDB = Open(Target);
    // Ignores hour 3 of every day and hours 12 to 14 of Sundays, weekday 0. The other computers'
    // rows cover 41 days, from 20 days before the last day of the backup to 20 days after it, so
    // some share days with restored rows and some lie beyond them. Each of the three tables to be
    // replaced gets a stale row that must vanish.
    Sqlite3(Target,
            QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE HOUR_DAY = 3 OR (WEEK_DAY = 0 AND "
                           "HOUR_DAY BETWEEN 12 AND 14);"
                           "WITH RECURSIVE d(DAY) AS (SELECT %1 UNION ALL SELECT DAY + 1 FROM d "
                           "WHERE DAY < %1 + 40) INSERT INTO peer_usage SELECT 'pc' || (DAY % 2), "
                           "'zoë', DAY, DAY % 24, DAY * 3, DAY, DAY % 5 FROM d;"
                           "INSERT INTO usage VALUES ('stale', %1, 3, 1, 1, 0);"
                           "INSERT INTO dialup VALUES ('stale', '2020-01-01 00:00:00', 1, 1, 1);"
                           "INSERT INTO application VALUES ('stale', '/bin/stale', 1, 1, NULL);")
                .arg(RoundTripLastDay - 20));
    // The four sort columns are the primary key of peer_usage, so the order is settled and the two
    // texts can be compared directly. The comparison also shows that the source's own rows of
    // source-pc did not come along with the backup.
    const QString PeersBefore =
        Sqlite3(Target, QStringLiteral("SELECT * FROM peer_usage ORDER BY 1, 2, 3, 4"));
    ASSERT_FALSE(PeersBefore.isEmpty());

    const TUsageFileCounts Restored = RestoreFromBackup(*TargetDB, Backup);
    EXPECT_EQ(Restored.Usage, SourceUsage);
    EXPECT_EQ(Restored.Dialup, SourceDialup);
    EXPECT_EQ(Restored.Applications, 6);
    EXPECT_TRUE(Restored.HasDialup);
    EXPECT_TRUE(Restored.HasApplications);

    // Columns serves twice, as the sort order of the digest and as the select list of the
    // differences, so it must name every column of the table.
    struct TTable
    {
        const char* Name;
        const char* Columns;
    };
    const TTable Tables[] = {
        {"usage", "USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION"},
        {"dialup", "CONN_NAME, SINCE, DURATION, DATA_IN, DATA_OUT"},
        {"application", "USER_NAME, IMAGE_NAME, DATA_IN, DATA_OUT, LAST_USED"},
    };
    for (const TTable& T : Tables) {
        const QString Name = QLatin1String(T.Name), Columns = QLatin1String(T.Columns);
        // What is streamed after EXPECT_EQ is evaluated only on failure, so the slow row-by-row
        // comparison costs nothing when the digests agree. The digest covers value types too: a
        // NULL program that came back as an empty text would fail here.
        EXPECT_EQ(TableDigest(Target, Name, Columns), TableDigest(Source, Name, Columns))
            << T.Name << ":\n"
            << TableDifferences(Target, Source, Name, Columns).toStdString();
    }
    EXPECT_EQ(Sqlite3(Target, QStringLiteral("SELECT * FROM peer_usage ORDER BY 1, 2, 3, 4")),
              PeersBefore);
    EXPECT_EQ(SummaryFaults(Target), QString());
    // The source file has not been through a restore, so its triggers serve as the model for those
    // the target must have. Sorting by name keeps the order in which they were created out of the
    // comparison.
    const QString Triggers = QStringLiteral(
        "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = "
        "'trigger' ORDER BY name)");
    EXPECT_EQ(Sqlite3(Target, Triggers), Sqlite3(Source, Triggers));

    // The totals read through the summary are those of the rows.
    {
        // The braces end this lock before the Flush calls further down take one themselves.
        TDBLock Lock(*TargetDB);
        EXPECT_TRUE(TargetDB->SummaryCurrent());
        const TUsageTotals Since = TargetDB->GetSince();
        EXPECT_EQ((TTotals{qint64(Since.DataIn), qint64(Since.DataOut), qint64(Since.Dialup)}),
                  RowSums(Target));
        // From and To both count as inside the range. For rqHours they are hour numbers, DAY * 24
        // + HOUR: day 44362, hour 1 is 1064689.
        struct TRange
        {
            TRangeQuery Kind;
            int From, To;
        };
        const int Mid = Day(2021, 6, 15);
        // The ranges cover the whole span, two stretches of days that include or miss the other
        // computers' rows, hours that begin and end in the middle of a day, and hours within a
        // single day. Totals pieced together from summaries can go wrong at just such edges.
        const TRange Ranges[] = {
            {rqDays, RoundTripFirstDay, RoundTripLastDay},
            {rqDays, Mid - 1000, Mid + 777},
            {rqDays, RoundTripLastDay - 30, RoundTripLastDay},
            {rqHours, (Mid - 400) * 24 + 5, (Mid + 3) * 24 + 17},
            {rqHours, Mid * 24 + 1, Mid * 24 + 22},
        };
        for (const TRange& R : Ranges) {
            std::uint64_t In = 0, Out = 0, Dialup = 0;
            TargetDB->GetRange(R.Kind, R.From, R.To, In, Out, Dialup, QString(), hsAll);
            // Repeats the range as a condition on plain rows, so RowSums reaches the expected
            // totals without touching a summary table.
            const QString Where =
                R.Kind == rqDays
                    ? QStringLiteral("DAY BETWEEN %1 AND %2").arg(R.From).arg(R.To)
                    : QStringLiteral("DAY * 24 + HOUR BETWEEN %1 AND %2").arg(R.From).arg(R.To);
            EXPECT_EQ((TTotals{qint64(In), qint64(Out), qint64(Dialup)}), RowSums(Target, Where))
                << Where.toStdString();
        }
    }

    // The triggers are back: later writes keep the summaries in step. The
    // last row of two users is added to and replaced, and a new one goes in.
    const auto LastRow = [&](const QString& User) {
        // The last row has to be looked up, since about one hour in 17 has none and the final hour
        // of a user may be missing. sqlite3 prints it as day|hour.
        const QStringList Key =
            Sqlite3(Target, QStringLiteral("SELECT DAY, HOUR FROM usage WHERE USER_NAME = %1 "
                                           "ORDER BY DAY DESC, HOUR DESC LIMIT 1")
                                .arg(SqlText(User)))
                .split(QLatin1Char('|'));
        return std::make_pair(Key.value(0).toInt(), Key.value(1).toInt());
    };
    const auto [AddDay, AddHour] = LastRow(QStringLiteral("a&b"));
    const auto [ReplaceDay, ReplaceHour] = LastRow(QStringLiteral("<tag>"));
    Flush(*TargetDB, QStringLiteral("a&b"), AddDay, AddHour, 1000, 100, 5);
    Flush(*TargetDB, QStringLiteral("<tag>"), ReplaceDay, ReplaceHour, 3, 3, 0, false);
    Flush(*TargetDB, QStringLiteral("newcomer"), RoundTripLastDay, 11, 7, 7);
    // SummaryFaults alone would not notice if the values had been added instead of replaced,
    // because the summaries would still match the rows. Hence the look at the row itself.
    EXPECT_EQ(Sqlite3(Target, QStringLiteral("SELECT DATA_IN FROM usage WHERE USER_NAME = '<tag>' "
                                             "AND DAY = %1 AND HOUR = %2")
                                  .arg(ReplaceDay)
                                  .arg(ReplaceHour)),
              QStringLiteral("3"));
    EXPECT_EQ(SummaryFaults(Target), QString());
}

// --- Restores that succeed ------------------------------------------------------

TEST_F(UsageBackupTest, BackupOfAnEmptyFileEmptiesTheThreeTablesAndKeepsOtherComputers)
{
    const QString Empty = Path(QStringLiteral("empty.db"));
    const QString Backup = Path(QStringLiteral("empty.xml"));
    {
        // The empty database is closed at the end of this block, before its backup is restored
        // into the other file.
        auto EmptyDB = Open(Empty);
        const TUsageFileCounts Written = BackupToFile(*EmptyDB, Backup);
        EXPECT_EQ(Written.Usage + Written.Dialup + Written.Applications, 0);
    }
    auto DB = OpenWithRows(File());
    const TUsageFileCounts Restored = RestoreFromBackup(*DB, Backup);
    EXPECT_EQ(Restored.Usage + Restored.Dialup + Restored.Applications, 0);
    // An empty section still counts as present. That is why the dial-up and application tables are
    // emptied here, while a backup that lacks the sections leaves them alone.
    EXPECT_TRUE(Restored.HasDialup);
    EXPECT_TRUE(Restored.HasApplications);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT (SELECT COUNT(*) FROM usage) || ' ' || "
                                             "(SELECT COUNT(*) FROM dialup) || ' ' || (SELECT "
                                             "COUNT(*) FROM application) || ' ' || (SELECT "
                                             "COUNT(*) FROM peer_usage)")),
              QStringLiteral("0 0 0 1"));
    EXPECT_EQ(SummaryFaults(File()), QString());
}

// A section that is not in the file leaves its table as it was, yet the data section still
// replaces all hourly rows of this computer: none of "me" or "other" remain in the expected list.
TEST_F(UsageBackupTest, BackupWithoutLaterSectionsKeepsThoseTablesAndItemsWithoutHourGoToHourZero)
{
    auto DB = OpenWithRows(File());
    const QString Others = QStringLiteral("SELECT * FROM dialup; SELECT * FROM application "
                                          "ORDER BY 1, 2");
    const QString Before = Sqlite3(File(), Others);
    // The first item has no hour and ends up in hour 0 with 5 in, 6 out and 7 dial-up seconds. The
    // second shows that children are found by name and not by position, that an unknown one is
    // skipped, and that " 13 " reads as 13.
    const QString Backup =
        Write(QStringLiteral("old.xml"),
              BackupFile(DataSection({
                  QStringLiteral("<item><user>old</user><day>%1</day><in>5</in><out>6</out>"
                                 "<dialup>7</dialup></item>\n")
                      .arg(Day(2010, 5, 1)),
                  // Children in another order, one unknown child, blanks around numbers.
                  QStringLiteral("<item><hour> 13 </hour><out>2</out><note>x</note><in>1</in>"
                                 "<day>%1</day><dialup>0</dialup><user>old</user></item>\n")
                      .arg(Day(2010, 5, 1)),
                  UsageItem(QStringLiteral("new & <shiny>"), Day(2010, 5, 2), 23, 9, 8),
              })));
    const TUsageFileCounts Restored = RestoreFromBackup(*DB, Backup);
    EXPECT_EQ(Restored.Usage, 3);
    EXPECT_FALSE(Restored.HasDialup);
    EXPECT_FALSE(Restored.HasApplications);
    EXPECT_EQ(UsageRows(File()), Lines({
                                     QStringLiteral("new & <shiny>|2010-05-02|23|9|8|0"),
                                     QStringLiteral("old|2010-05-01|0|5|6|7"),
                                     QStringLiteral("old|2010-05-01|13|1|2|0"),
                                 }));
    EXPECT_EQ(Sqlite3(File(), Others), Before);
    EXPECT_EQ(SummaryFaults(File()), QString());
}

// --- Failures change nothing ------------------------------------------------------

enum class TJob
{
    Restore,
    // A record is the stamp yyyyMMddHH, then bytes sent, bytes received and, if present, dial-up
    // seconds. Sent comes before received here, the reverse of the daily file.
    HourStamp,
    // A header line, then date, bytes received and bytes sent. Such a row has no hour and is
    // stored in hour 0.
    Daily,
};

TEST_F(UsageBackupTest, FailedRestoreOrImportLeavesTheFileAsItWas)
{
    auto DB = OpenWithRows(File());
    // The dump is the whole file as SQL text: schema, triggers, rows and summaries. Equal dumps
    // before and after therefore rule out a table left half filled as well as a trigger that was
    // dropped and not put back.
    const QString DumpBefore = Sqlite3(File(), QStringLiteral(".dump"));
    ASSERT_TRUE(DumpBefore.contains(QStringLiteral("CREATE TRIGGER usage_sum_usage_ai")));

    const QStringList Items = RestoredItems(200);
    const auto WithItem100 = [&](const QString& Item) {
        QStringList Changed = Items;
        Changed[99] = Item;
        return BackupFile(DataSection(Changed));
    };
    // The same day as the row being replaced: index 99 is four days after 1 January.
    const int Day100 = Day(2024, 1, 5);
    const QByteArray Whole = BackupFile(DataSection(Items));
    // The hour-stamped file's days are those of "me"'s rows: each good line
    // before the bad one has wiped one of them.
    const QByteArray HourStampStart = "2024030100,1,2,3\n2024030200,4,5,6\n";
    const QByteArray DailyStart = "Date,Received,Sent\n3/1/24,1,2\n3/2/24,3,4\n";

    struct TCase
    {
        const char* What;
        TJob Job;
        QByteArray Bytes;
        QString Message;
        qint64 Line; // -1: not looked at
    };
    const TCase Cases[] = {
        {"a backup cut off in the middle of its rows", TJob::Restore, Whole.left(Whole.size() / 2),
         QStringLiteral("Premature end of document."), -1},
        {"a bad number in the 100th row", TJob::Restore,
         WithItem100(QStringLiteral("<item><user>restored</user><day>%1</day><in>12x</in>"
                                    "<out>1</out><dialup>0</dialup><hour>3</hour></item>\n")
                         .arg(Day100)),
         QStringLiteral("'12x' is not a valid integer value"), 103},
        {"a row without its received bytes", TJob::Restore,
         WithItem100(QStringLiteral("<item><user>restored</user><day>%1</day><out>1</out>"
                                    "<dialup>0</dialup><hour>3</hour></item>\n")
                         .arg(Day100)),
         QStringLiteral("missing XML node 'in' in 'item'"), 103},
        {"hour 25", TJob::Restore,
         WithItem100(UsageItem(QStringLiteral("restored"), Day100, 25, 1, 1)),
         QStringLiteral("'25' is not a valid hour"), 103},
        {"a negative count", TJob::Restore,
         WithItem100(UsageItem(QStringLiteral("restored"), Day100, 3, 1, -5)),
         QStringLiteral("'-5' is not a valid count: counts are never negative"), 103},
        {"a day past the calendar", TJob::Restore,
         WithItem100(UsageItem(QStringLiteral("restored"), Day(9999, 12, 31) + 1, 3, 1, 1)),
         QStringLiteral("'%1' is not a valid date").arg(Day(9999, 12, 31) + 1), 103},
        {"an element inside a value", TJob::Restore,
         WithItem100(QStringLiteral("<item><user>re<b/>stored</user><day>1</day><in>1</in>"
                                    "<out>1</out><dialup>0</dialup></item>\n")),
         QStringLiteral("Corrupted backup file"), 103},
        {"a dial-up session without its start, after the rows", TJob::Restore,
         BackupFile(DataSection(Items) +
                    QStringLiteral("<dialup><item><connection>x</connection><duration>1"
                                   "</duration><in>1</in><out>1</out></item></dialup>\n")),
         QStringLiteral("missing XML node 'since' in 'item'"), 205},
        {"a bad application row, last of all", TJob::Restore,
         BackupFile(DataSection(Items) +
                    QStringLiteral("<dialup></dialup>\n<applications><item><username>me"
                                   "</username><imagename>/x</imagename><in>1</in><out>z</out>"
                                   "<lastused></lastused></item></applications>\n")),
         QStringLiteral("'z' is not a valid integer value"), 206},
        {"no data section", TJob::Restore, BackupFile(QStringLiteral("<dialup></dialup>\n")),
         QStringLiteral("Corrupted backup file"), -1},
        {"another root element", TJob::Restore,
         BackupFile(DataSection(Items), QStringLiteral("backup version=\"1\"")),
         QStringLiteral("Not a backup file"), -1},
        {"a later layout", TJob::Restore,
         BackupFile(DataSection(Items), QStringLiteral("tallbex-backup version=\"2\"")),
         QStringLiteral("This backup was made by a newer version of Tallbex (backup layout 2); "
                        "this version reads layout 1 and older"),
         -1},
        {"a document type declaring an entity", TJob::Restore,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE tallbex-backup [<!ENTITY who \"restored\">]>\n"
         "<tallbex-backup version=\"1\"><data><item><user>&who;</user><day>1</day><in>1</in>"
         "<out>1</out><dialup>0</dialup></item></data></tallbex-backup>\n",
         QStringLiteral("Not a backup file"), -1},
        {"an entity nobody declared", TJob::Restore,
         WithItem100(QStringLiteral("<item><user>&who;</user><day>1</day><in>1</in><out>1</out>"
                                    "<dialup>0</dialup></item>\n")),
         QStringLiteral("Entity 'who' not declared."), 103},
        {"a comma file taken for a backup", TJob::Restore, DailyStart,
         QStringLiteral("Not a backup file"), -1},
        {"an empty file taken for a backup", TJob::Restore, QByteArray(),
         QStringLiteral("Not a backup file"), -1},
        {"month 13 on the last line", TJob::HourStamp, HourStampStart + "2024130100,1,1,0\n",
         QStringLiteral("Inconsistent data encountered"), 3},
        {"a negative count", TJob::HourStamp, HourStampStart + "2024030105,-5,10,0\n",
         QStringLiteral("'-5' is not a valid count: counts are never negative"), 3},
        {"31 February", TJob::HourStamp, HourStampStart + "2024023100,1,1,0\n",
         QStringLiteral("'2024-02-31' is not a valid date"), 3},
        {"a bad date", TJob::Daily, DailyStart + "2/30/24,1,2\n",
         QStringLiteral("'2/30/24' is not a valid date"), 4},
        {"a semicolon starts no comment in the daily file", TJob::Daily,
         DailyStart + "; exported 2024\n", QStringLiteral("';' is not a valid date"), 4},
        {"a negative count", TJob::Daily, DailyStart + "3/3/24,5,-1\n",
         QStringLiteral("'-1' is not a valid count: counts are never negative"), 4},
    };
    // All cases share one open database, so each job also has to leave the connection in a state
    // in which the next one can run.
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const QString Name = Write(QStringLiteral("bad"), C.Bytes);
        // Only EUsageFileError is caught. An exception of an unrelated type leaves the test body,
        // and gtest reports that as a failure too.
        try {
            switch (C.Job) {
            case TJob::Restore:
                RestoreFromBackup(*DB, Name);
                break;
            case TJob::HourStamp:
                ImportUsageFile(*DB, Name, TImportKind::ikHourStamp, QStringLiteral("me"));
                break;
            case TJob::Daily:
                ImportUsageFile(*DB, Name, TImportKind::ikDailyCSV, QStringLiteral("me"),
                                UnitedStates);
                break;
            }
            ADD_FAILURE() << "the job succeeded";
        } catch (const EUsageFileError& E) {
            EXPECT_EQ(E.Message(), C.Message);
            if (C.Line >= 0) {
                EXPECT_EQ(E.Line(), C.Line);
            }
        }
        EXPECT_EQ(Sqlite3(File(), QStringLiteral(".dump")), DumpBefore);
    }
}

TEST_F(UsageBackupTest, CancelledJobsChangeNothing)
{
    auto DB = OpenWithRows(File());
    const QString DumpBefore = Sqlite3(File(), QStringLiteral(".dump"));
    int Calls = 0;
    // Returning false asks the job to stop. Calls is then expected to be exactly 1, which shows
    // both that the callback was reached and that it was not asked again after its refusal.
    const TUsageFileProgress Cancel = [&](qint64 Done, qint64 Total) {
        ++Calls;
        EXPECT_LE(Done, Total);
        return false;
    };

    const QString Backup =
        Write(QStringLiteral("big.xml"), BackupFile(DataSection(RestoredItems(3000))));
    EXPECT_THROW(RestoreFromBackup(*DB, Backup, Cancel), EUsageFileCancelled);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral(".dump")), DumpBefore);

    // Each line is a stamp of the date and a two-digit hour with its counts. For I = 27 that gives
    // 2024030203,1,2,0, which is 2 March, hour 3. The zero padding is needed because the reader
    // takes ten digits and no fewer.
    QByteArray Lines;
    for (int I = 0; I < 3000; ++I)
        Lines += DateOfDayNumber(Day(2024, 3, 1) + I / 24)
                     .toString(QStringLiteral("yyyyMMdd"))
                     .toLatin1() +
                 QByteArray::number(I % 24).rightJustified(2, '0') + ",1,2,0\n";
    const QString Comma = Write(QStringLiteral("big.csv"), Lines);
    Calls = 0;
    // Hour stamps do not need a locale; it is passed because the progress callback is the
    // parameter after it. The import further down leaves both out.
    EXPECT_THROW(ImportUsageFile(*DB, Comma, TImportKind::ikHourStamp, QStringLiteral("me"),
                                 UnitedStates, Cancel),
                 EUsageFileCancelled);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Sqlite3(File(), QStringLiteral(".dump")), DumpBefore);
    // Without the cancel the same file goes in.
    EXPECT_EQ(ImportUsageFile(*DB, Comma, TImportKind::ikHourStamp, QStringLiteral("me")).Usage,
              3000);

    // A cancelled backup leaves the earlier file of the name as it was, and
    // nothing beside it.
    const QString Earlier = Write(QStringLiteral("earlier.xml"), "earlier backup");
    // The list of names is compared again after the cancel, so a partly written file left under
    // another name would be noticed.
    const QStringList FilesBefore = QDir(Dir.path()).entryList(QDir::Files);
    Calls = 0;
    EXPECT_THROW(BackupToFile(*DB, Earlier, Cancel), EUsageFileCancelled);
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Read(Earlier), QByteArray("earlier backup"));
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), FilesBefore);
}

// A character that XML cannot hold makes the whole backup fail, rather than being dropped or
// altered without notice. The message shows a question mark in place of each such character.
TEST_F(UsageBackupTest, NameThatXmlCannotHoldFailsTheBackupAndKeepsTheEarlierFile)
{
    // Control characters other than tab and line breaks. (U+FFFE and a lone
    // surrogate never reach the backup: SQLite reads the one back as U+FFFD
    // and pairs the other with the character after it.)
    struct TCase
    {
        QString Name, Shown;
    };
    const TCase Cases[] = {
        {QStringLiteral("bell\x07"), QStringLiteral("bell?")},
        {QStringLiteral("\x1B[31mred"), QStringLiteral("?[31mred")},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"), QStringLiteral("nul?inside")},
    };
    const QString Earlier = Write(QStringLiteral("earlier.xml"), "earlier backup");
    int Number = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Shown.toStdString());
        // A new database for each case, as the name stored by the one before would still be there
        // and fail the next backup by itself.
        const QString DBFile = Path(QStringLiteral("names%1.db").arg(++Number));
        auto DB = Open(DBFile);
        Flush(*DB, QStringLiteral("fine"), Day(2024, 3, 1), 1, 1, 1);
        Flush(*DB, C.Name, Day(2024, 3, 1), 2, 2, 2);
        const QStringList FilesBefore = QDir(Dir.path()).entryList(QDir::Files);
        try {
            BackupToFile(*DB, Earlier);
            ADD_FAILURE() << "the backup was written";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(),
                      QStringLiteral("The name \"%1\" has characters an XML file cannot hold")
                          .arg(C.Shown));
        }
        EXPECT_EQ(Read(Earlier), QByteArray("earlier backup"));
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), FilesBefore);
    }
}

// --- A backup while another connection writes -----------------------------------

TEST_F(UsageBackupTest, BackupIsOneMomentsRecordWhileAnotherConnectionWrites)
{
    // Writer and Reader are two connections to the same file. The write happens in Reader's
    // progress callback, that is, on the same thread and at a known point within the backup, so
    // the test does not depend on timing.
    auto Writer = Open(File());
    {
        TDBLock Lock(*Writer);
        TTransaction Transaction(*Writer);
        for (int D = 0; D < 30; ++D)
            for (int Hour = 0; Hour < 24; ++Hour) {
                Writer->FlushData(QStringLiteral("ann"), Day(2025, 1, 1) + D, Hour, D * 100 + Hour,
                                  D, 0, true);
                Writer->FlushData(QStringLiteral("bob"), Day(2025, 1, 1) + D, Hour, Hour, 1, 2,
                                  true);
            }
        Writer->LogRasEvent(
            {QStringLiteral("Modem"), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)), 60, 1, 2},
            true);
        Writer->ExecSQL(QStringLiteral(
            "INSERT INTO application VALUES ('ann', '/usr/bin/ssh', 1, 2, '2025-01-02 03:04:05')"));
        Transaction.Commit();
    }
    const QString Before = Path(QStringLiteral("before.xml")),
                  During = Path(QStringLiteral("during.xml"));
    auto Reader = Open(File());
    // Taken while nobody writes, this file is the model for the one made during the write.
    BackupToFile(*Reader, Before);

    bool Wrote = false;
    // Writes on the first call only and then returns true each time, so that the backup runs to
    // its end. Wrote is set before the attempt, so a write that fails is reported once and not
    // tried again.
    const TUsageFileProgress WriteOnFirstCall = [&](qint64, qint64) {
        if (Wrote)
            return true;
        Wrote = true;
        // An exception thrown here would otherwise pass through the running backup, and the test
        // would no longer tell a blocked writer from a failed backup.
        try {
            TDBLock Lock(*Writer);
            TTransaction Transaction(*Writer);
            // Changes a row that was there from the start and adds rows to each of the three
            // tables. Whichever section of the backup is read after this moment, a newer value in
            // it would show.
            Writer->FlushData(QStringLiteral("ann"), Day(2025, 1, 1), 0, 1000000, 0, 0, true);
            Writer->FlushData(QStringLiteral("late"), Day(2025, 2, 1), 0, 5, 5, 0, true);
            Writer->LogRasEvent(
                {QStringLiteral("Late"), QDateTime(QDate(2025, 2, 1), QTime(1, 0)), 1, 1, 1}, true);
            Writer->ExecSQL(QStringLiteral(
                "INSERT INTO application VALUES ('late', '/usr/bin/late', 1, 1, NULL)"));
            Transaction.Commit();
        } catch (const Exception& E) {
            ADD_FAILURE() << "the other connection could not write: " << E.what();
        }
        return true;
    };
    const TUsageFileCounts Counts = BackupToFile(*Reader, During, WriteOnFirstCall);
    ASSERT_TRUE(Wrote);
    EXPECT_EQ(Counts.Usage, 2 * 30 * 24);
    // The comparison is byte for byte, so it also asks that the same rows come out in the same
    // order in both runs.
    EXPECT_EQ(Read(During), Read(Before));
    // The write is in the file.
    EXPECT_EQ(Sqlite3(File(), QStringLiteral("SELECT (SELECT COUNT(*) FROM usage WHERE USER_NAME "
                                             "= 'late') + (SELECT COUNT(*) FROM dialup WHERE "
                                             "CONN_NAME = 'Late') + (SELECT COUNT(*) FROM "
                                             "application WHERE USER_NAME = 'late')")),
              QStringLiteral("3"));
}

// --- Imports ---------------------------------------------------------------------

TEST_F(UsageBackupTest, ImportReplacesOnlyTheImportingUsersRowsOfTheDaysInTheFile)
{
    // Rows of OpenWithRows that no import below touches.
    const QString Other = QStringLiteral("other|2024-03-01|5|30|40|1");
    const QString Me2 = QStringLiteral("me|2024-03-02|1|12|22|0");
    // Two rows in one string, since the cases keep or lose this day as a whole.
    const QString Me1 = QStringLiteral("me|2024-03-01|5|10|20|0\nme|2024-03-01|6|11|21|0");
    const QByteArray Simple = "2024030100,100,200,7\n2024030113,1,2,0\n";
    // Both old hours of 1 March, 5 and 6, are gone although the file names only hours 0 and 13:
    // the import clears the user's whole day. The file has 100 sent and 200 received, which is
    // listed as 200|100, received first.
    const QStringList SimpleRows = {QStringLiteral("me|2024-03-01|0|200|100|7"),
                                    QStringLiteral("me|2024-03-01|13|2|1|0"), Me2, Other};
    struct TCase
    {
        const char* What;
        TImportKind Kind;
        QByteArray Bytes;
        QStringList Rows;
        // Usage counts the records read and not the rows that remain: the same hour given twice
        // counts as 2 and leaves one row. Days counts a day once, however often the file returns
        // to it.
        qint64 Usage, Days;
    };
    const TCase Cases[] = {
        {"sent, then received, then dial-up seconds", TImportKind::ikHourStamp, Simple, SimpleRows,
         2, 1},
        {"CR LF", TImportKind::ikHourStamp, QByteArray(Simple).replace("\n", "\r\n"), SimpleRows, 2,
         1},
        {"a UTF-8 byte order mark before the first record", TImportKind::ikHourStamp,
         "\xEF\xBB\xBF" + Simple, SimpleRows, 2, 1},
        {"UTF-16 with its byte order mark", TImportKind::ikHourStamp,
         Utf16WithBom(QString::fromLatin1(Simple)), SimpleRows, 2, 1},
        {"comments and blank lines", TImportKind::ikHourStamp,
         "; written by a meter\r\n\r\n2024030100,100,200,7\r\n;2024030106,9,9,9\r\n \t \r\n"
         "2024030113,1,2,0",
         SimpleRows, 2, 1},
        {"quoted fields and blanks between them", TImportKind::ikHourStamp,
         "\"2024030100\" \"100\",\t200 , \"7\"\n  2024030113 1 2 0  \n", SimpleRows, 2, 1},
        {"no dial-up column",
         TImportKind::ikHourStamp,
         "2024030100,100,200\n",
         {QStringLiteral("me|2024-03-01|0|200|100|0"), Me2, Other},
         1,
         1},
        {"the same hour twice: the later one stays",
         TImportKind::ikHourStamp,
         "2024030100,1,2,3\n2024030100,100,200,7\n",
         {QStringLiteral("me|2024-03-01|0|200|100|7"), Me2, Other},
         2,
         1},
        {"a day that comes back is not wiped again",
         TImportKind::ikHourStamp,
         "2024030100,1,2\n2024030200,3,4\n2024030101,5,6\n",
         {QStringLiteral("me|2024-03-01|0|2|1|0"), QStringLiteral("me|2024-03-01|1|6|5|0"),
          QStringLiteral("me|2024-03-02|0|4|3|0"), Other},
         3,
         2},
        {"a new day keeps the others",
         TImportKind::ikHourStamp,
         "2024030423,1,2,0\n",
         {Me1, Me2, QStringLiteral("me|2024-03-04|23|2|1|0"), Other},
         1,
         1},
        {"the limits of the stamp",
         TImportKind::ikHourStamp,
         "9998123123,1,2\n0001010100,3,4\n",
         {QStringLiteral("me|0001-01-01|0|4|3|0"), Me1, Me2,
          QStringLiteral("me|9998-12-31|23|2|1|0"), Other},
         2,
         2},
        {"received, then sent, in hour 0; two- and four-digit years and ISO dates",
         TImportKind::ikDailyCSV,
         "Date,Received,Sent\n3/1/24,1000,10\n3/2/2024,2000,20\n"
         "2024-03-03,5,6\n",
         {QStringLiteral("me|2024-03-01|0|1000|10|0"), QStringLiteral("me|2024-03-02|0|2000|20|0"),
          QStringLiteral("me|2024-03-03|0|5|6|0"), Other},
         3,
         3},
        {"the first line is a header even when it reads as a row",
         TImportKind::ikDailyCSV,
         "3/1/24,1,1\r\n\"3/2/24\",\"7\",\"8\"\r\n\r\n",
         {Me1, QStringLiteral("me|2024-03-02|0|7|8|0"), Other},
         1,
         1},
    };
    int Number = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        // A file of its own for each case.
        const QString DBFile = Path(QStringLiteral("import%1.db").arg(++Number));
        auto DB = OpenWithRows(DBFile);
        const QString Name = Write(QStringLiteral("import.csv"), C.Bytes);
        // Caught here so that the message is reported and the checks of the rows below still run
        // for this case.
        try {
            const TUsageFileCounts Counts =
                ImportUsageFile(*DB, Name, C.Kind, QStringLiteral("me"), UnitedStates);
            EXPECT_EQ(Counts.Usage, C.Usage);
            EXPECT_EQ(Counts.Days, C.Days);
        } catch (const Exception& E) {
            ADD_FAILURE() << E.what();
        }
        EXPECT_EQ(UsageRows(DBFile), Lines(C.Rows));
        // The row of pc1 belongs to a user of the same name, on a day that many of the cases
        // replace, and must still be there.
        EXPECT_EQ(Sqlite3(DBFile, QStringLiteral("SELECT COUNT(*) FROM peer_usage")),
                  QStringLiteral("1"));
        EXPECT_EQ(SummaryFaults(DBFile), QString());
    }
}

// Two kinds of refusal are told apart. A stamp with the wrong length, a letter, or a month, day or
// hour out of range is called inconsistent, as is a line with too few fields; a stamp whose parts
// are each in range but form no real day is named as a date.
TEST(UsageFileReaderTest, HourStampsOutOfRangeAreInconsistentAndImpossibleDatesNamed)
{
    struct TCase
    {
        const char* Line;
        QString Message; // empty: read
    };
    const QString Inconsistent = QStringLiteral("Inconsistent data encountered");
    // 29 February is accepted in 2024 and refused in 2023. The year 9999 is turned away although
    // 9998 is read elsewhere. 4294967296 is one more than 32 bits can hold and one more than the
    // longest dial-up time in the round trip.
    const TCase Cases[] = {
        {"2024022900,1,1", {}},
        {"2024123123,1,1", {}},
        {"9999010100,1,1", Inconsistent},
        {"2024000100,1,1", Inconsistent},
        {"2024130100,1,1", Inconsistent},
        {"2024010000,1,1", Inconsistent},
        {"2024013200,1,1", Inconsistent},
        {"2024010124,1,1", Inconsistent},
        {"202401010,1,1", Inconsistent},
        {"20240101000,1,1", Inconsistent},
        {"2024O10100,1,1", Inconsistent},
        {"2024010100,1", Inconsistent},
        {"2023022900,1,1", QStringLiteral("'2023-02-29' is not a valid date")},
        {"2024043100,1,1", QStringLiteral("'2024-04-31' is not a valid date")},
        {"0000010100,1,1", QStringLiteral("'0000-01-01' is not a valid date")},
        {"2024010100,1.5,1", QStringLiteral("'1.5' is not a valid integer value")},
        {"2024010100,1,1,4294967296", QStringLiteral("'4294967296' is too large for this count")},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Line);
        QByteArray Bytes = QByteArray(C.Line) + "\n";
        // QBuffer works on the caller's array and makes no copy, so Bytes has to live as long as
        // In.
        QBuffer In(&Bytes);
        ASSERT_TRUE(In.open(QIODevice::ReadOnly));
        int Rows = 0;
        try {
            ReadHourStampFile(In, [&](const TUsageFileRow&) { ++Rows; });
            // Reached only when nothing was thrown. If a line that should be read does throw, the
            // comparison in the handler fails instead, because the expected message is empty.
            EXPECT_TRUE(C.Message.isEmpty()) << "read without complaint";
            EXPECT_EQ(Rows, 1);
        } catch (const EUsageFileError& E) {
            EXPECT_EQ(E.Message(), C.Message);
            EXPECT_EQ(E.Line(), 1);
        }
    }
}

// Blanks and tabs part fields just as commas do, and blanks around a comma add no field. Two
// commas with nothing or only blanks between them give an empty field.
TEST(UsageFileReaderTest, SplitCommaText)
{
    struct TCase
    {
        QString Line;
        QStringList Fields;
    };
    // Within quotes, commas and blanks are plain text and a doubled quote stands for one, so "say
    // ""hi""",2 gives say "hi" and 2. A quote that is never closed takes the rest of the line, and
    // an empty line gives no fields at all, not one empty field.
    const TCase Cases[] = {
        {QStringLiteral("a,b,c"), {"a", "b", "c"}},
        {QStringLiteral("a b\t c"), {"a", "b", "c"}},
        {QStringLiteral("  a , b ,c  "), {"a", "b", "c"}},
        {QStringLiteral("\"x,y\",z"), {"x,y", "z"}},
        {QStringLiteral("\"a b\" c"), {"a b", "c"}},
        {QStringLiteral("\"say \"\"hi\"\"\",2"), {"say \"hi\"", "2"}},
        {QStringLiteral("a,,b"), {"a", "", "b"}},
        {QStringLiteral(",a"), {"", "a"}},
        {QStringLiteral("\"\",x"), {"", "x"}},
        {QStringLiteral("a , , b"), {"a", "", "b"}},
        {QStringLiteral("\"open"), {"open"}},
        {QString(), {}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(SplitCommaText(C.Line), C.Fields) << C.Line.toStdString();
}

} // namespace
