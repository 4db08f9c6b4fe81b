#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// Brings SIGTERM, SIGINT and SIGHUP into the Qt event loop. A signal handler
// may do next to nothing safely, so it only writes the signal number into a
// pipe; the event loop reads it and reports the signal like any other event.
// The handler runs in whichever thread the kernel picks, which is why a pipe is
// used rather than signalfd: signalfd would need the signals blocked in every
// thread, including the ones libraries started before us.
//
// One watcher per process at a time (signal dispositions are process-wide); a
// second one raises Exception. The previous dispositions return when the
// watcher is destroyed.
class TSignalWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSignalWatcher)

public:
    explicit TSignalWatcher(QObject* Parent = nullptr);
    ~TSignalWatcher() override;

    // "SIGTERM" and so on.
    static QString SignalName(int Signal);

Q_SIGNALS:
    // SIGTERM, SIGINT or SIGHUP arrived; reported once per delivery, in order.
    void SignalReceived(int Signal);

private:
    void ReadPipe();

    int FReadFd = -1;
    int FWriteFd = -1;
    QSocketNotifier* FNotifier = nullptr; // owned through the QObject tree
    struct sigaction FOldTerm
    {
    };
    struct sigaction FOldInt
    {
    };
    struct sigaction FOldHup
    {
    };
};
