#include "shell/NetSelection.h"

#include "core/OptionValues.h"
#include "core/Translation.h"
#include "measure/Networks.h"

#include <QButtonGroup>
#include <QCollator>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum TColumn
{
    colName,
    colMAC,
    colLastUse,
};

// Where a row's entry stood in OptionValues.GWCache when the list was filled.
constexpr int EntryIndexRole = Qt::UserRole;

// The current network's row.
const QColor CurrentNetworkColor(0, 128, 0);

// Rows sort by name as people read names: letter case aside, digits by
// value. Networks of one name (several "Unnamed") keep a fixed order by
// their address.
class TNetworkItem final : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& Other) const override
    {
        static const QCollator Collator = [] {
            QCollator C{QLocale()};
            C.setCaseSensitivity(Qt::CaseInsensitive);
            C.setNumericMode(true);
            return C;
        }();
        const int Order = Collator.compare(text(colName), Other.text(colName));
        return Order != 0 ? Order < 0 : text(colMAC) < Other.text(colMAC);
    }
};

// Draws the current network's row in green and edits only the name. The
// colour is the drawing's, not the rows' data: a change of an item's data
// while its name is being edited would put the old name back into the
// editor, and the lookup's answer may come at any moment.
class TNetworkDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString CurrentGateway;

    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override
    {
        return Index.column() == colName ? QStyledItemDelegate::createEditor(Parent, Option, Index)
                                         : nullptr;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override
    {
        QStyledItemDelegate::initStyleOption(Option, Index);
        const QString MAC = Index.siblingAtColumn(colMAC).data().toString();
        if (!CurrentGateway.isEmpty() && MAC.compare(CurrentGateway, Qt::CaseInsensitive) == 0)
            Option->palette.setColor(QPalette::Text, CurrentNetworkColor);
    }
};

} // namespace

TGatewayFinderFactory NetlinkGatewayFinders()
{
    return [] { return std::make_unique<TNetlinkGatewayFinder>(); };
}

TNetworkSelectionForm::TNetworkSelectionForm(TGatewayFinderFactory MakeFinder, QWidget* Parent)
    : QDialog(Parent), FMakeFinder(std::move(MakeFinder))
{
    setObjectName(QStringLiteral("TNetworkSelectionForm"));
    setWindowTitle(Tr("Networks"));

    auto* Group = new QGroupBox(Tr("Monitor usage in"));
    Group->setObjectName(QStringLiteral("PreferenceRadioGroup"));
    auto* GroupLayout = new QVBoxLayout(Group);
    FChoice = new QButtonGroup(this);
    const struct
    {
        const char* Name;
        const char* Text;
    } Choices[] = {
        {"AllNetworks", "All networks that I connect to"},
        {"SelectedNetworks", "Only networks selected below"},
    };
    for (int Id = 0; Id < 2; ++Id) {
        auto* Button = new QRadioButton(Tr(Choices[Id].Text));
        Button->setObjectName(QString::fromLatin1(Choices[Id].Name));
        FChoice->addButton(Button, Id);
        GroupLayout->addWidget(Button);
    }

    FList = new QTreeWidget;
    FList->setObjectName(QStringLiteral("ListView"));
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->setHeaderLabels({Tr("Name"), Tr("Gateway MAC Address"), Tr("Last Connect")});
    FList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    FDelegate = new TNetworkDelegate(FList);
    FList->setItemDelegate(FDelegate);
    // Sorted by name, always: the header offers no other order.
    FList->setSortingEnabled(true);
    FList->sortByColumn(colName, Qt::AscendingOrder);
    FList->header()->setSectionsClickable(false);
    FList->header()->setSortIndicatorShown(false);
    FList->header()->setStretchLastSection(false);
    FList->header()->setSectionResizeMode(colName, QHeaderView::Stretch);
    FList->header()->setSectionResizeMode(colMAC, QHeaderView::ResizeToContents);
    FList->header()->setSectionResizeMode(colLastUse, QHeaderView::ResizeToContents);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TNetworkSelectionForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TNetworkSelectionForm::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Group);
    Layout->addWidget(FList, 1);
    Layout->addWidget(Buttons);
    resize(520, 340);

    Fill();

    // ARP for a gateway the kernel does not know yet can take up to the
    // finder's wait: the window is usable meanwhile and marks the row later.
    FLookup = std::thread([this] {
        QString MAC;
        try {
            if (std::unique_ptr<IGatewayFinder> Finder = FMakeFinder ? FMakeFinder() : nullptr) {
                std::uint32_t Address = 0;
                if (!Finder->FindDefaultGateway(Address, MAC))
                    MAC.clear();
            }
        } catch (...) {
            MAC.clear(); // no gateway then: nothing is marked
        }
        QMetaObject::invokeMethod(
            this, [this, MAC] { GatewayFound(MAC); }, Qt::QueuedConnection);
    });
}

TNetworkSelectionForm::~TNetworkSelectionForm()
{
    // An answer posted meanwhile is dropped with this object.
    if (FLookup.joinable())
        FLookup.join();
}

void TNetworkSelectionForm::Fill()
{
    const int Policy = OptionValues.NetworkPolicy == 1 ? 1 : 0;
    FChoice->button(Policy)->setChecked(true);

    const QList<TGatewayEntry>& Known = OptionValues.GWCache;
    const QLocale Locale;
    QList<QTreeWidgetItem*> Rows;
    Rows.reserve(Known.size());
    for (qsizetype I = 0; I < Known.size(); ++I) {
        const TGatewayEntry& Entry = Known[I];
        auto* Row = new TNetworkItem;
        Row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
                      Qt::ItemIsEditable);
        Row->setCheckState(colName, Entry.Enabled ? Qt::Checked : Qt::Unchecked);
        Row->setText(colName, Entry.Name);
        Row->setText(colMAC, Entry.MAC);
        Row->setText(colLastUse, Locale.toString(Entry.LastUse, QLocale::ShortFormat));
        Row->setData(colName, EntryIndexRole, static_cast<int>(I));
        Rows.append(Row);
    }
    FList->addTopLevelItems(Rows);
}

void TNetworkSelectionForm::GatewayFound(const QString& MAC)
{
    FCurrentGateway = MAC;
    FLookupDone = true;
    static_cast<TNetworkDelegate*>(FDelegate)->CurrentGateway = MAC;
    FList->viewport()->update();
    Q_EMIT CurrentGatewayKnown();
}

void TNetworkSelectionForm::accept()
{
    OptionValues.NetworkPolicy = FChoice->checkedId() == 1 ? 1 : 0;
    // The monitor's own check may have added networks while the window was
    // open (the list only grows while the program runs); a row finds its entry
    // where it was, else by its address.
    QList<TGatewayEntry>& Known = OptionValues.GWCache;
    for (int I = 0; I < FList->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Row = FList->topLevelItem(I);
        const QString MAC = Row->text(colMAC);
        int Index = Row->data(colName, EntryIndexRole).toInt();
        if (Index < 0 || Index >= Known.size() || Known[Index].MAC != MAC)
            Index = FindByMAC(Known, MAC);
        if (Index < 0)
            continue;
        Known[Index].Enabled = Row->checkState(colName) == Qt::Checked;
        Known[Index].Name = Row->text(colName);
    }
    QDialog::accept();
}
