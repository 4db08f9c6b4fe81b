/*
 * Checks how a network link is sorted into a kind and marked as hardware or virtual, and how
 * carried PPP sessions are counted from table files. Each row of a case table gives a link type
 * and the sysfs entries beside it; the first test builds that folder in a temporary directory,
 * runs LinkKindOf on it and compares the kind and the hardware flag. The other tests cover a
 * folder that does not exist and session tables that are empty, filled or absent.
 */
#include "measure/NetlinkLinkSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <linux/if_arp.h>

namespace {

// A stand-in for /sys/class/net/<name>: only what the kind depends on.
struct TSysfsLink
{
    // In each row of the table the expected hardware flag equals this one, whatever the kind.
    bool Device = false;
    bool WirelessDir = false;
    bool Phy80211 = false;
    // Null leaves the DEVTYPE line out altogether.
    const char* DevType = nullptr; // DEVTYPE= line of uevent
};

struct TKindCase
{
    const char* Name;
    unsigned ArpType;
    TSysfsLink Sysfs;
    TLinkKind Kind;
    bool Hardware;
};

// Neighbouring rows show what decides. ARPHRD_NONE with DEVTYPE=wwan is mobile broadband, but
// without it the link is excluded. Kind and hardware are separate answers: a monitor-mode link is
// excluded and still hardware.
const TKindCase KindCases[] = {
    {"wired NIC", ARPHRD_ETHER, {true, false, false, nullptr}, lkEthernet, true},
    {"veth, bridge, tap", ARPHRD_ETHER, {false, false, false, nullptr}, lkEthernet, false},
    {"bridge uevent", ARPHRD_ETHER, {false, false, false, "bridge"}, lkEthernet, false},
    {"Wi-Fi (wireless folder)", ARPHRD_ETHER, {true, true, false, "wlan"}, lkWireless, true},
    {"Wi-Fi (phy80211 link only)", ARPHRD_ETHER, {true, false, true, nullptr}, lkWireless, true},
    {"WWAN with Ethernet framing",
     ARPHRD_ETHER,
     {true, false, false, "wwan"},
     lkMobileBroadband,
     true},
    {"WWAN raw IP (qmi_wwan)", ARPHRD_NONE, {true, false, false, "wwan"}, lkMobileBroadband, true},
    {"raw-IP link", ARPHRD_RAWIP, {true, false, false, nullptr}, lkMobileBroadband, true},
    {"PPP", ARPHRD_PPP, {false, false, false, nullptr}, lkDialUp, false},
    {"loopback", ARPHRD_LOOPBACK, {false, false, false, nullptr}, lkExcluded, false},
    {"tun / WireGuard", ARPHRD_NONE, {false, false, false, nullptr}, lkExcluded, false},
    {"ipip", ARPHRD_TUNNEL, {false, false, false, nullptr}, lkExcluded, false},
    {"ip6tnl", ARPHRD_TUNNEL6, {false, false, false, nullptr}, lkExcluded, false},
    {"sit", ARPHRD_SIT, {false, false, false, nullptr}, lkExcluded, false},
    {"gre", ARPHRD_IPGRE, {false, false, false, nullptr}, lkExcluded, false},
    {"ip6gre", ARPHRD_IP6GRE, {false, false, false, nullptr}, lkExcluded, false},
    {"Wi-Fi monitor mode",
     ARPHRD_IEEE80211_RADIOTAP,
     {true, false, true, nullptr},
     lkExcluded,
     true},
    {"InfiniBand", ARPHRD_INFINIBAND, {true, false, false, nullptr}, lkOther, true},
};

// A failed ASSERT here returns from this helper only, and the calling test runs on.
void Touch(const QString& Path, const QByteArray& Content = QByteArray())
{
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly)) << Path.toStdString();
    File.write(Content);
}

} // namespace

TEST(LinkKindTest, KindAndHardwareFromLinkTypeAndSysfs)
{
    for (const TKindCase& Case : KindCases) {
        SCOPED_TRACE(Case.Name);
        QTemporaryDir Root;
        ASSERT_TRUE(Root.isValid());
        const QString Dir = Root.path();
        if (Case.Sysfs.Device) {
            ASSERT_TRUE(QDir(Dir).mkdir(QStringLiteral("device")));
        }
        if (Case.Sysfs.WirelessDir) {
            ASSERT_TRUE(QDir(Dir).mkdir(QStringLiteral("wireless")));
        }
        if (Case.Sysfs.Phy80211)
            Touch(Dir + QStringLiteral("/phy80211"));
        // DEVTYPE comes after other lines, as in a real uevent, so it has to be found by its key
        // and not by its position.
        QByteArray Uevent = "INTERFACE=x\nIFINDEX=3\n";
        if (Case.Sysfs.DevType)
            Uevent += QByteArray("DEVTYPE=") + Case.Sysfs.DevType + '\n';
        Touch(Dir + QStringLiteral("/uevent"), Uevent);

        // Starts as the opposite of what is expected, so a call that leaves the flag unwritten
        // fails the check.
        bool Hardware = !Case.Hardware;
        EXPECT_EQ(LinkKindOf(Case.ArpType, Dir, Hardware), Case.Kind);
        EXPECT_EQ(Hardware, Case.Hardware);
    }
}

// A link whose sysfs folder cannot be read (another namespace's sysfs) is
// judged by its link type alone and counts as virtual.
TEST(LinkKindTest, MissingSysfsFolderMeansVirtual)
{
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    bool Hardware = true;
    EXPECT_EQ(LinkKindOf(ARPHRD_ETHER, Root.filePath(QStringLiteral("tbx0")), Hardware),
              lkEthernet);
    EXPECT_FALSE(Hardware);
}

// The kernel's session tables: a header, then a line per session.
TEST(LinkKindTest, CarriedSessionsAreTheLinesUnderTheHeaders)
{
    QTemporaryDir Root;
    ASSERT_TRUE(Root.isValid());
    const QString PPPoE = Root.filePath(QStringLiteral("pppoe"));
    const QString L2TP = Root.filePath(QStringLiteral("pppol2tp"));
    // Only a header, and the second file does not exist yet: both count as zero.
    Touch(PPPoE, "Id       Address              Device\n");
    EXPECT_EQ(CountCarriedPPPSessions({PPPoE, L2TP}), 0);
    Touch(PPPoE, "Id       Address              Device\n"
                 "00000a12 00:11:22:33:44:55    eth0\n"
                 "00000a13 00:11:22:33:44:56    eth1\n");
    Touch(L2TP, "Session  Tunnel\n1 2\n\n");
    // Two PPPoE lines, one L2TP line, nothing for the blank line and nothing for the file that
    // does not exist: 2 + 1 + 0 = 3.
    EXPECT_EQ(CountCarriedPPPSessions({PPPoE, L2TP, Root.filePath(QStringLiteral("none"))}), 3);
}
