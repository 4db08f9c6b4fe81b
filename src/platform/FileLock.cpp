#include "platform/FileLock.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileLock::TFileLock(const QString& Path, mode_t Mode) : FPath(Path), FMode(Mode) {}

TFileLock::~TFileLock()
{
    if (FFd >= 0)
        ::close(FFd); // closing the last descriptor releases the lock
}

void TFileLock::Open()
{
    if (FFd >= 0)
        return;
    const QByteArray Name = FPath.toLocal8Bit();
    FFd = ::open(Name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, FMode);
    if (FFd >= 0) {
        ::fchmod(FFd, FMode); // the umask took bits the users sharing the file need
        return;
    }
    if (errno == EEXIST)
        FFd = ::open(Name.constData(), O_RDWR | O_CLOEXEC);
    // flock needs no write access, so users of a shared database can take the
    // lock through a read-only open.
    if (FFd < 0 && (errno == EACCES || errno == EROFS))
        FFd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
    if (FFd >= 0)
        return;
    const int Error = errno;
    if (Error == ENOENT) {
        // Not there, and this user may not create it: say which folder.
        const QString Folder = QFileInfo(FPath).absolutePath();
        QString Problem = AccessProblem(Folder, W_OK | X_OK);
        if (Problem.isEmpty())
            Problem = QString::fromLocal8Bit(std::strerror(Error));
        throw Exception(QStringLiteral("Cannot create the lock file %1: %2").arg(FPath, Problem));
    }
    QString Problem = AccessProblem(FPath, R_OK);
    if (Problem.isEmpty())
        Problem = QString::fromLocal8Bit(std::strerror(Error));
    throw Exception(QStringLiteral("Cannot open the lock file %1: %2").arg(FPath, Problem));
}

bool TFileLock::TryLock()
{
    if (FLocked)
        return true;
    Open();
    while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return false;
        throw Exception(QStringLiteral("Cannot lock %1: %2")
                            .arg(FPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    FLocked = true;
    return true;
}

void TFileLock::Unlock()
{
    if (!FLocked)
        return;
    ::flock(FFd, LOCK_UN);
    FLocked = false;
}
