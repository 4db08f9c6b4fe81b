/*
 * Finds, dials and hangs up dial-up style links by blocking D-Bus calls to NetworkManager. The
 * public operations go through Available, which opens the object's named bus connection on demand
 * and subscribes to signals; they then look that connection up again by FConnectionName. Listings
 * fetch object paths first, then the details of the object behind each path, and keep what
 * IsDialupType accepts. Signals carry no data onward: they become SessionsChanged, and a receiver
 * calls ActiveSessions for the new picture. Reopening a lost connection also renews the
 * subscriptions, which end with the old one.
 */
#include "platform/NetworkManager.h"

#include "platform/Logind.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {

const QString Service = QStringLiteral("org.freedesktop.NetworkManager");
const QString ManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString ManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString SettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString SettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
// Objects of this interface and of the two below have no path constant: their paths come out of
// NetworkManager's replies.
const QString ConnectionInterface =
    QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString ActiveInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString DeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

using TSettings = QMap<QString, QVariantMap>;

// Returns false in every case, so a caller can store the reason and leave in one return statement.
// Error may be null, which the loops below use for objects they simply skip.
bool Fail(QString* Error, const QString& Text)
{
    if (Error)
        *Error = Text;
    return false;
}

// An error reply may carry a name and no message; the name then stands in, so the reason shown is
// not blank.
QString ErrorText(const QDBusMessage& Reply)
{
    return Reply.errorMessage().isEmpty() ? Reply.errorName() : Reply.errorMessage();
}

// A method call answered within the timeout; an error reply says why.
QDBusMessage Call(const QDBusConnection& Bus, const QString& Path, const QString& Interface,
                  const QString& Method, const QVariantList& Arguments = {})
{
    QDBusMessage Message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
    Message.setArguments(Arguments);
    // Block waits without running the event loop, so no slot of this program runs in the middle of
    // a call. The limit holds for one message: a listing that sends a message per connection can
    // take longer in total.
    return Bus.call(Message, QDBus::Block, TNetworkManager::CallTimeoutMs);
}

// Get wraps its result in a D-Bus variant, which is unwrapped here once. A reply without arguments
// leaves an invalid QVariant in Value and still counts as success, so callers must cope with an
// empty value.
bool GetProperty(const QDBusConnection& Bus, const QString& Path, const QString& Interface,
                 const QString& Name, QVariant* Value, QString* Error)
{
    const QDBusMessage Reply = Call(Bus, Path, PropertiesInterface, QStringLiteral("Get"),
                                    {Interface, Name});
    if (Reply.type() != QDBusMessage::ReplyMessage)
        return Fail(Error, QStringLiteral("Cannot read %1 of %2: %3")
                               .arg(Name, Path, ErrorText(Reply)));
    *Value = Reply.arguments().value(0).value<QDBusVariant>().variant();
    return true;
}

bool GetAllProperties(const QDBusConnection& Bus, const QString& Path, const QString& Interface,
                      QVariantMap* Values, QString* Error)
{
    const QDBusMessage Reply =
        Call(Bus, Path, PropertiesInterface, QStringLiteral("GetAll"), {Interface});
    if (Reply.type() != QDBusMessage::ReplyMessage)
        return Fail(Error, QStringLiteral("Cannot read the properties of %1: %2")
                               .arg(Path, ErrorText(Reply)));
    // Qt hands over a map such as a{sv} still marshalled, as a QDBusArgument; it has to be
    // streamed into a typed container before its keys can be read.
    const QDBusArgument Argument = Reply.arguments().value(0).value<QDBusArgument>();
    Argument >> *Values;
    return true;
}

// Accepts an array of object paths in both forms a QVariant may hold: still marshalled, or already
// a typed list. Anything else, such as the invalid value of a missing property, gives an empty
// list, so callers' loops just do not run.
QList<QDBusObjectPath> ToPaths(const QVariant& Value)
{
    QList<QDBusObjectPath> Paths;
    if (Value.canConvert<QDBusArgument>()) {
        const QDBusArgument Argument = Value.value<QDBusArgument>();
        Argument >> Paths;
    } else {
        Paths = Value.value<QList<QDBusObjectPath>>();
    }
    return Paths;
}

// The result is a map of sections, each a map of keys: a mobile connection has "gsm" under
// Settings["connection"]["type"].
bool GetSettings(const QDBusConnection& Bus, const QString& Path, TSettings* Settings,
                 QString* Error)
{
    const QDBusMessage Reply = Call(Bus, Path, ConnectionInterface, QStringLiteral("GetSettings"));
    if (Reply.type() != QDBusMessage::ReplyMessage)
        return Fail(Error, QStringLiteral("Cannot read the settings of %1: %2")
                               .arg(Path, ErrorText(Reply)));
    const QDBusArgument Argument = Reply.arguments().value(0).value<QDBusArgument>();
    Argument >> *Settings;
    return true;
}

QString BluetoothType(const TSettings& Settings)
{
    // A missing section or key falls through as an empty string, which IsDialupType does not take
    // for "dun".
    return Settings.value(QStringLiteral("bluetooth")).value(QStringLiteral("type")).toString();
}

// The IP interface of the first device that has one (a modem's serial port
// carries ppp0, say); its plain interface otherwise.
QString SessionInterface(const QDBusConnection& Bus, const QList<QDBusObjectPath>& Devices)
{
    for (const QDBusObjectPath& Device : Devices) {
        // Both names are tried on one device before the next device is looked at. With IpInterface
        // "ppp0" and Interface "ttyUSB0" the result is "ppp0"; with an empty or unreadable
        // IpInterface it is "ttyUSB0".
        for (const QString& Name : {QStringLiteral("IpInterface"), QStringLiteral("Interface")}) {
            QVariant Value;
            if (GetProperty(Bus, Device.path(), DeviceInterface, Name, &Value, nullptr) &&
                !Value.toString().isEmpty())
                return Value.toString();
        }
    }
    return QString();
}

} // namespace

TNetworkManager::TNetworkManager(QObject* Parent) : QObject(Parent)
{
    // Qt's connection names are shared by the whole process, and connecting under a name in use
    // returns the existing connection. The counter keeps the names apart, atomically in case
    // objects are created in different threads.
    static std::atomic<int> Serial{0};
    FConnectionName = QStringLiteral("tallbex-networkmanager-%1").arg(++Serial);
}

TNetworkManager::~TNetworkManager()
{
    // FConnected is also true after a failed attempt, so the entry Qt keeps for that one is
    // removed too.
    if (FConnected)
        QDBusConnection::disconnectFromBus(FConnectionName);
}

bool TNetworkManager::IsDialupType(const QString& Type, const QString& BluetoothType)
{
    // A VPN's link may or may not be ppp (pptp and l2tp are, most others make
    // a tun device); it is a link the user dials and hangs up all the same.
    static const QStringList Kinds = {QStringLiteral("gsm"), QStringLiteral("cdma"),
                                      QStringLiteral("pppoe"), QStringLiteral("vpn")};
    if (Kinds.contains(Type))
        return true;
    // BluetoothType matters for this type alone; for others it may be empty. "bluetooth" with
    // "dun" is accepted, "bluetooth" with "panu" (a network link, not a dialled one) is not.
    return Type == QLatin1String("bluetooth") && BluetoothType == QLatin1String("dun");
}

// Does nothing when the connection is up and subscribed, so it is cheap to run before each
// operation. It is const because the queries are; the state it changes is mutable.
bool TNetworkManager::Connect(QString* Reason) const
{
    QDBusConnection Bus(FConnectionName);
    if (!FConnected || !Bus.isConnected()) {
        // Qt keeps a failed connection under its name; a new attempt needs it gone.
        if (FConnected)
            QDBusConnection::disconnectFromBus(FConnectionName);
        // The subscriptions belonged to the connection just dropped. Without this reset the new
        // one would carry calls but deliver no signals.
        FSubscribed = false;
        const QString Address = Logind::SystemBusAddress();
        Bus = QDBusConnection::connectToBus(Address, FConnectionName);
        // Means that Qt knows the name, not that the bus was reached. It is set before the test
        // below so that the next attempt, or the destructor, clears a failed entry away.
        FConnected = true;
        if (!Bus.isConnected())
            return Fail(Reason, QStringLiteral("The system bus (%1) cannot be reached: %2")
                                    .arg(Address, Bus.lastError().message()));
    }
    if (!FSubscribed) {
        // Subscribing changes nothing the caller sees; the receiver is this object.
        auto* Self = const_cast<TNetworkManager*>(this);
        // The empty path matches the active connection objects at whatever path they appear. The
        // chain stops at the first refusal and FSubscribed stays false, so the next Connect tries
        // again; meanwhile calls still work, as the result is true regardless.
        FSubscribed =
            Bus.connect(Service, QString(), ActiveInterface, QStringLiteral("StateChanged"), Self,
                        SLOT(OnActiveStateChanged())) &&
            Bus.connect(Service, ManagerPath, PropertiesInterface,
                        QStringLiteral("PropertiesChanged"), Self,
                        SLOT(OnManagerPropertiesChanged(QString, QVariantMap, QStringList))) &&
            // Older versions send their own PropertiesChanged.
            Bus.connect(Service, ManagerPath, ManagerInterface,
                        QStringLiteral("PropertiesChanged"), Self,
                        SLOT(OnLegacyPropertiesChanged(QVariantMap)));
    }
    return true;
}

bool TNetworkManager::Available(QString* Reason) const
{
    if (!Connect(Reason))
        return false;
    const QDBusConnection Bus(FConnectionName);
    const QDBusReply<bool> Registered = Bus.interface()->isServiceRegistered(Service);
    // Must come before the value is read: an invalid reply reads as false, and a silent bus would
    // be reported as NetworkManager not running.
    if (!Registered.isValid())
        return Fail(Reason, QStringLiteral("The system bus does not answer: %1")
                                .arg(Registered.error().message()));
    if (!Registered.value())
        return Fail(Reason, QStringLiteral("NetworkManager is not running (%1 is not on the "
                                           "system bus)")
                                .arg(Service));
    if (Reason)
        Reason->clear();
    return true;
}

// An empty list can mean no matching connections or a failure; a non-empty Error tells the two
// apart.
QList<TNMConnection> TNetworkManager::Connections(QString* Error) const
{
    QList<TNMConnection> Result;
    if (!Available(Error))
        return Result;
    const QDBusConnection Bus(FConnectionName);
    const QDBusMessage Reply = Call(Bus, SettingsPath, SettingsInterface,
                                    QStringLiteral("ListConnections"));
    if (Reply.type() != QDBusMessage::ReplyMessage) {
        Fail(Error, QStringLiteral("Cannot list NetworkManager's connections: %1")
                        .arg(ErrorText(Reply)));
        return Result;
    }
    for (const QDBusObjectPath& Path : ToPaths(Reply.arguments().value(0))) {
        TSettings Settings;
        // A connection removed meanwhile, or one this user may not read, is left out.
        if (!GetSettings(Bus, Path.path(), &Settings, nullptr))
            continue;
        const QVariantMap General = Settings.value(QStringLiteral("connection"));
        const QString Type = General.value(QStringLiteral("type")).toString();
        if (!IsDialupType(Type, BluetoothType(Settings)))
            continue;
        // The values follow the member order of TNMConnection. The first three are all strings, so
        // a change of order there would still compile and mix them up.
        Result.append({General.value(QStringLiteral("uuid")).toString(),
                       General.value(QStringLiteral("id")).toString(), Type, Path});
    }
    if (Error)
        Error->clear();
    return Result;
}

QList<TNMActiveSession> TNetworkManager::ActiveSessions(QString* Error) const
{
    QList<TNMActiveSession> Result;
    if (!Available(Error))
        return Result;
    const QDBusConnection Bus(FConnectionName);
    QVariant Actives;
    if (!GetProperty(Bus, ManagerPath, ManagerInterface, QStringLiteral("ActiveConnections"),
                     &Actives, Error))
        return Result;
    for (const QDBusObjectPath& Path : ToPaths(Actives)) {
        QVariantMap Properties;
        // One that went between the two calls is no longer a session.
        if (!GetAllProperties(Bus, Path.path(), ActiveInterface, &Properties, nullptr))
            continue;
        const QString Type = Properties.value(QStringLiteral("Type")).toString();
        QString Bluetooth;
        // The active object's Type does not tell dun from other bluetooth links, so this type
        // costs one more call for the saved settings. If they cannot be read, Bluetooth stays
        // empty and the session is left out.
        if (Type == QLatin1String("bluetooth")) {
            TSettings Settings;
            // Hides the file's constant of the same name: here it is the settings object of this
            // one connection.
            const QString SettingsPath =
                Properties.value(QStringLiteral("Connection")).value<QDBusObjectPath>().path();
            if (GetSettings(Bus, SettingsPath, &Settings, nullptr))
                Bluetooth = BluetoothType(Settings);
        }
        if (!IsDialupType(Type, Bluetooth))
            continue;
        TNMActiveSession Session;
        Session.Uuid = Properties.value(QStringLiteral("Uuid")).toString();
        Session.Id = Properties.value(QStringLiteral("Id")).toString();
        // Finding no interface does not drop the session; it is listed with an empty Interface, as
        // may happen while a link is still being set up.
        Session.Interface =
            SessionInterface(Bus, ToPaths(Properties.value(QStringLiteral("Devices"))));
        Session.ActivePath = Path;
        Session.State = Properties.value(QStringLiteral("State")).toUInt();
        Result.append(Session);
    }
    if (Error)
        Error->clear();
    return Result;
}

bool TNetworkManager::Activate(const TNMConnection& Connection, QString* Error)
{
    if (!Available(Error))
        return false;
    // "/" is D-Bus's way to pass no object: NetworkManager picks the device itself. The paths
    // travel as QDBusObjectPath because a plain string would have another D-Bus type and not match
    // the method's signature.
    const QDBusMessage Reply =
        Call(QDBusConnection(FConnectionName), ManagerPath, ManagerInterface,
             QStringLiteral("ActivateConnection"),
             {QVariant::fromValue(Connection.Path), QVariant::fromValue(QDBusObjectPath("/")),
              QVariant::fromValue(QDBusObjectPath("/"))});
    if (Reply.type() != QDBusMessage::ReplyMessage)
        return Fail(Error, QStringLiteral("NetworkManager did not dial %1: %2")
                               .arg(Connection.Id, ErrorText(Reply)));
    // The request was accepted, but the link need not be up yet. Progress shows in SessionsChanged
    // and in State, going from 1 to 2.
    return true;
}

bool TNetworkManager::Deactivate(const TNMActiveSession& Session, QString* Error)
{
    if (!Available(Error))
        return false;
    // The session is named by its active object, not its Uuid, so a list read earlier may hold a
    // path that is gone; NetworkManager then answers with an error and the result is false.
    const QDBusMessage Reply =
        Call(QDBusConnection(FConnectionName), ManagerPath, ManagerInterface,
             QStringLiteral("DeactivateConnection"), {QVariant::fromValue(Session.ActivePath)});
    if (Reply.type() != QDBusMessage::ReplyMessage)
        return Fail(Error, QStringLiteral("NetworkManager did not hang up %1: %2")
                               .arg(Session.Id, ErrorText(Reply)));
    return true;
}

void TNetworkManager::OnActiveStateChanged()
{
    Q_EMIT SessionsChanged();
}

void TNetworkManager::OnManagerPropertiesChanged(const QString& Interface,
                                                 const QVariantMap& Changed,
                                                 const QStringList& Invalidated)
{
    // The standard signal covers all interfaces of the object, hence the check of the name. A
    // changed property comes either with its value in Changed or by name alone in Invalidated, and
    // both count.
    if (Interface == ManagerInterface &&
        (Changed.contains(QStringLiteral("ActiveConnections")) ||
         Invalidated.contains(QStringLiteral("ActiveConnections"))))
        Q_EMIT SessionsChanged();
}

void TNetworkManager::OnLegacyPropertiesChanged(const QVariantMap& Changed)
{
    // This form is sent by the manager's own interface, so there is no interface name to check.
    // Receivers should bear repeated SessionsChanged signals, since both forms are subscribed to.
    if (Changed.contains(QStringLiteral("ActiveConnections")))
        Q_EMIT SessionsChanged();
}

bool EditConnection(const TNMConnection& Connection, QString* Error)
{
    // Looking the program up first keeps "not installed" apart from "could not be started".
    const QString Program = QStandardPaths::findExecutable(QStringLiteral("nm-connection-editor"));
    if (Program.isEmpty())
        return Fail(Error, QStringLiteral("nm-connection-editor is not installed"));
    if (!QProcess::startDetached(Program, {QStringLiteral("--edit"), Connection.Uuid}))
        return Fail(Error, QStringLiteral("nm-connection-editor could not be started"));
    // True means the editor was started; what the user does in it is not reported back.
    return true;
}
