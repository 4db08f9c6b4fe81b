#include "measure/UPnPClient.h"

#include "core/Translation.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstring>

namespace {

QString Text(const char* S)
{
    return S ? QString::fromUtf8(S) : QString();
}

// The device's UDN from its USN ("uuid:...::urn:...").
QString UdnOf(const char* Usn)
{
    const QString Text_ = Text(Usn);
    const qsizetype End = Text_.indexOf(QLatin1String("::"));
    return End < 0 ? Text_ : Text_.left(End);
}

// The counters' failure values: the library's error codes as unsigned.
bool IsCommandError(std::uint32_t Value)
{
    return Value >= static_cast<std::uint32_t>(UPNPCOMMAND_MEM_ALLOC_ERROR);
}

} // namespace

std::vector<TUPnPDevice> DiscoverGateways(int DelayMs)
{
    std::vector<TUPnPDevice> Found;
    int Error = 0;
    UPNPDev* List = upnpDiscover(DelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &Error);
    for (const UPNPDev* Dev = List; Dev; Dev = Dev->pNext) {
        const QString St = Text(Dev->st);
        if (!St.contains(QLatin1String("InternetGatewayDevice")) &&
            !St.contains(QLatin1String("WAN")))
            continue;
        TUPnPDevice D{UdnOf(Dev->usn), Text(Dev->descURL)};
        const bool Known = std::any_of(Found.begin(), Found.end(), [&](const TUPnPDevice& Other) {
            return Other.Udn == D.Udn;
        });
        if (!Known && !D.Udn.isEmpty() && !D.DescUrl.isEmpty())
            Found.push_back(D);
    }
    freeUPNPDevlist(List);
    return Found;
}

struct TUPnPGateway::TData
{
    UPNPUrls Urls{};
    IGDdatas Data{};
    bool Have = false;
};

TUPnPGateway::TUPnPGateway(const QString& DescUrl) : FData(std::make_unique<TData>())
{
    char LanAddr[64] = {};
    const QByteArray Url = DescUrl.toUtf8();
    if (UPNP_GetIGDFromUrl(Url.constData(), &FData->Urls, &FData->Data, LanAddr, sizeof LanAddr) !=
        1)
        throw EParameterProblem(Tr("The gateway's description at %1 cannot be read").arg(DescUrl));
    FData->Have = true;
    if (!FData->Urls.controlURL_CIF || !FData->Urls.controlURL_CIF[0])
        throw EParameterProblem(Tr("The gateway at %1 has no WAN interface counters").arg(DescUrl));
}

TUPnPGateway::~TUPnPGateway()
{
    if (FData && FData->Have)
        FreeUPNPUrls(&FData->Urls);
}

std::optional<TRouterCounters> TUPnPGateway::Counters()
{
    // The library returns these as unsigned long long where it is built as
    // C99, as unsigned int here: the low 32 bits, which is all a version 1
    // gateway's ui4 counter has.
    const auto In = static_cast<std::uint32_t>(
        UPNP_GetTotalBytesReceived(FData->Urls.controlURL_CIF, FData->Data.CIF.servicetype));
    const auto Out = static_cast<std::uint32_t>(
        UPNP_GetTotalBytesSent(FData->Urls.controlURL_CIF, FData->Data.CIF.servicetype));
    if (IsCommandError(In) || IsCommandError(Out))
        return std::nullopt;
    return TRouterCounters{In, Out, false};
}
