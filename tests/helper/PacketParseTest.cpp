/*
 * Checks which addresses, protocol and ports the parser reads from a captured frame, and that it
 * stays inside the bytes it is given. One table of hand-made frames serves two tests: the first
 * compares each whole frame with its expected fields, the second cuts the same frames at every
 * length and compares with the uncut result. Both copy the frame into a block of matching size
 * before parsing. Two smaller tests cover a null frame and the mapping from libpcap link types to
 * layers, header sizes and capture lengths.
 */
#include "helper/PacketParse.h"
#include "helper/PcapCapture.h"

#include "Frames.h"

#include <gtest/gtest.h>
#include <memory>
#include <pcap/dlt.h>
#include <string>

namespace {

constexpr std::uint8_t Tcp = 6;
constexpr std::uint8_t Udp = 17;
constexpr std::uint8_t Icmp = 1;

struct TParseCase
{
    const char* Name;
    TLinkLayer Layer;
    TBytes Frame;
    bool AddressesRead;
    bool PortsRead;
    std::uint8_t Protocol;
    const char* Source;
    const char* Destination;
    std::uint16_t SourcePort; // host order
    std::uint16_t DestinationPort;
};

// What a capture of 54 bytes leaves of an Ethernet frame.
TBytes Snap54(TBytes Frame)
{
    // 14 Ethernet + 20 IPv4 + 20 TCP bytes fit exactly. With IPv6 the headers already take 14 + 40
    // = 54, so no port byte is left; with a VLAN tag and IPv4 the ports end at byte 42 and still
    // fit.
    return Truncated(std::move(Frame), 54);
}

std::vector<TParseCase> Cases()
{
    // The builders leave the IPv4 total length at zero here, so the expected results depend on the
    // captured length and not on that field.
    const TBytes V4Tcp =
        Concat({IPv4(Tcp, "192.168.1.5", "203.0.113.7"), Transport(Tcp, 40000, 443)});
    const TBytes V4Udp =
        Concat({IPv4(Udp, "192.168.1.5", "8.8.8.8"), Transport(Udp, 5353, 53), TBytes(30, 0xAA)});
    const TBytes V6Tcp =
        Concat({IPv6(Tcp, "2001:db8::5", "2001:db8:1::7"), Transport(Tcp, 40001, 80)});
    const TBytes V6Udp = Concat({IPv6(Udp, "fe80::1", "ff02::fb"), Transport(Udp, 5353, 5353)});
    // For frames that must yield nothing at all, not even the protocol number.
    const auto None = [](const char* Name, TLinkLayer Layer, TBytes Frame) {
        return TParseCase{Name, Layer,     std::move(Frame), false, false,
                          0,    "0.0.0.0", "0.0.0.0",        0,     0};
    };
    // The same packet under different link layers must give the same answer, so only the layer and
    // the frame vary.
    const auto V4TcpCase = [](const char* Name, TLinkLayer Layer, TBytes Frame) {
        return TParseCase{Name, Layer,         std::move(Frame), true,  true,
                          Tcp,  "192.168.1.5", "203.0.113.7",    40000, 443};
    };
    // Seven header words put the ports at 14 + 28 = 42. Fifteen words make a 60-byte header, of
    // which only 30 bytes are captured, so the addresses are there and the ports are not. Of the
    // fragments, 0x2000 means more follow but the offset is 0, so the ports are present; an offset
    // of 185 means byte 1480 of the datagram, where payload stands in place of ports. The cuts at
    // 13, 15, 17 and 19 bytes each end one byte before a link header is complete.
    return {
        V4TcpCase("Ethernet IPv4 TCP, 54 bytes", TLinkLayer::Ethernet,
                  Snap54(Ethernet(0x0800, V4Tcp))),
        {"Ethernet IPv4 UDP, whole", TLinkLayer::Ethernet, Ethernet(0x0800, V4Udp), true, true, Udp,
         "192.168.1.5", "8.8.8.8", 5353, 53},
        V4TcpCase("Ethernet VLAN IPv4 TCP, 54 bytes", TLinkLayer::Ethernet,
                  Snap54(EthernetVlan(0x0800, V4Tcp))),
        {"Ethernet IPv6 TCP, 54 bytes: ports outside", TLinkLayer::Ethernet,
         Snap54(Ethernet(0x86DD, V6Tcp)), true, false, Tcp, "2001:db8::5", "2001:db8:1::7", 0, 0},
        {"Ethernet IPv6 UDP, whole", TLinkLayer::Ethernet, Ethernet(0x86DD, V6Udp), true, true, Udp,
         "fe80::1", "ff02::fb", 5353, 5353},
        {"Ethernet VLAN IPv6 UDP, whole", TLinkLayer::Ethernet, EthernetVlan(0x86DD, V6Udp), true,
         true, Udp, "fe80::1", "ff02::fb", 5353, 5353},
        V4TcpCase("cooked IPv4 TCP", TLinkLayer::LinuxCooked, Cooked(0x0800, V4Tcp)),
        V4TcpCase("cooked VLAN IPv4 TCP", TLinkLayer::LinuxCooked, CookedVlan(0x0800, V4Tcp)),
        {"cooked v2 IPv6 UDP", TLinkLayer::LinuxCooked2, Cooked2(0x86DD, V6Udp), true, true, Udp,
         "fe80::1", "ff02::fb", 5353, 5353},
        V4TcpCase("cooked v2 IPv4 TCP", TLinkLayer::LinuxCooked2, Cooked2(0x0800, V4Tcp)),
        V4TcpCase("raw IPv4 TCP", TLinkLayer::RawIP, V4Tcp),
        {"raw IPv6 TCP", TLinkLayer::RawIP, V6Tcp, true, true, Tcp, "2001:db8::5", "2001:db8:1::7",
         40001, 80},
        {"raw IPv4 ICMP: no ports", TLinkLayer::RawIP,
         Concat({IPv4(Icmp, "10.0.0.1", "10.0.0.2"), TBytes(8, 0)}), true, false, Icmp, "10.0.0.1",
         "10.0.0.2", 0, 0},
        {"IPv4 with options: ports after them", TLinkLayer::Ethernet,
         Ethernet(0x0800,
                  Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 7), Transport(Udp, 1000, 2000)})),
         true, true, Udp, "10.0.0.1", "10.0.0.2", 1000, 2000},
        {"IPv4 options past the capture: no ports", TLinkLayer::Ethernet,
         Truncated(Ethernet(0x0800,
                            Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 15), Transport(Udp, 1, 2)})),
                   14 + 30),
         true, false, Udp, "10.0.0.1", "10.0.0.2", 0, 0},
        {"first fragment: ports", TLinkLayer::Ethernet,
         Ethernet(0x0800,
                  Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 5, 0x2000), Transport(Udp, 7, 9)})),
         true, true, Udp, "10.0.0.1", "10.0.0.2", 7, 9},
        {"later fragment: addresses, no ports", TLinkLayer::Ethernet,
         Ethernet(0x0800,
                  Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 5, 185), Transport(Udp, 7, 9)})),
         true, false, Udp, "10.0.0.1", "10.0.0.2", 0, 0},
        {"last fragment: addresses, no ports", TLinkLayer::RawIP,
         Concat({IPv4(Tcp, "10.0.0.1", "10.0.0.2", 5, 0x0001), Transport(Tcp, 7, 9)}), true, false,
         Tcp, "10.0.0.1", "10.0.0.2", 0, 0},
        {"three port bytes: no ports", TLinkLayer::Ethernet,
         Truncated(Ethernet(0x0800, V4Tcp), 14 + 20 + 3), true, false, Tcp, "192.168.1.5",
         "203.0.113.7", 0, 0},
        None("IPv4 header length 4", TLinkLayer::Ethernet,
             Ethernet(0x0800, Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 4), TBytes(20, 0)}))),
        None("IPv4 header length 0", TLinkLayer::RawIP,
             Concat({IPv4(Udp, "10.0.0.1", "10.0.0.2", 0), TBytes(20, 0)})),
        None("ARP", TLinkLayer::Ethernet, Ethernet(0x0806, TBytes(28, 0))),
        None("VLAN-tagged ARP", TLinkLayer::Ethernet, EthernetVlan(0x0806, TBytes(28, 0))),
        None("14 bytes of an IPv4 frame", TLinkLayer::Ethernet,
             Truncated(Ethernet(0x0800, V4Tcp), 14)),
        None("Ethernet without its type", TLinkLayer::Ethernet,
             Truncated(Ethernet(0x0800, V4Tcp), 13)),
        None("IPv4 header cut at 19 bytes", TLinkLayer::Ethernet,
             Truncated(Ethernet(0x0800, V4Tcp), 14 + 19)),
        None("IPv6 header cut at 39 bytes", TLinkLayer::Ethernet,
             Truncated(Ethernet(0x86DD, V6Tcp), 14 + 39)),
        None("VLAN tag cut", TLinkLayer::Ethernet, Truncated(EthernetVlan(0x0800, V4Tcp), 17)),
        None("cooked header cut", TLinkLayer::LinuxCooked, Truncated(Cooked(0x0800, V4Tcp), 15)),
        None("cooked v2 header cut", TLinkLayer::LinuxCooked2,
             Truncated(Cooked2(0x0800, V4Tcp), 19)),
        None("raw IP of version 5", TLinkLayer::RawIP,
             [&] {
                 TBytes Frame = V4Tcp;
                 // Version 5 with a valid header length of 5 words, so the version alone causes
                 // the refusal.
                 Frame[0] = 0x55;
                 return Frame;
             }()),
        None("raw IP, empty", TLinkLayer::RawIP, TBytes()),
        None("unsupported layer", TLinkLayer::Unsupported, Ethernet(0x0800, V4Tcp)),
    };
}

// The frame in a heap block of exactly its size, so that the address
// sanitizer sees any read past it.
TPacketInfo ParseExact(TLinkLayer Layer, const TBytes& Frame, std::size_t Length)
{
    // A length of 0 still gets a block, of one byte, while the parser is told 0.
    std::unique_ptr<std::uint8_t[]> Block(new std::uint8_t[Length ? Length : 1]);
    // Length must not exceed the frame's size, or the copy itself would read past the vector; both
    // callers keep to that.
    std::copy(Frame.begin(), Frame.begin() + std::ptrdiff_t(Length), Block.get());
    return ParsePacket(Layer, Block.get(), Length);
}

} // namespace

TEST(PacketParse, ReadsWhatEachFrameHolds)
{
    for (const TParseCase& Case : Cases()) {
        // Names the table row in each failure message, since all rows share the checks below.
        SCOPED_TRACE(Case.Name);
        const TPacketInfo Info = ParseExact(Case.Layer, Case.Frame, Case.Frame.size());
        EXPECT_EQ(Info.AddressesRead, Case.AddressesRead);
        EXPECT_EQ(Info.PortsRead, Case.PortsRead);
        EXPECT_EQ(Info.Protocol, Case.Protocol);
        EXPECT_EQ(Info.Source, Addr(Case.Source));
        EXPECT_EQ(Info.Destination, Addr(Case.Destination));
        // Kept in network order, as the connection keys hold them.
        EXPECT_EQ(NetToHost16(Info.SourcePort), Case.SourcePort);
        EXPECT_EQ(NetToHost16(Info.DestinationPort), Case.DestinationPort);
    }
}

// Every frame cut at every length: what is read is what the whole frame
// gives, and nothing is read past the cut.
TEST(PacketParse, EveryCutReadsOnlyInsideTheCapture)
{
    for (const TParseCase& Case : Cases()) {
        SCOPED_TRACE(Case.Name);
        // The reference for every cut. It comes from the parser itself, so this test shows
        // agreement between lengths, while the table test above checks the values.
        const TPacketInfo Whole = ParsePacket(Case.Layer, Case.Frame.data(), Case.Frame.size());
        // Includes both ends: no bytes at all and the whole frame.
        for (std::size_t Length = 0; Length <= Case.Frame.size(); ++Length) {
            SCOPED_TRACE("cut at " + std::to_string(Length));
            const TPacketInfo Info = ParseExact(Case.Layer, Case.Frame, Length);
            // The check goes one way: a cut frame may give less than the whole, but nothing
            // different. IPv4 over Ethernet, for instance, yields nothing at 33 bytes and
            // addresses without ports at 37.
            if (Info.AddressesRead) {
                EXPECT_TRUE(Whole.AddressesRead);
                EXPECT_EQ(Info.Source, Whole.Source);
                EXPECT_EQ(Info.Destination, Whole.Destination);
                EXPECT_EQ(Info.Protocol, Whole.Protocol);
            }
            // Checked apart from the addresses, because a longer cut is needed before the ports
            // can be read.
            if (Info.PortsRead) {
                EXPECT_TRUE(Whole.PortsRead);
                EXPECT_EQ(Info.SourcePort, Whole.SourcePort);
                EXPECT_EQ(Info.DestinationPort, Whole.DestinationPort);
            }
        }
    }
}

TEST(PacketParse, NullFrameReadsNothing)
{
    // The length of 60 would be enough for full headers, so the pointer has to be checked on its
    // own.
    EXPECT_FALSE(ParsePacket(TLinkLayer::Ethernet, nullptr, 60).AddressesRead);
}

TEST(PacketParse, LinkLayersAndTheirHeaders)
{
    // The capture length is the link header plus 40 bytes, room for a 20-byte IPv4 and a 20-byte
    // TCP header: 14 + 40 = 54, 16 + 40 = 56, 20 + 40 = 60. The three raw types share one layer,
    // where the packet's own version field tells IPv4 from IPv6. Unsupported types report no
    // header and still get 40.
    const struct
    {
        int LinkType;
        TLinkLayer Layer;
        std::size_t HeaderLength;
        int SnapLength;
    } Cases[] = {
        {DLT_EN10MB, TLinkLayer::Ethernet, 14, 54},
        {DLT_LINUX_SLL, TLinkLayer::LinuxCooked, 16, 56},
        {DLT_LINUX_SLL2, TLinkLayer::LinuxCooked2, 20, 60},
        {DLT_RAW, TLinkLayer::RawIP, 0, 40},
        {DLT_IPV4, TLinkLayer::RawIP, 0, 40},
        {DLT_IPV6, TLinkLayer::RawIP, 0, 40},
        {DLT_NULL, TLinkLayer::Unsupported, 0, 40},
        {DLT_IEEE802_11_RADIO, TLinkLayer::Unsupported, 0, 40},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.LinkType);
        EXPECT_EQ(LinkLayerOf(Case.LinkType), Case.Layer);
        EXPECT_EQ(LinkHeaderLength(Case.Layer), Case.HeaderLength);
        EXPECT_EQ(TPcapCapture::SnapLength(Case.Layer), Case.SnapLength);
    }
}
