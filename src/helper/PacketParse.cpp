#include "helper/PacketParse.h"

#include <array>
#include <cstring>
#include <pcap/dlt.h>

namespace {

constexpr std::uint16_t EtherTypeIPv4 = 0x0800;
constexpr std::uint16_t EtherTypeIPv6 = 0x86DD;
constexpr std::uint16_t EtherTypeVlan = 0x8100;
constexpr std::uint8_t ProtocolTcp = 6;
constexpr std::uint8_t ProtocolUdp = 17;
constexpr std::size_t IPv4HeaderLength = 20;
constexpr std::size_t IPv6HeaderLength = 40;
constexpr std::size_t VlanTagLength = 4;

// A 16-bit field as a number.
std::uint16_t Read16(const std::uint8_t* Bytes) noexcept
{
    return static_cast<std::uint16_t>(Bytes[0] << 8 | Bytes[1]);
}

// A 16-bit field kept in network byte order, as the connection keys hold ports.
std::uint16_t ReadNetwork16(const std::uint8_t* Bytes) noexcept
{
    std::uint16_t Value;
    std::memcpy(&Value, Bytes, sizeof Value);
    return Value;
}

// The two ports at the start of a TCP or UDP header, when they were captured.
void ReadPorts(const std::uint8_t* Transport, std::size_t Left, TPacketInfo& Info) noexcept
{
    if ((Info.Protocol != ProtocolTcp && Info.Protocol != ProtocolUdp) || Left < 4)
        return;
    Info.SourcePort = ReadNetwork16(Transport);
    Info.DestinationPort = ReadNetwork16(Transport + 2);
    Info.PortsRead = true;
}

void ParseIPv4(const std::uint8_t* Header, std::size_t Length, TPacketInfo& Info) noexcept
{
    if (Length < IPv4HeaderLength)
        return;
    // A header length below five words is no IPv4 header: the addresses it
    // claims to hold would overlap whatever follows.
    const std::size_t HeaderLength = std::size_t(Header[0] & 0x0F) * 4;
    if (HeaderLength < IPv4HeaderLength)
        return;
    // Written into the zero-filled addresses of Info as they are.
    Info.Protocol = Header[9];
    std::memcpy(&Info.Source.V4Addr, Header + 12, 4);
    std::memcpy(&Info.Destination.V4Addr, Header + 16, 4);
    Info.AddressesRead = true;
    // Only the first fragment begins with the transport header; the others
    // carry payload bytes where the ports would be.
    if ((Read16(Header + 6) & 0x1FFF) != 0 || HeaderLength > Length)
        return;
    ReadPorts(Header + HeaderLength, Length - HeaderLength, Info);
}

void ParseIPv6(const std::uint8_t* Header, std::size_t Length, TPacketInfo& Info) noexcept
{
    if (Length < IPv6HeaderLength)
        return;
    Info.Protocol = Header[6];
    Info.Source.Ver = atIPv6;
    Info.Destination.Ver = atIPv6;
    std::memcpy(Info.Source.V6Addr.Bytes.data(), Header + 8, 16);
    std::memcpy(Info.Destination.V6Addr.Bytes.data(), Header + 24, 16);
    Info.AddressesRead = true;
    // Extension headers are not followed: the ports are read only when the
    // transport header comes first.
    ReadPorts(Header + IPv6HeaderLength, Length - IPv6HeaderLength, Info);
}

// The network header of a given type at Offset.
void ParseNetwork(std::uint16_t Type, const std::uint8_t* Frame, std::size_t Length,
                  std::size_t Offset, TPacketInfo& Info) noexcept
{
    if (Offset > Length)
        return;
    if (Type == EtherTypeIPv4)
        ParseIPv4(Frame + Offset, Length - Offset, Info);
    else if (Type == EtherTypeIPv6)
        ParseIPv6(Frame + Offset, Length - Offset, Info);
}

// A type field at TypeOffset, optionally one 802.1Q tag after it, then the
// network header.
void ParseTyped(const std::uint8_t* Frame, std::size_t Length, std::size_t TypeOffset,
                TPacketInfo& Info) noexcept
{
    if (Length < TypeOffset + 2)
        return;
    std::uint16_t Type = Read16(Frame + TypeOffset);
    std::size_t Offset = TypeOffset + 2;
    if (Type == EtherTypeVlan) {
        if (Length < TypeOffset + 2 + VlanTagLength)
            return;
        Type = Read16(Frame + TypeOffset + VlanTagLength);
        Offset += VlanTagLength;
    }
    ParseNetwork(Type, Frame, Length, Offset, Info);
}

} // namespace

TLinkLayer LinkLayerOf(int LinkType) noexcept
{
    switch (LinkType) {
    case DLT_EN10MB:
        return TLinkLayer::Ethernet;
    case DLT_LINUX_SLL:
        return TLinkLayer::LinuxCooked;
    case DLT_LINUX_SLL2:
        return TLinkLayer::LinuxCooked2;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return TLinkLayer::RawIP;
    default:
        return TLinkLayer::Unsupported;
    }
}

std::size_t LinkHeaderLength(TLinkLayer Layer) noexcept
{
    switch (Layer) {
    case TLinkLayer::Ethernet:
        return 14;
    case TLinkLayer::LinuxCooked:
        return 16;
    case TLinkLayer::LinuxCooked2:
        return 20;
    case TLinkLayer::RawIP:
    case TLinkLayer::Unsupported:
        break;
    }
    return 0;
}

TPacketInfo ParsePacket(TLinkLayer Layer, const std::uint8_t* Frame, std::size_t Length) noexcept
{
    TPacketInfo Info;
    if (!Frame)
        return Info;
    switch (Layer) {
    case TLinkLayer::Ethernet:
        // Destination and source hardware addresses, then the type.
        ParseTyped(Frame, Length, 12, Info);
        break;
    case TLinkLayer::LinuxCooked:
        // Packet type, hardware type, address length, 8 address bytes, then the
        // protocol; libpcap puts a VLAN tag it took from the kernel after it.
        ParseTyped(Frame, Length, 14, Info);
        break;
    case TLinkLayer::LinuxCooked2:
        // The protocol comes first, then reserved bytes, the interface index,
        // hardware type, packet type, address length and 8 address bytes.
        if (Length >= 20)
            ParseNetwork(Read16(Frame), Frame, Length, 20, Info);
        break;
    case TLinkLayer::RawIP:
        if (Length >= 1) {
            const int Version = Frame[0] >> 4;
            if (Version == 4)
                ParseIPv4(Frame, Length, Info);
            else if (Version == 6)
                ParseIPv6(Frame, Length, Info);
        }
        break;
    case TLinkLayer::Unsupported:
        break;
    }
    return Info;
}
