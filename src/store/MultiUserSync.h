#pragma once

#include "platform/FileLock.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Decides which of the instances using one database file records usage: the
// first to take an exclusive flock on the lock file beside the database, and
// to pass the write check with the lock held, is the writer. The others wait
// in a thread of their own and take over within a fraction of a second when
// the writer's process goes, however it goes, since the kernel releases the
// lock with the process.
//
// An instance that cannot write the file never keeps the lock: it lets it go
// at once and tries again only after RecheckMs, so an instance that can write
// takes the role. A writer whose writes keep failing gives the role up the
// same way.
class TMultiUserSync final
{
public:
    // Empty when this process can write the database now, else why not.
    using TWriteCheck = std::function<QString()>;

    // Opens the lock file (raises Exception when it cannot) and starts waiting.
    // A new lock file gets the permissions the users who may write its folder
    // need (SharedFileMode). Without WriteCheck every holder of the lock writes.
    explicit TMultiUserSync(const QString& LockFileName, TWriteCheck WriteCheck = {},
                            int RecheckMs = DefaultRecheckMs);
    ~TMultiUserSync(); // stops waiting, or gives the writer role up
    TMultiUserSync(const TMultiUserSync&) = delete;
    TMultiUserSync& operator=(const TMultiUserSync&) = delete;

    bool CanWrite() const { return FCanWrite.load(std::memory_order_acquire); }
    // Waits up to TimeoutMs for the writer role; true when this instance has it.
    bool WaitForWriter(int TimeoutMs);
    // Why this instance last failed the write check or gave the role up;
    // empty when it passed, and before it had the lock at all.
    QString WriteProblem() const;

    // The writer's write failed (Error says why). After FailuresBeforeRelease
    // failures in a row the role is given up; true when that happened now.
    bool WriteFailed(const QString& Error);
    void WriteSucceeded();

    // The lock file of a database file.
    static QString LockFileFor(const QString& DBFileName);

    // How often a waiting instance tries the lock.
    static constexpr int RetryMs = 200;
    // How long an instance that failed the check or gave the role up waits
    // before it tries again.
    static constexpr int DefaultRecheckMs = 5000;
    // One failure may be passing (another program held the file longer than
    // the busy timeout); two in a row are not.
    static constexpr int FailuresBeforeRelease = 2;

private:
    void Execute();
    QString RunCheck();

    TFileLock FLock;
    TWriteCheck FWriteCheck;
    const int FRecheckMs;
    std::atomic<bool> FCanWrite{false};
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    bool FShutdown = false;
    bool FReleaseAsked = false; // guarded by FMutex, as the three below
    int FFailures = 0;
    QString FProblem;
    std::thread FThread;
};
