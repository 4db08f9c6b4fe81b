/*
 * Turns the argument list into a TCommandLine in one pass and then checks the values against each
 * other. A known option fills its field, an unknown one beginning with "--" is an error, and what
 * is left goes to Words, where HasSwitch looks for one-word switches later. The checks after the
 * loop run only while Error is empty, so it keeps the first problem found. Nothing is printed or
 * carried out here; the caller must look at Error before using the other fields.
 */
#include "shell/CommandLine.h"

const char* const ResidentUsage =
    "Usage: tallbex [--headless] [--db-dir DIR] [--interface ID] [-auto] [-hello] [-readonly]\n"
    "       tallbex [--db-dir DIR] -regtosql | -install | -uninstall | -regserver | -unregserver\n"
    "       tallbex [--db-dir DIR] --backup FILE | --restore FILE |\n"
    "               --import FILE [--format hourly|daily]\n"
    "Measures the traffic of the chosen interface or group once a second and records\n"
    "every hour's usage. --interface takes a kernel interface name, a group\n"
    "identifier or \"router\" (the router of the settings, over SNMP) and keeps it\n"
    "as the chosen source. Without a display, or with\n"
    "--headless, it runs without windows; on a terminal it shows one live line.\n"
    "The one-word switches may also begin with \"/\" and are matched in any case.\n"
    "--backup writes this computer's usage record to an XML file; --restore\n"
    "replaces the record with such a file; --import reads an hour-stamped\n"
    "(hourly, *.sqbackup) or daily (daily, *.csv) comma file into the logged-on\n"
    "user's record, replacing the days it holds. Restore and import need the\n"
    "writer's role: no other instance may be recording into the same database.\n";

bool FindSwitch(const QStringList& Arguments, const QString& Name)
{
    for (const QString& Argument : Arguments) {
        // The length test comes first: it keeps Argument[0] off an empty string and passes over a
        // lone "-" or "/", which names nothing.
        if (Argument.size() < 2 ||
            (Argument[0] != QLatin1Char('-') && Argument[0] != QLatin1Char('/')))
            continue;
        // Just one leading character is cut off, so "-auto" and "/AUTO" both match "auto" while
        // "--auto" does not; ParseCommandLine rewrites that one for this reason.
        if (Argument.mid(1).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool TCommandLine::HasSwitch(const QString& Name) const
{
    return FindSwitch(Words, Name);
}

TCommandLine ParseCommandLine(const QStringList& Arguments)
{
    TCommandLine Result;
    for (int I = 0; I < Arguments.size(); ++I) {
        const QString& Argument = Arguments[I];
        // The result says whether the argument was this option, not whether it was in order: a
        // missing value also gives true, with Error set. That can happen only at the last
        // argument, so the loop ends by itself.
        const auto TakeValue = [&](const QString& Option, QString& Value) {
            if (Argument == Option) {
                if (I + 1 >= Arguments.size()) {
                    Result.Error = QStringLiteral("%1 needs a value").arg(Option);
                    return true;
                }
                Value = Arguments[++I];
                return true;
            }
            if (Argument.startsWith(Option + QLatin1Char('='))) {
                // "--db-dir=/x" gives "/x"; "--db-dir=" gives a string that is empty but not null,
                // which the checks after the loop rely on.
                Value = Argument.mid(Option.size() + 1);
                return true;
            }
            return false;
        };
        if (Argument == QLatin1String("--headless"))
            Result.Headless = true;
        else if (Argument == QLatin1String("--help") || Argument == QLatin1String("-h"))
            Result.Help = true;
        else if (Argument == QLatin1String("--version"))
            Result.Version = true;
        else if (Argument == QLatin1String("--auto")) // as autostart entries once had it
            Result.Words << QStringLiteral("-auto");
        else if (TakeValue(QStringLiteral("--db-dir"), Result.DBDir) ||
                 TakeValue(QStringLiteral("--interface"), Result.Interface) ||
                 TakeValue(QStringLiteral("--backup"), Result.Backup) ||
                 TakeValue(QStringLiteral("--restore"), Result.Restore) ||
                 TakeValue(QStringLiteral("--import"), Result.Import) ||
                 TakeValue(QStringLiteral("--format"), Result.Format))
            continue;
        else if (Argument.startsWith(QLatin1String("--")))
            Result.Error = QStringLiteral("unknown option %1").arg(Argument);
        else
            Result.Words << Argument;
        if (!Result.Error.isEmpty())
            break;
    }
    // A null string means that the option was not given, an empty one that it was given without
    // text, as in "--interface=". Only the second is an error.
    if (Result.Error.isEmpty() && !Result.Interface.isNull() && Result.Interface.isEmpty())
        Result.Error = QStringLiteral("--interface needs a value");
    if (Result.Error.isEmpty() && !Result.DBDir.isNull() && Result.DBDir.isEmpty())
        Result.Error = QStringLiteral("--db-dir needs a value");
    const std::pair<const char*, const QString*> Files[] = {
        {"--backup", &Result.Backup}, {"--restore", &Result.Restore}, {"--import", &Result.Import}};
    int Jobs = 0;
    for (const auto& [Option, Value] : Files) {
        if (Result.Error.isEmpty() && !Value->isNull() && Value->isEmpty())
            Result.Error = QStringLiteral("%1 needs a file name").arg(QLatin1String(Option));
        // "--backup a --import b" counts 2 and is refused below.
        Jobs += Value->isEmpty() ? 0 : 1;
    }
    if (Result.Error.isEmpty() && Jobs > 1)
        Result.Error = QStringLiteral("only one of --backup, --restore and --import at a time");
    if (Result.Error.isEmpty() && !Result.Format.isNull() && Result.Import.isEmpty())
        Result.Error = QStringLiteral("--format goes with --import");
    // The comparison is exact, so "Daily" is refused, and so is "--format=", which is empty but
    // not null.
    if (Result.Error.isEmpty() && !Result.Format.isNull() &&
        Result.Format != QLatin1String("hourly") && Result.Format != QLatin1String("daily"))
        Result.Error = QStringLiteral("--format takes hourly or daily");
    return Result;
}
