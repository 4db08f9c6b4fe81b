#pragma once

// A private bus daemon standing in for the system bus, with python-dbusmock's
// logind on it; DBUS_SYSTEM_BUS_ADDRESS names the private bus while the
// object lives. Start() returns the reason when a tool is missing, for the
// test to skip with.

#include "EventLoop.h"
#include "TestUtil.h"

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
    TLogindMock() = default;
    ~TLogindMock()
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
    TLogindMock(const TLogindMock&) = delete;
    TLogindMock& operator=(const TLogindMock&) = delete;

    // Starts the bus and, with Logind, the mocked logind on it. Returns why
    // not when a tool is missing (the test then skips); a failure of the
    // tools themselves fails the test.
    QString Start(bool Logind = true)
    {
        if (!FDir.isValid())
            return QStringLiteral("no temporary folder");
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty())
            return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
        if (Logind && QProcess::execute(DebianPython, {QStringLiteral("-c"),
                                                       QStringLiteral("import dbusmock")}) != 0)
            return QStringLiteral("python3-dbusmock is not installed");
        FDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FDaemon.start(Daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:path=") + FDir.path() +
                                   QStringLiteral("/system_bus_socket")});
        if (!ProcessEventsUntil([this] { return FDaemon.canReadLine(); })) {
            ADD_FAILURE() << "dbus-daemon printed no address";
            return QString();
        }
        FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
        FBusVariable.Set(FAddress);
        FObserver = QDBusConnection::connectToBus(FAddress, ObserverName);
        if (!FObserver.isConnected()) {
            ADD_FAILURE() << qPrintable(FObserver.lastError().message());
            return QString();
        }
        if (!Logind)
            return QString();
        FMock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FMock.start(DebianPython,
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                     QStringLiteral("--template"), QStringLiteral("logind")});
        if (!ProcessEventsUntil([this] {
                return FObserver.interface()->isServiceRegistered(Service).value() ||
                       FMock.state() == QProcess::NotRunning;
            }) ||
            FMock.state() != QProcess::Running)
            ADD_FAILURE() << "the logind mock did not come up";
        return QString();
    }

    // The arguments of each call of a Manager method the mock has seen.
    QList<QVariantList> MethodCalls(const QString& Method)
    {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            Service, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        Call << Method;
        const QDBusMessage Reply = FObserver.call(Call);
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

    const QString& Address() const { return FAddress; }
    // A connection of the test's own to the private bus.
    QDBusConnection& Observer() { return FObserver; }

private:
    inline static const QString Service = QStringLiteral("org.freedesktop.login1");
    inline static const QString ObserverName = QStringLiteral("tallbex-test-logind-observer");
    // Debian's own interpreter: the one on PATH may lack Debian's modules.
    inline static const QString DebianPython = QStringLiteral("/usr/bin/python3");

    QTemporaryDir FDir;
    QProcess FDaemon;
    QProcess FMock;
    QString FAddress;
    TEnvGuard FBusVariable{"DBUS_SYSTEM_BUS_ADDRESS"};
    QDBusConnection FObserver{QString()};
};
