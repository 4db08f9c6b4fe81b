/*
 * Turns the stored usage, the dial-up log and the per-program totals into report tables, and
 * writes such a table as JSON or flattens it to plain text cells. The day-based pages share one
 * path: a snapshot of the unsaved buffer and LoadDailyCache give a sorted list of days, from which
 * the daily, weekly, monthly and custom builders work without touching the database again. The
 * at-a-glance, dial-up, hourly and application reports run their own queries under the database
 * lock. Cells keep raw numbers or database text, so formatting by locale and unit happens only
 * when text is asked for.
 */
#include "reports/UsageReport.h"

#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "platform/UserName.h"
#include "reports/TableExport.h"
#include "store/AccountingPeriods.h"

#include <QLocale>
#include <QStringBuilder>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

// Adds without wrapping. Subtracting B from the maximum cannot underflow, so the test is made
// before the addition could overflow: with A one below the maximum and B = 3, A exceeds maximum -
// 3 and the result is the maximum.
std::uint64_t SaturatingAdd(std::uint64_t A, std::uint64_t B)
{
    return A > std::numeric_limits<std::uint64_t>::max() - B
               ? std::numeric_limits<std::uint64_t>::max()
               : A + B;
}

namespace {

const QString Unit = QStringLiteral("totals");

// The sum is formed in 64 bits and only then cut to the 32-bit range, so two 32-bit values cannot
// wrap: 4294967290 + 10 gives 4294967295. With A = 0 it simply narrows a 64-bit value.
std::uint32_t SaturatingAdd32(std::uint32_t A, std::uint64_t B)
{
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t(A) + B, std::numeric_limits<std::uint32_t>::max()));
}

// The database hands out signed 64-bit integers while the report adds unsigned ones; the cast
// keeps the bits as they are.
std::uint64_t Field64(TSQLiteDB& DB, int Index)
{
    return static_cast<std::uint64_t>(DB.GetFieldAsInt64(Index));
}

// The statuses a filter of the day-based tables lets through.
QString StatusList(THoursShown Hours)
{
    // The result goes straight into the parentheses of an SQL IN, so it carries its own quotes and
    // must stay constant text. Hours with any other status are left out even for hsAll.
    switch (Hours) {
    case hsAll:
        return QStringLiteral("'P', 'N'");
    case hsOnPeak:
        return QStringLiteral("'P'");
    case hsOffPeak:
        return QStringLiteral("'N'");
    }
    // Reached only when Hours holds a number outside the enumeration; raising here keeps a query
    // from running with no status list.
    throw EAssertionFailed(Unit, QStringLiteral("unknown hours filter %1").arg(int(Hours)));
}

// Decides whether the traffic not yet saved may be added to stored sums. It applies the same
// filters in memory that LoadDailyCache applies in SQL, user and status, so the two must change
// together; otherwise today's figure would mix rows of different filters.
bool BufferCounts(const TBufferSnapshot& Buffer, const TReportSettings& Settings)
{
    if (Buffer.Empty())
        return false;
    if (!Settings.UserName.isEmpty() && Settings.UserName != Buffer.BufferUser)
        return false;
    switch (Settings.HoursShown) {
    case hsAll:
        // Matches the 'P', 'N' list of StatusList: an ignored hour does not count even when all
        // hours are shown.
        return Buffer.CurStatus != hsIgnoreHour;
    case hsOnPeak:
        return Buffer.CurStatus == hsOnPeakHour;
    case hsOffPeak:
        return Buffer.CurStatus == hsOffPeakHour;
    }
    return false;
}

QString ShortDate(int Day)
{
    return QLocale().toString(DateOfDayNumber(Day), QLocale::ShortFormat);
}

QString DayAndMonth(int Day)
{
    // Short caption for a row, without the year: the fifth of March becomes "05 Mar" in an English
    // locale.
    return QLocale().toString(DateOfDayNumber(Day), QStringLiteral("dd MMM"));
}

// A label in the user's language, such as "Total" or "Unknown". NullInJson makes JsonCell write
// null instead, so a program reading the JSON never has to recognise a translated word.
TReportCell LabelCell(const char* English)
{
    TReportCell Cell = TReportCell::OfText(Tr(English));
    Cell.NullInJson = true;
    return Cell;
}

// Columns of the day-based tables; the first caption is the page's.
void DayColumns(TReportTable& Table, const QString& Title, const QString& Key)
{
    // Captions are translated, keys are not. Both lists must match the five cells of DayRow
    // position by position, because JsonRow pairs key i with cell i.
    Table.Columns = {Title, Tr("Received"), Tr("Sent"), Tr("Total"), Tr("Dial-up")};
    Table.ColumnKeys = {Key, QStringLiteral("received"), QStringLiteral("sent"),
                        QStringLiteral("total"), QStringLiteral("dialup")};
}

// The one place where a holder becomes the five cells of a day-based row. The holder is also kept
// in the row, since AddDayTotal sums the holders and JsonRow reads the start of a period from
// Holder.Key.
TReportRow DayRow(TReportCell Title, const TDataHolder& Holder, const QString& ShortTitle)
{
    TReportRow Row;
    Row.Cells = {std::move(Title), TReportCell::Of(TCellKind::Volume, Holder.TotalIn),
                 TReportCell::Of(TCellKind::Volume, Holder.TotalOut),
                 TReportCell::Of(TCellKind::Volume, SaturatingAdd(Holder.TotalIn, Holder.TotalOut)),
                 TReportCell::Of(TCellKind::Duration, Holder.DialupTime)};
    Row.Holder = Holder;
    Row.ShortTitle = ShortTitle;
    return Row;
}

// Appends the total of the rows, first or last.
void AddDayTotal(TReportGroup& Group, const TReportSettings& Settings)
{
    // Call this once, after the last row is in: it sums every row of the group, so a total already
    // present would be counted as well. A group without rows gets a total of zeros.
    std::uint64_t In = 0, Out = 0;
    std::uint32_t Dialup = 0;
    for (const TReportRow& Row : Group.Rows) {
        In = SaturatingAdd(In, Row.Holder.TotalIn);
        Out = SaturatingAdd(Out, Row.Holder.TotalOut);
        Dialup = SaturatingAdd32(Dialup, Row.Holder.DialupTime);
    }
    TDataHolder Values;
    Values.TotalIn = In;
    Values.TotalOut = Out;
    Values.DialupTime = Dialup;
    // The cells must be made from the real sums first; the next line then replaces the holder with
    // the Sum marker, whose figures are all maxima and would show as such.
    TReportRow Total = DayRow(LabelCell("Total"), Values, QString());
    Total.Holder = TDataHolder::Sum();
    Total.IsTotal = true;
    if (Settings.ShowTotalOnTop)
        Group.Rows.insert(Group.Rows.begin(), std::move(Total));
    else
        Group.Rows.push_back(std::move(Total));
}

// Places the total for reports that build its cells themselves. Setting IsTotal matters beyond
// looks: WriteJsonRows uses it to tell the total from the data rows wherever it stands.
void InsertTotal(std::vector<TReportRow>& Rows, TReportRow Total, bool OnTop)
{
    Total.IsTotal = true;
    if (OnTop)
        Rows.insert(Rows.begin(), std::move(Total));
    else
        Rows.push_back(std::move(Total));
}

// Keeps the order of Cache and takes the days From to To, both included. From must not be above
// To, or no day matches; BuildCustomReport orders them first.
TReportTable DayTable(const QString& Kind, const std::vector<TStatItemEx>& Cache,
                      const TReportSettings& Settings, int From, int To)
{
    TReportTable Table;
    Table.Kind = Kind;
    DayColumns(Table, Tr("Date"), QStringLiteral("date"));
    TReportGroup Group;
    for (const TStatItemEx& Entry : Cache) {
        if (Entry.Day < From || Entry.Day > To)
            continue;
        // The day number travels as an unsigned 64-bit value and is cast back to int by CellText
        // and JsonCell, so the cell can be shown in the locale's form or as an ISO date.
        Group.Rows.push_back(DayRow(TReportCell::Of(TCellKind::Date, std::uint64_t(Entry.Day)),
                                    MakeDataHolder(Entry), DayAndMonth(Entry.Day)));
    }
    AddDayTotal(Group, Settings);
    Table.Groups.push_back(std::move(Group));
    return Table;
}

// Groups the cached days into weeks or months. Each day is added to the period that contains it,
// or opens a new one computed from that day, so periods without any cached day do not appear. The
// figures in Cache are already adjusted and hold the unsaved buffer, so neither step may be
// repeated here.
template <typename TPeriod>
TReportTable PeriodTable(const QString& Kind, const QString& Title,
                         const std::vector<TStatItemEx>& Cache, const TReportSettings& Settings,
                         bool MonthNames)
{
    std::vector<TPeriod> Periods;
    for (const TStatItemEx& Entry : Cache) {
        auto It = std::find_if(Periods.begin(), Periods.end(),
                               [&](const TPeriod& P) { return P.InPeriod(Entry.Day); });
        if (It == Periods.end()) {
            Periods.emplace_back(Entry.Day);
            // emplace_back may move the vector's storage, which makes the old iterator invalid; it
            // is taken again from the end.
            It = Periods.end() - 1;
        }
        It->Add(Entry.Item.TotalIn, Entry.Item.TotalOut, Entry.Item.DialupTime);
    }
    // The periods were created in the order their first day turned up; sorting by start date makes
    // the result independent of the order of Cache.
    std::sort(Periods.begin(), Periods.end(), [&](const TPeriod& A, const TPeriod& B) {
        return Settings.Descending ? A.DateFrom() > B.DateFrom() : A.DateFrom() < B.DateFrom();
    });
    TReportTable Table;
    Table.Kind = Kind;
    DayColumns(Table, Title, QStringLiteral("period"));
    TReportGroup Group;
    const QLocale Locale;
    for (const TPeriod& Period : Periods) {
        QString Caption, Short;
        // Only a month that begins on the first can be named by its month, for example "2024 Mar".
        // Other periods may span two months and show their first and last day, with the first day
        // alone as the short title.
        if (MonthNames) {
            const QDate First = DateOfDayNumber(Period.DateFrom());
            Caption = QStringLiteral("%1 %2")
                          .arg(First.year())
                          .arg(Locale.monthName(First.month(), QLocale::ShortFormat));
        } else {
            Caption =
                ShortDate(Period.DateFrom()) + QStringLiteral(" - ") + ShortDate(Period.DateTo());
            Short = DayAndMonth(Period.DateFrom());
        }
        TReportRow Row = DayRow(TReportCell::OfText(Caption), MakeDataHolder(Period), Short);
        // The holder carries only the start of the period in its key; the end is kept here for the
        // "to" member that JsonRow writes.
        Row.DateTo = Period.DateTo();
        Group.Rows.push_back(std::move(Row));
    }
    AddDayTotal(Group, Settings);
    Table.Groups.push_back(std::move(Group));
    return Table;
}

QString JsonDay(int Day)
{
    return JsonString(DateOfDayNumber(Day).toString(Qt::ISODate));
}

// The machine-readable counterpart of CellText: figures go out as bare numbers, without unit or
// digit grouping, dates as ISO text and times in the form the database uses, so the output does
// not depend on the locale.
QString JsonCell(const TReportCell& Cell)
{
    if (Cell.Empty || Cell.NullInJson)
        return QStringLiteral("null");
    switch (Cell.Kind) {
    case TCellKind::Text:
    case TCellKind::DateTime:
        return JsonString(Cell.Text);
    case TCellKind::Date:
        return JsonDay(static_cast<int>(Cell.Value));
    case TCellKind::Volume:
    case TCellKind::Rate:
    case TCellKind::Duration:
    case TCellKind::Percent:
    case TCellKind::HourRange:
        return QString::number(Cell.Value);
    }
    return QStringLiteral("null");
}

// Builds one row object on a single line. The extra members go only to data rows, because a total
// has no period and no status of its own.
QString JsonRow(const TReportTable& Table, const TReportRow& Row)
{
    QStringList Members;
    // Stops at the shorter of the two lists, so a row with fewer cells than there are keys yields
    // fewer members instead of reading past its end.
    for (qsizetype i = 0; i < Table.ColumnKeys.size() && i < qsizetype(Row.Cells.size()); ++i)
        Members << JsonString(Table.ColumnKeys[i]) + QStringLiteral(": ") +
                       (Row.IsTotal && i == 0 ? QStringLiteral("null")
                                              : JsonCell(Row.Cells[std::size_t(i)]));
    if (!Row.IsTotal) {
        if (Table.Kind == QLatin1String("weekly") || Table.Kind == QLatin1String("monthly")) {
            // For weeks and months Holder.Key is the first day of the period, as MakeDataHolder
            // sets it; the caption alone would give that only as text in the user's locale.
            Members << QStringLiteral("\"from\": ") + JsonDay(Row.Holder.Key);
            Members << QStringLiteral("\"to\": ") + JsonDay(Row.DateTo);
        } else if (Table.Kind == QLatin1String("hourly")) {
            Members << QStringLiteral("\"status\": ") +
                           JsonString(Row.Status == hsOnPeakHour    ? QStringLiteral("P")
                                      : Row.Status == hsOffPeakHour ? QStringLiteral("N")
                                                                    : QStringLiteral("I"));
        }
    }
    return QLatin1Char('{') + Members.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Rows and total of a group, as members of an object, written row by row:
// an hourly report of many years is tens of thousands of rows.
void WriteJsonRows(QTextStream& Out, const TReportTable& Table, const TReportGroup& Group,
                   const QString& Indent)
{
    // The total may be the first or the last row of the group. It is held back and written as a
    // member of its own, so the JSON looks the same whichever place ShowTotalOnTop chose.
    Out << Indent << "\"rows\": [";
    const TReportRow* Total = nullptr;
    bool First = true;
    for (const TReportRow& Row : Group.Rows) {
        if (Row.IsTotal) {
            Total = &Row;
            continue;
        }
        Out << (First ? "\n" : ",\n") << Indent << "  " << JsonRow(Table, Row);
        First = false;
    }
    // Without data rows no line break has been written, and the array closes at once as [].
    if (!First)
        Out << '\n' << Indent;
    Out << "],\n"
        << Indent << "\"total\": " << (Total ? JsonRow(Table, *Total) : QStringLiteral("null"));
}

} // namespace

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
            // DEL and the C1 controls too: a document read on a terminal
            // shows them escaped rather than have them obeyed.
            if (C.unicode() < 0x20 || (C.unicode() >= 0x7F && C.unicode() <= 0x9F))
                Result += QStringLiteral("\\u%1").arg(C.unicode(), 4, 16, QLatin1Char('0'));
            else
                Result += C;
        }
    }
    return Result + QLatin1Char('"');
}

// --- Holders and periods --------------------------------------------------

TDataHolder TDataHolder::Sum()
{
    // A marker for total rows, not a figure to calculate with: adding its values to any sum would
    // saturate it at once. The key SumKey tells it from holders that stand for a day or a period.
    TDataHolder Holder;
    Holder.Key = SumKey;
    Holder.TotalIn = std::numeric_limits<std::uint64_t>::max();
    Holder.TotalOut = std::numeric_limits<std::uint64_t>::max();
    Holder.DialupTime = std::numeric_limits<std::uint32_t>::max();
    return Holder;
}

// Called by PeriodTable once per cached day of the period. Each counter stops at its maximum
// instead of wrapping to a small number.
void TReportPeriod::Add(std::uint64_t DataIn, std::uint64_t DataOut, std::uint32_t DialUp)
{
    FDataIn = SaturatingAdd(FDataIn, DataIn);
    FDataOut = SaturatingAdd(FDataOut, DataOut);
    FDialUp = SaturatingAdd32(FDialUp, DialUp);
}

// The day may lie anywhere in the week; ComputePeriod sets the bounds around it. PeriodTable
// relies on InPeriod then being true for this same day and the rest of its week.
TReportWeekPeriod::TReportWeekPeriod(int Day)
{
    ComputePeriod(qtWeekly, FDateFrom, FDateTo, Day);
}

TReportMonthPeriod::TReportMonthPeriod(int Day)
{
    ComputePeriod(qtMonthly, FDateFrom, FDateTo, Day);
}

// The key of a daily row is its day number, whereas the overload for periods uses the first day of
// the period.
TDataHolder MakeDataHolder(const TStatItemEx& Item)
{
    TDataHolder Holder;
    Holder.Key = Item.Day;
    Holder.TotalIn = Item.Item.TotalIn;
    Holder.TotalOut = Item.Item.TotalOut;
    Holder.DialupTime = Item.Item.DialupTime;
    return Holder;
}

TDataHolder MakeDataHolder(const TReportPeriod& Period)
{
    TDataHolder Holder;
    Holder.Key = Period.DateFrom();
    Holder.TotalIn = Period.DataIn();
    Holder.TotalOut = Period.DataOut();
    Holder.DialupTime = Period.DialUp();
    return Holder;
}

// Copies the options into a value of its own, so one report works with the same choices from its
// query to its output. An empty UserName means everybody, which the builders test to leave out the
// user condition.
TReportSettings TReportSettings::FromOptions()
{
    TReportSettings Settings;
    if (OptionValues.LoggedUserUsageOnly)
        Settings.UserName = LoggedOnUserName();
    // 1 is on-peak and 2 off-peak; any other number, stray ones included, shows all hours.
    Settings.HoursShown = OptionValues.HoursShown == 1   ? hsOnPeak
                          : OptionValues.HoursShown == 2 ? hsOffPeak
                                                         : hsAll;
    Settings.Descending = OptionValues.DescendingOrderInReports;
    Settings.ShowTotalOnTop = OptionValues.ShowTotalOnTop;
    // A negative limit becomes 0, which BuildHourlyReport treats as no limit.
    Settings.HourlyLimit = std::max(0, OptionValues.HourlyReportOutputLimit);
    Settings.SyncInstances = OptionValues.SyncInstances;
    return Settings;
}

TBufferSnapshot TBufferSnapshot::Take(TDiskDB& DB)
{
    // The lock is held over all the reads, so that sums, user, status and day describe the same
    // moment. Read one by one, the sums could belong to one user and the name to the next.
    TDBLock Lock(DB);
    TBufferSnapshot Snapshot;
    Snapshot.SumIn = DB.SumIn();
    Snapshot.SumOut = DB.SumOut();
    Snapshot.SumDialup = DB.SumDialup();
    Snapshot.BufferUser = DB.BufferUserName();
    Snapshot.CurStatus = DB.GetCurStatus();
    Snapshot.Day = TodayDayNumber();
    return Snapshot;
}

// --- Cells and tables -----------------------------------------------------

TReportCell TReportCell::Of(TCellKind Kind, std::uint64_t Value)
{
    TReportCell Cell;
    Cell.Kind = Kind;
    Cell.Value = Value;
    return Cell;
}

// Sets only the text and leaves the kind at its default, which has to be Text for CellText and
// JsonCell to return it.
TReportCell TReportCell::OfText(const QString& Text)
{
    TReportCell Cell;
    Cell.Text = Text;
    return Cell;
}

// Formats at the time of the call, so a change of locale or unit shows up without building the
// table again. An empty cell gives empty text, not a zero.
QString CellText(const TReportCell& Cell)
{
    if (Cell.Empty)
        return QString();
    switch (Cell.Kind) {
    case TCellKind::Text:
        return Cell.Text;
    case TCellKind::Volume:
        return FormatVolume(Cell.Value);
    case TCellKind::Rate:
        // Rates follow the unit chosen in the options, read here and not stored in the table.
        return FormatRate(static_cast<TMeasurementUnit>(OptionValues.Unit), Cell.Value);
    case TCellKind::Duration:
        return FormatDuration(Cell.Value);
    case TCellKind::Percent:
        // No percent sign is added, as the column's caption already is "%".
        return QString::number(Cell.Value);
    case TCellKind::Date:
        return ShortDate(static_cast<int>(Cell.Value));
    case TCellKind::DateTime: {
        // The cell holds the database's text form; it is parsed back so that date and time can be
        // shown the way the locale writes them.
        const QDateTime Value = DBTextToDateTime(Cell.Text);
        const QLocale Locale;
        return Locale.toString(Value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               Locale.toString(Value.time(), QLocale::ShortFormat);
    }
    case TCellKind::HourRange:
        // Both places are filled with the same hour, so 9 gives "9:00 - 9:59".
        return QStringLiteral("%1:00 - %1:59").arg(Cell.Value);
    }
    return QString();
}

TTextTable TReportTable::ToTextTable() const
{
    TTextTable Result;
    Result.Columns = Columns;
    for (const TReportGroup& Group : Groups) {
        if (!Group.Caption.isEmpty()) {
            // A grouped list's group heading: a row of its own in a flat table.
            QStringList Heading(Columns.size());
            // A table without columns would give an empty list here, and writing to its first
            // element would be out of range.
            if (!Heading.isEmpty())
                Heading[0] = Group.Caption;
            Result.Rows << Heading;
        }
        for (const TReportRow& Row : Group.Rows) {
            QStringList Cells;
            Cells.reserve(qsizetype(Row.Cells.size()));
            for (const TReportCell& Cell : Row.Cells)
                Cells << CellText(Cell);
            Result.Rows << Cells;
        }
    }
    return Result;
}

QString TReportTable::ToJson(const TReportSettings& Settings) const
{
    QString Result;
    QTextStream Out(&Result);
    WriteJson(Out, Settings);
    // The stream buffers its output; without the flush, Result could be returned without its last
    // part.
    Out.flush();
    return Result;
}

void TReportTable::WriteJson(QTextStream& Out, const TReportSettings& Settings) const
{
    QStringList Captions;
    for (const QString& Column : Columns)
        Captions << JsonString(Column);
    // Indexed by the number of the filter, so the order must follow the enumeration. The clamp
    // keeps a stray number inside the three names.
    const char* const Hours[] = {"all", "on", "off"};
    Out << "{\n  \"report\": " << JsonString(Kind) << ",\n  \"user\": "
        << (Settings.UserName.isEmpty() ? QStringLiteral("null") : JsonString(Settings.UserName))
        << ",\n  \"hours\": \"" << Hours[std::clamp(int(Settings.HoursShown), 0, 2)]
        << "\",\n  \"columns\": [" << Captions.join(QStringLiteral(", ")) << "],\n";
    // A single group without a key is written flat, with "rows" and "total" at the top level;
    // everything else becomes a "groups" array. The size is tested first, so front() is not called
    // on an empty list, which ends up as an empty array.
    const bool Grouped = Groups.size() != 1 || !Groups.front().Key.isEmpty();
    if (!Grouped) {
        WriteJsonRows(Out, *this, Groups.front(), QStringLiteral("  "));
        Out << "\n}\n";
        return;
    }
    Out << "  \"groups\": [\n";
    bool First = true;
    for (const TReportGroup& Group : Groups) {
        Out << (First ? "" : ",\n") << "    {\n      \"key\": " << JsonString(Group.Key)
            << ",\n      \"caption\": " << JsonString(Group.Caption) << ",\n";
        WriteJsonRows(Out, *this, Group, QStringLiteral("      "));
        Out << "\n    }";
        First = false;
    }
    Out << "\n  ]\n}\n";
}

// --- Day-based reports ----------------------------------------------------

std::vector<TStatItemEx> LoadDailyCache(TDiskDB& DB, const TReportSettings& Settings,
                                        const TBufferSnapshot& Buffer)
{
    // Loads one entry per stored day that passes the filters, adds the unsaved buffer to its day,
    // applies the usage adjustment and sorts. The builders take the list as final, so whatever
    // changes the figures of a day belongs here and not in them.
    std::vector<TStatItemEx> Cache;
    const bool HasUser = !Settings.UserName.isEmpty();
    {
        TDBLock Lock(DB);
        QString SQL;
        // Both branches must return the same four columns in the same order, day, received, sent
        // and dial-up seconds, because one loop reads either. The summary is used only while it is
        // current, otherwise the usage rows themselves are summed.
        if (DB.SummaryCurrent()) {
            // The per-day level of the period summary holds exactly these sums,
            // one row per day, source, user and status, instead of 24 hourly
            // rows per user and day.
            SQL = QStringLiteral("SELECT PERIOD, SUM(DATA_IN), SUM(DATA_OUT), "
                                 "SUM(DIALUP_DURATION) FROM usage_sum WHERE LVL = 0 AND "
                                 "PEER <= %1 AND STATUS IN (%2)%3 GROUP BY PERIOD "
                                 "HAVING SUM(ROWS) > 0")
                      .arg(Settings.SyncInstances ? 1 : 0)
                      .arg(StatusList(Settings.HoursShown),
                           HasUser ? QStringLiteral(" AND USER_NAME = :user") : QString());
        } else {
            QStringList Lines = {
                QStringLiteral("SELECT DAY, COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), "
                               "0), COALESCE(SUM(DIALUP_DURATION), 0)"),
                Settings.SyncInstances ? QStringLiteral("FROM total_usage_with_status")
                                       : QStringLiteral("FROM usage_with_status"),
                QStringLiteral("WHERE STATUS IN (%1)").arg(StatusList(Settings.HoursShown))};
            // The name is bound as a parameter and not pasted into the text, so a quote in it
            // cannot break the statement. The parameter exists only under this condition, hence
            // the same test before it is set.
            if (HasUser)
                Lines << QStringLiteral("AND USER_NAME = :user");
            Lines << QStringLiteral("GROUP BY DAY");
            SQL = Lines.join(QLatin1Char('\n'));
        }
        TQueryGuard Query(DB, SQL);
        if (HasUser)
            DB.SetParamByNameAsString(QStringLiteral("user"), Settings.UserName);
        while (DB.Next()) {
            TStatItemEx Entry;
            Entry.Day = DB.GetFieldAsInt(0);
            Entry.Item.TotalIn = Field64(DB, 1);
            Entry.Item.TotalOut = Field64(DB, 2);
            // The sum arrives in 64 bits but the entry holds 32, so a larger value is held at the
            // maximum instead of losing its upper bits.
            Entry.Item.DialupTime = SaturatingAdd32(0, Field64(DB, 3));
            Cache.push_back(Entry);
        }
    }
    // The lock and the query have ended by now; the rest works on the copy in memory and on the
    // snapshot.
    const bool AddBuffer = BufferCounts(Buffer, Settings);
    for (TStatItemEx& Entry : Cache) {
        if (AddBuffer && Entry.Day == Buffer.Day) {
            Entry.Item.TotalIn = SaturatingAdd(Entry.Item.TotalIn, Buffer.SumIn);
            Entry.Item.TotalOut = SaturatingAdd(Entry.Item.TotalOut, Buffer.SumOut);
            Entry.Item.DialupTime = SaturatingAdd32(Entry.Item.DialupTime, Buffer.SumDialup);
        }
        // Must come after the buffer is added, so that the adjustment covers the whole day, and
        // must happen just once per entry.
        ApplyUsageAdjustment(Entry.Item.TotalIn, Entry.Item.TotalOut);
    }
    // The queries group by day but promise no order, so the order the user asked for is made here.
    std::sort(Cache.begin(), Cache.end(), [&](const TStatItemEx& A, const TStatItemEx& B) {
        return Settings.Descending ? A.Day > B.Day : A.Day < B.Day;
    });
    return Cache;
}

TReportTable BuildDailyReport(const std::vector<TStatItemEx>& Cache,
                              const TReportSettings& Settings)
{
    // The bounds are the whole range of int, so no day is filtered out.
    return DayTable(QStringLiteral("daily"), Cache, Settings, std::numeric_limits<int>::min(),
                    std::numeric_limits<int>::max());
}

TReportTable BuildWeeklyReport(const std::vector<TStatItemEx>& Cache,
                               const TReportSettings& Settings)
{
    return PeriodTable<TReportWeekPeriod>(QStringLiteral("weekly"), Tr("Week"), Cache, Settings,
                                          false);
}

TReportTable BuildMonthlyReport(const std::vector<TStatItemEx>& Cache,
                                const TReportSettings& Settings)
{
    // Month names fit only when months begin on the first; with any other start the rows show the
    // date range.
    return PeriodTable<TReportMonthPeriod>(QStringLiteral("monthly"), Tr("Month"), Cache, Settings,
                                           OptionValues.MonthStartsOn == 1);
}

TReportTable BuildCustomReport(const std::vector<TStatItemEx>& Cache, int From, int To,
                               const TReportSettings& Settings)
{
    // The two ends may come in either order.
    return DayTable(QStringLiteral("custom"), Cache, Settings, std::min(From, To),
                    std::max(From, To));
}

// --- At a glance ----------------------------------------------------------

TReportTable BuildAtGlance(TDiskDB& DB, int Today, const TReportSettings& Settings)
{
    // Builds five groups: traffic of all, on-peak and off-peak hours per user, dial-up sessions
    // per connection, and dial-up time per user. Each row holds today, this week, this month and
    // this year.
    int W1, W2, M1, M2;
    ComputePeriod(qtWeekly, W1, W2, Today);
    ComputePeriod(qtMonthly, M1, M2, Today);
    const QDate TodayDate = DateOfDayNumber(Today);
    const int Y1 = DayNumber(QDate(TodayDate.year(), 1, 1));
    // One range that covers all the periods, to narrow the summary query. January 1 is not enough
    // as the lower end: with weeks from Monday, the week of Wednesday, January 1, 2025 begins on
    // December 30, so W1 is below Y1. The upper end takes in the rest of the week and month.
    const int Low = std::min({Y1, W1, M1}), High = std::max({Today, W2, M2});

    TReportTable Table;
    Table.Kind = QStringLiteral("glance");
    Table.Columns = {Tr("User Name"), Tr("Today"), Tr("This Week"), Tr("This Month"),
                     Tr("This Year")};
    Table.ColumnKeys = {QStringLiteral("name"), QStringLiteral("today"), QStringLiteral("week"),
                        QStringLiteral("month"), QStringLiteral("year")};

    // What a group of the usage rows sums per user: both directions, or the
    // dial-up seconds the sampling loop counted into the same hours (the
    // figure the General page and the day-based pages show).
    enum class TValue
    {
        Traffic,
        DialupTime,
    };
    // Caption is translated when the group is made, Key goes into the JSON unchanged, and Statuses
    // is SQL text for an IN list, so it must stay constant.
    struct TGroupDef
    {
        const char* Caption;
        const char* Key;
        const char* Statuses;
        TValue Value;
    };
    // The four values are today, week, month and year, the order in which the queries select them
    // and the columns show them.
    struct TRawRow
    {
        QString Name;
        std::uint64_t Values[4] = {0, 0, 0, 0};
    };
    auto AddGroup = [&](const TGroupDef& Def, std::vector<TRawRow> Raw, TCellKind Kind,
                        bool Adjust) {
        TReportGroup Group;
        Group.Caption = Tr(Def.Caption);
        Group.Key = QLatin1String(Def.Key);
        std::uint64_t Totals[4] = {0, 0, 0, 0};
        for (const TRawRow& R : Raw) {
            TReportRow Row;
            Row.Cells.push_back(TReportCell::OfText(R.Name));
            for (int i = 0; i < 4; ++i) {
                std::uint64_t Value = R.Values[i];
                if (Adjust) {
                    // Sums of both directions: the factor applies, the
                    // exchange of received and sent does not.
                    std::uint64_t Same = Value;
                    ApplyUsageAdjustment(Value, Same);
                }
                // Summed after the adjustment, so the total agrees with the figures shown above
                // it.
                Totals[i] = SaturatingAdd(Totals[i], Value);
                Row.Cells.push_back(TReportCell::Of(Kind, Value));
            }
            Group.Rows.push_back(std::move(Row));
        }
        TReportRow Total;
        Total.Cells.push_back(LabelCell("Total"));
        for (const std::uint64_t Value : Totals)
            Total.Cells.push_back(TReportCell::Of(Kind, Value));
        // The total stands last in each of these groups, whatever ShowTotalOnTop says.
        InsertTotal(Group.Rows, std::move(Total), false);
        Table.Groups.push_back(std::move(Group));
    };
    // Reads the query that is open at the time of the call: the name in column 0, then the four
    // sums. It must therefore run before the query's guard goes out of scope.
    const auto ReadRows = [&] {
        std::vector<TRawRow> Rows;
        while (DB.Next()) {
            TRawRow Row;
            Row.Name = DB.GetFieldAsString(0);
            for (int i = 0; i < 4; ++i)
                Row.Values[i] = Field64(DB, i + 1);
            Rows.push_back(std::move(Row));
        }
        return Rows;
    };

    // Held until the end of the function, so that no write falls between the queries and the
    // groups agree with each other. UseSummary is likewise read once, for all of them.
    TDBLock Lock(DB);
    const bool UseSummary = DB.SummaryCurrent();
    // The position counts: the last entry, index 3, is used again below to add the dial-up time.
    const TGroupDef UsageGroups[] = {
        {"All traffic", "all", "'P', 'N'", TValue::Traffic},
        {"On-peak", "on_peak", "'P'", TValue::Traffic},
        {"Off-peak", "off_peak", "'N'", TValue::Traffic},
        {"Dial-up duration", "dialup_duration", "'P', 'N'", TValue::DialupTime},
    };
    // Kept aside while the loop runs, because its group is shown after the dial-up sessions, which
    // are read later.
    std::vector<TRawRow> DialupTime;
    for (const TGroupDef& Def : UsageGroups) {
        const bool Traffic = Def.Value == TValue::Traffic;
        const QString Value =
            Traffic ? QStringLiteral("DATA_IN + DATA_OUT") : QStringLiteral("DIALUP_DURATION");
        QString SQL;
        if (UseSummary) {
            // Days of the year, week and month from the per-day level; the
            // users listed are those with any counted row (the 1024-day
            // level), for the dial-up time those with any dial-up time.
            SQL = QStringLiteral(
                      "SELECT USER_NAME, "
                      "SUM(CASE WHEN LVL = 0 AND PERIOD = :t THEN %2 ELSE 0 END), "
                      "SUM(CASE WHEN LVL = 0 AND PERIOD BETWEEN :w1 AND :w2 THEN %2 ELSE 0 END), "
                      "SUM(CASE WHEN LVL = 0 AND PERIOD BETWEEN :m1 AND :m2 THEN %2 ELSE 0 END), "
                      "SUM(CASE WHEN LVL = 0 AND PERIOD BETWEEN :y1 AND :t THEN %2 ELSE 0 END) "
                      "FROM usage_sum WHERE ((LVL = 0 AND PERIOD BETWEEN :lo AND :hi) OR LVL = 2) "
                      "AND STATUS IN (%1) GROUP BY USER_NAME "
                      "HAVING SUM(CASE WHEN LVL = 2 THEN %3 ELSE 0 END) > 0 ORDER BY USER_NAME")
                      .arg(QLatin1String(Def.Statuses), Value,
                           Traffic ? QStringLiteral("ROWS") : Value);
        } else {
            // The same figures from the usage rows. The lines differ only in the expression
            // summed, in the statuses and, for dial-up time, in a HAVING that drops users without
            // any; the traffic groups list every user with a row of these statuses, even if all
            // four sums are 0.
            SQL = QStringLiteral(
                      "SELECT USER_NAME,\n"
                      "SUM(CASE WHEN DAY = :t THEN %2 ELSE 0 END) AS TODAY,\n"
                      "SUM(CASE WHEN DAY BETWEEN :w1 AND :w2 THEN %2 ELSE 0 END) AS WEEK,\n"
                      "SUM(CASE WHEN DAY BETWEEN :m1 AND :m2 THEN %2 ELSE 0 END) AS MONTH,\n"
                      "SUM(CASE WHEN DAY BETWEEN :y1 AND :t THEN %2 ELSE 0 END) AS YEAR\n"
                      "FROM total_usage_with_status\nWHERE STATUS IN (%1)\n"
                      "GROUP BY USER_NAME\n%3ORDER BY USER_NAME")
                      .arg(QLatin1String(Def.Statuses), Value,
                           Traffic ? QString() : QStringLiteral("HAVING SUM(%1) > 0\n").arg(Value));
        }
        std::vector<TRawRow> Rows;
        {
            TQueryGuard Query(DB, SQL);
            DB.SetParamByNameAsInt(QStringLiteral("t"), Today);
            DB.SetParamByNameAsInt(QStringLiteral("w1"), W1);
            DB.SetParamByNameAsInt(QStringLiteral("w2"), W2);
            DB.SetParamByNameAsInt(QStringLiteral("m1"), M1);
            DB.SetParamByNameAsInt(QStringLiteral("m2"), M2);
            DB.SetParamByNameAsInt(QStringLiteral("y1"), Y1);
            // These two names occur only in the summary statement, so they are set only for it.
            if (UseSummary) {
                DB.SetParamByNameAsInt(QStringLiteral("lo"), Low);
                DB.SetParamByNameAsInt(QStringLiteral("hi"), High);
            }
            Rows = ReadRows();
        }
        if (Traffic)
            AddGroup(Def, std::move(Rows), TCellKind::Volume, true);
        else
            DialupTime = std::move(Rows);
    }

    // The volume of the dial-up sessions per connection, from their log.
    {
        // The statuses stay empty because the session log is not split by tariff and its query
        // does not use them.
        const TGroupDef Sessions = {"Dial-up sessions", "dialup_sessions", "", TValue::Traffic};
        TQueryGuard Query(
            DB, QStringLiteral(
                    "SELECT CONN_NAME,\n"
                    "SUM(CASE WHEN date(SINCE) = ? THEN DATA_IN + DATA_OUT ELSE 0 END) AS TODAY,\n"
                    "SUM(CASE WHEN date(SINCE) BETWEEN ? AND ? THEN DATA_IN + DATA_OUT ELSE 0 "
                    "END) AS WEEK,\n"
                    "SUM(CASE WHEN date(SINCE) BETWEEN ? AND ? THEN DATA_IN + DATA_OUT ELSE 0 "
                    "END) AS MONTH,\n"
                    "SUM(CASE WHEN date(SINCE) BETWEEN ? AND ? THEN DATA_IN + DATA_OUT ELSE 0 "
                    "END) AS YEAR\nFROM dialup\nGROUP BY CONN_NAME\nORDER BY CONN_NAME"));
        // One date per question mark, in the order of the statement: today, the week's two ends,
        // the month's, then January 1 and today for the year. A change to the SQL has to be made
        // here too. SQLite numbers parameters from 1, hence i + 1 below.
        const int Dates[] = {Today, W1, W2, M1, M2, Y1, Today};
        for (int i = 0; i < 7; ++i)
            DB.SetParamAsDate(i + 1, DateOfDayNumber(Dates[i]));
        AddGroup(Sessions, ReadRows(), TCellKind::Volume, false);
    }
    AddGroup(UsageGroups[3], std::move(DialupTime), TCellKind::Duration, false);
    (void)Settings;
    return Table;
}

// --- Dial-up log ----------------------------------------------------------

QStringList DialupConnections(TDiskDB& DB)
{
    QStringList Names;
    TDBLock Lock(DB);
    // No order is asked for, so a caller that shows the names must sort them if it needs to.
    TQueryGuard Query(DB, QStringLiteral("SELECT DISTINCT CONN_NAME FROM dialup"));
    while (DB.Next())
        Names << DB.GetFieldAsString(0);
    return Names;
}

TReportTable BuildDialupLog(TDiskDB& DB, const QString& ConnName, const TReportSettings& Settings)
{
    // An empty ConnName lists the sessions of all connections. The volumes are shown as logged,
    // without the usage adjustment, as in the session group of BuildAtGlance.
    TReportTable Table;
    Table.Kind = QStringLiteral("dialup");
    Table.Columns = {Tr("Connection"), Tr("Date"), Tr("Duration"),
                     Tr("Received"),   Tr("Sent"), Tr("Total")};
    Table.ColumnKeys = {QStringLiteral("connection"), QStringLiteral("since"),
                        QStringLiteral("duration"),   QStringLiteral("received"),
                        QStringLiteral("sent"),       QStringLiteral("total")};
    TReportGroup Group;
    std::uint64_t Duration = 0, In = 0, Out = 0;
    {
        TDBLock Lock(DB);
        // Sorting by the end differs from sorting by the start: a session from 10:00 that lasts
        // 7200 seconds ends at 12:00 and comes after one from 11:00 that lasts 60.
        TQueryGuard Query(
            DB, QStringLiteral("SELECT CONN_NAME, SINCE, DURATION, DATA_IN, DATA_OUT "
                               "FROM dialup ") +
                    (ConnName.isEmpty() ? QString() : QStringLiteral("WHERE CONN_NAME = :name ")) +
                    // By the end of the session; SQLite reads the modifier
                    // only with the blank before "seconds" (without it every
                    // end is NULL and the order is the table's).
                    QStringLiteral("ORDER BY datetime(SINCE, '+' || DURATION || ' seconds')"));
        if (!ConnName.isEmpty())
            DB.SetParamByNameAsString(QStringLiteral("name"), ConnName);
        while (DB.Next()) {
            TReportRow Row;
            const std::uint64_t D = Field64(DB, 2), I = Field64(DB, 3), O = Field64(DB, 4);
            TReportCell Since;
            // Kept as database text, which JsonCell writes unchanged and CellText parses for
            // display.
            Since.Kind = TCellKind::DateTime;
            Since.Text = DateTimeToDBText(DB.GetFieldAsDateTime(1));
            Row.Cells = {TReportCell::OfText(DB.GetFieldAsString(0)),
                         Since,
                         TReportCell::Of(TCellKind::Duration, D),
                         TReportCell::Of(TCellKind::Volume, I),
                         TReportCell::Of(TCellKind::Volume, O),
                         TReportCell::Of(TCellKind::Volume, SaturatingAdd(I, O))};
            Duration = SaturatingAdd(Duration, D);
            In = SaturatingAdd(In, I);
            Out = SaturatingAdd(Out, O);
            Group.Rows.push_back(std::move(Row));
        }
    }
    // Turned round before the total is added, so that the total's place depends on ShowTotalOnTop
    // alone.
    if (Settings.Descending)
        std::reverse(Group.Rows.begin(), Group.Rows.end());
    TReportRow Total;
    Total.Cells = {LabelCell("Total"),
                   TReportCell::None(),
                   TReportCell::Of(TCellKind::Duration, Duration),
                   TReportCell::Of(TCellKind::Volume, In),
                   TReportCell::Of(TCellKind::Volume, Out),
                   TReportCell::Of(TCellKind::Volume, SaturatingAdd(In, Out))};
    InsertTotal(Group.Rows, std::move(Total), Settings.ShowTotalOnTop);
    Table.Groups.push_back(std::move(Group));
    return Table;
}

// --- Hourly ---------------------------------------------------------------

THourlyReport BuildHourlyReport(TDiskDB& DB, int NowHour, const TReportSettings& Settings)
{
    // Sums the usage per hour, then derives from the same records the chart, the list of days and
    // the table. Hours are numbered day * 24 + hour throughout. On-peak and off-peak hours are
    // both kept whatever HoursShown says.
    THourlyReport Report;
    const bool HasUser = !Settings.UserName.isEmpty();
    const bool Limited = Settings.HourlyLimit > 0;
    {
        TDBLock Lock(DB);
        // One letter per hour of the week, found at weekday * 24 + hour: weekday 2, hour 5 is
        // position 53. An hour's status comes from this mask, not from the stored rows, so both
        // queries leave the status out.
        const QString Mask = DB.TariffMask();
        // One pass over the rows in the table's order, summed per hour here:
        // grouping in SQL sorts every row by day and hour first, which takes
        // several times longer on a file of many years.
        struct THourSums
        {
            std::uint64_t In = 0, Out = 0;
        };
        std::unordered_map<qint64, THourSums> Hours;
        // Hours above this number are shown. With NowHour 480000 and a limit of 24 the bound is
        // 479976, which leaves 479977 to 480000, 24 hours with the current one included.
        const qint64 Bound = qint64(NowHour) - Settings.HourlyLimit;
        // The hour summary is read without a user condition, so it serves only the report for
        // everybody, and only from database version 5 on.
        if (!HasUser && DB.GetVersion() >= 5) {
            // Everybody's hours: the hour summary has them summed already.
            TQueryGuard Query(
                DB, QStringLiteral("SELECT HOURNO, SUM(DATA_IN), SUM(DATA_OUT) FROM usage_hour_sum "
                                   "WHERE PEER <= :peer AND HOURNO > :lhour GROUP BY HOURNO "
                                   "HAVING SUM(ROWS) > 0"));
            DB.SetParamByNameAsInt(QStringLiteral("peer"), Settings.SyncInstances ? 1 : 0);
            // Without a limit the parameter must still be set; the smallest number lets every real
            // hour through.
            DB.SetParamByNameAsInt64(QStringLiteral("lhour"),
                                     Limited ? Bound : std::numeric_limits<qint64>::min());
            while (DB.Next()) {
                const qint64 HourNo = DB.GetFieldAsInt64(0);
                // Rounds down also for negative numbers, where C++ division would round towards
                // zero: for -1, (-1 - 23) / 24 is -1 and the hour becomes 23, while -1 / 24 would
                // give day 0 and hour -1, an index outside the day.
                const int Day = static_cast<int>(HourNo >= 0 ? HourNo / 24 : (HourNo - 23) / 24);
                const int Hour = static_cast<int>(HourNo - qint64(Day) * 24);
                const QChar Letter = Mask[WeekDayOfDayNumber(Day) * 24 + Hour];
                if (Letter != QLatin1Char('P') && Letter != QLatin1Char('N'))
                    continue;
                // The query returns one row per hour, so this sets the sums; the other branch has
                // to add, as several rows can share an hour.
                Hours[HourNo] = {Field64(DB, 1), Field64(DB, 2)};
            }
        } else {
            // The day condition lets the day index narrow a limited report.
            const QString Where =
                Limited ? QStringLiteral("DAY >= :lday AND DAY * 24 + HOUR > :lhour") : QString();
            TQueryGuard Query(DB, UsageRowsSQL(Settings.SyncInstances, HasUser, Where,
                                               QStringLiteral("DAY, HOUR, DATA_IN, DATA_OUT")));
            if (HasUser)
                DB.SetParamByNameAsString(QStringLiteral("user"), Settings.UserName);
            if (Limited) {
                DB.SetParamByNameAsInt64(QStringLiteral("lhour"), Bound);
                // The day that contains the bound, rounded down as above. It may let in earlier
                // hours of that day, which the exact condition on :lhour removes: for 479976 the
                // day is 19999, and its hour 0 is the bound itself and drops out.
                DB.SetParamByNameAsInt64(QStringLiteral("lday"),
                                         Bound >= 0 ? Bound / 24 : (Bound - 23) / 24);
            }
            while (DB.Next()) {
                const int Day = DB.GetFieldAsInt(0), Hour = DB.GetFieldAsInt(1);
                // An hour outside 0 to 23 would be counted under another day and read the wrong
                // letter of the mask, or one past its end.
                if (Hour < 0 || Hour > 23)
                    throw EAssertionFailed(Unit, QStringLiteral("hour %1").arg(Hour));
                const QChar Letter = Mask[WeekDayOfDayNumber(Day) * 24 + Hour];
                if (Letter != QLatin1Char('P') && Letter != QLatin1Char('N'))
                    continue; // unmetered, or no tariff for the hour
                // The first row of an hour creates its entry with zeros, and later rows of the
                // same hour add to it.
                THourSums& Sums = Hours[qint64(Day) * 24 + Hour];
                Sums.In += Field64(DB, 2);
                Sums.Out += Field64(DB, 3);
            }
        }
        // The hash map has no order. Sorting the hour numbers gives the records by day and hour,
        // which the chart below depends on.
        std::vector<qint64> Keys;
        Keys.reserve(Hours.size());
        for (const auto& [Key, Sums] : Hours)
            Keys.push_back(Key);
        std::sort(Keys.begin(), Keys.end());
        // One more than there are hours, for the total added later.
        Report.Records.reserve(Keys.size() + 1);
        for (const qint64 Key : Keys) {
            const THourSums& Sums = Hours[Key];
            THourlyRecord Record;
            Record.Day = static_cast<int>(Key >= 0 ? Key / 24 : (Key - 23) / 24);
            Record.Hour = static_cast<int>(Key - qint64(Record.Day) * 24);
            Record.Status =
                Mask[WeekDayOfDayNumber(Record.Day) * 24 + Record.Hour] == QLatin1Char('P')
                    ? hsOnPeakHour
                    : hsOffPeakHour;
            // The average per second over a full hour, with the fraction dropped: 7,200,000 bytes
            // give 2,000. It is taken from the sums as stored; the adjustment below applies to the
            // volumes.
            Record.RateIn = Sums.In / 3600;
            Record.RateOut = Sums.Out / 3600;
            Record.VolumeIn = Sums.In;
            Record.VolumeOut = Sums.Out;
            ApplyUsageAdjustment(Record.VolumeIn, Record.VolumeOut);
            Report.Records.push_back(Record);
        }
    }

    // The chart: 24 slots per day present, oldest day first.
    for (std::size_t i = 0; i < Report.Records.size();) {
        // Needs the records in ascending order and without the total, so it stands before both the
        // reversal and the total. The inner loop always takes at least the record that gave Day,
        // so the outer one moves on. A day with a single hour still gets 24 slots, the others 0,
        // while a day without records gets none.
        const int Day = Report.Records[i].Day;
        const std::size_t Base = Report.ChartIn.size();
        Report.ChartIn.resize(Base + 24, 0);
        Report.ChartOut.resize(Base + 24, 0);
        for (; i < Report.Records.size() && Report.Records[i].Day == Day; ++i) {
            const THourlyRecord& R = Report.Records[i];
            Report.ChartIn[Base + std::size_t(R.Hour)] += R.RateIn;
            Report.ChartOut[Base + std::size_t(R.Hour)] += R.RateOut;
        }
    }

    if (Settings.Descending)
        std::reverse(Report.Records.begin(), Report.Records.end());
    // One day per data row in the order shown. The total has no entry, so with the total on top
    // Records[i + 1] belongs to Days[i].
    Report.Days.reserve(Report.Records.size());
    THourlyRecord Total;
    Total.IsTotal = true;
    for (const THourlyRecord& R : Report.Records) {
        Report.Days.push_back(R.Day);
        Total.VolumeIn = SaturatingAdd(Total.VolumeIn, R.VolumeIn);
        Total.VolumeOut = SaturatingAdd(Total.VolumeOut, R.VolumeOut);
    }
    if (Settings.ShowTotalOnTop)
        Report.Records.insert(Report.Records.begin(), Total);
    else
        Report.Records.push_back(Total);

    TReportTable& Table = Report.Table;
    Table.Kind = QStringLiteral("hourly");
    Table.Columns = {Tr("Date"),      Tr("Time"),      Tr("Avg DL Rate"), Tr("Avg UL Rate"),
                     Tr("DL Volume"), Tr("UL Volume"), Tr("Total")};
    Table.ColumnKeys = {QStringLiteral("date"),     QStringLiteral("time"),
                        QStringLiteral("rate_in"),  QStringLiteral("rate_out"),
                        QStringLiteral("received"), QStringLiteral("sent"),
                        QStringLiteral("total")};
    TReportGroup Group;
    Group.Rows.reserve(Report.Records.size());
    for (const THourlyRecord& R : Report.Records) {
        TReportRow Row;
        Row.IsTotal = R.IsTotal;
        // Passed on for the "status" member that JsonRow writes for hourly rows.
        Row.Status = R.Status;
        // Averages cannot be added up, so the total leaves both rates empty and gives only
        // volumes. It must still supply four cells here, or the volumes would slip into the rate
        // columns.
        if (R.IsTotal)
            Row.Cells = {LabelCell("Total"), TReportCell::None(), TReportCell::None(),
                         TReportCell::None()};
        else
            Row.Cells = {TReportCell::Of(TCellKind::Date, std::uint64_t(R.Day)),
                         TReportCell::Of(TCellKind::HourRange, std::uint64_t(R.Hour)),
                         TReportCell::Of(TCellKind::Rate, R.RateIn),
                         TReportCell::Of(TCellKind::Rate, R.RateOut)};
        Row.Cells.push_back(TReportCell::Of(TCellKind::Volume, R.VolumeIn));
        Row.Cells.push_back(TReportCell::Of(TCellKind::Volume, R.VolumeOut));
        Row.Cells.push_back(
            TReportCell::Of(TCellKind::Volume, SaturatingAdd(R.VolumeIn, R.VolumeOut)));
        Group.Rows.push_back(std::move(Row));
    }
    Table.Groups.push_back(std::move(Group));
    return Report;
}

// --- Applications ---------------------------------------------------------

TReportTable BuildApplicationsReport(TDiskDB& DB, const TReportSettings& Settings,
                                     std::vector<TPerAppItem>* Items)
{
    // An empty user name covers all users, whose rows for the same program are then summed
    // together.
    std::vector<TPerAppItem> List;
    {
        TDBLock Lock(DB);
        TQueryGuard Query(
            DB, QStringLiteral("SELECT IMAGE_NAME, SUM(DATA_IN) AS DATA_IN, SUM(DATA_OUT) AS "
                               "DATA_OUT FROM application ") +
                    (Settings.UserName.isEmpty() ? QString()
                                                 : QStringLiteral("WHERE USER_NAME = :user ")) +
                    // Program paths differ by case here: /usr/bin/Foo is not
                    // /usr/bin/foo, so they are grouped as they are written.
                    QStringLiteral("GROUP BY IMAGE_NAME ORDER BY DATA_IN + DATA_OUT DESC"));
        if (!Settings.UserName.isEmpty())
            DB.SetParamByNameAsString(QStringLiteral("user"), Settings.UserName);
        while (DB.Next()) {
            TPerAppItem Item;
            // A program that could not be named is stored as NULL and becomes an empty name here.
            // The table shows it as "Unknown", and DeleteApplications turns the empty name back
            // into NULL.
            Item.ImageName = DB.GetFieldIsNull(0) ? QString() : DB.GetFieldAsString(0);
            Item.DataIn = Field64(DB, 1);
            Item.DataOut = Field64(DB, 2);
            List.push_back(Item);
        }
    }
    // The sum is added to the list only after the loop, so it does not count itself.
    TPerAppItem Sum;
    Sum.IsSum = true;
    for (const TPerAppItem& Item : List) {
        Sum.DataIn = SaturatingAdd(Sum.DataIn, Item.DataIn);
        Sum.DataOut = SaturatingAdd(Sum.DataOut, Item.DataOut);
    }
    const std::uint64_t Grand = SaturatingAdd(Sum.DataIn, Sum.DataOut);
    if (Settings.ShowTotalOnTop)
        List.insert(List.begin(), Sum);
    else
        List.push_back(Sum);

    TReportTable Table;
    Table.Kind = QStringLiteral("apps");
    Table.Columns = {Tr("Application"), Tr("Received"), Tr("Sent"), Tr("Total"),
                     QStringLiteral("%")};
    Table.ColumnKeys = {QStringLiteral("application"), QStringLiteral("received"),
                        QStringLiteral("sent"), QStringLiteral("total"), QStringLiteral("percent")};
    TReportGroup Group;
    for (const TPerAppItem& Item : List) {
        TReportRow Row;
        Row.IsTotal = Item.IsSum;
        TReportCell Name = Item.IsSum                 ? LabelCell("Total")
                           : Item.ImageName.isEmpty() ? LabelCell("Unknown")
                                                      : TReportCell::OfText(Item.ImageName);
        const std::uint64_t Both = SaturatingAdd(Item.DataIn, Item.DataOut);
        TReportCell Share = TReportCell::None();
        // Without any traffic there is nothing to divide by, and the share stays empty. Otherwise
        // it is rounded to a whole number, so the shares need not add up to 100: three equal
        // programs show 33 each.
        if (!Item.IsSum && Grand != 0)
            Share = TReportCell::Of(TCellKind::Percent, static_cast<std::uint64_t>(std::nearbyint(
                                                            100.0 * double(Both) / double(Grand))));
        Row.Cells = {Name, TReportCell::Of(TCellKind::Volume, Item.DataIn),
                     TReportCell::Of(TCellKind::Volume, Item.DataOut),
                     TReportCell::Of(TCellKind::Volume, Both), Share};
        Group.Rows.push_back(std::move(Row));
    }
    Table.Groups.push_back(std::move(Group));
    // Handed over last, because the move empties List. Item i belongs to row i of the table, the
    // total included, so a selected row can be traced to its program.
    if (Items)
        *Items = std::move(List);
    return Table;
}

void DeleteApplications(TDiskDB& DB, const QStringList& ImageNames)
{
    // All deletions share one transaction, committed only after the last, so that a failure
    // half-way does not leave part of the selection deleted.
    TDBLock Lock(DB);
    TTransaction Transaction(DB);
    for (qsizetype i = ImageNames.size() - 1; i >= 0; --i) {
        if (ImageNames[i].isEmpty()) {
            // In SQL a comparison with NULL is never true, so unnamed programs need IS NULL; the
            // statement below would not find them.
            DB.ExecSQL(QStringLiteral("DELETE FROM application WHERE IMAGE_NAME IS NULL"));
            continue;
        }
        TQueryGuard Query(DB,
                          QStringLiteral("DELETE FROM application WHERE IMAGE_NAME = :IMAGE_NAME"));
        DB.SetParamByNameAsString(QStringLiteral("IMAGE_NAME"), ImageNames[i]);
        DB.Exec();
    }
    Transaction.Commit();
}

// Removes the entries of all users, whatever user the report is showing.
void ClearApplications(TDiskDB& DB)
{
    TDBLock Lock(DB);
    TTransaction Transaction(DB);
    DB.ExecSQL(QStringLiteral("DELETE FROM application"));
    Transaction.Commit();
}

QStringList ReportUsers(TDiskDB& DB, bool SyncInstances)
{
    QStringList Users;
    TDBLock Lock(DB);
    // With SyncInstances the names come from total_usage instead of usage, so the list matches the
    // source the reports read.
    TQueryGuard Query(
        DB, QStringLiteral("SELECT DISTINCT(USER_NAME) FROM %1")
                .arg(SyncInstances ? QStringLiteral("total_usage") : QStringLiteral("usage")));
    while (DB.Next())
        Users << DB.GetFieldAsString(0);
    return Users;
}

void ResetStatistics(TDiskDB& DB, const QString& UserName, const std::function<void()>& FlushBuffer)
{
    // The lock covers everything, the callback and the two resets included, so no new data can
    // come in between deleting the rows and clearing the buffer. FlushBuffer runs with the lock
    // held and may be empty.
    TDBLock Lock(DB);
    if (FlushBuffer)
        FlushBuffer();
    {
        TTransaction Transaction(DB);
        DB.DeleteUsage(UserName);
        if (UserName.isEmpty()) {
            DB.ExecSQL(QStringLiteral("DELETE FROM application"));
        } else {
            TQueryGuard Query(DB,
                              QStringLiteral("DELETE FROM application WHERE USER_NAME = :user"));
            DB.SetParamByNameAsString(QStringLiteral("user"), UserName);
            DB.Exec();
        }
        // The dial-up log is emptied whole, even when UserName limits the other two deletions to
        // one user.
        DB.ExecSQL(QStringLiteral("DELETE FROM dialup"));
        Transaction.Commit();
    }
    // Reached only after the commit: if a deletion raises, the counters in memory stay as they
    // are.
    DB.ResetDataInBuffer();
    DB.ResetSession();
}

// --- Helpers of the window ------------------------------------------------

QString ReportCaption(const QString& UserName, THoursShown Hours, bool DayBasedPage)
{
    // The filter is named only on pages that apply it, for example "Usage Report for All Users
    // Combined: On-peak". An empty user name stands for everybody.
    QString Caption = Tr("Usage Report for") + QLatin1Char(' ') +
                      (UserName.isEmpty() ? Tr("All Users Combined") : UserName);
    if (DayBasedPage && Hours == hsOnPeak)
        Caption += QStringLiteral(": ") + Tr("On-peak");
    else if (DayBasedPage && Hours == hsOffPeak)
        Caption += QStringLiteral(": ") + Tr("Off-peak");
    return Caption;
}

// Month must be 1 to 12. With MonthStartsOn = 15, March 2024 runs from March 15 to April 14; with
// 1 it is March 1 to 31. The end is the day before the same date one month on, so the length of
// the month need not be known.
void CustomMonthRange(int Year, int Month, int& From, int& To)
{
    const QDate First(Year, Month, 1);
    From = DayNumber(First) + OptionValues.MonthStartsOn - 1;
    To = DayNumber(DateOfDayNumber(From).addMonths(1)) - 1;
}
