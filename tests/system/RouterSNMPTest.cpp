// The router's SNMP agent as a real snmpd serves it, on a router namespace
// between the monitor's LAN and a world namespace: the interface table, the
// counters of its WAN interface equal to the kernel's (64-bit where the
// version has them, the 32-bit columns for version 1), version 3 with
// authentication and privacy, the failures said with their reason, and an
// answer from another address than the one asked not taken for the agent's.
// The resident program, unprivileged on the LAN, records the WAN interface's
// change under "Router" exactly as the snmpget tool reads it, counts nothing
// while the agent cannot be read and counts again once it answers.
//
//   L (monitor) <l0> --- <r0> 192.168.77.1 (agent), 192.168.77.3  R  <r1> (WAN) --- <w0>  W
//
// Test traffic crosses the WAN pair only; the monitor's requests cross the
// LAN pair, and the test's own readings R's loopback, so neither moves the
// counters compared.

#include "CaptureNet.h"
#include "NetNs.h"
#include "ResidentRig.h"
#include "RouterPeers.h"
#include "core/Protect.h"
#include "core/SQLiteConfig.h"
#include "core/SQLiteDB.h"
#include "measure/SNMPClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ResidentRig;

namespace {

constexpr const char* AgentAddr = TRouterNet::LanR;
// R's second address on the LAN side.
constexpr const char* OtherLanAddr = "192.168.77.3";
constexpr const char* Wan = "r1";

// The monitor's community and version 3 user; and a community that only the
// router itself may use, with which the test reads the counters whichever
// credentials the agent refuses the monitor.
constexpr const char* Community = "netmon-ro";
constexpr const char* CheckCommunity = "checker-ro";
constexpr const char* V3User = "netmonv3";
constexpr const char* AuthPass = "authpass-1234";
constexpr const char* PrivPass = "privpass-1234";

// One way of asking the agent: the monitor's settings for it and the same
// credentials as the snmpget tool's options.
struct TCredentials
{
    const char* Name;
    int Version;           // the SNMPVersion setting
    const char* SecretKey; // the protected setting that holds the secret
    QString Secret;
    QStringList ToolArgs;
};

TCredentials V2cCredentials()
{
    return {"v2c",
            2,
            "RouterCommunity",
            QLatin1String(Community),
            {"-v2c", "-c", QLatin1String(Community)}};
}

TCredentials V3Credentials()
{
    return {"v3",
            3,
            "RouterConnString",
            QStringLiteral("%1:authPriv:sha1:%2:aes:%3")
                .arg(QLatin1String(V3User), QLatin1String(AuthPass), QLatin1String(PrivPass)),
            {"-v3", "-u", QLatin1String(V3User), "-l", "authPriv", "-a", "SHA", "-A",
             QLatin1String(AuthPass), "-x", "AES", "-X", QLatin1String(PrivPass)}};
}

void PrintTo(const TCredentials& C, std::ostream* Stream)
{
    *Stream << C.Name;
}

const QStringList CheckArgs = {"-v2c", "-c", QLatin1String(CheckCommunity)};

// The agent's configuration, with the community and version 3 password it
// gives the monitor's side.
QString AgentConf(const char* MonitorCommunity, const char* UserAuthPass)
{
    return QStringLiteral("agentAddress udp:%1:161\n"
                          "rocommunity %2 192.168.77.0/24\n"
                          "rocommunity %3 %1\n"
                          "createUser %4 SHA \"%5\" AES \"%6\"\n"
                          "rouser %4 priv\n")
        .arg(QLatin1String(AgentAddr), QLatin1String(MonitorCommunity),
             QLatin1String(CheckCommunity), QLatin1String(V3User), QLatin1String(UserAuthPass),
             QLatin1String(PrivPass));
}

QString StandardAgentConf()
{
    return AgentConf(Community, AuthPass);
}

// A relay on the router between a client and the agent: it takes a request
// on Listen (a port of its choosing), hands it on to the agent from a socket
// of its own, and sends the agent's answer back to the client from
// AnswerFrom, with the same port number.
class TRelay final
{
public:
    TRelay(const QString& Namespace, const char* Listen, const char* AnswerFrom)
    {
        FProblem = InNamespace(Namespace, [&] { return Open(Listen, AnswerFrom); });
        if (FProblem.isEmpty())
            FThread = std::thread([this] { Serve(); });
    }
    ~TRelay()
    {
        if (FThread.joinable()) {
            const std::uint64_t One = 1;
            (void)!::write(FStop, &One, sizeof One);
            FThread.join();
        }
        if (FAnswer != FListen && FAnswer >= 0)
            ::close(FAnswer);
        for (const int Fd : {FListen, FAgent, FStop})
            if (Fd >= 0)
                ::close(Fd);
    }
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;

    const QString& Problem() const { return FProblem; }
    int Port() const { return FPort; }
    // The agent's answers sent back to the client.
    int Answers() const { return FAnswers.load(); }

private:
    static sockaddr_in Address(const char* Text, int Port)
    {
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(static_cast<std::uint16_t>(Port));
        inet_pton(AF_INET, Text, &A.sin_addr);
        return A;
    }
    static int Bound(const char* Text, int Port)
    {
        const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in A = Address(Text, Port);
        if (Fd >= 0 && ::bind(Fd, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0) {
            ::close(Fd);
            return -1;
        }
        return Fd;
    }

    QString Open(const char* Listen, const char* AnswerFrom)
    {
        const bool Same = std::strcmp(Listen, AnswerFrom) == 0;
        // The port the system gives the listening socket may be taken on the
        // other address: then another one.
        for (int Try = 0; Try < 50 && FAnswer < 0; ++Try) {
            FListen = Bound(Listen, 0);
            sockaddr_in Local{};
            socklen_t Length = sizeof Local;
            if (FListen < 0 ||
                ::getsockname(FListen, reinterpret_cast<sockaddr*>(&Local), &Length) != 0)
                return QStringLiteral("cannot listen on %1: %2")
                    .arg(QLatin1String(Listen), QString::fromLocal8Bit(std::strerror(errno)));
            FPort = ntohs(Local.sin_port);
            FAnswer = Same ? FListen : Bound(AnswerFrom, FPort);
            if (FAnswer < 0) {
                ::close(FListen);
                FListen = -1;
            }
        }
        if (FAnswer < 0)
            return QStringLiteral("no port is free on both %1 and %2")
                .arg(QLatin1String(Listen), QLatin1String(AnswerFrom));
        FAgent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in Agent = Address(AgentAddr, 161);
        if (FAgent < 0 ||
            ::connect(FAgent, reinterpret_cast<const sockaddr*>(&Agent), sizeof Agent) != 0)
            return QStringLiteral("cannot reach the agent: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        FStop = ::eventfd(0, EFD_CLOEXEC);
        return FStop < 0 ? QStringLiteral("no eventfd") : QString();
    }

    void Serve()
    {
        sockaddr_in Client{};
        bool HaveClient = false;
        std::vector<char> Buffer(65536);
        for (;;) {
            pollfd Wait[] = {{FListen, POLLIN, 0}, {FAgent, POLLIN, 0}, {FStop, POLLIN, 0}};
            if (::poll(Wait, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (Wait[2].revents != 0)
                return;
            if (Wait[0].revents & POLLIN) {
                socklen_t Length = sizeof Client;
                const ssize_t Got = ::recvfrom(FListen, Buffer.data(), Buffer.size(), 0,
                                               reinterpret_cast<sockaddr*>(&Client), &Length);
                if (Got > 0) {
                    HaveClient = true;
                    (void)!::send(FAgent, Buffer.data(), static_cast<size_t>(Got), 0);
                }
            }
            if (Wait[1].revents & (POLLIN | POLLERR)) {
                const ssize_t Got = ::recv(FAgent, Buffer.data(), Buffer.size(), 0);
                if (Got > 0 && HaveClient &&
                    ::sendto(FAnswer, Buffer.data(), static_cast<size_t>(Got), 0,
                             reinterpret_cast<const sockaddr*>(&Client), sizeof Client) == Got)
                    ++FAnswers;
            }
        }
    }

    int FListen = -1, FAnswer = -1, FAgent = -1, FStop = -1;
    int FPort = 0;
    std::atomic<int> FAnswers{0};
    QString FProblem;
    std::thread FThread;
};

class RouterSNMPTest : public TNamespaceTest<TRouterNet>
{
protected:
    static void SetUpTestSuite()
    {
        TNamespaceTest::SetUpTestSuite();
        FAgentProblem.clear();
        for (const auto& [Tool, Package] :
             {std::pair{"snmpd", "snmpd"}, std::pair{"snmpget", "snmp"},
              std::pair{"nft", "nftables"}, std::pair{"setpriv", "util-linux"}})
            if (FindTool(QLatin1String(Tool)).isEmpty()) {
                FAgentProblem = std::string(Tool) + " is not installed (" + Package + ")";
                return;
            }
        if (!getpwnam("nobody")) {
            FAgentProblem = "there is no user nobody to run the agent and the monitor as";
            return;
        }
        if (!NetworkBuilt() || !FDir.isValid())
            return;
        // The agent, as nobody, reads its configuration below this folder.
        ::chmod(FDir.path().toLocal8Bit().constData(), 0755);
        QDir().mkpath(FDir.filePath(QStringLiteral("snmp-tool")));
        FSuiteProblem = Prepare();
    }
    static void TearDownTestSuite()
    {
        FAgent.Stop();
        TNamespaceTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        if (!FAgentProblem.empty())
            GTEST_SKIP() << FAgentProblem;
        ASSERT_EQ(FSuiteProblem, QString());
        // A test before may have left another agent, or none.
        if (!FAgent.Running() || FAgent.Conf() != StandardAgentConf()) {
            ASSERT_EQ(StartAgent(StandardAgentConf()), QString()) << FAgent.Output();
        }
    }

    // The router's second LAN address, the rules that count and may drop the
    // monitor's requests, the agent.
    static QString Prepare()
    {
        if (const QString Error =
                Net().Ip({"-n", Net().R, "addr", "add",
                          QStringLiteral("%1/24").arg(QLatin1String(OtherLanAddr)), "dev", "r0"});
            !Error.isEmpty())
            return Error;
        if (const QString Error =
                Net().N.Sysctl(Net().R, QStringLiteral("net.ipv4.ip_unprivileged_port_start=0"));
            !Error.isEmpty())
            return Error;
        QFile Rules(FDir.filePath(QStringLiteral("rules.nft")));
        if (!Rules.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(Rules.fileName());
        Rules.write(QStringLiteral("table ip tbxsnmp {\n"
                                   "  counter polls {\n  }\n"
                                   "  chain block {\n  }\n"
                                   "  chain input {\n"
                                   "    type filter hook input priority 0; policy accept;\n"
                                   "    %1 counter name \"polls\"\n"
                                   "    jump block\n"
                                   "  }\n"
                                   "}\n")
                        .arg(MonitorRequests())
                        .toUtf8());
        Rules.close();
        QString Output;
        if (::Run(
                FindTool(QStringLiteral("ip")),
                {"netns", "exec", Net().R, FindTool(QStringLiteral("nft")), "-f", Rules.fileName()},
                &Output) != 0)
            return QStringLiteral("nft -f: %1").arg(Output);
        FWanIndex = Sysfs(QStringLiteral("ifindex")).toInt();
        if (FWanIndex <= 0)
            return QStringLiteral("no index of %1").arg(QLatin1String(Wan));
        return StartAgent(StandardAgentConf());
    }
    // The monitor's requests to the agent, as they arrive on the LAN side.
    static QString MonitorRequests()
    {
        return QStringLiteral("iifname \"r0\" ip saddr %1 ip daddr %2 udp dport 161")
            .arg(QLatin1String(TRouterNet::LanL), QLatin1String(AgentAddr));
    }
    static QString Sysfs(const QString& Name)
    {
        QString Out;
        ::Run(FindTool(QStringLiteral("ip")),
              {"netns", "exec", Net().R, "cat",
               QStringLiteral("/sys/class/net/%1/%2").arg(QLatin1String(Wan), Name)},
              &Out);
        return Out.trimmed();
    }

    // Starts an agent and waits until it serves.
    static QString StartAgent(const QString& Conf)
    {
        if (const QString Error = FAgent.Start(Net().R, FDir.path(), Conf); !Error.isEmpty())
            return Error;
        QElapsedTimer Clock;
        Clock.start();
        while (!Tool(CheckArgs, {QStringLiteral("1.3.6.1.2.1.1.3.0")})) {
            if (!FAgent.Running() || Clock.elapsed() > 20000)
                return QStringLiteral("the agent does not serve");
            Pause(200);
        }
        return QString();
    }

    // Values as the snmpget tool prints them (-Oqv), one per identifier, read
    // on the router, or nothing when it failed.
    static std::optional<QStringList> Tool(const QStringList& Credentials, const QStringList& Oids,
                                           QString* Said = nullptr)
    {
        QProcess Process;
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        // Neither the machine's nor root's configuration; state of its own.
        const QString Own = FDir.filePath(QStringLiteral("snmp-tool"));
        Environment.insert(QStringLiteral("SNMPCONFPATH"), Own);
        Environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), Own);
        Process.setProcessEnvironment(Environment);
        Process.start(FindTool(QStringLiteral("ip")),
                      QStringList{"netns", "exec", Net().R, FindTool(QStringLiteral("snmpget")),
                                  "-m", "", "-t", "1", "-r", "2"} +
                          Credentials + QStringList{"-Oqv", QLatin1String(AgentAddr)} + Oids);
        const bool Ended = Process.waitForFinished(30000);
        const QString Out = QString::fromLocal8Bit(Process.readAllStandardOutput());
        if (Said)
            *Said = Out + QString::fromLocal8Bit(Process.readAllStandardError());
        const QStringList Values = Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!Ended || Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0 ||
            Values.size() != Oids.size())
            return std::nullopt;
        return Values;
    }
    // The WAN interface's 64-bit counters as snmpget reads them.
    static std::optional<TCounters> ToolCounters(const QStringList& Credentials, QString* Said)
    {
        const auto Values = Tool(Credentials,
                                 {QStringLiteral("1.3.6.1.2.1.31.1.1.1.6.%1").arg(FWanIndex),
                                  QStringLiteral("1.3.6.1.2.1.31.1.1.1.10.%1").arg(FWanIndex)},
                                 Said);
        bool InRead = false, OutRead = false;
        const TCounters C = Values ? TCounters{Values->at(0).toULongLong(&InRead),
                                               Values->at(1).toULongLong(&OutRead)}
                                   : TCounters{};
        if (!InRead || !OutRead)
            return std::nullopt;
        return C;
    }
    // The WAN interface's own counters as the kernel keeps them.
    static TCounters Kernel() { return LinkCounters(Net().R, QLatin1String(Wan)); }

    // snmpget's reading of the WAN counters once it equals the kernel's (the
    // agent reads the interfaces anew every few seconds).
    static TCounters Settled(const QStringList& Credentials)
    {
        std::optional<TCounters> Got;
        TCounters K;
        QString Said;
        QElapsedTimer Clock;
        Clock.start();
        do {
            Got = ToolCounters(Credentials, &Said);
            K = Kernel();
            if (Got && Got->In == K.In && Got->Out == K.Out)
                return *Got;
            Pause(250);
        } while (Clock.elapsed() < 30000);
        ADD_FAILURE() << "snmpget's counters of " << Wan << " never equalled the kernel's " << K.In
                      << "/" << K.Out << "; it said: " << Said.toStdString();
        return Got.value_or(TCounters{});
    }

    // Our own client's reading of the WAN counters once it equals the
    // kernel's, the 32-bit ones masked.
    static TRouterCounters ClientSettled(const TSNMPAuthInfo& Auth, std::uint64_t Mask)
    {
        TRouterCounters Got;
        QElapsedTimer Clock;
        Clock.start();
        do {
            Got = Net().In(Net().L, [&] {
                TSNMPSession Session(QLatin1String(AgentAddr), Auth);
                return Session.Counters(QLatin1String(Wan)).value_or(TRouterCounters{});
            });
            const TCounters K = Kernel();
            if (Got.In == (K.In & Mask) && Got.Out == (K.Out & Mask))
                break;
            Pause(250);
        } while (Clock.elapsed() < 30000);
        return Got;
    }

    // How many of the monitor's requests reached the router.
    static std::uint64_t Polls() { return NftPackets(Net().R, "tbxsnmp", "polls"); }
    // The monitor's requests dropped on the LAN side, or let through again.
    static void BlockMonitor(bool Block)
    {
        QString Output;
        const QString Command =
            Block ? QStringLiteral("add rule ip tbxsnmp block %1 drop").arg(MonitorRequests())
                  : QStringLiteral("flush chain ip tbxsnmp block");
        EXPECT_EQ(::Run(FindTool(QStringLiteral("ip")),
                        QStringList{"netns", "exec", Net().R, FindTool(QStringLiteral("nft"))} +
                            Command.split(QLatin1Char(' ')),
                        &Output),
                  0)
            << Output.toStdString();
    }

    // Once the agent's reading has settled (no traffic since), the monitor
    // has it in its next tick after the poller's next request. The poller
    // asks once a second and the loop ticks once a second: three requests
    // after the reading settled span two seconds since the first was
    // answered, within which the loop has read that answer.
    static bool MonitorTookTheReading()
    {
        const std::uint64_t From = Polls();
        QElapsedTimer Clock;
        Clock.start();
        while (Polls() < From + 3) {
            if (Clock.elapsed() > 30000)
                return false;
            Pause(100);
        }
        return true;
    }

    // The monitor's baseline: its first tick's reading, or, when the router
    // had not answered by then, the reading of the tick that says it
    // measures again.
    static bool WaitForBaseline(TResidentProcess& Monitor)
    {
        if (!Monitor.WaitFor(QStringLiteral("measuring Router"), 30000) ||
            !Monitor.WaitFor(QStringLiteral("recording usage in"), 30000))
            return false;
        const QString Said = QString::fromStdString(Monitor.Errors());
        if (!Said.contains(QLatin1String("the router has not answered yet")) &&
            !Said.contains(QLatin1String("the router cannot be read")))
            return true;
        return Monitor.WaitFor(QStringLiteral("measuring Router"), 30000);
    }

    // A database folder for the monitor run as User: the router's settings
    // written through the program's own settings table, the secret protected
    // with User's key file where the monitor looks for it. Returns the file.
    static QString PrepareRouterDatabase(const QString& DBDir, const passwd* User,
                                         const TCredentials& C)
    {
        QDir().mkpath(DBDir);
        const QString KeyFile =
            QStringLiteral("%1/config-%2/tallbex/secret.key").arg(DBDir).arg(User->pw_uid);
        const QString Stored =
            TFileKeySecrets(KeyFile).Protect(C.Secret.toUtf8(), QLatin1String(C.SecretKey));
        in_addr Agent{};
        inet_pton(AF_INET, AgentAddr, &Agent);
        const QString File = DBDir + QStringLiteral("/Tallbex.db");
        {
            TSQLiteDB DB(File, false);
            TSQLIniFile Ini(DB, QStringLiteral("config"));
            const QString Main = QStringLiteral("Main");
            Ini.WriteBool(Main, QStringLiteral("PhysicalAdaptersOnly"), false);
            Ini.WriteBool(Main, QStringLiteral("RouterSNMP"), true);
            Ini.WriteInteger(Main, QStringLiteral("RouterAddr"), static_cast<int>(Agent.s_addr));
            Ini.WriteString(Main, QStringLiteral("RouterIntf"), QLatin1String(Wan));
            Ini.WriteInteger(Main, QStringLiteral("SNMPVersion"), C.Version);
            Ini.WriteString(Main, QLatin1String(C.SecretKey), Stored);
            Ini.UpdateFile();
        }
        EXPECT_EQ(::Run(FindTool(QStringLiteral("chown")),
                        {"-R", QStringLiteral("%1:%2").arg(User->pw_uid).arg(User->pw_gid), DBDir}),
                  0);
        return File;
    }
    // The stored text of the router's secrets.
    static QString StoredSecrets(const QString& File)
    {
        QString Output;
        ::Run(FindTool(QStringLiteral("sqlite3")),
              {File, "SELECT VALUE FROM config WHERE SECTION = 'Main' AND PARAM IN "
                     "('RouterCommunity', 'RouterConnString')"},
              &Output);
        return Output;
    }

    static TSNMPAuthInfo V2c()
    {
        TSNMPAuthInfo Auth;
        Auth.Version = pvSNMPv2c;
        Auth.Community = QLatin1String(Community);
        return Auth;
    }
    static TSNMPAuthInfo V3(const QString& ConnectionString)
    {
        TSNMPAuthInfo Auth;
        Auth.Version = pvSNMPv3;
        Auth.SetV3ConnectionString(ConnectionString);
        return Auth;
    }

    static inline QTemporaryDir FDir;
    static inline TAgent FAgent;
    static inline std::string FAgentProblem;
    static inline QString FSuiteProblem;
    static inline int FWanIndex = 0;
};

TEST_F(RouterSNMPTest, TheInterfaceTableAndItsCountersAreTheKernels)
{
    const QStringList Names =
        Net().In(Net().L, [] { return ListRouterInterfaces(QLatin1String(AgentAddr), V2c()); });
    for (const char* Name : {"lo", "r0", "r1"})
        EXPECT_TRUE(Names.contains(QLatin1String(Name))) << Names.join(u',').toStdString();
    // The row the snmpget readings ask for is the WAN interface's.
    EXPECT_EQ(Tool(CheckArgs, {QStringLiteral("1.3.6.1.2.1.2.2.1.2.%1").arg(FWanIndex)}),
              QStringList{QStringLiteral("\"r1\"")});

    // Traffic, then the agent's counters against the kernel's: exactly, the
    // 64-bit columns with version 2c and 3, the 32-bit ones with version 1.
    SendExactly(Net().R, Net().W, TRouterNet::WanW, 700000);
    const TCounters K = Kernel();
    ASSERT_GT(K.Out, 700000u);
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
        {"v3 authPriv SHA AES", V3(V3Credentials().Secret), true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::uint64_t Mask = C.Wide ? ~std::uint64_t(0) : 0xFFFFFFFFu;
        const TRouterCounters Got = ClientSettled(C.Auth, Mask);
        const TCounters Now = Kernel();
        EXPECT_EQ(Got.Wide, C.Wide);
        EXPECT_EQ(Got.In, Now.In & Mask);
        EXPECT_EQ(Got.Out, Now.Out & Mask);
        EXPECT_GE(Got.Out, K.Out & Mask);
    }
    // A row that is not there.
    EXPECT_FALSE(Net().In(Net().L, [] {
        TSNMPSession Session(QLatin1String(AgentAddr), V2c());
        return Session.Counters(QStringLiteral("no-such-interface")).has_value();
    }));
}

TEST_F(RouterSNMPTest, FailuresSayWhy)
{
    const auto Failure = [](const TSNMPAuthInfo& Auth) {
        return Net().In(Net().L, [Auth] {
            try {
                ListRouterInterfaces(QLatin1String(AgentAddr), Auth);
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
    EXPECT_FALSE(
        Failure(V3(QStringLiteral("netmonv3:authPriv:sha1:wrong-pass-99:aes:privpass-1234")))
            .isEmpty());
    EXPECT_TRUE(
        Failure(V3(QStringLiteral("netmonv3:authPriv:sha1:authpass-1234:3des:privpass-1234")))
            .startsWith(QLatin1String("Triple DES privacy is not available")));
    EXPECT_TRUE(Failure(V3(QStringLiteral("netmonv3:authPriv:sha1:short:aes:privpass-1234")))
                    .contains(QLatin1String("at least 8 characters")));
}

// The session takes answers from the address it asked only. A relay on the
// router hands the request to the agent and the agent's answer back: from
// the address asked, the counters are read; from the router's other LAN
// address, with the same port, the answer is not the agent's, and the router
// does not answer.
TEST_F(RouterSNMPTest, AnAnswerFromAnotherAddressIsNotTheAgents)
{
    const struct
    {
        const char* Name;
        const char* AnswerFrom;
        bool Read;
    } Cases[] = {
        {"answered from the address asked", OtherLanAddr, true},
        {"answered from another address", AgentAddr, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TRelay Relay(Net().R, OtherLanAddr, C.AnswerFrom);
        ASSERT_EQ(Relay.Problem(), QString());
        const QString Host =
            QStringLiteral("%1:%2").arg(QLatin1String(OtherLanAddr)).arg(Relay.Port());
        const QString Result = Net().In(Net().L, [Host] {
            try {
                TSNMPSession Session(Host, V2c(), 1000, 1);
                return Session.Counters(QLatin1String(Wan)) ? QString() : QStringLiteral("no row");
            } catch (const ESNMPException& E) {
                return E.Message();
            }
        });
        if (C.Read) {
            EXPECT_EQ(Result, QString());
        } else {
            EXPECT_TRUE(Result.startsWith(QLatin1String("The router does not answer")))
                << Result.toStdString();
        }
        EXPECT_GT(Relay.Answers(), 0) << "the relay sent no answer back";
    }
}

// An agent whose interface table never ends, or that answers it out of
// order, costs a bounded walk that fails with the reason, never a hang: the
// table's descriptions are served by a script of the test (snmpd's
// pass_persist), each next row one further, or always the first row.
TEST_F(RouterSNMPTest, AHostileInterfaceTableEndsTheWalkWithTheReason)
{
    const struct
    {
        const char* Name;
        const char* NextRow; // shell arithmetic on n, the row asked after
        const char* Said;
    } Cases[] = {
        {"endless", "$((n+1))", "more than 4096 rows"},
        {"in a circle", "1", "out of order"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Script = FDir.filePath(QStringLiteral("table-%1.sh").arg(&C - Cases));
        QFile File(Script);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QStringLiteral(
                       "while read -r cmd; do\n"
                       "  case \"$cmd\" in\n"
                       "  PING) echo PONG ;;\n"
                       "  getnext) read -r oid; n=${oid##*.}\n"
                       "    [ \"$oid\" = .1.3.6.1.2.1.2.2.1.2 ] && n=0\n"
                       "    n=%1; echo .1.3.6.1.2.1.2.2.1.2.$n; echo string; echo if$n ;;\n"
                       "  get) read -r oid; echo NONE ;;\n"
                       "  *) echo NONE ;;\n"
                       "  esac\n"
                       "done\n")
                       .arg(QLatin1String(C.NextRow))
                       .toUtf8());
        File.close();
        ::chmod(Script.toLocal8Bit().constData(), 0755);
        ASSERT_EQ(StartAgent(StandardAgentConf() +
                             QStringLiteral("pass_persist .1.3.6.1.2.1.2.2.1.2 /bin/sh %1\n")
                                 .arg(Script)),
                  QString())
            << FAgent.Output();
        const QString Said = Net().In(Net().L, [] {
            try {
                TSNMPSession Session(QLatin1String(AgentAddr), V2c());
                return QStringLiteral("%1 rows").arg(Session.Interfaces().size());
            } catch (const ESNMPException& E) {
                return E.Message();
            }
        });
        EXPECT_TRUE(Said.contains(QLatin1String(C.Said))) << Said.toStdString();
    }
}

// The monitor records the WAN interface under "Router" over more than 20 s of
// traffic both ways: to the byte what snmpget reads as the counters' change,
// with each way of asking, its secret protected in the settings.
class RouterRecordingTest : public RouterSNMPTest,
                            public ::testing::WithParamInterface<TCredentials>
{
};

TEST_P(RouterRecordingTest, TheResidentRecordsTheWanCountersChangeAsSnmpgetReadsIt)
{
    const TCredentials& C = GetParam();
    const passwd* Nobody = getpwnam("nobody");
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    const QString DBDir = Dir.filePath(QStringLiteral("db"));
    const QString File = PrepareRouterDatabase(DBDir, Nobody, C);
    // No traffic from here to the start of the transfer: the monitor's
    // baseline is this reading, whenever it takes it.
    Settled(C.ToolArgs);
    TResidentProcess Monitor;
    Monitor.Start(Net().L, DBDir, Nobody, QString(), QStringLiteral("router"));
    ASSERT_TRUE(WaitForBaseline(Monitor)) << Monitor.Errors();
    const TCounters Before = Settled(C.ToolArgs);
    {
        CaptureRig::TSteadyWorldTransfer Out(Net().R, TRouterNet::WanW);
        CaptureRig::TSteadyWorldTransfer In(Net().W, TRouterNet::WanR);
        Pause(21000); // the span the recording covers
    }
    const TCounters After = Settled(C.ToolArgs);
    ASSERT_TRUE(MonitorTookTheReading());
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();

    const TCounters Moved = After - Before;
    EXPECT_GT(Moved.In, 2000000u) << "the transfer to the router did not run";
    EXPECT_GT(Moved.Out, 2000000u) << "the transfer to the world did not run";
    const auto Usage = RecordedUsage(File);
    ASSERT_EQ(Usage.count(QStringLiteral("Router")), 1u) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).In, Moved.In) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).Out, Moved.Out) << Monitor.Errors();
    EXPECT_EQ(Usage.size(), 1u) << "nothing under another name";
    const QString Stored = StoredSecrets(File);
    EXPECT_TRUE(Stored.startsWith(QLatin1String("aes256gcm:"))) << Stored.toStdString();
    EXPECT_FALSE(Stored.contains(C.Secret)) << Stored.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Versions, RouterRecordingTest,
                         ::testing::Values(V2cCredentials(), V3Credentials()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// An agent that cannot be read: refusing the monitor's credentials, or out of
// reach. The monitor says why, counts nothing meanwhile, and counts again from
// its first reading once the agent answers; what it counted before stays.
struct TFailure
{
    const char* Name;
    TCredentials (*Monitor)();
    const char* Reason; // in "the router cannot be read (...)"
    // The agent replaced by one with this community and version 3 password;
    // none: the monitor's requests dropped on the way.
    const char* AgentCommunity;
    const char* AgentAuthPass;
};

void PrintTo(const TFailure& F, std::ostream* Stream)
{
    *Stream << F.Name;
}

class RouterFailureTest : public RouterSNMPTest, public ::testing::WithParamInterface<TFailure>
{
protected:
    void Break(const TFailure& F)
    {
        if (!F.AgentCommunity) {
            BlockMonitor(true);
            return;
        }
        ASSERT_EQ(StartAgent(AgentConf(F.AgentCommunity, F.AgentAuthPass)), QString())
            << FAgent.Output();
    }
    void Mend(const TFailure& F)
    {
        if (!F.AgentCommunity) {
            BlockMonitor(false);
            return;
        }
        ASSERT_EQ(StartAgent(StandardAgentConf()), QString()) << FAgent.Output();
    }
    void TearDown() override
    {
        if (!IsSkipped() && !GetParam().AgentCommunity)
            BlockMonitor(false);
    }
};

TEST_P(RouterFailureTest, NothingIsCountedWhileTheAgentCannotBeReadAndCountingResumes)
{
    const TFailure& F = GetParam();
    const passwd* Nobody = getpwnam("nobody");
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    const QString DBDir = Dir.filePath(QStringLiteral("db"));
    const QString File = PrepareRouterDatabase(DBDir, Nobody, F.Monitor());
    Settled(CheckArgs);
    TResidentProcess Monitor;
    Monitor.Start(Net().L, DBDir, Nobody, QString(), QStringLiteral("router"));
    ASSERT_TRUE(WaitForBaseline(Monitor)) << Monitor.Errors();
    const TCounters Before = Settled(CheckArgs);
    SendExactly(Net().R, Net().W, TRouterNet::WanW, 300000);
    const TCounters Counted = Settled(CheckArgs);
    ASSERT_TRUE(MonitorTookTheReading());

    ASSERT_NO_FATAL_FAILURE(Break(F));
    ASSERT_TRUE(Monitor.WaitFor(
        QStringLiteral("the router cannot be read (%1").arg(QLatin1String(F.Reason)), 30000))
        << Monitor.Errors();
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("); nothing is counted"), 1000)) << Monitor.Errors();
    // Traffic while the monitor cannot read the agent, which still counts it.
    SendExactly(Net().W, Net().R, TRouterNet::WanR, 400000);
    SendExactly(Net().R, Net().W, TRouterNet::WanW, 200000);
    const TCounters Unread = Settled(CheckArgs);

    ASSERT_NO_FATAL_FAILURE(Mend(F));
    ASSERT_TRUE(Monitor.WaitFor(QStringLiteral("the router answers again"), 30000))
        << Monitor.Errors();
    const TCounters Resumed = Settled(CheckArgs);
    SendExactly(Net().R, Net().W, TRouterNet::WanW, 500000);
    const TCounters After = Settled(CheckArgs);
    ASSERT_TRUE(MonitorTookTheReading());
    ASSERT_EQ(Monitor.Stop(), 0) << Monitor.Errors();

    ASSERT_EQ(Resumed.In, Unread.In);
    ASSERT_EQ(Resumed.Out, Unread.Out);
    ASSERT_GT((Unread - Counted).In, 400000u) << "the traffic while failing did not run";
    const TCounters Expected = (Counted - Before) + (After - Resumed);
    const auto Usage = RecordedUsage(File);
    ASSERT_EQ(Usage.count(QStringLiteral("Router")), 1u) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).In, Expected.In) << Monitor.Errors();
    EXPECT_EQ(Usage.at(QStringLiteral("Router")).Out, Expected.Out) << Monitor.Errors();
    EXPECT_EQ(Usage.size(), 1u) << "nothing under another name";
}

INSTANTIATE_TEST_SUITE_P(Failures, RouterFailureTest,
                         ::testing::Values(
                             // The agent does not answer a community it does not know.
                             TFailure{"WrongCommunity", V2cCredentials,
                                      "The router does not answer: Timeout", "another-ro",
                                      AuthPass},
                             TFailure{"WrongV3Password", V3Credentials,
                                      "The router does not answer: Authentication failure",
                                      Community, "another-pass-99"},
                             TFailure{"AgentDoesNotAnswer", V3Credentials,
                                      "The router does not answer: Timeout", nullptr, nullptr}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
