#include "measure/NetlinkLinkSource.h"

#include <QFile>
#include <QFileInfo>

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/socket.h>

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

// A missing or unreadable uevent file counts as not WWAN; LinkKindOf then goes on to judge by the
// link type.
bool IsWwanDevice(const QString& SysfsDir)
{
    QFile Uevent(SysfsDir + QStringLiteral("/uevent"));
    if (!Uevent.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> Lines = Uevent.readAll().split('\n');
    return std::any_of(Lines.begin(), Lines.end(),
                       [](const QByteArray& Line) { return Line.trimmed() == "DEVTYPE=wwan"; });
}

// Either entry is enough: wireless belongs to the older wireless extensions, phy80211 to cfg80211
// drivers.
bool IsWirelessDevice(const QString& SysfsDir)
{
    return QFileInfo::exists(SysfsDir + QStringLiteral("/wireless")) ||
           QFileInfo::exists(SysfsDir + QStringLiteral("/phy80211"));
}

// Frees a libnl cache at the end of a scope.
struct TCacheGuard
{
    nl_cache* Cache = nullptr;
    ~TCacheGuard()
    {
        // Null when the scope ends before an allocation, as in LookupHwAddress without a socket.
        if (Cache)
            nl_cache_free(Cache);
    }
};

} // namespace

TLinkKind LinkKindOf(unsigned ArpType, const QString& SysfsDir, bool& Hardware)
{
    // Set before any return, so the caller gets it for excluded kinds too.
    Hardware = QFileInfo::exists(SysfsDir + QStringLiteral("/device"));
    // WWAN modems come as Ethernet-framed or raw-IP links; the device type
    // says which they are before the link type would call them something else.
    if (IsWwanDevice(SysfsDir) || ArpType == ARPHRD_RAWIP)
        return lkMobileBroadband;
    switch (ArpType) {
    case ARPHRD_LOOPBACK:
    case ARPHRD_NONE: // tun, WireGuard: their traffic also crosses a real link
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_IEEE1394:
    // Monitor-mode interfaces see the frames of the station interface again.
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211_RADIOTAP:
        return lkExcluded;
    case ARPHRD_PPP:
        return lkDialUp;
    // Wi-Fi interfaces in normal use also report the Ethernet type, so only sysfs can tell the two
    // apart.
    case ARPHRD_ETHER:
        return IsWirelessDevice(SysfsDir) ? lkWireless : lkEthernet;
    default:
        return lkOther;
    }
}

int CountCarriedPPPSessions(const QStringList& SessionTables)
{
    int Sessions = 0;
    for (const QString& Path : SessionTables) {
        QFile Table(Path);
        if (!Table.open(QIODevice::ReadOnly))
            continue;
        // A table of thousands of sessions is a server's; counting stops long before.
        int Lines = 0;
        for (QByteArray Line = Table.readLine(4096); !Line.isEmpty() && Lines < 100000;
             Line = Table.readLine(4096)) {
            if (Lines++ > 0 && !Line.trimmed().isEmpty())
                ++Sessions;
        }
    }
    return Sessions;
}

TNetlinkLinkSource::TNetlinkLinkSource(QString SysfsNetDir, QStringList PPPSessionTables)
    : FSysfsNetDir(std::move(SysfsNetDir)), FPPPSessionTables(std::move(PPPSessionTables))
{
}

TNetlinkLinkSource::~TNetlinkLinkSource()
{
    // 0 is a valid descriptor; -1 marks a socket that was not opened.
    if (FDirect >= 0)
        close(FDirect);
    if (FQuery)
        nl_socket_free(FQuery);
    if (FWatch)
        nl_socket_free(FWatch);
}

// Creates both request sockets on the first successful call and returns the libnl one, which this
// object owns. A failure leaves FQuery null, so the next call tries again. FDirect can be -1 even
// when the result is not null: table dumps still work then, and ReadLink tests for it.
nl_sock* TNetlinkLinkSource::Query()
{
    if (FQuery)
        return FQuery;
    nl_sock* Sock = nl_socket_alloc();
    if (!Sock)
        return nullptr;
    if (nl_connect(Sock, NETLINK_ROUTE) < 0) {
        nl_socket_free(Sock);
        return nullptr;
    }
    // Replies are read into a buffer large enough for them: no peeking first,
    // which would read every reply twice.
    nl_socket_disable_msg_peek(Sock);
    FQuery = Sock;
    // Opened now, like the libnl socket, so both belong to the same namespace.
    FDirect = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (FDirect >= 0) {
        const timeval Timeout{1, 0}; // the kernel answers at once; never hang the tick
        setsockopt(FDirect, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
        // Sized once and reused by ReadLink, so the regular reading allocates no receive buffer.
        FReply.resize(65536);
    }
    return FQuery;
}

void TNetlinkLinkSource::Classify(unsigned ArpType, unsigned Flags, int OperState, TLinkInfo& Info)
{
    // A link keeps its kind for life; asking sysfs once per link, not once
    // a second, keeps the tick free of file system calls.
    const int Index = static_cast<int>(Info.Index);
    const auto Known = FKinds.constFind(Index);
    if (Known != FKinds.constEnd() && Known->Name == Info.Name) {
        Info.Kind = Known->Kind;
        Info.Hardware = Known->Hardware;
        Info.Carried = Known->Carried;
    } else {
        Info.Kind = LinkKindOf(ArpType, FSysfsNetDir + QLatin1Char('/') + Info.Name, Info.Hardware);
        // pppd opens the PPPoE or L2TP session before it makes the PPP link.
        // The kernel does not say which session a link belongs to, so a new
        // PPP link is carried when there are more sessions than carried links.
        if (Info.Kind == lkDialUp) {
            const auto CarriedLinks = std::count_if(
                FKinds.cbegin(), FKinds.cend(), [](const TKnownKind& Kind) { return Kind.Carried; });
            Info.Carried = CountCarriedPPPSessions(FPPPSessionTables) > CarriedLinks;
        }
        FKinds.insert(Index, TKnownKind{Info.Name, Info.Kind, Info.Hardware, Info.Carried});
    }
    // Some drivers (PPP, tun) never report an operational state; for them
    // "up and running" is the best the kernel knows.
    Info.Operational =
        OperState == IF_OPER_UP ||
        (OperState == IF_OPER_UNKNOWN && (Flags & IFF_UP) != 0 && (Flags & IFF_RUNNING) != 0);
}

void TNetlinkLinkSource::FillLink(rtnl_link* Link, TLinkInfo& Info)
{
    Info = TLinkInfo();
    Info.Name = QString::fromLocal8Bit(rtnl_link_get_name(Link));
    Info.Index = static_cast<std::uint32_t>(rtnl_link_get_ifindex(Link));
    Classify(rtnl_link_get_arptype(Link), rtnl_link_get_flags(Link), rtnl_link_get_operstate(Link),
             Info);
    if (nl_addr* HwAddr = rtnl_link_get_addr(Link)) {
        // HwAddress holds 8 bytes: a 6-byte Ethernet address leaves the last two at zero, a
        // 20-byte InfiniBand address is cut to its first 8.
        const size_t Len = std::min<size_t>(nl_addr_get_len(HwAddr), Info.HwAddress.size());
        std::memcpy(Info.HwAddress.data(), nl_addr_get_binary_addr(HwAddr), Len);
    }
    // libnl fills these from the 64-bit statistics the kernel sends.
    Info.InOctets = rtnl_link_get_stat(Link, RTNL_LINK_RX_BYTES);
    Info.OutOctets = rtnl_link_get_stat(Link, RTNL_LINK_TX_BYTES);
}

bool TNetlinkLinkSource::ReadLinks(QList<TLinkInfo>& Links, bool WithAddresses)
{
    Links.clear();
    nl_sock* Sock = Query();
    if (!Sock)
        return false;
    TCacheGuard LinkCache;
    if (rtnl_link_alloc_cache(Sock, AF_UNSPEC, &LinkCache.Cache) < 0)
        return false;
    for (nl_object* Object = nl_cache_get_first(LinkCache.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        TLinkInfo Info;
        FillLink(reinterpret_cast<rtnl_link*>(Object), Info);
        Links.append(std::move(Info));
    }
    // Links gone leave the cache, so that a carried link gone is no longer
    // counted against the sessions.
    if (FKinds.size() > Links.size()) {
        for (auto Kind = FKinds.begin(); Kind != FKinds.end();) {
            const bool Present = std::any_of(Links.cbegin(), Links.cend(), [&](const TLinkInfo& L) {
                return static_cast<int>(L.Index) == Kind.key();
            });
            Kind = Present ? std::next(Kind) : FKinds.erase(Kind);
        }
    }
    if (!WithAddresses)
        return true;
    TCacheGuard AddrCache;
    if (rtnl_addr_alloc_cache(Sock, &AddrCache.Cache) < 0)
        return true; // the links without addresses are still worth listing
    for (nl_object* Object = nl_cache_get_first(AddrCache.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        auto* Addr = reinterpret_cast<rtnl_addr*>(Object);
        nl_addr* Local = rtnl_addr_get_local(Addr);
        if (rtnl_addr_get_family(Addr) != AF_INET || !Local || nl_addr_get_len(Local) != 4)
            continue;
        std::uint32_t Value = 0;
        std::memcpy(&Value, nl_addr_get_binary_addr(Local), sizeof(Value));
        const auto Index = static_cast<std::uint32_t>(rtnl_addr_get_ifindex(Addr));
        std::uint32_t Peer = 0;
        if (nl_addr* PeerAddr = rtnl_addr_get_peer(Addr); PeerAddr && nl_addr_get_len(PeerAddr) == 4)
            std::memcpy(&Peer, nl_addr_get_binary_addr(PeerAddr), sizeof(Peer));
        for (TLinkInfo& Info : Links)
            if (Info.Index == Index) {
                Info.IPv4.append(TIPAddr(Value));
                if (Info.PeerIPv4 == 0 && Peer != Value)
                    Info.PeerIPv4 = Peer;
            }
    }
    return true;
}

// Once a second for the chosen link: one request and one reply on a plain
// netlink socket, parsed in place, without libnl's message objects.
bool TNetlinkLinkSource::ReadLink(const QString& Name, TLinkInfo& Link)
{
    const QByteArray Wanted = Name.toLocal8Bit();
    // IFNAMSIZ includes the terminating zero, so the longest name accepted also fits into
    // Request.Attrs with its zero. Query() has to come before the test of FDirect because it opens
    // that socket.
    if (Wanted.isEmpty() || Wanted.size() >= IFNAMSIZ || !Query() || FDirect < 0)
        return false;
    struct
    {
        nlmsghdr Header;
        ifinfomsg Info;
        char Attrs[RTA_SPACE(IFNAMSIZ)];
    } Request{};
    auto* Attr = reinterpret_cast<rtattr*>(Request.Attrs);
    Attr->rta_type = IFLA_IFNAME;
    // rta_len leaves out the padding, nlmsg_len includes it. For "enp3s0" the attribute is 4 + 7 =
    // 11 bytes and takes up 12, so the message is 32 + 12 = 44 bytes long.
    Attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(Wanted.size() + 1));
    std::memcpy(RTA_DATA(Attr), Wanted.constData(), static_cast<size_t>(Wanted.size()) + 1);
    Request.Header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_SPACE(Wanted.size() + 1);
    Request.Header.nlmsg_type = RTM_GETLINK;
    // Without a dump flag the kernel answers for one link. The index in Request.Info stays 0, so
    // the name attribute selects it.
    Request.Header.nlmsg_flags = NLM_F_REQUEST;
    // A new number for each request lets the loop below tell its own reply from an older one.
    Request.Header.nlmsg_seq = ++FSeq;
    Request.Info.ifi_family = AF_UNSPEC;
    sockaddr_nl Kernel{};
    Kernel.nl_family = AF_NETLINK;
    if (sendto(FDirect, &Request, Request.Header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&Kernel), sizeof(Kernel)) < 0)
        return false;
    for (;;) {
        const ssize_t Got = recv(FDirect, FReply.data(), FReply.size(), 0);
        if (Got < 0 && errno == EINTR)
            continue;
        // The one-second receive timeout ends here too. Its reply may still arrive later; the next
        // call then skips it by its sequence number.
        if (Got <= 0)
            return false;
        auto Left = static_cast<unsigned>(Got);
        for (auto* Header = reinterpret_cast<const nlmsghdr*>(FReply.data());
             NLMSG_OK(Header, Left); Header = NLMSG_NEXT(Header, Left)) {
            if (Header->nlmsg_seq != FSeq)
                continue; // the late answer to a request that timed out
            if (Header->nlmsg_type != RTM_NEWLINK ||
                Header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return false; // an error: no such link
            ParseLink(Header, Link);
            return true;
        }
    }
}

// Expects a message long enough for ifinfomsg, which ReadLink has checked. Attributes may come in
// any order, so the values are gathered first and Classify runs last, when the name and the state
// are known.
void TNetlinkLinkSource::ParseLink(const nlmsghdr* Header, TLinkInfo& Info)
{
    Info = TLinkInfo();
    const auto* Msg = static_cast<const ifinfomsg*>(NLMSG_DATA(Header));
    Info.Index = static_cast<std::uint32_t>(Msg->ifi_index);
    // Stays unknown when the message carries no state, which makes Classify go by the interface
    // flags.
    int State = IF_OPER_UNKNOWN;
    bool Have64 = false;
    int Length = static_cast<int>(IFLA_PAYLOAD(Header));
    for (const rtattr* Attr = IFLA_RTA(Msg); RTA_OK(Attr, Length); Attr = RTA_NEXT(Attr, Length)) {
        const auto Size = static_cast<size_t>(RTA_PAYLOAD(Attr));
        const void* Data = RTA_DATA(Attr);
        switch (Attr->rta_type) {
        case IFLA_IFNAME:
            // The length is bounded by the payload, so a name without a terminating zero is not
            // read past its end.
            Info.Name = QString::fromLocal8Bit(
                static_cast<const char*>(Data),
                static_cast<int>(strnlen(static_cast<const char*>(Data), Size)));
            break;
        case IFLA_OPERSTATE:
            if (Size >= 1)
                State = *static_cast<const std::uint8_t*>(Data);
            break;
        case IFLA_ADDRESS:
            std::memcpy(Info.HwAddress.data(), Data, std::min(Size, Info.HwAddress.size()));
            break;
        case IFLA_STATS64:
            // A longer payload is accepted, since kernels may append fields to the structure; only
            // the part known here is copied.
            if (Size >= sizeof(rtnl_link_stats64)) {
                rtnl_link_stats64 Stats;
                // Attributes are aligned to 4 bytes but the structure has 64-bit fields, hence a
                // copy instead of a cast.
                std::memcpy(&Stats, Data, sizeof(Stats));
                Info.InOctets = Stats.rx_bytes;
                Info.OutOctets = Stats.tx_bytes;
                Have64 = true;
            }
            break;
        case IFLA_STATS:
            // These counters are 32 bits wide and wrap at 4 GiB, so they only stand in for missing
            // 64-bit ones. If they come first, the 64-bit values overwrite them.
            if (!Have64 && Size >= sizeof(rtnl_link_stats)) {
                rtnl_link_stats Stats;
                std::memcpy(&Stats, Data, sizeof(Stats));
                Info.InOctets = Stats.rx_bytes;
                Info.OutOctets = Stats.tx_bytes;
            }
            break;
        default:
            break;
        }
    }
    Classify(Msg->ifi_type, Msg->ifi_flags, State, Info);
}

// Searches the table as the kernel holds it now and sends no ARP request, so a host not contacted
// lately may be missing.
bool TNetlinkLinkSource::LookupHwAddress(std::uint32_t IPv4, THWAddress8& HwAddress)
{
    nl_sock* Sock = Query();
    TCacheGuard Neighbours;
    if (!Sock || rtnl_neigh_alloc_cache(Sock, &Neighbours.Cache) < 0)
        return false;
    for (nl_object* Object = nl_cache_get_first(Neighbours.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        auto* Neighbour = reinterpret_cast<rtnl_neigh*>(Object);
        nl_addr* Dst = rtnl_neigh_get_dst(Neighbour);
        nl_addr* LinkAddr = rtnl_neigh_get_lladdr(Neighbour);
        // Both sides of the address comparison are in network byte order. Entries still being
        // resolved or already failed are passed over; stale ones count, as they still hold an
        // address.
        if (rtnl_neigh_get_family(Neighbour) != AF_INET || !Dst || !LinkAddr ||
            nl_addr_get_len(Dst) != 4 ||
            std::memcmp(nl_addr_get_binary_addr(Dst), &IPv4, sizeof(IPv4)) != 0 ||
            (rtnl_neigh_get_state(Neighbour) & (NUD_INCOMPLETE | NUD_FAILED)) != 0)
            continue;
        // Cleared first, so a short address is followed by zeros and not by the caller's old
        // bytes.
        HwAddress = THWAddress8{};
        std::memcpy(HwAddress.data(), nl_addr_get_binary_addr(LinkAddr),
                    std::min<size_t>(nl_addr_get_len(LinkAddr), HwAddress.size()));
        return true;
    }
    return false;
}

bool TNetlinkLinkSource::ArmChangeNotification()
{
    if (FWatch)
        return true;
    nl_sock* Sock = nl_socket_alloc();
    if (!Sock)
        return false;
    nl_socket_disable_seq_check(Sock);
    // Link events too: an interface that appears, goes or changes state
    // changes the list as much as a new address does.
    if (nl_connect(Sock, NETLINK_ROUTE) < 0 ||
        nl_socket_add_memberships(Sock, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, 0) < 0 ||
        nl_socket_set_nonblocking(Sock) < 0) {
        // A socket that is only partly set up is thrown away, so a non-null FWatch means the
        // subscription is in place.
        nl_socket_free(Sock);
        return false;
    }
    FWatch = Sock;
    // Comes after the subscription: seeding first would leave a gap in which a change shows up
    // neither in the seed nor in the queue.
    SeedLinkStates();
    return true;
}

// Records the present state of each link as the baseline for MessageChangesList. Runs when the
// watch is armed and again after lost messages.
void TNetlinkLinkSource::SeedLinkStates()
{
    FLinkStates.clear();
    nl_sock* Sock = Query();
    TCacheGuard LinkCache;
    if (!Sock || rtnl_link_alloc_cache(Sock, AF_UNSPEC, &LinkCache.Cache) < 0)
        return; // every link announced later then counts as a change
    for (nl_object* Object = nl_cache_get_first(LinkCache.Cache); Object;
         Object = nl_cache_get_next(Object)) {
        auto* Link = reinterpret_cast<rtnl_link*>(Object);
        TLinkState State;
        // The same three flags as in MessageChangesList; with different masks an unchanged link
        // would compare as changed.
        State.Flags = rtnl_link_get_flags(Link) & (IFF_UP | IFF_RUNNING | IFF_LOWER_UP);
        State.OperState = rtnl_link_get_operstate(Link);
        State.Name = QByteArray(rtnl_link_get_name(Link));
        FLinkStates.insert(rtnl_link_get_ifindex(Link), State);
    }
}

// Updates FLinkStates and FKinds while it judges, so each message has to pass through once, in the
// order received.
bool TNetlinkLinkSource::MessageChangesList(const nlmsghdr* Header, size_t Length)
{
    switch (Header->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
        break;
    case NLMSG_DONE:
    case NLMSG_NOOP:
        return false;
    default:
        return true; // addresses, and anything not understood
    }
    // Too short to compare with the stored state, so it is reported as a change.
    if (Length < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return true;
    const auto* Info = static_cast<const ifinfomsg*>(NLMSG_DATA(Header));
    if (Header->nlmsg_type == RTM_DELLINK) {
        FLinkStates.remove(Info->ifi_index);
        // The kernel may give the index to a new link; forgetting the kind makes Classify ask
        // sysfs again.
        FKinds.remove(Info->ifi_index);
        return true;
    }
    TLinkState State;
    State.Flags = Info->ifi_flags & (IFF_UP | IFF_RUNNING | IFF_LOWER_UP);
    bool Wireless = false;
    int AttrLength = static_cast<int>(IFLA_PAYLOAD(Header));
    for (const rtattr* Attr = IFLA_RTA(Info); RTA_OK(Attr, AttrLength);
         Attr = RTA_NEXT(Attr, AttrLength)) {
        switch (Attr->rta_type) {
        case IFLA_OPERSTATE:
            if (RTA_PAYLOAD(Attr) >= 1)
                State.OperState = *static_cast<const std::uint8_t*>(RTA_DATA(Attr));
            break;
        case IFLA_IFNAME:
            State.Name =
                QByteArray(static_cast<const char*>(RTA_DATA(Attr)),
                           static_cast<int>(strnlen(static_cast<const char*>(RTA_DATA(Attr)),
                                                    RTA_PAYLOAD(Attr))));
            break;
        case IFLA_WIRELESS:
            Wireless = true;
            break;
        default:
            break;
        }
    }
    // Wireless messages are sorted out before the comparison. One that lacks the name or the state
    // would leave defaults in State, look like a change and overwrite the full entry.
    const auto Known = FLinkStates.constFind(Info->ifi_index);
    // Wireless extension events (scans, association notices) ride on link
    // messages and change nothing the list shows.
    if (Wireless && Known != FLinkStates.constEnd())
        return false;
    if (Known != FLinkStates.constEnd() && *Known == State)
        return false;
    // When a cable is pulled, IFF_RUNNING and IFF_LOWER_UP go, State differs from the entry and
    // the result is true. The same announcement repeated then equals the stored state and gives
    // false.
    FLinkStates.insert(Info->ifi_index, State);
    return true;
}

// Empties the whole queue and does not stop at the first change, so a burst of messages leads to
// one rebuild and the stored states stay current.
bool TNetlinkLinkSource::PollChange()
{
    if (!FWatch)
        return false;
    const int Handle = nl_socket_get_fd(FWatch);
    bool Changed = false;
    alignas(nlmsghdr) char Buffer[65536]; // link messages with many attributes run to kilobytes
    for (;;) {
        const ssize_t Got = recv(Handle, Buffer, sizeof(Buffer), MSG_DONTWAIT);
        if (Got > 0) {
            auto Left = static_cast<unsigned>(Got);
            for (auto* Header = reinterpret_cast<const nlmsghdr*>(Buffer); NLMSG_OK(Header, Left);
                 Header = NLMSG_NEXT(Header, Left))
                if (MessageChangesList(Header, Header->nlmsg_len))
                    Changed = true;
            continue;
        }
        // A full receive queue lost messages: something changed for sure, and
        // what is known of the links may be out of date.
        if (Got < 0 && errno == ENOBUFS) {
            Changed = true;
            // Messages still in the queue are then compared with the freshly read states.
            SeedLinkStates();
            continue;
        }
        if (Got < 0 && errno == EINTR)
            continue;
        // Usually reached with EAGAIN, when the queue is empty; other errors also end the poll
        // with what was found so far.
        return Changed;
    }
}
