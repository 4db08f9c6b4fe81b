/*
 * Runs ping and traceroute as blocking loops over one ICMP socket and hands each result to the
 * caller's row callback as it arrives. Both loops first resolve the host and open the socket
 * through a shared step, so a bad name or a refused socket ends the run before any row is sent.
 * The stop flag is read before each echo and once more at the end, so a stop waits for the echo in
 * progress.
 */
#include "tools/IcmpTools.h"

#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "core/Translation.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

QString Dotted(std::uint32_t Address)
{
    return AddressToText(TIPAddr(Address));
}

// The target's address and a socket with the first TTL, or why not.
std::optional<TToolExit> Prepare(const QString& Host, const TIcmpToolOptions& Options, int Ttl,
                                 std::optional<std::uint32_t>& Target,
                                 std::optional<TIcmpSocket>& Socket, QString* SocketError)
{
    // The name is resolved before a socket is opened, so teNotResolved leaves SocketError
    // untouched.
    Target = ResolveIPv4(HostFromInput(Host));
    if (!Target)
        return teNotResolved;
    // A failure to open the socket and a failure to set its TTL both end as teNoSocket.
    try {
        Socket.emplace(Options.SocketKind);
        Socket->SetTtl(Ttl);
    } catch (const Exception& E) {
        if (SocketError)
            *SocketError = E.Message();
        return teNoSocket;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> ResolveIPv4(const QString& Host)
{
    TIPAddrList List;
    // A lookup that succeeds with no addresses also counts as unresolved, which keeps first() off
    // an empty list.
    if (Host.trimmed().isEmpty() || !LookupHost(Host.trimmed(), atIPv4, List) || List.isEmpty())
        return std::nullopt;
    return List.first().V4Addr;
}

TToolExit RunPing(const QString& Host, int Count, int TimeoutMs, const std::atomic<bool>& Stop,
                  const std::function<void(const TPingRow&)>& Row, const TIcmpToolOptions& Options,
                  QString* SocketError)
{
    std::optional<std::uint32_t> Target;
    std::optional<TIcmpSocket> Socket;
    if (const std::optional<TToolExit> Failed =
            Prepare(Host, Options, Options.PingTtl, Target, Socket, SocketError))
        return *Failed;
    for (int Counter = 1; Counter <= Count; ++Counter) {
        if (Stop)
            return teStopped;
        // The counter doubles as the 16-bit echo sequence number, so it starts again from 0 after
        // 65535.
        const TIcmpEchoReply Reply =
            Socket->Echo(*Target, static_cast<std::uint16_t>(Counter), TimeoutMs);
        TPingRow Result;
        Result.Counter = Counter;
        // A router's "time to live expired" counts as an answer, from that router.
        if (Reply.Status == isSuccess || Reply.Status == isTtlExpiredTransit) {
            Result.Address = Dotted(Reply.Address);
            Result.RoundTripTime = Reply.RoundTripTime;
            if (Reply.Ttl >= 0)
                Result.Ttl = Reply.Ttl;
            Result.Image = tiReply;
        } else {
            Result.Address = Reply.Status == isReqTimedOut ? Tr("No reply from host")
                                                           : IcmpStatusText(Reply.Status);
            Result.Image = tiFailure;
        }
        Row(Result);
    }
    // A stop raised during the last echo still gives teStopped, though every row was delivered.
    return Stop ? teStopped : teFinished;
}

TToolExit RunTraceRoute(const QString& Host, int TimeoutMs, bool ResolveNames,
                        const std::atomic<bool>& Stop,
                        const std::function<void(const TTraceRow&)>& Row,
                        const TIcmpToolOptions& Options, QString* SocketError)
{
    std::optional<std::uint32_t> Target;
    std::optional<TIcmpSocket> Socket;
    if (const std::optional<TToolExit> Failed =
            Prepare(Host, Options, 1, Target, Socket, SocketError))
        return *Failed;
    for (int Ttl = 1; Ttl <= Options.MaxTtl; ++Ttl) {
        if (Stop)
            return teStopped;
        TTraceRow Result;
        Result.Hop = Ttl;
        TIcmpEchoReply Reply;
        // An exception costs only this hop: it becomes a failure row and the trace goes on with
        // the next TTL.
        try {
            Socket->SetTtl(Ttl);
            Reply = Socket->Echo(*Target, static_cast<std::uint16_t>(Ttl), TimeoutMs);
        } catch (const Exception& E) {
            Reply.Status = isGeneralFailure;
        }
        if (Reply.Status == isSuccess || Reply.Status == isTtlExpiredTransit) {
            Result.RoundTripTime = Reply.RoundTripTime;
            Result.Address = Dotted(Reply.Address);
            // The reverse lookup runs before the row is handed over, so a slow name server delays
            // the row and the next probe.
            if (ResolveNames)
                Result.HostName = ReverseLookup(TIPAddr(Reply.Address));
            Result.Image = tiReply;
            Row(Result);
            // The end is recognised by the answering address, not by the status. The closing row
            // has no hop number.
            if (Reply.Address == *Target) {
                TTraceRow Complete;
                Complete.Address = Tr("Trace complete");
                Complete.Image = tiComplete;
                Row(Complete);
                break;
            }
            continue;
        }
        Result.Address =
            Reply.Status == isReqTimedOut ? Tr("No reply from host") : IcmpStatusText(Reply.Status);
        Result.Image = tiFailure;
        Row(Result);
    }
    return Stop ? teStopped : teFinished;
}

QStringList AddRecentHost(const QStringList& Hosts, const QString& Host)
{
    QStringList Result = Hosts;
    if (!Result.contains(Host))
        Result.prepend(Host);
    // A loop, so that an overlong incoming list is cut as well: 13 hosts become 10.
    while (Result.size() > 10)
        Result.removeLast();
    return Result;
}
