#include "reports/ReportCommand.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>
#include <optional>

namespace {

const char* const Usage =
    "Usage: tallbex-report [--db-dir DIR] summary [--format text|json] [--user NAME]\n"
    "                      [--hours all|on|off]\n"
    "Prints the usage of today, this week, this month, this year, since the first\n"
    "record and the last SlidingWindowHours hours.\n";

QString JsonString(const QString& Text)
{
    QString Result = QStringLiteral("\"");
    for (const QChar C : Text) {
        switch (C.unicode()) {
        case '"':
            Result += QStringLiteral("\\\"");
            break;
        case '\\':
            Result += QStringLiteral("\\\\");
            break;
        case '\n':
            Result += QStringLiteral("\\n");
            break;
        case '\r':
            Result += QStringLiteral("\\r");
            break;
        case '\t':
            Result += QStringLiteral("\\t");
            break;
        default:
            if (C.unicode() < 0x20)
                Result += QStringLiteral("\\u%1").arg(C.unicode(), 4, 16, QLatin1Char('0'));
            else
                Result += C;
        }
    }
    return Result + QLatin1Char('"');
}

struct TSummaryRow
{
    const char* Key;   // JSON member
    const char* Title; // text layout
    TUsageTotals Totals;
};

int Summary(TDiskDB& DB, const QString& Format, const QString& User, THoursShown Hours,
            QTextStream& Out)
{
    std::vector<TSummaryRow> Rows;
    {
        TDBLock Guard(DB);
        Rows = {{"today", "Today", DB.GetToday(Hours, User)},
                {"week", "This week", DB.GetWeekly(Hours, User)},
                {"month", "This month", DB.GetMonthly(Hours, User)},
                {"year", "This year", DB.GetYearly(User, Hours)},
                {"since", "Since", DB.GetSince(User, Hours)},
                {"last_hours", "Last hours", DB.GetLastXHours(Hours, User)}};
    }
    if (Format == QLatin1String("json")) {
        QStringList Members;
        for (const TSummaryRow& Row : Rows)
            Members << QStringLiteral("  \"%1\": {\"period\": %2, \"received\": %3, \"sent\": %4, "
                                      "\"dialup_seconds\": %5}")
                           .arg(QLatin1String(Row.Key), JsonString(Row.Totals.PeriodName))
                           .arg(Row.Totals.DataIn)
                           .arg(Row.Totals.DataOut)
                           .arg(Row.Totals.Dialup);
        Out << "{\n" << Members.join(QStringLiteral(",\n")) << "\n}\n";
        return 0;
    }
    const QLocale Locale;
    Out << QStringLiteral("%1  %2  %3  %4  %5\n")
               .arg(QStringLiteral("Period"), -10)
               .arg(QStringLiteral("Received (bytes)"), 20)
               .arg(QStringLiteral("Sent (bytes)"), 20)
               .arg(QStringLiteral("Dial-up"), -12)
               .arg(QStringLiteral("Dates"));
    for (const TSummaryRow& Row : Rows)
        Out << QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(QLatin1String(Row.Title), -10)
                   .arg(Locale.toString(static_cast<qulonglong>(Row.Totals.DataIn)), 20)
                   .arg(Locale.toString(static_cast<qulonglong>(Row.Totals.DataOut)), 20)
                   .arg(FormatDuration(Row.Totals.Dialup), -12)
                   .arg(Row.Totals.PeriodName);
    return 0;
}

} // namespace

int RunReportCommand(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    QCommandLineParser Parser;
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption DBDir(QStringLiteral("db-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption FormatOption(QStringLiteral("format"), QString(),
                                          QStringLiteral("FORMAT"), QStringLiteral("text"));
    const QCommandLineOption UserOption(QStringLiteral("user"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption HoursOption(QStringLiteral("hours"), QString(),
                                         QStringLiteral("HOURS"), QStringLiteral("all"));
    const QCommandLineOption HelpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    Parser.addOptions({DBDir, FormatOption, UserOption, HoursOption, HelpOption});
    if (!Parser.parse(QStringList{QStringLiteral("tallbex-report")} + Arguments)) {
        Err << "tallbex-report: " << Parser.errorText() << "\n" << Usage;
        return 2;
    }
    if (Parser.isSet(HelpOption)) {
        Out << Usage;
        return 0;
    }
    const QStringList Commands = Parser.positionalArguments();
    if (Commands.size() != 1 || Commands[0] != QLatin1String("summary")) {
        Err << "tallbex-report: "
            << (Commands.isEmpty() ? QStringLiteral("no report named")
                                   : QStringLiteral("unknown report: %1").arg(Commands.join(' ')))
            << "\n"
            << Usage;
        return 2;
    }
    const QString Format = Parser.value(FormatOption);
    if (Format != QLatin1String("text") && Format != QLatin1String("json")) {
        Err << "tallbex-report: unknown format " << Format << " (text or json)\n";
        return 2;
    }
    const QString HoursText = Parser.value(HoursOption);
    std::optional<THoursShown> Hours;
    if (HoursText == QLatin1String("all"))
        Hours = hsAll;
    else if (HoursText == QLatin1String("on"))
        Hours = hsOnPeak;
    else if (HoursText == QLatin1String("off"))
        Hours = hsOffPeak;
    if (!Hours) {
        Err << "tallbex-report: unknown hours " << HoursText << " (all, on or off)\n";
        return 2;
    }

    QString Path;
    try {
        Path = DBLocation::FilePath(Parser.value(DBDir));
        if (!QFileInfo(Path).isFile()) {
            Err << "tallbex-report: no usage database at " << Path << "\n";
            return 1;
        }
        TDiskDB DB(Path, TOpenMode::omReadOnly);
        return Summary(DB, Format, Parser.value(UserOption), *Hours, Out);
    } catch (const Exception& E) {
        Err << "tallbex-report: " << (Path.isEmpty() ? QString() : Path + QStringLiteral(": "))
            << E.Message() << "\n";
        return 1;
    }
}
