#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <thread>

class IGatewayFinder;
class QButtonGroup;
class QStyledItemDelegate;
class QTreeWidget;

// Makes the finder the Networks window asks for the current gateway. It is
// called on the lookup's own thread, whose network namespace the finder's
// sockets then belong to.
using TGatewayFinderFactory = std::function<std::unique_ptr<IGatewayFinder>()>;
// The kernel's default gateways and neighbour table (TNetlinkGatewayFinder).
TGatewayFinderFactory NetlinkGatewayFinders();

// "Networks": whether usage is monitored on every network or only on the
// ticked ones, and the known networks (OptionValues.GWCache) with their tick
// and name, sorted by name; a name is edited in place. The current network's
// row is drawn in green once the gateway lookup, which runs on a thread of
// the window's own, has found it. OK writes NetworkPolicy and the ticks and
// names into OptionValues; the caller then has the network checked again.
// Cancel changes nothing.
//
// The radio group is "PreferenceRadioGroup" (buttons "AllNetworks" and
// "SelectedNetworks"), the list "ListView": column 0 the name with the tick,
// 1 the gateway's hardware address, 2 the last day the network was current.
class TNetworkSelectionForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNetworkSelectionForm)

public:
    explicit TNetworkSelectionForm(TGatewayFinderFactory MakeFinder = NetlinkGatewayFinders(),
                                   QWidget* Parent = nullptr);
    // Waits for the lookup, which the finder bounds.
    ~TNetworkSelectionForm() override;

    // The current gateway's hardware address; empty while the lookup runs or
    // when no gateway answered.
    const QString& CurrentGateway() const { return FCurrentGateway; }
    bool LookupDone() const { return FLookupDone; }

    QTreeWidget& ListView() { return *FList; }

Q_SIGNALS:
    // The lookup ended, with or without a gateway.
    void CurrentGatewayKnown();

public Q_SLOTS:
    void accept() override;

private:
    void Fill();
    void GatewayFound(const QString& MAC);

    QButtonGroup* FChoice = nullptr; // ids 0 and 1: the NetworkPolicy values
    QTreeWidget* FList = nullptr;
    QStyledItemDelegate* FDelegate = nullptr; // draws the current network's row green
    QString FCurrentGateway;
    bool FLookupDone = false;
    TGatewayFinderFactory FMakeFinder;
    std::thread FLookup; // joined by the destructor
};
