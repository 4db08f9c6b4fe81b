// The router's SNMP agent as a real snmpd serves it: the interface table, the
// counters of one interface equal to the kernel's (64-bit where the version
// has them, the 32-bit columns for version 1), version 3 with authentication
// and privacy, and the failures said with their reason.

#include "NetNs.h"
#include "ResidentRig.h"
#include "measure/SNMPClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ResidentRig;

namespace {

class RouterSNMPTest : public TNamespaceTest<TVethNet>
{
protected:
    static void SetUpTestSuite()
    {
        TNamespaceTest::SetUpTestSuite();
        FAgentProblem.clear();
        const QString Snmpd = FindTool(QStringLiteral("snmpd"));
        if (Snmpd.isEmpty()) {
            FAgentProblem = "snmpd is not installed";
            return;
        }
        const passwd* Nobody = getpwnam("nobody");
        if (!Nobody || !FindTool(QStringLiteral("setpriv")).size() || !FDir.isValid())
            return;
        // The agent, as nobody, reads its configuration here and writes its
        // state and pid below.
        ::chmod(FDir.path().toLocal8Bit().constData(), 0755);
        const QString Persist = FDir.filePath(QStringLiteral("persist"));
        QDir().mkpath(Persist);
        ::chown(Persist.toLocal8Bit().constData(), Nobody->pw_uid, Nobody->pw_gid);
        QFile Conf(FDir.filePath(QStringLiteral("snmpd.conf")));
        Conf.open(QIODevice::WriteOnly);
        // As nobody on the standard port: the namespace lets anyone bind it.
        ::Run(FindTool(QStringLiteral("ip")), {"netns", "exec", Net().B, "sysctl", "-q", "-w",
                                               "net.ipv4.ip_unprivileged_port_start=0"});
        Conf.write(
            QStringLiteral("agentAddress udp:%1:161\n"
                           "rocommunity netmon-ro %2\n"
                           "rocommunity public %2\n"
                           "createUser netmonv3 SHA \"authpass-1234\" AES \"privpass-1234\"\n"
                           "rouser netmonv3 priv\n")
                .arg(QLatin1String(TVethNet::AddrB), QLatin1String(TVethNet::AddrA))
                .toUtf8());
        Conf.close();
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), Persist);
        Environment.insert(QStringLiteral("MIBS"), QString());
        FAgent = std::make_unique<QProcess>();
        FAgent->setProcessEnvironment(Environment);
        FAgent->setProcessChannelMode(QProcess::MergedChannels);
        FAgent->start(FindTool(QStringLiteral("ip")),
                      {"netns", "exec", Net().B, FindTool(QStringLiteral("setpriv")),
                       QStringLiteral("--reuid=%1").arg(Nobody->pw_uid),
                       QStringLiteral("--regid=%1").arg(Nobody->pw_gid), "--clear-groups", Snmpd,
                       "-f", "-Lo", "-C", "-c", Conf.fileName(), "-I", "-smux", "-p",
                       Persist + QStringLiteral("/snmpd.pid")});
        FAgent->waitForStarted();
    }
    static void TearDownTestSuite()
    {
        if (FAgent) {
            FAgent->terminate();
            FAgent->waitForFinished();
            FAgent.reset();
        }
        TNamespaceTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        if (!FAgentProblem.empty())
            GTEST_SKIP() << FAgentProblem;
        ASSERT_TRUE(FAgent && FAgent->state() == QProcess::Running)
            << (FAgent ? FAgent->readAll().toStdString() : std::string("no agent"));
        // Serving once the table can be walked (the agent reads its users first).
        bool Up = false;
        for (int Waited = 0; Waited < 20000 && !Up; Waited += 200) {
            Up = Net().In(Net().A, [] {
                try {
                    return !ListRouterInterfaces(AgentHost(), V2c()).isEmpty();
                } catch (const ESNMPException&) {
                    return false;
                }
            });
            if (!Up)
                Pause(200);
        }
        ASSERT_TRUE(Up) << FAgent->readAll().toStdString();
    }

    static QString AgentHost() { return QLatin1String(TVethNet::AddrB); }
    static TSNMPAuthInfo V2c()
    {
        TSNMPAuthInfo Auth;
        Auth.Version = pvSNMPv2c;
        Auth.Community = QStringLiteral("netmon-ro");
        return Auth;
    }
    static TSNMPAuthInfo V3(const char* ConnectionString)
    {
        TSNMPAuthInfo Auth;
        Auth.Version = pvSNMPv3;
        Auth.SetV3ConnectionString(QString::fromLatin1(ConnectionString));
        return Auth;
    }
    // The kernel's own counters of the agent's loopback, which the test's
    // traffic crosses and the agent's answers do not.
    static TCounters Kernel() { return LinkCounters(Net().B, QStringLiteral("lo")); }
    // The agent's counters of that side once they equal the kernel's (it
    // reads the interfaces anew every few seconds), or the last ones read.
    static TRouterCounters Settled(const TSNMPAuthInfo& Auth, std::uint64_t Mask)
    {
        TRouterCounters Got;
        for (int Waited = 0; Waited < 20000; Waited += 250) {
            Got = Net().In(Net().A, [&] {
                TSNMPSession Session(AgentHost(), Auth);
                return Session.Counters(QStringLiteral("lo")).value_or(TRouterCounters{});
            });
            const TCounters K = Kernel();
            if (Got.In == (K.In & Mask) && Got.Out == (K.Out & Mask))
                break;
            Pause(250);
        }
        return Got;
    }

    static inline QTemporaryDir FDir;
    static inline std::unique_ptr<QProcess> FAgent;
    static inline std::string FAgentProblem;
};

TEST_F(RouterSNMPTest, TheInterfaceTableAndItsCountersAreTheKernels)
{
    const QStringList Names =
        Net().In(Net().A, [] { return ListRouterInterfaces(AgentHost(), V2c()); });
    EXPECT_TRUE(Names.contains(QStringLiteral("lo"))) << Names.join(u',').toStdString();
    EXPECT_TRUE(Names.contains(Net().IfB)) << Names.join(u',').toStdString();

    // Traffic, then the agent's counters against the kernel's: exactly, the
    // 64-bit columns with version 2c and 3, the 32-bit ones with version 1.
    SendExactly(Net().B, Net().B, "127.0.0.1", 700000);
    const TCounters K = Kernel();
    ASSERT_GT(K.In, 700000u);
    TSNMPAuthInfo V1 = V2c();
    V1.Version = pvSNMPv1;
    const struct
    {
        const char* Name;
        TSNMPAuthInfo Auth;
        bool Wide;
    } Cases[] = {
        {"v2c", V2c(), true},
        {"v1", V1, false},
        {"v3 authPriv SHA AES", V3("netmonv3:authPriv:sha1:authpass-1234:aes:privpass-1234"), true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::uint64_t Mask = C.Wide ? ~std::uint64_t(0) : 0xFFFFFFFFu;
        const TRouterCounters Got = Settled(C.Auth, Mask);
        const TCounters Now = Kernel();
        EXPECT_EQ(Got.Wide, C.Wide);
        EXPECT_EQ(Got.In, Now.In & Mask);
        EXPECT_EQ(Got.Out, Now.Out & Mask);
        EXPECT_GE(Got.In, K.In & Mask);
    }
    // A row that is not there.
    EXPECT_FALSE(Net().In(Net().A, [] {
        TSNMPSession Session(AgentHost(), V2c());
        return Session.Counters(QStringLiteral("no-such-interface")).has_value();
    }));
}

TEST_F(RouterSNMPTest, FailuresSayWhy)
{
    const auto Failure = [](const TSNMPAuthInfo& Auth) {
        return Net().In(Net().A, [Auth] {
            try {
                ListRouterInterfaces(AgentHost(), Auth);
                return QString();
            } catch (const ESNMPException& E) {
                return E.Message();
            }
        });
    };
    TSNMPAuthInfo Wrong = V2c();
    Wrong.Community = QStringLiteral("not-the-community");
    EXPECT_TRUE(Failure(Wrong).startsWith(QLatin1String("The router does not answer")))
        << Failure(Wrong).toStdString();
    EXPECT_FALSE(Failure(V3("netmonv3:authPriv:sha1:wrong-pass-99:aes:privpass-1234")).isEmpty());
    EXPECT_TRUE(Failure(V3("netmonv3:authPriv:sha1:authpass-1234:3des:privpass-1234"))
                    .startsWith(QLatin1String("Triple DES privacy is not available")));
    EXPECT_TRUE(Failure(V3("netmonv3:authPriv:sha1:short:aes:privpass-1234"))
                    .contains(QLatin1String("at least 8 characters")));
}

// The resident program, unprivileged, records the router's interface: the
// usage under "Router" is the agent's counters' change.
TEST_F(RouterSNMPTest, TheResidentRecordsTheRoutersInterface)
{
    const passwd* Nobody = getpwnam("nobody");
    ASSERT_NE(Nobody, nullptr);
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    in_addr Agent{};
    ASSERT_EQ(inet_pton(AF_INET, TVethNet::AddrB, &Agent), 1);
    const QString File = PrepareUserDatabase(
        Dir.filePath(QStringLiteral("db")),
        {"('Main', 'PhysicalAdaptersOnly', '0')", "('Main', 'RouterSNMP', '1')",
         QStringLiteral("('Main', 'RouterAddr', '%1')").arg(static_cast<int>(Agent.s_addr)),
         "('Main', 'RouterIntf', 'lo')", "('Main', 'SNMPVersion', '2')"},
        Nobody);
    TSNMPAuthInfo Public = V2c();
    Public.Community = QStringLiteral("public");
    const TRouterCounters Before = Settled(Public, ~std::uint64_t(0));
    TResidentProcess Monitor;
    Monitor.Start(Net().A, Dir.filePath(QStringLiteral("db")), Nobody, QString(),
                  QStringLiteral("router"));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("measuring Router"))) << Monitor.Errors();
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("recording usage in"))) << Monitor.Errors();
    Pause(2500); // its first reading is the baseline

    SendExactly(Net().B, Net().B, "127.0.0.1", 600000);
    const TRouterCounters After = Settled(Public, ~std::uint64_t(0));
    ASSERT_GT(After.In - Before.In, 600000u);
    Pause(3000); // the poller's and the program's next readings take it along
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();
    const auto Usage = RecordedUsage(File);
    ASSERT_EQ(Usage.count(QStringLiteral("Router")), 1u) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).In, After.In - Before.In) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).Out, After.Out - Before.Out) << Monitor.Errors();
    EXPECT_EQ(Usage.size(), 1u) << "nothing under another name";
}

} // namespace
