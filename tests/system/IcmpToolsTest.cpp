// The ping and traceroute workers against iputils' ping and traceroute -I
// on a chain of namespaces:
//
//   A 10.210.1.1 --- 10.210.1.2 R1 10.210.2.1 --- 10.210.2.2 R2 10.210.3.1 --- 10.210.3.2 B
//
// B's echo replies pass an NFQUEUE program that holds each for a fixed time,
// so round-trip times are large enough to compare.

#include "NetNs.h"
#include "TestUtil.h"

#include "tools/IcmpTools.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Each test puts the same question to a system tool and to a worker, or silences a host, and
// compares the rows the worker reports. The tools run as processes through TChain::Exec, while
// Ping and Trace run the workers on a thread inside namespace A and gather rows through a
// callback. One chain serves the whole suite, so a sysctl or firewall rule changed by one test
// stays in force for the next unless it is undone.
constexpr const char* AddrB = "10.210.3.2";
// Given to the delay program and also used as the lower bound for the measured median, so both
// follow from this one number.
constexpr int DelayMs = 20;

// Supplies the Create() that TNamespaceTest calls once per suite. The namespaces, and with them
// the links, go when N is destroyed, even after a Create() that stopped halfway.
class TChain final
{
public:
    QString Create()
    {
        A = N.Name(QStringLiteral("a"));
        R1 = N.Name(QStringLiteral("r1"));
        R2 = N.Name(QStringLiteral("r2"));
        B = N.Name(QStringLiteral("b"));
        for (const QString& Name : {A, R1, R2, B})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        // The order matters: a link must exist before it takes an address, and be up before a
        // route can use a gateway behind it. Each peer is created directly in its target
        // namespace, so the short fixed link names never meet those of the host or a parallel run.
        // R1 and R2 each need a route only to the one subnet they do not touch.
        const QList<QStringList> Steps = {
            {"-n", A, "link", "add", "a0", "type", "veth", "peer", "name", "r1a", "netns", R1},
            {"-n", R1, "link", "add", "r1b", "type", "veth", "peer", "name", "r2a", "netns", R2},
            {"-n", R2, "link", "add", "r2b", "type", "veth", "peer", "name", "b0", "netns", B},
            {"-n", A, "addr", "add", "10.210.1.1/24", "dev", "a0"},
            {"-n", R1, "addr", "add", "10.210.1.2/24", "dev", "r1a"},
            {"-n", R1, "addr", "add", "10.210.2.1/24", "dev", "r1b"},
            {"-n", R2, "addr", "add", "10.210.2.2/24", "dev", "r2a"},
            {"-n", R2, "addr", "add", "10.210.3.1/24", "dev", "r2b"},
            {"-n", B, "addr", "add", "10.210.3.2/24", "dev", "b0"},
            {"-n", A, "link", "set", "a0", "up"},
            {"-n", R1, "link", "set", "r1a", "up"},
            {"-n", R1, "link", "set", "r1b", "up"},
            {"-n", R2, "link", "set", "r2a", "up"},
            {"-n", R2, "link", "set", "r2b", "up"},
            {"-n", B, "link", "set", "b0", "up"},
            {"-n", A, "route", "add", "default", "via", "10.210.1.2"},
            {"-n", R1, "route", "add", "10.210.3.0/24", "via", "10.210.2.2"},
            {"-n", R2, "route", "add", "10.210.1.0/24", "via", "10.210.2.1"},
            {"-n", B, "route", "add", "default", "via", "10.210.3.1"},
        };
        if (const QString Error = N.Ip(Steps); !Error.isEmpty())
            return Error;
        // Without forwarding the routers would drop what passes between A and B. A zero rate mask
        // exempts every ICMP type from the kernel's rate limit, which could otherwise withhold a
        // time-exceeded answer and make a working hop look silent.
        for (const QString& Router : {R1, R2})
            for (const char* Setting : {"net.ipv4.ip_forward=1", "net.ipv4.icmp_ratemask=0"})
                if (const QString Error = N.Sysctl(Router, QString::fromLatin1(Setting));
                    !Error.isEmpty())
                    return Error;
        return QString();
    }

    // Runs a program in a namespace; its exit code, the output in Output.
    int Exec(const QString& Namespace, const QStringList& Command, QString* Output = nullptr)
    {
        // The result is the command's own exit code, or -1 from Run when it did not finish in
        // time.
        return Run(FindTool(QStringLiteral("ip")),
                   QStringList{QStringLiteral("netns"), QStringLiteral("exec"), Namespace} +
                       Command,
                   Output);
    }

    // Full namespace names, empty until Create() fills them.
    QString A, R1, R2, B;
    TNamespaces N{QStringLiteral("tbxicmp")};
};

class IcmpToolsTest : public TNamespaceTest<TChain>
{
protected:
    // Empty when the tool is absent, so tests check it before building a rule.
    QString Iptables() const { return FindTool(QStringLiteral("iptables-legacy")); }
};

std::vector<TPingRow> Ping(TChain& Net, int Count, int TimeoutMs, TIcmpSocketKind Kind,
                           TToolExit* Exit = nullptr)
{
    // The lambda copies the Exit pointer, and InNamespace blocks until the thread is done, so the
    // caller's variable outlives the write.
    return InNamespace(Net.A, [=] {
        std::vector<TPingRow> Rows;
        // Nothing sets this, so the run ends by Count alone.
        std::atomic<bool> Stop{false};
        TIcmpToolOptions Options;
        Options.SocketKind = Kind;
        const TToolExit Code = RunPing(
            QString::fromLatin1(AddrB), Count, TimeoutMs, Stop,
            [&Rows](const TPingRow& Row) { Rows.push_back(Row); }, Options);
        if (Exit)
            *Exit = Code;
        return Rows;
    });
}

// Takes a copy to sort, leaving the caller's order alone. Five values give the third smallest, an
// even count the upper of the middle two, and an empty list 0. One slow reply thus does not shift
// the comparison.
double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

TEST_F(IcmpToolsTest, PingAgreesWithIputilsOnAddressTtlAndTime)
{
    const QString Delay = BuiltProgram(QStringLiteral("tallbex-test-nfq-delay"));
    if (!QFile::exists(Delay))
        GTEST_SKIP() << "the delay program was not built (libnetfilter-queue-dev missing)";
    if (Iptables().isEmpty() || FindTool(QStringLiteral("ping")).isEmpty())
        GTEST_SKIP() << "iptables-legacy or ping (iputils-ping) is not installed";
    // B's replies wait DelayMs in the queue, until the test ends.
    const QStringList Rule = {"OUTPUT",     "-o", "b0",      "-p",          "icmp", "--icmp-type",
                              "echo-reply", "-j", "NFQUEUE", "--queue-num", "0"};
    // Declared before Undo so that it is destroyed after it: Undo's destructor still uses this
    // process.
    QProcess Holder;
    // Cleans up on every way out, including a failed ASSERT, which returns early. The rule goes
    // first, because a queue rule with no program listening drops the replies.
    struct TUndo
    {
        TChain& Net;
        QString Iptables;
        QStringList Rule;
        QProcess& Holder;
        ~TUndo()
        {
            Net.Exec(Net.B, QStringList{Iptables, "-D"} + Rule);
            Holder.kill();
            Holder.waitForFinished(5000);
        }
    } Undo{Net(), Iptables(), Rule, Holder};
    ASSERT_EQ(Net().Exec(Net().B, QStringList{Iptables(), "-A"} + Rule), 0);
    Holder.start(FindTool(QStringLiteral("ip")),
                 {QStringLiteral("netns"), QStringLiteral("exec"), Net().B, Delay,
                  QStringLiteral("0"), QString::number(DelayMs)});
    // The first output of the program is taken as the sign that it is ready; a ping sent earlier
    // could lose its replies.
    ASSERT_TRUE(Holder.waitForReadyRead(10000)) << Holder.readAllStandardError().toStdString();

    QString Output;
    // ping exits with 0 even if only some replies arrive, hence the separate count of five below.
    ASSERT_EQ(Net().Exec(Net().A,
                         {FindTool(QStringLiteral("ping")), "-n", "-c", "5", "-i", "0.2",
                          QString::fromLatin1(AddrB)},
                         &Output),
              0)
        << Output.toStdString();
    std::vector<double> Theirs;
    QSet<int> TheirTtls;
    const QRegularExpression Reply(QStringLiteral("from ([0-9.]+): icmp_seq=\\d+ ttl=(\\d+) "
                                                  "time=([0-9.]+) ms"));
    for (auto It = Reply.globalMatch(Output); It.hasNext();) {
        const QRegularExpressionMatch M = It.next();
        EXPECT_EQ(M.captured(1), QLatin1String(AddrB));
        TheirTtls.insert(M.captured(2).toInt());
        Theirs.push_back(M.captured(3).toDouble());
    }
    ASSERT_EQ(Theirs.size(), 5u) << Output.toStdString();
    ASSERT_EQ(TheirTtls.size(), 1);

    for (const TIcmpSocketKind Kind : {skDatagram, skRaw}) {
        SCOPED_TRACE(Kind == skDatagram ? "datagram socket" : "raw socket");
        // The first range lets every group open ICMP datagram sockets. In "1 0" the lower end
        // exceeds the upper, so no group may, which leaves the raw socket. The setting belongs to
        // A's namespace and does not touch the host.
        ASSERT_EQ(
            Net().N.Sysctl(Net().A, Kind == skDatagram
                                        ? QStringLiteral("net.ipv4.ping_group_range=0 2147483647")
                                        : QStringLiteral("net.ipv4.ping_group_range=1 0")),
            QString());
        // Starts at a value other than the expected one, so a result that was never written fails
        // the check.
        TToolExit Exit = teStopped;
        const std::vector<TPingRow> Rows = Ping(Net(), 5, 1000, Kind, &Exit);
        EXPECT_EQ(Exit, teFinished);
        ASSERT_EQ(Rows.size(), 5u);
        std::vector<double> Ours;
        for (int I = 0; I < 5; ++I) {
            EXPECT_EQ(Rows[I].Counter, I + 1);
            EXPECT_EQ(Rows[I].Image, tiReply);
            EXPECT_EQ(Rows[I].Address, QLatin1String(AddrB));
            // The reply's own TTL: B's 64 less the two routers.
            EXPECT_EQ(Rows[I].Ttl, std::optional<int>(*TheirTtls.begin()));
            ASSERT_TRUE(Rows[I].RoundTripTime);
            Ours.push_back(*Rows[I].RoundTripTime);
        }
        EXPECT_GE(Median(Ours), DelayMs);
        // Whole milliseconds, cut off: at most one below ping's figure.
        EXPECT_NEAR(Median(Ours), Median(Theirs), 1.0)
            << "ours " << Median(Ours) << " ms, ping " << Median(Theirs) << " ms";
    }
}

TEST_F(IcmpToolsTest, PingWithoutAnswersGivesNoReplyRows)
{
    ASSERT_EQ(Net().N.Sysctl(Net().B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=1")),
              QString());
    const std::vector<TPingRow> Rows = Ping(Net(), 3, 300, skAny);
    // Restored before the first ASSERT on the rows, so a failure there cannot leave B mute for
    // later tests.
    Net().N.Sysctl(Net().B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=0"));
    ASSERT_EQ(Rows.size(), 3u);
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Rows[I].Counter, I + 1);
        EXPECT_EQ(Rows[I].Image, tiFailure);
        EXPECT_EQ(Rows[I].Address, QLatin1String("No reply from host"));
        EXPECT_FALSE(Rows[I].RoundTripTime);
        EXPECT_FALSE(Rows[I].Ttl);
    }
    TToolExit Exit = teFinished;
    InNamespace(Net().A, [&Exit] {
        std::atomic<bool> Stop{false};
        // The .invalid domain is reserved and never resolves, so the run must end before any
        // probe.
        Exit =
            RunPing(QStringLiteral("no-such-host.invalid"), 1, 100, Stop, [](const TPingRow&) {});
    });
    EXPECT_EQ(Exit, teNotResolved);
}

std::vector<TTraceRow> Trace(TChain& Net, int TimeoutMs)
{
    return InNamespace(Net.A, [=] {
        std::vector<TTraceRow> Rows;
        std::atomic<bool> Stop{false};
        TIcmpToolOptions Options;
        // Bounds the trace should the target never answer; the chain needs only three hops.
        Options.MaxTtl = 8;
        // The target is given as a URL, so the worker has to take the bare address out of it
        // before tracing.
        RunTraceRoute(
            QStringLiteral("http://%1/path").arg(QLatin1String(AddrB)), TimeoutMs, false, Stop,
            [&Rows](const TTraceRow& Row) { Rows.push_back(Row); }, Options);
        return Rows;
    });
}

TEST_F(IcmpToolsTest, TraceRouteListsTheHopsOfTracerouteAndASilentRouter)
{
    const QString Traceroute = FindTool(QStringLiteral("traceroute"));
    if (Traceroute.isEmpty())
        GTEST_SKIP() << "traceroute is not installed (Debian package traceroute)";
    QString Output;
    // One probe per hop keeps each hop to a single address on its line.
    ASSERT_EQ(Net().Exec(Net().A,
                         {Traceroute, "-I", "-n", "-q", "1", "-w", "1", QString::fromLatin1(AddrB)},
                         &Output),
              0)
        << Output.toStdString();
    QStringList Theirs;
    // Multiline mode lets ^ match at each line. The heading starts with a word and a silent hop
    // shows an asterisk, so neither is taken for an address.
    const QRegularExpression Hop(QStringLiteral("^\\s*(\\d+)\\s+([0-9.]+)\\s"),
                                 QRegularExpression::MultilineOption);
    for (auto It = Hop.globalMatch(Output); It.hasNext();)
        Theirs << It.next().captured(2);
    ASSERT_EQ(Theirs, (QStringList{"10.210.1.2", "10.210.2.2", AddrB})) << Output.toStdString();

    const std::vector<TTraceRow> Rows = Trace(Net(), 1000);
    // Three hops and the closing row, which carries no hop number.
    ASSERT_EQ(Rows.size(), 4u);
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Rows[I].Hop, std::optional<int>(I + 1));
        EXPECT_EQ(Rows[I].Address, Theirs[I]);
        EXPECT_TRUE(Rows[I].RoundTripTime);
        EXPECT_TRUE(Rows[I].HostName.isEmpty());
        EXPECT_EQ(Rows[I].Image, tiReply);
    }
    EXPECT_EQ(Rows[3].Address, QLatin1String("Trace complete"));
    EXPECT_FALSE(Rows[3].Hop);
    EXPECT_EQ(Rows[3].Image, tiComplete);

    // R2 keeps its time-exceeded answers to itself: hop 2 is a failure row
    // and the trace goes on.
    if (Iptables().isEmpty())
        GTEST_SKIP() << "iptables-legacy is not installed (Debian package iptables)";
    // OUTPUT covers only packets R2 itself creates. Probes and B's replies pass through FORWARD,
    // so the hop behind R2 still answers.
    const QStringList Rule = {"OUTPUT", "-p", "icmp", "--icmp-type", "time-exceeded", "-j", "DROP"};
    ASSERT_EQ(Net().Exec(Net().R2, QStringList{Iptables(), "-A"} + Rule), 0);
    const std::vector<TTraceRow> Silent = Trace(Net(), 300);
    // Removed before the checks, so a failed ASSERT cannot leave R2 silent.
    Net().Exec(Net().R2, QStringList{Iptables(), "-D"} + Rule);
    // Still four rows: the silent hop keeps its place, so B stays at index 2.
    ASSERT_EQ(Silent.size(), 4u);
    EXPECT_EQ(Silent[1].Hop, std::optional<int>(2));
    EXPECT_EQ(Silent[1].Address, QLatin1String("No reply from host"));
    EXPECT_FALSE(Silent[1].RoundTripTime);
    EXPECT_EQ(Silent[1].Image, tiFailure);
    EXPECT_EQ(Silent[2].Address, QLatin1String(AddrB));
    EXPECT_EQ(Silent[3].Address, QLatin1String("Trace complete"));
}

} // namespace
