/*
 * Shows a throughput counter in a window with a toolbar, a display and a grouped list. Commands go
 * from the buttons to the counter, and the counter's Changed signal comes back to CounterChanged,
 * which redraws the values and the start button. The window therefore keeps no running state of
 * its own. Saving ends in SaveTo, whose failures ShowError puts in a message box that does not
 * block the counter. Column widths are restored at construction and stored on close.
 */
#include "shell/SpeedMeterWindow.h"
#include "shell/UserPrompts.h"

#include "core/Exceptions.h"
#include "core/Translation.h"
#include "shell/ToolWindows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

// Serves as the object name and as the key for the column widths. RestoreColumnWidths and
// StoreLayout must pass the same one, or stored widths are not found again.
const QString WindowName = QStringLiteral("TSpeedMeterForm");

QString WindowTitle(const QString& ConnectionTitle)
{
    // Both values go into one arg call, which replaces the markers in a single pass: a connection
    // title that itself contains %1 stays as it is.
    return QStringLiteral("%1 (%2)").arg(Tr("Speed Meter"), ConnectionTitle);
}

} // namespace

TSpeedMeterForm::TSpeedMeterForm(const QString& ConnectionTitle)
    // No parent: its own taskbar entry. Minimise and close, never maximise.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(WindowName);
    SetConnectionTitle(ConnectionTitle);
    // Must exist before the toolbar, because the reset button is connected straight to it.
    FCounter = new TSpeedMeterCounter(this);

    auto* Layout = new QVBoxLayout(this);
    auto* Tools = new QToolBar(this);
    Tools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto Button = [this, Tools](const char* Name, const QString& Hint,
                                      QStyle::StandardPixmap Icon) {
        QAction* Action = Tools->addAction(style()->standardIcon(Icon), Hint);
        Action->setObjectName(QString::fromLatin1(Name));
        Action->setToolTip(Hint);
        return Action;
    };
    tbStart = Button("tbStart", Tr("Start"), QStyle::SP_MediaPlay);
    tbStart->setCheckable(true);
    // The signal is triggered and not toggled: it comes from the user's click but not from
    // setChecked, so CounterChanged can set the button without starting or stopping the counter
    // again. The action has already flipped when StartClick gets its state, so the argument is the
    // state asked for.
    connect(tbStart, &QAction::triggered, this, &TSpeedMeterForm::StartClick);
    connect(Button("tbReset", Tr("Reset Counters"), QStyle::SP_BrowserReload), &QAction::triggered,
            FCounter, &TSpeedMeterCounter::Reset);
    connect(Button("tbCopy", Tr("Copy All Lines to Clipboard"), QStyle::SP_FileDialogContentsView),
            &QAction::triggered, this, &TSpeedMeterForm::CopyToClipboard);
    connect(Button("tbSave", Tr("Save to file"), QStyle::SP_DialogSaveButton), &QAction::triggered,
            this, &TSpeedMeterForm::SaveToFile);
    // There is no online manual to open yet: the button says so instead.
    QAction* Help = Button("tbHelp", Tr("Help"), QStyle::SP_DialogHelpButton);
    Help->setEnabled(false);
    Help->setToolTip(Tr("Help") + QStringLiteral(": ") + Tr("there is no online manual yet"));
    Layout->addWidget(Tools);

    Led = new QLCDNumber(8, this);
    Led->setObjectName(QStringLiteral("Led"));
    Led->setSegmentStyle(QLCDNumber::Flat);
    Led->setMinimumHeight(fontMetrics().height() * 3);
    Layout->addWidget(Led);

    auto* Info =
        new QLabel(Tr("Speed Meter measures your network or the network device throughput"), this);
    Info->setObjectName(QStringLiteral("lbInfo"));
    Info->setWordWrap(true);
    Layout->addWidget(Info);

    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("ListView"));
    FList->setColumnCount(2);
    FList->setHeaderLabels({QString(), QString()});
    FList->header()->hide();
    FList->setUniformRowHeights(true);
    FList->setAllColumnsShowFocus(true);
    // The default width, 30 times that of an x: 210 pixels if an x is 7 wide. It has to be set
    // before RestoreColumnWidths, which would otherwise be overruled by it.
    FList->setColumnWidth(0, fontMetrics().horizontalAdvance(QLatin1Char('x')) * 30);
    QTreeWidgetItem* Group = nullptr;
    QFont GroupFont = font();
    GroupFont.setBold(true);
    for (int Row = 0; Row < TSpeedMeterCounter::RowCount; ++Row) {
        const QString GroupName = TSpeedMeterCounter::RowGroup(Row);
        // A new heading starts whenever the group name differs from the previous row's. Rows of
        // one group must therefore be neighbours in the counter's order, or the same heading would
        // appear twice.
        if (!Group || Group->text(0) != GroupName) {
            Group = new QTreeWidgetItem(FList, {GroupName});
            Group->setFirstColumnSpanned(true);
            Group->setFont(0, GroupFont);
            // Enabled but not selectable, so a heading cannot be picked like a value row.
            Group->setFlags(Qt::ItemIsEnabled);
        }
        auto* Item = new QTreeWidgetItem(Group, {TSpeedMeterCounter::RowCaption(Row)});
        // The icon depends on the order of the row constants: rows before srCurrentOut get the
        // down arrow, those from there up to srReceived the up arrow, and the rest the network
        // icon. Inserting or moving a row means checking these limits.
        const QStyle::StandardPixmap Icon =
            Row < TSpeedMeterCounter::srCurrentOut ? QStyle::SP_ArrowDown
            : Row < TSpeedMeterCounter::srReceived ? QStyle::SP_ArrowUp
                                                   : QStyle::SP_DriveNetIcon;
        Item->setIcon(0, style()->standardIcon(Icon));
        // Kept by row number, so CounterChanged can write the values without searching the tree.
        FRows[Row] = Item;
    }
    FList->expandAll();
    RestoreColumnWidths(*FList, WindowName);
    Layout->addWidget(FList, 1);

    connect(FCounter, &TSpeedMeterCounter::Changed, this, &TSpeedMeterForm::CounterChanged);
    // Fills in the first values without waiting for a signal. It uses the display, the start
    // action and all the rows, so it has to follow their creation.
    CounterChanged();
    resize(380, 440);
}

TSpeedMeterForm::~TSpeedMeterForm()
{
    // The counter goes with the children, after this part of the window.
    disconnect(FCounter, nullptr, this, nullptr);
}

void TSpeedMeterForm::SetConnectionTitle(const QString& ConnectionTitle)
{
    setWindowTitle(WindowTitle(ConnectionTitle));
}

void TSpeedMeterForm::CounterChanged()
{
    for (int Row = 0; Row < TSpeedMeterCounter::RowCount; ++Row)
        FRows[Row]->setText(1, FCounter->RowValue(Row));
    FLedText = FCounter->DisplayText();
    Led->display(FLedText);
    // The automation object starts and stops the counter as well: the button
    // shows the counter's state, whoever changed it.
    const bool Active = FCounter->CounterActive();
    tbStart->setChecked(Active);
    const QString Hint = Active ? Tr("Stop") : Tr("Start");
    tbStart->setText(Hint);
    tbStart->setToolTip(Hint);
    tbStart->setIcon(style()->standardIcon(Active ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
}

void TSpeedMeterForm::StartClick(bool Active)
{
    if (Active)
        FCounter->Start();
    else
        FCounter->Stop();
}

void TSpeedMeterForm::CopyToClipboard()
{
    QApplication::clipboard()->setText(FCounter->GetText());
}

void TSpeedMeterForm::SaveToFile()
{
    TFileQuestion Question;
    Question.Title = Tr("Save to file");
    Question.Filters = QStringList{Tr("Plain text") + QStringLiteral(" (*.txt)")};
    Question.DefaultSuffix = QStringLiteral("txt");
    const TFileAnswer Answer = UserPrompts().AskSaveFile(this, Question);
    // An empty name means that no file was chosen, and nothing is written or reported.
    if (!Answer.FileName.isEmpty())
        SaveTo(Answer.FileName);
}

void TSpeedMeterForm::SaveTo(const QString& FileName)
{
    try {
        SaveSpeedMeterText(FCounter->GetText(), FileName);
    } catch (const Exception& E) {
        ShowError(E.Message());
    }
}

QMessageBox* TSpeedMeterForm::Message() const
{
    // Finds the box by the object name that ShowError gives it; the two strings must match. The
    // result is null when no box is open.
    return findChild<QMessageBox*>(QStringLiteral("SpeedMeterMessage"));
}

void TSpeedMeterForm::ShowError(const QString& Text)
{
    // At most one error box exists at a time, so Message has a single candidate. Deleting a null
    // pointer does nothing. Closing the old box would not be enough: it would be deleted later and
    // could still be found by name meanwhile.
    delete Message();
    auto* Box = new QMessageBox(QMessageBox::Critical, windowTitle(), Text, QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("SpeedMeterMessage"));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike exec, so the box has to live on the heap and deletes itself when
    // closed.
    Box->open();
}

void TSpeedMeterForm::StoreLayout() const
{
    SaveColumnWidths(*FList, WindowName);
}

void TSpeedMeterForm::closeEvent(QCloseEvent* Event)
{
    // Stored before the close is accepted, as the window may be destroyed afterwards. A window
    // that is deleted without being closed does not pass here; its creator has to call
    // StoreLayout.
    StoreLayout();
    Event->accept();
}
