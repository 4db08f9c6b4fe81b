#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// Day numbers count whole days since 30 December 1899 (day 0); an hour number
// is day number x 24 + hour.
constexpr qint64 DayNumberJulianOffset = 2415019; // QDate(1899, 12, 30).toJulianDay()

inline int DayNumber(const QDate& Date)
{
    return static_cast<int>(Date.toJulianDay() - DayNumberJulianOffset);
}
inline QDate DateOfDayNumber(int Day)
{
    return QDate::fromJulianDay(Day + DayNumberJulianOffset);
}
// Weekday of a day number, 0 Sunday to 6 Saturday (day 0 was a Saturday).
inline int WeekDayOfDayNumber(int Day)
{
    return ((Day % 7) + 13) % 7;
}

// The zero date-time, 30 December 1899 00:00, which stands for "no date".
QDateTime ZeroDateTime();

// Date-time text of the database: "yyyy-MM-dd HH:mm:ss" whatever the locale;
// a date is the first 10 characters.
QString DateTimeToDBText(const QDateTime& Value);
QString DateToDBText(const QDate& Value);
// Reads 19 characters as date and time, 10 as a date at midnight; any other
// length or any conversion error gives ZeroDateTime().
QDateTime DBTextToDateTime(const QString& Text);
