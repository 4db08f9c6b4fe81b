#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

// Mail for the scheduled reports, the quota warning and the traffic
// notification: one composer, SendMailMessage, over libcurl's SMTP client.
// The message text is built here (headers, MIME parts, Base64 bodies) and
// handed to libcurl as it stands; libcurl does the connection, TLS, log-on,
// envelope and data.

// How the connection to the SMTP server is secured (setting EmailConnection).
enum TSMTPConnection : int
{
    scRegular = 0,  // plain
    scStartTLS = 1, // plain, then STARTTLS before logging on; required
    scTLS = 2,      // TLS from the first byte
};

// One attachment: its bytes, the file name the recipient sees, its MIME type.
class TMailFile final
{
public:
    TMailFile(QByteArray Stream, QString FileName, QString MimeType)
        : FStream(std::move(Stream)), FFileName(std::move(FileName)), FMimeType(std::move(MimeType))
    {
    }
    const QByteArray& Stream() const { return FStream; }
    const QString& FileName() const { return FFileName; }
    const QString& MimeType() const { return FMimeType; }

private:
    QByteArray FStream;
    QString FFileName;
    QString FMimeType; // "text/html", "text/csv", ...
};

// The items of a recipient list: split at commas outside double quotes, each
// trimmed; empty items are kept (callers skip them).
QStringList SplitRecipients(const QString& Recipients);

// The address of one recipient item: the text between "<" and ">" when
// present, else the whole item; trimmed.
QString RecipientAddress(const QString& Item);

// Where the mail goes. Server is a host, optionally followed by ":" and a
// port (25 when there is none); an IPv6 address is written in brackets
// ("[::1]:25"). Raises Exception with a clear text when the server is empty,
// holds a line break or NUL, is not a host name, or the port is not a number
// from 1 to 65535.
struct TMailServer
{
    QString Host; // as it goes into the URL: ASCII, an IPv6 address in brackets
    int Port = 25;
};
TMailServer ParseMailServer(const QString& Server);

// The server box after choosing a connection in the e-mail settings: port
// 465 for implicit TLS, 25 otherwise, appended after ":" when the box has
// none, else replacing everything after the first ":".
QString ServerWithConnectionPort(const QString& Server, TSMTPConnection Connection);

// What varies from one message to the next; fixed by tests so the text can
// be checked byte for byte.
struct TMailStamp
{
    QString ComputerName; // put in the subject and under the text
    QDateTime Date;
    QString Boundary;  // of the multipart body
    QString MessageID; // without the angle brackets
    // This computer's name, the current time, a new GUID as the boundary and
    // another one in the message identifier.
    static TMailStamp Current();
};

// A message ready for the server.
struct TMailText
{
    QString Sender;        // the first recipient's address
    QStringList Addresses; // every non-empty recipient address, in list order
    QByteArray Text;       // headers and body, CR LF line ends
};

// Builds the message. Without attachments it is a Base64 text/plain message;
// with them a multipart/alternative (Alternative set: the attachments are
// alternative forms of the text, an HTML report for instance) or a
// multipart/mixed message. Every Base64 body is cut into lines of 76
// characters. Raises Exception, with a text that names the field, when the
// recipients hold a line break or NUL or name no address, or an attachment's
// file name or type would break its header line.
TMailText BuildMailMessage(const QStringList& Body, const QString& Subject,
                           const QString& Recipients, const QList<TMailFile>& Attachments,
                           bool Alternative, const TMailStamp& Stamp);

// How libcurl reaches the server beyond the mail settings.
struct TMailTransport
{
    // Certificates of the authorities trusted for the server's certificate, in
    // PEM; empty means the system's store. Verification is always on.
    QString CAFile;
    long ConnectTimeoutMs = 30000;
    // The whole transfer, log-on to the end of the data; a server that stops
    // answering ends the send then.
    long TimeoutMs = 300000;
    // Set by another thread to end a transfer at once (the program is
    // closing); the send then fails.
    const std::atomic<bool>* Cancel = nullptr;
};

// Hands a built message to the server: connection as chosen, log-on when
// UserName is given, the sender with the message size, each address (the
// first refusal ends the send), the text. True when the server accepted the
// text. Every failure, invalid settings included, is a false result; ErrorText
// (when given) then says why. The password appears in no error text.
bool SendMailText(const TMailText& Mail, const QString& Server, const QString& UserName,
                  const QString& Password, TSMTPConnection Connection,
                  const TMailTransport& Transport = TMailTransport(), QString* ErrorText = nullptr);

// Builds the message with a current stamp and sends it: true when the server
// accepted it. Runs on the calling thread and holds no program lock; callers
// pass the mail settings (OptionValues.EmailServer and the others; the
// password as loaded from the protected store).
bool SendMailMessage(const QStringList& Body, const QString& Subject, const QString& Recipients,
                     const QString& Server, const QString& UserName, const QString& Password,
                     TSMTPConnection Connection, const QList<TMailFile>& Attachments,
                     bool Alternative, const TMailTransport& Transport = TMailTransport(),
                     QString* ErrorText = nullptr);
