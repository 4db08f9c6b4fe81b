#pragma once

#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "helper/HelperProtocol.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <vector>

// A request to the privileged helper that failed: not running, no answer,
// refused, or an answer that does not parse.
class EHelperError final : public Exception
{
public:
    EHelperError(const QString& Message, bool Refused = false)
        : Exception(Message), FRefused(Refused)
    {
    }
    // The helper answered and said no (not permitted, bad request, failed).
    bool Refused() const noexcept { return FRefused; }
    // The helper refused for lack of rights.
    bool NotPermitted = false;

private:
    bool FRefused;
};

// Milliseconds of the monotonic clock, for the client's deadlines and waits.
std::int64_t MonotonicMs();

// The resident program's end of the helper's socket. One connection, made on
// the first request and again after any failure; every request waits at most
// a few seconds. Safe to call from several threads.
class THelperClient final
{
public:
    // The socket of the installed helper, or TALLBEX_HELPER_SOCKET when set.
    static QString DefaultSocketPath();

    explicit THelperClient(QString SocketPath = DefaultSocketPath(), int TimeoutMs = 2000);
    ~THelperClient();
    THelperClient(const THelperClient&) = delete;
    THelperClient& operator=(const THelperClient&) = delete;

    const QString& SocketPath() const noexcept { return FSocketPath; }

    HelperApi::TCaptureState GetState();
    std::vector<HelperApi::TWireInterface> GetInterfaces();
    std::vector<HelperApi::TWireConnection> GetConnections();
    HelperApi::TCaptureState SetFilter(const TIPAddrPairList& Ranges);
    HelperApi::TCaptureState SetCapture(const QString& Interface, bool TrackConnections);
    HelperApi::TAppState GetAppState();
    // Every program's bytes this user may read (root: every user's), all pages.
    std::vector<HelperApi::TWireApp> GetAppUsage();
    // Blocking lasts while this connection does: when it breaks (or the
    // program ends) the helper stops blocking for it, and Connects() has
    // grown by the time a later request made a new one.
    HelperApi::TAppState SetBlocked(bool Blocked);
    // How many connections were made so far.
    std::uint64_t Connects() const noexcept { return FConnects.load(); }

private:
    std::vector<std::uint8_t> Request(HelperApi::TMessage Type,
                                      const std::vector<std::uint8_t>& Payload);
    void Connect();
    void Disconnect();
    [[noreturn]] void Fail(const QString& Text);

    QString FSocketPath;
    int FTimeoutMs;
    std::mutex FLock; // one request at a time on the connection
    int FFd = -1;
    std::atomic<std::uint64_t> FConnects{0};
};
