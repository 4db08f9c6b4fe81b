/*
 * Answers requests on a Unix stream socket about traffic counters and applies the changes that
 * privileged peers ask for. One poll loop in Run accepts clients, reads bytes into each client's
 * frame reader, passes whole frames to Handle and queues the framed answers until the socket takes
 * them. Listen must succeed before Run. The service holds state shared by all clients: the
 * capture, the connection tables, the ignore ranges and the list of connections that want traffic
 * blocked. That list ties the two classes together, because the server must report the end of each
 * conversation through Disconnected for its block to be lifted.
 */
#include "helper/HelperServer.h"

#include "helper/WireConvert.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

using namespace HelperApi;

namespace {

// Call it directly after the failing call, since a later library call may overwrite errno.
std::string ErrnoText(const char* What)
{
    return std::string(What) + ": " + std::strerror(errno);
}

// Fills Peer with what the kernel recorded for the socket, so nothing the client sends can alter
// it. False only when the basic credentials cannot be read; missing supplementary groups still
// give true, with Peer.Groups left as it was.
bool PeerCredentials(int Fd, TPeer& Peer)
{
    ucred Cred{};
    socklen_t Length = sizeof Cred;
    if (getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) != 0)
        return false;
    Peer.Uid = Cred.uid;
    Peer.Gid = Cred.gid;
    Peer.Pid = Cred.pid;
    // The supplementary groups the connecting process had at connect time.
    std::vector<gid_t> Groups(64);
    // On ERANGE the kernel writes the size it needs into Size. A peer with 100 groups fails the
    // first call, which offers 256 bytes, and Size becomes 400; the list grows to 101 entries and
    // the second call succeeds. The attempts are bounded, and running out of them leaves the
    // primary group to decide.
    for (int Attempt = 0; Attempt < 4; ++Attempt) {
        socklen_t Size = static_cast<socklen_t>(Groups.size() * sizeof(gid_t));
        if (getsockopt(Fd, SOL_SOCKET, SO_PEERGROUPS, Groups.data(), &Size) == 0) {
            // Size now holds the bytes really written, so the unused zero entries go; left in,
            // they would read as membership of group 0.
            Groups.resize(Size / sizeof(gid_t));
            Peer.Groups = std::move(Groups);
            return true;
        }
        if (errno != ERANGE)
            return true; // an older kernel: the primary group alone decides
        Groups.resize(std::min<std::size_t>(Size / sizeof(gid_t) + 1, 65536));
    }
    return true;
}

} // namespace

// Decides whether a peer may use the changing requests: root always, others by primary or
// supplementary group. The group's number is looked up on each call, while the peer's own groups
// are those read when it was accepted.
bool PeerMayChange(const TPeer& Peer, const std::string& ChangeGroup)
{
    if (Peer.Uid == 0)
        return true;
    group Entry{};
    group* Found = nullptr;
    std::vector<char> Buffer(16384);
    // ERANGE means the entry, with its member list, did not fit. The buffer doubles from 16 KiB,
    // and the last try is made with 4 MiB.
    while (getgrnam_r(ChangeGroup.c_str(), &Entry, Buffer.data(), Buffer.size(), &Found) ==
               ERANGE &&
           Buffer.size() < (1u << 22))
        Buffer.resize(Buffer.size() * 2);
    // An unknown group, or a failed lookup, leaves changes to root alone.
    if (!Found)
        return false;
    const gid_t Gid = Found->gr_gid;
    return Peer.Gid == Gid ||
           std::find(Peer.Groups.begin(), Peer.Groups.end(), Gid) != Peer.Groups.end();
}

// --- THelperService ---------------------------------------------------------

THelperService::THelperService(TPcapCapture& Capture, TPacketAccount& Account,
                               TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp,
                               std::string ChangeGroup, TAppTraffic* Apps)
    : FCapture(Capture), FAccount(Account), FTcp(Tcp), FUdp(Udp),
      FChangeGroup(std::move(ChangeGroup)), FGeneration(std::random_device()()), FApps(Apps)
{
    // The first random draw, made in the initializer list, moves to the upper half; a second draw
    // and the process id fill the lower one. Clients compare this value to notice that the
    // counters began anew.
    FGeneration =
        (FGeneration << 32) ^ std::random_device()() ^ static_cast<std::uint64_t>(getpid());
    FollowCaptureTracking();
}

std::vector<std::uint8_t> THelperService::Error(TErrorCode Code, const std::string& Text) const
{
    return Frame(TMessage::Error, EncodeError({Code, Text}));
}

// Turns one request into one whole answer frame; a refused request gets an Error frame and the
// conversation goes on. For the changing requests permission is checked before decoding, so a peer
// without it gets NotPermitted even when its payload is malformed.
std::vector<std::uint8_t> THelperService::Handle(const TPeer& Peer, const THeader& Header,
                                                 const std::vector<std::uint8_t>& Payload)
{
    const auto Request = static_cast<TMessage>(Header.Type);
    const bool Empty = Payload.empty();
    switch (Request) {
    case TMessage::GetState:
        return Empty ? State(TMessage::GetState)
                     : Error(TErrorCode::BadRequest, "unexpected payload");
    case TMessage::GetInterfaces:
        return Empty ? Interfaces() : Error(TErrorCode::BadRequest, "unexpected payload");
    case TMessage::GetConnections:
        return Empty ? Connections() : Error(TErrorCode::BadRequest, "unexpected payload");
    case TMessage::GetAppState:
        return Empty ? AppState(TMessage::GetAppState)
                     : Error(TErrorCode::BadRequest, "unexpected payload");
    case TMessage::GetAppUsage: {
        const auto Start = DecodeU32(Payload);
        if (!Start)
            return Error(TErrorCode::BadRequest, "malformed usage request");
        return AppUsage(Peer, *Start);
    }
    case TMessage::SetBlocked: {
        if (!PeerMayChange(Peer, FChangeGroup))
            return Error(TErrorCode::NotPermitted,
                         "blocking network access is for root and the group " + FChangeGroup);
        const auto Block = DecodeBool(Payload);
        if (!Block)
            return Error(TErrorCode::BadRequest, "malformed blocking request");
        if (!FApps || !FApps->Available())
            return Error(
                TErrorCode::Failed,
                "blocking is not available: " +
                    (FApps ? FApps->Reason() : std::string("no per-application accounting")));
        // Removing the connection first keeps it in the list at most once, however often it asks.
        // A single unblock then withdraws all its earlier requests.
        std::erase(FBlockers, Peer.Connection);
        if (*Block)
            FBlockers.push_back(Peer.Connection);
        // Blocking lasts while at least one connection wants it. If connections 3 and 5 both asked
        // and 3 withdraws, the list still holds 5, so 3's answer can still report the block as on.
        FApps->SetBlocked(!FBlockers.empty());
        return AppState(TMessage::SetBlocked);
    }
    case TMessage::SetFilter: {
        if (!PeerMayChange(Peer, FChangeGroup))
            return Error(TErrorCode::NotPermitted,
                         "changing the ignore ranges is for root and the group " + FChangeGroup);
        const auto Ranges = DecodeRanges(Payload);
        if (!Ranges)
            return Error(TErrorCode::BadRequest, "malformed range list");
        TIPAddrPairList List;
        List.reserve(static_cast<qsizetype>(Ranges->size()));
        for (const TWireRange& R : *Ranges)
            List.append(TIPAddrPair(FromWire(R.Lo), FromWire(R.Hi)));
        // Both counters get the same ranges, so the capture and the per-application side divide
        // local from world traffic alike.
        FAccount.SetFilter(List);
        if (FApps)
            FApps->SetFilter(List);
        return State(TMessage::SetFilter);
    }
    case TMessage::SetCapture: {
        if (!PeerMayChange(Peer, FChangeGroup))
            return Error(TErrorCode::NotPermitted,
                         "changing the capture is for root and the group " + FChangeGroup);
        const auto Set = DecodeSetCapture(Payload);
        if (!Set)
            return Error(TErrorCode::BadRequest, "malformed capture request");
        auto Reply = SetCapture(*Set);
        // Runs after SetCapture whatever its outcome, because even a failed request may have
        // changed the tracking flag or the capture's state.
        FollowCaptureTracking();
        return Reply;
    }
    default:
        return Error(TErrorCode::UnknownRequest, "unknown request " + std::to_string(Header.Type));
    }
}

// Request sets only the answer's type, so the changing requests can return the new state as their
// confirmation: SetFilter, 3, is answered as 0x8003.
std::vector<std::uint8_t> THelperService::State(TMessage Request) const
{
    const TDataBlock Block = FAccount.DataBlock();
    TCaptureState S;
    S.Active = FCapture.Active();
    S.Running = FCapture.Running();
    S.TrackConnections = FAccount.TrackConnections();
    S.Interface = S.Active ? FCapture.Interface() : std::string();
    // While a capture is active its loop tells the error; otherwise the text kept from the last
    // failed start is reported.
    S.Error = S.Active ? FCapture.LoopError() : FStartError;
    S.LocalBytesIn = Block.LocalBytesIn;
    S.LocalBytesOut = Block.LocalBytesOut;
    S.WorldBytesIn = Block.WorldBytesIn;
    S.WorldBytesOut = Block.WorldBytesOut;
    S.RangeCount = static_cast<std::uint32_t>(FAccount.Filter().size());
    S.Generation = FGeneration;
    return Frame(ReplyType(Request), EncodeState(S));
}

std::vector<std::uint8_t> THelperService::Interfaces()
{
    std::vector<TCaptureIf> List;
    std::string Problem;
    if (!FCapture.GetIfList(List, Problem))
        return Error(TErrorCode::Failed, "the interfaces cannot be listed: " + Problem);
    std::vector<TWireInterface> Wire;
    for (const TCaptureIf& If : List)
        Wire.push_back({If.Name, If.Desc, ToWire(If.Addr)});
    return Frame(ReplyType(TMessage::GetInterfaces), EncodeInterfaces(Wire));
}

// Without working accounting this is still a normal answer, not an Error frame: the mode stays
// Unavailable and Reason explains it.
std::vector<std::uint8_t> THelperService::AppState(TMessage Request) const
{
    TAppState S;
    if (FApps && FApps->Available()) {
        const TAppTotals T = FApps->Totals();
        S.Mode = TAppMode::Ebpf;
        S.Reason = FApps->Reason();
        S.Blocked = FApps->Blocked();
        S.WorldBytesIn = T.WorldIn;
        S.WorldBytesOut = T.WorldOut;
        S.LocalBytesIn = T.LocalIn;
        S.LocalBytesOut = T.LocalOut;
    } else {
        S.Reason = FApps ? FApps->Reason() : std::string("this helper counts no applications");
    }
    S.Generation = FGeneration;
    return Frame(ReplyType(Request), EncodeAppState(S));
}

// Builds one page, beginning at position Start of the full program list. A Start at or past the
// end gives an empty page with More false.
std::vector<std::uint8_t> THelperService::AppUsage(const TPeer& Peer, std::uint32_t Start)
{
    TAppUsagePage Page;
    if (!FApps || !FApps->Available())
        return Frame(ReplyType(TMessage::GetAppUsage), EncodeAppUsage(Page));
    // Only the first page asks for fresh counts; the following pages of the same walk continue
    // without this step.
    if (Start == 0)
        FApps->Collect();
    const std::vector<TAppUsage>& Apps = FApps->Apps();
    // Each user sees their own programs, root every user's. A page stays
    // well under the frame limit whatever the paths' lengths.
    std::size_t Size = 16;
    std::size_t I = Start;
    for (; I < Apps.size(); ++I) {
        const TAppUsage& A = Apps[I];
        if (Peer.Uid != 0 && A.Uid != Peer.Uid)
            continue;
        TWireApp W{A.Uid, A.Path, A.BytesIn, A.BytesOut};
        if (Size + EncodedAppSize(W) > MaxPayload - 64 || Page.Apps.size() >= MaxApps)
            break;
        Size += EncodedAppSize(W);
        Page.Apps.push_back(std::move(W));
    }
    // Next is a position in the full list, not a count of entries sent. In a list of 12 where the
    // user owns entries 2 and 9, one page holds both, the loop reaches 12, and the answer is Next
    // 12 with More false.
    Page.Next = static_cast<std::uint32_t>(I);
    Page.More = I < Apps.size();
    return Frame(ReplyType(TMessage::GetAppUsage), EncodeAppUsage(Page));
}

// The per-application side tracks connections exactly when no active capture does, as both sources
// serve the same TCP and UDP tables. Call it after anything that may change the capture or its
// tracking flag.
void THelperService::FollowCaptureTracking()
{
    if (FApps)
        FApps->SetTrackConnections(!(FCapture.Active() && FAccount.TrackConnections()));
}

// Withdraws the block a finished connection asked for. Calling it twice for one connection is
// harmless: the second call removes nothing and leaves the blocking untouched.
void THelperService::Disconnected(std::uint64_t Connection)
{
    const auto Before = FBlockers.size();
    std::erase(FBlockers, Connection);
    if (FApps && FBlockers.size() != Before)
        FApps->SetBlocked(!FBlockers.empty());
}

int THelperService::EventFd() const
{
    return FApps ? FApps->EventFd() : -1;
}

void THelperService::EventsReady()
{
    if (FApps)
        FApps->ConsumeEvents();
}

// TCP and UDP entries share one limit and TCP goes first: 16000 TCP connections leave room for 384
// UDP entries. Entries beyond the limit are left out of the answer, since DecodeConnections bounds
// the list.
std::vector<std::uint8_t> THelperService::Connections()
{
    if (FApps)
        FApps->CollectConnections(FTcp, FUdp);
    std::vector<TWireConnection> List;
    FTcp.ForEach([&](const TTcpConnectionKey& K, const TConnectionStats& S) {
        if (List.size() < MaxConnections)
            List.push_back({6, ToWire(K.LocalAddr), K.LocalPort, ToWire(K.RemoteAddr), K.RemotePort,
                            S.BytesIn, S.BytesOut});
    });
    FUdp.ForEach([&](const TUdpConnectionKey& K, const TConnectionStats& S) {
        if (List.size() < MaxConnections)
            List.push_back(
                {17, ToWire(K.LocalAddr), K.LocalPort, TWireAddr(), 0, S.BytesIn, S.BytesOut});
    });
    return Frame(ReplyType(TMessage::GetConnections), EncodeConnections(List));
}

// Starts, stops or keeps the capture. The tracking flag is applied before the interface is looked
// at, so it takes effect even when the request stops the capture or names the one already running.
std::vector<std::uint8_t> THelperService::SetCapture(const TSetCapture& Request)
{
    FAccount.SetTrackConnections(Request.TrackConnections);
    // Tables that are no longer kept up by the capture are emptied, so old entries do not linger
    // in answers.
    if (!Request.TrackConnections) {
        FTcp.Clear();
        FUdp.Clear();
    }
    if (Request.Interface.empty()) {
        FCapture.StopCapture();
        FStartError.clear();
        return State(TMessage::SetCapture);
    }
    // Asked again for the capture that runs: it keeps running, so several
    // programs may ask for the same one without breaking each other's seconds.
    if (FCapture.Active() && FCapture.Running() && FCapture.Interface() == Request.Interface)
        return State(TMessage::SetCapture);
    std::vector<TCaptureIf> List;
    std::string Problem;
    if (!FCapture.GetIfList(List, Problem))
        return Error(TErrorCode::Failed, "the interfaces cannot be listed: " + Problem);
    // Only a name from the current list reaches StartCapture; a client's text is never passed on
    // unchecked.
    if (std::none_of(List.begin(), List.end(),
                     [&](const TCaptureIf& If) { return If.Name == Request.Interface; }))
        return Error(TErrorCode::Failed, "no capture interface is named " + Request.Interface);
    try {
        FCapture.StartCapture(Request.Interface);
        FStartError.clear();
    } catch (const ECaptureError& E) {
        // Kept beyond this answer, so that a later GetState from any client can still tell why no
        // capture runs.
        FStartError = E.what();
        return Error(TErrorCode::Failed, FStartError);
    }
    return State(TMessage::SetCapture);
}

// Periodic upkeep, called by Run about every five seconds. New connection counts are collected
// before expired entries are removed, so a connection with fresh traffic is not judged by its old
// data.
void THelperService::Housekeeping()
{
    if (FApps) {
        FollowCaptureTracking();
        FApps->Housekeeping();
        FApps->CollectConnections(FTcp, FUdp);
    }
    const std::uint32_t Now = TickCount();
    FTcp.RemoveExpired(60000, Now);
    FUdp.RemoveExpired(60000, Now);
    if (FCapture.Active()) {
        std::vector<TCaptureIf> List;
        std::string Problem;
        FCapture.GetIfList(List, Problem); // refreshes the own addresses; a failure keeps them
    }
}

// --- THelperServer ----------------------------------------------------------

struct THelperServer::TClient
{
    int Fd = -1;
    TPeer Peer;
    TFrameReader Reader;
    std::vector<std::uint8_t> Output;
    // Bytes of Output before this position are already sent.
    std::size_t OutputStart = 0;
    // When an unfinished request was first seen; the clock's epoch means that none is pending.
    std::chrono::steady_clock::time_point PartialSince{};

    // The client owns its descriptor, so erasing it from FClients, or dropping it before it gets
    // there, closes the connection.
    ~TClient()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

THelperServer::THelperServer(THelperService& Service, std::string SocketPath)
    : FService(Service), FSocketPath(std::move(SocketPath))
{
}

THelperServer::~THelperServer()
{
    FClients.clear();
    if (FListen >= 0) {
        close(FListen);
        unlink(FSocketPath.c_str());
    }
}

void THelperServer::Listen()
{
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters are the longest accepted.
    if (FSocketPath.empty() || FSocketPath.size() >= sizeof Address.sun_path)
        throw std::runtime_error("the socket path is empty or too long: " + FSocketPath);
    std::memcpy(Address.sun_path, FSocketPath.c_str(), FSocketPath.size() + 1);

    // A socket left by an earlier run goes; anything else of that name stays.
    struct stat Old
    {
    };
    // lstat does not follow links, so a symbolic link, even one to a socket, counts as something
    // else and is refused.
    if (lstat(FSocketPath.c_str(), &Old) == 0) {
        if (!S_ISSOCK(Old.st_mode))
            throw std::runtime_error(FSocketPath + " exists and is not a socket");
        unlink(FSocketPath.c_str());
    }
    FListen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        throw std::runtime_error(ErrnoText("socket"));
    // bind creates the socket file with the mask applied, so the mask is cleared for this call. It
    // belongs to the whole process and is restored at once; umask leaves errno alone, so a failure
    // of bind is still reported correctly.
    const mode_t OldMask = umask(0);
    const int Bound = bind(FListen, reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
    umask(OldMask);
    if (Bound != 0)
        throw std::runtime_error(ErrnoText(("bind " + FSocketPath).c_str()));
    // Connecting needs write permission on the socket file, and the reading requests are open to
    // everyone. Who may change something is decided per request in Handle.
    chmod(FSocketPath.c_str(), 0666);
    if (listen(FListen, 16) != 0)
        throw std::runtime_error(ErrnoText("listen"));
}

void THelperServer::Accept()
{
    // Takes all waiting connections until accept4 fails, normally because the queue is empty; the
    // listening socket must be non-blocking for that.
    for (;;) {
        const int Fd = accept4(FListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (Fd < 0)
            return;
        auto Client = std::make_unique<TClient>();
        Client->Fd = Fd;
        if (!PeerCredentials(Fd, Client->Peer))
            continue; // closed by the destructor
        // Numbers count up and are not reused as descriptors are, so a block registered for an
        // ended connection cannot be taken for that of a newer one.
        Client->Peer.Connection = ++FConnections;
        // The new client is not in the list yet, so the count covers only the others and a user
        // already at the limit is refused.
        const auto SameUser = std::count_if(FClients.begin(), FClients.end(), [&](const auto& C) {
            return C->Peer.Uid == Client->Peer.Uid;
        });
        if (FClients.size() >= MaxClients ||
            static_cast<std::size_t>(SameUser) >= MaxClientsPerUser)
            continue;
        FClients.push_back(std::move(Client));
    }
}

// Reads until the socket is drained, answering each whole frame in the order it arrived. False
// means that the conversation is over; the caller then removes the client.
bool THelperServer::Serve(TClient& Client)
{
    std::uint8_t Buffer[65536];
    for (;;) {
        const ssize_t Got = recv(Client.Fd, Buffer, sizeof Buffer, 0);
        if (Got == 0)
            return false;
        if (Got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        Client.Reader.Feed(Buffer, static_cast<std::size_t>(Got));
        THeader Header;
        std::vector<std::uint8_t> Payload;
        while (Client.Reader.Next(Header, Payload)) {
            const auto Reply = FService.Handle(Client.Peer, Header, Payload);
            Client.Output.insert(Client.Output.end(), Reply.begin(), Reply.end());
            // Only unsent bytes count. This bounds the memory a client can tie up by sending
            // requests without reading the answers.
            if (Client.Output.size() - Client.OutputStart > MaxPendingOutput)
                return false; // it asks and does not read
        }
        if (!Client.Reader.Broken().empty()) {
            // Say why once, then end the conversation: the stream cannot be trusted.
            const auto Reply = Frame(TMessage::Error,
                                     EncodeError({TErrorCode::BadVersion, Client.Reader.Broken()}));
            // One attempt that neither waits nor raises SIGPIPE; its result does not matter, as
            // the conversation ends either way.
            send(Client.Fd, Reply.data(), Reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return false;
        }
    }
    // The time is set once and not renewed while bytes stay buffered, so sending a request one
    // byte at a time does not postpone the timeout in Run.
    if (Client.Reader.Buffered() == 0)
        Client.PartialSince = {};
    else if (Client.PartialSince == std::chrono::steady_clock::time_point{})
        Client.PartialSince = std::chrono::steady_clock::now();
    return Flush(Client);
}

// Sends what the socket takes now. True also when it is full: if 100 of 300 bytes went out,
// OutputStart is 100, Output stays non-empty and Run therefore waits for POLLOUT to continue.
// False means the connection failed.
bool THelperServer::Flush(TClient& Client)
{
    while (Client.OutputStart < Client.Output.size()) {
        const ssize_t Sent = send(Client.Fd, Client.Output.data() + Client.OutputStart,
                                  Client.Output.size() - Client.OutputStart, MSG_NOSIGNAL);
        if (Sent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        Client.OutputStart += static_cast<std::size_t>(Sent);
    }
    Client.Output.clear();
    Client.OutputStart = 0;
    return true;
}

template <class Predicate> void THelperServer::Drop(Predicate Ends)
{
    // The service is told before the client is destroyed, while its connection number can still be
    // read.
    std::erase_if(FClients, [&](const std::unique_ptr<TClient>& C) {
        if (!Ends(*C))
            return false;
        FService.Disconnected(C->Peer.Connection);
        return true;
    });
}

// Runs until StopFd shows any event. FClients must keep its order and size from building Fds until
// the event loop below is done, because entry 3 + i of Fds belongs to client i.
void THelperServer::Run(int StopFd)
{
    using Clock = std::chrono::steady_clock;
    auto NextHousekeeping = Clock::now();
    for (;;) {
        const auto Now = Clock::now();
        if (Now >= NextHousekeeping) {
            FService.Housekeeping();
            NextHousekeeping = Now + std::chrono::seconds(5);
        }
        // A request sent in part and never finished ends its conversation.
        Drop([&](const TClient& C) {
            return C.PartialSince != Clock::time_point{} &&
                   Now - C.PartialSince > PartialRequestTimeout;
        });

        std::vector<pollfd> Fds;
        Fds.push_back({StopFd, POLLIN, 0});
        Fds.push_back({FListen, POLLIN, 0});
        Fds.push_back({FService.EventFd(), POLLIN, 0}); // ignored by poll while -1
        constexpr std::size_t FirstClient = 3;
        for (const auto& C : FClients)
            Fds.push_back(
                {C->Fd, static_cast<short>(POLLIN | POLLRDHUP | (C->Output.empty() ? 0 : POLLOUT)),
                 0});
        // The one-second limit lets housekeeping and the partial-request timeout run without
        // traffic. After an interrupted call all revents are still zero, so the pass does nothing
        // more.
        if (poll(Fds.data(), Fds.size(), 1000) < 0 && errno != EINTR)
            throw std::runtime_error(ErrnoText("poll"));
        if (Fds[0].revents != 0)
            return;
        if (Fds[2].revents != 0)
            FService.EventsReady();
        // Conversations that ended go first: what one asked for ends with
        // it before a request of another, sent after the end, is answered.
        std::vector<TClient*> Ended;
        // The first pass takes clients that hung up, the second the rest. If A hangs up holding
        // the only block and B asks for the state in the same round, A's block is lifted before B
        // is answered.
        for (const bool HungUp : {true, false}) {
            for (std::size_t I = FirstClient; I < Fds.size(); ++I) {
                TClient& C = *FClients[I - FirstClient];
                const short Events = Fds[I].revents;
                if (Events == 0 || ((Events & (POLLRDHUP | POLLHUP | POLLERR)) != 0) != HungUp)
                    continue;
                bool Keep = true;
                if ((Events & POLLOUT) != 0)
                    Keep = Flush(C);
                // A hang-up is served too, since requests sent before the end may still be
                // waiting; recv returns 0 after them.
                if (Keep && (Events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0)
                    Keep = Serve(C);
                if (!Keep) {
                    // Only noted here, as erasing now would shift the indexes. Disconnected is
                    // called at once so that later clients in this round see its effect; the
                    // repeat from Drop changes nothing.
                    Ended.push_back(&C);
                    FService.Disconnected(C.Peer.Connection);
                }
            }
        }
        Drop([&](const TClient& C) {
            return std::find(Ended.begin(), Ended.end(), &C) != Ended.end();
        });
        // Last, because new clients have no entry in this round's Fds.
        if ((Fds[1].revents & POLLIN) != 0)
            Accept();
    }
}
