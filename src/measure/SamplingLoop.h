#pragma once

#include "measure/Adapters.h"
#include "measure/CalcMean.h"
#include "store/DiskDB.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

class IClock;

// The traffic of the last valid second, adjusted and exchanged as shown.
struct TLastSample
{
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
};

// Process-wide: the speed meter and the tray-icon graph read it.
extern TLastSample LastSample;

// Traffic counted for the notification condition since FLastResetTime.
struct TNotifyCounter
{
    QDateTime FLastResetTime;
    std::uint64_t FBytesCountRecv = 0;
    std::uint64_t FBytesCountSent = 0;
};

// Display kinds of the tray tooltip and the graph summary.
enum TDisplayKind : int
{
    dkCurrentRate = 0,
    dkToday = 1,
    dkDialupDuration = 2,
    dkWeek = 3,
    dkMonth = 4,
    dkSession = 5,
};

// The display kind a tray setting shows: TrayIconMode (click) 0, 1, 2, 4, 5,
// 7 and TrayIconHoverMode 0, 1, 2, 4, 5, 6; nothing for the values that name
// an action (click) or the version (hover), or that are out of range.
std::optional<TDisplayKind> TrayClickKind(int TrayIconMode);

// The traffic notification's amount in bytes and its window in seconds, from
// the settings.
std::uint64_t NotifyThreshold();
qint64 NotifyWindowSeconds();
std::optional<TDisplayKind> TrayHoverKind(int TrayIconHoverMode);

// Tray state images.
enum TTrayState : int
{
    tsNormal = 0,
    tsUnavailable = 1,
    tsExcludedNetwork = 2,
};

// Everything the sampling loop hands its traffic to, and the schedules it
// drives. The desktop's main window implements all of it; the headless
// program only what it has. Each default does nothing.
class ISamplingHost
{
public:
    virtual ~ISamplingHost() = default;

    // Tray icon. A host without a tray answers that nothing is missing.
    virtual bool TrayIconMissing() { return false; }
    virtual bool ShowTrayIcon() { return true; }
    virtual void TrayIconFailed() {} // the 120th failed attempt in a row
    virtual bool TrayIconVisible() { return false; }
    virtual void SetTrayState(TTrayState) {}
    // Whether anything shows the tooltip or the graph summary; a host
    // without either is spared building their texts every second.
    virtual bool WantsTrayTexts() { return true; }
    virtual void SetTrayHint(const QString&) {}

    // Live display of a valid second (adjusted, exchanged).
    virtual void GraphStep(std::uint64_t, std::uint64_t) {}
    virtual void TrayGraphStep(std::uint64_t, std::uint64_t) {}
    virtual bool GraphShowing() { return false; }
    virtual void SetGraphSummary(const QString&) {}
    virtual void DeskBandPoint(std::uint64_t, std::uint64_t) {}
    virtual void DeskBandHint(const QString&) {}

    // The notification window ended with its condition true (Recv, Sent
    // are the counts of the window), or ended without it.
    virtual void NotificationConditionMet(std::uint64_t, std::uint64_t) {}
    virtual void HideGraphAuto() {}

    // Schedules.
    virtual void PostAutoDial() {}
    virtual void RunScheduledReports() {}
    virtual void PostCheckUpdateAuto() {}
    virtual void ProcessQuotaOveruse() {}
    virtual void CheckFullScreen() {}

    // The adapter list was rebuilt after a change of addresses or links.
    virtual void AdapterListRebuilt() {}

    // Sources with counters of their own; false when not readable. The
    // router's are 32-bit; the capture's world counters are 64-bit.
    // The router's cumulative counters; Wide false: 32-bit ones that wrap.
    virtual bool ReadRouterCounters(std::uint64_t&, std::uint64_t&, bool& /*Wide*/)
    {
        return false;
    }
    virtual bool ReadWorldCounters(std::uint64_t&, std::uint64_t&) { return false; }
    // The packet filter's 64-bit world counters, read while IgnoreLAN is on
    // and this instance writes the usage; the host switches the filter on
    // when it is not yet.
    virtual bool ReadFilterWorldCounters(std::uint64_t&, std::uint64_t&) { return false; }
    // A capture entry became available: capture on its interface.
    virtual void StartCaptureFor(const TAdapterEntry&) {}

    // One line per dial-up connection with its speed, for the tooltip.
    virtual QStringList DialupSpeedLines() { return {}; }
    // Whether a dial-up session is open beside the PPP links the adapter
    // list knows of (a mobile connection on a modem's own link).
    virtual bool HasDialupConnection() { return false; }

    // An exception ended a tick; the next tick runs normally.
    virtual void TickException(const QString&, const QString&) {}

    // The write buffer reached the database; or writing it failed (the
    // error), and the buffer is kept for the next try.
    virtual void UsageWritten() {}
    virtual void UsageWriteFailed(const QString&) {}
    // After each write of the buffer: the packet filter writes the bytes per
    // application it counted since. Raises what the database raises.
    virtual void FlushAppUsage() {}
};

// The once-a-second reading of the selected source. It turns the change of
// the cumulative counters into the traffic of the last second and hands it to
// the display, the averages, the notification check and the write buffer of
// the usage database; counter resets, wraps, source changes and unreadable
// counters start a new baseline and are never counted as traffic.
//
// The owner calls TimerTimer and BackgroundTimerTimer once a second each, on
// one thread; the database is shared with worker threads and is only touched
// under its lock.
class TSamplingLoop final
{
public:
    TSamplingLoop(TAdapterList& Adapters, TDiskDB& DB, ISamplingHost& Host, const IClock& Clock,
                  std::function<bool()> CanWrite);

    // Called after each rebuild of the adapter list; returns whether the
    // current network is excluded from counting.
    void SetNetworkCheck(std::function<bool()> Check) { FNetworkCheck = std::move(Check); }

    void TimerTimer();
    void BackgroundTimerTimer();

    // Writes the buffer into its hour, then lets the host write the bytes
    // per application. A failure of the buffer's write is told to the host
    // (UsageWriteFailed) and raised, and the buffer is kept for the next
    // flush; one of the host's write is raised as it comes.
    void FlushDB();
    void RefreshHourStatus();
    // A new baseline at the next reading (after resume).
    void ResetCounters();
    // Resume: the per-tick schedules run again as after a start.
    void RestartTicks() { FTicks = 0; }
    // Rebuilds the adapter list, runs the network check and arms the change
    // notification.
    void RebuildAdapters();
    // The network check again without a rebuild, after the user changed
    // which networks are monitored: the next tick follows the new answer
    // (nothing counted while excluded, a new baseline once it is not).
    void RecheckNetwork();
    // The selected source changed: the next reading is a baseline.
    void SourceChanged() { Counter = 0; }
    void ResetNotifyCounter();

    void BuildTrayTexts(TDisplayKind Kind, QString& Title, QString& Text);

    void SetForceHintUpdate() { FForceHintUpdate = true; }
    void SetForceInfoUpdate() { FForceInfoUpdate = true; }
    // Averages follow MaxMeanSamples.
    void ApplyMaxMeanSamples();
    // "Reset Graph": the rate averages start again.
    void ClearAverages()
    {
        FAvgRateIn.Clear();
        FAvgRateOut.Clear();
    }

    std::uint32_t Ticks() const noexcept { return FTicks; }
    std::uint32_t ValidCount() const noexcept { return Counter; }
    bool Unavailable() const noexcept { return FUnavailable || FCaptureDown; }
    bool ExcludeNetwork() const noexcept { return FExcludeNetwork; }
    THourStatus RecentHourStatus() const noexcept { return FRecentHourStatus; }
    const TCalcMean& AvgRateIn() const noexcept { return FAvgRateIn; }
    const TCalcMean& AvgRateOut() const noexcept { return FAvgRateOut; }
    const TNotifyCounter& NotifyCounterValue() const noexcept { return NotifyCounter; }
    // True when the last tick formed a difference.
    bool LastTickValid() const noexcept { return FLastTickValid; }
    // The user name usage is recorded under: the fixed "Router" while the
    // router is measured, so a change of language never splits its history.
    QString RecordingUserName();

private:
    void Tick();
    bool ReadCounters(const TAdapterEntry* Entry, bool JustAvailable);
    void NotificationCheck(std::uint64_t Recv, std::uint64_t Sent);
    void PushToBuffer(std::uint64_t RawIn, std::uint64_t RawOut, const TAdapterEntry* Entry);
    // The buffer's part of FlushDB; TryFlushBuffer gives false when it
    // failed (the host has been told).
    void FlushBuffer();
    bool TryFlushBuffer();
    QString RecordingUserName(const TAdapterEntry* Entry);
    void UpdateTooltip();
    void UpdateGraphSummary();
    void ResetBaseline();

    TAdapterList& FAdapters;
    TDiskDB& FDB;
    ISamplingHost& FHost;
    const IClock& FClock;
    std::function<bool()> FCanWrite;
    std::function<bool()> FNetworkCheck;

    // Counters as the source reports them. Adjustment and exchange apply to
    // the difference only, so the database receives the exact byte counts
    // whatever the factor.
    std::uint64_t OldInOctets = 0, OldOutOctets = 0;
    std::uint64_t NewInOctets = 0, NewOutOctets = 0;
    // Whether each reading succeeded. A counter that reads 0 is a real count
    // (a new link that has carried nothing yet); only an unreadable one forms
    // no difference.
    bool FOldValid = false, FNewValid = false;
    std::uint32_t Counter = 0;
    std::uint32_t FTicks = 0;
    bool FUnavailable = false;
    bool FCaptureDown = false; // the capture entry's or router's counters cannot be read
    // A router's 32-bit counters carried on as 64-bit ones across their wraps.
    struct TUnwrap
    {
        bool Have = false;
        std::uint32_t Last = 0;
        std::uint64_t Sum = 0;
        std::uint64_t Next(std::uint64_t Raw);
    };
    TUnwrap FRouterIn, FRouterOut;
    // A source read from another process or device (capture, router): one
    // that cannot be read is unavailable, said once, until it can again.
    void FollowRemoteReading(bool Valid);
    bool FExcludeNetwork = false;
    THourStatus FRecentHourStatus = hsOnPeakHour;
    bool FForceHintUpdate = true;
    bool FForceInfoUpdate = true;
    TNotifyCounter NotifyCounter;
    TCalcMean FAvgRateIn;
    TCalcMean FAvgRateOut;
    std::uint32_t ShellIconFailCount = 0;
    std::uint32_t FQuotaSec = 0;
    bool FLastTickValid = false;
    QDateTime FNow;      // the clock at the start of the tick
    QString FSourceGuid; // the source of the previous reading
    QString FUserName;   // the logged-on user, asked once

    // Where the buffer began filling: its shifted hour number and user. A
    // push into another hour or for another user writes the buffer first.
    std::optional<int> FBufferHour;
    QString FBufferUser;
};
