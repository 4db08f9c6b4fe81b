#pragma once

#include <QObject>
#include "measure/UPnPClient.h"

#include <QString>
#include <functional>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A gateway the search found, as the router dialog and the interface list
// show it.
struct TGatewayInfo
{
    QString Udn;          // its unique device name
    QString FriendlyName; // as its description gives it; the UDN when it gives none
    QString ServiceId;    // its WANCommonInterfaceConfig service's identifier
    QString DescUrl;      // its root description
};

// The Internet gateway devices of the LAN, kept up to date by a search on a
// thread of its own: at once, then every SearchIntervalMs, and whenever
// SearchNow is called. A device enters the list once its description reads;
// one that no longer answers two searches in a row leaves it. Each change of
// the list is reported by DevicesChanged, on the thread that owns the object.
class TUPnPListener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUPnPListener)

public:
    // How a search is made and a new device read; the LAN's by default.
    struct TSearch
    {
        std::function<std::vector<TUPnPDevice>(const std::atomic<bool>& Cancel)> Discover;
        // The device's entry, or nothing when it gives no WAN counters.
        std::function<std::optional<TGatewayInfo>(const TUPnPDevice&,
                                                  const std::atomic<bool>& Cancel)>
            Read;
    };
    static TSearch LanSearch(int SearchDelayMs = 2000);

    explicit TUPnPListener(TSearch Search = LanSearch(), int SearchIntervalMs = 60000);
    ~TUPnPListener() override;

    std::vector<TGatewayInfo> DeviceList() const;
    // True once the first search has ended.
    bool Searched() const;
    // The friendly name of the device of that UDN, or the UDN itself when it
    // is not listed.
    QString GetFriendlyNameFromUDN(const QString& Udn) const;
    // Searches again now (the router dialog does so when it opens). Returns a
    // ticket: Served tells when a search begun after this call has ended.
    std::uint64_t SearchNow();
    bool Served(std::uint64_t Ticket) const;

Q_SIGNALS:
    void DevicesChanged();

private:
    void Run();

    const TSearch FSearch;
    const int FIntervalMs;
    mutable std::mutex FLock; // guards all below
    std::condition_variable FWake;
    bool FStop = false;
    std::uint64_t FAsked = 0;  // searches asked for by SearchNow
    std::uint64_t FServed = 0; // of those, answered by a search begun after them
    bool FSearched = false;
    struct TEntry
    {
        TGatewayInfo Info;
        int Missed = 0; // searches in a row it did not answer
    };
    std::vector<TEntry> FDevices;
    std::atomic<bool> FCancel{false}; // ends a search or a read under way
    std::thread FThread; // last: started when the rest is ready
};

// The program's listener, made on first use (for a configured UPnP router, or
// when the router dialog opens) and kept until the application object goes;
// none without one.
TUPnPListener* GetUPnPListener();
// Whether it has been made (asking does not make it).
bool GatewaySearchStarted();
