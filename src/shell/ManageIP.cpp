/*
 * Shows a list of IP address ranges in a two-column view and lets the user add, edit, delete,
 * import and export them. The form owns the list and the model only refers to it, so a change is
 * made to the list directly and then followed by Changed, which resets the model and brings the
 * buttons and the menu up to date. A reset drops the selection, so Add and EditSelected select
 * their row again afterwards. DataToDisplay and DisplayToData copy the ranges in and out, so edits
 * stay in the window until the caller takes them.
 */
#include "shell/ManageIP.h"

#include "core/Exceptions.h"
#include "core/IPRanges.h"
#include "core/Translation.h"
#include "shell/ManageIPEdit.h"
#include "shell/UserPrompts.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// The window's list as two columns of address texts.
class TIPRangeModel final : public QAbstractTableModel
{
public:
    TIPRangeModel(const TIPAddrPairListEx& List, QObject* Parent)
        : QAbstractTableModel(Parent), FList(List)
    {
    }

    // The list changed: the row count anew, every row drawn again.
    void Reset()
    {
        // The list is changed without the model's insert or remove notices, so this must follow
        // before the view reads it again. The reset also clears the selection model, without a
        // selectionChanged signal.
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        // The table is flat: a valid parent is a cell, and a cell has no children. The tree view
        // asks for them when it looks for branches.
        return Parent.isValid() ? 0 : static_cast<int>(FList.size());
    }
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        return Parent.isValid() ? 0 : 2;
    }
    QVariant data(const QModelIndex& Index, int Role) const override
    {
        // The row is checked against the list itself, which may have become shorter since the
        // index was made.
        if (!Index.isValid() || Index.row() >= FList.size() ||
            (Role != Qt::DisplayRole && Role != Qt::ToolTipRole))
            return QVariant();
        const TIPAddrPair& Pair = FList[Index.row()];
        return AddressToText(Index.column() == 0 ? Pair.FLo : Pair.FHi);
    }
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override
    {
        if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
            return QVariant();
        return Section == 0 ? Tr("IP Address From") : Tr("IP Address To");
    }

private:
    // The form's own list, not a copy, so edits show after a Reset; it must outlive the use of the
    // model.
    const TIPAddrPairListEx& FList;
};

namespace {

QAction* NewAction(QObject* Parent, const char* Text, const char* Name)
{
    auto* Action = new QAction(Tr(Text), Parent);
    Action->setObjectName(QString::fromLatin1(Name));
    return Action;
}

QPushButton* NewButton(const char* Text, const char* Name)
{
    auto* Button = new QPushButton(Tr(Text));
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setAutoDefault(false); // Enter in the list is OK, never a button beside it
    return Button;
}

TFileQuestion TextFileQuestion(const char* Title)
{
    TFileQuestion Question =
        TFileQuestion::Of(Tr(Title), QString(), {Tr("Plain text") + QStringLiteral(" (*.txt)")});
    Question.DefaultSuffix = QStringLiteral("txt");
    return Question;
}

} // namespace

TManageIPForm::TManageIPForm(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("TManageIPForm"));
    setWindowTitle(Tr("IP Address Range Manager"));

    auto* Title =
        new QLabel(Tr("Traffic between these IP address ranges is excluded from calculations"));
    Title->setObjectName(QStringLiteral("lblTitle"));
    Title->setWordWrap(true);

    FModel = new TIPRangeModel(FLocalIgnoreRangeList, this);
    FList = new QTreeView;
    FList->setObjectName(QStringLiteral("lvRanges"));
    FList->setModel(FModel);
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->setAllColumnsShowFocus(true);
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // SelectedRows relies on this: selectedRows() counts a row only when all its columns are
    // selected.
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);
    FList->header()->setSectionResizeMode(QHeaderView::Stretch);
    FList->header()->setSectionsMovable(false);
    connect(FList, &QTreeView::doubleClicked, this, [this] { EditSelected(); });
    connect(FList, &QTreeView::customContextMenuRequested, this, &TManageIPForm::ShowListMenu);
    // setModel created this selection model, so the connection has to come after it.
    connect(FList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TManageIPForm::UpdateActions);

    auto* AddButton = NewButton("&Add...", "btnAdd");
    FAddMenu = new QMenu(this);
    FAddMenu->setObjectName(QStringLiteral("pmAdd"));
    QAction* AddV4 = NewAction(FAddMenu, "IP Address", "acAddIPv4");
    // The version is appended outside Tr, so both entries share one translated text.
    AddV4->setText(Tr("IP Address") + QStringLiteral(" v4"));
    QAction* AddV6 = NewAction(FAddMenu, "IP Address", "acAddIPv6");
    AddV6->setText(Tr("IP Address") + QStringLiteral(" v6"));
    FAddMenu->addActions({AddV4, AddV6});
    connect(AddV4, &QAction::triggered, this, [this] { Add(atIPv4); });
    connect(AddV6, &QAction::triggered, this, [this] { Add(atIPv6); });
    // The menu opens under the button, whether clicked or pressed by a key.
    AddButton->setMenu(FAddMenu);

    FDelete = NewButton("&Delete", "btnDelete");
    connect(FDelete, &QPushButton::clicked, this, &TManageIPForm::DeleteSelected);
    auto* ImportButton = NewButton("&Import...", "btnImport");
    connect(ImportButton, &QPushButton::clicked, this, &TManageIPForm::Import);
    FExport = NewButton("&Export", "btnExport");
    connect(FExport, &QPushButton::clicked, this, &TManageIPForm::Export);

    FListMenu = new QMenu(this);
    FListMenu->setObjectName(QStringLiteral("pmList"));
    FEditAction = NewAction(FListMenu, "&Edit...", "acEdit");
    FDeleteAction = NewAction(FListMenu, "&Delete", "acDelete");
    QAction* SelectAllAction = NewAction(FListMenu, "&Select All", "acSelectAll");
    FListMenu->addAction(FEditAction);
    FListMenu->addAction(FDeleteAction);
    FListMenu->addSeparator();
    FListMenu->addAction(SelectAllAction);
    connect(FEditAction, &QAction::triggered, this, &TManageIPForm::EditSelected);
    connect(FDeleteAction, &QAction::triggered, this, &TManageIPForm::DeleteSelected);
    connect(SelectAllAction, &QAction::triggered, this, &TManageIPForm::SelectAll);

    auto* Side = new QVBoxLayout;
    Side->addWidget(AddButton);
    Side->addWidget(FDelete);
    Side->addSpacing(12);
    Side->addWidget(ImportButton);
    Side->addWidget(FExport);
    Side->addStretch(1);

    auto* Body = new QHBoxLayout;
    Body->addWidget(FList, 1);
    Body->addLayout(Side);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TManageIPForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TManageIPForm::reject);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Title);
    // The list and the side buttons were created without a parent; joining the dialog's layout
    // makes the dialog their owner.
    Layout->addLayout(Body, 1);
    Layout->addWidget(Buttons);

    // The first size has room for the longest IPv6 address in both columns
    // (the end of fe80::/10 is one); the window may be made narrower, and a
    // cut address shows whole in its tooltip.
    const int Column = FList->fontMetrics().horizontalAdvance(
                           QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")) +
                       24;
    // sizeHint takes the minimum width into account, so the two-column minimum is set just for the
    // resize and then lowered to one column. With a Column of 300 and a frame of 1, the minimum is
    // 602 first and 302 afterwards.
    FList->setMinimumWidth(2 * Column + 2 * FList->frameWidth());
    resize(sizeHint().width(), 360);
    FList->setMinimumWidth(Column + 2 * FList->frameWidth());
    // No selection signal has come yet; with the list still empty this disables Edit, both forms
    // of Delete, and Export.
    UpdateActions();
}

TManageIPForm::~TManageIPForm()
{
    // The model reads the list, which goes before the view does.
    FList->setModel(nullptr);
}

void TManageIPForm::DataToDisplay(const TIPAddrPairListEx& Source)
{
    FLocalIgnoreRangeList.CopyFrom(Source);
    Changed();
}

void TManageIPForm::DisplayToData(TIPAddrPairListEx& Target) const
{
    Target.CopyFrom(FLocalIgnoreRangeList);
}

QList<int> TManageIPForm::SelectedRows() const
{
    QList<int> Rows;
    // selectedRows() promises no order, and DeleteSelected needs an ascending one.
    for (const QModelIndex& Index : FList->selectionModel()->selectedRows())
        Rows.append(Index.row());
    std::sort(Rows.begin(), Rows.end());
    return Rows;
}

void TManageIPForm::Changed()
{
    // The order matters: the reset drops the selection silently, and UpdateActions then reads the
    // empty selection. The other way round, Delete would stay enabled with nothing selected.
    FModel->Reset();
    UpdateActions();
}

void TManageIPForm::UpdateActions()
{
    const qsizetype Selected = SelectedRows().size();
    FEditAction->setEnabled(Selected == 1);
    FDeleteAction->setEnabled(Selected >= 1);
    FDelete->setEnabled(Selected >= 1);
    FExport->setEnabled(!FLocalIgnoreRangeList.isEmpty());
}

void TManageIPForm::ShowListMenu(const QPoint& Position)
{
    UpdateActions();
    // The position comes in the viewport's coordinates, which start below the header, not in those
    // of the view.
    FListMenu->popup(FList->viewport()->mapToGlobal(Position));
}

void TManageIPForm::Add(TAddrType Family)
{
    TManageIPEditForm Edit(Family, this);
    if (Edit.exec() != QDialog::Accepted)
        return;
    FLocalIgnoreRangeList.append(Edit.Range());
    Changed();
    // Taken after the reset, which makes older indexes invalid. With three ranges before, the new
    // one is row 3. Making it current also selects it, which enables Edit and Delete through
    // selectionChanged.
    const QModelIndex Added = FModel->index(static_cast<int>(FLocalIgnoreRangeList.size()) - 1, 0);
    FList->setCurrentIndex(Added);
    FList->scrollTo(Added);
}

void TManageIPForm::EditSelected()
{
    const QList<int> Rows = SelectedRows();
    if (Rows.size() != 1)
        return;
    const int Row = Rows.front();
    const TIPAddrPair Pair = FLocalIgnoreRangeList[Row];
    if (Pair.FLo.Ver != Pair.FHi.Ver)
        return; // a range no edit window can show; never stored that way
    TManageIPEditForm Edit(Pair.FLo.Ver, this);
    Edit.SetRange(Pair);
    if (Edit.exec() != QDialog::Accepted)
        return;
    // The range keeps its place, and Row still names it because the modal edit window keeps the
    // user from changing the list meanwhile.
    FLocalIgnoreRangeList[Row] = Edit.Range();
    Changed();
    FList->setCurrentIndex(FModel->index(Row, 0));
}

void TManageIPForm::DeleteSelected()
{
    const QList<int> Rows = SelectedRows();
    if (Rows.isEmpty())
        return;
    // From the last row to the first, so a removal never shifts a row still to be removed. With
    // rows 1 and 3 of five selected, removing 1 first would move the range of row 3 to row 2, and
    // removeAt(3) would take the one after it.
    for (auto Row = Rows.rbegin(); Row != Rows.rend(); ++Row)
        FLocalIgnoreRangeList.removeAt(*Row);
    Changed();
}

void TManageIPForm::SelectAll()
{
    FList->selectAll();
}

void TManageIPForm::Import()
{
    const QString FileName =
        UserPrompts().AskOpenFile(this, TextFileQuestion("Import IP Address Ranges")).FileName;
    if (FileName.isEmpty())
        return;
    TRangeImportResult Result;
    try {
        // The import adds straight to the form's list, so the model can be out of date after a
        // failure as well as a success; both ways call Changed before the message appears.
        Result = ImportIPRangeFile(FileName, FLocalIgnoreRangeList);
    } catch (const Exception& E) {
        // What was imported before the line at fault stays.
        Changed();
        Tell(this, QMessageBox::Critical, E.Message());
        return;
    }
    Changed();
    Tell(this, QMessageBox::Information,
         FormatItem("Imported %u entries, skipped %u entries", Result.Imported, Result.Skipped),
         QStringLiteral("Tallbex"));
}

void TManageIPForm::Export()
{
    // Export can be called without the button, so the button's disabled state is not enough.
    if (FLocalIgnoreRangeList.isEmpty())
        return;
    const QString FileName =
        UserPrompts().AskSaveFile(this, TextFileQuestion("Export IP Address Ranges")).FileName;
    if (FileName.isEmpty())
        return;
    try {
        ExportIPRangeFile(FileName, FLocalIgnoreRangeList);
    } catch (const Exception& E) {
        Tell(this, QMessageBox::Critical, E.Message());
    }
}
