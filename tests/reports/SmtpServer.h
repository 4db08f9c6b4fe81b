// A real SMTP server for tests: Debian's aiosmtpd on a free loopback port,
// with a certificate the test makes and trusts. Every AUTH, STARTTLS, MAIL and
// RCPT is logged; each message is stored and read back with Python's email
// package.
#pragma once

#include "TestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SmtpTest {

// Runs a throwaway SMTP server as a Python child process and gives C++ access to what it received.
// Start writes both scripts into a temporary folder, has openssl make a key and certificate there,
// launches the server and returns once it has announced its port. After that the two sides meet in
// that folder: the server appends to events.log and writes the msgN files, and Events,
// MessageCount and Messages look for them by name, so the names in the scripts and in the C++ code
// must agree. The destructor closes the child's standard input, which is its signal to stop, and
// the folder is removed afterwards.
inline const QString Python = QStringLiteral("/usr/bin/python3");
inline const QString UserName = QStringLiteral("tallbex");
inline const QString Password = QStringLiteral("Pa55-w0rd-\u00e4xyz");

// The server: "starttls" (STARTTLS required, log-on only after it), "plain"
// (no STARTTLS, log-on offered in clear) or "tls" (TLS from the first byte).
// Every AUTH, STARTTLS, MAIL and RCPT goes to events.log; each message to
// msgN.eml with its envelope in msgN.json.
inline constexpr char ServerScript[] = R"PY(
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
inline constexpr char CheckScript[] = R"PY(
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

// Replaces an existing file, since WriteOnly truncates. A write that takes fewer bytes than Data
// holds counts as a failure.
inline bool WriteFile(const QString& Name, const QByteArray& Data)
{
    QFile File(Name);
    return File.open(QIODevice::WriteOnly) && File.write(Data) == Data.size();
}

// Runs a program to its end; false with the reason when it fails.
inline bool RunTool(const QString& Program, const QStringList& Arguments, QString* Why,
                    QByteArray* Output = nullptr)
{
    // Being local, the process is killed by its destructor if it is still running when the
    // function returns, so a tool that hangs does not outlive the time limit below.
    QProcess Process;
    Process.start(Program, Arguments);
    // waitForFinished is also false when the program could not be started, so a missing program
    // takes this path as well as a timeout after 60 seconds, a crash or a non-zero exit code.
    if (!Process.waitForFinished(60000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0) {
        *Why = Program + QStringLiteral(" failed: ") + Process.errorString() +
               QString::fromUtf8(Process.readAllStandardError());
        return false;
    }
    // Output is filled on success and may be null. Why is written without a check, so it must
    // point to a string.
    if (Output)
        *Output = Process.readAllStandardOutput();
    return true;
}

// One aiosmtpd server on a free loopback port, stopped at the end of the test.
class TSmtpServer final
{
public:
    // Stops the server before the members are destroyed, so that the script no longer writes into
    // the folder when FDir removes it.
    ~TSmtpServer()
    {
        // Covers a Start that failed before the launch and a server that has already ended by
        // itself.
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.closeWriteChannel(); // the script stops the server at the end of its input
        // A server still running 20 seconds after its input closed is killed; the second wait
        // collects it, so that FProcess is not destroyed while its child runs.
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
        // -nodes leaves the key unencrypted, so load_cert_chain needs no passphrase.
        // SubjectAltName decides which hosts the certificate is valid for: the default covers the
        // address that Server returns, while a value such as DNS:other.test gives a certificate
        // that does not match it.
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
        // The order must match the script's unpacking of sys.argv[1:7]: mode, folder, certificate,
        // key, user, password. A Mode other than "starttls" or "tls" falls into the script's else
        // branch, so a misspelt one runs as "plain".
        FProcess.start(Python, {Script, Mode, FDir.path(), CAFile(),
                                FDir.filePath(QStringLiteral("key.pem")), UserName, Password});
        QByteArray Line;
        // readLine may return part of a line, so the pieces are joined until the newline arrives.
        // The wait fails after 30 seconds without output or when the child exits, for example on a
        // Python error, whose text is then taken from standard error.
        while (!Line.endsWith('\n')) {
            if (!FProcess.waitForReadyRead(30000))
                return QStringLiteral("the SMTP server did not start: ") +
                       QString::fromUtf8(FProcess.readAllStandardError());
            Line += FProcess.readLine();
        }
        if (!Line.startsWith("READY "))
            return QStringLiteral("the SMTP server said: ") + QString::fromUtf8(Line);
        // The script prints this line after controller.start(), so the port already accepts
        // connections. "READY " is six characters: "READY 40123\n" leaves "40123\n", which is
        // trimmed to 40123.
        FPort = Line.mid(6).trimmed().toInt();
        return QString();
    }

    // Holds a usable port once Start has returned an empty string; before that the port part is 0.
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(FPort); }
    // The server's own certificate, trusted as the authority.
    QString CAFile() const { return FDir.filePath(QStringLiteral("cert.pem")); }

    // Gives the log lines in the order they were written, such as "STARTTLS" or "LOGIN accepted".
    // The script closes the file after each event and before the matching reply, so a client that
    // has its reply finds the event here. No file yet means no events, hence the empty list.
    QStringList Events() const
    {
        QFile File(FDir.filePath(QStringLiteral("events.log")));
        if (!File.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Counts msg1.json, msg2.json and so on up to the first missing number. The script writes the
    // .eml before it opens the .json, so a counted message has its full text on disk.
    int MessageCount() const
    {
        int N = 0;
        while (QFile::exists(FDir.filePath(QStringLiteral("msg%1.json").arg(N + 1))))
            ++N;
        return N;
    }

    // The stored messages as the checker script describes them.
    QJsonArray Messages() const
    {
        QString Why;
        QByteArray Output;
        if (!RunTool(Python, {FDir.filePath(QStringLiteral("check.py")), FDir.path()}, &Why,
                     &Output)) {
            // Marks the running test as failed without ending it; the caller carries on with an
            // empty array.
            ADD_FAILURE() << Why.toStdString();
            return {};
        }
        // One object per message, in order of arrival, with the content of each part in base64.
        // Text that is not valid JSON gives an empty array.
        return QJsonDocument::fromJson(Output).array();
    }

private:
    // Declared before FProcess and so destroyed after it: the folder outlives the process that
    // uses it.
    QTemporaryDir FDir;
    QProcess FProcess;
    int FPort = 0;
};

// Why aiosmtpd cannot be used here, or empty when it can.
inline QString MissingTools()
{
    QString Why;
    // Uses the same interpreter as Start, so a missing interpreter is reported here too, with the
    // reason appended.
    if (!RunTool(Python, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")}, &Why))
        return QStringLiteral("python3-aiosmtpd is not installed: ") + Why;
    // Looked up on the search path, because Start also names the tool without a folder.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        return QStringLiteral("the openssl tool is not installed");
    return QString();
}

} // namespace SmtpTest
