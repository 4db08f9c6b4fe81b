#pragma once

// A private bus daemon standing in for the system bus, with python-dbusmock's
// logind on it; DBUS_SYSTEM_BUS_ADDRESS names the private bus while the
// object lives. Start() returns the reason when a tool is missing, for the
// test to skip with.

#include "MockSystemBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

class TLogindMock final
{
public:
    // Starts the bus and, with Logind, the mocked logind on it. Returns why
    // not when a tool is missing (the test then skips); a failure of the
    // tools themselves fails the test.
    QString Start(bool Logind = true)
    {
        if (const QString Missing = FBus.StartBus(Logind); !Missing.isEmpty() || !Logind)
            return Missing;
        FBus.StartTemplate(QStringLiteral("logind"), Service);
        return QString();
    }

    // The arguments of each call of a Manager method the mock has seen.
    QList<QVariantList> MethodCalls(const QString& Method)
    {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            Service, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        Call << Method;
        const QDBusMessage Reply = FBus.Observer().call(Call);
        QList<QVariantList> Calls;
        if (Reply.type() == QDBusMessage::ErrorMessage) {
            ADD_FAILURE() << qPrintable(Reply.errorMessage());
            return Calls;
        }
        // a(tav): a time stamp and the arguments of each call.
        const QDBusArgument Array = Reply.arguments().value(0).value<QDBusArgument>();
        Array.beginArray();
        while (!Array.atEnd()) {
            qulonglong Stamp = 0;
            QVariantList Arguments;
            Array.beginStructure();
            Array >> Stamp;
            Array.beginArray();
            while (!Array.atEnd()) {
                QDBusVariant Value;
                Array >> Value;
                Arguments << Value.variant();
            }
            Array.endArray();
            Array.endStructure();
            Calls << Arguments;
        }
        Array.endArray();
        return Calls;
    }

    const QString& Address() const { return FBus.Address(); }
    // A connection of the test's own to the private bus.
    QDBusConnection& Observer() { return FBus.Observer(); }

private:
    inline static const QString Service = QStringLiteral("org.freedesktop.login1");

    TMockSystemBus FBus;
};
