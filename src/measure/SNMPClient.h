#pragma once

#include "measure/SNMPAuth.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// One row of the router's interface table.
struct TRouterIf
{
    std::uint32_t Index = 0; // ifIndex
    QString Descr;           // ifDescr
};

// An interface's cumulative counters as the agent gives them: the 64-bit
// ifHCInOctets and ifHCOutOctets where it has them, else the 32-bit
// ifInOctets and ifOutOctets (Wide false: they wrap at 2^32).
struct TRouterCounters
{
    std::uint64_t In = 0;
    std::uint64_t Out = 0;
    bool Wide = false;
};

// A session with the router's SNMP agent (net-snmp's single-session API, so
// sessions on several threads do not meet). Host is an address, optionally
// with ":port". Every request waits at most TimeoutMs, Retries times more.
// Raises ESNMPException with the reason when the session cannot be made
// (triple-DES privacy, which net-snmp does not have, among them) and when a
// request fails.
class TSNMPSession final
{
public:
    TSNMPSession(const QString& Host, const TSNMPAuthInfo& Auth, int TimeoutMs = 1000,
                 int Retries = 0);
    ~TSNMPSession();
    TSNMPSession(const TSNMPSession&) = delete;
    TSNMPSession& operator=(const TSNMPSession&) = delete;

    // The interface table's descriptions, by a walk of ifDescr whose
    // identifiers must increase.
    std::vector<TRouterIf> Interfaces();
    // The counters of the interface described as IfName (exactly; the last
    // such row), or nothing when there is none. The row is looked up once and
    // again whenever its counters cannot be read.
    std::optional<TRouterCounters> Counters(const QString& IfName);

    // An agent that never ends its table, walks it in a circle or answers
    // slowly costs a bounded number of requests and time: past these the
    // walk fails with the reason.
    static constexpr std::size_t MaxRows = 4096;
    static constexpr qint64 MaxWalkMs = 15000;
    static constexpr std::size_t MaxDescrLength = 255;

private:
    void OnlyFromAgent(const QString& Host);
    std::optional<TRouterCounters> Read(std::uint32_t Index);

    void* FHandle = nullptr;
    bool FVersion1 = false;
    QString FIfName;
    std::optional<std::uint32_t> FIndex;
};

// The interface descriptions of the router at Host (the dialog's list).
QStringList ListRouterInterfaces(const QString& Host, const TSNMPAuthInfo& Auth);
