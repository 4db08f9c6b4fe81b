/*
 * Checks the HTML, CSV, plain text and clipboard forms of a report. Most tests drive a writer
 * through IReportWriter, or hand a TTextTable to an export function, and compare the result byte
 * for byte with a literal. Two tests instead let Python's own CSV and HTML parsers read the files
 * back and compare the cells. The last group covers failure: a path that cannot be created, a
 * report abandoned half way and a full device. Writers can still write while being destroyed, so
 * their output is read after they are gone.
 */
#include "TestUtil.h"

#include "ExpectedHTML.h"

#include "core/Exceptions.h"
#include "reports/ReportWriter.h"
#include "reports/TableExport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

// Failure messages show bytes as text.
inline void PrintTo(const QByteArray& Bytes, std::ostream* Stream)
{
    *Stream << '"' << Bytes.toStdString() << '"';
}

namespace {

using TFill = std::function<void(IReportWriter&)>;

// The HTML and CSV documents are expected to start with these three bytes; the plain text export
// is expected without them.
const QByteArray ByteOrderMark("\xEF\xBB\xBF");

// Expected texts are written with plain line ends and compared with CR LF.
QByteArray Crlf(const char* Text)
{
    // The text must hold bare line feeds: an existing CR LF would become CR CR LF.
    return QByteArray(Text).replace("\n", "\r\n");
}

// A file that cannot be opened reads as empty. The callers expect some content, so a missing file
// still fails their comparison.
QByteArray ReadAll(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return QByteArray();
    return File.readAll();
}

// The assertion returns from this helper alone, and the calling test goes on. The data reaches the
// disk when File is closed at the end of the function.
void WriteFile(const QString& FileName, const QByteArray& Data)
{
    QFile File(FileName);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

// Everything a writer put on a device, the writer destroyed first.
QByteArray HTMLOf(const TFill& Fill)
{
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the writer before the buffer is read, because its destructor may
        // add closing tags. Buffer is declared first and so outlives the writer that uses it.
        THTMLReportWriter Writer(Buffer);
        Fill(Writer);
    }
    return Buffer.data();
}

// The separator is passed in, so the result does not depend on the locale's list separator.
QByteArray CSVOf(QChar Separator, const TFill& Fill)
{
    QBuffer Buffer;
    Buffer.open(QIODevice::WriteOnly);
    {
        TCSVReportWriter Writer(Buffer, Separator);
        Fill(Writer);
    }
    return Buffer.data();
}

// One table titled T, one heading H, one row with the cell 5.
const char* const SmallTableBody = R"(  <table border="0" cellpadding="4" cellspacing="2">
   <caption>
    T
   </caption>
   <tr>
    <th>
     H
    </th>
   </tr>
   <tr>
    <td>
     5
    </td>
   </tr>
  </table>
 </body>
</html>
)";

// Pins the whole document, indentation included, so any change of layout has to be made in the
// expected text too.
TEST(HTMLReportWriterTest, SmallTableIsWrittenByteForByte)
{
    // SmallTableBody starts at the table and ends by closing body and html, so HTMLPreamble has to
    // supply everything up to and including the opening body tag.
    const QByteArray Expected = ByteOrderMark + Crlf(HTMLPreamble) + Crlf(SmallTableBody);
    // The results are compared as std::string, for which GoogleTest can print a difference line by
    // line when long texts do not match.
    EXPECT_EQ(HTMLOf([](IReportWriter& W) {
                  W.WriteHeader();
                  W.NewGroup(QStringLiteral("T"));
                  W.AddHeadings({QStringLiteral("H")});
                  W.NewRow();
                  W.AddInteger(std::int32_t{5});
                  W.EndRow();
                  W.EndGroup();
                  W.WriteFooter();
              }).toStdString(),
              Expected.toStdString());

    // The table export to a file gives the same bytes.
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString FileName = Dir.filePath(QStringLiteral("t.html"));
    // The table has one column H and one row with the text 5, the same content as the direct calls
    // above.
    SaveListViewAsHTML({{QStringLiteral("H")}, {{QStringLiteral("5")}}}, FileName,
                       QStringLiteral("T"));
    EXPECT_EQ(ReadAll(FileName).toStdString(), Expected.toStdString());
}

// A nested group sits in one cell of the outer table, and its colspan is the number of headings
// added up to then. Inner comes after A, B and C and gets 3; D raises the count to 4, so the next
// group gets 4 although the outer table shows three headings.
TEST(HTMLReportWriterTest, NestedGroupsSpanEveryHeadingSoFar)
{
    const QByteArray Document = HTMLOf([](IReportWriter& W) {
        W.WriteHeader();
        W.NewGroup(QStringLiteral("Outer"));
        W.AddHeadings({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        W.NewGroup(QStringLiteral("Inner"));
        W.AddHeadings({QStringLiteral("D")});
        W.EndGroup();
        W.NewGroup(QString()); // no caption; the count of headings was not reset
        W.EndGroup();
        // A total is written as a row of class sum, the sole difference from a normal row in the
        // expected text.
        W.NewTotal();
        W.AddInteger(std::int64_t{7});
        W.EndTotal();
        W.EndGroup();
        W.WriteFooter();
    });
    const QByteArray Body = Crlf(R"( <body>
  <table border="0" cellpadding="4" cellspacing="2">
   <caption>
    Outer
   </caption>
   <tr>
    <th>
     A
    </th>
    <th>
     B
    </th>
    <th>
     C
    </th>
   </tr>
   <tr>
    <td colspan=3>
     <table border="0" cellpadding="4" cellspacing="2">
      <caption>
       Inner
      </caption>
      <tr>
       <th>
        D
       </th>
      </tr>
     </table>
    </td>
   </tr>
   <tr>
    <td colspan=4>
     <table border="0" cellpadding="4" cellspacing="2">
     </table>
    </td>
   </tr>
   <tr class="sum">
    <td>
     7
    </td>
   </tr>
  </table>
 </body>
</html>
)");
    // The part before the body is left out; the small table test already compares it.
    EXPECT_EQ(Document.mid(Document.indexOf(" <body>")).toStdString(), Body.toStdString());
}

TEST(HTMLReportWriterTest, EscapesMarkupCharactersOnly)
{
    // One input with the text expected for it; the input is also printed when the comparison
    // fails.
    struct TCase
    {
        QString Text;
        QString Escaped;
    };
    // An empty text becomes a no-break space. "&amp;" is escaped once more, so a reader sees the
    // five characters that were typed. The apostrophe, the line break and the letter outside ASCII
    // pass unchanged.
    const TCase Cases[] = {
        {QString(), QStringLiteral("&nbsp")},
        {QStringLiteral("a<b & \"c\""), QStringLiteral("a&lt;b &amp; &quot;c&quot;")},
        {QStringLiteral("<script>"), QStringLiteral("&lt;script&gt;")},
        {QStringLiteral("&amp;"), QStringLiteral("&amp;amp;")},
        {QStringLiteral("O'Brien\r\nZoë"), QStringLiteral("O'Brien\r\nZoë")},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(THTMLWriter::EscapeHTMLText(Case.Text), Case.Escaped) << Case.Text.toStdString();
}

// The calls stop with a cell just written and no EndRow, EndGroup or WriteFooter. The destructor
// must then close row, table, body and html, from the innermost outwards.
TEST(HTMLReportWriterTest, WriterReleasedMidDocumentClosesEveryTag)
{
    const QByteArray Document = HTMLOf([](IReportWriter& W) {
        W.WriteHeader();
        W.NewGroup(QStringLiteral("T"));
        W.NewRow();
        W.AddString(QString());
    });
    // Compares just the end, from the open row on. The empty string shows as a no-break space in
    // its cell.
    EXPECT_TRUE(Document.endsWith(Crlf(R"(   <tr>
    <td>
     &nbsp
    </td>
   </tr>
  </table>
 </body>
</html>
)"))) << Document.toStdString();
}

// A separator follows each field, also the last one in a line. Strings and dates are quoted and
// inner quotes doubled, while integers stand bare. The title has a line of its own, and here it
// needs no quotes.
TEST(CSVReportWriterTest, WritesFieldsWithEitherSeparator)
{
    // The same calls are replayed for both separators, so the two expected texts differ in nothing
    // but that character.
    const TFill Fill = [](IReportWriter& W) {
        W.WriteHeader();
        W.NewGroup(QStringLiteral("Usage"));
        W.AddHeadings(
            {QStringLiteral("Date"), QStringLiteral("Received"), QStringLiteral("Say \"hi\"")});
        W.NewRow();
        // The date is written in the short form of the tests' locale, 3/11/26 for 11 March 2026.
        W.AddDate(QDate(2026, 3, 11));
        W.AddInteger(std::int32_t{12345});
        // Holds both separators and a pair of quotes, so whichever separator is in use, the
        // quoting has to protect it.
        W.AddString(QStringLiteral("a \"b\"; c, d"));
        W.EndRow();
        W.NewTotal();
        W.AddString(QStringLiteral("Total"));
        // Below the 32-bit minimum of -2147483648, so a narrowed value would print other digits.
        W.AddInteger(std::int64_t{-9000000000});
        // An empty string still gives a quoted empty field, which keeps the later columns in
        // place.
        W.AddString(QString());
        W.EndTotal();
        W.EndGroup();
        W.WriteFooter();
    };
    EXPECT_EQ(CSVOf(QLatin1Char(';'), Fill), ByteOrderMark + Crlf(R"(Usage
"Date";"Received";"Say ""hi""";
"3/11/26";12345;"a ""b""; c, d";
"Total";-9000000000;"";
)"));
    EXPECT_EQ(CSVOf(QLatin1Char(','), Fill), ByteOrderMark + Crlf(R"(Usage
"Date","Received","Say ""hi""",
"3/11/26",12345,"a ""b""; c, d",
"Total",-9000000000,"",
)"));
}

// German writes a decimal comma, so a comma between fields would clash with it and the semicolon
// is used; British English writes a point and keeps the comma.
TEST(CSVReportWriterTest, SeparatorFollowsTheDecimalPoint)
{
    // A default-constructed QLocale is a copy of the current default. It is put back before the
    // results are compared, because other tests here rely on the English default.
    const QLocale Saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QChar German = DefaultListSeparator();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QChar English = DefaultListSeparator();
    QLocale::setDefault(Saved);
    EXPECT_EQ(German, QLatin1Char(';'));
    EXPECT_EQ(English, QLatin1Char(','));
}

// Quotes in the output tell text from numbers. The same "1234" is quoted in the first column and
// bare in the third.
TEST(TableExportTest, OnlyPlainIntegersGoOutAsNumbers)
{
    // "007" and "+5" would lose characters if written as numbers, so they stay text, as does
    // "1,234 KB". 9223372036854775807 is the largest 64-bit signed value and goes out bare; one
    // more does not fit and is quoted.
    const TTextTable List{
        {QStringLiteral("Name"), QStringLiteral("Received"), QStringLiteral("Count")},
        {
            {QStringLiteral("eth0"), QStringLiteral("1,234 KB"), QStringLiteral("1234")},
            {QStringLiteral("1234"), QStringLiteral("007"), QStringLiteral("-5")},
            {QStringLiteral("lo"), QStringLiteral("9223372036854775808"),
             QStringLiteral("9223372036854775807")},
            {QStringLiteral("ppp0"), QStringLiteral("+5"), QString()},
        }};
    EXPECT_EQ(
        CSVOf(QLatin1Char(','),
              [&](IReportWriter& W) { WriteListViewReport(List, QStringLiteral("Adapters"), W); }),
        ByteOrderMark + Crlf(R"(Adapters
"Name","Received","Count",
"eth0","1,234 KB",1234,
"1234","007",-5,
"lo","9223372036854775808",9223372036854775807,
"ppp0","+5","",
)"));
}

// Cells are right-aligned in eleven characters. A longer cell is neither cut nor given a space
// before it: "Average round trip" has 18 characters and directly follows the field for "Max".
TEST(TableExportTest, PlainTextAlignsSevenColumnsInFieldsOfEleven)
{
    // The second row has two of the seven cells; its line is expected to end after them, with no
    // padding for the rest.
    const TTextTable List{{QStringLiteral("Host"), QStringLiteral("Sent"),
                           QStringLiteral("Received"), QStringLiteral("Lost"),
                           QStringLiteral("Min"), QStringLiteral("Max"),
                           QStringLiteral("Average round trip")},
                          {{QStringLiteral("192.168.1.1"), QStringLiteral("4"), QStringLiteral("4"),
                            QStringLiteral("0"), QStringLiteral("1 ms"), QStringLiteral("2 ms"),
                            QStringLiteral("1 ms")},
                           {QStringLiteral("café"), QStringLiteral("very.long.host.name")}}};
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString FileName = Dir.filePath(QStringLiteral("ping.txt"));
    SaveListViewAsText(List, FileName, QStringLiteral("Ping"));

    // The title and its underline share this indent, and the underline has one dash for each
    // letter of the title.
    const QByteArray Indent(38, ' ');
    // Width is counted in characters, not bytes: "café" has four characters, so seven spaces come
    // first, although it takes five bytes in UTF-8.
    EXPECT_EQ(ReadAll(FileName), Indent + "Ping\r\n" + Indent + "----\r\n" + "\r\n" +
                                     "       Host"
                                     "       Sent"
                                     "   Received"
                                     "       Lost"
                                     "        Min"
                                     "        Max"
                                     "Average round trip\r\n"
                                     "\r\n"
                                     "192.168.1.1"
                                     "          4"
                                     "          4"
                                     "          0"
                                     "       1 ms"
                                     "       2 ms"
                                     "       1 ms\r\n"
                                     "       caf\xC3\xA9"
                                     "very.long.host.name\r\n");
}

// Under each heading stands a line of equal signs of the same length, 4 for Host and 10 for Round
// trip. The short second row ends without a trailing tab.
TEST(TableExportTest, ClipboardTextIsTabSeparated)
{
    const TTextTable List{{QStringLiteral("Host"), QStringLiteral("Round trip")},
                          {{QStringLiteral("a"), QStringLiteral("1 ms")}, {QStringLiteral("b")}}};
    EXPECT_EQ(ListViewToText(List),
              QStringLiteral("Host\tRound trip\r\n====\t==========\r\na\t1 ms\r\nb\r\n"));
    // A table without columns gives no text at all, not even the line ends of an empty heading.
    EXPECT_EQ(ListViewToText(TTextTable()), QString());
}

// Names as they come from users, computers and connections.
const TTextTable AwkwardList{
    {QStringLiteral("Name"), QStringLiteral("Say \"hi\""), QStringLiteral("Bytes")},
    {
        {QStringLiteral("O'Brien"), QStringLiteral("Tom & \"Jerry\""), QStringLiteral("1234")},
        {QStringLiteral("<script>alert(1)</script>"), QStringLiteral("a,b;c"),
         QStringLiteral("1,234 KB")},
        {QStringLiteral("line\nbreak"), QString(), QStringLiteral("-7")},
    }};
// Has a comma and quotes for the CSV reader, and an ampersand and a tag for the HTML parser.
const QString AwkwardTitle = QStringLiteral("Traffic, \"home\" & <b>");

// The tests that need the interpreter check this path first and are skipped where it is missing.
const char* const Python = "/usr/bin/python3";

// Debian's own interpreter: a python3 elsewhere on PATH may lack its modules.
QJsonDocument RunPython(const char* Script, const QStringList& Arguments)
{
    // Runs a script that prints one JSON value and returns it parsed. On failure the result is an
    // empty document, so the size checks in the callers stop them before they index into it.
    QProcess Process;
    // After -c and the script, Python hands the remaining arguments over as sys.argv[1] and
    // onwards.
    Process.start(QString::fromLatin1(Python),
                  QStringList{QStringLiteral("-c"), QString::fromUtf8(Script)} + Arguments);
    // Also false when the process could not be started, so a failed start is reported here as
    // well.
    if (!Process.waitForFinished(60000)) {
        // A fatal assertion needs a function that returns void, so the failure is added by hand
        // and followed by a return.
        ADD_FAILURE() << "python3 did not finish: " << Process.errorString().toStdString();
        return QJsonDocument();
    }
    EXPECT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
    // Python's json.dumps writes plain ASCII by default and escapes the rest, so the encoding of
    // the child's output does not matter.
    return QJsonDocument::fromJson(Process.readAllStandardOutput());
}

// A value that is not an array gives an empty list, and an element that is not a string an empty
// string, so an unexpected shape fails in the comparison.
QStringList Strings(const QJsonValue& Array)
{
    QStringList Result;
    for (const QJsonValue& Value : Array.toArray())
        Result.append(Value.toString());
    return Result;
}

// The utf-8-sig encoding drops the byte order mark, which would otherwise become part of the first
// cell. With newline='' the csv module sees line breaks untouched, as it needs for a quoted cell
// that holds one.
const char* const ReadCSV = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))
)";

TEST(ReportParsedByOthersTest, PythonCSVReaderGetsTheCellsBack)
{
    if (!QFile::exists(QString::fromLatin1(Python)))
        GTEST_SKIP() << "no " << Python << " to read the files back";
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());

    const QString Comma = Dir.filePath(QStringLiteral("comma.csv"));
    SaveListViewAsCSV(AwkwardList, Comma, AwkwardTitle); // the English locale of the tests
    const QString Semicolon = Dir.filePath(QStringLiteral("semicolon.csv"));
    {
        // The writer must be gone before Python opens the file, hence the block around it.
        TCSVReportWriter Writer(Semicolon, QLatin1Char(';'));
        WriteListViewReport(AwkwardList, AwkwardTitle, Writer);
    }

    for (const auto& [FileName, Separator] :
         {std::pair{Comma, QStringLiteral(",")}, std::pair{Semicolon, QStringLiteral(";")}}) {
        // Adds the separator to any failure in this round, to show which of the two files it came
        // from.
        SCOPED_TRACE(Separator.toStdString());
        const QJsonArray Lines = RunPython(ReadCSV, {FileName, Separator}).array();
        // Title, headings and three rows make 5 records. The cell with a line break spans two
        // lines of the file but must still be read as part of one record.
        ASSERT_EQ(Lines.size(), 2 + AwkwardList.Rows.size());
        EXPECT_EQ(Strings(Lines[0]), QStringList{AwkwardTitle});
        // Every line ends with a separator: an empty last field.
        QStringList Headings = Strings(Lines[1]);
        EXPECT_EQ(Headings.takeLast(), QString());
        EXPECT_EQ(Headings, AwkwardList.Columns);
        for (qsizetype Row = 0; Row < AwkwardList.Rows.size(); ++Row) {
            // Rows start at the third record, after the title and the headings.
            QStringList Cells = Strings(Lines[Row + 2]);
            EXPECT_EQ(Cells.takeLast(), QString());
            EXPECT_EQ(Cells, AwkwardList.Rows[Row]);
        }
    }
}

// Collects the tag names, the cells of each row and the texts of title and caption. The parser may
// deliver one text in several pieces, so they are joined until the end tag. The strip names its
// characters because a bare strip() would also remove the no-break space that marks an empty cell.
const char* const ReadHTML = R"(
import html.parser, json, sys

class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.rows, self.texts, self.open = set(), [], {}, None
    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == 'tr':
            self.rows.append([])
        if tag in ('td', 'th', 'caption', 'title'):
            self.open, self.text = tag, ''
    def handle_data(self, data):
        if self.open:
            self.text += data
    def handle_endtag(self, tag):
        if tag != self.open:
            return
        # Only the writer's own indentation and line ends go.
        text = self.text.strip(' \r\n')
        if tag in ('td', 'th'):
            self.rows[-1].append(text)
        else:
            self.texts[tag] = text
        self.open = None

reader = Reader()
with open(sys.argv[1], encoding='utf-8-sig') as f:
    reader.feed(f.read())
reader.close()
print(json.dumps({'tags': sorted(reader.tags), 'rows': reader.rows, **reader.texts}))
)";

// The names hold markup, so the page is correct if a parser gives them back as plain text and
// meets no tag that came from them.
TEST(ReportParsedByOthersTest, PythonHTMLParserSeesNamesAsText)
{
    if (!QFile::exists(QString::fromLatin1(Python)))
        GTEST_SKIP() << "no " << Python << " to read the files back";
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString FileName = Dir.filePath(QStringLiteral("report.html"));
    SaveListViewAsHTML(AwkwardList, FileName, AwkwardTitle);

    const QJsonObject Parsed = RunPython(ReadHTML, {FileName}).object();
    // The list is exact and sorted: the <script> of a cell or the <b> of the title, if left
    // unescaped, would appear in it as an extra tag.
    EXPECT_EQ(Strings(Parsed[QStringLiteral("tags")]),
              (QStringList{QStringLiteral("body"), QStringLiteral("caption"),
                           QStringLiteral("head"), QStringLiteral("html"), QStringLiteral("meta"),
                           QStringLiteral("style"), QStringLiteral("table"), QStringLiteral("td"),
                           QStringLiteral("th"), QStringLiteral("title"), QStringLiteral("tr")}));
    EXPECT_EQ(Parsed[QStringLiteral("title")].toString(), QStringLiteral("Tallbex"));
    EXPECT_EQ(Parsed[QStringLiteral("caption")].toString(), AwkwardTitle);

    const QJsonArray Rows = Parsed[QStringLiteral("rows")].toArray();
    // Headings and rows make 1 + 3 = 4 table rows; the caption is not a row and is kept apart by
    // the script.
    ASSERT_EQ(Rows.size(), 1 + AwkwardList.Rows.size());
    EXPECT_EQ(Strings(Rows[0]), AwkwardList.Columns);
    for (qsizetype Row = 0; Row < AwkwardList.Rows.size(); ++Row) {
        // A copy, because the empty cells are changed to what the parser is expected to return.
        QStringList Expected = AwkwardList.Rows[Row];
        // An empty cell is a no-break space, so the cell keeps its frame.
        for (QString& Cell : Expected)
            if (Cell.isEmpty())
                Cell = QStringLiteral("\u00A0");
        EXPECT_EQ(Strings(Rows[Row + 1]), Expected);
    }
}

// The parent directory does not exist, so the file cannot be opened. All three exports must raise,
// and the message must name the path.
TEST(ReportFileTest, FileThatCannotBeCreatedRaisesAndLeavesNothing)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString FileName = Dir.filePath(QStringLiteral("missing/report"));
    const TTextTable List{{QStringLiteral("A")}, {{QStringLiteral("1")}}};
    const std::function<void()> Saves[] = {
        [&] { SaveListViewAsText(List, FileName, QStringLiteral("T")); },
        [&] { SaveListViewAsHTML(List, FileName, QStringLiteral("T")); },
        [&] { SaveListViewAsCSV(List, FileName, QStringLiteral("T")); },
    };
    for (const std::function<void()>& Save : Saves) {
        // A try block rather than EXPECT_THROW, because the message is examined too. Without the
        // failure after Save, an export that raised nothing would pass unnoticed.
        try {
            Save();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(QStringLiteral("missing"))) << E.what();
        }
    }
    // Also shows that the exports did not create the missing directory.
    EXPECT_TRUE(QDir(Dir.path()).isEmpty());
}

// A report by file name is all or nothing: until it is complete, the old file must stay. This
// differs from a writer on a device, where a report broken off early is closed with its end tags.
TEST(ReportFileTest, ExistingFileIsReplacedOnlyByACompleteOne)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString FileName = Dir.filePath(QStringLiteral("report"));
    // More rows than the buffer holds, so part of the new file was on disk.
    TTextTable List{{QStringLiteral("Name")}, {}};
    for (int Row = 0; Row < 1000; ++Row)
        List.Rows.append({QStringLiteral("row %1").arg(Row)});

    using TMake = std::function<std::unique_ptr<IReportWriter>()>;
    // Functions rather than finished writers, since each kind is made twice and must not touch the
    // file before "old" is written to it.
    const TMake Writers[] = {
        [&] { return std::make_unique<THTMLReportWriter>(FileName); },
        [&] { return std::make_unique<TCSVReportWriter>(FileName); },
    };
    for (const TMake& Make : Writers) {
        // Written again for each kind, because the round before ended with a complete report under
        // the same name.
        WriteFile(FileName, "old");
        {
            // The block ends with the group still open and no footer written; destroying the
            // writer in this state has to drop the new file.
            std::unique_ptr<IReportWriter> Writer = Make();
            Writer->WriteHeader();
            Writer->NewGroup(QStringLiteral("T"));
            for (const QStringList& Row : List.Rows) {
                Writer->NewRow();
                Writer->AddString(Row[0]);
                Writer->EndRow();
            }
        }
        EXPECT_EQ(ReadAll(FileName), QByteArray("old"));
        // Hidden entries are listed too, so a temporary file left behind would be found even if
        // its name starts with a dot.
        EXPECT_EQ(
            QDir(Dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{QStringLiteral("report")});

        // The temporary writer lives until the end of this statement, so it is destroyed before
        // the file is read.
        WriteListViewReport(List, QStringLiteral("T"), *Make());
        const QByteArray Written = ReadAll(FileName);
        EXPECT_TRUE(Written.startsWith(ByteOrderMark));
        // The last of the rows 0 to 999, so the file was written to its end and not just begun.
        EXPECT_TRUE(Written.contains("row 999"));
    }
}

// Linux lets /dev/full be opened, but writes to it fail as on a full disk. A short report can wait
// in a buffer, so the error may first appear when that is written out.
TEST(ReportFileTest, FullDeviceRaisesAtTheEnd)
{
    QFile Full(QStringLiteral("/dev/full"));
    if (!Full.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "no /dev/full: " << Full.errorString().toStdString();
    TCSVReportWriter Writer(Full, QLatin1Char(','));
    // Stands outside the expectation, so an exception raised here would fail the test: the error
    // has to come from WriteFooter.
    Writer.NewGroup(QStringLiteral("T"));
    EXPECT_THROW(Writer.WriteFooter(), Exception);
}

} // namespace
