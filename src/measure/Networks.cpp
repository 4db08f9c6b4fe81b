#include "measure/Networks.h"

#include "core/Exceptions.h"
#include "core/Translation.h"

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

QString MACText(std::span<const std::uint8_t> HwAddress)
{
    QString Text;
    Text.reserve(static_cast<qsizetype>(HwAddress.size() * 3));
    for (const std::uint8_t Byte : HwAddress) {
        if (!Text.isEmpty())
            Text += QLatin1Char('-');
        Text += QStringLiteral("%1").arg(Byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return Text;
}

namespace {

// How often the neighbour table is read again while ARP answers are awaited.
constexpr std::chrono::milliseconds PollInterval(20);
// The discard service: a datagram to it asks nothing of the gateway.
constexpr std::uint16_t DiscardPort = 9;

// Frees a libnl cache at the end of a scope.
struct TCacheGuard
{
    nl_cache* Cache = nullptr;
    TCacheGuard() = default;
    TCacheGuard(const TCacheGuard&) = delete;
    TCacheGuard& operator=(const TCacheGuard&) = delete;
    ~TCacheGuard()
    {
        if (Cache)
            nl_cache_free(Cache);
    }
};

// One IPv4 entry of the neighbour table.
struct TNeighbour
{
    std::uint32_t Address = 0;
    int IfIndex = 0;
    int State = NUD_NONE;
    QByteArray LinkAddress;
};

// States in which the kernel holds a hardware address it would send to.
constexpr int NudValid =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_NOARP | NUD_PERMANENT;

enum class THopState
{
    Silent,   // no entry, or resolution failed: no answer is coming
    Pending,  // an ARP request is out
    Answered, // the hardware address is known
};

// An unreadable table reads as empty: every gateway then looks silent.
QList<TNeighbour> ReadNeighbours(nl_sock* Sock)
{
    QList<TNeighbour> Result;
    TCacheGuard Neighbours;
    if (rtnl_neigh_alloc_cache(Sock, &Neighbours.Cache) < 0)
        return Result;
    for (nl_object* Object = nl_cache_get_first(Neighbours.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        auto* Neighbour = reinterpret_cast<rtnl_neigh*>(Object);
        nl_addr* Dst = rtnl_neigh_get_dst(Neighbour);
        if (rtnl_neigh_get_family(Neighbour) != AF_INET || !Dst || nl_addr_get_len(Dst) != 4)
            continue;
        TNeighbour Entry;
        std::memcpy(&Entry.Address, nl_addr_get_binary_addr(Dst), sizeof(Entry.Address));
        Entry.IfIndex = rtnl_neigh_get_ifindex(Neighbour);
        Entry.State = rtnl_neigh_get_state(Neighbour);
        if (nl_addr* LinkAddr = rtnl_neigh_get_lladdr(Neighbour))
            Entry.LinkAddress =
                QByteArray(static_cast<const char*>(nl_addr_get_binary_addr(LinkAddr)),
                           static_cast<qsizetype>(nl_addr_get_len(LinkAddr)));
        Result.append(std::move(Entry));
    }
    return Result;
}

} // namespace

TNetlinkGatewayFinder::TNetlinkGatewayFinder(std::chrono::milliseconds ArpWait) : FArpWait(ArpWait)
{
}

TNetlinkGatewayFinder::~TNetlinkGatewayFinder()
{
    if (FQuery)
        nl_socket_free(FQuery);
    if (FTrigger >= 0)
        close(FTrigger);
}

bool TNetlinkGatewayFinder::Open()
{
    if (!FQuery) {
        nl_sock* Sock = nl_socket_alloc();
        if (!Sock)
            return false;
        if (nl_connect(Sock, NETLINK_ROUTE) < 0) {
            nl_socket_free(Sock);
            return false;
        }
        FQuery = Sock;
    }
    // Without it the neighbour table can still answer for known gateways.
    if (FTrigger < 0)
        FTrigger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return true;
}

namespace {

struct TLookup
{
    THopState State = THopState::Silent;
    QByteArray LinkAddress;
};

// Several entries can match a hop without an interface (one per interface);
// any that knows the address answers.
TLookup Lookup(const QList<TNeighbour>& Table, const TNetlinkGatewayFinder::TNextHop& Hop)
{
    TLookup Result;
    for (const TNeighbour& Entry : Table) {
        if (Entry.Address != Hop.Address || (Hop.IfIndex != 0 && Entry.IfIndex != Hop.IfIndex))
            continue;
        if ((Entry.State & NudValid) != 0 && !Entry.LinkAddress.isEmpty())
            return {THopState::Answered, Entry.LinkAddress};
        if (Entry.State == NUD_NONE || (Entry.State & NUD_INCOMPLETE) != 0)
            Result.State = THopState::Pending;
    }
    return Result;
}

} // namespace

void TNetlinkGatewayFinder::SendArpTrigger(const TNextHop& Hop) const
{
    if (FTrigger < 0)
        return;
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(DiscardPort);
    To.sin_addr.s_addr = Hop.Address;
    msghdr Message{};
    Message.msg_name = &To;
    Message.msg_namelen = sizeof(To);
    // The route's own interface: the same gateway address may live on two
    // networks at once (two home routers at 192.168.1.1).
    alignas(cmsghdr) unsigned char Control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (Hop.IfIndex != 0) {
        Message.msg_control = Control;
        Message.msg_controllen = sizeof(Control);
        cmsghdr* Header = CMSG_FIRSTHDR(&Message);
        Header->cmsg_level = IPPROTO_IP;
        Header->cmsg_type = IP_PKTINFO;
        Header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo Info{};
        Info.ipi_ifindex = Hop.IfIndex;
        std::memcpy(CMSG_DATA(Header), &Info, sizeof(Info));
    }
    // A failure only means no answer will come, which the wait finds out.
    (void)sendmsg(FTrigger, &Message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int TNetlinkGatewayFinder::Resolve(const QList<TNextHop>& Hops, QString& Text)
{
    using Clock = std::chrono::steady_clock;
    Text.clear();
    const Clock::time_point Deadline = Clock::now() + FArpWait;
    QList<TNeighbour> Table = ReadNeighbours(FQuery);
    // Gateways after the first known one could never be chosen: no ARP for them.
    bool Asked = false;
    for (const TNextHop& Hop : Hops) {
        if (Hop.Address == 0)
            continue;
        if (Lookup(Table, Hop).State == THopState::Answered)
            break;
        SendArpTrigger(Hop);
        Asked = true;
    }
    if (Asked)
        Table = ReadNeighbours(FQuery);
    for (;;) {
        const bool TimeUp = Clock::now() >= Deadline;
        // An answer counts once every gateway before it is known to be
        // silent; when the time is up, the first answer in order wins.
        bool EarlierPending = false;
        for (qsizetype I = 0; I < Hops.size(); ++I) {
            if (Hops[I].Address == 0)
                continue;
            const TLookup Found = Lookup(Table, Hops[I]);
            if (Found.State == THopState::Answered) {
                if (EarlierPending && !TimeUp)
                    break;
                Text = MACText(
                    std::span(reinterpret_cast<const std::uint8_t*>(Found.LinkAddress.constData()),
                              static_cast<std::size_t>(Found.LinkAddress.size())));
                return static_cast<int>(I);
            }
            EarlierPending = EarlierPending || Found.State == THopState::Pending;
        }
        if (TimeUp || !EarlierPending)
            return -1;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(PollInterval, Deadline - Clock::now()));
        Table = ReadNeighbours(FQuery);
    }
}

bool TNetlinkGatewayFinder::GetMACText(std::uint32_t Address, QString& Text)
{
    Text.clear();
    try {
        if (Address == 0 || !Open())
            return false;
        return Resolve({TNextHop{Address, 0}}, Text) == 0;
    } catch (...) {
        Text.clear();
        return false;
    }
}

namespace {

// The next hops of the IPv4 default routes of the main table, lowest metric
// first. Next hops whose link is dead or has no carrier are left out: they
// cannot lead to the current network, and an ARP request through them would
// only use up the wait.
bool ReadDefaultGateways(nl_sock* Sock, QList<TNetlinkGatewayFinder::TNextHop>& Hops)
{
    TCacheGuard Routes;
    if (rtnl_route_alloc_cache(Sock, AF_INET, 0, &Routes.Cache) < 0)
        return false;
    struct TRoute
    {
        std::uint32_t Metric = 0;
        QList<TNetlinkGatewayFinder::TNextHop> Hops;
    };
    QList<TRoute> Found;
    for (nl_object* Object = nl_cache_get_first(Routes.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        auto* Route = reinterpret_cast<rtnl_route*>(Object);
        nl_addr* Dst = rtnl_route_get_dst(Route);
        if (rtnl_route_get_table(Route) != RT_TABLE_MAIN ||
            rtnl_route_get_type(Route) != RTN_UNICAST || (Dst && nl_addr_get_prefixlen(Dst) != 0))
            continue;
        TRoute Entry;
        Entry.Metric = rtnl_route_get_priority(Route);
        // A route with one next hop carries that hop's flags in its own.
        const unsigned RouteFlags = rtnl_route_get_flags(Route);
        for (int I = 0; I < rtnl_route_get_nnexthops(Route); ++I) {
            rtnl_nexthop* NextHop = rtnl_route_nexthop_n(Route, I);
            if (!NextHop || ((RouteFlags | rtnl_route_nh_get_flags(NextHop)) &
                             (RTNH_F_DEAD | RTNH_F_LINKDOWN)) != 0)
                continue;
            TNetlinkGatewayFinder::TNextHop Hop;
            Hop.IfIndex = rtnl_route_nh_get_ifindex(NextHop);
            nl_addr* Gateway = rtnl_route_nh_get_gateway(NextHop);
            if (Gateway && nl_addr_get_family(Gateway) == AF_INET && nl_addr_get_len(Gateway) == 4)
                std::memcpy(&Hop.Address, nl_addr_get_binary_addr(Gateway), sizeof(Hop.Address));
            Entry.Hops.append(Hop);
        }
        Found.append(std::move(Entry));
    }
    // The kernel lists them by metric already; sorting keeps that true for
    // any order a dump might come in, and equal metrics stay as listed.
    std::stable_sort(Found.begin(), Found.end(),
                     [](const TRoute& A, const TRoute& B) { return A.Metric < B.Metric; });
    Hops.clear();
    for (const TRoute& Route : Found)
        Hops.append(Route.Hops);
    return true;
}

} // namespace

bool TNetlinkGatewayFinder::FindDefaultGateway(std::uint32_t& Address, QString& MACText)
{
    Address = 0;
    MACText.clear();
    try {
        QList<TNextHop> Hops;
        if (!Open() || !ReadDefaultGateways(FQuery, Hops) || Hops.isEmpty())
            return false;
        const int Found = Resolve(Hops, MACText);
        // Without an answer, the last one listed counts as the last one tried.
        Address = Found >= 0 ? Hops[Found].Address : Hops.last().Address;
        return Found >= 0;
    } catch (...) {
        MACText.clear();
        return false;
    }
}

int FindByMAC(const QList<TGatewayEntry>& List, const QString& MACAddress)
{
    for (qsizetype I = 0; I < List.size(); ++I)
        if (List[I].MAC.compare(MACAddress, Qt::CaseInsensitive) == 0)
            return static_cast<int>(I);
    return -1;
}

bool MACExists(const QList<TGatewayEntry>& List, const QString& MACAddress)
{
    return FindByMAC(List, MACAddress) != -1;
}

void UpdateLastUse(TGatewayEntry& Entry, const IClock& Clock)
{
    Entry.LastUse = Clock.Now().date();
}

bool CheckCurrentNetwork(IGatewayFinder& Finder, const IClock& Clock)
{
    // Checked before the lookup so that a bad value shows on every network,
    // and before anything is added to the list.
    const int Policy = OptionValues.NetworkPolicy;
    Assert(Policy == 0 || Policy == 1, "Main",
           QStringLiteral("NetworkPolicy %1 is not a known choice").arg(Policy));

    std::uint32_t Address = 0;
    QString MAC;
    if (!Finder.FindDefaultGateway(Address, MAC) || MAC.isEmpty())
        return false;

    QList<TGatewayEntry>& Known = OptionValues.GWCache;
    int Index = FindByMAC(Known, MAC);
    if (Index >= 0) {
        UpdateLastUse(Known[Index], Clock);
    } else {
        Known.append(TGatewayEntry{Policy == 0, Tr("Unnamed"), MAC, Clock.Now().date()});
        Index = static_cast<int>(Known.size() - 1);
    }
    return Policy == 1 && !Known[Index].Enabled;
}
