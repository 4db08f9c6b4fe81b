/*
 * Asks logind over D-Bus to power off, suspend, hibernate or restart the machine. Each request
 * opens its own bus connection, makes one blocking call and drops the connection again however the
 * function is left. Failures on the bus or from logind go through Fail, which stores the reason
 * and supplies the false result in one step; a type out of range is left to Assert.
 */
#include "platform/Power.h"

#include "core/Exceptions.h"

#include "platform/Logind.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <atomic>

namespace {

using namespace Logind;

bool Fail(QString* ErrorText, const QString& Reason)
{
    if (ErrorText)
        *ErrorText = Reason;
    return false;
}

} // namespace

bool RequestPowerAction(int ShutdownType, QString* ErrorText)
{
    // Indexed by ShutdownType, so the order is part of the interface: 2 gives Hibernate.
    static const char* const Methods[] = {"PowerOff", "Suspend", "Hibernate", "Reboot"};
    Assert(ShutdownType >= 0 && ShutdownType <= 3, "timed_message",
           QStringLiteral("shutdown type %1 out of range").arg(ShutdownType));
    const QString Method = QString::fromLatin1(Methods[ShutdownType]);

    // A connection of its own: a failed one stays cached under its name, and
    // the next request must try the bus again.
    static std::atomic<int> Serial{0};
    const QString Name = QStringLiteral("tallbex-power-%1").arg(++Serial);
    const QString Address = SystemBusAddress();
    // Declared after Name and before Bus: destruction runs in reverse, so Bus goes first, and the
    // connection is then dropped while the string that names it still exists.
    struct TDisconnect
    {
        const QString& Name;
        ~TDisconnect() { QDBusConnection::disconnectFromBus(Name); }
    } Disconnect{Name};
    QDBusConnection Bus = QDBusConnection::connectToBus(Address, Name);
    if (!Bus.isConnected())
        return Fail(ErrorText, QStringLiteral("The system bus (%1) cannot be reached: %2")
                                   .arg(Address, Bus.lastError().message()));

    QDBusMessage Call = QDBusMessage::createMethodCall(Service, Path, Manager, Method);
    Call << false; // interactive: never wait for a password prompt
    const QDBusMessage Reply = Bus.call(Call, QDBus::Block, CallTimeoutMs);
    if (Reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QString Error = Reply.errorName();
    if (Error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        Error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return Fail(ErrorText,
                    QStringLiteral("logind (%1) is not present on the system bus").arg(Service));
    // Falls back to the error name when the reply carries no text.
    return Fail(ErrorText,
                QStringLiteral("logind refused %1: %2")
                    .arg(Method, Reply.errorMessage().isEmpty() ? Error : Reply.errorMessage()));
}
