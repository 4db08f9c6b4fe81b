// The capture on a real interface, against tcpdump on the same interface at
// the same time, in two network namespaces the test creates and removes:
//
//   A  <if>a 10.202.1.1/24 --- <if>b 10.202.1.2/24  B
//                                    198.51.100.2/32 (a world address)
//
// Needs root (namespaces, packet sockets), the ip tool and tcpdump; skipped
// otherwise.

#include "core/ConfigStore.h"
#include "helper/CaptureAccount.h"
#include "helper/PcapCapture.h"

#include "Frames.h"
#include "system/NetNs.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* WorldAddr = "198.51.100.2";

// The veth pair, and a world address on B that A reaches over the link.
class TCaptureNet : public TVethNet
{
public:
    // Returns an empty text on success and otherwise the first error. The base builds the pair
    // first, because every step here names its devices or addresses.
    QString Create()
    {
        if (const QString Error = TVethNet::Create(); !Error.isEmpty())
            return Error;
        return Ip(QList<QStringList>{
            {"-n", B, "addr", "add", QStringLiteral("%1/32").arg(QLatin1String(WorldAddr)), "dev",
             IfB},
            {"-n", A, "route", "add", QStringLiteral("%1/32").arg(QLatin1String(WorldAddr)), "dev",
             IfA},
            {"-n", A, "neigh", "replace", WorldAddr, "lladdr", MacB, "dev", IfA, "nud",
             "permanent"},
        });
    }
    // Declaring Ip here hides the overloads of the base, so the using line below brings them back
    // for callers that pass a single step.
    QString Ip(const QList<QStringList>& Steps) { return N.Ip(Steps); }
    using TVethNet::Ip;
};

// A UDP socket bound in the namespace it was made in; closed with the object.
class TSocket final
{
public:
    // A socket stays in the network namespace it was created in. Only the construction has to run
    // inside A or B; the sends can come from the test's own context.
    explicit TSocket(const char* Address)
    {
        FHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which makes bind pick a free one; getsockname then overwrites Local
        // with the port that was chosen.
        sockaddr_in Local{};
        Local.sin_family = AF_INET;
        inet_pton(AF_INET, Address, &Local.sin_addr);
        socklen_t Length = sizeof Local;
        if (FHandle < 0 || bind(FHandle, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0 ||
            getsockname(FHandle, reinterpret_cast<sockaddr*>(&Local), &Length) != 0)
            throw std::runtime_error(std::string("cannot bind a UDP socket to ") + Address);
        FLocal = Local;
    }
    ~TSocket() { close(FHandle); }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    std::uint16_t Port() const { return FLocal.sin_port; } // network order

    // One call makes one datagram of Size payload bytes. Whether it arrived is for the captures to
    // show, since sendto only reports that the kernel took it.
    void SendTo(const TSocket& Peer, std::size_t Size) const
    {
        const std::vector<char> Payload(Size, 'x');
        const ssize_t Sent =
            sendto(FHandle, Payload.data(), Size, 0,
                   reinterpret_cast<const sockaddr*>(&Peer.FLocal), sizeof Peer.FLocal);
        EXPECT_EQ(Sent, static_cast<ssize_t>(Size));
    }

private:
    int FHandle = -1;
    // The address as getsockname reported it, chosen port included; SendTo of another socket uses
    // it as the destination.
    sockaddr_in FLocal{};
};

// Standard output of a program, or an empty text when it failed.
QString OutputOf(const QString& Program, const QStringList& Args)
{
    QProcess Process;
    Process.start(Program, Args);
    // A program that does not start, runs past 30 seconds, crashes or exits with an error gives
    // the same empty text. ReadBack turns that into zero frames, which the test's frame count then
    // catches.
    if (!Process.waitForFinished(30000) || Process.exitStatus() != QProcess::NormalExit ||
        Process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(Process.readAllStandardOutput());
}

struct TRecorded
{
    std::uint64_t Frames = 0;
    std::uint64_t Bytes = 0; // frame lengths on the wire
};

// The frames of a tcpdump file that pass Filter, read back by tcpdump.
TRecorded ReadBack(const QString& Tcpdump, const QString& File, const QString& Filter)
{
    // -e prints the link header with the frame's length, and -n keeps names from being looked up.
    // An empty Filter selects every frame.
    const QString Output = OutputOf(Tcpdump, {"-Z", "root", "-r", File, "-n", "-e", Filter});
    // From "ethertype IPv4 (0x0800), length 43: ..." this takes 43. Anchoring on the ethertype
    // avoids the payload length that tcpdump prints at the end of a UDP line.
    static const QRegularExpression Length(QStringLiteral("ethertype [^,]+, length (\\d+):"));
    TRecorded Result;
    for (const QString& Line : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch Match = Length.match(Line);
        // A line without a length fails the test but still counts as a frame, with 0 bytes.
        EXPECT_TRUE(Match.hasMatch()) << Line.toStdString();
        ++Result.Frames;
        Result.Bytes += Match.captured(1).toULongLong();
    }
    return Result;
}

// The condition is tested before the clock, so it runs at least once and a result that is already
// true is returned without sleeping.
template <class F> bool WaitFor(F Condition, std::chrono::seconds Limit = std::chrono::seconds(30))
{
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class CaptureSystemTest : public TNamespaceTest<TCaptureNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so this
        // one has to check and stop by itself.
        if (!NetworkReady())
            return;
        FTcpdump = FindTool(QStringLiteral("tcpdump"));
        if (FTcpdump.isEmpty())
            GTEST_SKIP() << "tcpdump is not installed";
        Account.SetFilter(DefaultIgnoreRanges());
        Account.SetTrackConnections(true);
    }

    // Capture calls that open sockets run inside A.
    template <class F> auto InA(F Fn) { return Net().In(Net().A, std::move(Fn)); }

    QString FTcpdump;
    // The order of these members matters: Account is built from both tables and Capture from
    // Account, so Capture is destroyed before the objects it was given.
    TTcpConnectionStats Tcp;
    TUdpConnectionStats Udp;
    TPacketAccount Account{Tcp, Udp};
    TPcapCapture Capture{Account};
};

} // namespace

// Starts the capture and tcpdump before the first datagram, sends known sizes in four directions,
// then compares the account with tcpdump's file direction by direction.
TEST_F(CaptureSystemTest, CountsWhatTcpdumpRecordsOnTheSameInterface)
{
    std::vector<TCaptureIf> List;
    std::string Error;
    // The own-address checks below depend on this call, as nothing else in the test has run inside
    // A yet.
    ASSERT_TRUE(InA([&] { return Capture.GetIfList(List, Error); })) << Error;
    const auto Found = std::find_if(List.begin(), List.end(), [this](const TCaptureIf& If) {
        return If.Name == Net().IfA.toStdString();
    });
    ASSERT_NE(Found, List.end());
    EXPECT_EQ(Found->Addr, Addr(TVethNet::AddrA));
    EXPECT_FALSE(Found->Desc.empty());
    for (const TCaptureIf& If : List)
        EXPECT_NE(If.Name, "lo");
    // Every device's addresses are this computer's, loopback's too.
    EXPECT_TRUE(Account.IsOwnAddress(Addr(TVethNet::AddrA)));
    EXPECT_TRUE(Account.IsOwnAddress(Addr("127.0.0.1")));
    EXPECT_FALSE(Account.IsOwnAddress(Addr(TVethNet::AddrB)));

    InA([&] { Capture.StartCapture(Net().IfA.toStdString()); });
    EXPECT_TRUE(Capture.Active());
    EXPECT_TRUE(Capture.Running());
    EXPECT_EQ(Capture.Interface(), Net().IfA.toStdString());

    // The reference: tcpdump on the same interface, all of every frame.
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const QString File = Folder.filePath(QStringLiteral("reference.pcap"));
    // 1472 is the largest payload that fits one frame at an MTU of 1500: 1472 + 8 UDP + 20 IPv4. A
    // larger one would be fragmented, and the count of 3 + 2 + 2 + 2 = 9 frames would no longer
    // match the datagrams.
    const std::vector<std::size_t> LocalOut{1, 300, 1472}, LocalIn{20, 700}, WorldOut{50, 1200},
        WorldIn{400, 10};
    const int Frames = int(LocalOut.size() + LocalIn.size() + WorldOut.size() + WorldIn.size());
    QProcess Tcpdump;
    // -c makes tcpdump exit by itself after nine frames, which the wait further down relies on.
    // With no filter given, any other frame on the link would take one of the nine places.
    // Immediate mode and -U pass each packet on without buffering.
    Tcpdump.start(FindTool(QStringLiteral("ip")),
                  {"netns", "exec", Net().A, FTcpdump, "-Z", "root", "-i", Net().IfA, "-n", "-U",
                   "--immediate-mode", "-c", QString::number(Frames), "-w", File});
    QByteArray Said;
    // Datagrams sent before tcpdump listens would be missing from the file. The wait also ends
    // when the process stops, so a failed start is reported at once with what it said.
    ASSERT_TRUE(WaitFor([&] {
        Tcpdump.waitForReadyRead(100);
        Said += Tcpdump.readAllStandardError();
        return Said.contains("listening on") || Tcpdump.state() == QProcess::NotRunning;
    })) << Said.toStdString();
    ASSERT_TRUE(Said.contains("listening on")) << Said.toStdString();

    auto OnA = InA([] { return std::make_unique<TSocket>(TVethNet::AddrA); });
    auto OnB = Net().In(Net().B, [] { return std::make_unique<TSocket>(TVethNet::AddrB); });
    auto World = Net().In(Net().B, [] { return std::make_unique<TSocket>(WorldAddr); });
    for (const std::size_t Size : LocalOut)
        OnA->SendTo(*OnB, Size);
    for (const std::size_t Size : LocalIn)
        OnB->SendTo(*OnA, Size);
    for (const std::size_t Size : WorldOut)
        OnA->SendTo(*World, Size);
    for (const std::size_t Size : WorldIn)
        World->SendTo(*OnA, Size);

    ASSERT_TRUE(Tcpdump.waitForFinished(30000)) << "tcpdump did not see all frames";
    const QString A = QLatin1String(TVethNet::AddrA), B = QLatin1String(TVethNet::AddrB),
                  W = QLatin1String(WorldAddr);
    const TRecorded All = ReadBack(FTcpdump, File, QString());
    ASSERT_EQ(All.Frames, std::uint64_t(Frames));
    const TRecorded RefLocalOut =
        ReadBack(FTcpdump, File, QStringLiteral("src host %1 and dst host %2").arg(A, B));
    const TRecorded RefLocalIn =
        ReadBack(FTcpdump, File, QStringLiteral("src host %1 and dst host %2").arg(B, A));
    const TRecorded RefWorldOut =
        ReadBack(FTcpdump, File, QStringLiteral("src host %1 and dst host %2").arg(A, W));
    const TRecorded RefWorldIn =
        ReadBack(FTcpdump, File, QStringLiteral("src host %1 and dst host %2").arg(W, A));
    // The reference holds the datagrams sent: payload and 42 bytes of
    // Ethernet, IPv4 and UDP headers each.
    EXPECT_EQ(RefLocalOut.Bytes, 1 + 300 + 1472 + 3 * 42u);
    // The four filters must account for the whole file: 1899 + 804 + 1334 + 494 = 4531 bytes,
    // which is 4153 of payload and 9 * 42 of headers.
    EXPECT_EQ(RefLocalOut.Bytes + RefLocalIn.Bytes + RefWorldOut.Bytes + RefWorldIn.Bytes,
              All.Bytes);

    const auto Total = [this] {
        const TDataBlock Block = Account.DataBlock();
        return Block.LocalBytesIn + Block.LocalBytesOut + Block.WorldBytesIn + Block.WorldBytesOut;
    };
    // The capture counts in its own loop and may lag behind the sends. Waiting for at least the
    // total, not exactly it, lets an overcount reach the exact comparisons below instead of
    // running into the time limit.
    EXPECT_TRUE(WaitFor([&] { return Total() >= All.Bytes; }));
    const TDataBlock Block = Account.DataBlock();
    EXPECT_EQ(Block.LocalBytesOut, RefLocalOut.Bytes);
    EXPECT_EQ(Block.LocalBytesIn, RefLocalIn.Bytes);
    EXPECT_EQ(Block.WorldBytesOut, RefWorldOut.Bytes);
    EXPECT_EQ(Block.WorldBytesIn, RefWorldIn.Bytes);

    // A's one socket sent and received all of it.
    TConnectionStats Stats;
    // The key holds only A's address and port, the port in network order, so traffic with both of
    // B's addresses adds up in one entry: 3233 bytes out and 1298 in.
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(Addr(TVethNet::AddrA), OnA->Port()), Stats));
    EXPECT_EQ(Stats.BytesOut, RefLocalOut.Bytes + RefWorldOut.Bytes);
    EXPECT_EQ(Stats.BytesIn, RefLocalIn.Bytes + RefWorldIn.Bytes);

    Capture.StopCapture();
    EXPECT_FALSE(Capture.Active());
    EXPECT_FALSE(Capture.Running());
    EXPECT_EQ(Capture.Interface(), "");
}

TEST_F(CaptureSystemTest, DeletedInterfaceEndsTheLoop)
{
    const QString Link = QStringLiteral("tbx%1d").arg(Net().N.Tag());
    const QString Peer = QStringLiteral("tbx%1e").arg(Net().N.Tag());
    // Both ends of this second pair live in A, so deleting it leaves the fixture's own link alone.
    ASSERT_EQ(Net()
                  .Ip(QList<QStringList>{
                      {"-n", Net().A, "link", "add", Link, "type", "veth", "peer", "name", Peer},
                      {"-n", Net().A, "link", "set", Link, "up"},
                      {"-n", Net().A, "link", "set", Peer, "up"},
                  })
                  .toStdString(),
              "");
    InA([&] { Capture.StartCapture(Link.toStdString()); });
    ASSERT_TRUE(Capture.Running());

    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "delete", Link}).toStdString(), "");
    // The loop ends by itself, but the capture stays active and keeps its interface name and error
    // until StopCapture clears them.
    EXPECT_TRUE(WaitFor([this] { return !Capture.Running(); }));
    EXPECT_TRUE(Capture.Active());
    EXPECT_NE(Capture.LoopError(), "");
    EXPECT_EQ(Capture.Interface(), Link.toStdString());

    Capture.StopCapture();
    EXPECT_FALSE(Capture.Active());
    EXPECT_EQ(Capture.LoopError(), "");
}

TEST_F(CaptureSystemTest, MissingInterfaceCannotBeOpened)
{
    const std::string Missing = QStringLiteral("tbx%1m").arg(Net().N.Tag()).toStdString();
    // A missing interface is reported by an exception that names it, not by a return value.
    // Reaching ADD_FAILURE means StartCapture returned normally.
    try {
        InA([&] { Capture.StartCapture(Missing); });
        ADD_FAILURE() << "no error for a missing interface";
    } catch (const ECaptureError& Error) {
        EXPECT_NE(std::string(Error.what()).find(Missing), std::string::npos) << Error.what();
    }
    // A failed start must leave the object idle, with no StopCapture needed.
    EXPECT_FALSE(Capture.Active());
    EXPECT_FALSE(Capture.Running());
}
