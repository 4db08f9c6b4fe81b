/*
 * Checks the byte format of the sync messages from both sides: what the writers append, and what
 * the readers accept or refuse. Expected bytes are spelled out as hex, so a mistake shared by
 * writer and reader still shows, and written values are also read back. The helpers at the top
 * build an answer payload around one row, in which a test replaces the user name, the numbers or
 * the tail, and Read records what the reader hands to its callbacks. Requests, announcements and
 * the splitting of a stream into length-prefixed messages have their own tests at the end. The
 * tests share constants only, so their order does not matter.
 */
#include "TestUtil.h"

#include "store/SyncProtocol.h"

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Bytes written as hex; spaces only for reading.
QByteArray Hex(const char* Text)
{
    // fromHex skips whatever is not a hex digit, so a mistyped character changes the bytes without
    // an error. A zero byte is written as the two digits 00 and does not end Text.
    return QByteArray::fromHex(Text);
}

// Bytes as hex text, so that a failure shows where they differ.
std::string HexOf(const QByteArray& Bytes)
{
    return Bytes.toHex(' ').toStdString();
}

// Text is UTF-8, and Count counts copies, not UTF-16 units: 128 copies of an emoji outside the
// basic plane make a string of size 256.
QString Repeated(const char* Text, int Count)
{
    return QString::fromUtf8(Text).repeated(Count);
}

// A string value in the given tag, its length counted the way the tag counts.
QByteArray Tagged(quint8 Tag, const QByteArray& Data, quint32 Length)
{
    // Length comes from the caller because it cannot be told from Data alone: tag 0x12 counts
    // UTF-16 units, so "bob" is 3 with six bytes of data, while 0x14 counts bytes. It also lets a
    // test state a length that does not fit the data.
    QByteArray Out(1, char(Tag));
    if (Tag == 0x06) {
        // This tag has a single length byte; a Length above 255 would lose its upper bits here.
        Out.append(char(quint8(Length)));
    } else {
        // Four length bytes, lowest first: 257 becomes 01 01 00 00.
        for (int I = 0; I < 4; ++I)
            Out.append(char(quint8(Length >> (8 * I))));
    }
    return Out + Data;
}

// Writes each UTF-16 unit low byte first, without a length or a terminator: U+65E5 becomes e5 65.
// A character beyond the basic plane goes out as its two surrogates.
QByteArray Utf16(const QString& Text)
{
    QByteArray Out;
    for (const QChar C : Text)
        Out.append(char(C.unicode() & 0xFF)).append(char(C.unicode() >> 8));
    return Out;
}

// Collects what one read delivers. Events holds the calls of both callbacks in one sequence, which
// shows that the name came before the rows; Rows alone could not.
struct TRead
{
    TSyncAnswer Answer;
    std::vector<TSyncRow> Rows;
    QStringList Events;
};

// Runs the reader with callbacks that only record. An exception from the reader passes through to
// the test. WithOlder tells the reader whether three more integers must follow the end of the
// list; the payload itself has no mark for them.
TRead Read(const QByteArray& Payload, bool WithOlder)
{
    TRead Result;
    Result.Answer = ReadSyncAnswer(
        Payload, WithOlder,
        [&](const QString& Name) { Result.Events << QStringLiteral("name ") + Name; },
        [&](const TSyncRow& Row) {
            Result.Events << QStringLiteral("row ") + Row.UserName;
            Result.Rows.push_back(Row);
        });
    return Result;
}

// The payload of an answer from "PC" with one row of User, the rest of the
// row as Rest (DAY, HOUR, DATA_IN, DATA_OUT, DIALUP_DURATION), then the end
// of the list and Tail.
const QByteArray Head = "TPF0" + Hex("06 02") + "PC" + Hex("01");
const QByteArray Bob = Hex("06 03") + "bob";
// Day 1, hour 13, 5 bytes in, 6 bytes out and 0 seconds, each as tag 02 with one signed byte.
const QByteArray RowRest = Hex("02 01  02 0d  02 05  02 06  02 00");
QByteArray OneRow(const QByteArray& User = Bob, const QByteArray& Rest = RowRest,
                  const QByteArray& Tail = {})
{
    // The format has no row count: a 00 where the tag of the next user name would stand ends the
    // list.
    return Head + User + Rest + Hex("00") + Tail;
}

} // namespace

TEST(SyncProtocol, IntegersTakeTheSmallestTagThatHoldsThem)
{
    // The values lie in pairs on both sides of each width's limit. Tags 02, 03, 04 and 13 carry 1,
    // 2, 4 and 8 bytes, signed and lowest byte first. 128 already needs tag 03, since the single
    // byte 80 means -128.
    const struct
    {
        qint64 Value;
        const char* Bytes;
    } Cases[] = {
        {0, "02 00"},
        {-1, "02 ff"},
        {-128, "02 80"},
        {127, "02 7f"},
        {-129, "03 7f ff"},
        {128, "03 80 00"},
        {-32768, "03 00 80"},
        {32767, "03 ff 7f"},
        {-32769, "04 ff 7f ff ff"},
        {32768, "04 00 80 00 00"},
        {std::numeric_limits<qint32>::min(), "04 00 00 00 80"},
        {std::numeric_limits<qint32>::max(), "04 ff ff ff 7f"},
        {qint64(std::numeric_limits<qint32>::min()) - 1, "13 ff ff ff 7f ff ff ff ff"},
        {qint64(std::numeric_limits<qint32>::max()) + 1, "13 00 00 00 80 00 00 00 00"},
        {5'000'000'000, "13 00 f2 05 2a 01 00 00 00"},
        {std::numeric_limits<qint64>::max(), "13 ff ff ff ff ff ff ff 7f"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Value);
        QByteArray Out;
        AppendSyncInteger(Out, Case.Value);
        EXPECT_EQ(HexOf(Out), HexOf(Hex(Case.Bytes)));
        // A count comes back as written, whatever its width.
        if (Case.Value >= 0) {
            // The value goes into both DATA_IN and DATA_OUT, the two fields that may be 64 bits
            // wide; the reader refuses that tag for day, hour and dial-up seconds. Negative values
            // are left out because it refuses negative counts.
            const TRead Back =
                Read(OneRow(Bob, Hex("02 01 02 0d") + Out + Out + Hex("02 00")), false);
            ASSERT_EQ(Back.Rows.size(), 1u);
            EXPECT_EQ(Back.Rows[0].DataIn, Case.Value);
            EXPECT_EQ(Back.Rows[0].DataOut, Case.Value);
        }
    }
}

TEST(SyncProtocol, StringsTakeTheirTagByContentAndComeBackAsWritten)
{
    // 255 is the last length that fits the one length byte of tag 06; 256 needs tag 0c with its
    // four.
    const QString Ascii255 = Repeated("a", 255);
    const QString Ascii256 = Repeated("a", 256);
    // The expected choice: ASCII takes 06 or 0c by length; other text takes UTF-8 (14) only if
    // that is shorter than UTF-16 (12), and a tie goes to UTF-16. An "a" before the emoji tips it:
    // 5 bytes of UTF-8 against 6 of UTF-16. The lone surrogate stays UTF-16 whatever the sizes.
    const struct
    {
        QString Text;
        QByteArray Bytes;
    } Cases[] = {
        // The empty text is UTF-16 of no units.
        {QString(), Hex("12 00 00 00 00")},
        {QStringLiteral("abc"), Hex("06 03 61 62 63")},
        {Ascii255, Hex("06 ff") + Ascii255.toLatin1()},
        {Ascii256, Hex("0c 00 01 00 00") + Ascii256.toLatin1()},
        // Four bytes of UTF-8 against six of UTF-16.
        {QString::fromUtf8("Zoë"), Hex("14 04 00 00 00 5a 6f c3 ab")},
        // Exactly two bytes a character is not shorter: UTF-16.
        {QString::fromUtf8("é"), Hex("12 01 00 00 00 e9 00")},
        {QString::fromUtf8("日本"), Hex("12 02 00 00 00 e5 65 2c 67")},
        // One character, two UTF-16 units, four bytes of UTF-8: UTF-16.
        {QString::fromUtf8("😀"), Hex("12 02 00 00 00 3d d8 00 de")},
        {QString::fromUtf8("a😀"), Hex("14 05 00 00 00 61 f0 9f 98 80")},
        // UTF-8 cannot hold a lone surrogate.
        {QStringLiteral("abc") + QChar(0xD800), Hex("12 04 00 00 00 61 00 62 00 63 00 00 d8")},
    };
    for (const auto& Case : Cases) {
        // Eight characters are enough to tell the cases apart and keep the 256-character text out
        // of the failure message.
        SCOPED_TRACE(Case.Text.left(8).toStdString());
        QByteArray Out;
        AppendSyncString(Out, Case.Text);
        EXPECT_EQ(HexOf(Out), HexOf(Case.Bytes));
        // The string is read back as the user name of a row, so the reader must also take an empty
        // name and one with a lone surrogate unchanged.
        const TRead Back = Read(OneRow(Out), false);
        ASSERT_EQ(Back.Rows.size(), 1u);
        EXPECT_EQ(Back.Rows[0].UserName, Case.Text);
    }
}

TEST(SyncProtocol, AnswerIsTheseBytesAndReadsBack)
{
    // The numbers are chosen so that every integer tag occurs: 45000 is above 32767 and takes 04,
    // 300 takes 03, 5'000'000'000 takes 13, and 13 and 0 take 02.
    const TSyncRow Row{QStringLiteral("bob"), 45000, 13, 5'000'000'000, 300, 0};
    const QByteArray List = QByteArray("TPF0") + Hex("06 02") + "PC" + Hex("01") + Hex("06 03") +
                            "bob" +
                            Hex("04 c8 af 00 00"             // day 45000
                                "02 0d"                      // hour 13
                                "13 00 f2 05 2a 01 00 00 00" // received
                                "03 2c 01"                   // sent
                                "02 00"                      // dial-up seconds
                                "00");                       // end of the list
    // Three plain integers without a heading, placed after the 00 that ends the list: 70000 is 70
    // 11 01 00 under tag 04.
    const QByteArray Older = Hex("04 70 11 01 00  02 01  02 02");
    const TSyncOlder OlderValue{70000, 1, 2};

    // Length is the four-byte prefix that Finish puts before the payload, not counting itself: the
    // list has 36 bytes (24 in hex), and the 9 bytes of the older sums make it 45 (2d).
    const struct
    {
        std::optional<TSyncOlder> Older;
        QByteArray Payload;
        const char* Length;
    } Cases[] = {
        {std::nullopt, List, "24 00 00 00"},
        {OlderValue, List + Older, "2d 00 00 00"},
    };
    for (const auto& Case : Cases) {
        const bool WithOlder = Case.Older.has_value();
        SCOPED_TRACE(WithOlder);
        TSyncAnswerWriter Writer(QStringLiteral("PC"));
        Writer.AddRow(Row);
        EXPECT_EQ(Writer.Rows(), 1);
        EXPECT_EQ(HexOf(Writer.Finish(Case.Older)), HexOf(Hex(Case.Length) + Case.Payload));

        // The reader gets the payload without its length prefix; taking that off is the work of
        // TSyncFrameReader.
        const TRead Back = Read(Case.Payload, WithOlder);
        EXPECT_EQ(Back.Answer.ComputerName, QStringLiteral("PC"));
        EXPECT_EQ(Back.Answer.Rows, 1);
        EXPECT_EQ(Back.Answer.Older, Case.Older);
        // The name has to arrive before the first row, so that a caller can still turn the
        // computer away.
        EXPECT_EQ(Back.Events, (QStringList{QStringLiteral("name PC"), QStringLiteral("row bob")}));
        ASSERT_EQ(Back.Rows.size(), 1u);
        const TSyncRow& R = Back.Rows[0];
        EXPECT_EQ(R.UserName, Row.UserName);
        EXPECT_EQ(R.Day, Row.Day);
        EXPECT_EQ(R.Hour, Row.Hour);
        EXPECT_EQ(R.DataIn, Row.DataIn);
        EXPECT_EQ(R.DataOut, Row.DataOut);
        EXPECT_EQ(R.Dialup, Row.Dialup);
    }

    // A computer the caller refuses by its name hands over no row.
    int RowsSeen = 0;
    EXPECT_THROW(ReadSyncAnswer(
                     List, false,
                     [](const QString&) { throw ESyncFormatError(QStringLiteral("no")); },
                     [&](const TSyncRow&) { ++RowsSeen; }),
                 ESyncFormatError);
    // List does contain a row, so zero here means that the exception from the name callback ended
    // the read in time.
    EXPECT_EQ(RowsSeen, 0);
}

TEST(SyncProtocol, ReaderTakesWhatAnyWriterMayChoose)
{
    const QString Short = QStringLiteral("bob");
    // The longest names, counted in UTF-16 units.
    const QString LongestAscii = Repeated("a", MaxSyncNameLength);
    // The limit applies to the decoded text, not to its bytes: each of these characters takes two
    // bytes of UTF-8, so the length passed below is twice MaxSyncNameLength.
    const QString LongestUtf8 = Repeated("é", MaxSyncNameLength);
    // Each emoji is two UTF-16 units, hence half as many of them reach the limit.
    const QString LongestUtf16 = Repeated("😀", MaxSyncNameLength / 2);
    // AppendSyncString would write "bob" with tag 06; the reader must not depend on that choice
    // and has to take the other three tags as well.
    const struct
    {
        const char* What;
        QByteArray User;
        QString Name;
    } Cases[] = {
        {"the name as a long string", Tagged(0x0C, "bob", 3), Short},
        {"the name as UTF-8", Tagged(0x14, "bob", 3), Short},
        {"the name as UTF-16", Tagged(0x12, Utf16(Short), 3), Short},
        {"the longest long string", Tagged(0x0C, LongestAscii.toLatin1(), MaxSyncNameLength),
         LongestAscii},
        {"the longest UTF-8", Tagged(0x14, LongestUtf8.toUtf8(), 2 * MaxSyncNameLength),
         LongestUtf8},
        {"the longest UTF-16", Tagged(0x12, Utf16(LongestUtf16), MaxSyncNameLength), LongestUtf16},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        const TRead Back = Read(OneRow(Case.User), false);
        ASSERT_EQ(Back.Rows.size(), 1u);
        EXPECT_EQ(Back.Rows[0].UserName, Case.Name);
    }

    // Integers in wider tags than they need.
    const TRead Wide = Read(OneRow(Bob, Hex("04 01 00 00 00  03 0d 00  "
                                            "13 05 00 00 00 00 00 00 00  "
                                            "04 06 00 00 00  03 07 00")),
                            false);
    ASSERT_EQ(Wide.Rows.size(), 1u);
    // The five values all differ, so two fields read in the wrong order would show.
    const TSyncRow& R = Wide.Rows[0];
    EXPECT_EQ(std::tuple(R.Day, R.Hour, R.DataIn, R.DataOut, R.Dialup),
              std::tuple(1, 13, qint64(5), qint64(6), 7));

    // No rows at all.
    EXPECT_EQ(Read(Head + Hex("00"), false).Answer.Rows, 0);
}

TEST(SyncProtocol, ReaderRefusesWhatBreaksTheFormat)
{
    // The literal 257 given as a length below must stay equal to MaxSyncNameLength + 1; otherwise
    // those cases could be refused for a length that does not match the data instead of for the
    // limit.
    const QByteArray Long257 = Repeated("a", MaxSyncNameLength + 1).toLatin1();
    const QByteArray Older = Hex("02 00 02 00 02 00");
    // The payloads are mostly a good row with one thing changed, so that the refusal can be laid
    // to that change. The 64-bit hour is 13, a fair value in a tag that is too wide; hour 18 in
    // hex is 24; the day 82 24 2d 00 is 2958466. The huge lengths test the arithmetic: 0x80000000
    // units doubled to bytes wrap to 0 in 32 bits, and 0xFFFFFFFF is -1 when taken as signed.
    const struct
    {
        const char* What;
        QByteArray Payload;
        bool WithOlder;
    } Cases[] = {
        {"nothing", QByteArray(), false},
        {"a wrong signature", "TPF1" + OneRow().mid(4), false},
        {"a short signature", "TPF", false},
        {"an unknown string tag", OneRow(Hex("07 03") + "bob"), false},
        {"no list after the name", "TPF0" + Hex("06 02") + "PC" + Hex("00"), false},
        {"no end of the list", OneRow().chopped(1), false},
        {"a truncated row", OneRow().chopped(2), false},
        {"a row cut inside its name", Head + Hex("06 03") + "bo", false},
        {"bytes after the list", OneRow(Bob, RowRest, Hex("00")), false},
        {"the older sums where none are asked for", OneRow(Bob, RowRest, Older), false},
        {"no older sums where they are asked for", OneRow(), true},
        {"two of the three older sums", OneRow(Bob, RowRest, Older.chopped(2)), true},
        {"bytes after the older sums", OneRow(Bob, RowRest, Older + Hex("00")), true},
        {"a negative older count", OneRow(Bob, RowRest, Hex("02 ff 02 00 02 00")), true},
        {"a 64-bit hour", OneRow(Bob, Hex("02 01  13 0d 00 00 00 00 00 00 00  02 05 02 06 02 00")),
         false},
        {"a 64-bit day", OneRow(Bob, Hex("13 01 00 00 00 00 00 00 00  02 0d 02 05 02 06 02 00")),
         false},
        {"64-bit dial-up seconds",
         OneRow(Bob, Hex("02 01 02 0d 02 05 02 06  13 00 00 00 00 00 00 00 00")), false},
        {"a string where a count should be", OneRow(Bob, Hex("02 01 02 0d 06 01 35 02 06 02 00")),
         false},
        {"hour 24", OneRow(Bob, Hex("02 01 02 18 02 05 02 06 02 00")), false},
        {"hour -1", OneRow(Bob, Hex("02 01 02 ff 02 05 02 06 02 00")), false},
        {"a negative day", OneRow(Bob, Hex("02 ff 02 0d 02 05 02 06 02 00")), false},
        {"a day after 9999", OneRow(Bob, Hex("04 82 24 2d 00 02 0d 02 05 02 06 02 00")), false},
        // Every width is signed.
        {"a negative received count", OneRow(Bob, Hex("02 01 02 0d 02 ff 02 06 02 00")), false},
        {"a negative 16-bit sent count", OneRow(Bob, Hex("02 01 02 0d 02 05 03 00 80 02 00")),
         false},
        {"a negative 32-bit sent count", OneRow(Bob, Hex("02 01 02 0d 02 05 04 00 00 00 80 02 00")),
         false},
        {"negative dial-up seconds", OneRow(Bob, Hex("02 01 02 0d 02 05 02 06 02 ff")), false},
        {"a negative 64-bit received count",
         OneRow(Bob, Hex("02 01 02 0d 13 ff ff ff ff ff ff ff ff 02 06 02 00")), false},
        {"a long string of 0xFFFFFFFF bytes", OneRow(Hex("0c ff ff ff ff") + "bob"), false},
        {"UTF-8 of 0xFFFFFFFF bytes", OneRow(Hex("14 ff ff ff ff") + "bob"), false},
        {"UTF-16 of 0xFFFFFFFF units", OneRow(Hex("12 ff ff ff ff") + "bob"), false},
        {"UTF-16 of 0x80000000 units", OneRow(Hex("12 00 00 00 80") + "bob"), false},
        {"a user name too long", OneRow(Tagged(0x0C, Long257, 257)), false},
        {"a UTF-8 user name too long",
         OneRow(Tagged(0x14, Repeated("é", MaxSyncNameLength + 1).toUtf8(),
                       2 * (MaxSyncNameLength + 1))),
         false},
        {"a computer name too long",
         "TPF0" + Tagged(0x12, Utf16(QString::fromLatin1(Long257)), 257) + Hex("01 00"), false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        // Some cases deliver the name and a whole row before the fault, so the reader has to
        // manage without callbacks. An exception of an unrelated type fails the case too.
        EXPECT_THROW(ReadSyncAnswer(Case.Payload, Case.WithOlder, nullptr, nullptr),
                     ESyncFormatError);
    }
}

TEST(SyncProtocol, Requests)
{
    // SyncRequest returns a complete message: the payload length, then the command as 32 bits,
    // lowest byte first. With scRowsFrom the starting hour follows, which makes the length 8.
    // 1'080'013 is 0x107acd and equals 45000 * 24 + 13.
    EXPECT_EQ(HexOf(SyncRequest(scWholeTable)), HexOf(Hex("04 00 00 00  00 00 00 00")));
    EXPECT_EQ(HexOf(SyncRequest(scRowsFrom, 1'080'013)),
              HexOf(Hex("08 00 00 00  01 00 00 00  cd 7a 10 00")));

    // These payloads come without the length prefix. Command 1 needs four more bytes, so three or
    // none are refused, as are unknown commands and fewer than four bytes in all. The parser
    // reports this by an empty result, not by an exception.
    const struct
    {
        const char* Payload;
        std::optional<TSyncCommand> Command;
        qint32 FromHour;
    } Cases[] = {
        {"00 00 00 00", scWholeTable, 0},
        {"01 00 00 00  cd 7a 10 00", scRowsFrom, 1'080'013},
        {"01 00 00 00  cd 7a 10", std::nullopt, 0},
        {"01 00 00 00", std::nullopt, 0},
        {"07 00 00 00", std::nullopt, 0},
        {"ff ff ff ff", std::nullopt, 0},
        {"00 00 00", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Payload);
        const std::optional<TSyncRequest> Request = ParseSyncRequest(Hex(Case.Payload));
        // Has to be an ASSERT: the lines below dereference Case.Command whenever a request was
        // parsed.
        ASSERT_EQ(Request.has_value(), Case.Command.has_value());
        if (Request) {
            EXPECT_EQ(Request->Command, *Case.Command);
            EXPECT_EQ(Request->FromHour, Case.FromHour);
        }
    }
}

TEST(SyncProtocol, Announcements)
{
    // The text has 53 characters and is filled up with "x" to 64. leftJustified does not shorten a
    // longer text, so the size is asserted next.
    const QString Name64 = QStringLiteral("workstation-in-the-upstairs-office-of-the-north-wing-")
                               .leftJustified(64, QLatin1Char('x'));
    ASSERT_EQ(Name64.size(), 64);
    // An announcement is just the name in UTF-16, low byte first, with no length, signature or
    // terminator.
    EXPECT_EQ(HexOf(SyncAnnouncement(QStringLiteral("PC"))), HexOf(Hex("50 00 43 00")));

    // Parsing does not refuse a datagram: an odd last byte is dropped, the name ends at the first
    // zero unit, and an empty name is the result when nothing comes before that.
    const struct
    {
        const char* What;
        QByteArray Datagram;
        QString Name;
    } Cases[] = {
        {"empty", QByteArray(), QString()},
        {"a name", Hex("50 00 43 00"), QStringLiteral("PC")},
        {"an odd byte count", Hex("50 00 43 00 41"), QStringLiteral("PC")},
        {"a zero inside", Hex("50 00 00 00 43 00"), QStringLiteral("P")},
        {"a zero first", Hex("00 00 50 00"), QString()},
        {"beyond the Latin letters", Hex("e5 65 2c 67 3d d8 00 de"), QString::fromUtf8("日本😀")},
        {"a name longer than 15 characters", SyncAnnouncement(Name64), Name64},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        EXPECT_EQ(ParseSyncAnnouncement(Case.Datagram), Case.Name);
    }
}

TEST(SyncProtocol, FrameReader)
{
    // The cap is checked on the length alone, before any of the payload.
    {
        // 65 in hex is 101, one more than the cap.
        TSyncFrameReader Reader(100);
        EXPECT_THROW(Reader.Add(Hex("65 00 00 00").constData(), 4), ESyncFormatError);
    }
    {
        // Taken as a signed number this length would be -1 and pass under any cap.
        TSyncFrameReader Reader(MaxSyncAnswerLength);
        EXPECT_THROW(Reader.Add(Hex("ff ff ff ff").constData(), 4), ESyncFormatError);
    }
    {
        TSyncFrameReader Reader(100);
        Reader.Add(Hex("64 00 00 00").constData(), 4);
        // 100 is exactly the cap and is accepted. With the length known, Missing counts the
        // payload still to come.
        EXPECT_EQ(Reader.Missing(), 100);
        EXPECT_FALSE(Reader.Complete());
    }

    // One byte at a time: complete with the last byte and not before.
    const QByteArray Payload = "TPF0" + Hex("06 02") + "PC" + Hex("01 00");
    const QByteArray Framed = SyncFrame(Payload);
    TSyncFrameReader Reader(MaxSyncAnswerLength);
    // Before the length is in, Missing can only ask for the four bytes of the length itself.
    EXPECT_EQ(Reader.Missing(), 4);
    for (qsizetype I = 0; I < Framed.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_FALSE(Reader.Complete());
        Reader.Add(Framed.constData() + I, 1);
        EXPECT_EQ(Reader.Received(), I + 1);
        // The message is 14 bytes, 4 of length and 10 of payload. After the third byte (I = 2) one
        // length byte is missing; after the fourth (I = 3) it jumps to 14 - 1 - 3 = 10, the whole
        // payload. Received counts the length bytes as well.
        EXPECT_EQ(Reader.Missing(), I < 3 ? 3 - I : Framed.size() - 1 - I);
    }
    EXPECT_TRUE(Reader.Complete());
    EXPECT_EQ(HexOf(Reader.Payload()), HexOf(Payload));
    // A reader serves one message; even a single byte after its end is refused.
    EXPECT_THROW(Reader.Add("x", 1), ESyncFormatError);

    // An empty payload is complete with its length; a second message in the
    // same stream is more than the first announced.
    TSyncFrameReader Empty(MaxSyncRequestLength);
    Empty.Add(Hex("00 00 00 00").constData(), 4);
    EXPECT_TRUE(Empty.Complete());
    EXPECT_EQ(Empty.Payload(), QByteArray());
    TSyncFrameReader Two(MaxSyncRequestLength);
    const QByteArray Requests = SyncRequest(scWholeTable) + SyncRequest(scWholeTable);
    // Both requests, 8 bytes each, arrive in one call, so the surplus must be noticed within Add
    // and not only on a call after completion.
    EXPECT_THROW(Two.Add(Requests.constData(), Requests.size()), ESyncFormatError);
}
