#pragma once

#include "core/Exceptions.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>

enum TAddrType : std::uint8_t
{
    atIPv4 = 0,
    atIPv6 = 1,
};

// 16 address bytes, also readable as two 64-bit halves in memory order.
struct TIn6_addr
{
    std::array<std::uint8_t, 16> Bytes{};

    std::uint64_t Lo() const noexcept { return Half(0); } // bytes 0-7
    std::uint64_t Hi() const noexcept { return Half(8); } // bytes 8-15
    void SetLo(std::uint64_t Value) noexcept { std::memcpy(Bytes.data(), &Value, 8); }
    void SetHi(std::uint64_t Value) noexcept { std::memcpy(Bytes.data() + 8, &Value, 8); }

    friend bool operator==(const TIn6_addr&, const TIn6_addr&) = default;

private:
    std::uint64_t Half(int Offset) const noexcept
    {
        std::uint64_t Value;
        std::memcpy(&Value, Bytes.data() + Offset, 8);
        return Value;
    }
};

// An IPv4 or IPv6 address, held in network byte order exactly as the sockets
// layer delivers it. Every constructor zero-fills the whole value, padding and
// the bytes an IPv4 value leaves free included, so tables keyed by addresses
// may hash and compare the raw bytes.
struct TIPAddr
{
    TAddrType Ver;
    union {
        std::uint32_t V4Addr; // network byte order
        TIn6_addr V6Addr;     // network byte order
    };

    TIPAddr() noexcept { Clear(); } // 0.0.0.0
    explicit TIPAddr(std::uint32_t NetworkOrderV4) noexcept
    {
        Clear();
        V4Addr = NetworkOrderV4;
    }
    explicit TIPAddr(const TIn6_addr& Addr) noexcept
    {
        Clear();
        Ver = atIPv6;
        V6Addr = Addr;
    }
    explicit TIPAddr(const std::array<std::uint8_t, 16>& Bytes) noexcept
    {
        Clear();
        Ver = atIPv6;
        V6Addr.Bytes = Bytes;
    }
    explicit TIPAddr(const QString& Text); // ParseAddress
    TIPAddr(const TIPAddr& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof(TIPAddr));
    }
    TIPAddr& operator=(const TIPAddr& Other) noexcept
    {
        std::memcpy(static_cast<void*>(this), &Other, sizeof(TIPAddr));
        return *this;
    }

    // The address bytes: 4 for IPv4, 16 for IPv6.
    const std::uint8_t* Data() const noexcept
    {
        return Ver == atIPv6 ? V6Addr.Bytes.data() : reinterpret_cast<const std::uint8_t*>(&V4Addr);
    }
    int Size() const noexcept { return Ver == atIPv6 ? 16 : 4; }

    friend bool operator==(const TIPAddr& A, const TIPAddr& B) noexcept;
    friend bool operator!=(const TIPAddr& A, const TIPAddr& B) noexcept { return !(A == B); }

private:
    void Clear() noexcept
    {
        std::memset(static_cast<void*>(this), 0, sizeof(TIPAddr));
        Ver = atIPv4;
    }
};

size_t qHash(const TIPAddr& Addr, size_t Seed = 0) noexcept;

// IPv4 addresses as plain numbers. "Host order": the first octet is the most
// significant byte, so 10.0.0.0 is 167772160 (as a signed 32-bit number,
// 192.168.0.0 is -1062731776). "Wire order": the four octets as they travel,
// read as a little-endian number, so 1.2.3.4 has 1 in the least significant
// byte. Conversions between the unsigned values here and signed 32-bit storage
// are plain casts (modular since C++20).
TIPAddr IPv4FromHostOrder(std::uint32_t Value) noexcept;
std::uint32_t IPv4HostOrder(const TIPAddr& Addr); // assertion failure unless IPv4
TIPAddr IPv4FromWireOrder(std::uint32_t Value) noexcept;
std::uint32_t IPv4WireOrder(const TIPAddr& Addr); // assertion failure unless IPv4

// An inclusive address range.
struct TIPAddrPair
{
    TIPAddr FLo;
    TIPAddr FHi;

    TIPAddrPair() = default;
    TIPAddrPair(std::uint32_t LoV4, std::uint32_t HiV4) noexcept
        : FLo(LoV4), FHi(HiV4) {} // network order
    TIPAddrPair(const std::array<std::uint8_t, 16>& Lo,
                const std::array<std::uint8_t, 16>& Hi) noexcept
        : FLo(Lo), FHi(Hi)
    {
    }
    TIPAddrPair(const TIPAddr& Lo, const TIPAddr& Hi) noexcept : FLo(Lo), FHi(Hi) {}

    friend bool operator==(const TIPAddrPair& A, const TIPAddrPair& B) noexcept
    {
        return A.FLo == B.FLo && A.FHi == B.FHi;
    }
};

using TIPAddrPairList = QList<TIPAddrPair>;
using TIPAddrList = QList<TIPAddr>;

// The ranges a new installation leaves out of the count: the three private
// blocks, link-local and multicast.
TIPAddrPairList DefaultIgnoreRanges();

// The ignore ranges' list: a plain list of pairs (it converts both ways) with
// the two operations its users need.
class TIPAddrPairListEx : public TIPAddrPairList
{
public:
    using TIPAddrPairList::TIPAddrPairList;
    TIPAddrPairListEx() = default;
    TIPAddrPairListEx(const TIPAddrPairList& Other) : TIPAddrPairList(Other) {}

    // Empties the list and appends every pair of Source in order.
    void CopyFrom(const TIPAddrPairList& Source);
    // Whether a pair has exactly these two ends (IsSameAddress).
    bool Contains(const TIPAddr& Lo, const TIPAddr& Hi) const;
};

// A 6-byte hardware (MAC) address.
struct THWAddr
{
    std::array<std::uint8_t, 6> Bytes{};
    friend bool operator==(const THWAddr&, const THWAddr&) = default;
};

inline constexpr THWAddr ZeroHWAddr{};
inline constexpr THWAddr BroadcastHWAddr{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// How AddressToText writes an IPv6 address; IPv4 is always dotted decimal.
enum TIPv6TextForm : int
{
    tfCompressed = 0,    // lower-case groups, the longest zero run as "::"
    tfNoCompression = 1, // every group, without leading zeros
    tfFullGroups = 2,    // every group as four digits
};

QString AddressToText(const TIPAddr& Addr, TIPv6TextForm Form = tfCompressed);

// Text with neither ":" nor "." raises EConvertError; dotted text follows
// inet_aton's rules and gives 255.255.255.255 when invalid; text with ":" is
// read by ParseIPv6Groups, whose failure is not reported.
TIPAddr ParseAddress(const QString& Text);
// Dotted IPv4 text by inet_aton's rules (1.2.3 is 1.2.0.3, 10 is 0.0.0.10);
// invalid text gives 255.255.255.255, never an error (Valid, when given,
// tells which).
TIPAddr DottedIPv4(const QString& Text, bool* Valid = nullptr);

// Reads IPv6 groups into Addr (zeroed first). On failure returns false and
// keeps the groups read before the failure.
bool ParseIPv6Groups(const QString& Text, TIn6_addr& Addr);

bool IsZeroAddress(const TIPAddr& Addr);
bool IsLoopback(const TIPAddr& Addr);
bool IsBroadcast(const TIPAddr& Addr);
bool IsSameAddress(const TIPAddr& A, const TIPAddr& B);
// Any IPv4 address is less than any IPv6 address; otherwise numeric order.
bool IsLess(const TIPAddr& A, const TIPAddr& B);
// False unless all three share a version; else Lo <= Addr <= Hi numerically.
bool AddressInRange(const TIPAddr& Addr, const TIPAddr& Lo, const TIPAddr& Hi);
// Assertion failure when the ends differ in version; valid when FLo <= FHi.
bool IsValidPair(const TIPAddrPair& Pair);

// Unconditional byte swaps; the 128-bit swap exchanges the two swapped halves.
constexpr std::uint16_t ByteSwap16(std::uint16_t Value) noexcept
{
    return static_cast<std::uint16_t>((Value >> 8) | (Value << 8));
}
constexpr std::uint32_t ByteSwap32(std::uint32_t Value) noexcept
{
    return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
constexpr std::uint64_t ByteSwap64(std::uint64_t Value) noexcept
{
    return (static_cast<std::uint64_t>(ByteSwap32(static_cast<std::uint32_t>(Value))) << 32) |
           ByteSwap32(static_cast<std::uint32_t>(Value >> 32));
}
TIn6_addr ByteSwap128(const TIn6_addr& Value) noexcept;

// Network and host order of 16- and 32-bit numbers.
std::uint16_t NetToHost16(std::uint16_t Value) noexcept;
std::uint32_t NetToHost32(std::uint32_t Value) noexcept;
inline std::uint16_t HostToNet16(std::uint16_t Value) noexcept
{
    return NetToHost16(Value);
}
inline std::uint32_t HostToNet32(std::uint32_t Value) noexcept
{
    return NetToHost32(Value);
}

// Resolves Name into addresses of Family (atIPv4 or atIPv6; anything else is
// an assertion failure naming IPUtil), in the order the resolver returns
// them. The list is cleared first; true when at least one address was added.
// Failures are a false result, never an exception.
bool LookupHost(const QString& Name, TAddrType Family, TIPAddrList& List);

// The host name of an address (getnameinfo; blocks, so never on the
// user-interface thread); empty when it has none.
QString ReverseLookup(const TIPAddr& Addr);

// This computer's host name; empty on failure.
QString LocalComputerName();

// The host part of a URL ("http://example.org/x" gives example.org); text that
// is not a URL is returned as it is.
QString HostFromInput(const QString& Text);
