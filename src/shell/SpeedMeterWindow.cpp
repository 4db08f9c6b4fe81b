/*
 * Shows a throughput stopwatch and keeps its display in step with the counter it owns. The buttons
 * act on the counter and do not touch the display themselves; the counter's Changed signal leads
 * to CounterChanged, which rewrites the rows, the clock and the start button. Copying and saving
 * both take their text from the counter rather than from the list. Column widths are restored
 * during construction and stored again on closing.
 */
#include "shell/SpeedMeterWindow.h"
#include "shell/UserPrompts.h"

#include "core/Exceptions.h"
#include "core/Translation.h"
#include "shell/AboutWindow.h"
#include "shell/ThemeIcons.h"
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

// Both the object name and the key under which the column widths are saved and restored, so the
// two calls must keep using the same value.
const QString WindowName = QStringLiteral("TSpeedMeterForm");

QString WindowTitle(const QString& ConnectionTitle)
{
    return QStringLiteral("%1 (%2)").arg(Tr("Tallbex Speed Meter"), ConnectionTitle);
}

} // namespace

// The clock starts again at zero after a day, which keeps the text at eight characters, as many as
// the display has places. For example, 90061 seconds leave 3661 within the day and give
// "01:01:01".
QString SpeedMeterClockText(std::uint32_t Seconds)
{
    const std::uint32_t InDay = Seconds % 86400;
    return QStringLiteral("%1:%2:%3")
        .arg(InDay / 3600, 2, 10, QLatin1Char('0'))
        .arg(InDay / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(InDay % 60, 2, 10, QLatin1Char('0'));
}

TSpeedMeterForm::TSpeedMeterForm(const QString& ConnectionTitle)
    // No parent: its own taskbar entry. Minimise and close, never maximise.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(WindowName);
    SetConnectionTitle(ConnectionTitle);
    // Created before the toolbar because the reset button connects straight to it.
    FCounter = new TSpeedMeterCounter(this);

    auto* Layout = new QVBoxLayout(this);
    auto* Tools = new QToolBar(this);
    UseTextBesideIcons(*Tools);
    // A short caption on the button, the whole command in its tooltip.
    const auto Button = [Tools](const char* Name, const QString& Caption, const QString& Hint,
                                const QIcon& Icon) {
        QAction* Action = Tools->addAction(Icon, Caption);
        Action->setObjectName(QString::fromLatin1(Name));
        Action->setToolTip(Hint);
        return Action;
    };
    tbStart = Button("tbStart", Tr("Start"), Tr("Start"),
                     ThemeIcon("media-playback-start", QStyle::SP_MediaPlay));
    // A click flips the check mark first and then sends triggered with the new state, which is how
    // StartClick learns whether to start or stop.
    tbStart->setCheckable(true);
    connect(tbStart, &QAction::triggered, this, &TSpeedMeterForm::StartClick);
    connect(Button("tbReset", Tr("Reset"), Tr("Reset Counters"),
                   ThemeIcon("view-refresh", QStyle::SP_BrowserReload)),
            &QAction::triggered, FCounter, &TSpeedMeterCounter::Reset);
    connect(Button("tbCopy", Tr("Copy All"), Tr("Copy All Lines to Clipboard"),
                   ThemeIcon("edit-copy", QStyle::SP_FileDialogContentsView)),
            &QAction::triggered, this, &TSpeedMeterForm::CopyToClipboard);
    connect(Button("tbSave", Tr("Save"), Tr("Save to File"),
                   ThemeIcon("document-save", QStyle::SP_DialogSaveButton)),
            &QAction::triggered, this, &TSpeedMeterForm::SaveToFile);
    connect(Button("tbHelp", Tr("Help"), Tr("Help"),
                   ThemeIcon("help-browser", QStyle::SP_DialogHelpButton)),
            &QAction::triggered, this, [this] { OpenHelp(this); });
    Layout->addWidget(Tools);

    Led = new QLCDNumber(8, this); // hh:mm:ss, the colons a digit's place each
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
    QTreeWidgetItem* Group = nullptr;
    QFont GroupFont = font();
    GroupFont.setBold(true);
    for (int Row = 0; Row < TSpeedMeterCounter::RowCount; ++Row) {
        const QString GroupName = TSpeedMeterCounter::RowGroup(Row);
        // A header is added whenever the group name differs from the previous row's, so rows of
        // one group must follow each other; a name that came back later would get a second header.
        if (!Group || Group->text(0) != GroupName) {
            Group = new QTreeWidgetItem(FList, {GroupName});
            Group->setFirstColumnSpanned(true);
            Group->setFont(0, GroupFont);
            // Enabled but not selectable, so only the value rows can be selected.
            Group->setFlags(Qt::ItemIsEnabled);
        }
        auto* Item = new QTreeWidgetItem(Group, {TSpeedMeterCounter::RowCaption(Row)});
        // The icon depends on the order of the row constants: rows before srCurrentOut are
        // incoming, those from there up to srReceived outgoing, and the rest get the two-way icon.
        Item->setIcon(0, Row < TSpeedMeterCounter::srCurrentOut
                             ? ThemeIcon("network-receive", QStyle::SP_ArrowDown)
                         : Row < TSpeedMeterCounter::srReceived
                             ? ThemeIcon("network-transmit", QStyle::SP_ArrowUp)
                             : ThemeIcon("network-transmit-receive", QStyle::SP_DriveNetIcon));
        // Kept by row number, so that CounterChanged can write each value without searching the
        // tree.
        FRows[Row] = Item;
    }
    FList->expandAll();
    // The captions whole, whatever width an earlier window left.
    FList->resizeColumnToContents(0);
    // Measured before the stored widths are restored, since those may overwrite it. The larger one
    // wins: with captions needing 180 pixels, a stored 120 becomes 180, while a stored 250 stays.
    const int CaptionWidth = FList->columnWidth(0);
    RestoreColumnWidths(*FList, WindowName);
    FList->setColumnWidth(0, std::max(FList->columnWidth(0), CaptionWidth));
    Layout->addWidget(FList, 1);

    connect(FCounter, &TSpeedMeterCounter::Changed, this, &TSpeedMeterForm::CounterChanged);
    // Called once by hand to fill the values, the clock and the button before the first signal
    // arrives.
    CounterChanged();
    // The captions and a value such as "1023.99 KB/s" side by side.
    const int ValueWidth = fontMetrics().horizontalAdvance(QStringLiteral("1023.99 KB/s")) * 3 / 2;
    // Needs the final caption column width, so it comes after the widths are restored. The value
    // column gets half as much again as its sample text: 80 pixels become 120.
    resize(std::max(sizeHint().width(),
                    FList->columnWidth(0) + ValueWidth + FList->frameWidth() * 2 +
                        Layout->contentsMargins().left() + Layout->contentsMargins().right()),
           fontMetrics().height() * 28);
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
    FLedText = SpeedMeterClockText(FCounter->Time());
    Led->display(FLedText);
    // The automation object starts and stops the counter as well: the button
    // shows the counter's state, whoever changed it.
    const bool Active = FCounter->CounterActive();
    // setChecked does not send triggered, so showing the counter's state here cannot call
    // StartClick and start or stop the counter again.
    tbStart->setChecked(Active);
    const QString Hint = Active ? Tr("Stop") : Tr("Start");
    tbStart->setText(Hint);
    tbStart->setToolTip(Hint);
    tbStart->setIcon(Active ? ThemeIcon("media-playback-stop", QStyle::SP_MediaStop)
                            : ThemeIcon("media-playback-start", QStyle::SP_MediaPlay));
}

// Active is the button's state after the click, not the counter's state before it.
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
    Question.Title = Tr("Save to File");
    Question.Filters = QStringList{Tr("Plain text") + QStringLiteral(" (*.txt)")};
    Question.DefaultSuffix = QStringLiteral("txt");
    const TFileAnswer Answer = UserPrompts().AskSaveFile(this, Question);
    // An empty name means that no file was chosen, and nothing is written.
    if (!Answer.FileName.isEmpty())
        SaveTo(Answer.FileName);
}

void TSpeedMeterForm::SaveTo(const QString& FileName)
{
    // Only failures derived from Exception end in the message box; other exceptions pass on to the
    // caller.
    try {
        SaveSpeedMeterText(FCounter->GetText(), FileName);
    } catch (const Exception& E) {
        ShowError(E.Message());
    }
}

// Looked up by name instead of being kept in a pointer, because the box deletes itself when
// closed; the result is then null.
QMessageBox* TSpeedMeterForm::Message() const
{
    return findChild<QMessageBox*>(QStringLiteral("SpeedMeterMessage"));
}

void TSpeedMeterForm::ShowError(const QString& Text)
{
    // An earlier message is removed first, so that at most one is open and Message() finds the
    // newest. Deleting null does nothing.
    delete Message();
    auto* Box = new QMessageBox(QMessageBox::Critical, windowTitle(), Text, QMessageBox::Ok, this);
    Box->setObjectName(QStringLiteral("SpeedMeterMessage"));
    Box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box must live on the heap, and the counter can go on updating
    // the window behind it.
    Box->open();
}

void TSpeedMeterForm::StoreLayout() const
{
    SaveColumnWidths(*FList, WindowName);
}

void TSpeedMeterForm::closeEvent(QCloseEvent* Event)
{
    // The widths are stored before the close is accepted, while the list still exists, as
    // accepting may lead to the window being destroyed.
    StoreLayout();
    Event->accept();
}
