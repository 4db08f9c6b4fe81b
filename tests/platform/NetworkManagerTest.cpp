#include "platform/NetworkManager.h"

#include "EventLoop.h"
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

using TSettings = QMap<QString, QVariantMap>;

const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A private bus standing in for the system bus (DBUS_SYSTEM_BUS_ADDRESS names
// it while the fixture lives), with python-dbusmock's NetworkManager on it.
class NetworkManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        qDBusRegisterMetaType<TSettings>();
        ASSERT_TRUE(FDir.isValid());
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
        if (QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) !=
            0)
            GTEST_SKIP() << "python3-dbusmock is not installed";
        FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FDaemon.start(Daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:path=") + FDir.path() +
                                   QStringLiteral("/system_bus_socket")});
        ASSERT_TRUE(ProcessEventsUntil([this] { return FDaemon.canReadLine(); }))
            << "dbus-daemon printed no address";
        const QString Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
        FBusVariable.Set(Address);
        FBus = QDBusConnection::connectToBus(Address, ObserverName);
        ASSERT_TRUE(FBus.isConnected()) << qPrintable(FBus.lastError().message());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(ObserverName);
        for (QProcess* Process : {&FMock, &FDaemon}) {
            if (Process->state() != QProcess::NotRunning) {
                Process->terminate();
                if (!Process->waitForFinished(10000)) {
                    Process->kill();
                    Process->waitForFinished(10000);
                }
            }
        }
    }

    void StartMock()
    {
        FMock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FMock.start(Python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                             QStringLiteral("--system"), QStringLiteral("--template"),
                             QStringLiteral("networkmanager")});
        ASSERT_TRUE(ProcessEventsUntil([this] {
            return FBus.interface()->isServiceRegistered(Service).value() ||
                   FMock.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(FMock.state(), QProcess::Running) << "the NetworkManager mock did not come up";
    }

    QVariant CallMock(const QString& Path, const QString& Interface, const QString& Method,
                      const QVariantList& Arguments)
    {
        QDBusMessage Call = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
        Call.setArguments(Arguments);
        const QDBusMessage Reply = FBus.call(Call, QDBus::Block, 10000);
        EXPECT_EQ(Reply.type(), QDBusMessage::ReplyMessage)
            << qPrintable(Method) << ": " << qPrintable(Reply.errorMessage());
        return Reply.arguments().value(0);
    }

    QString AddDevice(const QString& Name, const QString& Interface)
    {
        return CallMock(ManagerPath, MockInterface, QStringLiteral("AddEthernetDevice"),
                        {Name, Interface, 30})
            .toString();
    }

    // A saved connection; returns its settings path.
    QString AddConnection(const QString& Type, const QString& Id, const QString& Uuid,
                          const TSettings& Extra = {})
    {
        TSettings Settings = Extra;
        Settings[QStringLiteral("connection")] = {{QStringLiteral("type"), Type},
                                                  {QStringLiteral("id"), Id},
                                                  {QStringLiteral("uuid"), Uuid}};
        return CallMock(ManagerPath + QStringLiteral("/Settings"),
                        QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                        QStringLiteral("AddConnection"), {QVariant::fromValue(Settings)})
            .value<QDBusObjectPath>()
            .path();
    }

    QString AddActive(const QStringList& Devices, const QString& Connection, const QString& Name)
    {
        return CallMock(ManagerPath, MockInterface, QStringLiteral("AddActiveConnection"),
                        {Devices, Connection, QStringLiteral("/"), Name, 2u})
            .toString();
    }

    // The active connections' paths, as the bus says.
    QStringList ActivePaths()
    {
        const QVariant Value =
            CallMock(ManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                     QStringLiteral("Get"),
                     {QStringLiteral("org.freedesktop.NetworkManager"),
                      QStringLiteral("ActiveConnections")})
                .value<QDBusVariant>()
                .variant();
        QList<QDBusObjectPath> Paths;
        Value.value<QDBusArgument>() >> Paths;
        QStringList Result;
        for (const QDBusObjectPath& Path : Paths)
            Result << Path.path();
        return Result;
    }

    inline static const QString ObserverName = QStringLiteral("tallbex-test-nm-observer");
    // Debian's own interpreter: the one on PATH may lack Debian's modules.
    inline static const QString Python = QStringLiteral("/usr/bin/python3");

    QTemporaryDir FDir;
    QProcess FDaemon;
    QProcess FMock;
    TEnvGuard FBusVariable{"DBUS_SYSTEM_BUS_ADDRESS"};
    QDBusConnection FBus{QString()};
};

QStringList Uuids(const QList<TNMConnection>& Connections)
{
    QStringList Result;
    for (const TNMConnection& Connection : Connections)
        Result << Connection.Uuid;
    return Result;
}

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
    QStringList Expected;
    for (const auto& Case : Cases) {
        AddConnection(QString::fromLatin1(Case.Type),
                      QStringLiteral("name of ") + QString::fromLatin1(Case.Uuid),
                      QString::fromLatin1(Case.Uuid), Case.Extra);
        if (Case.Listed)
            Expected << QString::fromLatin1(Case.Uuid);
    }
    TNetworkManager Manager;
    QString Error = QStringLiteral("unchanged");
    const QList<TNMConnection> Connections = Manager.Connections(&Error);
    EXPECT_TRUE(Error.isEmpty()) << qPrintable(Error);
    EXPECT_EQ(Uuids(Connections), Expected);
    ASSERT_FALSE(Connections.isEmpty());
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

    Changed = 0;
    ASSERT_TRUE(Manager.Deactivate(Sessions[0], &Error)) << qPrintable(Error);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Changed > 0; }));
    EXPECT_TRUE(Manager.ActiveSessions().isEmpty());
    EXPECT_TRUE(ActivePaths().isEmpty());

}

TEST_F(NetworkManagerTest, HangingUpLeavesOtherConnectionsUp)
{
    StartMock();
    const QString Ethernet = AddDevice(QStringLiteral("mock_Ethernet1"), QStringLiteral("eth0"));
    const QString Modem = AddDevice(QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"));
    CallMock(ManagerPath, MockInterface, QStringLiteral("SetProperty"),
             {Modem, QStringLiteral("org.freedesktop.NetworkManager.Device"),
              QStringLiteral("IpInterface"),
              QVariant::fromValue(QDBusVariant(QStringLiteral("ppp0")))});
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
    ASSERT_EQ(ActivePaths().size(), 3);

    TNetworkManager Manager;
    const QList<TNMActiveSession> Sessions = Manager.ActiveSessions();
    ASSERT_EQ(Sessions.size(), 2);
    EXPECT_EQ(Sessions[0].Uuid, QStringLiteral("u-gsm"));
    EXPECT_EQ(Sessions[0].Interface, QStringLiteral("ppp0"));
    EXPECT_EQ(Sessions[1].Uuid, QStringLiteral("u-vpn"));
    EXPECT_TRUE(Sessions[1].Interface.isEmpty());

    const auto Dialup = CreateDialupConnections();
    EXPECT_TRUE(Dialup->UnavailableReason().isEmpty()) << qPrintable(Dialup->UnavailableReason());
    QString Error;
    EXPECT_TRUE(Dialup->HangUpConnections(&Error)) << qPrintable(Error);
    EXPECT_EQ(ActivePaths(), QStringList{Wired});
}

TEST(NetworkManagerEditTest, AMissingEditorIsSaid)
{
    TEnvGuard Path("PATH", QStringLiteral("/nonexistent"));
    QString Error;
    EXPECT_FALSE(EditConnection({QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("gsm"),
                                 QDBusObjectPath("/")},
                                &Error));
    EXPECT_EQ(Error, QStringLiteral("nm-connection-editor is not installed"));
}

} // namespace
