#pragma once

#include "core/ConnectionStats.h"
#include "core/IPUtil.h"
#include "measure/HelperClient.h"

#include <QString>
#include <optional>

// The ignore ranges as one connection hands them to the helper, which judges
// local and world traffic by one set for the capture and the per-application
// accounting alike. They are sent only when they differ from what this
// connection gave last, and again whenever the helper started anew (it then
// has its default ranges).
class THelperRanges final
{
public:
    // Keeps Ranges as the wanted ones and sends them through Client unless
    // they were the last sent. A refusal (this user may not change them) is
    // kept for Problem() and otherwise ignored: the helper keeps its ranges,
    // and they are tried again at the next change or Resend.
    void Set(THelperClient& Client, const TIPAddrPairList& Ranges);
    // Keeps Ranges for the next Set or Resend without sending them.
    void Want(const TIPAddrPairList& Ranges) { FWanted = Ranges; }
    // Sends the wanted ranges again, changed or not; nothing when none are
    // wanted yet.
    void Resend(THelperClient& Client);
    QString Problem() const { return FProblem; }

private:
    std::optional<TIPAddrPairList> FWanted; // the ranges of the settings
    std::optional<TIPAddrPairList> FSent;   // what the helper was given
    QString FProblem;
};

// Copies the helper's per-connection counts into the program's tables. A
// helper that cannot be asked leaves them as they are.
void CopyHelperConnections(THelperClient& Client, TTcpConnectionStats& Tcp,
                           TUdpConnectionStats& Udp);
