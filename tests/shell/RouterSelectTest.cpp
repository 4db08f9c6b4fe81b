// The router dialog with stand-ins for the router and the LAN: an SNMP agent
// that lists its interfaces for one community, a gateway search that finds
// what the test says, a default gateway. Against a real snmpd and miniupnpd
// the same dialog is driven in tests/system/DesktopTest.cpp.

#include "shell/RouterSelect.h"
#include "TestUtil.h"
#include "core/OptionValues.h"
#include "measure/Adapters.h"
#include "measure/FakeLinkSource.h"
#include "measure/Networks.h"
#include "measure/SNMPClient.h"
#include "platform/EventLoop.h"
#include "shell/InterfaceList.h"
#include "shell/ScriptedPrompts.h"
#include "shell/SettingsWindow.h"
#include "shell/WhenModal.h"
#include "store/DiskDB.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mutex>

namespace {

// On a little-endian machine the low byte comes first in memory: c0, a8, 01, 01, which read as
// 192, 168, 1, 1.
constexpr std::uint32_t Router = 0x0101a8c0; // 192.168.1.1, network order

// Succeeds on each call with the same address, so a dialog loaded with address 0 has a default
// gateway to fill in and the tests can count on 192.168.1.1.
class TGatewayAt final : public IGatewayFinder
{
public:
    bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) override
    {
        Address = Router;
        MACText = QStringLiteral("00-1A-2B-3C-4D-5E");
        return true;
    }
};

// What the LAN's gateways are; the listener reads them at each search.
struct TFakeLan
{
    // Guards Gateways here and FAsked in the fixture, since the callbacks that use them may run on
    // another thread than the test's.
    std::mutex Lock;
    std::vector<TGatewayInfo> Gateways;

    // Makes the two steps of a search out of Gateways: Discover turns each entry into a device,
    // Read finds the entry again by its Udn. Both lambdas hold this object's address, so it has to
    // outlive the listener that keeps them.
    TUPnPListener::TSearch Search()
    {
        TUPnPListener::TSearch S;
        S.Discover = [this](const std::atomic<bool>&) {
            std::lock_guard Guard(Lock);
            std::vector<TUPnPDevice> Found;
            for (const TGatewayInfo& G : Gateways)
                Found.push_back({G.Udn, G.DescUrl, 0});
            return Found;
        };
        // The list may have changed since Discover let go of the lock, so the entry is looked up
        // afresh; a gateway that has left in between gives no result.
        S.Read = [this](const TUPnPDevice& D,
                        const std::atomic<bool>&) -> std::optional<TGatewayInfo> {
            std::lock_guard Guard(Lock);
            for (const TGatewayInfo& G : Gateways)
                if (G.Udn == D.Udn)
                    return G;
            return std::nullopt;
        };
        return S;
    }
};

// The dialog shows a WAN service by the last part of its id:
// "urn:upnp-org:serviceId:WANCommonIFC7" in the next entry appears as "WANCommonIFC7".
const TGatewayInfo Home{QStringLiteral("uuid:home-1"), QStringLiteral("Home Router"),
                        QStringLiteral("urn:upnp-org:serviceId:WANCommonIFC1"),
                        QStringLiteral("http://192.168.1.1:5000/rootDesc.xml")};
const TGatewayInfo Modem{QStringLiteral("uuid:modem-2"), QStringLiteral("Cable Modem"),
                         QStringLiteral("urn:upnp-org:serviceId:WANCommonIFC7"),
                         QStringLiteral("http://192.168.1.254/desc.xml")};
// The empty service id is the point of this entry: choosing it leaves the WAN list empty, and the
// dialog's check has to refuse it.
const TGatewayInfo NoCounters{QStringLiteral("uuid:bare-3"), QStringLiteral("Bare Gateway"),
                              QString(), QStringLiteral("http://192.168.1.2/d.xml")};

class TRouterSelectTest : public ::testing::Test
{
protected:
    TRouterSelectTest() : FListener(FLan.Search()) {}

    TRouterSources Sources()
    {
        TRouterSources S;
        S.MakeGatewayFinder = [] { return std::make_unique<TGatewayAt>(); };
        S.ListInterfaces = [this](const QString& Host, const TSNMPAuthInfo& Auth) {
            {
                // Tests read FAsked without this lock, which they may do only once Busy() has gone
                // false and no request is under way.
                std::lock_guard Guard(FLan.Lock);
                FAsked.push_back(Host + QLatin1Char('/') + Auth.Community);
            }
            if (Host == QLatin1String("192.168.1.1") && Auth.Community == QLatin1String("sesame"))
                return QStringList{QStringLiteral("lo"), QStringLiteral("br-lan"),
                                   QStringLiteral("eth0.2")};
            throw ESNMPException(QStringLiteral("The router does not answer: Timeout"));
        };
        S.Gateways = &FListener;
        return S;
    }

    // The listener has searched once more, after the LAN changed, and what
    // it found has reached the windows.
    void Search()
    {
        // Served() with this ticket tells that the search asked for here is done, not merely an
        // earlier one. The extra round of events afterwards delivers what the listener has queued
        // for the windows. A failed ASSERT leaves this helper but not the test that called it.
        const std::uint64_t Ticket = FListener.SearchNow();
        ASSERT_TRUE(ProcessEventsUntil([&] { return FListener.Served(Ticket); }));
        QCoreApplication::processEvents();
    }

    static TSNMPAuthInfo V2c(const char* Community)
    {
        TSNMPAuthInfo Auth;
        Auth.Version = pvSNMPv2c;
        Auth.Community = QString::fromLatin1(Community);
        return Auth;
    }

    // Reports a missing control by its name and hands back nullptr; an ASSERT cannot be used in a
    // function that returns a value.
    template <typename T> static T* Child(QWidget& Form, const char* Name)
    {
        T* Found = Form.findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }

    // FLan has to stay ahead of FListener: members are built in this order and destroyed in
    // reverse, and the listener's search functions point into FLan.
    TFakeLan FLan;
    TUPnPListener FListener;
    QStringList FAsked;
};

TEST_F(TRouterSelectTest, SnmpPresetsTheDefaultGatewayAndListsItsInterfaces)
{
    TRouterSelectForm Form(Sources());
    // Address 0 means none is configured, so the dialog asks the gateway finder. The interfaces
    // are then read in the background, hence the wait on Busy().
    Form.Load(true, 0, QStringLiteral("eth0.2"), QString(), V2c("sesame"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Form.Busy(); }));
    EXPECT_EQ(Child<QLineEdit>(Form, "edtIPAddress")->text(), "192.168.1.1");
    auto* Interfaces = Child<QComboBox>(Form, "cmbSNMPInterface");
    ASSERT_EQ(Interfaces->count(), 3);
    EXPECT_EQ(Interfaces->currentText(), "eth0.2") << "the configured interface is selected";
    // The form is not shown in this test, so isVisible() would be false for every control;
    // isVisibleTo() tells whether the control would appear with the form.
    EXPECT_TRUE(Child<QLabel>(Form, "lblClearText")->isVisibleTo(&Form))
        << "version 2c is said to send the community in clear";
    EXPECT_EQ(Form.Check(), QString());

    bool IsSNMP = false;
    std::uint32_t Address = 0;
    // Store() fills in the values of the chosen method and leaves the other's alone, so this UPnP
    // name must come back untouched from an SNMP choice.
    QString IfName, Udn = QStringLiteral("uuid:kept");
    TSNMPAuthInfo Auth;
    Interfaces->setCurrentIndex(1);
    Form.Store(IsSNMP, Address, IfName, Udn, Auth);
    EXPECT_TRUE(IsSNMP);
    EXPECT_EQ(Address, Router);
    EXPECT_EQ(IfName, "br-lan");
    EXPECT_EQ(Udn, "uuid:kept");
    EXPECT_EQ(Auth.Community, "sesame");

    // Another community that the router refuses: read again, nothing listed,
    // the reason shown, and OK says why it cannot close.
    auto* Community = Child<QLineEdit>(Form, "edtCommunity");
    Community->setText(QStringLiteral("wrong"));
    // setText() does not emit editingFinished, the signal on which the dialog reads the interfaces
    // again, so the test emits it.
    Q_EMIT Community->editingFinished();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Form.Busy(); }));
    EXPECT_EQ(Interfaces->count(), 0);
    EXPECT_EQ(Child<QLabel>(Form, "lblSNMPState")->text(), "The router does not answer: Timeout");
    EXPECT_EQ(Form.Check(), "Router interface cannot be empty. Probably your router does not "
                            "support SNMP required for this feature.");
    // Exactly two requests: one from Load() and one from the edited community.
    EXPECT_EQ(FAsked, (QStringList{"192.168.1.1/sesame", "192.168.1.1/wrong"}));

    // Dropping the list down does not ask again for the same router.
    Interfaces->showPopup();
    Interfaces->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(FAsked.size(), 2);
}

TEST_F(TRouterSelectTest, VersionThreeFieldsFollowTheLevelAndTripleDesIsRefused)
{
    TSNMPAuthInfo Auth;
    Auth.Version = pvSNMPv3;
    // The parts are user, level, hash, its password, cipher, its password, parted by colons. The
    // controls below are filled from them, and Store() builds the same form again.
    Auth.SetV3ConnectionString(QStringLiteral("monitor:authPriv:sha1:auth-pass-1:aes:priv-pass-1"));
    TRouterSelectForm Form(Sources());
    Form.Load(true, Router, QStringLiteral("eth0.2"), QString(), Auth);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Form.Busy(); }));
    EXPECT_EQ(Child<QLineEdit>(Form, "edtUserName")->text(), "monitor");
    EXPECT_FALSE(Child<QLineEdit>(Form, "edtCommunity")->isVisibleTo(&Form));
    EXPECT_FALSE(Child<QLabel>(Form, "lblClearText")->isVisibleTo(&Form));
    auto* Level = Child<QComboBox>(Form, "cmbSecLevel");
    auto* Cipher = Child<QComboBox>(Form, "cmbPrivCipher");
    auto* PrivPass = Child<QLineEdit>(Form, "edtPrivPass");
    auto* AuthPass = Child<QLineEdit>(Form, "edtAuthPass");
    // The list holds DES at 0, triple DES at 1 and AES at 2; the rest of the test picks ciphers by
    // these positions.
    EXPECT_EQ(Cipher->currentIndex(), 2);
    EXPECT_TRUE(PrivPass->isEnabled());

    // The level constants double as positions in the level list. Authentication opens the first
    // password, and privacy opens the cipher and the second password as well.
    const struct
    {
        int Level;
        bool AuthEnabled, PrivEnabled;
    } Levels[] = {{slNoAuthNoPriv, false, false}, {slAuthNoPriv, true, false},
                  {slAuthPriv, true, true}};
    for (const auto& L : Levels) {
        SCOPED_TRACE(L.Level);
        Level->setCurrentIndex(L.Level);
        EXPECT_EQ(AuthPass->isEnabled(), L.AuthEnabled);
        EXPECT_EQ(PrivPass->isEnabled(), L.PrivEnabled);
        EXPECT_EQ(Cipher->isEnabled(), L.PrivEnabled);
    }

    // Triple DES: said beside the box, and OK will not take it.
    auto* NoTripleDES = Child<QLabel>(Form, "lblNoTripleDES");
    EXPECT_FALSE(NoTripleDES->isVisibleTo(&Form));
    Cipher->setCurrentIndex(1);
    EXPECT_TRUE(NoTripleDES->isVisibleTo(&Form));
    // Check() returns the reason the dialog cannot be accepted, and an empty string when it can.
    EXPECT_TRUE(Form.Check().startsWith("Triple DES privacy is not available")) << Form.Check().toStdString();
    Form.show();
    Form.grab().save(QStringLiteral("router-dialog-snmp-v3.png"));

    // Written back as the connection string, the passwords as typed.
    Cipher->setCurrentIndex(0);
    // Position 0 is MD5. The loop above ended on authPriv, so the string written below carries
    // both passwords.
    Child<QComboBox>(Form, "cmbAuthHash")->setCurrentIndex(0);
    // The colon would otherwise end the field and the quote would end the quoting, so the field is
    // put in quotes and its own quote doubled: new:pass"1 becomes "new:pass""1".
    PrivPass->setText(QStringLiteral("new:pass\"1"));
    bool IsSNMP = false;
    std::uint32_t Address = 0;
    QString IfName, Udn;
    TSNMPAuthInfo Got;
    Form.Store(IsSNMP, Address, IfName, Udn, Got);
    EXPECT_EQ(Got.Version, pvSNMPv3);
    EXPECT_EQ(Got.V3ConnectionString(),
              R"(monitor:authPriv:md5:auth-pass-1:des:"new:pass""1")");
}

TEST_F(TRouterSelectTest, UpnpListsTheGatewaysByNameWithTheirWanService)
{
    {
        std::lock_guard Guard(FLan.Lock);
        FLan.Gateways = {Home, Modem, NoCounters};
    }
    // The search comes before the form is built, so the listener already knows the three gateways
    // when Load() looks for the modem among them.
    Search();
    TRouterSelectForm Form(Sources());
    Form.Load(false, 0, QString(), Modem.Udn, V2c("sesame"));
    EXPECT_TRUE(Child<QRadioButton>(Form, "rbUPnP")->isChecked());
    auto* Gateways = Child<QComboBox>(Form, "cmbGateway");
    auto* Wan = Child<QComboBox>(Form, "cmbUPnPInterface");
    ASSERT_EQ(Gateways->count(), 3);
    EXPECT_EQ(Gateways->itemText(0), "Home Router");
    EXPECT_EQ(Gateways->currentText(), "Cable Modem") << "the configured gateway is selected";
    ASSERT_EQ(Wan->count(), 1);
    EXPECT_EQ(Wan->currentText(), "WANCommonIFC7");
    EXPECT_FALSE(Child<QLineEdit>(Form, "edtIPAddress")->isVisibleTo(&Form))
        << "only the chosen method's controls are shown";
    EXPECT_EQ(Form.Check(), QString());
    Form.show();
    Form.grab().save(QStringLiteral("router-dialog-upnp.png"));

    // Position 2 is the gateway without a WAN service, so its name passes the check and the
    // missing service is what is reported.
    Gateways->setCurrentIndex(2);
    EXPECT_EQ(Wan->count(), 0);
    EXPECT_EQ(Form.Check(), "Gateway WAN interface cannot be empty. Probably your gateway does "
                            "not expose its WAN interface via UPnP which is required for this "
                            "feature.");
    // With gateways in the list but none chosen the message is the short one; the longer one about
    // missing UPnP support, checked at the end, belongs to an empty list.
    Gateways->setCurrentIndex(-1);
    EXPECT_EQ(Form.Check(), "Gateway name cannot be empty");

    // The modem leaves the LAN (missing two searches): the list follows and
    // the choice made stays.
    Gateways->setCurrentIndex(0);
    {
        std::lock_guard Guard(FLan.Lock);
        FLan.Gateways = {Home, NoCounters};
    }
    Search();
    Search();
    ASSERT_EQ(Gateways->count(), 2);
    EXPECT_EQ(Gateways->currentText(), "Home Router");

    bool IsSNMP = true;
    std::uint32_t Address = Router;
    QString IfName = QStringLiteral("eth0.2"), Udn;
    TSNMPAuthInfo Auth;
    // IsSNMP, Address and IfName start with values of an SNMP setup. Store() turns the method to
    // UPnP and writes the Udn, but keeps the address and interface for a later change back.
    Form.Store(IsSNMP, Address, IfName, Udn, Auth);
    EXPECT_FALSE(IsSNMP);
    EXPECT_EQ(Udn, Home.Udn);
    EXPECT_EQ(Address, Router) << "the SNMP values are kept";
    EXPECT_EQ(IfName, "eth0.2");

    // No gateway at all.
    {
        std::lock_guard Guard(FLan.Lock);
        FLan.Gateways.clear();
    }
    Search();
    Search();
    EXPECT_EQ(Form.Check(), "Gateway name cannot be empty. Probably your gateway does not "
                            "support UPnP required for this feature.");
    EXPECT_EQ(Child<QLabel>(Form, "lblUPnPState")->text(),
              "No gateway on this network answers UPnP");
}

// ---- Opened from the settings window

TEST_F(TRouterSelectTest, TheSettingsLinkConfiguresAndChoosesTheRouter)
{
    QTemporaryDir Dir;
    // Anything the window keeps under the configuration folder goes to the temporary one.
    TEnvGuard ConfigHome("XDG_CONFIG_HOME", Dir.path());
    TDiskDB DB(Dir.filePath(QStringLiteral("usage.db")));
    TAdapterList Adapters(std::make_unique<TFakeLinkSource>());
    // OptionValues is global, so the test starts from the defaults and sets the community and
    // version that the interface list answers to. The address stays unset and comes from the
    // default gateway.
    OptionValues = TOptionValues();
    OptionValues.RouterCommunity = QStringLiteral("sesame");
    OptionValues.SNMPVersion = pvSNMPv2c;
    Adapters.RebuildAdapterList(TRouterInfo());
    TMainTallbexForm Settings(DB, Adapters);
    Settings.SetRouterSources([this] { return Sources(); });
    int Changes = 0;
    // Plays the window's owner: the window reports the change, and the owner rebuilds the adapters
    // with the router among them and has the list refilled. The router's row checked below comes
    // from this.
    QObject::connect(&Settings, &TMainTallbexForm::RouterChanged, [&] {
        ++Changes;
        TRouterInfo Configured;
        Configured.IsSNMP = OptionValues.RouterSNMP;
        Configured.IPAddr = OptionValues.RouterAddr.V4Addr;
        Configured.IfName = OptionValues.RouterIntf;
        Adapters.RebuildAdapterList(Configured);
        Settings.RefillInterfaceList();
    });
    Settings.show();
    auto* Link = Child<QLabel>(Settings, "lbRouter");
    ASSERT_NE(Link, nullptr);
    EXPECT_TRUE(Link->text().contains("Monitor my router rather than this computer"));

    // Has to be arranged before the link is activated, because the activation opens the modal
    // dialog and returns only when it is closed.
    WhenModal([&](QWidget* Modal) {
        auto* Form = qobject_cast<TRouterSelectForm*>(Modal);
        ASSERT_NE(Form, nullptr);
        EXPECT_EQ(Form->windowTitle(), "Router");
        ASSERT_TRUE(ProcessEventsUntil([&] {
            // Not being busy does not prove that the interfaces have been read, so the count is
            // awaited too.
            return !Form->Busy() && Child<QComboBox>(*Form, "cmbSNMPInterface")->count() == 3;
        }));
        Child<QComboBox>(*Form, "cmbSNMPInterface")->setCurrentIndex(2);
        Form->accept();
    });
    Q_EMIT Link->linkActivated(QStringLiteral("router"));

    EXPECT_EQ(Changes, 1);
    EXPECT_TRUE(OptionValues.RouterSNMP);
    EXPECT_EQ(OptionValues.RouterAddr.V4Addr, Router);
    EXPECT_EQ(OptionValues.RouterIntf, "eth0.2");
    EXPECT_EQ(OptionValues.InterfaceGuid, RouterGuid);
    EXPECT_EQ(SelectedInterfaceGuid(Settings.InterfaceList()), RouterGuid);
    EXPECT_EQ(Settings.InterfaceList().currentItem()->text(), "Router 192.168.1.1 / eth0.2");

    // Cancelled: nothing changes.
    TScriptedPrompts Prompts;
    WhenModal([](QWidget* Modal) { qobject_cast<QDialog*>(Modal)->reject(); });
    Q_EMIT Link->linkActivated(QStringLiteral("router"));
    EXPECT_EQ(Changes, 1);

    // OK with nothing to choose says why and stays open.
    WhenModal([&](QWidget* Modal) {
        auto* Form = qobject_cast<TRouterSelectForm*>(Modal);
        ASSERT_NE(Form, nullptr);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Form->Busy(); }));
        // No search has found a gateway in this test, so under UPnP there is nothing to choose and
        // OK must be refused.
        Child<QRadioButton>(*Form, "rbUPnP")->setChecked(true);
        Form->accept();
        EXPECT_TRUE(Form->isVisible());
        // The refused dialog is still open, and the link's activation would not return without
        // this.
        Form->reject();
    });
    Q_EMIT Link->linkActivated(QStringLiteral("router"));
    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_TRUE(Prompts.Asked[0].Text.startsWith("Gateway name cannot be empty"));
    EXPECT_EQ(Changes, 1);
}

} // namespace
