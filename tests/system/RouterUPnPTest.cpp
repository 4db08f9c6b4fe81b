// The router as an Internet gateway device: a real miniupnpd on a router
// namespace between a LAN and a WAN namespace. It is found by an SSDP search
// from the LAN, its WAN counters are the WAN interface's kernel counters,
// and the resident program records them under "Router".
//
//   L <l0> 192.168.77.2 --- <r0> 192.168.77.1  R  <r1> 203.0.113.1 --- <w0> 203.0.113.7  W

#include "NetNs.h"
#include "ResidentRig.h"
#include "RouterPeers.h"
#include "measure/UPnPClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>

using namespace ResidentRig;

namespace {

constexpr const char* Udn = "uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b";

class RouterUPnPTest : public TNamespaceTest<TRouterNet>
{
protected:
    static void SetUpTestSuite()
    {
        TNamespaceTest::SetUpTestSuite();
        if (!NetworkBuilt() || !FDir.isValid())
            return;
        FProblem = FGateway.Start(Net().R, FDir.path(), QStringLiteral("r0"), QStringLiteral("r1"),
                                  QLatin1String(Udn), QStringLiteral("Test Gateway 77"));
        if (!FProblem.isEmpty())
            return;
        // Counts the monitor's SOAP connections to the gateway, as they
        // arrive on the LAN side.
        QFile Rules(FDir.filePath(QStringLiteral("count.nft")));
        Rules.open(QIODevice::WriteOnly);
        Rules.write(QStringLiteral("table ip tbxupnp {\n"
                                   "  counter polls {\n  }\n"
                                   "  chain input {\n"
                                   "    type filter hook input priority 0; policy accept;\n"
                                   "    iifname \"r0\" ip saddr %1 tcp dport 5000 tcp flags syn "
                                   "counter name \"polls\"\n"
                                   "  }\n"
                                   "}\n")
                        .arg(QLatin1String(TRouterNet::LanL))
                        .toUtf8());
        Rules.close();
        QString Output;
        if (::Run(
                FindTool(QStringLiteral("ip")),
                {"netns", "exec", Net().R, FindTool(QStringLiteral("nft")), "-f", Rules.fileName()},
                &Output) != 0)
            FProblem = QStringLiteral("nft -f: %1").arg(Output);
    }
    static void TearDownTestSuite()
    {
        FGateway.Stop();
        TNamespaceTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        if (FProblem.contains(QLatin1String("not installed")))
            GTEST_SKIP() << FProblem.toStdString();
        ASSERT_EQ(FProblem, QString()) << FGateway.Output();
        // Found once it answers the search.
        for (int Try = 0; Try < 10 && Found.DescUrl.isEmpty(); ++Try) {
            for (const TUPnPDevice& D : InNamespace(Net().L, [] { return DiscoverGateways(500); }))
                if (D.Udn == QLatin1String(Udn))
                    Found = D;
        }
        ASSERT_FALSE(Found.DescUrl.isEmpty()) << FGateway.Output();
    }

    // The WAN interface's kernel counters.
    static TCounters Wan() { return LinkCounters(Net().R, QStringLiteral("r1")); }
    // The gateway's counters once they equal the kernel's.
    TRouterCounters Settled()
    {
        TRouterCounters Got;
        for (int Waited = 0; Waited < 20000; Waited += 250) {
            Got = InNamespace(Net().L, [this] {
                return TUPnPGateway(Found.DescUrl).Counters().value_or(TRouterCounters{});
            });
            const TCounters K = Wan();
            if (Got.In == (K.In & 0xFFFFFFFFu) && Got.Out == (K.Out & 0xFFFFFFFFu))
                break;
            Pause(250);
        }
        return Got;
    }
    static std::uint64_t Polls() { return NftPackets(Net().R, "tbxupnp", "polls"); }
    // The monitor has asked the gateway three more times (two connections a
    // round): a reading taken before now is in its ticks.
    static bool MonitorTookTheReading()
    {
        const std::uint64_t From = Polls();
        for (QDeadlineTimer Deadline(30000); Polls() < From + 6;) {
            if (Deadline.hasExpired())
                return false;
            Pause(100);
        }
        return true;
    }

    TUPnPDevice Found;
    static inline QTemporaryDir FDir;
    static inline TGatewayDaemon FGateway;
    static inline QString FProblem;
};

TEST_F(RouterUPnPTest, TheGatewaysWanCountersAreTheKernelsAndTheResidentRecordsThem)
{
    SendExactly(Net().L, Net().W, "203.0.113.7", 300000);
    const TRouterCounters Before = Settled();
    const TCounters K = Wan();
    EXPECT_FALSE(Before.Wide);
    EXPECT_EQ(Before.In, K.In & 0xFFFFFFFFu);
    EXPECT_EQ(Before.Out, K.Out & 0xFFFFFFFFu);
    EXPECT_GT(Before.Out, 300000u) << "the WAN side sent what the LAN sent";

    const passwd* Nobody = getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    const QString DBDir = Dir.filePath(QStringLiteral("db"));
    const QString File =
        PrepareUserDatabase(DBDir,
                            {"('Main', 'PhysicalAdaptersOnly', '0')", "('Main', 'RouterSNMP', '0')",
                             QStringLiteral("('Main', 'PNPUDN', '%1')").arg(QLatin1String(Udn))},
                            Nobody);
    TResidentProcess Monitor;
    Monitor.Start(Net().L, DBDir, Nobody, QString(), QStringLiteral("router"));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("measuring Router"))) << Monitor.Errors();
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    // The gateway's search finds it by the name it gives, and the source is
    // said by that name.
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("measuring Router Test Gateway 77")))
        << Monitor.Errors();
    // Its baseline is a reading from before the traffic below (it has asked
    // the gateway a few times): the WAN carries nothing else, so the span
    // starts with the gateway's counters as they stand.
    ASSERT_TRUE(MonitorTookTheReading()) << Monitor.Errors();
    const TRouterCounters Start = Settled();
    SendExactly(Net().L, Net().W, "203.0.113.7", 400000);
    const TRouterCounters End = Settled();
    ASSERT_TRUE(MonitorTookTheReading()) << Monitor.Errors();
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const auto Usage = RecordedUsage(File);
    ASSERT_EQ(Usage.count(QStringLiteral("Router")), 1u) << Monitor.Errors();
    // The WAN counters of the gateway, its In the WAN's received bytes.
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).In, End.In - Start.In) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).Out, End.Out - Start.Out) << Monitor.Errors();
}

} // namespace
