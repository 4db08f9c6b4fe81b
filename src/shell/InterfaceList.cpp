/*
 * Fills a list widget with network adapters and answers questions about the selected one. Each
 * item carries its adapter's identifier, information text and type under three user roles, written
 * by AddInterfaceItem and read back by the selection functions, so no answer needs the adapter
 * entry again. Refilling drops the selection, so a caller that wants to keep it reads the
 * identifier first and selects by it afterwards.
 */
#include "shell/InterfaceList.h"

#include "core/IPUtil.h"
#include "core/Translation.h"
#include "measure/Adapters.h"

#include <QListWidget>
#include <algorithm>

namespace {
constexpr int GuidRole = Qt::UserRole;
constexpr int InfoRole = Qt::UserRole + 1;
constexpr int TypeRole = Qt::UserRole + 2;
} // namespace

QString AdapterInfoText(const TAdapterEntry& Entry)
{
    const THWAddress8& Hw = Entry.AdapterHwAddress();
    const bool HasHw = std::any_of(Hw.begin(), Hw.begin() + 6, [](auto B) { return B != 0; });
    const bool HasIP = !IsZeroAddress(Entry.AdapterIPAddr());
    // A group, or a gateway known by name only, has neither to show.
    if (!HasHw && !HasIP)
        return QString();
    QStringList Bytes;
    for (int I = 0; I < 6; ++I)
        Bytes.append(QStringLiteral("%1").arg(Hw[static_cast<size_t>(I)], 2, 16, QLatin1Char('0')));
    const QString Mac = QStringLiteral("MAC: ") + Bytes.join(QLatin1Char('-'));
    if (!HasIP)
        return Mac;
    // An entry with an IP address but six zero bytes still shows both parts, the second as "MAC:
    // 00-00-00-00-00-00".
    return Tr("IP Address") + QStringLiteral(": %1    ").arg(AddressToText(Entry.AdapterIPAddr())) +
           Mac;
}

void FillInterfaceList(QListWidget& List, const TAdapterList& Adapters)
{
    // Clearing and refilling would otherwise report selection changes halfway through the rebuild.
    const QSignalBlocker Blocker(List);
    List.clear();
    for (int I = 0; I < Adapters.Count(); ++I)
        AddInterfaceItem(List, Adapters.Items(I));
}

void AddInterfaceItem(QListWidget& List, const TAdapterEntry& Entry)
{
    auto* Item = new QListWidgetItem(Entry.AdapterName(), &List);
    Item->setData(GuidRole, Entry.AdapterGuid());
    Item->setData(InfoRole, AdapterInfoText(Entry));
    Item->setData(TypeRole, static_cast<int>(Entry.AdapterType()));
    // A long name is cut off by the list; the hint shows it whole.
    Item->setToolTip(Entry.AdapterName());
}

void SelectInterface(QListWidget& List, const QString& Guid)
{
    for (int I = 0; I < List.count(); ++I)
        if (List.item(I)->data(GuidRole).toString() == Guid) {
            List.setCurrentRow(I);
            return;
        }
    List.setCurrentRow(-1);
    List.clearSelection();
}

QString SelectedInterfaceGuid(const QListWidget& List)
{
    // The current item can stay current after it is deselected, so both are checked; the two
    // functions below do the same.
    const QListWidgetItem* Item = List.currentItem();
    return Item && Item->isSelected() ? Item->data(GuidRole).toString() : QString();
}

int SelectedInterfaceType(const QListWidget& List)
{
    const QListWidgetItem* Item = List.currentItem();
    return Item && Item->isSelected() ? Item->data(TypeRole).toInt() : -1;
}

QString SelectedInterfaceInfo(const QListWidget& List)
{
    const QListWidgetItem* Item = List.currentItem();
    return Item && Item->isSelected() ? Item->data(InfoRole).toString() : Tr("Not Available");
}
