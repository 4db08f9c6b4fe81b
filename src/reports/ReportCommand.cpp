/*
 * Turns one command line into one usage report on a text stream. RunReportCommand checks the
 * arguments first and returns 2 for a bad one before the database is looked for; then it opens the
 * database read-only, loads the stored settings if there are some, and branches. Summary prints
 * its totals directly, Scheduled uses the builder of the scheduled reports, and the other kinds
 * pass through BuildTable and then WriteTable. The report builders take their options from shared
 * state, so the settings have to be loaded before a report is built. Reports go to Out, errors and
 * warnings to Err.
 */
#include "reports/ReportCommand.h"

#include "core/Clock.h"
#include "core/ConfigStore.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/TerminalText.h"
#include "core/Translation.h"
#include "platform/Paths.h"
#include "reports/AutoReports.h"
#include "reports/TableExport.h"
#include "reports/UsageReport.h"
#include "store/AccountingPeriods.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes to Out when help is asked for, and to Err after a command line that does not parse or names
// no known report. A bad option value gets only its one-line error. The option objects in
// RunReportCommand carry no descriptions, so a new option has to be described here by hand.
const char* const Usage =
    "Usage: tallbex-report [--db-dir DIR] KIND [options]\n"
    "Kinds:\n"
    "  summary                      today, this week, month, year, since the first record\n"
    "                               and the last SlidingWindowHours hours (text or json)\n"
    "  daily | weekly | monthly     per day, week or month (the accounting periods)\n"
    "  custom --from DATE --to DATE per day between two dates (yyyy-MM-dd)\n"
    "  glance                       today, this week, month and year per user\n"
    "  dialup [--connection NAME]   the dial-up sessions\n"
    "  hourly [--limit N]           average rates and volumes per hour (the last N hours)\n"
    "  apps                         per application\n"
    "  scheduled --period day|week|month [--date DATE]\n"
    "                               the scheduled report's table: every user's usage per\n"
    "                               day in the last complete period before DATE (today)\n"
    "Options:\n"
    "  --format text|csv|html|json  output (default text)\n"
    "  --user NAME                  one user's usage instead of all users combined\n"
    "  --hours all|on|off           all metered hours, on-peak or off-peak only\n"
    "  --bytes                      volumes, rates and durations as plain integers\n";

// One line on standard error. The arguments and the database's texts in it
// are shown as text, never as the terminal's commands.
void SayError(QTextStream& Err, const QString& Text)
{
    Err << "tallbex-report: " << TerminalText(Text) << "\n";
}

// One line of the summary, used by both layouts: Key names the member in JSON and stays fixed,
// Title is what a reader sees in the text table.
struct TSummaryRow
{
    const char* Key;   // JSON member
    const char* Title; // text layout
    TUsageTotals Totals;
};

// Both layouts walk the same Rows, so a new period needs only one more entry there. Only "json" is
// tested for; any other Format gives the text table, which relies on the caller having checked the
// format.
int Summary(TDiskDB& DB, const QString& Format, const QString& User, THoursShown Hours,
            QTextStream& Out)
{
    std::vector<TSummaryRow> Rows;
    {
        // All six totals are read under one hold of the lock. The inner block ends it before the
        // formatting starts, which needs only the copies in Rows.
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
        // The second placeholder stands without quotes in the pattern, so JsonString has to supply
        // them along with the escaping. The volumes and seconds go out as bare JSON numbers,
        // without digit grouping.
        for (const TSummaryRow& Row : Rows)
            Members << QStringLiteral("  \"%1\": {\"period\": %2, \"received\": %3, \"sent\": %4, "
                                      "\"dialup_seconds\": %5}")
                           .arg(QLatin1String(Row.Key), JsonString(Row.Totals.PeriodName))
                           .arg(Row.Totals.DataIn)
                           .arg(Row.Totals.DataOut)
                           .arg(Row.Totals.Dialup);
        // Joining puts a comma between members only, so none follows the last one, which JSON
        // would refuse.
        Out << "{\n" << Members.join(QStringLiteral(",\n")) << "\n}\n";
        return 0;
    }
    const QLocale Locale;
    // A negative width pads on the right and a positive one on the left: names are left-aligned in
    // 10 columns, volumes right-aligned in 20. The row pattern below repeats these widths, so the
    // two must be changed together.
    Out << QStringLiteral("%1  %2  %3  %4  %5\n")
               .arg(QStringLiteral("Period"), -10)
               .arg(QStringLiteral("Received (bytes)"), 20)
               .arg(QStringLiteral("Sent (bytes)"), 20)
               .arg(QStringLiteral("Dial-up"), -12)
               .arg(QStringLiteral("Dates"));
    // The volumes are grouped in the manner of the default locale, for example 1,234,567 in an
    // English one; the cast picks the unsigned 64-bit overload. PeriodName is filled in last, so a
    // percent sign in it is not taken for a placeholder.
    for (const TSummaryRow& Row : Rows)
        Out << QStringLiteral("%1  %2  %3  %4  %5\n")
                   .arg(QLatin1String(Row.Title), -10)
                   .arg(Locale.toString(static_cast<qulonglong>(Row.Totals.DataIn)), 20)
                   .arg(Locale.toString(static_cast<qulonglong>(Row.Totals.DataOut)), 20)
                   .arg(FormatDuration(Row.Totals.Dialup), -12)
                   .arg(Row.Totals.PeriodName);
    return 0;
}

// Asks SQLite's own schema table, which exists in every database, so the question can be put to a
// file without settings and gives no row instead of an error. The lock is declared before the
// query guard and is therefore released after it.
bool HasConfigTable(TDiskDB& DB)
{
    TDBLock Lock(DB);
    TQueryGuard Query(DB, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                         "name = 'config'"));
    return DB.Next();
}

// The day number of a yyyy-MM-dd date, or nothing when the text is not exactly that. The length
// test is needed because Qt's ISO parsing can accept a date with more text behind it:
// 2024-03-15T10:00 has a valid date but 16 characters, so it is refused. An option that was not
// given arrives as an empty text and is refused too.
std::optional<int> ParseDay(const QString& Text)
{
    const QDate Date = QDate::fromString(Text, Qt::ISODate);
    if (!Date.isValid() || Text.size() != 10)
        return std::nullopt;
    return DayNumber(Date);
}

// Hours counted on one continuous scale, 24 to a day: day number 100 at 13:45 gives 100 * 24 + 13
// = 2413. Now is read once, so the date and the hour cannot come from different sides of midnight.
int ShiftedHourNow()
{
    const QDateTime Now = ShiftedNow();
    return DayNumber(Now.date()) * 24 + Now.time().hour();
}

// Expects a Kind that RunReportCommand has checked, with summary and scheduled already dealt with:
// whatever matches no test ends at the applications report. From and To matter to "custom" alone,
// Connection to "dialup" alone.
TReportTable BuildTable(TDiskDB& DB, const QString& Kind, const TReportSettings& Settings, int From,
                        int To, const QString& Connection)
{
    static const QStringList DayKinds = {QStringLiteral("daily"), QStringLiteral("weekly"),
                                         QStringLiteral("monthly"), QStringLiteral("custom")};
    if (DayKinds.contains(Kind)) {
        // No resident buffer here: the file holds what has been written.
        const std::vector<TStatItemEx> Cache = LoadDailyCache(DB, Settings, TBufferSnapshot());
        if (Kind == QLatin1String("daily"))
            return BuildDailyReport(Cache, Settings);
        if (Kind == QLatin1String("weekly"))
            return BuildWeeklyReport(Cache, Settings);
        if (Kind == QLatin1String("monthly"))
            return BuildMonthlyReport(Cache, Settings);
        return BuildCustomReport(Cache, From, To, Settings);
    }
    if (Kind == QLatin1String("glance"))
        return BuildAtGlance(DB, TodayDayNumber(), Settings);
    if (Kind == QLatin1String("dialup"))
        return BuildDialupLog(DB, Connection, Settings);
    if (Kind == QLatin1String("hourly"))
        return BuildHourlyReport(DB, ShiftedHourNow(), Settings).Table;
    return BuildApplicationsReport(DB, Settings);
}

// JSON is written straight from the table with Settings, and Bytes plays no part in it. The other
// formats first become a text table, are rendered into memory and then decoded for Out; there
// Settings is not used.
void WriteTable(const TReportTable& Table, const QString& Format, const QString& Title,
                const TReportSettings& Settings, bool Bytes, QTextStream& Out)
{
    if (Format == QLatin1String("json")) {
        Table.WriteJson(Out, Settings);
        return;
    }
    // An optional, so that the scope object exists only when Bytes is set and yet lives until the
    // function returns. It has to be created before ToTextTable so that it covers both the
    // conversion and the writers.
    std::optional<TPlainNumbersScope> Plain;
    if (Bytes)
        Plain.emplace();
    const TTextTable Text = Table.ToTextTable();
    // The export writers want a byte device while Out takes text, so the document is collected
    // here as UTF-8 and decoded once it is whole. Decoding piece by piece could cut a multi-byte
    // character in two.
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    if (Format == QLatin1String("csv"))
        SaveListViewAsCSV(Text, Buffer, Title);
    else if (Format == QLatin1String("html"))
        SaveListViewAsHTML(Text, Buffer, Title);
    else
        SaveListViewAsText(Text, Buffer, Title);
    // The writers' byte order mark is part of the document.
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString Document = Decoder(Buffer.data());
    // CSV and HTML are the export files as they stand; the text layout is
    // for reading, and user and connection names in it are shown, not obeyed.
    if (Format == QLatin1String("text"))
        Out << TerminalText(Document, true, TerminalReportLineLimit);
    else
        Out << Document;
}

// A clock standing at noon of one day: the scheduled report as it would be
// run then, its "This month" row included.
class TDayClock final : public IClock
{
public:
    // The time is fixed at construction, so every reading during one report gives the same moment.
    // Noon keeps it well away from both ends of the day.
    explicit TDayClock(int Day) : FNow(DateOfDayNumber(Day), QTime(12, 0)) {}
    QDateTime Now() const override { return FNow; }

private:
    QDateTime FNow;
};

// Period is 0 for day, 1 for week and 2 for month. RunDay is empty for a report as of now;
// otherwise the program's clock is replaced for the length of this call.
int Scheduled(TDiskDB& DB, int Period, std::optional<int> RunDay, const QString& Format, bool Bytes,
              QTextStream& Out)
{
    // Declared before Restore on purpose: locals are destroyed in reverse order, so the clock is
    // taken out of use before the object it points to goes away.
    std::optional<TDayClock> Clock;
    if (RunDay) {
        Clock.emplace(*RunDay);
        SetCurrentClock(&*Clock);
    }
    // Puts the clock back on every way out, exceptions included. Without a RunDay no clock was
    // set, and passing null again then leaves things as they were.
    struct TRestore
    {
        ~TRestore() { SetCurrentClock(nullptr); }
    } Restore;
    const QDate Today = DateOfDayNumber(RunDay.value_or(TodayDayNumber()));
    TUsageTotals Month;
    {
        TDBLock Lock(DB);
        // Has to come after the clock is set, so that the month is the one holding the run day:
        // with --date 2024-03-15 that is March 2024, whatever today is. The lock covers this one
        // call and is released before the table is built.
        Month = DB.GetMonthly();
    }
    const TReportTable Table = BuildAutoReportTable(DB, Period, Today, &Month);
    if (Format == QLatin1String("json")) {
        Table.WriteJson(Out, TReportSettings::FromOptions());
        return 0;
    }
    if (Format == QLatin1String("text")) {
        // The settings are a mere default here because WriteTable reads them for JSON only, which
        // has already returned above. A stored VolumeUnit of 4 has the same effect as --bytes, for
        // this layout and for the document below.
        WriteTable(Table, Format, QStringLiteral("Tallbex ") + Tr("Reports"), TReportSettings(),
                   Bytes || OptionValues.VolumeUnit == 4, Out);
        return 0;
    }
    // The very document the scheduled report saves or mails.
    const QByteArray Document =
        AutoReportDocument(Table, Format == QLatin1String("csv") ? rfCSV : rfHTM,
                           Bytes || OptionValues.VolumeUnit == 4);
    QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    Out << QString(Decoder(Document));
    return 0;
}

} // namespace

// Options are checked in a fixed order and the first bad one ends the run, so only one error is
// reported at a time. From the search for the database onwards a failure returns 1 instead of 2.
int RunReportCommand(const QStringList& Arguments, QTextStream& Out, QTextStream& Err)
{
    QCommandLineParser Parser;
    // Lets a long option be written with one dash as well, so -format csv means --format csv.
    // Otherwise Qt would read it as a row of one-letter options.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption DBDir(QStringLiteral("db-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption FormatOption(QStringLiteral("format"), QString(),
                                          QStringLiteral("FORMAT"), QStringLiteral("text"));
    const QCommandLineOption UserOption(QStringLiteral("user"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption HoursOption(QStringLiteral("hours"), QString(),
                                         QStringLiteral("HOURS"), QStringLiteral("all"));
    const QCommandLineOption BytesOption(QStringLiteral("bytes"));
    const QCommandLineOption FromOption(QStringLiteral("from"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption ToOption(QStringLiteral("to"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption LimitOption(QStringLiteral("limit"), QString(), QStringLiteral("N"));
    const QCommandLineOption ConnectionOption(QStringLiteral("connection"), QString(),
                                              QStringLiteral("NAME"));
    const QCommandLineOption PeriodOption(QStringLiteral("period"), QString(),
                                          QStringLiteral("PERIOD"));
    const QCommandLineOption DateOption(QStringLiteral("date"), QString(), QStringLiteral("DATE"));
    const QCommandLineOption HelpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    Parser.addOptions({DBDir, FormatOption, UserOption, HoursOption, BytesOption, FromOption,
                       ToOption, LimitOption, ConnectionOption, PeriodOption, DateOption,
                       HelpOption});
    // The parser takes the first item for the program name and skips it, so one is put in front;
    // without it the first real argument would be lost. parse is used rather than process, which
    // would print its own message and end the program.
    if (!Parser.parse(QStringList{QStringLiteral("tallbex-report")} + Arguments)) {
        SayError(Err, Parser.errorText());
        Err << Usage;
        return 2;
    }
    // Comes before the check for a report name, so that --help alone succeeds with code 0.
    if (Parser.isSet(HelpOption)) {
        Out << Usage;
        return 0;
    }
    static const QStringList Kinds = {QStringLiteral("summary"), QStringLiteral("daily"),
                                      QStringLiteral("weekly"),  QStringLiteral("monthly"),
                                      QStringLiteral("custom"),  QStringLiteral("glance"),
                                      QStringLiteral("dialup"),  QStringLiteral("hourly"),
                                      QStringLiteral("apps"),    QStringLiteral("scheduled")};
    const QStringList Commands = Parser.positionalArguments();
    // Exactly one name is allowed. With "daily weekly" both are joined into the message, so the
    // user sees what was taken for the report's name.
    if (Commands.size() != 1 || !Kinds.contains(Commands[0])) {
        SayError(Err, Commands.isEmpty()
                          ? QStringLiteral("no report named")
                          : QStringLiteral("unknown report: %1").arg(Commands.join(' ')));
        Err << Usage;
        return 2;
    }
    const QString Kind = Commands[0];
    const QString Format = Parser.value(FormatOption);
    // The summary has no table to export and so offers only text and JSON. The same list feeds the
    // error message, which therefore names just the formats this kind accepts.
    const QStringList Formats = Kind == QLatin1String("summary")
                                    ? QStringList{QStringLiteral("text"), QStringLiteral("json")}
                                    : QStringList{QStringLiteral("text"), QStringLiteral("csv"),
                                                  QStringLiteral("html"), QStringLiteral("json")};
    if (!Formats.contains(Format)) {
        SayError(Err, QStringLiteral("unknown format %1 (%2)")
                          .arg(Format, Formats.join(QStringLiteral(", "))));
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
        SayError(Err, QStringLiteral("unknown hours %1 (all, on or off)").arg(HoursText));
        return 2;
    }
    std::optional<int> From, To;
    if (Kind == QLatin1String("custom")) {
        From = ParseDay(Parser.value(FromOption));
        To = ParseDay(Parser.value(ToOption));
        if (!From || !To) {
            SayError(Err, QStringLiteral("custom needs --from and --to as dates (yyyy-MM-dd)"));
            return 2;
        }
        // Printing the range the other way round would answer a question
        // that was not asked.
        if (*From > *To) {
            SayError(Err, QStringLiteral("custom needs --from on or before --to (%1 is after %2)")
                              .arg(Parser.value(FromOption), Parser.value(ToOption)));
            return 2;
        }
    }
    std::optional<int> Period;
    std::optional<int> RunDay;
    if (Kind == QLatin1String("scheduled")) {
        static const QStringList Periods = {QStringLiteral("day"), QStringLiteral("week"),
                                            QStringLiteral("month")};
        // The position in the list is the period's value, so the order of Periods must match the
        // rp constants. A missing --period is an empty text, is not found, and gives -1 like a
        // misspelt one.
        const int Index = static_cast<int>(Periods.indexOf(Parser.value(PeriodOption)));
        if (Index < 0) {
            SayError(Err, QStringLiteral("scheduled needs --period day, week or month"));
            return 2;
        }
        Period = Index; // rpDay, rpWeek, rpMonth
        if (Parser.isSet(DateOption)) {
            RunDay = ParseDay(Parser.value(DateOption));
            if (!RunDay) {
                SayError(Err, QStringLiteral("--date needs a date (yyyy-MM-dd)"));
                return 2;
            }
        }
    }
    std::optional<int> Limit;
    // Left empty when the option is absent, so the stored limit stays in force; a given 0 is a
    // value of its own and overrides it. The check applies to every kind, not just hourly.
    if (Parser.isSet(LimitOption)) {
        bool Ok = false;
        Limit = Parser.value(LimitOption).toInt(&Ok);
        if (!Ok || *Limit < 0) {
            SayError(Err, QStringLiteral("--limit needs a number of hours (0: unlimited)"));
            return 2;
        }
    }

    // Declared outside the try so that the handler can put it before the message. It is still
    // empty if finding the path is what failed, and then the prefix is left out.
    QString Path;
    try {
        Path = DBLocation::FilePath(Parser.value(DBDir));
        if (!QFileInfo(Path).isFile()) {
            // A folder this user may not search hides the file: say so, and
            // which folder.
            struct stat Info
            {
            };
            // isFile only says no, so stat is called again for the reason in errno. A result of 0
            // means something is there that is not a regular file, such as a folder; ENOENT and
            // ENOTDIR mean nothing is there. All three count as no database, and other errors,
            // such as a denied search, as unreachable. errno is read only after stat has failed.
            if (::stat(Path.toLocal8Bit().constData(), &Info) == 0 || errno == ENOENT ||
                errno == ENOTDIR)
                SayError(Err, QStringLiteral("no usage database at ") + Path);
            else
                SayError(Err, QStringLiteral("the usage database at %1 cannot be reached: %2")
                                  .arg(Path, AccessProblem(Path, F_OK)));
            return 1;
        }
        if (const QString Problem = AccessProblem(Path, R_OK); !Problem.isEmpty()) {
            SayError(Err, QStringLiteral("the usage database cannot be read: ") + Problem);
            return 1;
        }
        TDiskDB DB(Path, TOpenMode::omReadOnly);
        // Notices are warnings only: the report still follows and the exit code stays as it is.
        for (const QString& Notice : DB.Notices())
            SayError(Err, QStringLiteral("warning: ") + Notice);
        // A database without this table is still reported on, with the option values as they
        // stand. Language is required by the call but not used afterwards.
        if (HasConfigTable(DB)) {
            // The settings the resident monitor stored: periods, adjustment,
            // order, other computers' usage.
            QString Language;
            LoadConfig(csDatabase, &DB, Language);
        }
        if (Period)
            return Scheduled(DB, *Period, RunDay, Format, Parser.isSet(BytesOption), Out);
        if (Kind == QLatin1String("summary"))
            return Summary(DB, Format, Parser.value(UserOption), *Hours, Out);
        // Taken after LoadConfig so that it starts from the stored settings; the command line then
        // overrides the user and the hours in every case, and the hourly limit only when one was
        // given.
        TReportSettings Settings = TReportSettings::FromOptions();
        Settings.UserName = Parser.value(UserOption);
        Settings.HoursShown = *Hours;
        if (Limit)
            Settings.HourlyLimit = *Limit;
        const TReportTable Table = BuildTable(DB, Kind, Settings, From.value_or(0), To.value_or(0),
                                              Parser.value(ConnectionOption));
        const bool DayBased = Kind == QLatin1String("daily") || Kind == QLatin1String("weekly") ||
                              Kind == QLatin1String("monthly") || Kind == QLatin1String("custom");
        WriteTable(Table, Format,
                   QStringLiteral("Tallbex ") +
                       ReportCaption(Settings.UserName, Settings.HoursShown, DayBased),
                   Settings, Parser.isSet(BytesOption), Out);
        return 0;
    } catch (const Exception& E) {
        SayError(Err, (Path.isEmpty() ? QString() : Path + QStringLiteral(": ")) + E.Message());
        return 1;
    }
}
