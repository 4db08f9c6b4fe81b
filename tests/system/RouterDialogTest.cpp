// The router dialog on a private X server, on the LAN of a router namespace
// that runs Debian's snmpd and miniupnpd: the address is preset from the
// LAN's default gateway, the WAN interface is picked from the interface
// table the agent serves (over version 2c and version 3 with privacy), and
// the gateway is listed by the friendly name its description gives, with its
// WAN service. The screen is kept as router-dialog-*.png in the build folder.
//
//   L <l0> 192.168.77.2 --- <r0> 192.168.77.1  R (snmpd, miniupnpd)  <r1> --- <w0>  W

#include "NetNs.h"
#include "TestUtil.h"
#include "RouterPeers.h"
#include "XvfbSession.h"
#include "measure/SNMPAuth.h"
#include "shell/RouterSelect.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace {

constexpr const char* Udn = "uuid:5b7a1c2e-77aa-4b3c-9d10-0a1b2c3d4e5f";
constexpr const char* GatewayName = "Dialog Gateway 77";
constexpr const char* Community = "dialog-ro";

class RouterDialogTest : public TNamespaceTest<TRouterNet>
{
protected:
    static void SetUpTestSuite()
    {
        TNamespaceTest::SetUpTestSuite();
        if (!NetworkBuilt() || !FDir.isValid())
            return;
        for (const char* Tool : {"snmpd", "snmpget"})
            if (FindTool(QLatin1String(Tool)).isEmpty()) {
                FProblem = QStringLiteral("%1 is not installed").arg(QLatin1String(Tool));
                return;
            }
        ::chmod(FDir.path().toLocal8Bit().constData(), 0755);
        FProblem = Net().N.Sysctl(Net().R, QStringLiteral("net.ipv4.ip_unprivileged_port_start=0"));
        if (FProblem.isEmpty())
            FProblem = FAgent.Start(
                Net().R, FDir.path(),
                QStringLiteral("agentAddress udp:%1:161\n"
                               "rocommunity %2 192.168.77.0/24\n"
                               "createUser dialogv3 SHA \"dialog-auth-1\" AES \"dialog-priv-1\"\n"
                               "rouser dialogv3 priv\n")
                    .arg(QLatin1String(TRouterNet::LanR), QLatin1String(Community)));
        if (FProblem.isEmpty())
            FProblem = AgentServes();
        if (FProblem.isEmpty())
            FProblem = FGateway.Start(Net().R, FDir.path(), QStringLiteral("r0"),
                                      QStringLiteral("r1"), QLatin1String(Udn),
                                      QLatin1String(GatewayName));
    }
    // The agent is started, but it answers only once it has read its
    // configuration: the dialog asks once, so it waits until snmpget is
    // answered on the router.
    static QString AgentServes()
    {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        const QString Own = FDir.filePath(QStringLiteral("snmp-tool"));
        Environment.insert(QStringLiteral("SNMPCONFPATH"), Own);
        Environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), Own);
        Environment.insert(QStringLiteral("MIBS"), QString());
        for (QDeadlineTimer Deadline(20000); !Deadline.hasExpired(); QThread::msleep(200)) {
            if (!FAgent.Running())
                break;
            QProcess Get;
            Get.setProcessEnvironment(Environment);
            Get.start(FindTool(QStringLiteral("ip")),
                      {"netns", "exec", Net().R, FindTool(QStringLiteral("snmpget")), "-v2c", "-c",
                       QLatin1String(Community), "-r", "0", "-t", "1",
                       QLatin1String(TRouterNet::LanR), "1.3.6.1.2.1.1.3.0"});
            if (Get.waitForFinished(5000) && Get.exitStatus() == QProcess::NormalExit &&
                Get.exitCode() == 0)
                return QString();
        }
        return QStringLiteral("the agent does not serve");
    }
    static void TearDownTestSuite()
    {
        FGateway.Stop();
        FAgent.Stop();
        TNamespaceTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        if (!NoXServerReason().isEmpty())
            GTEST_SKIP() << NoXServerReason().toStdString();
        if (FProblem.contains(QLatin1String("not installed")))
            GTEST_SKIP() << FProblem.toStdString();
        ASSERT_EQ(FProblem, QString()) << FAgent.Output() << FGateway.Output();
    }

    template <typename T> static T* Child(QWidget& Form, const char* Name)
    {
        T* Found = Form.findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Found, nullptr) << Name;
        return Found;
    }
    // Events until Done, or the limit (a broken peer must not hold the run).
    static bool Until(const std::function<bool()>& Done)
    {
        for (QDeadlineTimer Deadline(30000); !Deadline.hasExpired();) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (Done())
                return true;
        }
        return Done();
    }
    static QStringList Items(QComboBox& Box)
    {
        QStringList Texts;
        for (int I = 0; I < Box.count(); ++I)
            Texts << Box.itemText(I);
        return Texts;
    }
    // The whole screen, as the user sees it, once the window has drawn what
    // is pending (the X server takes the picture on its own side).
    static void Photograph(QWidget& Window, const char* Name)
    {
        Window.repaint();
        QApplication::sync();
        for (QDeadlineTimer Drawn(300); !Drawn.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QString File =
            QStringLiteral("%1/../router-dialog-%2.png")
                .arg(QFileInfo(BuiltProgram(QStringLiteral("tallbex"))).path(), QLatin1String(Name));
        ::Run(FindTool(QStringLiteral("import")), {"-window", "root", File});
    }

    static inline QTemporaryDir FDir;
    static inline TAgent FAgent;
    static inline TGatewayDaemon FGateway;
    static inline QString FProblem;
};

TEST_F(RouterDialogTest, TheDialogOffersTheRoutersInterfacesAndTheGatewayByItsName)
{
    // The dialog's threads (the default gateway, the interface table, the
    // gateway search) begin in L, where the main thread stands meanwhile.
    TThreadNetns InL(Net().L);
    ASSERT_TRUE(InL.Entered());
    TUPnPListener Listener(TUPnPListener::LanSearch(1000));
    TRouterSources Sources = DefaultRouterSources();
    Sources.Gateways = &Listener;
    TRouterSelectForm Form(Sources);
    TSNMPAuthInfo Auth;
    Auth.Version = pvSNMPv2c;
    Auth.Community = QLatin1String(Community);
    Form.Load(true, 0, QStringLiteral("r1"), QString(), Auth);
    Form.show();

    auto* Address = Child<QLineEdit>(Form, "edtIPAddress");
    auto* Interfaces = Child<QComboBox>(Form, "cmbSNMPInterface");
    ASSERT_TRUE(Until([&] { return !Form.Busy() && Interfaces->count() > 1; }))
        << Child<QLabel>(Form, "lblSNMPState")->text().toStdString();
    EXPECT_EQ(Address->text(), QLatin1String(TRouterNet::LanR)) << "the LAN's default gateway";
    const QStringList Listed = Items(*Interfaces);
    EXPECT_TRUE(Listed.contains(QStringLiteral("r0")) && Listed.contains(QStringLiteral("r1")))
        << Listed.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(Interfaces->currentText(), QStringLiteral("r1"));
    EXPECT_EQ(Form.Check(), QString());
    Photograph(Form, "snmp");

    // Version 3 with privacy: the same table; a wrong password: none, and why.
    Child<QComboBox>(Form, "cmbSNMPVersion")->setCurrentIndex(pvSNMPv3);
    EXPECT_TRUE(Child<QComboBox>(Form, "cmbSNMPVersion")->isVisibleTo(&Form));
    EXPECT_FALSE(Child<QLineEdit>(Form, "edtCommunity")->isVisibleTo(&Form));
    Child<QLineEdit>(Form, "edtUserName")->setText(QStringLiteral("dialogv3"));
    Child<QComboBox>(Form, "cmbSecLevel")->setCurrentIndex(slAuthPriv);
    Child<QComboBox>(Form, "cmbAuthHash")->setCurrentIndex(1);  // SHA-1
    Child<QComboBox>(Form, "cmbPrivCipher")->setCurrentIndex(2); // AES
    Child<QLineEdit>(Form, "edtAuthPass")->setText(QStringLiteral("dialog-auth-1"));
    auto* PrivPass = Child<QLineEdit>(Form, "edtPrivPass");
    PrivPass->setText(QStringLiteral("dialog-priv-1"));
    Q_EMIT PrivPass->editingFinished();
    ASSERT_TRUE(Until([&] { return !Form.Busy(); }));
    EXPECT_TRUE(Items(*Interfaces).contains(QStringLiteral("r1")))
        << Child<QLabel>(Form, "lblSNMPState")->text().toStdString();
    Photograph(Form, "snmp-v3");
    PrivPass->setText(QStringLiteral("not-the-privacy-password"));
    Q_EMIT PrivPass->editingFinished();
    ASSERT_TRUE(Until([&] { return !Form.Busy(); }));
    EXPECT_EQ(Interfaces->count(), 0);
    EXPECT_FALSE(Child<QLabel>(Form, "lblSNMPState")->text().isEmpty());
    EXPECT_TRUE(Form.Check().startsWith(QLatin1String("Router interface cannot be empty")));

    // UPnP: the gateway by the name it gives, its WAN counter service.
    Child<QRadioButton>(Form, "rbUPnP")->setChecked(true);
    auto* Gateways = Child<QComboBox>(Form, "cmbGateway");
    ASSERT_TRUE(Until([&] { return Gateways->findText(QLatin1String(GatewayName)) >= 0; }))
        << Items(*Gateways).join(QLatin1Char(' ')).toStdString() << FGateway.Output();
    Gateways->setCurrentIndex(Gateways->findText(QLatin1String(GatewayName)));
    EXPECT_EQ(Items(*Child<QComboBox>(Form, "cmbUPnPInterface")),
              QStringList{QStringLiteral("WANCommonIFC1")});
    EXPECT_EQ(Form.Check(), QString());
    Photograph(Form, "upnp");

    bool IsSNMP = true;
    std::uint32_t Router = 0;
    QString IfName, ChosenUdn;
    TSNMPAuthInfo Chosen;
    Form.Store(IsSNMP, Router, IfName, ChosenUdn, Chosen);
    EXPECT_FALSE(IsSNMP);
    EXPECT_EQ(ChosenUdn, QLatin1String(Udn));
}

} // namespace
