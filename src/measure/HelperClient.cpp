/*
 * Talks to the helper over a local stream socket, one framed request and one framed answer at a
 * time. The public calls encode their arguments, pass them to Request and decode the payload it
 * returns. Request holds the lock, connects if needed, then sends and receives against one
 * deadline. Broken transport or framing goes through Fail, which closes the socket so that the
 * next request connects anew, while a refusal leaves the connection open.
 */
#include "measure/HelperClient.h"

#include "helper/WireConvert.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

using namespace HelperApi;

std::int64_t MonotonicMs()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return static_cast<std::int64_t>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

namespace {

// The rest of a deadline for poll, at least 0.
int Remaining(std::int64_t Deadline)
{
    // With a deadline of 5000, a clock at 4200 gives 800 and one at 5300 gives 0. The floor
    // matters because poll takes a negative timeout as waiting without limit.
    const std::int64_t Left = Deadline - MonotonicMs();
    return Left <= 0 ? 0 : static_cast<int>(Left);
}

} // namespace

QString THelperClient::DefaultSocketPath()
{
    // A variable that is set but empty counts as unset.
    const QByteArray Env = qgetenv("TALLBEX_HELPER_SOCKET");
    return Env.isEmpty() ? QString::fromLatin1(HelperApi::DefaultSocketPath)
                         : QString::fromLocal8Bit(Env);
}

THelperClient::THelperClient(QString SocketPath, int TimeoutMs)
    : FSocketPath(std::move(SocketPath)), FTimeoutMs(TimeoutMs)
{
}

THelperClient::~THelperClient()
{
    Disconnect();
}

void THelperClient::Disconnect()
{
    if (FFd >= 0)
        close(FFd);
    // The -1 is what Connect tests, and it makes a second Disconnect harmless.
    FFd = -1;
}

// Closing before throwing keeps a late answer to this request from being read as the answer to the
// next one. Callers build Text from errno before the call, so the close cannot change the reported
// error.
void THelperClient::Fail(const QString& Text)
{
    Disconnect();
    throw EHelperError(Text);
}

void THelperClient::Connect()
{
    if (FFd >= 0)
        return;
    const QByteArray Path = FSocketPath.toLocal8Bit();
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes
    // fit and 108 are rejected. The copy below relies on this for its extra byte.
    if (Path.isEmpty() || static_cast<std::size_t>(Path.size()) >= sizeof Address.sun_path)
        Fail(QStringLiteral("the helper's socket path is not usable: %1").arg(FSocketPath));
    std::memcpy(Address.sun_path, Path.constData(), static_cast<std::size_t>(Path.size()) + 1);
    // Non-blocking, so that waiting happens in poll, where the deadline applies. Close-on-exec
    // keeps a started program from inheriting the descriptor and holding the connection open after
    // this end has closed it.
    FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FFd < 0)
        Fail(QStringLiteral("no socket for the helper: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    // A local stream socket connects at once or fails at once (EAGAIN: the
    // helper's queue is full, which is as good as no answer).
    if (connect(FFd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        const int Error = errno;
        if (Error == ENOENT || Error == ECONNREFUSED)
            Fail(QStringLiteral("the helper tallbex-helper is not running (nothing listens at %1)")
                     .arg(FSocketPath));
        Fail(QStringLiteral("the helper at %1 cannot be reached: %2")
                 .arg(FSocketPath, QString::fromLocal8Bit(strerror(Error))));
    }
    // Counted only once connected, so a caller that sees the same number before and after a
    // request knows that no new connection was made in between.
    ++FConnects;
}

std::vector<std::uint8_t> THelperClient::Request(TMessage Type,
                                                 const std::vector<std::uint8_t>& Payload)
{
    std::lock_guard Guard(FLock);
    Connect();
    // One budget covers sending and receiving: with 2000 ms, a send that takes 500 leaves 1500 for
    // the answer.
    const std::int64_t Deadline = MonotonicMs() + FTimeoutMs;
    const std::vector<std::uint8_t> Out = Frame(Type, Payload);
    std::size_t Sent = 0;
    while (Sent < Out.size()) {
        // The kernel may take only part of the frame, so Sent marks where to go on. MSG_NOSIGNAL
        // turns a closed peer into an EPIPE error instead of a SIGPIPE, which would by default end
        // the program.
        const ssize_t N = send(FFd, Out.data() + Sent, Out.size() - Sent, MSG_NOSIGNAL);
        if (N >= 0) {
            Sent += static_cast<std::size_t>(N);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail(QStringLiteral("the helper went away: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        pollfd P{FFd, POLLOUT, 0};
        if (poll(&P, 1, Remaining(Deadline)) <= 0)
            Fail(QStringLiteral("the helper does not answer"));
    }

    TFrameReader Reader;
    THeader Header;
    std::vector<std::uint8_t> Reply;
    std::uint8_t Buffer[65536];
    // An answer may arrive in several pieces; each is fed to the reader until it yields a whole
    // message.
    while (!Reader.Next(Header, Reply)) {
        if (!Reader.Broken().empty())
            Fail(QStringLiteral("the helper's answer is malformed: %1")
                     .arg(QString::fromStdString(Reader.Broken())));
        pollfd P{FFd, POLLIN, 0};
        const int Ready = poll(&P, 1, Remaining(Deadline));
        if (Ready < 0 && errno == EINTR)
            continue;
        if (Ready <= 0)
            Fail(QStringLiteral("the helper does not answer"));
        const ssize_t N = recv(FFd, Buffer, sizeof Buffer, 0);
        if (N == 0)
            Fail(QStringLiteral("the helper closed the connection"));
        if (N < 0) {
            // Nothing to read after all: poll again with what is left of the deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            Fail(QStringLiteral("the helper went away: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        Reader.Feed(Buffer, static_cast<std::size_t>(N));
    }
    // One request, one answer: anything after it means the stream is out of step.
    if (Reader.Buffered() != 0)
        Fail(QStringLiteral("the helper's answer is out of step"));
    if (Header.Type == static_cast<std::uint16_t>(TMessage::Error)) {
        const auto Error = DecodeError(Reply);
        if (!Error)
            Fail(QStringLiteral("the helper's answer is malformed"));
        // Thrown directly, not through Fail: a refusal is a complete answer, so the stream is
        // still in step and the connection, with any blocking tied to it, stays.
        EHelperError E(QStringLiteral("the helper refused: %1")
                           .arg(QString::fromUtf8(Error->Text.data(),
                                                  static_cast<qsizetype>(Error->Text.size()))),
                       true);
        E.NotPermitted = Error->Code == TErrorCode::NotPermitted;
        throw E;
    }
    if (Header.Type != ReplyType(Type))
        Fail(QStringLiteral("the helper answered another question"));
    return Reply;
}

namespace {

// Unwraps a decoder's result, turning an empty one into an error. The connection stays open, since
// Request has already taken the whole frame off it.
template <class T> T Decoded(std::optional<T>&& Value)
{
    if (!Value)
        throw EHelperError(QStringLiteral("the helper's answer is malformed"));
    return std::move(*Value);
}

} // namespace

TCaptureState THelperClient::GetState()
{
    return Decoded(DecodeState(Request(TMessage::GetState, {})));
}

std::vector<TWireInterface> THelperClient::GetInterfaces()
{
    return Decoded(DecodeInterfaces(Request(TMessage::GetInterfaces, {})));
}

std::vector<TWireConnection> THelperClient::GetConnections()
{
    return Decoded(DecodeConnections(Request(TMessage::GetConnections, {})));
}

TCaptureState THelperClient::SetFilter(const TIPAddrPairList& Ranges)
{
    std::vector<TWireRange> Wire;
    for (const TIPAddrPair& Pair : Ranges) {
        // Only what the helper accepts: one family, the low end first.
        if (Pair.FLo.Ver != Pair.FHi.Ver || !IsValidPair(Pair))
            continue;
        Wire.push_back({ToWire(Pair.FLo), ToWire(Pair.FHi)});
    }
    return Decoded(DecodeState(Request(TMessage::SetFilter, EncodeRanges(Wire))));
}

TCaptureState THelperClient::SetCapture(const QString& Interface, bool TrackConnections)
{
    const TSetCapture Set{Interface.toStdString(), TrackConnections};
    return Decoded(DecodeState(Request(TMessage::SetCapture, EncodeSetCapture(Set))));
}

TAppState THelperClient::GetAppState()
{
    return Decoded(DecodeAppState(Request(TMessage::GetAppState, {})));
}

// Each page is a request of its own, so the lock is free between pages and a reconnect can fall
// among them; a caller that needs all pages from one connection compares Connects() before and
// after.
std::vector<TWireApp> THelperClient::GetAppUsage()
{
    std::vector<TWireApp> All;
    std::uint32_t Start = 0;
    // The list only grows; a page ends short of MaxPayload, so a few pages
    // bring the whole of it. A helper that keeps saying More without moving
    // on is out of step.
    for (int Page = 0; Page < 4096; ++Page) {
        TAppUsagePage Got =
            Decoded(DecodeAppUsage(Request(TMessage::GetAppUsage, EncodeU32(Start))));
        std::move(Got.Apps.begin(), Got.Apps.end(), std::back_inserter(All));
        if (!Got.More)
            return All;
        // Next must move forward: a page asked for at 200 that names 200 again would repeat
        // forever. Leaving the loop ends in Fail, so a partial list is never returned.
        if (Got.Next <= Start)
            break;
        Start = Got.Next;
    }
    Fail(QStringLiteral("the helper's list of programs does not end"));
}

TAppState THelperClient::SetBlocked(bool Blocked)
{
    return Decoded(DecodeAppState(Request(TMessage::SetBlocked, EncodeBool(Blocked))));
}
