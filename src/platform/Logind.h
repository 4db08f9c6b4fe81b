#pragma once

#include <QString>

// Where logind is on the system bus, for the watcher and the power requests.
namespace Logind {

inline const QString Service = QStringLiteral("org.freedesktop.login1");
inline const QString Path = QStringLiteral("/org/freedesktop/login1");
inline const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");
// logind answers at once (it queues a job and returns); a bus that does not
// answer in this time is broken.
constexpr int CallTimeoutMs = 5000;

// The system bus's address, read at every use rather than through
// QDBusConnection::systemBus(), whose address libdbus fixes at the first use
// in the process.
inline QString SystemBusAddress()
{
    const QString Address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return Address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : Address;
}

} // namespace Logind
