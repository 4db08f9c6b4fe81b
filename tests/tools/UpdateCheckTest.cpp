// The online version check against Python's http.server on a loopback port:
// what the request carries, how each kind of answer is reported, proxies from
// the environment, and the weekly rule on a clock the test sets.

#include "TestUtil.h"

#include "core/DateTimeText.h"
#include "platform/EventLoop.h"
#include "tools/UpdateCheck.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Debian's own interpreter: a python3 elsewhere on PATH may lack its modules.
const QString Python = QStringLiteral("/usr/bin/python3");

// Answers every GET (and CONNECT, as a proxy would) with the status, body and
// delay of answer.json, read afresh for each request; each request's method,
// target and headers go to requests.jsonl first. With a certificate and key
// it speaks HTTPS.
constexpr char ServerScript[] = R"PY(
import json, os, ssl, sys, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

out_dir = sys.argv[1]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        with open(os.path.join(out_dir, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"method": self.command, "target": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        with open(os.path.join(out_dir, "answer.json")) as f:
            answer = json.load(f)
        time.sleep(answer.get("delay", 0))
        body = answer.get("body", "").encode("latin-1")
        if self.command == "CONNECT":
            body = b""
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_CONNECT = answer

    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("READY %d" % server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Both spellings of each name, since programs read either one.
const char* const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Opens the message of each outcome that failed to read the remote version.
const QString Prefix = QStringLiteral("Unable to read remote version information: ");

// One line of requests.jsonl. The target is a path for a direct request, a full address for a
// proxied one and host:port for CONNECT.
struct TRequest
{
    QString Method;
    QString Target;
    QJsonObject Headers; // names in lower case
};

// Runs a local server per test and points the version address at it. The test steers the answers
// through answer.json and reads what arrived from requests.jsonl, both in FDir. FDir is declared
// before the processes, so it is destroyed after them.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        // A proxy of the machine would see (or swallow) the loopback requests.
        for (const char* Name : ProxyVariables) {
            // The guards live in the fixture, so the variables stay unset for the whole test.
            FEnv.push_back(std::make_unique<TEnvGuard>(Name));
            FEnv.back()->Unset();
        }
        if (!QFile::exists(Python))
            GTEST_SKIP() << "no " << Python.toStdString();
        ASSERT_TRUE(FDir.isValid());
        // The server opens answer.json on every request, so the file has to exist before the first
        // one.
        Answer(200, "2.0.5\n");
        // An ASSERT inside a helper only returns from that helper; this wrapper ends SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(StartServer(FServer, &FPort));
        OptionValues.VersionFileURL = QStringLiteral("http://127.0.0.1:%1/version").arg(FPort);
    }

    // Extra: the certificate and key of an HTTPS server.
    void StartServer(QProcess& Server, int* Port, const QStringList& Extra = QStringList())
    {
        // A second server gets the same directory, so both write to one request log and follow the
        // same answer.json.
        QFile Script(FDir.filePath(QStringLiteral("server.py")));
        ASSERT_TRUE(Script.open(QIODevice::WriteOnly));
        Script.write(ServerScript);
        Script.close();
        // Python's error output goes to the test's own, while standard output stays reserved for
        // the READY line.
        Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Without Extra the script sees three arguments, its own name included; a certificate and
        // key make five in total, and more than three switches it to HTTPS.
        Server.start(Python, QStringList{Script.fileName(), FDir.path()} + Extra);
        ASSERT_TRUE(Server.waitForStarted(30000)) << Server.errorString().toStdString();
        // Waiting for the exit too makes a script that dies at once fail right away instead of
        // using up the whole wait.
        ASSERT_TRUE(ProcessEventsUntil(
            [&Server] { return Server.canReadLine() || Server.state() == QProcess::NotRunning; }));
        // The server binds port 0 and reports the port it got: "READY 40123" gives 40123 from the
        // seventh character on. After an early exit the line is empty and the next check fails.
        const QByteArray Ready = Server.readLine().trimmed();
        ASSERT_TRUE(Ready.startsWith("READY ")) << "the server did not start";
        *Port = Ready.mid(6).toInt();
    }

    void TearDown() override
    {
        // Runs after a failed or skipped SetUp as well, so a server that was never started has to
        // be passed over.
        for (QProcess* Server : {&FServer, &FTlsServer})
            if (Server->state() != QProcess::NotRunning) {
                Server->kill();
                Server->waitForFinished(30000);
            }
    }

    void Answer(int Status, const QByteArray& Body, int DelaySeconds = 0)
    {
        // Latin-1 here and again in the script carries each body byte through JSON unchanged.
        QJsonObject Object{
            {"status", Status}, {"body", QString::fromLatin1(Body)}, {"delay", DelaySeconds}};
        QFile File(FDir.filePath(QStringLiteral("answer.json")));
        // Opening for writing empties the file, so the new answer replaces the old one and holds
        // from the next request on, without a restart.
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QJsonDocument(Object).toJson());
    }

    std::vector<TRequest> Requests() const
    {
        std::vector<TRequest> List;
        QFile File(FDir.filePath(QStringLiteral("requests.jsonl")));
        // The server creates the log with its first request, so a missing file means that nothing
        // has arrived.
        if (!File.open(QIODevice::ReadOnly))
            return List;
        // Requests come out in the order they were logged. The server logs before it sleeps, so a
        // test can see a request here while its answer is still held back.
        while (!File.atEnd()) {
            const QJsonObject Line = QJsonDocument::fromJson(File.readLine()).object();
            List.push_back({Line[QLatin1String("method")].toString(),
                            Line[QLatin1String("target")].toString(),
                            Line[QLatin1String("headers")].toObject()});
        }
        return List;
    }

    // Runs one check to its end and returns its outcome.
    TUpdateCheckOutcome Run(TUpdateCheck& Check, bool Silent = false)
    {
        std::vector<TUpdateCheckOutcome> Outcomes;
        // Connected before the check starts, so its end cannot be missed.
        const auto Connection =
            QObject::connect(&Check, &TUpdateCheck::Finished,
                             [&Outcomes](const TUpdateCheckOutcome& O) { Outcomes.push_back(O); });
        EXPECT_TRUE(Check.CheckNow(Silent));
        // The outcome arrives through the event loop, which has to run here.
        EXPECT_TRUE(ProcessEventsUntil([&] { return !Outcomes.empty(); }));
        // The slot refers to a local vector. A check that is used again would otherwise write into
        // it after this function returned.
        QObject::disconnect(Connection);
        // When the wait ran out, the failure is already recorded; the default outcome only avoids
        // reading from an empty vector.
        return Outcomes.empty() ? TUpdateCheckOutcome() : Outcomes.front();
    }

    TOptionsGuard FOptions;
    std::vector<std::unique_ptr<TEnvGuard>> FEnv;
    QTemporaryDir FDir;
    QProcess FServer;
    QProcess FTlsServer;
    int FPort = 0;
};

TEST(UpdateCheckText, LocalVersionAndRequestAddress)
{
    EXPECT_EQ(FormatLocalVersion(2, 0, 5), QStringLiteral("2.0.5"));
    // A zero third number is left out, but the second number stays even when it is zero.
    EXPECT_EQ(FormatLocalVersion(2, 0, 0), QStringLiteral("2.0"));
    EXPECT_EQ(FormatLocalVersion(2, 1, 0), QStringLiteral("2.1"));
    EXPECT_EQ(FormatLocalVersion(0, 0, 1), QStringLiteral("0.0.1"));
    // The full text has three numbers, and the short local version is its beginning: "2.0.0"
    // starts with "2.0".
    EXPECT_EQ(AppVersionText().count(QLatin1Char('.')), 2);
    EXPECT_TRUE(AppVersionText().startsWith(GetLocalVersion()));

    // The version is joined with "?" when the address has no query, with "&" when the query is
    // unfinished by a separator, and with nothing after a trailing "?" or "&".
    const struct
    {
        const char* Endpoint;
        const char* Url;
    } Cases[] = {
        {"https://example.org/version", "https://example.org/version?2.0.5"},
        {"https://example.org/version?", "https://example.org/version?2.0.5"},
        {"https://example.org/v?id=tallbex&", "https://example.org/v?id=tallbex&2.0.5"},
        {"https://example.org/v?id=tallbex", "https://example.org/v?id=tallbex&2.0.5"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(VersionRequestUrl(QString::fromLatin1(C.Endpoint), QStringLiteral("2.0.5")),
                  QString::fromLatin1(C.Url))
            << C.Endpoint;
}

TEST(UpdateCheckText, RemoteVersionIsDotSeparatedIntegersKeptAsWritten)
{
    // Blanks and control characters are dropped even between the numbers; what is left must be
    // integers with single dots between them. 99999999999 is refused because it does not fit in 32
    // bits. The body with a zero byte is given its length, as a plain literal would end there and
    // read as a valid "2.0".
    const struct
    {
        QByteArray Body;
        const char* Version; // nullptr: unrecognised
    } Cases[] = {
        {"2.0.5", "2.0.5"},
        {"2.0.5\n", "2.0.5"},
        {"\r\n 2 . 0 .5 \r\n", "2.0.5"},
        {"\t2.0\x01", "2.0"},
        {"2.0.0", "2.0.0"},
        {"2.00.5", "2.00.5"}, // kept: it differs from 2.0.5 as text
        {"2", "2"},
        {"2.0.5.1234", "2.0.5.1234"},
        {"2.0.", nullptr},
        {"2.0.\n", nullptr},
        {"2..0", nullptr},
        {".2", nullptr},
        {"2.x.5", nullptr},
        {"v2.0", nullptr},
        {"2.0-beta", nullptr},
        {"99999999999.0", nullptr},
        {"\n\n", nullptr},
        {"<html>2.0</html>", nullptr},
        {QByteArray("2.0\0.5", 6), nullptr},
    };
    for (const auto& C : Cases) {
        const std::optional<QString> Version = NormaliseRemoteVersion(C.Body);
        if (C.Version)
            EXPECT_EQ(Version.value_or(QStringLiteral("<none>")), QString::fromLatin1(C.Version))
                << C.Body.toStdString();
        else
            EXPECT_FALSE(Version) << C.Body.toStdString() << " read as " << Version->toStdString();
    }
}

TEST(UpdateCheckText, WinInetErrorTexts)
{
    // The last three rows have no text of their own: 12000 lies just below the first range and
    // 12034 in the gap between 12033 and 12036.
    const struct
    {
        int Code;
        const char* Text;
    } Cases[] = {
        {12002, "The request has timed out."},
        {12005, "The URL is invalid."},
        {12007, "The server name could not be resolved."},
        {12014, "FTP connect failed as password is incorrect"},
        {12029, "The attempt to connect to the server failed."},
        {12030, "The connection with the server has been terminated."},
        {12031, "The connection with the server has been reset."},
        {12032, "Calls for the WinInet function to redo the request."},
        {12037, "SSL certificate date is bad."},
        {12038, "SSL certificate common name is incorrect."},
        {12156, "The redirection failed."},
        {99, "Unknown error: 99"},
        {12034, "Unknown error: 12034"},
        {12000, "Unknown error: 12000"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(WinInetErrorText(C.Code), QString::fromLatin1(C.Text)) << C.Code;

    // Every code of the documented ranges has its own text.
    const std::pair<int, int> Ranges[] = {
        {12001, 12033}, {12036, 12043}, {12110, 12111}, {12130, 12138}, {12150, 12156}};
    int Rows = 0;
    for (const auto& [First, Last] : Ranges)
        for (int Code = First; Code <= Last; ++Code, ++Rows)
            EXPECT_FALSE(WinInetErrorText(Code).startsWith(QLatin1String("Unknown error"))) << Code;
    // 33 + 8 + 2 + 9 + 7 codes. The sum guards the table of ranges: a mistyped bound would
    // otherwise quietly check fewer codes.
    EXPECT_EQ(Rows, 59);
}

TEST(UpdateCheckText, SilentChecksShowOnlyNewVersionsAndUnexpectedErrors)
{
    using K = TUpdateCheckKind;
    const struct
    {
        K Kind;
        bool Shown, ShownSilent;
    } Cases[] = {
        {K::ucUpToDate, true, false},        {K::ucNewVersion, true, true},
        {K::ucCannotReadLocal, true, false}, {K::ucCannotReadRemote, true, false},
        {K::ucUnexpected, true, true},
    };
    for (const auto& C : Cases) {
        // A new outcome starts as not silent, so the first look below is the manual case.
        TUpdateCheckOutcome O;
        O.Kind = C.Kind;
        EXPECT_EQ(ShowsUpdateCheckOutcome(O), C.Shown) << int(C.Kind);
        O.Silent = true;
        EXPECT_EQ(ShowsUpdateCheckOutcome(O), C.ShownSilent) << int(C.Kind);
    }
}

TEST_F(UpdateCheckTest, RequestCarriesTheVersionAndNoCacheHeaders)
{
    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));
    const TUpdateCheckOutcome O = Run(Check);
    EXPECT_EQ(O.Kind, TUpdateCheckKind::ucUpToDate) << O.Message.toStdString();
    EXPECT_EQ(O.Message, QStringLiteral("No new version is available at this time. You are using "
                                        "the latest version."));
    EXPECT_TRUE(O.Success());

    const std::vector<TRequest> Seen = Requests();
    // One check makes exactly one request.
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].Method, QStringLiteral("GET"));
    // The request carries the program's own version in its full form, not the one given to
    // SetLocalVersion, which serves for the comparison.
    EXPECT_EQ(Seen[0].Target, QStringLiteral("/version?") + AppVersionText());
    EXPECT_EQ(Seen[0].Headers[QLatin1String("cache-control")].toString(),
              QStringLiteral("no-cache"));
    EXPECT_EQ(Seen[0].Headers[QLatin1String("pragma")].toString(), QStringLiteral("no-cache"));
}

TEST_F(UpdateCheckTest, EachAnswerGivesItsMessage)
{
    const QByteArray Html = "<!DOCTYPE html>\n<html><body>Not here</body></html>";
    // Digits only, so it has the form of a version and is refused for its size; the message quotes
    // just its first 16 characters.
    const QByteArray Huge(70000, '1');
    // Versions are compared as text, and any difference counts as new: 2.0.0 against 2.0, and even
    // 1.9 against 2.0.5. The 404 row sends a matching version to show that the status is judged
    // before the body.
    const struct
    {
        const char* Name;
        int Status;
        QByteArray Body;
        const char* Local;
        TUpdateCheckKind Kind;
        QString Message;
    } Cases[] = {
        {"same version", 200, "2.0.5\n", "2.0.5", TUpdateCheckKind::ucUpToDate,
         QStringLiteral("No new version is available at this time. You are using the latest "
                        "version.")},
        {"newer version", 200, "2.1.0\r\n", "2.0.5", TUpdateCheckKind::ucNewVersion,
         QStringLiteral("New version of Tallbex is available!\r\n\r\nYour version: 2.0.5\r\n"
                        "New version: 2.1.0")},
        {"three numbers against two", 200, "2.0.0", "2.0", TUpdateCheckKind::ucNewVersion,
         QStringLiteral("New version of Tallbex is available!\r\n\r\nYour version: 2.0\r\n"
                        "New version: 2.0.0")},
        {"older version", 200, "1.9", "2.0.5", TUpdateCheckKind::ucNewVersion,
         QStringLiteral("New version of Tallbex is available!\r\n\r\nYour version: 2.0.5\r\n"
                        "New version: 1.9")},
        {"html page", 200, Html, "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("The server has returned an unrecognized answer: ") +
             QString::fromLatin1(Html.left(16))},
        {"trailing dot", 200, "2.0.", "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("The server has returned an unrecognized answer: 2.0.")},
        {"empty", 200, "", "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("The server has returned no data")},
        {"too long", 200, Huge, "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("The server has returned an unrecognized answer: ") +
             QString(16, QLatin1Char('1'))},
        {"not found", 404, "2.0.5", "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("The server has returned an unrecognized answer: HTTP 404")},
        {"proxy authentication", 407, "", "2.0.5", TUpdateCheckKind::ucCannotReadRemote,
         Prefix + QStringLiteral("No proxy user name and password specified")},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Answer(C.Status, C.Body);
        // A fresh check for each row, so nothing carries over from the one before.
        TUpdateCheck Check;
        Check.SetLocalVersion(QString::fromLatin1(C.Local));
        const TUpdateCheckOutcome O = Run(Check);
        EXPECT_EQ(O.Kind, C.Kind);
        EXPECT_EQ(O.Message, C.Message);
        // The local version is reported even when the remote one could not be read.
        EXPECT_EQ(O.Local, QString::fromLatin1(C.Local));
        EXPECT_FALSE(O.Silent);
    }
}

TEST_F(UpdateCheckTest, TransferFailuresSpeakWinInet)
{
    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));

    // A port nothing listens on: taken, then given back.
    const int FreePort = UnusedLoopbackPort();
    // Zero would mean that no port was found.
    ASSERT_NE(FreePort, 0);
    OptionValues.VersionFileURL = QStringLiteral("http://127.0.0.1:%1/version").arg(FreePort);
    EXPECT_EQ(Run(Check).Message,
              Prefix + QStringLiteral("The attempt to connect to the server failed."));

    // This port has a running server, so the failure can only come from the scheme.
    OptionValues.VersionFileURL = QStringLiteral("ftp://127.0.0.1:%1/version").arg(FPort);
    EXPECT_EQ(Run(Check).Message,
              Prefix +
                  QStringLiteral("The URL scheme could not be recognized or is not supported."));

    // Accepts and never answers.
    OptionValues.VersionFileURL = QStringLiteral("http://127.0.0.1:%1/version").arg(FPort);
    // The answer is held for 60 seconds and the check waits one, so the time-out comes first.
    Answer(200, "2.0.5", 60);
    Check.SetTimeoutMs(1000);
    const TUpdateCheckOutcome O = Run(Check, true);
    EXPECT_EQ(O.Message, Prefix + QStringLiteral("The request has timed out."));
    EXPECT_TRUE(O.Silent);
    EXPECT_FALSE(ShowsUpdateCheckOutcome(O));

    // Stopped by the user.
    Check.SetTimeoutMs(60000);
    // The longer time-out leaves the cancel as the first thing to end this check.
    std::vector<TUpdateCheckOutcome> Outcomes;
    QObject::connect(&Check, &TUpdateCheck::Finished,
                     [&Outcomes](const TUpdateCheckOutcome& Out) { Outcomes.push_back(Out); });
    ASSERT_TRUE(Check.CheckNow(false));
    // Two entries: the timed-out request and this one. The refused connection and the ftp address
    // never reached the log. Waiting for the entry makes sure that the cancel hits a transfer
    // under way.
    ASSERT_TRUE(ProcessEventsUntil([this] { return Requests().size() == 2; }));
    Check.Cancel();
    // A cancelled check still reports its end, as a failure with its own text.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Outcomes.empty(); }));
    EXPECT_EQ(Outcomes[0].Message, Prefix + QStringLiteral("The operation was canceled."));
}

TEST_F(UpdateCheckTest, ProxyComesFromTheEnvironment)
{
    // The python server acts as the proxy: it sees the absolute address.
    TEnvGuard HttpProxy("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(FPort));
    // The proxy for https is itself reached over plain http; the client asks it for a tunnel with
    // CONNECT.
    TEnvGuard HttpsProxy("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(FPort));
    // Names under .invalid never resolve, so a good answer proves that the request went through
    // the proxy. The trailing "?" lets the version follow directly.
    OptionValues.VersionFileURL = QStringLiteral("http://updates.tallbex.invalid/version?");
    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));
    EXPECT_EQ(Run(Check).Kind, TUpdateCheckKind::ucUpToDate);

    // A proxy that wants a log-on refuses the tunnel for https.
    Answer(407, "");
    OptionValues.VersionFileURL = QStringLiteral("https://updates.tallbex.invalid/version?");
    // The refused tunnel gives the same text as a 407 answer to a plain request.
    EXPECT_EQ(Run(Check).Message,
              Prefix + QStringLiteral("No proxy user name and password specified"));

    const std::vector<TRequest> Seen = Requests();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].Target,
              QStringLiteral("http://updates.tallbex.invalid/version?") + AppVersionText());
    EXPECT_EQ(Seen[1].Method, QStringLiteral("CONNECT"));
    // The tunnel request names only the host and the default https port; the path and version
    // would have followed inside the tunnel.
    EXPECT_EQ(Seen[1].Target, QStringLiteral("updates.tallbex.invalid:443"));
}

// A certificate nobody vouches for is refused, however right its name: the
// request never reaches the server.
TEST_F(UpdateCheckTest, CertificatesAreAlwaysVerified)
{
    const QString Cert = FDir.filePath(QStringLiteral("cert.pem"));
    const QString Key = FDir.filePath(QStringLiteral("key.pem"));
    QProcess OpenSsl;
    OpenSsl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
                   QStringLiteral("-keyout"), Key, QStringLiteral("-out"), Cert});
    // The wait also fails when openssl is not installed, so the test is skipped there.
    if (!OpenSsl.waitForFinished(60000) || OpenSsl.exitCode() != 0)
        GTEST_SKIP() << "openssl could not make a certificate";
    int TlsPort = 0;
    // The certificate and key switch this second server to HTTPS.
    ASSERT_NO_FATAL_FAILURE(StartServer(FTlsServer, &TlsPort, {Cert, Key}));

    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));
    // The address uses localhost, the name in the certificate, so the unknown issuer is the only
    // thing left to refuse.
    OptionValues.VersionFileURL = QStringLiteral("https://localhost:%1/version").arg(TlsPort);
    EXPECT_EQ(Run(Check).Message,
              Prefix + QStringLiteral("The certificate authority is invalid or incorrect."));
    // The handshake fails before any HTTP is sent, so the log was never written.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(UpdateCheckTest, NoAddressNoCheck)
{
    OptionValues.VersionFileURL.clear();
    OptionValues.AutoCheckEnabled = true;
    // Day 0 is long past, so the date would allow an automatic check and only the empty address
    // stops it.
    OptionValues.LastAutoCheckDate = 0;
    TUpdateCheck Check;
    int Started = 0;
    QObject::connect(&Check, &TUpdateCheck::Started, [&Started] { ++Started; });
    EXPECT_FALSE(Check.CheckNow(false));
    EXPECT_FALSE(Check.CheckAuto());
    // Gives a queued signal the chance to arrive before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(Started, 0);
    EXPECT_FALSE(Check.Running());
}

TEST_F(UpdateCheckTest, ManualRequestJoinsTheRunningCheck)
{
    // The first check's end can only arrive through the event loop, so the
    // second request always finds it running.
    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));
    std::vector<bool> Started;
    QObject::connect(&Check, &TUpdateCheck::Started,
                     [&Started](bool Silent) { Started.push_back(Silent); });
    EXPECT_TRUE(Check.CheckNow(true));
    // CheckNow returns true for a check it joins, and Run waits for the shared end.
    const TUpdateCheckOutcome O = Run(Check, false);
    // Started is sent again for the joining request, now as not silent.
    EXPECT_EQ(Started, (std::vector<bool>{true, false}));
    // Joining turns the silent check into a manual one, so its outcome is shown even though it
    // began in the background.
    EXPECT_FALSE(O.Silent);
    EXPECT_TRUE(ShowsUpdateCheckOutcome(O));
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(UpdateCheckTest, DestroyedWhileTheServerIsSilent)
{
    Answer(200, "2.0.5", 60);
    auto Check = std::make_unique<TUpdateCheck>();
    Check->SetTimeoutMs(60000);
    int Finished = 0;
    QObject::connect(Check.get(), &TUpdateCheck::Finished, [&Finished] { ++Finished; });
    ASSERT_TRUE(Check->CheckNow(false));
    // The server holds the request by now, so the object is destroyed in mid-transfer.
    ASSERT_TRUE(ProcessEventsUntil([this] { return Requests().size() == 1; }));
    Check.reset(); // stops the transfer and joins its thread
    // A Finished still queued would be delivered here.
    QCoreApplication::processEvents();
    EXPECT_EQ(Finished, 0);
}

TEST_F(UpdateCheckTest, WeeklyRuleAsksOnceAfterEightDays)
{
    TFakeClock Clock(QDateTime(QDate(2026, 3, 11), QTime(10, 30)));
    SetCurrentClock(&Clock);
    // A failed ASSERT returns early, so the clock is put back by a destructor. Declared after
    // Clock, it runs first and the global pointer never outlives the clock it points to.
    struct TRestore
    {
        ~TRestore() { SetCurrentClock(nullptr); }
    } Restore;
    const int Today = DayNumber(Clock.Now().date());
    TUpdateCheck Check;
    Check.SetLocalVersion(QStringLiteral("2.0.5"));
    std::vector<TUpdateCheckOutcome> Outcomes;
    QObject::connect(&Check, &TUpdateCheck::Finished,
                     [&Outcomes](const TUpdateCheckOutcome& O) { Outcomes.push_back(O); });
    // Count is the total since the start of the test, not the number of new outcomes.
    auto Settle = [&](size_t Count) {
        return ProcessEventsUntil([&] { return Outcomes.size() == Count; });
    };

    OptionValues.AutoCheckEnabled = false;
    OptionValues.LastAutoCheckDate = Today - 30;
    EXPECT_FALSE(Check.CheckAuto());

    OptionValues.AutoCheckEnabled = true;
    // Seven days are not enough; the eighth makes a check due.
    OptionValues.LastAutoCheckDate = Today - 7;
    EXPECT_FALSE(Check.CheckAuto());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Requests().empty());

    // A failed check leaves the date, so the next trigger tries again.
    OptionValues.LastAutoCheckDate = Today - 8;
    // An empty body makes the check fail after it has reached the server.
    Answer(200, "");
    EXPECT_TRUE(Check.CheckAuto());
    ASSERT_TRUE(Settle(1));
    EXPECT_EQ(Outcomes[0].Kind, TUpdateCheckKind::ucCannotReadRemote);
    EXPECT_TRUE(Outcomes[0].Silent);
    EXPECT_EQ(OptionValues.LastAutoCheckDate, Today - 8);

    Answer(200, "2.0.5");
    EXPECT_TRUE(Check.CheckAuto());
    ASSERT_TRUE(Settle(2));
    EXPECT_EQ(Outcomes[1].Kind, TUpdateCheckKind::ucUpToDate);
    EXPECT_FALSE(ShowsUpdateCheckOutcome(Outcomes[1]));
    // Only a successful check moves the date, here to the day on the test's clock.
    EXPECT_EQ(OptionValues.LastAutoCheckDate, Today);
    EXPECT_EQ(Requests().size(), 2u);

    // The date is now today, so a further trigger on the same day starts nothing.
    EXPECT_FALSE(Check.CheckAuto());
    QCoreApplication::processEvents();
    EXPECT_EQ(Requests().size(), 2u);

    // The difference counts in whole days from now, date and time: 7 days
    // and 23 hours are still 7; a date in the future counts the same way.
    Clock.Set(QDateTime(QDate(2026, 3, 18), QTime(23, 0)));
    // The last check was on the 11th: the 18th at 23:00 is 7 days and 23 hours later, counted as
    // 7.
    EXPECT_FALSE(Check.CheckAuto());
    Clock.Set(QDateTime(QDate(2026, 3, 19), QTime(0, 0)));
    // The 26th lies 7 days ahead of the clock and starts nothing; the 27th lies 8 days ahead and
    // does.
    OptionValues.LastAutoCheckDate = DayNumber(QDate(2026, 3, 26));
    EXPECT_FALSE(Check.CheckAuto());
    OptionValues.LastAutoCheckDate = DayNumber(QDate(2026, 3, 27));
    EXPECT_TRUE(Check.CheckAuto());
    ASSERT_TRUE(Settle(3));
    // The success replaces the future date with the clock's own day, so the week counts from there
    // again.
    EXPECT_EQ(OptionValues.LastAutoCheckDate, DayNumber(QDate(2026, 3, 19)));
}

} // namespace
