#include "shell/CommandLine.h"

const char* const ResidentUsage =
    "Usage: tallbex [--headless] [--db-dir DIR] [--interface ID] [-auto] [-hello] [-readonly]\n"
    "       tallbex [--db-dir DIR] -regtosql | -install | -uninstall | -regserver | -unregserver\n"
    "Measures the traffic of the chosen interface or group once a second and records\n"
    "every hour's usage. --interface takes a kernel interface name, a group\n"
    "identifier or \"router\" (the router of the settings, over SNMP) and keeps it\n"
    "as the chosen source. Without a display, or with\n"
    "--headless, it runs without windows; on a terminal it shows one live line.\n"
    "The one-word switches may also begin with \"/\" and are matched in any case.\n";

bool FindSwitch(const QStringList& Arguments, const QString& Name)
{
    for (const QString& Argument : Arguments) {
        if (Argument.size() < 2 ||
            (Argument[0] != QLatin1Char('-') && Argument[0] != QLatin1Char('/')))
            continue;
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
                 TakeValue(QStringLiteral("--interface"), Result.Interface))
            continue;
        else if (Argument.startsWith(QLatin1String("--")))
            Result.Error = QStringLiteral("unknown option %1").arg(Argument);
        else
            Result.Words << Argument;
        if (!Result.Error.isEmpty())
            break;
    }
    if (Result.Error.isEmpty() && !Result.Interface.isNull() && Result.Interface.isEmpty())
        Result.Error = QStringLiteral("--interface needs a value");
    if (Result.Error.isEmpty() && !Result.DBDir.isNull() && Result.DBDir.isEmpty())
        Result.Error = QStringLiteral("--db-dir needs a value");
    return Result;
}
