/*
 * Decides which folder holds the usage database. Folder tries the command-line argument, then the
 * INI files in order, then the XDG data folder, and the first non-empty answer wins. Relative
 * paths are resolved against the current folder for the argument and against the INI file's own
 * folder for a Location.
 */
#include "store/DBLocation.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace DBLocation {

namespace {
// [DB] Location of one INI file; sections and keys ignore letter case.
QString ReadLocation(const QString& Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(Path, File.errorString()));
    QTextStream In(&File);
    bool InDB = false;
    while (!In.atEnd()) {
        const QString Line = In.readLine().trimmed();
        if (Line.isEmpty() || Line.startsWith(QLatin1Char(';')) ||
            Line.startsWith(QLatin1Char('#')))
            continue;
        if (Line.startsWith(QLatin1Char('[')) && Line.endsWith(QLatin1Char(']'))) {
            InDB = Line.mid(1, Line.size() - 2)
                       .trimmed()
                       .compare(QLatin1String("DB"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype Equals = Line.indexOf(QLatin1Char('='));
        // Equals > 0 skips a line without a key. The first Location in [DB] ends the search even
        // when its value is empty, and CustomFolder then goes on to the next file.
        if (InDB && Equals > 0 &&
            Line.left(Equals).trimmed().compare(QLatin1String("Location"), Qt::CaseInsensitive) ==
                0)
            return Line.mid(Equals + 1).trimmed();
    }
    return QString();
}
} // namespace

QStringList IniFiles()
{
    return {XdgConfigHome() + QStringLiteral("/tallbex/tallbex.ini"),
            QStringLiteral("/etc/tallbex/tallbex.ini")};
}

QString CustomFolder(const QStringList& Files)
{
    for (const QString& Path : Files) {
        if (!QFileInfo::exists(Path))
            continue;
        // Checked before the file is read, so a refused file ends the search with an exception
        // instead of falling through to the next one.
        CheckNotWritableByOthers(Path);
        const QString Location = ReadLocation(Path);
        if (Location.isEmpty())
            continue;
        return QDir::cleanPath(QFileInfo(Path).absoluteDir().absoluteFilePath(Location));
    }
    return QString();
}

QString DefaultFolder()
{
    return XdgDataHome() + QStringLiteral("/Orvandel/Tallbex");
}

QString Folder(const QString& DBDirArgument)
{
    if (!DBDirArgument.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(DBDirArgument));
    const QString Custom = CustomFolder(IniFiles());
    return Custom.isEmpty() ? DefaultFolder() : Custom;
}

} // namespace DBLocation
