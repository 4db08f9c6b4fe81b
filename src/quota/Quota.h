#pragma once

#include "core/DateTimeText.h"
#include "store/AccountingPeriods.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

class TDiskDB;
struct TOptionValues;

// One allowance for all metered hours, or one for on-peak and one for off-peak.
enum TQuotaHours : int
{
    qhFlatRate = 0,
    qhSeparately = 1,
};

// Unit of the allowances; for a dial-up quota the same codes mean hours,
// minutes and seconds.
enum TQuotaUnit : int
{
    quKB = 0,
    quMB = 1,
    quGB = 2,
};

// How the last warning was deferred: until a moment, or until a higher
// percentage is reached.
enum TQuotaReminder : int
{
    qrTime = 0,
    qrSize = 1,
};

// Usage of the current quota period, in bytes (dial-up seconds for a dial-up
// quota). A flat-rate quota has everything in UsageOnPeak.
struct TQuotaUsage
{
    std::uint64_t UsageOnPeak = 0;
    std::uint64_t UsageOffPeak = 0;
};

// The quota set-up: period kind, what is counted and the allowances.
class TQuotaSetup final
{
public:
    TQuotaSetup() = default;

    // The settings hooks: copy the Quota keys from and to the option values. A
    // missing source is a programming error; a value outside its type (only a
    // hand-edited source can hold one) loads as its default.
    void LoadParams(const TOptionValues* Source);
    void SaveParams(TOptionValues* Target) const;

    void GetCurrentPeriod(int& DateFrom, int& DateTo) const;
    // The hour numbers of the sliding window, in the shifted time usage is
    // booked in; a negative window is taken as 0 (the current hour only).
    void ComputeLastXHours(int& HourFrom, int& HourTo) const;
    // Reads the period's usage of all users (the logged-on user's alone when
    // LoggedUserUsageOnly is on, as every total of the database) under the
    // database lock.
    void ComputeUsage(TDiskDB& DB, std::uint64_t& UsageOnPeak, std::uint64_t& UsageOffPeak) const;
    TQuotaUsage ComputeUsage(TDiskDB& DB) const;
    void ComputeAllowance(std::uint64_t& AllowanceOnPeak, std::uint64_t& AllowanceOffPeak) const;
    std::uint64_t ComputeTotalAllowance() const;
    // True when the used share of the allowance (of either half, on/off-peak)
    // reaches Percentage; PercentUsed gets the text the warning shows ("85%",
    // "85% on-peak / 20% off-peak").
    bool IsQuotaUsedUpBy(int Percentage, const TQuotaUsage& Usage, QString& PercentUsed) const;
    // A volume, or a duration for a dial-up quota.
    QString UnitToString(std::uint64_t Value) const;

    QString Description() const;
    QString QuotaTypeText() const;
    QString QuotaHoursText() const;
    QString QuotaTrafficText() const;
    QString QuotaUnitText() const;
    QString CurrentPeriodAsText() const;
    QString LastXHoursText() const;

    QDateTime QuotaNextNotify() const { return FQuotaNextNotify; }
    void SetQuotaNextNotify(const QDateTime& Value) { FQuotaNextNotify = Value; }
    TQuotaType QuotaType() const { return FQuotaType; }
    void SetQuotaType(TQuotaType Value);
    TQuotaHours QuotaHours() const { return FQuotaHours; }
    void SetQuotaHours(TQuotaHours Value);
    TQuotaTraffic QuotaTraffic() const { return FQuotaTraffic; }
    void SetQuotaTraffic(TQuotaTraffic Value);
    TQuotaUnit QuotaUnit() const { return FQuotaUnit; }
    void SetQuotaUnit(TQuotaUnit Value);
    std::uint32_t OffPeakAllowance() const { return FOffPeakAllowance; }
    void SetOffPeakAllowance(std::uint32_t Value) { FOffPeakAllowance = Value; }
    std::uint32_t OnPeakAllowance() const { return FOnPeakAllowance; }
    void SetOnPeakAllowance(std::uint32_t Value) { FOnPeakAllowance = Value; }
    // Whether any allowance is set: with none there is no quota to measure
    // against (the hours a separate off-peak allowance needs included).
    bool IsSet() const
    {
        return FOnPeakAllowance > 0 || (FQuotaHours == qhSeparately && FOffPeakAllowance > 0);
    }
    int SlidingWindowHours() const { return FSlidingWindowHours; }
    void SetSlidingWindowHours(int Value) { FSlidingWindowHours = Value; }
    TQuotaReminder QuotaReminderType() const { return FQuotaReminderType; }
    void SetQuotaReminderType(TQuotaReminder Value);

private:
    std::uint64_t UnitFactor() const;

    QDateTime FQuotaNextNotify = ZeroDateTime(); // earliest moment of the next warning
    TQuotaType FQuotaType = qtDaily;
    TQuotaHours FQuotaHours = qhFlatRate;
    TQuotaTraffic FQuotaTraffic = qtTotal;
    TQuotaUnit FQuotaUnit = quKB;
    std::uint32_t FOffPeakAllowance = 0; // in FQuotaUnit
    std::uint32_t FOnPeakAllowance = 0;  // in FQuotaUnit; the only one at flat rate
    int FSlidingWindowHours = 24;
    TQuotaReminder FQuotaReminderType = qrTime;
};

// Used share of an allowance in whole per cent, rounded half to even, exact
// for every value (no floating point, no overflow: the result saturates).
// An allowance of 0 counts as 100 per cent used.
qint64 UsedPercent(std::uint64_t Used, std::uint64_t Allowance);

// The options the minute check reads (the program-wide values by default).
struct TQuotaCheckOptions
{
    bool EnableQuotaOveruseMessage = false;
    int QuotaOverusePercentage = 80;
    bool NotifySendEmail = false;
    bool NotifyBlockInet = false;
    QString EmailServer;
    QString EmailRecipient;

    static TQuotaCheckOptions FromOptionValues();
};

// What the caller knows of its surroundings at the moment of the check.
struct TQuotaCheckState
{
    // A blocker of Internet access is running: the packet filter, active with
    // a helper that can block. Without one nothing is ever blocked.
    bool BlockerActive = false;
    bool Blocked = false;     // the blocker's current state
    bool MessageOpen = false; // a timed message window (of either kind) is shown
};

// The outcome of a reminder choice: when the next warning may come.
struct TRemindOutcome
{
    QDateTime QuotaNextNotify;
    TQuotaReminder QuotaReminderType = qrTime;
    int QuotaOverusePercentage = 80;
};

// What the minute check asks its caller to do, in this order.
struct TQuotaActions
{
    // Show the warning with the remind choices.
    bool ShowWarning = false;
    QString WarningText;
    // What the preselected remind choice gives; a caller that cannot ask the
    // user (no windows) applies it at once, so the warning is not repeated
    // every minute.
    TRemindOutcome DefaultRemind;

    bool SendMail = false;
    QString MailSubject;
    QStringList MailBody;
    // Send on the calling thread: the block about to be set would cut the
    // mail off.
    bool MailSynchronous = false;

    // Blocking was chosen but no blocker runs: say so (BlockingNotAvailableText).
    bool BlockingNotAvailable = false;

    // Set the blocker to NewBlocked (only when a blocker is active).
    bool SetBlocked = false;
    bool NewBlocked = false;
    // The plain timed message that the access is blocked, with its countdown.
    bool ShowBlockedMessage = false;
    QString BlockedText;
    int BlockedCountdownSecs = 600;
};

// The once-a-minute quota check. Pure: it reads the set-up, the period's usage
// and the options it is given and returns the actions; the caller carries them
// out. It never changes QuotaNextNotify; only a remind choice does.
TQuotaActions ProcessQuotaOveruse(const TQuotaSetup& Quota, const TQuotaUsage& Usage,
                                  const TQuotaCheckOptions& Options, const TQuotaCheckState& State,
                                  const QDateTime& Now);

QString BlockingNotAvailableText();

// The minute check on the settings in OptionValues: the period's usage read
// from DB under its lock (not at all while the warning is off), then
// ProcessQuotaOveruse.
TQuotaActions CheckQuotaOveruse(TDiskDB& DB, const TQuotaCheckState& State, const QDateTime& Now);

// The minute check of a resident program without windows, on the settings in
// OptionValues: the warning, that blocking is not available and, when the
// block begins, that the access is blocked come back as lines to say, and the preselected remind
// choice is taken at once into OptionValues, so the warning returns only when
// that choice says. A mail and a change of the block the check asks for are
// handed back for the caller to carry out, the mail first. No message window
// is ever open; State tells of the blocker.
struct THeadlessQuotaCheck
{
    QStringList Lines;
    bool SendMail = false;
    QString MailSubject;
    QStringList MailBody;
    bool MailSynchronous = false;
    bool SetBlocked = false;
    bool NewBlocked = false;
};
THeadlessQuotaCheck RunHeadlessQuotaCheck(TDiskDB& DB, const QDateTime& Now,
                                          const TQuotaCheckState& State = {});

// The choices of the remind window.
enum TRemindTime : int
{
    rtOneHour = 0,
    rtOneDay = 1,
    rtThreeDays = 2,
    rtAWeek = 3,
    rtNeverInThisPeriod = 4,
};
QStringList RemindTimeTexts();
// The thresholds offered after "Remind me again when I have used", ascending:
// 100 and down in steps of 5 while above Percentage.
QList<int> RemindThresholds(int Percentage);
// A time choice keeps the warning threshold Percentage.
TRemindOutcome RemindAfterTime(const TQuotaSetup& Quota, TRemindTime Choice, int Percentage,
                               const QDateTime& Now);
TRemindOutcome RemindAtThreshold(int Threshold, const QDateTime& Now);
// The preselected choice: the first item of the kind of the last deferral.
TRemindOutcome DefaultRemindOutcome(const TQuotaSetup& Quota, int Percentage, const QDateTime& Now);

// One row of the quota window's list.
struct TQuotaReportRow
{
    QString Caption;
    QString Text;
    int BarPercent = -1;   // 0..100, -1 for a row without a bar
    int MarkerPercent = 0; // width of the period marker on the bar, 0 for none
};
// The rows of the quota window: the period, the usage of each half with its
// bar, and the suggested daily usage.
QList<TQuotaReportRow> QuotaReportRows(const TQuotaSetup& Quota, const TQuotaUsage& Usage);

// Which usage table of the report window gets the quota marking.
struct TQuotaMarking
{
    bool Marked = false;         // false for a sliding-window quota: no page matches
    TQuotaType Period = qtDaily; // qtDaily: Per Day, qtWeekly: Per Week, qtMonthly: Per Month
    TQuotaTraffic Traffic = qtTotal;
    std::uint64_t Allowance = 0; // ComputeTotalAllowance
};
TQuotaMarking ReportQuotaMarking(const TQuotaSetup& Quota);
