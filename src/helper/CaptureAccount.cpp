#include "helper/CaptureAccount.h"

#include "core/Exceptions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <endian.h>
#include <netinet/in.h>
#include <utility>
#include <vector>

namespace {

// An IPv6 address as a 128-bit number, so that ranges compare numerically.
struct TV6Number
{
    std::uint64_t High = 0;
    std::uint64_t Low = 0;

    explicit TV6Number(const TIn6_addr& Addr) noexcept
        : High(be64toh(Addr.Lo())), Low(be64toh(Addr.Hi()))
    {
    }
    friend bool operator==(const TV6Number&, const TV6Number&) = default;
    friend bool operator<=(const TV6Number& A, const TV6Number& B) noexcept
    {
        return A.High < B.High || (A.High == B.High && A.Low <= B.Low);
    }
};

} // namespace

// What the local test reads, in the form it is cheapest to read in: IPv4
// ranges as host-order numbers, IPv6 ranges and addresses as 128-bit numbers.
struct TPacketAccount::TSnapshot
{
    struct TV4Range
    {
        std::uint32_t Lo = 0; // host order
        std::uint32_t Hi = 0;
    };
    struct TV6Range
    {
        TV6Number Lo;
        TV6Number Hi;
    };

    TIPAddrPairList Ranges; // as given, for Filter()
    // The ranges are the default ones: the whole IPv6 link-local, unique
    // local and multicast blocks count as local.
    bool DefaultRanges = false;
    std::vector<TV4Range> V4Ranges;
    std::vector<TV6Range> V6Ranges;
    std::vector<std::uint32_t> OwnV4; // network order
    std::vector<TV6Number> OwnV6;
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
                V6Ranges.push_back({TV6Number(Pair.FLo.V6Addr), TV6Number(Pair.FHi.V6Addr)});
        }
    }

    void SetOwn(const QList<TOwnAddress>& Addresses)
    {
        OwnV4.clear();
        OwnV6.clear();
        V4Broadcasts.clear();
        for (const TOwnAddress& Own : Addresses) {
            if (Own.Addr.Ver == atIPv6) {
                OwnV6.push_back(TV6Number(Own.Addr.V6Addr));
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

    // Plain loops: the lists hold a few addresses, too few for std::find's
    // unrolling to pay.
    bool IsOwn(const TIPAddr& Addr) const noexcept
    {
        if (Addr.Ver == atIPv4) {
            for (const std::uint32_t Own : OwnV4)
                if (Own == Addr.V4Addr)
                    return true;
            return false;
        }
        const TV6Number Number(Addr.V6Addr);
        for (const TV6Number& Own : OwnV6)
            if (Own == Number)
                return true;
        return false;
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
            for (const std::uint32_t Broadcast : V4Broadcasts)
                if (Broadcast == Addr.V4Addr)
                    return true;
            for (const TV4Range& Range : V4Ranges)
                if (Range.Lo <= Host && Host <= Range.Hi)
                    return true;
            return false;
        }
        const TV6Number Number(Addr.V6Addr);
        // :: and ::1.
        if (Number.High == 0 && Number.Low <= 1)
            return true;
        if (std::any_of(V6Ranges.begin(), V6Ranges.end(), [&Number](const TV6Range& Range) {
                return Range.Lo <= Number && Number <= Range.Hi;
            }))
            return true;
        const unsigned First = unsigned(Number.High >> 56);
        const unsigned Second = unsigned(Number.High >> 48) & 0xFF;
        if (DefaultRanges)
            // fe80::/10, fc00::/7, ff00::/8.
            return (First == 0xFE && (Second & 0xC0) == 0x80) || (First & 0xFE) == 0xFC ||
                   First == 0xFF;
        // With a list of the user's own, the older narrow test, which such a
        // list may have been written around: fe80 and fc00 as the first two
        // bytes, and multicast of a scope with the bit of value 2 set.
        return (First == 0xFE && Second == 0x80) || (First == 0xFC && Second == 0x00) ||
               (First == 0xFF && (Second & 0x02) != 0);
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

// The snapshot is read for every packet, and no lock is taken to do it.
// Writers replace the snapshot whole under FSnapshotLock and then publish a
// new version number (release). A reader keeps the snapshot it last took
// together with the version it took it at: the capture thread in its
// TCaptureBatch, any other thread in the thread-local slot below (with the
// account, as one thread may read several). Per packet it compares that
// version with FSnapshotVersion (one acquire load) and goes to the lock only
// when a newer snapshot was published. Under the lock snapshot and version
// are read together, so a reader never pairs an old snapshot with a new
// number. A snapshot is immutable and self-contained, so the reader's
// shared_ptr keeps it valid however long the reader holds it.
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

namespace {

// The keys of a packet of this computer, with this computer's end as local.
TTcpConnectionKey TcpKey(const TPacketInfo& Info, bool FromOwn) noexcept
{
    return FromOwn ? TTcpConnectionKey(Info.Source, Info.SourcePort, Info.Destination,
                                       Info.DestinationPort)
                   : TTcpConnectionKey(Info.Destination, Info.DestinationPort, Info.Source,
                                       Info.SourcePort);
}

TUdpConnectionKey UdpKey(const TPacketInfo& Info, bool FromOwn) noexcept
{
    return FromOwn ? TUdpConnectionKey(Info.Source, Info.SourcePort)
                   : TUdpConnectionKey(Info.Destination, Info.DestinationPort);
}

// A slot of a batch's table for a key: its 8-byte words rotated and folded,
// one multiply, the top bits. Cheaper than the tables' hash; a batch holds at
// most a few hundred keys and is emptied after each run, so keys a sender
// lines up in one place cost it a bounded number of probes.
template <class Key> std::size_t BatchSlot(const Key& K, std::size_t Slots) noexcept
{
    static_assert(sizeof(Key) % 4 == 0);
    const auto* Bytes = reinterpret_cast<const unsigned char*>(&K);
    std::uint64_t Fold = 0;
    std::size_t I = 0;
    for (; I + 8 <= sizeof(Key); I += 8) {
        std::uint64_t Word;
        std::memcpy(&Word, Bytes + I, 8);
        Fold = std::rotl(Fold, 13) ^ Word;
    }
    if (I < sizeof(Key)) {
        std::uint32_t Word;
        std::memcpy(&Word, Bytes + I, 4);
        Fold = std::rotl(Fold, 13) ^ Word;
    }
    return std::size_t((Fold * 0x9E3779B97F4A7C15ull) >> 32) & (Slots - 1);
}

[[noreturn, gnu::noinline, gnu::cold]] void WrongBatch()
{
    throw EAssertionFailed(QStringLiteral("CaptureAccount"),
                           QStringLiteral("a capture batch of another account"));
}

// No frame this short holds a whole IP header, whatever its link layer.
constexpr std::uint32_t MinFrameLength = 15;

} // namespace

template <class Key>
void TCaptureBatch::TTable<Key>::Add(const Key& K, std::uint64_t In, std::uint64_t Out)
{
    std::size_t Pos = BatchSlot(K, Slots);
    while (Items[Pos].Used && !(Items[Pos].K == K))
        Pos = (Pos + 1) & (Slots - 1);
    TSlot& Slot = Items[Pos];
    if (!Slot.Used) {
        Slot.K = K;
        Slot.Used = true;
        Used.push_back(static_cast<std::uint16_t>(Pos));
    }
    Slot.In += In;
    Slot.Out += Out;
}

const TPacketAccount::TSnapshot& TPacketAccount::BatchSnapshot(TCaptureBatch& Batch) const
{
    // As CachedSnapshot, with the batch as the thread's slot.
    if (Batch.FVersion == FSnapshotVersion.load(std::memory_order_acquire)) [[likely]]
        return *Batch.FSnapshot;
    return RetakeSnapshot(Batch);
}

const TPacketAccount::TSnapshot& TPacketAccount::RetakeSnapshot(TCaptureBatch& Batch) const
{
    std::lock_guard Guard(FSnapshotLock);
    Batch.FSnapshot = FSnapshot;
    Batch.FVersion = FSnapshotVersion.load(std::memory_order_relaxed);
    return *Batch.FSnapshot;
}

int TPacketAccount::Classify(const TSnapshot& Snapshot, const TPacketInfo& Info, bool& FromOwn)
{
    FromOwn = Snapshot.IsOwn(Info.Source);
    const bool ToOwn = Snapshot.IsOwn(Info.Destination);
    // Between two own addresses, or between two other hosts.
    if (FromOwn == ToOwn)
        return -1;
    const bool Local = Snapshot.IsExcluded(FromOwn ? Info.Destination : Info.Source);
    return (Local ? 0 : 2) + (FromOwn ? 1 : 0);
}

std::atomic<std::uint64_t>& TPacketAccount::Counter(int Index) noexcept
{
    switch (Index) {
    case 0:
        return FLocalBytesIn;
    case 1:
        return FLocalBytesOut;
    case 2:
        return FWorldBytesIn;
    default:
        return FWorldBytesOut;
    }
}

void TPacketAccount::AccountPacket(std::uint32_t Length, const TPacketInfo& Info)
{
    if (!Info.AddressesRead)
        return;
    bool FromOwn = false;
    const int Index = Classify(CachedSnapshot(), Info, FromOwn);
    if (Index < 0)
        return;
    Counter(Index).fetch_add(Length, std::memory_order_relaxed);
    if (!FTrackConnections.load(std::memory_order_relaxed))
        return;
    const std::uint64_t In = FromOwn ? 0 : Length;
    const std::uint64_t Out = FromOwn ? Length : 0;
    if (Info.Protocol == IPPROTO_TCP)
        FTcp.Add(TcpKey(Info, FromOwn), In, Out, TickCount());
    else
        FUdp.Add(UdpKey(Info, FromOwn), In, Out, TickCount());
}

void TPacketAccount::AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame,
                                  std::uint32_t CapturedLength, std::uint32_t WireLength)
{
    if (CapturedLength >= MinFrameLength)
        AccountPacket(WireLength, ParsePacket(Layer, Frame, CapturedLength));
}

void TPacketAccount::AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame,
                                  std::uint32_t CapturedLength, std::uint32_t WireLength,
                                  TCaptureBatch& Batch)
{
    CheckBatch(Batch);
    if (CapturedLength < MinFrameLength)
        return;
    const TPacketInfo Info = ParsePacket(Layer, Frame, CapturedLength);
    if (!Info.AddressesRead)
        return;
    bool FromOwn = false;
    const int Index = Classify(BatchSnapshot(Batch), Info, FromOwn);
    if (Index < 0)
        return;
    Batch.FBytes[std::size_t(Index)] += WireLength;
    if (!FTrackConnections.load(std::memory_order_relaxed))
        return;
    const std::uint64_t In = FromOwn ? 0 : WireLength;
    const std::uint64_t Out = FromOwn ? WireLength : 0;
    if (Info.Protocol == IPPROTO_TCP) {
        if (Batch.FTcp.Full())
            Flush(Batch);
        Batch.FTcp.Add(TcpKey(Info, FromOwn), In, Out);
    } else {
        if (Batch.FUdp.Full())
            Flush(Batch);
        Batch.FUdp.Add(UdpKey(Info, FromOwn), In, Out);
    }
}

void TPacketAccount::CheckBatch(const TCaptureBatch& Batch) const
{
    if (Batch.FAccount != this) [[unlikely]]
        WrongBatch();
}

void TPacketAccount::Flush(TCaptureBatch& Batch)
{
    CheckBatch(Batch);
    for (std::size_t Index = 0; Index < Batch.FBytes.size(); ++Index)
        if (Batch.FBytes[Index] != 0) {
            Counter(int(Index)).fetch_add(Batch.FBytes[Index], std::memory_order_relaxed);
            Batch.FBytes[Index] = 0;
        }
    const std::uint32_t Now = TickCount();
    const auto Hand = [Now](auto& From, auto& To) {
        for (const std::uint16_t Pos : From.Used) {
            auto& Slot = From.Items[Pos];
            To.Add(Slot.K, Slot.In, Slot.Out, Now);
            Slot.In = Slot.Out = 0;
            Slot.Used = false;
        }
        From.Used.clear();
    };
    Hand(Batch.FTcp, FTcp);
    Hand(Batch.FUdp, FUdp);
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
