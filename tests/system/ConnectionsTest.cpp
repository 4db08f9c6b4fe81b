// The connections list against iproute2's `ss -H -tuanp` in a namespace
// with known sockets: listeners on IPv4 and IPv6, UDP endpoints (one of them
// connected), connections over the loopback and across a veth pair. The list
// is exported as CSV through the writers and read back with Python's csv.

#include "NetNs.h"
#include "TestUtil.h"

#include "reports/TableExport.h"
#include "tools/NetStat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Sockets of one process in namespace A (and a listener in B it connects to).
const char SocketsScript[] = R"PY(
import socket, sys
role = sys.argv[1]
keep = []
def tcp_listen(family, addr):
    s = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind(addr)
    s.listen(4)
    keep.append(s)
    return s
if role == "b":
    tcp_listen(socket.AF_INET, ("10.202.1.2", 7107))
else:
    tcp_listen(socket.AF_INET, ("10.202.1.1", 7101))
    tcp_listen(socket.AF_INET6, ("::1", 7102))
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("0.0.0.0", 7103))
    keep.append(u)
    u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    u6.bind(("::1", 7104))
    u6.connect(("::1", 7105))
    keep.append(u6)
    loop = tcp_listen(socket.AF_INET, ("127.0.0.1", 7106))
    c = socket.create_connection(("127.0.0.1", 7106))
    keep += [c, loop.accept()[0]]
    keep.append(socket.create_connection(("10.202.1.2", 7107)))
print("READY", flush=True)
sys.stdin.read()
)PY";

// The CSV export as JSON rows, read by Python's csv module.
const char CsvScript[] = R"PY(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f))
print(json.dumps(rows))
)PY";

class TSocketsNet final
{
public:
    QString Create()
    {
        if (const QString Error = Net.Create(); !Error.isEmpty())
            return Error;
        // IPv6 on the loopback of A only.
        return Net.N.Sysctl(Net.A, QStringLiteral("net.ipv6.conf.lo.disable_ipv6=0"));
    }
    TVethNet Net;
};

class ConnectionsTest : public TNamespaceTest<TSocketsNet>
{
};

// protocol|local address|local port|remote|state|program: both sides in one form.
QString Key(const QString& Protocol, const QString& Local, const QString& Remote,
            const QString& State, const QString& Program)
{
    // "addr:port", "[v6]:port" (ss) or "addr: port" (the list).
    const auto Split = [](QString Text) {
        Text.remove(QLatin1Char(' '));
        const qsizetype Colon = Text.lastIndexOf(QLatin1Char(':'));
        QString Host = Text.left(Colon), Port = Text.mid(Colon + 1);
        if (Host.startsWith(QLatin1Char('[')))
            Host = Host.mid(1, Host.size() - 2);
        if (Port == QLatin1String("*"))
            Port = QStringLiteral("0");
        return Host + QLatin1Char('|') + Port;
    };
    const bool Udp = Protocol.compare(QLatin1String("udp"), Qt::CaseInsensitive) == 0;
    // The list shows no peer and no state for UDP, connected or not.
    return QStringList{Protocol.toLower(), Split(Local), Udp ? QStringLiteral("*") : Split(Remote),
                       Udp ? QString() : State, Program}
        .join(QLatin1Char('|'));
}

QString StateOfSs(const QString& State)
{
    static const QHash<QString, QString> Names = {
        {"LISTEN", "LISTENING"},      {"ESTAB", "ESTABLISHED"},     {"SYN-SENT", "SYN_SENT"},
        {"SYN-RECV", "SYN_RECEIVED"}, {"FIN-WAIT-1", "FIN_WAIT"},   {"FIN-WAIT-2", "FIN_WAIT2"},
        {"TIME-WAIT", "TIME_WAIT"},   {"CLOSE-WAIT", "CLOSE_WAIT"}, {"LAST-ACK", "LAST_ACK"},
        {"CLOSING", "CLOSING"},       {"CLOSED", "CLOSED"},         {"UNCONN", ""}};
    return Names.value(State, QStringLiteral("?") + State);
}

TEST_F(ConnectionsTest, ExportedListHasTheSocketsThatSsLists)
{
    const QString Ss = FindTool(QStringLiteral("ss"));
    if (Ss.isEmpty())
        GTEST_SKIP() << "the ss tool (iproute2) is not installed";
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Script = Dir.filePath(QStringLiteral("sockets.py"));
    {
        QFile File(Script);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(SocketsScript);
    }
    const QString Ip = FindTool(QStringLiteral("ip"));
    QProcess HolderB, HolderA;
    // The holders end when their input closes, on every path out of the test.
    struct TStop
    {
        QProcess* P[2];
        ~TStop()
        {
            for (QProcess* Holder : P) {
                Holder->closeWriteChannel();
                if (!Holder->waitForFinished(10000))
                    Holder->kill();
                Holder->waitForFinished(5000);
            }
        }
    } Stop{{&HolderA, &HolderB}};
    for (auto [Holder, Namespace, Role] :
         {std::tuple{&HolderB, Net().Net.B, "b"}, std::tuple{&HolderA, Net().Net.A, "a"}}) {
        Holder->start(Ip, {QStringLiteral("netns"), QStringLiteral("exec"), Namespace,
                           QStringLiteral("/usr/bin/python3"), Script, QString::fromLatin1(Role)});
        ASSERT_TRUE(Holder->waitForReadyRead(20000))
            << Holder->readAllStandardError().toStdString();
        ASSERT_TRUE(Holder->readLine().startsWith("READY"))
            << Holder->readAllStandardError().toStdString();
    }

    // The list, exported the way the window saves it.
    const QString Csv = Dir.filePath(QStringLiteral("list.csv"));
    Net().Net.In(Net().Net.A, [&Csv] {
        QStringList Errors;
        const std::vector<TNetStatRow> Rows = ReadNetStat(TNetStatOptions(), nullptr, &Errors);
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(' ').toStdString();
        SaveListViewAsCSV(NetStatTextTable(Rows), Csv, QStringLiteral("Tallbex Netstat"));
    });
    const QString Reader = Dir.filePath(QStringLiteral("read_list.py"));
    {
        QFile File(Reader);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(CsvScript);
    }
    QString Json;
    ASSERT_EQ(::Run(QStringLiteral("/usr/bin/python3"), {Reader, Csv}, &Json), 0)
        << Json.toStdString();
    QSet<QString> Ours;
    for (const QJsonValue& Row : QJsonDocument::fromJson(Json.toUtf8()).array()) {
        const QJsonArray Cells = Row.toArray();
        if (Cells.size() < 5 || (Cells[1].toString() != QLatin1String("TCP") &&
                                 Cells[1].toString() != QLatin1String("UDP")))
            continue; // the title and the captions
        Ours.insert(Key(Cells[1].toString(), Cells[2].toString(), Cells[3].toString(),
                        Cells[4].toString(), Cells[0].toString()));
    }

    QString Listed;
    ASSERT_EQ(::Run(Ip,
                    {QStringLiteral("netns"), QStringLiteral("exec"), Net().Net.A, Ss,
                     QStringLiteral("-H"), QStringLiteral("-tuanp")},
                    &Listed),
              0)
        << Listed.toStdString();
    QSet<QString> Theirs;
    const QRegularExpression Program(QStringLiteral("users:\\(\\(\"([^\"]*)\""));
    for (const QString& Line : Listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList F = Line.simplified().split(QLatin1Char(' '));
        ASSERT_GE(F.size(), 6) << Line.toStdString();
        const QRegularExpressionMatch Match = Program.match(Line);
        Theirs.insert(Key(F[0], F[4], F[5], StateOfSs(F[1]),
                          Match.hasMatch() ? Match.captured(1) : QStringLiteral("System")));
    }
    EXPECT_EQ(Theirs.size(), 8) << Listed.toStdString(); // the script's eight sockets in A
    EXPECT_EQ(Ours, Theirs) << "ours:\n"
                            << QStringList(Ours.values()).join('\n').toStdString() << "\nss:\n"
                            << QStringList(Theirs.values()).join('\n').toStdString();
}

} // namespace
