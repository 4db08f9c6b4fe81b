/*
 * Shows settings as a two-column table and lets the user edit them in place. One static table of
 * rows drives everything: each row names its setting and a rule that picks the editor, the text
 * shown and the check on what is entered. An edit goes from the delegate to ListEditorValidate,
 * which stores an accepted value in FValues, and the cell is then redrawn from ValueText. The peer
 * list and the database folder have no setting key here and are kept as text in their own members.
 * Nothing reaches the caller's values until accept runs CopyBack.
 */
#include "shell/HiddenOptions.h"

#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/Translation.h"
#include "measure/SNMPAuth.h"
#include "shell/UserPrompts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

using R = THiddenRule;

const QString TrueText = QStringLiteral("True");
const QString FalseText = QStringLiteral("False");

// Gives three outcomes: true, false, or no value for text that is neither, including empty text.
// Case and outer spaces do not matter, so " TRUE " and "1" both read as true.
std::optional<bool> ReadBoolean(const QString& Text)
{
    const QString T = Text.trimmed();
    if (T.compare(TrueText, Qt::CaseInsensitive) == 0 || T == QLatin1String("1"))
        return true;
    if (T.compare(FalseText, Qt::CaseInsensitive) == 0 || T == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// The separator must stay a comma, because CopyBack splits the same text on commas; the space
// after it is trimmed off there.
QString PeersText(const QList<TSyncHost>& Hosts)
{
    QStringList Parts;
    for (const TSyncHost& Host : Hosts)
        Parts.append(AddressToText(Host.Addr));
    return Parts.join(QStringLiteral(", "));
}

// The value column: a drop-down list of "True" and "False" for boolean rows,
// a line editor for the others, and a value taken only when its row accepts
// it.
class THiddenValueDelegate final : public QStyledItemDelegate
{
public:
    // The form is also the QObject parent, so Qt deletes the delegate with the form and the FForm
    // reference does not outlive it. The view itself does not take ownership of a delegate.
    explicit THiddenValueDelegate(THiddenOptionsForm& Form)
        : QStyledItemDelegate(&Form), FForm(Form)
    {
    }

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override
    {
        // The table row is used directly as an index into HiddenOptionRows(), so the table must
        // keep that order; sorting it would pair values with the wrong rules. Model rows count
        // from 0, while the form's own methods count from 1.
        if (HiddenOptionRows()[static_cast<size_t>(Index.row())].Rule != R::Boolean)
            return QStyledItemDelegate::createEditor(Parent, Option, Index);
        auto* Combo = new QComboBox(Parent);
        Combo->addItems({TrueText, FalseText});
        // A choice from the list is the value: no Enter needed.
        connect(Combo, &QComboBox::activated, this, [this, Combo] {
            // createEditor is const but commitData is a non-const signal, hence the cast. The
            // signal makes the view call setModelData at once, while the list stays open as the
            // cell's editor.
            Q_EMIT const_cast<THiddenValueDelegate*>(this)->commitData(Combo);
        });
        return Combo;
    }

    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override
    {
        // The cell text of a boolean row comes from the same two constants that fill the list, so
        // it always matches an entry.
        if (auto* Combo = qobject_cast<QComboBox*>(Editor))
            Combo->setCurrentText(Index.data().toString());
        else
            QStyledItemDelegate::setEditorData(Editor, Index);
    }

    void setModelData(QWidget* Editor, QAbstractItemModel* Model,
                      const QModelIndex& Index) const override
    {
        // The refusal's message takes the focus from the editor, which
        // commits once more: that second commit is the same value.
        if (FValidating)
            return;
        QString Text;
        if (auto* Combo = qobject_cast<QComboBox*>(Editor))
            Text = Combo->currentText();
        else if (auto* Line = qobject_cast<QLineEdit*>(Editor))
            Text = Line->text();
        // The flag is mutable because setModelData is const. It must be set before the validation
        // call, since the message box that brings the second commit opens inside that call.
        FValidating = true;
        FForm.ListEditorValidate(Index.row() + 1, Text);
        FValidating = false;
        // The cell is written from the stored value and not from what was typed. A refused entry
        // therefore falls back to the previous value, and an accepted one takes its standard form:
        // " 007 " in an integer row becomes "7".
        Model->setData(Index, FForm.ValueText(Index.row() + 1));
    }

private:
    THiddenOptionsForm& FForm;
    mutable bool FValidating = false;
};

} // namespace

// The order here is the order on screen and the source of the row numbers. Except for the Peers
// and Location rows, Section and Key must match an entry of ConfigKeys() that can be both read and
// written. The trailing numbers are the lowest and highest value an Integer row takes.
const std::vector<THiddenOptionRow>& HiddenOptionRows()
{
    static const std::vector<THiddenOptionRow> Rows{
        {"Totals shown on the top", "Usage", "ShowTotalOnTop", R::Boolean},
        {"Hours shown in hourly report (0: unlimited)", "Usage", "HourlyReportOutputLimit",
         R::Integer, 0},
        {"Sync broadcast target address", "Main", "SyncBroadcastAddress", R::Broadcast},
        {"Sync computer with IP addresses", "SyncWith", "", R::Peers},
        {"Descending order in reports", "Usage", "DescendingOrderInReports", R::Boolean},
        {"Usage adjustment (factor)", "Usage", "UsageAdjustment", R::Factor},
        {"Frameless tray icon graph", "Graph", "FramelessTrayGraph", R::Boolean},
        {"Frameless graph window", "Graph", "FramelessWindowGraph", R::Boolean},
        {"Sliding window (hours)", "Quota", "SlidingWindowHours", R::Integer, 0},
        {"Fade click-through graph", "Graph", "FadeClickThroughGraph", R::Boolean},
        {"Show dial-up speed in tooltip", "Main", "ShowDialupSpeedInTooltip", R::Boolean},
        {"One-colour graph labels", "Graph", "MonochromeGraphLabels", R::Boolean},
        {"Auto-start speed meter", "Main", "AutoStartSpeedMeter", R::Boolean},
        {"Database location (path)", "DB", "Location", R::Location},
        {"Time zone offset (mins)", "Advanced", "TZOffSetMins", R::Integer, -1440, 1440},
        {"Dialup auto-connect delay (secs)", "Main", "DialUpAutoConnectDelay", R::Integer},
        {"Minute ticks every (secs)", "Graph", "MinuteTicksPeriod", R::Integer, 1},
        {"Enable grid lines in reports", "Main", "EnableGridLines", R::Boolean},
        {"Snap graph to desktop edges", "Graph", "Sticky", R::Boolean},
        {"Smooth graph spikes", "Graph", "EnableSmooth", R::Boolean},
        {"No. of digits after decimal (0: auto)", "Usage", "NumberOfDecimals", R::Integer, 0, 9},
        {"Dial-up check ping IP address", "Main", "RasCheckPingAddress", R::PingAddress},
        {"Dial-up check ping timeout (secs)", "Main", "RasCheckPingTimeout", R::Integer},
        {"Logged user usage only", "Usage", "LoggedUserUsageOnly", R::Boolean},
        {"Usage hotkey opens quota dialog", "Main", "UsageHotkeyOpensQuota", R::Boolean},
        {"Force rate unit (0: auto, 1: kilo, 2: mega)", "Main", "RateUnit", R::Integer, 0, 2},
        {"Router SNMP version (1-3 or 0 for default)", "Main", "SNMPVersion", R::Integer, 0, 3},
        {"Router SNMP v1 and v2 community", "Main", "RouterCommunity", R::Community},
        {"Router SNMP v3 connection string", "Main", "RouterConnString", R::ConnString},
        {"Router poll interval (ms)", "Main", "RouterPollInterval", R::Integer, 0},
        {"Use thousand separator", "Main", "UseThousandSeparator", R::Boolean},
        {"Overlay desk band numbers", "Graph", "OverlayDeskBandNumbers", R::Boolean},
        {"Mean samples", "Main", "MaxMeanSamples", R::Integer, 1},
        {"Rates font size", "Graph", "FontSize", R::Integer, 1},
        {"Hide notification area icon", "Main", "HideNotificationAreaIcon", R::Boolean},
        {"Swap upload and download", "Main", "SwapInOut", R::Boolean},
        {"Hide graph on full-screen apps", "Main", "HideGraphOnFullScreen", R::Boolean},
        {"Keep track of TCP/UDP connections", "Main", "KeepTrackOfConnections", R::Boolean},
        {"Show unit (bytes or bits) on the graph", "Main", "ShowUnitOnGraph", R::Boolean},
        {"Connection monitor timeout (secs)", "ConnMon", "TimeOut", R::Integer, 1},
        {"Connection monitor retries", "ConnMon", "Retries", R::Integer, 1},
        {"Graph line width", "Main", "GraphLineWidth", R::Integer, 1},
        {"Physical adapters only", "Main", "PhysicalAdaptersOnly", R::Boolean},
        {"Show graph grid and axes", "Graph", "EnableGridAndAxes", R::Boolean},
        // No page edits the version check's address either.
        {"Version check address (URL)", "AutoUpdate", "VersionFileURL", R::URL},
    };
    return Rows;
}

// Null means the row's value lives in the form and not under a key, so callers must deal with
// Peers and Location before using the result.
const TConfigKey* KeyOfHiddenRow(const THiddenOptionRow& Row)
{
    if (Row.Rule == R::Peers || Row.Rule == R::Location)
        return nullptr;
    const QString Section = QString::fromLatin1(Row.Section);
    const QString Key = QString::fromLatin1(Row.Key);
    // Entries without both accessors are passed over because the callers invoke Get and Set
    // without checking them.
    for (const TConfigKey& K : ConfigKeys())
        if (K.Get && K.Set && K.Section == Section && K.Key == Key)
            return &K;
    // The constructor asks for the text of every row through FormShow, so a misspelt name in the
    // table shows up as soon as the dialog is created, not when that row is edited.
    throw Exception(QStringLiteral("HiddenOptions: no setting %1/%2").arg(Section, Key));
}

// Values must outlive the form, because accept writes the edited settings back into it.
THiddenOptionsForm::THiddenOptionsForm(TOptionValues& Values, const QString& DatabaseFolder,
                                       QWidget* Parent)
    : QDialog(Parent), FTarget(Values), FValues(Values), FSyncHostList(PeersText(Values.SyncHosts)),
      FNewDatabaseLocation(DatabaseFolder)
{
    setObjectName(QStringLiteral("HiddenOptionsForm"));
    setWindowTitle(Tr("Hidden Options"));

    FListEditor = new QTableWidget(static_cast<int>(HiddenOptionRows().size()), 2, this);
    FListEditor->setObjectName(QStringLiteral("ListEditor"));
    FListEditor->setHorizontalHeaderLabels({Tr("Parameter"), Tr("Value")});
    FListEditor->verticalHeader()->hide();
    FListEditor->setSelectionMode(QAbstractItemView::SingleSelection);
    FListEditor->setEditTriggers(
        QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
        QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    FListEditor->setItemDelegateForColumn(1, new THiddenValueDelegate(*this));
    FListEditor->setWordWrap(false);
    FListEditor->horizontalHeader()->setStretchLastSection(true);
    // One line a row, as high as the text with a margin.
    const double Scale = logicalDpiX() / 96.0;
    FListEditor->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FListEditor->verticalHeader()->setDefaultSectionSize(fontMetrics().height() +
                                                         static_cast<int>(std::lround(8 * Scale)));

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &THiddenOptionsForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &THiddenOptionsForm::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(FListEditor);
    Layout->addWidget(Buttons);
    // The rows have to be filled before the column is measured below, since resizeColumnToContents
    // works from the items present.
    FormShow();
    // The parameter column is 230 pixels wide, or as wide as its longest
    // text where the font needs more: no parameter is cut.
    FListEditor->resizeColumnToContents(0);
    const int NameWidth =
        std::max(static_cast<int>(std::lround(230 * Scale)), FListEditor->columnWidth(0));
    FListEditor->setColumnWidth(0, NameWidth);
    FListEditor->setCurrentCell(0, 1);
    // At 144 dpi Scale is 1.5, so a name column at its minimum is 345 pixels and the dialog opens
    // 345 + 510 = 855 wide and 840 high.
    resize(NameWidth + static_cast<int>(std::lround(340 * Scale)),
           static_cast<int>(std::lround(560 * Scale)));
}

THiddenOptionsForm::~THiddenOptionsForm() = default;

void THiddenOptionsForm::FormShow()
{
    const auto& Rows = HiddenOptionRows();
    for (int I = 0; I < static_cast<int>(Rows.size()); ++I) {
        auto* Name =
            new QTableWidgetItem(QString::fromUtf8(Rows[static_cast<size_t>(I)].Parameter));
        // Without the editable flag the edit triggers do nothing in the parameter column. The
        // table owns the items passed to setItem.
        Name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        FListEditor->setItem(I, 0, Name);
        auto* Value = new QTableWidgetItem(ValueText(I + 1));
        Value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        FListEditor->setItem(I, 1, Value);
    }
}

// Row counts from 1. The two keyless rows return first, because KeyOfHiddenRow gives null for them
// and its result is dereferenced right after.
QString THiddenOptionsForm::ValueText(int Row) const
{
    const auto& Rows = HiddenOptionRows();
    Assert(Row >= 1 && Row <= static_cast<int>(Rows.size()), "HiddenOptions",
           QStringLiteral("row %1").arg(Row));
    const THiddenOptionRow& Def = Rows[static_cast<size_t>(Row - 1)];
    if (Def.Rule == R::Peers)
        return FSyncHostList;
    if (Def.Rule == R::Location)
        return FNewDatabaseLocation;
    const QVariant V = KeyOfHiddenRow(Def)->Get(FValues);
    switch (Def.Rule) {
    case R::Boolean:
        return V.toBool() ? TrueText : FalseText;
    case R::Integer:
        return QString::number(V.toInt());
    case R::Factor:
        // Writes the fewest digits that still read back as the same number, in the user's locale;
        // ListEditorValidate reads with the same locale, so a decimal comma works both ways.
        return QLocale().toString(V.toDouble(), 'g', QLocale::FloatingPointShortest);
    case R::Broadcast:
    case R::PingAddress:
        // Addresses are stored as a signed int in wire order, so some are negative. The cast
        // recovers the bits: -16668480 becomes 0xFF01A8C0.
        return AddressToText(IPv4FromWireOrder(static_cast<std::uint32_t>(V.toInt())));
    default:
        return V.toString();
    }
}

// Each case either fills Accepted, or leaves it empty to have the value refused after the switch.
// Peers and an accepted Location return early, as they have no key to be stored under.
bool THiddenOptionsForm::ListEditorValidate(int Row, const QString& Value)
{
    const auto& Rows = HiddenOptionRows();
    Assert(Row >= 1 && Row <= static_cast<int>(Rows.size()), "HiddenOptions",
           QStringLiteral("row %1").arg(Row));
    const THiddenOptionRow& Def = Rows[static_cast<size_t>(Row - 1)];
    const QString Text = Value.trimmed();
    // Null for Peers and Location, so those two cases must not touch it; a refused folder is safe
    // because the refusal branch returns before Key is used.
    const TConfigKey* Key = KeyOfHiddenRow(Def);
    std::optional<QVariant> Accepted;
    switch (Def.Rule) {
    case R::Boolean:
        if (const std::optional<bool> B = ReadBoolean(Text))
            Accepted = *B;
        break;
    case R::Integer: {
        bool Ok = false;
        const int N = Text.toInt(&Ok, 10);
        // The narrower of the row's range and the key's own range applies. With a row range of 0
        // to 9, "10" is refused even if the key would allow it. Base 10 also rules out "0x10".
        if (Ok && N >= std::max(Def.Min, Key->Min) && N <= std::min(Def.Max, Key->Max))
            Accepted = N;
        break;
    }
    case R::Factor: {
        bool Ok = false;
        const double F = QLocale().toDouble(Text, &Ok);
        // Zero, negative and infinite factors are refused whatever range the key declares.
        if (Ok && std::isfinite(F) && F > 0 && F >= Key->Min && F <= Key->Max)
            Accepted = F;
        break;
    }
    case R::Broadcast:
        // No validity flag is requested, so unlike the ping address this row has no refusal of its
        // own.
        Accepted = static_cast<int>(IPv4WireOrder(DottedIPv4(Text)));
        break;
    case R::PingAddress: {
        bool Valid = false;
        const TIPAddr Addr = DottedIPv4(Text, &Valid);
        if (Valid)
            Accepted = static_cast<int>(IPv4WireOrder(Addr));
        break;
    }
    case R::Peers:
        // Kept as typed; the text is only taken apart into addresses by CopyBack.
        FSyncHostList = Text;
        return true;
    case R::Location:
        // The program's working folder is no place to resolve a folder against.
        if (QDir::isAbsolutePath(Text)) {
            FNewDatabaseLocation = Text;
            return true;
        }
        break;
    case R::Community:
        if (!Text.isEmpty())
            Accepted = Text;
        break;
    case R::ConnString:
        // The scratch object serves only as a parser: a string it throws on is refused, otherwise
        // the text itself is stored.
        try {
            TSNMPAuthInfo Scratch;
            Scratch.SetV3ConnectionString(Text);
            Accepted = Text;
        } catch (const Exception&) {
        }
        break;
    case R::URL: {
        const QUrl Url(Text, QUrl::StrictMode);
        if (Text.isEmpty() ||
            (Url.isValid() && !Url.host().isEmpty() &&
             (Url.scheme() == QLatin1String("http") || Url.scheme() == QLatin1String("https"))))
            Accepted = Text;
        break;
    }
    }
    if (!Accepted) {
        Tell(this, QMessageBox::Critical, FormatItem("Unacceptable value entered: %s", Value));
        FListEditor->setCurrentCell(Row - 1, 1);
        return false;
    }
    Key->Set(FValues, *Accepted);
    return true;
}

// Only the settings listed in the table are copied, so other fields of Target keep their values.
// The peer list is rebuilt from its text, and the database folder is not written here at all.
void THiddenOptionsForm::CopyBack(TOptionValues& Target) const
{
    for (const THiddenOptionRow& Row : HiddenOptionRows())
        if (const TConfigKey* Key = KeyOfHiddenRow(Row))
            Key->Set(Target, Key->Get(FValues));
    Target.SyncHosts.clear();
    for (const QString& Piece : FSyncHostList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString Address = Piece.trimmed();
        if (Address.isEmpty())
            continue;
        const TIPAddr Addr = DottedIPv4(Address);
        Target.SyncHosts.append(TSyncHost{Addr, AddressToText(Addr)});
    }
}

void THiddenOptionsForm::accept()
{
    // Runs before the base call, which closes the dialog and signals acceptance, so whoever reacts
    // to that already finds the new values.
    CopyBack(FTarget);
    QDialog::accept();
}
