#include "platform/Paths.h"

#include "core/Exceptions.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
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
    if ((Info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw Exception(
            QStringLiteral("%1 is writable by other users; refusing to use it").arg(Path));
    if (Info.st_uid != 0 && Info.st_uid != ::geteuid())
        throw Exception(QStringLiteral("%1 belongs to another user; refusing to use it").arg(Path));
}
