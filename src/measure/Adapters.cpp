/*
 * Builds the list of adapters the user can choose from and reads byte counters for the chosen one.
 * RebuildAdapterList fills FItems in a fixed order: the groups, a configured router, the capture
 * interfaces, then the links the source reports. The choice itself is the identifier in
 * OptionValues.InterfaceGuid, which GetCurrentAdapter matches against the entries.
 * ReadAdapterCounters takes an entry and asks the source afresh, for one link or for a sum over a
 * group, so counters are never kept in the list.
 */
#include "measure/Adapters.h"

#include "measure/WinPCap.h"

#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"

#include <algorithm>
#include <utility>

TAdapterEntry::TAdapterEntry(const QString& AdapterName, const QString& AdapterGuid,
                             const TIPAddr& AdapterIPAddr, const THWAddress8& AdapterHwAddress,
                             TIfType AdapterType, std::uint32_t AdapterIndex, bool Operational)
    : FAdapterName(AdapterName), FAdapterGuid(AdapterGuid), FAdapterIPAddr(AdapterIPAddr),
      FAdapterHwAddress(AdapterHwAddress), FAdapterType(AdapterType), FAdapterIndex(AdapterIndex),
      FOperational(Operational)
{
}

QString TAdapterEntry::AdapterName() const
{
    // A link's own name is returned as it stands; the names of groups, the router and capture
    // entries go through the current language at each call.
    if (FAdapterType == ifSpecific)
        return FAdapterName;
    return Language().GetItemName(FAdapterName);
}

namespace {

bool LinkPassesGroupFilter(const TLinkInfo& Link)
{
    if (Link.Kind == lkExcluded)
        return false;
    // A dial-up link is a software device on most systems, yet it is the
    // connection the user pays for.
    return Link.Kind == lkDialUp || Link.Hardware;
}

} // namespace

bool LinkIsListed(const TLinkInfo& Link, bool PhysicalAdaptersOnly)
{
    if (Link.Kind == lkExcluded)
        return false;
    // With PhysicalAdaptersOnly off, a software bridge is listed; with it on, only hardware and
    // dial-up links stay.
    return !PhysicalAdaptersOnly || LinkPassesGroupFilter(Link);
}

// A link can count in its own group and still not in ifAll. With 1000 octets on a hardware
// Ethernet link and 900 on a dial-up link marked Carried, ifEthernet and ifAll both give 1000 and
// ifDialUp gives 900, so the groups need not add up to ifAll.
bool LinkCountsInGroup(const TLinkInfo& Link, TIfType Group)
{
    // Groups count hardware only, whatever PhysicalAdaptersOnly says: bridges,
    // veth pairs and VPN links carry traffic that a physical link carries too.
    if (!LinkPassesGroupFilter(Link))
        return false;
    switch (Group) {
    case ifAll:
        // A PPPoE session's bytes cross its Ethernet link as well; the group
        // counts them there, as it counts a tunnel's on the link under it.
        return !Link.Carried;
    case ifDialUp:
        return Link.Kind == lkDialUp;
    case ifEthernet:
        return Link.Kind == lkEthernet;
    case ifWireless:
        return Link.Kind == lkWireless;
    case ifMobileBroadband:
        return Link.Kind == lkMobileBroadband;
    default:
        Assert(false, "Main", QStringLiteral("no group counters for entry type %1").arg(Group));
        return false;
    }
}

TRouterInfo ConfiguredRouter()
{
    const TOptionValues& O = OptionValues;
    TRouterInfo Router;
    Router.IsSNMP = O.RouterSNMP;
    // The field holds an IPv4 address only, so a router address of another version becomes 0.
    Router.IPAddr = O.RouterAddr.Ver == atIPv4 ? O.RouterAddr.V4Addr : 0;
    Router.IfName = O.RouterIntf;
    Router.PNPUDN = O.PNPUDN;
    return Router;
}

TAdapterList::TAdapterList(std::unique_ptr<ILinkSource> Source) : FSource(std::move(Source))
{
    Assert(FSource != nullptr, "Main", QStringLiteral("adapter list without a link source"));
}

TAdapterList::~TAdapterList() = default;

void TAdapterList::RebuildAdapterList(const TRouterInfo& Router)
{
    // This destroys the old entries, so a pointer got from GetCurrentAdapter must not be used
    // after a rebuild.
    FItems.clear();
    const auto AddVirtual = [this](const char* English, const char* Guid, TIfType Type) {
        // Virtual entries are marked operational with index 0, so GetCurrentAdapter accepts a
        // chosen group even when no link in it is up.
        FItems.push_back(std::make_unique<TAdapterEntry>(Tr(English), QString::fromLatin1(Guid),
                                                         TIPAddr(), THWAddress8{}, Type, 0, true));
    };
    AddVirtual("All Connections", AllConnectionsGuid, ifAll);
    AddVirtual("All Ethernet Connections", AllEthernetGuid, ifEthernet);
    AddVirtual("All Dial-up Connections", AllDialUpGuid, ifDialUp);
    AddVirtual("All Wireless Connections", AllWirelessGuid, ifWireless);
    AddVirtual("All Mobile Broadband Connections", AllMobileBroadbandGuid, ifMobileBroadband);

    if (Router.IsConfigured()) {
        QString Name = Tr("Router");
        TIPAddr Addr;
        THWAddress8 HwAddress{};
        if (Router.IsSNMP) {
            Addr = TIPAddr(Router.IPAddr);
            Source().LookupHwAddress(Router.IPAddr, HwAddress);
            Name += QLatin1Char(' ') +
                    QStringLiteral("%1 / %2").arg(AddressToText(Addr), Router.IfName);
        } else if (FGatewayNames) {
            const QString Gateway = FGatewayNames(Router.PNPUDN);
            if (!Gateway.isEmpty())
                Name += QLatin1Char(' ') + Gateway;
        }
        FItems.push_back(std::make_unique<TAdapterEntry>(Name, QString::fromLatin1(RouterGuid),
                                                         Addr, HwAddress, ifRouter, 0, true));
    }

    // One entry per capture interface of the helper, when it answers.
    const qsizetype FirstCapture = static_cast<qsizetype>(FItems.size());
    if (FWinPCap && FWinPCap->IsInstalled()) {
        FWinPCap->GetIfList();
        for (const TWinPCapIf& If : FWinPCap->IfList())
            FItems.push_back(std::make_unique<TAdapterEntry>(
                Tr("Ignore local traffic within the LAN") + QStringLiteral(": ") + If.Desc, If.Name,
                If.Addr, THWAddress8{}, ifWinPcap, 0, true));
    }
    // The capture entries occupy positions FirstCapture up to but not including EndCapture: five
    // groups, a router and two capture interfaces give 6 and 8. Links are only appended behind
    // them, so the positions hold until the loop at the end.
    const qsizetype EndCapture = static_cast<qsizetype>(FItems.size());

    // Reset before the read, so that a failed read does not leave the state of an earlier rebuild.
    // The list then ends with the groups, router and capture entries.
    FDialupConnected = false;
    QList<TLinkInfo> Links;
    if (!Source().ReadLinks(Links, true))
        return;
    FDialupConnected = std::any_of(Links.cbegin(), Links.cend(), [](const TLinkInfo& Link) {
        return Link.Kind == lkDialUp && Link.Operational;
    });
    const bool PhysicalOnly = OptionValues.PhysicalAdaptersOnly;
    for (const TLinkInfo& Link : std::as_const(Links)) {
        if (!LinkIsListed(Link, PhysicalOnly))
            continue;
        // An interface with several addresses shows the last one, as the
        // address table lists them.
        const TIPAddr Addr = Link.IPv4.isEmpty() ? TIPAddr() : Link.IPv4.last();
        // The link's name doubles as its identifier: ReadAdapterCounters hands AdapterGuid to
        // ReadLink to find the link again.
        FItems.push_back(std::make_unique<TAdapterEntry>(Link.Name, Link.Name, Addr, Link.HwAddress,
                                                         ifSpecific, Link.Index, Link.Operational));
    }
    // A capture entry shows the hardware address of the interface that has
    // its address (the last one, when several do).
    for (qsizetype I = FirstCapture; I < EndCapture; ++I) {
        TAdapterEntry& Capture = *FItems[static_cast<size_t>(I)];
        for (const auto& Entry : FItems)
            if (Entry->AdapterType() == ifSpecific &&
                Entry->AdapterIPAddr() == Capture.AdapterIPAddr())
                Capture.SetAdapterHwAddress(Entry->AdapterHwAddress());
    }
}

const TAdapterEntry* TAdapterList::GetCurrentAdapter() const
{
    // The last entry with the chosen identifier wins, and only its state is checked afterwards.
    // Null therefore means either that the choice is not listed or that it was not operational at
    // the last rebuild. The entry still belongs to FItems.
    const TAdapterEntry* Result = nullptr;
    for (const auto& Entry : FItems)
        if (Entry->AdapterGuid() == OptionValues.InterfaceGuid)
            Result = Entry.get();
    return Result && Result->Operational() ? Result : nullptr;
}

QString TAdapterList::GetCurrentAdapterTitle() const
{
    const TAdapterEntry* Entry = GetCurrentAdapter();
    if (!Entry)
        return Tr("Not Available");
    if (Entry->AdapterType() == ifWinPcap)
        return Tr("All Non-Local Traffic");
    return Entry->AdapterName();
}

bool TAdapterList::ReadAdapterCounters(const TAdapterEntry& Entry, std::uint64_t& InOctets,
                                       std::uint64_t& OutOctets)
{
    // Both results are zero whenever the read fails. Zero is also a valid count, so callers need
    // the return value to tell the two apart.
    InOctets = 0;
    OutOctets = 0;
    const TIfType Type = Entry.AdapterType();
    // Callers must sort out router and capture entries first, as neither stands for a link or a
    // group of links.
    Assert(Type != ifRouter && Type != ifWinPcap, "Main",
           QStringLiteral("router and capture entries have no interface counters"));
    if (Type == ifSpecific) {
        TLinkInfo Link;
        if (!Source().ReadLink(Entry.AdapterGuid(), Link))
            return false;
        InOctets = Link.InOctets;
        OutOctets = Link.OutOctets;
        return true;
    }
    QList<TLinkInfo> Links;
    if (!Source().ReadLinks(Links, false))
        return false;
    std::uint64_t In = 0;
    std::uint64_t Out = 0;
    // The rule is applied to the links as they are now, not to the listed entries, so
    // PhysicalAdaptersOnly does not alter the sum. A group without links yields zeros and still
    // succeeds.
    for (const TLinkInfo& Link : std::as_const(Links))
        if (LinkCountsInGroup(Link, Type)) {
            In += Link.InOctets;
            Out += Link.OutOctets;
        }
    InOctets = In;
    OutOctets = Out;
    return true;
}

// Asks the source rather than FItems, so the answer depends neither on the last rebuild nor on the
// listing filter.
bool TAdapterList::LinkPresent(const QString& Name)
{
    TLinkInfo Link;
    return Source().ReadLink(Name, Link);
}

void TAdapterList::ArmAddressChangeNotification()
{
    Source().ArmChangeNotification();
}

bool TAdapterList::AddressChangeArmed() const
{
    return FSource->ChangeNotificationArmed();
}

// Only passes on the source's answer; the entries stay as they were until RebuildAdapterList is
// called.
bool TAdapterList::PollAddressChange()
{
    return Source().PollChange();
}
