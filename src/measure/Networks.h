#pragma once

// Known networks, recognised by the hardware address of their default
// gateway, and the choice whether usage is recorded on the current one.

#include "core/Clock.h"
#include "core/OptionValues.h"

#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <span>

struct nl_sock;

// A hardware address as two upper-case hex digits per byte joined by "-"
// (00-1A-2B-3C-4D-5E); empty for no bytes.
QString MACText(std::span<const std::uint8_t> HwAddress);

// Where the current network's default gateway comes from; the real one asks
// the kernel, tests put a fake in its place.
class IGatewayFinder
{
public:
    virtual ~IGatewayFinder() = default;

    // The first default gateway, in the order the system would use them, whose
    // hardware address is known or learned by ARP. True with that gateway
    // (IPv4, network byte order) and its address text; false otherwise, with
    // Address holding the last gateway tried (0 when there was none) and
    // MACText empty. Never throws.
    virtual bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) = 0;
};

// The default gateways of the main routing table and the neighbour table over
// rtnetlink. A gateway the neighbour table does not know is resolved by the
// kernel's own ARP: an empty UDP datagram to its discard port queues on the
// unresolved neighbour entry, which makes the kernel ask (this needs no
// privilege, unlike asking rtnetlink to resolve). Its sockets belong to the
// network namespace of the thread that first uses them.
class TNetlinkGatewayFinder final : public IGatewayFinder
{
public:
    // ArpWait bounds the whole wait for ARP answers within one call: the
    // monitor's check runs on the user-interface thread (the Networks
    // window's lookup on a thread of its own).
    explicit TNetlinkGatewayFinder(
        std::chrono::milliseconds ArpWait = std::chrono::milliseconds(1000));
    ~TNetlinkGatewayFinder() override;
    TNetlinkGatewayFinder(const TNetlinkGatewayFinder&) = delete;
    TNetlinkGatewayFinder& operator=(const TNetlinkGatewayFinder&) = delete;

    bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) override;
    // The hardware address of one IPv4 address (network byte order), from the
    // neighbour table or by ARP; false with Text empty when nobody answers.
    // Never throws.
    bool GetMACText(std::uint32_t Address, QString& Text);

    // A gateway and the interface its route leaves by (0 when any will do).
    struct TNextHop
    {
        std::uint32_t Address = 0; // network byte order; 0 for a route without one
        int IfIndex = 0;
    };

private:
    bool Open(); // both sockets on first use; false when that fails
    // The index into Hops of the first one that answers, -1 when none does.
    int Resolve(const QList<TNextHop>& Hops, QString& Text);
    void SendArpTrigger(const TNextHop& Hop) const;

    std::chrono::milliseconds FArpWait;
    nl_sock* FQuery = nullptr;
    int FTrigger = -1; // UDP socket whose datagrams make the kernel ARP
};

// The first entry whose hardware address equals MACAddress ignoring letter
// case, or -1.
int FindByMAC(const QList<TGatewayEntry>& List, const QString& MACAddress);
bool MACExists(const QList<TGatewayEntry>& List, const QString& MACAddress);
// The network was current today.
void UpdateLastUse(TGatewayEntry& Entry, const IClock& Clock);

// Identifies the current network by its gateway, records it in
// OptionValues.GWCache (a new one as "Unnamed", ticked only when every network
// is monitored) and returns whether usage must not be recorded on it: only
// when OptionValues.NetworkPolicy is 1 and the network is not ticked. Without
// a gateway that answers, nothing is recorded or excluded. A NetworkPolicy
// other than 0 or 1 raises EAssertionFailed naming Main.
bool CheckCurrentNetwork(IGatewayFinder& Finder, const IClock& Clock);
