#pragma once

// A private bus daemon standing in for the system bus, with python-dbusmock's
// services on it; DBUS_SYSTEM_BUS_ADDRESS names the private bus while the
// object lives.

#include "TestUtil.h"
#include "platform/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class TMockSystemBus final
{
public:
    // Debian's own interpreter: the one on PATH may lack Debian's modules.
    inline static const QString DebianPython = QStringLiteral("/usr/bin/python3");

    TMockSystemBus() = default;
    ~TMockSystemBus()
    {
        QDBusConnection::disconnectFromBus(ObserverName);
        for (auto Process = FMocks.rbegin(); Process != FMocks.rend(); ++Process)
            End(**Process);
        End(FDaemon);
    }
    TMockSystemBus(const TMockSystemBus&) = delete;
    TMockSystemBus& operator=(const TMockSystemBus&) = delete;

    // Starts the daemon. Returns why not when a tool is missing (the test
    // then skips; WithDbusmock asks for python-dbusmock too); a failure of
    // the tools themselves fails the test.
    QString StartBus(bool WithDbusmock = true)
    {
        if (!FDir.isValid())
            return QStringLiteral("no temporary folder");
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty())
            return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
        if (WithDbusmock && QProcess::execute(DebianPython, {QStringLiteral("-c"),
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
        if (!FObserver.isConnected())
            ADD_FAILURE() << qPrintable(FObserver.lastError().message());
        return QString();
    }

    // One of dbusmock's templates, running once Service is on the bus; false
    // (and a failure of the test) when it does not come up.
    bool StartTemplate(const QString& Template, const QString& Service)
    {
        auto& Mock = *FMocks.emplace_back(std::make_unique<QProcess>());
        Mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Mock.start(DebianPython, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                  QStringLiteral("--system"), QStringLiteral("--template"), Template});
        const bool Up = ProcessEventsUntil([&] {
            return FObserver.interface()->isServiceRegistered(Service).value() ||
                   Mock.state() == QProcess::NotRunning;
        }) && Mock.state() == QProcess::Running;
        if (!Up)
            ADD_FAILURE() << "the " << qPrintable(Template) << " mock did not come up";
        return Up;
    }

    // A method call on the bus; the reply's first argument. A failed call
    // fails the test.
    QVariant Call(const QString& Service, const QString& Path, const QString& Interface,
                  const QString& Method, const QVariantList& Arguments)
    {
        QDBusMessage Message = QDBusMessage::createMethodCall(Service, Path, Interface, Method);
        Message.setArguments(Arguments);
        const QDBusMessage Reply = FObserver.call(Message, QDBus::Block, 10000);
        EXPECT_EQ(Reply.type(), QDBusMessage::ReplyMessage)
            << qPrintable(Method) << ": " << qPrintable(Reply.errorMessage());
        return Reply.arguments().value(0);
    }

    const QString& Address() const { return FAddress; }
    // A connection of the test's own to the private bus.
    QDBusConnection& Observer() { return FObserver; }

private:
    static void End(QProcess& Process)
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(10000)) {
            Process.kill();
            Process.waitForFinished(10000);
        }
    }

    inline static const QString ObserverName = QStringLiteral("tallbex-test-bus-observer");

    QTemporaryDir FDir;
    QProcess FDaemon;
    std::vector<std::unique_ptr<QProcess>> FMocks;
    QString FAddress;
    TEnvGuard FBusVariable{"DBUS_SYSTEM_BUS_ADDRESS"};
    QDBusConnection FObserver{QString()};
};
