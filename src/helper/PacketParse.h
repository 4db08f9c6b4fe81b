#pragma once

#include "core/IPUtil.h"

#include <cstddef>
#include <cstdint>

// The link layers a capture can deliver and the parser reads.
enum class TLinkLayer : std::uint8_t
{
    Ethernet,     // DLT_EN10MB, one 802.1Q tag followed
    LinuxCooked,  // DLT_LINUX_SLL (16-byte header)
    LinuxCooked2, // DLT_LINUX_SLL2 (20-byte header)
    RawIP,        // DLT_RAW, DLT_IPV4, DLT_IPV6: the version nibble decides
    Unsupported,
};

// The pcap link type (DLT_*) as one of the layers above.
TLinkLayer LinkLayerOf(int LinkType) noexcept;

// Bytes of link header in front of the network header for a plain frame of
// that layer (0 for raw IP and for layers that are not read).
std::size_t LinkHeaderLength(TLinkLayer Layer) noexcept;

// What the accounting needs of one frame.
struct TPacketInfo
{
    bool AddressesRead = false;
    bool PortsRead = false;
    std::uint8_t Protocol = 0;
    TIPAddr Source;
    TIPAddr Destination;
    std::uint16_t SourcePort = 0;      // network byte order
    std::uint16_t DestinationPort = 0; // network byte order
};

// Reads one frame of Length captured bytes; never reads outside them. A
// network header that does not lie wholly inside them, an IPv4 header
// shorter than five words, or a frame of another type reads nothing. Ports
// come only from the first fragment of a TCP or UDP packet.
TPacketInfo ParsePacket(TLinkLayer Layer, const std::uint8_t* Frame, std::size_t Length) noexcept;
