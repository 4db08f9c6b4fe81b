/*
 * Exchanges hourly usage rows between computers on a local network, so that each can keep the
 * others' rows beside its own. Start opens a TCP and a UDP socket on one port and runs three
 * threads: Serve answers requests with this computer's rows, Announce broadcasts its name and
 * collects the names of others, and Pull asks the configured or discovered computers for their
 * rows and stores them. FMutex guards the peer lists, the pull flag and the observer, while
 * FStates belongs to the puller. Stopping takes two signals, the event FWake for waits on sockets
 * and FPullWanted for the puller's pause between rounds.
 */
#include "store/LanSync.h"

#include "core/IPUtil.h"
#include "core/SQLiteDB.h"
#include "store/DiskDB.h"

#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// At most this many clients are served at once.
constexpr size_t MaxClients = 62;
constexpr size_t ChunkSize = 8194;
// A whole answer must arrive within this many receive time-outs.
constexpr int AnswerTimeouts = 30;

// The message takes errno as the failed call left it, so this must come straight after that call,
// before another can overwrite it.
[[noreturn]] void SocketError()
{
    throw Exception(QStringLiteral("Socket error: %1").arg(errno));
}

// Address is expected in network byte order, as the peer lists and accepted connections hold it,
// and Port in host order; only the port is converted here.
sockaddr_in Endpoint(std::uint32_t Address, quint16 Port)
{
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(Port);
    A.sin_addr.s_addr = Address;
    return A;
}

// Closes its descriptor on each of the many ways out of Exchange. Copying is ruled out because two
// owners would close the same number twice, the second time perhaps after it was given to another
// socket.
class TFd
{
public:
    explicit TFd(int Fd = -1) : FFd(Fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// Waits for Events on Socket, or the stop event; false on a time-out, a stop
// or an error.
bool WaitFor(int Socket, short Events, int Wake, int TimeoutMs)
{
    pollfd Fds[2] = {{Socket, Events, 0}, {Wake, POLLIN, 0}};
    const int Ready = poll(Fds, 2, TimeoutMs);
    // The stop event wins even when the socket is ready too. Its counter is never read back, so
    // once the destructor has written to it, every later wait returns at once as well.
    if (Ready <= 0 || (Fds[1].revents & POLLIN))
        return false;
    // An error or a hang-up counts as ready: the send or recv that follows then reports it, and
    // callers handle the failure there.
    return (Fds[0].revents & (Events | POLLERR | POLLHUP)) != 0;
}

// Sends all of Data before Deadline; false when the peer stalls or fails.
bool SendAll(int Socket, const QByteArray& Data, int Wake, const QElapsedTimer& Clock,
             qint64 DeadlineMs)
{
    qsizetype Sent = 0;
    while (Sent < Data.size()) {
        // One wait lasts a second at most, or what is left of the deadline: with a deadline of
        // 5000 ms and 4700 gone it is 300 ms. A wait that runs out ends the sending, however far
        // off the deadline still is.
        const qint64 Left = DeadlineMs - Clock.elapsed();
        if (Left <= 0 || !WaitFor(Socket, POLLOUT, Wake, int(std::min<qint64>(Left, 1000))))
            return false;
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which ends
        // the process by default; this way send returns an error instead. N may be less than asked
        // for, so Sent advances by what was really taken.
        const ssize_t N =
            send(Socket, Data.constData() + Sent,
                 size_t(std::min<qsizetype>(Data.size() - Sent, 1 << 16)), MSG_NOSIGNAL);
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (N <= 0)
            return false;
        Sent += N;
    }
    return true;
}

} // namespace

// Gives one entry per IPv4 address, so an interface with two addresses appears twice, and the
// loopback address is among them. Address and mask stay in network byte order. When the system
// gives no list the result is empty, which leaves SyncPeerAllowed with its fixed ranges and the
// listed addresses.
std::vector<TLocalNetwork> LocalIPv4Networks()
{
    std::vector<TLocalNetwork> Result;
    ifaddrs* List = nullptr;
    if (getifaddrs(&List) != 0)
        return Result;
    for (const ifaddrs* I = List; I; I = I->ifa_next) {
        // An interface without an address has a null ifa_addr, so this is tested before the family
        // is read.
        if (!I->ifa_addr || I->ifa_addr->sa_family != AF_INET)
            continue;
        TLocalNetwork N;
        N.Address = reinterpret_cast<const sockaddr_in*>(I->ifa_addr)->sin_addr.s_addr;
        if (I->ifa_netmask)
            N.Mask = reinterpret_cast<const sockaddr_in*>(I->ifa_netmask)->sin_addr.s_addr;
        Result.push_back(N);
    }
    freeifaddrs(List);
    return Result;
}

bool SyncPeerAllowed(std::uint32_t Address, const std::vector<TLocalNetwork>& Networks,
                     const std::vector<std::uint32_t>& Listed)
{
    static const struct
    {
        std::uint32_t Net, Mask;
    } Ranges[] = {
        {HostToNet32(0x0A000000u), HostToNet32(0xFF000000u)}, // 10/8
        {HostToNet32(0xAC100000u), HostToNet32(0xFFF00000u)}, // 172.16/12
        {HostToNet32(0xC0A80000u), HostToNet32(0xFFFF0000u)}, // 192.168/16
        {HostToNet32(0xA9FE0000u), HostToNet32(0xFFFF0000u)}, // 169.254/16
        {HostToNet32(0x7F000000u), HostToNet32(0xFF000000u)}, // 127/8
    };
    for (const auto& R : Ranges)
        if ((Address & R.Mask) == R.Net)
            return true;
    // A mask of 0 is passed over: both sides would become 0 and every address would match.
    for (const TLocalNetwork& N : Networks)
        if (N.Mask != 0 && (Address & N.Mask) == (N.Address & N.Mask))
            return true;
    return std::find(Listed.begin(), Listed.end(), Address) != Listed.end();
}

TLanSync::TLanSync(TDiskDB& Store, TLanSyncConfig Config, std::function<bool()> Enabled,
                   std::function<bool()> CanStore)
    : FStore(Store), FConfig(std::move(Config)), FEnabled(std::move(Enabled)),
      FCanStore(std::move(CanStore))
{
}

TLanSync::~TLanSync()
{
    // Set before either wake-up, so that a thread woken by one of them finds Stopping() true.
    FStop = true;
    if (FWake >= 0) {
        const std::uint64_t One = 1;
        [[maybe_unused]] const ssize_t N = write(FWake, &One, sizeof One);
    }
    {
        // Notifying under the mutex closes a gap: the puller tests its condition with the mutex
        // held, so it has either seen FStop already or is waiting and gets this notification.
        // Otherwise it could sleep on until its next round.
        std::lock_guard Guard(FMutex);
        FPullWanted.notify_all();
    }
    // A thread is not joinable when Start was never called or threw before reaching it.
    for (std::thread* T : {&FServer, &FBroadcaster, &FPuller})
        if (T->joinable())
            T->join();
    // Closed after the joins, since the threads poll these descriptors to the end and a closed
    // number could be reused by another file.
    for (int Fd : {FListen, FUdp, FWake})
        if (Fd >= 0)
            close(Fd);
}

// Throws when a socket cannot be set up; what was opened by then stays in the members for the
// destructor to close. The threads are started last because they use the descriptors and FPort
// without a lock.
void TLanSync::Start()
{
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0)
        SocketError();
    const int On = 1;
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen < 0 || setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0)
        SocketError();
    sockaddr_in Any = Endpoint(htonl(INADDR_ANY), FConfig.Port);
    if (bind(FListen, reinterpret_cast<sockaddr*>(&Any), sizeof Any) != 0 ||
        listen(FListen, 5) != 0)
        SocketError();
    // With a configured port of 0 the system picks a free one, so the real number is read back.
    // FPort then serves for the UDP socket, for announcements and for connecting to peers, which
    // means that all computers have to use the same port.
    socklen_t Size = sizeof Any;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&Any), &Size);
    FPort = ntohs(Any.sin_port);

    FUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // SO_BROADCAST is required: without it the system refuses to send to a broadcast address.
    if (FUdp < 0 || setsockopt(FUdp, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0 ||
        setsockopt(FUdp, SOL_SOCKET, SO_BROADCAST, &On, sizeof On) != 0)
        SocketError();
    sockaddr_in Udp = Endpoint(htonl(INADDR_ANY), FPort);
    if (bind(FUdp, reinterpret_cast<sockaddr*>(&Udp), sizeof Udp) != 0)
        SocketError();

    FServer = std::thread([this] { Serve(); });
    FBroadcaster = std::thread([this] { Announce(); });
    FPuller = std::thread([this] { Pull(); });
}

// Wakes nobody, so the new list is used from the puller's next round on. While it is not empty,
// announcements no longer change the discovered peers; an empty list brings those back as they
// were.
void TLanSync::SetConfiguredPeers(const std::vector<std::uint32_t>& Addresses)
{
    std::lock_guard Guard(FMutex);
    FConfigured = Addresses;
}

void TLanSync::SetBroadcastAddress(std::uint32_t NetworkOrder)
{
    FBroadcast = NetworkOrder;
}

// Returns a copy, so callers can work through it without holding FMutex. A configured peer has its
// address as its name, because its real name is not known until it answers.
std::vector<TSyncPeer> TLanSync::Peers() const
{
    std::lock_guard Guard(FMutex);
    if (!FConfigured.empty()) {
        std::vector<TSyncPeer> Listed;
        for (const std::uint32_t A : FConfigured)
            Listed.push_back({AddressToText(TIPAddr(A)), A});
        return Listed;
    }
    return FDiscovered;
}

// The flag stays set until the puller takes it, so a call during a round is not lost but leads to
// another round. Several calls before that count as one.
void TLanSync::PullNow()
{
    std::lock_guard Guard(FMutex);
    FPullNow = true;
    FPullWanted.notify_all();
}

void TLanSync::SetPullObserver(std::function<void(const TSyncPullReport&)> Observer)
{
    std::lock_guard Guard(FMutex);
    FObserver = std::move(Observer);
}

// Takes FMutex, so the caller must not hold it. The interfaces are read anew for each check, which
// follows a change of network without a restart.
bool TLanSync::PeerAllowed(std::uint32_t Address) const
{
    std::vector<std::uint32_t> Listed;
    {
        std::lock_guard Guard(FMutex);
        Listed = FConfigured;
    }
    return SyncPeerAllowed(Address, LocalIPv4Networks(), Listed);
}

// --- The server ------------------------------------------------------------

void TLanSync::Serve()
{
    // One connection for one request: the reader collects the frame over as many passes as it
    // takes, and Accessed measures the silence since bytes last arrived. The descriptor has no
    // owner of its own, so clients must go through Drop, which closes it.
    struct TClient
    {
        int Fd;
        std::uint32_t From;
        TSyncFrameReader Reader{MaxSyncRequestLength};
        QElapsedTimer Accessed;
    };
    std::vector<std::unique_ptr<TClient>> Clients;
    const auto Drop = [&](size_t I) {
        close(Clients[I]->Fd);
        Clients.erase(Clients.begin() + qsizetype(I));
    };
    char Buffer[ChunkSize];
    while (!Stopping()) {
        // With every place taken the listener is not watched: a pending
        // connection would wake the poll at once, again and again, until a
        // client goes.
        const short Accepting = Clients.size() < MaxClients ? POLLIN : 0;
        std::vector<pollfd> Fds{{FWake, POLLIN, 0}, {FListen, Accepting, 0}};
        for (const auto& C : Clients)
            Fds.push_back({C->Fd, POLLIN, 0});
        // The short time-out gives the check for stalled clients below its turn even when nothing
        // arrives.
        const int Ready = poll(Fds.data(), nfds_t(Fds.size()), 100);
        if (Stopping())
            break;
        if (Ready > 0 && (Fds[1].revents & POLLIN) && Clients.size() < MaxClients) {
            sockaddr_in From{};
            socklen_t Size = sizeof From;
            const int Fd = accept4(FListen, reinterpret_cast<sockaddr*>(&From), &Size,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (Fd >= 0) {
                auto C = std::make_unique<TClient>();
                C->Fd = Fd;
                C->From = From.sin_addr.s_addr;
                C->Accessed.start();
                Clients.push_back(std::move(C));
            }
        }
        // From the last down, as entries go while the list is walked.
        for (size_t I = Fds.size() - 2; I-- > 0;) {
            if (I >= Clients.size() || !(Fds[I + 2].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            TClient& C = *Clients[I];
            // Reads no more than the frame still lacks, so the reader is never given bytes beyond
            // the end of the request.
            const ssize_t N =
                recv(C.Fd, Buffer, size_t(std::min<qsizetype>(C.Reader.Missing(), ChunkSize)), 0);
            if (N < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (N <= 0) {
                Drop(I);
                continue;
            }
            C.Accessed.restart();
            try {
                C.Reader.Add(Buffer, N);
            } catch (const ESyncFormatError&) {
                Drop(I);
                continue;
            }
            if (C.Reader.Complete()) {
                HandleRequest(C.Fd, C.From, C.Reader.Payload());
                Drop(I);
            }
        }
        // A client that stalls is dropped after the time-out.
        for (size_t I = Clients.size(); I-- > 0;)
            if (Clients[I]->Accessed.elapsed() > FConfig.TimeoutMs)
                Drop(I);
    }
    for (size_t I = Clients.size(); I-- > 0;)
        Drop(I);
}

void TLanSync::HandleRequest(int Socket, std::uint32_t From, const QByteArray& Payload)
{
    // A refused or unreadable request gets no error message: returning makes Serve close the
    // connection, which the asking side sees as TExchange::NoAnswer.
    if (!FEnabled() || !PeerAllowed(From))
        return;
    const std::optional<TSyncRequest> Request = ParseSyncRequest(Payload);
    if (!Request)
        return;
    QByteArray Answer;
    try {
        Answer = BuildAnswer(*Request);
    } catch (const Exception&) {
        // No answer rather than a part of the table, which the peer would
        // take for all of it. The connection is opened again next time.
        FServerDB.reset();
        return;
    }
    QElapsedTimer Clock;
    Clock.start();
    SendAll(Socket, Answer, FWake, Clock, qint64(FConfig.TimeoutMs) * AnswerTimeouts);
}

// Builds the complete answer in memory, so that a failure halfway sends nothing. The database is
// opened at the first request on a read-only connection of the server's own and kept for later
// ones.
QByteArray TLanSync::BuildAnswer(const TSyncRequest& Request)
{
    if (!FServerDB)
        FServerDB = std::make_unique<TDiskDB>(FConfig.DBFile, TOpenMode::omReadOnly);
    TDiskDB& DB = *FServerDB;
    // Taken before the transaction and, as locals go in reverse order, released after it has
    // ended.
    TDBLock Lock(DB);
    // One read transaction: the rows and the sums before them are of the
    // same moment.
    TTransaction Snapshot(DB);
    TSyncAnswerWriter Writer(FConfig.ComputerName);
    const bool Recent = Request.Command == scRowsFrom;
    {
        // The second condition decides and the first narrows the search by day. For hour 475210,
        // :hour / 24 is 19800 in whole numbers, and day 19800 begins at hour 475200, so its rows
        // count from hour 10 on, and all rows of later days.
        TQueryGuard Query(DB, Recent ? QStringLiteral("SELECT USER_NAME, DAY, HOUR, DATA_IN, "
                                                      "DATA_OUT, DIALUP_DURATION FROM usage WHERE "
                                                      "DAY >= :hour / 24 AND DAY * 24 + HOUR >= "
                                                      ":hour")
                                     : QStringLiteral("SELECT USER_NAME, DAY, HOUR, DATA_IN, "
                                                      "DATA_OUT, DIALUP_DURATION FROM usage"));
        if (Recent)
            DB.SetParamByNameAsInt(QStringLiteral("hour"), Request.FromHour);
        while (DB.Next()) {
            TSyncRow Row;
            Row.UserName = DB.GetFieldAsString(0);
            Row.Day = DB.GetFieldAsInt(1);
            Row.Hour = DB.GetFieldAsInt(2);
            Row.DataIn = DB.GetFieldAsInt64(3);
            Row.DataOut = DB.GetFieldAsInt64(4);
            Row.Dialup = DB.GetFieldAsInt(5);
            Writer.AddRow(Row);
        }
    }
    std::optional<TSyncOlder> Older;
    if (Recent) {
        // Count and sums of the rows the first query left out, hour numbers below :hour, with
        // which the peer checks that its copy of them still holds (StoreRecent). They come from
        // the hour summary, which saves reading all the old rows. COALESCE turns the NULL sum of
        // no rows into 0.
        TQueryGuard Query(DB, QStringLiteral("SELECT COALESCE(SUM(ROWS), 0), "
                                             "COALESCE(SUM(DATA_IN), 0), COALESCE(SUM(DATA_OUT), "
                                             "0) FROM usage_hour_sum WHERE PEER = 0 AND HOURNO < "
                                             ":hour"));
        DB.SetParamByNameAsInt(QStringLiteral("hour"), Request.FromHour);
        TSyncOlder Sums;
        if (DB.Next()) {
            Sums.Rows = DB.GetFieldAsInt64(0);
            Sums.DataIn = DB.GetFieldAsInt64(1);
            Sums.DataOut = DB.GetFieldAsInt64(2);
        }
        Older = Sums;
    }
    Snapshot.Commit();
    return Writer.Finish(Older);
}

// --- The announcements -------------------------------------------------------

void TLanSync::Announce()
{
    QElapsedTimer Since;
    Since.start();
    qint64 Next = 1000; // the first about a second after the start
    char Buffer[MaxAnnouncementLength];
    while (!Stopping()) {
        // The lower bound matters: once Next has passed the difference is negative, and poll takes
        // a negative time-out as waiting without end. With Next at 1000 and 400 ms gone the wait
        // is 600.
        const int Wait = int(std::clamp<qint64>(Next - Since.elapsed(), 0, 1000));
        pollfd Fds[2] = {{FUdp, POLLIN, 0}, {FWake, POLLIN, 0}};
        poll(Fds, 2, Wait);
        if (Stopping())
            break;
        if (Since.elapsed() >= Next) {
            // Counted from now rather than from the old Next, so announcements missed during a
            // long delay are not sent in a burst. It moves on while sharing is off too, or the
            // wait would stay at 0.
            Next = Since.elapsed() + FConfig.IntervalMs;
            if (FEnabled()) {
                const QByteArray Datagram = SyncAnnouncement(FConfig.ComputerName);
                const sockaddr_in To = Endpoint(FBroadcast.load(), FPort);
                if (!Datagram.isEmpty())
                    sendto(FUdp, Datagram.constData(), size_t(Datagram.size()), 0,
                           reinterpret_cast<const sockaddr*>(&To), sizeof To);
            }
        }
        // Empties the socket until recvfrom has nothing more. Datagrams are taken out even while
        // sharing is off, since those left behind would make each poll return at once.
        while (true) {
            sockaddr_in From{};
            socklen_t Size = sizeof From;
            const ssize_t N =
                recvfrom(FUdp, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&From), &Size);
            if (N < 0)
                break;
            if (!FEnabled())
                continue;
            const QString Name = ParseSyncAnnouncement(QByteArray(Buffer, N));
            const std::uint32_t Address = From.sin_addr.s_addr;
            // This computer receives its own broadcasts as well and knows them by its name,
            // compared without regard to case. PeerAllowed locks FMutex itself and so comes before
            // the guard below.
            if (Name.isEmpty() || Name.size() > MaxSyncNameLength ||
                Name.compare(FConfig.ComputerName, Qt::CaseInsensitive) == 0 ||
                !PeerAllowed(Address))
                continue;
            std::lock_guard Guard(FMutex);
            if (!FConfigured.empty())
                continue;
            // A name seen at another address moves there.
            auto Known =
                std::find_if(FDiscovered.begin(), FDiscovered.end(), [&](const TSyncPeer& P) {
                    return P.Name.compare(Name, Qt::CaseInsensitive) == 0;
                });
            if (Known != FDiscovered.end() && Known->Address == Address)
                continue;
            if (Known != FDiscovered.end())
                Known->Address = Address;
            else
                FDiscovered.push_back({Name, Address});
            // A computer new here, or at a new address, is asked at once
            // rather than at the next minute.
            FPullNow = true;
            FPullWanted.notify_all();
            std::sort(FDiscovered.begin(), FDiscovered.end(),
                      [](const TSyncPeer& A, const TSyncPeer& B) {
                          return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0;
                      });
        }
    }
}

// --- The puller ------------------------------------------------------------------

void TLanSync::Pull()
{
    // The first round comes after a second, or earlier when an announcement or PullNow asks for
    // it.
    auto Due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!Stopping()) {
        {
            std::unique_lock Guard(FMutex);
            FPullWanted.wait_until(Guard, Due, [this] { return Stopping() || FPullNow; });
            if (Stopping())
                break;
            if (!FPullNow && std::chrono::steady_clock::now() < Due)
                continue;
            // Cleared before the round starts, not after it, so that a request made during the
            // round brings another one.
            FPullNow = false;
        }
        // Set before the pulls, so the interval runs from start to start and their duration is not
        // added. A round skipped because sharing or storing is off also waits for the next
        // interval.
        Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(FConfig.IntervalMs);
        if (!FEnabled() || !FCanStore())
            continue;
        // A copy: the pulls can take long, and the announcer must be able to change the list
        // meanwhile.
        std::vector<TSyncPeer> Targets = Peers();
        bool Listed = false;
        {
            std::lock_guard Guard(FMutex);
            Listed = !FConfigured.empty();
        }
        const std::vector<TLocalNetwork> Own = LocalIPv4Networks();
        for (const TSyncPeer& Peer : Targets) {
            if (Stopping())
                break;
            // Never this computer, even when it is listed.
            if (std::any_of(Own.begin(), Own.end(),
                            [&](const TLocalNetwork& N) { return N.Address == Peer.Address; }))
                continue;
            PullFrom(Peer, Listed);
        }
    }
}

// Sends one request and collects one answer on a connection of its own. NoConnection means the
// peer was not reached, NoAnswer that the connection ended before a single byte came, and Failed
// covers the rest. PullFrom treats these differently, so they must not be merged; Payload is set
// only for Answered.
TLanSync::TExchange TLanSync::Exchange(std::uint32_t Address, const QByteArray& Request,
                                       QByteArray& Payload, QString& Problem)
{
    TFd Socket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (Socket.Get() < 0) {
        Problem = QStringLiteral("Socket error: %1").arg(errno);
        return TExchange::Failed;
    }
    const sockaddr_in To = Endpoint(Address, FPort);
    if (connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&To), sizeof To) != 0) {
        if (errno != EINPROGRESS) {
            Problem = QString::fromLocal8Bit(strerror(errno));
            return TExchange::NoConnection;
        }
        // A non-blocking connect ends when the socket becomes writable, whether it worked or not;
        // SO_ERROR tells which. If the wait itself gives up, Error is still 0 and the message
        // names the time-out.
        int Error = 0;
        socklen_t Size = sizeof Error;
        if (!WaitFor(Socket.Get(), POLLOUT, FWake, FConfig.TimeoutMs) ||
            getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Size) != 0 || Error != 0) {
            Problem = Error != 0
                          ? QString::fromLocal8Bit(strerror(Error))
                          : QStringLiteral("no connection within %1 ms").arg(FConfig.TimeoutMs);
            return TExchange::NoConnection;
        }
    }
    QElapsedTimer Clock;
    Clock.start();
    // Two limits apply: silence may last one TimeoutMs, the whole exchange AnswerTimeouts of them.
    // With 5000 ms, a peer that keeps sending has 150 seconds in all.
    const qint64 Deadline = qint64(FConfig.TimeoutMs) * AnswerTimeouts;
    if (!SendAll(Socket.Get(), Request, FWake, Clock, FConfig.TimeoutMs)) {
        Problem = QStringLiteral("the request could not be sent");
        return TExchange::Failed;
    }
    TSyncFrameReader Reader(MaxSyncAnswerLength);
    QByteArray Buffer(1 << 16, Qt::Uninitialized);
    while (!Reader.Complete()) {
        if (Clock.elapsed() > Deadline ||
            !WaitFor(Socket.Get(), POLLIN, FWake, FConfig.TimeoutMs)) {
            Problem = QStringLiteral("no answer within the time-out");
            return TExchange::Failed;
        }
        const ssize_t N = recv(Socket.Get(), Buffer.data(),
                               size_t(std::min<qsizetype>(Reader.Missing(), Buffer.size())), 0);
        if (N < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (N <= 0) {
            if (Reader.Received() == 0)
                return TExchange::NoAnswer;
            Problem = QStringLiteral("the answer ends after %1 bytes").arg(Reader.Received());
            return TExchange::Failed;
        }
        try {
            Reader.Add(Buffer.constData(), N);
        } catch (const ESyncFormatError& E) {
            Problem = E.Message();
            return TExchange::Failed;
        }
    }
    Payload = Reader.Payload();
    return TExchange::Answered;
}

// Asks one peer, at most twice. The second attempt is for the whole table, after the peer closed
// on a request for the last hours or its stored rows turned out not to match. Each attempt gives
// the observer its own report.
void TLanSync::PullFrom(const TSyncPeer& Peer, bool Listed)
{
    // Kept by address for as long as this object lives, and made on first use. A peer dropped from
    // the discovered list keeps its state, so when it returns to the same address the last hours
    // can be enough.
    TPeerState& State = FStates[Peer.Address];
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        TSyncPullReport Report;
        Report.Peer = Peer.Name;
        // Supports is -1 for a peer taken to know only the whole table, 1 once it has answered for
        // the last hours, and 0 while that is open. HaveAll says that the stored rows can be built
        // upon.
        const bool Recent = FConfig.Incremental && State.Supports >= 0 && State.HaveAll;
        // Goes back one hour before the latest one stored, as the counts of recent hours may still
        // have grown: with LastHour 475210 the rows from 475209 on are asked for and replaced. The
        // bound of 0 serves a peer without rows.
        const int FromHour = std::max(State.LastHour - 1, 0);
        Report.Incremental = Recent;
        QByteArray Payload;
        const TExchange Outcome = Exchange(
            Peer.Address, Recent ? SyncRequest(scRowsFrom, FromHour) : SyncRequest(scWholeTable),
            Payload, Report.Problem);
        bool Again = false;
        if (Outcome == TExchange::NoConnection && !Listed) {
            // Gone: asked again once it announces itself.
            std::lock_guard Guard(FMutex);
            std::erase_if(FDiscovered,
                          [&](const TSyncPeer& P) { return P.Address == Peer.Address; });
        } else if (Outcome == TExchange::NoAnswer) {
            // A peer that knows only the whole table closes on anything else.
            // One that closes on the whole table too is not answering at all
            // (its sharing off, say): it is asked for the last hours again
            // once it answers.
            if (Recent) {
                // The second attempt then asks for the whole table. If that is answered, -1 stays
                // and later rounds ask for the whole table at once; if it too meets a closed
                // connection, Supports goes back to 0 below.
                State.Supports = -1;
                Again = true;
            } else if (Attempt > 0) {
                State.Supports = 0;
            }
            Report.Problem = QStringLiteral("the peer closed without an answer");
        } else if (Outcome == TExchange::Answered) {
            Report.Bytes = Payload.size() + 4;
            try {
                if (Recent) {
                    State.Supports = 1;
                    Again = !StoreRecent(Payload, FromHour, State, Report);
                } else {
                    StoreWhole(Payload, Peer, Listed, State, Report);
                }
            } catch (const Exception& E) {
                Report.Problem = E.Message();
                Report.Ok = false;
                // What is stored can no longer be relied on as a base, so the next round asks for
                // the whole table.
                State.HaveAll = false;
            }
        }
        std::function<void(const TSyncPullReport&)> Observer;
        {
            // The observer is copied under the lock and called outside it, on the puller's thread,
            // so it can call PullNow or Peers without a deadlock.
            std::lock_guard Guard(FMutex);
            Observer = FObserver;
        }
        if (Observer)
            Observer(Report);
        if (!Again)
            break;
    }
}

bool TLanSync::StoreWhole(const QByteArray& Payload, const TSyncPeer& Peer, bool Listed,
                          TPeerState& State, TSyncPullReport& Report)
{
    // The whole table of a peer of years takes seconds to store: on a
    // connection of the puller's own, so the sampling, which takes the
    // resident's connection every second, never waits for it; only a write
    // of the resident's may wait the seconds in SQLite's busy time-out.
    if (!FPullDB)
        FPullDB = std::make_unique<TDiskDB>(FConfig.DBFile);
    TDiskDB& Store = *FPullDB;
    TDBLock Lock(Store);
    QElapsedTimer Held;
    Held.start();
    // The old rows are deleted and the new ones written in this one transaction, so an answer that
    // breaks off or is refused leaves the earlier copy in place.
    TTransaction Transaction(Store, true);
    TSyncOlder Sums;
    int LastHour = 0;
    QString Name;
    {
        // The block ends the writer before the commit: its prepared statements must not outlive
        // the transaction.
        TBulkUsageWriter Writer(Store);
        // The name has to come before the rows, because its callback deletes the computer's old
        // rows and each row is stored under that name. For a listed peer Peer.Name is only an
        // address, so there the name answered is accepted unless it is empty or this computer's
        // own.
        ReadSyncAnswer(
            Payload, false,
            [&](const QString& Answered) {
                // Only the computer that announced itself, and never this one.
                if (Answered.isEmpty() ||
                    Answered.compare(FConfig.ComputerName, Qt::CaseInsensitive) == 0 ||
                    (!Listed && Answered.compare(Peer.Name, Qt::CaseInsensitive) != 0))
                    throw ESyncFormatError(QStringLiteral("the answer names the computer \"%1\"")
                                               .arg(Answered.left(64)));
                Name = Answered;
                Store.BeginReplacePeer(Name);
            },
            [&](const TSyncRow& Row) {
                Writer.PutPeerUsage(Name, Row.UserName, Row.Day, Row.Hour, Row.DataIn, Row.DataOut,
                                    Row.Dialup);
                ++Sums.Rows;
                Sums.DataIn += Row.DataIn;
                Sums.DataOut += Row.DataOut;
                LastHour = std::max(LastHour, Row.Day * 24 + Row.Hour);
            });
    }
    // Puts the new rows into both summaries and sets the triggers again, which has to happen
    // before the commit.
    Store.EndReplacePeer(Name);
    Transaction.Commit();
    Report.LockMicroseconds = Held.nsecsElapsed() / 1000;
    Report.Peer = Name;
    Report.Rows = Sums.Rows;
    Report.Ok = true;
    // The state changes only after the commit. Sums and LastHour describe exactly the rows of this
    // answer and are what the next request for the last hours starts from.
    State.Name = Name;
    State.HaveAll = true;
    State.Stored = Sums;
    State.LastHour = LastHour;
    return true;
}

// Replaces the rows from FromHour on, once the peer's older rows are known to be unchanged. False
// means that nothing was written and the whole table is needed; a malformed answer throws instead.
// With so few rows to write, the shared connection FStore will do.
bool TLanSync::StoreRecent(const QByteArray& Payload, int FromHour, TPeerState& State,
                           TSyncPullReport& Report)
{
    // Read whole first: the sums of the older rows come after the rows.
    std::vector<TSyncRow> Rows;
    const TSyncAnswer Answer =
        ReadSyncAnswer(Payload, true, {}, [&](const TSyncRow& Row) { Rows.push_back(Row); });
    Report.Peer = Answer.ComputerName;
    // A row before FromHour would be added beside one that the wipe below leaves alone, and would
    // be counted twice in the sums.
    for (const TSyncRow& Row : Rows)
        if (Row.Day * 24 + Row.Hour < FromHour)
            throw ESyncFormatError(QStringLiteral("the answer has rows before the hour asked for"));
    if (Answer.ComputerName.compare(State.Name, Qt::CaseInsensitive) != 0) {
        // Another computer at this address: its whole table.
        State = TPeerState{};
        Report.Problem = QStringLiteral("another computer answers at this address");
        return false;
    }
    TDBLock Lock(FStore);
    QElapsedTimer Held;
    Held.start();
    TTransaction Transaction(FStore, true);
    // What is stored of the hours before FromHour must be what the peer has.
    TSyncOlder Recent;
    {
        // "+COMP_NAME": the day index, not the key, whose computer prefix
        // would walk every row of the peer.
        TQueryGuard Query(FStore, QStringLiteral("SELECT COUNT(*), COALESCE(SUM(DATA_IN), 0), "
                                                 "COALESCE(SUM(DATA_OUT), 0) FROM peer_usage "
                                                 "WHERE +COMP_NAME = :comp AND DAY >= :hour / 24 "
                                                 "AND DAY * 24 + HOUR >= :hour"));
        FStore.SetParamByNameAsString(QStringLiteral("comp"), State.Name);
        FStore.SetParamByNameAsInt(QStringLiteral("hour"), FromHour);
        if (FStore.Next()) {
            Recent.Rows = FStore.GetFieldAsInt64(0);
            Recent.DataIn = FStore.GetFieldAsInt64(1);
            Recent.DataOut = FStore.GetFieldAsInt64(2);
        }
    }
    // The older part is found by subtraction rather than by reading all the old rows: with 1000
    // rows stored and 3 of them from FromHour on, the peer must report 997 older rows, and its
    // byte sums must agree in the same way.
    const TSyncOlder Older{State.Stored.Rows - Recent.Rows, State.Stored.DataIn - Recent.DataIn,
                           State.Stored.DataOut - Recent.DataOut};
    if (!Answer.Older || !(*Answer.Older == Older)) {
        // Makes the second attempt in PullFrom ask for the whole table.
        State.HaveAll = false;
        Report.Problem = QStringLiteral("the peer's older rows changed");
        return false;
    }
    // Starts from the older part alone, since the recent rows are deleted next; adding the new
    // ones gives the totals of the copy as it will stand. If the 3 recent rows become 4, 997 grows
    // to 1001.
    TSyncOlder Stored = Older;
    {
        TBulkUsageWriter Writer(FStore);
        Writer.WipePeerFrom(State.Name, FromHour);
        for (const TSyncRow& Row : Rows) {
            Writer.PutPeerUsage(State.Name, Row.UserName, Row.Day, Row.Hour, Row.DataIn,
                                Row.DataOut, Row.Dialup);
            ++Stored.Rows;
            Stored.DataIn += Row.DataIn;
            Stored.DataOut += Row.DataOut;
            State.LastHour = std::max(State.LastHour, Row.Day * 24 + Row.Hour);
        }
    }
    Transaction.Commit();
    Report.LockMicroseconds = Held.nsecsElapsed() / 1000;
    Report.Rows = qint64(Rows.size());
    Report.Ok = true;
    // Taken over after the commit, so the remembered totals never run ahead of the database.
    State.Stored = Stored;
    return true;
}
