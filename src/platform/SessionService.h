#pragma once

#include <QString>
#include <QStringList>

// D-Bus activation on the session bus: a service file named after the bus
// name in $XDG_DATA_HOME/dbus-1/services, which the session bus reads, lets a
// call to that name start the program when it does not run.

QString SessionServiceFilePath(const QString& BusName);
// Writes the service file whole (or leaves the old one): Command is the
// program and its arguments, each quoted for the bus's own parser. Raises
// Exception when it cannot be written or an argument holds a line break.
void InstallSessionService(const QString& BusName, const QStringList& Command);
// Removes the service file; false when there was none. Raises Exception when
// it is there and cannot be removed.
bool RemoveSessionService(const QString& BusName);
// One argument as the bus's Exec parser reads it back: in single quotes, with
// the escapes of a key file value on top.
QString QuoteServiceArgument(const QString& Argument);
