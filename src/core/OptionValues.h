#pragma once

#include <QString>

// The program-wide values of the settings, under their key names. They hold the
// documented defaults from the start of the program; the settings store loads
// them once at start-up and writes them back when they change.
struct TOptionValues
{
    // Main
    bool SyncInstances = false; // add other computers' usage (peer_usage) to the totals
    bool SwapInOut = false;     // exchange received and sent counts when shown

    // Usage
    bool LoggedUserUsageOnly = false; // totals of the logged-on user only
    double UsageAdjustment = 1.0;     // factor applied to measured volumes when shown
    int WeekStartsOn = 1;             // 1 Monday .. 7 Sunday; the locale's first day by default
    int MonthStartsOn = 1;            // day of the month a monthly period begins, 1 .. 31
    int NumberOfDecimals = 0;         // 0 automatic, N > 0 always N decimals

    // Quota
    int SlidingWindowHours = 24; // window of the last-X-hours period

    // Advanced
    int PeakHourFrom = 9; // first on-peak hour that seeds a new tariff table
    int PeakHourTo = 23;  // last on-peak hour of that seed (may wrap past midnight)
    int TZOffSetMins = 0; // minutes added to the clock wherever usage is booked

    TOptionValues();
};

// The locale's first day of the week, 1 Monday .. 7 Sunday.
int GetLocaleFirstDayOfWeek();

extern TOptionValues OptionValues;
