/*
 * Turns two successive readings of cumulative byte counters into one second's traffic and passes
 * it on. TimerTimer runs Tick, which moves the last reading from New to Old, has ReadCounters
 * fetch the next one, and takes the difference once Counter has passed 1 and both readings are
 * valid. The adjusted difference goes to the displays, the averages and the notification check;
 * the raw one goes to PushToBuffer, which keys the buffer by shifted hour and user, and
 * FlushBuffer writes it under that key. A change of source or addresses sets Counter back, so the
 * reading that follows is a baseline. Tooltip and summary texts come last, from the averages or
 * the database totals.
 */
#include "measure/SamplingLoop.h"

#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"

#include <algorithm>
#include <utility>

TLastSample LastSample;

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The router is recorded under this name in every language.
const QString RouterUserName = QStringLiteral("Router");

// The hour number (day x 24 + hour) usage is booked under at the local time
// Local. Without a shift this is plain arithmetic on the wall clock, which
// spares the time-zone lookups of a shifted date-time on every tick.
int ShiftedHourNumber(const QDateTime& Local)
{
    if (OptionValues.TZOffSetMins == 0)
        return DayNumber(Local.date()) * 24 + Local.time().hour();
    // The shift can cross midnight, so the day is taken from the shifted value too. With -90
    // minutes, 00:30 on day D becomes 23:00 on day D-1, which gives (D-1) x 24 + 23 = D x 24 - 1.
    const QDateTime Shifted = Local.addSecs(qint64{OptionValues.TZOffSetMins} * 60);
    return DayNumber(Shifted.date()) * 24 + Shifted.time().hour();
}

// The conditions that can be reported before the window ends: counts only grow within a window, so
// for a given threshold a "more than" that holds goes on holding. A "less than" may still turn
// false and has to wait for the end.
bool IsMoreCondition(int Condition)
{
    return Condition == 2 || Condition == 3 || Condition == 4 || Condition == 6;
}

bool ConditionHolds(int Condition, std::uint64_t R, std::uint64_t S, std::uint64_t T)
{
    // All comparisons are strict: a count equal to T satisfies neither the "less" nor the "more"
    // conditions. A new number here must also be considered in IsMoreCondition.
    switch (Condition) {
    case 0:
        return R < T;
    case 1:
        return S < T;
    case 2:
        return R > T;
    case 3:
        return S > T;
    case 4:
        return R > T || S > T;
    case 5:
        return R < T || S < T;
    case 6:
        return R > T && S > T;
    case 7:
        return R < T && S < T;
    default:
        Assert(false, "Main", QStringLiteral("unknown notification condition %1").arg(Condition));
        return false;
    }
}

} // namespace

std::uint64_t NotifyThreshold()
{
    // A negative setting is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned amount.
    const auto Amount = static_cast<std::uint64_t>(std::max(0, OptionValues.NotifyConditionAmount));
    const std::uint64_t M = VolumeMultiplier();
    // Each unit step multiplies by M once more. With M at 1024, an amount of 5 in unit 1 gives 5 x
    // 1024 x 1024 = 5242880 bytes; an unknown unit leaves the amount in bytes.
    switch (OptionValues.NotifyConditionAmountUnit) {
    case 0:
        return Amount * M;
    case 1:
        return Amount * M * M;
    case 2:
        return Amount * M * M * M;
    default:
        return Amount;
    }
}

qint64 NotifyWindowSeconds()
{
    const auto Length = static_cast<qint64>(OptionValues.NotifyTimeMin);
    // Minutes are the default, so unit 1 and unknown values share that branch. A length of 30
    // gives 30, 1800 or 108000 seconds for units 0, 1 and 2.
    switch (OptionValues.NotifyTimeUnit) {
    case 0:
        return Length;
    case 2:
        return Length * 3600;
    default:
        return Length * 60;
    }
}

TSamplingLoop::TSamplingLoop(TAdapterList& Adapters, TDiskDB& DB, ISamplingHost& Host,
                             const IClock& Clock, std::function<bool()> CanWrite)
    : FAdapters(Adapters), FDB(DB), FHost(Host), FClock(Clock), FCanWrite(std::move(CanWrite)),
      FAvgRateIn(OptionValues.MaxMeanSamples), FAvgRateOut(OptionValues.MaxMeanSamples)
{
    // The first window needs a valid start: Qt's secsTo gives 0 for an invalid date-time, and
    // NotificationCheck would then never see the window's time run out.
    NotifyCounter.FLastResetTime = FClock.Now();
}

void TSamplingLoop::ApplyMaxMeanSamples()
{
    FAvgRateIn.SetMaxSamples(OptionValues.MaxMeanSamples);
    FAvgRateOut.SetMaxSamples(OptionValues.MaxMeanSamples);
}

void TSamplingLoop::ResetNotifyCounter()
{
    NotifyCounter.FBytesCountRecv = 0;
    NotifyCounter.FBytesCountSent = 0;
    NotifyCounter.FLastResetTime = FClock.Now();
}

// Clearing FNewValid is what matters most here: the next tick copies it to FOldValid, so its
// reading forms no difference whatever the values are.
void TSamplingLoop::ResetCounters()
{
    Counter = 0;
    OldInOctets = OldOutOctets = NewInOctets = NewOutOctets = 0;
    FOldValid = FNewValid = false;
}

// Keeps the latest reading but forbids a difference with it: Counter is 0, the next tick raises it
// to 1, and a difference needs more than 1. The tick after that counts again.
void TSamplingLoop::ResetBaseline()
{
    Counter = 0;
    OldInOctets = NewInOctets;
    OldOutOctets = NewOutOctets;
    FOldValid = FNewValid;
}

// The network check runs after the rebuild, so it judges the new list. Tick and ReadCounters give
// up the second after calling this, so an entry pointer fetched before the rebuild is not used
// afterwards.
void TSamplingLoop::RebuildAdapters()
{
    FAdapters.RebuildAdapterList(ConfiguredRouter());
    RecheckNetwork();
    FAdapters.ArmAddressChangeNotification();
    FHost.AdapterListRebuilt();
}

void TSamplingLoop::RecheckNetwork()
{
    FExcludeNetwork = FNetworkCheck ? FNetworkCheck() : false;
}

// NotificationCheck reads this stored status each second instead of asking the database. Tick
// renews it together with its periodic flush, so between flushes it can be up to about a minute
// old.
void TSamplingLoop::RefreshHourStatus()
{
    TDBLock Lock(FDB);
    FRecentHourStatus = FDB.GetCurStatus();
}

QString TSamplingLoop::RecordingUserName()
{
    return RecordingUserName(FAdapters.GetCurrentAdapter());
}

QString TSamplingLoop::RecordingUserName(const TAdapterEntry* Entry)
{
    // The router is tested before the stored name, so FUserName holds just the logged-on user. No
    // entry counts as not being the router; an empty name is not kept as an answer and is asked
    // for again.
    if (Entry && Entry->AdapterType() == ifRouter)
        return RouterUserName;
    if (FUserName.isEmpty()) {
        TDBLock Lock(FDB);
        FUserName = FDB.GetCurrentUserName();
    }
    return FUserName;
}

void TSamplingLoop::TimerTimer()
{
    try {
        Tick();
    } catch (const Exception& E) {
        FHost.TickException(Tr("Unexpected exception occurred"), E.Message());
    } catch (const std::exception& E) {
        FHost.TickException(Tr("Unexpected exception occurred"), QString::fromLocal8Bit(E.what()));
    }
}

void TSamplingLoop::Tick()
{
    FLastTickValid = false;
    FNow = FClock.Now(); // one look at the clock serves the whole tick
    // Compared before FTicks is raised, so a delay of 0 posts on the first tick. A negative delay
    // becomes a huge unsigned number that the count would take about 136 years to reach.
    if (FTicks == static_cast<std::uint32_t>(OptionValues.DialUpAutoConnectDelay))
        FHost.PostAutoDial();
    if (FTicks % 60 == 0)
        FHost.RunScheduledReports();
    // Raised after both schedules: an exception from either leaves the number as it was, and the
    // next tick calls them again.
    ++FTicks;

    // The fail count moves only when showing the icon has failed, and the test for equality with
    // 120 keeps later failures from being reported again.
    if (!OptionValues.HideNotificationAreaIcon && FHost.TrayIconMissing()) {
        if (!FHost.ShowTrayIcon() && ++ShellIconFailCount == 120)
            FHost.TrayIconFailed();
    }

    // Asked before any counter is read, so a notice already waiting does not let readings from two
    // different sets of links be subtracted. The second is given up.
    if (FAdapters.AddressChangeArmed() && FAdapters.PollAddressChange()) {
        RebuildAdapters();
        ResetBaseline();
        return;
    }

    // This must come before New is written. On a tick that reads nothing, Old and New end up
    // equal, and the Counter of 0 keeps the stale pair from being used later.
    OldInOctets = NewInOctets;
    OldOutOctets = NewOutOctets;
    FOldValid = FNewValid;
    const TAdapterEntry* Entry = FAdapters.GetCurrentAdapter();

    // A missing entry matters only while adapters are measured, since the filter's counters need
    // none. An excluded network stops the counting in both modes.
    if ((!OptionValues.IgnoreLAN && !Entry) || FExcludeNetwork) {
        Counter = 0;
        FAvgRateIn.Clear();
        FAvgRateOut.Clear();
        // FUnavailable carries the state from here on. If a router is still silent when this
        // branch is left, the tray first goes to normal, then FollowRemoteReading sees a fresh
        // failure and sets it to unavailable again.
        FCaptureDown = false;
        if (!FUnavailable) {
            FHost.SetTrayState(FExcludeNetwork ? tsExcludedNetwork : tsUnavailable);
            FUnavailable = true;
        }
        FHost.DeskBandPoint(0, 0);
    } else {
        bool JustAvailable = false;
        if (FUnavailable) {
            FHost.SetTrayState(tsNormal);
            FUnavailable = false;
            JustAvailable = true;
        }
        // False means the adapter list was rebuilt during the reading, so Entry must not be used
        // any more.
        if (!ReadCounters(Entry, JustAvailable))
            return; // the reading met a change of links or addresses
        ++Counter;

        // Counter alone is not enough, because a failed adapter reading leaves it running. For
        // readings 1000, 1500, failed, 1900 the second tick counts 500, the third and fourth count
        // nothing, and 1900 is the new baseline. Without the flags the failed reading's 0 would
        // make the fourth tick count 1900 bytes.
        if (Counter > 1 && FOldValid && FNewValid) {
            // The values are unsigned, so subtracting a larger old value would give a number near
            // 2^64. One counter going back discards both directions.
            if (NewInOctets < OldInOctets || NewOutOctets < OldOutOctets) {
                // Reset or wrap: this second is lost, but the reading is a
                // sound baseline, so the next second counts again.
                ResetBaseline();
                // ResetBaseline leaves 0, which would cost one more second. From 1 the next tick
                // reaches 2 and may form a difference.
                Counter = 1;
                return;
            }
            const std::uint64_t RawIn = NewInOctets - OldInOctets;
            const std::uint64_t RawOut = NewOutOctets - OldOutOctets;
            // The adjustment works on copies because PushToBuffer below needs the unadjusted
            // difference. Averages, displays and the notification threshold see the adjusted one.
            std::uint64_t In = RawIn;
            std::uint64_t Out = RawOut;
            ApplyUsageAdjustment(In, Out);
            LastSample = {In, Out};
            FLastTickValid = true;

            FAvgRateIn.Add(In);
            FAvgRateOut.Add(Out);
            FHost.GraphStep(In, Out);
            if (OptionValues.ShowInTray && FHost.TrayIconVisible() &&
                !(OptionValues.LineType == 2 && OptionValues.GraphIconType == 0))
                FHost.TrayGraphStep(In, Out);
            FHost.DeskBandPoint(In, Out);
            NotificationCheck(In, Out);
            // Pushed before the flush below, so a write at the end of an hour can include the
            // second just measured.
            PushToBuffer(RawIn, RawOut, Entry);

            const QTime Local = FNow.time();
            const int Minute = Local.minute(), Second = Local.second();
            bool Written = false;
            // Besides each 60th counted reading, a write is tried at 59:58, 59:59, 00:00 and
            // 00:01. Ticks drift, so four seconds around the hour make it likely that one falls
            // close to the change, and the hour status is renewed there too.
            if (Counter % 60 == 0 || (Minute == 59 && Second >= 58) ||
                (Minute == 0 && Second <= 1)) {
                Written = TryFlushBuffer();
                RefreshHourStatus();
            }
            // FTicks was already raised above, so this is the 600th tick since the start or
            // RestartTicks, about ten minutes in.
            if (FTicks == 600)
                FHost.PostCheckUpdateAuto();
            // The bytes per application follow the usage they are part of;
            // a failure to write them reaches the tick's guard.
            if (Written)
                FHost.FlushAppUsage();
        } else {
            FHost.DeskBandPoint(0, 0);
        }
    }

    // Reached without a valid difference as well, so the texts can still be renewed while the
    // source is unavailable.
    if (FHost.WantsTrayTexts()) {
        UpdateTooltip();
        UpdateGraphSummary();
    }
}

// Returns false only when the list was rebuilt. Counters that could not be read still return true
// and show in FNewValid. Entry may be null only while IgnoreLAN is on, which Tick has checked.
bool TSamplingLoop::ReadCounters(const TAdapterEntry* Entry, bool JustAvailable)
{
    // Another source than at the last reading: its counters have nothing to
    // do with the old ones.
    const QString Guid = OptionValues.IgnoreLAN || !Entry ? QString() : Entry->AdapterGuid();
    if (Guid != FSourceGuid) {
        FSourceGuid = Guid;
        Counter = 0;
        // The failure belonged to the previous source. A local adapter never goes through
        // FollowRemoteReading, so without this the loop would go on reporting itself unavailable.
        if (FCaptureDown) {
            FCaptureDown = false;
            FHost.SetTrayState(tsNormal);
        }
    }
    std::uint64_t In = 0, Out = 0;
    bool Valid = false;
    if (OptionValues.IgnoreLAN) {
        if (FCanWrite()) {
            Valid = FHost.ReadFilterWorldCounters(In, Out);
            if (!Valid)
                Counter = 0;
        } else {
            In = OldInOctets; // not the writer: the second counts as nothing
            Out = OldOutOctets;
            Valid = FOldValid;
        }
    } else if (Entry->AdapterType() == ifRouter) {
        // Starts as true, so a failed call that leaves it alone drops the unwrapping state, as
        // does a 64-bit reading. A valid 32-bit reading goes through the unwrappers instead, so
        // Tick's comparison does not take a wrap for a reset.
        bool Wide = true;
        Valid = FHost.ReadRouterCounters(In, Out, Wide);
        if (Valid && !Wide) {
            In = FRouterIn.Next(In);
            Out = FRouterOut.Next(Out);
        } else if (Wide) {
            FRouterIn = {};
            FRouterOut = {};
        }
        // A router that does not answer is unavailable until it does again.
        FollowRemoteReading(Valid);
    } else if (Entry->AdapterType() == ifWinPcap) {
        // Done on the one tick where the entry came back, and ahead of the reading, which depends
        // on the capture.
        if (JustAvailable)
            FHost.StartCaptureFor(*Entry);
        Valid = FHost.ReadWorldCounters(In, Out);
        // Counters that cannot be read (the helper is gone, or captures
        // elsewhere) make the source unavailable until they can again.
        FollowRemoteReading(Valid);
    } else {
        // A failure here shows only in the valid flag: the tray state and the averages stay as
        // they are.
        Valid = FAdapters.ReadAdapterCounters(*Entry, In, Out);
    }
    // Stored even when the reading failed; FNewValid then keeps the values out of any difference.
    NewInOctets = In;
    NewOutOctets = Out;
    FNewValid = Valid;

    // A link that appeared or went between the last reading and this one
    // changes what a group sums; the kernel has queued its notice by the
    // time the reading sees the link, so asking now keeps it out. One link's
    // own counters need no second look: a new link of that name starts low.
    const bool Group = !OptionValues.IgnoreLAN && Entry->AdapterType() != ifSpecific &&
                       Entry->AdapterType() != ifRouter && Entry->AdapterType() != ifWinPcap;
    if (Group && FAdapters.AddressChangeArmed() && FAdapters.PollAddressChange()) {
        RebuildAdapters();
        ResetBaseline();
        return false;
    }
    return true;
}

void TSamplingLoop::FollowRemoteReading(bool Valid)
{
    // FCaptureDown is the opposite of Valid while nothing changes, so equality marks a change:
    // true and true is a recovery, false and false a new failure. The tray is therefore told once
    // per change, not every second.
    if (Valid == FCaptureDown) {
        FCaptureDown = !Valid;
        FHost.SetTrayState(Valid ? tsNormal : tsUnavailable);
    }
    // The first reading after the source is back is a new baseline.
    if (!Valid) {
        // Tick raises this to 1 afterwards, so Counter does not climb while the source is down and
        // the refreshes tied to it rest. Clearing the averages stops an old rate from being shown
        // as current.
        Counter = 0;
        FAvgRateIn.Clear();
        FAvgRateOut.Clear();
    }
}

std::uint64_t TSamplingLoop::TUnwrap::Next(std::uint64_t Raw)
{
    // Only the low 32 bits are used. The first reading starts Sum at the counter's own value, so
    // Sum and the raw counter agree until the first wrap.
    const auto Value = static_cast<std::uint32_t>(Raw);
    if (!Have) {
        Have = true;
        Last = Value;
        Sum = Value;
        return Sum;
    }
    // The difference modulo 2^32: a wrap loses nothing. Half the range or
    // more in one reading is no traffic but a counter that began anew (the
    // agent restarted): the sum starts again below the last, which the loop
    // takes as a new baseline.
    const std::uint32_t Step = Value - Last;
    Last = Value;
    // With Last at 4294967000 and a new value of 704, Step is 296 + 704 = 1000 and Sum grows by
    // 1000. With Last and Sum at 5000000 and a new value of 200, Step is 4289967496, over the half
    // range, so Sum falls to 200 and Tick sees it go back.
    if (Step >= 0x80000000u)
        Sum = Value;
    else
        Sum += Step;
    return Sum;
}

void TSamplingLoop::NotificationCheck(std::uint64_t Recv, std::uint64_t Sent)
{
    if (!OptionValues.EnableNotifications)
        return;
    switch (OptionValues.NotifyHours) {
    case 0:
        break;
    case 1:
        if (FRecentHourStatus != hsOnPeakHour)
            return;
        break;
    case 2:
        if (FRecentHourStatus != hsOffPeakHour)
            return;
        break;
    default:
        return;
    }
    // The current second is added before the test, so it can itself complete the condition.
    NotifyCounter.FBytesCountRecv += Recv;
    NotifyCounter.FBytesCountSent += Sent;
    const int Condition = OptionValues.NotifyCondition;
    const std::uint64_t R = NotifyCounter.FBytesCountRecv;
    const std::uint64_t S = NotifyCounter.FBytesCountSent;
    const bool Holds = ConditionHolds(Condition, R, S, NotifyThreshold());
    const qint64 Elapsed = NotifyCounter.FLastResetTime.secsTo(FNow);
    // With condition 2, a threshold of 100 MB and a 60-second window, passing 100 MB after 5
    // seconds reports at once. Condition 0 with the same settings is judged when the 60 seconds
    // are over.
    if (Elapsed < NotifyWindowSeconds() && !(IsMoreCondition(Condition) && Holds))
        return;
    // A window that ends without its condition takes the graph away again if showing it is among
    // the chosen actions; NotifyActions holds one bit per action.
    if (Holds)
        FHost.NotificationConditionMet(R, S);
    else if ((OptionValues.NotifyActions & (1u << naShowGraph)) != 0)
        FHost.HideGraphAuto();
    // Reached after an early report as well as at the window's end, so counts and time start again
    // together.
    ResetNotifyCounter();
}

void TSamplingLoop::PushToBuffer(std::uint64_t RawIn, std::uint64_t RawOut,
                                 const TAdapterEntry* Entry)
{
    const bool CanWrite = FCanWrite();
    const int Hour = ShiftedHourNumber(FNow);
    const QString User = RecordingUserName(Entry);
    // Held from the emptiness test to the push, so worker threads cannot change the sums in
    // between. TryFlushBuffer takes the lock again on this thread, so it has to stay re-entrant.
    TDBLock Lock(FDB);
    const bool Empty = FDB.SumIn() == 0 && FDB.SumOut() == 0 && FDB.SumDialup() == 0;
    // A late tick must not carry the rest of an hour into the next one, and
    // a switch to or from the router must not book one's bytes to the other.
    // While the buffer cannot be written this second is not buffered; an
    // instance that is no longer the writer keeps its buffer for the minute's
    // try and buffers nothing more.
    if (CanWrite && !Empty && (FBufferHour != Hour || FBufferUser != User) && !TryFlushBuffer())
        return;
    // Tested again because the flush above may just have emptied the buffer. The key is set only
    // on an empty buffer: bytes gathered at 14:59 are written under hour 14 by a tick at 15:00:02,
    // and only then does hour 15 become the key.
    if (FDB.SumIn() == 0 && FDB.SumOut() == 0 && FDB.SumDialup() == 0) {
        FBufferHour = Hour;
        FBufferUser = User;
    }
    FDB.SetBufferUserName(User == RouterUserName ? User : QString());
    // The condition binds as (either connection) ? 1 : 0, so each pushed second with a dial-up
    // link adds 1 and the sum is a duration in seconds.
    FDB.PushDataToBuffer(RawIn, RawOut, FAdapters.DialupConnected() || FHost.HasDialupConnection() ? 1 : 0, CanWrite);
}

void TSamplingLoop::FlushDB()
{
    // If this raises, the bytes per application are not written either, so they do not get ahead
    // of the usage they belong to.
    FlushBuffer();
    FHost.FlushAppUsage();
}

void TSamplingLoop::FlushBuffer()
{
    // Covers reading the sums, writing and clearing them; bytes pushed in between would otherwise
    // be cleared unwritten.
    TDBLock Lock(FDB);
    if (FDB.SumIn() != 0 || FDB.SumOut() != 0 || FDB.SumDialup() != 0) {
        try {
            // The key from when the buffer began filling wins over the present time and source.
            // Those serve only when there are sums but no key.
            const int Hour = FBufferHour ? *FBufferHour : ShiftedHourNumber(FClock.Now());
            const QString User = FBufferHour ? FBufferUser : RecordingUserName();
            TTransaction Transaction(FDB);
            // Splits the hour number again: 48015 is day 2000, hour 15.
            FDB.FlushData(User, Hour / 24, Hour % 24, FDB.SumIn(), FDB.SumOut(), FDB.SumDialup(),
                          true);
            Transaction.Commit();
        } catch (const Exception& E) {
            FHost.UsageWriteFailed(E.Message());
            throw;
        }
        FHost.UsageWritten();
    }
    // A failed write has left by the throw, so the sums and their key survive for the next try. An
    // empty buffer comes here directly and just drops its key.
    FDB.ResetDataInBuffer();
    FBufferHour.reset();
}

bool TSamplingLoop::TryFlushBuffer()
{
    // Only Exception becomes false; other exceptions pass through to the guard in TimerTimer.
    try {
        FlushBuffer();
        return true;
    } catch (const Exception&) {
        return false; // FlushBuffer told the host
    }
}

std::optional<TDisplayKind> TrayClickKind(int TrayIconMode)
{
    switch (TrayIconMode) {
    case 0:
        return dkCurrentRate;
    case 1:
        return dkToday;
    case 2:
        return dkDialupDuration;
    case 4:
        return dkWeek;
    case 5:
        return dkMonth;
    case 7:
        return dkSession;
    default:
        return std::nullopt;
    }
}

std::optional<TDisplayKind> TrayHoverKind(int TrayIconHoverMode)
{
    // The same kinds as a click, where the click's 7 is the hover's 6.
    if (TrayIconHoverMode == 6)
        return dkSession;
    // 7 has to be stopped here because as a click mode it means the session, and 3 because it
    // names the version.
    if (TrayIconHoverMode == 3 || TrayIconHoverMode == 7)
        return std::nullopt;
    return TrayClickKind(TrayIconHoverMode);
}

void TSamplingLoop::UpdateTooltip()
{
    if (OptionValues.TrayIconHoverMode == 3)
        return; // the program's version, set once
    const std::optional<TDisplayKind> Found = TrayHoverKind(OptionValues.TrayIconHoverMode);
    // Checked before the dereference below, which is undefined for an empty optional.
    Assert(Found.has_value(), "Main",
           QStringLiteral("unknown tray hover mode %1").arg(OptionValues.TrayIconHoverMode));
    const TDisplayKind Kind = *Found;
    // Rate and session change by the second, while the other kinds need a database query and are
    // renewed every 60 counted readings. The test for 0 matters because 0 % 60 is 0, which would
    // run the query on each tick while nothing is counted.
    if (Kind == dkCurrentRate || Kind == dkSession || FForceHintUpdate ||
        (Counter != 0 && Counter % 60 == 0)) {
        FForceHintUpdate = false;
        QString Title, Text;
        BuildTrayTexts(Kind, Title, Text);
        const QString Hint = Title + CRLF + Text;
        FHost.SetTrayHint(Hint);
        FHost.DeskBandHint(Hint);
    }
}

void TSamplingLoop::UpdateGraphSummary()
{
    // A forced update is done even when the graph is hidden; with the summary switched off the
    // flag stays set until it is switched on.
    if (!OptionValues.GraphSummaryEnabled || !(FHost.GraphShowing() || FForceInfoUpdate))
        return;
    TDisplayKind Kind = dkToday;
    switch (OptionValues.GraphInfoMode) {
    case 0:
        Kind = dkToday;
        break;
    case 1:
        Kind = dkWeek;
        break;
    case 2:
        Kind = dkMonth;
        break;
    case 3:
        Kind = dkSession;
        break;
    default:
        Assert(false, "Main",
               QStringLiteral("unknown graph summary mode %1").arg(OptionValues.GraphInfoMode));
    }
    // Works like the tooltip's test, but renews the stored totals every 30 counted readings.
    if (Kind == dkSession || FForceInfoUpdate || (Counter != 0 && Counter % 30 == 0)) {
        FForceInfoUpdate = false;
        QString Title, Text;
        BuildTrayTexts(Kind, Title, Text);
        FHost.SetGraphSummary(Text);
    }
}

void TSamplingLoop::BuildTrayTexts(TDisplayKind Kind, QString& Title, QString& Text)
{
    // Errors are turned into the text itself, so a database failure shows in the tooltip and does
    // not end the tick.
    try {
        TUsageTotals Totals;
        const auto Hours = static_cast<THoursShown>(OptionValues.HoursShown);
        // The current rate comes from the averages and needs no lock. For the rest the lock ends
        // with this block, before the host is asked for its dial-up lines.
        if (Kind != dkCurrentRate) {
            TDBLock Lock(FDB);
            switch (Kind) {
            case dkToday:
                Totals = FDB.GetToday(Hours);
                break;
            case dkDialupDuration:
                Totals = FDB.GetToday();
                break;
            case dkWeek:
                Totals = FDB.GetWeekly(Hours);
                break;
            case dkMonth:
                Totals = FDB.GetMonthly(Hours);
                break;
            default:
                Totals = FDB.GetSession();
                break;
            }
        }

        QString DialupLines;
        if (OptionValues.ShowDialupSpeedInTooltip)
            for (const QString& Line : FHost.DialupSpeedLines())
                DialupLines += Line + CRLF;

        const QString DL = Tr("DL") + QStringLiteral(": %1");
        const QString UL = Tr("UL") + QStringLiteral(": %1");
        switch (Kind) {
        case dkDialupDuration:
            Text = FormatDuration(Totals.Dialup);
            break;
        case dkCurrentRate: {
            const auto Unit = static_cast<TMeasurementUnit>(OptionValues.Unit);
            Text = DL.arg(FormatRate(Unit, FAvgRateIn.GetMean())) + CRLF +
                   UL.arg(FormatRate(Unit, FAvgRateOut.GetMean()));
            break;
        }
        default: {
            QString Suffix;
            // Session totals were fetched without the hours setting, so they must not be labelled
            // on-peak or off-peak.
            if (Kind != dkSession && Hours == hsOnPeak)
                Suffix = QLatin1Char(' ') + Tr("On-peak");
            else if (Kind != dkSession && Hours == hsOffPeak)
                Suffix = QLatin1Char(' ') + Tr("Off-peak");
            Text.clear();
            if (!Totals.PeriodName.isEmpty() || !Suffix.isEmpty())
                Text = Totals.PeriodName + Suffix + CRLF;
            const QString SUM = Tr("SUM") + QStringLiteral(": %1");
            // The leading line break leaves an empty line above the volumes, whether or not a
            // period line comes first.
            Text += CRLF + DL.arg(FormatVolume(Totals.DataIn)) + CRLF +
                    UL.arg(FormatVolume(Totals.DataOut)) + CRLF +
                    SUM.arg(FormatVolume(Totals.DataIn + Totals.DataOut));
            break;
        }
        }

        // Indexed by TDisplayKind, so the order must follow its values 0 to 5. The entries are
        // translated on use, which lets a change of language take effect.
        static const char* const Titles[] = {"Current transfer rate", "Daily traffic",
                                             "Dial-up duration",      "Weekly traffic",
                                             "Monthly traffic",       "Session traffic"};
        Title = Tr(Titles[Kind]);
        if (OptionValues.LoggedUserUsageOnly) {
            TDBLock Lock(FDB);
            Title += QStringLiteral(": ") + FDB.GetCurrentUserName();
        }

        QString AdapterTitle = FAdapters.GetCurrentAdapterTitle();
        int Longest = 0;
        for (const char* Name : {"All Connections", "All Ethernet Connections",
                                 "All Dial-up Connections", "All Wireless Connections"})
            Longest = std::max(Longest, static_cast<int>(Tr(Name).size()));
        // The longest translated standard title sets the limit. In English that is 24 characters,
        // so a longer name is cut to 21 plus three dots.
        if (AdapterTitle.size() > Longest)
            AdapterTitle = AdapterTitle.left(std::max(0, Longest - 3)) + QStringLiteral("...");
        Text = DialupLines + AdapterTitle + CRLF + Text;
    } catch (const Exception& E) {
        Title = QStringLiteral("DB Error");
        Text = E.Message();
    } catch (const std::exception& E) {
        Title = QStringLiteral("DB Error");
        Text = QString::fromLocal8Bit(E.what());
    }
}

void TSamplingLoop::BackgroundTimerTimer()
{
    try {
        if (OptionValues.HideGraphOnFullScreen)
            FHost.CheckFullScreen();
        if (FQuotaSec % 60 == 0)
            FHost.ProcessQuotaOveruse();
        // Raised after the work, so the first call checks the quota at once, and a check that
        // raised is tried again a second later, not a minute later.
        ++FQuotaSec;
    } catch (const Exception& E) {
        FHost.TickException(Tr("Unexpected exception occurred"), E.Message());
    } catch (const std::exception& E) {
        FHost.TickException(Tr("Unexpected exception occurred"), QString::fromLocal8Bit(E.what()));
    }
}
