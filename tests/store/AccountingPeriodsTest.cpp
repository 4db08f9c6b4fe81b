/*
 * Checks the first and last day that ComputePeriod gives for a quota kind, a day, the configured
 * week and month starts and the clock offset. The tests write the global OptionValues and then ask
 * through the fixture's Period, which turns day numbers back into dates and reads a fake clock, so
 * results do not hang on the day of the run. Tables of chosen dates pin down the edges. A sweep
 * over two calendar years then checks the general rules: a period contains its day, and monthly
 * periods follow one another without gap or overlap.
 */
#include "store/AccountingPeriods.h"

#include "TestUtil.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

// A period as first and last date, so failures print as dates.
struct TPeriod
{
    // Both ends are inclusive: a single day has From equal to To, and a week has To six days after
    // From.
    QDate From;
    QDate To;
    bool operator==(const TPeriod&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TPeriod. EXPECT_EQ and PrintToString both print through it.
void PrintTo(const TPeriod& P, std::ostream* Out)
{
    *Out << P.From.toString(Qt::ISODate).toStdString() << ".."
         << P.To.toString(Qt::ISODate).toStdString();
}

// The weekday is part of the text because the week cases turn on it: 11 March 2026 reads "Wed
// 2026-03-11".
std::string Text(const QDate& Date)
{
    return Date.toString(QStringLiteral("ddd yyyy-MM-dd")).toStdString();
}

class AccountingPeriodsTest : public ::testing::Test
{
protected:
    TPeriod Period(TQuotaType Kind, const QDate& Day) const { return Period(Kind, DayNumber(Day)); }
    // Day number 0 asks for the current day, which comes from FClock and the configured offset.
    TPeriod Period(TQuotaType Kind, int ForDay) const
    {
        int From = -1, To = -1;
        // The two results sit between the inputs and are all plain ints, so a wrong order of
        // arguments would still compile.
        ComputePeriod(Kind, From, To, ForDay, FClock);
        return {DateOfDayNumber(From), DateOfDayNumber(To)};
    }

    TOptionsGuard FOptions;
    TFakeClock FClock;
};

// Weekday names of Qt::DayOfWeek, 1 Monday .. 7 Sunday.
constexpr int Monday = 1, Saturday = 6, Sunday = 7;

} // namespace

TEST_F(AccountingPeriodsTest, WeekStartsOnTheConfiguredDay)
{
    struct TCase
    {
        int WeekStartsOn;
        QDate Day;
        TPeriod Expected;
    };
    // In the last row 1 January 2027 is a Friday, four days after Monday 28 December, so its week
    // runs on to Sunday 3 January.
    const TCase Cases[] = {
        // Sunday start: a Wednesday belongs to the week of the Sunday before.
        {Sunday, QDate(2026, 3, 11), {QDate(2026, 3, 8), QDate(2026, 3, 14)}},
        {Sunday, QDate(2026, 3, 14), {QDate(2026, 3, 8), QDate(2026, 3, 14)}},
        {Sunday, QDate(2026, 3, 15), {QDate(2026, 3, 15), QDate(2026, 3, 21)}},
        // Saturday start: Friday closes a week, Saturday opens one.
        {Saturday, QDate(2026, 3, 13), {QDate(2026, 3, 7), QDate(2026, 3, 13)}},
        {Saturday, QDate(2026, 3, 14), {QDate(2026, 3, 14), QDate(2026, 3, 20)}},
        // Across the turn of the year.
        {Monday, QDate(2027, 1, 1), {QDate(2026, 12, 28), QDate(2027, 1, 3)}},
    };
    for (const TCase& C : Cases) {
        OptionValues.WeekStartsOn = C.WeekStartsOn;
        EXPECT_EQ(Period(qtWeekly, C.Day), C.Expected)
            << Text(C.Day) << ", week starts on " << C.WeekStartsOn;
    }

    OptionValues.WeekStartsOn = Monday;
    for (QDate Day(2026, 3, 9); Day <= QDate(2026, 3, 15); Day = Day.addDays(1))
        EXPECT_EQ(Period(qtWeekly, Day), (TPeriod{QDate(2026, 3, 9), QDate(2026, 3, 15)}))
            << Text(Day);

    // The same seven days now fall into two weeks: the 9th to the 13th belong to 7-13 March, the
    // 14th and 15th to 14-20 March. So the loop checks properties instead of one expected period.
    OptionValues.WeekStartsOn = Saturday;
    for (QDate Day(2026, 3, 9); Day <= QDate(2026, 3, 15); Day = Day.addDays(1)) {
        const TPeriod P = Period(qtWeekly, Day);
        EXPECT_EQ(P.From.dayOfWeek(), Saturday) << Text(Day);
        EXPECT_EQ(P.From.daysTo(P.To), 6) << Text(Day);
        EXPECT_TRUE(P.From <= Day && Day <= P.To) << Text(Day);
    }
}

TEST_F(AccountingPeriodsTest, MonthStartsOnTheConfiguredDayOrTheMonthsLastDay)
{
    struct TCase
    {
        int MonthStartsOn;
        QDate Day;
        TPeriod Expected;
    };
    // A period ends the day before the next one starts. With start day 31, February 2027 starts
    // its period on the 28th, so the 27th still belongs to the one begun on 31 January. With start
    // day 30, the leap February of 2028 starts on the 29th, which leaves the 28th in the January
    // period.
    const TCase Cases[] = {
        // Day 31 falls back to the last day of shorter months.
        {31, QDate(2027, 1, 31), {QDate(2027, 1, 31), QDate(2027, 2, 27)}},
        {31, QDate(2027, 2, 27), {QDate(2027, 1, 31), QDate(2027, 2, 27)}},
        {31, QDate(2027, 2, 28), {QDate(2027, 2, 28), QDate(2027, 3, 30)}},
        {31, QDate(2027, 4, 30), {QDate(2027, 4, 30), QDate(2027, 5, 30)}},
        {31, QDate(2027, 4, 29), {QDate(2027, 3, 31), QDate(2027, 4, 29)}},
        // Calendar months, December included.
        {1, QDate(2026, 3, 11), {QDate(2026, 3, 1), QDate(2026, 3, 31)}},
        {1, QDate(2026, 12, 31), {QDate(2026, 12, 1), QDate(2026, 12, 31)}},
        {1, QDate(2027, 1, 1), {QDate(2027, 1, 1), QDate(2027, 1, 31)}},
        {1, QDate(2028, 2, 29), {QDate(2028, 2, 1), QDate(2028, 2, 29)}},
        // Mid-month start across the turn of the year, from either side.
        {15, QDate(2026, 12, 20), {QDate(2026, 12, 15), QDate(2027, 1, 14)}},
        {15, QDate(2027, 1, 3), {QDate(2026, 12, 15), QDate(2027, 1, 14)}},
        // Day 30 in a leap and a common February.
        {30, QDate(2028, 2, 28), {QDate(2028, 1, 30), QDate(2028, 2, 28)}},
        {30, QDate(2028, 2, 29), {QDate(2028, 2, 29), QDate(2028, 3, 29)}},
        {30, QDate(2028, 3, 30), {QDate(2028, 3, 30), QDate(2028, 4, 29)}},
        {30, QDate(2027, 2, 28), {QDate(2027, 2, 28), QDate(2027, 3, 29)}},
    };
    for (const TCase& C : Cases) {
        OptionValues.MonthStartsOn = C.MonthStartsOn;
        EXPECT_EQ(Period(qtMonthly, C.Day), C.Expected)
            << Text(C.Day) << ", month starts on " << C.MonthStartsOn;
    }
}

TEST_F(AccountingPeriodsTest, TodayIsTheShiftedLocalDate)
{
    struct TCase
    {
        int OffsetMins;
        QDateTime Now;
        QDate Today;
    };
    // The offset is added to the clock's time before the date is taken: 23:30 plus 120 minutes is
    // 01:30 on the next day, and 00:30 minus 120 minutes is 22:30 on the day before.
    const TCase Cases[] = {
        {0, QDateTime(QDate(2026, 3, 11), QTime(23, 30)), QDate(2026, 3, 11)},
        {120, QDateTime(QDate(2026, 3, 11), QTime(23, 30)), QDate(2026, 3, 12)},
        {-120, QDateTime(QDate(2026, 3, 11), QTime(0, 30)), QDate(2026, 3, 10)},
        {120, QDateTime(QDate(2026, 12, 31), QTime(22, 0)), QDate(2027, 1, 1)},
    };
    for (const TCase& C : Cases) {
        OptionValues.TZOffSetMins = C.OffsetMins;
        FClock.Set(C.Now);
        EXPECT_EQ(Period(qtDaily, 0), (TPeriod{C.Today, C.Today}))
            << "offset " << C.OffsetMins << " at " << DateTimeToDBText(C.Now).toStdString();
        EXPECT_EQ(TodayDayNumber(FClock), DayNumber(C.Today));
    }

    // Late on Sunday, shifted into Monday: today is in the next week.
    OptionValues.WeekStartsOn = Monday;
    OptionValues.TZOffSetMins = 120;
    // Shifted, this is Monday 16 March, 01:30. Without the shift the week would be 9-15 March.
    FClock.Set(QDateTime(QDate(2026, 3, 15), QTime(23, 30)));
    EXPECT_EQ(Period(qtWeekly, 0), (TPeriod{QDate(2026, 3, 16), QDate(2026, 3, 22)}));

    // The overloads without a clock read the process-wide one.
    SetCurrentClock(&FClock);
    int From = -1, To = -1;
    ComputePeriod(qtDaily, From, To);
    // Taken off before the checks and before FClock dies with the fixture, so the process-wide
    // pointer does not outlive the clock.
    SetCurrentClock(nullptr);
    EXPECT_EQ(DateOfDayNumber(From), QDate(2026, 3, 16));
    EXPECT_EQ(To, From);
}

TEST_F(AccountingPeriodsTest, DailyAndLastHoursAreTheDayItself)
{
    const QDate Day(2026, 3, 11);
    EXPECT_EQ(Period(qtDaily, Day), (TPeriod{Day, Day}));
    EXPECT_EQ(Period(qtLastXHours, Day), (TPeriod{Day, Day}));
}

TEST_F(AccountingPeriodsTest, NegativeDayOrUnknownKindIsAnAssertionFailure)
{
    // Each row has one fault: the negative days come with known kinds, the unknown kind with a
    // valid day.
    const std::pair<TQuotaType, int> Cases[] = {
        {qtDaily, -1},
        {qtMonthly, -30},
        {static_cast<TQuotaType>(9), DayNumber(QDate(2026, 3, 11))},
    };
    for (const auto& [Kind, Day] : Cases) {
        int From = -1, To = -1;
        // Caught by hand instead of with EXPECT_THROW, because the unit named in the exception is
        // checked too.
        try {
            ComputePeriod(Kind, From, To, Day, FClock);
            ADD_FAILURE() << "kind " << int(Kind) << ", day " << Day << ": no assertion";
        } catch (const EAssertionFailed& E) {
            EXPECT_EQ(E.Unit(), QStringLiteral("Quota")) << E.what();
        }
    }
}

namespace {

::testing::AssertionResult WeekHolds(const TPeriod& P, const QDate& Day, int WeekStartsOn)
{
    if (P.From <= Day && Day <= P.To && P.From.daysTo(P.To) == 6 &&
        P.From.dayOfWeek() == WeekStartsOn)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Text(Day) << " with weeks from day " << WeekStartsOn
                                         << " gives " << ::testing::PrintToString(P);
}

::testing::AssertionResult MonthHolds(const TPeriod& P, const TPeriod& Next, const QDate& Day,
                                      int MonthStartsOn)
{
    // The start day is capped by the month in which the period begins, not by the month of Day.
    // For 27 February 2027 and start day 31, From is 31 January and the cap is 31; for the 28th,
    // From lies in February and the cap is 28.
    const int StartDay = std::min(MonthStartsOn, P.From.daysInMonth());
    if (P.From <= Day && Day <= P.To && P.From.day() == StartDay && Next.From == P.To.addDays(1))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << Text(Day) << " with months from day " << MonthStartsOn << " gives "
           << ::testing::PrintToString(P) << ", the day after its end gives "
           << ::testing::PrintToString(Next);
}

} // namespace

TEST_F(AccountingPeriodsTest, PeriodsContainTheDayAndTileTheCalendar)
{
    // Two years, the second one a leap year.
    for (QDate Day(2027, 1, 1); Day <= QDate(2028, 12, 31); Day = Day.addDays(1)) {
        for (int W = 1; W <= 7; ++W) {
            OptionValues.WeekStartsOn = W;
            ASSERT_TRUE(WeekHolds(Period(qtWeekly, Day), Day, W));
        }
        // 28 is the last start day that all months have; 29, 30 and 31 need the fallback in
        // shorter ones.
        for (int S : {1, 15, 28, 29, 30, 31}) {
            OptionValues.MonthStartsOn = S;
            // The day after P ends is asked for as well, and its period must start exactly there.
            // Start day 31 and 27 February 2027 give a period up to that day; asking for the 28th
            // must give one that starts on the 28th.
            const TPeriod P = Period(qtMonthly, Day);
            ASSERT_TRUE(MonthHolds(P, Period(qtMonthly, P.To.addDays(1)), Day, S));
        }
    }
}
