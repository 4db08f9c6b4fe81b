/*
 * Works out which day a moment is booked on and which inclusive range of day numbers a daily,
 * weekly or monthly period covers. The overloads without a clock hand on CurrentClock(); those
 * with one let a caller fix the moment. ComputePeriod resolves day 0 through ShiftedNow, so a
 * TZOffSetMins shift moves the point at which a new day, week or month begins.
 */
#include "store/AccountingPeriods.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"

#include <algorithm>

namespace {

const char* const Unit = "Quota";

// Day s of the month of Date, or the month's last day when it is shorter.
int MonthStartDay(int Year, int Month, int StartsOn)
{
    const QDate First(Year, Month, 1);
    return DayNumber(QDate(Year, Month, std::min(StartsOn, First.daysInMonth())));
}

} // namespace

QDateTime ShiftedNow(const IClock& Clock)
{
    return Clock.Now().addSecs(static_cast<qint64>(OptionValues.TZOffSetMins) * 60);
}

QDateTime ShiftedNow()
{
    return ShiftedNow(CurrentClock());
}

int TodayDayNumber(const IClock& Clock)
{
    return DayNumber(ShiftedNow(Clock).date());
}

int TodayDayNumber()
{
    return TodayDayNumber(CurrentClock());
}

void ComputePeriod(TQuotaType QuotaType, int& DateFrom, int& DateTo, int ForDay)
{
    ComputePeriod(QuotaType, DateFrom, DateTo, ForDay, CurrentClock());
}

void ComputePeriod(TQuotaType QuotaType, int& DateFrom, int& DateTo, int ForDay,
                   const IClock& Clock)
{
    Assert(ForDay >= 0, Unit, QStringLiteral("negative day %1").arg(ForDay));
    const int D = ForDay == 0 ? TodayDayNumber(Clock) : ForDay;
    switch (QuotaType) {
    case qtDaily:
    case qtLastXHours:
        DateFrom = DateTo = D;
        return;
    case qtWeekly: {
        // A stored value outside 1..7 would give a week that misses the day
        // itself; such a value counts as Monday.
        int W = OptionValues.WeekStartsOn;
        if (W < 1 || W > 7)
            W = 1;
        const int WeekDay = DateOfDayNumber(D).dayOfWeek(); // 1 Monday .. 7 Sunday
        const int Monday = D - WeekDay + 1;
        // With W = 3 (Wednesday) and D a Tuesday, Monday is D - 1 and the week runs from D - 6,
        // last week's Wednesday, to D itself.
        DateFrom = WeekDay < W ? Monday - 7 + W - 1 : Monday + W - 1;
        DateTo = DateFrom + 6;
        return;
    }
    case qtMonthly: {
        const int S = std::clamp(OptionValues.MonthStartsOn, 1, 31);
        const QDate Date = DateOfDayNumber(D);
        const int ThisStart = MonthStartDay(Date.year(), Date.month(), S);
        if (D >= ThisStart) {
            const QDate NextMonth = Date.addMonths(1);
            DateFrom = ThisStart;
            // One less than the next start, so periods meet without gap or overlap: S = 31 on 31
            // January gives 31 January to 27 February in a common year.
            DateTo = MonthStartDay(NextMonth.year(), NextMonth.month(), S) - 1;
        } else {
            const QDate PrevMonth = QDate(Date.year(), Date.month(), 1).addMonths(-1);
            DateFrom = MonthStartDay(PrevMonth.year(), PrevMonth.month(), S);
            DateTo = ThisStart - 1;
        }
        return;
    }
    }
    // Reached for an ordinal outside the enum.
    throw EAssertionFailed(QString::fromLatin1(Unit),
                           QStringLiteral("unknown period kind %1").arg(int(QuotaType)));
}
