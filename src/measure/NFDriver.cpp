#include "measure/NFDriver.h"

#include "core/Clock.h"
#include "core/Translation.h"
#include "measure/WinPCap.h"
#include "store/DiskDB.h"

#include <QFileInfo>
#include <unistd.h>

#include <limits>
#include <utility>

using namespace HelperApi;

namespace {

constexpr std::int64_t ProbeIntervalMs = 5000;

QString Text(const std::string& S)
{
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

QString NotCountingText(const TAppState& State)
{
    return State.Reason.empty()
               ? QStringLiteral("the helper counts no applications")
               : QStringLiteral("the helper counts no applications: %1").arg(Text(State.Reason));
}

[[noreturn]] void Fail(const QString& Why)
{
    throw ENFDriverError(Tr("Driver operation error") + QStringLiteral(": ") + Why);
}

// The bytes as SQLite's 64-bit integer; the columns are written whole, never
// cut to 32 bits, so a program that moves more than 4 GiB in a minute keeps
// every byte.
qint64 DBValue(std::uint64_t Value)
{
    constexpr auto Max = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(std::min(Value, Max));
}

} // namespace

TNFDriver::TNFDriver(std::unique_ptr<THelperClient> Client, std::function<bool()> CanWrite,
                     const IClock* Clock)
    : FClient(std::move(Client)), FCanWrite(std::move(CanWrite)),
      FClock(Clock ? *Clock : CurrentClock()), FUid(static_cast<std::uint32_t>(getuid()))
{
}

TNFDriver::~TNFDriver()
{
    try {
        SetActive(false);
    } catch (...) {
    }
}

bool TNFDriver::IsInstalled()
{
    const std::int64_t Now = MonotonicMs();
    if (FLastProbeMs != 0 && Now - FLastProbeMs < ProbeIntervalMs)
        return FInstalled;
    FLastProbeMs = Now;
    try {
        const TAppState State = FClient->GetAppState();
        FInstalled = State.Mode == TAppMode::Ebpf;
        FUnavailableReason = FInstalled ? QString() : NotCountingText(State);
        if (FActive)
            Follow(State);
    } catch (const EHelperError& E) {
        FInstalled = false;
        FUnavailableReason = E.Message();
        if (!QFileInfo::exists(HelperUnitPath()))
            FUnavailableReason += QStringLiteral("; install it with: sudo tallbex -install");
    }
    return FInstalled;
}

void TNFDriver::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    if (!Value) {
        if (FBlockAt)
            SendBlocked(false);
        FActive = false;
        FEbpf = false;
        FGeneration.reset();
        FBaseline.clear();
        return;
    }
    TAppState State;
    std::vector<TWireApp> Apps;
    try {
        State = FClient->GetAppState();
        if (State.Mode != TAppMode::Ebpf)
            Fail(NotCountingText(State));
        // The ranges first, so what is counted from now on is judged by them.
        const std::uint64_t Connection = FClient->Connects();
        FRanges.Resend(*FClient);
        Apps = FClient->GetAppUsage();
        if (FClient->Connects() != Connection)
            Fail(QStringLiteral("the connection to the helper broke"));
    } catch (const EHelperError& E) {
        Fail(E.Message());
    }
    // What the programs counted before is not this activation's.
    FBaseline = OwnSums(Apps);
    FGeneration = State.Generation;
    FNewRun = false;
    FEbpf = true;
    FActive = true;
    FReadProblem.clear();
    if (FBlocked)
        SendBlocked(true);
}

void TNFDriver::SetBlocked(bool Value)
{
    FBlocked = Value;
    if (!FActive)
        return; // sent at the activation
    if (Value ? FBlockAt != FClient->Connects() : FBlockAt.has_value())
        SendBlocked(Value);
}

void TNFDriver::SendBlocked(bool Value)
{
    try {
        const TAppState State = FClient->SetBlocked(Value);
        FEbpf = State.Mode == TAppMode::Ebpf;
        if (Value)
            FBlockAt = FClient->Connects();
        else
            FBlockAt.reset();
        FRefusedAt.reset();
        FBlockProblem.clear();
    } catch (const EHelperError& E) {
        // Without an answer the helper has nothing of this connection to
        // block; a refusal is not asked again on the same connection.
        FBlockAt.reset();
        if (E.Refused())
            FRefusedAt = FClient->Connects();
        FBlockProblem = E.Message();
    }
}

void TNFDriver::Reblock()
{
    if (!FActive || !FBlocked)
        return;
    const std::uint64_t Connection = FClient->Connects();
    if (FBlockAt == Connection || FRefusedAt == Connection)
        return;
    SendBlocked(true);
}

void TNFDriver::KeepBlocked()
{
    if (!FActive || !FBlocked)
        return;
    // A connection that broke shows at the next request; the one after it
    // connects anew and asks for the block again.
    if (FBlockAt == FClient->Connects()) {
        try {
            Follow(FClient->GetAppState());
            return;
        } catch (const EHelperError&) {
        }
    }
    Reblock();
}

void TNFDriver::Follow(const TAppState& State)
{
    FEbpf = State.Mode == TAppMode::Ebpf;
    if (FGeneration && *FGeneration != State.Generation) {
        // Another run of the helper: its sums began from zero, so all of
        // them are new; its world counters are a new baseline; it has its
        // default ranges.
        FBaseline.clear();
        FNewRun = true;
        FRanges.Resend(*FClient);
    }
    FGeneration = State.Generation;
    Reblock();
}

void TNFDriver::SetFilter(const TIPAddrPairList& Ranges)
{
    if (FActive)
        FRanges.Set(*FClient, Ranges);
    else
        FRanges.Want(Ranges);
}

bool TNFDriver::ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out)
{
    In = Out = 0;
    if (!FActive) {
        FReadProblem = Tr("The packet filter is not active");
        return false;
    }
    TAppState State;
    try {
        State = FClient->GetAppState();
    } catch (const EHelperError& E) {
        // The run is kept: a helper that comes back started anew is known
        // by its new one.
        FReadProblem = E.Message();
        return false;
    }
    Follow(State);
    if (!FEbpf) {
        FReadProblem = NotCountingText(State);
        return false;
    }
    if (std::exchange(FNewRun, false)) {
        FReadProblem = QStringLiteral("the helper started anew");
        return false;
    }
    In = State.WorldBytesIn;
    Out = State.WorldBytesOut;
    FReadProblem.clear();
    return true;
}

std::map<QString, TAppItem> TNFDriver::OwnSums(const std::vector<TWireApp>& Apps) const
{
    // The helper tells each user their own programs, root everybody's; the
    // rows are written under this user's name, so only this user's count.
    std::map<QString, TAppItem> Sums;
    for (const TWireApp& App : Apps) {
        if (App.Uid != FUid)
            continue;
        TAppItem& Sum = Sums[Text(App.Path)];
        Sum.WorldIn += App.BytesIn;
        Sum.WorldOut += App.BytesOut;
    }
    return Sums;
}

void TNFDriver::Collect()
{
    std::vector<TWireApp> Apps;
    try {
        Follow(FClient->GetAppState());
        if (!FEbpf)
            return;
        const std::uint64_t Connection = FClient->Connects();
        Apps = FClient->GetAppUsage();
        // Read over a connection made anew: perhaps of another run than the
        // one its state named. The next look sorts it out.
        if (FClient->Connects() != Connection)
            return;
    } catch (const EHelperError&) {
        return; // nothing new this time; what is pending is still written
    }
    std::map<QString, TAppItem> Sums = OwnSums(Apps);
    for (const auto& [Path, Sum] : Sums) {
        const auto Base = FBaseline.find(Path);
        const TAppItem Before = Base == FBaseline.end() ? TAppItem() : Base->second;
        // Within a run the sums only grow; a smaller one counted anew.
        const std::uint64_t In =
            Sum.WorldIn >= Before.WorldIn ? Sum.WorldIn - Before.WorldIn : Sum.WorldIn;
        const std::uint64_t Out =
            Sum.WorldOut >= Before.WorldOut ? Sum.WorldOut - Before.WorldOut : Sum.WorldOut;
        if (In == 0 && Out == 0)
            continue;
        TAppItem& Item = FPending[Path];
        Item.WorldIn += In;
        Item.WorldOut += Out;
    }
    FBaseline = std::move(Sums);
}

void TNFDriver::Write(TDiskDB& DB, const QString& UserName)
{
    if (FPending.empty())
        return;
    const QDateTime Now = FClock.Now();
    const auto Unknown = FPending.find(QString());
    TDBLock Lock(DB);
    TTransaction Transaction(DB);
    {
        TQueryGuard Query(DB, QStringLiteral("INSERT OR IGNORE INTO application (USER_NAME, "
                                             "IMAGE_NAME, DATA_IN, DATA_OUT, LAST_USED) VALUES "
                                             "(:USER_NAME, :IMAGE_NAME, 0, 0, CURRENT_TIMESTAMP)"));
        for (const auto& [Path, Item] : FPending) {
            if (Path.isEmpty())
                continue;
            DB.SetParamByNameAsString(QStringLiteral("USER_NAME"), UserName);
            DB.SetParamByNameAsString(QStringLiteral("IMAGE_NAME"), Path);
            DB.Exec();
        }
    }
    {
        TQueryGuard Query(DB, QStringLiteral("UPDATE application SET DATA_IN = DATA_IN + :DATA_IN, "
                                             "DATA_OUT = DATA_OUT + :DATA_OUT, LAST_USED = "
                                             ":LAST_USED WHERE USER_NAME = :USER_NAME AND "
                                             "IMAGE_NAME = :IMAGE_NAME"));
        for (const auto& [Path, Item] : FPending) {
            if (Path.isEmpty())
                continue;
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_IN"), DBValue(Item.WorldIn));
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_OUT"), DBValue(Item.WorldOut));
            DB.SetParamByNameAsDateTime(QStringLiteral("LAST_USED"), Now);
            DB.SetParamByNameAsString(QStringLiteral("USER_NAME"), UserName);
            DB.SetParamByNameAsString(QStringLiteral("IMAGE_NAME"), Path);
            DB.Exec();
        }
    }
    // The programs whose path could not be found share the user's one row
    // without a name.
    if (Unknown != FPending.end()) {
        int Changed = 0;
        {
            TQueryGuard Query(DB, QStringLiteral("UPDATE application SET DATA_IN = DATA_IN + "
                                                 ":DATA_IN, DATA_OUT = DATA_OUT + :DATA_OUT "
                                                 "WHERE USER_NAME = :USER_NAME AND IMAGE_NAME "
                                                 "IS NULL"));
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_IN"), DBValue(Unknown->second.WorldIn));
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_OUT"), DBValue(Unknown->second.WorldOut));
            DB.SetParamByNameAsString(QStringLiteral("USER_NAME"), UserName);
            DB.Exec();
            Changed = DB.GetRowsAffected();
        }
        if (Changed == 0) {
            TQueryGuard Query(DB, QStringLiteral("INSERT INTO application (USER_NAME, IMAGE_NAME, "
                                                 "DATA_IN, DATA_OUT, LAST_USED) VALUES "
                                                 "(:USER_NAME, NULL, :DATA_IN, :DATA_OUT, NULL)"));
            DB.SetParamByNameAsString(QStringLiteral("USER_NAME"), UserName);
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_IN"), DBValue(Unknown->second.WorldIn));
            DB.SetParamByNameAsInt64(QStringLiteral("DATA_OUT"), DBValue(Unknown->second.WorldOut));
            DB.Exec();
        }
    }
    Transaction.Commit();
    FPending.clear();
}

void TNFDriver::FlushAppUsage(TDiskDB& DB, const QString& UserName)
{
    if (!FActive || (FCanWrite && !FCanWrite()))
        return;
    Collect();
    Write(DB, UserName);
}

void TNFDriver::RefreshConnectionStats(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp)
{
    if (FActive)
        CopyHelperConnections(*FClient, Tcp, Udp);
}
