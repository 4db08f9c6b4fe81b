/*
 * Turns a TTextTable into clipboard text, an aligned text file, HTML or CSV. The two plain-text
 * forms put their lines together here, while HTML and CSV both go through WriteListViewReport,
 * which drives an IReportWriter in the order that interface asks for. The overloads taking a file
 * name and those taking a device differ only in how the output is constructed. The output is
 * completed by the last step, Commit or WriteFooter, so an exception before it leaves an existing
 * file in place.
 */
#include "reports/TableExport.h"

#include <algorithm>
#include <optional>

namespace {

const QString LineBreak = QStringLiteral("\r\n");
const QChar Tab = QLatin1Char('\t');

// Characters as a reader counts them: a character outside the basic plane
// takes two UTF-16 units but one place in a column.
qsizetype CharCount(const QString& Text)
{
    // Leaving out low surrogates counts a pair once: the units D83D DE00 give 1.
    return std::count_if(Text.cbegin(), Text.cend(), [](QChar C) { return !C.isLowSurrogate(); });
}

QString RightAligned(const QString& Text, qsizetype Width)
{
    // A text longer than Width gets no blanks and is not cut; it pushes the rest of its line to
    // the right.
    return QString(std::max<qsizetype>(0, Width - CharCount(Text)), QLatin1Char(' ')) + Text;
}

QString AlignedLine(const QStringList& Fields, qsizetype Width)
{
    QString Line;
    for (const QString& Field : Fields)
        Line += RightAligned(Field, Width);
    return Line + LineBreak;
}

// Only the number's own spelling counts as a number: "007", "+5" or " 5"
// would come out of the writer as 7 and 5, different from what the list shows,
// so they stay text.
std::optional<std::int64_t> PlainInteger(const QString& Text)
{
    bool Ok = false;
    const qlonglong Value = Text.toLongLong(&Ok, 10);
    // A number too large for 64 bits clears Ok and so stays text as well.
    if (!Ok || QString::number(Value) != Text)
        return std::nullopt;
    return static_cast<std::int64_t>(Value);
}

} // namespace

QString ListViewToText(const TTextTable& List)
{
    if (List.Columns.isEmpty())
        return QString();
    QStringList Underlines;
    for (const QString& Column : List.Columns)
        Underlines.append(QString(CharCount(Column), QLatin1Char('=')));
    QString Result = List.Columns.join(Tab) + LineBreak + Underlines.join(Tab) + LineBreak;
    for (const QStringList& Row : List.Rows)
        Result += Row.join(Tab) + LineBreak;
    return Result;
}

namespace {

void WriteText(const TTextTable& List, const QString& Title, TReportOutput& Output)
{
    // Five columns give fields of 16. The separate case for no columns avoids a division by zero.
    const qsizetype Width = List.Columns.isEmpty() ? 80 : 80 / List.Columns.size();
    const qsizetype TitleLength = CharCount(Title);
    // A title of 10 characters gets 35 blanks; one of 80 or more starts at the left edge.
    const QString Indent(std::max<qsizetype>(0, 40 - TitleLength / 2), QLatin1Char(' '));

    Output.Write(Indent + Title + LineBreak);
    Output.Write(Indent + QString(TitleLength, QLatin1Char('-')) + LineBreak);
    Output.Write(LineBreak);
    Output.Write(AlignedLine(List.Columns, Width));
    Output.Write(LineBreak);
    for (const QStringList& Row : List.Rows)
        Output.Write(AlignedLine(Row, Width));
    Output.Commit();
}

} // namespace

void SaveListViewAsText(const TTextTable& List, const QString& FileName, const QString& Title)
{
    TReportOutput Output(FileName);
    WriteText(List, Title, Output);
}

void SaveListViewAsText(const TTextTable& List, QIODevice& Device, const QString& Title)
{
    TReportOutput Output(Device);
    WriteText(List, Title, Output);
}

void SaveListViewAsHTML(const TTextTable& List, const QString& FileName, const QString& Title)
{
    THTMLReportWriter Writer(FileName);
    WriteListViewReport(List, Title, Writer);
}

void SaveListViewAsHTML(const TTextTable& List, QIODevice& Device, const QString& Title)
{
    THTMLReportWriter Writer(Device);
    WriteListViewReport(List, Title, Writer);
}

void SaveListViewAsCSV(const TTextTable& List, const QString& FileName, const QString& Title)
{
    TCSVReportWriter Writer(FileName);
    WriteListViewReport(List, Title, Writer);
}

void SaveListViewAsCSV(const TTextTable& List, QIODevice& Device, const QString& Title)
{
    TCSVReportWriter Writer(Device);
    WriteListViewReport(List, Title, Writer);
}

void WriteListViewReport(const TTextTable& List, const QString& Title, IReportWriter& Writer)
{
    Writer.WriteHeader();
    Writer.NewGroup(Title);
    Writer.AddHeadings(List.Columns);
    for (const QStringList& Row : List.Rows) {
        Writer.NewRow();
        // The first column stays text even if it looks like a number. For an empty row value(0)
        // yields an empty string, where an index would be out of range.
        Writer.AddString(Row.value(0));
        for (qsizetype Index = 1; Index < Row.size(); ++Index) {
            if (const std::optional<std::int64_t> Value = PlainInteger(Row[Index]))
                Writer.AddInteger(*Value);
            else
                Writer.AddString(Row[Index]);
        }
        Writer.EndRow();
    }
    Writer.EndGroup();
    Writer.WriteFooter();
}
