#pragma once

#include <QString>
#include <sys/types.h>

// An exclusive advisory lock (flock) on a file. The kernel releases it when the
// holding process ends, however it ends, so a crashed holder never blocks the
// others.
class TFileLock final
{
public:
    // Mode: the permissions of the file when this object creates it, whatever
    // the umask.
    explicit TFileLock(const QString& Path, mode_t Mode = 0644);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Opens (creating when missing) the lock file; raises Exception on failure,
    // naming the path at fault.
    void Open();
    // Takes the lock without waiting; true when this object holds it now.
    bool TryLock();
    void Unlock();
    bool Locked() const { return FLocked; }
    const QString& Path() const { return FPath; }

private:
    QString FPath;
    mode_t FMode;
    int FFd = -1;
    bool FLocked = false;
};
