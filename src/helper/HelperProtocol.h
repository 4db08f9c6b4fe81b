#pragma once

// The local API between the resident program and the privileged helper: one
// Unix stream socket, each message a frame of an 8-byte header (version,
// type, payload length; big-endian) and a payload. Every length and count is
// bounded before anything is allocated, and a decoder accepts a payload only
// when it is read exactly to its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HelperApi {

inline constexpr std::uint16_t ProtocolVersion = 1;
inline constexpr std::size_t HeaderSize = 8;
inline constexpr std::uint32_t MaxPayload = 1u << 20;   // 1 MiB
inline constexpr std::size_t MaxText = 1024;            // bytes of one string
inline constexpr std::size_t MaxInterfaces = 256;
inline constexpr std::size_t MaxRanges = 4096;
inline constexpr std::size_t MaxConnections = 16384;
inline constexpr std::size_t MaxPath = 4096;  // bytes of a program's path
inline constexpr std::size_t MaxApps = 16384; // programs in one usage answer
inline constexpr const char* DefaultSocketPath = "/run/tallbex/helper.sock";
inline constexpr const char* DefaultGroup = "tallbex";

enum class TMessage : std::uint16_t
{
    GetState = 1,       // anyone: the capture's state and counters
    GetInterfaces = 2,  // anyone: the capture interfaces
    SetFilter = 3,      // root and the group: the ignore ranges
    SetCapture = 4,     // root and the group: the interface to capture on
    GetConnections = 5, // anyone: bytes per connection
    GetAppState = 6,    // anyone: the per-application accounting's state and world counters
    GetAppUsage = 7,    // anyone: bytes per program; each user their own, root all
    SetBlocked = 8,     // root and the group: block all but loopback while this connection lasts
    Reply = 0x8000,     // added to the request's type in its answer
    Error = 0xFFFF,
};

enum class TErrorCode : std::uint16_t
{
    NotPermitted = 1,
    BadRequest = 2,
    UnknownRequest = 3,
    BadVersion = 4,
    Failed = 5,
};

// An address on the wire: family 4 or 6, then 16 bytes (IPv4 in the first four).
struct TWireAddr
{
    std::uint8_t Family = 4;
    std::uint8_t Bytes[16] = {};
    friend bool operator==(const TWireAddr&, const TWireAddr&) = default;
};

struct TWireRange
{
    TWireAddr Lo;
    TWireAddr Hi;
    friend bool operator==(const TWireRange&, const TWireRange&) = default;
};

struct TCaptureState
{
    bool Active = false;           // a capture was started and not stopped
    bool Running = false;          // its loop is capturing
    bool TrackConnections = false; // per-connection tables are kept
    std::string Interface;         // the device captured on, empty when none
    std::string Error;             // why the loop ended, or why it could not start
    std::uint64_t LocalBytesIn = 0;
    std::uint64_t LocalBytesOut = 0;
    std::uint64_t WorldBytesIn = 0;
    std::uint64_t WorldBytesOut = 0;
    std::uint32_t RangeCount = 0;
    std::uint64_t Generation = 0; // differs for every run of the helper: its counters began anew
    friend bool operator==(const TCaptureState&, const TCaptureState&) = default;
};

struct TWireInterface
{
    std::string Name;
    std::string Desc;
    TWireAddr Addr;
    friend bool operator==(const TWireInterface&, const TWireInterface&) = default;
};

struct TSetCapture
{
    std::string Interface; // empty: stop capturing
    bool TrackConnections = false;
    friend bool operator==(const TSetCapture&, const TSetCapture&) = default;
};

struct TWireConnection
{
    std::uint8_t Protocol = 6; // 6 TCP, 17 UDP (the key then has no remote end)
    TWireAddr LocalAddr;
    std::uint16_t LocalPort = 0; // network byte order, as the tables keep it
    TWireAddr RemoteAddr;
    std::uint16_t RemotePort = 0;
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    friend bool operator==(const TWireConnection&, const TWireConnection&) = default;
};

enum class TAppMode : std::uint8_t
{
    Unavailable = 0, // nothing counts per application; Reason says why
    Ebpf = 1,        // eBPF programs on a cgroup count every socket
};

struct TAppState
{
    TAppMode Mode = TAppMode::Unavailable;
    std::string Reason;     // why it is unavailable, or a problem it has
    bool Blocked = false;   // all traffic but loopback is dropped
    std::uint64_t WorldBytesIn = 0; // IP bytes of sockets, since Generation began
    std::uint64_t WorldBytesOut = 0;
    std::uint64_t LocalBytesIn = 0;
    std::uint64_t LocalBytesOut = 0;
    std::uint64_t Generation = 0;
    friend bool operator==(const TAppState&, const TAppState&) = default;
};

// The world bytes of one program of one user since Generation began.
struct TWireApp
{
    std::uint32_t Uid = 0;
    std::string Path; // the executable, empty when it could not be found
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    friend bool operator==(const TWireApp&, const TWireApp&) = default;
};

// One answer to GetAppUsage, whose request names the position to begin at:
// the helper's list only grows, so a client asks again from Next while More.
struct TAppUsagePage
{
    std::uint32_t Next = 0;
    bool More = false;
    std::vector<TWireApp> Apps;
    friend bool operator==(const TAppUsagePage&, const TAppUsagePage&) = default;
};

struct TWireError
{
    TErrorCode Code = TErrorCode::Failed;
    std::string Text;
    friend bool operator==(const TWireError&, const TWireError&) = default;
};

struct THeader
{
    std::uint16_t Version = ProtocolVersion;
    std::uint16_t Type = 0;
    std::uint32_t Length = 0;
};

// A whole frame: header and payload.
std::vector<std::uint8_t> Frame(std::uint16_t Type, const std::vector<std::uint8_t>& Payload);
inline std::vector<std::uint8_t> Frame(TMessage Type, const std::vector<std::uint8_t>& Payload)
{
    return Frame(static_cast<std::uint16_t>(Type), Payload);
}
inline std::uint16_t ReplyType(TMessage Request)
{
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(Request) | 0x8000u);
}

// Reads a header from at least HeaderSize bytes. False (with the reason) for
// another version or a payload above MaxPayload: the stream cannot be trusted
// past it.
bool DecodeHeader(const std::uint8_t* Data, THeader& Header, std::string& Error);

// Collects a byte stream into frames.
class TFrameReader
{
public:
    // Appends received bytes.
    void Feed(const std::uint8_t* Data, std::size_t Length);
    // The next whole frame into Header and Payload. False when more bytes are
    // needed, or when the stream is broken (Broken() then says why).
    bool Next(THeader& Header, std::vector<std::uint8_t>& Payload);
    const std::string& Broken() const noexcept { return FBroken; }
    std::size_t Buffered() const noexcept { return FBuffer.size() - FStart; }

private:
    std::vector<std::uint8_t> FBuffer;
    std::size_t FStart = 0;
    std::string FBroken;
};

// Payload encoders and decoders. A decoder returns nothing for a payload that
// is short, too long, over a bound or holds an invalid value.
std::vector<std::uint8_t> EncodeState(const TCaptureState& State);
std::optional<TCaptureState> DecodeState(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeInterfaces(const std::vector<TWireInterface>& List);
std::optional<std::vector<TWireInterface>> DecodeInterfaces(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeRanges(const std::vector<TWireRange>& List);
std::optional<std::vector<TWireRange>> DecodeRanges(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeSetCapture(const TSetCapture& Request);
std::optional<TSetCapture> DecodeSetCapture(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeConnections(const std::vector<TWireConnection>& List);
std::optional<std::vector<TWireConnection>> DecodeConnections(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeAppState(const TAppState& State);
std::optional<TAppState> DecodeAppState(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeU32(std::uint32_t Value); // GetAppUsage's start
std::optional<std::uint32_t> DecodeU32(const std::vector<std::uint8_t>& Payload);
std::vector<std::uint8_t> EncodeBool(bool Value); // SetBlocked
std::optional<bool> DecodeBool(const std::vector<std::uint8_t>& Payload);

// Encoded size of one program's entry, so a page can be kept under MaxPayload.
std::size_t EncodedAppSize(const TWireApp& App);
std::vector<std::uint8_t> EncodeAppUsage(const TAppUsagePage& Page);
std::optional<TAppUsagePage> DecodeAppUsage(const std::vector<std::uint8_t>& Payload);

std::vector<std::uint8_t> EncodeError(const TWireError& Error);
std::optional<TWireError> DecodeError(const std::vector<std::uint8_t>& Payload);

} // namespace HelperApi
