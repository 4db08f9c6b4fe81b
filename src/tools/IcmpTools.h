#pragma once

#include "platform/IcmpEcho.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// The workers of the ping and traceroute windows, free of windows: each
// hands its rows to a callback (the window's, which shows them on its own
// thread and returns once shown) and ends with one of these codes.
enum TToolExit : int
{
    teFinished = 0,
    teNotResolved = 1,
    teStopped = 2,
    teNoSocket = 3,
};

// The row images.
enum TToolImage : int
{
    tiComplete = 0,
    tiReply = 1,
    tiFailure = 3,
};

struct TPingRow
{
    int Counter = 0;
    QString Address;                            // the answering node, or the failure's text
    std::optional<std::uint32_t> RoundTripTime; // milliseconds
    std::optional<int> Ttl;                     // the reply's own time to live
    int Image = tiReply;
};

struct TTraceRow
{
    std::optional<int> Hop;
    std::optional<std::uint32_t> RoundTripTime;
    QString Address; // the router, the failure's text or "Trace complete"
    QString HostName;
    int Image = tiReply;
};

struct TIcmpToolOptions
{
    TIcmpSocketKind SocketKind = skAny;
    int MaxTtl = 255; // traceroute
    int PingTtl = IcmpDefaultTtl;
};

// The first IPv4 address of a host name or dotted address.
std::optional<std::uint32_t> ResolveIPv4(const QString& Host);

// Count echo requests to Host, each waiting TimeoutMs; checks Stop before
// each. SocketError receives why no socket could be opened (teNoSocket).
TToolExit RunPing(const QString& Host, int Count, int TimeoutMs, const std::atomic<bool>& Stop,
                  const std::function<void(const TPingRow&)>& Row,
                  const TIcmpToolOptions& Options = TIcmpToolOptions(),
                  QString* SocketError = nullptr);

// Echo requests with TTL 1, 2, ... until the target answers (then the
// "Trace complete" row) or MaxTtl passes.
TToolExit RunTraceRoute(const QString& Host, int TimeoutMs, bool ResolveNames,
                        const std::atomic<bool>& Stop,
                        const std::function<void(const TTraceRow&)>& Row,
                        const TIcmpToolOptions& Options = TIcmpToolOptions(),
                        QString* SocketError = nullptr);

// The recently used hosts after Host was used: Host first (not repeated), at
// most 10.
QStringList AddRecentHost(const QStringList& Hosts, const QString& Host);
