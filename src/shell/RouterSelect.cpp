/*
 * Lets the user choose which router to measure, through SNMP or UPnP, and hands the choice back in
 * the caller's variables. Invoke runs the whole round: Load fills the controls, the modal loop
 * runs, accept lets the dialog close once Check finds no problem, and Store writes the result.
 * Slow questions to the network run as background jobs and come back as queued calls; FAskedKey
 * tells the answer still wanted from outdated ones. The UPnP side reads the listener's device list
 * and refills whenever that list changes. Several combo rows double as enum values, so their order
 * is part of the logic.
 */
#include "shell/RouterSelect.h"

#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/Translation.h"
#include "measure/Networks.h"
#include "measure/SNMPClient.h"
#include "measure/UPnPParse.h"
#include "shell/UserPrompts.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <arpa/inet.h>

namespace {

// The version box's rows, in TSNMPVersion order.
QStringList VersionNames()
{
    // AuthFromControls casts the row number straight to TSNMPVersion, and Load does the reverse,
    // so a row moved or inserted here would change the version that is stored.
    return {Tr("Default (2c)"), QStringLiteral("1"), QStringLiteral("2c"), QStringLiteral("3")};
}

// Shared by the hint under the privacy fields and by Check, so that the dialog explains the
// refusal in the same words before and after OK is pressed.
QString TripleDESText()
{
    return Tr("Triple DES privacy is not available (the SNMP library has DES and AES only)");
}

// The label is made without a parent; the form layout it is added to takes it over. Its width is
// set later in the constructor, and until then the height for wrapped text cannot be worked out.
QLabel* Hint(const char* Name, const QString& Text)
{
    auto* Label = new QLabel(Text);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->setWordWrap(true);
    QFont Small = Label->font();
    Small.setItalic(true);
    Label->setFont(Small);
    return Label;
}

// A wrapped label of fixed width asks for the height its text needs there
// (a form row would otherwise guess it from a wider line).
void SetText(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    // No text has no height for a width (-1).
    Label->setMinimumHeight(std::max(0, Label->heightForWidth(Label->maximumWidth())));
}

// Puts a message together from separately translated pieces, with the punctuation between them
// kept out of the translations.
QString Joined(std::initializer_list<QString> Parts)
{
    QString Text;
    for (const QString& P : Parts)
        Text += P;
    return Text;
}

} // namespace

// The real sources for the dialog. They are passed in as an object, so the form itself calls
// neither the SNMP reader nor the listener's getter directly.
TRouterSources DefaultRouterSources()
{
    TRouterSources Sources;
    Sources.ListInterfaces = [](const QString& Host, const TSNMPAuthInfo& Auth) {
        return ListRouterInterfaces(Host, Auth);
    };
    Sources.Gateways = GetUPnPListener();
    return Sources;
}

// The signal goes out before the list opens, so a listener can start reading the router at that
// moment. The answer comes later: the popup opens with the rows already there.
void TDropDownCombo::showPopup()
{
    Q_EMIT AboutToDropDown();
    QComboBox::showPopup();
}

// Builds the controls and fills the fixed rows first and connects the signals last, so that
// filling the combos does not set off UpdateStates or a question to the router. The values
// themselves come from Load.
TRouterSelectForm::TRouterSelectForm(TRouterSources Sources, QWidget* Parent)
    : QDialog(Parent), FSources(std::move(Sources))
{
    setObjectName(QStringLiteral("TRouterSelectForm"));
    setWindowTitle(Tr("Router"));

    auto* Note = new QLabel(Tr("In order to monitor your router, Tallbex needs to know its IP "
                               "address and its interface connected to the Internet. You may need "
                               "to experiment to choose the correct interface."));
    Note->setWordWrap(true);

    auto* Details = new QGroupBox(Tr("Router details"));
    FMethod = new QButtonGroup(this);
    FSNMP = new QRadioButton(Tr("SNMP"));
    FSNMP->setObjectName(QStringLiteral("rbSNMP"));
    FUPnP = new QRadioButton(Tr("UPnP"));
    FUPnP->setObjectName(QStringLiteral("rbUPnP"));
    FMethod->addButton(FSNMP, 0);
    FMethod->addButton(FUPnP, 1);

    // SNMP
    FSNMPBox = new QGroupBox;
    FSNMPBox->setFlat(true);
    auto* SNMPForm = FSNMPForm = new QFormLayout(FSNMPBox);
    FAddress = new QLineEdit;
    FAddress->setObjectName(QStringLiteral("edtIPAddress"));
    // The pattern also accepts unfinished input such as "192.168." and numbers such as 999, so
    // that typing is not blocked. Whether the text is a real address is decided in
    // AddressFromControls.
    FAddress->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(R"((\d{1,3}\.){0,3}\d{0,3})")), FAddress));
    FAddress->setPlaceholderText(Tr("for example 192.168.1.1"));
    SNMPForm->addRow(Tr("IP Address"), FAddress);
    FSNMPInterface = new TDropDownCombo;
    FSNMPInterface->setObjectName(QStringLiteral("cmbSNMPInterface"));
    FSNMPInterface->setMinimumContentsLength(24);
    SNMPForm->addRow(Tr("WAN interface"), FSNMPInterface);
    FSNMPState = Hint("lblSNMPState", QString());
    FSNMPState->hide();
    SNMPForm->addRow(FSNMPState);
    FVersion = new QComboBox;
    FVersion->setObjectName(QStringLiteral("cmbSNMPVersion"));
    FVersion->addItems(VersionNames());
    SNMPForm->addRow(Tr("SNMP version"), FVersion);
    FCommunity = new QLineEdit;
    FCommunity->setObjectName(QStringLiteral("edtCommunity"));
    FCommunity->setEchoMode(QLineEdit::Password);
    SNMPForm->addRow(Tr("Community"), FCommunity);
    FClearText = Hint("lblClearText", Tr("SNMP versions 1 and 2c send the community in clear "
                                         "text: anyone on the network between this computer "
                                         "and the router can read it. Version 3 with privacy "
                                         "does not."));
    SNMPForm->addRow(FClearText);

    FV3Box = new QGroupBox(Tr("SNMP version 3"));
    auto* V3Form = new QFormLayout(FV3Box);
    FUserName = new QLineEdit;
    FUserName->setObjectName(QStringLiteral("edtUserName"));
    V3Form->addRow(Tr("User name"), FUserName);
    FSecLevel = new QComboBox;
    FSecLevel->setObjectName(QStringLiteral("cmbSecLevel"));
    // The rows stand in TSNMPv3SecLevel order, because the index is cast to that type.
    FSecLevel->addItems({Tr("No authentication, no privacy"), Tr("Authentication, no privacy"),
                         Tr("Authentication and privacy")});
    V3Form->addRow(Tr("Security level"), FSecLevel);
    FAuthHash = new QComboBox;
    FAuthHash->setObjectName(QStringLiteral("cmbAuthHash"));
    FAuthHash->addItems({QStringLiteral("MD5"), QStringLiteral("SHA-1")});
    V3Form->addRow(Tr("Authentication"), FAuthHash);
    FAuthPass = new QLineEdit;
    FAuthPass->setObjectName(QStringLiteral("edtAuthPass"));
    FAuthPass->setEchoMode(QLineEdit::Password);
    V3Form->addRow(Tr("Authentication password"), FAuthPass);
    FPrivCipher = new QComboBox;
    FPrivCipher->setObjectName(QStringLiteral("cmbPrivCipher"));
    // Triple DES keeps its row although it cannot be used: the cipher's index enters the EncType
    // arithmetic, and settings that hold it can still be shown. Check refuses it.
    FPrivCipher->addItems(
        {QStringLiteral("DES"), Tr("Triple DES (not available)"), QStringLiteral("AES")});
    V3Form->addRow(Tr("Privacy"), FPrivCipher);
    FPrivPass = new QLineEdit;
    FPrivPass->setObjectName(QStringLiteral("edtPrivPass"));
    FPrivPass->setEchoMode(QLineEdit::Password);
    V3Form->addRow(Tr("Privacy password"), FPrivPass);
    FNoTripleDES = Hint("lblNoTripleDES", TripleDESText());
    V3Form->addRow(FNoTripleDES);
    SNMPForm->addRow(FV3Box);

    // UPnP
    FUPnPBox = new QGroupBox;
    FUPnPBox->setFlat(true);
    auto* UPnPForm = new QFormLayout(FUPnPBox);
    FGateway = new QComboBox;
    FGateway->setObjectName(QStringLiteral("cmbGateway"));
    FGateway->setMinimumContentsLength(24);
    UPnPForm->addRow(Tr("Gateway name"), FGateway);
    FUPnPInterface = new QComboBox;
    FUPnPInterface->setObjectName(QStringLiteral("cmbUPnPInterface"));
    UPnPForm->addRow(Tr("WAN interface"), FUPnPInterface);
    FUPnPState = Hint("lblUPnPState", QString());
    UPnPForm->addRow(FUPnPState);

    auto* DetailsLayout = new QVBoxLayout(Details);
    DetailsLayout->addWidget(FSNMP);
    DetailsLayout->addWidget(FSNMPBox);
    DetailsLayout->addWidget(FUPnP);
    DetailsLayout->addWidget(FUPnPBox);

    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &TRouterSelectForm::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &TRouterSelectForm::reject);

    auto* Layout = new QVBoxLayout(this);
    // As large as what is shown: the version 3 fields and the hints come and
    // go with the choices.
    Layout->setSizeConstraint(QLayout::SetFixedSize);
    // The hints sit inside the group box and get three quarters of the note's width: with an
    // average character of 7 pixels the note is 490 wide and a hint 367.
    const int TextWidth = Note->fontMetrics().averageCharWidth() * 70;
    for (QLabel* Label : {Note, FSNMPState, FClearText, FNoTripleDES, FUPnPState}) {
        // The width must be fixed before SetText, which reads it back as the maximum width to find
        // the height.
        Label->setFixedWidth(Label == Note ? TextWidth : TextWidth * 3 / 4);
        SetText(Label, Label->text());
    }
    Layout->addWidget(Note);
    Layout->addWidget(Details);
    Layout->addStretch(1);
    Layout->addWidget(Buttons);

    // One switch of method toggles both radio buttons, so this runs twice; UpdateStates derives
    // everything from the current choices and may be repeated freely.
    connect(FMethod, &QButtonGroup::idToggled, this, [this] { UpdateStates(); });
    for (QComboBox* Box : {FVersion, FSecLevel, FPrivCipher})
        connect(Box, &QComboBox::currentIndexChanged, this, [this] { UpdateStates(); });
    // A new address or new credentials: the list is read again.
    for (QLineEdit* Edit : {FAddress, FCommunity, FUserName, FAuthPass, FPrivPass})
        connect(Edit, &QLineEdit::editingFinished, this, [this] { AskInterfaces(false); });
    // "activated" fires for the user's choices and not for setCurrentIndex, so Load can set these
    // boxes without a question to the router for each.
    for (QComboBox* Box : {FVersion, FSecLevel, FAuthHash, FPrivCipher})
        connect(Box, &QComboBox::activated, this, [this] { AskInterfaces(false); });
    // Opening the list asks too, which covers a switch from UPnP to SNMP: the switch alone asks
    // nothing. With an unchanged key the question is not repeated.
    connect(FSNMPInterface, &TDropDownCombo::AboutToDropDown, this,
            [this] { AskInterfaces(false); });
    connect(FGateway, &QComboBox::currentIndexChanged, this, [this] { GatewayChosen(); });
    if (FSources.Gateways)
        connect(FSources.Gateways, &TUPnPListener::DevicesChanged, this,
                [this] { FillGateways(); });
    else
        FUPnP->setEnabled(false);
}

TRouterSelectForm::~TRouterSelectForm() = default;

std::uint32_t TRouterSelectForm::AddressFromControls() const
{
    in_addr Addr{};
    return inet_pton(AF_INET, FAddress->text().trimmed().toLatin1().constData(), &Addr) == 1
               ? Addr.s_addr
               : 0;
}

TSNMPAuthInfo TRouterSelectForm::AuthFromControls() const
{
    // Starts from the settings given to Load, so that whatever has no control here is handed back
    // unchanged. The max calls below turn the index -1 of a box without a selection into the first
    // row.
    TSNMPAuthInfo Auth = FAuth;
    Auth.Version = static_cast<TSNMPVersion>(std::max(FVersion->currentIndex(), 0));
    Auth.Community = FCommunity->text().trimmed();
    // Unlike the community, the user name and the passwords are taken exactly as typed, since
    // spaces may belong to them.
    Auth.UserName = FUserName->text();
    Auth.SecLevel = static_cast<TSNMPv3SecLevel>(std::max(FSecLevel->currentIndex(), 0));
    // The type is the hash's three ciphers in a row: DES, triple DES, AES.
    Auth.EncType = static_cast<TSNMPv3EncType>(std::max(FAuthHash->currentIndex(), 0) * 3 +
                                               std::max(FPrivCipher->currentIndex(), 0));
    Auth.AuthPass = FAuthPass->text();
    Auth.DataPass = FPrivPass->text();
    return Auth;
}

// Sets every control from the settings and starts the first question. With UPnP unavailable SNMP
// is selected even if IsSNMP is false.
void TRouterSelectForm::Load(bool IsSNMP, std::uint32_t RouterIP, const QString& IfName,
                             const QString& UDN, const TSNMPAuthInfo& Auth)
{
    FAuth = Auth;
    FIfName = IfName;
    FUdn = UDN;
    (IsSNMP || !FUPnP->isEnabled() ? FSNMP : FUPnP)->setChecked(true);
    FVersion->setCurrentIndex(static_cast<int>(Auth.Version));
    FCommunity->setText(Auth.Community);
    FUserName->setText(Auth.UserName);
    FSecLevel->setCurrentIndex(static_cast<int>(Auth.SecLevel));
    // The reverse of AuthFromControls: type 5 gives hash 5 / 3 = 1 (SHA-1) and cipher 5 % 3 = 2
    // (AES), and 1 * 3 + 2 makes 5 again.
    FAuthHash->setCurrentIndex(static_cast<int>(Auth.EncType) / 3);
    FPrivCipher->setCurrentIndex(static_cast<int>(Auth.EncType) % 3);
    FAuthPass->setText(Auth.AuthPass);
    FPrivPass->setText(Auth.DataPass);
    FSNMPInterface->clear();
    if (!IfName.isEmpty())
        FSNMPInterface->addItem(IfName); // until the router's own list comes
    // A real key contains line breaks and so never equals the empty one: an answer still under way
    // from an earlier question is dropped, and the next question is asked in any case.
    FAskedKey.clear();
    if (RouterIP != 0) {
        FAddress->setText(AddressToText(TIPAddr(RouterIP)));
        AskInterfaces(true);
    } else if (FSources.MakeGatewayFinder) {
        // The default gateway is the likely router.
        FPresetting = true;
        // The job works with its own copy of the factory and touches no widget. Its result returns
        // through a queued call on the dialog, in the dialog's thread.
        FPreset.Start([this, Make = FSources.MakeGatewayFinder](const std::atomic<bool>&) {
            std::uint32_t Found = 0;
            QString MAC;
            if (auto Finder = Make(); !Finder || !Finder->FindDefaultGateway(Found, MAC))
                Found = 0;
            QMetaObject::invokeMethod(
                this,
                [this, Found] {
                    FPresetting = false;
                    // The field is looked at again when the answer arrives: an address typed in
                    // the meantime wins over the one found.
                    if (Found != 0 && FAddress->text().trimmed().isEmpty()) {
                        FAddress->setText(AddressToText(TIPAddr(Found)));
                        AskInterfaces(true);
                    }
                    // Sent whether or not a gateway was found, so it marks the end of the search
                    // and not a success.
                    Q_EMIT AddressPreset();
                },
                Qt::QueuedConnection);
        });
    }
    if (FSources.Gateways)
        FSources.Gateways->SearchNow();
    // Shows the gateways known at this moment; those found later arrive through DevicesChanged,
    // which calls FillGateways again.
    FillGateways();
    UpdateStates();
}

// Derives what is visible and enabled from the current choices alone. It changes no values, so
// what was entered for a hidden method or version is still there when the user switches back.
void TRouterSelectForm::UpdateStates()
{
    // Only the chosen method's controls are there to use: the other's are
    // out of the way, which also keeps the dialog within a small screen.
    const bool SNMP = FSNMP->isChecked();
    FSNMPBox->setVisible(SNMP);
    FUPnPBox->setVisible(!SNMP && FUPnP->isEnabled());
    const int Version = FVersion->currentIndex();
    const bool V3 = Version == pvSNMPv3;
    FCommunity->setVisible(!V3);
    // The form layout's label is a widget of its own and would stay behind when its field is
    // hidden.
    if (QWidget* Label = FSNMPForm->labelForField(FCommunity))
        Label->setVisible(!V3);
    FClearText->setVisible(!V3);
    FV3Box->setVisible(V3);
    // The authentication fields serve both higher security levels, the privacy fields just the
    // highest one.
    const bool Authenticates = FSecLevel->currentIndex() != slNoAuthNoPriv;
    const bool Private = FSecLevel->currentIndex() == slAuthPriv;
    FAuthHash->setEnabled(Authenticates);
    FAuthPass->setEnabled(Authenticates);
    FPrivCipher->setEnabled(Private);
    FPrivPass->setEnabled(Private);
    FNoTripleDES->setVisible(V3 && Private && FPrivCipher->currentIndex() == 1);
}

// Reads the router's interface list in the background. Nothing happens while UPnP is chosen,
// without a valid address, or when the same question was the last one asked, unless EvenIfAsked is
// set, as Load does.
void TRouterSelectForm::AskInterfaces(bool EvenIfAsked)
{
    if (!FSources.ListInterfaces || !FSNMP->isChecked())
        return;
    const std::uint32_t Address = AddressFromControls();
    const TSNMPAuthInfo Auth = AuthFromControls();
    const QString Host = Address ? AddressToText(TIPAddr(Address)) : QString();
    // Everything that can change the answer goes into the key: address, version, community and the
    // version 3 settings. The line breaks keep neighbouring parts apart.
    const QString Key = Host + QLatin1Char('\n') + QString::number(Auth.Version) +
                        QLatin1Char('\n') + Auth.Community + QLatin1Char('\n') +
                        Auth.V3ConnectionString();
    if (Host.isEmpty() || (Key == FAskedKey && !EvenIfAsked))
        return;
    // Recorded before the job starts, so that a second event with the same values, such as leaving
    // a field and then opening the list, does not ask twice.
    FAskedKey = Key;
    FAsking = true;
    SetText(FSNMPState, Tr("Asking the router at %1 for its interfaces...").arg(Host));
    FSNMPState->show();
    // The job gets copies of all it needs, because the controls may change while the router is
    // being asked. An Exception from the reader becomes text and travels the same way as a list of
    // names.
    FReader.Start([this, Host, Auth, Key, List = FSources.ListInterfaces](
                      const std::atomic<bool>&) {
        QStringList Names;
        QString Error;
        try {
            Names = List(Host, Auth);
        } catch (const Exception& E) {
            Error = E.Message();
        }
        QMetaObject::invokeMethod(
            this, [this, Key, Names, Error] { InterfacesAnswered(Key, Names, Error); },
            Qt::QueuedConnection);
    });
}

void TRouterSelectForm::InterfacesAnswered(const QString& Key, const QStringList& Names,
                                           const QString& Error)
{
    if (Key != FAskedKey)
        return; // an answer to a question asked before the last one
    FAsking = false;
    // Read before the box is cleared. The current selection comes first, the stored name second,
    // so a choice survives a new reading of the list.
    const QString Wanted =
        FSNMPInterface->currentIndex() >= 0 ? FSNMPInterface->currentText() : FIfName;
    FSNMPInterface->clear();
    FSNMPInterface->addItems(Names);
    // Filling an empty combo box selects its first row by itself. A name the router no longer
    // lists gives -1 here, which removes that selection: the user must choose, and Check insists
    // on it.
    FSNMPInterface->setCurrentIndex(Names.indexOf(Wanted));
    if (!Error.isEmpty())
        SetText(FSNMPState, Error);
    else if (Names.isEmpty())
        SetText(FSNMPState, Tr("The router lists no interfaces"));
    FSNMPState->setVisible(!Error.isEmpty() || Names.isEmpty());
    Q_EMIT InterfacesRead();
}

// Rebuilds the gateway list from the listener and keeps the selected gateway, or the stored one
// while none is selected. The rows show the friendly name and carry the UDN, by which the gateway
// is found again.
void TRouterSelectForm::FillGateways()
{
    if (!FSources.Gateways)
        return;
    const QString Wanted =
        FGateway->currentIndex() >= 0 ? FGateway->currentData().toString() : FUdn;
    // Without the block, clearing and refilling would run GatewayChosen for intermediate
    // selections; it is called once at the end instead.
    const QSignalBlocker Blocker(FGateway);
    FGateway->clear();
    for (const TGatewayInfo& G : FSources.Gateways->DeviceList())
        FGateway->addItem(G.FriendlyName, G.Udn);
    int Index = -1;
    for (int I = 0; I < FGateway->count(); ++I)
        if (FGateway->itemData(I).toString().compare(Wanted, Qt::CaseInsensitive) == 0)
            Index = I;
    // With no match the index is -1, so a gateway that is absent is not replaced by the first one
    // in the list.
    FGateway->setCurrentIndex(Index);
    SetText(FUPnPState, FGateway->count() > 0 ? QString()
                        : FSources.Gateways->Searched()
                            ? Tr("No gateway on this network answers UPnP")
                            : Tr("Searching for gateways..."));
    FUPnPState->setVisible(FGateway->count() == 0);
    GatewayChosen();
}

void TRouterSelectForm::GatewayChosen()
{
    // Cleared before the early return, so that no interface of the previous gateway remains when
    // none is selected.
    FUPnPInterface->clear();
    if (!FSources.Gateways || FGateway->currentIndex() < 0)
        return;
    const QString Udn = FGateway->currentData().toString();
    for (const TGatewayInfo& G : FSources.Gateways->DeviceList())
        if (G.Udn == Udn && !G.ServiceId.isEmpty())
            FUPnPInterface->addItem(ServiceIdTail(G.ServiceId));
    // The first interface is preselected; a gateway without a service ID leaves the box empty,
    // which Check reports.
    FUPnPInterface->setCurrentIndex(FUPnPInterface->count() > 0 ? 0 : -1);
}

// Returns the first problem of the chosen method, or an empty text when the choice can be stored.
// An empty list and a list without a selection are told apart: the first message adds a likely
// cause, the second just asks for the choice.
QString TRouterSelectForm::Check() const
{
    if (FSNMP->isChecked()) {
        const TSNMPAuthInfo Auth = AuthFromControls();
        if (Auth.Version == pvSNMPv3 && Auth.SecLevel == slAuthPriv && Auth.UsesTripleDES())
            return TripleDESText();
        if (AddressFromControls() == 0)
            return Tr("Router IP address is not valid");
        if (FSNMPInterface->count() == 0)
            return Joined({Tr("Router interface cannot be empty"), QStringLiteral(". "),
                           Tr("Probably your router does not support SNMP required for this "
                              "feature"),
                           QStringLiteral(".")});
        if (FSNMPInterface->currentIndex() < 0)
            return Tr("Router interface cannot be empty");
        return {};
    }
    if (FGateway->count() == 0)
        return Joined({Tr("Gateway name cannot be empty"), QStringLiteral(". "),
                       Tr("Probably your gateway does not support UPnP required for this "
                          "feature"),
                       QStringLiteral(".")});
    if (FGateway->currentIndex() < 0)
        return Tr("Gateway name cannot be empty");
    if (FUPnPInterface->count() == 0)
        return Joined({Tr("Gateway WAN interface cannot be empty"), QStringLiteral(". "),
                       Tr("Probably your gateway does not expose its WAN interface via UPnP "
                          "which is required for this feature"),
                       QStringLiteral(".")});
    if (FUPnPInterface->currentIndex() < 0)
        return Tr("Gateway WAN interface cannot be empty");
    return {};
}

// Writes the address and interface for SNMP or the UDN for UPnP; the other method's variables keep
// the caller's values. The authentication settings are written in both cases. It does no checking
// and relies on accept having done so.
void TRouterSelectForm::Store(bool& IsSNMP, std::uint32_t& RouterIP, QString& IfName,
                              QString& UDN, TSNMPAuthInfo& Auth) const
{
    IsSNMP = FSNMP->isChecked();
    if (IsSNMP) {
        RouterIP = AddressFromControls();
        IfName = FSNMPInterface->currentText();
    } else {
        UDN = FGateway->currentData().toString();
    }
    Auth = AuthFromControls();
}

// OK ends here. With a problem the message is shown and the dialog stays open with its entries,
// since the base class, which closes it, is not reached.
void TRouterSelectForm::accept()
{
    const QString Problem = Check();
    if (!Problem.isEmpty()) {
        Tell(this, QMessageBox::Critical, Problem);
        return;
    }
    QDialog::accept();
}

// The arguments are both the starting values and the result. On Cancel it returns false and leaves
// them all untouched, because Store is the one step that writes to them.
bool TRouterSelectForm::Invoke(bool& IsSNMP, std::uint32_t& RouterIP, QString& IfName,
                               QString& UDN, TSNMPAuthInfo& Auth)
{
    Load(IsSNMP, RouterIP, IfName, UDN, Auth);
    if (exec() != QDialog::Accepted)
        return false;
    Store(IsSNMP, RouterIP, IfName, UDN, Auth);
    return true;
}
