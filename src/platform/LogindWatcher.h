#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Suspend, resume and system shutdown as logind announces them on the system
// bus. While awake the watcher holds a "delay" inhibitor lock on sleep, so
// logind waits (up to its InhibitDelayMaxSec) until GoingToSleep has been
// handled: the usage buffer reaches the disk before the machine sleeps. The
// lock is given back as soon as the handlers return and taken again on waking.
//
// Connect to GoingToSleep directly (the default for receivers in the same
// thread): the lock is released when the emit returns, so a queued handler
// would run after the machine slept.
//
// Without a system bus or without logind (containers, minimal systems) the
// watcher says why in UnavailableReason and does nothing; the program relies
// on SIGTERM then.
class TLogindWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLogindWatcher)

public:
    explicit TLogindWatcher(QObject* Parent = nullptr);
    ~TLogindWatcher() override;

    // Connects to the system bus named by DBUS_SYSTEM_BUS_ADDRESS (or the
    // standard one), subscribes to the Manager's signals and takes the sleep
    // lock. False when logind cannot be used; see UnavailableReason.
    bool Start();
    bool Available() const { return FAvailable; }
    // Why the watcher is not available; empty when it is.
    const QString& UnavailableReason() const { return FUnavailableReason; }
    bool HoldsSleepInhibitor() const { return FInhibitor.isValid(); }
    // Why the last attempt to take the sleep lock failed (logind's policy may
    // refuse it); empty after a success. Sleep and wake are still reported.
    const QString& InhibitorError() const { return FInhibitorError; }

Q_SIGNALS:
    void GoingToSleep();
    void WokeUp();
    // The system is shutting down or rebooting.
    void SessionEnding();

private Q_SLOTS:
    void OnPrepareForSleep(bool Start);
    void OnPrepareForShutdown(bool Start);

private:
    void TakeInhibitor();
    void Fail(const QString& Reason);

    QString FConnectionName; // unique per watcher, so each has its own connection
    bool FConnected = false;
    bool FAvailable = false;
    QString FUnavailableReason;
    QString FInhibitorError;
    QDBusUnixFileDescriptor FInhibitor; // closing it releases the lock
};
