#pragma once

#include "measure/Adapters.h"
#include "measure/SNMPAuth.h"
#include "measure/WaitableThread.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>

// What the poller last read from the router: its cumulative counters, and
// whether they are the 64-bit ones (else they wrap at 2^32).
struct TRouterReading
{
    std::uint64_t In = 0;
    std::uint64_t Out = 0;
    bool Wide = false;
    std::uint64_t Sequence = 0; // grows with every reading; 0: none yet
};

// The thread that polls the router every RouterPollInterval milliseconds and
// keeps its last reading; the sampling loop reads it like an interface's
// counters while the router is the chosen source: over SNMP, or from an
// Internet gateway device's WAN counters over UPnP.
class TRouterComm final : public TWaitableThread
{
public:
    TRouterComm() = default;
    ~TRouterComm() override;

    // What to poll; a change takes effect at the next round.
    void SetRouterInfo(const TRouterInfo& Router, const TSNMPAuthInfo& Auth, int PollIntervalMs);
    void SetActive(bool Value) noexcept { FActive.store(Value); }
    bool Active() const noexcept { return FActive.load(); }

    // The last reading, or false when the last round failed (the router does
    // not answer, has no such interface...) or none has been made.
    bool Reading(TRouterReading& Reading) const;
    // Why the last round failed; empty after a good one.
    QString Problem() const;

protected:
    void run() override;

private:
    mutable std::mutex FLock; // guards everything below
    TRouterInfo FRouter;
    TSNMPAuthInfo FAuth;
    int FIntervalMs = 1000;
    std::uint64_t FConfigVersion = 0;
    TRouterReading FReading;
    bool FValid = false;
    QString FProblem;
    std::atomic<bool> FActive{false};
};
