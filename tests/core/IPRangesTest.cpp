/*
 * Checks how lines of text become address pairs and how pairs become lines again. The import tests
 * feed lines to ImportIPRanges, then compare the Imported and Skipped counts and the list itself,
 * which PairTexts turns into readable text. The export tests write a list with ExportIPRanges or
 * ExportIPRangeFile and read it back, once with the importer and once with Python as an
 * independent reader. The last tests cover the step before parsing, where RangeFileLines splits
 * raw bytes into lines, and files that cannot be read or are too large. The tests share no state,
 * since each one builds its own lists and temporary folders.
 */
#include "core/IPRanges.h"
#include "TestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TIPAddrPair Pair(const char* Lo, const char* Hi)
{
    return TIPAddrPair(ParseAddress(QString::fromLatin1(Lo)),
                       ParseAddress(QString::fromLatin1(Hi)));
}

// Keeps the order of the list, so comparing the result also checks where the importer put each
// pair.
QStringList PairTexts(const TIPAddrPairList& List)
{
    QStringList Texts;
    for (const TIPAddrPair& P : List)
        Texts << AddressToText(P.FLo) + QLatin1Char('-') + AddressToText(P.FHi);
    return Texts;
}

const QStringList FiveLines = {
    QStringLiteral("10.1.0.0/16"),
    QStringLiteral("172.20.0.0/255.255.0.0"),
    QStringLiteral("192.168.5.1 - 192.168.5.9"),
    QStringLiteral("   \t "),
    QStringLiteral("0.0.0.0-10.0.0.1"),
};

} // namespace

TEST(IPAddrPairListEx, CopyFromAndContains)
{
    // One list holds pairs of both families side by side.
    TIPAddrPairListEx List{Pair("10.0.0.1", "10.0.0.9"), Pair("fd00::1", "fd00::ff")};
    EXPECT_TRUE(List.Contains(ParseAddress(QStringLiteral("10.0.0.1")),
                              ParseAddress(QStringLiteral("10.0.0.9"))));
    EXPECT_TRUE(List.Contains(ParseAddress(QStringLiteral("fd00::1")),
                              ParseAddress(QStringLiteral("fd00::ff"))));
    // Both ends must match, and the family with them.
    EXPECT_FALSE(List.Contains(ParseAddress(QStringLiteral("10.0.0.1")),
                               ParseAddress(QStringLiteral("10.0.0.8"))));
    // The ends are compared in their order, so a swapped pair is not found.
    EXPECT_FALSE(List.Contains(ParseAddress(QStringLiteral("10.0.0.9")),
                               ParseAddress(QStringLiteral("10.0.0.1"))));
    // ::a00:1 ends in the bytes 0a 00 00 01, the same four as 10.0.0.1. A comparison of those
    // bytes alone would find a match here.
    EXPECT_FALSE(List.Contains(ParseAddress(QStringLiteral("::a00:1")),
                               ParseAddress(QStringLiteral("::a00:9"))));

    // Starts with a foreign pair, so the comparison fails if CopyFrom appends instead of
    // replacing.
    TIPAddrPairListEx Copy{Pair("1.1.1.1", "1.1.1.2")};
    Copy.CopyFrom(List);
    EXPECT_EQ(Copy, List);
    Copy.CopyFrom(Copy); // onto itself: unchanged
    EXPECT_EQ(Copy, List);
    // An empty source empties the target; it is not treated as nothing to do.
    Copy.CopyFrom(TIPAddrPairList());
    EXPECT_TRUE(Copy.isEmpty());
}

TEST(IPRangeImport, FiveLinesGiveThreePairsAndOneSkipped)
{
    TIPAddrPairListEx List;
    const TRangeImportResult Result = ImportIPRanges(FiveLines, List);
    EXPECT_EQ(Result.Imported, 3u);
    EXPECT_EQ(Result.Skipped, 1u); // the blank line counts nowhere
    EXPECT_EQ(PairTexts(List), QStringList({QStringLiteral("10.1.0.0-10.1.255.255"),
                                            QStringLiteral("172.20.0.0-172.20.255.255"),
                                            QStringLiteral("192.168.5.1-192.168.5.9")}));

    // The same file again: every line is a pair the list has or invalid.
    const TRangeImportResult Again = ImportIPRanges(FiveLines, List);
    EXPECT_EQ(Again.Imported, 0u);
    EXPECT_EQ(Again.Skipped, 4u);
    EXPECT_EQ(List.size(), 3);
}

// One line into an empty list: the pair it gives, or "" when skipped.
TEST(IPRangeImport, LineForms)
{
    const struct
    {
        const char* Line;
        const char* Pair;
    } Cases[] = {
        {"192.168.7.7", "192.168.7.7-192.168.7.7"},
        {"fe80::1-fe80::ffff", "fe80::1-fe80::ffff"},
        {"FD00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         "fd00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8::5", "2001:db8::5-2001:db8::5"},
        {"  10.9.8.7 -\t10.9.8.9 # priv", "10.9.8.7-10.9.8.9"}, // blanks and others dropped
        {"10.1.2.3/8", "10.0.0.0-10.255.255.255"},              // host bits cleared
        {"10.1.2.3/32", "10.1.2.3-10.1.2.3"},
        {"10.1.2.3/31", "10.1.2.2-10.1.2.3"},
        {"10.1.2.3 / 24", "10.1.2.0-10.1.2.255"},
        {"10.1.2.3/255.255.255.0", "10.1.2.0-10.1.2.255"},
        {"10.1.2.3/255.0.255.0", "10.1.0.0-10.1.255.255"}, // a mask counts its 1 bits
        {"10.1.2.3/0", ""},                                // a length of 0, above 32,
        {"10.1.2.3/33", ""},                               // or not a number: invalid
        {"10.1.2.3/1a", ""},
        {"10.1.2.3/-8", ""},
        {"10.1.2.3/", ""},
        {"10.1.2.3/0.0.0.0", ""},
        {"10.1.2.3/255.255.0.0.0", ""}, // not dotted IPv4: invalid
        {"300.1.2.3/24", ""},           // 255.255.255.255 before the mask
        {"10.0.0.9-10.0.0.1", ""},      // From above To
        {"10.0.0.1-fe80::1", ""},       // families differ
        {"0.0.0.0", ""},
        {"10.0.0.1-255.255.255.255", ""},
        {"1.2.3.256", ""}, // invalid dotted text reads as 255.255.255.255
        {"::-::1", ""},
        {"::", ""},
        {"abc", ""}, // neither "." nor ":"
        {"-", ""},
    };
    for (const auto& Case : Cases) {
        TIPAddrPairListEx List;
        const TRangeImportResult Result = ImportIPRanges({QString::fromLatin1(Case.Line)}, List);
        const QString Expected = QString::fromLatin1(Case.Pair);
        // Each of these lines moves exactly one of the two counters, by one.
        EXPECT_EQ(Result.Imported, Expected.isEmpty() ? 0u : 1u) << Case.Line;
        EXPECT_EQ(Result.Skipped, Expected.isEmpty() ? 1u : 0u) << Case.Line;
        // Joining gives the text of the single pair, or an empty string for an empty list, so one
        // comparison covers both outcomes.
        EXPECT_EQ(PairTexts(List).join(QString()), Expected) << Case.Line;
    }
}

// A whole line without dot or colon, like "abc", is merely skipped. Once the line has a dot or
// colon and a dash, each side must look like an address, or EConvertError ends the import.
TEST(IPRangeImport, AnAddressPartWithoutDotOrColonStopsTheImport)
{
    for (const char* Bad : {"10.0.0.1-", "-10.0.0.1", "abc-10.0.0.1", "10.0.0.1-7"}) {
        TIPAddrPairListEx List;
        // The bad line stands between two good ones, so the list shows both that earlier pairs are
        // kept and that later lines are not reached.
        const QStringList Lines = {QStringLiteral("10.0.0.0/24"), QString::fromLatin1(Bad),
                                   QStringLiteral("192.168.0.1")};
        try {
            ImportIPRanges(Lines, List);
            ADD_FAILURE() << Bad << " was imported";
        } catch (const EConvertError& E) {
            // Only the start of the message is compared, because the part in brackets depends on
            // the line.
            EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Unrecognised IP address format (")))
                << E.Message().toStdString();
        }
        // What came before stays; nothing after.
        EXPECT_EQ(PairTexts(List), QStringList{QStringLiteral("10.0.0.0-10.0.0.255")}) << Bad;
    }
    TIPAddrPairListEx List;
    try {
        ImportIPRanges({QStringLiteral("10.0.0.1-")}, List);
    } catch (const EConvertError& E) {
        // The brackets quote the side that failed, which is the empty text after the dash, not the
        // whole line.
        EXPECT_EQ(E.Message(), QStringLiteral("Unrecognised IP address format ()"));
    }
}

TEST(IPRangeImport, DuplicatesWithinOneFileAndAgainstTheList)
{
    TIPAddrPairListEx List{Pair("10.0.0.1", "10.0.0.2")};
    const TRangeImportResult Result =
        ImportIPRanges({QStringLiteral("10.0.0.1-10.0.0.2"), QStringLiteral("fd00::1-fd00::2"),
                        QStringLiteral("FD00:0::1 - fd00::0002"), QStringLiteral("10.0.0.1/31")},
                       List);
    EXPECT_EQ(Result.Imported, 2u);
    EXPECT_EQ(Result.Skipped, 2u);
    EXPECT_EQ(PairTexts(List),
              QStringList({QStringLiteral("10.0.0.1-10.0.0.2"), QStringLiteral("fd00::1-fd00::2"),
                           QStringLiteral("10.0.0.0-10.0.0.1")}));
}

TEST(IPRangeExport, OneLinePerPairAndBackAgain)
{
    const TIPAddrPairListEx List{Pair("10.0.0.0", "10.255.255.255"), Pair("fe80::", "fe80::ffff"),
                                 Pair("192.168.1.7", "192.168.1.7"),
                                 Pair("2001:db8::1:0:0:1", "2001:db8::1:0:0:ff"),
                                 Pair("1.0.0.0", "9.255.255.254")};
    const QString Text = ExportIPRanges(List);
    // A single address is written with both ends, and the last line ends with a line feed too.
    EXPECT_EQ(Text, QStringLiteral("10.0.0.0-10.255.255.255\n"
                                   "fe80::-fe80::ffff\n"
                                   "192.168.1.7-192.168.1.7\n"
                                   "2001:db8::1:0:0:1-2001:db8::1:0:0:ff\n"
                                   "1.0.0.0-9.255.255.254\n"));
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("ranges.txt"));
    ExportIPRangeFile(File, List);
    TIPAddrPairListEx Back;
    const TRangeImportResult Result = ImportIPRangeFile(File, Back);
    EXPECT_EQ(Result.Imported, 5u);
    EXPECT_EQ(Result.Skipped, 0u);
    EXPECT_EQ(Back, List);
    // An empty list exports as empty text, without even a line feed.
    EXPECT_EQ(ExportIPRanges(TIPAddrPairList()), QString());
}

// Python's ipaddress module reads the exported file and expands prefixes: the
// texts are addresses others read as the same, and a prefix covers what a
// network of that length covers.
TEST(IPRangeExport, PythonReadsTheSameAddresses)
{
    const QString Python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(Python))
        GTEST_SKIP() << "no python3 to compare with";
    QStringList Prefixes;
    for (int Length = 1; Length <= 32; ++Length)
        Prefixes << QStringLiteral("170.20.113.77/%1").arg(Length);
    TIPAddrPairListEx List;
    ASSERT_EQ(ImportIPRanges(Prefixes, List).Imported, 31u); // /1 reaches 255.255.255.255
    // Appended directly and after the IPv4 pairs, so that the first 31 entries stay aligned with
    // the prefixes.
    List.append(Pair("2001:db8:0:0:1::", "2001:db8::1:0:0:0:ff"));
    List.append(Pair("::ffff:1", "1::"));
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("ranges.txt"));
    ExportIPRangeFile(File, List);

    const char* Script = R"(
import ipaddress, json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
pairs = [[str(ipaddress.ip_address(e)) for e in l.split('-')] for l in lines if l]
nets = [ipaddress.ip_network(p, strict=False) for p in sys.argv[2:]]
print(json.dumps({'pairs': pairs, 'nets': [[str(n[0]), str(n[-1])] for n in nets]}))
)";
    QProcess Process;
    Process.start(Python, QStringList{QStringLiteral("-c"), QString::fromUtf8(Script), File} +
                              Prefixes.mid(1));
    ASSERT_TRUE(Process.waitForFinished(60000));
    ASSERT_EQ(Process.exitCode(), 0) << Process.readAllStandardError().toStdString();
    const QJsonObject Answer = QJsonDocument::fromJson(Process.readAllStandardOutput()).object();
    const QJsonArray Pairs = Answer.value(QStringLiteral("pairs")).toArray();
    const QJsonArray Nets = Answer.value(QStringLiteral("nets")).toArray();
    // The sizes are asserted first because the loop indexes both arrays by list position.
    ASSERT_EQ(Pairs.size(), List.size());
    ASSERT_EQ(Nets.size(), 31);
    for (int I = 0; I < List.size(); ++I) {
        const QJsonArray Ends = Pairs[I].toArray();
        EXPECT_EQ(Ends[0].toString(), AddressToText(List[I].FLo));
        EXPECT_EQ(Ends[1].toString(), AddressToText(List[I].FHi));
        // Only the first 31 entries came from prefixes; the two IPv6 pairs have no network to
        // compare with.
        if (I < 31) {
            EXPECT_EQ(Nets[I].toArray()[0].toString(), AddressToText(List[I].FLo)) << I;
            EXPECT_EQ(Nets[I].toArray()[1].toString(), AddressToText(List[I].FHi)) << I;
        }
    }
}

TEST(IPRangeFile, EncodingsAndLineEnds)
{
    const QStringList Expected = {QStringLiteral("10.1.0.0/16"), QStringLiteral("fd00::1"),
                                  QString(), QStringLiteral("1.2.3.4")};
    // A carriage return with a line feed is one line end, but a line feed followed by a carriage
    // return is two, which yields the empty third line.
    EXPECT_EQ(RangeFileLines("10.1.0.0/16\r\nfd00::1\n\r1.2.3.4"), Expected);
    // A leading UTF-8 byte order mark is dropped. The literal is split because the digits of "10"
    // would otherwise be read as part of the \xBF escape.
    EXPECT_EQ(RangeFileLines("\xEF\xBB\xBF"
                             "10.1.0.0/16\nfd00::1\n\n1.2.3.4"),
              Expected);
    // Builds UTF-16 little-endian text by hand: first the mark FF FE, then the low byte of each
    // character before the high one, so "d" becomes 64 00.
    QByteArray Utf16("\xFF\xFE", 2);
    for (const QChar C : QStringLiteral("10.1.0.0/16\r\nfd00::1\r\n\r\n1.2.3.4")) {
        Utf16.append(static_cast<char>(C.unicode() & 0xFF));
        Utf16.append(static_cast<char>(C.unicode() >> 8));
    }
    EXPECT_EQ(RangeFileLines(Utf16), Expected);

    // A Latin-1 comment is not UTF-8: its letters go, the address stays.
    TIPAddrPairListEx List;
    EXPECT_EQ(ImportIPRanges(RangeFileLines("10.4.0.1 \xE9t\xE9\n"), List).Imported, 1u);
    EXPECT_EQ(PairTexts(List), QStringList{QStringLiteral("10.4.0.1-10.4.0.1")});
}

TEST(IPRangeFile, UnreadableOrHugeFilesImportNothing)
{
    QTemporaryDir Dir;
    TIPAddrPairListEx List;
    EXPECT_THROW(ImportIPRangeFile(Dir.filePath(QStringLiteral("missing.txt")), List), Exception);

    const QString Huge = Dir.filePath(QStringLiteral("huge.txt"));
    QFile File(Huge);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    const QByteArray Line("10.0.0.1\n");
    // Stops as soon as the total passes the limit, so the file is at most one line of 9 bytes
    // larger than MaxRangeFileSize.
    for (qint64 Written = 0; Written <= MaxRangeFileSize; Written += Line.size())
        File.write(Line);
    // Closing writes out buffered data, so the importer sees the full size.
    File.close();
    try {
        ImportIPRangeFile(Huge, List);
        ADD_FAILURE() << "a huge file was imported";
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), QStringLiteral("The file %1 is too large to import").arg(Huge));
    }
    // Neither the missing nor the oversized file has added a pair.
    EXPECT_TRUE(List.isEmpty());

    // A file that cannot be created is reported, and nothing is left behind.
    EXPECT_THROW(ExportIPRangeFile(Dir.filePath(QStringLiteral("no/such/folder.txt")), List),
                 Exception);
}
