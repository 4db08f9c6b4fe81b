#pragma once

#include "measure/SamplingLoop.h"
#include "shell/CommandLine.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

class QTimer;
class TDiskDB;
class TMultiUserSync;
class TAdapterList;
class TWinPCap;
class TNFDriver;
class TRouterComm;
struct TQuotaCheckState;
class TNetlinkGatewayFinder;
class TSingleInstance;
class TSignalWatcher;
class TLogindWatcher;
class TAutoReportRunner;
class TConnMonHostList;
class TConnMonThread;
class TMailPoster;
class TSpeedMeter;
class TSpeedMeterCounter;
class TUpdateCheck;
class TLanSync;
class TRasLogger;
class TDialAndLaunch;
class TGraphFeed;
class TGraphComm;
struct TRasCheckOptions;
struct TRasLogItem;
struct TSyncPullReport;
struct TUpdateCheckOutcome;

// Set from the readonly switch: the windows then hide Settings, Exit and the
// report window's Reset, Backup and Restore.
extern bool ReadOnlyMode;
// True when the settings held no language: a fresh installation.
extern bool FirstRun;

// The resident monitor without windows: one instance per user, the settings
// and the language loaded, the sampling loop driven once a second, suspend
// and resume through logind, and an orderly end on SIGTERM, SIGINT, SIGHUP
// or the end of the session that writes the buffer and the settings. On a
// terminal it keeps one live line up to date. Messages go to standard error,
// each reason for a missing feature once.
class TResident : public QObject, public ISamplingHost
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TResident)

public:
    explicit TResident(TCommandLine Arguments, QObject* Parent = nullptr);
    ~TResident() override;

    // Starts up. Returns -1 when the event loop should run, otherwise the
    // exit code of a process that ends now (another instance runs, or the
    // database cannot be opened).
    int Start();

    // Writes the buffer and the settings; safe to call more than once. A
    // derived class calls it from its own destructor.
    virtual void ShutdownCleanup();

    TSamplingLoop& Loop() { return *FLoop; }

    // At the end, after the last write of usage and settings and with the
    // writer role still held, the database is copied into Folder and the
    // location file names it (DBMove); the next start opens it there and
    // the old file stays. Why that failed, when it did, is kept.
    void MoveDatabaseAtExit(const QString& Folder) { FMoveTo = Folder; }
    const QString& DatabaseMoveProblem() const { return FMoveProblem; }

    // ISamplingHost
    void SetTrayState(TTrayState State) override;
    // No tray and no graph window; the tooltip only for the desk-band feed.
    bool WantsTrayTexts() override { return FGraphFeed != nullptr; }
    void DeskBandPoint(std::uint64_t In, std::uint64_t Out) override;
    void DeskBandHint(const QString& Hint) override;
    void NotificationConditionMet(std::uint64_t Recv, std::uint64_t Sent) override;
    void ProcessQuotaOveruse() override;
    void RunScheduledReports() override;
    void AdapterListRebuilt() override;
    bool ReadRouterCounters(std::uint64_t& In, std::uint64_t& Out, bool& Wide) override;
    // The router poller follows the settings: polling exactly while the
    // router is the chosen source.
    void ApplyRouter(const TAdapterEntry* Current);
    // Follows the LAN's gateways (the program's UPnP listener, made now when
    // it is not yet): each change rebuilds the list while a UPnP router is
    // configured.
    void WatchGateways();
    bool ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out) override;
    bool ReadFilterWorldCounters(std::uint64_t& In, std::uint64_t& Out) override;
    void StartCaptureFor(const TAdapterEntry& Entry) override;
    void TickException(const QString& Title, const QString& Message) override;
    void UsageWritten() override;
    void UsageWriteFailed(const QString& Error) override;
    // The packet filter's bytes per application under the logged-on user's
    // name; raises what the database raises.
    void FlushAppUsage() override;
    // The weekly version check, at start and once more later in the run.
    void PostCheckUpdateAuto() override;
    // The dial-up sessions: counted as dial-up seconds while one is open,
    // with a line each in the tooltip; the configured entry dialled when the
    // tick asks.
    bool HasDialupConnection() override;
    QStringList DialupSpeedLines() override;
    void PostAutoDial() override;
    // Dials Name and starts DialLaunchApps once it is connected; false when
    // the dial could not even be asked for (said, like every failure).
    bool DialAndLaunch(const QString& Name);
    TRasLogger* RasLogger() const { return FRasLogger.get(); }

    // The LAN synchronisation: started at the first ApplyOptions with
    // SyncInstances on, at most once a run; its threads then idle while the
    // setting is off. Empty, or why it could not start ("initialisation
    // error: ...").
    const QString& LanSyncError() const { return FLanSyncError; }
    TLanSync* LanSync() const { return FLanSync.get(); }

    // The speed meters' automation object on the session bus; null when the
    // bus or its name is not to be had.
    TSpeedMeter* SpeedMeterAutomation() const { return FAutomation; }

    // The desk-band feed and its command channel in the runtime folder:
    // made at start (a failure is said, the program runs on without them),
    // freed at the end. PushConfigToDeskBand writes the graph's preferences
    // as the settings hold them; ResetDeskBand tells the band to clear its
    // graph.
    void InitInterComm();
    void FreeInterComm();
    void PushConfigToDeskBand();
    void ResetDeskBand();

Q_SIGNALS:
    // After each sampling tick: the second's adjusted traffic, 0 and 0 when
    // the tick had no valid reading. The speed meters count it.
    void SecondSampled(std::uint64_t In, std::uint64_t Out);

protected:
    // A dial ended; a failure and the programs that did not start are said.
    virtual void DialFinished(bool Connected, const QString& Error, const QStringList& NotStarted);
    TDialAndLaunch* Dialer() const { return FDialer; }
    // Hooks of a resident with windows; the headless one needs none of them.
    // After the settings, the language and the adapter list, before the
    // first ApplyOptions.
    virtual void CreateWindows() {}
    // After the timers started.
    virtual void Started() {}
    virtual void SecondInstance();
    virtual void BeforeSleep() {}
    virtual void AfterWake() {}

    virtual void ApplyOptions();
    void EnableTimer(bool Value);
    virtual void TimerTimer();
    void Quit(const QString& Reason);
    void Say(const QString& Text);
    void SayOnce(const QString& Key, const QString& Text);
    // Settings (and, with windows, the tariff hours) to the database.
    virtual void WriteSettings();
    // Mails Body with the stored e-mail settings (server and recipient must
    // be set, else nothing happens): on a worker thread, or with Synchronous
    // on this thread, waiting for the transfer. A failure is said once per
    // reason; the password never appears.
    void PostMail(const QString& Subject, const QStringList& Body, bool Synchronous = false);
    // The traffic notification's on-screen actions. Without windows the
    // message has been said already, and the shutdown is said with its
    // countdown and follows 60 s later. False from ShutdownCountdown when none
    // can start now (a countdown or timed message is open): the action stays
    // armed.
    virtual void NotificationAlert(const QString& Text) { Q_UNUSED(Text); }
    // The notification's program could not be started: said here, and shown
    // on the desktop by one with windows.
    virtual void NotificationProgramFailed(const QString& Error) { Say(Error); }
    // A write of the usage failed: Text says so, how many times in a row, and
    // whether this instance gave the writer role up; said on every failure.
    // The usage was written again after failures. Without windows both are
    // said; the desktop shows them on the tray as well.
    virtual void UsageWriteFailing(const QString& Text);
    virtual void UsageWriteRecovered();
    // The packet filter could not be switched on by the writing instance,
    // and IgnoreLAN is switched off: said here, shown in an error box by the
    // desktop.
    virtual void PacketFilterFailed(const QString& Error);
    // What the quota check knows of the blocker (the packet filter), and
    // where it sets the block; a refusal is said once.
    TQuotaCheckState QuotaBlockerState() const;
    void SetBlockedByQuota(bool Value);
    virtual bool ShutdownCountdown(const QString& Text);
    // A meter for the automation object's first Start: without windows one
    // the resident owns; the desktop shows it in a window.
    virtual TSpeedMeterCounter* CreateAutomationMeter();
    // Feeds Meter every second from now on.
    void FeedSpeedMeter(TSpeedMeterCounter& Meter);
    // The version check; it exists from CreateWindows on.
    TUpdateCheck& UpdateCheck() { return *FUpdateCheck; }
    // A check ended: without windows the outcome is said when it is to be
    // shown at all.
    virtual void UpdateCheckFinished(const TUpdateCheckOutcome& Outcome);

    const TCommandLine& Arguments() const { return FArguments; }
    TDiskDB& DB() { return *FDB; }
    TAdapterList& Adapters() { return *FAdapters; }
    TWinPCap& WinPCap() { return *FWinPCap; }
    TNFDriver& NFDriver() { return *FNFDriver; }
    TMultiUserSync& Sync() { return *FSync; }
    TConnMonHostList& ConnMon() { return *FConnMon; }
    bool Suspended() const { return FSuspended; }

private:
    void PrintLiveLine();
    void ApplyCapture(const TAdapterEntry* Current);
    void ApplyPacketFilter();
    // FlushDB at sleep and at the end: a failure is said, the buffer's by
    // UsageWriteFailed.
    void FlushUsage();
    void SayBlockProblem();
    void ApplyLanSync();
    void StartDialupTracker();
    // The open sessions written as measured and kept for the next start.
    void StopDialupTracker();
    bool WriteDialupSession(const TRasLogItem& Item);
    static TRasCheckOptions RasCheckOptions();
    void LanSyncPulled(const TSyncPullReport& Report);
    void CaptureHousekeeping();
    void GoingToSleep();
    void WokeUp();

    TCommandLine FArguments;
    std::unique_ptr<TDiskDB> FDB;
    std::unique_ptr<TMultiUserSync> FSync;
    std::shared_ptr<TWinPCap> FWinPCap;       // shared with the connections list's feed
    std::shared_ptr<TNFDriver> FNFDriver;     // likewise
    std::unique_ptr<TRouterComm> FRouterComm; // made when the router is first chosen
    QString FRouterProblem;                   // why the router was last not read, as said
    bool FWatchingGateways = false;
    QString FSourceTitle; // the source as last said
    std::unique_ptr<TAdapterList> FAdapters;
    std::unique_ptr<TNetlinkGatewayFinder> FGatewayFinder;
    std::unique_ptr<TSamplingLoop> FLoop;
    // The connection monitor; its thread ends before the database goes.
    std::unique_ptr<TConnMonHostList> FConnMon;
    std::unique_ptr<TConnMonThread> FConnMonThread;
    TSingleInstance* FInstance = nullptr; // owned through the QObject tree
    TSignalWatcher* FSignals = nullptr;
    TLogindWatcher* FLogind = nullptr;
    TMailPoster* FMailPoster = nullptr;
    TAutoReportRunner* FReports = nullptr;
    TSpeedMeter* FAutomation = nullptr;
    TUpdateCheck* FUpdateCheck = nullptr;
    QTimer* Timer = nullptr;
    QTimer* BackgroundTimer = nullptr;
    QTimer* FShutdownTimer = nullptr; // the countdown of a notification's shutdown
    bool FSuspended = false;
    bool FFinalised = false;
    QString FMoveTo;        // the folder the database moves into at the end
    QString FMoveProblem;   // why it did not
    bool FTerminal = false; // standard output is a terminal: keep the live line
    bool FLiveLineShown = false;
    std::optional<bool> FWasWriter; // the role the last message told of
    QString FSaidWriteProblem;      // and why this instance cannot write
    int FWriteFailures = 0;         // failed writes of the buffer in a row
    bool FSourcePresent = true;
    std::uint32_t FCaptureIdleSeconds = 0; // seconds the capture has seen nothing
    bool FFilterReadable = true;           // the packet filter's counters, as last said
    QSet<QString> FSaid;
    // Last, so that it goes first: its threads use the database.
    std::atomic<bool> FSyncEnabled{false};
    bool FLanSyncAttempted = false;
    QString FLanSyncError;
    std::unique_ptr<TLanSync> FLanSync;
    // Its thread hands its sessions over to be written: it stops first.
    std::unique_ptr<TRasLogger> FRasLogger;
    TDialAndLaunch* FDialer = nullptr;
    std::unique_ptr<TGraphFeed> FGraphFeed;
    std::unique_ptr<TGraphComm> FGraphComm;
    QString FDeskBandHint; // the tooltip as last written to the feed
};
