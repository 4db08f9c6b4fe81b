/*
 * Checks how dial-up connections are listed, dialled and hung up, with a mocked NetworkManager
 * answering on D-Bus. The fixture brings up only the bus; a test that needs the manager calls
 * StartMock() before it adds devices, connections or sessions. The tests then act through
 * TNetworkManager or the object from CreateDialupConnections(), and ActivePaths() gives the mock's
 * own view to compare with. Changes are reported through the Qt event loop, so a test that waits
 * for one has to keep that loop running. The editor test at the end uses neither fixture nor bus.
 */
#include "platform/NetworkManager.h"

#include "EventLoop.h"
#include "NMMock.h"
#include "TestUtil.h"
#include "platform/Dialup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using TSettings = TNMMock::TSettings;

class NetworkManagerTest : public ::testing::Test
{
protected:
    // The application object comes first, as Qt's event delivery needs it. A text from StartBus()
    // is the reason to skip, and an empty one means that the bus is up.
    void SetUp() override
    {
        EnsureCoreApplication();
        if (const QString Skip = FMock.StartBus(); !Skip.isEmpty())
            GTEST_SKIP() << qPrintable(Skip);
    }

    // Kept out of SetUp() so that a test can also meet a bus on which NetworkManager is absent.
    void StartMock() { FMock.StartManager(); }
    QVariant CallMock(const QString& Path, const QString& Interface, const QString& Method,
                      const QVariantList& Arguments)
    {
        return FMock.Call(Path, Interface, Method, Arguments);
    }
    // The returned string names the device in later calls, such as AddActive() or the mock's
    // SetProperty.
    QString AddDevice(const QString& Name, const QString& Interface)
    {
        return FMock.AddDevice(Name, Interface);
    }
    QString AddConnection(const QString& Type, const QString& Id, const QString& Uuid,
                          const TSettings& Extra = {})
    {
        return FMock.AddConnection(Type, Id, Uuid, Extra);
    }
    // Devices may be empty, as for the VPN session below. Connection is the string AddConnection()
    // returned.
    QString AddActive(const QStringList& Devices, const QString& Connection, const QString& Name)
    {
        return FMock.AddActive(Devices, Connection, Name);
    }
    QStringList ActivePaths() { return FMock.ActivePaths(); }

    // References instead of copies: binding them reads nothing, so it does not matter whether
    // TNMMock's own strings have been set up yet.
    inline static const QString& ManagerPath = TNMMock::ManagerPath;
    inline static const QString& MockInterface = TNMMock::MockInterface;

    TNMMock FMock;
};

// Keeps the order of the list, so a comparison of the result checks the order as well as the
// content.
QStringList Uuids(const QList<TNMConnection>& Connections)
{
    QStringList Result;
    for (const TNMConnection& Connection : Connections)
        Result << Connection.Uuid;
    return Result;
}

// StartMock() is left out on purpose. The manager class and the dial-up object above it must both
// give the same reason, word for word.
TEST_F(NetworkManagerTest, WithoutNetworkManagerTheReasonIsGiven)
{
    TNetworkManager Manager;
    QString Reason;
    EXPECT_FALSE(Manager.Available(&Reason));
    EXPECT_EQ(Reason, QStringLiteral("NetworkManager is not running "
                                     "(org.freedesktop.NetworkManager is not on the system bus)"));
    const auto Dialup = CreateDialupConnections();
    EXPECT_EQ(Dialup->UnavailableReason(), Reason);
    QString Error;
    EXPECT_FALSE(Dialup->HangUpConnections(&Error));
    EXPECT_EQ(Error, Reason);
    EXPECT_TRUE(Manager.Connections(&Error).isEmpty());
    EXPECT_EQ(Error, Reason);
}

TEST_F(NetworkManagerTest, OnlyTheDialupKindsAreListed)
{
    StartMock();
    // Both Bluetooth cases share the connection type, so only this inner setting can tell them
    // apart: dun is listed and panu is not.
    const auto Bluetooth = [](const char* Kind) {
        return TSettings{{QStringLiteral("bluetooth"),
                          {{QStringLiteral("type"), QString::fromLatin1(Kind)}}}};
    };
    const struct
    {
        const char* Type;
        const char* Uuid;
        TSettings Extra;
        bool Listed;
    } Cases[] = {
        {"802-3-ethernet", "u-wired", {}, false},  {"gsm", "u-gsm", {}, true},
        {"802-11-wireless", "u-wifi", {}, false},  {"cdma", "u-cdma", {}, true},
        {"pppoe", "u-pppoe", {}, true},            {"bluetooth", "u-dun", Bluetooth("dun"), true},
        {"bluetooth", "u-panu", Bluetooth("panu"), false}, {"vpn", "u-vpn", {}, true},
    };
    // Filled in the order of the table, so five of the eight cases are expected: u-gsm, u-cdma,
    // u-pppoe, u-dun and u-vpn.
    QStringList Expected;
    for (const auto& Case : Cases) {
        AddConnection(QString::fromLatin1(Case.Type),
                      QStringLiteral("name of ") + QString::fromLatin1(Case.Uuid),
                      QString::fromLatin1(Case.Uuid), Case.Extra);
        if (Case.Listed)
            Expected << QString::fromLatin1(Case.Uuid);
    }
    TNetworkManager Manager;
    // Starts with a text so that the check for empty proves that a successful call clears the old
    // error.
    QString Error = QStringLiteral("unchanged");
    const QList<TNMConnection> Connections = Manager.Connections(&Error);
    EXPECT_TRUE(Error.isEmpty()) << qPrintable(Error);
    EXPECT_EQ(Uuids(Connections), Expected);
    ASSERT_FALSE(Connections.isEmpty());
    // The wired connection was added before this one, so finding u-gsm in front shows that the
    // filter leaves no gap.
    EXPECT_EQ(Connections[0].Id, QStringLiteral("name of u-gsm"));
    EXPECT_EQ(Connections[0].Type, QStringLiteral("gsm"));
    EXPECT_TRUE(Connections[0].Path.path().startsWith(ManagerPath + QStringLiteral("/Settings/")));
}

TEST_F(NetworkManagerTest, DialingAndHangingUpChangeTheSessions)
{
    StartMock();
    AddDevice(QStringLiteral("mock_Ethernet1"), QStringLiteral("eth0"));
    AddConnection(QStringLiteral("pppoe"), QStringLiteral("DSL"), QStringLiteral("u-pppoe"));
    TNetworkManager Manager;
    const QList<TNMConnection> Connections = Manager.Connections();
    ASSERT_EQ(Connections.size(), 1);
    int Changed = 0;
    // Connected before dialling, so that no change is missed. The waits ask for at least one
    // signal and not for an exact number.
    QObject::connect(&Manager, &TNetworkManager::SessionsChanged, [&Changed] { ++Changed; });
    EXPECT_TRUE(Manager.ActiveSessions().isEmpty());

    QString Error;
    ASSERT_TRUE(Manager.Activate(Connections[0], &Error)) << qPrintable(Error);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Changed > 0; }));
    QList<TNMActiveSession> Sessions = Manager.ActiveSessions(&Error);
    EXPECT_TRUE(Error.isEmpty()) << qPrintable(Error);
    ASSERT_EQ(Sessions.size(), 1);
    EXPECT_EQ(Sessions[0].Uuid, QStringLiteral("u-pppoe"));
    EXPECT_EQ(Sessions[0].Id, QStringLiteral("DSL"));
    EXPECT_EQ(Sessions[0].State, 2u);

    // Without the reset, the signals counted while dialling would end the next wait at once.
    Changed = 0;
    ASSERT_TRUE(Manager.Deactivate(Sessions[0], &Error)) << qPrintable(Error);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Changed > 0; }));
    // Asked on both sides: the manager must list no session, and the mock must hold none either.
    EXPECT_TRUE(Manager.ActiveSessions().isEmpty());
    EXPECT_TRUE(ActivePaths().isEmpty());

}

TEST_F(NetworkManagerTest, HangingUpLeavesOtherConnectionsUp)
{
    StartMock();
    const QString Ethernet = AddDevice(QStringLiteral("mock_Ethernet1"), QStringLiteral("eth0"));
    const QString Modem = AddDevice(QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"));
    // The modem gets an IP interface that differs from its device interface, ttyUSB0. The session
    // below must report ppp0, which shows which of the two is read.
    CallMock(ManagerPath, MockInterface, QStringLiteral("SetProperty"),
             {Modem, QStringLiteral("org.freedesktop.NetworkManager.Device"),
              QStringLiteral("IpInterface"),
              QVariant::fromValue(QDBusVariant(QStringLiteral("ppp0")))});
    // The path is kept because this is the one session that has to survive the hanging up.
    const QString Wired = AddActive(
        {Ethernet},
        AddConnection(QStringLiteral("802-3-ethernet"), QStringLiteral("Wired"),
                      QStringLiteral("u-wired")),
        QStringLiteral("wired"));
    AddActive({Modem},
              AddConnection(QStringLiteral("gsm"), QStringLiteral("Mobile"),
                            QStringLiteral("u-gsm")),
              QStringLiteral("mobile"));
    AddActive({}, AddConnection(QStringLiteral("vpn"), QStringLiteral("Office"),
                                QStringLiteral("u-vpn")),
              QStringLiteral("vpn"));
    // Makes sure that all three sessions exist, so that the two found below are the result of
    // filtering and not of a failed setup.
    ASSERT_EQ(ActivePaths().size(), 3);

    TNetworkManager Manager;
    const QList<TNMActiveSession> Sessions = Manager.ActiveSessions();
    ASSERT_EQ(Sessions.size(), 2);
    EXPECT_EQ(Sessions[0].Uuid, QStringLiteral("u-gsm"));
    EXPECT_EQ(Sessions[0].Interface, QStringLiteral("ppp0"));
    EXPECT_EQ(Sessions[1].Uuid, QStringLiteral("u-vpn"));
    // The VPN session was added without a device, so it has no interface to report.
    EXPECT_TRUE(Sessions[1].Interface.isEmpty());

    const auto Dialup = CreateDialupConnections();
    EXPECT_TRUE(Dialup->UnavailableReason().isEmpty()) << qPrintable(Dialup->UnavailableReason());
    QString Error;
    EXPECT_TRUE(Dialup->HangUpConnections(&Error)) << qPrintable(Error);
    // The mobile and the VPN session are gone, and the mock still holds exactly the wired one.
    EXPECT_EQ(ActivePaths(), QStringList{Wired});
}

TEST(NetworkManagerEditTest, AMissingEditorIsSaid)
{
    // With this search path the editor cannot be found even on a machine that has it installed, so
    // the test gives the same result everywhere and opens no window.
    TEnvGuard Path("PATH", QStringLiteral("/nonexistent"));
    QString Error;
    EXPECT_FALSE(EditConnection({QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("gsm"),
                                 QDBusObjectPath("/")},
                                &Error));
    EXPECT_EQ(Error, QStringLiteral("nm-connection-editor is not installed"));
}

} // namespace
