// The rig of the tests that run the built `tallbex` as a program: two network
// namespaces joined by one veth pair, where A's side sends through a token
// bucket, so a second of a steady transfer is a known amount:
//
//   A  a0 10.205.1.1/24 (tbf) --- b0 10.205.1.2/24  B
//
// IPv6 is off and the neighbours are static, so the link is silent unless a
// test sends; offloads are off so the counters see every frame as it is.
#pragma once

#include "TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetNs.h"

namespace ResidentRig {

constexpr const char* AddrA = "10.205.1.1";
constexpr const char* AddrB = "10.205.1.2";
constexpr const char* OtherAddrA = "10.205.1.3";
constexpr const char* MacA = "02:00:00:20:51:0a";
constexpr const char* MacB = "02:00:00:20:51:0b";
// A's sending rate and bucket: in any span of T seconds A sends at most
// Rate * T + Burst bytes.
constexpr std::uint64_t Rate = 1500000;
constexpr std::uint64_t Burst = 16 * 1024;

struct TCounters
{
    std::uint64_t In = 0, Out = 0; // received, sent
    std::uint64_t Total() const { return In + Out; }
    TCounters operator+(const TCounters& R) const { return {In + R.In, Out + R.Out}; }
    TCounters operator-(const TCounters& R) const { return {In - R.In, Out - R.Out}; }
};

inline void Pause(int Ms)
{
    QThread::msleep(static_cast<unsigned long>(Ms));
}

inline QString BinDir()
{
    return QFileInfo(BuiltProgram(QStringLiteral("tallbex"))).path();
}

// The removal notice of a link carries its last counters: the link is gone
// afterwards, and nothing else can tell what it counted up to the end.
class TLinkRemovalWatch final
{
public:
    explicit TLinkRemovalWatch(const QString& Namespace)
    {
        FFd = InNamespace(Namespace, [] {
            const int Fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
            sockaddr_nl Local{};
            Local.nl_family = AF_NETLINK;
            Local.nl_groups = RTMGRP_LINK;
            if (Fd >= 0 && bind(Fd, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) != 0) {
                close(Fd);
                return -1;
            }
            return Fd;
        });
    }
    ~TLinkRemovalWatch()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TLinkRemovalWatch(const TLinkRemovalWatch&) = delete;
    TLinkRemovalWatch& operator=(const TLinkRemovalWatch&) = delete;

    // The link's own counters when it went.
    std::optional<rtnl_link_stats64> Removed(const QByteArray& Name)
    {
        alignas(nlmsghdr) char Buffer[65536];
        pollfd Wait{FFd, POLLIN, 0};
        while (FFd >= 0 && poll(&Wait, 1, 5000) == 1) {
            const ssize_t Size = recv(FFd, Buffer, sizeof Buffer, 0);
            if (Size <= 0)
                break;
            int Left = static_cast<int>(Size);
            for (auto* Message = reinterpret_cast<nlmsghdr*>(Buffer); NLMSG_OK(Message, Left);
                 Message = NLMSG_NEXT(Message, Left)) {
                if (Message->nlmsg_type != RTM_DELLINK)
                    continue;
                auto* Info = static_cast<ifinfomsg*>(NLMSG_DATA(Message));
                int AttrLeft = static_cast<int>(IFLA_PAYLOAD(Message));
                QByteArray LinkName;
                std::optional<rtnl_link_stats64> Stats;
                for (rtattr* Attr = IFLA_RTA(Info); RTA_OK(Attr, AttrLeft);
                     Attr = RTA_NEXT(Attr, AttrLeft)) {
                    if (Attr->rta_type == IFLA_IFNAME)
                        LinkName = QByteArray(static_cast<const char*>(RTA_DATA(Attr)));
                    else if (Attr->rta_type == IFLA_STATS64 &&
                             RTA_PAYLOAD(Attr) >= sizeof(rtnl_link_stats64)) {
                        rtnl_link_stats64 Value{};
                        memcpy(&Value, RTA_DATA(Attr), sizeof Value);
                        Stats = Value;
                    }
                }
                if (LinkName == Name)
                    return Stats;
            }
        }
        return std::nullopt;
    }

private:
    int FFd = -1;
};

// The two namespaces, removed when the object goes.
class TTestNetwork final
{
public:
    // Empty on success, else what failed.
    QString Create()
    {
        for (const char* Name : {"tc", "ethtool", "nc", "sqlite3"})
            if (FindTool(QString::fromLatin1(Name)).isEmpty())
                return QStringLiteral("the %1 tool is not installed").arg(QLatin1String(Name));
        if (!QFile::exists(BinDir() + QStringLiteral("/tallbex")))
            return QStringLiteral("no tallbex in \"%1\"; is TALLBEX_BIN_DIR set?").arg(BinDir());
        A = FNamespaces.Name(QStringLiteral("a"));
        B = FNamespaces.Name(QStringLiteral("b"));
        // IPv6 goes off before any link exists, so a recreated one has none
        // either.
        for (const QString& Name : {A, B})
            if (QString Error = FNamespaces.Add(Name); !Error.isEmpty())
                return Error;
        return CreateLink();
    }

    // The veth pair with everything on it; also after the pair was deleted.
    QString CreateLink()
    {
        const QList<QStringList> Steps = {
            {"ip", "-n", A, "link", "add", "a0", "address", MacA, "type", "veth", "peer", "name",
             "b0", "address", MacB, "netns", B},
            {"ip", "-n", A, "addr", "add", QStringLiteral("%1/24").arg(AddrA), "dev", "a0"},
            {"ip", "-n", B, "addr", "add", QStringLiteral("%1/24").arg(AddrB), "dev", "b0"},
            {"ip", "netns", "exec", A, "ethtool", "-K", "a0", "tso", "off", "gso", "off", "gro",
             "off"},
            {"ip", "netns", "exec", B, "ethtool", "-K", "b0", "tso", "off", "gso", "off", "gro",
             "off"},
            {"tc", "-n", A, "qdisc", "replace", "dev", "a0", "root", "tbf", "rate",
             QString::number(Rate * 8 / 1000) + "kbit", "burst", QString::number(Burst), "latency",
             "100ms"},
            {"ip", "-n", A, "link", "set", "a0", "up"},
            {"ip", "-n", B, "link", "set", "b0", "up"},
        };
        for (const QStringList& Step : Steps)
            if (QString Error = Tool(Step); !Error.isEmpty())
                return Error;
        return StaticNeighbours();
    }

    // Taking a link down drops even permanent neighbour entries.
    QString StaticNeighbours()
    {
        if (QString Error = Ip({"-n", A, "neigh", "replace", AddrB, "lladdr", MacB, "dev", "a0",
                                "nud", "permanent"});
            !Error.isEmpty())
            return Error;
        return Ip(
            {"-n", B, "neigh", "replace", AddrA, "lladdr", MacA, "dev", "b0", "nud", "permanent"});
    }

    // A's counters as iproute2 reads them.
    TCounters Counters()
    {
        QString Output;
        if (Run(FindTool(QStringLiteral("ip")), {"-s", "-j", "-n", A, "link", "show", "a0"},
                &Output) != 0) {
            ADD_FAILURE() << "ip -s link show a0: " << Output.toStdString();
            return {};
        }
        const QJsonObject Stats = QJsonDocument::fromJson(Output.toUtf8())
                                      .array()
                                      .at(0)
                                      .toObject()
                                      .value(QLatin1String("stats64"))
                                      .toObject();
        const auto Bytes = [&](const char* Direction) {
            return static_cast<std::uint64_t>(Stats.value(QLatin1String(Direction))
                                                  .toObject()
                                                  .value(QLatin1String("bytes"))
                                                  .toInteger());
        };
        return {Bytes("rx"), Bytes("tx")};
    }

    QString Ip(const QStringList& Args) { return Tool(QStringList{"ip"} + Args); }
    QString Tool(const QStringList& Args)
    {
        QString Output;
        const int Code = Run(FindTool(Args.first()), Args.mid(1), &Output);
        return Code == 0 ? QString()
                         : QStringLiteral("%1 (exit %2): %3")
                               .arg(Args.join(QLatin1Char(' ')))
                               .arg(Code)
                               .arg(Output);
    }

    QString A, B;

private:
    TNamespaces FNamespaces{QStringLiteral("tbxres")};
};

// One running tallbex; its messages are kept.
class TResidentProcess final
{
public:
    // AsUser empty: as root. Display empty: headless; else with windows on
    // that X display.
    void Start(const QString& Namespace, const QString& DBDir, const passwd* AsUser = nullptr,
               const QString& Display = QString(), const QString& Interface = QStringLiteral("a0"))
    {
        QStringList Args{"netns", "exec", Namespace};
        // Each user's key file for secrets goes to a folder of the test's,
        // not to the home folder.
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(
            QStringLiteral("XDG_CONFIG_HOME"),
            QStringLiteral("%1/config-%2").arg(DBDir).arg(AsUser ? AsUser->pw_uid : 0));
        if (AsUser) {
            Args << FindTool(QStringLiteral("setpriv"))
                 << QStringLiteral("--reuid=%1").arg(AsUser->pw_uid)
                 << QStringLiteral("--regid=%1").arg(AsUser->pw_gid)
                 << QStringLiteral("--clear-groups");
            // The instance lock and socket go to that user's own folder.
            Environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            Environment.insert(QStringLiteral("HOME"), DBDir);
        }
        if (!Display.isEmpty()) {
            Environment.insert(QStringLiteral("DISPLAY"), Display);
            Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        FProcess.setProcessEnvironment(Environment);
        Args << BinDir() + QStringLiteral("/tallbex");
        if (Display.isEmpty())
            Args << "--headless";
        Args << "--db-dir" << DBDir << "--interface" << Interface;
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(FindTool(QStringLiteral("ip")), Args);
        ASSERT_TRUE(FProcess.waitForStarted()) << FProcess.errorString().toStdString();
    }
    ~TResidentProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Whether the program said Text within a few seconds.
    bool WaitFor(const QString& Text)
    {
        for (int Waited = 0; Waited < 5000; Waited += 100) {
            FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
            if (FErrors.indexOf(Text, FSeen) >= 0) {
                FSeen = FErrors.indexOf(Text, FSeen) + Text.size();
                return true;
            }
            if (!FProcess.waitForReadyRead(100) && FProcess.state() == QProcess::NotRunning)
                Pause(100);
        }
        return false;
    }

    // Whether the program said Text, after what was found before, within
    // TimeoutMs of the clock.
    bool WaitFor(const QString& Text, int TimeoutMs)
    {
        QElapsedTimer Clock;
        Clock.start();
        do {
            FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
            if (const qsizetype At = FErrors.indexOf(Text, FSeen); At >= 0) {
                FSeen = At + Text.size();
                return true;
            }
            if (!FProcess.waitForReadyRead(100) && FProcess.state() == QProcess::NotRunning)
                Pause(100);
        } while (Clock.elapsed() < TimeoutMs);
        return false;
    }

    // SIGTERM; the exit code, or -1 when it did not end normally.
    int Stop()
    {
        FProcess.terminate();
        const bool Ended = FProcess.waitForFinished(10000);
        FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
        return Ended && FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    void Kill()
    {
        FProcess.kill();
        FProcess.waitForFinished();
    }

    std::string Errors() const { return FErrors.toStdString(); }

private:
    QProcess FProcess;
    QString FErrors;
    qsizetype FSeen = 0;
};

// The settings the tests start from: the veth end is virtual, and only
// hardware is offered unless PhysicalAdaptersOnly is off.
inline void PrepareDatabase(const QString& File)
{
    ASSERT_EQ(Run(FindTool(QStringLiteral("sqlite3")),
                  {File, "CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT NOT NULL, "
                         "VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                         "INSERT INTO config VALUES('Main', 'PhysicalAdaptersOnly', '0');"}),
              0);
}

// A database folder with the given settings (SQL value rows of the config
// table, such as "('Main', 'IgnoreLAN', '1')"), owned by User so that a
// monitor run as that user may write it. Returns the database file.
inline QString PrepareUserDatabase(const QString& DBDir, const QStringList& Settings,
                                   const passwd* User)
{
    QDir().mkpath(DBDir);
    const QString File = DBDir + QStringLiteral("/Tallbex.db");
    EXPECT_EQ(Run(FindTool(QStringLiteral("sqlite3")),
                  {File, QStringLiteral("CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT "
                                        "NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, "
                                        "PARAM)); INSERT INTO config VALUES %1;")
                             .arg(Settings.join(QLatin1Char(',')))}),
              0);
    EXPECT_EQ(Run(FindTool(QStringLiteral("chown")),
                  {"-R", QStringLiteral("%1:%2").arg(User->pw_uid).arg(User->pw_gid), DBDir}),
              0);
    return File;
}

// A link's own counters as the kernel keeps them, read in its namespace.
inline TCounters LinkCounters(const QString& Namespace, const QString& Link)
{
    TCounters C;
    for (const auto& [Name, Field] :
         {std::pair{"rx_bytes", &TCounters::In}, std::pair{"tx_bytes", &TCounters::Out}}) {
        QString Out;
        Run(FindTool(QStringLiteral("ip")),
            {"netns", "exec", Namespace, "cat",
             QStringLiteral("/sys/class/net/%1/statistics/%2").arg(Link, QLatin1String(Name))},
            &Out);
        C.*Field = Out.trimmed().toULongLong();
    }
    return C;
}

// The usage table's sums per user, as the sqlite3 tool reads the file.
inline std::map<QString, TCounters> RecordedUsage(const QString& File)
{
    QString Output;
    EXPECT_EQ(Run(FindTool(QStringLiteral("sqlite3")),
                  {File, "SELECT USER_NAME, SUM(DATA_IN), SUM(DATA_OUT) FROM usage GROUP BY "
                         "USER_NAME"},
                  &Output),
              0)
        << Output.toStdString();
    std::map<QString, TCounters> Result;
    for (const QString& Line : Output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList Fields = Line.split(QLatin1Char('|'));
        if (Fields.size() == 3)
            Result[Fields[0]] = {Fields[1].toULongLong(), Fields[2].toULongLong()};
    }
    return Result;
}

inline TCounters RecordedTotal(const QString& File)
{
    TCounters Sum;
    for (const auto& [User, Usage] : RecordedUsage(File))
        Sum = Sum + Usage;
    return Sum;
}

inline int NextPort()
{
    static int Port = 5300;
    return ++Port;
}

// Sends exactly Bytes from one namespace to a listener in the other.
inline void SendExactly(const QString& From, const QString& To, const char* ToAddr, qint64 Bytes)
{
    QTemporaryFile Data;
    ASSERT_TRUE(Data.open());
    ASSERT_TRUE(Data.resize(Bytes));
    Data.close();
    const QString Port = QString::number(NextPort());
    QProcess Receiver;
    Receiver.setStandardOutputFile(QProcess::nullDevice());
    Receiver.start(FindTool(QStringLiteral("ip")), {"netns", "exec", To, "nc", "-l", ToAddr, Port});
    ASSERT_TRUE(Receiver.waitForStarted());
    // A try before the listener is up is refused; its frames count like any.
    int Code = -1;
    for (int Try = 0; Try < 50 && Code != 0; ++Try) {
        Pause(100);
        QProcess Sender;
        Sender.setStandardInputFile(Data.fileName());
        Sender.setStandardOutputFile(QProcess::nullDevice());
        Sender.start(FindTool(QStringLiteral("ip")),
                     {"netns", "exec", From, "nc", "-N", ToAddr, Port});
        Code = Sender.waitForFinished(60000) && Sender.exitStatus() == QProcess::NormalExit
                   ? Sender.exitCode()
                   : -1;
    }
    ASSERT_EQ(Code, 0) << "nc could not send to " << ToAddr;
    EXPECT_TRUE(Receiver.waitForFinished(10000));
}

// A transfer from A to B that goes on, at the bucket's rate, until Stop.
class TSteadyTransfer final
{
public:
    explicit TSteadyTransfer(TTestNetwork& Net)
    {
        const QString Port = QString::number(NextPort());
        FReceiver.setStandardOutputFile(QProcess::nullDevice());
        FReceiver.start(FindTool(QStringLiteral("ip")),
                        {"netns", "exec", Net.B, "nc", "-l", AddrB, Port});
        FReceiver.waitForStarted();
        for (int Try = 0; Try < 50; ++Try) {
            Pause(100);
            FSender.setStandardInputFile(QStringLiteral("/dev/zero"));
            FSender.setStandardOutputFile(QProcess::nullDevice());
            FSender.start(FindTool(QStringLiteral("ip")),
                          {"netns", "exec", Net.A, "nc", AddrB, Port});
            if (!FSender.waitForFinished(300))
                return; // connected and sending
        }
        ADD_FAILURE() << "nc could not connect to " << AddrB;
    }
    ~TSteadyTransfer() { Stop(); }
    TSteadyTransfer(const TSteadyTransfer&) = delete;
    TSteadyTransfer& operator=(const TSteadyTransfer&) = delete;

    // The receiver goes first: its unread data makes its end reset the
    // connection, so A drops what it still holds rather than draining it.
    void Stop()
    {
        for (QProcess* Process : {&FReceiver, &FSender})
            if (Process->state() != QProcess::NotRunning) {
                Process->kill();
                Process->waitForFinished();
            }
    }

private:
    QProcess FReceiver, FSender;
};

} // namespace ResidentRig
