#pragma once

#include <QString>
#include <QStringList>

// Where the usage database lives:
//  1. DIR/Tallbex.db when a program is given --db-dir DIR;
//  2. the folder named by [DB] Location in tallbex.ini, the user's file
//     ($XDG_CONFIG_HOME/tallbex/) before the machine's (/etc/tallbex/);
//  3. $XDG_DATA_HOME/Orvandel/Tallbex/Tallbex.db.
// An INI file that other users may write is refused (Exception).
namespace DBLocation {

inline const QString FileName = QStringLiteral("Tallbex.db");

// The INI files looked at, most important first.
QStringList IniFiles();
// The trimmed [DB] Location of the first of Files that names one, made absolute
// against the INI file's folder; empty when none does.
QString CustomFolder(const QStringList& Files);
QString DefaultFolder();
// The database folder for this run (rule above).
QString Folder(const QString& DBDirArgument);
inline QString FilePath(const QString& DBDirArgument)
{
    return Folder(DBDirArgument) + QLatin1Char('/') + FileName;
}

} // namespace DBLocation
