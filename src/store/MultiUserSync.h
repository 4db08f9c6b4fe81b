#pragma once

#include "platform/FileLock.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Decides which of the instances using one database file records usage: the
// first to take an exclusive flock on the lock file beside the database stays
// the writer until it ends. The others wait in a thread of their own and take
// over within a fraction of a second when the writer's process goes, however
// it goes, since the kernel releases the lock with the process.
class TMultiUserSync final
{
public:
    // Opens the lock file (raises Exception when it cannot) and starts waiting.
    explicit TMultiUserSync(const QString& LockFileName);
    ~TMultiUserSync(); // stops waiting, or gives the writer role up
    TMultiUserSync(const TMultiUserSync&) = delete;
    TMultiUserSync& operator=(const TMultiUserSync&) = delete;

    bool CanWrite() const { return FCanWrite.load(std::memory_order_acquire); }
    // Waits up to TimeoutMs for the writer role; true when this instance has it.
    bool WaitForWriter(int TimeoutMs);

    // The lock file of a database file.
    static QString LockFileFor(const QString& DBFileName);

    // How often a waiting instance tries the lock.
    static constexpr int RetryMs = 200;

private:
    void Execute();

    TFileLock FLock;
    std::atomic<bool> FCanWrite{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FShutdown = false;
    std::thread FThread;
};
