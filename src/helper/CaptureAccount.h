#pragma once

#include "core/ConnectionStats.h"
#include "core/IPUtil.h"
#include "helper/PacketParse.h"

#include <QList>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Bytes since the helper started; never reset, 64 bits so they do not wrap.
struct TDataBlock
{
    std::uint64_t LocalBytesIn = 0;
    std::uint64_t LocalBytesOut = 0;
    std::uint64_t WorldBytesIn = 0;
    std::uint64_t WorldBytesOut = 0;
};

// An address of this computer with the length of its prefix, so the directed
// broadcast of its subnet is known.
struct TOwnAddress
{
    TIPAddr Addr;
    int PrefixLength = 0;
};

class TCaptureBatch;

// The classification of captured packets into local and world traffic, and
// the per-connection byte tables. The ignore ranges and the own addresses are
// immutable snapshots swapped whole: the capture thread never reads a list
// that is being changed, and takes no lock per packet to read them.
class TPacketAccount final
{
public:
    TPacketAccount(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp);
    ~TPacketAccount();
    TPacketAccount(const TPacketAccount&) = delete;
    TPacketAccount& operator=(const TPacketAccount&) = delete;

    // The ignore ranges, in the user's order.
    void SetFilter(const TIPAddrPairList& Ranges);
    TIPAddrPairList Filter() const;
    // Every address of every capture interface.
    void SetOwnAddresses(const QList<TOwnAddress>& Addresses);
    void SetTrackConnections(bool Track) noexcept;
    bool TrackConnections() const noexcept;

    bool IsOwnAddress(const TIPAddr& Addr) const;
    // The local test: broadcast (255.255.255.255 and the directed broadcast
    // of an own prefix), zero, loopback, inside an ignore range, or, while
    // the default ranges are in use, IPv6 link-local, unique local and
    // multicast.
    bool IsExcludedAddress(const TIPAddr& Addr) const;

    // Counts one packet of Length bytes on the wire.
    void AccountPacket(std::uint32_t Length, const TPacketInfo& Info);
    // ParsePacket and AccountPacket: frames shorter than 15 bytes are passed
    // over.
    void AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame, std::uint32_t CapturedLength,
                      std::uint32_t WireLength);
    // The same as a capture thread does it, with what the thread carries from
    // frame to frame: the bytes go into Batch (which is flushed first when it
    // is full), and reach the counters and tables at Flush.
    void AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame, std::uint32_t CapturedLength,
                      std::uint32_t WireLength, TCaptureBatch& Batch);
    // Adds what Batch holds to the counters and to the per-connection
    // tables, stamped now, and empties it.
    void Flush(TCaptureBatch& Batch);

    TDataBlock DataBlock() const noexcept;

private:
    friend class TCaptureBatch;
    struct TSnapshot;
    std::shared_ptr<const TSnapshot> Current() const;
    // The snapshot as this thread last took it, taken again only when a newer
    // one was swapped in; valid until this thread's next call.
    const TSnapshot& CachedSnapshot() const;
    void Swap(std::shared_ptr<const TSnapshot> Next);
    // The snapshot as Batch last took it, taken again when a newer one was
    // swapped in.
    const TSnapshot& BatchSnapshot(TCaptureBatch& Batch) const;
    const TSnapshot& RetakeSnapshot(TCaptureBatch& Batch) const;
    void CheckBatch(const TCaptureBatch& Batch) const;
    // Which counter a packet goes to (an index into TCaptureBatch::FBytes),
    // with FromOwn set; -1 when it is not this computer's.
    static int Classify(const TSnapshot& Snapshot, const TPacketInfo& Info, bool& FromOwn);
    std::atomic<std::uint64_t>& Counter(int Index) noexcept;

    TTcpConnectionStats& FTcp;
    TUdpConnectionStats& FUdp;
    mutable std::mutex FSnapshotLock; // guards FSnapshot against SetFilter/SetOwnAddresses
    std::shared_ptr<const TSnapshot> FSnapshot;
    std::atomic<std::uint64_t> FSnapshotVersion{0}; // unique across all accounts
    std::atomic<bool> FTrackConnections{false};
    std::atomic<std::uint64_t> FLocalBytesIn{0};
    std::atomic<std::uint64_t> FLocalBytesOut{0};
    std::atomic<std::uint64_t> FWorldBytesIn{0};
    std::atomic<std::uint64_t> FWorldBytesOut{0};
};

// What one capture thread carries from frame to frame: the snapshot of ranges
// and own addresses it reads (checked against the account's version per
// frame, without a lock or a thread-local lookup), and the bytes of a run of
// packets, for the counters and per connection, gathered without a lock and
// handed over by TPacketAccount::Flush. The tables are then locked and searched once per
// connection and run instead of once per packet, and the run's few keys stay
// in the cache: packets of a connection come in bursts, so a run of a few
// hundred packets holds far fewer connections. A batch serves the one account
// it was made for (another raises EAssertionFailed), on one thread at a time.
class TCaptureBatch final
{
public:
    explicit TCaptureBatch(const TPacketAccount& Account) : FAccount(&Account) {}
    TCaptureBatch(const TCaptureBatch&) = delete;
    TCaptureBatch& operator=(const TCaptureBatch&) = delete;

    bool Empty() const noexcept
    {
        return FTcp.Used.empty() && FUdp.Used.empty() && FBytes == std::array<std::uint64_t, 4>{};
    }

private:
    friend class TPacketAccount;

    // Open addressing, at most half full: a table that would be fuller is
    // flushed first.
    static constexpr std::size_t Slots = 256;
    static constexpr std::size_t MaxKeys = Slots / 2;

    template <class Key> struct TTable
    {
        struct TSlot
        {
            Key K;
            std::uint64_t In = 0;
            std::uint64_t Out = 0;
            bool Used = false;
        };
        std::array<TSlot, Slots> Items;
        std::vector<std::uint16_t> Used; // positions of the used slots
        TTable() { Used.reserve(MaxKeys); }
        bool Full() const noexcept { return Used.size() >= MaxKeys; }
        void Add(const Key& K, std::uint64_t In, std::uint64_t Out);
    };

    const TPacketAccount* FAccount;
    std::uint64_t FVersion = 0; // of FSnapshot; 0 before the first frame
    // Bytes for the four counters, in TDataBlock's order: one add to each
    // shared counter per run instead of one locked add per packet.
    std::array<std::uint64_t, 4> FBytes{};
    std::shared_ptr<const TPacketAccount::TSnapshot> FSnapshot;
    TTable<TTcpConnectionKey> FTcp;
    TTable<TUdpConnectionKey> FUdp;
};
