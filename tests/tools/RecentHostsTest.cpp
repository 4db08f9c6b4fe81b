// The recently used hosts of the ping and traceroute windows.

#include "tools/IcmpTools.h"

#include <gtest/gtest.h>

namespace {

TEST(RecentHostsTest, NewHostsGoFirstKnownOnesStayAndTenAreKept)
{
    QStringList Hosts;
    for (int I = 0; I < 11; ++I)
        Hosts = AddRecentHost(Hosts, QStringLiteral("h%1").arg(I));
    ASSERT_EQ(Hosts.size(), 10);
    EXPECT_EQ(Hosts.first(), QLatin1String("h10"));
    EXPECT_EQ(Hosts.last(), QLatin1String("h1")); // the oldest went
    EXPECT_EQ(AddRecentHost(Hosts, QStringLiteral("h5")), Hosts);
}

} // namespace
