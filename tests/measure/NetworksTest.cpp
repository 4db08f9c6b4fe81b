/*
 * Checks how the current network is recognised by its gateway's MAC address and whether it is
 * excluded from recording. The first tests cover the helpers that format and look up MAC text. The
 * others run CheckCurrentNetwork with a made-up gateway and a fake clock, set NetworkPolicy and,
 * where needed, the known list GWCache in the shared OptionValues beforehand, and then check both
 * the result and what the call did to that list.
 */
#include "measure/Networks.h"
#include "core/Exceptions.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// GoogleTest calls this to show an entry when a comparison fails. It finds the function by
// argument-dependent lookup, so it stays outside the unnamed namespace below.
void PrintTo(const TGatewayEntry& Entry, std::ostream* Stream)
{
    *Stream << "{" << (Entry.Enabled ? "ticked" : "unticked") << ", " << Entry.Name.toStdString()
            << ", " << Entry.MAC.toStdString() << ", "
            << Entry.LastUse.toString(Qt::ISODate).toStdString() << "}";
}

namespace {

const QDate Today(2026, 3, 11); // TFakeClock's day
// Differs from Today, so a renewed date can be told from an untouched one.
const QDate Earlier(2026, 2, 20);
const QString Gateway = QStringLiteral("00-1A-2B-3C-4D-5E");

// Reports a fixed gateway, or none.
class TFakeGatewayFinder final : public IGatewayFinder
{
public:
    bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) override
    {
        ++Calls;
        // The lowest byte holds the first part of the address: 0xc0 is 192 and 0xa8 is 168.
        Address = 0x0101a8c0; // 192.168.1.1
        MACText = Found ? MAC : QString();
        return Found;
    }
    bool Found = true;
    QString MAC = Gateway;
    int Calls = 0;
};

TEST(NetworksTest, MACTextIsUpperCaseHexPairsJoinedByDashes)
{
    const struct
    {
        std::vector<std::uint8_t> Bytes;
        const char* Text;
    } Cases[] = {
        {{}, ""},
        {{0x0f}, "0F"},
        {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "00-1A-2B-3C-4D-5E"},
        {{0xff, 0xfe, 0x80, 0x01, 0x10, 0xab, 0xcd, 0xef}, "FF-FE-80-01-10-AB-CD-EF"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(MACText(Case.Bytes), QLatin1String(Case.Text));
}

TEST(NetworksTest, FindByMACIgnoresCaseAndTakesTheFirstWholeMatch)
{
    // The same MAC stands twice, so index 1 rather than 2 shows that the first match wins. A text
    // lacking the last pair, or an empty one, gives -1.
    const QList<TGatewayEntry> Known = {
        {true, "Office", "02-00-00-00-00-01", Today},
        {true, "Home", "00-1a-2b-3c-4d-5e", Today},
        {false, "Home again", "00-1A-2B-3C-4D-5E", Today},
    };
    EXPECT_EQ(FindByMAC(Known, Gateway), 1);
    EXPECT_EQ(FindByMAC(Known, "00-1a-2B-3c-4D-5e"), 1);
    EXPECT_EQ(FindByMAC(Known, "02-00-00-00-00-01"), 0);
    EXPECT_EQ(FindByMAC(Known, "00-1A-2B-3C-4D"), -1);
    EXPECT_EQ(FindByMAC(Known, ""), -1);
    EXPECT_EQ(FindByMAC({}, Gateway), -1);
    EXPECT_TRUE(MACExists(Known, "00-1a-2b-3c-4d-5E"));
    EXPECT_FALSE(MACExists(Known, "00-1A-2B-3C-4D-5F"));
}

class CheckCurrentNetworkTest : public ::testing::Test
{
protected:
    TOptionsGuard FOptions;
    TFakeClock FClock;
    TFakeGatewayFinder FFinder;
};

// True means excluded, which takes policy 1 together with an unticked entry. A gateway not yet
// known is appended as Unnamed, unticked under policy 1 and ticked under policy 0; a known one
// gets only its date renewed, and of two entries with the same MAC only the first. When no gateway
// answers, the result is false and the list stays as it was.
TEST_F(CheckCurrentNetworkTest, RecordsTheNetworkAndExcludesOnlyUntickedOnesUnderPolicyOne)
{
    const TGatewayEntry Office{true, "Office", "02-00-00-00-00-01", Earlier};
    const struct
    {
        const char* Name;
        int Policy;
        QList<TGatewayEntry> Known;
        bool Found; // whether a gateway answers
        bool Excluded;
        QList<TGatewayEntry> After;
    } Cases[] = {
        {"new network, only ticked ones monitored",
         1,
         {Office},
         true,
         true,
         {Office, {false, "Unnamed", Gateway, Today}}},
        {"new network, every network monitored",
         0,
         {Office},
         true,
         false,
         {Office, {true, "Unnamed", Gateway, Today}}},
        {"ticked network met again, stored in other letter case",
         1,
         {Office,
          {true, "Home", "00-1a-2b-3c-4d-5e", Earlier},
          {false, "Copy", "00-1A-2B-3C-4D-5E", Earlier}},
         true,
         false,
         {Office,
          {true, "Home", "00-1a-2b-3c-4d-5e", Today},
          {false, "Copy", "00-1A-2B-3C-4D-5E", Earlier}}},
        {"unticked network met again",
         1,
         {{false, "Cafe", Gateway, Earlier}, Office},
         true,
         true,
         {{false, "Cafe", Gateway, Today}, Office}},
        {"unticked network, every network monitored",
         0,
         {{false, "Cafe", Gateway, Earlier}},
         true,
         false,
         {{false, "Cafe", Gateway, Today}}},
        {"no gateway answers", 1, {Office}, false, false, {Office}},
        {"no gateway answers, no network known", 0, {}, false, false, {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        OptionValues.NetworkPolicy = Case.Policy;
        OptionValues.GWCache = Case.Known;
        FFinder.Found = Case.Found;
        EXPECT_EQ(CheckCurrentNetwork(FFinder, FClock), Case.Excluded);
        EXPECT_EQ(OptionValues.GWCache, Case.After);
    }
}

// Ticking the new network (as the network window does) lets recording start
// at the next check, under the same day's date.
TEST_F(CheckCurrentNetworkTest, TickingTheNewNetworkEndsTheExclusion)
{
    OptionValues.NetworkPolicy = 1;
    EXPECT_TRUE(CheckCurrentNetwork(FFinder, FClock));
    ASSERT_EQ(OptionValues.GWCache.size(), 1);
    OptionValues.GWCache[0].Enabled = true;
    FClock.AdvanceSecs(3600);
    EXPECT_FALSE(CheckCurrentNetwork(FFinder, FClock));
    // The gateway is found by its MAC, so the size stays 1: the ticked entry is reused, not added
    // again.
    EXPECT_EQ(OptionValues.GWCache.size(), 1);
}

TEST_F(CheckCurrentNetworkTest, UnknownPolicyIsAnAssertionFailureOfMainAndChangesNothing)
{
    const QList<TGatewayEntry> Known = {{true, "Office", "02-00-00-00-00-01", Earlier}};
    for (const int Policy : {2, -1}) {
        SCOPED_TRACE(Policy);
        OptionValues.NetworkPolicy = Policy;
        // The gateway is not in this list, so a policy checked only after recording would show up
        // as an added entry.
        OptionValues.GWCache = Known;
        try {
            CheckCurrentNetwork(FFinder, FClock);
            ADD_FAILURE() << "no assertion failure";
        } catch (const EAssertionFailed& E) {
            EXPECT_EQ(E.Unit(), QLatin1String("Main"));
        }
        EXPECT_EQ(OptionValues.GWCache, Known);
    }
}

} // namespace
