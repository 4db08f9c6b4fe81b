/*
 * Measures how much of a traffic or dial-up quota is used and decides what follows: a warning, a
 * mail, a block, or nothing. TQuotaSetup gets its settings from LoadParams or its checked setters,
 * reads the period's usage from the database and scales the allowance to the same unit.
 * CheckQuotaOveruse runs these steps and hands plain values to ProcessQuotaOveruse, which carries
 * nothing out itself but returns a TQuotaActions for the caller. RunHeadlessQuotaCheck does the
 * same without windows and writes the next reminder into the global OptionValues, where the
 * following check finds it. The last functions prepare the same figures for display.
 */
#include "quota/Quota.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "store/DiskDB.h"

#include <QLocale>
#include <algorithm>
#include <limits>

namespace {

const char* const Unit = "Quota";

// Usage, allowances and their products reach beyond 64 bits (100 x usage,
// 24 x what is left); 128 bits hold every intermediate value exactly.
__extension__ typedef unsigned __int128 TWide;

// Being [[noreturn]], a call after a switch lets a function that returns a value end without a
// return statement. The switches have no default, so a compiler can still warn about an enumerator
// they miss.
[[noreturn]] void BadValue(const char* What, int Value)
{
    throw EAssertionFailed(
        QString::fromLatin1(Unit),
        QStringLiteral("%1 %2 out of range").arg(QLatin1String(What)).arg(Value));
}

// Num / Den rounded to the nearest integer, halves to the even neighbour.
TWide DivRoundHalfEven(TWide Num, TWide Den)
{
    const TWide Q = Num / Den, R = Num % Den;
    // Compares R with Den - R instead of doubling R, which could overflow for a large Den. 300 /
    // 200 gives Q = 1 and R = 100, an exact half with Q odd, so the result is 2; 100 / 200 gives Q
    // = 0, which is even and stays 0. Den must not be 0, which callers check first.
    if (R > Den - R || (R == Den - R && (Q & 1) != 0))
        return Q + 1;
    return Q;
}

// Clamps before the cast, because a percentage can outgrow 64 bits: a huge usage against an
// allowance of 1 is multiplied by 100 first. Callers then see the largest qint64 rather than a
// wrapped or negative number.
qint64 Saturated(TWide Value)
{
    constexpr auto Max = static_cast<TWide>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(std::min(Value, Max));
}

// Tests for room before adding, since an unsigned sum would wrap to a small number and make a huge
// usage look like almost none.
std::uint64_t SaturatedAdd(std::uint64_t A, std::uint64_t B)
{
    return A > std::numeric_limits<std::uint64_t>::max() - B
               ? std::numeric_limits<std::uint64_t>::max()
               : A + B;
}

// For stored settings, where a bad number falls back to Default; the setters throw for the same
// case. It takes the enumerators to run from 0 to Last without gaps, so an enumerator added after
// Last needs new bounds both in LoadParams and in the setter.
template <typename E> E InRange(int Value, int Last, E Default)
{
    return Value >= 0 && Value <= Last ? static_cast<E>(Value) : Default;
}

// The days of the period still to come, today included.
int DaysLeft(int DateTo, int Today)
{
    // With DateTo 110 and Today 108 this gives 3. The minimum of 1 matters because QuotaReportRows
    // divides by the result.
    return std::max(1, DateTo - Today + 1);
}

} // namespace

// The result is not capped at 100: 300 used of 200 gives 150. Rounding can reach a threshold
// slightly early, as 995 of 1000 is 99.5 and becomes 100.
qint64 UsedPercent(std::uint64_t Used, std::uint64_t Allowance)
{
    // An allowance of 0 counts as fully used, even with no usage at all; this also keeps the
    // division below from dividing by zero.
    if (Allowance == 0)
        return 100;
    return Saturated(DivRoundHalfEven(static_cast<TWide>(Used) * 100, Allowance));
}

// ---------------------------------------------------------------- TQuotaSetup

void TQuotaSetup::LoadParams(const TOptionValues* Source)
{
    Assert(Source != nullptr, Unit, QStringLiteral("no settings source"));
    const TOptionValues& S = *Source;
    FQuotaType = InRange(S.QuotaType, qtLastXHours, qtDaily);
    FQuotaHours = InRange(S.QuotaHours, qhSeparately, qhFlatRate);
    FQuotaTraffic = InRange(S.QuotaTraffic, qtDialup, qtTotal);
    FQuotaUnit = InRange(S.QuotaUnit, quGB, quKB);
    // A negative stored allowance becomes 0, since casting it directly to unsigned would turn it
    // into a huge one. UsedPercent then reports it as 100 percent used.
    FOnPeakAllowance = static_cast<std::uint32_t>(std::max(0, S.OnPeakAllowance));
    FOffPeakAllowance = static_cast<std::uint32_t>(std::max(0, S.OffPeakAllowance));
    // No stored moment: the first warning may come at once.
    FQuotaNextNotify = S.QuotaNextNotify.isValid() ? S.QuotaNextNotify : CurrentClock().Now();
    // Only a negative number is replaced by 24. A window of 0 hours is kept, so code that divides
    // by the window has to handle 0, as QuotaReportRows does.
    FSlidingWindowHours = S.SlidingWindowHours >= 0 ? S.SlidingWindowHours : 24;
    FQuotaReminderType = InRange(S.QuotaReminderType, qrSize, qrTime);
}

void TQuotaSetup::SaveParams(TOptionValues* Target) const
{
    Assert(Target != nullptr, Unit, QStringLiteral("no settings target"));
    // An allowance above 2147483647 is stored as 2147483647. Cast without this limit it could turn
    // negative, and LoadParams would read it back as 0.
    constexpr std::uint32_t IntMax = std::numeric_limits<int>::max();
    TOptionValues& T = *Target;
    T.QuotaType = FQuotaType;
    T.QuotaHours = FQuotaHours;
    T.QuotaTraffic = FQuotaTraffic;
    T.QuotaUnit = FQuotaUnit;
    // The settings hold allowances as signed integers.
    T.OnPeakAllowance = static_cast<int>(std::min(FOnPeakAllowance, IntMax));
    T.OffPeakAllowance = static_cast<int>(std::min(FOffPeakAllowance, IntMax));
    T.QuotaNextNotify = FQuotaNextNotify;
    T.SlidingWindowHours = FSlidingWindowHours;
    T.QuotaReminderType = FQuotaReminderType;
}

// Like the other setters, checks before assigning, so the old value stays when BadValue throws.
// The check catches integers cast to the enum type from outside its range.
void TQuotaSetup::SetQuotaType(TQuotaType Value)
{
    if (Value < qtDaily || Value > qtLastXHours)
        BadValue("quota type", Value);
    FQuotaType = Value;
}

void TQuotaSetup::SetQuotaHours(TQuotaHours Value)
{
    if (Value < qhFlatRate || Value > qhSeparately)
        BadValue("quota hours", Value);
    FQuotaHours = Value;
}

void TQuotaSetup::SetQuotaTraffic(TQuotaTraffic Value)
{
    if (Value < qtTotal || Value > qtDialup)
        BadValue("quota traffic", Value);
    FQuotaTraffic = Value;
}

void TQuotaSetup::SetQuotaUnit(TQuotaUnit Value)
{
    if (Value < quKB || Value > quGB)
        BadValue("quota unit", Value);
    FQuotaUnit = Value;
}

void TQuotaSetup::SetQuotaReminderType(TQuotaReminder Value)
{
    if (Value < qrTime || Value > qrSize)
        BadValue("reminder type", Value);
    FQuotaReminderType = Value;
}

void TQuotaSetup::GetCurrentPeriod(int& DateFrom, int& DateTo) const
{
    ComputePeriod(FQuotaType, DateFrom, DateTo, 0);
}

void TQuotaSetup::ComputeLastXHours(int& HourFrom, int& HourTo) const
{
    // Rows are booked in the shifted time, so the window is measured in it too
    // (the database's own last-hours total does the same).
    const QDateTime Now = ShiftedNow();
    // Hours are numbered through from day 0, so a window can cross midnight without special care.
    // On day D at 15:20 HourTo is D * 24 + 15, and a window of 24 hours starts at D * 24 - 9,
    // which is 15 o'clock the day before.
    HourTo = DayNumber(Now.date()) * 24 + Now.time().hour();
    HourFrom = HourTo - std::max(0, FSlidingWindowHours);
}

// Usage comes back in bytes or, for dial-up, in seconds, the units UnitFactor scales the
// allowances to; the two can only be compared because of this.
void TQuotaSetup::ComputeUsage(TDiskDB& DB, std::uint64_t& UsageOnPeak,
                               std::uint64_t& UsageOffPeak) const
{
    int From = 0, To = 0;
    TRangeQuery Kind = rqDays;
    // The sliding window is the one quota type queried by hour numbers; the others use day
    // numbers. Kind has to change together with From and To, or hour numbers would be taken for
    // days.
    if (FQuotaType == qtLastXHours) {
        ComputeLastXHours(From, To);
        Kind = rqHours;
    } else {
        GetCurrentPeriod(From, To);
    }
    // Held across both queries of the on/off-peak case, so that the two figures belong to the same
    // state of the database. CheckQuotaOveruse already holds a TDBLock when it calls this, so the
    // lock has to allow nesting within a thread.
    TDBLock Lock(DB);
    const auto Query = [&](THoursShown Hours) {
        std::uint64_t In = 0, Out = 0, Dialup = 0;
        DB.GetRange(Kind, From, To, In, Out, Dialup, QString(), Hours);
        switch (FQuotaTraffic) {
        case qtTotal:
            return SaturatedAdd(In, Out);
        case qtDownloadsOnly:
            return In;
        case qtUploadsOnly:
            return Out;
        case qtDialup:
            return Dialup;
        }
        BadValue("quota traffic", FQuotaTraffic);
    };
    switch (FQuotaHours) {
    case qhFlatRate:
        // Under a flat rate the whole usage travels in the on-peak figure, paired with the on-peak
        // allowance. IsQuotaUsedUpBy, Description and QuotaReportRows rely on this and leave the
        // off-peak figure aside.
        UsageOnPeak = Query(hsAll);
        UsageOffPeak = 0;
        return;
    case qhSeparately:
        UsageOnPeak = Query(hsOnPeak);
        UsageOffPeak = Query(hsOffPeak);
        return;
    }
    BadValue("quota hours", FQuotaHours);
}

TQuotaUsage TQuotaSetup::ComputeUsage(TDiskDB& DB) const
{
    TQuotaUsage Usage;
    ComputeUsage(DB, Usage.UsageOnPeak, Usage.UsageOffPeak);
    return Usage;
}

std::uint64_t TQuotaSetup::UnitFactor() const
{
    // For dial-up the three unit values are reused for time, and the order runs the other way:
    // quKB is the largest unit and quGB the smallest. An allowance of 5 with quKB is 18000
    // seconds. QuotaUnitText has to keep the same mapping.
    if (FQuotaTraffic == qtDialup) {
        switch (FQuotaUnit) {
        case quKB:
            return 3600; // hours
        case quMB:
            return 60; // minutes
        case quGB:
            return 1; // seconds
        }
    } else {
        const std::uint64_t M = VolumeMultiplier();
        switch (FQuotaUnit) {
        case quKB:
            return M;
        case quMB:
            return M * M;
        case quGB:
            return M * M * M;
        }
    }
    BadValue("quota unit", FQuotaUnit);
}

void TQuotaSetup::ComputeAllowance(std::uint64_t& AllowanceOnPeak,
                                   std::uint64_t& AllowanceOffPeak) const
{
    // At most 2^32 x 2^30: no overflow in 64 bits.
    const std::uint64_t Factor = UnitFactor();
    // FOnPeakAllowance is 32 bits wide; Factor being 64 bits wide makes the multiplication itself
    // run in 64 bits.
    AllowanceOnPeak = FOnPeakAllowance * Factor;
    AllowanceOffPeak = FOffPeakAllowance * Factor;
}

std::uint64_t TQuotaSetup::ComputeTotalAllowance() const
{
    std::uint64_t On = 0, Off = 0;
    ComputeAllowance(On, Off);
    return On + Off;
}

// PercentUsed is filled in whether or not the threshold is reached. With separate hours one side
// is enough: at a Percentage of 80, on-peak 50 and off-peak 85 give true and the text "50% on-peak
// / 85% off-peak".
bool TQuotaSetup::IsQuotaUsedUpBy(int Percentage, const TQuotaUsage& Usage,
                                  QString& PercentUsed) const
{
    std::uint64_t AllowanceOn = 0, AllowanceOff = 0;
    ComputeAllowance(AllowanceOn, AllowanceOff);
    const qint64 On = UsedPercent(Usage.UsageOnPeak, AllowanceOn);
    switch (FQuotaHours) {
    case qhFlatRate:
        PercentUsed = FormatItem("%d%%", On);
        return On >= Percentage;
    case qhSeparately: {
        const qint64 Off = UsedPercent(Usage.UsageOffPeak, AllowanceOff);
        PercentUsed = FormatItem("%d%% %s / %d%% %s", On, Tr("on-peak"), Off, Tr("off-peak"));
        return On >= Percentage || Off >= Percentage;
    }
    }
    BadValue("quota hours", FQuotaHours);
}

QString TQuotaSetup::UnitToString(std::uint64_t Value) const
{
    return FQuotaTraffic == qtDialup ? FormatDuration(Value) : FormatVolume(Value);
}

QString TQuotaSetup::LastXHoursText() const
{
    return FormatItem("Last %d hours", FSlidingWindowHours);
}

QString TQuotaSetup::QuotaTypeText() const
{
    switch (FQuotaType) {
    case qtDaily:
        return Tr("Daily");
    case qtWeekly:
        return Tr("Weekly");
    case qtMonthly:
        return Tr("Monthly");
    case qtLastXHours:
        return LastXHoursText();
    }
    BadValue("quota type", FQuotaType);
}

QString TQuotaSetup::QuotaHoursText() const
{
    switch (FQuotaHours) {
    case qhFlatRate:
        return Tr("Flat rate");
    case qhSeparately:
        return Tr("On/Off-peak");
    }
    BadValue("quota hours", FQuotaHours);
}

QString TQuotaSetup::QuotaTrafficText() const
{
    switch (FQuotaTraffic) {
    case qtTotal:
        return Tr("All traffic");
    case qtDownloadsOnly:
        return Tr("Downloads only");
    case qtUploadsOnly:
        return Tr("Uploads only");
    case qtDialup:
        return Tr("Dial-up duration");
    }
    BadValue("quota traffic", FQuotaTraffic);
}

QString TQuotaSetup::QuotaUnitText() const
{
    const bool Dialup = FQuotaTraffic == qtDialup;
    switch (FQuotaUnit) {
    case quKB:
        return Dialup ? Tr("h") : Tr("KB");
    case quMB:
        return Dialup ? Tr("min") : Tr("MB");
    case quGB:
        return Dialup ? Tr("s") : Tr("GB");
    }
    BadValue("quota unit", FQuotaUnit);
}

QString TQuotaSetup::CurrentPeriodAsText() const
{
    int From = 0, To = 0;
    GetCurrentPeriod(From, To);
    const QLocale Locale;
    switch (FQuotaType) {
    case qtDaily:
        // A daily period must be a single day. The last-hours type below also expects one day
        // here, because its real window comes from ComputeLastXHours and the text names only the
        // number of hours.
        Assert(From == To, Unit, QStringLiteral("a daily period spans several days"));
        return Locale.toString(DateOfDayNumber(From), QLocale::ShortFormat);
    case qtWeekly:
    case qtMonthly:
        Assert(From < To, Unit, QStringLiteral("a period of one day"));
        return Locale.toString(DateOfDayNumber(From), QLocale::ShortFormat) +
               QStringLiteral(" - ") + Locale.toString(DateOfDayNumber(To), QLocale::ShortFormat);
    case qtLastXHours:
        Assert(From == To, Unit, QStringLiteral("a last-hours period spans several days"));
        return LastXHoursText();
    }
    BadValue("quota type", FQuotaType);
}

QString TQuotaSetup::Description() const
{
    QString Text = FormatItem("%s: %s, %s: %s, %s: %s, ", Tr("Type"), QuotaTypeText(), Tr("Hours"),
                              QuotaHoursText(), Tr("Traffic"), QuotaTrafficText());
    if (FQuotaHours == qhFlatRate)
        Text += FormatItem("%u %s", FOnPeakAllowance, QuotaUnitText());
    else
        Text += FormatItem("%u/%u %s", FOnPeakAllowance, FOffPeakAllowance, QuotaUnitText());
    return Text;
}

// ---------------------------------------------------------------- the minute check

TQuotaCheckOptions TQuotaCheckOptions::FromOptionValues()
{
    // Copies the settings out of the global OptionValues, so that ProcessQuotaOveruse gets them as
    // a parameter and can be run with other values.
    TQuotaCheckOptions O;
    O.EnableQuotaOveruseMessage = OptionValues.EnableQuotaOveruseMessage;
    O.QuotaOverusePercentage = OptionValues.QuotaOverusePercentage;
    O.NotifySendEmail = OptionValues.NotifySendEmail;
    O.NotifyBlockInet = OptionValues.NotifyBlockInet;
    O.EmailServer = OptionValues.EmailServer;
    O.EmailRecipient = OptionValues.EmailRecipient;
    return O;
}

QString BlockingNotAvailableText()
{
    return Tr("Blocking Internet access is not available on this system");
}

TQuotaActions CheckQuotaOveruse(TDiskDB& DB, const TQuotaCheckState& State, const QDateTime& Now)
{
    TQuotaSetup Quota;
    Quota.LoadParams(&OptionValues);
    TQuotaUsage Usage;
    // With the warning off the check only lifts a block: no usage to read.
    if (OptionValues.EnableQuotaOveruseMessage) {
        // The lock ends with this block, before the decision is worked out. When the warning is
        // off, Usage keeps its initial value, and ProcessQuotaOveruse returns before looking at
        // it.
        TDBLock Lock(DB);
        Usage = Quota.ComputeUsage(DB);
    }
    return ProcessQuotaOveruse(Quota, Usage, TQuotaCheckOptions::FromOptionValues(), State, Now);
}

THeadlessQuotaCheck RunHeadlessQuotaCheck(TDiskDB& DB, const QDateTime& Now,
                                          const TQuotaCheckState& State)
{
    THeadlessQuotaCheck Result;
    // No windows: no message is ever open. With the warning off the check
    // reads no usage and only lifts a block.
    TQuotaCheckState Check = State;
    Check.MessageOpen = false;
    const TQuotaActions Actions = CheckQuotaOveruse(DB, Check, Now);
    if (Actions.ShowWarning) {
        Result.Lines << Actions.WarningText;
        // There is no window in which to choose a reminder, so the default outcome is taken at
        // once. The next check loads these values again; without them the same warning would come
        // back at every check.
        OptionValues.QuotaNextNotify = Actions.DefaultRemind.QuotaNextNotify;
        OptionValues.QuotaReminderType = Actions.DefaultRemind.QuotaReminderType;
        OptionValues.QuotaOverusePercentage = Actions.DefaultRemind.QuotaOverusePercentage;
    }
    if (Actions.BlockingNotAvailable)
        Result.Lines << BlockingNotAvailableText();
    // Said once, when the block begins: without a window to close, a line
    // every minute would only repeat it.
    if (Actions.SetBlocked && Actions.NewBlocked && !State.Blocked)
        Result.Lines << Tr("Your Internet access is currently blocked as the quota has been "
                           "used up");
    Result.SendMail = Actions.SendMail;
    Result.MailSubject = Actions.MailSubject;
    Result.MailBody = Actions.MailBody;
    Result.MailSynchronous = Actions.MailSynchronous;
    Result.SetBlocked = Actions.SetBlocked;
    Result.NewBlocked = Actions.NewBlocked;
    return Result;
}

TQuotaActions ProcessQuotaOveruse(const TQuotaSetup& Quota, const TQuotaUsage& Usage,
                                  const TQuotaCheckOptions& Options, const TQuotaCheckState& State,
                                  const QDateTime& Now)
{
    TQuotaActions Actions;
    if (!Options.EnableQuotaOveruseMessage) {
        // Nobody asks for the block any more: keeping it until the program
        // ends would leave the user no way out.
        if (State.BlockerActive && State.Blocked) {
            Actions.SetBlocked = true;
            Actions.NewBlocked = false;
        }
        return Actions;
    }
    const int P = Options.QuotaOverusePercentage;
    QString PercentUsed;
    const bool UsedUp = Quota.IsQuotaUsedUpBy(P, Usage, PercentUsed);
    // Block implies UsedUp, so the warning below is never given for a quota under the threshold.
    // The block itself does not wait for QuotaNextNotify: a postponed reminder delays the message,
    // not the block.
    const bool Block = Options.NotifyBlockInet && State.BlockerActive && UsedUp;
    const QString BlockedText =
        Tr("Your Internet access is currently blocked as the quota has been used up");

    // The comparison is strict, so a reminder set to this very moment, as RemindAtThreshold does,
    // does not fire again for the same Now.
    if (Now > Quota.QuotaNextNotify() && (Block || UsedUp) && !State.MessageOpen) {
        QString Text = FormatItem("Your quota has been used by %s. Please choose 'Quota' from the "
                                  "popup menu for details.",
                                  PercentUsed);
        Actions.ShowWarning = true;
        // Taken before the sentence about blocking is appended, so that sentence goes into the
        // mail only.
        Actions.WarningText = Text;
        Actions.DefaultRemind = DefaultRemindOutcome(Quota, P, Now);
        Actions.BlockingNotAvailable = Options.NotifyBlockInet && !State.BlockerActive;
        if (Block)
            Text += QLatin1Char(' ') + BlockedText + QLatin1Char('.');
        if (Options.NotifySendEmail && !Options.EmailServer.isEmpty() &&
            !Options.EmailRecipient.isEmpty()) {
            Actions.SendMail = true;
            Actions.MailBody = Text.split(QLatin1Char('\n'));
            // The subject is the first sentence without its full stop, for example "Your quota has
            // been used by 85%". The percentages are whole numbers and bring no decimal point that
            // would cut it short.
            const qsizetype Dot = Text.indexOf(QLatin1Char('.'));
            Actions.MailSubject = Dot < 0 ? QString() : Text.left(Dot);
            // UsedUp holds in this branch, so the first two conditions together mean Block. The
            // mail is therefore marked synchronous only in the check that starts the block, not
            // while one is already in force.
            Actions.MailSynchronous =
                Options.NotifyBlockInet && State.BlockerActive && !State.Blocked;
        }
    }
    if (State.BlockerActive) {
        // Set at every check while the blocker is active, not only on a change. NewBlocked then
        // also lifts the block once usage is below the threshold again, as when a new period
        // begins.
        Actions.SetBlocked = true;
        Actions.NewBlocked = Block;
        // The warning just shown counts as an open message window.
        if (Block && !State.MessageOpen && !Actions.ShowWarning) {
            Actions.ShowBlockedMessage = true;
            Actions.BlockedText = BlockedText;
        }
    }
    return Actions;
}

// ---------------------------------------------------------------- reminders

QStringList RemindTimeTexts()
{
    return {Tr("One hour"), Tr("One day"), Tr("Three days"), Tr("A week"),
            Tr("Never in this period")};
}

// Gives the steps of 5 above Percentage, in rising order: 80 and 83 both give 85, 90, 95, 100. A
// negative Percentage counts as 0 and starts at 5. The list is never empty, which
// DefaultRemindOutcome needs to take its first entry.
QList<int> RemindThresholds(int Percentage)
{
    if (Percentage >= 100)
        return {100};
    QList<int> Values;
    for (int V = 100; V > std::max(Percentage, 0); V -= 5)
        Values.prepend(V);
    return Values;
}

TRemindOutcome RemindAfterTime(const TQuotaSetup& Quota, TRemindTime Choice, int Percentage,
                               const QDateTime& Now)
{
    TRemindOutcome Outcome;
    Outcome.QuotaReminderType = qrTime;
    Outcome.QuotaOverusePercentage = Percentage;
    switch (Choice) {
    case rtOneHour:
        Outcome.QuotaNextNotify = Now.addSecs(3600);
        return Outcome;
    case rtOneDay:
        Outcome.QuotaNextNotify = Now.addSecs(24 * 3600);
        return Outcome;
    case rtThreeDays:
        Outcome.QuotaNextNotify = Now.addSecs(72 * 3600);
        return Outcome;
    case rtAWeek:
        // Moves by calendar days, so with a local Now the clock time stays the same across a
        // daylight saving change; the choices above count elapsed seconds.
        Outcome.QuotaNextNotify = Now.addDays(7);
        return Outcome;
    // Ends with the last millisecond of the period's last day, so the strict comparison in
    // ProcessQuotaOveruse allows a warning from the first moment of the next period. With
    // TZOffSetMins at 120, 23:59:59.999 in shifted time becomes 21:59:59.999 on the clock.
    case rtNeverInThisPeriod: {
        int From = 0, To = 0;
        Quota.GetCurrentPeriod(From, To);
        // The period's days are in the shifted time; the moment compared with
        // the clock is not.
        Outcome.QuotaNextNotify =
            QDateTime(DateOfDayNumber(To), QTime(23, 59, 59, 999))
                .addSecs(-static_cast<qint64>(OptionValues.TZOffSetMins) * 60);
        return Outcome;
    }
    }
    throw EAssertionFailed(QStringLiteral("TimedMessageWithRemindOption"),
                           QStringLiteral("remind choice %1 out of range").arg(int(Choice)));
}

// The time is set to Now so that it holds nothing back; the next warning waits for the higher
// percentage alone.
TRemindOutcome RemindAtThreshold(int Threshold, const QDateTime& Now)
{
    TRemindOutcome Outcome;
    Outcome.QuotaNextNotify = Now;
    Outcome.QuotaReminderType = qrSize;
    Outcome.QuotaOverusePercentage = Threshold;
    return Outcome;
}

// The outcome used when nobody has chosen one. It keeps the kind of reminder set in Quota: by size
// the next step, so 85 after 80, and by time one hour with the percentage unchanged.
TRemindOutcome DefaultRemindOutcome(const TQuotaSetup& Quota, int Percentage, const QDateTime& Now)
{
    if (Quota.QuotaReminderType() == qrSize)
        return RemindAtThreshold(RemindThresholds(Percentage).constFirst(), Now);
    return RemindAfterTime(Quota, rtOneHour, Percentage, Now);
}

// ---------------------------------------------------------------- the quota window's list

QList<TQuotaReportRow> QuotaReportRows(const TQuotaSetup& Quota, const TQuotaUsage& Usage)
{
    int From = 0, To = 0;
    Quota.GetCurrentPeriod(From, To);
    const int N = DaysLeft(To, TodayDayNumber());
    const bool ByDays = Quota.QuotaType() == qtWeekly || Quota.QuotaType() == qtMonthly;

    // Share of the period already gone, drawn along the bars.
    int Marker = 0;
    if (To > From) {
        // With To - From = 6 and three days left, Rest is 300 / 6 = 50 and the marker stands at
        // 50. On the first day seven days are left, Rest is 117, and the clamp turns -17 into 0. A
        // period of one day skips this, which also avoids dividing by zero.
        const qint64 Rest = Saturated(DivRoundHalfEven(TWide(100) * TWide(N), TWide(To - From)));
        Marker = static_cast<int>(std::clamp<qint64>(100 - Rest, 0, 100));
    }

    QList<TQuotaReportRow> Rows;
    Rows.append(
        TQuotaReportRow{Tr("Period"),
                        ByDays ? FormatItem("%s (%d days left)", Quota.CurrentPeriodAsText(), N)
                               : Quota.CurrentPeriodAsText(),
                        -1, 0});

    std::uint64_t AllowanceOn = 0, AllowanceOff = 0;
    Quota.ComputeAllowance(AllowanceOn, AllowanceOff);
    const auto UsedRow = [&](const QString& Caption, std::uint64_t U, std::uint64_t A) {
        // Usage above the allowance shows 0 left; the unsigned subtraction would otherwise wrap to
        // a huge amount.
        const std::uint64_t Left = U < A ? A - U : 0;
        // The text keeps the real amounts, while the bar stops at 100. Limiting before the cast
        // also keeps a saturated percentage from overflowing int.
        const int Bar = static_cast<int>(std::min<qint64>(UsedPercent(U, A), 100));
        return TQuotaReportRow{Caption,
                               FormatItem("%s of %s with %s left", Quota.UnitToString(U),
                                          Quota.UnitToString(A), Quota.UnitToString(Left)),
                               Bar, Marker};
    };
    // The daily share of what is left; an empty string when nothing is left.
    const auto Suggested = [&](std::uint64_t U, std::uint64_t A) -> QString {
        // An allowance of 0 ends here too, in line with UsedPercent calling it fully used.
        if (U >= A)
            return QString();
        const std::uint64_t Left = A - U;
        // Integer division drops the remainder, so following the suggestion on each remaining day
        // does not exceed what is left.
        std::uint64_t PerDay = Left / static_cast<std::uint64_t>(N);
        if (Quota.QuotaType() == qtLastXHours) {
            // A window of 0 hours has no daily rate: show what is left.
            const int W = Quota.SlidingWindowHours();
            // Scales what is left to 24 hours: 10 GB left in a 48-hour window suggests 5 GB a day.
            // The product is formed in TWide because 24 times a large rest could pass 64 bits.
            PerDay = W <= 0 ? Left
                            : static_cast<std::uint64_t>(
                                  Saturated(DivRoundHalfEven(TWide(Left) * 24, TWide(W))));
        }
        return Quota.UnitToString(PerDay);
    };

    if (Quota.QuotaHours() == qhFlatRate) {
        Rows.append(UsedRow(Tr("Used"), Usage.UsageOnPeak, AllowanceOn));
        const QString S = Suggested(Usage.UsageOnPeak, AllowanceOn);
        // The -1 lies outside the 0 to 100 of UsedRow and tells a row that has only text from one
        // with a bar.
        Rows.append(TQuotaReportRow{Tr("Suggested daily usage"),
                                    S.isEmpty() ? Tr("Quota exceeded") : S, -1, 0});
    } else {
        Rows.append(UsedRow(Tr("Used On-Peak"), Usage.UsageOnPeak, AllowanceOn));
        Rows.append(UsedRow(Tr("Used Off-Peak"), Usage.UsageOffPeak, AllowanceOff));
        const QString On = Suggested(Usage.UsageOnPeak, AllowanceOn);
        const QString Off = Suggested(Usage.UsageOffPeak, AllowanceOff);
        Rows.append(TQuotaReportRow{Tr("Suggested daily usage"),
                                    Tr("On-peak") + QLatin1Char(' ') +
                                        (On.isEmpty() ? Tr("quota exceeded") : On) +
                                        QStringLiteral(" : ") + Tr("Off-peak") + QLatin1Char(' ') +
                                        (Off.isEmpty() ? Tr("quota exceeded") : Off),
                                    -1, 0});
    }
    return Rows;
}

TQuotaMarking ReportQuotaMarking(const TQuotaSetup& Quota)
{
    TQuotaMarking Marking;
    // A sliding window has no fixed calendar period to mark. The other fields are filled all the
    // same, so a reader has to look at Marked first.
    Marking.Marked = Quota.QuotaType() != qtLastXHours;
    Marking.Period = Quota.QuotaType();
    Marking.Traffic = Quota.QuotaTraffic();
    Marking.Allowance = Quota.ComputeTotalAllowance();
    return Marking;
}
