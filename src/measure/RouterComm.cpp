/*
 * Polls the router from one loop in run(), which owns the SNMP session and the UPnP gateway as
 * locals, so no other thread touches them. Other threads meet the loop through the members:
 * settings go in by SetRouterInfo, results come out by Reading and Problem, all under FLock, with
 * FActive as an atomic beside it. Each round copies the settings, asks the router without the
 * lock, then publishes the outcome and waits out the rest of the interval.
 */
#include "measure/RouterComm.h"

#include "core/Translation.h"
#include "measure/SNMPClient.h"
#include "measure/UPnPClient.h"

#include <QElapsedTimer>
#include <memory>

TRouterComm::~TRouterComm()
{
    // run() uses the members of this class, and they are destroyed before the base class
    // destructor runs, so the thread is ended here.
    Shutdown();
}

void TRouterComm::SetRouterInfo(const TRouterInfo& Router, const TSNMPAuthInfo& Auth,
                                int PollIntervalMs)
{
    std::lock_guard Guard(FLock);
    FRouter = Router;
    FAuth = Auth;
    FIntervalMs = PollIntervalMs > 0 ? PollIntervalMs : 1000;
    // Raised on each call, even with equal settings, so the next SNMP round builds a new session.
    ++FConfigVersion;
}

bool TRouterComm::Reading(TRouterReading& Reading) const
{
    std::lock_guard Guard(FLock);
    // Copied whatever the result: after a failed round the caller gets the last good values
    // together with false.
    Reading = FReading;
    return FValid;
}

QString TRouterComm::Problem() const
{
    std::lock_guard Guard(FLock);
    return FProblem;
}

void TRouterComm::run()
{
    std::unique_ptr<TSNMPSession> Session;
    std::unique_ptr<TUPnPGateway> Gateway;
    QString GatewayUdn;
    std::uint64_t SessionVersion = 0;
    std::uint64_t Sequence = 0;
    for (;;) {
        QElapsedTimer Round;
        Round.start();
        TRouterInfo Router;
        TSNMPAuthInfo Auth;
        int Interval = 1000;
        std::uint64_t Version = 0;
        {
            // Copied so that the lock is free during network waits; a caller of SetRouterInfo or
            // Reading is not held up by a slow router.
            std::lock_guard Guard(FLock);
            Router = FRouter;
            Auth = FAuth;
            Interval = FIntervalMs;
            Version = FConfigVersion;
        }
        bool Valid = false;
        TRouterCounters Counters;
        QString Problem;
        if (!FActive.load() || !Router.IsConfigured()) {
            Session.reset();
            Gateway.reset();
        } else if (!Router.IsSNMP) {
            try {
                // The gateway is looked for by its unique name, again after
                // any failure (it may have a new address).
                if (!Gateway || GatewayUdn != Router.PNPUDN) {
                    Gateway.reset();
                    for (const TUPnPDevice& Device : DiscoverGateways(2000))
                        if (Device.Udn.compare(Router.PNPUDN, Qt::CaseInsensitive) == 0)
                            Gateway = std::make_unique<TUPnPGateway>(Device.DescUrl);
                    GatewayUdn = Router.PNPUDN;
                }
                if (!Gateway) {
                    Problem = Tr("No gateway named %1 answers").arg(Router.PNPUDN);
                } else if (const auto Got = Gateway->Counters()) {
                    Counters = *Got;
                    Valid = true;
                } else {
                    Problem = Tr("The gateway does not answer");
                    Gateway.reset();
                }
            } catch (const Exception& E) {
                Problem = E.Message();
                Gateway.reset();
            }
        } else {
            try {
                // One retry: a single datagram lost on the LAN would
                // otherwise make the router unavailable, and the next reading
                // a new baseline.
                if (!Session || SessionVersion != Version) {
                    Session.reset();
                    Session = std::make_unique<TSNMPSession>(AddressToText(TIPAddr(Router.IPAddr)),
                                                             Auth, 1000, 1);
                    SessionVersion = Version;
                }
                if (const auto Got = Session->Counters(Router.IfName)) {
                    Counters = *Got;
                    Valid = true;
                } else {
                    Problem = Tr("The router has no interface named %1").arg(Router.IfName);
                }
            } catch (const Exception& E) {
                Problem = E.Message();
                Session.reset(); // a new session next round
            }
        }
        {
            std::lock_guard Guard(FLock);
            FValid = Valid;
            FProblem = Problem;
            if (Valid)
                FReading = {Counters.In, Counters.Out, Counters.Wide, ++Sequence};
        }
        // The round's own time counts towards the interval: with 1000 ms, a round of 300 ms leaves
        // a wait of 700, and one of 2500 ms leaves 0.
        const qint64 Left = Interval - Round.elapsed();
        if (WaitForShutdown(static_cast<int>(Left > 0 ? Left : 0)))
            return;
    }
}
