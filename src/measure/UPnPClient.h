#pragma once

#include "measure/SNMPClient.h"
#include "measure/UPnPParse.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// An Internet gateway device found on the LAN.
struct TUPnPDevice
{
    QString Udn;            // "uuid:...", the device's unique name
    QString DescUrl;        // its root description, on the address that answered
    std::uint32_t From = 0; // that address, network byte order
};

// The gateways (Internet gateway devices of versions 1 and 2) that answer an
// SSDP search within DelayMs, each once; empty when none did. An answer whose
// description lies on another host than the one that sent it is left out.
// Raising Cancel ends the wait early.
std::vector<TUPnPDevice> DiscoverGateways(int DelayMs,
                                          const std::atomic<bool>* Cancel = nullptr);

// The gateway's root description, read over HTTP within TimeoutMs and at most
// MaxDescription bytes long. Raises EParameterProblem when it cannot be read
// or Cancel was raised.
QByteArray FetchDescription(const QString& Url, int TimeoutMs,
                            const std::atomic<bool>* Cancel = nullptr);

// One gateway's WANCommonInterfaceConfig service: its description read and
// checked here, its actions sent by miniupnpc. Raises EParameterProblem when
// the description cannot be read or names no such service.
class TUPnPGateway final
{
public:
    explicit TUPnPGateway(const QString& DescUrl, const std::atomic<bool>* Cancel = nullptr);
    ~TUPnPGateway();
    TUPnPGateway(const TUPnPGateway&) = delete;
    TUPnPGateway& operator=(const TUPnPGateway&) = delete;

    const TGatewayDescription& Description() const { return FDescription; }

    // The WAN's received and sent bytes, as 32-bit counters (the service's
    // ui4; a gateway's wider values are taken modulo 2^32, which the
    // sampling loop carries on), or nothing when the gateway does not answer.
    std::optional<TRouterCounters> Counters();

private:
    TGatewayDescription FDescription;
    QByteArray FControlUrl, FServiceType;
};
