/*
 * Builds an e-mail as one block of text and hands it to an SMTP server through libcurl.
 * SendMailMessage joins the two halves: BuildMailMessage turns body, subject, recipients and
 * attachments into a TMailText, and SendMailText checks the server and the addresses and transmits
 * it. Helpers throw an Exception on bad input, which the two send functions turn into false and an
 * error text. The computer name, date and identifiers come in through TMailStamp, so the building
 * itself reads neither clock nor random source.
 */
#include "reports/Mail.h"

#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "reports/Curl.h"

#include <QLocale>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace {

const QByteArray LineBreak("\r\n");

// Base64 bodies are cut into lines of this length (RFC 2045).
constexpr qsizetype Base64LineLength = 76;

// UTF-8 bytes per encoded word of the subject: 39 bytes are 52 Base64
// characters, which keeps each word well under the 75 that RFC 2047 allows.
constexpr qsizetype SubjectWordBytes = 39;

bool HasLineBreakOrNul(const QString& Text)
{
    return Text.contains(QLatin1Char('\r')) || Text.contains(QLatin1Char('\n')) ||
           Text.contains(QChar(0));
}

// A header field made of caller data must stay one line: a line break would
// start a header (or an SMTP command) of the caller's choosing.
void RefuseLineBreaks(const QString& Text, const char* What)
{
    if (HasLineBreakOrNul(Text))
        throw Exception(QStringLiteral("The %1 contains a line break or a NUL character")
                            .arg(QLatin1String(What)));
}

// Every line, the last one too, ends with a line break; empty data gives no line at all. For 100
// bytes the Base64 text has 136 characters, cut into lines of 76 and 60, and the reserved size is
// 136 + 2 + 2 = 140, just what the result takes.
QByteArray Base64Lines(const QByteArray& Data)
{
    const QByteArray Encoded = Data.toBase64();
    QByteArray Lines;
    Lines.reserve(Encoded.size() + Encoded.size() / Base64LineLength * 2 + 2);
    for (qsizetype At = 0; At < Encoded.size(); At += Base64LineLength)
        Lines += Encoded.mid(At, Base64LineLength) + LineBreak;
    return Lines;
}

// "=?utf-8?B?...?=" words, each whole UTF-8 characters, folded onto
// continuation lines; a short subject is the one word.
QByteArray EncodedWords(const QString& Text)
{
    const QByteArray Utf8 = Text.toUtf8();
    QByteArray Words;
    qsizetype At = 0;
    // The body runs once even for an empty text, which gives one empty encoded word instead of an
    // empty header.
    do {
        // If a two-byte character sits at bytes 38 and 39, End starts at 39, finds a continuation
        // byte there and moves to 38; the first word then takes 38 bytes and the next one starts
        // with the whole character. End stays above At, so each pass makes progress.
        qsizetype End = std::min(At + SubjectWordBytes, Utf8.size());
        // Back up to the start of a character: continuation bytes are 10xxxxxx.
        while (End < Utf8.size() && End > At + 1 && (static_cast<uchar>(Utf8[End]) & 0xC0) == 0x80)
            --End;
        // The space at the start of the new line marks it as a continuation of the header. Readers
        // drop white space between neighbouring encoded words, so none appears in the subject.
        if (!Words.isEmpty())
            Words += LineBreak + ' ';
        Words += "=?utf-8?B?" + Utf8.mid(At, End - At).toBase64() + "?=";
        At = End;
    } while (At < Utf8.size());
    return Words;
}

// RFC 5322 date with English names, whatever the locale.
QByteArray MailDate(const QDateTime& Date)
{
    const int Offset = Date.offsetFromUtc() / 60;
    // The sign is written separately, because division and remainder of a negative offset would
    // both be negative. An offset of -12600 seconds is -210 minutes, and 210 gives 3 and 30, so
    // the text ends in -0330.
    const int Minutes = std::abs(Offset);
    return QLocale::c().toString(Date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")).toLatin1() +
           (Offset < 0 ? '-' : '+') + QByteArray::number(Minutes / 60).rightJustified(2, '0') +
           QByteArray::number(Minutes % 60).rightJustified(2, '0');
}

// The file name as a quoted-string of a Content-Type parameter; a name that
// is not plain ASCII goes in as an encoded word, which mail programs read
// there too.
QByteArray QuotedFileName(const QString& FileName)
{
    RefuseLineBreaks(FileName, "attachment's file name");
    bool Ascii = true;
    for (const QChar C : FileName)
        Ascii = Ascii && C.unicode() >= 0x20 && C.unicode() < 0x7F;
    QByteArray Name;
    if (Ascii) {
        Name = FileName.toLatin1();
        // Backslashes have to be doubled first. In the other order the backslash put before a
        // quote would be doubled as well, and the quote would end the string early.
        Name.replace('\\', "\\\\").replace('"', "\\\"");
    } else {
        Name = "=?utf-8?B?" + FileName.toUtf8().toBase64() + "?=";
    }
    return '"' + Name + '"';
}

QByteArray CheckedMimeType(const QString& MimeType)
{
    // This check is needed beside the pattern, because $ also matches just before a final newline.
    // The pattern takes a bare type and subtype; parameters are refused, since the semicolon and
    // the space are not in its set.
    RefuseLineBreaks(MimeType, "attachment's type");
    static const QRegularExpression Valid(
        QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    if (!Valid.match(MimeType).hasMatch())
        throw Exception(
            QStringLiteral("The attachment's type \"%1\" is not a MIME type").arg(MimeType));
    return MimeType.toLatin1();
}

struct TUpload
{
    const QByteArray* Text;
    qsizetype At = 0;
};

// Hands libcurl the next piece of the text and moves At along. With room for 65536 bytes, a text
// of 100000 goes out as 65536 and then 34464; after that the result is 0, which libcurl takes as
// the end of the upload.
size_t ReadUpload(char* Buffer, size_t Size, size_t Count, void* User)
{
    auto* Upload = static_cast<TUpload*>(User);
    const size_t Left = static_cast<size_t>(Upload->Text->size() - Upload->At);
    const size_t Length = std::min(Size * Count, Left);
    std::memcpy(Buffer, Upload->Text->constData() + Upload->At, Length);
    Upload->At += static_cast<qsizetype>(Length);
    return Length;
}

// Overwrites a copy of the password before its memory is given back.
struct TWipedBytes
{
    // This must be the only holder of the bytes: begin() on a shared QByteArray detaches first,
    // and the fill would then reach the new copy and not the shared one. SendMailText fills it
    // straight from toUtf8().
    QByteArray Bytes;
    ~TWipedBytes()
    {
        if (!Bytes.isEmpty())
            std::fill(Bytes.begin(), Bytes.end(), '\0');
    }
};

} // namespace

// Splits at commas outside double quotes, so "Sales, North" <s>, t gives two items and not three.
// The quotes stay in the item. Two commas in a row give an empty item, which BuildMailMessage
// passes over; a quote left open makes the rest one item.
QStringList SplitRecipients(const QString& Recipients)
{
    QStringList Items;
    QString Item;
    bool Quoted = false;
    for (const QChar C : Recipients) {
        if (C == QLatin1Char('"'))
            Quoted = !Quoted;
        if (C == QLatin1Char(',') && !Quoted) {
            Items.append(Item.trimmed());
            Item.clear();
        } else {
            Item += C;
        }
    }
    Items.append(Item.trimmed());
    return Items;
}

QString RecipientAddress(const QString& Item)
{
    // The last bracket is used because a quoted display name may hold one too: "a<b" <c> gives c.
    // Without a closing bracket the whole item is taken as the address.
    const qsizetype Open = Item.lastIndexOf(QLatin1Char('<'));
    if (Open >= 0) {
        const qsizetype Close = Item.indexOf(QLatin1Char('>'), Open + 1);
        if (Close > Open)
            return Item.mid(Open + 1, Close - Open - 1).trimmed();
    }
    return Item.trimmed();
}

TMailServer ParseMailServer(const QString& Server)
{
    RefuseLineBreaks(Server, "SMTP server");
    QString Host = Server.trimmed();
    QString Port;
    if (Host.startsWith(QLatin1Char('['))) {
        // An IPv6 address holds colons of its own.
        const qsizetype Close = Host.indexOf(QLatin1Char(']'));
        if (Close < 0)
            throw Exception(
                QStringLiteral("The SMTP server \"%1\" lacks the \"]\" after its address")
                    .arg(Server));
        const QString Rest = Host.mid(Close + 1).trimmed();
        if (!Rest.isEmpty() && !Rest.startsWith(QLatin1Char(':')))
            throw Exception(
                QStringLiteral("The SMTP server \"%1\" is not a host name").arg(Server));
        // Dropping the first character removes the colon. With nothing after the bracket this
        // stays empty, and the port keeps its default.
        Port = Rest.mid(1).trimmed();
        // The brackets stay in the host because the URL needs them around an IPv6 address; they
        // come off only for inet_pton.
        Host = Host.left(Close + 1);
        in6_addr Address;
        if (inet_pton(AF_INET6, Host.mid(1, Host.size() - 2).toLatin1().constData(), &Address) != 1)
            throw Exception(
                QStringLiteral("The SMTP server \"%1\" is not a host name").arg(Server));
    } else {
        const qsizetype Colon = Host.indexOf(QLatin1Char(':'));
        if (Colon >= 0) {
            Port = Host.mid(Colon + 1).trimmed();
            Host = Host.left(Colon).trimmed();
        }
        if (Host.isEmpty())
            throw Exception(QStringLiteral("No SMTP server is given"));
        // An international name goes to the resolver in its ASCII form; what
        // is left must be a plain host name, so nothing in it can change the
        // meaning of the URL it is put in.
        const QString Ace = QString::fromLatin1(QUrl::toAce(Host));
        // The pattern wants at least one character, so it also refuses the empty result that toAce
        // gives for a name it cannot convert.
        static const QRegularExpression Valid(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (!Valid.match(Ace).hasMatch())
            throw Exception(
                QStringLiteral("The SMTP server \"%1\" is not a host name").arg(Server));
        Host = Ace;
    }
    TMailServer Result;
    Result.Host = Host;
    if (!Port.isEmpty()) {
        bool Ok = false;
        const int Number = Port.toInt(&Ok, 10);
        if (!Ok || Number < 1 || Number > 65535)
            throw Exception(
                QStringLiteral("The port \"%1\" of the SMTP server is not a number from 1 to 65535")
                    .arg(Port));
        Result.Port = Number;
    }
    return Result;
}

// Replaces the port in the text, or adds one: with scTLS both mail and mail:2525 become mail:465.
// The other connection types get 25. This only edits the string; ParseMailServer does the
// checking.
QString ServerWithConnectionPort(const QString& Server, TSMTPConnection Connection)
{
    const QString Port = Connection == scTLS ? QStringLiteral("465") : QStringLiteral("25");
    // An IPv6 address in brackets has colons of its own: the port's comes
    // after the closing bracket.
    const qsizetype Close =
        Server.startsWith(QLatin1Char('[')) ? Server.indexOf(QLatin1Char(']')) : -1;
    // A start of -1 would make indexOf search from the last character, so without a bracket the
    // search begins at 0.
    const qsizetype Colon = Server.indexOf(QLatin1Char(':'), std::max<qsizetype>(Close, 0));
    if (Colon < 0)
        return Server + QLatin1Char(':') + Port;
    return Server.left(Colon + 1) + Port;
}

TMailStamp TMailStamp::Current()
{
    TMailStamp Stamp;
    Stamp.ComputerName = LocalComputerName();
    Stamp.Date = CurrentClock().Now();
    // The hyphens in this text matter: Base64 has none, so an encoded part cannot contain a line
    // that looks like a boundary.
    Stamp.Boundary = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Stamp.MessageID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return Stamp;
}

TMailText BuildMailMessage(const QStringList& Body, const QString& Subject,
                           const QString& Recipients, const QList<TMailFile>& Attachments,
                           bool Alternative, const TMailStamp& Stamp)
{
    RefuseLineBreaks(Recipients, "recipient list");
    TMailText Mail;
    for (const QString& Item : SplitRecipients(Recipients)) {
        const QString Address = RecipientAddress(Item);
        if (!Address.isEmpty())
            Mail.Addresses.append(Address);
    }
    if (Mail.Addresses.isEmpty())
        throw Exception(QStringLiteral("No recipient address is given"));
    // There is no separate sender setting: the first recipient is also the sender, both in the
    // From header and in the envelope that SendMailText declares.
    Mail.Sender = Mail.Addresses.first();

    const QByteArray Boundary = Stamp.Boundary.toLatin1();
    // The identifier's right side is the sender's domain when that is a plain
    // host name; anything else could break the header.
    QByteArray Domain = QUrl::toAce(Mail.Sender.section(QLatin1Char('@'), -1));
    static const QRegularExpression HostName(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!Mail.Sender.contains(QLatin1Char('@')) ||
        !HostName.match(QString::fromLatin1(Domain)).hasMatch())
        Domain = "localhost";
    QByteArray& Text = Mail.Text;
    Text +=
        "Subject: " +
        EncodedWords(QStringLiteral("[") + Stamp.ComputerName + QStringLiteral("] ") + Subject) +
        LineBreak;
    Text += "Date: " + MailDate(Stamp.Date) + LineBreak;
    Text += "Message-ID: <" + Stamp.MessageID.toLatin1() + '@' + Domain + '>' + LineBreak;
    Text += "To: " + Recipients.toUtf8() + LineBreak;
    Text += "From: " + Mail.Sender.toUtf8() + LineBreak;
    Text += "MIME-Version: 1.0" + LineBreak;
    // Check every attachment before any text is built, so a bad one fails
    // the message whole.
    QList<QByteArray> Types, Names;
    for (const TMailFile& File : Attachments) {
        Types.append(CheckedMimeType(File.MimeType()));
        Names.append(QuotedFileName(File.FileName()));
    }
    // Without attachments the message is a single part, and these headers describe the body
    // itself. With them the top headers only name the boundary, and the body gets its own part
    // headers after the blank line.
    if (Attachments.isEmpty()) {
        Text += "Content-Transfer-Encoding: base64" + LineBreak;
        Text += "Content-Type: text/plain; charset=utf-8" + LineBreak;
    } else {
        // In multipart/alternative a reader shows the last part it can display, so an HTML report
        // placed after the plain text is shown instead of it. With multipart/mixed the text is
        // shown and the files are offered beside it.
        Text += QByteArray(Alternative ? "Content-Type: multipart/alternative; boundary="
                                       : "Content-Type: multipart/mixed; boundary=") +
                '"' + Boundary + '"' + LineBreak;
    }
    Text += LineBreak;

    if (!Attachments.isEmpty()) {
        Text += "--" + Boundary + LineBreak;
        Text += "Content-Type: text/plain; charset=utf-8" + LineBreak;
        Text += "Content-Transfer-Encoding: base64" + LineBreak;
        Text += LineBreak;
    }
    QString Plain;
    for (const QString& Line : Body)
        Plain += Line + QStringLiteral("\r\n");
    Plain += QStringLiteral("\r\n") + Stamp.ComputerName;
    Text += Base64Lines(Plain.toUtf8());
    Text += LineBreak;

    for (qsizetype I = 0; I < Attachments.size(); ++I) {
        Text += "--" + Boundary + LineBreak;
        Text += "Content-Transfer-Encoding: base64" + LineBreak;
        if (Alternative) {
            Text +=
                "Content-Type: " + Types[I] + "; name=" + Names[I] + "; charset=utf-8" + LineBreak;
        } else {
            Text += "Content-Type: " + Types[I] + "; name=" + Names[I] + LineBreak;
            Text += "Content-Disposition: attachment" + LineBreak;
        }
        Text += LineBreak;
        Text += Base64Lines(Attachments[I].Stream());
        Text += LineBreak;
    }
    // The two hyphens after the boundary tell the reader that no further part follows.
    if (!Attachments.isEmpty())
        Text += "--" + Boundary + "--" + LineBreak;
    return Mail;
}

namespace {
// libcurl calls this about once a second and at every step of the transfer.
int CancelTransfer(void* Flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A result other than 0 makes libcurl abort the transfer, so a cancelled send ends in
    // SendMailText as a failure with an error text.
    return static_cast<const std::atomic<bool>*>(Flag)->load() ? 1 : 0;
}
} // namespace

bool SendMailText(const TMailText& Mail, const QString& Server, const QString& UserName,
                  const QString& Password, TSMTPConnection Connection,
                  const TMailTransport& Transport, QString* ErrorText)
{
    auto Fail = [ErrorText](const QString& Why) {
        if (ErrorText)
            *ErrorText = Why;
        return false;
    };
    TMailServer Where;
    try {
        Where = ParseMailServer(Server);
        // These texts end up in the SMTP dialogue, and Mail is taken as given, so its addresses
        // are checked here as well as in BuildMailMessage.
        RefuseLineBreaks(UserName, "user name");
        RefuseLineBreaks(Mail.Sender, "sender address");
        for (const QString& Address : Mail.Addresses)
            RefuseLineBreaks(Address, "recipient address");
    } catch (const Exception& E) {
        return Fail(E.Message());
    }
    // libcurl takes the password as a C string: a NUL would cut it short.
    if (Password.contains(QChar(0)))
        return Fail(QStringLiteral("The password contains a NUL character"));
    if (Mail.Addresses.isEmpty())
        return Fail(QStringLiteral("No recipient address is given"));
    if (Connection != scRegular && Connection != scStartTLS && Connection != scTLS)
        return Fail(QStringLiteral("The connection type %1 is not known").arg(int(Connection)));

    InitCurl();
    const std::unique_ptr<CURL, TCurlCleanup> Curl(curl_easy_init());
    if (!Curl)
        return Fail(QStringLiteral("The mail library cannot be started"));
    CURL* const H = Curl.get();

    const QByteArray Url = (Connection == scTLS ? QByteArray("smtps://") : QByteArray("smtp://")) +
                           Where.Host.toLatin1() + ':' + QByteArray::number(Where.Port);
    const QByteArray From = '<' + Mail.Sender.toUtf8() + '>';
    std::unique_ptr<curl_slist, TSlistCleanup> Recipients;
    for (const QString& Address : Mail.Addresses) {
        // Append returns the head of the list, which is the same node as before once the list has
        // one. The old pointer must therefore be released before the reset, or the list would be
        // freed while in use. On failure the old list is still owned and is freed on return.
        curl_slist* Next =
            curl_slist_append(Recipients.get(), ('<' + Address.toUtf8() + '>').constData());
        if (!Next)
            return Fail(QStringLiteral("Out of memory"));
        (void)Recipients.release();
        Recipients.reset(Next);
    }
    const QByteArray User = UserName.toUtf8();
    TWipedBytes Secret{Password.toUtf8()};
    const QByteArray CAFile = Transport.CAFile.toLocal8Bit();
    TUpload Upload{&Mail.Text};
    char CurlError[CURL_ERROR_SIZE] = {};

    CURLcode Code = CURLE_OK;
    // The first refused option is kept in Code and the later ones are skipped, so the one check
    // after the last Set covers them all. curl_easy_setopt is variadic and converts nothing, which
    // is why numbers are passed as long or curl_off_t.
    auto Set = [&Code, H](CURLoption Option, auto Value) {
        if (Code == CURLE_OK)
            Code = curl_easy_setopt(H, Option, Value);
    };
    Set(CURLOPT_ERRORBUFFER, CurlError);
    Set(CURLOPT_URL, Url.constData());
    Set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Sends run on worker threads, where libcurl's signal-based timeouts must not be used.
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_CONNECTTIMEOUT_MS, Transport.ConnectTimeoutMs);
    Set(CURLOPT_TIMEOUT_MS, Transport.TimeoutMs);
    // STARTTLS is demanded, not tried: without it the log-on would go out in
    // clear, so a server that does not offer it ends the send first.
    Set(CURLOPT_USE_SSL,
        static_cast<long>(Connection == scRegular ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    Set(CURLOPT_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CAFile.isEmpty())
        Set(CURLOPT_CAINFO, CAFile.constData());
    if (!User.isEmpty()) {
        Set(CURLOPT_USERNAME, User.constData());
        Set(CURLOPT_PASSWORD, Secret.Bytes.constData());
    }
    Set(CURLOPT_MAIL_FROM, From.constData());
    Set(CURLOPT_MAIL_RCPT, Recipients.get());
    Set(CURLOPT_UPLOAD, 1L);
    Set(CURLOPT_READFUNCTION, &ReadUpload);
    Set(CURLOPT_READDATA, &Upload);
    if (Transport.Cancel) {
        Set(CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(&CancelTransfer));
        Set(CURLOPT_XFERINFODATA,
            static_cast<void*>(const_cast<std::atomic<bool>*>(Transport.Cancel)));
        // Progress calls are off by default, so without this CancelTransfer would not be called.
        Set(CURLOPT_NOPROGRESS, 0L);
    }
    // Declares the size with the sender where the server takes SIZE.
    Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Mail.Text.size()));
    if (Code != CURLE_OK)
        return Fail(QStringLiteral("The mail library refused an option: %1")
                        .arg(QString::fromUtf8(curl_easy_strerror(Code))));

    Code = curl_easy_perform(H);
    if (Code != CURLE_OK) {
        // libcurl's texts name the host and the step, never the password.
        QString Why = QString::fromUtf8(curl_easy_strerror(Code));
        if (CurlError[0] != '\0')
            Why += QStringLiteral(": ") + QString::fromUtf8(CurlError);
        return Fail(QStringLiteral("Sending the e-mail through %1:%2 failed (%3)")
                        .arg(Where.Host, QString::number(Where.Port), Why));
    }
    return true;
}

bool SendMailMessage(const QStringList& Body, const QString& Subject, const QString& Recipients,
                     const QString& Server, const QString& UserName, const QString& Password,
                     TSMTPConnection Connection, const QList<TMailFile>& Attachments,
                     bool Alternative, const TMailTransport& Transport, QString* ErrorText)
{
    TMailText Mail;
    try {
        Mail = BuildMailMessage(Body, Subject, Recipients, Attachments, Alternative,
                                TMailStamp::Current());
    } catch (const Exception& E) {
        if (ErrorText)
            *ErrorText = E.Message();
        return false;
    }
    // Outside the try block because SendMailText catches its own exceptions and fills ErrorText
    // itself.
    return SendMailText(Mail, Server, UserName, Password, Connection, Transport, ErrorText);
}
