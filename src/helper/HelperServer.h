#pragma once

#include "core/ConnectionStats.h"
#include "helper/AppTraffic.h"
#include "helper/CaptureAccount.h"
#include "helper/HelperProtocol.h"
#include "helper/PcapCapture.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Who sent a request, as the kernel vouches for it (SO_PEERCRED, SO_PEERGROUPS).
struct TPeer
{
    uid_t Uid = static_cast<uid_t>(-1);
    gid_t Gid = static_cast<gid_t>(-1);
    pid_t Pid = 0;
    std::vector<gid_t> Groups; // supplementary groups of the connecting process
    std::uint64_t Connection = 0; // which conversation, for what lasts as long as it does
};

// Whether Peer may change what the helper does: root, or a process in the
// group ChangeGroup (primary or supplementary; a group that does not exist
// admits nobody but root).
bool PeerMayChange(const TPeer& Peer, const std::string& ChangeGroup);

// Answers one request; no socket involved, so tests and the fuzzer call it
// directly. Returns the whole reply frame.
class THelperService final
{
public:
    // Apps, the per-application accounting, may be absent.
    THelperService(TPcapCapture& Capture, TPacketAccount& Account, TTcpConnectionStats& Tcp,
                   TUdpConnectionStats& Udp, std::string ChangeGroup, TAppTraffic* Apps = nullptr);

    std::vector<std::uint8_t> Handle(const TPeer& Peer, const HelperApi::THeader& Header,
                                     const std::vector<std::uint8_t>& Payload);

    // Housekeeping once in a while: per-connection entries not updated for a
    // minute go, and the own addresses follow the interfaces while capturing.
    void Housekeeping();
    // A conversation ended: blocking it asked for ends with it.
    void Disconnected(std::uint64_t Connection);
    // The per-application accounting's event descriptor for the poll loop
    // (-1 without one), and what to do when it is readable.
    int EventFd() const;
    void EventsReady();

private:
    std::vector<std::uint8_t> Error(HelperApi::TErrorCode Code, const std::string& Text) const;
    // The state, as the answer to Request.
    std::vector<std::uint8_t> State(HelperApi::TMessage Request) const;
    std::vector<std::uint8_t> Interfaces();
    std::vector<std::uint8_t> Connections();
    std::vector<std::uint8_t> SetCapture(const HelperApi::TSetCapture& Request);
    std::vector<std::uint8_t> AppState(HelperApi::TMessage Request) const;
    std::vector<std::uint8_t> AppUsage(const TPeer& Peer, std::uint32_t Start);
    // The per-application accounting keeps per-connection bytes while the
    // capture does not, so the tables are filled by one of them only.
    void FollowCaptureTracking();

    TPcapCapture& FCapture;
    TPacketAccount& FAccount;
    TTcpConnectionStats& FTcp;
    TUdpConnectionStats& FUdp;
    std::string FChangeGroup;
    std::string FStartError; // why the last StartCapture failed
    std::uint64_t FGeneration;
    TAppTraffic* FApps;
    std::vector<std::uint64_t> FBlockers; // the conversations that asked for blocking
};

// The socket side: a Unix stream socket, non-blocking clients served from one
// poll loop. Bounded everywhere: clients in all and per user, bytes waiting
// to be sent, time a half-sent request may take.
class THelperServer final
{
public:
    THelperServer(THelperService& Service, std::string SocketPath);
    ~THelperServer();
    THelperServer(const THelperServer&) = delete;
    THelperServer& operator=(const THelperServer&) = delete;

    // Creates the socket (mode 0666: every local user may ask; each request
    // is checked). Raises std::runtime_error when it cannot.
    void Listen();
    // Serves until StopFd becomes readable.
    void Run(int StopFd);

    static constexpr std::size_t MaxClients = 64;
    static constexpr std::size_t MaxClientsPerUser = 8;
    static constexpr std::size_t MaxPendingOutput = 8u << 20;
    static constexpr std::chrono::seconds PartialRequestTimeout{10};

private:
    struct TClient;
    void Accept();
    bool Serve(TClient& Client); // false: drop the client
    bool Flush(TClient& Client);
    // Ends the conversations Ends picks, telling the service of each.
    template <class Predicate> void Drop(Predicate Ends);

    THelperService& FService;
    std::string FSocketPath;
    int FListen = -1;
    std::vector<std::unique_ptr<TClient>> FClients;
    std::uint64_t FConnections = 0;
};
