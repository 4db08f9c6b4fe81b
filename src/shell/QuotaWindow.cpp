/*
 * Shows how much of a traffic quota is used, and lets the user change the quota and choose what
 * follows when it runs out. TQuotaForm loads a set-up of its own from OptionValues; RefreshReport
 * measures it against the database and hands percentages to the bar delegate as item data. Setup
 * passes that same set-up by reference to TQuotaModifyForm and, on OK, saves it and measures
 * again. The tick boxes and the percentage go back to OptionValues only on closing, before Closed
 * is sent. QuotaOptionStates decides from the lock, the ticks and the blocker which controls are
 * enabled.
 */
#include "shell/QuotaWindow.h"

#include "shell/ToolWindows.h"

#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "display/Histogram.h"
#include "shell/AccessPassword.h"
#include "shell/EmailSettings.h"
#include "shell/UserPrompts.h"
#include "store/DiskDB.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The period marker's colour (a colour value as the settings write them).
constexpr int PeriodMarkerColor = 0xAFFF;

// Draws the usage bar of a row and, along its bottom edge, the share of the
// period already gone.
class TQuotaBarDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override
    {
        // RefreshReport leaves this role unset for a row without a bar, so such a cell is painted
        // as an ordinary one.
        const QVariant Bar = Index.data(QuotaBarRole);
        if (!Bar.isValid()) {
            QStyledItemDelegate::paint(Painter, Option, Index);
            return;
        }
        QStyleOptionProgressBar Progress;
        Progress.rect = Option.rect.adjusted(2, 2, -2, -2);
        Progress.minimum = 0;
        Progress.maximum = 100;
        // Usage beyond the quota draws a full bar: 130 is shown as 100%, in the text too.
        Progress.progress = std::clamp(Bar.toInt(), 0, 100);
        Progress.text = QStringLiteral("%1%").arg(Progress.progress);
        Progress.textVisible = true;
        Progress.state = Option.state | QStyle::State_Horizontal;
        const QWidget* Widget = Option.widget;
        QStyle* Style = Widget ? Widget->style() : QApplication::style();
        Style->drawControl(QStyle::CE_ProgressBar, &Progress, Painter, Widget);

        const int Marker = Index.data(QuotaMarkerRole).toInt();
        if (Marker > 0) {
            const QRect R = Progress.rect;
            // In a column 120 wide the bar has 116 pixels, so a marker of 50 is 58 pixels long.
            const int Width = R.width() * std::min(Marker, 100) / 100;
            // QRect::bottom() is the last row inside the rectangle, so starting 2 above it with a
            // height of 3 ends exactly on the bar's edge.
            Painter->fillRect(QRect(R.left(), R.bottom() - 2, Width, 3),
                              ColorFromRef(PeriodMarkerColor));
        }
    }
};

// Both lists have three entries because the position, not the text, is what is kept: accept casts
// it to TQuotaUnit, and TrafficChanged carries it from one list to the other.
QStringList UnitTexts(bool Dialup)
{
    return Dialup ? QStringList{Tr("h"), Tr("min"), Tr("s")}
                  : QStringList{Tr("KB"), Tr("MB"), Tr("GB")};
}

} // namespace

// Each option hangs on the one before it. Unlocked with the warning ticked, the e-mail box
// unticked and no blocker gives Warning and Email true, EmailLink and Block false; while locked,
// all four are false.
TQuotaOptionStates QuotaOptionStates(bool Unlocked, bool WarningChecked, bool EmailChecked,
                                     bool BlockerActive)
{
    TQuotaOptionStates S;
    S.Warning = Unlocked;
    S.Email = Unlocked && WarningChecked;
    S.EmailLink = S.Email && EmailChecked;
    S.Block = Unlocked && WarningChecked && BlockerActive;
    return S;
}

// ---- Setup Quota

TQuotaModifyForm::TQuotaModifyForm(TQuotaSetup& Quota, QWidget* Parent)
    : QDialog(Parent), FQuota(Quota)
{
    setObjectName(QStringLiteral("TQuotaModifyForm"));
    setWindowTitle(Tr("Setup Quota"));

    FType = new QComboBox;
    FType->setObjectName(QStringLiteral("cmbQuotaType"));
    // The order of the entries in these boxes is part of the data: accept casts each index
    // straight to its enum, so an entry added or moved here must match the enum's values.
    FType->addItems({Tr("Daily"), Tr("Weekly"), Tr("Monthly"), Quota.LastXHoursText()});
    FHours = new QComboBox;
    FHours->setObjectName(QStringLiteral("cmbQuotaHours"));
    FHours->addItems({Tr("Flat rate"), Tr("On/Off-peak")});
    FTraffic = new QComboBox;
    FTraffic->setObjectName(QStringLiteral("cmbQuotaTraffic"));
    FTraffic->addItems(
        {Tr("All traffic"), Tr("Downloads only"), Tr("Uploads only"), Tr("Dial-up duration")});
    FUnit = new QComboBox;
    FUnit->setObjectName(QStringLiteral("cmbQuotaUnit"));
    // The units must be those of the stored traffic kind before the index is set below, as
    // TrafficChanged is not connected yet and does not run for the loaded values.
    FUnit->addItems(UnitTexts(Quota.QuotaTraffic() == qtDialup));

    const auto* Digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    FOnPeak = new QLineEdit(QString::number(Quota.OnPeakAllowance()));
    FOnPeak->setObjectName(QStringLiteral("leOnPeakAllowance"));
    FOnPeak->setValidator(Digits);
    FOffPeak = new QLineEdit(QString::number(Quota.OffPeakAllowance()));
    FOffPeak->setObjectName(QStringLiteral("leOffPeakAllowance"));
    FOffPeak->setValidator(Digits);
    FOnPeakLabel = new QLabel;
    FOffPeakLabel = new QLabel(Tr("Off-peak allowance"));

    // Set before the signals are connected, so that loading does not run the slots.
    FType->setCurrentIndex(Quota.QuotaType());
    FHours->setCurrentIndex(Quota.QuotaHours());
    FTraffic->setCurrentIndex(Quota.QuotaTraffic());
    FUnit->setCurrentIndex(Quota.QuotaUnit());
    connect(FTraffic, &QComboBox::currentIndexChanged, this, &TQuotaModifyForm::TrafficChanged);
    connect(FHours, &QComboBox::currentIndexChanged, this, &TQuotaModifyForm::HoursChanged);

    auto* Form = new QFormLayout(this);
    Form->addRow(Tr("Type"), FType);
    Form->addRow(Tr("Hours"), FHours);
    Form->addRow(Tr("Traffic"), FTraffic);
    Form->addRow(Tr("Unit"), FUnit);
    Form->addRow(FOnPeakLabel, FOnPeak);
    Form->addRow(FOffPeakLabel, FOffPeak);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TQuotaModifyForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TQuotaModifyForm::reject);
    Form->addRow(Buttons);
    // Sets the label and the off-peak row for the loaded choice. It comes after the rows are
    // added: by then the fields belong to the dialog, and making one visible does not open it as a
    // window of its own.
    HoursChanged();
}

void TQuotaModifyForm::TrafficChanged()
{
    const QSignalBlocker Blocker(FUnit);
    // Read before clear(), which resets the index to -1.
    const int Index = FUnit->currentIndex();
    FUnit->clear();
    FUnit->addItems(UnitTexts(FTraffic->currentIndex() == qtDialup));
    // The same position in the new list: MB becomes min. The allowances are not converted, so 500
    // MB turns into 500 min until the user edits the number.
    FUnit->setCurrentIndex(Index);
}

void TQuotaModifyForm::HoursChanged()
{
    const bool Flat = FHours->currentIndex() == qhFlatRate;
    FOnPeakLabel->setText(Flat ? Tr("Allowance") : Tr("On-peak allowance"));
    // Hiding keeps the text, and accept stores the off-peak allowance in either mode, so a change
    // to flat rate and back does not lose it.
    FOffPeak->setVisible(!Flat);
    FOffPeakLabel->setVisible(!Flat);
}

void TQuotaModifyForm::accept()
{
    // The fields take digits only; one that does not parse (empty, or too
    // large for the setting) counts as 0.
    const auto Allowance = [](const QLineEdit* Edit) -> std::uint32_t {
        bool Ok = false;
        const uint Value = Edit->text().toUInt(&Ok);
        // 4294967295 is the largest value kept; 4294967296 gives 0.
        return Ok ? Value : 0;
    };
    // The caller's set-up is changed only from here on, so Cancel leaves it as it was. Saving it
    // to the options is left to the caller.
    FQuota.SetQuotaType(static_cast<TQuotaType>(FType->currentIndex()));
    FQuota.SetQuotaHours(static_cast<TQuotaHours>(FHours->currentIndex()));
    FQuota.SetQuotaTraffic(static_cast<TQuotaTraffic>(FTraffic->currentIndex()));
    FQuota.SetQuotaUnit(static_cast<TQuotaUnit>(FUnit->currentIndex()));
    FQuota.SetOnPeakAllowance(Allowance(FOnPeak));
    FQuota.SetOffPeakAllowance(Allowance(FOffPeak));
    QDialog::accept();
}

// ---- My Quota

QString QuotaBlockNote(bool FilterAvailable)
{
    return FilterAvailable
               ? Tr("To enable blocking you need to turn the Ignore LAN traffic option on")
               : BlockingNotAvailableText();
}

TQuotaForm::TQuotaForm(TDiskDB& DB, QWidget* Parent, bool BlockerActive, const QString& BlockNote)
    : QWidget(Parent, Qt::Window), FDB(DB), FBlockerActive(BlockerActive)
{
    setObjectName(QStringLiteral("TQuotaForm"));
    // The window must be created with new, and its owner must not use the pointer once it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Tr("My Quota"));
    // Loaded once: a refresh measures this copy and does not read the quota from the options
    // again.
    FQuota.LoadParams(&OptionValues);
    FUnlocked = OptionValues.UserPass.isEmpty();

    auto* Summary = new QGroupBox(Tr("Quota summary"));
    auto* SummaryLayout = new QHBoxLayout(Summary);
    FDescription = new QLabel;
    FDescription->setObjectName(QStringLiteral("lblDescription"));
    FDescription->setWordWrap(true);
    FSetup = new QPushButton(Tr("Setup..."));
    FSetup->setObjectName(QStringLiteral("btnSetup"));
    connect(FSetup, &QPushButton::clicked, this, &TQuotaForm::Setup);
    SummaryLayout->addWidget(FDescription, 1);
    SummaryLayout->addWidget(FSetup);

    FReport = new QTreeWidget;
    FReport->setObjectName(QStringLiteral("lvReport"));
    FReport->setRootIsDecorated(false);
    FReport->setSelectionMode(QAbstractItemView::NoSelection);
    FReport->setHeaderLabels({Tr("Item"), Tr("Value"), Tr("Used")});
    // The view does not take ownership of a delegate, so the list is also made its parent.
    FReport->setItemDelegateForColumn(2, new TQuotaBarDelegate(FReport));
    FReport->setColumnWidth(0, 150);
    FReport->setColumnWidth(1, 260);
    FReport->setColumnWidth(2, 120);
    // After the default widths, so that stored ones win. The object name is the key StoreOptions
    // saves under, and has to be set before this.
    RestoreColumnWidths(*FReport, objectName());

    FWarning = new QCheckBox(Tr("Display a message when the quota is used up by, %"));
    FWarning->setObjectName(QStringLiteral("chkQuotaWarning"));
    FWarning->setChecked(OptionValues.EnableQuotaOveruseMessage);
    FPercentage = new QSpinBox;
    FPercentage->setObjectName(QStringLiteral("seQuotaPercentage"));
    FPercentage->setRange(10, 100);
    // A stored 5 is shown as 10, and 10 is what closing the window stores.
    FPercentage->setValue(std::clamp(OptionValues.QuotaOverusePercentage, 10, 100));
    FSendEmail = new QCheckBox;
    FSendEmail->setObjectName(QStringLiteral("chkSendEmail"));
    FSendEmail->setChecked(OptionValues.NotifySendEmail);
    FEmailLink = NewEmailSettingsLink("lbEmailSettings");
    connect(FEmailLink, &QLabel::linkActivated, this, &TQuotaForm::ConfigureEmail);
    FBlock = new QCheckBox(Tr("Also block all network activity"));
    FBlock->setObjectName(QStringLiteral("chkBlockInet"));
    FBlock->setChecked(OptionValues.NotifyBlockInet);
    // Blocking needs the packet filter: without it the option stays,
    // disabled, with what to do or why not under it.
    auto* Note = new QLabel(BlockNote.isEmpty() ? QuotaBlockNote(false) : BlockNote);
    Note->setObjectName(QStringLiteral("lblBlockNote"));
    Note->setVisible(!FBlockerActive);
    // Only these two ticks decide whether other controls are enabled. The boxes were filled before
    // this, so the constructor calls UpdateStates itself.
    for (QCheckBox* Check : {FWarning, FSendEmail})
        connect(Check, &QCheckBox::toggled, this, &TQuotaForm::UpdateStates);

    auto* Options = new QVBoxLayout;
    auto* WarningRow = new QHBoxLayout;
    WarningRow->addWidget(FWarning);
    WarningRow->addWidget(FPercentage);
    WarningRow->addStretch(1);
    Options->addLayout(WarningRow);
    auto* EmailRow = new QHBoxLayout;
    EmailRow->addSpacing(20);
    EmailRow->addWidget(FSendEmail);
    EmailRow->addWidget(FEmailLink);
    EmailRow->addStretch(1);
    Options->addLayout(EmailRow);
    auto* BlockRow = new QVBoxLayout;
    BlockRow->setContentsMargins(20, 0, 0, 0);
    BlockRow->addWidget(FBlock);
    BlockRow->addWidget(Note);
    Options->addLayout(BlockRow);

    FUnlock = new QPushButton(Tr("Unlock"));
    FUnlock->setObjectName(QStringLiteral("btnUnlock"));
    FUnlock->setVisible(!FUnlocked);
    connect(FUnlock, &QPushButton::clicked, this, &TQuotaForm::Unlock);
    auto* RefreshButton = new QPushButton(Tr("&Refresh"));
    RefreshButton->setObjectName(QStringLiteral("btnRefresh"));
    connect(RefreshButton, &QPushButton::clicked, this, &TQuotaForm::Refresh);
    auto* CloseButton = new QPushButton(Tr("&Close"));
    CloseButton->setObjectName(QStringLiteral("btnClose"));
    connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(FUnlock);
    Buttons->addStretch(1);
    Buttons->addWidget(RefreshButton);
    Buttons->addWidget(CloseButton);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Summary);
    Layout->addWidget(FReport, 1);
    Layout->addLayout(Options);
    Layout->addLayout(Buttons);
    resize(560, 380);

    UpdateEmailCaption();
    UpdateStates();
    // RefreshReport rather than Refresh: a database error leaves the constructor and reaches the
    // caller instead of ending in a message box.
    RefreshReport();
}

void TQuotaForm::RefreshReport()
{
    // Cleared before anything can fail, so after a database error the list stays empty rather than
    // showing old figures.
    FReport->clear();
    if (!FQuota.IsSet()) {
        // Nothing to measure against: no bar full of "0 bytes left".
        FDescription->setText(Tr("No quota is set. Choose Setup... to set one."));
        FReport->setEnabled(false);
        FSetup->setDefault(true);
        return;
    }
    FReport->setEnabled(true);
    FSetup->setDefault(false);
    FDescription->setText(FQuota.Description());
    TQuotaUsage Usage;
    {
        // The lock is held only while the usage is computed; the rows are then built from the
        // result without holding up other users of the database.
        TDBLock Lock(FDB);
        Usage = FQuota.ComputeUsage(FDB);
    }
    for (const TQuotaReportRow& Row : QuotaReportRows(FQuota, Usage)) {
        auto* Item = new QTreeWidgetItem(FReport, {Row.Caption, Row.Text});
        // A negative percentage means a row without a bar. A bar of 0 is still drawn, as an empty
        // one.
        if (Row.BarPercent >= 0) {
            Item->setData(2, QuotaBarRole, Row.BarPercent);
            Item->setData(2, QuotaMarkerRole, Row.MarkerPercent);
        }
    }
}

// For the button and Setup: the error is caught and shown here, because an exception must not pass
// from a slot into Qt's event loop.
void TQuotaForm::Refresh()
{
    try {
        RefreshReport();
    } catch (const Exception& E) {
        Tell(this, QMessageBox::Critical, E.Message());
    }
}

void TQuotaForm::Setup()
{
    if (!FUnlocked) {
        if (!CheckAccessPassword(this))
            return;
        // Stays unlocked even when the dialog that follows is cancelled; nothing in this window
        // locks it again.
        FUnlocked = true;
        FUnlock->hide();
        UpdateStates();
    }
    // The dialog works on FQuota itself, so after OK it already holds the new values, and both the
    // save and the new measurement use them.
    TQuotaModifyForm Modify(FQuota, this);
    if (Modify.exec() != QDialog::Accepted)
        return;
    FQuota.SaveParams(&OptionValues);
    Refresh();
}

void TQuotaForm::Unlock()
{
    // A check that fails leaves the window as it was, with the button still there for another try.
    if (!CheckAccessPassword(this))
        return;
    FUnlocked = true;
    FUnlock->hide();
    UpdateStates();
}

void TQuotaForm::ConfigureEmail()
{
    TfmEmailSettings Dialog(this);
    Dialog.LoadFrom(OptionValues);
    if (Dialog.exec() != QDialog::Accepted)
        return;
    // Takes effect in the options at once, unlike the tick boxes, which wait for the window to
    // close. The caption is built from the server and the recipient, so it has to follow.
    Dialog.StoreInto(OptionValues);
    UpdateEmailCaption();
}

void TQuotaForm::UpdateStates()
{
    // Only enabling changes here; the ticks stay. With the warning unticked, a ticked e-mail box
    // is greyed but is still stored as ticked.
    const TQuotaOptionStates S = QuotaOptionStates(FUnlocked, FWarning->isChecked(),
                                                   FSendEmail->isChecked(), FBlockerActive);
    FWarning->setEnabled(S.Warning);
    FPercentage->setEnabled(S.Warning);
    FSendEmail->setEnabled(S.Email);
    SetEmailLinkEnabled(FEmailLink, S.EmailLink);
    FBlock->setEnabled(S.Block);
}

void TQuotaForm::UpdateEmailCaption()
{
    FSendEmail->setText(EmailActionCaption(OptionValues.EmailServer, OptionValues.EmailRecipient));
}

void TQuotaForm::StoreOptions()
{
    // Runs for a locked window too. Its disabled controls still hold what was loaded, so this
    // writes the same choices back, apart from a percentage brought into 10 to 100.
    SaveColumnWidths(*FReport, objectName());
    OptionValues.EnableQuotaOveruseMessage = FWarning->isChecked();
    OptionValues.QuotaOverusePercentage = FPercentage->value();
    OptionValues.NotifySendEmail = FSendEmail->isChecked();
    OptionValues.NotifyBlockInet = FBlock->isChecked();
}

void TQuotaForm::closeEvent(QCloseEvent* Event)
{
    // Before Closed is sent, since whoever receives it works with the options stored here.
    StoreOptions();
    QWidget::closeEvent(Event);
    // The window still exists at this point: Qt deletes a window that is deleted on close only
    // after closeEvent has returned.
    Q_EMIT Closed();
}
