#include "core/OptionValues.h"

#include "core/DateTimeText.h"

#include <QLocale>

TOptionValues OptionValues;

int GetLocaleFirstDayOfWeek()
{
    // Qt::DayOfWeek is 1 Monday .. 7 Sunday, the same numbering.
    const int Day = static_cast<int>(QLocale().firstDayOfWeek());
    return Day >= 1 && Day <= 7 ? Day : 0;
}

// The dates take the system clock, not CurrentClock(): this runs during static
// initialisation, and the settings store sets them again when it loads.
TOptionValues::TOptionValues()
    : QuotaNextNotify(QDateTime::currentDateTime()), WeekStartsOn(GetLocaleFirstDayOfWeek())
{
    if (WeekStartsOn == 0)
        WeekStartsOn = 1;
    const QDate Today = QDate::currentDate();
    CustomDateFrom = DayNumber(Today.addMonths(-1));
    CustomDateTo = DayNumber(Today);
    LastAutoCheckDate = DayNumber(Today);
}
