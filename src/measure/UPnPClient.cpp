/*
 * Finds Internet gateways on the local network and reads their traffic counters. DiscoverGateways
 * multicasts an SSDP search, hands the datagrams to ParseSSDPAnswer and keeps what it accepts. A
 * caller then builds a TUPnPGateway from a device's description URL: the constructor fetches the
 * XML with curl, has ParseGatewayDescription pick the service, and keeps the control URL and
 * service type that Counters passes to miniupnpc. The Cancel flag may be raised from another
 * thread; it is polled during the search and the fetch, but Counters does not look at it.
 */
#include "measure/UPnPClient.h"

#include "core/Translation.h"
#include "reports/Curl.h"

#include <miniupnpc/upnpcommands.h>

#include <QElapsedTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds the wait as well as the list: DiscoverGateways stops listening once it holds this many,
// even when time is left.
constexpr std::size_t MaxGateways = 32;

// The library's error codes, returned in place of the counters, as unsigned.
bool IsCommandError(std::uint32_t Value)
{
    // The codes are negative, so as 32-bit unsigned values they lie at the very top of the range:
    // -1 becomes 4294967295. One comparison covers this code and those above it.
    return Value >= static_cast<std::uint32_t>(UPNPCOMMAND_MEM_ALLOC_ERROR);
}

// Closes the socket on every way out of DiscoverGateways; -1 means there is nothing to close.
struct TFd
{
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// MxSeconds is the longest a device may hold back its answer, which spreads the answers out. The
// empty line at the end closes the request.
QByteArray SearchFor(const char* Target, int MxSeconds)
{
    return QByteArrayLiteral("M-SEARCH * HTTP/1.1\r\n"
                             "HOST: 239.255.255.250:1900\r\n"
                             "MAN: \"ssdp:discover\"\r\n"
                             "MX: ") +
           QByteArray::number(MxSeconds) + QByteArrayLiteral("\r\nST: ") + Target +
           QByteArrayLiteral("\r\n\r\n");
}

// curl's write callback, called for each piece of the body. Returning fewer than Bytes makes curl
// abort with a write error, which FetchDescription raises as an exception. This keeps the limit
// even when the server announces no length for CURLOPT_MAXFILESIZE to check.
size_t Collect(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Into = static_cast<QByteArray*>(User);
    const size_t Bytes = Size * Count;
    if (Into->size() + static_cast<qsizetype>(Bytes) > MaxDescription)
        return 0; // too long: the transfer fails
    Into->append(Data, static_cast<qsizetype>(Bytes));
    return Bytes;
}

// curl's progress callback: a nonzero result aborts the transfer, so curl_easy_perform returns an
// error instead of running to its timeout.
int Cancelled(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(User)->load() ? 1 : 0;
}

} // namespace

std::vector<TUPnPDevice> DiscoverGateways(int DelayMs, const std::atomic<bool>* Cancel)
{
    std::vector<TUPnPDevice> Found;
    TFd Socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (Socket.Fd < 0)
        return Found;
    const unsigned char Ttl = 2;
    ::setsockopt(Socket.Fd, IPPROTO_IP, IP_MULTICAST_TTL, &Ttl, sizeof Ttl);
    sockaddr_in Group{};
    Group.sin_family = AF_INET;
    Group.sin_port = htons(1900);
    Group.sin_addr.s_addr = htonl(0xEFFFFFFAu); // 239.255.255.250
    // Whole seconds, kept from 1 to 5: the default 2000 ms of LanSearch gives 2, and 9000 ms gives
    // 5.
    const int Mx = std::clamp(DelayMs / 1000, 1, 5);
    for (const char* Target : {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                               "urn:schemas-upnp-org:device:InternetGatewayDevice:2"}) {
        const QByteArray Request = SearchFor(Target, Mx);
        ::sendto(Socket.Fd, Request.constData(), static_cast<std::size_t>(Request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&Group), sizeof Group);
    }
    QElapsedTimer Waited;
    Waited.start();
    char Buffer[MaxSSDPAnswer + 1];
    while (Found.size() < MaxGateways) {
        const qint64 Left = DelayMs - Waited.elapsed();
        if (Left <= 0 || (Cancel && Cancel->load()))
            break;
        pollfd P{Socket.Fd, POLLIN, 0};
        // Waits in slices of at most 100 ms so that a raised Cancel is noticed soon; an empty
        // slice goes round to check the time again.
        const int Ready = ::poll(&P, 1, static_cast<int>(std::min<qint64>(Left, 100)));
        if (Ready < 0)
            break;
        if (Ready == 0)
            continue;
        sockaddr_in From{};
        socklen_t FromLength = sizeof From;
        // MSG_TRUNC makes Got the datagram's full length even when the buffer held less. An
        // oversized one therefore shows as Got > MaxSSDPAnswer and is dropped, and the view below
        // never reaches past Buffer.
        const ssize_t Got = ::recvfrom(Socket.Fd, Buffer, sizeof Buffer, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&From), &FromLength);
        if (Got < 0 || Got > MaxSSDPAnswer || From.sin_family != AF_INET)
            continue; // unreadable, or longer than any answer should be
        const auto Answer = ParseSSDPAnswer(QByteArrayView(Buffer, Got), From.sin_addr.s_addr);
        if (!Answer)
            continue;
        // A device may answer both searches, so the UDN decides, without regard to case; the first
        // answer's URL and address are kept.
        const bool Known = std::any_of(Found.begin(), Found.end(), [&](const TUPnPDevice& D) {
            return D.Udn.compare(Answer->Udn, Qt::CaseInsensitive) == 0;
        });
        if (!Known)
            Found.push_back({Answer->Udn, Answer->Location, From.sin_addr.s_addr});
    }
    return Found;
}

QByteArray FetchDescription(const QString& Url, int TimeoutMs, const std::atomic<bool>* Cancel)
{
    InitCurl();
    const std::unique_ptr<CURL, TCurlCleanup> Handle(curl_easy_init());
    if (!Handle)
        throw EParameterProblem(Tr("The gateway's description at %1 cannot be read").arg(Url));
    QByteArray Body;
    const QByteArray Address = Url.toUtf8();
    CURL* H = Handle.get();
    curl_easy_setopt(H, CURLOPT_URL, Address.constData());
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect could lead away from the host that was checked. Left unfollowed, it ends with a
    // status other than 200 and is raised as an error.
    curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(H, CURLOPT_NOPROXY, "*"); // a LAN device, never through a proxy
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
    // The listener calls this on its own thread, where curl must not use signals for its timeouts.
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(H, CURLOPT_MAXFILESIZE, static_cast<long>(MaxDescription));
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Body);
    if (Cancel) {
        curl_easy_setopt(H, CURLOPT_XFERINFOFUNCTION, Cancelled);
        curl_easy_setopt(H, CURLOPT_XFERINFODATA, Cancel);
        // curl calls the progress function only while NOPROGRESS is off.
        curl_easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode Code = curl_easy_perform(H);
    long Status = 0;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    if (Code != CURLE_OK || Status != 200)
        throw EParameterProblem(
            Tr("The gateway's description at %1 cannot be read: %2")
                .arg(Url, Code != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(Code))
                                           : QStringLiteral("HTTP %1").arg(Status)));
    return Body;
}

TUPnPGateway::TUPnPGateway(const QString& DescUrl, const std::atomic<bool>* Cancel)
{
    const auto Description =
        ParseGatewayDescription(FetchDescription(DescUrl, 3000, Cancel), DescUrl);
    if (!Description)
        throw EParameterProblem(
            Tr("The gateway at %1 has no WAN interface counters a gateway may give").arg(DescUrl));
    FDescription = *Description;
    // Kept as UTF-8 members because miniupnpc takes C strings, which Counters points into on each
    // call.
    FControlUrl = FDescription.ControlUrl.toUtf8();
    FServiceType = FDescription.ServiceType.toUtf8();
}

TUPnPGateway::~TUPnPGateway() = default;

// Blocks on two requests, one after the other, so the two values are not of exactly the same
// moment. Both must succeed: one good value alone is not returned.
std::optional<TRouterCounters> TUPnPGateway::Counters()
{
    // The library returns these as unsigned long long where it is built as
    // C99, as unsigned int here: the low 32 bits, which is all a version 1
    // gateway's ui4 counter has.
    const auto In = static_cast<std::uint32_t>(
        UPNP_GetTotalBytesReceived(FControlUrl.constData(), FServiceType.constData()));
    const auto Out = static_cast<std::uint32_t>(
        UPNP_GetTotalBytesSent(FControlUrl.constData(), FServiceType.constData()));
    if (IsCommandError(In) || IsCommandError(Out))
        return std::nullopt;
    return TRouterCounters{In, Out, false};
}
