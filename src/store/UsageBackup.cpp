/*
 * Moves the usage record between the database and files: it writes and restores an XML backup and
 * imports two kinds of comma-separated files. The readers parse a stream piece by piece and pass
 * each row to a sink or callback, so parsing knows nothing of the database; the jobs at the end
 * supply the sinks and callbacks that store the rows. Rows are stored while the rest of the file
 * is still unread, so the restoring and importing jobs depend on one write transaction to undo
 * them when an error or a cancel is raised. Errors in a file carry its line number up to the text
 * shown to the user.
 */
#include "store/UsageBackup.h"

#include "core/DateTimeText.h"
#include "core/SQLiteDB.h"
#include "core/Translation.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace {

// WriteBackup writes this name and ReadRoot insists on it, so changing it would turn existing
// backups into "Not a backup file".
const QString RootName = QStringLiteral("tallbex-backup");
// No value of the record comes near this; a longer one is not a backup's.
constexpr qsizetype MaxValueLength = 4096;
// Nor is a line of a comma file this long.
constexpr qint64 MaxLineLength = 65536;
// How often a job reports its progress, in rows.
constexpr qint64 ProgressStep = 1024;

// The range of day numbers CheckDay lets through: the years 1 to 9999, whose dates fit a
// four-digit year.
const int FirstDay = DayNumber(QDate(1, 1, 1));
const int LastDay = DayNumber(QDate(9999, 12, 31));

// Progress may be empty, and then nothing is reported. A callback that returns false cancels the
// job: the exception unwinds through the reader or writer and past the commit of whatever
// transaction is open.
void Report(const TUsageFileProgress& Progress, qint64 Done, qint64 Total)
{
    if (Progress && !Progress(Done, Total))
        throw EUsageFileCancelled();
}

[[noreturn]] void Fail(const QString& Message, qint64 Line)
{
    throw EUsageFileError(Message, Line);
}

// A count of the record: decimal digits, at most Limit, never negative.
qint64 ParseCount(const QString& Text, qint64 Line,
                  qint64 Limit = std::numeric_limits<qint64>::max())
{
    const QString Trimmed = Text.trimmed();
    bool Ok = false;
    // The base is fixed at 10, so "010" is ten and not eight. Digits beyond the 64-bit range, such
    // as 9223372036854775808, clear Ok and are reported as no valid integer, not as too large.
    const qint64 Value = Trimmed.toLongLong(&Ok, 10);
    if (!Ok)
        Fail(FormatItem("'%s' is not a valid integer value", Trimmed.left(64)), Line);
    if (Value < 0)
        Fail(FormatItem("'%s' is not a valid count: counts are never negative", Trimmed.left(64)),
             Line);
    // With the 32-bit limit used for durations, 4294967295 still passes and 4294967296 is refused.
    if (Value > Limit)
        Fail(FormatItem("'%s' is too large for this count", Trimmed.left(64)), Line);
    return Value;
}

// Leaves the failure to the caller through Ok instead of raising, because an unreadable hour is
// tolerated while an unreadable day is not.
int ParseInt(const QString& Text, bool& Ok)
{
    return Text.trimmed().toInt(&Ok, 10);
}

// Text is the value as the file had it and serves the message alone; the check is made on Day.
void CheckDay(int Day, const QString& Text, qint64 Line)
{
    if (Day < FirstDay || Day > LastDay)
        Fail(FormatItem("'%s' is not a valid date", Text.left(64)), Line);
}

// --- The backup's reader ------------------------------------------------------

class TBackupReader
{
public:
    // In, Sink and Progress are kept by reference and have to outlive the reader; ReadBackup uses
    // it as a temporary within one expression.
    TBackupReader(QIODevice& In, IBackupSink& Sink, const TUsageFileProgress& Progress)
        : FIn(In), FXml(&In), FSink(Sink), FProgress(Progress)
    {
        // Namespaces mean nothing here; entities are never declared, since a
        // document type is refused.
        FXml.setNamespaceProcessing(false);
    }

    // Takes the sections in whatever order the file has them and feeds the sink as it goes. A
    // document found malformed near its end has therefore already delivered rows, which the sink's
    // owner must be able to discard.
    void Read()
    {
        ReadRoot();
        // Indexed by the section numbers assigned below. Those numbers are cast to TBackupSection,
        // so 0, 1 and 2 have to stay equal to the values of its enumerators.
        bool Seen[3] = {false, false, false};
        while (FXml.readNextStartElement()) {
            const QStringView Name = FXml.name();
            int Section = -1;
            if (Name == QLatin1String("data"))
                Section = 0;
            else if (Name == QLatin1String("dialup"))
                Section = 1;
            else if (Name == QLatin1String("applications"))
                Section = 2;
            // A section given twice is read the first time only.
            if (Section < 0 || Seen[Section]) {
                // Consumes everything up to the matching end tag, so that the loop goes on with
                // the next sibling and not with a child of the skipped element.
                FXml.skipCurrentElement();
                continue;
            }
            Seen[Section] = true;
            ReadSection(TBackupSection(Section));
        }
        // readNextStartElement returns false at the parent's end tag and on an error alike; this
        // check tells the two apart.
        CheckXml();
        // The rest of the document must be well-formed too.
        while (!FXml.atEnd())
            FXml.readNext();
        CheckXml();
        // The usage section is the one a backup must have. The other two may be absent, and the
        // sink then gets no BeginSection for them, so a restore leaves those tables as they are.
        if (!Seen[0])
            Fail(Tr("Corrupted backup file"), 0);
    }

private:
    enum
    {
        // The length of the longest name list in ReadSection. It has to grow with that list, since
        // ReadItem uses a name's position there as the index into the arrays below.
        MaxFields = 6
    };
    // One item, reused for a whole section to save allocations. Values[I] belongs to the I-th name
    // of the section's list and counts only while Found[I] is set; otherwise it may still hold the
    // text of an earlier item.
    struct TItem
    {
        QString Tag;
        qint64 Line = 0;
        std::array<QString, MaxFields> Values;
        std::array<bool, MaxFields> Found{};
    };

    // The XML reader does not raise; an error merely ends the loops over it. Without this call
    // after such a loop, a file cut off in the middle would pass for a complete one.
    void CheckXml()
    {
        if (!FXml.hasError())
            return;
        if (!FRootSeen)
            Fail(Tr("Not a backup file"), FXml.lineNumber());
        Fail(FXml.errorString(), FXml.lineNumber());
    }

    void ReadRoot()
    {
        while (!FXml.atEnd()) {
            const QXmlStreamReader::TokenType Token = FXml.readNext();
            if (Token == QXmlStreamReader::DTD)
                // A backup has none; a document type is where entities would
                // be declared, and none is ever read.
                Fail(Tr("Not a backup file"), FXml.lineNumber());
            if (Token == QXmlStreamReader::StartElement)
                break;
        }
        // Covers an empty file, one that is not XML and XML with another root. The name is
        // compared with regard to case.
        if (FXml.hasError() || FXml.tokenType() != QXmlStreamReader::StartElement ||
            FXml.name() != RootName)
            Fail(Tr("Not a backup file"), FXml.lineNumber());
        FRootSeen = true;
        const QStringView Version = FXml.attributes().value(QLatin1String("version"));
        // A root without the attribute is accepted. Zero, negative numbers and text count as
        // corruption, while a number above BackupLayoutVersion gets a message of its own.
        if (!Version.isNull()) {
            bool Ok = false;
            const int Value = Version.toInt(&Ok);
            if (!Ok || Value < 1)
                Fail(Tr("Corrupted backup file"), FXml.lineNumber());
            if (Value > BackupLayoutVersion)
                Fail(FormatItem("This backup was made by a newer version of Tallbex (backup "
                                "layout %d); this version reads layout %d and older",
                                Value, BackupLayoutVersion),
                     FXml.lineNumber());
        }
    }

    // The text of the element just started, up to its end, into Text (whose
    // buffer is reused from item to item).
    void ReadValue(QString& Text)
    {
        Text.resize(0);
        while (!FXml.atEnd()) {
            switch (FXml.readNext()) {
            case QXmlStreamReader::Characters:
                // The text of one element can arrive in several pieces, for instance around a
                // comment or a character reference. The cap is therefore checked against the sum,
                // before each piece is added.
                if (Text.size() + FXml.text().size() > MaxValueLength)
                    Fail(Tr("Corrupted backup file"), FXml.lineNumber());
                Text += FXml.text();
                break;
            case QXmlStreamReader::EndElement:
                if (Text.isEmpty())
                    Text = QString(); // null, as a value without text always was
                return;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            default: // an element inside a value, an entity nobody declared
                // An invalid token comes with the reader's own error, which CheckXml raises with
                // its more exact message; without one, the token is an unexpected element or
                // entity.
                if (!FXml.hasError())
                    Fail(Tr("Corrupted backup file"), FXml.lineNumber());
                CheckXml();
            }
        }
        CheckXml();
    }

    // The children of the item just started that Names lists, the first of
    // each name; the others are passed over.
    void ReadItem(const char* const* Names, int Count, TItem& Item)
    {
        // Only an error message names the item; it is nearly always "item".
        if (Item.Tag != FXml.name())
            Item.Tag = FXml.name().toString();
        // Taken while the reader is still at the item's start tag. Errors in its fields are
        // reported with this line, wherever in the item the field stands.
        Item.Line = FXml.lineNumber();
        // Clearing the flags is enough to forget the previous item; the old strings stay so that
        // their buffers can be used again.
        Item.Found.fill(false);
        while (FXml.readNextStartElement()) {
            int Field = -1;
            for (int I = 0; I < Count; ++I)
                if (FXml.name() == QLatin1String(Names[I])) {
                    Field = I;
                    break;
                }
            // An unknown element is passed over, and of a repeated one the first counts.
            if (Field < 0 || Item.Found[size_t(Field)]) {
                FXml.skipCurrentElement();
                CheckXml();
                continue;
            }
            ReadValue(Item.Values[size_t(Field)]);
            // An element without text counts as found too, with a null string: an empty user name
            // passes Required, while an empty count goes on to fail in ParseCount.
            Item.Found[size_t(Field)] = true;
        }
        CheckXml();
    }

    // The reference points into Item and holds until the next ReadItem fills the same item.
    const QString& Required(const TItem& Item, const char* const* Names, int Field)
    {
        if (!Item.Found[size_t(Field)])
            Fail(FormatItem("missing XML node '%s' in '%s'", QString::fromLatin1(Names[Field]),
                            Item.Tag.left(64)),
                 Item.Line);
        return Item.Values[size_t(Field)];
    }

    void ReadSection(TBackupSection Section)
    {
        // The positions in these lists are the field numbers used below: in UsageNames 4 is
        // "dialup" and 5 the optional "hour". The names must match the elements WriteBackup
        // writes, but their order in the file is free.
        static const char* const UsageNames[] = {"user", "day", "in", "out", "dialup", "hour"};
        static const char* const DialupNames[] = {"connection", "since", "duration", "in", "out"};
        static const char* const AppNames[] = {"username", "imagename", "in", "out", "lastused"};
        // Called even when the section turns out to hold no items, so restoring an empty dialup or
        // applications section empties its table.
        FSink.BeginSection(Section);
        TItem Item;
        while (FXml.readNextStartElement()) {
            // The count runs on across the sections, and every child element counts as an item
            // whatever its name. The progress itself is given in bytes of the input, not in rows.
            if (++FItems % ProgressStep == 0)
                Report(FProgress, FIn.pos(), FIn.size());
            switch (Section) {
            case TBackupSection::bsUsage: {
                ReadItem(UsageNames, 6, Item);
                TUsageFileRow Row;
                Row.UserName = Required(Item, UsageNames, 0);
                const QString& DayText = Required(Item, UsageNames, 1);
                bool Ok = false;
                Row.Day = ParseInt(DayText, Ok);
                if (!Ok)
                    Fail(FormatItem("'%s' is not a valid integer value", DayText.left(64)),
                         Item.Line);
                CheckDay(Row.Day, DayText, Item.Line);
                // Older backups have no hour: their rows are whole days, kept
                // in hour 0.
                if (Item.Found[5]) {
                    // Text that is no number, an empty value included, falls back to hour 0,
                    // whereas a number outside the day, such as 24, is refused.
                    Row.Hour = ParseInt(Item.Values[5], Ok);
                    if (!Ok)
                        Row.Hour = 0;
                    else if (Row.Hour < 0 || Row.Hour > 23)
                        Fail(FormatItem("'%s' is not a valid hour", Item.Values[5].left(64)),
                             Item.Line);
                }
                Row.DataIn = ParseCount(Required(Item, UsageNames, 2), Item.Line);
                Row.DataOut = ParseCount(Required(Item, UsageNames, 3), Item.Line);
                Row.Dialup = ParseCount(Required(Item, UsageNames, 4), Item.Line,
                                        std::numeric_limits<std::uint32_t>::max());
                FSink.UsageRow(Row);
                break;
            }
            case TBackupSection::bsDialup: {
                ReadItem(DialupNames, 5, Item);
                TRasLogItem Session;
                Session.ConnName = Required(Item, DialupNames, 0);
                Session.Since = DBTextToDateTime(Required(Item, DialupNames, 1));
                Session.Duration = std::uint32_t(
                    ParseCount(Required(Item, DialupNames, 2), Item.Line,
                               std::numeric_limits<std::uint32_t>::max()));
                // ParseCount has already refused negative values, so the conversion to unsigned
                // keeps the number.
                Session.DataIn = std::uint64_t(ParseCount(Required(Item, DialupNames, 3), Item.Line));
                Session.DataOut =
                    std::uint64_t(ParseCount(Required(Item, DialupNames, 4), Item.Line));
                FSink.DialupRow(Session);
                break;
            }
            case TBackupSection::bsApplications: {
                ReadItem(AppNames, 5, Item);
                TApplicationFileRow Row;
                Row.UserName = Required(Item, AppNames, 0);
                const QString& Image = Required(Item, AppNames, 1);
                // Without an image name the row keeps its default ImageName and LastUsed, and the
                // item need not have a lastused element. With one, the element is required but may
                // be empty.
                if (!Image.isEmpty()) {
                    Row.ImageName = Image;
                    const QString& LastUsed = Required(Item, AppNames, 4);
                    if (!LastUsed.isEmpty())
                        Row.LastUsed = LastUsed;
                }
                Row.DataIn = ParseCount(Required(Item, AppNames, 2), Item.Line);
                Row.DataOut = ParseCount(Required(Item, AppNames, 3), Item.Line);
                FSink.ApplicationRow(Row);
                break;
            }
            }
        }
        CheckXml();
    }

    QIODevice& FIn;
    QXmlStreamReader FXml;
    IBackupSink& FSink;
    const TUsageFileProgress& FProgress;
    bool FRootSeen = false;
    qint64 FItems = 0;
};

// --- The comma files ----------------------------------------------------------

// Each line of In with its number, read in the encoding its byte order mark
// names, otherwise the system's.
void ForEachLine(QIODevice& In, const TUsageFileProgress& Progress,
                 const std::function<void(const QString&, qint64)>& Line)
{
    // Text is reused for each line, so the callback must copy what it wants to keep. Numbers start
    // at 1, and blank lines are counted and passed on too, which keeps the numbers in messages
    // true to the file.
    QTextStream Stream(&In);
    Stream.setAutoDetectUnicode(true);
    QString Text;
    qint64 Number = 0;
    // One character more than allowed is asked for, so that an overlong line shows itself by its
    // size of 65537. With the plain limit it would come back cut in pieces that look like lines of
    // their own.
    while (Stream.readLineInto(&Text, MaxLineLength + 1)) {
        ++Number;
        if (Text.size() > MaxLineLength)
            Fail(Tr("Inconsistent data encountered"), Number);
        if (Number % ProgressStep == 0)
            Report(Progress, In.pos(), In.size());
        Line(Text, Number);
    }
    if (Stream.status() != QTextStream::Ok)
        Fail(In.errorString(), Number);
}

// Treats spaces and control characters as blank, the same rule SplitCommaText uses for its
// separators. A line that is not blank therefore yields at least one field.
bool Blank(const QString& Line)
{
    for (const QChar C : Line)
        if (C > QLatin1Char(' '))
            return false;
    return true;
}

// Tries the locale's short format, then the same format with a four-digit year, then yyyy-MM-dd.
// An invalid date is returned, not raised, because the line number is known only to the caller.
QDate ParseDailyDate(const QString& Text, const QLocale& Locale)
{
    QString Format = Locale.dateFormat(QLocale::ShortFormat);
    if (QDate Date = Locale.toDate(Text, Format); Date.isValid()) {
        // Two-digit years read as 19xx: a record is of the latest century
        // that does not put it after next year.
        if (!Format.contains(QLatin1String("yyyy")) && Date.year() < 2000 &&
            Date.addYears(100).year() <= QDate::currentDate().year() + 1)
            Date = Date.addYears(100);
        return Date;
    }
    // replace changes Format itself. The test before it keeps a format that already has yyyy from
    // growing to eight letters.
    if (!Format.contains(QLatin1String("yyyy")))
        if (const QDate Date = Locale.toDate(Text, Format.replace(QLatin1String("yy"),
                                                                  QLatin1String("yyyy")));
            Date.isValid())
            return Date;
    return QDate::fromString(Text, QStringLiteral("yyyy-MM-dd"));
}

// --- The writer of backups ------------------------------------------------------

// XML 1.0 cannot hold every character a name may have.
void CheckXmlText(const QString& Text)
{
    // A copy for the message, with a question mark in place of each character that cannot be
    // written.
    QString Shown;
    bool Clean = true;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        // The characters XML 1.0 allows, judged one UTF-16 unit at a time. Surrogates pass this
        // test and are decided below, since they are valid only as a pair.
        bool Ok = (C >= 0x20 || C == 0x09 || C == 0x0A || C == 0x0D) && C != 0xFFFE && C != 0xFFFF;
        if (QChar::isHighSurrogate(C)) {
            Ok = I + 1 < Text.size() && QChar::isLowSurrogate(Text[I + 1].unicode());
            if (Ok)
                Shown += Text[I++];
        } else if (QChar::isLowSurrogate(C)) {
            Ok = false;
        }
        Shown += Ok ? Text[I] : QChar(u'?');
        Clean = Clean && Ok;
    }
    if (!Clean)
        throw Exception(
            FormatItem("The name \"%s\" has characters an XML file cannot hold", Shown.left(256)));
}

// The XML goes into a buffer of its own and from there to Out in pieces of
// tens of kilobytes: QXmlStreamWriter hands every tag and every indent to its
// device on its own, which through a file took a third of a backup's time.
class TBackupWriter
{
public:
    // Out must already be open, and it must outlive the writer, as must Progress. Total is the
    // number of rows expected, the scale on which Row reports.
    TBackupWriter(QIODevice& Out, const TUsageFileProgress& Progress, qint64 Total)
        : FOut(Out), FXml(&FBuffer), FProgress(Progress), FTotal(Total)
    {
        // The XML writer does not open its device, so the buffer has to be open before the first
        // element is written.
        FBuffer.open(QIODevice::WriteOnly);
        FXml.setAutoFormatting(true);
    }

    // Lets WriteBackup write the document's frame itself. What goes this way lands in the same
    // buffer and needs a later Check to reach Out.
    QXmlStreamWriter& Xml() { return FXml; }

    void Text(const char* Name, const QString& Value)
    {
        // Comes before the start tag, so a name that is refused leaves no half-written element.
        CheckXmlText(Value);
        if (!Value.contains(QLatin1Char('\r'))) {
            FXml.writeTextElement(QLatin1String(Name), Value);
            return;
        }
        // A reader turns every line break into a line feed: a carriage
        // return comes back as itself only as a character reference.
        FXml.writeStartElement(QLatin1String(Name));
        // "a\r\nb" splits into "a" and "\nb" and is written as a, the reference &#13;, a line feed
        // and b. Each join between two parts stands for one carriage return.
        const QStringList Parts = Value.split(QLatin1Char('\r'));
        for (qsizetype I = 0; I < Parts.size(); ++I) {
            if (I > 0)
                FXml.writeEntityReference(QStringLiteral("#13"));
            if (!Parts[I].isEmpty())
                FXml.writeCharacters(Parts[I]);
        }
        FXml.writeEndElement();
    }
    void Number(const char* Name, qint64 Value)
    {
        FXml.writeTextElement(QLatin1String(Name), QString::number(Value));
    }
    // To be called once after each finished row: it empties a full buffer and, every 1024 rows,
    // reports progress. A cancel asked for by the callback is raised from here.
    void Row()
    {
        if (FBuffer.size() >= FlushSize)
            Flush();
        if (++FDone % ProgressStep == 0) {
            // Writes out and checks first, so that a failed write is raised before the rows are
            // reported as done.
            Check();
            Report(FProgress, FDone, FTotal);
        }
    }
    // What is buffered goes to Out; raises Exception when it cannot be written.
    void Check()
    {
        Flush();
        if (FXml.hasError())
            Fail();
    }

private:
    // A threshold, not a cap: it is tested between rows, so the buffer can grow past it by what
    // one row takes.
    static constexpr qint64 FlushSize = 65536;

    void Flush()
    {
        const QByteArray& Data = FBuffer.buffer();
        // A short write counts as a failure, since the rest of the data would be missing from the
        // middle of the backup.
        if (!Data.isEmpty() && FOut.write(Data) != Data.size())
            Fail();
        // Both steps are needed: emptying the array leaves the buffer's position where it was, and
        // the next write would land at that old offset instead of at the start.
        FBuffer.buffer().resize(0);
        FBuffer.seek(0);
    }
    // Within this class it hides the function of the same name above. It raises a plain Exception,
    // because a line number means nothing for a file being written.
    [[noreturn]] void Fail()
    {
        throw Exception(FOut.errorString().isEmpty() ? Tr("The backup could not be written")
                                                     : FOut.errorString());
    }

    QIODevice& FOut;
    QBuffer FBuffer;
    QXmlStreamWriter FXml;
    const TUsageFileProgress& FProgress;
    qint64 FTotal;
    qint64 FDone = 0;
};

// --- Jobs --------------------------------------------------------------------------

void OpenForReading(QFile& File)
{
    if (!File.open(QIODevice::ReadOnly))
        throw Exception(FormatItem("Cannot open %s: %s", File.fileName(), File.errorString()));
}

// Asked before the transaction begins, so that a read-only database gives this message and not an
// error from the first statement that writes.
void CheckWritable(TDiskDB& DB)
{
    if (DB.ConnectionReadOnly())
        throw Exception(FormatItem("The usage database %s cannot be written by this program",
                                   DB.FileName()));
}

// Stores a backup's rows in place of the database's own. It clears a table when its section begins
// and relies on the caller's write transaction to bring the old rows back if the reading fails
// later.
class TRestoreSink final : public IBackupSink
{
public:
    explicit TRestoreSink(TDiskDB& DB) : FDB(DB), FWriter(DB) {}

    void BeginSection(TBackupSection Section) override
    {
        switch (Section) {
        case TBackupSection::bsUsage:
            FDB.BeginReplaceUsage();
            FReplacing = true;
            break;
        case TBackupSection::bsDialup:
            FDB.ExecSQL(QStringLiteral("DELETE FROM dialup"));
            // Set by the section's presence, not by its rows, so that a count of 0 from an empty
            // section can be told from a section the backup does not have.
            Counts.HasDialup = true;
            break;
        case TBackupSection::bsApplications:
            FDB.ExecSQL(QStringLiteral("DELETE FROM application"));
            Counts.HasApplications = true;
            break;
        }
    }
    void UsageRow(const TUsageFileRow& Row) override
    {
        FWriter.PutUsage(Row.UserName, Row.Day, Row.Hour, Row.DataIn, Row.DataOut, Row.Dialup);
        ++Counts.Usage;
    }
    void DialupRow(const TRasLogItem& Item) override
    {
        FWriter.PutDialup(Item);
        ++Counts.Dialup;
    }
    void ApplicationRow(const TApplicationFileRow& Row) override
    {
        FWriter.PutApplication(Row.UserName, Row.ImageName, Row.DataIn, Row.DataOut, Row.LastUsed);
        ++Counts.Applications;
    }
    // Completes the replacement started in BeginSection; to be called after the last row and
    // before the commit. When the reader raises, it is not reached, and the rollback takes care of
    // the unfinished replacement.
    void Finish()
    {
        if (FReplacing)
            FDB.EndReplaceUsage();
    }

    TUsageFileCounts Counts;

private:
    TDiskDB& FDB;
    TBulkUsageWriter FWriter;
    bool FReplacing = false;
};

} // namespace

EUsageFileCancelled::EUsageFileCancelled() : Exception(Tr("Cancelled")) {}

QStringList SplitCommaText(const QString& Line)
{
    QStringList Fields;
    const qsizetype N = Line.size();
    qsizetype I = 0;
    const auto Separator = [&](qsizetype At) { return Line[At] <= QLatin1Char(' '); };
    const auto SkipBlanks = [&] {
        while (I < N && Separator(I))
            ++I;
    };
    SkipBlanks();
    while (I < N) {
        QString Field;
        if (Line[I] == QLatin1Char('"')) {
            ++I;
            // A quote that is not closed takes the rest of the line into its field; no error is
            // raised.
            while (I < N) {
                if (Line[I] == QLatin1Char('"')) {
                    if (I + 1 < N && Line[I + 1] == QLatin1Char('"')) {
                        Field += QLatin1Char('"');
                        I += 2;
                        continue;
                    }
                    ++I;
                    break;
                }
                Field += Line[I++];
            }
        } else {
            const qsizetype Start = I;
            while (I < N && !Separator(I) && Line[I] != QLatin1Char(','))
                ++I;
            Field = Line.mid(Start, I - Start);
        }
        Fields << Field;
        SkipBlanks();
        // Taking the comma here is also what keeps the loop moving: an empty unquoted field ends
        // at a comma without having consumed anything.
        if (I < N && Line[I] == QLatin1Char(',')) {
            ++I;
            SkipBlanks();
        }
    }
    return Fields;
}

void ReadBackup(QIODevice& In, IBackupSink& Sink, const TUsageFileProgress& Progress)
{
    TBackupReader(In, Sink, Progress).Read();
}

// Each line holds a YYYYMMDDHH stamp, the sent count, the received count and perhaps the dial-up
// time. From 2024030517,100,200 comes a row for 5 March 2024, hour 17, with DataOut 100 and DataIn
// 200. Blank lines and those starting with a semicolon are passed over.
void ReadHourStampFile(QIODevice& In, const std::function<void(const TUsageFileRow&)>& Row,
                       const TUsageFileProgress& Progress)
{
    ForEachLine(In, Progress, [&](const QString& Line, qint64 Number) {
        if (Line.startsWith(QLatin1Char(';')) || Blank(Line))
            return;
        const QStringList Fields = SplitCommaText(Line);
        const QString& Stamp = Fields[0];
        bool Digits = Stamp.size() == 10;
        // Comparing with 0 to 9 refuses signs, blanks and the digits of other scripts, so the
        // conversions of the stamp's parts below cannot fail.
        for (const QChar C : Stamp)
            Digits = Digits && C >= QLatin1Char('0') && C <= QLatin1Char('9');
        if (!Digits || Fields.size() < 3)
            Fail(Tr("Inconsistent data encountered"), Number);
        const int Year = Stamp.mid(0, 4).toInt(), Month = Stamp.mid(4, 2).toInt(),
                  Day = Stamp.mid(6, 2).toInt(), Hour = Stamp.mid(8, 2).toInt();
        // Parts out of range are refused here as inconsistent data. A stamp whose parts are each
        // in range but form no date, such as 2023023100, goes on to the date check and is named in
        // its message.
        if (Year > 9998 || Month < 1 || Month > 12 || Day < 1 || Day > 31 || Hour > 23)
            Fail(Tr("Inconsistent data encountered"), Number);
        const QDate Date(Year, Month, Day);
        if (!Date.isValid() || Year < 1)
            Fail(FormatItem("'%s' is not a valid date",
                            QStringLiteral("%1-%2-%3")
                                .arg(Stamp.mid(0, 4), Stamp.mid(4, 2), Stamp.mid(6, 2))),
                 Number);
        TUsageFileRow Result;
        Result.Day = DayNumber(Date);
        Result.Hour = Hour;
        Result.DataOut = ParseCount(Fields[1], Number);
        Result.DataIn = ParseCount(Fields[2], Number);
        // Files without the dial-up column had no dial-up time.
        Result.Dialup = Fields.size() > 3 ? ParseCount(Fields[3], Number,
                                                       std::numeric_limits<std::uint32_t>::max())
                                          : 0;
        Row(Result);
    });
}

// Passes over the first line as a heading, whatever it holds. The columns are date, received,
// sent, the counts in the opposite order to the hour-stamp file; a date with blanks in it must be
// quoted to stay one field. Hour and dial-up time keep the row's defaults.
void ReadDailyCSVFile(QIODevice& In, const QLocale& Locale,
                      const std::function<void(const TUsageFileRow&)>& Row,
                      const TUsageFileProgress& Progress)
{
    ForEachLine(In, Progress, [&](const QString& Line, qint64 Number) {
        if (Number == 1 || Blank(Line))
            return;
        const QStringList Fields = SplitCommaText(Line);
        if (Fields.size() < 3)
            Fail(Tr("Inconsistent data encountered"), Number);
        const QDate Date = ParseDailyDate(Fields[0].trimmed(), Locale);
        if (!Date.isValid())
            Fail(FormatItem("'%s' is not a valid date", Fields[0].left(64)), Number);
        TUsageFileRow Result;
        Result.Day = DayNumber(Date);
        // The locale's four-digit year takes a sign too: no year before 1.
        CheckDay(Result.Day, Fields[0], Number);
        Result.DataIn = ParseCount(Fields[1], Number);
        Result.DataOut = ParseCount(Fields[2], Number);
        Row(Result);
    });
}

TUsageFileCounts WriteBackup(TDiskDB& DB, QIODevice& Out, const TUsageFileProgress& Progress)
{
    // Declared before the transaction, so the lock is released after the transaction has ended, on
    // an exception as well.
    TDBLock Lock(DB);
    // One read transaction: every section is of the same moment.
    TTransaction Snapshot(DB);
    TUsageFileCounts Counts;
    qint64 Total = 0;
    {
        // Rows are fetched through DB, not through the guard, so the block ends this query before
        // the sections run theirs. The total serves the progress report alone.
        TQueryGuard Query(DB, QStringLiteral("SELECT (SELECT COUNT(*) FROM usage) + (SELECT "
                                             "COUNT(*) FROM dialup) + (SELECT COUNT(*) FROM "
                                             "application)"));
        if (DB.Next())
            Total = DB.GetFieldAsInt64(0);
    }
    TBackupWriter Writer(Out, Progress, Total);
    QXmlStreamWriter& Xml = Writer.Xml();
    Xml.writeStartDocument(QStringLiteral("1.0"));
    Xml.writeStartElement(RootName);
    Xml.writeAttribute(QStringLiteral("version"), QString::number(BackupLayoutVersion));

    // Each section: its query, and per row one element per column, in order.
    struct TField
    {
        // Element is the name in the file and Column the one in the query's result; Text chooses
        // between writing a string and a number.
        const char* Element;
        const char* Column;
        bool Text;
    };
    const auto Section = [&](const char* Name, const QString& SQL,
                             std::initializer_list<TField> Fields, qint64& Rows) {
        Xml.writeStartElement(QLatin1String(Name));
        TQueryGuard Query(DB, SQL);
        // Columns found by name once, not per row.
        std::vector<int> Columns;
        for (const TField& Field : Fields) {
            const QStringList& Names = DB.Columns();
            const auto Found = std::find_if(Names.begin(), Names.end(), [&](const QString& N) {
                return N.compare(QLatin1String(Field.Column), Qt::CaseInsensitive) == 0;
            });
            // Positions are counted from 0, and -1 marks a column the result does not have.
            Columns.push_back(Found == Names.end() ? -1 : int(Found - Names.begin()));
        }
        while (DB.Next()) {
            Xml.writeStartElement(QStringLiteral("item"));
            size_t I = 0;
            for (const TField& Field : Fields) {
                const int Column = Columns[I++];
                if (Field.Text)
                    Writer.Text(Field.Element, DB.GetFieldAsString(Column));
                else
                    Writer.Number(Field.Element, DB.GetFieldAsInt64(Column));
            }
            Xml.writeEndElement();
            ++Rows;
            Writer.Row();
        }
        Xml.writeEndElement();
    };
    // The element names have to match the lists in the reader's ReadSection. The reader finds
    // fields by name, so the hour can stand last here.
    Section("data",
            QStringLiteral("SELECT USER_NAME, DAY, DATA_IN, DATA_OUT, DIALUP_DURATION, HOUR FROM "
                           "usage ORDER BY USER_NAME, DAY, HOUR"),
            {{"user", "USER_NAME", true},
             {"day", "DAY", false},
             {"in", "DATA_IN", false},
             {"out", "DATA_OUT", false},
             {"dialup", "DIALUP_DURATION", false},
             {"hour", "HOUR", false}},
            Counts.Usage);
    Section("dialup",
            QStringLiteral("SELECT CONN_NAME, SINCE, DURATION, DATA_IN, DATA_OUT FROM dialup"),
            {{"connection", "CONN_NAME", true},
             {"since", "SINCE", true},
             {"duration", "DURATION", false},
             {"in", "DATA_IN", false},
             {"out", "DATA_OUT", false}},
            Counts.Dialup);
    // True even without a single row: the section is in the file, and restoring it will empty the
    // table.
    Counts.HasDialup = true;
    Section("applications", QStringLiteral("SELECT * FROM application"),
            {{"username", "USER_NAME", true},
             {"imagename", "IMAGE_NAME", true},
             {"in", "DATA_IN", false},
             {"out", "DATA_OUT", false},
             {"lastused", "LAST_USED", true}},
            Counts.Applications);
    Counts.HasApplications = true;

    Xml.writeEndElement();
    Xml.writeEndDocument();
    // Sends out what is still below the flush threshold, the closing tags included, and raises if
    // that fails. Without it the end of the document would stay in the buffer.
    Writer.Check();
    Snapshot.Commit();
    return Counts;
}

// QSaveFile writes to a temporary file and puts it in place of FileName on commit. An exception
// before that, from a cancel or a full disk, leaves an earlier backup of the same name as it was.
TUsageFileCounts BackupToFile(TDiskDB& DB, const QString& FileName,
                              const TUsageFileProgress& Progress)
{
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly))
        throw Exception(FormatItem("Cannot create %s: %s", FileName, File.errorString()));
    const TUsageFileCounts Counts = WriteBackup(DB, File, Progress);
    if (!File.commit())
        throw Exception(FormatItem("Cannot write %s: %s", FileName, File.errorString()));
    return Counts;
}

namespace {

// Runs Job on the open file in one write transaction of DB, committed when
// Job returns; anything it raises rolls the whole back.
TUsageFileCounts ChangeFromFile(TDiskDB& DB, const QString& FileName,
                                const std::function<TUsageFileCounts(QFile&)>& Job)
{
    // Opened before the database is locked, so a file that cannot be read fails without touching
    // the database.
    QFile File(FileName);
    OpenForReading(File);
    TDBLock Lock(DB);
    CheckWritable(DB);
    TTransaction Transaction(DB, true);
    const TUsageFileCounts Counts = Job(File);
    Transaction.Commit();
    return Counts;
}

} // namespace

TUsageFileCounts RestoreFromBackup(TDiskDB& DB, const QString& FileName,
                                   const TUsageFileProgress& Progress)
{
    return ChangeFromFile(DB, FileName, [&](QFile& File) {
        TRestoreSink Sink(DB);
        ReadBackup(File, Sink, Progress);
        // Belongs inside the job, because ChangeFromFile commits as soon as the job returns.
        Sink.Finish();
        return Sink.Counts;
    });
}

// Stores all rows of the file under UserName. The days that occur in the file replace what that
// user had on them; other days and other users are left alone.
TUsageFileCounts ImportUsageFile(TDiskDB& DB, const QString& FileName, TImportKind Kind,
                                 const QString& UserName, const QLocale& Locale,
                                 const TUsageFileProgress& Progress)
{
    return ChangeFromFile(DB, FileName, [&](QFile& File) {
        TUsageFileCounts Counts;
        TBulkUsageWriter Writer(DB);
        QSet<int> Days;
        const auto Put = [&](const TUsageFileRow& Row) {
            // A day is wiped at its first row only. With rows for hours 8 and 9 of one day, the
            // first clears the day and the second adds to it; wiping at each row would lose hour 8
            // again.
            if (!Days.contains(Row.Day)) {
                Writer.WipeUserDay(UserName, Row.Day);
                Days.insert(Row.Day);
            }
            Writer.PutUsage(UserName, Row.Day, Row.Hour, Row.DataIn, Row.DataOut, Row.Dialup);
            ++Counts.Usage;
        };
        // Locale matters to the daily file alone; hour stamps are written the same way everywhere.
        if (Kind == TImportKind::ikHourStamp)
            ReadHourStampFile(File, Put, Progress);
        else
            ReadDailyCSVFile(File, Locale, Put, Progress);
        // The number of different days, which is below Counts.Usage when a day has several rows.
        Counts.Days = Days.size();
        return Counts;
    });
}

QString UsageFileErrorText(const Exception& Error)
{
    const auto* File = dynamic_cast<const EUsageFileError*>(&Error);
    if (File == nullptr || File->Line() <= 0)
        return Error.Message();
    return Error.Message() + QStringLiteral("\n\n") + FormatItem("Line %d of the file.", File->Line());
}
