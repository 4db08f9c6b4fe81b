#pragma once

#include "measure/SNMPClient.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// An Internet gateway device found on the LAN.
struct TUPnPDevice
{
    QString Udn;     // "uuid:...", the device's unique name
    QString DescUrl; // its root description
};

// The gateways that answer an SSDP search within DelayMs (IGD versions 1 and
// 2); empty when none did.
std::vector<TUPnPDevice> DiscoverGateways(int DelayMs);

// One gateway's WANCommonInterfaceConfig service (miniupnpc). Raises
// EParameterProblem when the description cannot be read or names no such
// service.
class TUPnPGateway final
{
public:
    explicit TUPnPGateway(const QString& DescUrl);
    ~TUPnPGateway();
    TUPnPGateway(const TUPnPGateway&) = delete;
    TUPnPGateway& operator=(const TUPnPGateway&) = delete;

    // The WAN's received and sent bytes, as 32-bit counters (the service's
    // ui4; a gateway's wider values are taken modulo 2^32, which the
    // sampling loop carries on), or nothing when the gateway does not answer.
    std::optional<TRouterCounters> Counters();

private:
    struct TData;
    std::unique_ptr<TData> FData;
};
