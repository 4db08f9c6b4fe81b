#pragma once

#include "core/ConnectionStats.h"
#include "core/IPUtil.h"
#include "helper/PacketParse.h"

#include <QList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
    // ParsePacket and AccountPacket, as the capture callback does it.
    void AccountFrame(TLinkLayer Layer, const std::uint8_t* Frame, std::uint32_t CapturedLength,
                      std::uint32_t WireLength);

    TDataBlock DataBlock() const noexcept;

private:
    struct TSnapshot;
    std::shared_ptr<const TSnapshot> Current() const;
    // The snapshot as this thread last took it, taken again only when a newer
    // one was swapped in; valid until this thread's next call.
    const TSnapshot& CachedSnapshot() const;
    void Swap(std::shared_ptr<const TSnapshot> Next);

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
