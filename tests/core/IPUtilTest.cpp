/*
 * Checks address values from text to bytes and back, with the platform's inet_pton and inet_ntop
 * as an independent reference. V6 and V4 build addresses without ParseAddress, so an error in the
 * parser cannot hide itself in the expected values. The value tests then cover memory layout, byte
 * order, comparison and ranges, and show which misuse raises EAssertionFailed. The remaining tests
 * deal with host names, which need the system's resolver and host name, and with the texts for
 * ICMP status codes.
 */
#include "core/IPUtil.h"
#include "platform/IcmpEcho.h"

#include <QFile>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <new>
#include <random>

namespace {

// Stores each group with its high byte first, so 0xfe80 becomes the bytes fe 80. Callers pass
// exactly eight groups; a ninth would be written past the 16 bytes.
TIPAddr V6(std::initializer_list<std::uint16_t> Groups)
{
    TIn6_addr Addr;
    int I = 0;
    for (const std::uint16_t G : Groups) {
        Addr.Bytes[2 * I] = static_cast<std::uint8_t>(G >> 8);
        Addr.Bytes[2 * I + 1] = static_cast<std::uint8_t>(G);
        ++I;
    }
    return TIPAddr(Addr);
}

// Uses inet_pton, which accepts only the full four-part form, and takes s_addr as it is, in
// network byte order.
TIPAddr V4(const char* Text)
{
    in_addr Addr{};
    // An EXPECT and not an ASSERT, since ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(inet_pton(AF_INET, Text, &Addr), 1) << Text;
    return TIPAddr(Addr.s_addr);
}

QString Text(const TIPAddr& Addr)
{
    return AddressToText(Addr);
}

} // namespace

// Readable failure messages.
void PrintTo(const TIPAddr& Addr, std::ostream* Stream)
{
    *Stream << (Addr.Ver == atIPv4 || Addr.Ver == atIPv6 ? AddressToText(Addr).toStdString()
                                                         : "(bad version)");
}

TEST(IPUtilText, IPv6IsWrittenWithTheLongestZeroRunCompressed)
{
    const struct
    {
        TIPAddr Addr;
        const char* Expected;
    } Cases[] = {
        {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {V6({0xfe80, 0, 0, 0, 0, 0, 1, 2}), "fe80::1:2"},
        {V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {V6({1, 0, 2, 3, 4, 5, 6, 7}), "1::2:3:4:5:6:7"}, // a single zero group is compressed too
        {V6({0, 0, 1, 0, 0, 0, 0, 1}), "0:0:1::1"},       // the longer run wins
        {V6({1, 0, 0, 2, 0, 0, 3, 4}), "1::2:0:0:3:4"},   // of equal runs the first
        {V6({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7::"},
        {V6({0, 2, 3, 4, 5, 6, 7, 8}), "::2:3:4:5:6:7:8"},
        {V6({0x2001, 0xDB8, 0xABCD, 0x12, 0, 0, 0xFFFF, 0xF00}), "2001:db8:abcd:12::ffff:f00"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Text(C.Addr), QString::fromLatin1(C.Expected));
        // and it reads back, as the sockets layer reads it too
        TIn6_addr Parsed;
        EXPECT_TRUE(ParseIPv6Groups(QString::fromLatin1(C.Expected), Parsed)) << C.Expected;
        EXPECT_EQ(Parsed, C.Addr.V6Addr) << C.Expected;
        in6_addr System{};
        ASSERT_EQ(inet_pton(AF_INET6, C.Expected, &System), 1) << C.Expected;
        // Compares the raw bytes, so the text must mean the same address to the system and not
        // merely be accepted by it.
        EXPECT_EQ(std::memcmp(&System, C.Addr.V6Addr.Bytes.data(), 16), 0) << C.Expected;
    }
}

TEST(IPUtilText, IPv6UncompressedForms)
{
    // The groups have one, three and four hex digits, so missing or wrong zero padding shows up in
    // the full form.
    const TIPAddr Addr = V6({0xfe80, 0, 0, 0, 0, 0xABC, 1, 2});
    EXPECT_EQ(AddressToText(Addr, tfNoCompression), QStringLiteral("fe80:0:0:0:0:abc:1:2"));
    EXPECT_EQ(AddressToText(Addr, tfFullGroups),
              QStringLiteral("fe80:0000:0000:0000:0000:0abc:0001:0002"));
    EXPECT_EQ(ParseAddress(AddressToText(Addr, tfFullGroups)), Addr);
}

TEST(IPUtilText, IPv4FollowsTheClassicDottedRules)
{
    const struct
    {
        const char* Input;
        const char* Expected;
    } Cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3", "1.2.0.3"}, // the last part fills the remaining bytes
        {"1.2", "1.0.0.2"},
        {"10.65536", "10.1.0.0"},
        {"0x7f.1", "127.0.0.1"},
        {"010.0.0.1", "8.0.0.1"}, // octal
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
        // invalid dotted text: 255.255.255.255, no error
        {"256.1.1.1", "255.255.255.255"},
        {"1.2.3.4.5", "255.255.255.255"},
        {"a.b", "255.255.255.255"},
        {"1.2.3.4x", "255.255.255.255"},
        {".", "255.255.255.255"},
        {"1.2.3.\u00e94", "255.255.255.255"},
    };
    // The inputs are decoded as UTF-8 because one of them holds a letter outside ASCII.
    for (const auto& C : Cases)
        EXPECT_EQ(Text(ParseAddress(QString::fromUtf8(C.Input))), QString::fromLatin1(C.Expected))
            << C.Input;
}

TEST(IPUtilText, TextWithoutColonOrDotIsRefused)
{
    // Even "1234" is refused, although the classic rules would take a lone number as an address; a
    // dot or a colon has to be there.
    for (const char* Input : {"abc", "", "1234", "localhost"}) {
        try {
            ParseAddress(QString::fromLatin1(Input));
            ADD_FAILURE() << "no error for " << Input;
        } catch (const EConvertError& E) {
            EXPECT_EQ(
                E.Message(),
                QStringLiteral("Unrecognised IP address format (%1)").arg(QLatin1String(Input)));
        }
    }
    // The constructor that takes text fails in the same way as ParseAddress.
    EXPECT_THROW(TIPAddr(QStringLiteral("abc")), EConvertError);
}

TEST(IPUtilText, MalformedIPv6KeepsTheGroupsReadBeforeTheFault)
{
    // The groups that are kept stay at the front and the rest is zero, so "1:2:zz::5" gives 1:2::
    // and loses the 5. Some faults cost more: a second "::" drops the group between the two, and a
    // ninth group leaves nothing at all.
    const struct
    {
        const char* Input;
        const char* Value; // what ParseAddress gives
        bool Valid;        // what ParseIPv6Groups reports
    } Cases[] = {
        {"1:2:zz::5", "1:2::", false},
        {"1:2:3", "1:2:3::", false},        // too few groups without "::"
        {"1::2::3", "1::3", false},         // a second "::"
        {"1:2:3:4:5:6:7:8:9", "::", false}, // more than eight groups
        {"12345::1", "::", false},          // a group wider than 16 bits
        {"1:+2::", "1::", false},
        {":1::2", "::2", false}, // a lone leading colon
        {"1:::2", "1::2", false},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7::", true},
        {"::1.2.3.4", "::", false}, // embedded IPv4 is not read
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", true},
        {"ABCD::EF", "abcd::ef", true},
    };
    for (const auto& C : Cases) {
        const QString Input = QString::fromLatin1(C.Input);
        // ParseAddress returns a value for each of these inputs without any error. Code that must
        // know whether the text was well formed has to look at the result of ParseIPv6Groups.
        EXPECT_EQ(Text(ParseAddress(Input)), QString::fromLatin1(C.Value)) << C.Input;
        TIn6_addr Addr;
        EXPECT_EQ(ParseIPv6Groups(Input, Addr), C.Valid) << C.Input;
        in6_addr System{};
        if (!Input.contains(QLatin1Char('.'))) {
            EXPECT_EQ(inet_pton(AF_INET6, C.Input, &System) == 1, C.Valid) << C.Input;
        }
    }
}

TEST(IPUtilText, RandomIPv6AddressesSurviveTheRoundTrip)
{
    // The fixed seed makes a failing address come up again on the next run of the same build.
    std::mt19937 Random(20260311);
    std::uniform_int_distribution<int> Byte(0, 255);
    std::bernoulli_distribution ZeroGroup(0.4); // runs of zero groups of every length and place
    for (int N = 0; N < 10000; ++N) {
        TIn6_addr Addr;
        for (int G = 0; G < 8; ++G) {
            const bool Zero = ZeroGroup(Random);
            Addr.Bytes[2 * G] = Zero ? 0 : static_cast<std::uint8_t>(Byte(Random));
            Addr.Bytes[2 * G + 1] = Zero ? 0 : static_cast<std::uint8_t>(Byte(Random));
        }
        const TIPAddr Original(Addr);
        // Each form must lead back to the same bytes, both through ParseAddress and through the
        // system's parser.
        for (const TIPv6TextForm Form : {tfCompressed, tfNoCompression, tfFullGroups}) {
            const QString AddrText = AddressToText(Original, Form);
            const TIPAddr Parsed = ParseAddress(AddrText);
            // Asserts end the test at the first bad address instead of reporting up to 10000 of
            // them.
            ASSERT_TRUE(IsSameAddress(Parsed, Original)) << AddrText.toStdString();
            in6_addr System{};
            ASSERT_EQ(inet_pton(AF_INET6, AddrText.toLatin1().constData(), &System), 1)
                << AddrText.toStdString();
            ASSERT_EQ(std::memcmp(&System, Addr.Bytes.data(), 16), 0) << AddrText.toStdString();
        }
        // the sockets layer's own writing reads back too, where it does not
        // switch to an embedded IPv4 tail
        char SystemText[INET6_ADDRSTRLEN] = {};
        ASSERT_NE(inet_ntop(AF_INET6, Addr.Bytes.data(), SystemText, sizeof SystemText), nullptr);
        if (!std::strchr(SystemText, '.')) {
            ASSERT_EQ(ParseAddress(QString::fromLatin1(SystemText)), Original) << SystemText;
        }
    }
}

TEST(IPUtilValue, EveryConstructorZeroFillsTheWholeValue)
{
    // Hash tables keyed by addresses hash the raw bytes: build over garbage
    // and look at all of them.
    alignas(TIPAddr) unsigned char Storage[sizeof(TIPAddr)];
    // Builds a TIPAddr in the prepared storage and requires zero in the bytes outside the address
    // itself. Used is the number of address bytes the constructor fills, starting at Data(): with
    // 4 for IPv4, everything from Offset + 4 to the end must be zero. Byte 0 is not compared.
    const auto Check = [&](auto Construct, int Used, const char* What) {
        // Fills the storage with a nonzero pattern, so a byte the constructor leaves untouched is
        // noticed.
        std::memset(Storage, 0xA5, sizeof Storage);
        const TIPAddr* Addr = Construct(static_cast<void*>(Storage));
        const auto* Raw = reinterpret_cast<const unsigned char*>(Addr);
        const int Offset = int(reinterpret_cast<const unsigned char*>(Addr->Data()) - Raw);
        for (int I = 1; I < int(sizeof(TIPAddr)); ++I)
            if (I < Offset || I >= Offset + Used) {
                EXPECT_EQ(Raw[I], 0) << What << " byte " << I;
            }
    };
    Check([](void* P) { return new (P) TIPAddr(); }, 0, "default");
    Check([](void* P) { return new (P) TIPAddr(0x04030201u); }, 4, "IPv4");
    Check([](void* P) { return new (P) TIPAddr(QStringLiteral("1.2.3.4")); }, 4, "text");
    Check([](void* P) { return new (P) TIPAddr(std::array<std::uint8_t, 16>{}); }, 16, "IPv6");

    TIPAddrPair Pair(V4("1.2.3.4"), V4("1.2.3.9"));
    std::memset(Storage, 0xA5, sizeof Storage);
    // The copy is built over garbage too, and must match its source in every byte, padding
    // included.
    const TIPAddr* Copy = new (static_cast<void*>(Storage)) TIPAddr(Pair.FLo);
    EXPECT_EQ(std::memcmp(Copy, &Pair.FLo, sizeof(TIPAddr)), 0) << "a copy keeps the zero padding";
    // Two values built separately from the same address must hash alike, or a lookup in a hash
    // table would miss.
    EXPECT_EQ(qHash(V4("1.2.3.4")), qHash(*Copy));
}

TEST(IPUtilValue, IPv4NumberOrders)
{
    // the settings keep ranges in host order, as signed 32-bit numbers
    EXPECT_EQ(IPv4HostOrder(V4("10.0.0.0")), 167772160u);
    EXPECT_EQ(static_cast<std::int32_t>(IPv4HostOrder(V4("192.168.0.0"))), -1062731776);
    EXPECT_EQ(Text(IPv4FromHostOrder(static_cast<std::uint32_t>(-1062731776))),
              QStringLiteral("192.168.0.0"));
    EXPECT_EQ(Text(IPv4FromHostOrder(167772160u)), QStringLiteral("10.0.0.0"));
    // and addresses in wire order: the octets as they travel, little-endian
    EXPECT_EQ(IPv4WireOrder(V4("1.2.3.4")), 0x04030201u);
    // The first octet sits in the lowest byte: 01 from 0x04030201 becomes the leading 1.
    EXPECT_EQ(Text(IPv4FromWireOrder(0x04030201u)), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(Text(IPv4FromWireOrder(static_cast<std::uint32_t>(-1))),
              QStringLiteral("255.255.255.255"));
    // An IPv6 address has no 32-bit number, so asking for one is an assertion failure and not a
    // truncated value.
    EXPECT_THROW(IPv4HostOrder(V6({0, 0, 0, 0, 0, 0, 0, 1})), EAssertionFailed);

    EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
    EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
    const TIPAddr A = V6({0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0x0D0E, 0x0F10});
    const TIn6_addr Swapped = ByteSwap128(A.V6Addr);
    for (int I = 0; I < 16; ++I)
        EXPECT_EQ(Swapped.Bytes[I], 16 - I);
}

TEST(IPUtilValue, AddressTests)
{
    const struct
    {
        const char* Addr;
        bool Zero, Loopback, Broadcast;
    } Cases[] = {
        {"0.0.0.0", true, false, false},
        {"::", true, false, false},
        {"127.0.0.1", false, true, false},
        {"127.0.0.2", false, false, false}, // exactly 127.0.0.1
        {"::1", false, true, false},
        {"::1:0", false, false, false},
        {"192.168.1.255", false, false, true},
        {"255.1.1.1", false, false, false},
        {"::ff", false, false, false}, // IPv6 has no broadcast
    };
    for (const auto& C : Cases) {
        const TIPAddr Addr = ParseAddress(QString::fromLatin1(C.Addr));
        EXPECT_EQ(IsZeroAddress(Addr), C.Zero) << C.Addr;
        EXPECT_EQ(IsLoopback(Addr), C.Loopback) << C.Addr;
        EXPECT_EQ(IsBroadcast(Addr), C.Broadcast) << C.Addr;
    }
    // 0.0.0.0 and :: share their bytes, not their version
    EXPECT_FALSE(
        IsSameAddress(ParseAddress(QStringLiteral("0.0.0.0")), ParseAddress(QStringLiteral("::"))));
    EXPECT_TRUE(IsSameAddress(V4("10.1.2.3"), ParseAddress(QStringLiteral("10.1.2.3"))));
}

TEST(IPUtilValue, OrderIsNumericAndIPv4ComesFirst)
{
    const char* Ascending[] = {
        "0.0.0.0", "0.0.0.255", "1.0.0.2", "2.0.0.1", "255.255.255.255", // IPv4 first
        "::",      "::1",       "::100",   "::1:0",   "::1:0:0:0:0",
        "0:0:1::", "1::",       "1::1",    "ffff::",
    };
    const int Count = int(std::size(Ascending));
    for (int I = 0; I < Count; ++I)
        for (int J = 0; J < Count; ++J) {
            const TIPAddr A = ParseAddress(QString::fromLatin1(Ascending[I]));
            const TIPAddr B = ParseAddress(QString::fromLatin1(Ascending[J]));
            EXPECT_EQ(IsLess(A, B), I < J) << Ascending[I] << " < " << Ascending[J];
        }
}

TEST(IPUtilValue, RangesAndPairs)
{
    // Both ends belong to the range; the two addresses just outside it do not.
    const TIPAddr Lo = V4("192.168.0.0");
    const TIPAddr Hi = V4("192.168.255.255");
    EXPECT_TRUE(AddressInRange(Lo, Lo, Hi));
    EXPECT_TRUE(AddressInRange(Hi, Lo, Hi));
    EXPECT_TRUE(AddressInRange(V4("192.168.1.7"), Lo, Hi));
    EXPECT_FALSE(AddressInRange(V4("192.169.0.0"), Lo, Hi));
    EXPECT_FALSE(AddressInRange(V4("192.167.255.255"), Lo, Hi));
    // In wire order this address is 0xC001A80A, which lies between 0x0000A8C0 and 0xFFFFA8C0, the
    // wire-order ends. Only a comparison in host order puts it outside.
    EXPECT_FALSE(
        AddressInRange(V4("10.168.1.192"), Lo, Hi)); // fails when bytes compare in the wrong order
    EXPECT_FALSE(
        AddressInRange(ParseAddress(QStringLiteral("::1")), V4("0.0.0.0"), Hi)); // versions differ

    const TIPAddr Lo6 = ParseAddress(QStringLiteral("fe80::"));
    const TIPAddr Hi6 = ParseAddress(QStringLiteral("fe80::ffff:ffff:ffff:ffff"));
    EXPECT_TRUE(AddressInRange(ParseAddress(QStringLiteral("fe80::1:2")), Lo6, Hi6));
    EXPECT_FALSE(AddressInRange(ParseAddress(QStringLiteral("fe81::")), Lo6, Hi6));

    EXPECT_TRUE(IsValidPair(TIPAddrPair(Lo, Hi)));
    // A single address is a valid pair, since the ends may be equal.
    EXPECT_TRUE(IsValidPair(TIPAddrPair(Lo, Lo)));
    EXPECT_FALSE(IsValidPair(TIPAddrPair(Hi, Lo)));
    EXPECT_TRUE(IsValidPair(TIPAddrPair(Lo6.V6Addr.Bytes, Hi6.V6Addr.Bytes)));
    try {
        // A mixed pair is an assertion failure here, whereas AddressInRange simply answers false
        // when the versions differ.
        IsValidPair(TIPAddrPair(Lo, Hi6));
        ADD_FAILURE() << "mixed versions accepted";
    } catch (const EAssertionFailed& E) {
        // The exception carries the name of the unit that raised it.
        EXPECT_EQ(E.Unit(), QStringLiteral("IPUtil"));
    }
}

TEST(IPUtilValue, UnknownVersionIsAnAssertionFailure)
{
    TIPAddr Bad;
    // Forces a version that is neither IPv4 nor IPv6. The functions below must refuse it instead
    // of falling into one of the two branches.
    Bad.Ver = static_cast<TAddrType>(7);
    EXPECT_THROW(AddressToText(Bad), EAssertionFailed);
    // One bad operand is enough, even when the other is a valid address.
    EXPECT_THROW(IsLess(Bad, TIPAddr()), EAssertionFailed);
    EXPECT_THROW(IsLoopback(Bad), EAssertionFailed);
    TIPAddrList List;
    EXPECT_THROW(LookupHost(QStringLiteral("localhost"), static_cast<TAddrType>(7), List),
                 EAssertionFailed);
}

TEST(IPUtilNames, LookupHost)
{
    // The list starts with an unrelated address, standing for results left from an earlier call.
    TIPAddrList List{V4("9.9.9.9")};
    ASSERT_TRUE(LookupHost(QStringLiteral("localhost"), atIPv4, List));
    EXPECT_TRUE(List.contains(V4("127.0.0.1")));
    EXPECT_EQ(List.count(V4("127.0.0.1")), 1) << "each address once";
    for (const TIPAddr& Addr : List)
        EXPECT_EQ(Addr.Ver, atIPv4);

    ASSERT_TRUE(LookupHost(QStringLiteral("::1"), atIPv6, List));
    // The exact comparison shows that a lookup replaces the list: the IPv4 results from above are
    // gone. A numeric address is accepted as a name as well.
    EXPECT_EQ(List, TIPAddrList{ParseAddress(QStringLiteral("::1"))});

    // a name that cannot exist: false and an empty list, no exception
    EXPECT_FALSE(LookupHost(QStringLiteral("no-such-host.invalid"), atIPv4, List));
    EXPECT_TRUE(List.isEmpty());
    // An empty name counts as not found; it does not stand for the local machine.
    EXPECT_FALSE(LookupHost(QString(), atIPv4, List));
}

TEST(IPUtilNames, LocalComputerNameIsTheKernelsHostName)
{
    QFile File(QStringLiteral("/proc/sys/kernel/hostname"));
    if (!File.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no /proc/sys/kernel/hostname to compare with";
    // The kernel's file ends with a line feed, which trimmed() removes before the comparison.
    EXPECT_EQ(LocalComputerName(), QString::fromUtf8(File.readAll()).trimmed());
}

TEST(IPUtilNames, HostFromInput)
{
    // User, password, port and the brackets around an IPv6 address are removed, and the host comes
    // back in lower case. Input without a recognisable host part is returned unchanged, so the
    // result may still carry a port, as "host:8080" does.
    const struct
    {
        const char* Input;
        const char* Expected;
    } Cases[] = {
        {"http://example.org/path?q=1", "example.org"},
        {"https://user:pw@Example.ORG:8443/", "example.org"},
        {"ftp://[fe80::1]/file", "fe80::1"},
        {"example.org", "example.org"},
        {"192.168.1.1", "192.168.1.1"},
        {"fe80::1", "fe80::1"},     // looks like a scheme, is an address
        {"host:8080", "host:8080"}, // no host part: taken as it is
        {"", ""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(HostFromInput(QString::fromLatin1(C.Input)), QString::fromLatin1(C.Expected))
            << C.Input;
}

TEST(IcmpEcho, StatusTexts)
{
    // Codes without a text of their own give a generic message with the number, both next to the
    // known codes and far from them. The largest value checks that the number is printed unsigned
    // and not as -1.
    const struct
    {
        std::uint32_t Code;
        const char* Text;
    } Cases[] = {
        {0, "Success"},
        {11001, "Buffer too small"},
        {11010, "Request timed out"},
        {11013, "Time To Live expired in transit"},
        {11018, "IP address not found/invalid format"},
        {11019, "ICMP error code 11019"},
        {10999, "ICMP error code 10999"},
        {99999, "ICMP error code 99999"},
        {4294967295u, "ICMP error code 4294967295"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(IcmpStatusText(C.Code), QString::fromLatin1(C.Text)) << C.Code;
    EXPECT_EQ(IcmpEchoPayloadSize, 32);
}
