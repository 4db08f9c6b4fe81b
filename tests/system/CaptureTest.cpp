// The helper's capture against the kernel and tcpdump: what it counts as
// world traffic is exactly the frames tcpdump records with the world address,
// the LAN is left out, and the resident program records what it counted.

#include "CaptureNet.h"
#include "helper/HelperProtocol.h"
#include "measure/HelperClient.h"

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace CaptureRig;
using namespace ResidentRig;
using namespace HelperApi;

namespace {

class CaptureTest : public TNamespaceTest<TCaptureNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        ASSERT_TRUE(FDir.isValid());
        // The socket's folder must let an unprivileged resident reach it.
        ASSERT_EQ(chmod(FDir.path().toLocal8Bit().constData(), 0755), 0);
        Socket = FDir.filePath(QStringLiteral("helper.sock"));
        ASSERT_TRUE(Helper.Start(Net().H, Socket, QStringLiteral("nogroup")))
            << Helper.Output().toStdString();
    }

    // Sends Bytes over TCP from one namespace to a listener in another.
    static void Send(const QString& From, const QString& To, const char* ToAddr, qint64 Bytes)
    {
        SendExactly(From, To, ToAddr, Bytes);
    }

    // Waits until the helper has counted what tcpdump wrote: both read the
    // same frames, each from its own socket, so either may be a moment
    // behind. Returns the last frames tcpdump had.
    std::vector<TDump::TFrame> Settle(THelperClient& Client, const TDump& Dump,
                                      TCaptureState& State)
    {
        std::vector<TDump::TFrame> Frames;
        for (int Waited = 0; Waited < 20000; Waited += 200) {
            Frames = Dump.Frames();
            State = Client.GetState();
            const TCounters World = BytesWith(Frames, WorldAddr);
            const TCounters Lan = BytesWith(Frames, LanAddr);
            if (State.WorldBytesIn == World.In && State.WorldBytesOut == World.Out &&
                State.LocalBytesIn == Lan.In && State.LocalBytesOut == Lan.Out)
                break;
            Pause(200);
        }
        return Frames;
    }

    void TearDown() override { qunsetenv("TALLBEX_HELPER_SOCKET"); }

    QTemporaryDir FDir;
    QString Socket;
    THelperProcess Helper;
};

TEST_F(CaptureTest, WorldCountersAreTheWorldFramesTcpdumpRecorded)
{
    TDump Dump;
    ASSERT_TRUE(
        Dump.Start(Net().H, QStringLiteral("h0"), FDir.filePath(QStringLiteral("h0.pcap"))));
    THelperClient Client(Socket);
    Client.SetFilter(
        TIPAddrPairList{{IPv4FromHostOrder(0x0A000000), IPv4FromHostOrder(0x0AFFFFFF)}});
    TCaptureState State = Client.SetCapture(QStringLiteral("h0"), true);
    ASSERT_TRUE(State.Active && State.Running) << State.Error;
    ASSERT_EQ(State.Interface, "h0");

    Send(Net().H, Net().W, WorldAddr, 300000); // world, out
    Send(Net().W, Net().H, HostAddr, 200000);  // world, in
    Send(Net().H, Net().R, LanAddr, 250000);   // LAN: left out
    // One UDP flow of known datagrams, from a socket of this test's.
    const std::uint16_t UdpPort = InNamespace(Net().H, [] {
        const int Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in To{};
        To.sin_family = AF_INET;
        To.sin_port = htons(9);
        inet_pton(AF_INET, WorldAddr, &To.sin_addr);
        char Data[700] = {};
        for (int I = 0; I < 20; ++I)
            sendto(Fd, Data, sizeof Data, 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
        sockaddr_in Local{};
        socklen_t Length = sizeof Local;
        getsockname(Fd, reinterpret_cast<sockaddr*>(&Local), &Length);
        close(Fd);
        return ntohs(Local.sin_port);
    });

    const auto Frames = Settle(Client, Dump, State);
    const TCounters World = BytesWith(Frames, WorldAddr);
    const TCounters Lan = BytesWith(Frames, LanAddr);
    ASSERT_GT(World.Out, 300000u);
    ASSERT_GT(World.In, 200000u);
    ASSERT_GT(Lan.Out, 250000u);
    EXPECT_EQ(State.WorldBytesIn, World.In);
    EXPECT_EQ(State.WorldBytesOut, World.Out);
    EXPECT_EQ(State.LocalBytesIn, Lan.In);
    EXPECT_EQ(State.LocalBytesOut, Lan.Out);

    // The connections list's columns: one TCP connection and the UDP flow,
    // each equal to its frames in the file.
    std::map<std::tuple<int, int, QString>, TCounters> TcpFromDump; // local port, remote port, peer
    TCounters UdpFromDump;
    for (const auto& F : Frames) {
        const bool Sent = F.Src == QLatin1String(HostAddr);
        if (F.Protocol == QLatin1String("tcp")) {
            auto& Sum = TcpFromDump[Sent ? std::tuple(F.SrcPort, F.DstPort, F.Dst)
                                         : std::tuple(F.DstPort, F.SrcPort, F.Src)];
            (Sent ? Sum.Out : Sum.In) += F.Length;
        } else if (F.Protocol == QLatin1String("udp") && Sent && F.SrcPort == UdpPort) {
            UdpFromDump.Out += F.Length;
        }
    }
    ASSERT_EQ(UdpFromDump.Out, 20u * (700 + 8 + 20 + 14));
    const auto Connections = Client.GetConnections();
    bool UdpSeen = false;
    int TcpChecked = 0;
    for (const TWireConnection& C : Connections) {
        if (C.Protocol == 17 && ntohs(C.LocalPort) == UdpPort) {
            UdpSeen = true;
            EXPECT_EQ(C.BytesOut, UdpFromDump.Out);
            EXPECT_EQ(C.BytesIn, 0u);
        }
        if (C.Protocol != 6)
            continue;
        char Peer[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, C.RemoteAddr.Bytes, Peer, sizeof Peer);
        const auto Key = std::tuple(int(ntohs(C.LocalPort)), int(ntohs(C.RemotePort)),
                                    QString::fromLatin1(Peer));
        const auto Found = TcpFromDump.find(Key);
        ASSERT_NE(Found, TcpFromDump.end()) << "a connection tcpdump did not see";
        EXPECT_EQ(C.BytesIn, Found->second.In);
        EXPECT_EQ(C.BytesOut, Found->second.Out);
        ++TcpChecked;
    }
    EXPECT_TRUE(UdpSeen);
    EXPECT_EQ(TcpChecked, static_cast<int>(TcpFromDump.size()));
}

// The resident program, unprivileged, records exactly the change of the world
// counters; the helper killed during a transfer makes the source unavailable
// and nothing wrong is recorded; the helper back, counting goes on.
TEST_F(CaptureTest, TheResidentRecordsTheWorldCountersAndOutlivesTheHelper)
{
    const passwd* Nobody = getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    const QString DBDir = FDir.filePath(QStringLiteral("db"));
    ASSERT_TRUE(QDir().mkpath(DBDir));
    ASSERT_EQ(chown(DBDir.toLocal8Bit().constData(), Nobody->pw_uid, Nobody->pw_gid), 0);
    const QString File = DBDir + QStringLiteral("/Tallbex.db");

    qputenv("TALLBEX_HELPER_SOCKET", Socket.toLocal8Bit());
    TResidentProcess Monitor;
    Monitor.Start(Net().H, DBDir, Nobody, QString(), QStringLiteral("rpcap://h0"));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    THelperClient Client(Socket);
    ASSERT_TRUE(Client.GetState().Running) << Monitor.Errors();
    const TCaptureState Before = Client.GetState();

    Send(Net().H, Net().W, WorldAddr, 400000);
    Send(Net().W, Net().H, HostAddr, 300000);
    Send(Net().H, Net().R, LanAddr, 500000);
    // Settled when the helper has counted everything: the counters hold still
    // for two of the program's seconds.
    TCaptureState After = Client.GetState();
    for (int Same = 0, Waited = 0; Same < 3 && Waited < 20000; Waited += 700) {
        Pause(700);
        const TCaptureState Now = Client.GetState();
        Same = Now.WorldBytesIn == After.WorldBytesIn && Now.WorldBytesOut == After.WorldBytesOut
                   ? Same + 1
                   : 0;
        After = Now;
    }
    Pause(1500); // the program's next reading takes the last second along
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const TCounters Recorded = RecordedTotal(File);
    EXPECT_EQ(Recorded.In, After.WorldBytesIn - Before.WorldBytesIn) << Monitor.Errors();
    EXPECT_EQ(Recorded.Out, After.WorldBytesOut - Before.WorldBytesOut) << Monitor.Errors();
    EXPECT_GT(Recorded.Out, 400000u);

    // Again, with the helper killed in the middle of a transfer.
    TDump Dump;
    ASSERT_TRUE(Dump.Start(Net().H, QStringLiteral("h0"), FDir.filePath(QStringLiteral("k.pcap"))));
    TResidentProcess Second;
    Second.Start(Net().H, DBDir, Nobody, QString(), QStringLiteral("rpcap://h0"));
    ASSERT_TRUE(Second.WaitFor(QStringLiteral("recording usage in"))) << Second.Errors();
    const TCounters Earlier = RecordedTotal(File);
    {
        TSteadyWorldTransfer Transfer(Net().H, WorldAddr);
        Pause(1500);
        Helper.Kill();
        ASSERT_TRUE(Second.WaitFor(QStringLiteral("cannot be read"))) << Second.Errors();
        ASSERT_TRUE(Helper.Start(Net().H, Socket, QStringLiteral("nogroup")));
        ASSERT_TRUE(Second.WaitFor(QStringLiteral("measuring All Non-Local Traffic")))
            << Second.Errors();
    }
    Send(Net().H, Net().W, WorldAddr, 300000);
    Pause(3000);
    ASSERT_EQ(Second.Stop(), 0) << Second.Errors();
    const TCounters Added = RecordedTotal(File) - Earlier;
    const TCounters World = BytesWith(Dump.Frames(), WorldAddr);
    // Nothing twice, no spike from the new helper's counters: never more than
    // the frames; and the transfer after the helper came back is there whole.
    EXPECT_LE(Added.Out, World.Out) << Second.Errors();
    EXPECT_LE(Added.In, World.In) << Second.Errors();
    EXPECT_GT(Added.Out, 300000u) << Second.Errors();
}

// Any local user may read; only root and the helper's group may change.
TEST_F(CaptureTest, OnlyTheGroupMayChangeTheRanges)
{
    const group* Adm = getgrnam("adm");
    if (!Adm)
        GTEST_SKIP() << "no group adm on this machine";
    const gid_t AdmGid = Adm->gr_gid;
    Helper.Kill();
    ASSERT_TRUE(Helper.Start(Net().H, Socket, QStringLiteral("adm")));

    const auto AsNobody = [&](std::vector<gid_t> Groups, TMessage Type,
                              const std::vector<std::uint8_t>& Payload) {
        return RequestAsNobody(Socket, std::move(Groups), Type, Payload);
    };
    const auto Ranges = EncodeRanges({});
    EXPECT_EQ(AsNobody({}, TMessage::GetState, {}), 0) << "anyone reads";
    EXPECT_EQ(AsNobody({}, TMessage::GetInterfaces, {}), 0) << "anyone lists";
    EXPECT_EQ(AsNobody({}, TMessage::SetFilter, Ranges), 1) << "outside the group";
    EXPECT_EQ(AsNobody({}, TMessage::SetCapture, EncodeSetCapture({"h0", false})), 1);
    EXPECT_EQ(AsNobody({AdmGid}, TMessage::SetFilter, Ranges), 0) << "a member";
    EXPECT_EQ(AsNobody({}, static_cast<TMessage>(77), {}), 1) << "an unknown request";
}

} // namespace
