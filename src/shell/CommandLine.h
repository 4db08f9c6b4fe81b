#pragma once

#include <QString>
#include <QStringList>

// The resident program's command line. The one-word switches (install,
// regtosql, readonly, auto, hello, ...) are matched the old way: an argument
// counts when, after one leading "-" or "/", it equals the switch name in any
// letter case. The options of this program are GNU style: --headless,
// --db-dir DIR, --interface ID, --help, --version; their values are never
// taken for switches.
struct TCommandLine
{
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    QString DBDir;     // empty: the usual place
    QString Interface; // empty: the stored choice
    QStringList Words; // every argument that is not an option or its value
    QString Error;     // not empty when the line cannot be used

    bool HasSwitch(const QString& Name) const;
};

TCommandLine ParseCommandLine(const QStringList& Arguments); // without the program name

// Whether any of Arguments is the switch Name (rule above).
bool FindSwitch(const QStringList& Arguments, const QString& Name);

extern const char* const ResidentUsage;
