#pragma once

#include "core/ConnectionStats.h"
#include "core/Exceptions.h"
#include "core/IPUtil.h"
#include "measure/HelperClient.h"
#include "measure/HelperShared.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class IClock;
class TDiskDB;

// The packet filter could not be switched on: "Driver operation error" and why.
class ENFDriverError final : public Exception
{
public:
    using Exception::Exception;
};

// The world bytes of one program since the last write, or since activation.
struct TAppItem
{
    std::uint64_t WorldIn = 0;
    std::uint64_t WorldOut = 0;
};

// The packet filter as the resident program sees it: the privileged helper
// counts every socket's traffic per program with eBPF, and blocks; this
// object reads its world counters, writes the programs' bytes into the
// application table, and asks it to block.
//
// It has a connection to the helper of its own, since blocking lasts as long
// as the connection that asked for it: a connection made anew (the helper
// restarted, or a request failed) is asked again. Everything but
// RefreshConnectionStats runs on one thread.
class TNFDriver final
{
public:
    // CanWrite tells whether this instance writes the usage database
    // (always, when not given).
    explicit TNFDriver(std::unique_ptr<THelperClient> Client, std::function<bool()> CanWrite = {},
                       const IClock* Clock = nullptr);
    ~TNFDriver();
    TNFDriver(const TNFDriver&) = delete;
    TNFDriver& operator=(const TNFDriver&) = delete;

    // True when the helper answers and counts per application; asks it again
    // at most every few seconds.
    bool IsInstalled();
    // Why the packet filter is not available (empty while IsInstalled is true).
    QString UnavailableReason() const { return FUnavailableReason; }

    bool Active() const noexcept { return FActive.load(); }
    // True: the helper must count per application; what its programs counted
    // so far is the baseline, and the ranges and a wanted block are sent.
    // Raises ENFDriverError when it cannot, and the filter stays inactive.
    // False: a block this connection asked for is lifted.
    void SetActive(bool Value);

    // The wanted state of the block; sent while active, and again after the
    // connection was made anew.
    bool Blocked() const noexcept { return FBlocked; }
    void SetBlocked(bool Value);
    // Why the last request to block (or to lift it) failed; empty after one
    // that went through.
    QString BlockProblem() const { return FBlockProblem; }
    // Asks for the block again when the connection was made anew since it
    // was sent (the helper stopped blocking for the old one); only while
    // active and blocking is wanted. ReadWorldCounters does the same.
    void KeepBlocked();
    // Active, and the helper counts with eBPF (so it can block): the quota's
    // blocker.
    bool CanBlock() const noexcept { return FActive && FEbpf; }

    // The ignore ranges; handed to the helper while active, only when they
    // changed. A refusal is kept for SetFilterProblem.
    void SetFilter(const TIPAddrPairList& Ranges);
    QString SetFilterProblem() const { return FRanges.Problem(); }

    // The helper's 64-bit world counters. False when there is nothing valid
    // to read: not active, the helper gone or not counting, and once after
    // it started anew (its counters began again: that reading is a new
    // baseline).
    bool ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out);
    // Why the last ReadWorldCounters gave false.
    QString ReadProblem() const { return FReadProblem; }

    // Adds what this user's programs counted since the last look to the
    // items not written yet, and writes those in one transaction under
    // UserName. Only while active and this instance writes the database.
    // A database failure raises and keeps the items for the next write; a
    // helper that cannot be asked adds nothing this time.
    void FlushAppUsage(TDiskDB& DB, const QString& UserName);
    // The items not written yet, by program path (empty: unknown).
    const std::map<QString, TAppItem>& PendingItems() const noexcept { return FPending; }

    // Copies the helper's per-connection counts into the program's tables
    // while active; may run on another thread than the rest.
    void RefreshConnectionStats(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp);

private:
    // What this user's programs counted since the helper's run began, by path.
    std::map<QString, TAppItem> OwnSums(const std::vector<HelperApi::TWireApp>& Apps) const;
    // Follows the helper's run and mode from State: a new run has counted
    // from zero and has the default ranges; a grown connection count means
    // the block must be asked for again.
    void Follow(const HelperApi::TAppState& State);
    void SendBlocked(bool Value);
    // Asks for the block again when it is wanted and the connection it was
    // asked on is gone; a refusal is asked again only on a new connection.
    void Reblock();
    // Takes the programs' bytes since the baseline into FPending.
    void Collect();
    void Write(TDiskDB& DB, const QString& UserName);

    std::unique_ptr<THelperClient> FClient;
    std::function<bool()> FCanWrite;
    const IClock& FClock;
    std::uint32_t FUid;
    std::atomic<bool> FActive{false}; // also read by the connections list's thread
    bool FEbpf = false;               // the last answer had the helper counting
    bool FBlocked = false;
    // The connection count at which the helper took the block; none while
    // it blocks nothing for this program. And the one it refused it on.
    std::optional<std::uint64_t> FBlockAt;
    std::optional<std::uint64_t> FRefusedAt;
    QString FBlockProblem;
    THelperRanges FRanges;
    std::optional<std::uint64_t> FGeneration;
    bool FNewRun = false;                  // the run changed since the world counters were read
    std::map<QString, TAppItem> FBaseline; // the helper's sums at the last look
    std::map<QString, TAppItem> FPending;  // counted, not written yet
    QString FUnavailableReason;
    QString FReadProblem;
    std::int64_t FLastProbeMs = 0;
    bool FInstalled = false;
};
