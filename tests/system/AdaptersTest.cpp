// Interface counters, kinds, addresses and change notification over rtnetlink,
// against the kernel's own counters, in two network namespaces the test
// creates and removes, joined by one veth pair:
//
//   A  <if>a 10.202.1.1/24 --- <if>b 10.202.1.2/24  B
//
// Needs root (namespaces, sysctls) and the ip tool; skipped otherwise.

#include "measure/Adapters.h"
#include "core/OptionValues.h"
#include "measure/NetlinkLinkSource.h"

#include "TestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetNs.h"

namespace {

constexpr const char* AddrA = TVethNet::AddrA;
constexpr const char* AddrB = TVethNet::AddrB;
constexpr const char* MacB = TVethNet::MacB;
constexpr std::uint16_t Port = 40999;
// Ethernet (14), IPv4 (20) and UDP (8) headers around each datagram's payload.
constexpr std::uint64_t FrameOverhead = 42;

sockaddr_in SockAddr(const char* Text)
{
    sockaddr_in Result{};
    Result.sin_family = AF_INET;
    Result.sin_port = htons(Port);
    inet_pton(AF_INET, Text, &Result.sin_addr);
    return Result;
}

using TVethPair = TVethNet;

struct TCounters
{
    std::uint64_t In = 0;
    std::uint64_t Out = 0;
    friend bool operator==(const TCounters&, const TCounters&) = default;
};

std::ostream& operator<<(std::ostream& Stream, const TCounters& Value)
{
    return Stream << "in " << Value.In << " out " << Value.Out;
}

// A UDP socket bound in a namespace; closed when the object goes.
class TUdpSocket final
{
public:
    explicit TUdpSocket(int Handle) : FHandle(Handle) {}
    ~TUdpSocket()
    {
        if (FHandle >= 0)
            close(FHandle);
    }
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;
    int Handle() const { return FHandle; }

private:
    int FHandle;
};

int BoundUdpSocket(const char* Addr)
{
    const int Handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in Local = SockAddr(Addr);
    if (Handle >= 0 &&
        bind(Handle, reinterpret_cast<const sockaddr*>(&Local), sizeof(Local)) != 0) {
        close(Handle);
        return -1;
    }
    return Handle;
}

class AdaptersSystemTest : public TNamespaceTest<TVethPair>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        // Made inside A: its rtnetlink sockets belong to A from then on.
        FSource = Net().In(Net().A, [] {
            auto Source = std::make_unique<TNetlinkLinkSource>();
            Source->ArmChangeNotification();
            QList<TLinkInfo> Links;
            Source->ReadLinks(Links, false);
            return Source;
        });
    }

    TCounters Ours()
    {
        TLinkInfo Link;
        EXPECT_TRUE(FSource->ReadLink(Net().IfA, Link));
        return {Link.InOctets, Link.OutOctets};
    }

    // The kernel's counters as sysfs shows them inside A.
    TCounters Sysfs()
    {
        TCounters Result;
        for (const auto& [Name, Field] :
             {std::pair{"rx_bytes", &TCounters::In}, std::pair{"tx_bytes", &TCounters::Out}}) {
            QString Text;
            EXPECT_EQ(Net().Ip({"netns", "exec", Net().A, "cat",
                                QStringLiteral("/sys/class/net/%1/statistics/%2")
                                    .arg(Net().IfA, QLatin1String(Name))},
                               &Text),
                      QString());
            Result.*Field = Text.trimmed().toULongLong();
        }
        return Result;
    }

    // The counters as `ip -s link` prints them.
    TCounters IpLink()
    {
        QString Text;
        EXPECT_EQ(Net().Ip({"-n", Net().A, "-j", "-s", "link", "show", "dev", Net().IfA}, &Text),
                  QString());
        const QJsonObject Stats = QJsonDocument::fromJson(Text.toUtf8())
                                      .array()
                                      .at(0)
                                      .toObject()
                                      .value("stats64")
                                      .toObject();
        return {
            static_cast<std::uint64_t>(Stats.value("rx").toObject().value("bytes").toInteger()),
            static_cast<std::uint64_t>(Stats.value("tx").toObject().value("bytes").toInteger())};
    }

    // Ours agrees with both witnesses; read around them so a stray frame
    // between the reads shows as a failure of its own, not as a mismatch.
    TCounters CheckedCounters()
    {
        const TCounters Before = Ours();
        const TCounters FromSysfs = Sysfs();
        const TCounters FromIp = IpLink();
        const TCounters After = Ours();
        EXPECT_EQ(Before, After) << "the link carried traffic the test did not send";
        EXPECT_EQ(Before, FromSysfs);
        EXPECT_EQ(Before, FromIp);
        return Before;
    }

    static void Send(int Handle, const char* To, int Count, size_t Size)
    {
        const QByteArray Payload(static_cast<qsizetype>(Size), 'x');
        const sockaddr_in Target = SockAddr(To);
        for (int I = 0; I < Count; ++I)
            ASSERT_EQ(sendto(Handle, Payload.constData(), Size, 0,
                             reinterpret_cast<const sockaddr*>(&Target), sizeof(Target)),
                      static_cast<ssize_t>(Size));
    }

    std::unique_ptr<TNetlinkLinkSource> FSource;
    TOptionsGuard FOptions;
};

} // namespace

// 64-bit counters over rtnetlink equal the kernel's own, before and after a
// known number of bytes in each direction.
TEST_F(AdaptersSystemTest, CountersEqualTheKernelsBeforeAndAfterKnownTraffic)
{
    const TUdpSocket SocketA(Net().In(Net().A, [] { return BoundUdpSocket(AddrA); }));
    const TUdpSocket SocketB(Net().In(Net().B, [] { return BoundUdpSocket(AddrB); }));
    ASSERT_GE(SocketA.Handle(), 0);
    ASSERT_GE(SocketB.Handle(), 0);

    const TCounters Start = CheckedCounters();
    constexpr int SentCount = 25;
    constexpr size_t SentSize = 1200;
    constexpr int ReceivedCount = 7;
    constexpr size_t ReceivedSize = 333;
    Send(SocketA.Handle(), AddrB, SentCount, SentSize);
    Send(SocketB.Handle(), AddrA, ReceivedCount, ReceivedSize);
    const TCounters End = CheckedCounters();

    EXPECT_EQ(End.Out - Start.Out, SentCount * (SentSize + FrameOverhead));
    EXPECT_EQ(End.In - Start.In, ReceivedCount * (ReceivedSize + FrameOverhead));

    // The adapter list reads the same numbers for the interface, and the
    // traffic changed no address or link.
    TAdapterList List(std::move(FSource));
    OptionValues.PhysicalAdaptersOnly = false;
    List.RebuildAdapterList(TRouterInfo());
    const TAdapterEntry* Entry = nullptr;
    for (int I = 0; I < List.Count(); ++I)
        if (List.Items(I).AdapterGuid() == Net().IfA)
            Entry = &List.Items(I);
    ASSERT_NE(Entry, nullptr);
    std::uint64_t In = 0, Out = 0;
    List.ReadAdapterCounters(*Entry, In, Out);
    EXPECT_EQ((TCounters{In, Out}), End);
    EXPECT_FALSE(List.PollAddressChange());
}

// veth is Ethernet without a device behind it: listed only when virtual
// adapters are allowed, never part of a group; loopback never appears.
TEST_F(AdaptersSystemTest, VethIsVirtualEthernetWithItsAddressAndState)
{
    QList<TLinkInfo> Links;
    ASSERT_TRUE(FSource->ReadLinks(Links, true));
    const TLinkInfo* Veth = nullptr;
    const TLinkInfo* Loopback = nullptr;
    for (const TLinkInfo& Link : std::as_const(Links)) {
        if (Link.Name == Net().IfA)
            Veth = &Link;
        if (Link.Name == QLatin1String("lo"))
            Loopback = &Link;
    }
    ASSERT_NE(Veth, nullptr);
    ASSERT_NE(Loopback, nullptr);
    EXPECT_EQ(Veth->Kind, lkEthernet);
    EXPECT_FALSE(Veth->Hardware);
    EXPECT_TRUE(Veth->Operational);
    EXPECT_EQ(Veth->IPv4, TIPAddrList{ParseAddress(QString::fromLatin1(AddrA))});
    const THWAddress8 Mac{0x02, 0x00, 0x00, 0x20, 0x21, 0x0a, 0, 0};
    EXPECT_EQ(Veth->HwAddress, Mac);
    EXPECT_EQ(Loopback->Kind, lkExcluded);

    // The neighbour table gives the peer's hardware address (the router
    // entry's lookup); an address nobody has answered for gives none.
    THWAddress8 PeerMac{};
    EXPECT_TRUE(FSource->LookupHwAddress(SockAddr(AddrB).sin_addr.s_addr, PeerMac));
    EXPECT_EQ(PeerMac, (THWAddress8{0x02, 0x00, 0x00, 0x20, 0x21, 0x0b, 0, 0}));
    EXPECT_FALSE(FSource->LookupHwAddress(SockAddr("10.202.1.77").sin_addr.s_addr, PeerMac));
    EXPECT_FALSE(LinkCountsInGroup(*Veth, ifAll));
    EXPECT_FALSE(LinkCountsInGroup(*Veth, ifEthernet));

    TAdapterList List(std::move(FSource));
    for (const bool PhysicalOnly : {true, false}) {
        OptionValues.PhysicalAdaptersOnly = PhysicalOnly;
        List.RebuildAdapterList(TRouterInfo());
        QStringList Names;
        for (int I = 0; I < List.Count(); ++I)
            if (List.Items(I).AdapterType() == ifSpecific)
                Names.append(List.Items(I).AdapterGuid());
        EXPECT_EQ(Names, PhysicalOnly ? QStringList() : QStringList{Net().IfA})
            << "physical only " << PhysicalOnly;
    }

    // Down on B's side: the kernel calls A's end "lower layer down". It
    // settles the operational state in deferred work, so wait for it.
    const auto RebuiltUntil = [&List](bool Present) {
        for (int Round = 0; Round < 250; ++Round) {
            List.RebuildAdapterList(TRouterInfo());
            if ((List.GetCurrentAdapter() != nullptr) == Present)
                return true;
            QThread::msleep(20);
        }
        return false;
    };
    OptionValues.InterfaceGuid = Net().IfA;
    ASSERT_EQ(Net().Ip({"-n", Net().B, "link", "set", Net().IfB, "down"}), QString());
    EXPECT_TRUE(RebuiltUntil(false)) << "a link whose peer is down stays the current adapter";
    ASSERT_EQ(Net().Ip({"-n", Net().B, "link", "set", Net().IfB, "up"}), QString());
    ASSERT_TRUE(RebuiltUntil(true)) << "the link did not come back";
    EXPECT_EQ(List.GetCurrentAdapter()->AdapterIPAddr(), ParseAddress(QString::fromLatin1(AddrA)));
}

// A new address is noticed by the subscription at the next poll, and shows
// in the rebuilt list; a change in another namespace is not A's business.
TEST_F(AdaptersSystemTest, NewAddressIsNoticedAndListed)
{
    TAdapterList List(std::move(FSource));
    EXPECT_TRUE(List.AddressChangeArmed());
    while (List.PollAddressChange()) {
    } // what the set-up itself changed

    ASSERT_EQ(Net().Ip({"-n", Net().B, "addr", "add", "10.202.7.2/24", "dev", Net().IfB}),
              QString());
    EXPECT_FALSE(List.PollAddressChange());

    ASSERT_EQ(Net().Ip({"-n", Net().A, "addr", "add", "10.202.7.1/24", "dev", Net().IfA}),
              QString());
    EXPECT_TRUE(List.PollAddressChange());
    EXPECT_FALSE(List.PollAddressChange());

    OptionValues.PhysicalAdaptersOnly = false;
    OptionValues.InterfaceGuid = Net().IfA;
    List.RebuildAdapterList(TRouterInfo());
    ASSERT_NE(List.GetCurrentAdapter(), nullptr);
    EXPECT_EQ(List.GetCurrentAdapter()->AdapterIPAddr(),
              ParseAddress(QStringLiteral("10.202.7.1")));

    ASSERT_EQ(Net().Ip({"-n", Net().A, "addr", "del", "10.202.7.1/24", "dev", Net().IfA}),
              QString());
    EXPECT_TRUE(List.PollAddressChange());
    List.RebuildAdapterList(TRouterInfo());
    EXPECT_EQ(List.GetCurrentAdapter()->AdapterIPAddr(), ParseAddress(QString::fromLatin1(AddrA)));
}

// Link messages that change nothing the list shows (here a new MTU) cost no
// baseline; the link going down and a new link do.
TEST_F(AdaptersSystemTest, OnlyLinkChangesThatMatterAreReported)
{
    TAdapterList List(std::move(FSource));
    ASSERT_TRUE(List.AddressChangeArmed());
    while (List.PollAddressChange()) {
    }
    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "set", Net().IfA, "mtu", "1400"}), QString());
    EXPECT_FALSE(List.PollAddressChange());
    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "set", Net().IfA, "mtu", "1500"}), QString());

    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "add", "tbxnew0", "type", "veth", "peer", "name",
                        "tbxnew1"}),
              QString());
    EXPECT_TRUE(List.PollAddressChange());
    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "set", Net().IfA, "down"}), QString());
    EXPECT_TRUE(List.PollAddressChange());
    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "set", Net().IfA, "up"}), QString());
    ASSERT_EQ(Net().Ip({"-n", Net().A, "link", "del", "tbxnew0"}), QString());
    EXPECT_TRUE(List.PollAddressChange());
}
