#include "helper/CaptureAccount.h"

#include "core/ConfigStore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <utility>
#include <vector>

// What the local test reads, in the form it is cheapest to read in: IPv4
// ranges as host-order numbers, IPv6 ranges and addresses as bytes (network
// order is big-endian, so comparing bytes from the first compares numbers).
struct TPacketAccount::TSnapshot
{
    struct TV4Range
    {
        std::uint32_t Lo = 0; // host order
        std::uint32_t Hi = 0;
    };
    struct TV6Range
    {
        std::array<std::uint8_t, 16> Lo{};
        std::array<std::uint8_t, 16> Hi{};
    };

    TIPAddrPairList Ranges; // as given, for Filter()
    // The ranges are the default ones: the whole IPv6 link-local, unique
    // local and multicast blocks count as local.
    bool DefaultRanges = false;
    std::vector<TV4Range> V4Ranges;
    std::vector<TV6Range> V6Ranges;
    std::vector<std::uint32_t> OwnV4; // network order
    std::vector<std::array<std::uint8_t, 16>> OwnV6;
    std::vector<std::uint32_t> V4Broadcasts; // of the own prefixes, network order

    void SetRanges(const TIPAddrPairList& List)
    {
        Ranges = List;
        DefaultRanges = List == DefaultIgnoreRanges();
        V4Ranges.clear();
        V6Ranges.clear();
        for (const TIPAddrPair& Pair : List) {
            if (Pair.FLo.Ver != Pair.FHi.Ver)
                continue; // never in range, as AddressInRange says
            if (Pair.FLo.Ver == atIPv4)
                V4Ranges.push_back({ntohl(Pair.FLo.V4Addr), ntohl(Pair.FHi.V4Addr)});
            else
                V6Ranges.push_back({Pair.FLo.V6Addr.Bytes, Pair.FHi.V6Addr.Bytes});
        }
    }

    void SetOwn(const QList<TOwnAddress>& Addresses)
    {
        OwnV4.clear();
        OwnV6.clear();
        V4Broadcasts.clear();
        for (const TOwnAddress& Own : Addresses) {
            if (Own.Addr.Ver == atIPv6) {
                OwnV6.push_back(Own.Addr.V6Addr.Bytes);
                continue;
            }
            OwnV4.push_back(Own.Addr.V4Addr);
            // A /31 or /32 has no broadcast address; a prefix of 0 would make
            // every address one.
            if (Own.PrefixLength >= 1 && Own.PrefixLength <= 30) {
                const std::uint32_t HostBits = 0xFFFFFFFFu >> Own.PrefixLength;
                const std::uint32_t Broadcast = htonl(ntohl(Own.Addr.V4Addr) | HostBits);
                if (std::find(V4Broadcasts.begin(), V4Broadcasts.end(), Broadcast) ==
                    V4Broadcasts.end())
                    V4Broadcasts.push_back(Broadcast);
            }
        }
    }

    bool IsOwn(const TIPAddr& Addr) const noexcept
    {
        if (Addr.Ver == atIPv4)
            return std::find(OwnV4.begin(), OwnV4.end(), Addr.V4Addr) != OwnV4.end();
        return std::find(OwnV6.begin(), OwnV6.end(), Addr.V6Addr.Bytes) != OwnV6.end();
    }

    bool IsExcluded(const TIPAddr& Addr) const noexcept
    {
        if (Addr.Ver == atIPv4) {
            const std::uint32_t Host = ntohl(Addr.V4Addr);
            // Zero, the limited broadcast, and all of 127.0.0.0/8.
            if (Host == 0 || Host == 0xFFFFFFFFu || Host >> 24 == 127)
                return true;
            // The directed broadcasts of this computer's own subnets, and no
            // other address because it happens to end in .255.
            if (std::find(V4Broadcasts.begin(), V4Broadcasts.end(), Addr.V4Addr) !=
                V4Broadcasts.end())
                return true;
            return std::any_of(V4Ranges.begin(), V4Ranges.end(), [Host](const TV4Range& Range) {
                return Range.Lo <= Host && Host <= Range.Hi;
            });
        }
        const std::array<std::uint8_t, 16>& Bytes = Addr.V6Addr.Bytes;
        static constexpr std::array<std::uint8_t, 16> Zero{};
        static constexpr std::array<std::uint8_t, 16> Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
        if (Bytes == Zero || Bytes == Loopback)
            return true;
        if (std::any_of(V6Ranges.begin(), V6Ranges.end(), [&Bytes](const TV6Range& Range) {
                return std::memcmp(Range.Lo.data(), Bytes.data(), 16) <= 0 &&
                       std::memcmp(Bytes.data(), Range.Hi.data(), 16) <= 0;
            }))
            return true;
        if (DefaultRanges)
            // fe80::/10, fc00::/7, ff00::/8.
            return (Bytes[0] == 0xFE && (Bytes[1] & 0xC0) == 0x80) || (Bytes[0] & 0xFE) == 0xFC ||
                   Bytes[0] == 0xFF;
        // With a list of the user's own, the older narrow test, which such a
        // list may have been written around: fe80 and fc00 as the first two
        // bytes, and multicast of a scope with the bit of value 2 set.
        return (Bytes[0] == 0xFE && Bytes[1] == 0x80) || (Bytes[0] == 0xFC && Bytes[1] == 0x00) ||
               (Bytes[0] == 0xFF && (Bytes[1] & 0x02) != 0);
    }
};

namespace {

// Version numbers are drawn from one counter for every account, so that a
// thread's cached (account, version) pair can never be mistaken for the
// snapshot of a later account that happens to live at the same address.
std::uint64_t NextSnapshotVersion() noexcept
{
    static std::atomic<std::uint64_t> Counter{0};
    return Counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

TPacketAccount::TPacketAccount(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp)
    : FTcp(Tcp), FUdp(Udp)
{
    Swap(std::make_shared<const TSnapshot>());
}

TPacketAccount::~TPacketAccount() = default;

// The capture thread reads the snapshot for every packet and must not take a
// lock to do it. Writers replace the snapshot whole under FSnapshotLock and
// then publish a new version number (release). Each thread keeps, in a
// thread-local slot, the snapshot it last took together with the account and
// the version it took it at; per packet it compares that version with
// FSnapshotVersion (one acquire load) and goes to the lock only when a newer
// snapshot was published. Under the lock snapshot and version are read
// together, so the slot never pairs an old snapshot with a new number. A
// snapshot is immutable and self-contained, so the slot's shared_ptr keeps it
// valid however long the thread holds it.
const TPacketAccount::TSnapshot& TPacketAccount::CachedSnapshot() const
{
    struct TSlot
    {
        const TPacketAccount* Owner = nullptr;
        std::uint64_t Version = 0;
        std::shared_ptr<const TSnapshot> Snapshot;
    };
    thread_local TSlot Slot;
    if (Slot.Owner != this || Slot.Version != FSnapshotVersion.load(std::memory_order_acquire)) {
        std::lock_guard Guard(FSnapshotLock);
        Slot.Owner = this;
        Slot.Snapshot = FSnapshot;
        Slot.Version = FSnapshotVersion.load(std::memory_order_relaxed);
    }
    return *Slot.Snapshot;
}

std::shared_ptr<const TPacketAccount::TSnapshot> TPacketAccount::Current() const
{
    std::lock_guard Guard(FSnapshotLock);
    return FSnapshot;
}

void TPacketAccount::Swap(std::shared_ptr<const TSnapshot> Next)
{
    // Called with FSnapshotLock held, or from the constructor.
    FSnapshot = std::move(Next);
    FSnapshotVersion.store(NextSnapshotVersion(), std::memory_order_release);
}

void TPacketAccount::SetFilter(const TIPAddrPairList& Ranges)
{
    std::lock_guard Guard(FSnapshotLock);
    auto Next = std::make_shared<TSnapshot>(*FSnapshot);
    Next->SetRanges(Ranges);
    Swap(std::move(Next));
}

TIPAddrPairList TPacketAccount::Filter() const
{
    return Current()->Ranges;
}

void TPacketAccount::SetOwnAddresses(const QList<TOwnAddress>& Addresses)
{
    std::lock_guard Guard(FSnapshotLock);
    auto Next = std::make_shared<TSnapshot>(*FSnapshot);
    Next->SetOwn(Addresses);
    Swap(std::move(Next));
}

void TPacketAccount::SetTrackConnections(bool Track) noexcept
{
    FTrackConnections.store(Track, std::memory_order_relaxed);
}

bool TPacketAccount::TrackConnections() const noexcept
{
    return FTrackConnections.load(std::memory_order_relaxed);
}

bool TPacketAccount::IsOwnAddress(const TIPAddr& Addr) const
{
    return CachedSnapshot().IsOwn(Addr);
}

bool TPacketAccount::IsExcludedAddress(const TIPAddr& Addr) const
{
    return CachedSnapshot().IsExcluded(Addr);
}

void TPacketAccount::AccountPacket(std::uint32_t Length, const TPacketInfo& Info)
{
    if (!Info.AddressesRead)
        return;
    const TSnapshot& Snapshot = CachedSnapshot();
    const bool FromOwn = Snapshot.IsOwn(Info.Source);
    const bool ToOwn = Snapshot.IsOwn(Info.Destination);
    // Between two own addresses, or between two other hosts.
    if (FromOwn == ToOwn)
        return;
    const TIPAddr& Remote = FromOwn ? Info.Destination : Info.Source;
    std::atomic<std::uint64_t>& Counter = Snapshot.IsExcluded(Remote)
                                              ? (FromOwn ? FLocalBytesOut : FLocalBytesIn)
                                              : (FromOwn ? FWorldBytesOut : FWorldBytesIn);
    Counter.fetch_add(Length, std::memory_order_relaxed);

    if (!FTrackConnections.load(std::memory_order_relaxed))
        return;
    const TIPAddr& Local = FromOwn ? Info.Source : Info.Destination;
    const std::uint16_t LocalPort = FromOwn ? Info.SourcePort : Info.DestinationPort;
    const std::uint16_t RemotePort = FromOwn ? Info.DestinationPort : Info.SourcePort;
    const std::uint64_t In = ToOwn ? Length : 0;
    const std::uint64_t Out = FromOwn ? Length : 0;
    if (Info.Protocol == IPPROTO_TCP)
        FTcp.Add(TTcpConnectionKey(Local, LocalPort, Remote, RemotePort), In, Out, TickCount());
    else
        FUdp.Add(TUdpConnectionKey(Local, LocalPort), In, Out, TickCount());
}

void TPacketAccount::AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame,
                                  std::uint32_t CapturedLength, std::uint32_t WireLength)
{
    // No frame this short holds a whole IP header, whatever its link layer.
    if (CapturedLength < 15)
        return;
    AccountPacket(WireLength, ParsePacket(Layer, Frame, CapturedLength));
}

TDataBlock TPacketAccount::DataBlock() const noexcept
{
    TDataBlock Block;
    Block.LocalBytesIn = FLocalBytesIn.load(std::memory_order_relaxed);
    Block.LocalBytesOut = FLocalBytesOut.load(std::memory_order_relaxed);
    Block.WorldBytesIn = FWorldBytesIn.load(std::memory_order_relaxed);
    Block.WorldBytesOut = FWorldBytesOut.load(std::memory_order_relaxed);
    return Block;
}
