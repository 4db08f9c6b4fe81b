/*
 * Ends a worker's sleep early through a mutex-guarded flag and a condition variable.
 */
#include "measure/WaitableThread.h"

#include <chrono>

TWaitableThread::~TWaitableThread()
{
    Shutdown();
}

void TWaitableThread::Shutdown()
{
    SignalShutdown();
    wait();
}

void TWaitableThread::SignalShutdown()
{
    {
        const std::lock_guard Guard(FLock);
        FShutdown = true;
    }
    FChanged.notify_all();
}

bool TWaitableThread::WaitForShutdown(int Milliseconds)
{
    std::unique_lock Guard(FLock);
    const bool Signalled = FChanged.wait_for(Guard, std::chrono::milliseconds(Milliseconds),
                                             [this] { return FShutdown; });
    // One signal ends one wait: run() must return on true, or Shutdown() blocks in wait().
    FShutdown = false;
    return Signalled;
}
