#pragma once

#include "store/SyncProtocol.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TDiskDB;

// The LAN synchronisation of usage between computers that run Tallbex: the
// computer's name announced by UDP broadcast once a minute and the others'
// announcements collected; this computer's hourly table served over TCP; and
// once a minute every known peer's table pulled into peer_usage under the
// peer's computer name. A fixed list of addresses takes the place of the
// announcements when it is not empty. The messages are those of
// SyncProtocol.h.
//
// Three threads, each waiting at most a second between looks at its stop
// flag. The server answers only while Enabled() says so, and only peers on
// a directly connected network, in a private or link-local range, or in the
// fixed list; it reads the table through a connection of its own, so the
// sampling never waits for an answer. The puller stores only while
// CanStore() (this instance is the database's writer); every connect,
// receive and send has a time-out, an answer has a size cap, and an answer
// whose computer name is not the one announced (or this computer's) is
// dropped. A peer's rows are replaced in the transaction that stores its new
// ones; one that is gone keeps its last rows. Peers that know it are asked
// only for the rows of their last hours, together with the sums of the rows
// before, so that a changed older record is noticed and pulled whole.
struct TLanSyncConfig
{
    QString DBFile;       // the file the server reads, through a connection of its own
    QString ComputerName; // this computer's, as announced and answered
    quint16 Port = SyncPort;
    int IntervalMs = 60000; // between announcements, and between pulls
    int TimeoutMs = 5000;   // a connect, a receive, a request that stalls
    bool Incremental = true;
};

struct TSyncPeer
{
    QString Name;              // announced; the dotted address for a listed one
    std::uint32_t Address = 0; // IPv4, network byte order
};

// What one pull did, for the log, the tests and the benchmark.
struct TSyncPullReport
{
    QString Peer;    // the computer name of the answer, else the target's name
    bool Ok = false; // rows stored
    bool Incremental = false;
    qint64 Bytes = 0; // of the answer, framing included
    qint64 Rows = 0;
    // How long the store was held: the write transaction of a whole table on
    // the puller's own connection, the resident's connection's lock for the
    // last hours.
    qint64 LockMicroseconds = 0;
    QString Problem; // why nothing was stored
};

class TLanSync final
{
public:
    TLanSync(TDiskDB& Store, TLanSyncConfig Config, std::function<bool()> Enabled,
             std::function<bool()> CanStore);
    ~TLanSync(); // stops and joins the threads
    TLanSync(const TLanSync&) = delete;
    TLanSync& operator=(const TLanSync&) = delete;

    // Opens the sockets and starts the threads. Raises Exception
    // "Socket error: %d" with the system's error number.
    void Start();

    // The fixed list (IPv4, network byte order); empty: the announcements.
    void SetConfiguredPeers(const std::vector<std::uint32_t>& Addresses);
    void SetBroadcastAddress(std::uint32_t NetworkOrder);
    std::vector<TSyncPeer> Peers() const;
    // Pulls now rather than at the next minute.
    void PullNow();
    // Called on the puller's thread after each pull.
    void SetPullObserver(std::function<void(const TSyncPullReport&)> Observer);
    // The TCP port listened on (the one the system chose when Port was 0).
    quint16 Port() const { return FPort; }

private:
    // What is known of a peer between pulls, by its address.
    struct TPeerState
    {
        QString Name;     // of its last answer
        int Supports = 0; // rows-from requests: 0 unknown, 1 yes, -1 no
        bool HaveAll = false;
        TSyncOlder Stored; // what peer_usage holds of it
        int LastHour = 0;  // the newest hour number stored
    };
    enum class TExchange
    {
        Answered,
        NoConnection,
        NoAnswer, // connected, closed without a byte
        Failed,
    };

    void Serve();
    void Announce();
    void Pull();
    void PullFrom(const TSyncPeer& Peer, bool Listed);
    TExchange Exchange(std::uint32_t Address, const QByteArray& Request, QByteArray& Payload,
                       QString& Problem);
    bool StoreWhole(const QByteArray& Payload, const TSyncPeer& Peer, bool Listed,
                    TPeerState& State, TSyncPullReport& Report);
    bool StoreRecent(const QByteArray& Payload, int FromHour, TPeerState& State,
                     TSyncPullReport& Report);
    void HandleRequest(int Socket, std::uint32_t From, const QByteArray& Payload);
    QByteArray BuildAnswer(const TSyncRequest& Request);
    bool PeerAllowed(std::uint32_t Address) const;
    bool Stopping() const { return FStop.load(); }

    TDiskDB& FStore;
    TLanSyncConfig FConfig;
    std::function<bool()> FEnabled, FCanStore;
    std::unique_ptr<TDiskDB> FServerDB; // the server thread's own connection
    std::unique_ptr<TDiskDB> FPullDB;   // the puller's own, for whole tables
    int FListen = -1, FUdp = -1, FWake = -1;
    quint16 FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<std::uint32_t> FBroadcast{0xFFFFFFFFu};

    mutable std::mutex FMutex; // the peer lists, the observer, the pull request
    std::condition_variable FPullWanted;
    bool FPullNow = false;
    std::vector<TSyncPeer> FDiscovered;
    std::vector<std::uint32_t> FConfigured;
    std::function<void(const TSyncPullReport&)> FObserver;
    std::map<std::uint32_t, TPeerState> FStates; // the puller's own

    std::thread FServer, FBroadcaster, FPuller;
};

// IPv4 addresses of this computer's interfaces (network byte order) and the
// networks they are on.
struct TLocalNetwork
{
    std::uint32_t Address = 0, Mask = 0;
};
std::vector<TLocalNetwork> LocalIPv4Networks();
// Whether a peer at Address may take part: on a directly connected network,
// in a private (10/8, 172.16/12, 192.168/16), link-local or loopback range,
// or listed.
bool SyncPeerAllowed(std::uint32_t Address, const std::vector<TLocalNetwork>& Networks,
                     const std::vector<std::uint32_t>& Listed);
