/*
 * Passes ignore ranges to the helper, remembering what was wanted apart from what was accepted,
 * and copies the helper's connection counts into the program's TCP and UDP tables.
 */
#include "measure/HelperShared.h"

#include "helper/WireConvert.h"

using namespace HelperApi;

void THelperRanges::Set(THelperClient& Client, const TIPAddrPairList& Ranges)
{
    FWanted = Ranges;
    if (FSent && *FSent == Ranges)
        return;
    try {
        Client.SetFilter(Ranges);
        // Reached only when the helper accepted; after a failure FSent keeps its old value, so the
        // same ranges are not mistaken for sent.
        FSent = Ranges;
        FProblem.clear();
    } catch (const EHelperError& E) {
        FProblem = E.Message();
    }
}

void THelperRanges::Resend(THelperClient& Client)
{
    // Without this, Set would find the ranges unchanged and send nothing.
    FSent.reset();
    if (FWanted)
        Set(Client, *FWanted);
}

void CopyHelperConnections(THelperClient& Client, TTcpConnectionStats& Tcp,
                           TUdpConnectionStats& Udp)
{
    std::vector<TWireConnection> List;
    try {
        List = Client.GetConnections();
    } catch (const EHelperError&) {
        return;
    }
    const std::uint32_t Now = TickCount();
    for (const TWireConnection& C : List) {
        // 6 is TCP's IP protocol number; everything else lands in the UDP table, keyed by the
        // local end alone.
        if (C.Protocol == 6)
            Tcp.Assign(TTcpConnectionKey(FromWire(C.LocalAddr), C.LocalPort, FromWire(C.RemoteAddr),
                                         C.RemotePort),
                       C.BytesIn, C.BytesOut, Now);
        else
            Udp.Assign(TUdpConnectionKey(FromWire(C.LocalAddr), C.LocalPort), C.BytesIn, C.BytesOut,
                       Now);
    }
}
