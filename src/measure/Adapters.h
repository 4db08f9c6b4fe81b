#pragma once

#include "core/IPUtil.h"
#include "measure/LinkSource.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TWinPCap;

// Kind of an entry in the adapter list; stored as its ordinal.
enum TIfType : int
{
    ifAll = 0,
    ifDialUp = 1,
    ifEthernet = 2,
    ifSpecific = 3,
    ifWireless = 4,
    ifRouter = 5,
    ifWinPcap = 6,
    ifMobileBroadband = 7,
};

// Fixed identifiers of the virtual entries, as stored in InterfaceGuid.
inline constexpr const char* AllConnectionsGuid = "{4FC25329-DAFD-49A9-9B80-8F203252ADE0}";
inline constexpr const char* AllEthernetGuid = "{F8D02686-A619-4B1E-82EC-A67126A255E2}";
inline constexpr const char* AllDialUpGuid = "{F6C34987-34D0-4633-89FC-075131B63695}";
inline constexpr const char* AllWirelessGuid = "{04E4E2A8-0940-4D6A-BF96-EE96E44FE2A4}";
inline constexpr const char* AllMobileBroadbandGuid = "{72C8C686-7ED6-4D87-8768-0DA8CF871877}";
inline constexpr const char* RouterGuid = "{465C8F13-9C4F-4968-89DE-27C50B42F29C}";

// One monitorable source: a group, the router, a capture interface or a real
// interface.
class TAdapterEntry final
{
public:
    TAdapterEntry(const QString& AdapterName, const QString& AdapterGuid,
                  const TIPAddr& AdapterIPAddr, const THWAddress8& AdapterHwAddress,
                  TIfType AdapterType, std::uint32_t AdapterIndex, bool Operational);

    // Real interfaces show their kernel name; other names pass through the
    // translation table (a name translated when the entry was made is not a
    // key there and comes back unchanged).
    QString AdapterName() const;
    const QString& AdapterGuid() const noexcept { return FAdapterGuid; }
    void SetAdapterGuid(const QString& Value) { FAdapterGuid = Value; }
    const TIPAddr& AdapterIPAddr() const noexcept { return FAdapterIPAddr; }
    void SetAdapterIPAddr(const TIPAddr& Value) { FAdapterIPAddr = Value; }
    const THWAddress8& AdapterHwAddress() const noexcept { return FAdapterHwAddress; }
    void SetAdapterHwAddress(const THWAddress8& Value) { FAdapterHwAddress = Value; }
    TIfType AdapterType() const noexcept { return FAdapterType; }
    std::uint32_t AdapterIndex() const noexcept { return FAdapterIndex; }
    bool Operational() const noexcept { return FOperational; }

private:
    QString FAdapterName; // translated for virtual entries, the kernel name otherwise
    QString FAdapterGuid;
    TIPAddr FAdapterIPAddr;
    THWAddress8 FAdapterHwAddress;
    TIfType FAdapterType;
    std::uint32_t FAdapterIndex; // 0 for virtual entries
    bool FOperational;           // virtual entries are always operational
};

// The configured router, filled from the settings.
struct TRouterInfo
{
    bool IsSNMP = true;
    std::uint32_t IPAddr = 0; // IPv4, network byte order
    QString IfName;           // the router interface watched over SNMP
    QString PNPUDN;           // the UPnP device's unique device name

    bool IsConfigured() const
    {
        return IsSNMP ? IPAddr != 0 && !IfName.isEmpty() : !PNPUDN.isEmpty();
    }
};

// The router of the settings (RouterSNMP, RouterAddr, RouterIntf, PNPUDN).
TRouterInfo ConfiguredRouter();

// Whether a link is listed and whether a group counts it. Loopback and tunnels
// never; PPP always; the rest when backed by hardware (listing: only while
// PhysicalAdaptersOnly is on).
bool LinkIsListed(const TLinkInfo& Link, bool PhysicalAdaptersOnly);
bool LinkCountsInGroup(const TLinkInfo& Link, TIfType Group);

// The list of monitorable sources. Entries are rebuilt from scratch on every
// change, so nobody keeps an entry across ticks; the choice survives as its
// identifier in InterfaceGuid.
class TAdapterList final
{
public:
    explicit TAdapterList(std::unique_ptr<ILinkSource> Source);
    ~TAdapterList();
    TAdapterList(const TAdapterList&) = delete;
    TAdapterList& operator=(const TAdapterList&) = delete;

    // Empties the list and fills it: groups, the router when configured, then
    // the real interfaces with their IPv4 addresses. A failing link table
    // leaves the groups alone in the list.
    void RebuildAdapterList(const TRouterInfo& Router);

    // The capture whose interfaces are listed as capture entries; none by default.
    void SetWinPCap(TWinPCap* Capture) noexcept { FWinPCap = Capture; }
    TWinPCap* WinPCap() const noexcept { return FWinPCap; }
    // Where a UPnP router's entry gets the gateway's friendly name from (its
    // UDN in, the name out; empty while the gateway is not found). Without
    // it, or without a name, the entry is "Router" alone.
    void SetGatewayNames(std::function<QString(const QString& Udn)> Names)
    {
        FGatewayNames = std::move(Names);
    }

    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    const TAdapterEntry& Items(int Index) const { return *FItems.at(static_cast<size_t>(Index)); }

    // The last operational entry whose identifier is InterfaceGuid; null when
    // none matches or the interface is down.
    const TAdapterEntry* GetCurrentAdapter() const;
    QString GetCurrentAdapterTitle() const;

    // The entry's cumulative received and sent bytes now; both 0 and false
    // when they cannot be read. Router and capture entries have counters of
    // their own.
    bool ReadAdapterCounters(const TAdapterEntry& Entry, std::uint64_t& InOctets,
                             std::uint64_t& OutOctets);

    // Whether the kernel has a link of that name, listed or not.
    bool LinkPresent(const QString& Name);

    // Whether a dial-up (PPP) link was up at the last rebuild; links going up
    // or down cause a rebuild.
    bool DialupConnected() const noexcept { return FDialupConnected; }

    // The address-change notification: armed once, polled by the tick.
    void ArmAddressChangeNotification();
    bool AddressChangeArmed() const;
    // True when the addresses or links changed since the last poll; the
    // caller then rebuilds the list.
    bool PollAddressChange();

private:
    ILinkSource& Source() { return *FSource; }

    std::unique_ptr<ILinkSource> FSource;
    TWinPCap* FWinPCap = nullptr;
    std::function<QString(const QString&)> FGatewayNames;
    std::vector<std::unique_ptr<TAdapterEntry>> FItems;
    bool FDialupConnected = false;
};
