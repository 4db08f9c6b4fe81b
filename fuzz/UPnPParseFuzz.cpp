// A gateway's SSDP answers and root descriptions on arbitrary bytes. The
// first byte picks which; the rest is the datagram or the document.

#include "measure/UPnPParse.h"

#include <QtEndian>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    const QByteArrayView Body(reinterpret_cast<const char*>(Data) + 1,
                              static_cast<qsizetype>(Size - 1));
    if ((Data[0] & 1) == 0) {
        const auto Answer = ParseSSDPAnswer(Body, qToBigEndian(0xC0A80101u)); // 192.168.1.1
        // Whatever is taken names the host that answered.
        if (Answer && !Answer->Location.startsWith(QLatin1String("http://192.168.1.1")))
            std::abort();
    } else {
        const auto Gateway =
            ParseGatewayDescription(Body, QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));
        if (Gateway && !Gateway->ControlUrl.startsWith(QLatin1String("http://192.168.1.1")))
            std::abort();
        if (Gateway)
            (void)ServiceIdTail(Gateway->ServiceId);
    }
    return 0;
}
