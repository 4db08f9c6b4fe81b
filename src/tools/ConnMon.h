#pragma once

#include "measure/WaitableThread.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TDiskDB;
class IClock;

// The connection monitor: a few well-known hosts pinged at a steady pace;
// when all of them have failed for the time-out an "offline" event ("E") goes
// into the usage database, when one has answered again for as long an
// "online" event ("S").

enum THostItemStatus : int
{
    hsNone = 0,
    hsSuccess = 1,
    hsError = 2,
};

struct TConnMonHostItem
{
    QString HostName;
    std::uint32_t IPAddr = 0; // IPv4, network byte order; 0 until resolved
    std::uint32_t RTT = 0;    // milliseconds after a reply, the status after a failure
    THostItemStatus Status = hsNone;
    QDateTime Changed; // the last change of Status
    // Whole seconds since the last change.
    std::int64_t Duration(const QDateTime& Now) const { return Changed.secsTo(Now); }
};

// What one echo pass found for a host: a status code of the ICMP layer and
// the round-trip time.
struct TEchoOutcome
{
    std::uint32_t Status = 0;
    std::uint32_t RoundTripTime = 0;
};
// One echo to each address at once, each waiting at most 1000 ms.
using TEchoPass = std::function<std::vector<TEchoOutcome>(const std::vector<std::uint32_t>&)>;
std::vector<TEchoOutcome> SendEchoToAddresses(const std::vector<std::uint32_t>& Addresses);
// Host name -> first IPv4 address; 0 when it cannot be resolved.
using THostResolver = std::function<std::uint32_t(const QString&)>;
std::uint32_t ResolveHostIPv4(const QString& Host);

class TConnMonHostList
{
public:
    explicit TConnMonHostList(const IClock& Clock, TEchoPass Pass = SendEchoToAddresses,
                              THostResolver Resolver = ResolveHostIPv4);

    // OptionValues.ConnMonHosts, ConnMonTimeOut, ConnMonRetries, ConnMonEnabled.
    void LoadFromOptions();
    void SaveToOptions() const;

    // A leading "http://" (any case) is dropped.
    void AddHostName(const QString& Name);
    void Delete(int Index);
    int Count() const;
    std::vector<TConnMonHostItem> Snapshot() const;

    // Resolves every host again; the names are looked up without the lock,
    // and a host that cannot be resolved keeps its address.
    void UpdateIPInfo();
    // One echo pass over all hosts under the lock.
    void SendEchos();

    std::atomic<std::uint32_t> TimeOut{60}; // seconds
    std::atomic<std::uint32_t> Retries{2};
    std::atomic<bool> Enabled{false};

private:
    friend class TConnMonitor;
    mutable std::mutex FLock;
    std::vector<TConnMonHostItem> FItems;
    const IClock& FClock;
    TEchoPass FPass;
    THostResolver FResolver;
};

// The rules of one enabled second: renewal of the addresses, the pass every
// TimeOut div Retries seconds (at least 1), the offline and online events.
class TConnMonitor
{
public:
    using TRecord = std::function<void(char Type)>;
    TConnMonitor(TConnMonHostList& List, const IClock& Clock, TRecord Record);

    void Step();
    THostItemStatus LastStatus() const { return FLastStatus; }
    std::uint32_t TickCount() const { return FTickCount; }

private:
    TConnMonHostList& FList;
    const IClock& FClock;
    TRecord FRecord;
    std::uint32_t FTickCount = 0;
    std::uint32_t FLastRenew = 0;
    THostItemStatus FLastStatus = hsNone;
};

// The thread that runs the monitor every second while it is enabled.
class TConnMonThread final : public TWaitableThread
{
public:
    TConnMonThread(TConnMonHostList& List, const IClock& Clock, TConnMonitor::TRecord Record);
    ~TConnMonThread() override;

protected:
    void run() override;

private:
    TConnMonHostList& FList;
    TConnMonitor FMonitor;
};

// The event row, under the database's lock.
void RecordConnMonEvent(TDiskDB& DB, char Type, const QDateTime& When);
// The log, newest first: "short date short time Offline|Online".
QStringList ConnMonLog(TDiskDB& DB);
int ConnMonEventCount(TDiskDB& DB);
void ClearConnMonLog(TDiskDB& DB);
