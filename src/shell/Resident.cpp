#include "shell/Resident.h"

#include "core/Clock.h"
#include "display/DeskBandFeed.h"
#include "core/ConfigStore.h"
#include "core/ConnectionStats.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/TerminalText.h"
#include "core/Translation.h"
#include "measure/Adapters.h"
#include "measure/NFDriver.h"
#include "measure/NetlinkLinkSource.h"
#include "measure/RasLogger.h"
#include "measure/Networks.h"
#include "measure/RouterComm.h"
#include "measure/UPnPListener.h"
#include "measure/WinPCap.h"
#include "platform/Dialup.h"
#include "platform/LogindWatcher.h"
#include "platform/Power.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "platform/SystemLocale.h"
#include "quota/Notifications.h"
#include "quota/Quota.h"
#include "reports/AutoReports.h"
#include "shell/DialAndLaunch.h"
#include "shell/SpeedMeterAutomation.h"
#include "store/AccountingPeriods.h"
#include "store/DBLocation.h"
#include "store/DBMove.h"
#include "store/DiskDB.h"
#include "store/LanSync.h"
#include "store/MultiUserSync.h"
#include "tools/ConnMon.h"
#include "tools/SpeedMeter.h"
#include "tools/UpdateCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

// Both are set by Start(): the first from the command line, the second when the database holds no
// language name.
bool ReadOnlyMode = false;
bool FirstRun = false;

namespace {

// A gateway is the configured router: the LAN's gateways are followed.
bool UPnPRouterConfigured()
{
    const TRouterInfo Router = ConfiguredRouter();
    return !Router.IsSNMP && Router.IsConfigured();
}

// One message line on standard error, "tallbex: " and the text made safe for
// the terminal or log it lands in.
void WriteErr(const QString& Text)
{
    // The line break is added after the text has been cleaned, so it stays a real one, and the
    // whole line goes out in a single write.
    const QByteArray Bytes =
        (QStringLiteral("tallbex: ") + TerminalText(Text) + u'\n').toLocal8Bit();
    std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), stderr);
    std::fflush(stderr);
}

// Instances on another database folder are independent of the usual one.
QString InstanceKey(const QString& DBDir)
{
    // An empty key stands for the instance on the default database folder.
    if (DBDir.isEmpty())
        return QString();
    // Made absolute first, so a relative path and its absolute form lead to the same key.
    const QString Canonical = QFileInfo(DBDir).absoluteFilePath();
    // The hash gives a short key without path separators: 16 of the 64 hex digits, which is 64
    // bits.
    return QString::fromLatin1(
        QCryptographicHash::hash(Canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

// Only keeps the arguments; everything that can fail happens in Start().
TResident::TResident(TCommandLine Arguments, QObject* Parent)
    : QObject(Parent), FArguments(std::move(Arguments))
{
}

TResident::~TResident()
{
    ShutdownCleanup();
    SetConnectionStatsFeed(nullptr);
}

// The live line has no line break of its own, so one is written before a message. It is flushed
// before standard error is used, otherwise the message could appear in the middle of the live
// line.
void TResident::Say(const QString& Text)
{
    if (FLiveLineShown) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        FLiveLineShown = false;
    }
    WriteErr(Text);
}

// The key alone decides: a different text under a key already used stays unsaid until the key is
// removed from FSaid.
void TResident::SayOnce(const QString& Key, const QString& Text)
{
    if (FSaid.contains(Key))
        return;
    FSaid.insert(Key);
    Say(Text);
}

int TResident::Start()
{
    // One resident instance per user: a later start hands its message over
    // and ends.
    FInstance = new TSingleInstance(InstanceKey(FArguments.DBDir), this);
    try {
        switch (FInstance->Start()) {
        case TInstanceRole::irFirst:
            break;
        case TInstanceRole::irDelivered:
            WriteErr(QStringLiteral("already running; the running instance was told."));
            return 0;
        case TInstanceRole::irNoAnswer:
            WriteErr(QStringLiteral("another instance holds the lock but did not answer: %1")
                         .arg(FInstance->DeliveryError()));
            return 1;
        }
    } catch (const Exception& E) {
        WriteErr(E.Message());
        return 1;
    }
    InitInterComm();
    connect(FInstance, &TSingleInstance::MessageReceived, this, [this](const QString& Message) {
        if (Message == TSingleInstance::SecondInstanceMessage)
            SecondInstance();
    });

    ReadOnlyMode = FArguments.HasSwitch(QStringLiteral("readonly"));
    if (FArguments.HasSwitch(QStringLiteral("auto"))) {
        Say(QStringLiteral("started at logon; waiting 10 s for the session to settle"));
        QThread::sleep(10);
    }

    QString Language;
    try {
        const QString File = DBLocation::FilePath(FArguments.DBDir);
        QDir().mkpath(QFileInfo(File).absolutePath());
        FDB = std::make_unique<TDiskDB>(File);
        for (const QString& Notice : FDB->Notices())
            Say(Notice);
        // The role is taken only by an instance that can write the file.
        FSync = std::make_unique<TMultiUserSync>(TMultiUserSync::LockFileFor(File),
                                                 [this] { return FDB->WriteProblem(); });
        LoadConfig(csDatabase, FDB.get(), Language);
    } catch (const Exception& E) {
        WriteErr(E.Message());
        return 1;
    }
    if (Language == QLatin1String("Portuguese (Brazilian)"))
        Language = QStringLiteral("Portuguese (Brazil)");
    FirstRun = Language.isEmpty();
    // A first start speaks the user's language when there is a translation
    // of it; the setup wizard offers the choice, and it is kept from the next
    // save on.
    if (FirstRun) {
        const QString Locale = UserMessagesLocaleName();
        const QString Proposed = Locale.isEmpty() ? QString() : LanguageForLocale(QLocale(Locale));
        if (::Language().HasLanguage(Proposed))
            Language = Proposed;
    }
    if (::Language().ApplyStoredLanguage(Language))
        // The name as far as a name goes: a damaged one must not push the
        // rest of the message off the line.
        Say(QStringLiteral("the stored language \"%1\" is not available; using English")
                .arg(TerminalText(Language, false, 100)));

    // "router" names the router entry (its identifier is a fixed GUID).
    if (!FArguments.Interface.isEmpty())
        OptionValues.InterfaceGuid =
            FArguments.Interface.compare(QLatin1String("router"), Qt::CaseInsensitive) == 0
                ? QString::fromLatin1(RouterGuid)
                : FArguments.Interface;

    FTerminal = FArguments.Headless && isatty(STDOUT_FILENO) != 0;

    // The packet capture and the packet filter run in the privileged
    // helper. At boot this program may be up before the helper's service:
    // wait for it a while when the settings need it. The filter has a
    // connection of its own, since a block lasts as long as its connection.
    FWinPCap = std::make_shared<TWinPCap>(std::make_unique<THelperClient>());
    FNFDriver = std::make_shared<TNFDriver>(std::make_unique<THelperClient>(),
                                            [this] { return FSync->CanWrite(); });
    if (OptionValues.InterfaceGuid.startsWith(QLatin1String(CapturePrefix)) ||
        OptionValues.IgnoreLAN) {
        THelperClient Probe;
        TWinPCap::WaitFor(60, Probe);
    }
    // The connections list's bytes come from the helper while either counts.
    SetConnectionStatsFeed([Capture = std::weak_ptr<TWinPCap>(FWinPCap),
                            Filter = std::weak_ptr<TNFDriver>(FNFDriver)] {
        if (const auto C = Capture.lock(); C && C->Active())
            C->RefreshConnectionStats(TcpConnectionStats(), UdpConnectionStats());
        else if (const auto F = Filter.lock())
            F->RefreshConnectionStats(TcpConnectionStats(), UdpConnectionStats());
    });
    FAdapters = std::make_unique<TAdapterList>(std::make_unique<TNetlinkLinkSource>());
    FAdapters->SetWinPCap(FWinPCap.get());
    FGatewayFinder = std::make_unique<TNetlinkGatewayFinder>();
    FLoop = std::make_unique<TSamplingLoop>(*FAdapters, *FDB, *this, CurrentClock(),
                                            [this] { return FSync->CanWrite(); });
    FLoop->SetNetworkCheck([this] { return CheckCurrentNetwork(*FGatewayFinder, CurrentClock()); });
    FAdapters->SetGatewayNames([](const QString& Udn) {
        // Only a search already made gives names: the list never waits on one.
        if (!GatewaySearchStarted())
            return QString();
        // A gateway not listed (yet) is called by its UDN there: no name.
        const QString Name = GetUPnPListener()->GetFriendlyNameFromUDN(Udn);
        return Name.compare(Udn, Qt::CaseInsensitive) == 0 ? QString() : Name;
    });
    if (UPnPRouterConfigured())
        WatchGateways();
    try {
        FLoop->RefreshHourStatus();
    } catch (const Exception& E) {
        Say(E.Message());
    }
    try {
        FLoop->RebuildAdapters();
    } catch (const Exception& E) {
        Say(Tr("Unable to enumerate network connections: ") + E.Message());
    }
    if (!FAdapters->AddressChangeArmed())
        SayOnce(QStringLiteral("watch"),
                QStringLiteral("cannot watch for address and link changes; the list of interfaces "
                               "is not refreshed while running"));

    FSignals = new TSignalWatcher(this);
    connect(FSignals, &TSignalWatcher::SignalReceived, this,
            [this](int Signal) { Quit(TSignalWatcher::SignalName(Signal)); });
    FLogind = new TLogindWatcher(this);
    connect(FLogind, &TLogindWatcher::GoingToSleep, this, &TResident::GoingToSleep);
    connect(FLogind, &TLogindWatcher::WokeUp, this, &TResident::WokeUp);
    connect(FLogind, &TLogindWatcher::SessionEnding, this,
            [this] { Quit(QStringLiteral("the system is shutting down")); });
    if (!FLogind->Start())
        SayOnce(QStringLiteral("logind"), QStringLiteral("suspend and resume are not followed: %1")
                                              .arg(FLogind->UnavailableReason()));

    FMailPoster = new TMailPoster(this);
    connect(FMailPoster, &TMailPoster::Sent, this, [this](bool Success, const QString& Error) {
        if (!Success)
            Say(QStringLiteral("the e-mail could not be sent: %1").arg(Error));
    });
    FReports = new TAutoReportRunner(FDB->FileName(), this);
    connect(FReports, &TAutoReportRunner::Finished, this,
            [this](const QUuid& ID, bool Success, const QString& Error) {
                const QString Key = QStringLiteral("report %1").arg(ID.toString());
                if (!Success) {
                    // Retried every minute: the same failure is said once.
                    SayOnce(
                        Key + Error,
                        QStringLiteral("scheduled report %1 failed, tried again in a minute: %2")
                            .arg(ID.toString(), Error));
                    return;
                }
                Say(QStringLiteral("scheduled report %1 done").arg(ID.toString()));
                FSaid.removeIf([&Key](const QString& Said) { return Said.startsWith(Key); });
                WriteSettings();
            });

    StartDialupTracker();

    FConnMon = std::make_unique<TConnMonHostList>(CurrentClock());
    FConnMon->LoadFromOptions();
    // Events are written by this thread, and only by the instance that
    // writes the usage, so users sharing the file record each event once.
    FConnMonThread = std::make_unique<TConnMonThread>(*FConnMon, CurrentClock(), [this](char Type) {
        const QDateTime When = CurrentClock().Now();
        QMetaObject::invokeMethod(
            this,
            [this, Type, When] {
                if (!FSync->CanWrite())
                    return;
                try {
                    RecordConnMonEvent(*FDB, Type, When);
                    Say(Type == 'E' ? QStringLiteral("connection monitor: offline")
                                    : QStringLiteral("connection monitor: online"));
                } catch (const Exception& E) {
                    Say(QStringLiteral("connection monitor: %1").arg(E.Message()));
                }
            },
            Qt::QueuedConnection);
    });
    FConnMonThread->start();

    FUpdateCheck = new TUpdateCheck(this);
    connect(FUpdateCheck, &TUpdateCheck::Finished, this,
            [this](const TUpdateCheckOutcome& Outcome) { UpdateCheckFinished(Outcome); });

    CreateWindows();
    // Whether a packet filter that cannot be switched on turns IgnoreLAN off
    // is the writer's decision: let the role be settled first (at once,
    // unless another instance holds it).
    if (OptionValues.IgnoreLAN)
        FSync->WaitForWriter(1000);
    ApplyOptions();

    FAutomation = new TSpeedMeter([this] { return CreateAutomationMeter(); }, this);
    const QString BusError = RegisterSpeedMeterService(*FAutomation);
    if (!BusError.isEmpty()) {
        Say(QStringLiteral("the speed meter's automation object is not available: %1")
                .arg(BusError));
        delete FAutomation;
        FAutomation = nullptr;
    }

    Timer = new QTimer(this);
    Timer->setTimerType(Qt::PreciseTimer);
    Timer->setInterval(1000);
    BackgroundTimer = new QTimer(this);
    BackgroundTimer->setTimerType(Qt::PreciseTimer);
    BackgroundTimer->setInterval(1000);
    connect(BackgroundTimer, &QTimer::timeout, this, [this] {
        FLoop->BackgroundTimerTimer();
        CaptureHousekeeping();
        // A block lasts as long as its connection: a new one asks again.
        FNFDriver->KeepBlocked();
        SayBlockProblem();
        // Connections quiet for a minute leave the per-connection tables,
        // whatever fed them.
        const std::uint32_t Now = TickCount();
        TcpConnectionStats().RemoveExpired(60000, Now);
        UdpConnectionStats().RemoveExpired(60000, Now);
    });
    BackgroundTimer->start();
    EnableTimer(true);
    Timer->start();

    if (FArguments.Headless && FArguments.HasSwitch(QStringLiteral("hello")))
        Say(Tr("I am here!"));
    Started();
    QTimer::singleShot(0, this, [this] { PostCheckUpdateAuto(); });
    return -1;
}

void TResident::PostCheckUpdateAuto()
{
    // The pointer is empty until Start() has come as far as creating the checker.
    if (FUpdateCheck)
        FUpdateCheck->CheckAuto();
}

void TResident::UpdateCheckFinished(const TUpdateCheckOutcome& Outcome)
{
    if (!ShowsUpdateCheckOutcome(Outcome))
        return;
    QString Text = Outcome.Message;
    // The double break has to be replaced first. "A", blank line, "B", new line, "C" becomes "A B;
    // C"; in the other order the blank line would turn into "; ; ".
    Say(Text.replace(QStringLiteral("\r\n\r\n"), QStringLiteral(" "))
            .replace(QStringLiteral("\r\n"), QStringLiteral("; ")));
}

TSpeedMeterCounter* TResident::CreateAutomationMeter()
{
    // Belongs to this object unless its user deletes it earlier; Qt drops the connection to
    // SecondSampled with it.
    auto* Meter = new TSpeedMeterCounter(this);
    FeedSpeedMeter(*Meter);
    return Meter;
}

void TResident::FeedSpeedMeter(TSpeedMeterCounter& Meter)
{
    connect(this, &TResident::SecondSampled, &Meter, &TSpeedMeterCounter::Tick);
}

void TResident::SecondInstance()
{
    Say(QStringLiteral("another start was asked for; this instance keeps running"));
}

void TResident::ApplyOptions()
{
    FLoop->ApplyMaxMeanSamples();
    PushConfigToDeskBand();
    const TAdapterEntry* Current = FAdapters->GetCurrentAdapter();
    ApplyPacketFilter();
    // A choice stored on that this system cannot carry out is said once, so
    // its silence is never taken for work done.
    if (OptionValues.EnableNotifications &&
        (OptionValues.NotifyActions & (1u << naDropDialup)) != 0) {
        const QString Reason = CreateDialupConnections()->UnavailableReason();
        // The dial-up log may have said the reason already.
        if (!Reason.isEmpty())
            SayOnce(QStringLiteral("dialup"),
                    QStringLiteral("%1; the traffic notification's hang-up is skipped")
                        .arg(FSaid.contains(QStringLiteral("dialup-manager"))
                                 ? QStringLiteral("dialling is not available")
                                 : Reason));
    }
    if (OptionValues.AutoCheckEnabled && OptionValues.VersionFileURL.trimmed().isEmpty())
        SayOnce(QStringLiteral("autocheck"),
                QStringLiteral("checking for updates automatically is on, but no address to "
                               "check is set (AutoUpdate/VersionFileURL); nothing is checked"));
    ApplyCapture(Current);
    ApplyRouter(Current);
    if (FRasLogger)
        FRasLogger->SetCheckOptions(RasCheckOptions());
    if (OptionValues.EnableNotifications)
        FLoop->ResetNotifyCounter();
    FLoop->SetForceHintUpdate();
    FLoop->SetForceInfoUpdate();
    if (FConnMon) {
        FConnMon->TimeOut = static_cast<std::uint32_t>(std::max(OptionValues.ConnMonTimeOut, 1));
        FConnMon->Retries = static_cast<std::uint32_t>(std::max(OptionValues.ConnMonRetries, 1));
    }
    ApplyLanSync();
}

void TResident::ApplyLanSync()
{
    FSyncEnabled = OptionValues.SyncInstances;
    if (OptionValues.SyncInstances && !FLanSyncAttempted) {
        FLanSyncAttempted = true;
        TLanSyncConfig Config;
        Config.DBFile = FDB->FileName();
        Config.ComputerName = LocalComputerName();
        auto Sync = std::make_unique<TLanSync>(
            *FDB, Config, [this] { return FSyncEnabled.load(); },
            [this] { return FSync->CanWrite(); });
        try {
            Sync->Start();
            Sync->SetPullObserver([this](const TSyncPullReport& Report) {
                QMetaObject::invokeMethod(this, [this, Report] { LanSyncPulled(Report); },
                                          Qt::QueuedConnection);
            });
            FLanSync = std::move(Sync);
            Say(QStringLiteral("sharing usage with the other computers on the LAN as %1 (port %2)")
                    .arg(Config.ComputerName)
                    .arg(FLanSync->Port()));
        } catch (const Exception& E) {
            FLanSyncError = QStringLiteral("initialisation error: %1").arg(E.Message());
            Say(QStringLiteral("the LAN synchronisation cannot start: %1").arg(FLanSyncError));
        }
    }
    if (FLanSync) {
        std::vector<std::uint32_t> Listed;
        for (const TSyncHost& Host : OptionValues.SyncHosts)
            if (Host.Addr.Ver == atIPv4)
                Listed.push_back(Host.Addr.V4Addr);
        FLanSync->SetConfiguredPeers(Listed);
        FLanSync->SetBroadcastAddress(OptionValues.SyncBroadcastAddress.V4Addr);
    }
}

void TResident::LanSyncPulled(const TSyncPullReport& Report)
{
    // Each peer's first pull is said, and each new reason a pull fails.
    const QString Peer = TerminalText(Report.Peer, false, 100);
    if (Report.Ok)
        SayOnce(QStringLiteral("sync ok ") + Report.Peer,
                QStringLiteral("usage of %1 received (%2 rows)").arg(Peer).arg(Report.Rows));
    else if (!Report.Problem.isEmpty())
        SayOnce(QStringLiteral("sync ") + Report.Peer + Report.Problem,
                QStringLiteral("usage of %1 not received: %2")
                    .arg(Peer, TerminalText(Report.Problem, false, 200)));
}

void TResident::EnableTimer(bool Value)
{
    // Disconnecting first keeps the connection single; enabling twice would otherwise run two
    // ticks a second. The timer itself keeps running while it is disconnected.
    disconnect(Timer, &QTimer::timeout, this, nullptr);
    if (Value)
        connect(Timer, &QTimer::timeout, this, &TResident::TimerTimer);
}

// One second's work: the loop samples, the meters get the result, and a change of the writing role
// is announced.
void TResident::TimerTimer()
{
    FLoop->TimerTimer();
    // A tick without a valid reading is passed on as zeros, so the meters still advance one step
    // per second and do not repeat the old rate.
    if (FLoop->LastTickValid())
        Q_EMIT SecondSampled(LastSample.BytesIn, LastSample.BytesOut);
    else
        Q_EMIT SecondSampled(0, 0);
    const bool Writer = FSync->CanWrite();
    // Empty for the writer and also when another instance simply holds the role; a text means that
    // this instance is unable to write the file.
    const QString Problem = Writer ? QString() : FSync->WriteProblem();
    // FWasWriter is unset until the first tick, so the state is said once at the start and later
    // only when the role or the reason changes.
    if (!FWasWriter || Writer != *FWasWriter || Problem != FSaidWriteProblem) {
        FWasWriter = Writer;
        FSaidWriteProblem = Problem;
        if (Writer)
            Say(QStringLiteral("recording usage in %1").arg(FDB->FileName()));
        else if (!Problem.isEmpty())
            Say(QStringLiteral("this instance cannot write %1 (%2), so it does not record usage; "
                               "an instance that can write it takes over")
                    .arg(FDB->FileName(), Problem));
        else
            Say(QStringLiteral("another instance records usage in %1").arg(FDB->FileName()));
    }
    if (FTerminal)
        PrintLiveLine();
}

void TResident::PrintLiveLine()
{
    const bool Valid = FLoop->LastTickValid();
    const auto Unit = static_cast<TMeasurementUnit>(OptionValues.Unit);
    QString Today;
    try {
        // The lock ends with this block, before the terminal is written to. A database error takes
        // the place of today's volume, and the rates are still shown.
        TDBLock Lock(*FDB);
        const TUsageTotals Totals = FDB->GetToday(hsAll);
        Today = FormatVolume(Totals.DataIn + Totals.DataOut);
    } catch (const Exception& E) {
        Today = E.Message();
    }
    // The interface's name and the language's words are not ours to trust;
    // only the carriage return and the erase to the end are escape codes.
    const QString Line =
        QStringLiteral("%1  %2: %3  %4: %5  %6: %7")
            .arg(FAdapters->GetCurrentAdapterTitle(), Tr("DL"),
                 FormatRate(Unit, Valid ? LastSample.BytesIn : 0), Tr("UL"),
                 FormatRate(Unit, Valid ? LastSample.BytesOut : 0), Tr("Daily traffic"), Today);
    // The carriage return goes back over the previous line, and the erase code removes what is
    // left of it when the new one is shorter.
    const QByteArray Bytes = (u'\r' + TerminalText(Line) + QStringLiteral("\x1b[K")).toLocal8Bit();
    std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), stdout);
    std::fflush(stdout);
    FLiveLineShown = true;
}

void TResident::GoingToSleep()
{
    if (FSuspended)
        return;
    FSuspended = true;
    EnableTimer(false);
    BeforeSleep();
    // The buffer reaches the disk before the machine sleeps: a machine that
    // never wakes again loses nothing that was measured.
    FlushUsage();
}

void TResident::WokeUp()
{
    if (!FSuspended)
        return;
    FSuspended = false;
    FLoop->RestartTicks();
    FLoop->ResetCounters(); // the first reading after waking is a baseline
    // Interfaces may have gone and come back while the machine slept: a
    // capture whose loop ended is started anew.
    if (FWinPCap->Active())
        if (const TAdapterEntry* Current = FAdapters->GetCurrentAdapter();
            Current && Current->AdapterType() == ifWinPcap)
            StartCaptureFor(*Current);
    EnableTimer(true);
    AfterWake();
}

void TResident::Quit(const QString& Reason)
{
    Say(QStringLiteral("ending (%1)").arg(Reason));
    // Done before the event loop is told to stop, while all parts still exist.
    ShutdownCleanup();
    QCoreApplication::quit();
}

void TResident::ShutdownCleanup()
{
    if (FFinalised || !FLoop)
        return;
    FFinalised = true;
    // Its threads stop before the last write.
    FLanSync.reset();
    StopDialupTracker();
    if (Timer)
        EnableTimer(false);
    // One more reading takes the traffic since the last tick along.
    if (!FSuspended)
        FLoop->TimerTimer();
    FlushUsage();
    WriteSettings();
    if (!FMoveTo.isEmpty()) {
        try {
            const QString NewFile = DBMove::MoveDatabase(
                FDB->FileName(), FMoveTo, DBLocation::IniFiles().first(), FSync.get());
            Say(QStringLiteral("the database was copied to %1, which the next start uses; %2 "
                               "is kept")
                    .arg(NewFile, FDB->FileName()));
        } catch (const Exception& E) {
            FMoveProblem = E.Message();
            Say(QStringLiteral("the database was not moved: %1").arg(FMoveProblem));
        }
    }
    if (FWinPCap)
        FWinPCap->StopCapture(); // the helper stops a capture nobody reads
    FreeInterComm();
    if (FLiveLineShown) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        FLiveLineShown = false;
    }
}

void TResident::InitInterComm()
{
    try {
        auto Feed = std::make_unique<TGraphFeed>();
        auto Comm = std::make_unique<TGraphComm>();
        Feed->Create(GraphFeedName, false, false);
        Comm->Create(GraphCommName, false, false);
        FGraphFeed = std::move(Feed);
        FGraphComm = std::move(Comm);
    } catch (const Exception& E) {
        SayOnce(QStringLiteral("desk band"), QStringLiteral("no desk-band feed: %1").arg(E.Message()));
    }
}

void TResident::FreeInterComm()
{
    FGraphFeed.reset();
    FGraphComm.reset();
}

void TResident::PushConfigToDeskBand()
{
    if (!FGraphComm)
        return;
    const TGraphPrefs Prefs = GraphPrefsFromOptions();
    TInterCommLock Locked(*FGraphComm);
    FGraphComm->SetGraphPrefs(Prefs);
}

void TResident::ResetDeskBand()
{
    if (!FGraphComm)
        return;
    TInterCommLock Locked(*FGraphComm);
    FGraphComm->Reset();
}

void TResident::DeskBandPoint(std::uint64_t In, std::uint64_t Out)
{
    if (FGraphFeed)
        FGraphFeed->WritePoint(In, Out);
}

void TResident::DeskBandHint(const QString& Hint)
{
    if (!FGraphFeed || Hint == FDeskBandHint)
        return;
    FDeskBandHint = Hint;
    FGraphFeed->WriteHintInfo(Hint);
}

void TResident::StartDialupTracker()
{
    TRasLogger::TConfig Config;
    // Beside the instance's lock: one per database, in this user's own
    // runtime folder, which a restart of the machine empties like the links.
    Config.StatePath = FInstance->LockPath();
    Config.StatePath.chop(QStringLiteral(".lock").size());
    Config.StatePath += QStringLiteral(".dialup");
    Config.MakeLinks = [] { return std::make_unique<TNetlinkLinkSource>(); };
    FRasLogger = std::make_unique<TRasLogger>(std::move(Config));
    connect(FRasLogger.get(), &TRasLogger::SessionEnded, this, &TResident::WriteDialupSession);
    connect(FRasLogger.get(), &TRasLogger::OnConnection, this, [this](const QString& Name) {
        Say(QStringLiteral("dial-up connection %1 is up").arg(Name));
        // Hanging up is the notification's action: its count starts with the connection.
        if (OptionValues.EnableNotifications &&
            (OptionValues.NotifyActions & (1u << naDropDialup)) != 0)
            FLoop->ResetNotifyCounter();
    });
    connect(FRasLogger.get(), &TRasLogger::Redialling, this, [this](const QString& Name) {
        Say(QStringLiteral("dial-up connection %1 stopped answering; it is dialled again").arg(Name));
    });
    connect(FRasLogger.get(), &TRasLogger::Problem, this, [this](const QString& Text) {
        SayOnce(QStringLiteral("dial-up ") + Text, Text);
    });
    connect(FRasLogger.get(), &TRasLogger::SessionsFound, this, [this] {
        const QString Problem = FRasLogger->ManagerProblem();
        if (Problem.isEmpty())
            return;
        // The reason may have been said for the notification's hang-up already.
        const QString Consequence =
            QStringLiteral("dial-up sessions are logged from PPP links alone, and dialling is "
                           "not available");
        SayOnce(QStringLiteral("dialup-manager"),
                FSaid.contains(QStringLiteral("dialup")) ? Consequence
                                                         : Problem + QStringLiteral("; ") + Consequence);
    });
    FRasLogger->SetCheckOptions(RasCheckOptions());
    FRasLogger->Start();
    FDialer = new TDialAndLaunch(this);
    connect(FDialer, &TDialAndLaunch::Finished, this,
            [this](bool Connected, const QString& Error, const QStringList& NotStarted) {
                DialFinished(Connected, Error, NotStarted);
            });
}

void TResident::StopDialupTracker()
{
    if (!FRasLogger)
        return;
    const QList<TRasItem> Open = FRasLogger->Stop();
    // Sessions that ended just before are still on their way to this thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Written as measured; a later start that finds one still open replaces
    // its row with the whole session.
    QList<TRasItem> Kept = Open;
    for (TRasItem& Item : Kept)
        Item.Stored = WriteDialupSession(Item.LogItem()) || Item.Stored;
    FRasLogger->KeepOpenSessions(Kept, false);
}

bool TResident::WriteDialupSession(const TRasLogItem& Item)
{
    if (!FSync->CanWrite())
        return false;
    try {
        TDBLock Lock(*FDB);
        FDB->LogRasEvent(Item, true);
        return true;
    } catch (const Exception& E) {
        Say(QStringLiteral("the dial-up session of %1 could not be written to %2: %3")
                .arg(Item.ConnName, FDB->FileName(), E.Message()));
        return false;
    }
}

TRasCheckOptions TResident::RasCheckOptions()
{
    TRasCheckOptions Options;
    Options.RedialIfHangs = OptionValues.RedialIfHangs;
    Options.PingAddress = OptionValues.RasCheckPingAddress.V4Addr;
    Options.PingTimeoutSeconds = OptionValues.RasCheckPingTimeout;
    return Options;
}

bool TResident::HasDialupConnection()
{
    return FRasLogger && FRasLogger->HasDialupConnection();
}

QStringList TResident::DialupSpeedLines()
{
    QStringList Lines;
    if (!FRasLogger)
        return Lines;
    for (const TRasItem& Item : FRasLogger->Sessions())
        if (!Item.Interface.isEmpty())
            Lines << Item.RasName + QLatin1Char(' ') + FormatBitRate(Item.LastSecondBytes * 8);
    return Lines;
}

void TResident::PostAutoDial()
{
    if (!OptionValues.DialRasEntry || OptionValues.DialRasName.isEmpty())
        return;
    DialAndLaunch(OptionValues.DialRasName);
}

bool TResident::DialAndLaunch(const QString& Name)
{
    QString Error;
    if (!FDialer || !FDialer->Start(Name, &Error)) {
        DialFinished(false, Error, {});
        return false;
    }
    Say(QStringLiteral("dialling %1").arg(Name));
    return true;
}

void TResident::DialFinished(bool Connected, const QString& Error, const QStringList& NotStarted)
{
    if (!Connected)
        Say(QStringLiteral("dial-up: %1").arg(Error));
    for (const QString& Line : NotStarted)
        Say(QStringLiteral("the program to start after dialling could not be started: %1").arg(Line));
}

void TResident::FlushUsage()
{
    const int Failures = FWriteFailures;
    try {
        FLoop->FlushDB();
    } catch (const Exception& E) {
        // The buffer's failure was said by UsageWriteFailed.
        if (FWriteFailures == Failures)
            Say(QStringLiteral("the usage per application could not be written to %1: %2")
                    .arg(FDB->FileName(), E.Message()));
    }
}

void TResident::WriteSettings()
{
    if (FConnMon)
        FConnMon->SaveToOptions(); // the monitor's window edits the list itself
    // The exception is caught here because this also runs from the destructor, where it must not
    // escape.
    try {
        SaveConfig(csDatabase, FDB.get(), QString());
    } catch (const Exception& E) {
        Say(QStringLiteral("the settings could not be saved: %1").arg(E.Message()));
    }
}

void TResident::SetTrayState(TTrayState State)
{
    switch (State) {
    case tsNormal:
        Say(QStringLiteral("measuring %1").arg(FAdapters->GetCurrentAdapterTitle()));
        break;
    case tsUnavailable:
        if (OptionValues.InterfaceGuid == QLatin1String(RouterGuid)) {
            // Why is said by the reading itself, once it is known.
            if (FRouterProblem.isEmpty())
                Say(QStringLiteral("the router has not answered yet; nothing is counted"));
        } else if (OptionValues.InterfaceGuid.startsWith(QLatin1String(CapturePrefix)) &&
                   !FWinPCap->ReadProblem().isEmpty())
            Say(QStringLiteral("the capture on %1 cannot be read (%2); nothing is counted")
                    .arg(OptionValues.InterfaceGuid, FWinPCap->ReadProblem()));
        else
            Say(QStringLiteral("the chosen source %1 is down or absent; nothing is counted")
                    .arg(OptionValues.InterfaceGuid));
        break;
    case tsExcludedNetwork:
        Say(QStringLiteral("usage is not recorded on this network"));
        break;
    }
}

void TResident::NotificationConditionMet(std::uint64_t Recv, std::uint64_t Sent)
{
    // The message is always said; the windows of a desktop come through the
    // hooks. The program runs with the text in NOTIFY.
    const QString Text = NotificationText(Recv, Sent);
    Say(QStringLiteral("traffic notification: %1").arg(Text));
    // NotifyActions holds one bit per action, at the position of its enum value: 5 (binary 101)
    // selects the actions with the values 0 and 2. Several can be chosen, and each is tried
    // whatever became of the one before.
    const auto Wanted = [](TNotifyAction Action) {
        return (OptionValues.NotifyActions & (1u << Action)) != 0;
    };
    if (Wanted(naMsgAndSound))
        NotificationAlert(Text);
    if (Wanted(naExecProg)) {
        QString Error;
        if (!LaunchNotifyProgram(OptionValues.ExecProg, Text, Error))
            NotificationProgramFailed(Error);
    }
    if (Wanted(naDropDialup)) {
        QString Error;
        // Shares its key with the warning in ApplyOptions(), so an absent dial-up service is not
        // reported twice.
        if (!CreateDialupConnections()->HangUpConnections(&Error))
            SayOnce(QStringLiteral("dialup"), Error);
    }
    // The shutdown fires once: stored as off, so neither a second countdown
    // nor the next start brings it back.
    if (Wanted(naShutdown) &&
        ShutdownCountdown(Tr("Your computer will be shut down as per your instruction") +
                          QStringLiteral(": ") + Text)) {
        // Reached only when a countdown was really started. Just this bit is cleared: with an
        // action of value 2, 5 would become 1.
        OptionValues.NotifyActions &= ~(1u << naShutdown);
        WriteSettings();
    }
    if (Wanted(naSendMail))
        PostMail(QStringLiteral("Tallbex ") + Tr("Notification"), Text.split(QLatin1Char('\n')));
}

bool TResident::ShutdownCountdown(const QString& Text)
{
    // A countdown under way is neither restarted nor prolonged by another notification; false
    // tells the caller that nothing new began.
    if (FShutdownTimer && FShutdownTimer->isActive())
        return false;
    // The timer is created and connected once and then reused, so the request is sent once per
    // countdown.
    if (!FShutdownTimer) {
        FShutdownTimer = new QTimer(this);
        FShutdownTimer->setSingleShot(true);
        FShutdownTimer->setInterval(60 * 1000);
        connect(FShutdownTimer, &QTimer::timeout, this, [this] {
            QString Error;
            try {
                // The kind of shutdown is read when the 60 seconds are over, so a change made in
                // the meantime counts.
                if (!RequestPowerAction(OptionValues.ShutdownType, &Error))
                    Say(QStringLiteral("shutdown: %1").arg(Error));
            } catch (const Exception& E) {
                Say(QStringLiteral("shutdown: %1").arg(E.Message()));
            }
        });
    }
    // Ending the program (SIGTERM, Ctrl+C) during the countdown cancels it.
    Say(QStringLiteral("%1 (%2 %3)").arg(Text).arg(60).arg(Tr("s")));
    FShutdownTimer->start();
    return true;
}

void TResident::ProcessQuotaOveruse()
{
    // Once a minute. The warning and its remind window come with the quota
    // windows; until then it is said here, and again when the preselected
    // remind choice says.
    try {
        const THeadlessQuotaCheck Check =
            RunHeadlessQuotaCheck(*FDB, CurrentClock().Now(), QuotaBlockerState());
        for (const QString& Line : Check.Lines)
            Say(QStringLiteral("quota: %1").arg(Line));
        // The mail before the block, which would cut it off.
        if (Check.SendMail)
            PostMail(Check.MailSubject, Check.MailBody, Check.MailSynchronous);
        if (Check.SetBlocked)
            SetBlockedByQuota(Check.NewBlocked);
    } catch (const Exception& E) {
        Say(QStringLiteral("quota check: %1").arg(E.Message()));
    }
}

TQuotaCheckState TResident::QuotaBlockerState() const
{
    TQuotaCheckState State;
    State.BlockerActive = FNFDriver->CanBlock();
    State.Blocked = FNFDriver->Blocked();
    return State;
}

void TResident::SetBlockedByQuota(bool Value)
{
    FNFDriver->SetBlocked(Value);
    SayBlockProblem();
}

void TResident::SayBlockProblem()
{
    const QString Problem = FNFDriver->BlockProblem();
    if (!Problem.isEmpty())
        SayOnce(QStringLiteral("block"),
                QStringLiteral("blocking network access failed: %1").arg(Problem));
}

void TResident::RunScheduledReports()
{
    // The reports live in the shared settings: users sharing the file would
    // each send them, so only the instance that writes the usage does.
    if (OptionValues.AutoReports.isEmpty() || !FSync->CanWrite())
        return;
    try {
        TUsageTotals Month;
        {
            // Held for reading the month's totals only, so running the reports does not keep the
            // database locked.
            TDBLock Lock(*FDB);
            Month = FDB->GetMonthly();
        }
        FReports->RunDue(DateOfDayNumber(TodayDayNumber(CurrentClock())), Month);
    } catch (const Exception& E) {
        // The message is part of the key, so a failure that returns at each run is said once while
        // a different one still gets through.
        SayOnce(QStringLiteral("reports ") + E.Message(),
                QStringLiteral("scheduled reports: %1").arg(E.Message()));
    }
}

void TResident::PostMail(const QString& Subject, const QStringList& Body, bool Synchronous)
{
    const TMailSettings Mail = TMailSettings::FromOptionValues();
    // Without a complete mail set-up the request is dropped silently.
    if (!Mail.Configured())
        return;
    // The usual way returns at once, and a failure arrives later through FMailPoster's Sent
    // signal. The synchronous way blocks until the mail is handed over and needs no running event
    // loop for its answer.
    if (!Synchronous) {
        FMailPoster->Post(Mail, Subject, Body);
        return;
    }
    QString Error;
    if (!SendPlainMail(Mail, Subject, Body, &Error))
        Say(QStringLiteral("the e-mail could not be sent: %1").arg(Error));
}

void TResident::AdapterListRebuilt()
{
    bool Present = false;
    for (int I = 0; I < FAdapters->Count(); ++I)
        Present = Present || FAdapters->Items(I).AdapterGuid() == OptionValues.InterfaceGuid;
    if (Present != FSourcePresent && !Present) {
        const QString& Guid = OptionValues.InterfaceGuid;
        if (FAdapters->LinkPresent(Guid))
            Say(QStringLiteral("%1 is not offered as a source (loopback and tunnels never are; "
                               "virtual interfaces only with PhysicalAdaptersOnly off); nothing "
                               "is counted")
                    .arg(Guid));
        else
            Say(QStringLiteral("no interface or group is named %1; nothing is counted until it "
                               "appears")
                    .arg(Guid));
    }
    FSourcePresent = Present;
    // What is measured, said again when its name changes (a gateway's name
    // found after the start).
    if (FAdapters->GetCurrentAdapter()) {
        const QString Title = FAdapters->GetCurrentAdapterTitle();
        if (Title != FSourceTitle)
            Say(QStringLiteral("measuring %1").arg(Title));
        FSourceTitle = Title;
    }
}

void TResident::WatchGateways()
{
    TUPnPListener* Listener = GetUPnPListener();
    if (!Listener || FWatchingGateways)
        return;
    FWatchingGateways = true;
    // A gateway found, renamed or gone: the router's entry shows it.
    connect(Listener, &TUPnPListener::DevicesChanged, this, [this] {
        if (!UPnPRouterConfigured())
            return;
        try {
            FLoop->RebuildAdapters();
        } catch (const Exception& E) {
            Say(Tr("Unable to enumerate network connections: ") + E.Message());
        }
    });
}

void TResident::ApplyRouter(const TAdapterEntry* Current)
{
    if (UPnPRouterConfigured())
        WatchGateways();
    const bool Chosen = Current && Current->AdapterType() == ifRouter;
    if (!Chosen) {
        if (FRouterComm)
            FRouterComm->SetActive(false);
        return;
    }
    const TRouterInfo Router = ConfiguredRouter();
    QString Unreadable;
    const TSNMPAuthInfo Auth = ConfiguredSNMPAuth(&Unreadable);
    if (!Unreadable.isEmpty() && Auth.Version == pvSNMPv3)
        SayOnce(QStringLiteral("router-v3"),
                QStringLiteral("the router's SNMP v3 connection string does not read (%1); "
                               "the router is asked without its credentials")
                    .arg(Unreadable));
    if (!FRouterComm) {
        FRouterComm = std::make_unique<TRouterComm>();
        FRouterComm->start();
    }
    FRouterComm->SetRouterInfo(Router, Auth, OptionValues.RouterPollInterval);
    FRouterComm->SetActive(true);
}

bool TResident::ReadRouterCounters(std::uint64_t& In, std::uint64_t& Out, bool& Wide)
{
    TRouterReading Reading;
    if (!FRouterComm || !FRouterComm->Reading(Reading)) {
        const QString Problem = FRouterComm ? FRouterComm->Problem() : QString();
        if (Problem != FRouterProblem) {
            FRouterProblem = Problem;
            if (!Problem.isEmpty())
                Say(QStringLiteral("the router cannot be read (%1); nothing is counted")
                        .arg(Problem));
        }
        return false;
    }
    if (!FRouterProblem.isEmpty()) {
        FRouterProblem.clear();
        Say(QStringLiteral("the router answers again"));
    }
    In = Reading.In;
    Out = Reading.Out;
    Wide = Reading.Wide;
    return true;
}

bool TResident::ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out)
{
    return FWinPCap->ReadWorldCounters(In, Out);
}

bool TResident::ReadFilterWorldCounters(std::uint64_t& In, std::uint64_t& Out)
{
    // Asked while leaving out LAN traffic and writing the usage. A filter
    // that is not on yet (the helper came late, or another instance wrote
    // the usage when the settings were applied) is switched on here, no more
    // often than the helper is probed.
    if (!FNFDriver->Active()) {
        In = Out = 0;
        QString Why;
        if (!FNFDriver->IsInstalled()) {
            Why = FNFDriver->UnavailableReason();
        } else {
            try {
                FNFDriver->SetActive(true);
            } catch (const Exception& E) {
                Why = E.Message();
            }
        }
        if (!Why.isEmpty()) {
            SayOnce(QStringLiteral("lan-inactive"),
                    QStringLiteral("leaving out LAN traffic: the packet filter cannot be switched "
                                   "on yet (%1); nothing is counted until it can")
                        .arg(Why));
            return false;
        }
    }
    const bool Valid = FNFDriver->ReadWorldCounters(In, Out);
    SayBlockProblem();
    if (Valid != FFilterReadable) {
        FFilterReadable = Valid;
        if (Valid)
            Say(QStringLiteral("leaving out LAN traffic: the packet filter is read again"));
        else
            Say(QStringLiteral("leaving out LAN traffic: the packet filter cannot be read (%1); "
                               "nothing is counted")
                    .arg(FNFDriver->ReadProblem()));
    }
    return Valid;
}

void TResident::FlushAppUsage()
{
    QString User;
    {
        TDBLock Lock(*FDB);
        User = FDB->GetCurrentUserName();
    }
    FNFDriver->FlushAppUsage(*FDB, User);
}

void TResident::ApplyPacketFilter()
{
    // Leaving out LAN traffic is the packet filter's: the ranges, then on
    // exactly while the setting is. What it counted is written before it
    // is switched off.
    FNFDriver->SetFilter(OptionValues.IgnoreRanges);
    if (!OptionValues.IgnoreLAN && FNFDriver->Active()) {
        try {
            FlushAppUsage();
        } catch (const Exception& E) {
            Say(QStringLiteral("the usage per application could not be written to %1: %2")
                    .arg(FDB->FileName(), E.Message()));
        }
    }
    try {
        FNFDriver->SetActive(OptionValues.IgnoreLAN);
    } catch (const Exception& E) {
        // The writer gives the setting up rather than count nothing; another
        // instance keeps it, and switches the filter on once it writes.
        if (FSync->CanWrite()) {
            PacketFilterFailed(E.Message());
            OptionValues.IgnoreLAN = false;
        }
    }
    if (FNFDriver->Active() && !FNFDriver->SetFilterProblem().isEmpty())
        SayOnce(QStringLiteral("lan-filter"),
                QStringLiteral("the ignore ranges were not handed to the helper (%1); it keeps "
                               "the ranges it has")
                    .arg(FNFDriver->SetFilterProblem()));
}

void TResident::PacketFilterFailed(const QString& Error)
{
    Say(QStringLiteral("%1; leaving out LAN traffic is switched off").arg(Error));
}

void TResident::StartCaptureFor(const TAdapterEntry& Entry)
{
    if (!FWinPCap->IsInstalled())
        return;
    FWinPCap->GetIfList();
    FWinPCap->SetIfIndex(FWinPCap->IndexOf(Entry.AdapterGuid()));
    FWinPCap->SetTrackConnections(OptionValues.KeepTrackOfConnections);
    try {
        FWinPCap->StartCapture();
    } catch (const ECaptureError& E) {
        Say(QStringLiteral("capturing on %1 failed: %2").arg(Entry.AdapterGuid(), E.Message()));
    }
}

void TResident::ApplyCapture(const TAdapterEntry* Current)
{
    FWinPCap->SetTrackConnections(OptionValues.KeepTrackOfConnections);
    const bool Wanted = Current && Current->AdapterType() == ifWinPcap;
    if (!Wanted) {
        FWinPCap->StopCapture();
        if (OptionValues.InterfaceGuid.startsWith(QLatin1String(CapturePrefix)) &&
            !FWinPCap->IsInstalled())
            SayOnce(QStringLiteral("capture"),
                    QStringLiteral("packet capture is not available: %1; nothing is counted from "
                                   "%2")
                        .arg(FWinPCap->UnavailableReason(), OptionValues.InterfaceGuid));
        return;
    }
    // The ranges first, so the first packets are judged by them. Members of
    // the helper's group change them; anyone else's are said once.
    FWinPCap->SetFilter(OptionValues.IgnoreRanges);
    if (!FWinPCap->SetFilterProblem().isEmpty())
        SayOnce(QStringLiteral("capture-filter"),
                QStringLiteral("the ignore ranges were not handed to the helper (%1); it keeps "
                               "the ranges it has")
                    .arg(FWinPCap->SetFilterProblem()));
    StartCaptureFor(*Current);
}

void TResident::CaptureHousekeeping()
{
    // A capture that has seen nothing for a minute is asked for again: the
    // helper starts it anew when its loop has ended, and leaves it alone
    // when it runs.
    if (!FWinPCap->Active() || FLoop->AvgRateIn().GetMean() != 0 ||
        FLoop->AvgRateOut().GetMean() != 0) {
        FCaptureIdleSeconds = 0;
        return;
    }
    if (++FCaptureIdleSeconds < 60)
        return;
    FCaptureIdleSeconds = 0;
    if (const TAdapterEntry* Current = FAdapters->GetCurrentAdapter();
        Current && Current->AdapterType() == ifWinPcap)
        StartCaptureFor(*Current);
}

void TResident::TickException(const QString& Title, const QString& Message)
{
    Say(QStringLiteral("%1: %2").arg(Title, Message));
}

void TResident::UsageWritten()
{
    // FSync hears of each success, but the recovery is announced only for the first one after a
    // failure.
    FSync->WriteSucceeded();
    if (FWriteFailures == 0)
        return;
    FWriteFailures = 0;
    UsageWriteRecovered();
}

void TResident::UsageWriteFailed(const QString& Error)
{
    ++FWriteFailures;
    // Another instance that can write the file records from its takeover on;
    // what this one buffered until then stays here, tried once a minute.
    const bool GaveUp = FSync->WriteFailed(Error);
    // The count appears from the second failure on: the third in a row adds " (3 times in a row)",
    // the first adds nothing.
    QString Text =
        QStringLiteral("the usage could not be written to %1%2: %3")
            .arg(FDB->FileName(),
                 FWriteFailures > 1 ? QStringLiteral(" (%1 times in a row)").arg(FWriteFailures)
                                    : QString(),
                 Error);
    // Either way the unwritten usage stays in this instance's buffer; the ending only says who
    // records from now on.
    Text += GaveUp ? QStringLiteral("; this instance gives recording up to one that can write the "
                                    "file and keeps what it has not written")
                   : QStringLiteral("; it is kept and tried again in a minute");
    UsageWriteFailing(Text);
}

void TResident::UsageWriteFailing(const QString& Text)
{
    Say(Text);
}

void TResident::UsageWriteRecovered()
{
    Say(QStringLiteral("the usage is written to %1 again").arg(FDB->FileName()));
}
