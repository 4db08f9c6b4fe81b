/*
 * Shows the system's network connections in a sortable list that can be copied, saved to a file
 * and used to terminate the process behind a row. RefreshList reads on a worker thread into
 * FReadRows and FReadPidFds; a queued notice then moves both into FRows and FPidFds on the
 * window's thread and calls Fill, which sorts the rows and rebuilds the list. Sorting and saving
 * work from FRows without another read. Each process gets a descriptor during the read, and
 * TerminateSelected signals through that instead of the bare process number. The worker has to be
 * joined before its two result members are touched outside the notice.
 */
#include "shell/NetStatWindow.h"

#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "reports/TableExport.h"
#include "shell/ThemeIcons.h"
#include "shell/ToolWindows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Serves both as the window's object name and as the key its column widths are stored under.
const QString WindowName = QStringLiteral("TNetStatForm");

// The values index the cells of a row, WidestSample and FUserWidth, so a column added or moved
// here has to change in WidestSample and in the row's cells as well. FitWindowToColumns also
// relies on ncSent being the last one.
enum TNetStatColumn
{
    ncApplication,
    ncProtocol,
    ncLocal,
    ncRemote,
    ncState,
    ncReceived,
    ncSent,
    ncCount
};

// The room each column has before the list is read: an IPv6 address of eight
// groups with the highest port, the longest TCP state, a volume of four
// figures. A list with wider texts widens its columns.
const char* const WidestSample[ncCount] = {"System-process-name",
                                           "TCP",
                                           "[2001:db8:85a3:1234:5678:8a2e:370:7334]:65535",
                                           "[2001:db8:85a3:1234:5678:8a2e:370:7334]:65535",
                                           "ESTABLISHED",
                                           "1023.99 MB",
                                           "1023.99 MB"};

// A pidfd stays tied to the process it was opened for, so a signal sent through it cannot reach a
// later process that was given the same number. Returns -1 when the kernel refuses, for instance
// because the process has already ended.
int OpenPidFd(std::uint32_t Pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(Pid), 0));
}

std::vector<TNetStatRow> ReadSystemList(const TNetStatOptions& Options,
                                        const TNameResolver& Resolver)
{
    return ReadNetStat(Options, Resolver);
}

// What the list shows of a row: the ends as "address:port".
QStringList ShownCells(const TNetStatRow& Row)
{
    QStringList Cells = Row.Cells();
    Cells[ncLocal] = ConnectionEndText(Cells[ncLocal]);
    Cells[ncRemote] = ConnectionEndText(Cells[ncRemote]);
    return Cells;
}

// The room a cell of Text takes in List: the text and the item's margins on
// both sides, as the style lays them out.
int CellWidth(const QTreeWidget& List, const QString& Text)
{
    // Mirrors the gap Qt's styles leave beside an item's text: the focus frame's margin plus one
    // pixel. With a margin of 2 a cell is its text plus 6 pixels wide.
    const int Margin = List.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &List) + 1;
    return List.fontMetrics().horizontalAdvance(Text) + 2 * Margin;
}

} // namespace

QString ConnectionEndText(const QString& RowText)
{
    const qsizetype Split = RowText.lastIndexOf(QStringLiteral(": "));
    if (Split < 0)
        return RowText;
    QString Host = RowText.left(Split);
    // A host name never holds a colon: an IPv6 address without its brackets.
    if (Host.contains(u':') && !Host.startsWith(u'['))
        Host = u'[' + Host + u']';
    return Host + u':' + RowText.mid(Split + 2);
}

// An empty result means there is nothing to tell, and the window then makes no label. Otherwise
// FilterAvailable decides between advice the user can follow and a plain statement that tracking
// cannot be had here.
QString AppTrackingNote(bool IgnoreLAN, bool CaptureActive, bool FilterAvailable)
{
    if (IgnoreLAN || CaptureActive)
        return QString();
    return FilterAvailable ? Tr("To enable application usage tracking you need to turn the Ignore "
                                "LAN traffic option on.")
                           : Tr("Usage per application is not tracked: it needs leaving out LAN "
                                "traffic, which is not available on this system.");
}

// An empty Reader falls back to ReadSystemList. Nothing is read yet: the first read starts in
// showEvent, so the list is empty and its actions disabled until then.
TNetStatForm::TNetStatForm(QWidget* Parent, const QString& Note, TNetStatReader Reader)
    : QWidget(Parent, Qt::Window), FReader(Reader ? std::move(Reader) : ReadSystemList)
{
    setObjectName(WindowName);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("Tallbex Connections"));
    // Looked up once; every refresh passes this copy on to the reader.
    FHostName = LocalComputerName();
    auto* Layout = new QVBoxLayout(this);
    auto* Tools = new QToolBar(this);
    UseTextBesideIcons(*Tools);
    QAction* Refresh = Tools->addAction(ThemeIcon("view-refresh", QStyle::SP_BrowserReload),
                                        Tr("&Refresh"), this, &TNetStatForm::RefreshList);
    Refresh->setToolTip(Tr("Refresh View"));
    FSave = Tools->addAction(
        ThemeIcon("document-save", QStyle::SP_DialogSaveButton), Tr("&Save"), this, [this] {
            const TFileAnswer Answer = UserPrompts().AskSaveFile(
                this, ExportQuestion(windowTitle(), OptionValues.ReportSaveFolder,
                                     OptionValues.ReportSaveFormat));
            if (Answer.FileName.isEmpty())
                return;
            // The dialog's filters count from 1 and SaveTo's from 0: index 3 gives 2. The max
            // turns an index of 0 or below into the first format.
            SaveTo(Answer.FileName, std::max(ExportFilterIndex(Answer.Filter), 1) - 1);
        });
    FSave->setToolTip(Tr("Save to File"));
    FCopyAll =
        Tools->addAction(ThemeIcon("edit-copy", QStyle::SP_FileDialogContentsView), Tr("&Copy All"),
                         this, [this] { QApplication::clipboard()->setText(TreeText(*FList)); });
    FCopyAll->setToolTip(Tr("Copy All Lines to Clipboard"));
    Layout->addWidget(Tools);

    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("ListView"));
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->setAllColumnsShowFocus(true);
    FList->setHeaderLabels(NetStatColumns());
    FList->header()->setSectionsClickable(true);
    FList->header()->setSortIndicatorShown(true);
    // The tree's own sorting stays off. A click reorders FRows through SortBy, which keeps a saved
    // file in the order shown.
    connect(FList->header(), &QHeaderView::sectionClicked, this, &TNetStatForm::SortBy);
    FCopyRow = new QAction(ThemeIcon("edit-copy", QStyle::SP_FileDialogContentsView),
                           Tr("&Copy Row"), FList);
    connect(FCopyRow, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(TreeRowText(*FList)); });
    FTerminate = new QAction(ThemeIcon("process-stop", QStyle::SP_BrowserStop),
                             Tr("&Terminate Application"), FList);
    connect(FTerminate, &QAction::triggered, this, &TNetStatForm::TerminateSelected);
    FList->addAction(FCopyRow);
    FList->addAction(FTerminate);
    FList->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(FList, &QTreeWidget::currentItemChanged, this, &TNetStatForm::UpdateActions);
    // Room for the widest texts from the start; widths stored by an earlier
    // window only where they are wider.
    FUserWidth.assign(ncCount, false);
    // Sums the sample widths only, before stored widths are applied, for the window's starting
    // width further down.
    int ListWidth = 0;
    for (int Column = 0; Column < ncCount; ++Column) {
        const int Width = std::max(CellWidth(*FList, QString::fromLatin1(WidestSample[Column])),
                                   FList->header()->sectionSizeHint(Column));
        FList->setColumnWidth(Column, Width);
        ListWidth += Width;
    }
    std::vector<int> Defaults(ncCount);
    for (int Column = 0; Column < ncCount; ++Column)
        Defaults[size_t(Column)] = FList->columnWidth(Column);
    RestoreColumnWidths(*FList, WindowName);
    for (int Column = 0; Column < ncCount; ++Column)
        FList->setColumnWidth(Column,
                              std::max(FList->columnWidth(Column), Defaults[size_t(Column)]));
    // Connected after the widths above are set, so that these do not count as the user's choice.
    // FFitting shuts out the changes FitColumns makes itself; a column marked here is left alone
    // by it from then on.
    connect(FList->header(), &QHeaderView::sectionResized, this, [this](int Column) {
        if (!FFitting && Column >= 0 && Column < ncCount)
            FUserWidth[size_t(Column)] = true;
    });
    Layout->addWidget(FList, 1);

    const auto Box = [this, Layout](const char* Caption, const char* Name, bool Value) {
        auto* Check = new QCheckBox(Tr(Caption), this);
        Check->setObjectName(QString::fromLatin1(Name));
        Check->setChecked(Value);
        // The clicked signal comes from the user's action and not from setChecked, so restoring
        // the stored value above starts no read.
        connect(Check, &QCheckBox::clicked, this, &TNetStatForm::RefreshList);
        Layout->addWidget(Check);
        return Check;
    };
    FResolve = Box("Resolve Addresses to Host Names", "cbResolveAddresses",
                   OptionValues.NetStatResolveHost);
    FOnlyEstablished = Box("Only Established Connections", "cbOnlyEstablished",
                           OptionValues.NetStatOnlyEstablished);
    FAutoRefresh = Box("Automatic Refresh", "cbAutoRefresh", OptionValues.NetStatAutoRefresh);
    if (!Note.isEmpty()) {
        auto* Label = new QLabel(Note, this);
        Label->setObjectName(QStringLiteral("lblAppTrackingUnavailable"));
        Label->setWordWrap(true);
        Layout->addWidget(Label);
    }
    FTimer = new QTimer(this);
    // The timer runs whether or not the box is ticked; each tick, five seconds apart, looks at the
    // box, so ticking it needs no start or stop.
    FTimer->setInterval(5000);
    // A refresh still running makes the tick wait for the next one.
    connect(FTimer, &QTimer::timeout, this, [this] {
        if (FAutoRefresh->isChecked() && !FRefreshing)
            RefreshList();
    });
    FTimer->start();
    // Wide enough for every column without scrolling, where the screen is.
    const int Frame = 2 * FList->frameWidth() +
                      FList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FList) +
                      Layout->contentsMargins().left() + Layout->contentsMargins().right();
    int Width = ListWidth + Frame;
    // At most nine tenths of the usable screen: 1728 pixels on a screen 1920 wide.
    if (const QScreen* Screen = screen())
        Width = std::min(Width, Screen->availableGeometry().width() * 9 / 10);
    resize(std::max(Width, sizeHint().width()), fontMetrics().height() * 32);
    UpdateActions();
}

// The join has to come first: until then the worker may still write to the members closed and
// freed below. A notice still queued is dropped by Qt with this object, so descriptors it would
// have handed over are closed here from FReadPidFds.
TNetStatForm::~TNetStatForm()
{
    // A read in progress stops looking names up; what it read is dropped.
    FWorker.Join();
    for (const int Fd : std::as_const(FReadPidFds))
        if (Fd >= 0)
            ::close(Fd);
    // The list still signals while it is destroyed, after this part is gone.
    disconnect(FList, nullptr, this, nullptr);
    ClosePidFds();
}

// An entry of -1 records a failed open and has nothing to close. Clearing the map keeps a closed
// number, which the system may hand out again, from being signalled or closed a second time.
void TNetStatForm::ClosePidFds()
{
    for (const int Fd : std::as_const(FPidFds))
        if (Fd >= 0)
            ::close(Fd);
    FPidFds.clear();
}

QMessageBox* TNetStatForm::Message() const
{
    return findChild<QMessageBox*>(QStringLiteral("NetStatMessage"));
}

void TNetStatForm::ShowError(const QString& Text)
{
    // One message at a time: a new error replaces the one still open. With none open this deletes
    // a null pointer, which does nothing.
    delete Message();
    auto* Box = new QMessageBox(QMessageBox::Critical, windowTitle(), Text, QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("NetStatMessage"));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // Unlike exec, open returns at once, so a caller such as TerminateSelected goes on to its
    // refresh while the message is up.
    Box->open();
}

void TNetStatForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    RefreshList();
}

// Requests made during a read are merged: three clicks while one runs lead to a single further
// read, started when its result has been shown. That read takes the boxes as they stand then.
void TNetStatForm::RefreshList()
{
    if (FRefreshing) {
        FRefreshAgain = true;
        return;
    }
    FRefreshing = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    TNetStatOptions Options;
    // The boxes are read here, on the window's thread, and copied into the job, because the worker
    // must not touch widgets.
    Options.Resolve = FResolve->isChecked();
    Options.OnlyEstablished = FOnlyEstablished->isChecked();
    Options.HostName = FHostName;
    // The worker fills FReadRows and FReadPidFds, which this thread leaves
    // alone until the worker's notice arrives (or the worker is joined).
    FWorker.Start([this, Options](const std::atomic<bool>& Cancelled) {
        // After a cancel the remaining names come back empty without a lookup, which shortens the
        // wait in the destructor's join.
        const TNameResolver Resolver = [&Cancelled](const TIPAddr& Addr) {
            return Cancelled ? QString() : ReverseLookup(Addr);
        };
        FReadRows = FReader(Options, Resolver);
        // One descriptor per process, however many connections it has. A failed open is stored as
        // -1, so the process's other rows do not try again; Pid 0 gets no entry.
        for (const TNetStatRow& Row : FReadRows)
            if (Row.Pid != 0 && !FReadPidFds.contains(Row.Pid) && !Cancelled)
                FReadPidFds.insert(Row.Pid, OpenPidFd(Row.Pid));
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The old descriptors must be closed before the map is replaced, or they would
                // leak with every refresh.
                ClosePidFds();
                // The exchange leaves the worker's map empty, so the destructor cannot close these
                // descriptors again and the next read opens its own.
                FPidFds = std::exchange(FReadPidFds, {});
                FRows = std::exchange(FReadRows, {});
                // Cleared before Fill and Refreshed, so a slot on that signal can start a new read
                // directly.
                FRefreshing = false;
                QApplication::restoreOverrideCursor();
                Fill();
                Q_EMIT Refreshed();
                if (std::exchange(FRefreshAgain, false))
                    RefreshList();
            },
            Qt::QueuedConnection);
    });
}

void TNetStatForm::Fill()
{
    // Sorts FRows itself, not a copy; SaveTo later writes the rows in this order.
    SortNetStatRows(FRows, FColumn, FAscending, FResolve->isChecked());
    // Painting is held back until the columns are fitted, or the list would flicker empty at each
    // refresh.
    FList->setUpdatesEnabled(false);
    FList->clear();
    QList<QTreeWidgetItem*> Items;
    Items.reserve(static_cast<qsizetype>(FRows.size()));
    for (const TNetStatRow& Row : FRows) {
        const QStringList Cells = ShownCells(Row);
        auto* Item = new QTreeWidgetItem(Cells);
        // The process number is the key into FPidFds, by which UpdateActions and TerminateSelected
        // find the row's descriptor.
        Item->setData(0, Qt::UserRole, Row.Pid);
        Item->setToolTip(ncApplication, Row.ApplicationPath);
        // Whole in the tooltip where the user made the column narrower.
        Item->setToolTip(ncLocal, Cells[ncLocal]);
        Item->setToolTip(ncRemote, Cells[ncRemote]);
        Items << Item;
    }
    FList->addTopLevelItems(Items);
    FList->header()->setSortIndicator(FColumn,
                                      FAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    FitColumns();
    FList->setUpdatesEnabled(true);
    UpdateActions();
    // The first list a window shows decides its width: wide enough for every
    // column where the screen allows. Later lists leave the user's width.
    if (std::exchange(FFirstFill, false))
        FitWindowToColumns();
}

// Only ever widens the window. It needs the widths FitColumns has just settled, so Fill calls that
// first.
void TNetStatForm::FitWindowToColumns()
{
    // The last column stretches over the rest: its own room is its sample's.
    int Columns = CellWidth(*FList, QString::fromLatin1(WidestSample[ncSent]));
    for (int Column = 0; Column < ncSent; ++Column)
        Columns += FList->columnWidth(Column);
    // Everything beside the viewport: margins, frame and a visible scroll bar. A hidden bar's room
    // is added, so that its later appearance does not cover a column: 1000 wide with a viewport of
    // 980 and a bar of 16 gives 36.
    int Around = width() - FList->viewport()->width();
    if (!FList->verticalScrollBar()->isVisible())
        Around += FList->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FList);
    int Width = Columns + Around;
    if (const QScreen* Screen = screen())
        Width = std::min(Width, Screen->availableGeometry().width() * 9 / 10);
    if (Width > width())
        resize(Width, height());
}

void TNetStatForm::FitColumns()
{
    // Wider where the content needs it, never narrower: a list refreshed
    // every few seconds keeps its columns in place.
    FFitting = true;
    for (int Column = 0; Column < ncCount; ++Column) {
        if (FUserWidth[size_t(Column)])
            continue;
        const int Width = FList->columnWidth(Column);
        // This can also shrink the column, hence the check after it: from 120 to a content of 90
        // goes back to 120, while a content of 150 stays.
        FList->resizeColumnToContents(Column);
        if (FList->columnWidth(Column) < Width)
            FList->setColumnWidth(Column, Width);
    }
    FFitting = false;
}

void TNetStatForm::SortBy(int Column)
{
    // A click on the sorted column turns the order round; another column starts ascending. This
    // must run before FColumn is overwritten, as it compares with the old column.
    FAscending = Column != FColumn || !FAscending;
    FColumn = Column;
    Fill();
}

void TNetStatForm::UpdateActions()
{
    const bool Rows = FList->topLevelItemCount() > 0;
    FSave->setEnabled(Rows);
    FCopyAll->setEnabled(Rows);
    const QTreeWidgetItem* Item = FList->currentItem();
    FCopyRow->setEnabled(Item != nullptr);
    const std::uint32_t Pid = Item ? Item->data(0, Qt::UserRole).toUInt() : 0;
    // A process without an entry reads as -1, so rows with Pid 0 or a failed open never offer
    // termination.
    FTerminate->setEnabled(Item != nullptr && FPidFds.value(Pid, -1) >= 0 &&
                           CanTerminateProcess(Pid));
}

void TNetStatForm::TerminateSelected()
{
    const QTreeWidgetItem* Item = FList->currentItem();
    if (!Item)
        return;
    const std::uint32_t Pid = Item->data(0, Qt::UserRole).toUInt();
    const int Fd = FPidFds.value(Pid, -1);
    // Checked again although UpdateActions disables the action on the same terms, since the answer
    // may have changed since then.
    if (Fd < 0 || !CanTerminateProcess(Pid)) {
        ShowError(Tr("This process cannot be terminated"));
    } else if (::syscall(SYS_pidfd_send_signal, Fd, SIGTERM, nullptr, 0) != 0) {
        // ESRCH: it ended by itself meanwhile; EPERM: another user's.
        ShowError(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Runs after a failure too, as the process may be gone. SIGTERM only asks a process to end, so
    // it can still be in the next list.
    RefreshList();
}

// Filter counts from 0: HTML, text, CSV. On an export error the message is shown, the result is
// false and the remembered folder and format stay as they were.
bool TNetStatForm::SaveTo(const QString& FileName, int Filter)
{
    const QString Title = QStringLiteral("%1 at %2")
                              .arg(windowTitle(), QLocale().toString(QDateTime::currentDateTime(),
                                                                     QLocale::ShortFormat));
    // Built from FRows and not from the list's items, so the ends need the same conversion
    // ShownCells gives them.
    TTextTable Table = NetStatTextTable(FRows);
    for (QStringList& Cells : Table.Rows) {
        Cells[ncLocal] = ConnectionEndText(Cells[ncLocal]);
        Cells[ncRemote] = ConnectionEndText(Cells[ncRemote]);
    }
    try {
        switch (Filter) {
        case 0:
            SaveListViewAsHTML(Table, FileName, Title);
            break;
        case 1:
            SaveListViewAsText(Table, FileName, Title);
            break;
        case 2:
            SaveListViewAsCSV(Table, FileName, Title);
            break;
        default:
            throw EAssertionFailed(QStringLiteral("netstat"),
                                   QStringLiteral("unknown save filter %1").arg(Filter));
        }
    } catch (const Exception& E) {
        ShowError(E.Message());
        return false;
    }
    OptionValues.ReportSaveFolder = QFileInfo(FileName).absolutePath();
    // Stored counting from 1, as the save dialog does: CSV, filter 2, is kept as 3.
    OptionValues.ReportSaveFormat = Filter + 1;
    return true;
}

// Widths and boxes are stored on closing, not in the destructor; a window deleted without being
// closed leaves the options untouched.
void TNetStatForm::closeEvent(QCloseEvent* Event)
{
    SaveColumnWidths(*FList, WindowName);
    OptionValues.NetStatResolveHost = FResolve->isChecked();
    OptionValues.NetStatOnlyEstablished = FOnlyEstablished->isChecked();
    OptionValues.NetStatAutoRefresh = FAutoRefresh->isChecked();
    // The busy cursor belongs to the whole application and would outlast the window if the read's
    // notice, which normally restores it, is dropped.
    if (FRefreshing)
        QApplication::restoreOverrideCursor();
    Event->accept();
}
