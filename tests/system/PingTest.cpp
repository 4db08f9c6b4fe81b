// ICMP echo against the kernel's own answers, in network namespaces the test
// creates and removes: host A, router R and host B on two veth links.
//
//   A a0 10.201.1.1/24 --- r0 10.201.1.2/24  R  r1 10.201.2.1/24 --- b0 10.201.2.2/24 B
//
// Needs root (namespaces, sysctls) and the ip tool; skipped otherwise.

#include "core/Exceptions.h"
#include "platform/IcmpEcho.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

#include "NetNs.h"

namespace {

constexpr const char* AddrRouterA = "10.201.1.2";
constexpr const char* AddrB = "10.201.2.2";
constexpr const char* Unroutable = "10.201.3.5"; // R has no route there
constexpr const char* PingGroupsAll = "0 2147483647";
constexpr const char* PingGroupsNone = "1 0"; // the kernel's default

std::uint32_t Addr(const char* Text)
{
    in_addr Result{};
    inet_pton(AF_INET, Text, &Result);
    return Result.s_addr;
}

// The three namespaces, removed when the object goes.
class TTestNetwork final
{
public:
    // Empty on success, else what failed.
    QString Create()
    {
        A = N.Name(QStringLiteral("a"));
        R = N.Name(QStringLiteral("r"));
        B = N.Name(QStringLiteral("b"));
        for (const QString& Name : {A, R, B})
            if (const QString Error = N.Add(Name); !Error.isEmpty())
                return Error;
        const QList<QStringList> Steps = {
            {"-n", R, "link", "add", "r0", "type", "veth", "peer", "name", "a0", "netns", A},
            {"-n", R, "link", "add", "r1", "type", "veth", "peer", "name", "b0", "netns", B},
            {"-n", A, "addr", "add", "10.201.1.1/24", "dev", "a0"},
            {"-n", R, "addr", "add", "10.201.1.2/24", "dev", "r0"},
            {"-n", R, "addr", "add", "10.201.2.1/24", "dev", "r1"},
            {"-n", B, "addr", "add", "10.201.2.2/24", "dev", "b0"},
            {"-n", A, "link", "set", "a0", "up"},
            {"-n", R, "link", "set", "r0", "up"},
            {"-n", R, "link", "set", "r1", "up"},
            {"-n", B, "link", "set", "b0", "up"},
            {"-n", A, "route", "add", "default", "via", "10.201.1.2"},
            {"-n", B, "route", "add", "default", "via", "10.201.2.1"},
        };
        if (const QString Error = N.Ip(Steps); !Error.isEmpty())
            return Error;
        // The router answers every test at once, not one error a second.
        // "Network unreachable" keeps a limiter of its own (a burst of about
        // five, then one a second), so the tests ask for it only twice.
        if (const QString Error = Sysctl(R, QStringLiteral("net.ipv4.icmp_ratemask=0"));
            !Error.isEmpty())
            return Error;
        return Sysctl(R, QStringLiteral("net.ipv4.ip_forward=1"));
    }

    QString Sysctl(const QString& Namespace, const QString& Setting)
    {
        return N.Sysctl(Namespace, Setting);
    }

    // Calls Fn on a thread of its own that has entered the namespace, so the
    // test thread stays where it was. Exceptions come back to the caller.
    template <class F> auto In(const QString& Namespace, F Fn)
    {
        return InNamespace(Namespace, std::move(Fn));
    }

    QString A, R, B;

private:
    TNamespaces N{QStringLiteral("tbxping")};
};

class PingTest : public TNamespaceTest<TTestNetwork>
{
protected:
    void AllowDatagramSockets(bool Allow)
    {
        ASSERT_EQ(
            Net().Sysctl(Net().A, QStringLiteral("net.ipv4.ping_group_range=%1")
                                      .arg(QLatin1String(Allow ? PingGroupsAll : PingGroupsNone))),
            QString());
    }

    // B stops answering echoes until the guard goes.
    struct TEchoIgnored
    {
        explicit TEchoIgnored(TTestNetwork& N) : Net(N)
        {
            EXPECT_EQ(Net.Sysctl(Net.B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=1")),
                      QString());
        }
        ~TEchoIgnored() { Net.Sysctl(Net.B, QStringLiteral("net.ipv4.icmp_echo_ignore_all=0")); }
        TTestNetwork& Net;
    };
};

// The real ping of iputils as the outside witness of what the kernel answers.
bool SystemPingAnswers(TTestNetwork& Net, const char* Target)
{
    const QString Ping = FindTool(QStringLiteral("ping"));
    if (Ping.isEmpty())
        return true; // no witness: trust the test's own expectation
    return Run(FindTool(QStringLiteral("ip")),
               {QStringLiteral("netns"), QStringLiteral("exec"), Net.A, Ping, QStringLiteral("-n"),
                QStringLiteral("-c1"), QStringLiteral("-W1"), QString::fromLatin1(Target)}) == 0;
}

TEST_F(PingTest, PingOnceFallsBackToARawSocketAndTimesOutWhenIgnored)
{
    AllowDatagramSockets(false);
    // With the kernel's default group range no datagram socket may be opened,
    // and the error says what to change.
    const QString Refusal = Net().In(Net().A, [] {
        try {
            TIcmpSocket Socket(skDatagram);
            return QString();
        } catch (const Exception& E) {
            return E.Message();
        }
    });
    EXPECT_TRUE(Refusal.contains(QLatin1String("net.ipv4.ping_group_range")))
        << Refusal.toStdString();
    EXPECT_EQ(Net().In(Net().A, [] { return TIcmpSocket().Kind(); }), skRaw);

    constexpr std::uint32_t Timeout = 3000;
    const TPingResult Answered = Net().In(Net().A, [] { return PingOnce(Addr(AddrB), Timeout); });
    EXPECT_TRUE(Answered.Success) << IcmpStatusText(Answered.Status).toStdString();
    EXPECT_EQ(Answered.Status, isSuccess);
    EXPECT_LT(Answered.RoundTripTime, Timeout);
    EXPECT_TRUE(Answered.ErrorText.isEmpty());
    EXPECT_TRUE(SystemPingAnswers(Net(), AddrB));

    TEchoIgnored Ignored(Net());
    EXPECT_FALSE(SystemPingAnswers(Net(), AddrB));
    const TPingResult Silent = Net().In(Net().A, [] { return PingOnce(Addr(AddrB), 500); });
    EXPECT_FALSE(Silent.Success);
    EXPECT_EQ(Silent.Status, isReqTimedOut);
    EXPECT_EQ(IcmpStatusText(Silent.Status), QStringLiteral("Request timed out"));
}

TEST_F(PingTest, PingOnceUsesADatagramSocketWhenAllowed)
{
    AllowDatagramSockets(true);
    EXPECT_EQ(Net().In(Net().A, [] { return TIcmpSocket().Kind(); }), skDatagram);
    const TPingResult Answered = Net().In(Net().A, [] { return PingOnce(Addr(AddrB), 3000); });
    EXPECT_TRUE(Answered.Success) << IcmpStatusText(Answered.Status).toStdString();
    EXPECT_LT(Answered.RoundTripTime, 3000u);

    TEchoIgnored Ignored(Net());
    const TPingResult Silent = Net().In(Net().A, [] { return PingOnce(Addr(AddrB), 500); });
    EXPECT_FALSE(Silent.Success);
    EXPECT_EQ(Silent.Status, isReqTimedOut);
}

// Not a timing assertion: it only makes sure an answer that should be
// passed over is already queued when the socket starts waiting.
void LetAnswersArrive()
{
    usleep(100 * 1000);
}

// The same answers through either kind of socket.
class PingSocketTest : public PingTest, public ::testing::WithParamInterface<TIcmpSocketKind>
{
protected:
    void SetUp() override
    {
        PingTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            AllowDatagramSockets(GetParam() == skDatagram);
    }
};

TEST_P(PingSocketTest, EchoReply)
{
    const TIcmpEchoReply Reply = Net().In(Net().A, [] {
        TIcmpSocket Socket(GetParam());
        EXPECT_EQ(Socket.Kind(), GetParam());
        Socket.SetTtl(IcmpDefaultTtl);
        return Socket.Echo(Addr(AddrB), 1, 3000);
    });
    EXPECT_EQ(Reply.Status, isSuccess) << IcmpStatusText(Reply.Status).toStdString();
    EXPECT_EQ(Reply.Address, Addr(AddrB));
    EXPECT_GT(Reply.RoundTripMicroseconds, 0);
    EXPECT_LT(Reply.RoundTripTime, 3000u);
}

TEST_P(PingSocketTest, ErrorsFromTheRouterMapToTheirStatuses)
{
    struct TOutcome
    {
        TIcmpEchoReply TtlExpired, Unreachable;
    };
    const TOutcome Outcome = Net().In(Net().A, [] {
        TIcmpSocket Socket(GetParam());
        TOutcome Result;
        Socket.SetTtl(1);
        Result.TtlExpired = Socket.Echo(Addr(AddrB), 2, 3000);
        Socket.SetTtl(IcmpDefaultTtl);
        Result.Unreachable = Socket.Echo(Addr(Unroutable), 3, 3000);
        return Result;
    });
    EXPECT_EQ(Outcome.TtlExpired.Status, isTtlExpiredTransit)
        << IcmpStatusText(Outcome.TtlExpired.Status).toStdString();
    EXPECT_EQ(Outcome.TtlExpired.Address, Addr(AddrRouterA));
    EXPECT_EQ(Outcome.Unreachable.Status, isDestNetUnreachable)
        << IcmpStatusText(Outcome.Unreachable.Status).toStdString();
    EXPECT_EQ(Outcome.Unreachable.Address, Addr(AddrRouterA));
}

TEST_P(PingSocketTest, AnswersToEarlierRequestsArePassedOver)
{
    const TIcmpEchoReply Reply = Net().In(Net().A, [] {
        // The router's answer to request 4 is queued before B's reply to
        // request 5 arrives, and names the same destination; the socket
        // waits for request 5.
        TIcmpSocket Socket(GetParam());
        Socket.SetTtl(1);
        EXPECT_EQ(Socket.Send(Addr(AddrB), 4), std::uint32_t(isSuccess));
        LetAnswersArrive();
        Socket.SetTtl(IcmpDefaultTtl);
        return Socket.Echo(Addr(AddrB), 5, 3000);
    });
    EXPECT_EQ(Reply.Status, isSuccess) << IcmpStatusText(Reply.Status).toStdString();
    EXPECT_EQ(Reply.Address, Addr(AddrB));

    // B's reply to request 6 is queued, then B falls silent: request 7 has
    // no answer. A socket keeps its namespace, so the test thread may use it.
    const auto Socket = Net().In(Net().A, [] { return std::make_unique<TIcmpSocket>(GetParam()); });
    EXPECT_EQ(Socket->Send(Addr(AddrB), 6), std::uint32_t(isSuccess));
    LetAnswersArrive();
    TEchoIgnored Ignored(Net());
    EXPECT_EQ(Socket->Echo(Addr(AddrB), 7, 300).Status, isReqTimedOut);
}

TEST_P(PingSocketTest, AnswersToOtherSocketsArePassedOver)
{
    // B stays silent, so the only answer is the router's, to another
    // socket's request with the same sequence number and destination: on a
    // raw socket only the identifier tells them apart.
    TEchoIgnored Ignored(Net());
    const TIcmpEchoReply Reply = Net().In(Net().A, [] {
        TIcmpSocket Mine(GetParam());
        TIcmpSocket Other(GetParam());
        EXPECT_EQ(Mine.Send(Addr(AddrB), 9), std::uint32_t(isSuccess));
        Other.SetTtl(1);
        EXPECT_EQ(Other.Send(Addr(AddrB), 9), std::uint32_t(isSuccess));
        return Mine.Receive(300);
    });
    EXPECT_EQ(Reply.Status, isReqTimedOut) << IcmpStatusText(Reply.Status).toStdString();
}

TEST_P(PingSocketTest, NoReplyIsATimeout)
{
    TEchoIgnored Ignored(Net());
    const TIcmpEchoReply Reply =
        Net().In(Net().A, [] { return TIcmpSocket(GetParam()).Echo(Addr(AddrB), 6, 300); });
    EXPECT_EQ(Reply.Status, isReqTimedOut);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PingSocketTest, ::testing::Values(skDatagram, skRaw),
                         [](const ::testing::TestParamInfo<TIcmpSocketKind>& Info) {
                             return std::string(Info.param == skDatagram ? "Datagram" : "Raw");
                         });

} // namespace
