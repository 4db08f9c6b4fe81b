#pragma once

// The gateway rig: host H and a namespace G holding the gateways, joined by
// two veth links.
//
//   H  <if>h1 10.207.1.1/24 --- <if>g1 10.207.1.2/24  G
//      <if>h2 10.207.2.1/24 --- <if>g2 10.207.2.2/24
//
// H has no static neighbour entries: every hardware address must be learned
// by ARP. 10.207.1.99 is on the first subnet, and nobody answers for it.

#include "NetNs.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <linux/capability.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

inline constexpr const char* GatewayOne = "10.207.1.2";
inline constexpr const char* GatewayTwo = "10.207.2.2";
inline constexpr const char* Nobody = "10.207.1.99";

// Leaves the calling thread without any capability, as the program runs:
// neither the lookup nor the ARP it causes may need privileges.
inline void DropCapabilities()
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &Header, Data) != 0)
        throw std::runtime_error("cannot drop the thread's capabilities");
}

class TGatewayNet final
{
public:
    // Empty on success, else what failed.
    QString Create()
    {
        H = N.Name(QStringLiteral("h"));
        G = N.Name(QStringLiteral("g"));
        for (const char* Side : {"h", "g"})
            for (int Link = 1; Link <= 2; ++Link)
                FIf[QLatin1String(Side) + QString::number(Link)] =
                    QStringLiteral("tbw%1%2%3").arg(N.Tag()).arg(QLatin1String(Side)).arg(Link);
        for (const QString& Name : {H, G})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        for (const QString& Link : {QStringLiteral("1"), QStringLiteral("2")}) {
            const QString HostIf = If("h" + Link), GatewayIf = If("g" + Link);
            const QList<QStringList> Steps = {
                {"-n", H, "link", "add", HostIf, "type", "veth", "peer", "name", GatewayIf, "netns",
                 G},
                {"-n", H, "addr", "add", QStringLiteral("10.207.%1.1/24").arg(Link), "dev", HostIf},
                {"-n", G, "addr", "add", QStringLiteral("10.207.%1.2/24").arg(Link), "dev",
                 GatewayIf},
                {"-n", H, "link", "set", HostIf, "up"},
                {"-n", G, "link", "set", GatewayIf, "up"},
            };
            if (const QString Error = N.Ip(Steps); !Error.isEmpty())
                return Error;
        }
        return QString();
    }

    QString Ip(const QStringList& Args, QString* Output = nullptr) { return N.Ip(Args, Output); }

    // "h1", "h2", "g1", "g2": the interfaces of the drawing.
    QString If(const QString& Name) const { return FIf.value(Name); }

    QString H, G;

private:
    TNamespaces N{QStringLiteral("tbxgw")};
    QHash<QString, QString> FIf;
};

// A link's hardware address as `ip link` shows it, in the program's notation
// (00-1A-2B-3C-4D-5E); Link is one of "g1", "g2".
inline QString GatewayLinkMAC(TGatewayNet& Net, const char* Link)
{
    QString Text;
    EXPECT_EQ(Net.Ip({"-n", Net.G, "-j", "link", "show", "dev", Net.If(Link)}, &Text), "");
    return QJsonDocument::fromJson(Text.toUtf8())
        .array()
        .at(0)
        .toObject()
        .value("address")
        .toString()
        .toUpper()
        .replace(QLatin1Char(':'), QLatin1Char('-'));
}
