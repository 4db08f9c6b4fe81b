/*
 * Keeps a list of gateways current from a background thread. Run loops: it searches through
 * FSearch.Discover, ages and drops listed entries, reads new devices through FSearch.Read,
 * publishes the result and sleeps until the interval passes, SearchNow asks or the destructor
 * stops it. FLock guards the list and the counters shared with callers; it is released during
 * network work, so the getters do not wait for that. FCancel is atomic because the search polls it
 * without the lock. GetUPnPListener ties one shared instance to the application object.
 */
#include "measure/UPnPListener.h"

#include "core/Exceptions.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>

// Binds both steps to the real network; the constructor accepts another TSearch in its place. The
// delay is captured by value because the function outlives this call.
TUPnPListener::TSearch TUPnPListener::LanSearch(int SearchDelayMs)
{
    TSearch Search;
    Search.Discover = [SearchDelayMs](const std::atomic<bool>& Cancel) {
        return DiscoverGateways(SearchDelayMs, &Cancel);
    };
    Search.Read = [](const TUPnPDevice& D,
                     const std::atomic<bool>& Cancel) -> std::optional<TGatewayInfo> {
        // TUPnPGateway throws when the description cannot be read or has no suitable service. An
        // exception leaving the thread's function would end the program, so it becomes an empty
        // result here.
        try {
            const TUPnPGateway Gateway(D.DescUrl, &Cancel);
            const TGatewayDescription& Desc = Gateway.Description();
            if (Desc.Udn.compare(D.Udn, Qt::CaseInsensitive) != 0)
                return std::nullopt; // the description is another device's
            return TGatewayInfo{D.Udn, Desc.FriendlyName.isEmpty() ? D.Udn : Desc.FriendlyName,
                                Desc.ServiceId, D.DescUrl};
        } catch (const Exception&) {
            return std::nullopt; // asked again at the next search
        }
    };
    return Search;
}

TUPnPListener::TUPnPListener(TSearch Search, int SearchIntervalMs)
    : FSearch(std::move(Search)), FIntervalMs(SearchIntervalMs), FThread([this] { Run(); })
{
}

TUPnPListener::~TUPnPListener()
{
    {
        // Set under the lock, so that Run cannot test its wait condition, miss the change and then
        // sleep through the notification.
        std::lock_guard Guard(FLock);
        FStop = true;
    }
    // Cuts short a search or read under way, so that join need not wait for its full timeout.
    FCancel = true;
    FWake.notify_all();
    FThread.join();
}

// Returns copies, so the caller's list stays valid while Run changes FDevices.
std::vector<TGatewayInfo> TUPnPListener::DeviceList() const
{
    std::lock_guard Guard(FLock);
    std::vector<TGatewayInfo> List;
    for (const TEntry& E : FDevices)
        List.push_back(E.Info);
    return List;
}

bool TUPnPListener::Searched() const
{
    std::lock_guard Guard(FLock);
    return FSearched;
}

QString TUPnPListener::GetFriendlyNameFromUDN(const QString& Udn) const
{
    std::lock_guard Guard(FLock);
    for (const TEntry& E : FDevices)
        if (E.Info.Udn.compare(Udn, Qt::CaseInsensitive) == 0)
            return E.Info.FriendlyName;
    return Udn;
}

// With FAsked and FServed at 0, a call during a running search makes FAsked 1 and returns 1. That
// search took Serving 0 at its start, so it ends with FServed 0 and the wait in Run returns at
// once; the next one takes Serving 1, and Served(1) turns true when it ends. Several calls made
// before a search begins are answered by it together.
std::uint64_t TUPnPListener::SearchNow()
{
    std::uint64_t Ticket = 0;
    {
        std::lock_guard Guard(FLock);
        Ticket = ++FAsked;
    }
    FWake.notify_all();
    return Ticket;
}

bool TUPnPListener::Served(std::uint64_t Ticket) const
{
    std::lock_guard Guard(FLock);
    return FServed >= Ticket;
}

void TUPnPListener::Run()
{
    for (;;) {
        std::uint64_t Serving = 0; // the requests this search answers
        {
            std::lock_guard Guard(FLock);
            // Taken before the search begins: a request that arrives during it must not count as
            // served by it.
            Serving = FAsked;
        }
        const std::vector<TUPnPDevice> Answered = FSearch.Discover(FCancel);
        bool Changed = false;
        std::vector<TUPnPDevice> New;
        {
            std::lock_guard Guard(FLock);
            if (FStop)
                return;
            for (TEntry& E : FDevices) {
                // UDN and URL must both match. A device that moved counts as missed under its old
                // URL and is also put in New.
                const bool Here =
                    std::any_of(Answered.begin(), Answered.end(), [&](const TUPnPDevice& D) {
                        return D.Udn.compare(E.Info.Udn, Qt::CaseInsensitive) == 0 &&
                               D.DescUrl == E.Info.DescUrl;
                    });
                // One missed search is forgiven, as UDP answers can get lost; a second in a row
                // removes the entry below, and an answer in between sets the count back to 0.
                E.Missed = Here ? 0 : E.Missed + 1;
            }
            const auto Gone = std::remove_if(FDevices.begin(), FDevices.end(),
                                             [](const TEntry& E) { return E.Missed >= 2; });
            Changed = Gone != FDevices.end();
            FDevices.erase(Gone, FDevices.end());
            for (const TUPnPDevice& D : Answered)
                if (std::none_of(FDevices.begin(), FDevices.end(), [&](const TEntry& E) {
                        return E.Info.Udn.compare(D.Udn, Qt::CaseInsensitive) == 0 &&
                               E.Info.DescUrl == D.DescUrl;
                    }))
                    New.push_back(D);
        }
        // A new device (or one at a new address) is read outside the lock.
        std::vector<TEntry> Read;
        // When the read of a moved device fails, its old entry stays until it has missed two
        // searches.
        for (const TUPnPDevice& D : New)
            if (auto Info = FSearch.Read(D, FCancel))
                Read.push_back({std::move(*Info), 0});
        {
            std::unique_lock Guard(FLock);
            for (TEntry& E : Read) {
                // The same device at a new address replaces the old entry.
                std::erase_if(FDevices, [&](const TEntry& Old) {
                    return Old.Info.Udn.compare(E.Info.Udn, Qt::CaseInsensitive) == 0;
                });
                FDevices.push_back(std::move(E));
                Changed = true;
            }
            // Set even when nothing was found, so Searched tells an empty network from a search
            // still to finish.
            FSearched = true;
            // The change is posted before the search counts as served, so a
            // caller that saw it served gets the signal with its next events.
            if (Changed)
                QMetaObject::invokeMethod(this, &TUPnPListener::DevicesChanged,
                                          Qt::QueuedConnection);
            FServed = Serving;
            // Releases FLock while asleep. The condition is tested first, so a request made during
            // the search starts the next one without delay.
            FWake.wait_for(Guard, std::chrono::milliseconds(FIntervalMs),
                           [this] { return FStop || FAsked > FServed; });
            if (FStop)
                return;
        }
    }
}

namespace {
// Null before the first use and again once the application object is gone.
TUPnPListener* Listener = nullptr;
}

bool GatewaySearchStarted()
{
    return Listener != nullptr;
}

TUPnPListener* GetUPnPListener()
{
    // Without an application object nothing is made and null is returned, so callers must check
    // the result.
    if (!Listener && QCoreApplication::instance()) {
        Listener = new TUPnPListener();
        // It goes with the application, while the objects it reports to
        // still exist; its search ends at once.
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] {
            delete Listener;
            Listener = nullptr;
        });
    }
    return Listener;
}
