#pragma once

#include <QString>
#include <QStringList>

// The resident program's command line. The one-word switches (install,
// regtosql, readonly, auto, hello, ...) are matched the old way: an argument
// counts when, after one leading "-" or "/", it equals the switch name in any
// letter case. The options of this program are GNU style: --headless,
// --db-dir DIR, --interface ID, --help, --version, and the one-shot jobs on
// the usage record --backup FILE, --restore FILE, --import FILE with
// --format hourly|daily; their values are never taken for switches.
struct TCommandLine
{
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    QString DBDir;     // empty: the usual place
    QString Interface; // empty: the stored choice
    QString Backup;    // not empty: write the usage record to this file and end
    QString Restore;   // not empty: replace the usage record from this backup and end
    QString Import;    // not empty: import this comma file and end
    QString Format;    // of the import: "hourly", "daily", empty: from the file's suffix
    QStringList Words; // every argument that is not an option or its value
    QString Error;     // not empty when the line cannot be used

    bool HasSwitch(const QString& Name) const;
    // One of --backup, --restore, --import is given.
    bool UsageFileJob() const
    {
        return !Backup.isEmpty() || !Restore.isEmpty() || !Import.isEmpty();
    }
};

TCommandLine ParseCommandLine(const QStringList& Arguments); // without the program name

// Whether any of Arguments is the switch Name (rule above).
bool FindSwitch(const QStringList& Arguments, const QString& Name);

extern const char* const ResidentUsage;
