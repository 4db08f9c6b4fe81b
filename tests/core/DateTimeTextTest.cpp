/*
 * Checks the conversions between date-times, database text and day numbers. Text is tested in both
 * directions, including malformed input, which must come back as ZeroDateTime(). Day numbers are
 * tested first against fixed dates and then against an in-memory SQLite database that computes the
 * same days and weekdays itself.
 */
#include "core/DateTimeText.h"

#include "core/SQLiteDB.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// Leaving out the time gives midnight, which is also what date-only text is expected to parse to.
QDateTime At(int Y, int M, int D, int H = 0, int N = 0, int S = 0)
{
    return QDateTime(QDate(Y, M, D), QTime(H, N, S));
}

// Sets the default locale for a scope.
class TLocaleGuard
{
public:
    // FSaved is initialised before this body runs, so it holds the old default and not Locale.
    explicit TLocaleGuard(const QLocale& Locale) { QLocale::setDefault(Locale); }
    ~TLocaleGuard() { QLocale::setDefault(FSaved); }

private:
    QLocale FSaved;
};

} // namespace

TEST(DateTimeText, DBTextToDateTimeReadsDateTimeOrDateAndRejectsTheRest)
{
    // Several bad texts have exactly the 10 or 19 characters of a valid one, so length alone can't
    // reject them. The signed ones, such as "+026-03-11", would pass a parser that reads each part
    // as an ordinary integer. 2028 is a leap year and 2027 is not.
    const std::pair<QString, QDateTime> Cases[] = {
        {QStringLiteral("2026-03-11 10:30:05"), At(2026, 3, 11, 10, 30, 5)},
        {QStringLiteral("2026-12-31 23:59:59"), At(2026, 12, 31, 23, 59, 59)},
        {QStringLiteral("2026-03-11"), At(2026, 3, 11)},
        {QStringLiteral("2028-02-29"), At(2028, 2, 29)},
        // Anything else is the zero date-time.
        {QStringLiteral("2026-03-11 10:30"), ZeroDateTime()},
        {QStringLiteral("2026-03-11 10:30:05.123"), ZeroDateTime()},
        {QStringLiteral(" 2026-03-11"), ZeroDateTime()},
        {QString(), ZeroDateTime()},
        {QStringLiteral("not a date at all!!"), ZeroDateTime()},
        {QStringLiteral("yyyy-MM-dd"), ZeroDateTime()},
        {QStringLiteral("2026-02-30"), ZeroDateTime()},
        {QStringLiteral("2027-02-29 12:00:00"), ZeroDateTime()},
        {QStringLiteral("2026-13-01"), ZeroDateTime()},
        {QStringLiteral("2026-03-11 24:00:00"), ZeroDateTime()},
        {QStringLiteral("2026-03-11 10:60:00"), ZeroDateTime()},
        {QStringLiteral("+026-03-11"), ZeroDateTime()},
        {QStringLiteral("2026-03-+1"), ZeroDateTime()},
        {QStringLiteral("٢٠٢٦-03-11"), ZeroDateTime()}, // digits, but not ASCII ones
    };
    for (const auto& [Text, Expected] : Cases)
        EXPECT_EQ(DBTextToDateTime(Text), Expected) << '"' << Text.toStdString() << '"';
    // Fixes the actual value, since the loop compares failures only with ZeroDateTime() itself.
    EXPECT_EQ(ZeroDateTime(), At(1899, 12, 30));
}

TEST(DateTimeText, DBTextIsPaddedAndIgnoresTheLocale)
{
    // This locale has its own digits and would change the text if the conversion used the default
    // locale.
    const TLocaleGuard Arabic(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime Value = At(2026, 1, 5, 7, 8, 9);
    EXPECT_EQ(DateTimeToDBText(Value), QStringLiteral("2026-01-05 07:08:09"));
    EXPECT_EQ(DateTimeToDBText(At(2026, 12, 31, 23, 59, 59)),
              QStringLiteral("2026-12-31 23:59:59"));
    EXPECT_EQ(DateToDBText(Value.date()), QStringLiteral("2026-01-05"));
    EXPECT_EQ(DBTextToDateTime(DateTimeToDBText(Value)), Value);
    EXPECT_EQ(DBTextToDateTime(DateToDBText(Value.date())), At(2026, 1, 5));
}

TEST(DateTimeText, DayNumbersCountFrom30December1899)
{
    // 1 March 1900 is day 61: 1 January is day 2, then come 31 days and a February of 28, as 1900
    // is no leap year.
    const std::pair<QDate, int> Cases[] = {
        {QDate(1899, 12, 30), 0}, {QDate(1899, 12, 31), 1},     {QDate(1899, 12, 29), -1},
        {QDate(1900, 3, 1), 61},  {QDate(2026, 12, 14), 46370}, {QDate(9999, 12, 31), 2958465},
    };
    for (const auto& [Date, Day] : Cases) {
        EXPECT_EQ(DayNumber(Date), Day) << Date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(DateOfDayNumber(Day), Date) << Day;
    }
}

// SQLite's own calendar is the reference for dates and weekdays.
TEST(DateTimeText, DayNumbersAndWeekDaysAgreeWithSQLite)
{
    // The query yields each day from -400 to 1000 plus six far ones. The %+d writes the sign that
    // makes a modifier such as "+5 days" or "-400 days".
    TSQLiteDB DB(QStringLiteral(":memory:"), false);
    TQueryGuard Query(
        DB, QStringLiteral(
                "WITH RECURSIVE n(x) AS (SELECT -400 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
                "SELECT x, date('1899-12-30', printf('%+d days', x)), "
                "strftime('%w', '1899-12-30', printf('%+d days', x)), "
                "CAST(julianday(date('1899-12-30', printf('%+d days', x))) - "
                "julianday('1899-12-30') AS INTEGER) "
                "FROM (SELECT x FROM n UNION ALL SELECT column1 FROM (VALUES (36525), (46370), "
                "(46371), (73050), (1000000), (2958465)))"));
    int Rows = 0;
    while (DB.Next()) {
        ++Rows;
        const int Day = DB.GetFieldAsInt(0);
        const QDate Date = QDate::fromString(DB.GetFieldAsString(1), Qt::ISODate);
        const int WeekDay = DB.GetFieldAsInt(2);
        // Confirms that SQLite's date really lies Day days from the start before it serves as the
        // reference. ASSERT stops at the first mismatch instead of repeating it for hundreds of
        // rows.
        ASSERT_EQ(DB.GetFieldAsInt(3), Day);
        ASSERT_EQ(DayNumber(Date), Day) << DB.GetFieldAsString(1).toStdString();
        ASSERT_EQ(DateOfDayNumber(Day), Date) << Day;
        ASSERT_EQ(WeekDayOfDayNumber(Day), WeekDay) << "day " << Day;
        // Day 0 was a Saturday, which is 6 when Sunday is 0, so day 1 gives (1 + 6) % 7 = 0.
        // Negative days are excluded because % keeps the sign in C++: day -8 would give -2.
        if (Day >= 0) {
            ASSERT_EQ(WeekDayOfDayNumber(Day), (Day + 6) % 7) << "day " << Day;
        }
    }
    // Without this count, a query that returned no rows would pass.
    EXPECT_EQ(Rows, 1401 + 6);
}
