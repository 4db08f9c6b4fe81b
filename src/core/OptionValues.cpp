#include "core/OptionValues.h"

#include <QLocale>

TOptionValues OptionValues;

int GetLocaleFirstDayOfWeek()
{
    // Qt::DayOfWeek is 1 Monday .. 7 Sunday, the same numbering.
    return static_cast<int>(QLocale().firstDayOfWeek());
}

TOptionValues::TOptionValues() : WeekStartsOn(GetLocaleFirstDayOfWeek()) {}
