#pragma once

#include "display/TrayGraphIcon.h"
#include "shell/Resident.h"
#include "shell/SpeedMeterWindow.h"

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSystemTrayIcon>
#include <array>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QMessageBox;
class QTimer;
class QWidget;
class THistogram;
class TGraphForm;
class TGlobalHotKeys;
class TMainTallbexForm;

// The resident monitor on a desktop: everything the headless one does, plus
// the tray icon with its state pictures, tooltip, balloons, graph and menu,
// the floating graph window, the global hot keys, the settings window and the
// set-up wizard. Everything here runs on the user-interface thread.
//
// Without a notification area (common on Linux desktops) the program keeps
// running: the graph window stays reachable through a second start, and the
// icon appears as soon as a tray host does.
class TDesktop final : public TResident
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDesktop)

public:
    explicit TDesktop(TCommandLine Arguments, QObject* Parent = nullptr);
    ~TDesktop() override;

    void ShutdownCleanup() override;

    // ISamplingHost
    bool TrayIconMissing() override;
    bool ShowTrayIcon() override;
    void TrayIconFailed() override;
    bool TrayIconVisible() override;
    void SetTrayState(TTrayState State) override;
    bool WantsTrayTexts() override { return true; }
    void SetTrayHint(const QString& Hint) override;
    void GraphStep(std::uint64_t In, std::uint64_t Out) override;
    void TrayGraphStep(std::uint64_t In, std::uint64_t Out) override;
    bool GraphShowing() override;
    void SetGraphSummary(const QString& Text) override;
    void HideGraphAuto() override;
    void NotificationConditionMet(std::uint64_t Recv, std::uint64_t Sent) override;
    // The quota warning as a window with the remind choices.
    void ProcessQuotaOveruse() override;
    void CheckFullScreen() override;
    void TickException(const QString& Title, const QString& Message) override;
    void AdapterListRebuilt() override;

    // For tests and the automation side.
    TGraphForm* GraphForm() const { return FGraphForm; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }
    QMenu* TrayMenu() const { return FTrayMenu; }
    // The one meter of AutoStartSpeedMeter, which counts on while hidden;
    // null until it is made.
    TSpeedMeterForm* SharedSpeedMeter() const { return FSharedMeter; }

    // A meter window of its own for the automation object, shown; its
    // counter goes with the window when that is closed.
    TSpeedMeterCounter* CreateAutomationMeter() override;

Q_SIGNALS:
    // A balloon was asked for (shown when the icon is visible).
    void BalloonRequested(const QString& Title, const QString& Text);

protected:
    void CreateWindows() override;
    void Started() override;
    void SecondInstance() override;
    void BeforeSleep() override;
    void AfterWake() override;
    void ApplyOptions() override;
    void WriteSettings() override;
    void NotificationAlert(const QString& Text) override;
    void NotificationProgramFailed(const QString& Error) override;
    // The automatic dial's failure is shown as well as said.
    void DialFinished(bool Connected, const QString& Error, const QStringList& NotStarted) override;
    // A failing write of the usage: a balloon each time, and the tooltip
    // begins with it until a write succeeds.
    void UsageWriteFailing(const QString& Text) override;
    void UsageWriteRecovered() override;
    // The writer could not switch the packet filter on: an error box.
    void PacketFilterFailed(const QString& Error) override;
    bool ShutdownCountdown(const QString& Text) override;
    // The windows of AttachUpdateCheckWindows show every outcome.
    void UpdateCheckFinished(const TUpdateCheckOutcome&) override {}

private:
    void CreateActions();
    // Captions in the current language.
    void TranslateMenu();
    void LanguageChanged();
    void CreateTrayMenu();
    void BuildLanguageMenu();
    void TrayMenuPopup();
    // The dial-up submenu anew: an item per phone-book entry, checked while
    // it is connected, then "Drop all dial-up connections"; hidden without
    // entries.
    void BuildDialupMenu();
    void DialupCommand(const QString& Name, bool Connected);
    void SetTrayIconIndex(int Index);
    void TrayIconActivated(QSystemTrayIcon::ActivationReason Reason);
    void TimerClickTimer();
    void RunDoubleClickAction();
    void ShowClickBalloon(TDisplayKind Kind);
    void ShowBalloon(const QString& Title, const QString& Text);
    void ShowError(const QString& Text);

    void ToggleGraph(bool Show);
    void ResetGraph();
    void ToggleClickThrough();
    void OpenSettings();
    void OpenUsageStatistics();
    void OpenAbout();
    void OpenSpeedMeter();
    // A new meter window fed by the sampling; Shared: one that closing only
    // hides.
    TSpeedMeterForm* CreateSpeedMeter(bool Shared);
    // The shared meter, made and started (as its start button does) the
    // first time.
    TSpeedMeterForm* StartSharedSpeedMeter();
    // Lets go of the shared meter once the setting is off.
    void ReleaseSharedSpeedMeter();
    void ShowHelp();
    void Exit();
    void ChooseLanguage(const QString& Name);
    // Name in use from now on, in the menus and in a settings window that
    // is open; false (and said) when it cannot be used.
    bool UseLanguage(const QString& Name);
    TMainTallbexForm* CreateSettingsForm();
    // The settings window's lines on capture and leaving out LAN traffic.
    void ShowHelperStates();
    void OpenLanguageFile();

    void RegisterHotKeys();
    void HandleHotKey(int Id);
    void ApplyTrayGraph();
    void UpdateTrayGraphIcon();
    std::uint64_t ComputeEffectiveMaxRateIn();
    std::uint64_t ComputeEffectiveMaxRateOut();

    QSystemTrayIcon* FTrayIcon = nullptr;
    QMenu* FTrayMenu = nullptr;
    QMenu* FLanguageMenu = nullptr;
    QMenu* FToolsMenu = nullptr;
    QMenu* FDialupMenu = nullptr;
    QStringList FRecentRasInfo; // the phone book's entries, sorted, as the submenu shows them
    std::vector<std::pair<QAction*, const char*>> FCaptions; // English captions
    QActionGroup* FLanguageGroup = nullptr;
    QTimer* TimerClick = nullptr;
    TGraphForm* FGraphForm = nullptr;
    THistogram* TrayGraph = nullptr;
    TGlobalHotKeys* FHotKeys = nullptr;
    QPointer<TMainTallbexForm> FSettingsForm;
    QPointer<QWidget> FAboutForm;
    // Meter windows have no owner (each has its own taskbar entry): they are
    // kept here to go before the resident does.
    std::vector<QPointer<TSpeedMeterForm>> FSpeedMeters;
    QPointer<TSpeedMeterForm> FSharedMeter;
    // A hidden owner for the windows that have no parent of their own.
    QWidget* FOwner = nullptr;

    QAction* ActionToggleGraph = nullptr;
    QAction* ActionResetGraph = nullptr;
    QAction* ActionToggleClickThrough = nullptr;
    QAction* ActionSpeedMeter = nullptr;
    QAction* ActionUsageStats = nullptr;
    QAction* ActionQuota = nullptr;
    QAction* ActionSettings = nullptr;
    QAction* ActionTraceRoute = nullptr;
    QAction* ActionPing = nullptr;
    QAction* ActionNetStat = nullptr;
    QAction* ActionConnectionMonitor = nullptr;
    QAction* ActionHelp = nullptr;
    QAction* ActionAbout = nullptr;
    QAction* ActionExit = nullptr;

    std::array<QIcon, 3> FStateIcons;
    int FTrayIconIndex = 0;
    QSize FIconSize;
    TTrayIconPainter FTrayPainter;
    bool FTrayGraphShown = false;
    bool FShowUponFullScreenLeave = false;
    bool FExiting = false;
    bool FTrayWanted = true;
    QString FLastTickError;
    // The open message about the notification's program: a program that keeps
    // failing updates it rather than piling up boxes.
    QPointer<QMessageBox> FProgramErrorBox;
    QString FWriteFailure; // shown above the tooltip while writes fail
    QString FHint;
};
