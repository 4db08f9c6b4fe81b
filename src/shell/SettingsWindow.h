#pragma once

#include "shell/NetSelection.h"
#include "shell/SettingsModel.h"

#include <QDialog>
#include <functional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QComboBox;
class QDoubleSpinBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TAdapterList;
class TDialAndLaunch;
class TDiskDB;
class THistogram;
class THourDisplay;
struct TRouterSources;

// The settings window. It edits a TSettingsModel; OK and Apply hand the
// model's changes to OptionValues and report them through Applied, after
// which the owner applies them to the running parts (ApplyOptions, the
// adapter setting, the language, the hot keys) and calls WriteSettings.
// Closing only hides the window, unless the program is exiting.
//
// Every edited control is named after its setting (objectName "TrayIconMode",
// "ColorDataIn", ...), the pages "PageGeneral", "PageUnits", "PageTray",
// "PageGraph", "PageNotifications", "PageReports", "PageTariff" and
// "PageDialup". The report list (lvReports) edits the working copy's
// AutoReports, the launch list (DialLaunchApps) its programs to start after
// dialling: Cancel discards the edits, OK and Apply store them.
class TMainTallbexForm final : public QDialog
{
    Q_OBJECT

public:
    TMainTallbexForm(TDiskDB& DB, TAdapterList& Adapters, QWidget* Parent = nullptr);
    ~TMainTallbexForm() override;

    TSettingsModel& Model() { return FModel; }
    THourDisplay& HourDisplay() { return *FHourDisplay; }
    THistogram& SampleGraph() { return *FSampleGraph; }
    QListWidget& InterfaceList() { return *FInterfaces; }
    QString InterfaceInfoText() const;

    int PageCount() const;
    QString PageTitle(int Index) const;
    void ShowPage(int Index);
    int CurrentPage() const;

    // Refills the interface list from the adapter list (after a rebuild) and
    // selects the configured interface.
    void FillInterfaceCombo();
    void SelectConfiguredAdapter();
    // The same after a rebuild while the window is open: the interface the
    // user selected here stays selected when it is still listed.
    void RefillInterfaceList();

    // What showing the window does: a fresh working copy into the controls,
    // the configured interface selected, the preview refreshed and the tariff
    // hours read from the database.
    void FormShow();
    // OK and Apply: the controls into the model, the model into OptionValues,
    // then Applied. Returns what changed.
    TSettingsChanges ApplySettings();
    // The tariff hours (when edited) and then every setting into the database.
    // Raises what the database raises.
    void WriteSettings();

    // While exiting a close really closes instead of hiding.
    void SetExiting(bool Value) { FExiting = Value; }

    // "Hidden Options" (Ctrl+O, only while this window shows): the dialog
    // over the working copy; its OK puts the values there (this window's OK
    // or Apply hands them on). A new database folder is checked, confirmed
    // and then asked for through DatabaseMoveRequested, the settings applied
    // first.
    void ActionHiddenOptionsExecute();
    QAction* ActionHiddenOptions = nullptr;

    void UpdateGraphSample();
    void UpdateHotKeyHints();

    // Where the Networks window gets its gateway finder (tests put a fake in).
    void SetGatewayFinders(TGatewayFinderFactory Factory) { FGatewayFinders = std::move(Factory); }
    // "Networks...": the Networks window, modal. It writes OptionValues
    // itself when confirmed, apart from this window's OK and Cancel.
    void ShowNetworks();
    // "Setup...": the range manager, modal, over the working copy's
    // IgnoreRanges; its OK puts the ranges there (this window's OK or Apply
    // hands them on, its Cancel drops them).
    void ShowIgnoreRanges();
    // "Monitor my router rather than this computer": the router dialog over
    // the configured router. Its OK configures the router and chooses it as
    // the source in OptionValues at once (apart from this window's OK and
    // Cancel), then RouterChanged, then the list shows it selected.
    void ShowRouter();
    // Where the router dialog gets its lists (tests put stand-ins in).
    void SetRouterSources(std::function<TRouterSources()> Sources)
    {
        FRouterSources = std::move(Sources);
    }

    // Whether the packet filter that leaves out LAN traffic can work here.
    // Until told otherwise it cannot: "Ignore local traffic within the LAN"
    // (IgnoreLAN) is greyed, its stored value kept, and Reason shown beside
    // it (a default text when empty).
    void SetPacketFilterState(bool Available, const QString& Reason = QString());
    // The line under the interface list (lblCaptureState): "Packet capture:
    // available", or Reason when capture cannot work here.
    void SetCaptureState(bool Available, const QString& Reason = QString());
    // Why the LAN synchronisation could not start; empty while it can. The
    // check box "Share usage with other computers on the LAN" is then
    // greyed and the reason follows the group's title in parentheses.
    void SetLanSyncProblem(const QString& Problem);

Q_SIGNALS:
    void Applied(const TSettingsChanges& Changes);
    // "Reset Position": the owner asks for confirmation and moves the graph.
    void ResetGraphPositionRequested();
    // The Networks window was confirmed: the owner checks the current network
    // again and stores the settings.
    void NetworksChanged();
    // The router dialog was confirmed: the owner rebuilds the interface
    // list, applies the source and stores the settings.
    void RouterChanged();
    // The database is to move into Folder, which can take it: the owner ends
    // the program and moves it on the way out.
    void DatabaseMoveRequested(const QString& Folder);

public Q_SLOTS:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    struct TBinding
    {
        std::function<void()> Load;  // model to control
        std::function<void()> Store; // control to model
    };

    QWidget* BuildGeneralPage();
    QWidget* BuildUnitsPage();
    QWidget* BuildTrayPage();
    QWidget* BuildGraphPage();
    QWidget* BuildNotificationsPage();
    QWidget* BuildTariffPage();
    QWidget* BuildReportsPage();
    QWidget* BuildDialupPage();
    void AddPage(QWidget* Page, const QString& Title, const char* Name);

    QCheckBox* BindCheck(const QString& Text, const char* Name, bool TOptionValues::*Member);
    QCheckBox* BindActionBit(const QString& Text, const char* Name, int Bit);
    QComboBox* BindCombo(const char* Name, int TOptionValues::*Member, const QStringList& Items,
                         const QList<int>& Codes = {});
    QSpinBox* BindSpin(const char* Name, int TOptionValues::*Member, int Min, int Max);
    QDoubleSpinBox* BindDouble(const char* Name, double TOptionValues::*Member, double Min,
                               double Max, int Decimals);
    QPushButton* BindColor(const char* Name, int TOptionValues::*Member);
    QKeySequenceEdit* BindHotKey(const char* Name, int TOptionValues::*Member);

    void LoadControls();
    void StoreControls();
    void ControlChanged();
    void UpdateEnabledStates();
    // The interface list and "Setup..." under IgnoreLAN's rules.
    void UpdateInterfaceStates();
    void UpdatePasswordState();
    void FillMonthStartList();
    void ChangePassword();
    void ChooseHourColor(THourStatus Status);
    void LoadHourColors();
    void ConfigureEmail(bool WithRecipient);
    void UpdateEmailCaption();
    void TestSound();
    void TestProgram();
    void FillReportList();
    void ReportSelected();
    void ReportOutputChanged();
    void UpdateReportButtons();
    void AddReport();
    void UpdateReport();
    void DeleteReport();
    void TestReport();
    TAutoReportItem ReportFromControls() const;
    // The phone book's entries after "None", the stored one chosen.
    void FillDialEntries();
    // The chosen entry; empty while "None" is chosen.
    QString ChosenDialEntry() const;
    void UpdateDialupStates();
    void EditDialEntry();
    void DialNow();
    void DialFinished(bool Connected, const QString& Error, const QStringList& NotStarted);
    void AddLaunchApp(const QString& CommandLine);
    void ChooseLaunchApp();
    void DeleteLaunchApp();
    void LaunchAppEdited(QTreeWidgetItem* Item);

    TDiskDB& FDB;
    TAdapterList& FAdapters;
    TSettingsModel FModel;
    std::vector<TBinding> FBindings;
    std::vector<QKeySequenceEdit*> FHotKeyEdits;
    bool FLoading = false;
    bool FExiting = false;

    QListWidget* FPageList = nullptr;
    QStackedWidget* FPages = nullptr;
    QPushButton* FApplyButton = nullptr;

    QListWidget* FInterfaces = nullptr;  // cmbInterfaces
    QLabel* FIfInfo = nullptr;           // lblIfInfo
    QLabel* FCaptureState = nullptr;     // lblCaptureState
    QCheckBox* FIgnoreLAN = nullptr;     // IgnoreLAN
    QGroupBox* FSyncBox = nullptr;       // grpSync
    QCheckBox* FSyncInstances = nullptr; // SyncInstances
    QLabel* FIgnoreLANHint = nullptr;    // lblIgnoreLANUnavailable, while the filter cannot work
    QPushButton* FSetupRanges = nullptr; // btnSetupIgnoreRanges: the range manager
    QLabel* FRouterLink = nullptr;       // lbRouter: the router dialog
    bool FPacketFilterAvailable = false;
    QComboBox* FLanguage = nullptr;
    QCheckBox* FAutoRun = nullptr;
    QCheckBox* FAutoCheck = nullptr;  // AutoCheckEnabled
    QLabel* FAutoCheckHint = nullptr; // shown while no address to check is set
    QLabel* FPasswordState = nullptr;
    QPushButton* FClearPassword = nullptr;
    QComboBox* FMonthStart = nullptr;
    THistogram* FSampleGraph = nullptr; // SampleGraph: the preview
    THourDisplay* FHourDisplay = nullptr;
    QSpinBox* FPeakFrom = nullptr;
    QSpinBox* FPeakTo = nullptr;
    QLineEdit* FBackImage = nullptr;
    std::vector<QWidget*> FNotificationControls;
    QCheckBox* FSendMail = nullptr; // SendMail, captioned with the recipient
    QLabel* FEmailLink = nullptr;   // lbEmailSettings
    QWidget* FShutdownType = nullptr;

    QTreeWidget* FReports = nullptr; // lvReports
    QComboBox* FReportOutput = nullptr;
    QLabel* FReportTargetLabel = nullptr;
    QLineEdit* FReportTarget = nullptr;
    QComboBox* FReportFreq = nullptr;
    QComboBox* FReportFormat = nullptr;
    QPushButton* FAddReport = nullptr;
    QPushButton* FEditReport = nullptr;
    QPushButton* FDeleteReport = nullptr;
    QPushButton* FTestReport = nullptr;

    QComboBox* FDialEntries = nullptr;     // DialRasName: "None", then the phone book
    QLabel* FDialupHint = nullptr;         // lblDialupUnavailable, while dialling cannot work
    QTreeWidget* FLaunchApps = nullptr;    // DialLaunchApps
    QPushButton* FAddLaunchApp = nullptr;  // btnAddLaunchApp
    QPushButton* FDeleteLaunchApp = nullptr; // btnDeleteLaunchApp
    TDialAndLaunch* FDialer = nullptr;     // "Dial now", made on first use

    TGatewayFinderFactory FGatewayFinders = NetlinkGatewayFinders();
    std::function<TRouterSources()> FRouterSources; // empty: the program's own
};
