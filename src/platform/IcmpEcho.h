#pragma once

#include <QString>
#include <chrono>
#include <cstdint>

// Echo request parameters every ICMP sender of the program shares.
inline constexpr char IcmpEchoPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
inline constexpr int IcmpEchoPayloadSize = sizeof IcmpEchoPayload - 1; // 32 bytes, no terminator
inline constexpr int IcmpDefaultTtl = 64;
inline constexpr int IcmpReplyBufferSize = 4096;

// Status of one echo, in the numbering the program's status texts use. The
// kernel's ICMP errors are mapped onto these, so every caller sees the same
// statuses whatever kind of socket carried the echo.
enum TIcmpStatus : std::uint32_t
{
    isSuccess = 0,
    isBufTooSmall = 11001,
    isDestNetUnreachable = 11002,
    isDestHostUnreachable = 11003,
    isDestProtUnreachable = 11004,
    isDestPortUnreachable = 11005,
    isNoResources = 11006,
    isBadOption = 11007,
    isHwError = 11008,
    isPacketTooBig = 11009,
    isReqTimedOut = 11010,
    isBadReq = 11011,
    isBadRoute = 11012,
    isTtlExpiredTransit = 11013,
    isTtlExpiredReassem = 11014,
    isParamProblem = 11015,
    isSourceQuench = 11016,
    isOptionTooBig = 11017,
    isBadDestination = 11018,
    isGeneralFailure = 11050, // no text of its own: "ICMP error code 11050"
};

// The text of a status code; "ICMP error code %u" for codes without one.
// Not translated.
QString IcmpStatusText(std::uint32_t Status);

// The answer to one echo request.
struct TIcmpEchoReply
{
    std::uint32_t Address = 0; // the node that answered, IPv4, network byte order
    std::uint32_t Status = isReqTimedOut;
    std::uint32_t RoundTripTime = 0; // milliseconds, from the monotonic clock
    std::int64_t RoundTripMicroseconds = 0;
    int Ttl = -1; // the answer's own time to live; -1 when the system did not give it
};

enum TIcmpSocketKind : int
{
    skAny = 0, // datagram socket if allowed, else raw socket
    skDatagram =
        1,     // SOCK_DGRAM/IPPROTO_ICMP: net.ipv4.ping_group_range must admit the process' group
    skRaw = 2, // SOCK_RAW: needs CAP_NET_RAW
};

// An ICMP echo socket for IPv4. One echo is answered at a time: Receive waits
// for the answer to the sequence number last sent. Not shared between threads.
class TIcmpSocket final
{
public:
    // Raises Exception with the reasons when no socket of the kind may be opened.
    explicit TIcmpSocket(TIcmpSocketKind Kind = skAny);
    ~TIcmpSocket();
    TIcmpSocket(const TIcmpSocket&) = delete;
    TIcmpSocket& operator=(const TIcmpSocket&) = delete;

    TIcmpSocketKind Kind() const noexcept { return FKind; }
    // Raises Exception when the system refuses the value.
    void SetTtl(int Ttl);

    // Sends one echo request with the shared payload. Returns isSuccess, or
    // the status of a refusal by the local system (no route, for example).
    std::uint32_t Send(std::uint32_t Address, std::uint16_t Sequence);
    // Waits at most TimeoutMs for the echo reply or ICMP error that answers
    // the last request sent; other packets are passed over. A reply that does
    // not come in time gives isReqTimedOut.
    TIcmpEchoReply Receive(int TimeoutMs);
    // Send and Receive.
    TIcmpEchoReply Echo(std::uint32_t Address, std::uint16_t Sequence, int TimeoutMs);

private:
    enum TReadResult
    {
        rrNothing, // the queue is empty
        rrOther,   // a packet that does not answer our request
        rrAnswer,
    };
    TReadResult ReadPacket(TIcmpEchoReply& Reply);
    TReadResult ReadError(TIcmpEchoReply& Reply);
    void Finish(TIcmpEchoReply& Reply) const;

    int FHandle = -1;
    TIcmpSocketKind FKind = skAny;
    std::uint16_t FIdentifier = 0;  // raw sockets; the kernel chooses it for datagram sockets
    std::uint32_t FDestination = 0; // of the last request
    std::uint16_t FSequence = 0;    // of the last request
    std::chrono::steady_clock::time_point FSentAt;
};

struct TPingResult
{
    bool Success = false;
    std::uint32_t RoundTripTime = 0; // milliseconds; set whenever a reply arrived
    std::uint32_t Status = isGeneralFailure;
    QString ErrorText; // why no echo could be sent at all; empty otherwise
};

// One blocking echo to an IPv4 address (network byte order) with the shared
// parameters and TTL 64. Reports every failure in its result, never by an
// exception.
TPingResult PingOnce(std::uint32_t Address, std::uint32_t TimeoutMs);
