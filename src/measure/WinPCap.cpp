#include "measure/WinPCap.h"

#include "core/Translation.h"
#include "helper/WireConvert.h"
#include "platform/HelperService.h"

#include <QFileInfo>
#include <QThread>

using namespace HelperApi;

namespace {

QString Text(const std::string& S)
{
    return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

constexpr std::int64_t ProbeIntervalMs = 5000;
constexpr std::int64_t RestartIntervalMs = 2000;

} // namespace

QString HelperUnitPath()
{
    return THelperServicePlaces().UnitDir + QLatin1Char('/') +
           QString::fromLatin1(HelperServiceName);
}

TWinPCap::TWinPCap(std::unique_ptr<THelperClient> Client) : FClient(std::move(Client)) {}

TWinPCap::~TWinPCap()
{
    try {
        StopCapture();
    } catch (...) {
    }
}

bool TWinPCap::IsInstalled()
{
    const std::int64_t Now = MonotonicMs();
    if (FLastProbeMs != 0 && Now - FLastProbeMs < ProbeIntervalMs)
        return FInstalled;
    FLastProbeMs = Now;
    try {
        FClient->GetState();
        FInstalled = true;
        FUnavailableReason.clear();
    } catch (const EHelperError& E) {
        FInstalled = false;
        FUnavailableReason = E.Message();
        if (!QFileInfo::exists(HelperUnitPath()))
            FUnavailableReason += QStringLiteral("; install it with: sudo tallbex -install");
    }
    return FInstalled;
}

void TWinPCap::GetIfList()
{
    FIfList.clear();
    if (!IsInstalled())
        return;
    try {
        for (const TWireInterface& If : FClient->GetInterfaces())
            FIfList.append(
                {Text(If.Desc), QLatin1String(CapturePrefix) + Text(If.Name), FromWire(If.Addr)});
    } catch (const EHelperError& E) {
        FLastProbeMs = 0; // ask again next time
        FUnavailableReason = E.Message();
    }
}

int TWinPCap::IndexOf(const QString& Name) const
{
    for (int I = 0; I < FIfList.size(); ++I)
        if (FIfList[I].Name == Name)
            return I;
    return -1;
}

void TWinPCap::SetFilter(const TIPAddrPairList& Ranges)
{
    FRanges.Set(*FClient, Ranges);
}

void TWinPCap::StartCapture()
{
    FActive = false;
    if (FIfIndex < 0 || FIfIndex >= FIfList.size())
        throw ECaptureError(Tr("No capture interface is selected"));
    const QString Device =
        FIfList[FIfIndex].Name.mid(static_cast<qsizetype>(strlen(CapturePrefix)));
    FDevice = Device;
    FGeneration.reset();
    // A helper that started anew has the default ranges: ours go first, so
    // the first packets are already judged by them.
    FRanges.Resend(*FClient);
    try {
        const TCaptureState State = FClient->SetCapture(Device, FTrackConnections);
        FStartedHere = true;
        FGeneration = State.Generation;
    } catch (const EHelperError& E) {
        if (!E.NotPermitted)
            throw ECaptureError(E.Message());
        // Not ours to change; reading a capture that runs there is allowed.
        TCaptureState State;
        try {
            State = FClient->GetState();
        } catch (const EHelperError& Read) {
            throw ECaptureError(Read.Message());
        }
        if (!State.Active || !State.Running || Text(State.Interface) != Device)
            throw ECaptureError(E.Message());
        FGeneration = State.Generation;
    }
    FActive = true;
    FLastRestartMs = MonotonicMs();
}

void TWinPCap::StopCapture()
{
    if (FActive && FStartedHere) {
        try {
            const TCaptureState State = FClient->GetState();
            if (Text(State.Interface) == FDevice)
                FClient->SetCapture(QString(), FTrackConnections);
        } catch (const EHelperError&) {
            // Gone already, or not ours any more.
        }
    }
    FActive = false;
    FStartedHere = false;
}

void TWinPCap::TryRestart()
{
    const std::int64_t Now = MonotonicMs();
    if (Now - FLastRestartMs < RestartIntervalMs)
        return;
    FLastRestartMs = Now;
    FLastProbeMs = 0; // ask the helper now, not at the next probe
    GetIfList();
    const int Fresh = IndexOf(QLatin1String(CapturePrefix) + FDevice);
    if (Fresh < 0)
        return;
    FIfIndex = Fresh;
    try {
        StartCapture();
    } catch (const ECaptureError& E) {
        FReadProblem = E.Message();
    }
    FActive = true; // still wanted: the next read tries again
}

bool TWinPCap::ReadWorldCounters(std::uint64_t& In, std::uint64_t& Out)
{
    In = Out = 0;
    if (!FActive) {
        FReadProblem = Tr("The capture is not active");
        return false;
    }
    TCaptureState State;
    try {
        State = FClient->GetState();
    } catch (const EHelperError& E) {
        // The generation is kept: a helper that comes back started anew is
        // known by its new one, and is given the ranges again.
        FReadProblem = E.Message();
        return false;
    }
    if (!State.Active || !State.Running || Text(State.Interface) != FDevice) {
        // The helper started anew, its loop ended, or another program moved
        // the capture: ask for ours again, now and then.
        FReadProblem = State.Error.empty()
                           ? QStringLiteral("the helper does not capture on %1").arg(FDevice)
                           : Text(State.Error);
        FGeneration.reset();
        TryRestart();
        return false;
    }
    if (!FGeneration || *FGeneration != State.Generation) {
        // Counters of another run of the helper: this reading is a new baseline.
        const bool First = !FGeneration;
        FGeneration = State.Generation;
        if (!First) {
            FRanges.Resend(*FClient);
            FReadProblem = QStringLiteral("the helper started anew");
            return false;
        }
    }
    In = State.WorldBytesIn;
    Out = State.WorldBytesOut;
    FReadProblem.clear();
    return true;
}

void TWinPCap::RefreshConnectionStats(TTcpConnectionStats& Tcp, TUdpConnectionStats& Udp)
{
    if (FActive)
        CopyHelperConnections(*FClient, Tcp, Udp);
}

void TWinPCap::WaitFor(unsigned TimeOutSec, THelperClient& Client)
{
    if (!QFileInfo::exists(HelperUnitPath()))
        return;
    for (unsigned Second = 0; Second < TimeOutSec; ++Second) {
        try {
            Client.GetState();
            return;
        } catch (const EHelperError&) {
            QThread::sleep(1);
        }
    }
}
