// Mail delivered to a real SMTP server on the loopback: Debian's aiosmtpd,
// started by the test with a certificate the test makes and trusts. What the
// server stored is read back with Python's email package.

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

const QString Python = QStringLiteral("/usr/bin/python3");
const QString UserName = QStringLiteral("tallbex");
const QString Password = QStringLiteral("Pa55-w0rd-\u00e4xyz");

// The server: "starttls" (STARTTLS required, log-on only after it), "plain"
// (no STARTTLS, log-on offered in clear) or "tls" (TLS from the first byte).
// Every AUTH, STARTTLS, MAIL and RCPT goes to events.log; each message to
// msgN.eml with its envelope in msgN.json.
const char ServerScript[] = R"PY(
import json, os, socket, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

mode, out_dir, cert, key, user, password = sys.argv[1:7]

def log(event):
    with open(os.path.join(out_dir, "events.log"), "a") as f:
        f.write(event + "\n")

class RecordingSMTP(SMTP):
    async def smtp_AUTH(self, arg):
        log("AUTH " + (arg.split()[0] if arg else ""))
        return await super().smtp_AUTH(arg)

    async def smtp_STARTTLS(self, arg):
        log("STARTTLS")
        return await super().smtp_STARTTLS(arg)

class Handler:
    count = 0

    async def handle_MAIL(self, server, session, envelope, address, options):
        log("MAIL " + address)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        log("RCPT " + address)
        if address.endswith("@refused.test"):
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(out_dir, "msg%d" % Handler.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "options": envelope.mail_options,
                       "tls": server.transport.get_extra_info("ssl_object") is not None,
                       "authenticated": bool(session.authenticated)}, f)
        return "250 Message accepted"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == user.encode() and auth_data.password == password.encode()
    log("LOGIN " + ("accepted" if ok else "refused"))
    return AuthResult(success=ok, handled=False)

class RecordingController(Controller):
    def factory(self):
        return RecordingSMTP(self.handler, **self.SMTP_kwargs)

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
options = dict(hostname="127.0.0.1", port=port, server_hostname="localhost",
               authenticator=authenticator, auth_required=True)
if mode == "starttls":
    options.update(tls_context=context, require_starttls=True, auth_require_tls=True)
elif mode == "tls":
    options.update(ssl_context=context, auth_require_tls=False)
else:
    options.update(auth_require_tls=False)
controller = RecordingController(Handler(), **options)
controller.start()
print("READY %d" % port, flush=True)
sys.stdin.read()
controller.stop()
)PY";

// Each stored message as Python's email package reads it.
const char CheckScript[] = R"PY(
import base64, email, email.policy, glob, json, os, sys

result = []
n = 1
while os.path.exists(os.path.join(sys.argv[1], "msg%d.eml" % n)):
    base = os.path.join(sys.argv[1], "msg%d" % n)
    with open(base + ".eml", "rb") as f:
        data = f.read()
    with open(base + ".json") as f:
        envelope = json.load(f)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    defects = [str(d) for d in msg.defects]
    parts = []
    for part in msg.walk():
        defects += [str(d) for d in part.defects]
        if part.is_multipart():
            continue
        parts.append({"type": part.get_content_type(),
                      "charset": part.get_content_charset() or "",
                      "filename": part.get_filename() or "",
                      "disposition": part.get_content_disposition() or "",
                      "data": base64.b64encode(part.get_payload(decode=True)).decode()})
    result.append({"envelope": envelope, "size": len(data),
                   "subject": str(msg["subject"]),
                   "to": [a.addr_spec for a in msg["to"].addresses],
                   "to_text": str(msg["to"]),
                   "from": [a.addr_spec for a in msg["from"].addresses],
                   "date": msg["date"].datetime.isoformat(),
                   "message_id": str(msg["message-id"]),
                   "type": msg.get_content_type(),
                   "defects": defects, "parts": parts})
    n += 1
print(json.dumps(result))
)PY";

bool WriteFile(const QString& Name, const QByteArray& Data)
{
    QFile File(Name);
    return File.open(QIODevice::WriteOnly) && File.write(Data) == Data.size();
}

// Runs a program to its end; false with the reason when it fails.
bool RunTool(const QString& Program, const QStringList& Arguments, QString* Why,
             QByteArray* Output = nullptr)
{
    QProcess Process;
    Process.start(Program, Arguments);
    if (!Process.waitForFinished(60000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0) {
        *Why = Program + QStringLiteral(" failed: ") + Process.errorString() +
               QString::fromUtf8(Process.readAllStandardError());
        return false;
    }
    if (Output)
        *Output = Process.readAllStandardOutput();
    return true;
}

// One aiosmtpd server on a free loopback port, stopped at the end of the test.
class TSmtpServer final
{
public:
    ~TSmtpServer()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.closeWriteChannel(); // the script stops the server at the end of its input
        if (!FProcess.waitForFinished(20000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

    // Makes a certificate for SubjectAltName and starts the server in Mode.
    // Empty when it runs, else why not.
    QString Start(const QString& Mode,
                  const QString& SubjectAltName = QStringLiteral("IP:127.0.0.1,DNS:localhost"))
    {
        if (!FDir.isValid())
            return QStringLiteral("no temporary folder");
        const QString Script = FDir.filePath(QStringLiteral("server.py"));
        if (!WriteFile(Script, ServerScript) ||
            !WriteFile(FDir.filePath(QStringLiteral("check.py")), CheckScript))
            return QStringLiteral("cannot write the scripts");
        QString Why;
        if (!RunTool(QStringLiteral("openssl"),
                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                      QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                      QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=Tallbex test mail server"), QStringLiteral("-addext"),
                      QStringLiteral("subjectAltName=") + SubjectAltName, QStringLiteral("-keyout"),
                      FDir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), CAFile()},
                     &Why))
            return Why;
        FProcess.start(Python, {Script, Mode, FDir.path(), CAFile(),
                                FDir.filePath(QStringLiteral("key.pem")), UserName, Password});
        QByteArray Line;
        while (!Line.endsWith('\n')) {
            if (!FProcess.waitForReadyRead(30000))
                return QStringLiteral("the SMTP server did not start: ") +
                       QString::fromUtf8(FProcess.readAllStandardError());
            Line += FProcess.readLine();
        }
        if (!Line.startsWith("READY "))
            return QStringLiteral("the SMTP server said: ") + QString::fromUtf8(Line);
        FPort = Line.mid(6).trimmed().toInt();
        return QString();
    }

    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    // The server's own certificate, trusted as the authority.
    QString CAFile() const { return FDir.filePath(QStringLiteral("cert.pem")); }

    QStringList Events() const
    {
        QFile File(FDir.filePath(QStringLiteral("events.log")));
        if (!File.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The stored messages as the checker script describes them.
    QJsonArray Messages() const
    {
        QString Why;
        QByteArray Output;
        if (!RunTool(Python, {FDir.filePath(QStringLiteral("check.py")), FDir.path()}, &Why,
                     &Output)) {
            ADD_FAILURE() << Why.toStdString();
            return {};
        }
        return QJsonDocument::fromJson(Output).array();
    }

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};

class MailSmtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString Why;
        if (!RunTool(Python, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")}, &Why))
            GTEST_SKIP() << "python3-aiosmtpd is not installed: " << Why.toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            GTEST_SKIP() << "the openssl tool is not installed";
    }

    // Starts a server or fails the test.
    std::unique_ptr<TSmtpServer> StartServer(const QString& Mode,
                                             const QString& SubjectAltName = QString())
    {
        auto Server = std::make_unique<TSmtpServer>();
        const QString Why =
            SubjectAltName.isEmpty() ? Server->Start(Mode) : Server->Start(Mode, SubjectAltName);
        EXPECT_TRUE(Why.isEmpty()) << Why.toStdString();
        if (!Why.isEmpty())
            return nullptr;
        return Server;
    }

    static TMailTransport Trusting(const TSmtpServer& Server)
    {
        TMailTransport Transport;
        Transport.CAFile = Server.CAFile();
        Transport.ConnectTimeoutMs = 20000;
        Transport.TimeoutMs = 60000;
        return Transport;
    }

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

QString Base64(const QByteArray& Data)
{
    return QString::fromLatin1(Data.toBase64());
}

TEST_F(MailSmtpTest, DeliversReportsOverStartTLSAfterLogOn)
{
    const auto Server = StartServer(QStringLiteral("starttls"));
    ASSERT_NE(Server, nullptr);
    QByteArray Html = "<!DOCTYPE html>\r\n<html><body><table>";
    for (int I = 0; I < 50; ++I)
        Html += "<tr><td>Day " + QByteArray::number(I) + "</td><td>1,234 MB</td></tr>\r\n";
    Html += "</table></body></html>\r\n";
    const QByteArray Csv = "\xEF\xBB\xBF"
                           "Day,Received\r\n2026-03-11,\xC3\x9C"
                           "ber 1 GB\r\n";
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
    ASSERT_FALSE(Events.isEmpty());
    EXPECT_EQ(Events.first(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(Events.count(QStringLiteral("STARTTLS")), 2);
    EXPECT_EQ(Events.count(QStringLiteral("LOGIN accepted")), 2);

    const QJsonArray Messages = Server->Messages();
    ASSERT_EQ(Messages.size(), 2);
    const QString Text = Base64(
        (Body.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") + LocalComputerName())
            .toUtf8());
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
    EXPECT_FALSE(Error.contains(Password)) << Error.toStdString();
    for (const QString& Event : Server->Events())
        EXPECT_FALSE(Event.startsWith(QStringLiteral("AUTH"))) << Event.toStdString();
    EXPECT_EQ(Server->Messages().size(), 0);
}

// A certificate from an authority not trusted, or for another name, ends the
// send before the log-on.
TEST_F(MailSmtpTest, UntrustedCertificateEndsTheSendBeforeLogOn)
{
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

TEST_F(MailSmtpTest, RefusedLogOnOrRecipientSendsNothing)
{
    const auto Server = StartServer(QStringLiteral("starttls"));
    ASSERT_NE(Server, nullptr);
    const QString Wrong = QStringLiteral("wrong-Pa55word");
    QString Error;
    EXPECT_FALSE(Send(*Server, scStartTLS, Trusting(*Server), QStringLiteral("ann@example.org"),
                      Wrong, &Error));
    EXPECT_FALSE(Error.contains(Wrong)) << Error.toStdString();
    EXPECT_TRUE(Server->Events().contains(QStringLiteral("LOGIN refused")));

    // The first refused recipient ends the send: the third is never named.
    EXPECT_FALSE(Send(*Server, scStartTLS, Trusting(*Server),
                      QStringLiteral("ann@example.org, x@refused.test, bob@example.net"), Password,
                      &Error));
    const QStringList Events = Server->Events();
    EXPECT_TRUE(Events.contains(QStringLiteral("RCPT ann@example.org")));
    EXPECT_TRUE(Events.contains(QStringLiteral("RCPT x@refused.test")));
    EXPECT_FALSE(Events.contains(QStringLiteral("RCPT bob@example.net")));
    EXPECT_EQ(Server->Messages().size(), 0);
}

} // namespace
