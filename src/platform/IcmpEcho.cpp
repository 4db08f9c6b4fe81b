#include "platform/IcmpEcho.h"

#include "core/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint8_t IcmpEchoReplyType = 0;
constexpr std::uint8_t IcmpDestUnreachType = 3;
constexpr std::uint8_t IcmpSourceQuenchType = 4;
constexpr std::uint8_t IcmpEchoRequestType = 8;
constexpr std::uint8_t IcmpTimeExceededType = 11;
constexpr std::uint8_t IcmpParamProblemType = 12;
constexpr int IcmpHeaderSize = 8;

std::uint16_t ReadBE16(const std::uint8_t* P)
{
    return static_cast<std::uint16_t>(P[0] << 8 | P[1]);
}

std::uint16_t Checksum(const std::uint8_t* Data, std::size_t Size)
{
    std::uint32_t Sum = 0;
    for (std::size_t I = 0; I + 1 < Size; I += 2)
        Sum += ReadBE16(Data + I);
    if (Size % 2)
        Sum += std::uint32_t(Data[Size - 1]) << 8;
    while (Sum >> 16)
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return static_cast<std::uint16_t>(~Sum);
}

std::uint32_t StatusFromIcmp(std::uint8_t Type, std::uint8_t Code)
{
    switch (Type) {
    case IcmpDestUnreachType:
        switch (Code) {
        case 0:  // network
        case 6:  // network unknown
        case 9:  // network administratively prohibited
        case 11: // network for type of service
            return isDestNetUnreachable;
        case 2:
            return isDestProtUnreachable;
        case 3:
            return isDestPortUnreachable;
        case 4: // fragmentation needed but "don't fragment" set
            return isPacketTooBig;
        case 5:
            return isBadRoute; // source route failed
        default:
            return isDestHostUnreachable;
        }
    case IcmpTimeExceededType:
        return Code == 0 ? isTtlExpiredTransit : isTtlExpiredReassem;
    case IcmpParamProblemType:
        return isParamProblem;
    case IcmpSourceQuenchType:
        return isSourceQuench;
    default:
        return isGeneralFailure;
    }
}

std::uint32_t StatusFromErrno(int Error)
{
    switch (Error) {
    case ENETUNREACH:
    case ENETDOWN:
        return isDestNetUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return isDestHostUnreachable;
    case EMSGSIZE:
        return isPacketTooBig;
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
        return isNoResources;
    case EINVAL:
    case EACCES: // a broadcast address, for one
    case EPERM:  // refused by a local firewall rule
        return isBadReq;
    case EADDRNOTAVAIL:
        return isBadDestination;
    default:
        return isGeneralFailure;
    }
}

// Ping and traceroute run on worker threads: strerror's buffer is shared.
QString ErrnoText(int Error)
{
    return qt_error_string(Error);
}

// Identifiers for raw sockets, which see every echo reply reaching the host:
// distinct per socket within the process, and unlikely to meet another
// process' choice.
std::uint16_t NextIdentifier()
{
    static std::atomic<std::uint16_t> Counter{0};
    return static_cast<std::uint16_t>(getpid() * 131 + Counter.fetch_add(1));
}

} // namespace

QString IcmpStatusText(std::uint32_t Status)
{
    switch (Status) {
    case isSuccess:
        return QStringLiteral("Success");
    case isBufTooSmall:
        return QStringLiteral("Buffer too small");
    case isDestNetUnreachable:
        return QStringLiteral("Destination network is unreachable");
    case isDestHostUnreachable:
        return QStringLiteral("Destination host is unreachable");
    case isDestProtUnreachable:
        return QStringLiteral("Destination protocol is unreachable");
    case isDestPortUnreachable:
        return QStringLiteral("Destination IP port is unreachable");
    case isNoResources:
        return QStringLiteral("Insufficient system resources");
    case isBadOption:
        return QStringLiteral("Invalid option specified");
    case isHwError:
        return QStringLiteral("Hardware error");
    case isPacketTooBig:
        return QStringLiteral("Transmission size too large");
    case isReqTimedOut:
        return QStringLiteral("Request timed out");
    case isBadReq:
        return QStringLiteral("Invalid request");
    case isBadRoute:
        return QStringLiteral("Invalid route");
    case isTtlExpiredTransit:
        return QStringLiteral("Time To Live expired in transit");
    case isTtlExpiredReassem:
        return QStringLiteral("TTL expired after reaching host");
    case isParamProblem:
        return QStringLiteral("Parameter problem");
    case isSourceQuench:
        return QStringLiteral("Host overloaded");
    case isOptionTooBig:
        return QStringLiteral("Try something a little less huge");
    case isBadDestination:
        return QStringLiteral("IP address not found/invalid format");
    default:
        return QStringLiteral("ICMP error code %1").arg(Status);
    }
}

TIcmpSocket::TIcmpSocket(TIcmpSocketKind Kind)
{
    QString Reasons;
    if (Kind == skAny || Kind == skDatagram) {
        FHandle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (FHandle >= 0) {
            FKind = skDatagram;
            // ICMP errors about our requests (unreachable, time exceeded)
            // arrive on the error queue only when asked for.
            const int On = 1;
            // The answer's time to live comes as ancillary data; without it
            // the replies still count, only their TTL is unknown.
            setsockopt(FHandle, SOL_IP, IP_RECVTTL, &On, sizeof On);
            if (setsockopt(FHandle, SOL_IP, IP_RECVERR, &On, sizeof On) != 0) {
                const int Error = errno;
                close(FHandle);
                FHandle = -1;
                Reasons = QStringLiteral("datagram socket: %1").arg(ErrnoText(Error));
            }
        } else {
            Reasons = QStringLiteral("datagram socket: %1").arg(ErrnoText(errno));
        }
    }
    if (FHandle < 0 && (Kind == skAny || Kind == skRaw)) {
        FHandle = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (FHandle >= 0) {
            FKind = skRaw;
            FIdentifier = NextIdentifier();
            // Only the types that can answer an echo request; the rest of the
            // host's ICMP traffic stays out of our queue.
            icmp_filter Filter{};
            Filter.data =
                ~std::uint32_t((1u << IcmpEchoReplyType) | (1u << IcmpDestUnreachType) |
                               (1u << IcmpSourceQuenchType) | (1u << IcmpTimeExceededType) |
                               (1u << IcmpParamProblemType));
            setsockopt(FHandle, SOL_RAW, ICMP_FILTER, &Filter,
                       sizeof Filter); // a missing filter costs only time
        } else {
            if (!Reasons.isEmpty())
                Reasons += QStringLiteral("; ");
            Reasons += QStringLiteral("raw socket: %1").arg(ErrnoText(errno));
        }
    }
    if (FHandle < 0)
        throw Exception(
            QStringLiteral(
                "Cannot open an ICMP socket (%1). Allow the user's group in "
                "net.ipv4.ping_group_range, or give the program the CAP_NET_RAW capability.")
                .arg(Reasons));
}

TIcmpSocket::~TIcmpSocket()
{
    if (FHandle >= 0)
        close(FHandle);
}

void TIcmpSocket::SetTtl(int Ttl)
{
    if (setsockopt(FHandle, SOL_IP, IP_TTL, &Ttl, sizeof Ttl) != 0)
        throw Exception(
            QStringLiteral("Cannot set the time to live %1: %2").arg(Ttl).arg(ErrnoText(errno)));
}

std::uint32_t TIcmpSocket::Send(std::uint32_t Address, std::uint16_t Sequence)
{
    std::uint8_t Packet[IcmpHeaderSize + IcmpEchoPayloadSize] = {};
    Packet[0] = IcmpEchoRequestType;
    // A datagram socket puts its own identifier in place of this one.
    Packet[4] = static_cast<std::uint8_t>(FIdentifier >> 8);
    Packet[5] = static_cast<std::uint8_t>(FIdentifier);
    Packet[6] = static_cast<std::uint8_t>(Sequence >> 8);
    Packet[7] = static_cast<std::uint8_t>(Sequence);
    std::memcpy(Packet + IcmpHeaderSize, IcmpEchoPayload, IcmpEchoPayloadSize);
    const std::uint16_t Sum = Checksum(Packet, sizeof Packet);
    Packet[2] = static_cast<std::uint8_t>(Sum >> 8);
    Packet[3] = static_cast<std::uint8_t>(Sum);

    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_addr.s_addr = Address;
    FDestination = Address;
    FSequence = Sequence;
    FSentAt = TClock::now();
    // An ICMP error about an earlier request also leaves a pending socket
    // error, which the next send would report as its own failure. Clear it;
    // the details stay on the error queue, where Receive passes them over.
    // One that arrives between the two calls fails the first attempt only.
    ssize_t Sent = -1;
    for (int Attempt = 0; Attempt < 2 && Sent < 0; ++Attempt) {
        int Pending = 0;
        socklen_t PendingSize = sizeof Pending;
        getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &Pending, &PendingSize);
        do
            Sent = sendto(FHandle, Packet, sizeof Packet, 0, reinterpret_cast<const sockaddr*>(&To),
                          sizeof To);
        while (Sent < 0 && errno == EINTR);
    }
    if (Sent < 0)
        return StatusFromErrno(errno);
    return Sent == static_cast<ssize_t>(sizeof Packet) ? isSuccess : isGeneralFailure;
}

void TIcmpSocket::Finish(TIcmpEchoReply& Reply) const
{
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - FSentAt);
    Reply.RoundTripMicroseconds = Elapsed.count();
    Reply.RoundTripTime = static_cast<std::uint32_t>(Elapsed.count() / 1000);
}

// One packet from the normal queue. A raw socket delivers the IP header too
// and sees every echo reply and ICMP error reaching the host; a datagram
// socket gets only echo replies to its own identifier.
TIcmpSocket::TReadResult TIcmpSocket::ReadPacket(TIcmpEchoReply& Reply)
{
    std::uint8_t Buffer[IcmpReplyBufferSize] = {};
    sockaddr_in From{};
    iovec Data{Buffer, sizeof Buffer};
    alignas(cmsghdr) char Control[64] = {};
    msghdr Message{};
    Message.msg_name = &From;
    Message.msg_namelen = sizeof From;
    Message.msg_iov = &Data;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    const ssize_t Size = recvmsg(FHandle, &Message, MSG_DONTWAIT);
    if (Size < 0)
        // Anything but an empty queue is a pending socket error, reported
        // (and cleared) here once; the error queue holds its details.
        return errno == EAGAIN || errno == EWOULDBLOCK ? rrNothing : rrOther;

    const std::uint8_t* Icmp = Buffer;
    ssize_t Left = Size;
    int Ttl = -1;
    for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C))
        if (C->cmsg_level == SOL_IP && C->cmsg_type == IP_TTL)
            std::memcpy(&Ttl, CMSG_DATA(C), sizeof Ttl);
    if (FKind == skRaw) {
        if (Size < 20)
            return rrOther;
        Ttl = Buffer[8]; // the IP header's own field
        const int HeaderSize = (Buffer[0] & 0x0F) * 4;
        Icmp += HeaderSize;
        Left -= HeaderSize;
    }
    if (Left < IcmpHeaderSize)
        return rrOther;
    const std::uint8_t Type = Icmp[0];
    if (Type == IcmpEchoReplyType) {
        if (ReadBE16(Icmp + 6) != FSequence)
            return rrOther;
        // Raw sockets: the identifier tells our requests from those of
        // other programs, the source from echoes of the same identifier
        // to another address.
        if (FKind == skRaw &&
            (ReadBE16(Icmp + 4) != FIdentifier || From.sin_addr.s_addr != FDestination))
            return rrOther;
        Reply.Address = From.sin_addr.s_addr;
        Reply.Status = isSuccess;
        Reply.Ttl = Ttl;
        return rrAnswer;
    }
    if (FKind != skRaw)
        return rrOther;
    if (Type != IcmpDestUnreachType && Type != IcmpTimeExceededType &&
        Type != IcmpParamProblemType && Type != IcmpSourceQuenchType)
        return rrOther;
    // An ICMP error quotes the IP header and the first 8 bytes of the packet
    // it is about: check that packet was our request.
    const std::uint8_t* Quoted = Icmp + IcmpHeaderSize;
    Left -= IcmpHeaderSize;
    if (Left < 20)
        return rrOther;
    const int QuotedHeaderSize = (Quoted[0] & 0x0F) * 4;
    if (QuotedHeaderSize < 20 || Left < QuotedHeaderSize + IcmpHeaderSize ||
        Quoted[9] != IPPROTO_ICMP)
        return rrOther;
    std::uint32_t QuotedDestination;
    std::memcpy(&QuotedDestination, Quoted + 16, 4);
    const std::uint8_t* QuotedIcmp = Quoted + QuotedHeaderSize;
    if (QuotedDestination != FDestination || QuotedIcmp[0] != IcmpEchoRequestType ||
        ReadBE16(QuotedIcmp + 4) != FIdentifier || ReadBE16(QuotedIcmp + 6) != FSequence)
        return rrOther;
    Reply.Address = From.sin_addr.s_addr;
    Reply.Status = StatusFromIcmp(Type, Icmp[1]);
    Reply.Ttl = Ttl;
    return rrAnswer;
}

// One entry of the error queue of a datagram socket: an ICMP error from the
// network, or a local one, about a request we sent.
TIcmpSocket::TReadResult TIcmpSocket::ReadError(TIcmpEchoReply& Reply)
{
    std::uint8_t Data[IcmpReplyBufferSize] = {};
    alignas(cmsghdr) char Control[512] = {};
    sockaddr_in Target{};
    iovec Io{Data, sizeof Data};
    msghdr Message{};
    Message.msg_name = &Target;
    Message.msg_namelen = sizeof Target;
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    const ssize_t Size = recvmsg(FHandle, &Message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (Size < 0)
        return rrNothing;

    const sock_extended_err* Error = nullptr;
    int Ttl = -1;
    for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C)) {
        if (C->cmsg_level == SOL_IP && C->cmsg_type == IP_RECVERR)
            Error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(C));
        else if (C->cmsg_level == SOL_IP && C->cmsg_type == IP_TTL)
            std::memcpy(&Ttl, CMSG_DATA(C), sizeof Ttl);
    }
    if (!Error)
        return rrOther;
    // The queue returns the request the error is about, from its ICMP header.
    if (Size < IcmpHeaderSize || Data[0] != IcmpEchoRequestType ||
        ReadBE16(Data + 6) != FSequence || Target.sin_addr.s_addr != FDestination)
        return rrOther;
    if (Error->ee_origin == SO_EE_ORIGIN_ICMP) {
        Reply.Ttl = Ttl;
        Reply.Status = StatusFromIcmp(Error->ee_type, Error->ee_code);
        const sockaddr* Offender = SO_EE_OFFENDER(Error);
        Reply.Address = Offender->sa_family == AF_INET
                            ? reinterpret_cast<const sockaddr_in*>(Offender)->sin_addr.s_addr
                            : FDestination;
    } else {
        Reply.Status = StatusFromErrno(static_cast<int>(Error->ee_errno));
        Reply.Address = FDestination;
    }
    return rrAnswer;
}

TIcmpEchoReply TIcmpSocket::Receive(int TimeoutMs)
{
    TIcmpEchoReply Reply;
    const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
    for (;;) {
        const auto Left =
            std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        if (Left <= 0)
            break;
        pollfd Poll{FHandle, POLLIN, 0};
        const int Ready = poll(&Poll, 1, static_cast<int>(std::min<long long>(Left, 60000)));
        if (Ready < 0 && errno != EINTR) {
            Reply.Status = StatusFromErrno(errno);
            Reply.Address = FDestination;
            return Reply;
        }
        if (Ready <= 0)
            continue;
        // Bounded reads, so that a socket error that keeps coming back cannot
        // hold us past the deadline.
        if (Poll.revents & POLLERR) {
            TReadResult Result = rrOther;
            for (int I = 0; I < 64 && Result == rrOther; ++I)
                Result = ReadError(Reply);
            if (Result == rrAnswer) {
                Finish(Reply);
                return Reply;
            }
            if (Result == rrNothing) {
                // Raw sockets have no error queue: clear the pending error,
                // or poll reports it again at once.
                int Pending = 0;
                socklen_t PendingSize = sizeof Pending;
                getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &Pending, &PendingSize);
            }
        }
        if (Poll.revents & POLLIN) {
            TReadResult Result = rrOther;
            for (int I = 0; I < 64 && Result == rrOther; ++I)
                Result = ReadPacket(Reply);
            if (Result == rrAnswer) {
                Finish(Reply);
                return Reply;
            }
        }
    }
    Reply = TIcmpEchoReply{};
    Reply.Status = isReqTimedOut;
    return Reply;
}

TIcmpEchoReply TIcmpSocket::Echo(std::uint32_t Address, std::uint16_t Sequence, int TimeoutMs)
{
    const std::uint32_t Status = Send(Address, Sequence);
    if (Status != isSuccess) {
        TIcmpEchoReply Reply;
        Reply.Status = Status;
        Reply.Address = Address;
        return Reply;
    }
    return Receive(TimeoutMs);
}

TPingResult PingOnce(std::uint32_t Address, std::uint32_t TimeoutMs)
{
    static std::atomic<std::uint16_t> Sequence{1};
    TPingResult Result;
    try {
        TIcmpSocket Socket;
        Socket.SetTtl(IcmpDefaultTtl);
        const TIcmpEchoReply Reply =
            Socket.Echo(Address, Sequence.fetch_add(1),
                        static_cast<int>(std::min<std::uint32_t>(TimeoutMs, INT32_MAX)));
        Result.Status = Reply.Status;
        Result.Success = Reply.Status == isSuccess;
        Result.RoundTripTime = Reply.RoundTripTime;
    } catch (const Exception& E) {
        Result.ErrorText = E.Message();
    } catch (const std::exception& E) {
        Result.ErrorText = QString::fromLocal8Bit(E.what());
    }
    return Result;
}
