/*
 * Watches a list of hosts with echo requests and records when the connection as a whole goes down
 * or comes back. TConnMonThread calls TConnMonitor::Step about once a second; Step has the host
 * list refresh its addresses and run a pass, then judges the stored statuses and reports a change
 * through FRecord. The list is shared with other threads under FLock, which is dropped during
 * lookups and passes, so results are matched back to hosts by name. The functions at the end store
 * and read the events in the database.
 */
#include "tools/ConnMon.h"

#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "platform/IcmpEcho.h"
#include "store/DiskDB.h"
#include "tools/IcmpTools.h"

#include <QLocale>

#include <algorithm>
#include <optional>
#include <thread>

std::vector<TEchoOutcome> SendEchoToAddresses(const std::vector<std::uint32_t>& Addresses)
{
    // Every host at once, each on a socket and thread of its own: a pass
    // lasts one time-out however many hosts there are.
    std::vector<TEchoOutcome> Outcomes(Addresses.size());
    std::vector<std::thread> Threads;
    Threads.reserve(Addresses.size());
    for (std::size_t I = 0; I < Addresses.size(); ++I)
        Threads.emplace_back([&Outcomes, &Addresses, I] {
            TEchoOutcome& Outcome = Outcomes[I];
            if (Addresses[I] == 0) {
                Outcome.Status = isBadDestination; // never resolved
                return;
            }
            try {
                TIcmpSocket Socket;
                const TIcmpEchoReply Reply =
                    Socket.Echo(Addresses[I], static_cast<std::uint16_t>(I + 1), 1000);
                Outcome.Status = Reply.Status;
                Outcome.RoundTripTime = Reply.RoundTripTime;
            } catch (const Exception&) {
                // Caught inside the thread, since an exception leaving a thread function ends the
                // program through std::terminate. A socket that cannot be made thus counts as a
                // failed host.
                Outcome.Status = isGeneralFailure;
            }
        });
    // The threads hold references to Outcomes and Addresses, so all must have ended before the
    // function returns.
    for (std::thread& Thread : Threads)
        Thread.join();
    return Outcomes;
}

// Zero stands for a name that could not be resolved; UpdateIPInfo skips it and SendEchoToAddresses
// reports it as a bad destination.
std::uint32_t ResolveHostIPv4(const QString& Host)
{
    return ResolveIPv4(Host).value_or(0);
}

TConnMonHostList::TConnMonHostList(const IClock& Clock, TEchoPass Pass, THostResolver Resolver)
    : FClock(Clock), FPass(std::move(Pass)), FResolver(std::move(Resolver))
{
}

void TConnMonHostList::LoadFromOptions()
{
    {
        // Locked in a scope of its own because AddHostName takes FLock itself for each host.
        std::lock_guard Guard(FLock);
        FItems.clear();
    }
    for (const QString& Host : std::as_const(OptionValues.ConnMonHosts))
        AddHostName(Host);
    // The floor of 1 keeps both usable as divisors and intervals; Step applies it again to the
    // values it reads.
    TimeOut = static_cast<std::uint32_t>(std::max(OptionValues.ConnMonTimeOut, 1));
    Retries = static_cast<std::uint32_t>(std::max(OptionValues.ConnMonRetries, 1));
    Enabled = OptionValues.ConnMonEnabled;
}

void TConnMonHostList::SaveToOptions() const
{
    QStringList Hosts;
    for (const TConnMonHostItem& Item : Snapshot())
        Hosts << Item.HostName;
    OptionValues.ConnMonHosts = Hosts;
    OptionValues.ConnMonEnabled = Enabled;
}

void TConnMonHostList::AddHostName(const QString& Name)
{
    TConnMonHostItem Item;
    Item.HostName = Name.trimmed();
    if (Item.HostName.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        Item.HostName = Item.HostName.mid(7);
    Item.Changed = FClock.Now();
    std::lock_guard Guard(FLock);
    FItems.push_back(Item);
}

void TConnMonHostList::Delete(int Index)
{
    std::lock_guard Guard(FLock);
    // An index outside the list, such as one taken before another deletion, removes nothing.
    if (Index >= 0 && Index < static_cast<int>(FItems.size()))
        FItems.erase(FItems.begin() + Index);
}

int TConnMonHostList::Count() const
{
    std::lock_guard Guard(FLock);
    return static_cast<int>(FItems.size());
}

// Returns a copy, so callers can walk the hosts without holding FLock.
std::vector<TConnMonHostItem> TConnMonHostList::Snapshot() const
{
    std::lock_guard Guard(FLock);
    return FItems;
}

void TConnMonHostList::UpdateIPInfo()
{
    // Name lookups can take seconds: never under the lock the window's
    // drawing waits for.
    QStringList Names;
    for (const TConnMonHostItem& Item : Snapshot())
        Names << Item.HostName;
    std::vector<std::pair<QString, std::uint32_t>> Found;
    // Failed lookups are left out, so a host keeps the last address that was found when name
    // resolution stops working.
    for (const QString& Name : std::as_const(Names))
        if (const std::uint32_t Addr = FResolver(Name))
            Found.emplace_back(Name, Addr);
    std::lock_guard Guard(FLock);
    // The list may have changed during the lookups, so addresses are assigned by name, not by
    // position; a host deleted meanwhile matches nothing.
    for (TConnMonHostItem& Item : FItems)
        for (const auto& [Name, Addr] : Found)
            if (Item.HostName == Name)
                Item.IPAddr = Addr;
}

void TConnMonHostList::SendEchos()
{
    // The pass waits up to a second for the answers: it runs on a copy of
    // the addresses, and the answers go to the hosts still listed.
    std::vector<std::pair<QString, std::uint32_t>> Hosts;
    {
        std::lock_guard Guard(FLock);
        for (const TConnMonHostItem& Item : FItems)
            Hosts.emplace_back(Item.HostName, Item.IPAddr);
    }
    std::vector<std::uint32_t> Addresses;
    for (const auto& Host : Hosts)
        Addresses.push_back(Host.second);
    const std::vector<TEchoOutcome> Outcomes = FPass(Addresses);
    const QDateTime Now = FClock.Now();
    std::lock_guard Guard(FLock);
    for (std::size_t I = 0; I < Hosts.size() && I < Outcomes.size(); ++I)
        for (TConnMonHostItem& Item : FItems) {
            if (Item.HostName != Hosts[I].first)
                continue;
            const THostItemStatus Status = Outcomes[I].Status == isSuccess ? hsSuccess : hsError;
            // RTT has two meanings: the round-trip time after an answer, the echo status code
            // after a failure. It is renewed on every pass.
            Item.RTT = Status == hsSuccess ? Outcomes[I].RoundTripTime : Outcomes[I].Status;
            // Changed moves only when the status flips, so the age of a status grows over repeated
            // passes with the same result. Step relies on this to tell a lasting outage from a
            // single lost echo.
            if (Status != Item.Status) {
                Item.Status = Status;
                Item.Changed = Now;
            }
        }
}

TConnMonitor::TConnMonitor(TConnMonHostList& List, const IClock& Clock, TRecord Record)
    : FList(List), FClock(Clock), FRecord(std::move(Record))
{
}

void TConnMonitor::Step()
{
    // Returns before the tick counter moves, so a monitor switched on again resumes its schedule
    // where it stopped.
    if (!FList.Enabled)
        return;
    const std::uint32_t T = std::max<std::uint32_t>(FList.TimeOut, 1);
    const std::uint32_t R = std::max<std::uint32_t>(FList.Retries, 1);
    // Ticks count calls of Step, not clock seconds, since a pass adds its own time. With T = 30
    // the addresses are renewed at ticks 0, 30 and 60, before the pass of the same tick, so the
    // first pass already has addresses.
    if (FTickCount == 0 || FTickCount - FLastRenew >= T) {
        FLastRenew = FTickCount;
        FList.UpdateIPInfo();
    }
    // A time-out below the retries would make the interval 0: a pass every
    // second then.
    const std::uint32_t Interval = std::max<std::uint32_t>(T / R, 1);
    if (FTickCount % Interval == 0) {
        FList.SendEchos();
        // Holds the event until FLock is released, so that FRecord, which may be slow or take
        // locks of its own, does not run under it.
        std::optional<char> Event;
        {
            std::lock_guard Guard(FList.FLock);
            const QDateTime Now = FClock.Now();
            const auto& Items = FList.FItems;
            switch (FLastStatus) {
            case hsSuccess:
                // Going offline needs every host in error for at least T; one host that answers,
                // or failed only recently, prevents it.
                if (std::count_if(Items.begin(), Items.end(), [&](const TConnMonHostItem& Item) {
                        return Item.Status == hsError && Item.Duration(Now) >= T;
                    }) == static_cast<std::ptrdiff_t>(Items.size())) {
                    Event = 'E';
                    FLastStatus = hsError;
                }
                break;
            case hsError:
                // Coming back needs just one host that has been answering for at least T, so a
                // brief answer during an outage records nothing.
                if (std::any_of(Items.begin(), Items.end(), [&](const TConnMonHostItem& Item) {
                        return Item.Status == hsSuccess && Item.Duration(Now) >= T;
                    })) {
                    Event = 'S';
                    FLastStatus = hsSuccess;
                }
                break;
            // The first pass only sets the starting state and records no event; later changes are
            // measured against it.
            case hsNone:
                FLastStatus =
                    std::all_of(Items.begin(), Items.end(),
                                [](const TConnMonHostItem& Item) { return Item.Status == hsError; })
                        ? hsError
                        : hsSuccess;
                break;
            }
        }
        if (Event)
            FRecord(*Event);
    }
    ++FTickCount;
}

TConnMonThread::TConnMonThread(TConnMonHostList& List, const IClock& Clock,
                               TConnMonitor::TRecord Record)
    : FList(List), FMonitor(List, Clock, std::move(Record))
{
}

TConnMonThread::~TConnMonThread()
{
    // Called here and not left to the base class, because run uses FMonitor, which is destroyed
    // right after this body.
    Shutdown();
}

void TConnMonThread::run()
{
    // The wait comes first, so the first step runs about a second after the start, and shutdown is
    // noticed between steps.
    while (!WaitForShutdown(1000))
        FMonitor.Step();
}

void RecordConnMonEvent(TDiskDB& DB, char Type, const QDateTime& When)
{
    // Declared before Query and so destroyed after it: the statement is given up while the
    // database is still locked.
    TDBLock Lock(DB);
    TQueryGuard Query(DB, QStringLiteral("INSERT INTO event (EVENT_DATE, EVENT_TYPE) VALUES "
                                         "(:EVENT_DATE, :EVENT_TYPE)"));
    DB.SetParamByNameAsDateTime(QStringLiteral("EVENT_DATE"), When);
    DB.SetParamByNameAsString(QStringLiteral("EVENT_TYPE"), QString(QLatin1Char(Type)));
    DB.Exec();
}

QStringList ConnMonLog(TDiskDB& DB)
{
    QStringList Lines;
    const QLocale Locale;
    TDBLock Lock(DB);
    TQueryGuard Query(DB, QStringLiteral("SELECT EVENT_DATE, EVENT_TYPE FROM event ORDER BY "
                                         "EVENT_DATE DESC"));
    while (DB.Next()) {
        const QDateTime When = DB.GetFieldAsDateTime(0);
        // Newest events come first. Type "E" reads as offline and any other letter as online,
        // which fits the 'E' and 'S' that Step reports.
        Lines << Locale.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     Locale.toString(When.time(), QLocale::ShortFormat) + QLatin1Char(' ') +
                     (DB.GetFieldAsString(1) == QLatin1String("E") ? Tr("Offline") : Tr("Online"));
    }
    return Lines;
}

int ConnMonEventCount(TDiskDB& DB)
{
    TDBLock Lock(DB);
    TQueryGuard Query(DB, QStringLiteral("SELECT COUNT(*) FROM event"));
    return DB.Next() ? DB.GetFieldAsInt(0) : 0;
}

void ClearConnMonLog(TDiskDB& DB)
{
    TDBLock Lock(DB);
    DB.ExecSQL(QStringLiteral("DELETE FROM event"));
}
