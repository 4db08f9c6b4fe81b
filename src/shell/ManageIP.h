#pragma once

#include "core/IPUtil.h"

#include <QDialog>
#include <QList>

class QAction;
class QMenu;
class QPushButton;
class QTreeView;
class TIPRangeModel;

// "IP Address Range Manager": edits a copy of the ignore ranges
// (FLocalIgnoreRangeList). The caller fills it with DataToDisplay, shows the
// window modally and, on OK, takes the ranges back with DisplayToData.
//
// The list "lvRanges" (columns "IP Address From" and "IP Address To",
// several rows selectable, a double click edits); the buttons "btnAdd" (a
// menu: "acAddIPv4", "acAddIPv6"), "btnDelete", "btnImport", "btnExport";
// the list's menu "acEdit", "acDelete", "acSelectAll".
class TManageIPForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TManageIPForm)

public:
    explicit TManageIPForm(QWidget* Parent = nullptr);
    ~TManageIPForm() override;

    void DataToDisplay(const TIPAddrPairListEx& Source);
    void DisplayToData(TIPAddrPairListEx& Target) const;
    const TIPAddrPairListEx& Ranges() const { return FLocalIgnoreRangeList; }

    QTreeView& ListView() { return *FList; }
    // The selected rows, in list order.
    QList<int> SelectedRows() const;

    // What the buttons and menus do.
    // The edit window with two empty fields; on OK the range is appended.
    void Add(TAddrType Family);
    // The edit window with the one selected range; on OK it is replaced.
    void EditSelected();
    // Removes the selected ranges.
    void DeleteSelected();
    void SelectAll();
    // A text file of ranges appended to the list; a summary, or the error
    // that stopped the import.
    void Import();
    // The list into a text file, one range a line.
    void Export();

private:
    void Changed();
    void UpdateActions();
    void ShowListMenu(const QPoint& Position);

    TIPAddrPairListEx FLocalIgnoreRangeList;
    TIPRangeModel* FModel = nullptr;
    QTreeView* FList = nullptr;
    QMenu* FAddMenu = nullptr;
    QMenu* FListMenu = nullptr;
    QPushButton* FDelete = nullptr;
    QPushButton* FExport = nullptr;
    QAction* FEditAction = nullptr;
    QAction* FDeleteAction = nullptr;
};
