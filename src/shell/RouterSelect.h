#pragma once

#include "core/OwnedWorker.h"
#include "measure/SNMPAuth.h"
#include "measure/UPnPListener.h"
#include "shell/NetSelection.h"

#include <QComboBox>
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QButtonGroup;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// Where the router dialog gets what it lists; the program's own by default,
// stand-ins in the tests.
struct TRouterSources
{
    // The computer's default gateway, which presets an empty address; run on
    // a thread of the dialog's own.
    TGatewayFinderFactory MakeGatewayFinder = NetlinkGatewayFinders();
    // The router's interface descriptions, or an exception that says why not;
    // run on a thread of the dialog's own.
    std::function<QStringList(const QString& Host, const TSNMPAuthInfo& Auth)> ListInterfaces;
    // The LAN's gateways; none: UPnP cannot be chosen.
    TUPnPListener* Gateways = nullptr;
};
TRouterSources DefaultRouterSources();

// A combo box that says when its list is about to drop down.
class TDropDownCombo final : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;

Q_SIGNALS:
    void AboutToDropDown();
};

// "Router": which router to monitor and how. SNMP ("rbSNMP"): the router's
// address ("edtIPAddress"), its WAN interface from its interface table
// ("cmbSNMPInterface", read in the background whenever the address or the
// credentials changed since the last reading, and when the list drops
// down), the SNMP version ("cmbSNMPVersion"), the community ("edtCommunity")
// and the version 3 user ("edtUserName", "cmbSecLevel", "cmbAuthHash",
// "edtAuthPass", "cmbPrivCipher", "edtPrivPass"). UPnP ("rbUPnP"): a gateway
// of the LAN ("cmbGateway", by friendly name) and its WAN interface
// ("cmbUPnPInterface", the WAN counter service's identifier). Only the chosen
// method's controls are shown.
class TRouterSelectForm final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TRouterSelectForm)

public:
    explicit TRouterSelectForm(TRouterSources Sources = DefaultRouterSources(),
                               QWidget* Parent = nullptr);
    ~TRouterSelectForm() override;

    // Shows the values, modal; on OK puts the choice into them and returns
    // true. RouterIP is in network byte order; 0 is preset from the default
    // gateway.
    bool Invoke(bool& IsSNMP, std::uint32_t& RouterIP, QString& IfName, QString& UDN,
                TSNMPAuthInfo& Auth);

    // Fills the controls as Invoke does, without showing the dialog.
    void Load(bool IsSNMP, std::uint32_t RouterIP, const QString& IfName, const QString& UDN,
              const TSNMPAuthInfo& Auth);
    // The controls' values; the text of the check that fails, or empty.
    QString Check() const;
    void Store(bool& IsSNMP, std::uint32_t& RouterIP, QString& IfName, QString& UDN,
               TSNMPAuthInfo& Auth) const;

    // True while the router's interfaces or the default gateway are asked for.
    bool Busy() const { return FAsking || FPresetting; }

Q_SIGNALS:
    // A reading of the router's interfaces ended (the list is filled, or
    // empty with the reason shown), or the preset address is known.
    void InterfacesRead();
    void AddressPreset();

public Q_SLOTS:
    void accept() override;

private:
    void UpdateStates();
    void AskInterfaces(bool EvenIfAsked);
    void InterfacesAnswered(const QString& Key, const QStringList& Names, const QString& Error);
    void FillGateways();
    void GatewayChosen();
    TSNMPAuthInfo AuthFromControls() const;
    std::uint32_t AddressFromControls() const;

    TRouterSources FSources;
    QButtonGroup* FMethod = nullptr; // 0 SNMP, 1 UPnP
    QRadioButton* FSNMP = nullptr;
    QRadioButton* FUPnP = nullptr;
    QGroupBox* FSNMPBox = nullptr;
    QFormLayout* FSNMPForm = nullptr;
    QGroupBox* FUPnPBox = nullptr;
    QLineEdit* FAddress = nullptr;
    TDropDownCombo* FSNMPInterface = nullptr;
    QLabel* FSNMPState = nullptr; // what the last reading of the interfaces said
    QComboBox* FVersion = nullptr;
    QLineEdit* FCommunity = nullptr;
    QLabel* FClearText = nullptr; // versions 1 and 2c send the community in clear
    QGroupBox* FV3Box = nullptr;
    QLineEdit* FUserName = nullptr;
    QComboBox* FSecLevel = nullptr;
    QComboBox* FAuthHash = nullptr;
    QLineEdit* FAuthPass = nullptr;
    QComboBox* FPrivCipher = nullptr;
    QLineEdit* FPrivPass = nullptr;
    QLabel* FNoTripleDES = nullptr;
    QComboBox* FGateway = nullptr;
    QComboBox* FUPnPInterface = nullptr;
    QLabel* FUPnPState = nullptr;

    QString FIfName;       // to select once the interfaces are read
    QString FUdn;          // to select once the gateway is listed
    QString FAskedKey;     // address and credentials of the last reading asked for
    bool FAsking = false;
    bool FPresetting = false;
    TSNMPAuthInfo FAuth;   // what the controls do not show is kept as it came
    TOwnedWorker FPreset;  // the default gateway lookup
    TOwnedWorker FReader;  // the interface table reading; last, so joined first
};
