/*
 * Tests how a packet account sorts traffic into four byte counters, local or world and in or out,
 * and how it fills the TCP and UDP connection tables. The fixture gives each test a fresh account
 * with this computer's addresses set. The tests then set ranges, feed in parsed packets or raw
 * frames, and read the totals back through DataBlock and the tables. Frames counted through a
 * TCaptureBatch may show up there only after Flush, so the batch tests flush before they compare
 * totals. One test runs a second thread that counts while the main thread keeps replacing the
 * ranges.
 */
#include "helper/CaptureAccount.h"
#include "core/ConfigStore.h"

#include "Frames.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

// Names one of the four byte counters of a TDataBlock, so that a test case can hold its expected
// counter as data. None stands for a packet that must not be counted at all.
enum class TCounter
{
    None,
    LocalIn,
    LocalOut,
    WorldIn,
    WorldOut,
};

// Maps a TCounter to its field. The switch has no default label, so a compiler can warn when a new
// enumerator is left out here; None leaves the switch and yields 0.
std::uint64_t Get(const TDataBlock& Block, TCounter Counter)
{
    switch (Counter) {
    case TCounter::LocalIn:
        return Block.LocalBytesIn;
    case TCounter::LocalOut:
        return Block.LocalBytesOut;
    case TCounter::WorldIn:
        return Block.WorldBytesIn;
    case TCounter::WorldOut:
        return Block.WorldBytesOut;
    case TCounter::None:
        break;
    }
    return 0;
}

// Adds up all four counters. Compared with one packet's size, the total shows bytes that landed in
// a second counter or were counted twice, which a look at the expected counter alone would miss.
std::uint64_t Sum(const TDataBlock& Block)
{
    return Block.LocalBytesIn + Block.LocalBytesOut + Block.WorldBytesIn + Block.WorldBytesOut;
}

TOwnAddress Own(const char* Text, int PrefixLength)
{
    TOwnAddress Result;
    Result.Addr = Addr(Text);
    Result.PrefixLength = PrefixLength;
    return Result;
}

// This computer: a LAN address in a /24, loopback, a point-to-point /31,
// a global and a link-local IPv6 address.
QList<TOwnAddress> OwnAddresses()
{
    return {Own("192.168.1.5", 24), Own("127.0.0.1", 8), Own("198.51.100.4", 31),
            Own("2001:db8::5", 64), Own("fe80::5", 64)};
}

// The connection tables are declared before Account because members are constructed in declaration
// order and Account is built from them. Moving Account up would hand it tables that do not exist
// yet.
class CaptureAccount : public ::testing::Test
{
protected:
    // Sets the addresses but no ranges, so a test starts with an empty filter and with connection
    // tracking off. Tests that need either one switch it on themselves.
    CaptureAccount() { Account.SetOwnAddresses(OwnAddresses()); }

    TTcpConnectionStats Tcp;
    TUdpConnectionStats Udp;
    TPacketAccount Account{Tcp, Udp};
};

} // namespace

TEST_F(CaptureAccount, EachPacketGoesToOneCounterByItsRemoteEnd)
{
    enum TList
    {
        Default, // DefaultIgnoreRanges()
        Empty,   // a list of the user's own, with no ranges
        Mine,    // a list of the user's own: 10.0.0.0/8 and 2001:db8:ffff::/48
    };
    // Direction follows from which end is this computer's own address, and local or world from the
    // other end. Several rows come in pairs that pin the edge of a built-in rule: with the Empty
    // list fe80::1 is local but fe90::1 is world, and ff02::1 is local but ff01::1 is world. With
    // Default all four are local.
    const struct
    {
        const char* Source;
        const char* Destination;
        TList List;
        TCounter Expected;
    } Cases[] = {
        {"192.168.1.5", "192.168.1.10", Default, TCounter::LocalOut},
        {"203.0.113.7", "192.168.1.5", Default, TCounter::WorldIn},
        {"192.168.1.5", "203.0.113.7", Default, TCounter::WorldOut},
        {"192.168.1.10", "192.168.1.5", Default, TCounter::LocalIn},
        {"192.168.1.5", "192.168.1.10", Empty, TCounter::WorldOut},
        // Between two other hosts, or two addresses of this computer.
        {"192.168.1.20", "192.168.1.30", Default, TCounter::None},
        {"203.0.113.7", "8.8.8.8", Default, TCounter::None},
        {"192.168.1.5", "127.0.0.1", Default, TCounter::None},
        {"192.168.1.5", "192.168.1.5", Default, TCounter::None},
        {"2001:db8::5", "fe80::5", Default, TCounter::None},
        // Broadcasts: the limited one and the own /24's directed one are
        // local with any list; a world address ending in .255 is not.
        {"192.168.1.5", "255.255.255.255", Empty, TCounter::LocalOut},
        {"192.168.1.5", "192.168.1.255", Empty, TCounter::LocalOut},
        {"192.168.1.5", "8.8.8.255", Default, TCounter::WorldOut},
        {"192.168.1.5", "192.168.2.255", Empty, TCounter::WorldOut},
        // A /31 has no broadcast address: its other end is a host.
        {"198.51.100.4", "198.51.100.5", Empty, TCounter::WorldOut},
        // Zero and loopback.
        {"0.0.0.0", "192.168.1.5", Empty, TCounter::LocalIn},
        {"127.0.0.2", "192.168.1.5", Empty, TCounter::LocalIn},
        {"::1", "2001:db8::5", Empty, TCounter::LocalIn},
        {"2001:db8::5", "::", Empty, TCounter::LocalOut},
        // IPv6 link-local, unique local and multicast.
        {"2001:db8::5", "fe80::1", Empty, TCounter::LocalOut},
        {"2001:db8::5", "fe80::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "ff02::1", Empty, TCounter::LocalOut},
        {"2001:db8::5", "ff02::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "ff01::1", Empty, TCounter::WorldOut},
        {"2001:db8::5", "ff01::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "ff0e::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "fe90::1", Empty, TCounter::WorldOut},
        {"2001:db8::5", "fe90::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "fc00::1", Empty, TCounter::LocalOut},
        {"2001:db8::5", "fd12:3456::1", Empty, TCounter::WorldOut},
        {"2001:db8::5", "fd12:3456::1", Default, TCounter::LocalOut},
        {"2001:db8::5", "2001:db9::1", Default, TCounter::WorldOut},
        // Ranges of the user's own.
        {"192.168.1.5", "10.20.30.40", Mine, TCounter::LocalOut},
        {"192.168.1.5", "11.0.0.1", Mine, TCounter::WorldOut},
        {"2001:db8:ffff:1::9", "2001:db8::5", Mine, TCounter::LocalIn},
        {"2001:db8:fffe::9", "2001:db8::5", Mine, TCounter::WorldIn},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Source) + " -> " + Case.Destination + " with list " +
                     std::to_string(Case.List));
        // A new account for each case starts its counters at zero, so the sums below come from
        // this one packet. Sharing the fixture's tables does no harm, since tracking is never
        // switched on here.
        TPacketAccount Fresh(Tcp, Udp);
        Fresh.SetOwnAddresses(OwnAddresses());
        switch (Case.List) {
        case Default:
            Fresh.SetFilter(DefaultIgnoreRanges());
            break;
        case Empty:
            Fresh.SetFilter({});
            break;
        case Mine:
            // Both ends of a pair belong to the range, so a prefix is written as its first and
            // last address. 2001:db8:ffff:1::9 lies inside the second pair, while 2001:db8:fffe::9
            // lies just below it and counts as world.
            Fresh.SetFilter({TIPAddrPair(Addr("10.0.0.0"), Addr("10.255.255.255")),
                             TIPAddrPair(Addr("2001:db8:ffff::"),
                                         Addr("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"))});
            break;
        }
        Fresh.AccountPacket(1000, Packet(Case.Source, Case.Destination));
        const TDataBlock Block = Fresh.DataBlock();
        // A total of 1000 together with 1000 in the expected counter leaves nothing for the other
        // three. For None the total must stay 0.
        EXPECT_EQ(Sum(Block), Case.Expected == TCounter::None ? 0u : 1000u);
        if (Case.Expected != TCounter::None) {
            EXPECT_EQ(Get(Block, Case.Expected), 1000u);
        }
    }
}

// The ranges are tested as AddressInRange tests each pair, whatever form the
// account keeps them in.
TEST_F(CaptureAccount, RangesAgreeWithAddressInRange)
{
    // The fixed seed gives the same sequence in each run, so a failure can be reproduced.
    std::mt19937 Random(20261215);
    const auto RandomV4 = [&Random] {
        // 1.0.0.0 to 126.255.255.255: no zero, loopback or broadcast.
        return IPv4FromHostOrder(0x01000000u + Random() % 0x7E000000u);
    };
    // The first byte is fixed at 0x20, which keeps the addresses clear of loopback, link-local,
    // unique local and multicast. Those could be excluded without any range and would spoil the
    // comparison. The other bytes take only the values 0 to 3.
    const auto RandomV6 = [&Random] {
        std::array<std::uint8_t, 16> Bytes{};
        Bytes[0] = 0x20;
        for (std::size_t I = 1; I < 16; ++I)
            Bytes[I] = static_cast<std::uint8_t>(Random() % 4); // close together
        return TIPAddr(Bytes);
    };
    // Odd rounds use IPv4 and even rounds IPv6, for ranges and probes alike. The three ranges of a
    // round are drawn independently, so they can overlap, nest or leave gaps.
    for (int Round = 0; Round < 200; ++Round) {
        TIPAddrPairList Ranges;
        for (int I = 0; I < 3; ++I) {
            TIPAddr Lo = Round % 2 ? RandomV4() : RandomV6();
            // The two ends are drawn in no particular order, so they are swapped when needed to
            // keep Lo at or below Hi.
            TIPAddr Hi = Round % 2 ? RandomV4() : RandomV6();
            if (IsLess(Hi, Lo))
                std::swap(Lo, Hi);
            Ranges.append(TIPAddrPair(Lo, Hi));
        }
        // Replaces the list of the round before on the same account, so a range left over from an
        // earlier round would show as a mismatch.
        Account.SetFilter(Ranges);
        for (int I = 0; I < 20; ++I) {
            const TIPAddr Probe = Round % 2 ? RandomV4() : RandomV6();
            // The expected answer is the plain union of the ranges: one match among the three is
            // enough.
            bool Expected = false;
            for (const TIPAddrPair& Pair : Ranges)
                Expected = Expected || AddressInRange(Probe, Pair.FLo, Pair.FHi);
            EXPECT_EQ(Account.IsExcludedAddress(Probe), Expected)
                << AddressToText(Probe).toStdString();
        }
    }
}

TEST_F(CaptureAccount, FilterAndOwnAddressesReadBack)
{
    EXPECT_TRUE(Account.Filter().isEmpty());
    Account.SetFilter(DefaultIgnoreRanges());
    EXPECT_EQ(Account.Filter(), DefaultIgnoreRanges());
    EXPECT_TRUE(Account.IsOwnAddress(Addr("192.168.1.5")));
    EXPECT_TRUE(Account.IsOwnAddress(Addr("fe80::5")));
    EXPECT_FALSE(Account.IsOwnAddress(Addr("192.168.1.6")));
    // An IPv4 address never matches an IPv6 one with the same leading bytes.
    EXPECT_FALSE(Account.IsOwnAddress(Addr("c0a8:105::")));
    Account.SetOwnAddresses({});
    EXPECT_FALSE(Account.IsOwnAddress(Addr("192.168.1.5")));
    // The ranges stay when the addresses change.
    EXPECT_EQ(Account.Filter(), DefaultIgnoreRanges());
}

TEST_F(CaptureAccount, CountersHold64Bits)
{
    // Five packets of 4294967295 bytes add up to 21474836475. A 32-bit counter would wrap and end
    // at 4294967291.
    for (int I = 0; I < 5; ++I)
        Account.AccountPacket(0xFFFFFFFFu, Packet("203.0.113.7", "192.168.1.5"));
    EXPECT_EQ(Account.DataBlock().WorldBytesIn, 5 * 0xFFFFFFFFull);
}

TEST_F(CaptureAccount, FramesAreParsedAndTooShortOnesIgnored)
{
    const TBytes Frame =
        Ethernet(0x0800, Concat({IPv4(17, "203.0.113.7", "192.168.1.5"), Transport(17, 53, 5353)}));
    // 14 captured bytes are just the Ethernet header, with no IP addresses to classify by, so the
    // frame must add nothing although its wire length is 1500.
    Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 14, 1500);
    EXPECT_EQ(Sum(Account.DataBlock()), 0u);
    // The wire length counts, not what was captured.
    Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, 1500);
    EXPECT_EQ(Account.DataBlock().WorldBytesIn, 1500u);
    // A default-constructed TPacketInfo must add nothing either: the total stays at 1500 instead
    // of growing to 1577.
    Account.AccountPacket(77, TPacketInfo());
    EXPECT_EQ(Sum(Account.DataBlock()), 1500u);
}

TEST_F(CaptureAccount, ConnectionsAreTrackedOnlyWhileOn)
{
    Account.SetFilter(DefaultIgnoreRanges());
    const TPacketInfo Out = Packet("192.168.1.5", "203.0.113.7", 6, 40000, 443);
    const TPacketInfo In = Packet("203.0.113.7", "192.168.1.5", 6, 443, 40000);
    // Counted before tracking is on, so these 100 bytes must not turn up in the connection later.
    // That is why BytesOut is 100 and not 200 below.
    Account.AccountPacket(100, Out);
    EXPECT_EQ(Tcp.Count(), 0u);
    EXPECT_FALSE(Account.TrackConnections());

    Account.SetTrackConnections(true);
    EXPECT_TRUE(Account.TrackConnections());
    Account.AccountPacket(100, Out);
    Account.AccountPacket(1500, In);
    Account.AccountPacket(60, In);
    // Other hosts' packets are not this computer's connections.
    Account.AccountPacket(999, Packet("203.0.113.7", "192.168.1.6", 6, 443, 40000));
    ASSERT_EQ(Tcp.Count(), 1u);
    TConnectionStats Stats;
    // The key puts this computer's end first whichever way a packet went, so Out and In meet in
    // one entry. Its BytesIn is 1500 + 60 = 1560.
    ASSERT_TRUE(Tcp.Find(TTcpConnectionKey(Addr("192.168.1.5"), HostToNet16(40000),
                                           Addr("203.0.113.7"), HostToNet16(443)),
                         Stats));
    EXPECT_EQ(Stats.BytesOut, 100u);
    EXPECT_EQ(Stats.BytesIn, 1560u);
    // The difference is taken modulo 2^32, so it stays small even if the tick count wraps between
    // the packet and this check.
    EXPECT_LE(static_cast<std::uint32_t>(TickCount() - Stats.TimeStamp), 60000u);

    // UDP and every other protocol by this computer's address and port, local
    // traffic as well.
    Account.AccountPacket(200, Packet("192.168.1.5", "192.168.1.1", 17, 5353, 53));
    Account.AccountPacket(300, Packet("192.168.1.1", "192.168.1.5", 17, 53, 5353));
    // Protocol 58 is given no ports here, so its entry is found under port 0. With the one for
    // port 5353 that makes two entries.
    Account.AccountPacket(64, Packet("2001:db8::5", "2001:db8::1", 58));
    ASSERT_EQ(Udp.Count(), 2u);
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(Addr("192.168.1.5"), HostToNet16(5353)), Stats));
    EXPECT_EQ(Stats.BytesOut, 200u);
    EXPECT_EQ(Stats.BytesIn, 300u);
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(Addr("2001:db8::5"), 0), Stats));
    EXPECT_EQ(Stats.BytesOut, 64u);

    // Switching tracking off keeps the entries already there. The next packet uses a new port,
    // 40001, and would raise the count to 2 if it were still tracked.
    Account.SetTrackConnections(false);
    Account.AccountPacket(100, Packet("192.168.1.5", "203.0.113.8", 6, 40001, 443));
    EXPECT_EQ(Tcp.Count(), 1u);
}

// The ranges and addresses change while another thread counts: no packet is
// lost or counted twice, and the counting thread takes up each new list.
TEST_F(CaptureAccount, FilterSwappedWhileAnotherThreadCounts)
{
    const TIPAddrPairList LocalTen = {TIPAddrPair(Addr("10.0.0.0"), Addr("10.255.255.255"))};
    const TIPAddrPairList NoRanges;
    std::atomic<bool> Stop{false};
    std::atomic<std::uint64_t> Counted{0};
    // Both ways of reading the snapshot: the thread's own slot and, as the
    // capture thread does, the batch's.
    std::thread Counter([&] {
        const TPacketInfo Info = Packet("192.168.1.5", "10.1.2.3", 6, 1, 2);
        const TBytes Frame =
            Ethernet(0x0800, Concat({IPv4(6, "192.168.1.5", "10.1.2.3"), Transport(6, 1, 2)}));
        // The batch belongs to the counting thread alone and is flushed by it before the thread
        // ends. Without that last Flush, bytes still held in the batch would be in Counted but not
        // in the account.
        TCaptureBatch Batch(Account);
        for (unsigned Round = 1; !Stop.load(); ++Round) {
            Account.AccountPacket(1, Info);
            Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, 1, Batch);
            if (Round % 64 == 0)
                Account.Flush(Batch);
            // Each round counts one byte through AccountPacket and one through the batch, hence 2.
            Counted.fetch_add(2);
        }
        Account.Flush(Batch);
    });
    // Waits until a counter has grown by 100 bytes. The deadline of 30 seconds turns a counter
    // that never moves into a failed check instead of a hang.
    const auto WaitForGrowth = [this](TCounter Which) {
        // The growth asked for is more than leftovers can supply: with a flush every 64 rounds,
        // the batch holds at most 64 bytes counted under an earlier list. Reaching 100 therefore
        // needs packets counted under the list now in force.
        const std::uint64_t Start = Get(Account.DataBlock(), Which);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Get(Account.DataBlock(), Which) < Start + 100 &&
               std::chrono::steady_clock::now() < Deadline)
            std::this_thread::yield();
        return Get(Account.DataBlock(), Which) >= Start + 100;
    };
    for (int Round = 0; Round < 2000; ++Round) {
        Account.SetFilter(Round % 2 ? LocalTen : NoRanges);
        if (Round % 10 == 0)
            Account.SetOwnAddresses(OwnAddresses());
        // Now and then the thread must take up the list in force.
        if (Round % 500 == 0) {
            // Multiples of 500 are even, so NoRanges is in force and WorldOut must grow. EXPECT is
            // used rather than ASSERT, because returning early would destroy a thread not yet
            // joined, and that ends the program.
            EXPECT_TRUE(WaitForGrowth(TCounter::WorldOut));
        }
    }
    Account.SetFilter(LocalTen);
    EXPECT_TRUE(WaitForGrowth(TCounter::LocalOut));
    Stop.store(true);
    // The thread uses this function's locals by reference, so it must end before they go. Joining
    // also makes the totals below final.
    Counter.join();
    const TDataBlock Block = Account.DataBlock();
    // How the bytes split between local and world depends on timing; only their sum is fixed.
    EXPECT_EQ(Block.LocalBytesOut + Block.WorldBytesOut, Counted.load());
    EXPECT_EQ(Block.LocalBytesIn + Block.WorldBytesIn, 0u);
}

// The capture thread's way: counters and per-connection bytes at Flush, with
// the same result as packet by packet.
TEST_F(CaptureAccount, BatchHandsConnectionsOverAtFlush)
{
    Account.SetFilter(DefaultIgnoreRanges());
    Account.SetTrackConnections(true);
    // The reference account gets tables of its own. With the fixture's tables, both accounts would
    // add to the same entries and the comparison would prove nothing.
    TTcpConnectionStats OneTcp;
    TUdpConnectionStats OneUdp;
    TPacketAccount OneByOne(OneTcp, OneUdp);
    OneByOne.SetFilter(DefaultIgnoreRanges());
    OneByOne.SetOwnAddresses(OwnAddresses());
    OneByOne.SetTrackConnections(true);

    // 300 TCP connections, more than a batch holds at once, each with a
    // packet out and one in, and a UDP exchange.
    std::vector<TBytes> Frames;
    for (int I = 0; I < 300; ++I) {
        const std::uint16_t Port = static_cast<std::uint16_t>(40000 + I);
        Frames.push_back(Ethernet(
            0x0800, Concat({IPv4(6, "192.168.1.5", "203.0.113.7"), Transport(6, Port, 443)})));
        Frames.push_back(Ethernet(
            0x0800, Concat({IPv4(6, "203.0.113.7", "192.168.1.5"), Transport(6, 443, Port)})));
    }
    Frames.push_back(Ethernet(
        0x0800, Concat({IPv4(17, "192.168.1.5", "192.168.1.1"), Transport(17, 5353, 53)})));
    Frames.push_back(Ethernet(
        0x0800, Concat({IPv4(17, "192.168.1.1", "192.168.1.5"), Transport(17, 53, 5353)})));

    TCaptureBatch Batch(Account);
    EXPECT_TRUE(Batch.Empty());
    std::uint32_t Length = 60;
    for (const TBytes& Frame : Frames) {
        Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, Length, Batch);
        OneByOne.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, Length);
        ++Length;
    }
    // Full batches went over by themselves; the rest waits for Flush.
    EXPECT_FALSE(Batch.Empty());
    EXPECT_LT(Sum(Account.DataBlock()), Sum(OneByOne.DataBlock()));
    EXPECT_LT(Tcp.Count(), 300u);
    // The UDP frames come last, after the last handover of a full batch, so they are still waiting
    // in the batch.
    EXPECT_EQ(Udp.Count(), 0u);

    Account.Flush(Batch);
    EXPECT_TRUE(Batch.Empty());
    const TDataBlock Block = Account.DataBlock();
    const TDataBlock Expected = OneByOne.DataBlock();
    EXPECT_EQ(Block.LocalBytesIn, Expected.LocalBytesIn);
    EXPECT_EQ(Block.LocalBytesOut, Expected.LocalBytesOut);
    EXPECT_EQ(Block.WorldBytesIn, Expected.WorldBytesIn);
    EXPECT_EQ(Block.WorldBytesOut, Expected.WorldBytesOut);
    ASSERT_EQ(Tcp.Count(), 300u);
    ASSERT_EQ(Udp.Count(), 1u);
    for (int I = 0; I < 300; ++I) {
        const TTcpConnectionKey Key(Addr("192.168.1.5"), HostToNet16(std::uint16_t(40000 + I)),
                                    Addr("203.0.113.7"), HostToNet16(443));
        TConnectionStats Got, Want;
        ASSERT_TRUE(Tcp.Find(Key, Got));
        ASSERT_TRUE(OneTcp.Find(Key, Want));
        EXPECT_EQ(Got.BytesOut, Want.BytesOut);
        EXPECT_EQ(Got.BytesIn, Want.BytesIn);
    }
    TConnectionStats Stats;
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(Addr("192.168.1.5"), HostToNet16(5353)), Stats));
    EXPECT_EQ(Stats.BytesOut + Stats.BytesIn, 660u + 661u);

    // A flushed batch adds nothing twice.
    Account.Flush(Batch);
    EXPECT_EQ(Sum(Account.DataBlock()), Sum(Expected));
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(Addr("192.168.1.5"), HostToNet16(5353)), Stats));
    EXPECT_EQ(Stats.BytesOut + Stats.BytesIn, 660u + 661u);
}

// A batch reads the ranges in force at each frame.
TEST_F(CaptureAccount, BatchTakesUpNewRangesAndServesOneAccount)
{
    const TBytes Frame =
        Ethernet(0x0800, Concat({IPv4(17, "192.168.1.5", "10.1.2.3"), Transport(17, 1000, 2000)}));
    TCaptureBatch Batch(Account);
    Account.SetFilter(DefaultIgnoreRanges());
    Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, 100, Batch);
    Account.SetFilter({});
    Account.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, 10, Batch);
    Account.Flush(Batch);
    EXPECT_EQ(Account.DataBlock().LocalBytesOut, 100u);
    EXPECT_EQ(Account.DataBlock().WorldBytesOut, 10u);

    // Another account's batch is refused: its bytes would go astray.
    TPacketAccount Other(Tcp, Udp);
    // A batch is tied to the account it was constructed with. Both calls must throw before
    // anything is added, which the zero total of Other confirms.
    EXPECT_THROW(Other.AccountFrame(TLinkLayer::Ethernet, Frame.data(), 54, 100, Batch),
                 EAssertionFailed);
    EXPECT_THROW(Other.Flush(Batch), EAssertionFailed);
    EXPECT_EQ(Sum(Other.DataBlock()), 0u);
}
