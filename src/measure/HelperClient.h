#pragma once

#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "helper/HelperProtocol.h"

#include <QString>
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
};
