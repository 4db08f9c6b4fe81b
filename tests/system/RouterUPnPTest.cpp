// The router as an Internet gateway device: a real miniupnpd on a router
// namespace between a LAN and a WAN namespace. It is found by an SSDP search
// from the LAN, its WAN counters are the WAN interface's kernel counters,
// and the resident program records them under "Router".
//
//   L <l0> 192.168.77.2/24 --- <r0> 192.168.77.1/24  R  <r1> 203.0.113.1/24 --- <w0> 203.0.113.7/24
//   W

#include "NetNs.h"
#include "ResidentRig.h"
#include "measure/UPnPClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>

using namespace ResidentRig;

namespace {

constexpr const char* Udn = "uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b";

class TGatewayNet final
{
public:
    QString Create()
    {
        for (const char* Tool : {"miniupnpd", "nft"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(Tool));
        L = N.Name(QStringLiteral("l"));
        R = N.Name(QStringLiteral("r"));
        W = N.Name(QStringLiteral("w"));
        for (const QString& Name : {L, R, W})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        if (const QString Error = N.Sysctl(R, QStringLiteral("net.ipv4.ip_forward=1"));
            !Error.isEmpty())
            return Error;
        return N.Ip(QList<QStringList>{
            {"-n", L, "link", "add", "l0", "type", "veth", "peer", "name", "r0", "netns", R},
            {"-n", R, "link", "add", "r1", "address", "02:00:00:77:01:01", "type", "veth", "peer",
             "name", "w0", "address", "02:00:00:77:01:07", "netns", W},
            {"-n", L, "addr", "add", "192.168.77.2/24", "dev", "l0"},
            {"-n", R, "addr", "add", "192.168.77.1/24", "dev", "r0"},
            {"-n", R, "addr", "add", "203.0.113.1/24", "dev", "r1"},
            {"-n", W, "addr", "add", "203.0.113.7/24", "dev", "w0"},
            {"-n", L, "link", "set", "l0", "up"},
            {"-n", R, "link", "set", "r0", "up"},
            {"-n", R, "link", "set", "r1", "up"},
            {"-n", W, "link", "set", "w0", "up"},
            {"-n", L, "route", "add", "default", "via", "192.168.77.1"},
            {"-n", W, "route", "add", "default", "via", "203.0.113.1"},
            // Permanent neighbours: the WAN carries no ARP, only what the
            // test sends.
            {"-n", R, "neigh", "replace", "203.0.113.7", "lladdr", "02:00:00:77:01:07", "dev", "r1",
             "nud", "permanent"},
            {"-n", W, "neigh", "replace", "203.0.113.1", "lladdr", "02:00:00:77:01:01", "dev", "w0",
             "nud", "permanent"},
        });
    }
    QString L, R, W;
    TNamespaces N{QStringLiteral("tbxigd")};
};

class RouterUPnPTest : public TNamespaceTest<TGatewayNet>
{
protected:
    static void SetUpTestSuite()
    {
        TNamespaceTest::SetUpTestSuite();
        if (!FDir.isValid())
            return;
        // The empty chains miniupnpd expects, and its configuration.
        QFile Rules(FDir.filePath(QStringLiteral("rules.nft")));
        Rules.open(QIODevice::WriteOnly);
        Rules.write("table inet filter {\n"
                    "  chain miniupnpd {\n  }\n"
                    "  chain forward {\n    type filter hook forward priority 0; policy accept;\n"
                    "    jump miniupnpd\n  }\n}\n"
                    "table inet nat {\n"
                    "  chain prerouting_miniupnpd {\n  }\n"
                    "  chain postrouting_miniupnpd {\n  }\n}\n");
        Rules.close();
        ::Run(FindTool(QStringLiteral("ip")),
              {"netns", "exec", Net().R, FindTool(QStringLiteral("nft")), "-f", Rules.fileName()});
        QFile Conf(FDir.filePath(QStringLiteral("miniupnpd.conf")));
        Conf.open(QIODevice::WriteOnly);
        Conf.write(QStringLiteral("ext_ifname=r1\nlistening_ip=r0\nhttp_port=5000\n"
                                  "enable_upnp=yes\nenable_natpmp=no\nsecure_mode=yes\n"
                                  "friendly_name=Test Gateway 77\n"
                                  "uuid=%1\nupnp_table_name=filter\nupnp_nat_table_name=nat\n"
                                  "upnp_forward_chain=miniupnpd\n"
                                  "upnp_nat_chain=prerouting_miniupnpd\n"
                                  "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                  "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                                  "deny 0-65535 0.0.0.0/0 0-65535\n")
                       .arg(QLatin1String(Udn).mid(5))
                       .toUtf8());
        Conf.close();
        FGateway = std::make_unique<QProcess>();
        FGateway->setProcessChannelMode(QProcess::MergedChannels);
        FGateway->start(FindTool(QStringLiteral("ip")),
                        {"netns", "exec", Net().R, FindTool(QStringLiteral("miniupnpd")), "-f",
                         Conf.fileName(), "-d"});
        FGateway->waitForStarted();
    }
    static void TearDownTestSuite()
    {
        if (FGateway) {
            FGateway->terminate();
            FGateway->waitForFinished();
            FGateway.reset();
        }
        TNamespaceTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        ASSERT_TRUE(FGateway && FGateway->state() == QProcess::Running);
        // Found once it answers the search.
        for (int Try = 0; Try < 10 && Found.DescUrl.isEmpty(); ++Try) {
            for (const TUPnPDevice& D : InNamespace(Net().L, [] { return DiscoverGateways(500); }))
                if (D.Udn == QLatin1String(Udn))
                    Found = D;
        }
        ASSERT_FALSE(Found.DescUrl.isEmpty()) << FGateway->readAll().toStdString();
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

    TUPnPDevice Found;
    static inline QTemporaryDir FDir;
    static inline std::unique_ptr<QProcess> FGateway;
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
    // Counting once the gateway's first reading is the baseline.
    Pause(4000);
    const TRouterCounters Start = Settled();
    SendExactly(Net().L, Net().W, "203.0.113.7", 400000);
    const TRouterCounters End = Settled();
    Pause(4000); // the poller's and the program's next readings take it along
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const auto Usage = RecordedUsage(File);
    ASSERT_EQ(Usage.count(QStringLiteral("Router")), 1u) << Monitor.Errors();
    // The WAN counters of the gateway, its In the WAN's received bytes.
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).In, End.In - Start.In) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).Out, End.Out - Start.Out) << Monitor.Errors();
}

} // namespace
