// Mail delivered to a real SMTP server on the loopback: Debian's aiosmtpd,
// started by the test with a certificate the test makes and trusts. What the
// server stored is read back with Python's email package.

#include "SmtpServer.h"
#include "TestUtil.h"

#include "core/IPUtil.h"
#include "reports/Mail.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

using namespace SmtpTest;

// Common ground for the tests against a live server. A test starts its own server with
// StartServer, gets matching settings from Trusting, mails through Send or SendMailMessage, and
// then judges the result by the server's own record: Events for the commands it saw, Messages for
// what it stored.
class MailSmtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A non-empty answer is the reason to skip. A skip raised in SetUp also keeps GoogleTest
        // from running the test body, so no test starts a server without its tools.
        const QString Why = MissingTools();
        if (!Why.isEmpty())
            GTEST_SKIP() << Why.toStdString();
    }

    // Starts a server or fails the test.
    std::unique_ptr<TSmtpServer> StartServer(const QString& Mode,
                                             const QString& SubjectAltName = QString())
    {
        auto Server = std::make_unique<TSmtpServer>();
        // An empty name means that Start keeps its own choice of certificate name; passing the
        // empty string on would ask for something else.
        const QString Why =
            SubjectAltName.isEmpty() ? Server->Start(Mode) : Server->Start(Mode, SubjectAltName);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function. The null result carries the failure on, so each caller checks it with
        // ASSERT_NE before using the server.
        EXPECT_TRUE(Why.isEmpty()) << Why.toStdString();
        if (!Why.isEmpty())
            return nullptr;
        return Server;
    }

    // Settings that accept this server's certificate, since its authority is handed over as the CA
    // file. The time-outs, 20 s to connect and 60 s for the transfer, leave room for a slow
    // machine yet still end a stuck run. A test that wants a distrusted server takes these
    // settings and clears CAFile.
    static TMailTransport Trusting(const TSmtpServer& Server)
    {
        TMailTransport Transport;
        Transport.CAFile = Server.CAFile();
        Transport.ConnectTimeoutMs = 20000;
        Transport.TimeoutMs = 60000;
        return Transport;
    }

    // Sends a fixed one-line report as UserName, leaving to the caller what the tests vary.
    // Without files the message is a single text/plain part, which ImplicitTLSDelivers relies on.
    static bool Send(const TSmtpServer& Server, TSMTPConnection Connection,
                     const TMailTransport& Transport, const QString& Recipients,
                     const QString& Secret, QString* Error, const QList<TMailFile>& Files = {},
                     bool Alternative = false)
    {
        return SendMailMessage({QStringLiteral("Usage report")}, QStringLiteral("Tallbex"),
                               Recipients, Server.Server(), UserName, Secret, Connection, Files,
                               Alternative, Transport, Error);
    }
};

// Puts expected bytes in the form the "data" fields of the server's JSON are compared in, as JSON
// strings cannot hold arbitrary bytes.
QString Base64(const QByteArray& Data)
{
    return QString::fromLatin1(Data.toBase64());
}

// Sends the same text twice to one server, first with an HTML alternative and then with a CSV
// attachment, so the stored messages stand in the order of the Expected table.
TEST_F(MailSmtpTest, DeliversReportsOverStartTLSAfterLogOn)
{
    const auto Server = StartServer(QStringLiteral("starttls"));
    ASSERT_NE(Server, nullptr);
    QByteArray Html = "<!DOCTYPE html>\r\n<html><body><table>";
    for (int I = 0; I < 50; ++I)
        Html += "<tr><td>Day " + QByteArray::number(I) + "</td><td>1,234 MB</td></tr>\r\n";
    Html += "</table></body></html>\r\n";
    // The literal is split on purpose: a hex escape takes every hex digit that follows, so "\xBF"
    // directly before "Day" or "\x9C" directly before "ber" would swallow letters. The bytes start
    // with a UTF-8 byte order mark, which must arrive unchanged.
    const QByteArray Csv = "\xEF\xBB\xBF"
                           "Day,Received\r\n2026-03-11,\xC3\x9C"
                           "ber 1 GB\r\n";
    // The comma inside the quotes must not split the list: two addresses are expected below, not
    // three. The first of them is also the sender.
    const QString Recipients = QStringLiteral("\"Doe, Ann\" <ann@example.org>, bob@example.net");
    const QStringList Body = {QStringLiteral("Daily usage"),
                              QStringLiteral("\u00dcbertragen: 5 GB")};

    QString Error;
    ASSERT_TRUE(SendMailMessage(
        Body, QStringLiteral("Daily report"), Recipients, Server->Server(), UserName, Password,
        scStartTLS, {TMailFile(Html, QStringLiteral("report.html"), QStringLiteral("text/html"))},
        true, Trusting(*Server), &Error))
        << Error.toStdString();
    ASSERT_TRUE(SendMailMessage(
        Body, QStringLiteral("Daily report"), Recipients, Server->Server(), UserName, Password,
        scStartTLS,
        {TMailFile(Csv, QStringLiteral("M\u00e4rz usage.csv"), QStringLiteral("text/csv"))}, false,
        Trusting(*Server), &Error))
        << Error.toStdString();

    // STARTTLS came before every log-on.
    const QStringList Events = Server->Events();
    // Fatal, because first() on an empty list is undefined.
    ASSERT_FALSE(Events.isEmpty());
    EXPECT_EQ(Events.first(), QStringLiteral("STARTTLS"));
    // Each send opens a session of its own, so two sends give two upgrades and two log-ons.
    EXPECT_EQ(Events.count(QStringLiteral("STARTTLS")), 2);
    EXPECT_EQ(Events.count(QStringLiteral("LOGIN accepted")), 2);

    const QJsonArray Messages = Server->Messages();
    ASSERT_EQ(Messages.size(), 2);
    // The text part is the body lines joined with CR LF, then an empty line and the computer name.
    // No fixed stamp is passed here, so the name is that of the machine running the test.
    const QString Text = Base64(
        (Body.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") + LocalComputerName())
            .toUtf8());
    // What Python's parser should find in each message. The HTML alternative names its charset and
    // has no disposition; the CSV is an attachment without a charset, and its non-ASCII file name
    // must come back whole.
    struct
    {
        QString Type;
        QJsonArray Parts;
    } Expected[] = {
        {QStringLiteral("multipart/alternative"),
         QJsonArray{QJsonObject{{"type", "text/plain"},
                                {"charset", "utf-8"},
                                {"filename", ""},
                                {"disposition", ""},
                                {"data", Text}},
                    QJsonObject{{"type", "text/html"},
                                {"charset", "utf-8"},
                                {"filename", "report.html"},
                                {"disposition", ""},
                                {"data", Base64(Html)}}}},
        {QStringLiteral("multipart/mixed"),
         QJsonArray{QJsonObject{{"type", "text/plain"},
                                {"charset", "utf-8"},
                                {"filename", ""},
                                {"disposition", ""},
                                {"data", Text}},
                    QJsonObject{{"type", "text/csv"},
                                {"charset", ""},
                                {"filename", QStringLiteral("M\u00e4rz usage.csv")},
                                {"disposition", "attachment"},
                                {"data", Base64(Csv)}}}},
    };
    for (int I = 0; I < 2; ++I) {
        SCOPED_TRACE(I);
        const QJsonObject Message = Messages[I].toObject();
        const QJsonObject Envelope = Message["envelope"].toObject();
        // The envelope is what the server was told in the SMTP dialogue, checked apart from the
        // headers, which are only message content. Its sender is the first recipient's address.
        EXPECT_EQ(Envelope["from"].toString(), QStringLiteral("ann@example.org"));
        EXPECT_EQ(Envelope["to"].toArray(), (QJsonArray{"ann@example.org", "bob@example.net"}));
        EXPECT_TRUE(Envelope["tls"].toBool());
        EXPECT_TRUE(Envelope["authenticated"].toBool());
        // The sender was declared with the size of what then arrived.
        EXPECT_TRUE(Envelope["options"].toArray().contains(
            QStringLiteral("SIZE=%1").arg(Message["size"].toInt())))
            << QJsonDocument(Envelope).toJson().toStdString();

        EXPECT_EQ(Message["subject"].toString(),
                  QStringLiteral("[") + LocalComputerName() + QStringLiteral("] Daily report"));
        // The header keeps the list as typed, display names and quotes included, while the parsed
        // addresses are bare.
        EXPECT_EQ(Message["to_text"].toString(), Recipients);
        EXPECT_EQ(Message["to"].toArray(), (QJsonArray{"ann@example.org", "bob@example.net"}));
        EXPECT_EQ(Message["from"].toArray(), QJsonArray{"ann@example.org"});
        EXPECT_FALSE(Message["date"].toString().isEmpty());
        EXPECT_TRUE(Message["message_id"].toString().endsWith(QStringLiteral("@example.org>")));
        EXPECT_EQ(Message["defects"].toArray(), QJsonArray());
        EXPECT_EQ(Message["type"].toString(), Expected[I].Type);
        EXPECT_EQ(Message["parts"].toArray(), Expected[I].Parts)
            << QJsonDocument(Message["parts"].toArray()).toJson().toStdString();
    }
}

// Here TLS starts with the connection itself, so the envelope must report it although no STARTTLS
// command was seen.
TEST_F(MailSmtpTest, ImplicitTLSDelivers)
{
    const auto Server = StartServer(QStringLiteral("tls"));
    ASSERT_NE(Server, nullptr);
    QString Error;
    ASSERT_TRUE(Send(*Server, scTLS, Trusting(*Server), QStringLiteral("ann@example.org"), Password,
                     &Error))
        << Error.toStdString();
    EXPECT_FALSE(Server->Events().contains(QStringLiteral("STARTTLS")));
    const QJsonArray Messages = Server->Messages();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].toObject()["envelope"].toObject()["tls"].toBool());
    EXPECT_EQ(Messages[0].toObject()["type"].toString(), QStringLiteral("text/plain"));
}

// A server that offers the log-on in clear but no STARTTLS never sees it.
TEST_F(MailSmtpTest, WithoutStartTLSTheLogOnIsNotSent)
{
    const auto Server = StartServer(QStringLiteral("plain"));
    ASSERT_NE(Server, nullptr);
    QString Error;
    EXPECT_FALSE(Send(*Server, scStartTLS, Trusting(*Server), QStringLiteral("ann@example.org"),
                      Password, &Error));
    EXPECT_FALSE(Error.isEmpty());
    // The error may be shown to a user, so it must not quote the password.
    EXPECT_FALSE(Error.contains(Password)) << Error.toStdString();
    for (const QString& Event : Server->Events())
        EXPECT_FALSE(Event.startsWith(QStringLiteral("AUTH"))) << Event.toStdString();
    EXPECT_EQ(Server->Messages().size(), 0);
}

// A certificate from an authority not trusted, or for another name, ends the
// send before the log-on.
TEST_F(MailSmtpTest, UntrustedCertificateEndsTheSendBeforeLogOn)
{
    // Each case spoils one thing only. The first drops the authority and keeps the usual name; the
    // second trusts the authority but has the certificate issued for mail.other.test, which is not
    // the host being connected to.
    const struct
    {
        const char* Name;
        QString SubjectAltName;
        bool TrustCA;
    } Cases[] = {
        {"authority not trusted", QString(), false},
        {"certificate for another host", QStringLiteral("DNS:mail.other.test"), true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A new server for each case, as the certificate is chosen at the start; its event and
        // message lists then belong to this case alone.
        const auto Server = StartServer(QStringLiteral("starttls"), Case.SubjectAltName);
        ASSERT_NE(Server, nullptr);
        TMailTransport Transport = Trusting(*Server);
        if (!Case.TrustCA)
            Transport.CAFile.clear();
        QString Error;
        EXPECT_FALSE(Send(*Server, scStartTLS, Transport, QStringLiteral("ann@example.org"),
                          Password, &Error));
        EXPECT_FALSE(Error.isEmpty());
        for (const QString& Event : Server->Events())
            EXPECT_FALSE(Event.startsWith(QStringLiteral("AUTH"))) << Event.toStdString();
        EXPECT_EQ(Server->Messages().size(), 0);
    }
}

// Both refused sends go to one server, so the last check, that no message is stored, covers the
// two together.
TEST_F(MailSmtpTest, RefusedLogOnOrRecipientSendsNothing)
{
    const auto Server = StartServer(QStringLiteral("starttls"));
    ASSERT_NE(Server, nullptr);
    const QString Wrong = QStringLiteral("wrong-Pa55word");
    QString Error;
    EXPECT_FALSE(Send(*Server, scStartTLS, Trusting(*Server), QStringLiteral("ann@example.org"),
                      Wrong, &Error));
    EXPECT_FALSE(Error.contains(Wrong)) << Error.toStdString();
    // Shows that the server itself turned the log-on down, so the send did not fail at some
    // earlier step.
    EXPECT_TRUE(Server->Events().contains(QStringLiteral("LOGIN refused")));

    // The first refused recipient ends the send: the third is never named.
    EXPECT_FALSE(Send(*Server, scStartTLS, Trusting(*Server),
                      QStringLiteral("ann@example.org, x@refused.test, bob@example.net"), Password,
                      &Error));
    // Read again after the second send. The first recipient was accepted, yet gets nothing either,
    // because the send ends before any message content is handed over.
    const QStringList Events = Server->Events();
    EXPECT_TRUE(Events.contains(QStringLiteral("RCPT ann@example.org")));
    EXPECT_TRUE(Events.contains(QStringLiteral("RCPT x@refused.test")));
    EXPECT_FALSE(Events.contains(QStringLiteral("RCPT bob@example.net")));
    EXPECT_EQ(Server->Messages().size(), 0);
}

} // namespace
