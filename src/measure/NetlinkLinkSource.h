#pragma once

#include "measure/LinkSource.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct nl_sock;

// The kind of a link from its ARPHRD_* type and its sysfs folder
// (/sys/class/net/<name>): wireless, WWAN and the presence of a device.
TLinkKind LinkKindOf(unsigned ArpType, const QString& SysfsDir, bool& Hardware);

// The PPP sessions that other links carry, from the kernel's PPPoE and L2TP
// session tables (/proc/net/pppoe, /proc/net/pppol2tp: a header line, then
// one line per session); a missing table counts none.
int CountCarriedPPPSessions(const QStringList& SessionTables);

// The system's links over rtnetlink (64-bit link statistics); kinds from the
// link type and sysfs. The sockets belong to the network namespace of the
// thread that first uses them.
class TNetlinkLinkSource final : public ILinkSource
{
public:
    explicit TNetlinkLinkSource(QString SysfsNetDir = QStringLiteral("/sys/class/net"),
                                QStringList PPPSessionTables = {QStringLiteral("/proc/net/pppoe"),
                                                                QStringLiteral("/proc/net/pppol2tp")});
    ~TNetlinkLinkSource() override;
    TNetlinkLinkSource(const TNetlinkLinkSource&) = delete;
    TNetlinkLinkSource& operator=(const TNetlinkLinkSource&) = delete;

    bool ReadLinks(QList<TLinkInfo>& Links, bool WithAddresses) override;
    bool ReadLink(const QString& Name, TLinkInfo& Link) override;
    bool LookupHwAddress(std::uint32_t IPv4, THWAddress8& HwAddress) override;
    bool ArmChangeNotification() override;
    bool ChangeNotificationArmed() const override { return FWatch != nullptr; }
    bool PollChange() override;

private:
    nl_sock* Query(); // connected on first use; null when that fails
    void FillLink(struct rtnl_link* Link, TLinkInfo& Info);
    void ParseLink(const struct nlmsghdr* Header, TLinkInfo& Info);
    // Kind and hardware (cached per link) and whether it carries traffic.
    void Classify(unsigned ArpType, unsigned Flags, int OperState, TLinkInfo& Info);

    struct TKnownKind
    {
        QString Name;
        TLinkKind Kind = lkOther;
        bool Hardware = false;
        bool Carried = false;
    };
    QHash<int, TKnownKind> FKinds; // by interface index

    // What of a link matters to the list: a message that changes none of it
    // (wireless scan events, repeated announcements) is no change.
    struct TLinkState
    {
        unsigned Flags = 0; // IFF_UP, IFF_RUNNING, IFF_LOWER_UP
        int OperState = -1;
        QByteArray Name;
        friend bool operator==(const TLinkState&, const TLinkState&) = default;
    };
    // True when one rtnetlink message changes the list.
    bool MessageChangesList(const struct nlmsghdr* Header, size_t Length);
    void SeedLinkStates();

    QString FSysfsNetDir;
    QStringList FPPPSessionTables;
    nl_sock* FQuery = nullptr;
    nl_sock* FWatch = nullptr;          // subscribed to address and link changes
    QHash<int, TLinkState> FLinkStates; // by interface index, as last announced
    int FDirect = -1;                   // plain netlink socket for the one-link reading
    std::uint32_t FSeq = 0;
    std::vector<char> FReply;
};
