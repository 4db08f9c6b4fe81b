#include "store/MultiUserSync.h"

#include "core/TerminalText.h"

#include <chrono>
#include <cstdio>

TMultiUserSync::TMultiUserSync(const QString& LockFileName) : FLock(LockFileName)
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
    return FChanged.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), [this] {
        return CanWrite() || FShutdown;
    }) && CanWrite();
}

void TMultiUserSync::Execute()
{
    std::unique_lock<std::mutex> Guard(FMutex);
    while (!FShutdown) {
        bool Acquired = false;
        try {
            Acquired = FLock.TryLock();
        } catch (const std::exception& E) {
            WriteErrorLine(QStringLiteral("tallbex: ") + QString::fromLocal8Bit(E.what()));
        }
        if (Acquired) {
            FCanWrite.store(true, std::memory_order_release);
            FChanged.notify_all();
            FChanged.wait(Guard, [this] { return FShutdown; });
            return;
        }
        FChanged.wait_for(Guard, std::chrono::milliseconds(RetryMs), [this] { return FShutdown; });
    }
}
