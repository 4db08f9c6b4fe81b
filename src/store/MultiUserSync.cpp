/*
 * Keeps one background thread competing for the lock file and turns a held lock plus a passed
 * write check into the writer role, published through FCanWrite. The thread in Execute takes the
 * lock and runs the check; WriteFailed, called by whoever writes, withdraws the role at once and
 * leaves the unlocking to the thread. FMutex guards the state they share, and FChanged carries
 * news both ways: shutdown and release requests to the thread, a won or lost role to
 * WaitForWriter.
 */
#include "store/MultiUserSync.h"

#include "core/TerminalText.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <chrono>
#include <cstdio>

TMultiUserSync::TMultiUserSync(const QString& LockFileName, TWriteCheck WriteCheck, int RecheckMs)
    : FLock(LockFileName, SharedFileMode(QFileInfo(LockFileName).absolutePath())),
      FWriteCheck(std::move(WriteCheck)), FRecheckMs(RecheckMs)
{
    FLock.Open();
    FThread = std::thread([this] { Execute(); });
}

TMultiUserSync::~TMultiUserSync()
{
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FShutdown = true;
    }
    FChanged.notify_all();
    FThread.join();
    // Cleared only after the join: a check still running when FShutdown was set can end by setting
    // the flag once more.
    FCanWrite.store(false, std::memory_order_release);
    FLock.Unlock();
}

QString TMultiUserSync::LockFileFor(const QString& DBFileName)
{
    return DBFileName + QStringLiteral(".writer-lock");
}

bool TMultiUserSync::WaitForWriter(int TimeoutMs)
{
    std::unique_lock<std::mutex> Guard(FMutex);
    // Shutdown also ends the wait, so the role is tested again before true is returned.
    return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] {
        return CanWrite() || FShutdown;
    }) && CanWrite();
}

QString TMultiUserSync::WriteProblem() const
{
    std::lock_guard<std::mutex> Guard(FMutex);
    return FProblem;
}

bool TMultiUserSync::WriteFailed(const QString& Error)
{
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        // For an instance that is not the writer the count stays untouched. With a limit of 2, the
        // first failure makes it 1 and returns false, the second goes on to give up the role.
        if (!CanWrite() || ++FFailures < FailuresBeforeRelease)
            return false;
        // No more is buffered from now on; the thread lets the lock go.
        FCanWrite.store(false, std::memory_order_release);
        FReleaseAsked = true;
        FProblem = Error;
    }
    FChanged.notify_all();
    return true;
}

void TMultiUserSync::WriteSucceeded()
{
    std::lock_guard<std::mutex> Guard(FMutex);
    FFailures = 0;
}

QString TMultiUserSync::RunCheck()
{
    if (!FWriteCheck)
        return QString();
    try {
        return FWriteCheck();
    } catch (const std::exception& E) {
        return QString::fromLocal8Bit(E.what());
    }
}

void TMultiUserSync::Execute()
{
    std::unique_lock<std::mutex> Guard(FMutex);
    const auto Pause = [&](int Ms) {
        // The wait releases FMutex, and only shutdown cuts it short; other notifications go back
        // to waiting.
        FChanged.wait_for(Guard, std::chrono::milliseconds(Ms), [this] { return FShutdown; });
    };
    while (!FShutdown) {
        if (FReleaseAsked) {
            FReleaseAsked = false;
            FLock.Unlock();
            FChanged.notify_all();
            Pause(FRecheckMs);
            continue;
        }
        if (CanWrite()) {
            FChanged.wait(Guard, [this] { return FShutdown || FReleaseAsked; });
            continue;
        }
        bool Acquired = false;
        try {
            Acquired = FLock.TryLock();
        } catch (const std::exception& E) {
            WriteErrorLine(QStringLiteral("tallbex: ") + QString::fromLocal8Bit(E.what()));
        }
        if (!Acquired) {
            Pause(RetryMs);
            continue;
        }
        // The check may take the database's lock, which a thread waiting for
        // this mutex could hold.
        Guard.unlock();
        const QString Problem = RunCheck();
        Guard.lock();
        FProblem = Problem;
        if (Problem.isEmpty()) {
            FFailures = 0;
            FCanWrite.store(true, std::memory_order_release);
            FChanged.notify_all();
            continue;
        }
        FLock.Unlock();
        FChanged.notify_all();
        Pause(FRecheckMs);
    }
}
