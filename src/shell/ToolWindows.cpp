/*
 * Runs ping and trace route in windows that list results row by row, and holds helpers for
 * exporting and copying lists and remembering their column widths. A start copies the settings
 * into plain fields; a worker thread then does the requests and posts the rows and the end of the
 * run to the window's event queue. Widgets are touched only in the window's own thread, and a run
 * number lets calls left over from a stopped run be ignored. Closing stops the run, then writes
 * settings and column widths into the global option values.
 */
#include "shell/ToolWindows.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "reports/TableExport.h"
#include "shell/ThemeIcons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Gives, say, "TPingForm.ListView.Column-2". Widths are saved and restored under this key, so a
// changed window or list name loses the stored ones.
QString ColumnKey(const QString& Window, const QTreeWidget& List, int Column)
{
    return QStringLiteral("%1.%2.Column-%3").arg(Window, List.objectName()).arg(Column);
}

// Blank parts are dropped and at most ten hosts are kept: "a, ,b" gives a and b. Repeated hosts
// are not removed.
QStringList SplitHosts(const QString& Stored)
{
    QStringList Hosts;
    for (const QString& Host : Stored.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!Host.trimmed().isEmpty())
            Hosts << Host.trimmed();
    return Hosts.mid(0, 10);
}

QString Milliseconds(std::optional<std::uint32_t> Value)
{
    return Value ? QStringLiteral("%1 %2").arg(*Value).arg(Tr("ms")) : QString();
}

// A whole number as it is, else one decimal: "1", "1.5".
QString Number(double Value)
{
    return Value == std::floor(Value) ? QString::number(static_cast<qint64>(Value))
                                      : QString::number(Value, 'f', 1);
}

} // namespace

void TPingTally::Add(std::optional<std::uint32_t> RoundTripTime)
{
    ++Sent;
    // No time means no reply: the request counts as sent, and the gap between Sent and Received is
    // the loss.
    if (!RoundTripTime)
        return;
    // The first reply sets both Min and Max, so Received may go up only after these two lines.
    Min = Received == 0 ? *RoundTripTime : std::min(Min, *RoundTripTime);
    Max = Received == 0 ? *RoundTripTime : std::max(Max, *RoundTripTime);
    Total += *RoundTripTime;
    ++Received;
}

QString PingSummaryText(const TPingTally& Tally)
{
    // Nothing sent gives an empty text and avoids the division by zero below.
    if (Tally.Sent == 0)
        return QString();
    const int Lost = Tally.Sent - Tally.Received;
    // Rounded to the nearest whole: 1 lost of 3 is 33.3, so 33; 2 of 3 is 66.7, so 67.
    const int LossPercent = static_cast<int>(std::lround(100.0 * Lost / Tally.Sent));
    QString Text =
        FormatItem("%d sent, %d received, %d%% loss", Tally.Sent, Tally.Received, LossPercent);
    // Without a reply there is nothing to divide the total by. Replies of 10, 11 and 14 ms total
    // 35 and read 10/11.7/14.
    if (Tally.Received > 0)
        Text += QStringLiteral(", ") +
                FormatItem("round trip min/avg/max %s/%s/%s ms", QString::number(Tally.Min),
                           Number(static_cast<double>(Tally.Total) / Tally.Received),
                           QString::number(Tally.Max));
    return Text;
}

// The order is fixed: a filter index of 1 to 3 is the position in this list plus one, and
// ExportSuffix numbers the formats the same way.
QStringList ExportFilters()
{
    return {QStringLiteral("HTML (*.htm)"), Tr("Plain text") + QStringLiteral(" (*.txt)"),
            QStringLiteral("CSV (*.csv)")};
}

int ExportFilterIndex(const QString& NameFilter)
{
    // By the pattern: the caption of the plain-text filter is translated.
    static const QRegularExpression Pattern(QStringLiteral("\\(\\*\\.(\\w+)\\)"));
    const QRegularExpressionMatch Match = Pattern.match(NameFilter);
    if (!Match.hasMatch())
        return 0;
    const QString Suffix = Match.captured(1);
    // "CSV (*.csv)" captures csv, which ExportSuffix gives for 3. An unknown suffix ends as 0, for
    // which ExportSuffix is empty.
    for (int Index = 1; Index <= 3; ++Index)
        if (ExportSuffix(Index) == Suffix)
            return Index;
    return 0;
}

QString ExportSuffix(int FilterIndex)
{
    switch (FilterIndex) {
    case 1:
        return QStringLiteral("htm");
    case 2:
        return QStringLiteral("txt");
    case 3:
        return QStringLiteral("csv");
    default:
        return QString();
    }
}

TFileQuestion ExportQuestion(const QString& Title, const QString& Folder, int FilterIndex)
{
    TFileQuestion Question;
    Question.Title = Title;
    Question.Folder = Folder;
    Question.Filters = ExportFilters();
    // An index outside 1 to 3 has no suffix and becomes 1, so at() stays within the list; 3 takes
    // position 2, the CSV filter.
    const int Index = ExportSuffix(FilterIndex).isEmpty() ? 1 : FilterIndex;
    Question.Filter = Question.Filters.at(Index - 1);
    Question.DefaultSuffix = ExportSuffix(Index);
    Question.SuffixOfFilter = [](const QString& Filter) {
        return ExportSuffix(ExportFilterIndex(Filter));
    };
    return Question;
}

void RestoreColumnWidths(QTreeWidget& List, const QString& Window)
{
    for (int Column = 0; Column < List.columnCount(); ++Column) {
        const int Width = OptionValues.ColumnLayouts.value(ColumnKey(Window, List, Column), 0);
        if (Width > 0)
            List.setColumnWidth(Column, Width);
    }
}

void SaveColumnWidths(const QTreeWidget& List, const QString& Window)
{
    for (int Column = 0; Column < List.columnCount(); ++Column)
        OptionValues.ColumnLayouts.insert(ColumnKey(Window, List, Column),
                                          List.columnWidth(Column));
}

QString TreeRowText(const QTreeWidget& List)
{
    const QTreeWidgetItem* Item = List.currentItem();
    if (!Item)
        return QString();
    QStringList Cells;
    for (int Column = 0; Column < List.columnCount(); ++Column)
        Cells << Item->text(Column);
    return Cells.join(QLatin1Char('\t'));
}

QString TreeText(const QTreeWidget& List)
{
    TTextTable Table;
    for (int Column = 0; Column < List.columnCount(); ++Column)
        Table.Columns << List.headerItem()->text(Column);
    // Only top-level rows are read; items nested under them would be left out.
    for (int Row = 0; Row < List.topLevelItemCount(); ++Row) {
        QStringList Cells;
        for (int Column = 0; Column < List.columnCount(); ++Column)
            Cells << List.topLevelItem(Row)->text(Column);
        Table.Rows << Cells;
    }
    return ListViewToText(Table);
}

void AddCopyActions(QTreeWidget& List)
{
    auto* CopyRow = new QAction(Tr("&Copy Row"), &List);
    auto* CopyAll = new QAction(Tr("&Copy All"), &List);
    // The list is the context of the connections and the parent of the actions, so both end with
    // it and the captured reference does not outlive it.
    QObject::connect(CopyRow, &QAction::triggered, &List,
                     [&List] { QApplication::clipboard()->setText(TreeRowText(List)); });
    QObject::connect(CopyAll, &QAction::triggered, &List,
                     [&List] { QApplication::clipboard()->setText(TreeText(List)); });
    List.addAction(CopyRow);
    List.addAction(CopyAll);
    // The actions are enabled when the menu opens: following the list's own
    // signals would run while the list is being destroyed.
    List.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&List, &QWidget::customContextMenuRequested, &List,
                     [&List, CopyRow, CopyAll](const QPoint& At) {
                         CopyRow->setEnabled(List.currentItem() != nullptr);
                         CopyAll->setEnabled(List.topLevelItemCount() > 0);
                         // The position comes in viewport coordinates, which start below the
                         // header, so it is mapped from the viewport and not from the list.
                         QMenu::exec(List.actions(), List.viewport()->mapToGlobal(At));
                     });
}

// TIcmpToolForm

TIcmpToolForm::TIcmpToolForm(const QString& Name, const QString& Title, const QString& Description,
                             const QStringList& Columns, const QString& StoredHosts, int TimeOutMs,
                             QWidget* Parent)
    : QWidget(Parent, Qt::Window), FName(Name)
{
    setObjectName(Name);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Title);
    auto* Layout = new QVBoxLayout(this);
    auto* About = new QLabel(Description, this);
    About->setWordWrap(true);
    Layout->addWidget(About);

    // The host field takes the width; the numbers keep their own size.
    auto* Form = FForm = new QFormLayout;
    Form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    FHost = new QComboBox(this);
    FHost->setObjectName(QStringLiteral("cmbHostName"));
    FHost->setEditable(true);
    FHost->setInsertPolicy(QComboBox::NoInsert);
    FHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FHost->addItems(SplitHosts(StoredHosts));
    FHost->setCurrentIndex(FHost->count() > 0 ? 0 : -1);
    connect(FHost->lineEdit(), &QLineEdit::returnPressed, this, &TIcmpToolForm::Start);
    Form->addRow(Tr("Host name or address"), FHost);
    FTimeOut = new QSpinBox(this);
    FTimeOut->setObjectName(QStringLiteral("SpinTimeOut"));
    FTimeOut->setRange(100, 10000);
    FTimeOut->setSingleStep(1000);
    FTimeOut->setValue(std::clamp(TimeOutMs, 100, 10000));
    Form->addRow(Tr("Wait timeout, milliseconds"), FTimeOut);
    Layout->addLayout(Form);

    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("ListView"));
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->setHeaderLabels(Columns);
    FList->setAllColumnsShowFocus(true);
    AddCopyActions(*FList);
    // Each column at least as wide as its caption.
    for (int Column = 0; Column < FList->columnCount(); ++Column)
        FList->setColumnWidth(
            Column, std::max(FList->columnWidth(Column), FList->header()->sectionSizeHint(Column)));
    // Done after the caption widths, so that a width the user left wins even when it is narrower
    // than the caption.
    RestoreColumnWidths(*FList, FName);
    Layout->addWidget(FList, 1);
    FSummary = new QLabel(this);
    FSummary->setObjectName(QStringLiteral("lblSummary"));
    FSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FSummary->setWordWrap(true);
    FSummary->hide();
    Layout->addWidget(FSummary);

    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    FStart = new QPushButton(Tr("Start"), this);
    FStart->setDefault(true);
    auto* Close = new QPushButton(Tr("Close"), this);
    Buttons->addWidget(FStart);
    Buttons->addWidget(Close);
    Layout->addLayout(Buttons);
    connect(FStart, &QPushButton::clicked, this, [this] { Running() ? Stop() : Start(); });
    connect(Close, &QPushButton::clicked, this, &QWidget::close);
    resize(std::max(sizeHint().width(), fontMetrics().averageCharWidth() * 80),
           fontMetrics().height() * 26);
}

TIcmpToolForm::~TIcmpToolForm()
{
    if (FThread) {
        *FStop = true;
        FThread->wait();
        delete FThread;
    }
}

QMessageBox* TIcmpToolForm::Message() const
{
    return findChild<QMessageBox*>(QStringLiteral("ToolMessage"));
}

QStringList TIcmpToolForm::Hosts() const
{
    QStringList Result;
    for (int I = 0; I < FHost->count(); ++I)
        Result << FHost->itemText(I);
    return Result;
}

void TIcmpToolForm::ShowMessage(int Icon, const QString& Text)
{
    // At most one message box at a time: an older one goes first, and deleting nullptr does
    // nothing. open() returns at once, so the caller is not held up.
    delete Message();
    auto* Box = new QMessageBox(static_cast<QMessageBox::Icon>(Icon), windowTitle(), Text,
                                QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("ToolMessage"));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->open();
}

void TIcmpToolForm::Start()
{
    if (Running())
        return;
    const QString Typed = FHost->currentText().trimmed();
    if (Typed.isEmpty()) {
        ShowMessage(QMessageBox::Information, Tr("Please enter a host name or address"));
        return;
    }
    // Worked out before clear(), which empties what Hosts() reads. Refilling the list also changes
    // the field's text, so the typed one is put back.
    const QStringList Recent = AddRecentHost(Hosts(), Typed);
    FHost->clear();
    FHost->addItems(Recent);
    FHost->setCurrentText(Typed);
    FList->clear();
    FSummary->clear();
    FSummary->hide();
    // Must come before the thread starts: the forms copy their widgets' values into fields here,
    // and the worker reads those fields instead of the widgets.
    BeforeRun();

    // Calls queued by this run carry the number; once FRun has moved on, they are ignored.
    const int Run = ++FRun;
    // A new flag for each run. The worker's lambda holds its own share, so the flag exists as long
    // as the worker may read it.
    FStop = std::make_shared<std::atomic<bool>>(false);
    auto Stop = FStop;
    const QString Host = HostFromInput(Typed);
    const int TimeOutMs = FTimeOut->value();
    // Rows go to this window in order through its event queue; the worker
    // does not wait for them, so stopping never waits on the window.
    FThread = QThread::create([this, Run, Stop, Host, TimeOutMs] {
        QString SocketError;
        // The row's data is copied into the queued call, as the worker may have gone on by the
        // time the window handles it.
        const auto Post = [this, Run](QStringList Cells, int Image,
                                      std::optional<std::uint32_t> RoundTripTime) {
            QMetaObject::invokeMethod(
                this,
                [this, Run, Cells, Image, RoundTripTime] {
                    AddRow(Run, Cells, Image, RoundTripTime);
                },
                Qt::QueuedConnection);
        };
        const TToolExit Exit = Work(Host, TimeOutMs, *Stop, Post, &SocketError);
        // Posted by the same thread to the same window after the rows, so it is handled after them
        // and the summary covers them all.
        QMetaObject::invokeMethod(
            this, [this, Run, Exit, SocketError] { Finished(Run, Exit, SocketError); },
            Qt::QueuedConnection);
    });
    FStart->setText(Tr("Stop"));
    FThread->start();
}

void TIcmpToolForm::Stop()
{
    if (!FThread)
        return;
    *FStop = true;
    ++FRun; // what the stopped run still sends is dropped
    if (!FThread->wait(50)) {
        // A request in flight ends within its time-out.
        QProgressDialog Progress(Tr("Stopping, please wait..."), QString(), 0, 0, this);
        Progress.setWindowModality(Qt::WindowModal);
        Progress.setMinimumDuration(0);
        Progress.show();
        // Events are handled so the dialog keeps moving. Rows and the end of the stopped run may
        // arrive here; the raised run number drops them, so Finished does not delete the thread
        // this loop waits on.
        while (!FThread->wait(20))
            QApplication::processEvents();
    }
    delete FThread;
    FThread = nullptr;
    FStart->setText(Tr("Start"));
    ShowSummary(); // of the rows shown, as ping(8) sums up an interrupted run
    Q_EMIT RunFinished(teStopped);
}

void TIcmpToolForm::ShowSummary()
{
    const QString Text = RunSummary();
    FSummary->setText(Text);
    FSummary->setVisible(!Text.isEmpty());
}

void TIcmpToolForm::AddRow(int Run, const QStringList& Cells, int Image,
                           std::optional<std::uint32_t> RoundTripTime)
{
    if (Run != FRun)
        return;
    QScrollBar* Bar = FList->verticalScrollBar();
    // Read before the row is added, as that can raise the maximum. The list follows new rows only
    // if it stood at the end, so a user who scrolled up stays there.
    const bool AtEnd = Bar->value() == Bar->maximum();
    auto* Item = new QTreeWidgetItem(FList, Cells);
    switch (Image) {
    case tiComplete:
        Item->setIcon(0, ThemeIcon("emblem-default", QStyle::SP_DialogApplyButton));
        break;
    case tiFailure:
        Item->setIcon(0, ThemeIcon("dialog-error", QStyle::SP_MessageBoxCritical));
        break;
    default:
        Item->setIcon(0, ThemeIcon("go-next", QStyle::SP_ArrowRight));
        break;
    }
    for (int Column = 0; Column < FList->columnCount(); ++Column)
        if (!Cells.value(Column).isEmpty())
            Item->setToolTip(Column, Cells.value(Column));
    // Wider where a row needs it (a failure's text, a long host name).
    for (int Column = 0; Column + 1 < FList->columnCount(); ++Column) {
        // The last column is left out of this. Resizing to contents can also shrink, so the old
        // width is put back: 120 with contents of 90 stays 120, with contents of 160 it grows to
        // 160.
        const int Width = FList->columnWidth(Column);
        FList->resizeColumnToContents(Column);
        if (FList->columnWidth(Column) < Width)
            FList->setColumnWidth(Column, Width);
    }
    // Runs in the window's thread and only for rows that were kept, so a descendant's tally
    // matches the list and needs no lock.
    RowShown(Image, RoundTripTime);
    if (AtEnd)
        FList->scrollToBottom();
}

void TIcmpToolForm::Finished(int Run, int ExitCode, const QString& SocketError)
{
    if (Run != FRun || !FThread)
        return;
    // The worker posts this call as its last act but may still be returning; a QThread must have
    // ended before it is deleted.
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    FStart->setText(Tr("Start"));
    ShowSummary();
    if (ExitCode == teNotResolved)
        ShowMessage(QMessageBox::Warning, Tr("Unable to resolve the host name"));
    else if (ExitCode == teNoSocket)
        // The reason tells the user what to change (the ping group range).
        ShowMessage(QMessageBox::Critical,
                    Tr("Unable to create a socket") + QStringLiteral("\n\n") + SocketError);
    Q_EMIT RunFinished(ExitCode);
}

void TIcmpToolForm::closeEvent(QCloseEvent* Event)
{
    // The run ends before anything is stored. StoreSettings reads the descendant's widgets through
    // a virtual call, so it has to run here, while the whole object exists; the base destructor
    // would be too late.
    Stop();
    StoreSettings();
    SaveColumnWidths(*FList, FName);
    Event->accept();
}

// TPingForm

TPingForm::TPingForm(QWidget* Parent)
    : TIcmpToolForm(
          QStringLiteral("TPingForm"), Tr("Tallbex Ping"),
          Tr("Sends out an echo request to a specific computer on the network. It can be "
             "used to check communication links or to check whether the specific host "
             "exists or is running."),
          {QStringLiteral("#"), Tr("IP Address"), Tr("Response Time"), QStringLiteral("TTL")},
          OptionValues.PingHostName, OptionValues.PingTimeOut, Parent)
{
    FAttempts = new QSpinBox(this);
    FAttempts->setObjectName(QStringLiteral("SpinAttempts"));
    FAttempts->setRange(1, 100);
    FAttempts->setValue(std::clamp(OptionValues.PingEchoPackets, 1, 100));
    OptionsForm()->addRow(Tr("Number of echo requests"), FAttempts);
}

void TPingForm::BeforeRun()
{
    FCount = FAttempts->value();
    // A fresh tally, so the summary covers this run alone.
    FTally = TPingTally();
}

TToolExit TPingForm::Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                          const TToolPost& Post, QString* SocketError)
{
    // Runs in the worker thread. The cells follow the order of the column captions given to the
    // base constructor; a missing time or TTL leaves its cell empty.
    return RunPing(
        Host, FCount, TimeOutMs, Stop,
        [&Post](const TPingRow& Row) {
            Post({QString::number(Row.Counter), Row.Address, Milliseconds(Row.RoundTripTime),
                  Row.Ttl ? QString::number(*Row.Ttl) : QString()},
                 Row.Image, Row.RoundTripTime);
        },
        TIcmpToolOptions(), SocketError);
}

void TPingForm::RowShown(int /*Image*/, std::optional<std::uint32_t> RoundTripTime)
{
    // Each row shown counts as one request sent, and one without a time as lost.
    FTally.Add(RoundTripTime);
}

void TPingForm::StoreSettings()
{
    OptionValues.PingTimeOut = TimeOutSpin().value();
    OptionValues.PingEchoPackets = FAttempts->value();
    // SplitHosts takes this apart again when a ping window is next built, keeping ten at most.
    OptionValues.PingHostName = Hosts().join(QLatin1Char(','));
}

// TTraceRouteForm

TTraceRouteForm::TTraceRouteForm(QWidget* Parent)
    : TIcmpToolForm(QStringLiteral("TTraceRouteForm"), Tr("Tallbex Trace Route"),
                    Tr("Trace route allows you to determine the path a packet is taking across "
                       "the Internet. Enter a host name or IP address."),
                    {Tr("Hop"), Tr("IP Address"), Tr("Host Name"), Tr("Response Time")},
                    OptionValues.TraceRouteHostName, OptionValues.TraceRouteTimeOut, Parent)
{
    FResolve = new QCheckBox(Tr("Resolve Addresses to Host Names"), this);
    FResolve->setObjectName(QStringLiteral("cbEnableResolving"));
    FResolve->setChecked(OptionValues.TraceRouteEnableResolving);
    OptionsForm()->addRow(FResolve);
}

void TTraceRouteForm::BeforeRun()
{
    // The box is read once per run, so changing it during a run has effect from the next one.
    FResolveNames = FResolve->isChecked();
}

TToolExit TTraceRouteForm::Work(const QString& Host, int TimeOutMs, const std::atomic<bool>& Stop,
                                const TToolPost& Post, QString* SocketError)
{
    // Runs in the worker thread. The hop number and the time are optional and leave empty cells;
    // the rest keeps the order of the captions: hop, address, name, time.
    return RunTraceRoute(
        Host, TimeOutMs, FResolveNames, Stop,
        [&Post](const TTraceRow& Row) {
            Post({Row.Hop ? QString::number(*Row.Hop) : QString(), Row.Address, Row.HostName,
                  Milliseconds(Row.RoundTripTime)},
                 Row.Image, Row.RoundTripTime);
        },
        TIcmpToolOptions(), SocketError);
}

void TTraceRouteForm::StoreSettings()
{
    OptionValues.TraceRouteTimeOut = TimeOutSpin().value();
    OptionValues.TraceRouteEnableResolving = FResolve->isChecked();
    // Only the list's items are stored, so a host that was typed but never started is not
    // remembered.
    OptionValues.TraceRouteHostName = Hosts().join(QLatin1Char(','));
}
