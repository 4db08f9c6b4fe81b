#pragma once

#include <QDateTime>

class IClock;

// Kinds of accounting period; stored by ordinal (the quota keeps its kind as one).
enum TQuotaType : int
{
    qtDaily = 0,
    qtWeekly = 1,
    qtMonthly = 2,
    qtLastXHours = 3,
};

// What a quota allowance counts; also indexes the allowances a report marks.
enum TQuotaTraffic : int
{
    qtTotal = 0,
    qtDownloadsOnly = 1,
    qtUploadsOnly = 2,
    qtDialup = 3,
};

// The moment usage is booked at: the local clock plus TZOffSetMins minutes.
QDateTime ShiftedNow(const IClock& Clock);
QDateTime ShiftedNow();
// The day number of today in that shifted time.
int TodayDayNumber(const IClock& Clock);
int TodayDayNumber();

// The first and last day (inclusive day numbers) of the period of the given kind
// that contains ForDay; ForDay 0 means today. Reads WeekStartsOn, MonthStartsOn
// and TZOffSetMins from OptionValues. A negative day or an unknown kind is an
// assertion failure.
void ComputePeriod(TQuotaType QuotaType, int& DateFrom, int& DateTo, int ForDay = 0);
void ComputePeriod(TQuotaType QuotaType, int& DateFrom, int& DateTo, int ForDay,
                   const IClock& Clock);
