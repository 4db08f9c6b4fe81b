/*
 * Runs the adapter list against a fake link table and checks which entries it builds, which
 * counters it reads and how it finds the user's choice again. The fixture hands the fake to the
 * list and keeps a pointer to it, so a test can change links, make reads fail or raise an address
 * change. Entries come from RebuildAdapterList, while counters are fetched from the link source at
 * the time of the call. A changed link therefore shows in the counters at once, but in the entries
 * only after a rebuild.
 */
#include "measure/Adapters.h"
#include "core/Exceptions.h"

#include "FakeLinkSource.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TIPAddr V4(const char* Text)
{
    return ParseAddress(QString::fromLatin1(Text));
}

// A laptop with a bit of everything: one link per kind, hardware or not.
QList<TLinkInfo> Machine()
{
    // The counters are chosen so that a wrong sum gives itself away: the virtual and excluded
    // links carry 100000 octets or more, while the links that belong in the groups add up to only
    // 2017 in and 1107 out.
    return {
        Link("lo", 1, lkExcluded, false, 5000000, 5000000, {V4("127.0.0.1")}),
        Link("enp3s0", 2, lkEthernet, true, 100, 10, {V4("192.168.1.20"), V4("192.168.1.21")}),
        Link("wlp2s0", 3, lkWireless, true, 200, 20, {V4("10.0.0.5")}),
        Link("ppp0", 4, lkDialUp, false, 300, 30, {V4("100.64.1.1")}),
        Link("wwan0", 5, lkMobileBroadband, true, 400, 40),
        Link("ib0", 6, lkOther, true, 7, 7),
        Link("veth1", 7, lkEthernet, false, 100000, 100000),
        Link("docker0", 8, lkEthernet, false, 200000, 200000),
        Link("wg0", 9, lkExcluded, false, 300000, 300000),
        Link("enp4s0", 10, lkEthernet, true, 1000, 1000, {}, false), // cable out
    };
}

// The list owns the fake; FSource only borrows it and is valid as long as FList lives. Tests set
// the options and links first and then rebuild, because the entries reflect the state at the last
// rebuild.
class AdaptersTest : public ::testing::Test
{
protected:
    AdaptersTest()
    {
        auto Fake = std::make_unique<TFakeLinkSource>();
        // Taken before the move below, which leaves Fake empty.
        FSource = Fake.get();
        FSource->Links = Machine();
        FList = std::make_unique<TAdapterList>(std::move(Fake));
    }

    // Keeps the list's order, so comparing the result checks positions as well as membership.
    QStringList Identifiers() const
    {
        QStringList Result;
        for (int I = 0; I < FList->Count(); ++I)
            Result.append(FList->Items(I).AdapterGuid());
        return Result;
    }

    // Returns a pointer into the list, or null if no entry has the identifier. Look the entry up
    // again after a rebuild instead of keeping the pointer.
    const TAdapterEntry* Find(const QString& Guid) const
    {
        for (int I = 0; I < FList->Count(); ++I)
            if (FList->Items(I).AdapterGuid() == Guid)
                return &FList->Items(I);
        return nullptr;
    }

    TOptionsGuard FOptions;
    TFakeLinkSource* FSource = nullptr;
    std::unique_ptr<TAdapterList> FList;
};

// In list order, the same order as GroupTypes and GroupNames in the first test: all, Ethernet,
// dial-up, wireless, mobile broadband.
const QStringList GroupIds = {
    QStringLiteral("{4FC25329-DAFD-49A9-9B80-8F203252ADE0}"),
    QStringLiteral("{F8D02686-A619-4B1E-82EC-A67126A255E2}"),
    QStringLiteral("{F6C34987-34D0-4633-89FC-075131B63695}"),
    QStringLiteral("{04E4E2A8-0940-4D6A-BF96-EE96E44FE2A4}"),
    QStringLiteral("{72C8C686-7ED6-4D87-8768-0DA8CF871877}"),
};

} // namespace

// Loopback and tunnels never appear; PPP appears although it is software;
// virtual Ethernet links appear only once PhysicalAdaptersOnly is off.
TEST_F(AdaptersTest, ListHoldsGroupsThenTheLinksTheSettingAllows)
{
    struct TCase
    {
        bool PhysicalOnly;
        QStringList Links;
    };
    // The links keep the order of the link table. enp4s0 is listed although it is down, and ib0
    // although no group but "All Connections" covers its kind.
    const TCase Cases[] = {
        {true, {"enp3s0", "wlp2s0", "ppp0", "wwan0", "ib0", "enp4s0"}},
        {false, {"enp3s0", "wlp2s0", "ppp0", "wwan0", "ib0", "veth1", "docker0", "enp4s0"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.PhysicalOnly ? "physical only" : "all adapters");
        OptionValues.PhysicalAdaptersOnly = Case.PhysicalOnly;
        FList->RebuildAdapterList(TRouterInfo());
        EXPECT_EQ(Identifiers(), GroupIds + Case.Links);
    }

    const TIfType GroupTypes[] = {ifAll, ifEthernet, ifDialUp, ifWireless, ifMobileBroadband};
    const char* GroupNames[] = {"All Connections", "All Ethernet Connections",
                                "All Dial-up Connections", "All Wireless Connections",
                                "All Mobile Broadband Connections"};
    // The five groups fill positions 0 to 4. A group stands for no single interface, so its index
    // and address are zero, and it counts as operational even though one of its members is down.
    for (int I = 0; I < 5; ++I) {
        const TAdapterEntry& Group = FList->Items(I);
        EXPECT_EQ(Group.AdapterType(), GroupTypes[I]);
        EXPECT_EQ(Group.AdapterName(), QString::fromLatin1(GroupNames[I]));
        EXPECT_EQ(Group.AdapterIndex(), 0u);
        EXPECT_TRUE(Group.Operational());
        EXPECT_TRUE(IsZeroAddress(Group.AdapterIPAddr()));
    }

    // A real interface carries its own values; of several addresses the last.
    const TAdapterEntry* Wired = Find(QStringLiteral("enp3s0"));
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(Wired, nullptr);
    EXPECT_EQ(Wired->AdapterType(), ifSpecific);
    EXPECT_EQ(Wired->AdapterName(), QStringLiteral("enp3s0"));
    EXPECT_EQ(Wired->AdapterIndex(), 2u);
    EXPECT_EQ(Wired->AdapterIPAddr(), V4("192.168.1.21"));
    // Link() puts the interface index into the sixth byte of the hardware address, and enp3s0 has
    // index 2.
    EXPECT_EQ(Wired->AdapterHwAddress()[5], 2);
    EXPECT_TRUE(Wired->Operational());
    EXPECT_FALSE(Find(QStringLiteral("enp4s0"))->Operational());
    EXPECT_TRUE(IsZeroAddress(Find(QStringLiteral("wwan0"))->AdapterIPAddr()));
}

// Each group sums the hardware links of its kind (PPP counted as dial-up),
// whatever PhysicalAdaptersOnly says: virtual links would count the same
// bytes twice. Down links still count; their counters simply stand still.
TEST_F(AdaptersTest, GroupCountersAreTheSumOfTheirMembers)
{
    struct TCase
    {
        TIfType Group;
        std::uint64_t In, Out;
    };
    // ib0 adds its 7 only to the first group, as no other group takes its kind. The 1000 is
    // enp4s0, which is down.
    const TCase Cases[] = {
        {ifAll, 100 + 200 + 300 + 400 + 7 + 1000, 10 + 20 + 30 + 40 + 7 + 1000},
        {ifEthernet, 100 + 1000, 10 + 1000},
        {ifWireless, 200, 20},
        {ifDialUp, 300, 30},
        {ifMobileBroadband, 400, 40},
    };
    // With the setting off, veth1 and docker0 are in the list, yet the expected sums stay the
    // same.
    for (const bool PhysicalOnly : {true, false}) {
        OptionValues.PhysicalAdaptersOnly = PhysicalOnly;
        FList->RebuildAdapterList(TRouterInfo());
        for (const TCase& Case : Cases) {
            SCOPED_TRACE(testing::Message()
                         << "group " << Case.Group << " physical only " << PhysicalOnly);
            const TAdapterEntry* Group = nullptr;
            for (int I = 0; I < FList->Count(); ++I)
                if (FList->Items(I).AdapterType() == Case.Group)
                    Group = &FList->Items(I);
            ASSERT_NE(Group, nullptr);
            // Starting at 1 shows that the call replaces the caller's values: adding to them would
            // give 2018 instead of 2017 for the first group.
            std::uint64_t In = 1, Out = 1;
            FList->ReadAdapterCounters(*Group, In, Out);
            EXPECT_EQ(In, Case.In);
            EXPECT_EQ(Out, Case.Out);
        }
    }
    // Sums past 2^32 stay exact.
    FSource->Links = {Link("enp3s0", 2, lkEthernet, true, 0xFFFFFFF0ull, 5),
                      Link("wlp2s0", 3, lkWireless, true, 0x20ull, 0x1'0000'0000ull)};
    // The links were replaced without a rebuild, so the group must sum what the source holds now.
    // In: 0xFFFFFFF0 + 0x20 = 0x1'0000'0010. Out: 5 + 0x1'0000'0000 = 0x1'0000'0005.
    std::uint64_t In = 0, Out = 0;
    FList->ReadAdapterCounters(FList->Items(0), In, Out);
    EXPECT_EQ(In, 0x1'0000'0010ull);
    EXPECT_EQ(Out, 0x1'0000'0005ull);
}

// A PPPoE session's frames cross the Ethernet link under it: "All
// Connections" counts them there once, the dial-up group on the PPP link.
TEST_F(AdaptersTest, APPPoESessionCountsOnceInAllConnections)
{
    TLinkInfo Session = Link("ppp0", 4, lkDialUp, false, 9000, 900, {V4("100.64.1.1")});
    // Marks the session as running over another listed link. ppp1 below leaves the flag alone and
    // so counts in both groups.
    Session.Carried = true;
    FSource->Links = {Link("enp3s0", 2, lkEthernet, true, 10000, 1000), Session,
                      Link("ppp1", 5, lkDialUp, false, 300, 30)}; // a modem beside it
    FList->RebuildAdapterList(TRouterInfo());
    // "All Connections" takes 10000 + 300 and leaves out the session's 9000, which enp3s0 has
    // already counted. The dial-up group takes 9000 + 300, since enp3s0 is not one of its members.
    const struct
    {
        TIfType Group;
        std::uint64_t In, Out;
    } Cases[] = {{ifAll, 10000 + 300, 1000 + 30}, {ifDialUp, 9000 + 300, 900 + 30}};
    for (const auto& Case : Cases) {
        for (int I = 0; I < FList->Count(); ++I) {
            if (FList->Items(I).AdapterType() != Case.Group)
                continue;
            std::uint64_t In = 0, Out = 0;
            ASSERT_TRUE(FList->ReadAdapterCounters(FList->Items(I), In, Out));
            EXPECT_EQ(In, Case.In) << "group " << Case.Group;
            EXPECT_EQ(Out, Case.Out) << "group " << Case.Group;
        }
    }
}

TEST_F(AdaptersTest, InterfaceCountersAndFailedReadsGiveZero)
{
    // Needed once before the lookup; the later steps change only the source, so Wireless keeps
    // pointing at a live entry.
    FList->RebuildAdapterList(TRouterInfo());
    const TAdapterEntry* Wireless = Find(QStringLiteral("wlp2s0"));
    ASSERT_NE(Wireless, nullptr);
    std::uint64_t In = 0, Out = 0;
    FList->ReadAdapterCounters(*Wireless, In, Out);
    EXPECT_EQ(In, 200u);
    EXPECT_EQ(Out, 20u);

    // Position 2 in Machine() is wlp2s0. In and Out still hold 200 and 20 from the read above, so
    // zeros prove that a missing link resets them.
    FSource->Links.removeAt(2); // the interface went away
    FList->ReadAdapterCounters(*Wireless, In, Out);
    EXPECT_EQ(In, 0u);
    EXPECT_EQ(Out, 0u);

    FSource->Fail = true;
    // Preset to 9 so that a failed read which left the values alone would be noticed.
    In = Out = 9;
    FList->ReadAdapterCounters(FList->Items(0), In, Out);
    EXPECT_EQ(In, 0u);
    EXPECT_EQ(Out, 0u);
}

// The choice is kept as the identifier: after a rebuild the new entry with
// that identifier is found; gone or down means no source, and the setting is
// left as the user chose it.
TEST_F(AdaptersTest, ChosenEntryIsFoundAgainAfterRebuild)
{
    OptionValues.InterfaceGuid = QStringLiteral("wlp2s0");
    FList->RebuildAdapterList(TRouterInfo());
    const TAdapterEntry* Before = FList->GetCurrentAdapter();
    ASSERT_NE(Before, nullptr);
    EXPECT_EQ(Before->AdapterIndex(), 3u);

    // The interface comes back with another index and address.
    FSource->Links[2] = Link("wlp2s0", 12, lkWireless, true, 0, 0, {V4("10.9.9.9")});
    FList->RebuildAdapterList(TRouterInfo());
    // Fetched anew, as the entry behind Before belongs to the list as it was before the rebuild.
    const TAdapterEntry* After = FList->GetCurrentAdapter();
    ASSERT_NE(After, nullptr);
    EXPECT_EQ(After->AdapterIndex(), 12u);
    EXPECT_EQ(After->AdapterIPAddr(), V4("10.9.9.9"));
    EXPECT_EQ(FList->GetCurrentAdapterTitle(), QStringLiteral("wlp2s0"));

    // A link that is down stays in the list, but it is not returned as the current adapter.
    FSource->Links[2].Operational = false;
    FList->RebuildAdapterList(TRouterInfo());
    EXPECT_EQ(FList->GetCurrentAdapter(), nullptr);
    EXPECT_EQ(FList->GetCurrentAdapterTitle(), QStringLiteral("Not Available"));

    FSource->Links.removeAt(2);
    FList->RebuildAdapterList(TRouterInfo());
    EXPECT_EQ(FList->GetCurrentAdapter(), nullptr);
    // Since the setting survives, the same interface is picked again once it is back and up.
    EXPECT_EQ(OptionValues.InterfaceGuid, QStringLiteral("wlp2s0"));

    // The default is the "All Connections" group, always present.
    OptionValues.InterfaceGuid = TOptionValues().InterfaceGuid;
    // No rebuild is needed after changing the setting: it is read when the current adapter is
    // asked for.
    ASSERT_NE(FList->GetCurrentAdapter(), nullptr);
    EXPECT_EQ(FList->GetCurrentAdapter()->AdapterType(), ifAll);
    EXPECT_EQ(FList->GetCurrentAdapterTitle(), QStringLiteral("All Connections"));
}

// A failed read is no error for the caller: the rebuild still completes, and the list holds the
// five groups and no links.
TEST_F(AdaptersTest, UnreadableLinkTableLeavesTheGroups)
{
    FSource->Fail = true;
    FList->RebuildAdapterList(TRouterInfo());
    EXPECT_EQ(Identifiers(), GroupIds);
}

TEST_F(AdaptersTest, RouterEntryWhenConfigured)
{
    struct TCase
    {
        const char* Name;
        TRouterInfo Router;
        bool Listed;
        const char* Title;
        const char* Addr;
    };
    // SNMP needs both an address and an interface name. UPnP needs only its device identifier; the
    // last case shows that an address and interface do not make up for a missing one.
    const std::uint32_t RouterAddr = V4("192.168.1.1").V4Addr;
    const TCase Cases[] = {
        {"SNMP",
         {true, RouterAddr, QStringLiteral("eth1"), QString()},
         true,
         "Router 192.168.1.1 / eth1",
         "192.168.1.1"},
        {"SNMP without interface", {true, RouterAddr, QString(), QString()}, false, "", ""},
        {"SNMP without address", {true, 0, QStringLiteral("eth1"), QString()}, false, "", ""},
        {"UPnP", {false, 0, QString(), QStringLiteral("uuid:1234")}, true, "Router", "0.0.0.0"},
        {"UPnP without device",
         {false, RouterAddr, QStringLiteral("eth1"), QString()},
         false,
         "",
         ""},
    };
    // The neighbour table knows the router's hardware address.
    FSource->RouterAddr = RouterAddr;
    // The fake answers only for RouterAddr, so a lookup of another address finds nothing.
    FSource->RouterMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Router.IsConfigured(), Case.Listed);
        FList->RebuildAdapterList(Case.Router);
        const TAdapterEntry* Router = Find(QString::fromLatin1(RouterGuid));
        ASSERT_EQ(Router != nullptr, Case.Listed);
        if (!Router)
            continue;
        // Position 5 is the first after the five groups, ahead of the real links.
        EXPECT_EQ(FList->Items(5).AdapterGuid(), QString::fromLatin1(RouterGuid)); // after groups
        EXPECT_EQ(Router->AdapterType(), ifRouter);
        EXPECT_EQ(Router->AdapterName(), QString::fromLatin1(Case.Title));
        EXPECT_EQ(AddressToText(Router->AdapterIPAddr()), QString::fromLatin1(Case.Addr));
        EXPECT_EQ(Router->AdapterHwAddress(),
                  Case.Router.IsSNMP ? FSource->RouterMac : THWAddress8{});
        std::uint64_t In = 0, Out = 0;
        // The router is not in the link table, so asking for its counters here is a programming
        // error and throws, unlike a vanished link, which reads as zero.
        EXPECT_THROW(FList->ReadAdapterCounters(*Router, In, Out), EAssertionFailed);
    }
}

// The fake clears its change flag when polled, so one change gives true once and then false. No
// rebuild is needed for any of this.
TEST_F(AdaptersTest, AddressChangeIsReportedOncePerChange)
{
    EXPECT_FALSE(FList->AddressChangeArmed());
    FList->ArmAddressChangeNotification();
    EXPECT_TRUE(FList->AddressChangeArmed());
    EXPECT_FALSE(FList->PollAddressChange());
    FSource->Changed = true;
    EXPECT_TRUE(FList->PollAddressChange());
    EXPECT_FALSE(FList->PollAddressChange());

    FSource->Armed = false;
    // Makes the fake refuse to arm; the list must then report that it is not armed.
    FSource->CanArm = false;
    FList->ArmAddressChangeNotification();
    EXPECT_FALSE(FList->AddressChangeArmed());
}
