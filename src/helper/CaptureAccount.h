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
    // frame to frame: the per-connection bytes go into Batch (which is
    // flushed first when it is full); the counters change at once.
    void AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame, std::uint32_t CapturedLength,
                      std::uint32_t WireLength, TCaptureBatch& Batch);
    // Adds what Batch holds to the per-connection tables, stamped now, and
    // empties it.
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
    // Adds the packet to its counter; true with FromOwn set when it is this
    // computer's and connections are being tracked.
    bool Count(const TSnapshot& Snapshot, std::uint32_t Length, const TPacketInfo& Info,
               bool& FromOwn);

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
// frame, without a lock or a thread-local lookup), and the per-connection
// bytes of a run of packets, gathered without a lock and handed to the tables
// by TPacketAccount::Flush. The tables are then locked and searched once per
// connection and run instead of once per packet, and the run's few keys stay
// in the cache: packets of a connection come in bursts, so a run of a few
// hundred packets holds far fewer connections. Used by one thread at a time.
class TCaptureBatch final
{
public:
    TCaptureBatch() = default;
    TCaptureBatch(const TCaptureBatch&) = delete;
    TCaptureBatch& operator=(const TCaptureBatch&) = delete;

    bool Empty() const noexcept { return FTcp.Used.empty() && FUdp.Used.empty(); }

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

    const TPacketAccount* FOwner = nullptr;
    std::uint64_t FVersion = 0;
    std::shared_ptr<const TPacketAccount::TSnapshot> FSnapshot;
    TTable<TTcpConnectionKey> FTcp;
    TTable<TUdpConnectionKey> FUdp;
};
