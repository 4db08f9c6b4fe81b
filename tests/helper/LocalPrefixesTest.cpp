// The local test as the kernel's trie holds it: address ranges as prefixes,
// and the path of a program as the kernel announces it.

#include "helper/AppTraffic.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// IPv6 is tried first, since a dotted IPv4 text does not parse as IPv6. The IPv4 value is passed
// on in network order. Text that is neither fails the test.
TIPAddr Addr(const char* Text)
{
    std::array<std::uint8_t, 16> Bytes{};
    if (inet_pton(AF_INET6, Text, Bytes.data()) == 1)
        return TIPAddr(Bytes);
    in_addr V4{};
    EXPECT_EQ(inet_pton(AF_INET, Text, &V4), 1) << Text;
    return TIPAddr(V4.s_addr);
}

std::string Text(const TLocalPrefix& P)
{
    char Buffer[INET6_ADDRSTRLEN];
    inet_ntop(P.Family == 4 ? AF_INET : AF_INET6, P.Bytes, Buffer, sizeof Buffer);
    return std::string(Buffer) + "/" + std::to_string(P.Length);
}

std::vector<std::string> Texts(const std::vector<TLocalPrefix>& List)
{
    std::vector<std::string> Out;
    for (const TLocalPrefix& P : List)
        Out.push_back(Text(P));
    return Out;
}

using Strings = std::vector<std::string>;

TEST(RangePrefixesTest, CoverARangeExactlyWithTheFewestPrefixes)
{
    const struct
    {
        const char *Lo, *Hi;
        Strings Expected;
    } Cases[] = {
        {"10.0.0.0", "10.255.255.255", {"10.0.0.0/8"}},
        {"192.168.1.5", "192.168.1.5", {"192.168.1.5/32"}},
        {"10.0.0.1", "10.0.0.6", {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}},
        {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
        {"255.255.255.254", "255.255.255.255", {"255.255.255.254/31"}},
        {"0.0.0.0", "127.255.255.255", {"0.0.0.0/1"}},
        {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"fe80::/10"}},
        {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"::/0"}},
        {"2001:db8::1", "2001:db8::2", {"2001:db8::1/128", "2001:db8::2/128"}},
        {"10.0.0.9", "10.0.0.1", {}},    // backwards
        {"10.0.0.1", "2001:db8::1", {}}, // two families
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Texts(RangePrefixes(Addr(C.Lo), Addr(C.Hi))), C.Expected) << C.Lo << "-" << C.Hi;
}

// Any range: the prefixes follow each other without gap or overlap, each is
// aligned to its size, and together they are the range.
TEST(RangePrefixesTest, RandomRangesAreCoveredWithoutGapOrOverlap)
{
    // The fixed seed gives the same ranges on every run, so a failure can be repeated.
    std::mt19937 Random(20261231);
    for (int Round = 0; Round < 2000; ++Round) {
        std::uint32_t Lo = Random(), Hi = Random();
        // Two random ends are nearly always far apart, so every third round makes a range of at
        // most 4096 addresses. If the sum wraps past the top, the swap below puts the ends in
        // order again.
        if (Round % 3 == 0)
            Hi = Lo + (Random() % 4096);
        if (Lo > Hi)
            std::swap(Lo, Hi);
        const auto Prefixes = RangePrefixes(IPv4FromHostOrder(Lo), IPv4FromHostOrder(Hi));
        ASSERT_FALSE(Prefixes.empty());
        std::uint64_t Next = Lo;
        for (const TLocalPrefix& P : Prefixes) {
            const std::uint32_t Start = (std::uint32_t(P.Bytes[0]) << 24) | (P.Bytes[1] << 16) |
                                        (P.Bytes[2] << 8) | P.Bytes[3];
            // A /24 covers 2^8 = 256 addresses. The 64-bit one is needed for a /0, which shifts by
            // 32.
            const std::uint64_t Size = std::uint64_t(1) << (32 - P.Length);
            ASSERT_EQ(Start, Next) << Lo << "-" << Hi;
            ASSERT_EQ(Start % Size, 0u) << Text(P);
            Next += Size;
        }
        EXPECT_EQ(Next, std::uint64_t(Hi) + 1);
        EXPECT_LE(Prefixes.size(), 62u);
    }
}

TEST(LocalPrefixesTest, TheFixedLocalAddressesTheRangesAndTheBroadcasts)
{
    const auto Has = [](const std::vector<TLocalPrefix>& List, const char* Prefix) {
        const Strings All = Texts(List);
        return std::find(All.begin(), All.end(), Prefix) != All.end();
    };
    in_addr Broadcast{};
    inet_pton(AF_INET, "192.0.2.255", &Broadcast);
    // The broadcast goes in as inet_pton left it, in network order, and must come out as a /32 of
    // its own.
    const auto Default = LocalPrefixes(DefaultIgnoreRanges(), {Broadcast.s_addr});
    for (const char* P : {"0.0.0.0/32", "255.255.255.255/32", "127.0.0.0/8", "192.0.2.255/32",
                          "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16",
                          "224.0.0.0/4", "::/128", "::1/128", "fe80::/10", "fc00::/7", "ff00::/8"})
        EXPECT_TRUE(Has(Default, P)) << P;
    EXPECT_FALSE(Has(Default, "203.0.113.255/32")) << "a public address ending in .255";

    // A list of the user's own keeps the older narrow IPv6 test.
    const auto Own = LocalPrefixes({TIPAddrPair(Addr("10.1.0.0"), Addr("10.1.255.255"))}, {});
    for (const char* P : {"10.1.0.0/16", "fe80::/16", "fc00::/16", "ff02::/16", "ff0e::/16"})
        EXPECT_TRUE(Has(Own, P)) << P;
    for (const char* P : {"10.0.0.0/8", "fe80::/10", "ff01::/16", "ff05::/16"})
        EXPECT_FALSE(Has(Own, P)) << P;
}

TEST(EventPathTest, NamesFromTheFileUpToTheRootMakeThePath)
{
    // Each name ends in a zero byte and the file comes first, so the path is built back to front.
    // The explicit lengths count those zeros, as in 6 + 4 + 4 = 14; without them a string would
    // stop at the first one.
    const struct
    {
        std::string Names;
        bool Complete;
        std::string Expected;
    } Cases[] = {
        {std::string("socat\0bin\0usr\0", 14), true, "/usr/bin/socat"},
        {std::string("init\0", 5), true, "/init"},
        {std::string("socat\0bin\0usr\0", 14), false, ""}, // cut short of the root
        {std::string("a/b\0usr\0", 8), true, ""},          // a name is never two
        {std::string("socat\0\0usr\0", 11), true, ""},     // nor empty
        {std::string(), true, ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(EventPath(C.Names.data(), C.Names.size(), C.Complete), C.Expected);
}

} // namespace
