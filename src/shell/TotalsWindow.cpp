/*
 * Fills a tabbed window with traffic reports, and exports, backs up, restores or resets the record
 * behind them. Reports are read through a read-only connection of the window's own, while the
 * General totals and the writing jobs use the live one. The day-based pages are computed from one
 * shared cache, which has to be loaded before they are shown; the other lists keep their last
 * table, so that sorting needs no new reading. Menus, timer and activation end in RefreshReports,
 * ShowPanel or ShowList, usually inside Guarded, which turns an exception into a message box. The
 * chosen user and the stored options act as filters through Settings.
 */
#include "shell/TotalsWindow.h"

#include "shell/ToolWindows.h"

#include "core/ConfigStore.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "display/Histogram.h"
#include "display/UsagePanel.h"
#include "quota/Quota.h"
#include "reports/TableExport.h"
#include "shell/AccessPassword.h"
#include "shell/ProgressJob.h"
#include "shell/Resident.h"
#include "shell/ThemeIcons.h"
#include "store/AccountingPeriods.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSizePolicy>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr const char* UnitName = "totals";

// Item data of the lists this window fills.
constexpr int RoleIsTotal = Qt::UserRole + 1;
constexpr int RoleValue = Qt::UserRole + 2; // the first cell's value (the hourly list's day)
// Set by ShowList on the rows of the applications list, its total rows left out; read from another
// item it gives an empty string.
constexpr int RoleImage = Qt::UserRole + 3; // an application's path, empty for unknown

// The page remembered for the next window while the program runs.
int LastPage = pgGeneral;

// The kind is taken from A alone, so both cells have to come from the same column. Numbers are
// compared rather than subtracted, because a large difference would not fit the int result.
int CompareCells(const TReportCell& A, const TReportCell& B, bool LocaleText)
{
    switch (A.Kind) {
    case TCellKind::Text:
        return LocaleText ? QString::localeAwareCompare(A.Text, B.Text)
                          : QString::compare(A.Text, B.Text, Qt::CaseSensitive);
    case TCellKind::DateTime: // database text: its order is the time order
        return QString::compare(A.Text, B.Text, Qt::CaseSensitive);
    default:
        return A.Value < B.Value ? -1 : (A.Value > B.Value ? 1 : 0);
    }
}

// A tree item has no font for the row as a whole, so it is set cell by cell. Only the weight is
// set on the font; family and size still come from the list, and a row that isn't bold carries no
// font of its own.
void SetRowFont(QTreeWidgetItem* Item, bool Bold)
{
    if (!Bold)
        return;
    QFont Font = Item->font(0);
    Font.setBold(true);
    for (int C = 0; C < Item->columnCount(); ++C)
        Item->setFont(C, Font);
}

// Volumes, rates, durations and shares line up on the right.
bool IsNumberCell(TCellKind Kind)
{
    return Kind == TCellKind::Volume || Kind == TCellKind::Rate || Kind == TCellKind::Duration ||
           Kind == TCellKind::Percent;
}

// Which columns of a table hold numbers, by the cells of its first period
// row (a total row has empty cells where the periods have dates).
std::vector<bool> NumberColumns(const TReportTable& Table)
{
    // One flag per heading, all false to begin with; a table without rows therefore gets no
    // right-aligned column.
    std::vector<bool> Numeric(static_cast<std::size_t>(Table.Columns.size()), false);
    const TReportRow* Sample = nullptr;
    // A total row serves as the sample only until a period row turns up. With the rows total, A, B
    // the sample is first the total, then A, and B no longer replaces it.
    for (const TReportGroup& Group : Table.Groups)
        for (const TReportRow& Row : Group.Rows)
            if (!Sample || (Sample->IsTotal && !Row.IsTotal))
                Sample = &Row;
    // An empty sample cell leaves its column on the left, and both sizes are tested because a row
    // may have fewer cells than the table has headings.
    if (Sample)
        for (std::size_t C = 0; C < Numeric.size() && C < Sample->Cells.size(); ++C)
            Numeric[C] = IsNumberCell(Sample->Cells[C].Kind) && !Sample->Cells[C].Empty;
    return Numeric;
}

// The texts of a row's cells.
QStringList RowTexts(const TReportRow& Row)
{
    QStringList Texts;
    Texts.reserve(qsizetype(Row.Cells.size()));
    for (const TReportCell& Cell : Row.Cells)
        Texts << CellText(Cell);
    return Texts;
}

// A row of a list, not yet in it.
QTreeWidgetItem* MakeRow(const TReportRow& Row, const QStringList& Texts,
                         const std::vector<bool>& Numeric)
{
    // The item has no parent yet and belongs to the caller until it is added to a list or under a
    // caption.
    auto* Item = new QTreeWidgetItem(Texts);
    for (std::size_t C = 0; C < Numeric.size() && C < Row.Cells.size(); ++C)
        if (Numeric[C])
            Item->setTextAlignment(int(C), Qt::AlignRight | Qt::AlignVCenter);
    Item->setData(0, RoleIsTotal, Row.IsTotal);
    // The raw value goes along with the text, since the text is already formatted;
    // HourlySelectionChanged gets the day number back from it.
    if (!Row.Cells.empty())
        Item->setData(0, RoleValue, QVariant::fromValue<qulonglong>(Row.Cells[0].Value));
    SetRowFont(Item, Row.IsTotal);
    return Item;
}

// The rows of a list as shown; group captions are not rows.
TTextTable ListTextTable(const QTreeWidget* List)
{
    TTextTable Table;
    const QTreeWidgetItem* Header = List->headerItem();
    for (int C = 0; C < List->columnCount(); ++C)
        Table.Columns << Header->text(C);
    const auto AddItem = [&](const QTreeWidgetItem* Item) {
        QStringList Row;
        for (int C = 0; C < List->columnCount(); ++C)
            Row << Item->text(C);
        Table.Rows << Row;
    };
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Item = List->topLevelItem(I);
        // The tree is two levels deep at the most, as ShowList builds it: a row stands at the top
        // or directly under a caption. An item with children is a caption, and its children are
        // taken in its place.
        if (Item->childCount() == 0) {
            AddItem(Item);
            continue;
        }
        for (int J = 0; J < Item->childCount(); ++J)
            AddItem(Item->child(J));
    }
    return Table;
}

// hsIgnoreHour leaves the switch to share the last return, so a status outside the three known
// values gets the same colour instead of an undefined result.
QColor StatusColor(THourStatus Status)
{
    switch (Status) {
    case hsOnPeakHour:
        return ColorFromRef(OptionValues.OnPeakColor);
    case hsOffPeakHour:
        return ColorFromRef(OptionValues.OffPeakColor);
    case hsIgnoreHour:
        break;
    }
    return ColorFromRef(OptionValues.IgnoreColor);
}

// Hours counted on across the days: on day 10 at 05:00 the result is 10 * 24 + 5 = 245. The clock
// is read once, so that date and hour belong to the same moment even around midnight.
int NowHourNumber()
{
    const QDateTime Now = ShiftedNow();
    return DayNumber(Now.date()) * 24 + Now.time().hour();
}

} // namespace

// --- Decisions ---------------------------------------------------------------

bool IsDayBasedPage(int Page)
{
    // These four pages are filled from FCache through ShowPanel, and the hour filter's actions are
    // enabled on them alone. A page added here also needs a case in ShowPanel and a panel in
    // FPanels.
    return Page == pgDaily || Page == pgWeekly || Page == pgMonthly || Page == pgCustom;
}

// Decides whether the Users button can be used on a page. The dial-up log, for one, is built with
// the user name cleared, so a choice made there would change nothing.
bool PageFollowsUser(int Page)
{
    return Page != pgAtGlance && Page != pgDialup;
}

// The place of a page's chart type in OptionValues.StackedChart: a value of 5, binary 0101, means
// stacked charts on the daily and the monthly page. The -1 must not reach a shift, which is why
// the callers go through the four day-based pages only.
int StackedChartBit(int Page)
{
    switch (Page) {
    case pgDaily:
        return 0;
    case pgWeekly:
        return 1;
    case pgMonthly:
        return 2;
    case pgCustom:
        return 3;
    default:
        return -1;
    }
}

// An empty name stands for all users throughout this window, so the question then says so in words
// instead of showing empty quotes.
QString ResetQuestion(const QString& UserName)
{
    const QString Name = UserName.isEmpty() ? Tr("All Users Combined") : UserName;
    return FormatItem("%s %s?", Tr("Are you sure you want to reset all statistics for"),
                      QStringLiteral("\"%1\"").arg(Name));
}

// The mode numbers are kept in the options and shared with PaneTotals, so a number has to mean the
// same in both switches. A new mode also has to be within PaneModeCount, or CreateGeneralPage
// replaces it when the window opens, and it needs a place in the list of BuildPaneMenu.
QString PaneModeTitle(int Mode)
{
    switch (Mode) {
    case 0:
        return Tr("Today");
    case 1:
        return Tr("This week");
    case 2:
        return Tr("This month");
    case 3:
        return Tr("This year");
    case 4:
        return FormatItem("Last %d hours", OptionValues.SlidingWindowHours);
    case 5:
        return Tr("Since");
    case 6:
        return Tr("Current session");
    default:
        throw EAssertionFailed(QString::fromLatin1(UnitName),
                               QStringLiteral("unknown pane mode %1").arg(Mode));
    }
}

// Reads one pane's figures from the connection given; RefreshGeneralPage holds the lock on it for
// both panes together.
TUsageTotals PaneTotals(TDiskDB& DB, int Mode, const QString& UserName)
{
    switch (Mode) {
    case 0:
        return DB.GetToday(UserName);
    case 1:
        return DB.GetWeekly(UserName);
    case 2:
        return DB.GetMonthly(UserName);
    case 3:
        return DB.GetYearly(UserName);
    case 4:
        return DB.GetLastXHours(UserName);
    case 5:
        return DB.GetSince(UserName);
    case 6:
        // The session is counted without regard to users, so this pane stays the same whichever
        // user is chosen.
        return DB.GetSession();
    default:
        throw EAssertionFailed(QString::fromLatin1(UnitName),
                               QStringLiteral("unknown pane mode %1").arg(Mode));
    }
}

// Entry 0 is the empty name for all users combined, so the given users start at 1. With the users
// ann and bob and bob logged on, Names is "", ann, bob and DefaultItem is 2; with LoggedOnly set,
// Checked becomes 2 as well.
TUsersMenu BuildUsersMenuItems(const QStringList& Users, const QString& LoggedUser, bool LoggedOnly)
{
    TUsersMenu Menu;
    Menu.Names << QString() << Users;
    // Starting at 1 keeps an empty logged-on name from matching the entry for all users.
    for (int I = 1; I < Menu.Names.size(); ++I)
        if (Menu.Names[I] == LoggedUser)
            Menu.DefaultItem = I;
    if (LoggedOnly && !LoggedUser.isEmpty()) {
        // A logged-on user who isn't among the given names is added at the end; otherwise there
        // would be no entry to check.
        if (Menu.DefaultItem < 0) {
            Menu.Names << LoggedUser;
            Menu.DefaultItem = int(Menu.Names.size()) - 1;
        }
        Menu.Checked = Menu.DefaultItem;
    }
    return Menu;
}

// Sorts only what lies between the total rows at either end. Total, 5, 9, 7 sorted descending
// becomes total, 9, 7, 5, with the total where it was.
void SortReportRows(std::vector<TReportRow>& Rows, int Column, bool Descending, bool LocaleText)
{
    auto Begin = Rows.begin();
    auto End = Rows.end();
    while (Begin != End && Begin->IsTotal)
        ++Begin;
    while (End != Begin && (End - 1)->IsTotal)
        --End;
    // Equal cells keep the order they came in, and a column that no row has leaves the rows as
    // they are. Descending asks for a result above 0 instead of negating the ascending test, since
    // equal cells must not count as less than one another.
    std::stable_sort(Begin, End, [&](const TReportRow& A, const TReportRow& B) {
        if (Column < 0 || size_t(Column) >= A.Cells.size() || size_t(Column) >= B.Cells.size())
            return false;
        const int Order =
            CompareCells(A.Cells[size_t(Column)], B.Cells[size_t(Column)], LocaleText);
        return Descending ? Order > 0 : Order < 0;
    });
}

// Counts the different days later than Day, which is how many day positions have to be scrolled
// past to bring it to the front. Days 12, 12, 11, 10 and Day 10 give 2; the list need not be
// sorted.
int DaysNewerThan(const std::vector<int>& Days, int Day)
{
    std::vector<int> Newer;
    for (const int D : Days)
        if (D > Day && std::find(Newer.begin(), Newer.end(), D) == Newer.end())
            Newer.push_back(D);
    return int(Newer.size());
}

// Places the newest day first and goes back from there. With days 12, 11, 10, 9, Offset 1 and
// Width 120 drawn from right to left, day 11 is at 96, day 10 at 72 and day 9 at 48; from left to
// right they are at 0, 24 and 48.
std::vector<TDayAxisLabel> DayAxisLabels(const std::vector<int>& Days, int Offset, int Width,
                                         bool LeftToRight)
{
    // A cell has the width of 24 hourly bars of width 1, as CreateHourlyPage sets up the chart, so
    // the labels keep in step with it. TDayAxis::paintEvent has the same 24 for the text's
    // rectangle; the two have to change together.
    constexpr int Cell = 24, Margin = 48;
    std::vector<int> Distinct = Days;
    // Newest first; unique removes neighbouring duplicates only, so the sorting has to come before
    // it.
    std::sort(Distinct.begin(), Distinct.end(), std::greater<>());
    Distinct.erase(std::unique(Distinct.begin(), Distinct.end()), Distinct.end());
    std::vector<TDayAxisLabel> Labels;
    for (size_t I = size_t(std::max(Offset, 0)), K = 0; I < Distinct.size(); ++I, ++K) {
        const int Left = LeftToRight ? Cell * int(K) : Width - Cell * (int(K) + 1);
        // The margin is kept free at the end where the oldest days would go, and the first label
        // that would reach into it ends the row.
        if (LeftToRight ? Left + Cell > Width - Margin : Left < Margin)
            break;
        Labels.push_back({Left, Distinct[I]});
    }
    return Labels;
}

// --- Day axis ----------------------------------------------------------------

TDayAxis::TDayAxis(QWidget* Parent) : QWidget(Parent)
{
    // The height is fixed from the font, so it has to be worked out again when the font changes,
    // as changeEvent does.
    setFixedHeight(fontMetrics().height() + 2);
}

void TDayAxis::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::FontChange)
        setFixedHeight(fontMetrics().height() + 2);
    QWidget::changeEvent(Event);
}

// The offset goes together with the dates: it counts days of the present list and would point
// elsewhere in another one.
void TDayAxis::Clear()
{
    FDates.clear();
    FOffSet = 0;
    update();
}

// A day already in the list isn't added twice. The order of the calls doesn't matter, since
// DayAxisLabels sorts for itself.
void TDayAxis::AddDay(int Day)
{
    if (std::find(FDates.begin(), FDates.end(), Day) == FDates.end())
        FDates.push_back(Day);
    update();
}

void TDayAxis::SetOffSet(int Value)
{
    FOffSet = Value;
    update();
}

void TDayAxis::SetLeftToRight(bool Value)
{
    FLeftToRight = Value;
    update();
}

void TDayAxis::paintEvent(QPaintEvent*)
{
    // The window's own colours: the labels read like any text of the window.
    QPainter Painter(this);
    Painter.fillRect(rect(), palette().color(QPalette::Window));
    Painter.setPen(palette().color(QPalette::WindowText));
    // The places are worked out anew at each painting, so the setters have nothing more to do than
    // ask for an update, and a new width is taken into account by itself.
    for (const TDayAxisLabel& Label : DayAxisLabels(FDates, FOffSet, width(), FLeftToRight))
        Painter.drawText(QRect(Label.Left, 0, 24, height()), Qt::AlignCenter,
                         DateOfDayNumber(Label.Day).toString(QStringLiteral("dd")));
}

// --- The window ----------------------------------------------------------------

TTotalsForm::TTotalsForm(TDiskDB& LiveDB, TTotalsHooks Hooks, QWidget* Parent)
    : QMainWindow(Parent, Qt::Window), FLiveDB(LiveDB), FHooks(std::move(Hooks))
{
    // The window's own connection: long reports never hold the live one.
    FReadDB = std::make_unique<TDiskDB>(FLiveDB.FileName(), TOpenMode::omReadOnly);

    setObjectName(QStringLiteral("TotalsForm"));
    // Closing deletes the window, so it has to be created with new, and its destructor is the
    // place where changed settings are written back.
    setAttribute(Qt::WA_DeleteOnClose);

    // Tells ShowList how to sort text cells: At a Glance by character code, the applications by
    // the rules of the user's language.
    FAtGlance.LocaleText = false;
    FApps.LocaleText = true;

    // A tab's position is used as its page number, in CurrentPage, LastPage and the tool tips
    // below, so the tabs have to be added in the order of the pg constants.
    FPages = new QTabWidget(this);
    setCentralWidget(FPages);
    // Comes before the rest because BuildUsersMenu, DefaultWidth and PagesChange use the menu, the
    // tool bar's width and the buttons made here.
    CreateActions();

    // Short titles, so that every page's tab is in view.
    FPages->addTab(CreateGeneralPage(), Tr("General"));
    for (const int Page : {pgDaily, pgWeekly, pgMonthly}) {
        FPanels[size_t(Page)] = new TUsagePanel;
        FPages->addTab(FPanels[size_t(Page)], Page == pgDaily    ? Tr("Daily")
                                              : Page == pgWeekly ? Tr("Weekly")
                                                                 : Tr("Monthly"));
    }
    FAtGlanceList = CreateList(true, &FAtGlance);
    FPages->addTab(FAtGlanceList, Tr("At a Glance"));
    FPages->addTab(CreateCustomPage(), Tr("Custom"));
    FPages->addTab(CreateDialupPage(), Tr("Dial-up"));
    FPages->addTab(CreateHourlyPage(), Tr("Hourly"));
    FPages->addTab(CreateApplicationsPage(), Tr("Applications"));
    FPages->setTabToolTip(pgDialup, Tr("Dial-up Sessions"));
    FPages->setTabToolTip(pgHourly, Tr("Hourly Rates"));

    // Wide enough for every tab in the language shown, as the screen allows.
    const QScreen* Screen = QApplication::primaryScreen();
    const QRect Available = Screen ? Screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    resize(std::min(DefaultWidth(), Available.width()), std::min(560, Available.height()));

    BuildUsersMenu();
    BuildCustomMonthMenu();
    // A failure to read the names is reported and the window still opens. The timer doesn't exist
    // at this point, which is why Guarded tests the pointer before using it.
    Guarded([this] { BuildDialupConnections(); });

    FTimer = new QTimer(this);
    FTimer->setInterval(2000);
    connect(FTimer, &QTimer::timeout, this, &TTotalsForm::TimerTimer);
    FTimer->start();

    // The page is selected before the signal is connected and PagesChange is then called by hand,
    // since the tab widget sends nothing when the index stays the same, as it does for page 0.
    // That call sets only the buttons and the title, FLoaded still being false.
    FPages->setCurrentIndex(LastPage);
    connect(FPages, &QTabWidget::currentChanged, this, &TTotalsForm::PagesChange);
    PagesChange(FPages->currentIndex());
}

TTotalsForm::~TTotalsForm()
{
    // FormDestroy: what the window changed goes back into the settings.
    int Bits = OptionValues.StackedChart;
    for (const int Page : {pgDaily, pgWeekly, pgMonthly, pgCustom}) {
        const int Bit = 1 << StackedChartBit(Page);
        // Only the page's own bit is changed. Starting from 1, a weekly chart switched to stacked
        // gives 1 | 2 = 3, and a daily one switched back then gives 3 & ~1 = 2.
        Bits = FPanels[size_t(Page)]->StackedChart() ? (Bits | Bit) : (Bits & ~Bit);
    }
    OptionValues.StackedChart = Bits;
    OptionValues.CustomDateFrom = DayNumber(DateCustomFrom->date());
    OptionValues.CustomDateTo = DayNumber(DateCustomTo->date());
    OptionValues.EnableChart = FActionChart->isChecked();
    // An exception that left a destructor would end the program, so a failed write is just logged.
    try {
        WriteSettings();
    } catch (const Exception& E) {
        qWarning("%s", qPrintable(E.Message()));
    }
}

// Takes the largest of three widths: with 812 for the tabs and 700 for the tool bar the result is
// 812. The constructor then limits it to the screen.
int TTotalsForm::DefaultWidth() const
{
    // The tab bar with all its tabs, inside the tab widget's frame, inside
    // the window's edges; never below the width the pages were laid out for.
    ensurePolished();
    const int Frame = 2 * (style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, FPages) +
                           style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, FPages));
    const int Tabs = FPages->tabBar()->sizeHint().width() + Frame + 16;
    return std::max({760, Tabs, FToolBarTextWidth});
}

void TTotalsForm::CreateActions()
{
    QToolBar* Bar = addToolBar(QString());
    FToolBar = Bar;
    Bar->setObjectName(QStringLiteral("ToolBar"));
    Bar->setMovable(false);
    Bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    FActionRefresh = Bar->addAction(ThemeIcon("view-refresh", QStyle::SP_BrowserReload),
                                    Tr("&Refresh"));
    FActionRefresh->setShortcut(QKeySequence::Refresh);
    connect(FActionRefresh, &QAction::triggered, this,
            [this] { Guarded([this] { RefreshReports(false); }); });

    FUsersMenu = new QMenu(this);
    // The menu buttons are widgets of their own: they follow the tool bar's
    // style by hand.
    const auto MenuButton = [this, Bar](const QString& Text, const QIcon& Icon, QMenu* Menu) {
        // InstantPopup opens the menu at a click anywhere on the button, as the button has no
        // action of its own.
        auto* Button = new QToolButton(this);
        Button->setText(Text);
        Button->setIcon(Icon);
        Button->setAutoRaise(true);
        Button->setMenu(Menu);
        Button->setPopupMode(QToolButton::InstantPopup);
        Button->setToolButtonStyle(Bar->toolButtonStyle());
        connect(Bar, &QToolBar::toolButtonStyleChanged, Button,
                &QToolButton::setToolButtonStyle);
        Bar->addWidget(Button);
        return Button;
    };
    FUsersButton =
        MenuButton(Tr("&Users"), ThemeIcon("system-users", QStyle::SP_DirHomeIcon), FUsersMenu);

    auto* Display = new QMenu(this);
    FActionChart = Display->addAction(Tr("&Show Chart"));
    FActionChart->setCheckable(true);
    // Checked before the signal is connected, because acChartExecute reaches for panels that the
    // constructor makes only later.
    FActionChart->setChecked(OptionValues.EnableChart);
    connect(FActionChart, &QAction::toggled, this, &TTotalsForm::acChartExecute);
    Display->addSeparator();
    auto* Hours = new QActionGroup(this);
    const char* HourCaptions[3] = {"&All Hours", "O&n-peak Hours", "O&ff-peak Hours"};
    for (int I = 0; I < 3; ++I) {
        QAction* Item = Display->addAction(Tr(HourCaptions[I]));
        Item->setCheckable(true);
        Hours->addAction(Item);
        FHourActions[size_t(I)] = Item;
        // triggered is sent for the user's choice and not for setChecked, so SelectHoursShown can
        // check the action without being called again.
        connect(Item, &QAction::triggered, this,
                [this, I] { Guarded([this, I] { SelectHoursShown(THoursShown(I)); }); });
    }
    // The number is used as an index into FHourActions, so a stored value outside 0 to 2 is shown
    // as all hours.
    const int Shown = OptionValues.HoursShown >= 0 && OptionValues.HoursShown <= 2
                          ? OptionValues.HoursShown
                          : int(hsAll);
    FHourActions[size_t(Shown)]->setChecked(true);
    FDisplayButton = MenuButton(
        Tr("&Display"), ThemeIcon("preferences-desktop-display", QStyle::SP_DesktopIcon), Display);

    FActionExport = Bar->addAction(ThemeIcon("document-save-as", QStyle::SP_DialogSaveButton),
                                   Tr("&Export"));
    connect(FActionExport, &QAction::triggered, this, &TTotalsForm::acExportExecute);
    FActionBackup =
        Bar->addAction(ThemeIcon("document-save", QStyle::SP_DriveFDIcon), Tr("&Backup"));
    connect(FActionBackup, &QAction::triggered, this, &TTotalsForm::acBackupExecute);
    FActionRestore =
        Bar->addAction(ThemeIcon("document-revert", QStyle::SP_BrowserReload), Tr("Re&store"));
    connect(FActionRestore, &QAction::triggered, this, &TTotalsForm::acRestoreExecute);
    FActionBackup->setVisible(!ReadOnlyMode);
    FActionRestore->setVisible(!ReadOnlyMode);

    // The one action that destroys data stands apart, at the far end.
    auto* Spacer = new QWidget(Bar);
    Spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A widget on a tool bar is shown and hidden through the action that addWidget returns; hiding
    // the widget itself would not last.
    QAction* SpacerAction = Bar->addWidget(Spacer);
    QAction* Separator = Bar->addSeparator();
    FActionReset =
        Bar->addAction(ThemeIcon("edit-clear", QStyle::SP_DialogResetButton), Tr("R&eset"));
    connect(FActionReset, &QAction::triggered, this, &TTotalsForm::acResetExecute);
    FActionReset->setVisible(!ReadOnlyMode);
    SpacerAction->setVisible(!ReadOnlyMode);
    Separator->setVisible(!ReadOnlyMode);
    // Measured with everything on the bar and the texts beside the icons. resizeEvent compares the
    // window's width with this number; measured later, with icons alone, it would come out too
    // small for the texts to fit when they return.
    FToolBarTextWidth = Bar->sizeHint().width();
}

// The click handler keeps the State pointer, so State must not be null for a sortable list and has
// to live as long as the list does. The callers pass members of the window.
QTreeWidget* TTotalsForm::CreateList(bool Sortable, TListState* State)
{
    auto* List = new QTreeWidget;
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    // The columns are sized to their texts; none takes up the rest.
    List->header()->setStretchLastSection(false);
    List->setAllColumnsShowFocus(true);
    // Qt's own sorting would go by the cells' texts and move the total rows about. ListColumnClick
    // sorts the report's rows and fills the list again instead.
    List->setSortingEnabled(false);
    if (Sortable) {
        List->header()->setSectionsClickable(true);
        connect(List->header(), &QHeaderView::sectionClicked, this,
                [this, List, State](int Column) { ListColumnClick(List, *State, Column); });
    }
    return List;
}

QWidget* TTotalsForm::CreateGeneralPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QHBoxLayout(Page);
    const QColor ValueColors[2] = {QColor(0, 0, 128), QColor(0, 128, 0)};
    for (int P = 0; P < 2; ++P) {
        TPane& Pane = FPanesUi[size_t(P)];
        // Points straight into OptionValues, so a mode chosen in the menu is the stored setting at
        // once.
        Pane.Mode = P == 0 ? &OptionValues.GeneralLeftPaneMode : &OptionValues.GeneralRightPaneMode;
        // PaneModeTitle and PaneTotals throw for an unknown mode, so a stored number out of range
        // is first replaced: by "Today" on the left and "Since" on the right.
        if (*Pane.Mode < 0 || *Pane.Mode >= PaneModeCount)
            *Pane.Mode = P == 0 ? 0 : 5;
        auto* Box = new QFrame;
        Box->setFrameShape(QFrame::StyledPanel);
        auto* Grid = new QGridLayout(Box);
        Pane.Title = new QToolButton;
        Pane.Title->setAutoRaise(true);
        Pane.Title->setPopupMode(QToolButton::InstantPopup);
        Pane.Title->setStyleSheet(QStringLiteral("QToolButton { font-weight: bold; border: none; }"
                                                 "QToolButton:hover { text-decoration: underline; }"
                                                 "QToolButton::menu-indicator { image: none; }"));
        Pane.Title->setCursor(Qt::PointingHandCursor);
        Pane.Menu = new QMenu(Pane.Title);
        Pane.Title->setMenu(Pane.Menu);
        BuildPaneMenu(Pane);
        Pane.Period = new QLabel;
        Grid->addWidget(Pane.Title, 0, 0, 1, 2);
        Grid->addWidget(Pane.Period, 1, 0, 1, 2);
        const char* Captions[4] = {"Received:", "Sent:", "Total:", "Dial-up:"};
        for (int R = 0; R < 4; ++R) {
            auto* Caption = new QLabel(Tr(Captions[R]));
            QFont Bold = Caption->font();
            Bold.setBold(true);
            Caption->setFont(Bold);
            auto* Value = new QLabel;
            Value->setFont(Bold);
            QPalette Palette = Value->palette();
            Palette.setColor(QPalette::WindowText, ValueColors[P]);
            Value->setPalette(Palette);
            Value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The figures line up on the right, as in the tables.
            Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The order of the captions is also that of Values: RefreshGeneralPage fills them by
            // index as received, sent, total and dial-up.
            Pane.Values[size_t(R)] = Value;
            Grid->addWidget(Caption, R + 2, 0);
            Grid->addWidget(Value, R + 2, 1);
        }
        // The empty third column takes up the spare width, which keeps the figures close to their
        // captions.
        Grid->setColumnStretch(2, 1);
        // As high as their figures, side by side at the top of the page.
        Layout->addWidget(Box, 1, Qt::AlignTop);
    }
    return Page;
}

void TTotalsForm::BuildPaneMenu(TPane& Pane)
{
    Pane.Menu->clear();
    auto* Group = new QActionGroup(Pane.Menu);
    // The modes in the order of the menu, not of their numbers; -1 puts a separator.
    for (const int Mode : {0, 1, 2, 3, -1, 4, 6, 5}) {
        if (Mode < 0) {
            Pane.Menu->addSeparator();
            continue;
        }
        QAction* Item = Pane.Menu->addAction(PaneModeTitle(Mode));
        Item->setCheckable(true);
        Item->setChecked(Mode == *Pane.Mode);
        Group->addAction(Item);
        // Pane is captured by reference, so it has to be an element of FPanesUi and not a copy
        // with a shorter life.
        connect(Item, &QAction::triggered, this, [this, &Pane, Mode] {
            *Pane.Mode = Mode;
            // The title changes before the figures are read and so is right even if the reading
            // fails.
            Pane.Title->setText(PaneModeTitle(Mode));
            Guarded([this] { RefreshGeneralPage(); });
        });
    }
    Pane.Title->setText(PaneModeTitle(*Pane.Mode));
}

QWidget* TTotalsForm::CreateCustomPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);
    auto* Row = new QHBoxLayout;
    // Loading the settings has moved a range that today left behind.
    const int Today = TodayDayNumber();
    int From = OptionValues.CustomDateFrom, To = OptionValues.CustomDateTo;
    // With neither date stored, the range is the month up to today. addMonths stays within the
    // month it reaches: 31 March goes back to 28 February, or to the 29th in a leap year.
    if (From <= 0 && To <= 0) {
        To = Today;
        From = DayNumber(DateOfDayNumber(Today).addMonths(-1));
    }
    DateCustomFrom = new QDateEdit(DateOfDayNumber(From));
    DateCustomTo = new QDateEdit(DateOfDayNumber(To));
    for (QDateEdit* Edit : {DateCustomFrom, DateCustomTo}) {
        Edit->setCalendarPopup(true);
        Edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        // A new date needs no reading: the page is computed again from the cache, which isn't tied
        // to the range.
        connect(Edit, &QDateEdit::dateChanged, this,
                [this] { Guarded([this] { ShowPanel(pgCustom); }); });
    }
    ButtonCustomMonth = new QToolButton;
    ButtonCustomMonth->setArrowType(Qt::DownArrow);
    ButtonCustomMonth->setPopupMode(QToolButton::InstantPopup);
    FMonthMenu = new QMenu(ButtonCustomMonth);
    ButtonCustomMonth->setMenu(FMonthMenu);
    Row->addWidget(new QLabel(Tr("From:")));
    Row->addWidget(DateCustomFrom);
    Row->addWidget(new QLabel(Tr("To:")));
    Row->addWidget(DateCustomTo);
    Row->addWidget(ButtonCustomMonth);
    Row->addStretch(1);
    Layout->addLayout(Row);
    FPanels[pgCustom] = new TUsagePanel;
    Layout->addWidget(FPanels[pgCustom], 1);
    return Page;
}

QWidget* TTotalsForm::CreateDialupPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);
    cmbDialup = new QComboBox;
    cmbDialup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is sent for the user's choice only, so BuildDialupConnections can empty and refill
    // the box without building the log in between.
    connect(cmbDialup, &QComboBox::activated, this,
            [this] { Guarded([this] { BuildDialupLog(); }); });
    auto* Row = new QHBoxLayout;
    Row->addWidget(cmbDialup);
    Row->addStretch(1);
    Layout->addLayout(Row);
    FDialupList = CreateList(true, &FDialup);
    Layout->addWidget(FDialupList, 1);
    return Page;
}

QWidget* TTotalsForm::CreateHourlyPage()
{
    auto* Splitter = new QSplitter(Qt::Vertical);
    FHourlyList = CreateList(true, &FHourlyState);
    connect(FHourlyList, &QTreeWidget::itemSelectionChanged, this,
            &TTotalsForm::HourlySelectionChanged);
    Splitter->addWidget(FHourlyList);

    FHourlyChartPanel = new QWidget;
    auto* Layout = new QVBoxLayout(FHourlyChartPanel);
    // Without margins and spacing the chart and the day axis begin and end at the same places,
    // which keeps the labels under their days.
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    FHourlyChart = new THistogram;
    UpdateHistogram(*FHourlyChart, true);
    AssignLabels(*FHourlyChart);
    FHourlyChart->SetLineType(ltBars);
    FHourlyChart->SetLineStep(5);
    FHourlyChart->SetLineWidth(1);
    FHourlyChart->SetEnableAverages(false);
    // One bar stands for one hour, so 24 of them make the day that a cell of the axis below
    // covers.
    FHourlyChart->SetVertTickPeriod(24);
    FHourlyChart->SetLeftToRight(OptionValues.LeftToRight);
    FHourlyChart->SetEnableDrawOffset(false);
    FDayAxis = new TDayAxis;
    // The axis has to run in the same direction as the chart, or its labels would stand under the
    // wrong days.
    FDayAxis->SetLeftToRight(OptionValues.LeftToRight);
    auto* Caption =
        new QLabel(Tr("Average per-hour transfer rates. Each vertical tick represents a 24-hour "
                      "period."));
    Caption->setWordWrap(true);
    Layout->addWidget(FHourlyChart, 1);
    Layout->addWidget(FDayAxis);
    Layout->addWidget(Caption);
    Splitter->addWidget(FHourlyChartPanel);
    Splitter->setStretchFactor(0, 1);
    FHourlyChartPanel->setVisible(OptionValues.EnableChart);
    return Splitter;
}

QWidget* TTotalsForm::CreateApplicationsPage()
{
    auto* Page = new QWidget;
    auto* Layout = new QVBoxLayout(Page);
    FAppList = CreateList(true, &FApps);
    FAppList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FAppList->setContextMenuPolicy(Qt::ActionsContextMenu);
    Layout->addWidget(FAppList, 1);

    FActionDeleteApp =
        new QAction(ThemeIcon("edit-delete", QStyle::SP_TrashIcon), Tr("&Delete"), this);
    FActionDeleteAllApps =
        new QAction(ThemeIcon("edit-clear-all", QStyle::SP_DialogResetButton), Tr("Clear All"), this);
    FActionOpenAppLocation = new QAction(ThemeIcon("folder-open", QStyle::SP_DirOpenIcon),
                                         Tr("Open File Location"), this);
    connect(FActionDeleteApp, &QAction::triggered, this, &TTotalsForm::acDeleteApplicationExecute);
    connect(FActionDeleteAllApps, &QAction::triggered, this,
            &TTotalsForm::acDeleteAllApplicationsExecute);
    connect(FActionOpenAppLocation, &QAction::triggered, this,
            &TTotalsForm::acOpenApplicationLocationExecute);
    auto* Row = new QHBoxLayout;
    // One action serves both the context menu and the button, so enabling or hiding it once
    // reaches both.
    for (QAction* Action : {FActionDeleteApp, FActionDeleteAllApps, FActionOpenAppLocation}) {
        FAppList->addAction(Action);
        auto* Button = new QToolButton;
        Button->setDefaultAction(Action);
        Button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Row->addWidget(Button);
    }
    FActionDeleteApp->setVisible(!ReadOnlyMode);
    FActionDeleteAllApps->setVisible(!ReadOnlyMode);
    Row->addStretch(1);
    Layout->addLayout(Row);
    connect(FAppList, &QTreeWidget::itemSelectionChanged, this,
            &TTotalsForm::UpdateApplicationActions);
    // Nothing has been selected so far and no signal has come, so the actions are set to their
    // first state by hand.
    UpdateApplicationActions();
    return Page;
}

int TTotalsForm::LastActivePage()
{
    return LastPage;
}

int TTotalsForm::CurrentPage() const
{
    return FPages->currentIndex();
}

void TTotalsForm::SetCurrentPage(int Page)
{
    FPages->setCurrentIndex(Page);
}

// A page number out of range gives null rather than an access outside the array.
TUsagePanel* TTotalsForm::Panel(int Page) const
{
    return Page >= 0 && Page < TotalsPageCount ? FPanels[size_t(Page)] : nullptr;
}

// Null for the General page, which has no list. The export relies on that to turn the page down.
QTreeWidget* TTotalsForm::CurrentList() const
{
    switch (CurrentPage()) {
    case pgDaily:
    case pgWeekly:
    case pgMonthly:
    case pgCustom:
        return FPanels[size_t(CurrentPage())]->ListView();
    case pgAtGlance:
        return FAtGlanceList;
    case pgDialup:
        return FDialupList;
    case pgHourly:
        return FHourlyList;
    case pgApplications:
        return FAppList;
    default:
        return nullptr;
    }
}

// The order is received, sent, total, dial-up and then the period. An index other than 0 or 1
// makes at() throw.
QStringList TTotalsForm::PaneTexts(int Pane) const
{
    const TPane& P = FPanesUi.at(size_t(Pane));
    QStringList Texts;
    for (const QLabel* Value : P.Values)
        Texts << Value->text();
    Texts << P.Period->text();
    return Texts;
}

// --- Life of the window --------------------------------------------------------

bool TTotalsForm::event(QEvent* Event)
{
    // An activation before the first loading has nothing to refresh and is passed over.
    if (Event->type() == QEvent::WindowActivate && FLoaded)
        FormActivate();
    return QMainWindow::event(Event);
}

void TTotalsForm::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    // Show events also come when a minimised window returns, so the loading is done once. The flag
    // is set before the work starts: a show event that arrives while a message box is open then
    // doesn't begin it again.
    if (FActivated)
        return;
    // The first showing: the panels are made ready and every page is loaded.
    FActivated = true;
    for (const int Page : {pgDaily, pgWeekly, pgMonthly, pgCustom}) {
        TUsagePanel* Panel = FPanels[size_t(Page)];
        Panel->Init();
        // The chart type chosen with the chart button lasts while the window
        // is open: the stored one is applied once.
        Panel->SetStackedChart((OptionValues.StackedChart >> StackedChartBit(Page)) & 1);
    }
    ApplyPanelSettings();
    Guarded([this] { RefreshReports(false); });
    // Reached after a failed loading too, since Guarded returns normally; the window then reacts
    // as usual and a refresh can try again.
    FLoaded = true;
}

void TTotalsForm::FormActivate()
{
    // Reads and clears the flag in one step, so that one activation is skipped and the next one
    // refreshes again.
    if (std::exchange(FSkipActivation, false))
        return;
    ApplyPanelSettings();
    // After the activation has been handled: the reports of the current page
    // are read again, the cache included.
    QTimer::singleShot(0, this, [this] { Guarded([this] { RefreshReports(true); }); });
}

void TTotalsForm::ApplyPanelSettings()
{
    const char* Titles[4] = {"Date", "Week", "Month", "Date"};
    int I = 0;
    for (const int Page : {pgDaily, pgWeekly, pgMonthly, pgCustom}) {
        TUsagePanel* Panel = FPanels[size_t(Page)];
        // The titles are matched to the pages by order, so a change to the loop's list needs the
        // same change in Titles.
        Panel->SetTitle(Tr(Titles[I++]));
        Panel->SetEnableSum(true);
        Panel->SetShowTotalOnTop(OptionValues.ShowTotalOnTop);
        Panel->SetEnableChart(FActionChart->isChecked());
    }
    // The periods over the quota's allowance are marked on the page of the
    // quota's period; a sliding-window quota matches no page.
    TQuotaSetup Quota;
    Quota.LoadParams(&OptionValues);
    const TQuotaMarking Marking = ReportQuotaMarking(Quota);
    const std::pair<int, TQuotaType> Pages[] = {
        {pgDaily, qtDaily}, {pgWeekly, qtWeekly}, {pgMonthly, qtMonthly}};
    // Each pairing of page and kind is set, with 0 where the quota doesn't apply, so that marks of
    // an earlier quota go away. A daily quota on downloads gives its allowance to one pairing and
    // 0 to the other eleven.
    for (const auto& [Page, Period] : Pages)
        for (const TQuotaTraffic Kind : {qtTotal, qtDownloadsOnly, qtUploadsOnly, qtDialup})
            FPanels[size_t(Page)]->SetQuotaTraffic(
                Kind, Marking.Marked && Marking.Period == Period && Marking.Traffic == Kind
                          ? Marking.Allowance
                          : 0);
}

void TTotalsForm::closeEvent(QCloseEvent* Event)
{
    // Remembered here, while the tabs still exist, for the next window of this run.
    LastPage = CurrentPage();
    QMainWindow::closeEvent(Event);
}

void TTotalsForm::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    FitListColumns();
    // Icons alone on the tool bar when its texts no longer fit.
    if (FToolBar && FToolBarTextWidth > 0)
        FToolBar->setToolButtonStyle(width() >= FToolBarTextWidth ? Qt::ToolButtonTextBesideIcon
                                                                  : Qt::ToolButtonIconOnly);
}

void TTotalsForm::FitListColumns()
{
    // Shares out the room again from the widths that ShowList measured, so resizing the window
    // doesn't measure thousands of texts anew.
    const std::pair<QTreeWidget*, const TListState*> Lists[] = {{FAtGlanceList, &FAtGlance},
                                                                {FDialupList, &FDialup},
                                                                {FHourlyList, &FHourlyState},
                                                                {FAppList, &FApps}};
    for (const auto& [List, State] : Lists)
        if (List->columnCount() > 0)
            FitColumns(List, State->Widths);
}

void TTotalsForm::PagesChange(int Page)
{
    const bool DayBased = IsDayBasedPage(Page);
    for (QAction* Item : FHourActions)
        Item->setEnabled(DayBased);
    FUsersButton->setEnabled(PageFollowsUser(Page));
    UpdateReportCaption();
    // The constructor's call ends here, with nothing loaded yet.
    if (!FLoaded)
        return;
    // The day-based pages come from the cache; the others are read again.
    Guarded([this, Page] {
        if (IsDayBasedPage(Page))
            ShowPage(Page);
        else
            RefreshReports(true);
    });
    // A list filled while hidden had no width to share out.
    FitListColumns();
}

void TTotalsForm::UpdateReportCaption()
{
    // The title also appears in the export dialog and heads the exported file, so it has to be
    // renewed whenever user, hours or page change.
    setWindowTitle(ReportCaption(FSpecificUserName, THoursShown(OptionValues.HoursShown),
                                 IsDayBasedPage(CurrentPage())));
}

void TTotalsForm::TimerTimer()
{
    // Only the General page is kept up to date by the timer, and only while the window can be
    // seen.
    if (FLoaded && isVisible() && CurrentPage() == pgGeneral)
        Guarded([this] { RefreshGeneralPage(); });
}

// Returns normally after a failure, so what follows the call runs in either case and must not
// count on the command having finished. Exceptions of other types than Exception pass through.
void TTotalsForm::Guarded(const std::function<void()>& Command)
{
    try {
        Command();
    } catch (const Exception& E) {
        // One box at a time: the two-second timer must not pile them up.
        if (FTimer)
            FTimer->stop();
        Tell(this, QMessageBox::Critical, E.Message());
        // Closing the box activates the window again: a report that keeps
        // failing must not bring the box straight back.
        FSkipActivation = true;
        if (FTimer)
            FTimer->start();
    }
}

void TTotalsForm::WriteSettings()
{
    // Without a hook the settings are saved through the live connection, as the window's own one
    // can only read.
    if (FHooks.WriteSettings)
        FHooks.WriteSettings();
    else
        SaveConfig(csDatabase, &FLiveDB, QString());
}

// --- Users and filters ---------------------------------------------------------

void TTotalsForm::BuildUsersMenu()
{
    QStringList Users;
    // If the reading fails, Users stays empty and the menu is still built, with the entry for all
    // users at least.
    Guarded([this, &Users] { Users = ReportUsers(*FReadDB, OptionValues.SyncInstances); });
    const QString Logged = FLiveDB.GetCurrentUserName();
    // The preference for the logged-on user counts for the first building only; after a reset or a
    // restore the user chosen in the meantime is kept.
    const TUsersMenu Menu =
        BuildUsersMenuItems(Users, Logged, OptionValues.LoggedUserUsageOnly && !FLoaded);
    FUsersMenu->clear();
    delete FUsersGroup;
    FUsersGroup = new QActionGroup(this);
    // At the first building the checked entry sets the filter; later the filter decides which
    // entry is checked.
    if (!FLoaded)
        FSpecificUserName = Menu.Names.at(Menu.Checked);
    for (int I = 0; I < Menu.Names.size(); ++I) {
        const QString Name = Menu.Names[I];
        QAction* Item = FUsersMenu->addAction(I == 0 ? Tr("All Users Combined") : Name);
        // The plain name is kept as data because the text of entry 0 is a caption, not the empty
        // name that SelectReportUser looks for.
        Item->setData(Name);
        Item->setCheckable(true);
        Item->setChecked(Name == FSpecificUserName);
        FUsersGroup->addAction(Item);
        if (I == Menu.DefaultItem)
            FUsersMenu->setDefaultAction(Item);
        connect(Item, &QAction::triggered, this,
                [this, Name] { Guarded([this, Name] { SelectReportUser(Name); }); });
    }
    UpdateReportCaption();
}

void TTotalsForm::SelectReportUser(const QString& UserName)
{
    // Set first, since both the caption and Settings read it. The whole refresh follows because
    // the cache was loaded for the user chosen before.
    FSpecificUserName = UserName;
    for (QAction* Item : FUsersGroup->actions())
        if (Item->data().toString() == UserName)
            Item->setChecked(true);
    UpdateReportCaption();
    RefreshReports(false);
}

void TTotalsForm::SelectHoursShown(THoursShown Hours)
{
    // The option has to be set before the cache is loaded: Settings passes it to the loading as
    // well as to the building of the four pages.
    OptionValues.HoursShown = Hours;
    FHourActions[size_t(Hours)]->setChecked(true);
    LoadDailyCache();
    for (const int Page : {pgDaily, pgWeekly, pgMonthly, pgCustom})
        ShowPanel(Page);
    UpdateReportCaption();
}

// While the window is open the action's check mark is what counts, also for ApplyPanelSettings;
// the option gets its value in the destructor.
void TTotalsForm::acChartExecute(bool Checked)
{
    for (const int Page : {pgDaily, pgWeekly, pgMonthly, pgCustom})
        FPanels[size_t(Page)]->SetEnableChart(Checked);
    FHourlyChartPanel->setVisible(Checked);
}

void TTotalsForm::BuildCustomMonthMenu()
{
    FMonthMenu->clear();
    QDate Month = DateOfDayNumber(TodayDayNumber());
    Month = QDate(Month.year(), Month.month(), 1);
    // Twelve months with the present one first: in February 2024 the menu runs from February 2024
    // back to March 2023.
    for (int I = 0; I < 12; ++I, Month = Month.addMonths(-1)) {
        const int Year = Month.year(), M = Month.month();
        QAction* Item = FMonthMenu->addAction(
            QStringLiteral("%1 %2").arg(Year).arg(QLocale().monthName(M, QLocale::LongFormat)));
        connect(Item, &QAction::triggered, this,
                [this, Year, M] { Guarded([this, Year, M] { SelectCustomMonth(Year, M); }); });
    }
}

void TTotalsForm::SelectCustomMonth(int Year, int Month)
{
    int From = 0, To = 0;
    CustomMonthRange(Year, Month, From, To);
    {
        // Unblocked, each setDate would build the page again, the first time for a range with one
        // new and one old end. ShowPanel is called once below instead.
        const QSignalBlocker BlockFrom(DateCustomFrom), BlockTo(DateCustomTo);
        DateCustomFrom->setDate(DateOfDayNumber(From));
        DateCustomTo->setDate(DateOfDayNumber(To));
    }
    ShowPanel(pgCustom);
}

// --- Loading -------------------------------------------------------------------

TReportSettings TTotalsForm::Settings() const
{
    // The stored options with this window's own choice of user laid over them; a report built
    // without it would ignore the Users menu.
    TReportSettings S = TReportSettings::FromOptions();
    S.UserName = FSpecificUserName;
    S.HoursShown = THoursShown(OptionValues.HoursShown);
    return S;
}

TBufferSnapshot TTotalsForm::TakeBuffer()
{
    // The lock is held just for taking the snapshot, so the sampling needn't wait for the long
    // reading that follows.
    TDBLock Lock(FLiveDB);
    return TBufferSnapshot::Take(FLiveDB);
}

void TTotalsForm::LoadDailyCache()
{
    // Minutes still in the live connection's buffer can't be seen through the read-only one, so
    // they are handed over beside it.
    const TBufferSnapshot Buffer = TakeBuffer();
    FCache = ::LoadDailyCache(*FReadDB, Settings(), Buffer);
}

// False builds every page, true only the one in view. The day-based pages are the exception: they
// share the cache, so a new cache means building all four.
void TTotalsForm::RefreshReports(bool CurrentOnly)
{
    const int Page = CurrentPage();
    if (!CurrentOnly || IsDayBasedPage(Page)) {
        LoadDailyCache();
        for (const int P : {pgDaily, pgWeekly, pgMonthly, pgCustom})
            ShowPanel(P);
    }
    if (!CurrentOnly || Page == pgGeneral)
        RefreshGeneralPage();
    if (!CurrentOnly || Page == pgAtGlance)
        BuildAtGlance();
    if (!CurrentOnly || Page == pgDialup)
        BuildDialupLog();
    if (!CurrentOnly || Page == pgHourly)
        BuildHourlyReport();
    if (!CurrentOnly || Page == pgApplications)
        BuildApplicationsReport();
}

// Shows a page again from what is already in memory, without reading the database; the export uses
// this to have the same figures formatted differently. The General page has nothing to do here.
void TTotalsForm::ShowPage(int Page)
{
    switch (Page) {
    case pgDaily:
    case pgWeekly:
    case pgMonthly:
    case pgCustom:
        ShowPanel(Page);
        break;
    case pgAtGlance:
        ShowList(FAtGlanceList, FAtGlance);
        break;
    case pgDialup:
        ShowList(FDialupList, FDialup);
        break;
    case pgHourly:
        ShowList(FHourlyList, FHourlyState);
        break;
    case pgApplications:
        ShowList(FAppList, FApps);
        break;
    default:
        break;
    }
}

void TTotalsForm::ShowPanel(int Page)
{
    const TReportSettings S = Settings();
    TReportTable Table;
    switch (Page) {
    case pgDaily:
        Table = BuildDailyReport(FCache, S);
        break;
    case pgWeekly:
        Table = BuildWeeklyReport(FCache, S);
        break;
    case pgMonthly:
        Table = BuildMonthlyReport(FCache, S);
        break;
    case pgCustom:
        Table = BuildCustomReport(FCache, DayNumber(DateCustomFrom->date()),
                                  DayNumber(DateCustomTo->date()), S);
        break;
    default:
        Assert(false, UnitName, QStringLiteral("page %1 has no usage panel").arg(Page));
    }
    TUsagePanel* Panel = FPanels[size_t(Page)];
    Panel->BeginUpdate();
    // Total rows are left out, since ApplyPanelSettings has the panel show a sum of its own;
    // passing them would count the traffic twice.
    for (const TReportGroup& Group : Table.Groups)
        for (const TReportRow& Row : Group.Rows)
            if (!Row.IsTotal && !Row.Cells.empty())
                Panel->AddItem(CellText(Row.Cells[0]), Row.ShortTitle, Row.Holder.TotalIn,
                               Row.Holder.TotalOut, Row.Holder.DialupTime, Row.Holder);
    Panel->EndUpdate();
}

void TTotalsForm::ShowList(QTreeWidget* List, TListState& State)
{
    // The sorting is done on a copy. State.Table stays in the report's order, so rows that are
    // equal in the chosen column fall back to it and not to the previous sorting.
    TReportTable Table = State.Table;
    if (State.SortColumn >= 0)
        for (TReportGroup& Group : Table.Groups)
            SortReportRows(Group.Rows, State.SortColumn, State.Descending, State.LocaleText);
    const std::vector<bool> Numeric = NumberColumns(Table);
    // Off until the list is complete, so that it isn't painted half filled.
    List->setUpdatesEnabled(false);
    List->clear();
    List->setHeaderLabels(Table.Columns);
    AlignNumberColumns(List, Numeric);
    QFileIconProvider Icons;
    TColumnMeasure Measure(List);
    QFont Bold = List->font();
    Bold.setBold(true);
    // The rows go in a group at a time: tens of thousands of hours one by
    // one would each tell the view.
    QList<QTreeWidgetItem*> TopLevel, Captions;
    for (const TReportGroup& Group : Table.Groups) {
        QTreeWidgetItem* Parent = nullptr;
        if (!Group.Caption.isEmpty()) {
            Parent = new QTreeWidgetItem(QStringList{Group.Caption});
            // Enabled but not selectable: captions therefore don't turn up in selectedItems(), and
            // the handlers needn't tell them from rows.
            Parent->setFlags(Qt::ItemIsEnabled);
            SetRowFont(Parent, true);
            TopLevel << Parent;
            Captions << Parent;
        }
        QList<QTreeWidgetItem*> Rows;
        Rows.reserve(qsizetype(Group.Rows.size()));
        for (const TReportRow& Row : Group.Rows) {
            const QStringList Texts = RowTexts(Row);
            QTreeWidgetItem* Item = MakeRow(Row, Texts, Numeric);
            Measure.Add(Item, Texts, Row.IsTotal ? &Bold : nullptr, Parent ? 1 : 0);
            // The second column of the hourly list shows by its colour which kind of hour it is.
            if (List == FHourlyList && !Row.IsTotal && Row.Cells.size() > 1)
                Item->setBackground(1, StatusColor(Row.Status));
            if (List == FAppList && !Row.IsTotal && !Row.Cells.empty()) {
                // "Unknown" stands for the rows without a path.
                const QString Image = Row.Cells[0].NullInJson ? QString() : Row.Cells[0].Text;
                Item->setData(0, RoleImage, Image);
                if (!Image.isEmpty())
                    Item->setIcon(0, Icons.icon(QFileInfo(Image)));
            }
            Rows << Item;
        }
        // Without a caption the rows go to the top level, and ListTextTable then reads them there.
        if (Parent)
            Parent->addChildren(Rows);
        else
            TopLevel << Rows;
    }
    // From here on the list owns the items.
    List->addTopLevelItems(TopLevel);
    for (QTreeWidgetItem* Caption : std::as_const(Captions))
        Caption->setFirstColumnSpanned(true); // only an item in a list can span it

    // The root has no expanders to click on, so a group left closed would hide its rows for good.
    List->expandAll();
    // The arrow is a sign only, as Qt's sorting is switched off; the rows were put in order above.
    if (State.SortColumn >= 0) {
        List->header()->setSortIndicatorShown(true);
        List->header()->setSortIndicator(State.SortColumn, State.Descending ? Qt::DescendingOrder
                                                                            : Qt::AscendingOrder);
    }
    List->setUpdatesEnabled(true);
    // Kept for FitListColumns, which needs the widths again whenever the window changes its size.
    State.Widths = Measure.Widths();
    // The programs' icons beside their paths: the few rows are measured
    // whole.
    if (List == FAppList && !State.Widths.empty()) {
        List->resizeColumnToContents(0);
        State.Widths[0] = std::max(State.Widths[0], List->columnWidth(0));
    }
    FitColumns(List, State.Widths);
}

// A click on the same column turns the order round, another column starts ascending: clicks on 2,
// 2, 0 give ascending, descending, ascending.
void TTotalsForm::ListColumnClick(QTreeWidget* List, TListState& State, int Column)
{
    if (State.SortColumn == Column) {
        State.Descending = !State.Descending;
    } else {
        State.SortColumn = Column;
        State.Descending = false;
    }
    ShowList(List, State);
}

void TTotalsForm::RefreshGeneralPage()
{
    std::array<TUsageTotals, 2> Totals;
    {
        // The live connection: these totals include the unwritten buffer,
        // and the summary makes them quick.
        TDBLock Lock(FLiveDB);
        for (size_t P = 0; P < 2; ++P)
            Totals[P] = PaneTotals(FLiveDB, *FPanesUi[P].Mode, FSpecificUserName);
    }
    // The labels are set after the lock has been released, so the live connection is held for the
    // reading alone.
    for (size_t P = 0; P < 2; ++P) {
        const TUsageTotals& T = Totals[P];
        TPane& Pane = FPanesUi[P];
        Pane.Title->setText(PaneModeTitle(*Pane.Mode));
        Pane.Period->setText(T.PeriodName);
        Pane.Values[0]->setText(FormatVolume(T.DataIn));
        Pane.Values[1]->setText(FormatVolume(T.DataOut));
        Pane.Values[2]->setText(FormatVolume(T.DataIn + T.DataOut));
        Pane.Values[3]->setText(FormatDuration(T.Dialup));
    }
}

void TTotalsForm::BuildAtGlance()
{
    // Only the table is replaced. Sort column and direction stay in the state, so a refresh keeps
    // the order the user chose.
    FAtGlance.Table = ::BuildAtGlance(*FReadDB, TodayDayNumber(), Settings());
    ShowList(FAtGlanceList, FAtGlance);
}

void TTotalsForm::BuildDialupConnections()
{
    const QString Chosen = cmbDialup->currentData().toString();
    // Read before the box is emptied: if this throws, the old entries and the choice remain.
    const QStringList Names = DialupConnections(*FReadDB);
    cmbDialup->clear();
    cmbDialup->addItem(Tr("All Dial-up Connections"), QString());
    for (const QString& Name : Names)
        cmbDialup->addItem(Name, Name);
    // A name that is gone gives -1, and entry 0 stands for all connections; both end at 0.
    const int Index = cmbDialup->findData(Chosen);
    cmbDialup->setCurrentIndex(Index > 0 ? Index : 0);
}

void TTotalsForm::BuildDialupLog()
{
    TReportSettings S = Settings();
    S.UserName.clear(); // the log has no users
    FDialup.Table = ::BuildDialupLog(*FReadDB, cmbDialup->currentData().toString(), S);
    ShowList(FDialupList, FDialup);
}

void TTotalsForm::BuildHourlyReport()
{
    FHourly = ::BuildHourlyReport(*FReadDB, NowHourNumber(), Settings());
    // The list gets a copy of the table, while FHourly keeps the series and the days that
    // ShowHourlyChart needs.
    FHourlyState.Table = FHourly.Table;
    ShowList(FHourlyList, FHourlyState);
    ShowHourlyChart();
}

void TTotalsForm::ShowHourlyChart()
{
    // Newly loaded data is shown from the newest hour. FDayAxis->Clear sets the axis's offset to 0
    // as well, so the two agree.
    FHourlyChart->SetHistoryOffset(0);
    FHourlyChart->Load(FHourly.ChartIn, FHourly.ChartOut);
    FDayAxis->Clear();
    for (const int Day : FHourly.Days)
        FDayAxis->AddDay(Day);
}

void TTotalsForm::HourlySelectionChanged()
{
    const QList<QTreeWidgetItem*> Selected = FHourlyList->selectedItems();
    // With no row, several rows or a total row selected there is no single day to go to, and the
    // chart stays where it is.
    if (Selected.size() != 1 || Selected.first()->data(0, RoleIsTotal).toBool())
        return;
    const int Day = int(Selected.first()->data(0, RoleValue).toULongLong());
    // For the days 12, 11 and 10 and a row of day 11 there is one newer day: the axis moves by 1
    // and the chart by 24 hours.
    const int Offset = DaysNewerThan(FDayAxis->Dates(), Day);
    FDayAxis->SetOffSet(Offset);
    FHourlyChart->SetHistoryOffset(Offset * 24);
}

void TTotalsForm::BuildApplicationsReport()
{
    // The packet filter's counts since its last write go in first, through
    // the resident's connection; this window's own one then reads them.
    if (FHooks.FlushAppUsage)
        FHooks.FlushAppUsage();
    FApps.Table = ::BuildApplicationsReport(*FReadDB, Settings());
    ShowList(FAppList, FApps);
    // Emptying the list drops its selection without a signal, so the actions have to be updated by
    // hand.
    UpdateApplicationActions();
}

void TTotalsForm::UpdateApplicationActions()
{
    const QList<QTreeWidgetItem*> Selected = FAppList->selectedItems();
    bool SumSelected = false;
    for (const QTreeWidgetItem* Item : Selected)
        SumSelected = SumSelected || Item->data(0, RoleIsTotal).toBool();
    // A total row in the selection switches deleting off, as it is no application. The row without
    // a path can be deleted, but has no location to open.
    FActionDeleteApp->setEnabled(!Selected.isEmpty() && !SumSelected);
    // The count is tested before first() is called, which needs a list that isn't empty.
    FActionOpenAppLocation->setEnabled(Selected.size() == 1 && !SumSelected &&
                                       !Selected.first()->data(0, RoleImage).toString().isEmpty());
}

void TTotalsForm::acDeleteApplicationExecute()
{
    // The paths are copied out first, because BuildApplicationsReport clears the list and with it
    // the items the pointers refer to.
    QStringList Names;
    const QList<QTreeWidgetItem*> Selected = FAppList->selectedItems();
    for (auto It = Selected.rbegin(); It != Selected.rend(); ++It)
        if (!(*It)->data(0, RoleIsTotal).toBool())
            Names << (*It)->data(0, RoleImage).toString();
    if (Names.isEmpty())
        return;
    Guarded([this, &Names] {
        // Deleting writes: the resident's connection.
        DeleteApplications(FLiveDB, Names);
        BuildApplicationsReport();
    });
}

void TTotalsForm::acDeleteAllApplicationsExecute()
{
    Guarded([this] {
        ClearApplications(FLiveDB);
        BuildApplicationsReport();
    });
}

void TTotalsForm::acOpenApplicationLocationExecute()
{
    const QList<QTreeWidgetItem*> Selected = FAppList->selectedItems();
    if (Selected.size() != 1)
        return;
    const QString Image = Selected.first()->data(0, RoleImage).toString();
    // Opens the folder that holds the program, not the program itself.
    if (!Image.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(Image).absolutePath()));
}

// --- Reset ---------------------------------------------------------------------

void TTotalsForm::acResetExecute()
{
    if (ReadOnlyMode)
        return;
    // Copied before the check, since CheckAccessPassword may change the stored password; the
    // comparison below shows whether there is something to save.
    const QString Stored = OptionValues.UserPass;
    if (!CheckAccessPassword(this))
        return;
    if (!Confirm(this, ResetQuestion(FSpecificUserName)))
        return;
    Guarded([this, &Stored] {
        // An old stored password was replaced by a stronger hash on the way in.
        if (OptionValues.UserPass != Stored)
            WriteSettings();
        if (FHooks.SuspendSampling)
            FHooks.SuspendSampling(true);
        // Sampling resumes before the exception reaches Guarded; otherwise it would stand still as
        // long as the message box is open.
        try {
            ResetStatistics(FLiveDB, FSpecificUserName, FHooks.FlushBuffer);
        } catch (...) {
            if (FHooks.SuspendSampling)
                FHooks.SuspendSampling(false);
            throw;
        }
        if (FHooks.SuspendSampling)
            FHooks.SuspendSampling(false);
        FDialupList->clear();
        // Comes before the refresh, because BuildDialupLog reads the connection chosen in the box,
        // and that one may be gone after the reset.
        BuildDialupConnections();
        RefreshReports(false);
        BuildUsersMenu();
    });
}

// --- Backup and restore ------------------------------------------------------

QString BackupFilter()
{
    return QStringLiteral("XML %1 (*.xml)").arg(Tr("files"));
}

// The order matters: RestoreFilterIndex turns the position into the number by which RestoreFrom
// picks the kind of job.
QStringList RestoreFilters()
{
    return {BackupFilter(), QStringLiteral("DU Meter %1 (*.sqbackup)").arg(Tr("files")),
            QStringLiteral("NetMeter %1 (*.csv)").arg(Tr("files"))};
}

// Counts from 1, so the second filter, found at position 1, gives 2. The whole translated text is
// compared and has to be passed on unchanged from the dialog.
int RestoreFilterIndex(const QString& Filter)
{
    const int Index = int(RestoreFilters().indexOf(Filter));
    if (Index < 0)
        throw EAssertionFailed(QString::fromLatin1(UnitName),
                               QStringLiteral("unknown restore filter %1").arg(Filter));
    return Index + 1;
}

void TTotalsForm::acBackupExecute()
{
    if (ReadOnlyMode)
        return;
    TFileQuestion Question =
        TFileQuestion::Of(Tr("Backup"), OptionValues.ReportSaveFolder, {BackupFilter()});
    Question.DefaultSuffix = QStringLiteral("xml");
    const TFileAnswer Answer = UserPrompts().AskSaveFile(this, Question);
    if (Answer.FileName.isEmpty())
        return;
    Guarded([&] {
        // Cancelling is no error, so the exception ends here and Guarded shows nothing.
        try {
            BackupTo(Answer.FileName);
        } catch (const EUsageFileCancelled&) {
        }
    });
}

void TTotalsForm::BackupTo(const QString& FileName)
{
    // What the buffer holds goes into the record first.
    if (FHooks.FlushBuffer) {
        // Held only while the buffer is written; the long job below runs without the lock.
        TDBLock Lock(FLiveDB);
        FHooks.FlushBuffer();
    }
    // The name is taken beforehand, so that the job needs nothing of the live connection.
    const QString DBFile = FLiveDB.FileName();
    RunWithProgress(this, Tr("Saving the backup..."), [&](const TUsageFileProgress& Progress) {
        // A connection of the job's own, in one read transaction: the
        // sampling goes on writing through the resident's meanwhile.
        TDiskDB DB(DBFile, TOpenMode::omReadOnly);
        BackupToFile(DB, FileName, Progress);
    });
}

void TTotalsForm::acRestoreExecute()
{
    if (ReadOnlyMode)
        return;
    // Only the instance that writes the database may replace what is in it.
    if (FHooks.WriteProblem) {
        const QString Problem = FHooks.WriteProblem();
        if (!Problem.isEmpty()) {
            Tell(this, QMessageBox::Critical, Problem);
            return;
        }
    }
    const QString Stored = OptionValues.UserPass;
    if (!CheckAccessPassword(this))
        return;
    // A failure to save is shown, but the restore goes on.
    if (OptionValues.UserPass != Stored)
        Guarded([this] { WriteSettings(); });
    TFileQuestion Question = TFileQuestion::Of(Tr("Restore"), QString(), RestoreFilters());
    const TFileAnswer Answer = UserPrompts().AskOpenFile(this, Question);
    if (Answer.FileName.isEmpty())
        return;
    Guarded([&] {
        // An answer without a filter counts as the first one, the XML backup.
        const int Index = RestoreFilterIndex(Answer.Filter.isEmpty() ? RestoreFilters().first()
                                                                     : Answer.Filter);
        // Handlers are tried in order: cancelling is let go quietly first, and other errors are
        // then put into words by UsageFileErrorText and passed on to Guarded.
        try {
            RestoreFrom(Answer.FileName, Index);
        } catch (const EUsageFileCancelled&) {
        } catch (const Exception& E) {
            throw Exception(UsageFileErrorText(E));
        }
    });
}

void TTotalsForm::RestoreFrom(const QString& FileName, int FilterIndex)
{
    Assert(FilterIndex >= 1 && FilterIndex <= 3, UnitName,
           QStringLiteral("unknown restore filter %1").arg(FilterIndex));
    TDiskDB& DB = FLiveDB;
    if (FilterIndex == 1) {
        ReplaceRecord(Tr("Restoring the backup..."), [&](const TUsageFileProgress& Progress) {
            RestoreFromBackup(DB, FileName, Progress);
        });
        return;
    }
    QString User;
    {
        // The block ends the lock before ReplaceRecord starts, which locks the same connection
        // itself and then runs the long job.
        TDBLock Lock(DB);
        User = DB.GetCurrentUserName();
    }
    const TImportKind Kind = FilterIndex == 2 ? TImportKind::ikHourStamp : TImportKind::ikDailyCSV;
    const QLocale Locale;
    ReplaceRecord(Tr("Importing..."), [&](const TUsageFileProgress& Progress) {
        ImportUsageFile(DB, FileName, Kind, User, Locale, Progress);
    });
}

void TTotalsForm::ReplaceRecord(const QString& Label,
                                const std::function<void(const TUsageFileProgress&)>& Job)
{
    // Asked here as well, since the answer may have changed while the dialogs were open. It comes
    // before anything is suspended, so a refusal leaves nothing to undo.
    if (FHooks.WriteProblem) {
        const QString Problem = FHooks.WriteProblem();
        if (!Problem.isEmpty())
            throw Exception(Problem);
    }
    if (FHooks.SuspendSampling)
        FHooks.SuspendSampling(true);
    // The timer would otherwise read totals from the live connection while the job is replacing
    // what is in it.
    if (FTimer)
        FTimer->stop();
    // Runs on each way out, an exception included. It lasts to the end of the method, so timer and
    // sampling also rest while the pages are loaded again.
    const auto Resume = qScopeGuard([this] {
        if (FTimer)
            FTimer->start();
        if (FHooks.SuspendSampling)
            FHooks.SuspendSampling(false);
    });
    // The buffer is written first: its minutes are then in the record that
    // the file replaces or adds to, and nothing is lost if the job fails.
    if (FHooks.FlushBuffer) {
        TDBLock Lock(FLiveDB);
        FHooks.FlushBuffer();
    }
    RunWithProgress(this, Label, Job);
    FDialupList->clear();
    BuildDialupConnections();
    BuildUsersMenu();
    RefreshReports(false);
}

// --- Export --------------------------------------------------------------------

TFileQuestion TTotalsForm::ExportFileQuestion() const
{
    return ExportQuestion(QStringLiteral("%1 %2").arg(Tr("Export"), windowTitle()),
                          OptionValues.ReportSaveFolder, OptionValues.ReportSaveFormat);
}

void TTotalsForm::acExportExecute()
{
    if (CurrentList() == nullptr) {
        Tell(this, QMessageBox::Information,
             Tr("Please select a hourly, daily, weekly, monthly or custom report"));
        return;
    }
    const TFileAnswer Answer = UserPrompts().AskSaveFile(this, ExportFileQuestion());
    if (Answer.FileName.isEmpty())
        return;
    const QString FileName = Answer.FileName;
    // A filter that isn't known gives 0 and is taken as the first format, HTML.
    int Index = ExportFilterIndex(Answer.Filter);
    if (Index == 0)
        Index = 1;
    // Folder and format are remembered before the unit is asked for, so they stay even if that
    // question is cancelled.
    OptionValues.ReportSaveFolder = QFileInfo(FileName).absolutePath();
    OptionValues.ReportSaveFormat = Index;
    const std::optional<bool> Bytes = AskExportVolumeUnit(this);
    if (!Bytes)
        return;
    Guarded([&] { ExportCurrentReport(FileName, Index, *Bytes); });
}

void TTotalsForm::ExportCurrentReport(const QString& FileName, int FilterIndex, bool Bytes)
{
    // Checked at the start, so that CSV is the one format left for the switch's default branch.
    Assert(!ExportSuffix(FilterIndex).isEmpty(), UnitName,
           QStringLiteral("unknown export format %1").arg(FilterIndex));
    const int Page = CurrentPage();
    Assert(CurrentList() != nullptr, UnitName,
           QStringLiteral("page %1 has no table to export").arg(Page));
    const QString Title = QStringLiteral("Tallbex ") + windowTitle();
    TTextTable Table;
    {
        // The scope exists only for an export in bytes. While it lives the page is shown again
        // with plain numbers, and the cells are read off as text; the second ShowPage has to wait
        // until the scope has ended.
        std::optional<TPlainNumbersScope> Plain;
        if (Bytes) {
            Plain.emplace();
            ShowPage(Page);
        }
        Table = CurrentTextTable();
    }
    if (Bytes)
        ShowPage(Page); // formatted again, whatever the writing does
    switch (FilterIndex) {
    case 1:
        SaveListViewAsHTML(Table, FileName, Title);
        break;
    case 2:
        SaveListViewAsText(Table, FileName, Title);
        break;
    default:
        SaveListViewAsCSV(Table, FileName, Title);
        break;
    }
}

TTextTable TTotalsForm::CurrentTextTable() const
{
    const int Page = CurrentPage();
    if (IsDayBasedPage(Page))
        return FPanels[size_t(Page)]->TextTable();
    // The rows are taken as shown, in the order the user sorted them. The page must have a list,
    // which ExportCurrentReport has checked.
    return ListTextTable(CurrentList());
}

// Three answers in one: nothing for a cancelled export, false for automatic units and true for
// bytes. The caller has to test that there is a value before using it.
std::optional<bool> AskExportVolumeUnit(QWidget* Parent)
{
    QDialog Dialog(Parent);
    Dialog.setWindowTitle(Tr("Export"));
    auto* Layout = new QVBoxLayout(&Dialog);
    auto* Group = new QGroupBox(Tr("Volume unit"));
    auto* GroupLayout = new QVBoxLayout(Group);
    auto* Automatic = new QRadioButton(Tr("Automatic"));
    // The unit's word starts a line here: "Bytes", not the unit's "bytes".
    QString BytesText = Tr("Bytes");
    // A translation might be empty, and then there is no first letter to change.
    if (!BytesText.isEmpty())
        BytesText[0] = BytesText[0].toUpper();
    auto* Byte = new QRadioButton(BytesText);
    Byte->setObjectName(QStringLiteral("Byte"));
    Automatic->setChecked(true);
    GroupLayout->addWidget(Automatic);
    GroupLayout->addWidget(Byte);
    Layout->addWidget(Group);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
    QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Layout->addWidget(Buttons);
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    // Cancel, Escape or closing the window: no export.
    if (Dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return Byte->isChecked();
}
