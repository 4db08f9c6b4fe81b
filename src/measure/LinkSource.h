#pragma once

#include "core/IPUtil.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>

// What kind of network a kernel link is, as far as the adapter groups care.
enum TLinkKind : int
{
    lkExcluded = 0,        // loopback and tunnels: never listed, never counted
    lkEthernet = 1,        // Ethernet framing, not wireless, not mobile broadband
    lkWireless = 2,        // IEEE 802.11
    lkDialUp = 3,          // PPP
    lkMobileBroadband = 4, // WWAN modems, raw-IP links
    lkOther = 5,           // anything else the kernel offers (InfiniBand, CAN, ...)
};

using THWAddress8 = std::array<std::uint8_t, 8>;

// One kernel network link as the operating system reports it.
struct TLinkInfo
{
    QString Name;            // kernel name, e.g. "enp3s0"; also its identifier
    std::uint32_t Index = 0; // interface index
    TLinkKind Kind = lkOther;
    bool Hardware = false;    // backed by a device (not veth, bridge, tap, ...)
    bool Operational = false; // carries traffic now
    // A PPP link whose frames another link of this machine carries (PPPoE,
    // L2TP): its traffic is counted on that link already.
    bool Carried = false;
    THWAddress8 HwAddress{};  // first 8 bytes of the link-layer address
    std::uint64_t InOctets = 0;
    std::uint64_t OutOctets = 0;
    TIPAddrList IPv4; // in the kernel's order
    // The far end of a point-to-point link's first IPv4 address (network
    // order; 0 without one), read with the addresses.
    std::uint32_t PeerIPv4 = 0;
};

// Where the adapter list gets the system's links from; the real one speaks
// rtnetlink, tests put a fake in its place.
class ILinkSource
{
public:
    virtual ~ILinkSource() = default;

    // Every link with its counters, and with its IPv4 addresses when asked
    // (the once-a-second group reading does without); false when the table
    // could not be read.
    virtual bool ReadLinks(QList<TLinkInfo>& Links, bool WithAddresses) = 0;
    // One link by kernel name, counters included (addresses may be left
    // empty); false when there is no such link or it could not be read.
    virtual bool ReadLink(const QString& Name, TLinkInfo& Link) = 0;

    // The hardware address the neighbour table holds for an IPv4 address
    // (network order); false when none is known.
    virtual bool LookupHwAddress(std::uint32_t IPv4, THWAddress8& HwAddress) = 0;

    // Starts watching for address and link changes; false when that is not
    // possible. Calling it again while armed keeps the watch.
    virtual bool ArmChangeNotification() = 0;
    virtual bool ChangeNotificationArmed() const = 0;
    // True when a change happened since the last call; never blocks.
    virtual bool PollChange() = 0;
};
