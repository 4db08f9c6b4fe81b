#pragma once

#include "core/ConnectionStats.h"
#include "core/IPUtil.h"
#include "measure/HelperClient.h"
#include "measure/HelperShared.h"

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// One capture interface of the helper, as the interface list offers it.
struct TWinPCapIf
{
    QString Desc; // the cleaned description
    QString Name; // "rpcap://" + the device name: the entry's identifier
    TIPAddr Addr; // the first IPv4 address, else the last IPv6 one, else zero
};

inline constexpr const char* CapturePrefix = "rpcap://";

// The raised error of StartCapture, with the helper's text.
class ECaptureError final : public Exception
{
public:
    using Exception::Exception;
};

// The packet capture as the resident program sees it: the privileged helper
// captures, this object asks it for the interfaces and the world counters
// and tells it what to capture and which ranges are local. Without the helper
// nothing is offered and UnavailableReason says why.
class TWinPCap final
{
public:
    explicit TWinPCap(std::unique_ptr<THelperClient> Client);
    ~TWinPCap();
    TWinPCap(const TWinPCap&) = delete;
    TWinPCap& operator=(const TWinPCap&) = delete;

    // True when the helper answers; asks it again at most every few seconds.
    bool IsInstalled();
    // Why capture is not available (empty while IsInstalled is true).
    QString UnavailableReason() const { return FUnavailableReason; }

    // Refreshes IfList from the helper; an unreachable helper empties it.
    void GetIfList();
    const QList<TWinPCapIf>& IfList() const noexcept { return FIfList; }
    int IfIndex() const noexcept { return FIfIndex; }
    void SetIfIndex(int Index) noexcept { FIfIndex = Index; }
    // The position of the interface whose Name is Name, or -1.
    int IndexOf(const QString& Name) const;

    // Hands the ignore ranges to the helper when they differ from what it was
    // last given. A refusal (this user may not change them) is kept for
    // SetFilterProblem and otherwise ignored: the helper keeps its ranges.
    void SetFilter(const TIPAddrPairList& Ranges);
    QString SetFilterProblem() const { return FRanges.Problem(); }

    // Asks the helper to capture on the interface at IfIndex. Raises
    // ECaptureError when it cannot; the capture is then inactive. A user who
    // may not change the capture may still read one that already runs there.
    void StartCapture();
    // This program no longer reads the capture; the helper is told to stop
    // only when this program started it.
    void StopCapture();
    bool Active() const noexcept { return FActive.load(); }
    void SetTrackConnections(bool Value) noexcept { FTrackConnections = Value; }

    // The helper's 64-bit world counters of the interface this program
    // captures on. False when there is nothing to read: not active, no
    // helper, the helper captures elsewhere or its loop has ended, and once
    // after the helper started anew (its counters began again).
    bool ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out);
    // Why the last ReadWorldCounters gave false.
    QString ReadProblem() const { return FReadProblem; }

    // Copies the helper's per-connection counts into the program's tables;
    // may run on another thread than the rest.
    void RefreshConnectionStats(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp);

    // Waits up to TimeOutSec seconds for an installed helper to answer (the
    // program may start before the helper's service at boot). Returns at
    // once when no helper service is installed.
    static void WaitFor(unsigned TimeOutSec, THelperClient& Client);

private:
    void TryRestart();

    std::unique_ptr<THelperClient> FClient;
    QList<TWinPCapIf> FIfList;
    int FIfIndex = -1;
    std::atomic<bool> FActive{false}; // also read by the connections list's thread
    bool FStartedHere = false;
    bool FTrackConnections = false;
    QString FDevice; // the device captured on, without the prefix
    THelperRanges FRanges;
    QString FUnavailableReason;
    QString FReadProblem;
    std::int64_t FLastProbeMs = 0;
    std::int64_t FLastRestartMs = 0;
    bool FInstalled = false;
    std::optional<std::uint64_t> FGeneration;
};

// The helper's unit file, when installed (systemd).
QString HelperUnitPath();
