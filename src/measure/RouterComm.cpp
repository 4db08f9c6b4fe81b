#include "measure/RouterComm.h"

#include "core/Translation.h"
#include "measure/SNMPClient.h"

#include <QElapsedTimer>
#include <memory>

TRouterComm::~TRouterComm()
{
    Shutdown();
}

void TRouterComm::SetRouterInfo(const TRouterInfo& Router, const TSNMPAuthInfo& Auth,
                                int PollIntervalMs)
{
    std::lock_guard Guard(FLock);
    FRouter = Router;
    FAuth = Auth;
    FIntervalMs = PollIntervalMs > 0 ? PollIntervalMs : 1000;
    ++FConfigVersion;
}

bool TRouterComm::Reading(TRouterReading& Reading) const
{
    std::lock_guard Guard(FLock);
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
        } else if (!Router.IsSNMP) {
            Problem = Tr("Monitoring a router over UPnP is not available yet");
        } else {
            try {
                if (!Session || SessionVersion != Version) {
                    Session.reset();
                    Session = std::make_unique<TSNMPSession>(AddressToText(TIPAddr(Router.IPAddr)),
                                                             Auth, 1000, 0);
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
        const qint64 Left = Interval - Round.elapsed();
        if (WaitForShutdown(static_cast<int>(Left > 0 ? Left : 0)))
            return;
    }
}
