#pragma once

// Hand-made frames and addresses for the capture tests.

#include "core/IPUtil.h"
#include "helper/PacketParse.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

inline TIPAddr Addr(const char* Text)
{
    return ParseAddress(QString::fromLatin1(Text));
}

// Readable failure messages.
inline void PrintTo(const TIPAddr& Value, std::ostream* Stream)
{
    *Stream << AddressToText(Value).toStdString();
}

inline TBytes Concat(std::initializer_list<TBytes> Parts)
{
    TBytes Result;
    for (const TBytes& Part : Parts)
        Result.insert(Result.end(), Part.begin(), Part.end());
    return Result;
}

inline void Put16(TBytes& Bytes, std::size_t Pos, std::uint16_t Value)
{
    Bytes[Pos] = static_cast<std::uint8_t>(Value >> 8);
    Bytes[Pos + 1] = static_cast<std::uint8_t>(Value);
}

inline void PutAddr(TBytes& Bytes, std::size_t Pos, const TIPAddr& Value)
{
    for (int I = 0; I < Value.Size(); ++I)
        Bytes[Pos + std::size_t(I)] = Value.Data()[I];
}

// An IPv4 header of HeaderWords 32-bit words (options zero-filled).
inline TBytes IPv4(std::uint8_t Protocol, const char* Source, const char* Destination,
                   int HeaderWords = 5, std::uint16_t FlagsAndOffset = 0x4000,
                   std::uint16_t TotalLength = 0)
{
    const std::size_t Length = std::size_t(HeaderWords < 5 ? 5 : HeaderWords) * 4;
    TBytes Header(Length, 0);
    Header[0] = static_cast<std::uint8_t>(0x40 | (HeaderWords & 0x0F));
    Put16(Header, 2, TotalLength);
    Put16(Header, 6, FlagsAndOffset);
    Header[8] = 64;
    Header[9] = Protocol;
    PutAddr(Header, 12, Addr(Source));
    PutAddr(Header, 16, Addr(Destination));
    return Header;
}

inline TBytes IPv6(std::uint8_t NextHeader, const char* Source, const char* Destination)
{
    TBytes Header(40, 0);
    Header[0] = 0x60;
    Header[6] = NextHeader;
    Header[7] = 64;
    PutAddr(Header, 8, Addr(Source));
    PutAddr(Header, 24, Addr(Destination));
    return Header;
}

// A TCP (20 bytes) or UDP (8 bytes) header with its two ports.
inline TBytes Transport(std::uint8_t Protocol, std::uint16_t SourcePort,
                        std::uint16_t DestinationPort)
{
    TBytes Header(Protocol == 6 ? 20 : 8, 0);
    Put16(Header, 0, SourcePort);
    Put16(Header, 2, DestinationPort);
    return Header;
}

inline TBytes Ethernet(std::uint16_t Type, const TBytes& Payload)
{
    TBytes Header{0x02, 0, 0, 0, 0, 0x0b, 0x02, 0, 0, 0, 0, 0x0a, 0, 0};
    Put16(Header, 12, Type);
    return Concat({Header, Payload});
}

inline TBytes EthernetVlan(std::uint16_t Type, const TBytes& Payload)
{
    TBytes Header{0x02, 0, 0, 0, 0, 0x0b, 0x02, 0, 0, 0, 0, 0x0a, 0x81, 0x00, 0x00, 0x07, 0, 0};
    Put16(Header, 16, Type);
    return Concat({Header, Payload});
}

// Linux cooked capture: packet type, hardware type, address length, eight
// address bytes, protocol.
inline TBytes Cooked(std::uint16_t Protocol, const TBytes& Payload)
{
    TBytes Header{0, 4, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0};
    Put16(Header, 14, Protocol);
    return Concat({Header, Payload});
}

// The same with an 802.1Q tag libpcap put back after the protocol field.
inline TBytes CookedVlan(std::uint16_t Protocol, const TBytes& Payload)
{
    TBytes Header{0, 4, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 0x0a, 0, 0, 0x81, 0x00, 0x00, 0x07, 0, 0};
    Put16(Header, 18, Protocol);
    return Concat({Header, Payload});
}

// Linux cooked capture v2: protocol, reserved, interface index, hardware
// type, packet type, address length, eight address bytes.
inline TBytes Cooked2(std::uint16_t Protocol, const TBytes& Payload)
{
    TBytes Header{0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 4, 6, 0x02, 0, 0, 0, 0, 0x0a, 0, 0};
    Put16(Header, 0, Protocol);
    return Concat({Header, Payload});
}

inline TBytes Truncated(TBytes Frame, std::size_t Length)
{
    if (Frame.size() > Length)
        Frame.resize(Length);
    return Frame;
}

// A packet as the parser would give it.
inline TPacketInfo Packet(const char* Source, const char* Destination, std::uint8_t Protocol = 17,
                          std::uint16_t SourcePort = 0, std::uint16_t DestinationPort = 0)
{
    TPacketInfo Info;
    Info.AddressesRead = true;
    Info.PortsRead = SourcePort != 0 || DestinationPort != 0;
    Info.Protocol = Protocol;
    Info.Source = Addr(Source);
    Info.Destination = Addr(Destination);
    Info.SourcePort = HostToNet16(SourcePort);
    Info.DestinationPort = HostToNet16(DestinationPort);
    return Info;
}
