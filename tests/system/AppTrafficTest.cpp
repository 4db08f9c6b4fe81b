// The helper's per-application accounting against the kernel and tcpdump:
// every world byte of a socket is counted for the program that made it, the
// LAN is left out, the totals add up to what the interface carried, and
// blocking drops everything but loopback until it is lifted, the asking
// conversation ends or the helper dies.

#include "CaptureNet.h"
#include "helper/HelperProtocol.h"
#include "measure/HelperClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>

using namespace CaptureRig;
using namespace ResidentRig;
using namespace HelperApi;

namespace {

// The mount point of the cgroup v2 hierarchy, or empty.
QString CgroupV2Root()
{
    std::ifstream Mounts("/proc/self/mountinfo");
    std::string Line;
    QString Found;
    while (std::getline(Mounts, Line)) {
        const auto Dash = Line.find(" - ");
        if (Dash == std::string::npos || Line.compare(Dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream Head(Line.substr(0, Dash));
        std::string Field;
        for (int I = 0; I < 5 && Head >> Field; ++I)
            if (I == 4 && Found.isEmpty())
                Found = QString::fromStdString(Field);
    }
    return Found;
}

// A cgroup of the test's own: the helper's programs are attached to it, so
// only the processes the test starts in it are counted or blocked.
class TTestCgroup final
{
public:
    QString Create()
    {
        const QString Root = CgroupV2Root();
        if (Root.isEmpty())
            return QStringLiteral("no cgroup v2 hierarchy is mounted");
        FPath = QStringLiteral("%1/tallbex-test-%2-%3")
                    .arg(Root)
                    .arg(getpid())
                    .arg(QRandomGenerator::global()->bounded(1 << 20));
        if (mkdir(FPath.toLocal8Bit().constData(), 0755) != 0) {
            const QString Error = QStringLiteral("cannot make the cgroup %1: %2")
                                      .arg(FPath, QString::fromLocal8Bit(strerror(errno)));
            FPath.clear();
            return Error;
        }
        return QString();
    }
    ~TTestCgroup()
    {
        if (!FPath.isEmpty())
            rmdir(FPath.toLocal8Bit().constData());
    }
    const QString& Path() const { return FPath; }

    // Starts Program in the namespace, inside this cgroup: the child joins
    // it before it becomes the program.
    void Start(QProcess& Process, const QString& Namespace, const QString& Program,
               const QStringList& Args) const
    {
        const QByteArray Procs = (FPath + QStringLiteral("/cgroup.procs")).toLocal8Bit();
        Process.setChildProcessModifier([Procs] {
            const int Fd = open(Procs.constData(), O_WRONLY | O_CLOEXEC);
            if (Fd < 0)
                _exit(126);
            char Digits[16];
            int N = 0;
            for (unsigned Pid = static_cast<unsigned>(getpid()); Pid > 0; Pid /= 10)
                Digits[N++] = static_cast<char>('0' + Pid % 10);
            char Text[16];
            for (int I = 0; I < N; ++I)
                Text[I] = Digits[N - 1 - I];
            if (write(Fd, Text, static_cast<std::size_t>(N)) != N)
                _exit(126);
            close(Fd);
        });
        Process.start(FindTool(QStringLiteral("ip")),
                      QStringList{"netns", "exec", Namespace, Program} + Args);
    }
    // Runs it to its end; its exit code, or -1.
    int Run(const QString& Namespace, const QString& Program, const QStringList& Args,
            QString* Output = nullptr) const
    {
        QProcess Process;
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Start(Process, Namespace, Program, Args);
        if (!Process.waitForFinished(60000))
            return -1;
        if (Output)
            *Output = QString::fromLocal8Bit(Process.readAll());
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }

private:
    QString FPath;
};

// A program of the test network that runs until the object goes.
class TServer final
{
public:
    TServer(const QString& Namespace, const QString& Program, const QStringList& Args)
    {
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        FProcess.start(FindTool(QStringLiteral("ip")),
                       QStringList{"netns", "exec", Namespace, Program} + Args);
        FProcess.waitForStarted();
    }
    ~TServer()
    {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    bool Running() const { return FProcess.state() == QProcess::Running; }
    bool Finish() { return FProcess.waitForFinished(30000); }

private:
    QProcess FProcess;
};

// Waits until something listens on the port in the namespace.
bool Listening(const QString& Namespace, int Port, bool Udp = false)
{
    for (int Waited = 0; Waited < 20000; Waited += 50) {
        QString Out;
        Run(FindTool(QStringLiteral("ip")),
            {"netns", "exec", Namespace, FindTool(QStringLiteral("ss")),
             Udp ? QStringLiteral("-Hlun") : QStringLiteral("-Hltn"),
             QStringLiteral("sport = :%1").arg(Port)},
            &Out);
        if (!Out.trimmed().isEmpty())
            return true;
        Pause(50);
    }
    return false;
}

// IP bytes (the frame less its 14-byte Ethernet header) of this host with
// the world address, on the given ports.
TCounters IpBytes(const std::vector<TDump::TFrame>& Frames, const char* Peer,
                  const std::vector<int>& Ports = {})
{
    TCounters Sum;
    for (const auto& F : Frames) {
        const bool In = F.Src == QLatin1String(Peer);
        const bool Out = F.Dst == QLatin1String(Peer);
        if (!In && !Out)
            continue;
        const int Port = In ? F.SrcPort : F.DstPort;
        if (!Ports.empty() && std::find(Ports.begin(), Ports.end(), Port) == Ports.end())
            continue;
        (In ? Sum.In : Sum.Out) += F.Length - 14;
    }
    return Sum;
}

// The IP bytes of TCP segments of this host with Peer that came after the
// host's end of their connection was gone: once both ends have sent their
// FIN and the second FIN has been acknowledged, the socket is closed and the
// kernel answers for the connection (TIME_WAIT) with no socket of anybody's,
// which a late or repeated segment of the far end then meets.
TCounters AfterClose(const std::vector<TDump::TFrame>& Frames, const char* Peer,
                     const std::vector<int>& Ports = {})
{
    struct TFlow
    {
        int Fins = 0;
        bool FirstFinIn = false;
        bool SecondFinIn = false;
        bool Closed = false;
    };
    std::map<int, TFlow> Flows; // by the host's port
    TCounters Sum;
    for (const auto& F : Frames) {
        const bool In = F.Src == QLatin1String(Peer);
        if (F.Protocol != QLatin1String("tcp") || (!In && F.Dst != QLatin1String(Peer)))
            continue;
        if (!Ports.empty() &&
            std::find(Ports.begin(), Ports.end(), In ? F.SrcPort : F.DstPort) == Ports.end())
            continue;
        TFlow& Flow = Flows[In ? F.DstPort : F.SrcPort];
        if (Flow.Closed) {
            (In ? Sum.In : Sum.Out) += F.Length - 14;
            continue;
        }
        if (Flow.Fins == 2 && In != Flow.SecondFinIn) {
            Flow.Closed = true; // this one acknowledges the second FIN
            continue;
        }
        // A FIN sent again is not the other end's.
        if (F.Flags.contains(QLatin1Char('F')) &&
            (Flow.Fins == 0 || (Flow.Fins == 1 && In != Flow.FirstFinIn))) {
            if (++Flow.Fins == 1)
                Flow.FirstFinIn = In;
            else
                Flow.SecondFinIn = In;
        }
    }
    return Sum;
}

std::optional<TCounters> AppRow(const std::vector<TWireApp>& Apps, const QString& Path)
{
    for (const TWireApp& A : Apps)
        if (QString::fromStdString(A.Path) == Path)
            return TCounters{A.BytesIn, A.BytesOut};
    return std::nullopt;
}

class AppTrafficTest : public TNamespaceTest<TCaptureNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        for (const char* Tool : {"socat", "ss", "curl"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                GTEST_SKIP() << "the " << Tool << " tool is not installed";
        if (const QString Error = Cgroup.Create(); !Error.isEmpty())
            GTEST_SKIP() << Error.toStdString();
        ASSERT_TRUE(FDir.isValid());
        // The socket's folder must let other users reach it.
        ASSERT_EQ(chmod(FDir.path().toLocal8Bit().constData(), 0755), 0);
        Socket = FDir.filePath(QStringLiteral("helper.sock"));
        ASSERT_TRUE(StartHelper()) << Helper.Output().toStdString();
        Client = std::make_unique<THelperClient>(Socket, 5000);
        const TAppState State = Client->GetAppState();
        if (State.Mode != TAppMode::Ebpf)
            GTEST_SKIP() << "no per-application accounting here: " << State.Reason;
    }
    void TearDown() override
    {
        Client.reset();
        Helper.Kill();
    }
    bool StartHelper()
    {
        return Helper.Start(QString(), Socket, QStringLiteral("adm"),
                            {QStringLiteral("--cgroup"), Cgroup.Path()});
    }

    QString Socat() const { return FindTool(QStringLiteral("socat")); }
    // A program's path as the kernel names its executable.
    static QString Executable(const char* Tool)
    {
        return QFileInfo(FindTool(QString::fromLatin1(Tool))).canonicalFilePath();
    }

    TTestCgroup Cgroup;
    QTemporaryDir FDir;
    QString Socket;
    THelperProcess Helper;
    std::unique_ptr<THelperClient> Client;
};

TEST_F(AppTrafficTest, EveryWorldByteOfASocketCountsForItsProgramAndTheLanForNone)
{
    const QString H = Net().H, R = Net().R, W = Net().W;
    TDump Dump, Other;
    ASSERT_TRUE(Dump.Start(H, QStringLiteral("h0"), FDir.filePath(QStringLiteral("ip.pcap"))));
    ASSERT_TRUE(Other.Start(H, QStringLiteral("h0"), FDir.filePath(QStringLiteral("other.pcap")),
                            QStringLiteral("not ip")));
    const TAppState Before = Client->GetAppState();
    const std::uint64_t LinkBefore = LinkCounters(H, QStringLiteral("h0")).Total();

    // The world's end: 10,000,000 bytes in, 3,000,000 out, a short
    // connection's 1,000 and UDP datagrams; the LAN's end takes 500,000.
    TServer Sink(W, Socat(), {"-u", "TCP-LISTEN:5001,reuseaddr", "OPEN:/dev/null"});
    TServer Source(W, Socat(),
                   {"-u", "OPEN:/dev/zero,readbytes=3000000", "TCP-LISTEN:5002,reuseaddr"});
    TServer ShortSink(W, Socat(), {"-u", "TCP-LISTEN:5003,reuseaddr", "OPEN:/dev/null"});
    TServer UdpSink(W, Socat(), {"-u", "UDP-RECV:5006,reuseaddr", "OPEN:/dev/null"});
    TServer LanSink(R, Socat(), {"-u", "TCP-LISTEN:5005,reuseaddr", "OPEN:/dev/null"});
    for (const auto& [Namespace, Port, Udp] :
         {std::tuple{W, 5001, false}, std::tuple{W, 5002, false}, std::tuple{W, 5003, false},
          std::tuple{W, 5006, true}, std::tuple{R, 5005, false}})
        ASSERT_TRUE(Listening(Namespace, Port, Udp)) << Port;

    // The senders half-close and keep their socket until the far end has
    // closed too: a socket closed first leaves its last two segments to the
    // kernel's TIME_WAIT stand-in, which is nobody's socket and is not counted.
    const QStringList Linger = {"-t", "30"};
    EXPECT_EQ(Cgroup.Run(H, Socat(),
                         Linger + QStringList{"OPEN:/dev/zero,readbytes=10000000",
                                              "TCP:203.0.113.7:5001"}),
              0);
    EXPECT_EQ(Cgroup.Run(H, Socat(), {"-u", "TCP:203.0.113.7:5002", "OPEN:/dev/null"}), 0);
    EXPECT_EQ(Cgroup.Run(H, Socat(),
                         {"-u", "-b", "1000", "OPEN:/dev/zero,readbytes=14000",
                          "UDP-SENDTO:203.0.113.7:5006"}),
              0);
    EXPECT_EQ(
        Cgroup.Run(H, Socat(),
                   Linger + QStringList{"OPEN:/dev/zero,readbytes=500000", "TCP:10.50.0.1:5005"}),
        0);
    // A program that lives a few milliseconds: its one connection is
    // counted from the first byte, although it is gone by the time anybody
    // could look at it.
    QTemporaryFile Thousand;
    ASSERT_TRUE(Thousand.open());
    ASSERT_TRUE(Thousand.resize(1000));
    Thousand.close();
    QElapsedTimer ShortLife;
    ShortLife.start();
    EXPECT_EQ(Cgroup.Run(H, Socat(),
                         Linger + QStringList{QStringLiteral("OPEN:%1").arg(Thousand.fileName()),
                                              "TCP:203.0.113.7:5003"}),
              0);
    const qint64 ShortMs = ShortLife.elapsed();
    EXPECT_TRUE(Sink.Finish() && Source.Finish() && ShortSink.Finish() && LanSink.Finish());

    // What tcpdump recorded, what the helper counted and what the interface
    // carried, once all have seen the same frames (tcpdump hands frames to
    // its file up to a second late, and a neighbour may ask for an address
    // at any time).
    std::vector<TDump::TFrame> Frames;
    std::vector<TWireApp> Apps;
    TAppState After;
    std::uint64_t Link = 0, NotIp = 0;
    // What sockets carried: every IP byte with the peer but what came after
    // a connection's socket was gone.
    const auto SocketBytes = [&](const char* Peer) {
        return IpBytes(Frames, Peer) - AfterClose(Frames, Peer);
    };
    const auto LinkMatches = [&] {
        const TCounters World = IpBytes(Frames, WorldAddr), Lan = IpBytes(Frames, LanAddr);
        return Link == World.Total() + Lan.Total() + 14 * Frames.size() + NotIp;
    };
    for (int Waited = 0; Waited < 20000; Waited += 100) {
        Link = LinkCounters(H, QStringLiteral("h0")).Total() - LinkBefore;
        Frames = Dump.Frames();
        NotIp = Other.AllBytes();
        Apps = Client->GetAppUsage();
        After = Client->GetAppState();
        const TCounters World = SocketBytes(WorldAddr);
        if (After.WorldBytesIn - Before.WorldBytesIn == World.In &&
            After.WorldBytesOut - Before.WorldBytesOut == World.Out && LinkMatches())
            break;
        Pause(100);
    }
    const TCounters World = SocketBytes(WorldAddr);
    const TCounters Lan = SocketBytes(LanAddr);
    const TCounters Late = AfterClose(Frames, WorldAddr) + AfterClose(Frames, LanAddr);
    EXPECT_LE(Late.Total(), 4u * 52u) << "more than a late segment or two after a close";
    EXPECT_EQ(After.WorldBytesIn - Before.WorldBytesIn, World.In);
    EXPECT_EQ(After.WorldBytesOut - Before.WorldBytesOut, World.Out);
    EXPECT_EQ(After.LocalBytesIn - Before.LocalBytesIn, Lan.In);
    EXPECT_EQ(After.LocalBytesOut - Before.LocalBytesOut, Lan.Out);
    EXPECT_GE(World.Out, 10014000u + 1000u);
    EXPECT_GE(World.In, 3000000u);

    // Every world byte belongs to the one program that made the sockets,
    // under its executable's path; nothing is left unnamed.
    const auto Row = AppRow(Apps, Executable("socat"));
    ASSERT_TRUE(Row) << "no row for " << Executable("socat").toStdString();
    EXPECT_EQ(Row->In, World.In);
    EXPECT_EQ(Row->Out, World.Out);
    TCounters AllApps;
    for (const TWireApp& A : Apps)
        AllApps = AllApps + TCounters{A.BytesIn, A.BytesOut};
    EXPECT_EQ(AllApps.In, World.In);
    EXPECT_EQ(AllApps.Out, World.Out);
    // The connections list's bytes of one TCP connection and one UDP flow.
    const auto Connections = Client->GetConnections();
    const auto Counted = [&](std::uint8_t Protocol, int Port) {
        TCounters Sum;
        for (const TWireConnection& C : Connections)
            if (C.Protocol == Protocol && ntohs(Protocol == 6 ? C.RemotePort : C.LocalPort) == Port)
                Sum = Sum + TCounters{C.BytesIn, C.BytesOut};
        return Sum;
    };
    TCounters UdpFlow;
    std::uint16_t UdpPort = 0;
    for (const auto& F : Frames)
        if (F.Protocol == QLatin1String("udp") && F.DstPort == 5006) {
            UdpFlow.Out += F.Length - 14;
            UdpPort = static_cast<std::uint16_t>(F.SrcPort);
        }
    const TCounters Tcp5001 =
        IpBytes(Frames, WorldAddr, {5001}) - AfterClose(Frames, WorldAddr, {5001});
    EXPECT_EQ(Counted(6, 5001).In, Tcp5001.In);
    EXPECT_EQ(Counted(6, 5001).Out, Tcp5001.Out);
    EXPECT_EQ(Counted(17, UdpPort).Out, UdpFlow.Out);
    EXPECT_EQ(UdpFlow.Out, 14u * 1028u);

    const TCounters Short = IpBytes(Frames, WorldAddr, {5003});
    EXPECT_GT(Short.Out, 1000u) << "the short connection lived " << ShortMs << " ms";

    // And everything the interface carried: the IP bytes counted as world
    // or local, each frame's Ethernet header, and the frames that are not
    // IP (ARP), which no socket sends.
    for (const auto& F : Frames)
        EXPECT_TRUE(F.Src == QLatin1String(WorldAddr) || F.Dst == QLatin1String(WorldAddr) ||
                    F.Src == QLatin1String(LanAddr) || F.Dst == QLatin1String(LanAddr))
            << "a frame with another peer: " << F.Src.toStdString() << " > " << F.Dst.toStdString();
    EXPECT_TRUE(LinkMatches()) << "the interface carried " << Link << " bytes, " << NotIp
                               << " of them not IP, in " << Frames.size() << " IP frames, "
                               << Late.Total() << " IP bytes after a close";
}

// The resident program, unprivileged, with LAN traffic left out: the usage
// it records is the world counters' change, and the application table holds
// each program's bytes as the helper counted them.
TEST_F(AppTrafficTest, TheResidentRecordsTheWorldTrafficAndEveryProgramsBytes)
{
    const passwd* Nobody = getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    const QString H = Net().H, R = Net().R, W = Net().W;
    const QString DBDir = FDir.filePath(QStringLiteral("db"));
    const QString File = PrepareUserDatabase(
        DBDir, {"('Main', 'PhysicalAdaptersOnly', '0')", "('Main', 'IgnoreLAN', '1')"}, Nobody);
    qputenv("TALLBEX_HELPER_SOCKET", Socket.toLocal8Bit());
    TResidentProcess Monitor;
    Monitor.Start(H, DBDir, Nobody, QString(), QStringLiteral("h0"));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    qunsetenv("TALLBEX_HELPER_SOCKET");
    const TAppState Before = Client->GetAppState();

    // The programs run as the same user as the monitor.
    const QStringList AsNobody = {QStringLiteral("--reuid=%1").arg(Nobody->pw_uid),
                                  QStringLiteral("--regid=%1").arg(Nobody->pw_gid),
                                  "--clear-groups",
                                  Socat(),
                                  "-t",
                                  "30"};
    const QString Setpriv = FindTool(QStringLiteral("setpriv"));
    TServer Sink(W, Socat(), {"-u", "TCP-LISTEN:5021,reuseaddr", "OPEN:/dev/null"});
    TServer Source(W, Socat(),
                   {"-u", "OPEN:/dev/zero,readbytes=1000000", "TCP-LISTEN:5022,reuseaddr"});
    TServer LanSink(R, Socat(), {"-u", "TCP-LISTEN:5023,reuseaddr", "OPEN:/dev/null"});
    ASSERT_TRUE(Listening(W, 5021) && Listening(W, 5022) && Listening(R, 5023));
    EXPECT_EQ(Cgroup.Run(H, Setpriv,
                         AsNobody + QStringList{"OPEN:/dev/zero,readbytes=2000000",
                                                "TCP:203.0.113.7:5021"}),
              0);
    EXPECT_EQ(
        Cgroup.Run(H, Setpriv, AsNobody + QStringList{"TCP:203.0.113.7:5022", "OPEN:/dev/null"}),
        0);
    EXPECT_EQ(
        Cgroup.Run(H, Setpriv,
                   AsNobody + QStringList{"OPEN:/dev/zero,readbytes=300000", "TCP:10.50.0.1:5023"}),
        0);
    // Settled when the counters hold still for two of the program's seconds.
    TAppState After = Client->GetAppState();
    for (int Same = 0, Waited = 0; Same < 3 && Waited < 20000; Waited += 700) {
        Pause(700);
        const TAppState Now = Client->GetAppState();
        Same = Now.WorldBytesIn == After.WorldBytesIn && Now.WorldBytesOut == After.WorldBytesOut
                   ? Same + 1
                   : 0;
        After = Now;
    }
    Pause(1500); // the program's next reading takes the last second along
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();

    const TCounters World{After.WorldBytesIn - Before.WorldBytesIn,
                          After.WorldBytesOut - Before.WorldBytesOut};
    EXPECT_GT(World.Out, 2000000u);
    EXPECT_GT(World.In, 1000000u);
    EXPECT_EQ(RecordedTotal(File).In, World.In) << Monitor.Errors();
    EXPECT_EQ(RecordedTotal(File).Out, World.Out) << Monitor.Errors();
    QString Rows;
    ::Run(FindTool(QStringLiteral("sqlite3")),
          {File, "SELECT USER_NAME || '|' || IFNULL(IMAGE_NAME, '') || '|' || DATA_IN || '|' || "
                 "DATA_OUT FROM application ORDER BY IMAGE_NAME"},
          &Rows);
    EXPECT_EQ(
        Rows.trimmed(),
        QStringLiteral("nobody|%1|%2|%3").arg(Executable("socat")).arg(World.In).arg(World.Out))
        << Monitor.Errors();
}

// A connection's far end is looked up once, not per packet: new ranges must
// still move an open connection's next bytes from world to local.
TEST_F(AppTrafficTest, NewRangesReachConnectionsAlreadyOpen)
{
    const QString H = Net().H, W = Net().W;
    const QString Tc = FindTool(QStringLiteral("tc"));
    if (Tc.isEmpty())
        GTEST_SKIP() << "the tc tool is not installed";
    // About 125 kB a second, so the connection lasts while the ranges change.
    ASSERT_EQ(::Run(FindTool(QStringLiteral("ip")),
                    {"netns", "exec", H, Tc, "qdisc", "replace", "dev", "h0", "root", "tbf", "rate",
                     "1mbit", "burst", "16kb", "latency", "400ms"}),
              0);
    struct TUndo
    {
        QString H, Tc;
        ~TUndo()
        {
            ::Run(FindTool(QStringLiteral("ip")),
                  {"netns", "exec", H, Tc, "qdisc", "del", "dev", "h0", "root"});
        }
    } Undo{H, Tc};
    TServer Sink(W, Socat(), {"-u", "TCP-LISTEN:5011,reuseaddr", "OPEN:/dev/null"});
    ASSERT_TRUE(Listening(W, 5011));
    QProcess Sender;
    Cgroup.Start(Sender, H, Socat(),
                 {"-u", "OPEN:/dev/zero,readbytes=3000000", "TCP:203.0.113.7:5011"});
    const auto WaitFor = [&](auto Condition) {
        for (int Waited = 0; Waited < 20000; Waited += 50) {
            if (Condition(Client->GetAppState()))
                return true;
            Pause(50);
        }
        return false;
    };
    const TAppState Start = Client->GetAppState();
    ASSERT_TRUE(WaitFor([&](const TAppState& S) {
        return S.WorldBytesOut - Start.WorldBytesOut > 100000;
    })) << "the connection sends as world traffic";

    TIPAddrPairList Ranges = DefaultIgnoreRanges();
    Ranges.append(TIPAddrPair(IPv4FromHostOrder(0xCB007100u), IPv4FromHostOrder(0xCB0071FFu)));
    Client->SetFilter(Ranges);
    const TAppState Swapped = Client->GetAppState();
    ASSERT_TRUE(WaitFor([&](const TAppState& S) {
        return S.LocalBytesOut - Swapped.LocalBytesOut > 200000;
    })) << "the same connection's next bytes are local";
    const TAppState Later = Client->GetAppState();
    // What was queued when the ranges changed may still leave as world.
    EXPECT_LT(Later.WorldBytesOut - Swapped.WorldBytesOut, 64u * 1024u);
    Client->SetFilter(DefaultIgnoreRanges());
    Sender.kill();
    Sender.waitForFinished();
}

TEST_F(AppTrafficTest, BlockingDropsAllButLoopbackUntilLiftedOrTheHelperDies)
{
    const QString H = Net().H, W = Net().W;
    const QString Python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(Python))
        GTEST_SKIP() << "no " << Python.toStdString();
    QTemporaryDir Pages;
    ASSERT_TRUE(Pages.isValid());
    TServer World(W, Python,
                  {"-m", "http.server", "8080", "--bind", WorldAddr, "--directory", Pages.path()});
    TServer Loopback(
        H, Python,
        {"-m", "http.server", "8081", "--bind", "127.0.0.1", "--directory", Pages.path()});
    ASSERT_TRUE(Listening(W, 8080) && Listening(H, 8081));
    const auto Curl = [&](const char* Url) {
        return Cgroup.Run(H, FindTool(QStringLiteral("curl")),
                          {"-s", "-o", "/dev/null", "--max-time", "2", QString::fromLatin1(Url)});
    };
    const char* WorldUrl = "http://203.0.113.7:8080/";
    const char* LoopbackUrl = "http://127.0.0.1:8081/";
    ASSERT_EQ(Curl(WorldUrl), 0);

    // Outside the group nobody may block.
    const group* Adm = getgrnam("adm");
    ASSERT_NE(Adm, nullptr);
    EXPECT_EQ(RequestAsNobody(Socket, {}, TMessage::SetBlocked, EncodeBool(true)), 1);
    EXPECT_EQ(RequestAsNobody(Socket, {}, TMessage::GetAppState, {}), 0);

    EXPECT_TRUE(Client->SetBlocked(true).Blocked);
    EXPECT_EQ(Curl(WorldUrl), 28) << "curl timed out";
    EXPECT_EQ(Curl(LoopbackUrl), 0) << "loopback is never blocked";
    EXPECT_GT(Client->GetAppState().Generation, 0u);

    EXPECT_FALSE(Client->SetBlocked(false).Blocked);
    EXPECT_EQ(Curl(WorldUrl), 0) << "lifted at once";

    // Blocking lasts as long as the conversation that asked for it.
    {
        THelperClient Other(Socket, 5000);
        EXPECT_TRUE(Other.SetBlocked(true).Blocked);
        EXPECT_EQ(Curl(WorldUrl), 28);
    }
    EXPECT_FALSE(Client->GetAppState().Blocked);
    EXPECT_EQ(Curl(WorldUrl), 0);

    // The programs go with the helper, however it ends.
    EXPECT_TRUE(Client->SetBlocked(true).Blocked);
    Helper.Kill();
    EXPECT_EQ(Cgroup.Run(H, FindTool(QStringLiteral("curl")),
                         {"-s", "-o", "/dev/null", "--max-time", "1", WorldUrl}),
              0)
        << "a killed helper blocks nothing";
}

} // namespace
