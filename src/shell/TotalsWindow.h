#pragma once

#include "shell/UserPrompts.h"

#include "reports/UsageReport.h"
#include "store/UsageBackup.h"

#include <QMainWindow>
#include <QString>
#include <optional>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class THistogram;
class TUsagePanel;
struct TTextTable;

// --- Decisions of the report window, free of widgets -----------------------

// The pages of the report window, in tab order.
enum TTotalsPage : int
{
    pgGeneral = 0,
    pgDaily = 1,
    pgWeekly = 2,
    pgMonthly = 3,
    pgAtGlance = 4,
    pgCustom = 5,
    pgDialup = 6,
    pgHourly = 7,
    pgApplications = 8,
};
constexpr int TotalsPageCount = 9;

// Per Day, Per Week, Per Month and Custom: the pages built from the daily
// cache, which the hour filter applies to.
bool IsDayBasedPage(int Page);
// The Users button limits every page but At a Glance and the dial-up log,
// which always cover everybody.
bool PageFollowsUser(int Page);
// Bit of the setting StackedChart for a day-based page; -1 for other pages.
int StackedChartBit(int Page);

// The export: filters in the order of the stored filter index (1 HTML,
// 2 plain text, 3 CSV; 0, the default, means HTML).
QStringList ExportFilters();
int ExportFilterIndex(const QString& NameFilter); // 0 when unknown
QString ExportSuffix(int FilterIndex);            // "htm", "txt", "csv"; empty when unknown

// Backup and restore: the save dialog's filter, and the open dialog's three
// filters in the order of their numbers (1 an XML backup, 2 an hour-stamped
// comma file, 3 a daily comma file).
QString BackupFilter();
QStringList RestoreFilters();
// The number of a filter of RestoreFilters; EAssertionFailed for any other.
int RestoreFilterIndex(const QString& Filter);

// "Are you sure you want to reset all statistics for "<name>"?"; an empty
// name stands for all users combined.
QString ResetQuestion(const QString& UserName);

// The modes of a General pane: 0 today, 1 this week, 2 this month, 3 this
// year, 4 the last hours of the sliding window, 5 since the first record,
// 6 the current session.
constexpr int PaneModeCount = 7;
QString PaneModeTitle(int Mode);
// The totals of a mode on the given connection (the caller holds its lock);
// an empty user name means all users.
TUsageTotals PaneTotals(TDiskDB& DB, int Mode, const QString& UserName);

// The Users menu: "All Users Combined" (an empty name) first, then every user
// of the usage; the logged-on user's item is the default (bold) one and, with
// LoggedOnly, the checked one, appended when the usage does not name it yet.
struct TUsersMenu
{
    QStringList Names;    // Names[0] is empty: all users
    int Checked = 0;      // index of the checked item
    int DefaultItem = -1; // index of the logged-on user, -1 when absent
};
TUsersMenu BuildUsersMenuItems(const QStringList& Users, const QString& LoggedUser,
                               bool LoggedOnly);

// Orders the rows by Column (ascending, or descending), texts case-sensitive
// or by the locale, every other cell by its value; equal rows keep their
// order. A total row stays where it is (first or last): it closes its table
// or group whatever the order.
void SortReportRows(std::vector<TReportRow>& Rows, int Column, bool Descending,
                    bool LocaleText = false);

// The hourly chart shows the newest hour at its edge: a selected day is
// brought into view by scrolling back over the days newer than it that the
// report holds.
int DaysNewerThan(const std::vector<int>& Days, int Day);

// One label of the day axis under the hourly chart.
struct TDayAxisLabel
{
    int Left = 0; // of its 24-pixel cell
    int Day = 0;
};
// The distinct days, newest first, drawn from the chart's newest edge (the
// right one, the left one with LeftToRight) in 24-pixel cells, skipping the
// Offset newest days, stopping 48 pixels before the opposite edge.
std::vector<TDayAxisLabel> DayAxisLabels(const std::vector<int>& Days, int Offset, int Width,
                                         bool LeftToRight);

// The day labels under the hourly chart.
class TDayAxis final : public QWidget
{
    Q_OBJECT

public:
    explicit TDayAxis(QWidget* Parent = nullptr);
    void Clear();
    void AddDay(int Day); // a day already present is ignored
    const std::vector<int>& Dates() const { return FDates; }
    int OffSet() const { return FOffSet; }
    void SetOffSet(int Value);
    void SetLeftToRight(bool Value);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    std::vector<int> FDates;
    int FOffSet = 0;
    bool FLeftToRight = false;
};

// What the report window needs from the resident monitor.
struct TTotalsHooks
{
    // true: stop the sampling tick; false: let it run again.
    std::function<void(bool)> SuspendSampling;
    // Writes the resident's unwritten buffer (the sampling loop's FlushDB),
    // so a reset keeps the current hour of the users whose statistics stay.
    std::function<void()> FlushBuffer;
    // Writes what the packet filter counted per application and has not
    // written yet, before the Applications page is read.
    std::function<void()> FlushAppUsage;
    // Writes the settings; by default SaveConfig on the live connection.
    std::function<void()> WriteSettings;
    // Why this instance may not replace the record (restore and import):
    // another instance writes the database. Empty, or no hook: it may.
    std::function<QString()> WriteProblem;
};

// The usage report window (caption "Usage Report for ..."). It reads the long
// reports through a read-only connection of its own to the same file, so the
// resident's once-a-second tick never waits behind a report; the unwritten
// buffer, the General page's totals (fast, and they include the buffer), the
// reset and the deletion of applications use the resident's writable
// connection LiveDB under its lock. A new window is made for every opening
// and deletes itself when closed.
//
// LiveDB must outlive the window. The constructor raises Exception when the
// database cannot be opened for reading.
class TTotalsForm final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTotalsForm)

public:
    explicit TTotalsForm(TDiskDB& LiveDB, TTotalsHooks Hooks = {}, QWidget* Parent = nullptr);
    ~TTotalsForm() override;

    // Reloads what the current page shows, or every page.
    void RefreshReports(bool CurrentOnly);
    // Limits the reports to a user, an empty name to all users combined.
    void SelectReportUser(const QString& UserName);
    void SelectHoursShown(THoursShown Hours);
    // Export with its dialogs ("&Export").
    void acExportExecute();
    // Reset with the password and the question ("R&eset").
    void acResetExecute();
    // "&Backup": the save dialog, then the backup with its progress.
    void acBackupExecute();
    // "Re&store": the password, the open dialog, then the restore or one of
    // the imports with its progress; every page is loaded again afterwards.
    void acRestoreExecute();
    // The same without dialogs. FilterIndex as RestoreFilterIndex gives.
    // Raises what the job raises.
    void BackupTo(const QString& FileName);
    void RestoreFrom(const QString& FileName, int FilterIndex);
    // The export without dialogs: FilterIndex 1 HTML, 2 plain text, 3 CSV;
    // Bytes writes every volume, rate and duration as a bare integer. Raises
    // Exception when the file cannot be written, EAssertionFailed for another
    // index or a page without a table.
    void ExportCurrentReport(const QString& FileName, int FilterIndex, bool Bytes);
    // The save dialog of the export, set up from the stored folder and
    // format; its default suffix follows the chosen filter.
    TFileQuestion ExportFileQuestion() const;

    // For tests.
    QTabWidget* Pages() const { return FPages; }
    int CurrentPage() const;
    void SetCurrentPage(int Page);
    TUsagePanel* Panel(int Page) const;
    // The list of the current page (`Current`), nullptr on the General page.
    QTreeWidget* CurrentList() const;
    QTreeWidget* AtGlanceList() const { return FAtGlanceList; }
    QTreeWidget* DialupList() const { return FDialupList; }
    QTreeWidget* HourlyList() const { return FHourlyList; }
    QTreeWidget* ApplicationsList() const { return FAppList; }
    THistogram* HourlyChart() const { return FHourlyChart; }
    TDayAxis* DayAxis() const { return FDayAxis; }
    QMenu* UsersMenu() const { return FUsersMenu; }
    QAction* ShowChartAction() const { return FActionChart; }
    QAction* HourAction(THoursShown Hours) const { return FHourActions[Hours]; }
    QAction* ResetAction() const { return FActionReset; }
    QAction* BackupAction() const { return FActionBackup; }
    QAction* RestoreAction() const { return FActionRestore; }
    const QString& SpecificUserName() const { return FSpecificUserName; }
    const std::vector<TStatItemEx>& Cache() const { return FCache; }
    // The General pane's texts: received, sent, total, dial-up, period.
    QStringList PaneTexts(int Pane) const;

    static int LastActivePage();

protected:
    bool event(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    // One of the lists this window fills itself, with its sort order.
    struct TListState
    {
        TReportTable Table;
        int SortColumn = -1; // -1: as the report gives it
        bool Descending = false;
        bool LocaleText = false;
        std::vector<int> Widths; // what the columns' texts need
    };
    struct TPane
    {
        QToolButton* Title = nullptr;
        QLabel* Period = nullptr;
        std::array<QLabel*, 4> Values{};
        QMenu* Menu = nullptr;
        int* Mode = nullptr; // the setting it stores
    };

    void CreateActions();
    QWidget* CreateGeneralPage();
    QWidget* CreateCustomPage();
    QWidget* CreateDialupPage();
    QWidget* CreateHourlyPage();
    QWidget* CreateApplicationsPage();
    QTreeWidget* CreateList(bool Sortable, TListState* State);
    void BuildPaneMenu(TPane& Pane);

    void FormActivate();
    void ApplyPanelSettings();
    void PagesChange(int Page);
    void UpdateReportCaption();
    void BuildUsersMenu();
    void BuildCustomMonthMenu();
    void SelectCustomMonth(int Year, int Month);
    void BuildDialupConnections();
    void TimerTimer();
    void acChartExecute(bool Checked);
    void acDeleteApplicationExecute();
    void acDeleteAllApplicationsExecute();
    void acOpenApplicationLocationExecute();
    void UpdateApplicationActions();
    void HourlySelectionChanged();
    void ListColumnClick(QTreeWidget* List, TListState& State, int Column);
    // The lists' columns as wide as their texts, sharing the rest.
    void FitListColumns();
    // The width the window starts with: all page tabs in view.
    int DefaultWidth() const;

    TReportSettings Settings() const;
    TBufferSnapshot TakeBuffer();
    void LoadDailyCache();
    // Each fills its page from what was last loaded, without a query.
    void ShowPage(int Page);
    void ShowPanel(int Page);
    void ShowList(QTreeWidget* List, TListState& State);
    void ShowHourlyChart();
    void RefreshGeneralPage();
    void BuildAtGlance();
    void BuildDialupLog();
    void BuildHourlyReport();
    void BuildApplicationsReport();
    // The current page's table as it is shown.
    TTextTable CurrentTextTable() const;
    // Runs a command; an Exception is shown in an error box.
    void Guarded(const std::function<void()>& Command);
    // Runs a job that replaces the record on the live connection: the
    // sampling stopped and the buffer written first, the window's timer
    // stopped, every page loaded again after success.
    void ReplaceRecord(const QString& Label,
                       const std::function<void(const TUsageFileProgress&)>& Job);
    void WriteSettings();

    TDiskDB& FLiveDB;
    std::unique_ptr<TDiskDB> FReadDB; // the window's own read-only connection
    TTotalsHooks FHooks;

    QString FSpecificUserName; // empty: all users combined
    std::vector<TStatItemEx> FCache;
    THourlyReport FHourly;
    TListState FAtGlance, FDialup, FHourlyState, FApps;
    bool FActivated = false;
    bool FLoaded = false;
    bool FSkipActivation = false; // the activation that follows an error box

    QTabWidget* FPages = nullptr;
    std::array<TUsagePanel*, TotalsPageCount> FPanels{};
    std::array<TPane, 2> FPanesUi{};
    QDateEdit* DateCustomFrom = nullptr;
    QDateEdit* DateCustomTo = nullptr;
    QToolButton* ButtonCustomMonth = nullptr;
    QMenu* FMonthMenu = nullptr;
    QTreeWidget* FAtGlanceList = nullptr;
    QComboBox* cmbDialup = nullptr;
    QTreeWidget* FDialupList = nullptr;
    QTreeWidget* FHourlyList = nullptr;
    QWidget* FHourlyChartPanel = nullptr;
    THistogram* FHourlyChart = nullptr;
    TDayAxis* FDayAxis = nullptr;
    QTreeWidget* FAppList = nullptr;
    QTimer* FTimer = nullptr;

    QToolBar* FToolBar = nullptr;
    int FToolBarTextWidth = 0; // the tool bar's width with its texts
    QToolButton* FUsersButton = nullptr;
    QMenu* FUsersMenu = nullptr;
    QActionGroup* FUsersGroup = nullptr;
    QToolButton* FDisplayButton = nullptr;
    QAction* FActionRefresh = nullptr;
    QAction* FActionExport = nullptr;
    QAction* FActionReset = nullptr;
    QAction* FActionBackup = nullptr;
    QAction* FActionRestore = nullptr;
    QAction* FActionChart = nullptr;
    std::array<QAction*, 3> FHourActions{};
    QAction* FActionDeleteApp = nullptr;
    QAction* FActionDeleteAllApps = nullptr;
    QAction* FActionOpenAppLocation = nullptr;
};

// The export's question "Volume unit": true when "Bytes" is chosen, false for
// "Automatic", nothing when the user cancels (no export then).
std::optional<bool> AskExportVolumeUnit(QWidget* Parent);
