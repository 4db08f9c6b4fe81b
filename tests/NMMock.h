/*
 * Lets a test build up NetworkManager's devices and connections and read them back over D-Bus.
 * StartBus has to come first, then StartManager, because the helpers send their requests through
 * Call to the service that StartManager brings up. The object paths they return link the steps:
 * those from AddDevice and AddConnection go into AddActive, and its result goes into RemoveActive.
 */
#pragma once

// python-dbusmock's NetworkManager on a private bus that stands in for the
// system bus: DBUS_SYSTEM_BUS_ADDRESS names it while the object lives.

#include "MockSystemBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

// The ASSERT_TRUE in StartManager returns from StartManager only, so a test that must not go on
// without the service has to check HasFatalFailure itself.
class TNMMock
{
public:
    using TSettings = QMap<QString, QVariantMap>;

    inline static const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
    inline static const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
    inline static const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

    // QtDBus can marshal the nested map that AddConnection sends only once its type is registered.
    TNMMock() { qDBusRegisterMetaType<TSettings>(); }

    // The private bus; empty, or why the test cannot run here.
    QString StartBus() { return FBus.StartBus(); }
    // NetworkManager on that bus; a failed start fails the test.
    void StartManager() { ASSERT_TRUE(FBus.StartTemplate(QStringLiteral("networkmanager"), Service)); }

    const QString& Address() const { return FBus.Address(); }

    QVariant Call(const QString& Path, const QString& Interface, const QString& Method,
                  const QVariantList& Arguments)
    {
        return FBus.Call(Service, Path, Interface, Method, Arguments);
    }

    // Returns the device's object path. The mock interface replies with a plain string, hence
    // toString; AddConnection gets a QDBusObjectPath and has to unpack it.
    QString AddDevice(const QString& Name, const QString& Interface)
    {
        return Call(ManagerPath, MockInterface, QStringLiteral("AddEthernetDevice"),
                    {Name, Interface, 30})
            .toString();
    }

    // A device whose IP traffic takes another link (a modem's ppp0).
    void SetIpInterface(const QString& Device, const QString& Interface)
    {
        // QDBusVariant makes the value travel as a D-Bus variant; a bare QString would be sent as
        // a plain string.
        Call(ManagerPath, MockInterface, QStringLiteral("SetProperty"),
             {Device, QStringLiteral("org.freedesktop.NetworkManager.Device"),
              QStringLiteral("IpInterface"), QVariant::fromValue(QDBusVariant(Interface))});
    }

    // A saved connection; returns its settings path.
    QString AddConnection(const QString& Type, const QString& Id, const QString& Uuid,
                          const TSettings& Extra = {})
    {
        TSettings Settings = Extra;
        // Replaces the whole "connection" group, so entries Extra has under that key are lost,
        // while its other groups are sent unchanged.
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
        // The u suffix matters: 2u is sent as an unsigned D-Bus integer, a plain 2 as a signed
        // one.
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
        // QtDBus leaves an array of object paths inside a variant marshalled, so it is read out
        // through QDBusArgument.
        Value.value<QDBusArgument>() >> Paths;
        QStringList Result;
        for (const QDBusObjectPath& Path : Paths)
            Result << Path.path();
        return Result;
    }

private:
    // Its destructor ends the mock before the daemon, then the environment variable gets its
    // earlier value back.
    TMockSystemBus FBus;
};
