// Default gateways and their hardware addresses from the kernel, with real
// ARP, on the gateway rig of GatewayNet.h: host H and a namespace G holding
// the gateways, joined by two veth links, every hardware address learned by
// ARP. The code under test runs without capabilities, as the program does.
// iproute2 is the reference. Needs root and the ip tool; skipped otherwise.

#include "core/OptionValues.h"
#include "measure/Networks.h"

#include "TestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <tuple>

#include "GatewayNet.h"

namespace {

std::uint32_t Addr(const char* Text)
{
    in_addr Result{};
    inet_pton(AF_INET, Text, &Result);
    return Result.s_addr;
}

// What the finder said, and what CheckCurrentNetwork made of it.
struct TOutcome
{
    bool Found = false;
    std::uint32_t Address = 0;
    QString MAC;
    bool Excluded = false;
};

// Passes the real finder's answer on and keeps it.
class TRecordingFinder final : public IGatewayFinder
{
public:
    bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) override
    {
        Result.Found = FReal.FindDefaultGateway(Address, MACText);
        Result.Address = Address;
        Result.MAC = MACText;
        return Result.Found;
    }
    TOutcome Result;

private:
    TNetlinkGatewayFinder FReal;
};

class GatewayTest : public TNamespaceTest<TGatewayNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (NetworkReady())
            Reset();
    }

    // Each case starts without default routes and without anything the
    // kernel learned by ARP in an earlier one.
    void Reset()
    {
        for (const char* Link : {"g1", "g2"})
            ASSERT_EQ(Net().Ip({"-n", Net().G, "link", "set", Net().If(Link), "up"}), "");
        ASSERT_EQ(Net().Ip({"-n", Net().H, "-4", "route", "flush", "exact", "0.0.0.0/0"}), "");
        for (const char* Link : {"h1", "h2"})
            ASSERT_EQ(Net().Ip({"-n", Net().H, "-4", "neigh", "flush", "dev", Net().If(Link), "nud",
                                "all"}),
                      "");
        OptionValues.NetworkPolicy = 1;
        OptionValues.GWCache.clear();
    }

    void Route(const QStringList& Args)
    {
        ASSERT_EQ(Net().Ip(QStringList{"-n", Net().H, "route", "add", "default"} + Args), "");
    }

    // CheckCurrentNetwork run inside H with the real finder.
    TOutcome Check()
    {
        return InNamespace(Net().H, [this] {
            DropCapabilities();
            TRecordingFinder Finder;
            TOutcome Result;
            Result.Excluded = CheckCurrentNetwork(Finder, FClock);
            Result.Found = Finder.Result.Found;
            Result.Address = Finder.Result.Address;
            Result.MAC = Finder.Result.MAC;
            return Result;
        });
    }

    // A link's hardware address as `ip link` shows it, in our notation.
    QString LinkMAC(const char* Link) { return GatewayLinkMAC(Net(), Link); }

    // H's neighbour entry for an address as `ip neigh` shows it; empty when
    // there is none.
    QJsonObject Neighbour(const char* Address)
    {
        QString Text;
        EXPECT_EQ(Net().Ip({"-n", Net().H, "-j", "-4", "neigh", "show", Address}, &Text), "");
        return QJsonDocument::fromJson(Text.toUtf8()).array().at(0).toObject();
    }

    // The kernel takes note of a lost carrier a little later, on a work
    // queue of its own; true once H's route through Gateway shows it.
    bool WaitForLinkDownRoute(const char* Gateway)
    {
        for (int Attempt = 0; Attempt < 100; ++Attempt) {
            QString Text;
            EXPECT_EQ(
                Net().Ip({"-n", Net().H, "-j", "-4", "route", "show", "default", "via", Gateway},
                         &Text),
                "");
            const QJsonArray Routes = QJsonDocument::fromJson(Text.toUtf8()).array();
            if (!Routes.isEmpty() && Routes.at(0).toObject().value("flags").toArray().contains(
                                         QStringLiteral("linkdown")))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    TOptionsGuard FOptions;
    TFakeClock FClock;
};

} // namespace

TEST_F(GatewayTest, GatewayUnknownToTheNeighbourTableIsLearnedByArpAndRecorded)
{
    Route({"via", GatewayOne});
    ASSERT_TRUE(Neighbour(GatewayOne).isEmpty()) << "H knows the gateway before any ARP";

    const TOutcome Result = Check();

    const QString Expected = LinkMAC("g1");
    EXPECT_TRUE(Result.Found);
    EXPECT_EQ(Result.Address, Addr(GatewayOne));
    EXPECT_EQ(Result.MAC, Expected);
    // The kernel now holds what the finder reported, learned by ARP.
    const QJsonObject Entry = Neighbour(GatewayOne);
    EXPECT_EQ(
        Entry.value("lladdr").toString().toUpper().replace(QLatin1Char(':'), QLatin1Char('-')),
        Expected);
    // A new network under "only ticked networks": recorded unticked, excluded.
    EXPECT_TRUE(Result.Excluded);
    EXPECT_EQ(OptionValues.GWCache,
              (QList<TGatewayEntry>{{false, "Unnamed", Expected, FClock.Now().date()}}));
}

TEST_F(GatewayTest, RouteTheKernelPrefersGivesTheGateway)
{
    const struct
    {
        const char* Name;
        QList<QStringList> Routes; // added in this order
        const char* Gateway;
        const char* Link; // the gateway's side
    } Cases[] = {
        {"lower metric added last",
         {{"via", GatewayOne, "metric", "200"}, {"via", GatewayTwo, "metric", "100"}},
         GatewayTwo,
         "g2"},
        {"lower metric added first",
         {{"via", GatewayOne, "metric", "50"}, {"via", GatewayTwo, "metric", "100"}},
         GatewayOne,
         "g1"},
        {"several next hops: the first listed",
         {{"nexthop", "via", GatewayTwo, "nexthop", "via", GatewayOne}},
         GatewayTwo,
         "g2"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Reset();
        for (const QStringList& Args : Case.Routes)
            Route(Args);
        const TOutcome Result = Check();
        EXPECT_TRUE(Result.Found);
        EXPECT_EQ(Result.Address, Addr(Case.Gateway));
        EXPECT_EQ(Result.MAC, LinkMAC(Case.Link));
    }
}

TEST_F(GatewayTest, GatewayThatDoesNotAnswerArpIsPassedOver)
{
    Route({"via", Nobody, "metric", "10"});
    Route({"via", GatewayOne, "metric", "20"});

    const TOutcome Result = Check();

    EXPECT_TRUE(Result.Found);
    EXPECT_EQ(Result.Address, Addr(GatewayOne));
    EXPECT_EQ(Result.MAC, LinkMAC("g1"));
    // The first gateway was asked for: the kernel is still waiting or gave up.
    const QJsonArray State = Neighbour(Nobody).value("state").toArray();
    EXPECT_TRUE(State.contains(QStringLiteral("INCOMPLETE")) ||
                State.contains(QStringLiteral("FAILED")))
        << QJsonDocument(State).toJson().toStdString();
}

// A link without carrier cannot carry the current network: its gateway is
// not asked for (no ARP, no wait), and the next route's gateway is taken.
TEST_F(GatewayTest, GatewayBehindALinkWithoutCarrierIsPassedOver)
{
    Route({"via", GatewayTwo, "metric", "10"});
    Route({"via", GatewayOne, "metric", "20"});
    ASSERT_EQ(Check().Address, Addr(GatewayTwo));
    ASSERT_EQ(Net().Ip({"-n", Net().G, "link", "set", Net().If("g2"), "down"}), "");
    ASSERT_TRUE(WaitForLinkDownRoute(GatewayTwo));

    const TOutcome Result = Check();

    EXPECT_TRUE(Result.Found);
    EXPECT_EQ(Result.Address, Addr(GatewayOne));
    EXPECT_EQ(Result.MAC, LinkMAC("g1"));
    EXPECT_TRUE(Neighbour(GatewayTwo).isEmpty()) << "ARP was tried through the dead link";
}

TEST_F(GatewayTest, WithoutAGatewayThatAnswersNothingIsFoundOrRecorded)
{
    const struct
    {
        const char* Name;
        QList<QStringList> Routes;
        const char* LastTried;
    } Cases[] = {
        {"no default route", {}, "0.0.0.0"},
        {"only a gateway nobody answers for", {{"via", Nobody}}, Nobody},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Reset();
        for (const QStringList& Args : Case.Routes)
            Route(Args);
        const TOutcome Result = Check();
        EXPECT_FALSE(Result.Found);
        EXPECT_EQ(Result.Address, Addr(Case.LastTried));
        EXPECT_EQ(Result.MAC, "");
        EXPECT_FALSE(Result.Excluded);
        EXPECT_TRUE(OptionValues.GWCache.isEmpty());
    }
}

TEST_F(GatewayTest, GetMACTextAsksByArpWithoutAnyDefaultRoute)
{
    const auto [Known, KnownText, Silent, SilentText] = InNamespace(Net().H, [] {
        DropCapabilities();
        TNetlinkGatewayFinder Finder;
        QString KnownText, SilentText;
        const bool Known = Finder.GetMACText(Addr(GatewayTwo), KnownText);
        const bool Silent = Finder.GetMACText(Addr(Nobody), SilentText);
        return std::tuple(Known, KnownText, Silent, SilentText);
    });
    EXPECT_TRUE(Known);
    EXPECT_EQ(KnownText, LinkMAC("g2"));
    EXPECT_FALSE(Silent);
    EXPECT_EQ(SilentText, "");
}
