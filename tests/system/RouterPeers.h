#pragma once

// The router's daemons for the tests that monitor a router: Debian's snmpd
// and miniupnpd, as they run on a real router, each in the router namespace
// of a test network.

#include "NetNs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

// snmpd as nobody in a namespace. Each start has a folder of its own for its
// configuration and state, so every agent begins with a new engine.
class TAgent final
{
public:
    ~TAgent() { Stop(); }

    // Empty on success, else what failed.
    QString Start(const QString& Namespace, const QString& Dir, const QString& Conf)
    {
        Stop();
        const passwd* Nobody = getpwnam("nobody");
        if (!Nobody)
            return QStringLiteral("there is no user nobody");
        const QString Folder = QStringLiteral("%1/agent-%2").arg(Dir).arg(++FRuns);
        QDir().mkpath(Folder);
        if (::chown(Folder.toLocal8Bit().constData(), Nobody->pw_uid, Nobody->pw_gid) != 0)
            return QStringLiteral("cannot hand %1 to nobody").arg(Folder);
        QFile File(Folder + QStringLiteral("/snmpd.conf"));
        // Its output waits in a pipe until the test reads it: a line for
        // every request would fill the pipe and stop the agent.
        const QByteArray Text = "dontLogTCPWrappersConnects yes\n" + Conf.toUtf8();
        if (!File.open(QIODevice::WriteOnly) || File.write(Text) != Text.size())
            return QStringLiteral("cannot write %1").arg(File.fileName());
        File.close();
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), Folder);
        Environment.insert(QStringLiteral("MIBS"), QString());
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessEnvironment(Environment);
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        // ip netns exec and setpriv hand their process on: the process is snmpd.
        FProcess->start(FindTool(QStringLiteral("ip")),
                        {"netns", "exec", Namespace, FindTool(QStringLiteral("setpriv")),
                         QStringLiteral("--reuid=%1").arg(Nobody->pw_uid),
                         QStringLiteral("--regid=%1").arg(Nobody->pw_gid), "--clear-groups",
                         FindTool(QStringLiteral("snmpd")), "-f", "-Lo", "-C", "-c",
                         File.fileName(), "-I", "-smux", "-p",
                         Folder + QStringLiteral("/snmpd.pid")});
        if (!FProcess->waitForStarted())
            return QStringLiteral("snmpd did not start: %1").arg(FProcess->errorString());
        FConf = Conf;
        return QString();
    }
    void Stop()
    {
        if (!FProcess)
            return;
        if (FProcess->state() != QProcess::NotRunning) {
            FProcess->terminate();
            if (!FProcess->waitForFinished(10000)) {
                FProcess->kill();
                FProcess->waitForFinished();
            }
        }
        FOutput += QString::fromLocal8Bit(FProcess->readAll());
        FProcess.reset();
        FConf.clear();
    }
    bool Running() const { return FProcess && FProcess->state() == QProcess::Running; }
    const QString& Conf() const { return FConf; }
    std::string Output()
    {
        if (FProcess)
            FOutput += QString::fromLocal8Bit(FProcess->readAll());
        return FOutput.toStdString();
    }

private:
    std::unique_ptr<QProcess> FProcess;
    QString FConf;
    QString FOutput;
    int FRuns = 0;
};


// The packets an nftables named counter of the ip family has counted in
// Namespace (0 when it cannot be read).
inline std::uint64_t NftPackets(const QString& Namespace, const char* Table, const char* Counter)
{
    QString Output;
    ::Run(FindTool(QStringLiteral("ip")),
          {"netns", "exec", Namespace, FindTool(QStringLiteral("nft")), "list", "counter", "ip",
           QLatin1String(Table), QLatin1String(Counter)},
          &Output);
    return QRegularExpression(QStringLiteral("packets (\\d+)"))
        .match(Output)
        .captured(1)
        .toULongLong();
}

// miniupnpd (nftables build) as a router's Internet gateway device: the LAN
// side Lan, the WAN side Wan, the empty chains it expects, its description
// on port 5000 with the UDN and friendly name given. Its pid file is in Dir:
// at the default place a second gateway of another test refuses to start.
class TGatewayDaemon final
{
public:
    ~TGatewayDaemon() { Stop(); }

    // Empty on success, else what failed (a missing tool among them).
    QString Start(const QString& Namespace, const QString& Dir, const QString& Lan,
                  const QString& Wan, const QString& Udn, const QString& FriendlyName)
    {
        Stop();
        for (const char* Tool : {"miniupnpd", "nft"})
            if (FindTool(QString::fromLatin1(Tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(Tool));
        QFile Rules(Dir + QStringLiteral("/miniupnpd-rules.nft"));
        if (!Rules.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(Rules.fileName());
        Rules.write("table inet filter {\n"
                    "  chain miniupnpd {\n  }\n"
                    "  chain forward {\n    type filter hook forward priority 0; policy accept;\n"
                    "    jump miniupnpd\n  }\n}\n"
                    "table inet nat {\n"
                    "  chain prerouting_miniupnpd {\n  }\n"
                    "  chain postrouting_miniupnpd {\n  }\n}\n");
        Rules.close();
        QString Output;
        if (::Run(FindTool(QStringLiteral("ip")),
                  {"netns", "exec", Namespace, FindTool(QStringLiteral("nft")), "-f",
                   Rules.fileName()},
                  &Output) != 0)
            return QStringLiteral("nft -f: %1").arg(Output);
        QFile Conf(Dir + QStringLiteral("/miniupnpd.conf"));
        if (!Conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(Conf.fileName());
        Conf.write(QStringLiteral("ext_ifname=%1\nlistening_ip=%2\nhttp_port=5000\n"
                                  "enable_upnp=yes\nenable_natpmp=no\nsecure_mode=yes\n"
                                  "friendly_name=%3\n"
                                  "uuid=%4\nupnp_table_name=filter\nupnp_nat_table_name=nat\n"
                                  "upnp_forward_chain=miniupnpd\n"
                                  "upnp_nat_chain=prerouting_miniupnpd\n"
                                  "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                  "allow 1024-65535 0.0.0.0/0 1024-65535\n"
                                  "deny 0-65535 0.0.0.0/0 0-65535\n")
                       .arg(Wan, Lan, FriendlyName, Udn.mid(5))
                       .toUtf8());
        Conf.close();
        FProcess = std::make_unique<QProcess>();
        // Its debug output goes to a file: a pipe nobody reads would fill and
        // stop it.
        FLog = Dir + QStringLiteral("/miniupnpd.log");
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        FProcess->setStandardOutputFile(FLog);
        FProcess->start(FindTool(QStringLiteral("ip")),
                        {"netns", "exec", Namespace, FindTool(QStringLiteral("miniupnpd")), "-f",
                         Conf.fileName(), "-d", "-P", Dir + QStringLiteral("/miniupnpd.pid")});
        if (!FProcess->waitForStarted())
            return QStringLiteral("miniupnpd did not start: %1").arg(FProcess->errorString());
        return QString();
    }
    void Stop()
    {
        if (!FProcess)
            return;
        FProcess->terminate();
        if (!FProcess->waitForFinished(10000)) {
            FProcess->kill();
            FProcess->waitForFinished();
        }
        FProcess.reset();
    }
    bool Running() const { return FProcess && FProcess->state() == QProcess::Running; }
    std::string Output() const
    {
        QFile Log(FLog);
        return Log.open(QIODevice::ReadOnly) ? Log.readAll().toStdString() : std::string();
    }

private:
    std::unique_ptr<QProcess> FProcess;
    QString FLog;
};
