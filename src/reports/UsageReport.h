#pragma once

#include "reports/TableExport.h"
#include "store/DiskDB.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

class IClock;
class QTextStream;

// The usage reports as tables, without windows: the report window shows them,
// tallbex-report prints them. Every function reads through the TDiskDB it is
// given, under that connection's lock; the window hands it a read-only
// connection of its own, so the sampling loop never waits behind a report.

// One day's totals.
struct TStatItem
{
    std::uint64_t TotalIn = 0;
    std::uint64_t TotalOut = 0;
    std::uint32_t DialupTime = 0; // seconds
};

// An entry of the daily cache.
struct TStatItemEx
{
    int Day = 0;
    TStatItem Item;
};

// What a row of a day-based table stands for: the day, or the first day of
// its week or month. The total row carries the largest values (Key 2^31 - 1),
// so it sorts last ascending and first descending on every column.
struct TDataHolder
{
    static constexpr int SumKey = std::numeric_limits<std::int32_t>::max();

    int Key = 0;
    std::uint64_t TotalIn = 0;
    std::uint64_t TotalOut = 0;
    std::uint32_t DialupTime = 0;

    bool IsSum() const { return Key == SumKey; }
    // Wraps as the sort order expects.
    std::uint64_t GetCombined() const { return TotalIn + TotalOut; }
    static TDataHolder Sum();
};

// A week or month of the weekly and monthly tables: the period's bounds come
// from the accounting-period rules for the day it is created for.
class TReportPeriod
{
public:
    virtual ~TReportPeriod() = default;
    int DateFrom() const { return FDateFrom; }
    int DateTo() const { return FDateTo; }
    std::uint64_t DataIn() const { return FDataIn; }
    std::uint64_t DataOut() const { return FDataOut; }
    std::uint32_t DialUp() const { return FDialUp; }
    bool InPeriod(int Day) const { return FDateFrom <= Day && Day <= FDateTo; }
    void Add(std::uint64_t DataIn, std::uint64_t DataOut, std::uint32_t DialUp);

protected:
    TReportPeriod() = default;
    int FDateFrom = 0, FDateTo = 0;

private:
    std::uint64_t FDataIn = 0, FDataOut = 0;
    std::uint32_t FDialUp = 0;
};

class TReportWeekPeriod final : public TReportPeriod
{
public:
    explicit TReportWeekPeriod(int Day);
};

class TReportMonthPeriod final : public TReportPeriod
{
public:
    explicit TReportMonthPeriod(int Day);
};

TDataHolder MakeDataHolder(const TStatItemEx& Item);
TDataHolder MakeDataHolder(const TReportPeriod& Period);

// What the reports are limited to and how they are ordered.
struct TReportSettings
{
    QString UserName; // empty: all users combined
    THoursShown HoursShown = hsAll;
    bool Descending = true;      // newest first
    bool ShowTotalOnTop = false; // total rows first instead of last
    int HourlyLimit = 0;         // hours in the hourly report, 0 unlimited
    bool SyncInstances = false;  // include other computers' usage

    // The report settings of OptionValues, for all users (or the logged-on
    // user with LoggedUserUsageOnly).
    static TReportSettings FromOptions();
};

// The traffic the resident monitor has counted but not yet written: it
// belongs to the current (shifted) hour of BufferUser.
struct TBufferSnapshot
{
    std::uint64_t SumIn = 0, SumOut = 0;
    std::uint32_t SumDialup = 0;
    QString BufferUser;
    THourStatus CurStatus = hsOnPeakHour;
    int Day = 0; // the shifted day the buffer will be written under

    // Taken from the writing connection, under its lock.
    static TBufferSnapshot Take(TDiskDB& DB);
    bool Empty() const { return SumIn == 0 && SumOut == 0 && SumDialup == 0; }
};

// A + B, or the largest value when that would not fit: sums of traffic never wrap.
std::uint64_t SaturatingAdd(std::uint64_t A, std::uint64_t B);

// --- Tables ---------------------------------------------------------------

// How a cell's value is shown and written.
enum class TCellKind
{
    Text,     // Text as it stands
    Volume,   // bytes: FormatVolume, or the bare integer in plain numbers
    Rate,     // bytes per second: FormatRate in the chosen unit
    Duration, // seconds: FormatDuration
    Percent,  // an integer share, shown without sign
    Date,     // a day number: the short date
    DateTime, // Text holds the database date-time: date and time
    HourRange // an hour 0..23: "h:00 - h:59"
};

struct TReportCell
{
    TCellKind Kind = TCellKind::Text;
    std::uint64_t Value = 0;
    QString Text;
    bool Empty = false;      // shown as an empty cell, null in JSON
    bool NullInJson = false; // shown as Text, null in JSON (the total's label, "Unknown")

    static TReportCell Of(TCellKind Kind, std::uint64_t Value);
    static TReportCell OfText(const QString& Text);
    static TReportCell None() { return {TCellKind::Text, 0, QString(), true}; }
};

struct TReportRow
{
    std::vector<TReportCell> Cells;
    bool IsTotal = false;
    TDataHolder Holder;                // day-based tables
    THourStatus Status = hsOnPeakHour; // hourly table: the hour's tariff
    QString ShortTitle;                // day-based tables: the chart's title
    int DateTo = 0;                    // weekly and monthly: the period's last day
};

struct TReportGroup
{
    QString Caption;              // empty for a table without groups
    QString Key;                  // the group's JSON name
    std::vector<TReportRow> Rows; // the total row included, where it goes
};

struct TReportTable
{
    QString Kind; // JSON name of the report: "daily", "weekly", ...
    QStringList Columns;
    QStringList ColumnKeys; // JSON member per column
    std::vector<TReportGroup> Groups;

    // The table as the list shows it (group captions are not rows).
    TTextTable ToTextTable() const;
    // The whole table with raw values (JSON): {"report": Kind, "user": name or
    // null, "hours": "all"|"on"|"off", "columns": [captions], then for a table
    // without groups "rows": [objects] and "total": object or null, else
    // "groups": [{"key", "caption", "rows", "total"}]. A row object has one
    // member per column key: volumes, rates, durations, shares and hours as
    // integers, days as "yyyy-MM-dd", date-times as "yyyy-MM-dd HH:mm:ss",
    // texts as strings, empty cells as null. Weekly and monthly rows add
    // "from" and "to", hourly rows "status" ("P" or "N").
    QString ToJson(const TReportSettings& Settings) const;
    void WriteJson(QTextStream& Out, const TReportSettings& Settings) const;
};

// The text of one cell as the list shows it (PlainNumbers honoured).
QString CellText(const TReportCell& Cell);

// --- The reports ----------------------------------------------------------

// Text as a JSON string literal.
QString JsonString(const QString& Text);

// Per-day totals of the metered hours (filtered by HoursShown) for the user or
// all users, today's unwritten buffer added where it would count; adjusted,
// sorted by day (newest first when Descending). Days without rows are absent.
std::vector<TStatItemEx> LoadDailyCache(TDiskDB& DB, const TReportSettings& Settings,
                                        const TBufferSnapshot& Buffer);

// The day-based tables: columns Title, "Received", "Sent", "Total", "Dial-up",
// one row per day or period, a total row first or last.
TReportTable BuildDailyReport(const std::vector<TStatItemEx>& Cache,
                              const TReportSettings& Settings);
TReportTable BuildWeeklyReport(const std::vector<TStatItemEx>& Cache,
                               const TReportSettings& Settings);
TReportTable BuildMonthlyReport(const std::vector<TStatItemEx>& Cache,
                                const TReportSettings& Settings);
// Days between From and To, both included, given in either order.
TReportTable BuildCustomReport(const std::vector<TStatItemEx>& Cache, int From, int To,
                               const TReportSettings& Settings);

// Groups "All traffic", "On-peak", "Off-peak" per user, "Dial-up sessions"
// (their volume per connection, from the dial-up log) and "Dial-up duration"
// (the dial-up time of the usage per user, the figure of the totals and of
// the day-based tables), each with its total row; columns today, this week,
// this month and this year of the shifted Today. The users are those of
// every computer.
TReportTable BuildAtGlance(TDiskDB& DB, int Today, const TReportSettings& Settings);

// Every finished session, or those of ConnName, ordered by their end.
TReportTable BuildDialupLog(TDiskDB& DB, const QString& ConnName, const TReportSettings& Settings);
QStringList DialupConnections(TDiskDB& DB);

struct THourlyRecord
{
    std::uint64_t RateIn = 0, RateOut = 0;     // average bytes per second, as stored
    std::uint64_t VolumeIn = 0, VolumeOut = 0; // adjusted
    int Day = 0;
    int Hour = 0;
    THourStatus Status = hsOnPeakHour;
    bool IsTotal = false;
    std::uint64_t VolumeTotal() const { return VolumeIn + VolumeOut; }
};

struct THourlyReport
{
    std::vector<THourlyRecord> Records; // in list order, the total included
    // Rates for the chart: 24 per day present, oldest day first.
    std::vector<std::uint64_t> ChartIn, ChartOut;
    std::vector<int> Days; // the day axis: the day of every record in list order
    TReportTable Table;
};

// The hour NowHour (day x 24 + hour, shifted) bounds the hourly limit.
THourlyReport BuildHourlyReport(TDiskDB& DB, int NowHour, const TReportSettings& Settings);

struct TPerAppItem
{
    QString ImageName; // empty: unknown
    bool IsSum = false;
    std::uint64_t DataIn = 0, DataOut = 0;
    std::uint64_t DataBoth() const { return DataIn + DataOut; }
};

// Per-application totals, largest first, with the sum item; the table has
// "Application", "Received", "Sent", "Total", "%".
TReportTable BuildApplicationsReport(TDiskDB& DB, const TReportSettings& Settings,
                                     std::vector<TPerAppItem>* Items = nullptr);
// In one transaction; an unknown application is given as an empty name.
void DeleteApplications(TDiskDB& DB, const QStringList& ImageNames);
void ClearApplications(TDiskDB& DB);

// The user names of the usage (total_usage with SyncInstances).
QStringList ReportUsers(TDiskDB& DB, bool SyncInstances);

// Deletes the statistics of UserName (all users when empty) and the whole
// dial-up log, in one transaction on the writing connection. FlushBuffer
// (the sampling loop's) writes the unwritten buffer first, so the current
// hour's traffic of the users whose statistics stay is kept; then the buffer
// and the session are reset.
void ResetStatistics(TDiskDB& DB, const QString& UserName,
                     const std::function<void()>& FlushBuffer);

// --- Helpers of the window ------------------------------------------------

// "Usage Report for <user or All Users Combined>[: On-peak|Off-peak]".
QString ReportCaption(const QString& UserName, THoursShown Hours, bool DayBasedPage);
// The custom range of a month: from its first day + MonthStartsOn - 1 to one
// month later less one day.
void CustomMonthRange(int Year, int Month, int& From, int& To);
