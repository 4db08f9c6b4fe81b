/*
 * Finds the XDG base folders, creates private folders and examines ownership and permissions. The
 * functions keep no state between calls. MakePrivateDirs and CheckNotWritableByOthers throw
 * Exception on failure, whereas SharedFileMode falls back to a default and AccessProblem returns
 * its finding as text.
 */
#include "platform/Paths.h"

#include "core/Exceptions.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A relative value counts as unset: XDG_DATA_HOME=data still gives .local/share under the home
// folder.
QString XdgDir(const char* Variable, const char* Fallback)
{
    const QString Value = qEnvironmentVariable(Variable);
    if (!Value.isEmpty() && QDir::isAbsolutePath(Value))
        return QDir::cleanPath(Value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(Fallback);
}
} // namespace

QString XdgDataHome()
{
    return XdgDir("XDG_DATA_HOME", ".local/share");
}

QString XdgConfigHome()
{
    return XdgDir("XDG_CONFIG_HOME", ".config");
}

// Creates each missing level in turn: for /a/b/c it tries /a, /a/b, then /a/b/c. Mode 0700 applies
// only to folders made here; existing ones keep their permissions.
void MakePrivateDirs(const QString& Path)
{
    const QString Clean = QDir::cleanPath(QDir(Path).absolutePath());
    QString Current;
    const QStringList Parts = Clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& Part : Parts) {
        Current += QLatin1Char('/') + Part;
        const QByteArray Name = Current.toLocal8Bit();
        if (::mkdir(Name.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        throw Exception(QStringLiteral("Cannot create the folder %1: %2")
                            .arg(Current, QString::fromLocal8Bit(std::strerror(errno))));
    }
    struct stat Info
    {
    };
    // mkdir also reports EEXIST for a plain file, so the end result is checked. stat follows
    // links, so a link to a folder passes.
    if (::stat(Clean.toLocal8Bit().constData(), &Info) != 0 || !S_ISDIR(Info.st_mode))
        throw Exception(QStringLiteral("%1 is not a folder").arg(Clean));
}

void CheckNotWritableByOthers(const QString& Path)
{
    struct stat Info
    {
    };
    if (::stat(Path.toLocal8Bit().constData(), &Info) != 0)
        throw Exception(QStringLiteral("Cannot read %1: %2")
                            .arg(Path, QString::fromLocal8Bit(std::strerror(errno))));
    // Either write bit is enough to refuse: 0664 fails, 0644 passes.
    if ((Info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw Exception(
            QStringLiteral("%1 is writable by other users; refusing to use it").arg(Path));
    if (Info.st_uid != 0 && Info.st_uid != ::geteuid())
        throw Exception(QStringLiteral("%1 belongs to another user; refusing to use it").arg(Path));
}

// Gives group and others read access if they may enter the folder, and write access if they may
// also write there: 0700 gives 0600, 0755 gives 0644, 0770 gives 0660. A sticky folder never
// passes write on, so 1777 gives 0644.
mode_t SharedFileMode(const QString& Folder)
{
    struct stat Info
    {
    };
    mode_t Mode = S_IRUSR | S_IWUSR;
    if (::stat(Folder.toLocal8Bit().constData(), &Info) != 0)
        return Mode | S_IRGRP | S_IROTH; // SQLite's own default
    const bool Sticky = (Info.st_mode & S_ISVTX) != 0;
    if ((Info.st_mode & S_IXGRP) != 0)
        Mode |= S_IRGRP | ((Info.st_mode & S_IWGRP) != 0 && !Sticky ? S_IWGRP : 0);
    if ((Info.st_mode & S_IXOTH) != 0)
        Mode |= S_IROTH | ((Info.st_mode & S_IWOTH) != 0 && !Sticky ? S_IWOTH : 0);
    return Mode;
}

// Returns an empty string when access is granted. AT_EACCESS tests the effective user and group,
// which are the ones open would use.
QString AccessProblem(const QString& Path, int Access)
{
    const QString Clean = QDir::cleanPath(QDir::current().absoluteFilePath(Path));
    const auto Denied = [](const QString& Name, int Mode) {
        return ::faccessat(AT_FDCWD, Name.toLocal8Bit().constData(), Mode, AT_EACCESS) != 0;
    };
    if (!Denied(Clean, Access))
        return QString();
    // Saved now because the checks in the loop overwrite errno.
    const int Error = errno;
    // A folder on the way that may not be searched hides everything below it.
    const QStringList Parts = Clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString Folder;
    // Stops before the last part: for /a/b/f it tests /a and /a/b, and names the first that fails,
    // a missing one included.
    for (qsizetype i = 0; i + 1 < Parts.size(); ++i) {
        Folder += QLatin1Char('/') + Parts[i];
        if (Denied(Folder, X_OK))
            return QStringLiteral("%1: %2").arg(Folder,
                                                QString::fromLocal8Bit(std::strerror(errno)));
    }
    return QStringLiteral("%1: %2").arg(Clean, QString::fromLocal8Bit(std::strerror(Error)));
}
