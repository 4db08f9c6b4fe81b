// The connections table: the per-connection counts and their sweep, the
// texts and the sort of the list, and the list of this process's own sockets
// as the kernel gives it.

#include "TestUtil.h"

#include "core/Conversion.h"
#include "core/ConnectionStats.h"
#include "tools/NetStat.h"

#include <QCoreApplication>
#include <QDir>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Checks the connections table from single counts up to whole rows read from the running kernel.
// The first tests work on keys, rows and a name resolver made by hand, so the counting, the
// wording of cells and the sort are checked against fixed answers. The last test opens sockets of
// its own, reads the kernel's list and picks its rows out by the port numbers the kernel gave
// them. Ports go into keys and socket rows in network byte order, and addresses are parsed from
// text by the small helper here.
TIPAddr A(const char* Text)
{
    return ParseAddress(QString::fromLatin1(Text));
}

TEST(ConnectionStatsTest, SweepAgesInWrappingTicksAndTheTableIsCapped)
{
    // Room for three keys: with 1, 2 and 3 in, a new key is dropped without an error, while a key
    // already there goes on counting.
    TTcpConnectionStats Table(3);
    const auto Key = [](int Port) {
        return TTcpConnectionKey(A("10.0.0.2"), htons(static_cast<std::uint16_t>(Port)),
                                 A("10.0.0.1"), htons(443));
    };
    // Unsigned subtraction wraps, so 16 - 60000 becomes 4294907312, and Now minus that gives 60000
    // again. An age taken as a difference holds across the wrap; comparing the ticks themselves
    // would not.
    const std::uint32_t Now = 0x10;         // the tick counter wrapped 16 ms ago
    Table.Add(Key(1), 100, 0, Now - 60000); // exactly 60 s old: goes
    Table.Add(Key(2), 0, 7, Now - 59999);   // stays
    Table.Add(Key(3), 5, 5, 0xFFFFFFF0u);   // 32 ms old across the wrap: stays
    Table.Add(Key(4), 1, 1, Now);           // the table is full: not counted
    Table.Add(Key(2), 0, 3, Now - 59999);   // a known key still adds up
    EXPECT_EQ(Table.Count(), 3u);
    // The limit is inclusive: an age of 60000 goes and 59999 stays, so one entry is removed.
    EXPECT_EQ(Table.RemoveExpired(60000, Now), 1u);
    TConnectionStats Stats;
    EXPECT_FALSE(Table.Find(Key(1), Stats));
    ASSERT_TRUE(Table.Find(Key(2), Stats));
    // 7 from the first add and 3 from the one made while the table was full.
    EXPECT_EQ(Stats.BytesOut, 10u);
    EXPECT_TRUE(Table.Find(Key(3), Stats));
    EXPECT_FALSE(Table.Find(Key(4), Stats));

    // Keys compare as raw bytes: the same endpoint built two ways is one key.
    TUdpConnectionStats Udp;
    // Fifteen zero bytes and a 1 are ::1, the address the next add parses from text. If the two
    // keys differed in a single byte, the find below would see 5 instead of 15.
    std::array<std::uint8_t, 16> Bytes{};
    Bytes[15] = 1;
    Udp.Add(TUdpConnectionKey(TIPAddr(Bytes), htons(53)), 10, 0, Now);
    Udp.Add(TUdpConnectionKey(A("::1"), htons(53)), 5, 0, Now);
    ASSERT_TRUE(Udp.Find(TUdpConnectionKey(A("::1"), htons(53)), Stats));
    EXPECT_EQ(Stats.BytesIn, 15u);
}

TEST(NetStatTextTest, AddressesPortsAndStates)
{
    TNetStatOptions Plain;
    TNetStatOptions Named;
    Named.Resolve = true;
    Named.HostName = QStringLiteral("myhost");
    const TNameResolver Resolver = [](const TIPAddr& Addr) {
        return AddressToText(Addr) == QLatin1String("192.0.2.7") ? QStringLiteral("peer.example")
                                                                 : QString();
    };
    struct TCase
    {
        const char* Addr;
        bool Local;
        bool Resolve;
        const char* Text;
    };
    // With names on, a local address becomes the host name, even the zero address and loopback. A
    // remote loopback reads localhost and a remote zero address keeps its digits. The brackets
    // belong to :: and ::1; fd00::5 goes without.
    const TCase Cases[] = {
        {"0.0.0.0", true, false, "0.0.0.0"},        {"::", false, false, "[::]"},
        {"0.0.0.0", true, true, "myhost"},          {"0.0.0.0", false, true, "0.0.0.0"},
        {"127.0.0.1", false, false, "127.0.0.1"},   {"::1", true, false, "[::1]"},
        {"127.0.0.1", false, true, "localhost"},    {"::1", true, true, "myhost"},
        {"127.0.0.53", false, false, "127.0.0.53"}, {"192.0.2.7", false, true, "peer.example"},
        {"192.0.2.8", false, true, "192.0.2.8"},    {"192.0.2.8", true, true, "myhost"},
        {"fd00::5", false, false, "fd00::5"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Addr);
        EXPECT_EQ(NetStatAddressText(A(C.Addr), C.Local, C.Resolve ? Named : Plain, Resolver),
                  QLatin1String(C.Text));
    }
    EXPECT_EQ(NetStatPortText(htons(22), true, Plain), QLatin1String("22"));
    EXPECT_EQ(NetStatPortText(htons(65000), true, Named), QLatin1String("65000"));
    // The name can be expected only where the system has a list of services.
    if (QFile::exists(QStringLiteral("/etc/services"))) {
        EXPECT_EQ(NetStatPortText(htons(22), true, Named), QLatin1String("ssh"));
    }

    // The kernel's TCP states by their list names; anything else is an error.
    const std::pair<int, const char*> States[] = {
        {1, "ESTABLISHED"}, {2, "SYN_SENT"},   {3, "SYN_RECEIVED"}, {4, "FIN_WAIT"},
        {5, "FIN_WAIT2"},   {6, "TIME_WAIT"},  {7, "CLOSED"},       {8, "CLOSE_WAIT"},
        {9, "LAST_ACK"},    {10, "LISTENING"}, {11, "CLOSING"},     {12, "SYN_RECEIVED"}};
    // Two steps in a row: the kernel's number to the list's own state, then that state to its
    // name. 3 and 12 meet in one name, so the mapping cannot be turned round.
    for (const auto& [Linux, Name] : States)
        EXPECT_EQ(TcpStateName(TcpStateFromLinux(Linux)), QLatin1String(Name)) << Linux;
    // An unknown kernel number becomes 0 without an exception; asking for the name of a state out
    // of range throws.
    EXPECT_EQ(TcpStateFromLinux(13), 0);
    EXPECT_THROW(TcpStateName(13), EAssertionFailed);

    // A listening socket's remote end: the zero address and port 0, never a service.
    TSocketRow Listening;
    Listening.LocalAddr = A("0.0.0.0");
    Listening.LocalPort = htons(22);
    Listening.State = tsListening;
    // Names are on here, yet the remote end keeps its digits. The socket has no owning process
    // set, which reads as System.
    const TNetStatRow Row = MakeNetStatRow(Listening, nullptr, Named, Resolver);
    EXPECT_EQ(Row.Remote, QLatin1String("0.0.0.0: 0"));
    EXPECT_EQ(Row.Application, QLatin1String("System"));
    TSocketRow Udp;
    Udp.Protocol = spUdp;
    Udp.LocalAddr = A("::1");
    Udp.LocalPort = htons(5353);
    const TNetStatRow UdpRow = MakeNetStatRow(Udp, nullptr, Plain, Resolver);
    EXPECT_EQ(UdpRow.Local, QLatin1String("[::1]: 5353"));
    EXPECT_EQ(UdpRow.Remote, QLatin1String("*:*"));
    EXPECT_TRUE(UdpRow.State.isEmpty());
    EXPECT_TRUE(UdpRow.Received.isEmpty());
}

TEST(NetStatSortTest, AddressesSortByNumberThenPortAndUnknownCountsAsZero)
{
    const auto Row = [](const char* Local, std::uint64_t In) {
        TNetStatRow R;
        R.Local = QString::fromLatin1(Local);
        R.BytesIn = In;
        return R;
    };
    std::vector<TNetStatRow> Rows = {Row("10.0.0.10: 80", 5), Row("1.2.3.4: 8080", 0),
                                     Row("10.0.0.2: 80", 7),  Row("1.2.3.4: 443", 1),
                                     Row("fd00::2: 53", 0),   Row("[::1]: 53", 0)};
    SortNetStatRows(Rows, 2, true, false);
    QStringList Order;
    for (const TNetStatRow& R : Rows)
        Order << R.Local;
    EXPECT_EQ(Order, (QStringList{"1.2.3.4: 443", "1.2.3.4: 8080", "10.0.0.2: 80", "10.0.0.10: 80",
                                  "[::1]: 53", "fd00::2: 53"}));
    // Column 5 is the received bytes, now descending: 7, 5, 1, then the zeros.
    SortNetStatRows(Rows, 5, false, false);
    EXPECT_EQ(Rows.front().BytesIn, 7u);
    EXPECT_EQ(Rows.back().BytesIn, 0u);
}

// Sockets of this very process, as the kernel lists them.
TEST(NetStatLiveTest, OwnSocketsWithOwnerStateAndTheEstablishedFilter)
{
    const int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int Udp = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Listener, 0);
    ASSERT_GE(Udp, 0);
    sockaddr_in Any{};
    Any.sin_family = AF_INET;
    Any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&Any), sizeof Any), 0);
    ASSERT_EQ(listen(Listener, 1), 0);
    socklen_t Length = sizeof Any;
    // The bind left the port at 0, so the kernel chose a free one; it has to be read back for the
    // connect and the search below.
    getsockname(Listener, reinterpret_cast<sockaddr*>(&Any), &Length);
    sockaddr_in6 Loop6{};
    Loop6.sin6_family = AF_INET6;
    Loop6.sin6_addr = in6addr_loopback;
    // Without an IPv6 loopback the bind fails, and the UDP row is then neither looked for nor
    // counted.
    const bool HasV6 = bind(Udp, reinterpret_cast<sockaddr*>(&Loop6), sizeof Loop6) == 0;
    // getsockname reads the length as the room it has, so it is set anew for the larger IPv6
    // structure.
    Length = sizeof Loop6;
    getsockname(Udp, reinterpret_cast<sockaddr*>(&Loop6), &Length);
    // An established pair over the loopback.
    const int Client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(Client, reinterpret_cast<sockaddr*>(&Any), sizeof Any), 0);
    const int Accepted = accept(Listener, nullptr, nullptr);
    ASSERT_GE(Accepted, 0);

    QFile Comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(Comm.open(QIODevice::ReadOnly));
    // The kernel ends the name with a newline, hence the trim.
    const QString Me = QString::fromLocal8Bit(Comm.readAll()).trimmed();
    const QString Port = QString::number(ntohs(Any.sin_port));
    QStringList Errors;
    const std::vector<TNetStatRow> Rows = ReadNetStat(TNetStatOptions(), nullptr, &Errors);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(' ').toStdString();
    int Found = 0;
    for (const TNetStatRow& R : Rows) {
        if (R.Protocol == QLatin1String("TCP") && R.Local == QStringLiteral("127.0.0.1: ") + Port &&
            R.State == QLatin1String("LISTENING")) {
            EXPECT_EQ(R.Application, Me);
            EXPECT_EQ(R.Pid, static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(R.Remote, QLatin1String("0.0.0.0: 0"));
            ++Found;
        }
        // Matches the client's end alone: the accepted socket has this port as its local end.
        if (R.Protocol == QLatin1String("TCP") &&
            R.Remote == QStringLiteral("127.0.0.1: ") + Port &&
            R.State == QLatin1String("ESTABLISHED")) {
            EXPECT_EQ(R.Application, Me);
            ++Found;
        }
        if (HasV6 && R.Protocol == QLatin1String("UDP") &&
            R.Local == QStringLiteral("[::1]: %1").arg(ntohs(Loop6.sin6_port))) {
            EXPECT_EQ(R.Remote, QLatin1String("*:*"));
            EXPECT_TRUE(R.State.isEmpty());
            ++Found;
        }
    }
    // Listener, client and, with IPv6, the UDP socket, each once; a row listed twice would fail
    // here too.
    EXPECT_EQ(Found, HasV6 ? 3 : 2);

    TNetStatOptions Established;
    Established.OnlyEstablished = true;
    const std::vector<TNetStatRow> Only = ReadNetStat(Established, nullptr);
    EXPECT_FALSE(Only.empty());
    for (const TNetStatRow& R : Only) {
        EXPECT_EQ(R.Protocol, QLatin1String("TCP"));
        EXPECT_EQ(R.State, QLatin1String("ESTABLISHED"));
    }
    // Closed after the filtered read, which needs the pair still established.
    for (int Fd : {Listener, Udp, Client, Accepted})
        close(Fd);

    // Who may be ended from the list.
    EXPECT_FALSE(CanTerminateProcess(0));
    EXPECT_FALSE(CanTerminateProcess(1));
    EXPECT_TRUE(CanTerminateProcess(static_cast<std::uint32_t>(getpid())));
    QFile Kthreadd(QStringLiteral("/proc/2/comm"));
    // In a process namespace of its own, number 2 can be an ordinary process, so the name is
    // checked first.
    if (Kthreadd.open(QIODevice::ReadOnly) && Kthreadd.readAll().trimmed() == "kthreadd") {
        EXPECT_FALSE(CanTerminateProcess(2));
    }
}

} // namespace
