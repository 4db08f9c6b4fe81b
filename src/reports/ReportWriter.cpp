/*
 * Writes reports as CSV or HTML through one buffered UTF-8 output, TReportOutput, to a caller's
 * device or to a file of its own. Both report writers follow the same sequence: header, then
 * groups with headings, rows and totals, then the footer. The footer is what commits the document;
 * a file that is never committed is discarded and leaves its predecessor in place. THTMLWriter
 * keeps a stack of open tags, so each row, total and group must be closed before what surrounds
 * it.
 */
#include "reports/ReportWriter.h"

#include "core/Exceptions.h"

#include <QDir>
#include <QFileDevice>
#include <QIODevice>
#include <QLocale>
#include <QSaveFile>

namespace {

const char* const Unit = "ReportWriter";

// Spreadsheets take the encoding from the byte order mark; without it they
// read the file in the legacy code page and garble every non-ASCII name.
const QChar ByteOrderMark(0xFEFF);

const QString LineBreak = QStringLiteral("\r\n");

// In bytes of UTF-8. It is the level at which the buffer is emptied, not a limit on its size.
constexpr qsizetype BufferSize = 4096;

// Inner quotes are doubled before the outer ones are added, so the enclosing pair is left alone:
// 5" disk becomes "5"" disk". Separators and line breaks inside then stay part of the field.
QString Quoted(QString Text)
{
    Text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

QString ShortDate(const QDate& Date)
{
    return QLocale().toString(Date, QLocale::ShortFormat);
}

} // namespace

// TReportOutput

TReportOutput::TReportOutput(QIODevice& Device) : FDevice(&Device)
{
    Assert(Device.isWritable(), Unit, QStringLiteral("the report device is not open for writing"));
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader never meets a
// half-written report. FDevice is set only after the open succeeded and merely points into FFile,
// which owns the device.
TReportOutput::TReportOutput(const QString& FileName)
    : FDevice(nullptr), FFile(std::make_unique<QSaveFile>(FileName))
{
    if (!FFile->open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot create %1: %2")
                            .arg(QDir::toNativeSeparators(FileName), FFile->errorString()));
    FDevice = FFile.get();
}

// Reached without a commit, a caller's device still gets what was buffered, while a file is given
// up. An exception must not leave a destructor, as it would end the program.
TReportOutput::~TReportOutput()
{
    if (FCommitted)
        return;
    if (FFile) {
        // The temporary file goes; whatever was at the file name stays.
        FFile->cancelWriting();
        return;
    }
    try {
        Flush();
    } catch (...) {
        // Nowhere to report it from a destructor; the caller's device shows the error.
    }
}

// Text is added whole and the buffer then emptied at once: 4000 bytes waiting plus 200 new ones go
// out as a single write of 4200. Each call is encoded by itself, so a surrogate pair must not be
// split between two calls.
void TReportOutput::Write(const QString& Text)
{
    Assert(!FCommitted, Unit, QStringLiteral("writing after the end of the document"));
    FBuffer += Text.toUtf8();
    if (FBuffer.size() >= BufferSize)
        Flush();
}

// FCommitted is set last, so that after a failure the destructor still treats the document as
// unfinished and drops the temporary file. A device that is no QFileDevice, such as a QBuffer, has
// no flush to check and is done once the buffer is written.
void TReportOutput::Commit()
{
    Assert(!FCommitted, Unit, QStringLiteral("the document is already complete"));
    Flush();
    if (FFile) {
        if (!FFile->commit())
            throw Exception(
                QStringLiteral("Cannot write %1: %2").arg(Name(), FFile->errorString()));
    } else if (auto* File = qobject_cast<QFileDevice*>(FDevice); File && !File->flush()) {
        // A buffered file or standard output reports a full disk only here.
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(Name(), File->errorString()));
    }
    FCommitted = true;
}

void TReportOutput::Flush()
{
    if (FBuffer.isEmpty())
        return;
    // A short write counts as a failure just like -1, since the rest of the document would be
    // missing.
    if (FDevice->write(FBuffer) != FBuffer.size())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(Name(), FDevice->errorString()));
    FBuffer.clear();
}

QString TReportOutput::Name() const
{
    return FFile ? QDir::toNativeSeparators(FFile->fileName()) : QStringLiteral("the report");
}

// TCSVReportWriter

QChar DefaultListSeparator()
{
    // Where the comma is the decimal sign, spreadsheets expect a semicolon between fields, so 3,5
    // can stay one value.
    return QLocale().decimalPoint() == QStringLiteral(",") ? QLatin1Char(';') : QLatin1Char(',');
}

TCSVReportWriter::TCSVReportWriter(QIODevice& Device, QChar Separator)
    : FTextWriter(Device), FSeparator(Separator)
{
    // Written in the constructor because it has to be the very first thing in the document, before
    // a caption or heading.
    FTextWriter.Write(ByteOrderMark);
}

TCSVReportWriter::TCSVReportWriter(const QString& FileName, QChar Separator)
    : FTextWriter(FileName), FSeparator(Separator)
{
    FTextWriter.Write(ByteOrderMark);
}

void TCSVReportWriter::WriteHeader() {}

void TCSVReportWriter::WriteFooter()
{
    // Without this call a report written to a file name is thrown away by the output's destructor.
    FTextWriter.Commit();
}

void TCSVReportWriter::NewGroup(const QString& Caption)
{
    // The caption stands alone on its line, as it is, so a spreadsheet shows it
    // as a plain title; quoted only when it would otherwise split into fields or
    // lines.
    const bool NeedsQuotes = Caption.contains(FSeparator) || Caption.contains(QLatin1Char('"')) ||
                             Caption.contains(QLatin1Char('\r')) ||
                             Caption.contains(QLatin1Char('\n'));
    FTextWriter.Write((NeedsQuotes ? Quoted(Caption) : Caption) + LineBreak);
}

void TCSVReportWriter::EndGroup() {}

void TCSVReportWriter::AddHeadings(const QStringList& Strings)
{
    for (const QString& Heading : Strings)
        AddField(Quoted(Heading));
    FTextWriter.Write(LineBreak);
}

void TCSVReportWriter::NewRow() {}

void TCSVReportWriter::AddString(const QString& S)
{
    AddField(Quoted(S));
}

void TCSVReportWriter::AddDate(const QDate& Date)
{
    // Passes through AddString for its quotes, since a locale's short date may contain the
    // separator.
    AddString(ShortDate(Date));
}

void TCSVReportWriter::AddInteger(std::int32_t I)
{
    // Left unquoted and without digit grouping, so that a spreadsheet reads it as a number:
    // 1234567, not 1,234,567.
    AddField(QString::number(I));
}

void TCSVReportWriter::AddInteger(std::int64_t I)
{
    AddField(QString::number(I));
}

void TCSVReportWriter::EndRow()
{
    FTextWriter.Write(LineBreak);
}

void TCSVReportWriter::NewTotal() {}

void TCSVReportWriter::EndTotal()
{
    FTextWriter.Write(LineBreak);
}

// The separator follows every field, the last one included: the fields 12 and 7 give 12;7; before
// the line break. EndRow and EndTotal therefore only have to end the line.
void TCSVReportWriter::AddField(const QString& Text)
{
    FTextWriter.Write(Text + FSeparator);
}

// THTMLWriter

THTMLWriter::THTMLWriter(QIODevice& Device) : FOutput(Device)
{
    WriteDocType();
}

THTMLWriter::THTMLWriter(const QString& FileName) : FOutput(FileName)
{
    WriteDocType();
}

// Tags left open are closed so that a device receives well-nested text even when the report was
// broken off. FOutput is a member and is destroyed after this body, so the end tags still reach
// it. After Finish the stack is empty and nothing is written.
THTMLWriter::~THTMLWriter()
{
    try {
        while (!FTags.isEmpty())
            CloseTag();
    } catch (...) {
        // A device that fails to take the end tags has already failed the caller.
    }
}

void THTMLWriter::AddTag(const QString& Tag, const QString& Attrs)
{
    // The tag is written before it is put on the stack, so it is indented like its siblings and
    // only its contents go one deeper. CloseTag removes it before writing, which brings the end
    // tag back to the same column.
    AddClosedTag(Tag, Attrs);
    FTags.append(Tag);
}

// For elements without an end tag, such as meta: nothing goes on the stack. Attrs is written as
// given, so a caller has to escape values itself, unlike the text in AddText.
void THTMLWriter::AddClosedTag(const QString& Tag, const QString& Attrs)
{
    WriteLine(QLatin1Char('<') + Tag + (Attrs.isEmpty() ? QString() : QLatin1Char(' ') + Attrs) +
              QLatin1Char('>'));
}

void THTMLWriter::AddText(const QString& Tag, const QString& Text, const QString& Attrs)
{
    AddTag(Tag, Attrs);
    WriteLine(EscapeHTMLText(Text));
    CloseTag();
}

void THTMLWriter::AddHead(const QString& Title, const QString& Style)
{
    AddTag(QStringLiteral("head"));
    AddClosedTag(QStringLiteral("meta"),
                 QStringLiteral(R"(http-equiv="Content-Type" content="text/html; charset=UTF-8")"));
    AddText(QStringLiteral("title"), Title);
    // The style passes through the same escaping as the title, so quotes, ampersands and angle
    // brackets in it would not arrive unchanged; the style used by THTMLReportWriter has none.
    AddText(QStringLiteral("style"), Style, QStringLiteral(R"(type="text/css")"));
    CloseTag();
}

void THTMLWriter::CloseTag()
{
    Assert(!FTags.isEmpty(), Unit, QStringLiteral("no open tag to close"));
    const QString Tag = FTags.takeLast();
    WriteLine(QStringLiteral("</") + Tag + QLatin1Char('>'));
}

void THTMLWriter::Finish()
{
    while (!FTags.isEmpty())
        CloseTag();
    // Last, because the output accepts no more text after its commit, the end tags included.
    FOutput.Commit();
}

QString THTMLWriter::EscapeHTMLText(const QString& Text)
{
    // Without the semicolon, as browsers have always accepted it.
    if (Text.isEmpty())
        return QStringLiteral("&nbsp");
    QString Result;
    Result.reserve(Text.size());
    // One pass over the source, so the ampersand of an entity just added is not escaped again: R&D
    // becomes R&amp;D. Single quotes pass unchanged.
    for (const QChar C : Text) {
        switch (C.unicode()) {
        case '"':
            Result += QStringLiteral("&quot;");
            break;
        case '&':
            Result += QStringLiteral("&amp;");
            break;
        case '<':
            Result += QStringLiteral("&lt;");
            break;
        case '>':
            Result += QStringLiteral("&gt;");
            break;
        default:
            Result += C;
        }
    }
    return Result;
}

void THTMLWriter::WriteDocType()
{
    FOutput.Write(
        ByteOrderMark + QStringLiteral(R"(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN")") +
        LineBreak + QStringLiteral(R"("http://www.w3.org/TR/html4/strict.dtd">)") + LineBreak);
}

void THTMLWriter::WriteLine(const QString& Text)
{
    // One space for each open tag: with html and body open, a table tag gets two spaces and its
    // rows three.
    FOutput.Write(QString(FTags.size(), QLatin1Char(' ')) + Text + LineBreak);
}

// THTMLReportWriter

THTMLReportWriter::THTMLReportWriter(QIODevice& Device) : FHTMLWriter(Device) {}

THTMLReportWriter::THTMLReportWriter(const QString& FileName) : FHTMLWriter(FileName) {}

// Leaves html and body open for all that follows; WriteFooter closes them through Finish. The sum
// class in the style is the one NewTotal puts on its rows.
void THTMLReportWriter::WriteHeader()
{
    FHTMLWriter.AddTag(QStringLiteral("html"));
    FHTMLWriter.AddHead(QStringLiteral("Tallbex"),
                        QStringLiteral("th { background-color: gold }\r\n"
                                       "td { background-color: lightyellow }\r\n"
                                       ".sum {font-weight: bold }"));
    FHTMLWriter.AddTag(QStringLiteral("body"));
}

void THTMLReportWriter::WriteFooter()
{
    FHTMLWriter.Finish();
}

// FGroupCount is the number of groups open now. The first table stands directly in the body; a
// further one opened inside it needs a row and a cell around it, as a table may not be the direct
// child of another. The cell spans the headings counted so far, so after four headings it gets
// colspan=4.
void THTMLReportWriter::NewGroup(const QString& Caption)
{
    if (FGroupCount > 0) {
        FHTMLWriter.AddTag(QStringLiteral("tr"));
        FHTMLWriter.AddTag(QStringLiteral("td"), QStringLiteral("colspan=%1").arg(FColCount));
    }
    FHTMLWriter.AddTag(QStringLiteral("table"),
                       QStringLiteral(R"(border="0" cellpadding="4" cellspacing="2")"));
    if (!Caption.isEmpty())
        FHTMLWriter.AddText(QStringLiteral("caption"), Caption);
    ++FGroupCount;
}

void THTMLReportWriter::EndGroup()
{
    Assert(FGroupCount > 0, Unit, QStringLiteral("EndGroup without NewGroup"));
    // A nested table sits in a row and a cell of its own.
    const int Tags = FGroupCount > 1 ? 3 : 1;
    for (int Count = 0; Count < Tags; ++Count)
        FHTMLWriter.CloseTag();
    --FGroupCount;
}

void THTMLReportWriter::AddHeadings(const QStringList& Strings)
{
    FHTMLWriter.AddTag(QStringLiteral("tr"));
    for (const QString& Heading : Strings) {
        FHTMLWriter.AddText(QStringLiteral("th"), Heading);
        ++FColCount;
    }
    FHTMLWriter.CloseTag();
}

void THTMLReportWriter::NewRow()
{
    FHTMLWriter.AddTag(QStringLiteral("tr"));
    ++FRowCount;
}

void THTMLReportWriter::AddString(const QString& S)
{
    FHTMLWriter.AddText(QStringLiteral("td"), S);
}

void THTMLReportWriter::AddDate(const QDate& Date)
{
    AddString(ShortDate(Date));
}

void THTMLReportWriter::AddInteger(std::int32_t I)
{
    AddString(QString::number(I));
}

void THTMLReportWriter::AddInteger(std::int64_t I)
{
    AddString(QString::number(I));
}

void THTMLReportWriter::EndRow()
{
    FHTMLWriter.CloseTag();
}

void THTMLReportWriter::NewTotal()
{
    // Opens a row like NewRow, with the class that makes it bold, and without counting it in
    // FRowCount. It needs its EndTotal before the group ends.
    FHTMLWriter.AddTag(QStringLiteral("tr"), QStringLiteral(R"(class="sum")"));
}

void THTMLReportWriter::EndTotal()
{
    FHTMLWriter.CloseTag();
}
