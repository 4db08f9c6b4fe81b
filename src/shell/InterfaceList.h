#pragma once

#include <QString>

class QListWidget;
class TAdapterEntry;
class TAdapterList;

// The interface list shared by the settings window and the set-up wizard.
// Entries are rebuilt on every change of the links, so an item keeps the
// entry's identifier and information text, never the entry itself.

// "IP Address: 192.168.1.5    MAC: 00-1a-2b-3c-4d-5e" (the first six bytes of
// the hardware address in lowercase hexadecimal).
QString AdapterInfoText(const TAdapterEntry& Entry);

// One item per entry in list order, showing its name.
void FillInterfaceList(QListWidget& List, const TAdapterList& Adapters);
// Appends the item of one entry.
void AddInterfaceItem(QListWidget& List, const TAdapterEntry& Entry);
// Selects the first item of that identifier; no selection when none has it.
void SelectInterface(QListWidget& List, const QString& Guid);
// The selected item's identifier; empty when nothing is selected.
QString SelectedInterfaceGuid(const QListWidget& List);
// The selected item's kind (a TIfType); -1 when nothing is selected.
int SelectedInterfaceType(const QListWidget& List);
// The selected item's information text; "Not Available" when nothing is selected.
QString SelectedInterfaceInfo(const QListWidget& List);
