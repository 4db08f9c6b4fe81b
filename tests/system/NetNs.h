#pragma once

// Helpers of the tests that build their own network namespaces.

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A program on PATH, or in the sbin folders that a non-login root shell lacks.
inline QString FindTool(const QString& Name)
{
    const QString Found = QStandardPaths::findExecutable(Name);
    return Found.isEmpty() ? QStandardPaths::findExecutable(
                                 Name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : Found;
}

// Runs a program; returns its exit code, or -1 when it did not run. Its
// output and errors go into Output.
inline int Run(const QString& Program, const QStringList& Args, QString* Output = nullptr)
{
    QProcess Process;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Program, Args);
    if (!Process.waitForFinished(30000))
        return -1;
    if (Output)
        *Output = QString::fromLocal8Bit(Process.readAll());
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
}

// Calls Fn on a thread of its own that has entered the named namespace
// (created by `ip netns add`); sockets it opens stay in that namespace
// wherever they are used later.
template <class F> auto InNamespace(const QString& Namespace, F Fn)
{
    return std::async(std::launch::async,
                      [Namespace, Fn]() {
                          const QByteArray Path =
                              QStringLiteral("/run/netns/%1").arg(Namespace).toLocal8Bit();
                          const int Handle = open(Path.constData(), O_RDONLY | O_CLOEXEC);
                          if (Handle < 0 || setns(Handle, CLONE_NEWNET) != 0)
                              throw std::runtime_error("cannot enter network namespace " +
                                                       Path.toStdString());
                          close(Handle);
                          return Fn();
                      })
        .get();
}

// Puts the calling thread into a network namespace for the scope. The
// threads it starts meanwhile (the window's lookup) begin there too.
class TThreadNetns final
{
public:
    explicit TThreadNetns(const QString& Namespace)
        : FHome(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        const QByteArray Path = QStringLiteral("/run/netns/%1").arg(Namespace).toLocal8Bit();
        const int Target = open(Path.constData(), O_RDONLY | O_CLOEXEC);
        FEntered = FHome >= 0 && Target >= 0 && setns(Target, CLONE_NEWNET) == 0;
        if (Target >= 0)
            close(Target);
    }
    ~TThreadNetns()
    {
        if (FEntered && setns(FHome, CLONE_NEWNET) != 0)
            ADD_FAILURE() << "the thread could not return to its network namespace";
        if (FHome >= 0)
            close(FHome);
    }
    TThreadNetns(const TThreadNetns&) = delete;
    TThreadNetns& operator=(const TThreadNetns&) = delete;
    bool Entered() const { return FEntered; }

private:
    int FHome;
    bool FEntered = false;
};

// The namespaces of one test network, named "<prefix>-<pid>-<tag>-<suffix>"
// so that parallel runs never meet, and removed with the object (and with
// them their links).
class TNamespaces final
{
public:
    explicit TNamespaces(const QString& Prefix)
        : FTag(QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1 << 20), 5, 16,
                                        QLatin1Char('0'))),
          FPrefix(QStringLiteral("%1-%2-%3").arg(Prefix).arg(getpid()).arg(FTag)),
          FIp(FindTool(QStringLiteral("ip")))
    {
    }
    ~TNamespaces()
    {
        for (const QString& Name : FCreated)
            Run(FIp, {QStringLiteral("netns"), QStringLiteral("delete"), Name});
    }
    TNamespaces(const TNamespaces&) = delete;
    TNamespaces& operator=(const TNamespaces&) = delete;

    // Five hexadecimal digits that make link names unique too.
    const QString& Tag() const { return FTag; }
    QString Name(const QString& Suffix) const { return FPrefix + QLatin1Char('-') + Suffix; }

    // Creates the namespace with IPv6 off (no chatter in the byte counts)
    // and loopback up; empty on success, else what failed.
    QString Add(const QString& Namespace)
    {
        if (const QString Error = Ip({QStringLiteral("netns"), QStringLiteral("add"), Namespace});
            !Error.isEmpty())
            return Error;
        FCreated.append(Namespace);
        for (const char* Setting :
             {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"})
            if (const QString Error = Sysctl(Namespace, QString::fromLatin1(Setting));
                !Error.isEmpty())
                return Error;
        return Ip({QStringLiteral("-n"), Namespace, QStringLiteral("link"), QStringLiteral("set"),
                   QStringLiteral("lo"), QStringLiteral("up")});
    }

    // Runs the ip tool; empty on success, else the command and what it said.
    QString Ip(const QStringList& Args, QString* Output = nullptr) const
    {
        QString Text;
        const int Code = Run(FIp, Args, &Text);
        if (Output)
            *Output = Text;
        return Code == 0 ? QString()
                         : QStringLiteral("ip %1 (exit %2): %3")
                               .arg(Args.join(QLatin1Char(' ')))
                               .arg(Code)
                               .arg(Text);
    }
    // Each step until one fails; empty when all succeeded.
    QString Ip(const QList<QStringList>& Steps) const
    {
        for (const QStringList& Step : Steps)
            if (const QString Error = Ip(Step); !Error.isEmpty())
                return Error;
        return QString();
    }
    QString Sysctl(const QString& Namespace, const QString& Setting) const
    {
        return Ip({QStringLiteral("netns"), QStringLiteral("exec"), Namespace,
                   QStringLiteral("sysctl"), QStringLiteral("-q"), QStringLiteral("-w"), Setting});
    }

private:
    QString FTag;
    QString FPrefix;
    QString FIp;
    QStringList FCreated;
};

// Two namespaces A and B joined by one veth pair, with fixed hardware
// addresses and permanent neighbours: no ARP and (IPv6 off) no other chatter,
// so the counters move only with what a test sends.
//
//   A  <IfA> 10.202.1.1/24 --- <IfB> 10.202.1.2/24  B
class TVethNet
{
public:
    static constexpr const char* AddrA = "10.202.1.1";
    static constexpr const char* AddrB = "10.202.1.2";
    static constexpr const char* MacA = "02:00:00:20:21:0a";
    static constexpr const char* MacB = "02:00:00:20:21:0b";

    // Empty on success, else what failed.
    QString Create()
    {
        A = N.Name(QStringLiteral("a"));
        B = N.Name(QStringLiteral("b"));
        IfA = QStringLiteral("tbx%1a").arg(N.Tag());
        IfB = QStringLiteral("tbx%1b").arg(N.Tag());
        for (const QString& Name : {A, B})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        return N.Ip(QList<QStringList>{
            {"-n", A, "link", "add", IfA, "address", MacA, "type", "veth", "peer", "name", IfB,
             "address", MacB, "netns", B},
            {"-n", A, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(AddrA)), "dev", IfA},
            {"-n", B, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(AddrB)), "dev", IfB},
            {"-n", A, "link", "set", IfA, "up"},
            {"-n", B, "link", "set", IfB, "up"},
            {"-n", A, "neigh", "replace", AddrB, "lladdr", MacB, "dev", IfA, "nud", "permanent"},
            {"-n", B, "neigh", "replace", AddrA, "lladdr", MacA, "dev", IfB, "nud", "permanent"},
        });
    }

    QString Ip(const QStringList& Args, QString* Output = nullptr) { return N.Ip(Args, Output); }

    // Calls Fn on a thread of its own that has entered the namespace; sockets
    // it opens stay in that namespace wherever they are used later.
    template <class F> auto In(const QString& Namespace, F Fn)
    {
        return InNamespace(Namespace, std::move(Fn));
    }

    QString A, B, IfA, IfB;
    TNamespaces N{QStringLiteral("tbxveth")};
};

// A router namespace between a LAN namespace and a world namespace, each side
// a veth pair. The WAN pair has fixed hardware addresses and permanent
// neighbours, so (IPv6 off) it carries nothing but what a test sends across
// it, whatever crosses the LAN side.
//
//   L <l0> 192.168.77.2 --- <r0> 192.168.77.1  R  <r1> 203.0.113.1 --- <w0> 203.0.113.7  W
//
// All four addresses are /24.
class TRouterNet
{
public:
    static constexpr const char* LanL = "192.168.77.2";
    static constexpr const char* LanR = "192.168.77.1";
    static constexpr const char* WanR = "203.0.113.1";
    static constexpr const char* WanW = "203.0.113.7";
    static constexpr const char* MacWanR = "02:00:00:77:01:01";
    static constexpr const char* MacWanW = "02:00:00:77:01:07";

    // Empty on success, else what failed.
    QString Create()
    {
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
            {"-n", R, "link", "add", "r1", "address", MacWanR, "type", "veth", "peer", "name", "w0",
             "address", MacWanW, "netns", W},
            {"-n", L, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(LanL)), "dev", "l0"},
            {"-n", R, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(LanR)), "dev", "r0"},
            {"-n", R, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(WanR)), "dev", "r1"},
            {"-n", W, "addr", "add", QStringLiteral("%1/24").arg(QLatin1String(WanW)), "dev", "w0"},
            {"-n", L, "link", "set", "l0", "up"},
            {"-n", R, "link", "set", "r0", "up"},
            {"-n", R, "link", "set", "r1", "up"},
            {"-n", W, "link", "set", "w0", "up"},
            {"-n", L, "route", "add", "default", "via", LanR},
            {"-n", W, "route", "add", "default", "via", WanR},
            {"-n", R, "neigh", "replace", WanW, "lladdr", MacWanW, "dev", "r1", "nud", "permanent"},
            {"-n", W, "neigh", "replace", WanR, "lladdr", MacWanR, "dev", "w0", "nud", "permanent"},
        });
    }

    QString Ip(const QStringList& Args, QString* Output = nullptr) { return N.Ip(Args, Output); }
    template <class F> auto In(const QString& Namespace, F Fn)
    {
        return InNamespace(Namespace, std::move(Fn));
    }

    QString L, R, W;
    TNamespaces N{QStringLiteral("tbxrtr")};
};

// A test suite over one test network of namespaces (TNet has Create(), which
// returns an error text, and removes its namespaces when it goes). The
// network is built once per suite; without root or iproute2 every test is
// skipped with the reason.
template <class TNet> class TNamespaceTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            FSkipReason = "needs root to create network namespaces";
            return;
        }
        if (FindTool(QStringLiteral("ip")).isEmpty()) {
            FSkipReason = "the ip tool (iproute2) is not installed";
            return;
        }
        FNetwork = std::make_unique<TNet>();
        FSetupError = FNetwork->Create().toStdString();
    }
    static void TearDownTestSuite() { FNetwork.reset(); }

protected:
    void SetUp() override
    {
        if (!FSkipReason.empty())
            GTEST_SKIP() << FSkipReason;
        ASSERT_EQ(FSetupError, "") << "the test network could not be built";
    }
    // For a derived SetUp: whether the base one let the test go on.
    bool NetworkReady() const { return !IsSkipped() && !HasFatalFailure(); }
    // For a derived SetUpTestSuite: whether the network stands.
    static bool NetworkBuilt() { return FNetwork && FSetupError.empty(); }

    static TNet& Net() { return *FNetwork; }

private:
    static inline std::unique_ptr<TNet> FNetwork;
    static inline std::string FSkipReason;
    static inline std::string FSetupError;
};
