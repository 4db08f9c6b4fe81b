/*
 * Checks how mail is composed, how recipient and server settings are read, and how a send fails,
 * all without a mail server. Tests of composed mail pass FixedStamp to BuildMailMessage, so the
 * result is the same on each run and can be compared whole or taken apart with Lines and
 * Base64Body. The parsing tests run tables of inputs through one function each. The last two call
 * SendMailMessage: one expects a refusal before connecting, the other uses a loopback socket that
 * accepts and stays silent. The tests share only constants and helpers, so their order does not
 * matter.
 */
#include "TestUtil.h"

#include "core/Exceptions.h"
#include "reports/Mail.h"

#include <QRandomGenerator>
#include <QTimeZone>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Failure messages show bytes as text.
inline void PrintTo(const QByteArray& Bytes, std::ostream* Stream)
{
    *Stream << '"' << Bytes.toStdString() << '"';
}

namespace {

TMailStamp FixedStamp()
{
    TMailStamp Stamp;
    Stamp.ComputerName = QStringLiteral("pc1");
    Stamp.Date = QDateTime(QDate(2026, 3, 11), QTime(10, 30, 5), QTimeZone(3600));
    Stamp.Boundary = QStringLiteral("b0undary");
    Stamp.MessageID = QStringLiteral("m1");
    return Stamp;
}

// One item with a display name and one bare address, to show that To keeps the list as typed while
// the sender and the address list are reduced to addresses.
const QString TwoRecipients = QStringLiteral("Ann <ann@example.org>, bob@example.net");

// Expected texts are written with plain line ends and compared with CR LF.
QByteArray Crlf(const char* Text)
{
    // Every LF is replaced, so Text must not hold CR LF already: that would turn into CR CR LF.
    return QByteArray(Text).replace("\n", "\r\n");
}

// Splits at LF and drops one CR from each line, so a line lacking its CR passes unnoticed here;
// tests that care about line ends check them separately. A text that ends with a line end gives an
// empty last item.
QList<QByteArray> Lines(const QByteArray& Text)
{
    QList<QByteArray> Result = Text.split('\n');
    for (QByteArray& Line : Result)
        Line.chop(Line.endsWith('\r') ? 1 : 0);
    return Result;
}

// The Base64 lines of the part that follows the header line Marker, up to the
// empty line that ends them.
QList<QByteArray> Base64Body(const QByteArray& Text, const QByteArray& Marker)
{
    const QList<QByteArray> All = Lines(Text);
    // The marker has to equal a whole line, not just begin one. If it is absent the result is
    // empty, which ExpectCutAt76 reports as a failure.
    qsizetype I = All.indexOf(Marker);
    if (I < 0)
        return {};
    // The marker need not be the part's last header line, so the rest are skipped up to the empty
    // line that closes the headers.
    while (I < All.size() && !All[I].isEmpty())
        ++I;
    QList<QByteArray> Body;
    // The first step moves past that empty line. If the text ended within the headers, the index
    // is already beyond the end and nothing is collected.
    for (++I; I < All.size() && !All[I].isEmpty(); ++I)
        Body.append(All[I]);
    return Body;
}

// Every line 76 characters but the last, which is 1 to 76.
void ExpectCutAt76(const QList<QByteArray>& Body)
{
    // Guards the calls of last() below, which are undefined on an empty list. A fatal assertion
    // leaves only this helper; the calling test goes on.
    ASSERT_FALSE(Body.isEmpty());
    for (qsizetype I = 0; I + 1 < Body.size(); ++I)
        EXPECT_EQ(Body[I].size(), 76) << "line " << I;
    EXPECT_GE(Body.last().size(), 1);
    EXPECT_LE(Body.last().size(), 76);
}

// Without files there is no boundary: encoding and type stand in the main headers, and the body
// follows after a single empty line. Header order is part of the comparison, so moving a header in
// the writer breaks this test.
TEST(MailMessage, PlainTextMessageIsExact)
{
    const TMailText Mail =
        BuildMailMessage({QStringLiteral("Hello"), QStringLiteral("World")},
                         QStringLiteral("Report"), TwoRecipients, {}, false, FixedStamp());
    EXPECT_EQ(Mail.Sender, QStringLiteral("ann@example.org"));
    EXPECT_EQ(Mail.Addresses,
              QStringList({QStringLiteral("ann@example.org"), QStringLiteral("bob@example.net")}));
    EXPECT_EQ(Mail.Text, Crlf("Subject: =?utf-8?B?W3BjMV0gUmVwb3J0?=\n"
                              "Date: Wed, 11 Mar 2026 10:30:05 +0100\n"
                              "Message-ID: <m1@example.org>\n"
                              "To: Ann <ann@example.org>, bob@example.net\n"
                              "From: ann@example.org\n"
                              "MIME-Version: 1.0\n"
                              "Content-Transfer-Encoding: base64\n"
                              "Content-Type: text/plain; charset=utf-8\n"
                              "\n"
                              "SGVsbG8NCldvcmxkDQoNCnBjMQ==\n"
                              "\n"));
}

// With a file, the main headers name the boundary and each part brings its own encoding and type.
// The text part gives its type first and the attachment its encoding first; both orders are
// compared byte for byte. The file name stands in the type's name parameter, not in the
// disposition.
TEST(MailMessage, MixedMessageWithAttachmentIsExact)
{
    const TMailText Mail =
        BuildMailMessage({QStringLiteral("Hello"), QStringLiteral("World")},
                         QStringLiteral("Report"), QStringLiteral("ann@example.org"),
                         {TMailFile(QByteArray("a;b\r\n1;2\r\n"), QStringLiteral("usage.csv"),
                                    QStringLiteral("text/csv"))},
                         false, FixedStamp());
    EXPECT_EQ(Mail.Text, Crlf("Subject: =?utf-8?B?W3BjMV0gUmVwb3J0?=\n"
                              "Date: Wed, 11 Mar 2026 10:30:05 +0100\n"
                              "Message-ID: <m1@example.org>\n"
                              "To: ann@example.org\n"
                              "From: ann@example.org\n"
                              "MIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"b0undary\"\n"
                              "\n"
                              "--b0undary\n"
                              "Content-Type: text/plain; charset=utf-8\n"
                              "Content-Transfer-Encoding: base64\n"
                              "\n"
                              "SGVsbG8NCldvcmxkDQoNCnBjMQ==\n"
                              "\n"
                              "--b0undary\n"
                              "Content-Transfer-Encoding: base64\n"
                              "Content-Type: text/csv; name=\"usage.csv\"\n"
                              "Content-Disposition: attachment\n"
                              "\n"
                              "YTtiDQoxOzINCg==\n"
                              "\n"
                              "--b0undary--\n"));
}

// The alternative form differs from the mixed one in three ways checked here: the multipart type,
// the charset after the file name, and the lack of any disposition, since the HTML is another view
// of the text and not an attachment.
TEST(MailMessage, AlternativePartsCarryCharsetAndNoDisposition)
{
    const TMailText Mail =
        BuildMailMessage({QStringLiteral("See the report")}, QStringLiteral("Report"),
                         QStringLiteral("ann@example.org"),
                         {TMailFile(QByteArray("<p>1</p>"), QStringLiteral("Daily \"usage\".html"),
                                    QStringLiteral("text/html"))},
                         true, FixedStamp());
    const QList<QByteArray> All = Lines(Mail.Text);
    EXPECT_TRUE(All.contains("Content-Type: multipart/alternative; boundary=\"b0undary\""));
    // A quote in the name is escaped, so the parameter stays one quoted string.
    EXPECT_TRUE(
        All.contains("Content-Type: text/html; name=\"Daily \\\"usage\\\".html\"; charset=utf-8"));
    EXPECT_FALSE(Mail.Text.contains("Content-Disposition"));
    // One opening line for the text and one for the HTML. Whole lines are counted, so the closing
    // "--b0undary--" is not among them.
    EXPECT_EQ(All.count("--b0undary"), 2);
    EXPECT_TRUE(Mail.Text.endsWith("\r\n--b0undary--\r\n"));
}

// The text part and the attachments are cut into lines of 76 (the text part
// too: one endless Base64 line breaks servers' 998-character limit).
TEST(MailMessage, Base64BodiesAreCutIntoLinesOf76)
{
    // Forty lines with two- and three-byte characters, long enough to need many Base64 lines and
    // to show that cutting does not harm the UTF-8.
    QStringList Body;
    for (int I = 0; I < 40; ++I)
        Body.append(QStringLiteral("Zeile %1: Übertragung über 1 GB \u20ac").arg(I));
    QByteArray Bytes(1000, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated. 1000 bytes
    // make 334 groups of four, 1336 characters: 17 full lines of 76 and a last one of 44.
    QRandomGenerator Random(7);
    for (char& Byte : Bytes)
        Byte = static_cast<char>(Random.bounded(256));
    const TMailText Mail = BuildMailMessage(
        Body, QStringLiteral("Report"), QStringLiteral("ann@example.org"),
        {TMailFile(Bytes, QStringLiteral("data.bin"), QStringLiteral("application/octet-stream"))},
        false, FixedStamp());

    const QList<QByteArray> Text = Base64Body(Mail.Text, "Content-Type: text/plain; charset=utf-8");
    ExpectCutAt76(Text);
    // Joining the lines gives back one Base64 stream, which must decode to the body, an empty line
    // and the stamp's computer name.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(Text.join())),
              Body.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\npc1"));

    const QList<QByteArray> Data =
        Base64Body(Mail.Text, "Content-Type: application/octet-stream; name=\"data.bin\"");
    ExpectCutAt76(Data);
    EXPECT_EQ(QByteArray::fromBase64(Data.join()), Bytes);
    // Every line ends with CR LF.
    EXPECT_EQ(Mail.Text.count('\n'), Mail.Text.count("\r\n"));
}

// The computer name goes in front of the subject in brackets, and the whole is encoded as UTF-8. A
// short subject fits one encoded word; a long one is folded over several header lines.
TEST(MailMessage, SubjectIsUtf8EncodedWordsWithTheComputerName)
{
    const TMailText Short = BuildMailMessage({}, QStringLiteral("Über"), QStringLiteral("a@b.c"),
                                             {}, false, FixedStamp());
    EXPECT_TRUE(Short.Text.startsWith("Subject: =?utf-8?B?W3BjMV0gw5xiZXI=?=\r\nDate: "));

    // A long subject of two- to four-byte characters: words of whole
    // characters, none over the 75 characters an encoded word may have.
    QString Subject;
    // Each round adds 2 + 3 + 4 = 9 bytes, 270 in all, or 276 with "[pc1] ". A word of 75
    // characters has 63 left after its 12 of framing, which hold 60 Base64 characters or 45 bytes,
    // so at least seven words are needed. As the character widths differ, cutting at a fixed byte
    // count would split some of them.
    for (int I = 0; I < 30; ++I)
        Subject += QStringLiteral("Ü€\U0001F4C8");
    const TMailText Long =
        BuildMailMessage({}, Subject, QStringLiteral("a@b.c"), {}, false, FixedStamp());
    const QList<QByteArray> All = Lines(Long.Text);
    QByteArray Decoded;
    int Words = 0;
    // Follows the folded header: the first line, then each line that begins with a space. The next
    // header starts with a letter and ends the loop.
    for (qsizetype I = 0; I < All.size() && (I == 0 || All[I].startsWith(' ')); ++I) {
        // Takes off "Subject: ", nine characters, from the first line and the folding space from
        // the others.
        QByteArray Word = I == 0 ? All[I].mid(9) : All[I].mid(1);
        ASSERT_TRUE(Word.startsWith("=?utf-8?B?") && Word.endsWith("?=")) << Word.constData();
        EXPECT_LE(Word.size(), 75);
        // Ten characters of "=?utf-8?B?" in front and two of "?=" behind make the twelve taken
        // off.
        const QByteArray Part = QByteArray::fromBase64(Word.mid(10, Word.size() - 12));
        // Decoding puts a replacement character where a sequence is incomplete, so a word that
        // cuts a character does not come back as the same bytes.
        EXPECT_EQ(QString::fromUtf8(Part).toUtf8(), Part) << "a word splits a character";
        Decoded += Part;
        ++Words;
    }
    // Makes sure that the subject was really split; otherwise the check for cut characters would
    // have proved nothing.
    EXPECT_GT(Words, 1);
    // The parts are joined without spaces, as mail readers drop the white space between
    // neighbouring encoded words.
    EXPECT_EQ(QString::fromUtf8(Decoded), QStringLiteral("[pc1] ") + Subject);
}

TEST(MailMessage, RefusesFieldsThatWouldBreakHeaderLines)
{
    // Expected is a piece of the error text. CR LF, a lone LF and NUL are each refused in the
    // recipient list, and a list of nothing but commas and blanks counts as having no recipient.
    // The last row has no control character at all: a type with a parameter is refused because
    // only a bare MIME type is accepted.
    const struct
    {
        QString Recipients, FileName, MimeType, Expected;
    } Cases[] = {
        {QStringLiteral("a@b.c\r\nBcc: x@y.z"), {}, {}, QStringLiteral("recipient list")},
        {QStringLiteral("a@b.c\nx@y.z"), {}, {}, QStringLiteral("recipient list")},
        {QStringLiteral("a@b.c") + QChar(0) + QStringLiteral("x"),
         {},
         {},
         QStringLiteral("recipient list")},
        {QStringLiteral(" , ,"), {}, {}, QStringLiteral("No recipient")},
        {QStringLiteral("a@b.c"), QStringLiteral("r.csv\r\nX-Evil: 1"), QStringLiteral("text/csv"),
         QStringLiteral("file name")},
        {QStringLiteral("a@b.c"), QStringLiteral("r.csv"), QStringLiteral("text/csv\nX-Evil: 1"),
         QStringLiteral("type")},
        {QStringLiteral("a@b.c"), QStringLiteral("r.csv"), QStringLiteral("text/csv; x=\"y\""),
         QStringLiteral("not a MIME type")},
    };
    for (const auto& Case : Cases) {
        QList<TMailFile> Files;
        // Rows about recipients leave the file name empty and send no file, so nothing but the
        // list can cause the refusal.
        if (!Case.FileName.isEmpty())
            Files.append(TMailFile(QByteArray("x"), Case.FileName, Case.MimeType));
        try {
            BuildMailMessage({QStringLiteral("x")}, QStringLiteral("s"), Case.Recipients, Files,
                             false, FixedStamp());
            // Reached only when the call did not throw.
            ADD_FAILURE() << "accepted " << Case.Recipients.toStdString() << " / "
                          << Case.FileName.toStdString() << " / " << Case.MimeType.toStdString();
        } catch (const Exception& E) {
            // Checking the text shows that the intended field was refused and not another one.
            EXPECT_TRUE(E.Message().contains(Case.Expected)) << E.Message().toStdString();
        }
    }
}

// Splitting and reading an address are separate steps. SplitRecipients trims the items but keeps
// empty ones, so ",," yields an empty string in the list; BuildMailMessage is where they are
// dropped.
TEST(MailRecipients, SplitAtCommasOutsideQuotes)
{
    EXPECT_EQ(SplitRecipients(QStringLiteral("\"Doe, Ann\" <ann@x.org>, bob@y.org,,  c@z.org ")),
              QStringList({QStringLiteral("\"Doe, Ann\" <ann@x.org>"), QStringLiteral("bob@y.org"),
                           QString(), QStringLiteral("c@z.org")}));
    const struct
    {
        QString Item, Address;
    } Cases[] = {
        {QStringLiteral("\"Doe, Ann\" <ann@x.org>"), QStringLiteral("ann@x.org")},
        {QStringLiteral("Ann < ann@x.org >"), QStringLiteral("ann@x.org")},
        {QStringLiteral(" bob@y.org "), QStringLiteral("bob@y.org")},
        {QStringLiteral("<bob@y.org"), QStringLiteral("<bob@y.org")},
        {QString(), QString()},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(RecipientAddress(Case.Item), Case.Address) << Case.Item.toStdString();

    // Empty items are skipped; the first address sends.
    const TMailText Mail = BuildMailMessage({}, QStringLiteral("s"),
                                            QStringLiteral(", \"Doe, Ann\" <ann@x.org>,,b@y.org"),
                                            {}, false, FixedStamp());
    // The list starts with an empty item, so the sender is the first address found and not simply
    // the first item.
    EXPECT_EQ(Mail.Sender, QStringLiteral("ann@x.org"));
    EXPECT_EQ(Mail.Addresses,
              QStringList({QStringLiteral("ann@x.org"), QStringLiteral("b@y.org")}));
}

TEST(MailServer, HostAndPort)
{
    // A missing or empty port means 25, and blanks around host and port are dropped. Colons within
    // square brackets belong to an IPv6 address, and the brackets stay in Host: "[::1]:2525" gives
    // "[::1]" and 2525. A name with non-ASCII letters is turned into its ASCII form.
    const struct
    {
        QString Server, Host;
        int Port;
    } Good[] = {
        {QStringLiteral("mail.example.org"), QStringLiteral("mail.example.org"), 25},
        {QStringLiteral("mail.example.org:587"), QStringLiteral("mail.example.org"), 587},
        {QStringLiteral(" mail.example.org : 2525 "), QStringLiteral("mail.example.org"), 2525},
        {QStringLiteral("mail.example.org:"), QStringLiteral("mail.example.org"), 25},
        {QStringLiteral("127.0.0.1:465"), QStringLiteral("127.0.0.1"), 465},
        {QStringLiteral("[::1]:2525"), QStringLiteral("[::1]"), 2525},
        {QStringLiteral("[2001:db8::5]"), QStringLiteral("[2001:db8::5]"), 25},
        {QStringLiteral("bücher.example"), QStringLiteral("xn--bcher-kva.example"), 25},
    };
    for (const auto& Case : Good) {
        const TMailServer Server = ParseMailServer(Case.Server);
        EXPECT_EQ(Server.Host, Case.Host) << Case.Server.toStdString();
        EXPECT_EQ(Server.Port, Case.Port) << Case.Server.toStdString();
    }
    // Ports run from 1 to 65535, so 0 and 65536 are refused just outside either end. A trailing CR
    // LF is refused, not trimmed away like a blank. Brackets may hold only an IP address, and
    // nothing but a port may follow them.
    const QString Bad[] = {
        QString(),
        QStringLiteral(":25"),
        QStringLiteral("mail.example.org:smtp"),
        QStringLiteral("mail.example.org:0"),
        QStringLiteral("mail.example.org:65536"),
        QStringLiteral("mail.example.org:25:26"),
        QStringLiteral("mail example.org"),
        QStringLiteral("mail.example.org/x"),
        QStringLiteral("user@mail.example.org"),
        QStringLiteral("mail.example.org\r\n"),
        QStringLiteral("mail.example.org") + QChar(0),
        QStringLiteral("[::1"),
        QStringLiteral("[mail.example.org]:25"),
        QStringLiteral("[::1]x"),
    };
    for (const QString& Server : Bad)
        EXPECT_THROW(ParseMailServer(Server), Exception) << Server.toStdString();
}

// Choosing TLS puts in 465; STARTTLS and the regular connection both put in 25. Whatever port was
// there is replaced, even 587.
TEST(MailServer, ChoosingAConnectionSetsThePortInTheServerBox)
{
    // The text may be half typed, so it is not validated: "host:1:2" is cut at its first colon,
    // and an empty box gives ":465". Only a bracketed address keeps its colons.
    const struct
    {
        QString Server;
        TSMTPConnection Connection;
        QString Expected;
    } Cases[] = {
        {QStringLiteral("mail.example.org:25"), scTLS, QStringLiteral("mail.example.org:465")},
        {QStringLiteral("mail.example.org"), scTLS, QStringLiteral("mail.example.org:465")},
        {QStringLiteral("mail.example.org:465"), scStartTLS, QStringLiteral("mail.example.org:25")},
        {QStringLiteral("mail.example.org:587"), scRegular, QStringLiteral("mail.example.org:25")},
        {QStringLiteral("host:1:2"), scRegular, QStringLiteral("host:25")},
        {QStringLiteral("[::1]:25"), scTLS, QStringLiteral("[::1]:465")},
        {QStringLiteral("[fd00::5]"), scStartTLS, QStringLiteral("[fd00::5]:25")},
        {QString(), scTLS, QStringLiteral(":465")},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ServerWithConnectionPort(Case.Server, Case.Connection), Case.Expected)
            << Case.Server.toStdString();
}

// Settings that would smuggle a command into the SMTP dialogue are refused
// before any connection; the error names the field and never the password.
TEST(MailSend, RefusesUnsafeSettingsBeforeConnecting)
{
    const QString Password = QStringLiteral("s3cret-Pa55");
    // Each row spoils one field and leaves the others usable, so Expected tells which check
    // refused it. Names under .invalid are reserved and never resolve, so if a check were missing
    // the send would still fail, but with an error that lacks the expected words.
    const struct
    {
        QString Recipients, Server, UserName, Password, Expected;
    } Cases[] = {
        {QStringLiteral("a@b.c"), QStringLiteral("mail.invalid\r\nQUIT"), QStringLiteral("u"),
         Password, QStringLiteral("SMTP server")},
        {QStringLiteral("a@b.c"), QStringLiteral("mail.invalid"), QStringLiteral("u\nAUTH x"),
         Password, QStringLiteral("user name")},
        {QStringLiteral("a@b.c"), QStringLiteral("mail.invalid"),
         QStringLiteral("u") + QChar(0) + QStringLiteral("v"), Password,
         QStringLiteral("user name")},
        {QStringLiteral("a@b.c\r\nRCPT TO:<x@y.z>"), QStringLiteral("mail.invalid"),
         QStringLiteral("u"), Password, QStringLiteral("recipient list")},
        {QStringLiteral("a@b.c"), QStringLiteral("mail.invalid:99999"), QStringLiteral("u"),
         Password, QStringLiteral("port")},
        {QStringLiteral("a@b.c"), QStringLiteral("mail.invalid"), QStringLiteral("u"),
         Password + QChar(0), QStringLiteral("NUL")},
    };
    for (const auto& Case : Cases) {
        QString Error;
        EXPECT_FALSE(SendMailMessage({QStringLiteral("x")}, QStringLiteral("s"), Case.Recipients,
                                     Case.Server, Case.UserName, Case.Password, scStartTLS, {},
                                     false, TMailTransport(), &Error));
        EXPECT_TRUE(Error.contains(Case.Expected)) << Error.toStdString();
        // Compares with the plain password, which the last row's value contains as well, so a
        // message quoting that value would be caught too.
        EXPECT_FALSE(Error.contains(Password)) << Error.toStdString();
    }
}

// A server that takes the connection and never says a word: the send ends
// with the transfer's time-out instead of hanging its thread.
TEST(MailSend, SilentServerEndsAtTheTimeOut)
{
    // A plain listening socket stands in for the server. It is never accepted from, read or
    // written.
    const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Listener, 0);
    // Zeroing leaves the port at 0, which asks the kernel for any free one, so the test cannot
    // clash with a service already running.
    sockaddr_in Address = {};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(listen(Listener, 4), 0); // the kernel completes the connection; nobody answers
    // Reads back the port that was assigned; the server setting below is built from it.
    ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);

    TMailTransport Transport;
    // Short, to keep the test quick. The connection itself succeeds, so what runs out is the wait
    // for the greeting, since in SMTP the server speaks first.
    Transport.TimeoutMs = 1500;
    QString Error;
    EXPECT_FALSE(SendMailMessage({QStringLiteral("x")}, QStringLiteral("s"),
                                 QStringLiteral("a@example.org"),
                                 QStringLiteral("127.0.0.1:%1").arg(ntohs(Address.sin_port)),
                                 QString(), QString(), scRegular, {}, false, Transport, &Error));
    // Tells a time-out from other failures, such as a refused connection, which would also make
    // the send return false.
    EXPECT_TRUE(Error.contains(QStringLiteral("Timeout"), Qt::CaseInsensitive))
        << Error.toStdString();
    // Closed only after the send: without a listener the connection would be refused at once and
    // no time-out would be tested.
    close(Listener);
}

} // namespace
