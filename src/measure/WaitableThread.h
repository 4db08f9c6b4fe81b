#pragma once

#include <QThread>
#include <condition_variable>
#include <mutex>

// A worker thread that sleeps between rounds on a shutdown event, so that
// ending it never waits out a whole round interval.
//
// The thread is always created without running; the owner calls start() once
// the derived object is complete (starting from this constructor would let
// run() see a half-built object). A derived class whose run() uses its own
// fields calls Shutdown() in its destructor, before those fields go.
class TWaitableThread : public QThread
{
public:
    TWaitableThread() = default;
    ~TWaitableThread() override;
    Q_DISABLE_COPY_MOVE(TWaitableThread)

    // Signals the event and waits for run() to return.
    void Shutdown();

protected:
    // The auto-reset shutdown event: true when it was signalled within
    // Milliseconds (consuming the signal), false on timeout.
    bool WaitForShutdown(int Milliseconds);
    void SignalShutdown();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FShutdown = false; // signalled, not yet consumed by a wait
};
