/*
 * Opens a private bus connection to logind and turns its sleep and shutdown signals into Qt
 * signals. Start checks the service, subscribes both slots and only then takes the sleep lock;
 * after that the slots drive everything. A failure to connect or subscribe goes through Fail and
 * leaves the watcher unavailable, while a refused lock is only noted in FInhibitorError.
 */
#include "platform/LogindWatcher.h"

#include "platform/Logind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>

using namespace Logind;

TLogindWatcher::TLogindWatcher(QObject* Parent) : QObject(Parent)
{
    // Shared by all watchers and atomic, so two never get the same name; the first is
    // tallbex-logind-1. Connecting under a name already in use would hand back the existing
    // connection.
    static std::atomic<int> Serial{0};
    FConnectionName = QStringLiteral("tallbex-logind-%1").arg(++Serial);
}

TLogindWatcher::~TLogindWatcher()
{
    FInhibitor = QDBusUnixFileDescriptor();
    if (FConnected)
        QDBusConnection::disconnectFromBus(FConnectionName);
}

void TLogindWatcher::Fail(const QString& Reason)
{
    FAvailable = false;
    FUnavailableReason = Reason;
}

bool TLogindWatcher::Start()
{
    if (FAvailable)
        return true;
    // Qt keeps a failed connection under its name; a new attempt needs a new one.
    if (FConnected)
        QDBusConnection::disconnectFromBus(FConnectionName);
    const QString Address = SystemBusAddress();
    QDBusConnection Bus = QDBusConnection::connectToBus(Address, FConnectionName);
    // Set before the outcome is known: Qt keeps the name even for a failed connection, so the next
    // Start or the destructor has to remove it.
    FConnected = true;
    if (!Bus.isConnected()) {
        Fail(QStringLiteral("The system bus (%1) cannot be reached: %2")
                 .arg(Address, Bus.lastError().message()));
        return false;
    }
    // Only a running logind sends the signals; an activatable one would be
    // started by the first call, so ask the bus for both.
    QDBusConnectionInterface* BusInterface = Bus.interface();
    // A query that fails yields false or an empty list here, and so ends as "not present".
    const bool Running = BusInterface->isServiceRegistered(Service).value();
    if (!Running && !BusInterface->activatableServiceNames().value().contains(Service)) {
        Fail(QStringLiteral("logind (%1) is not present on the system bus").arg(Service));
        return false;
    }
    const bool Subscribed =
        Bus.connect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(OnPrepareForSleep(bool))) &&
        Bus.connect(Service, Path, Manager, QStringLiteral("PrepareForShutdown"), this,
                    SLOT(OnPrepareForShutdown(bool)));
    if (!Subscribed) {
        Fail(QStringLiteral("Cannot subscribe to logind's signals: %1")
                 .arg(Bus.lastError().message()));
        return false;
    }
    // Set before the lock is tried, so Start succeeds even when TakeInhibitor fails.
    FAvailable = true;
    FUnavailableReason.clear();
    TakeInhibitor();
    return true;
}

void TLogindWatcher::TakeInhibitor()
{
    // A lock already held is kept, so repeated calls never take a second one.
    if (FInhibitor.isValid())
        return;
    // Looks up the connection Start opened under this name; it does not open another.
    QDBusConnection Bus(FConnectionName);
    if (!(Bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        FInhibitorError = QStringLiteral("The system bus cannot pass file descriptors");
        return;
    }
    QDBusMessage Call =
        QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    Call << QStringLiteral("sleep") << QStringLiteral("Tallbex")
         << QStringLiteral("Flush usage before sleeping") << QStringLiteral("delay");
    // Blocks the calling thread for up to CallTimeoutMs, 5 seconds.
    const QDBusReply<QDBusUnixFileDescriptor> Reply = Bus.call(Call, QDBus::Block, CallTimeoutMs);
    if (!Reply.isValid()) {
        FInhibitorError =
            QStringLiteral("logind refused the sleep delay lock: %1").arg(Reply.error().message());
        return;
    }
    FInhibitor = Reply.value();
    FInhibitorError.clear();
}

void TLogindWatcher::OnPrepareForSleep(bool Start)
{
    if (Start) {
        Q_EMIT GoingToSleep();
        // The handlers are done: let the machine sleep now rather than after
        // logind's delay limit.
        FInhibitor = QDBusUnixFileDescriptor();
    } else {
        // Taken before the emit, so WokeUp handlers already see the new lock state.
        TakeInhibitor();
        Q_EMIT WokeUp();
    }
}

void TLogindWatcher::OnPrepareForShutdown(bool Start)
{
    // false means a shutdown was cancelled; the program simply goes on.
    if (Start)
        Q_EMIT SessionEnding();
}
