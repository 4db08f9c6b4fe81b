#pragma once
// The capture tests' network: a host namespace H whose LAN is a router
// namespace R, behind which a world namespace W holds 203.0.113.7.
//
//   H <h0> 10.50.0.2/24 --- <r0> 10.50.0.1/24  R  <r1> 203.0.113.1/24 --- <w0> 203.0.113.7/24  W

#include "NetNs.h"
#include "ResidentRig.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include "helper/HelperProtocol.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <tuple>

namespace CaptureRig {

inline constexpr const char* HostAddr = "10.50.0.2";
inline constexpr const char* LanAddr = "10.50.0.1";
inline constexpr const char* WorldAddr = "203.0.113.7";

class TCaptureNet final
{
public:
    QString Create()
    {
        for (const char* Tool : {"tcpdump", "nc", "ethtool"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                return QStringLiteral("the %1 tool is not installed").arg(QLatin1String(Tool));
        if (!QFile::exists(ResidentRig::BinDir() + QStringLiteral("/tallbex-helper")))
            return QStringLiteral("no tallbex-helper in \"%1\"").arg(ResidentRig::BinDir());
        H = N.Name(QStringLiteral("h"));
        R = N.Name(QStringLiteral("r"));
        W = N.Name(QStringLiteral("w"));
        for (const QString& Name : {H, R, W})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        if (const QString Error = N.Sysctl(R, QStringLiteral("net.ipv4.ip_forward=1"));
            !Error.isEmpty())
            return Error;
        if (const QString Error = N.Ip(QList<QStringList>{
                {"-n", H, "link", "add", "h0", "type", "veth", "peer", "name", "r0", "netns", R},
                {"-n", R, "link", "add", "r1", "type", "veth", "peer", "name", "w0", "netns", W},
                {"-n", H, "addr", "add", "10.50.0.2/24", "dev", "h0"},
                {"-n", R, "addr", "add", "10.50.0.1/24", "dev", "r0"},
                {"-n", R, "addr", "add", "203.0.113.1/24", "dev", "r1"},
                {"-n", W, "addr", "add", "203.0.113.7/24", "dev", "w0"},
                {"-n", H, "link", "set", "h0", "up"},
                {"-n", R, "link", "set", "r0", "up"},
                {"-n", R, "link", "set", "r1", "up"},
                {"-n", W, "link", "set", "w0", "up"},
                {"-n", H, "route", "add", "default", "via", "10.50.0.1"},
                {"-n", W, "route", "add", "default", "via", "203.0.113.1"},
            });
            !Error.isEmpty())
            return Error;
        // Frames as the wire carries them both ways, not merged by the stack
        // nor handed on as one segmentation-offload packet by the router.
        if (const QString Error =
                N.Ip(QStringList{"netns", "exec", H, FindTool(QStringLiteral("ethtool")), "-K",
                                 "h0", "tso", "off", "gso", "off", "gro", "off"});
            !Error.isEmpty())
            return Error;
        return N.Ip(QStringList{"netns", "exec", R, FindTool(QStringLiteral("ethtool")), "-K", "r0",
                                "tso", "off", "gso", "off", "gro", "off"});
    }

    QString H, R, W;

private:
    TNamespaces N{QStringLiteral("tbxcap")};
};

// The helper, run by hand inside a namespace on a socket of the test's.
class THelperProcess final
{
public:
    // An empty Namespace runs it in the test's own, where the cgroup
    // hierarchy is mounted (ip netns exec mounts a /sys of its own).
    bool Start(const QString& Namespace, const QString& Socket, const QString& Group,
               const QStringList& More = {})
    {
        FSocket = Socket;
        // A helper killed before leaves its socket behind: serving means a new one.
        QFile::remove(Socket);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList Helper =
            QStringList{ResidentRig::BinDir() + QStringLiteral("/tallbex-helper"), "--socket",
                        Socket, "--group", Group} +
            More;
        if (Namespace.isEmpty())
            FProcess.start(Helper.first(), Helper.mid(1));
        else
            FProcess.start(FindTool(QStringLiteral("ip")),
                           QStringList{"netns", "exec", Namespace} + Helper);
        if (!FProcess.waitForStarted())
            return false;
        // Serving once the socket answers.
        for (int Waited = 0; Waited < 10000; Waited += 50) {
            if (QFileInfo(Socket).exists())
                return true;
            if (FProcess.state() == QProcess::NotRunning)
                return false;
            FProcess.waitForReadyRead(50);
        }
        return false;
    }
    void Kill()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    ~THelperProcess() { Kill(); }
    QString Output() { return QString::fromLocal8Bit(FProcess.readAll()); }

private:
    QString FSocket;
    QProcess FProcess;
};

// tcpdump writing every IPv4 frame of an interface to a file, with a kernel
// buffer large enough that a busy machine drops none.
class TDump final
{
public:
    bool Start(const QString& Namespace, const QString& Interface, const QString& File,
               const QString& Filter = QStringLiteral("ip"))
    {
        FFile = File;
        FProcess.start(FindTool(QStringLiteral("ip")),
                       {"netns", "exec", Namespace, FindTool(QStringLiteral("tcpdump")), "-i",
                        Interface, "-n", "-U", "-B", "32768", "-w", File, Filter});
        if (!FProcess.waitForStarted())
            return false;
        // It says so once it captures.
        QString Said;
        for (int Waited = 0; Waited < 10000; Waited += 50) {
            FProcess.waitForReadyRead(50);
            Said += QString::fromLocal8Bit(FProcess.readAllStandardError());
            if (Said.contains(QLatin1String("listening on")))
                return true;
            if (FProcess.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    ~TDump()
    {
        FProcess.terminate();
        FProcess.waitForFinished();
    }

    struct TFrame
    {
        std::uint64_t Length = 0;
        QString Protocol; // "tcp", "udp" or another word
        QString Src, Dst;
        int SrcPort = 0, DstPort = 0;
        QString Flags; // TCP's, as tcpdump writes them ("S", "F.", ...)
    };

    // The bytes of every frame written so far, whatever it carries.
    std::uint64_t AllBytes() const
    {
        QProcess Reader;
        Reader.start(FindTool(QStringLiteral("tcpdump")), {"-r", FFile, "-n", "-e"});
        Reader.waitForFinished(60000);
        static const QRegularExpression Length(QStringLiteral(R"(, length (\d+):)"));
        std::uint64_t Sum = 0;
        for (const QString& Text :
             QString::fromLocal8Bit(Reader.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (const auto Match = Length.match(Text); Match.hasMatch())
                Sum += Match.captured(1).toULongLong();
        return Sum;
    }

    // Every frame written so far, as tcpdump itself reads the file back.
    std::vector<TFrame> Frames() const
    {
        QProcess Reader;
        Reader.start(FindTool(QStringLiteral("tcpdump")), {"-r", FFile, "-n", "-e", "-tt"});
        Reader.waitForFinished(60000);
        std::vector<TFrame> Result;
        static const QRegularExpression Line(
            QStringLiteral(R"(length (\d+): (\d+\.\d+\.\d+\.\d+)(?:\.(\d+))? > )"
                           R"((\d+\.\d+\.\d+\.\d+)(?:\.(\d+))?: (\S+)(?: \[([^\]]*)\])?)"));
        for (const QString& Text :
             QString::fromLocal8Bit(Reader.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const auto Match = Line.match(Text);
            if (!Match.hasMatch())
                continue;
            TFrame F;
            F.Length = Match.captured(1).toULongLong();
            F.Src = Match.captured(2);
            F.SrcPort = Match.captured(3).toInt();
            F.Dst = Match.captured(4);
            F.DstPort = Match.captured(5).toInt();
            const QString Word = Match.captured(6);
            F.Protocol = Word == QLatin1String("UDP,")    ? QStringLiteral("udp")
                         : Word == QLatin1String("Flags") ? QStringLiteral("tcp")
                                                          : Word;
            F.Flags = Match.captured(7);
            Result.push_back(F);
        }
        return Result;
    }

private:
    QString FFile;
    QProcess FProcess;
};

// UDP datagrams from one namespace to an address, paced (about 500 kB/s)
// until the object goes.
class TSteadyWorldTransfer final
{
public:
    TSteadyWorldTransfer(const QString& From, const char* ToAddr)
        : FThread([this, From, To = std::string(ToAddr)] {
              const QByteArray Path = QStringLiteral("/run/netns/%1").arg(From).toLocal8Bit();
              const int Handle = open(Path.constData(), O_RDONLY | O_CLOEXEC);
              if (Handle < 0 || setns(Handle, CLONE_NEWNET) != 0)
                  return;
              close(Handle);
              const int Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
              sockaddr_in Address{};
              Address.sin_family = AF_INET;
              Address.sin_port = htons(9);
              inet_pton(AF_INET, To.c_str(), &Address.sin_addr);
              char Data[1000] = {};
              while (!FStop.load()) {
                  sendto(Fd, Data, sizeof Data, 0, reinterpret_cast<sockaddr*>(&Address),
                         sizeof Address);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              close(Fd);
          })
    {
    }
    ~TSteadyWorldTransfer()
    {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Received and sent frame bytes of this host with one peer address.
inline ResidentRig::TCounters BytesWith(const std::vector<TDump::TFrame>& Frames, const char* Peer)
{
    ResidentRig::TCounters Sum;
    for (const auto& F : Frames) {
        if (F.Src == QLatin1String(Peer))
            Sum.In += F.Length;
        else if (F.Dst == QLatin1String(Peer))
            Sum.Out += F.Length;
    }
    return Sum;
}

// One request to the helper's socket from a child process that became
// nobody with the given supplementary groups: 0 answered, 1 refused, 2 it
// could not ask.
inline int RequestAsNobody(const QString& Socket, std::vector<gid_t> Groups,
                           HelperApi::TMessage Type, const std::vector<std::uint8_t>& Payload)
{
    using namespace HelperApi;
    const QByteArray Path = Socket.toLocal8Bit();
    const pid_t Child = fork();
    if (Child == 0) {
        if (setgroups(Groups.size(), Groups.data()) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
            _exit(2);
        const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un Address{};
        Address.sun_family = AF_UNIX;
        std::strcpy(Address.sun_path, Path.constData());
        if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0)
            _exit(2);
        const auto Out = Frame(Type, Payload);
        if (write(Fd, Out.data(), Out.size()) != static_cast<ssize_t>(Out.size()))
            _exit(2);
        std::uint8_t Header[HeaderSize];
        if (recv(Fd, Header, sizeof Header, MSG_WAITALL) != sizeof Header)
            _exit(2);
        const std::uint16_t ReplyCode = static_cast<std::uint16_t>((Header[2] << 8) | Header[3]);
        _exit(ReplyCode == ReplyType(Type) ? 0 : ReplyCode == 0xFFFF ? 1 : 2);
    }
    int Status = 0;
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 3;
}

} // namespace CaptureRig
