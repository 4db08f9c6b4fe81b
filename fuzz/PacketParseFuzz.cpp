// The frame parser and the accounting on arbitrary bytes. The first byte
// picks the link layer; the rest is the captured frame, in libFuzzer's own
// buffer of exactly that size, so the address sanitizer sees any read past it.

#include "core/ConfigStore.h"
#include "helper/CaptureAccount.h"
#include "helper/PacketParse.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr TLinkLayer Layers[] = {TLinkLayer::Ethernet, TLinkLayer::LinuxCooked,
                                 TLinkLayer::LinuxCooked2, TLinkLayer::RawIP,
                                 TLinkLayer::Unsupported};

TPacketAccount& Account()
{
    static TTcpConnectionStats Tcp(1024);
    static TUdpConnectionStats Udp(1024);
    static TPacketAccount* Result = [] {
        auto* Made = new TPacketAccount(Tcp, Udp);
        Made->SetFilter(DefaultIgnoreRanges());
        TOwnAddress V4;
        V4.Addr = IPv4FromHostOrder(0xC0A80105u); // 192.168.1.5/24
        V4.PrefixLength = 24;
        TOwnAddress V6;
        V6.Addr = TIPAddr(
            std::array<std::uint8_t, 16>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
        V6.PrefixLength = 64;
        Made->SetOwnAddresses({V4, V6});
        Made->SetTrackConnections(true);
        return Made;
    }();
    return *Result;
}

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    const TLinkLayer Layer = Layers[Data[0] % std::size(Layers)];
    const std::uint8_t* Frame = Data + 1;
    const std::size_t Length = Size - 1;

    const TPacketInfo Info = ParsePacket(Layer, Frame, Length);
    Check(!Info.PortsRead || Info.AddressesRead);
    Check(Info.PortsRead || (Info.SourcePort == 0 && Info.DestinationPort == 0));
    if (Info.AddressesRead) {
        Check(Info.Source.Ver == Info.Destination.Ver);
        Check(Info.Source.Ver == atIPv4 || Info.Source.Ver == atIPv6);
        // Never more than the link header and an IP header beyond the end.
        Check(Length >= LinkHeaderLength(Layer) + 20);
    }
    // Packet by packet, and as the capture thread does it, in runs.
    static TCaptureBatch Batch(Account());
    static unsigned Run = 0;
    Account().AccountFrame(Layer, Frame, static_cast<std::uint32_t>(Length),
                           static_cast<std::uint32_t>(Size));
    Account().AccountFrame(Layer, Frame, static_cast<std::uint32_t>(Length),
                           static_cast<std::uint32_t>(Size), Batch);
    if (++Run % 64 == 0)
        Account().Flush(Batch);
    return 0;
}
