#pragma once

// A stand-in for the privileged helper on a Unix socket of the test's own:
// it answers the per-application requests from what the test put in Data and
// remembers what it was asked. Served by a thread of its own, one poll loop,
// the way the helper serves its clients.

#include "helper/HelperProtocol.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TFakeHelper final
{
public:
    struct TData
    {
        HelperApi::TAppState State; // answered to GetAppState and SetBlocked
        std::vector<HelperApi::TWireApp> Apps;
        bool RefuseBlocking = false; // as for a user outside the group
        // What was asked: SetBlocked's value with the number of the
        // connection (1 for the first) it came on, and the SetFilter requests.
        std::vector<std::pair<int, bool>> BlockRequests;
        int FilterRequests = 0;
    };

    explicit TFakeHelper(QString SocketPath);
    ~TFakeHelper();
    TFakeHelper(const TFakeHelper&) = delete;
    TFakeHelper& operator=(const TFakeHelper&) = delete;

    const QString& SocketPath() const { return FPath; }

    // Reads or changes the data under the lock the serving thread takes.
    template <class F> auto With(F&& Function)
    {
        std::lock_guard Guard(FLock);
        return Function(FData);
    }
    // Ends every conversation, as a helper that restarts does; returns when
    // they are closed.
    void DropConnections();

private:
    struct TClient;
    void Run();
    std::vector<std::uint8_t> Answer(std::uint16_t Type, const std::vector<std::uint8_t>& Payload,
                                     int Connection);

    QString FPath;
    int FListen = -1;
    int FWake[2] = {-1, -1};
    std::mutex FLock;
    std::condition_variable FDropped;
    TData FData;
    bool FDrop = false;
    bool FStop = false;
    int FConnections = 0;
    std::thread FThread;
};
