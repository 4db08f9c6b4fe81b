#pragma once

// python-dbusmock's NetworkManager on a private bus that stands in for the
// system bus: DBUS_SYSTEM_BUS_ADDRESS names it while the object lives.

#include "TestUtil.h"

#include <QCoreApplication>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

class TNMMock
{
public:
    using TSettings = QMap<QString, QVariantMap>;

    inline static const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
    inline static const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
    inline static const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
    // Debian's own interpreter: the one on PATH may lack Debian's modules.
    inline static const QString Python = QStringLiteral("/usr/bin/python3");

    TNMMock() { qDBusRegisterMetaType<TSettings>(); }

    ~TNMMock()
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

    // The private bus; empty, or why the test cannot run here.
    QString StartBus()
    {
        if (!FDir.isValid())
            return QStringLiteral("no temporary folder");
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty())
            return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
        if (QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            return QStringLiteral("python3-dbusmock is not installed");
        FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FDaemon.start(Daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:path=") + FDir.path() +
                                   QStringLiteral("/system_bus_socket")});
        if (!WaitFor([this] { return FDaemon.canReadLine(); }))
            return QStringLiteral("dbus-daemon printed no address");
        FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
        FBusVariable.Set(FAddress);
        FBus = QDBusConnection::connectToBus(FAddress, ObserverName);
        if (!FBus.isConnected())
            return FBus.lastError().message();
        return {};
    }

    // NetworkManager on that bus; a failed start fails the test.
    void StartManager()
    {
        FMock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FMock.start(Python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                             QStringLiteral("--system"), QStringLiteral("--template"),
                             QStringLiteral("networkmanager")});
        ASSERT_TRUE(WaitFor([this] {
            return FBus.interface()->isServiceRegistered(Service).value() ||
                   FMock.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(FMock.state(), QProcess::Running) << "the NetworkManager mock did not come up";
    }

    const QString& Address() const { return FAddress; }
    QDBusConnection& Bus() { return FBus; }

    QVariant Call(const QString& Path, const QString& Interface, const QString& Method,
                  const QVariantList& Arguments)
    {
        QDBusMessage Message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
        Message.setArguments(Arguments);
        const QDBusMessage Reply = FBus.call(Message, QDBus::Block, 10000);
        EXPECT_EQ(Reply.type(), QDBusMessage::ReplyMessage)
            << qPrintable(Method) << ": " << qPrintable(Reply.errorMessage());
        return Reply.arguments().value(0);
    }

    QString AddDevice(const QString& Name, const QString& Interface)
    {
        return Call(ManagerPath, MockInterface, QStringLiteral("AddEthernetDevice"),
                    {Name, Interface, 30})
            .toString();
    }

    // A device whose IP traffic takes another link (a modem's ppp0).
    void SetIpInterface(const QString& Device, const QString& Interface)
    {
        Call(ManagerPath, MockInterface, QStringLiteral("SetProperty"),
             {Device, QStringLiteral("org.freedesktop.NetworkManager.Device"),
              QStringLiteral("IpInterface"), QVariant::fromValue(QDBusVariant(Interface))});
    }

    // A saved connection; returns its settings path.
    QString AddConnection(const QString& Type, const QString& Id, const QString& Uuid,
                          const TSettings& Extra = {})
    {
        TSettings Settings = Extra;
        Settings[QStringLiteral("connection")] = {{QStringLiteral("type"), Type},
                                                  {QStringLiteral("id"), Id},
                                                  {QStringLiteral("uuid"), Uuid}};
        return Call(ManagerPath + QStringLiteral("/Settings"),
                    QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                    QStringLiteral("AddConnection"), {QVariant::fromValue(Settings)})
            .value<QDBusObjectPath>()
            .path();
    }

    QString AddActive(const QStringList& Devices, const QString& Connection, const QString& Name)
    {
        return Call(ManagerPath, MockInterface, QStringLiteral("AddActiveConnection"),
                    {Devices, Connection, QStringLiteral("/"), Name, 2u})
            .toString();
    }

    void RemoveActive(const QString& Device, const QString& Active)
    {
        Call(ManagerPath, MockInterface, QStringLiteral("RemoveActiveConnection"), {Device, Active});
    }

    // The active connections' paths, as the bus says.
    QStringList ActivePaths()
    {
        const QVariant Value = Call(ManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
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

private:
    static bool WaitFor(const std::function<bool()>& Done)
    {
        const QDeadlineTimer Deadline(30000);
        while (!Done()) {
            if (Deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return true;
    }

    inline static const QString ObserverName = QStringLiteral("tallbex-test-nm-observer");

    QTemporaryDir FDir;
    QProcess FDaemon;
    QProcess FMock;
    QString FAddress;
    TEnvGuard FBusVariable{"DBUS_SYSTEM_BUS_ADDRESS"};
    QDBusConnection FBus{QString()};
};
