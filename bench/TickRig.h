#pragma once

// The sampling loop on a link table and a clock the benchmark controls, with a
// real usage database in a temporary folder: what one second of the resident
// monitor costs, without the timer, the kernel or the wall clock in the way.

#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "measure/Adapters.h"
#include "measure/LinkSource.h"
#include "measure/SamplingLoop.h"
#include "store/DiskDB.h"

#include <QList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <utility>

// A link table held in memory; each reading hands out copies, as the kernel
// source does.
class TBenchLinkSource final : public ILinkSource
{
public:
    QList<TLinkInfo> Links;

    bool ReadLinks(QList<TLinkInfo>& Result, bool WithAddresses) override
    {
        Result = Links;
        if (!WithAddresses)
            for (TLinkInfo& Link : Result)
                Link.IPv4.clear();
        return true;
    }
    bool ReadLink(const QString& Name, TLinkInfo& Result) override
    {
        for (const TLinkInfo& Link : std::as_const(Links))
            if (Link.Name == Name) {
                Result = Link;
                return true;
            }
        return false;
    }
    bool LookupHwAddress(std::uint32_t, THWAddress8&) override { return false; }
    // Armed, but nothing ever changes: the tick polls as it does on a quiet
    // machine.
    bool ArmChangeNotification() override { return FArmed = true; }
    bool ChangeNotificationArmed() const override { return FArmed; }
    bool PollChange() override { return false; }

private:
    bool FArmed = false;
};

// A clock that moves only when told.
class TStepClock final : public IClock
{
public:
    explicit TStepClock(QDateTime Start) : FNow(std::move(Start)) {}
    QDateTime Now() const override { return FNow; }
    void AdvanceSecs(qint64 Seconds) { FNow = FNow.addSecs(Seconds); }

private:
    QDateTime FNow;
};

// The headless monitor's host has no tray, graph or desk band; the desktop's
// builds the tooltip text every second (TrayTexts).
class TQuietHost final : public ISamplingHost
{
public:
    bool TrayTexts = false;
    bool WantsTrayTexts() override { return TrayTexts; }
};

struct TTickRigOptions
{
    int Links = 4;                          // links in the table, all Ethernet hardware
    bool Group = false;                     // measure "All Connections" instead of the first link
    bool TrayTexts = false;                 // build the tooltip every tick, as the desktop does
    std::uint64_t BytesPerSecond = 1250000; // per link and direction
    QDateTime Start = QDateTime(QDate(2026, 3, 11), QTime(10, 30, 0));
};

// Owns everything one run needs. Step() is one second of the monitor.
class TTickRig
{
public:
    explicit TTickRig(const TTickRigOptions& Options) : FOptions(Options), FClock(Options.Start)
    {
        if (!FDir.isValid())
            throw Exception(QStringLiteral("no temporary folder: %1").arg(FDir.errorString()));
        // The monitor always has a language table; the tray texts look every
        // word up in it.
        Language().ApplyStoredLanguage(QString());
        auto Owned = std::make_unique<TBenchLinkSource>();
        FSource = Owned.get();
        for (int I = 0; I < Options.Links; ++I)
            FSource->Links.push_back(MakeLink(I));
        OptionValues.InterfaceGuid =
            Options.Group ? QString::fromLatin1(AllConnectionsGuid) : FSource->Links[0].Name;
        FAdapters = std::make_unique<TAdapterList>(std::move(Owned));
        FDB = std::make_unique<TDiskDB>(FDir.filePath(QStringLiteral("Tallbex.db")),
                                        TOpenMode::omReadWriteCreate, &FClock);
        FHost.TrayTexts = Options.TrayTexts;
        FLoop =
            std::make_unique<TSamplingLoop>(*FAdapters, *FDB, FHost, FClock, [] { return true; });
        FLoop->RefreshHourStatus();
        FLoop->RebuildAdapters();
        if (!FAdapters->GetCurrentAdapter())
            throw Exception(QStringLiteral("the chosen source is not in the adapter list"));
    }

    // One second passes, the counters move on, the loop ticks. Returns whether
    // the tick wrote the buffer into the database (it is empty afterwards
    // although the second carried traffic).
    bool Step()
    {
        FClock.AdvanceSecs(1);
        for (TLinkInfo& Link : FSource->Links) {
            Link.InOctets += FOptions.BytesPerSecond;
            Link.OutOctets += FOptions.BytesPerSecond / 4;
        }
        FLoop->TimerTimer();
        return FLoop->LastTickValid() && FDB->SumIn() == 0;
    }

    // Writes what is left in the buffer, as the monitor does when it ends.
    void Finish() { FLoop->FlushDB(); }

    // The bytes the database holds, received and sent.
    std::pair<std::uint64_t, std::uint64_t> Recorded()
    {
        TDBLock Lock(*FDB);
        FDB->FetchTable(QStringLiteral("SELECT TOTAL(DATA_IN), TOTAL(DATA_OUT) FROM usage"));
        const std::pair<std::uint64_t, std::uint64_t> Result{
            static_cast<std::uint64_t>(FDB->GetResultSet(2).toDouble()),
            static_cast<std::uint64_t>(FDB->GetResultSet(3).toDouble())};
        FDB->CloseTable();
        return Result;
    }

    // What the measured source's counters moved by since the first reading,
    // which is a baseline and counts nothing.
    std::pair<std::uint64_t, std::uint64_t> Expected(int Steps) const
    {
        const std::uint64_t Sources = FOptions.Group ? FSource->Links.size() : 1;
        const auto Counted = static_cast<std::uint64_t>(Steps > 0 ? Steps - 1 : 0);
        return {Counted * Sources * FOptions.BytesPerSecond,
                Counted * Sources * (FOptions.BytesPerSecond / 4)};
    }

private:
    static TLinkInfo MakeLink(int I)
    {
        TLinkInfo Link;
        Link.Name = QStringLiteral("eth%1").arg(I);
        Link.Index = static_cast<std::uint32_t>(I + 2);
        Link.Kind = lkEthernet;
        Link.Hardware = true;
        Link.Operational = true;
        Link.HwAddress = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(I + 2), 0, 0};
        Link.InOctets = 1000000000ULL * static_cast<std::uint64_t>(I + 1);
        Link.OutOctets = 300000000ULL * static_cast<std::uint64_t>(I + 1);
        return Link;
    }

    TTickRigOptions FOptions;
    QTemporaryDir FDir;
    TStepClock FClock;
    TBenchLinkSource* FSource = nullptr;
    TQuietHost FHost;
    std::unique_ptr<TAdapterList> FAdapters;
    std::unique_ptr<TDiskDB> FDB;
    std::unique_ptr<TSamplingLoop> FLoop;
};
