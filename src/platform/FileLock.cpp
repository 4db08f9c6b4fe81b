#include "platform/FileLock.h"

#include "core/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileLock::TFileLock(const QString& Path) : FPath(Path) {}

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
    // Readable by everyone who may use the database: flock needs no write access,
    // so users of a shared database can take the lock through a read-only open.
    FFd = ::open(Name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0 && (errno == EACCES || errno == EROFS))
        FFd = ::open(Name.constData(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0)
        throw Exception(QStringLiteral("Cannot open the lock file %1: %2")
                            .arg(FPath, QString::fromLocal8Bit(std::strerror(errno))));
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
