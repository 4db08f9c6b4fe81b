#include "measure/RasLogger.h"

#include "platform/EventLoop.h"
#include "FakeLinkSource.h"
#include "NMMock.h"
#include "TestUtil.h"
#include "measure/LinkSource.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// The kernel's links as a test sets them, read by the tracker's thread.
class TSharedLinks
{
public:
    void Set(QList<TLinkInfo> Links)
    {
        QMutexLocker Lock(&FMutex);
        FLinks = std::move(Links);
        FChanged = true;
    }
    // Changes the counters of one link without a change notice, as traffic does.
    void Count(const QString& Name, std::uint64_t In, std::uint64_t Out)
    {
        QMutexLocker Lock(&FMutex);
        for (TLinkInfo& Link : FLinks)
            if (Link.Name == Name) {
                Link.InOctets = In;
                Link.OutOctets = Out;
            }
    }
    // Takes links away as the kernel does, with no notice: the tracker finds
    // out when it reads them.
    void RemoveQuietly(const QStringList& Names)
    {
        QMutexLocker Lock(&FMutex);
        FLinks.removeIf([&](const TLinkInfo& Link) { return Names.contains(Link.Name); });
    }

    std::unique_ptr<ILinkSource> MakeSource();

private:
    friend class TSharedSource;
    QMutex FMutex;
    QList<TLinkInfo> FLinks;
    bool FChanged = false;
};

class TSharedSource final : public ILinkSource
{
public:
    explicit TSharedSource(TSharedLinks& Links) : FLinks(Links) {}
    bool ReadLinks(QList<TLinkInfo>& Links, bool) override
    {
        QMutexLocker Lock(&FLinks.FMutex);
        Links = FLinks.FLinks;
        return true;
    }
    bool ReadLink(const QString& Name, TLinkInfo& Link) override
    {
        QMutexLocker Lock(&FLinks.FMutex);
        for (const TLinkInfo& Each : FLinks.FLinks)
            if (Each.Name == Name) {
                Link = Each;
                return true;
            }
        return false;
    }
    bool LookupHwAddress(std::uint32_t, THWAddress8&) override { return false; }
    bool ArmChangeNotification() override { return true; }
    bool ChangeNotificationArmed() const override { return true; }
    bool PollChange() override
    {
        QMutexLocker Lock(&FLinks.FMutex);
        return std::exchange(FLinks.FChanged, false);
    }

private:
    TSharedLinks& FLinks;
};

std::unique_ptr<ILinkSource> TSharedLinks::MakeSource()
{
    return std::make_unique<TSharedSource>(*this);
}

TLinkInfo PPP(const char* Name, std::uint32_t Index, std::uint64_t In, std::uint64_t Out,
              bool Up = true)
{
    return Link(Name, Index, lkDialUp, false, In, Out, {}, Up);
}

class RasLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        ASSERT_TRUE(FDir.isValid());
    }

    TRasLogger::TConfig Config(bool WithManager = false)
    {
        TRasLogger::TConfig Result;
        Result.StatePath = FDir.filePath(QStringLiteral("dialup-sessions"));
        Result.TickMs = 20;
        Result.UseNetworkManager = WithManager;
        Result.MakeLinks = [this] { return FLinks.MakeSource(); };
        return Result;
    }

    // A tracker whose signals land in the fixture's lists.
    std::unique_ptr<TRasLogger> Make(TRasLogger::TConfig Settings)
    {
        auto Logger = std::make_unique<TRasLogger>(std::move(Settings));
        QObject::connect(Logger.get(), &TRasLogger::SessionEnded,
                         [this](const TRasLogItem& Item) { FEnded.push_back(Item); });
        QObject::connect(Logger.get(), &TRasLogger::OnConnection,
                         [this](const QString& Name) { FConnected << Name; });
        QObject::connect(Logger.get(), &TRasLogger::Problem,
                         [this](const QString& Text) { FProblems << Text; });
        QObject::connect(Logger.get(), &TRasLogger::Redialling,
                         [this](const QString& Name) { FRedialled << Name; });
        return Logger;
    }

    void StartAndWait(TRasLogger& Logger)
    {
        bool Found = false;
        QObject::connect(&Logger, &TRasLogger::SessionsFound, [&Found] { Found = true; });
        Logger.Start();
        ASSERT_TRUE(ProcessEventsUntil([&] { return Found; }));
    }

    static std::optional<TRasItem> Session(const TRasLogger& Logger, const QString& Name)
    {
        for (const TRasItem& Item : Logger.Sessions())
            if (Item.RasName == Name)
                return Item;
        return std::nullopt;
    }

    QTemporaryDir FDir;
    TSharedLinks FLinks;
    std::vector<TRasLogItem> FEnded;
    QStringList FConnected, FProblems, FRedialled;
};

TEST_F(RasLoggerTest, APPPLinkIsASessionFromItsStartToItsEnd)
{
    FLinks.Set({Link("enp3s0", 2, lkEthernet, true, 500, 50)});
    auto Logger = Make(Config());
    StartAndWait(*Logger);
    EXPECT_FALSE(Logger->HasDialupConnection());

    const QDateTime Before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QElapsedTimer Elapsed;
    Elapsed.start();
    FLinks.Set({Link("enp3s0", 2, lkEthernet, true, 500, 50), PPP("ppp0", 7, 1000, 100)});
    ASSERT_TRUE(ProcessEventsUntil([&] { return FConnected == QStringList{"ppp0"}; }));
    EXPECT_TRUE(Logger->HasDialupConnection());
    // The link was made for the session: what it counted is the session's.
    EXPECT_EQ(Session(*Logger, "ppp0")->RasRecv, 1000u);
    EXPECT_EQ(Session(*Logger, "ppp0")->RasSent, 100u);

    FLinks.Count("ppp0", 6000, 600);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Logger, "ppp0")->RasRecv == 6000; }));
    // A counter that drops adds nothing and goes on from where it is.
    FLinks.Count("ppp0", 50, 20);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Logger, "ppp0")->FPrevRecv == 50; }));
    FLinks.Count("ppp0", 150, 70);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Logger, "ppp0")->RasSent == 650; }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Logger, "ppp0")->Duration >= 1; }));

    FLinks.RemoveQuietly({"ppp0"});
    ASSERT_TRUE(ProcessEventsUntil([&] { return FEnded.size() == 1; }));
    const TRasLogItem& Row = FEnded[0];
    EXPECT_EQ(Row.ConnName, QStringLiteral("ppp0"));
    EXPECT_EQ(Row.DataIn, 6100u);
    EXPECT_EQ(Row.DataOut, 650u);
    EXPECT_GE(Row.Duration, 1u);
    EXPECT_LE(Row.Duration, Elapsed.elapsed() / 1000 + 1);
    EXPECT_GE(Row.Since, Before);
    EXPECT_LE(Row.Since, QDateTime::currentDateTime());
    EXPECT_FALSE(Row.ReplacesStored);
    EXPECT_FALSE(Logger->HasDialupConnection());
    EXPECT_TRUE(FProblems.isEmpty()) << qPrintable(FProblems.join('\n'));
}

TEST_F(RasLoggerTest, SessionsEndingTogetherAreWrittenLastFirst)
{
    // Found at the start: no connection is announced for them. A link that
    // is down is no session.
    FLinks.Set({PPP("ppp0", 3, 10, 1), PPP("ppp1", 4, 20, 2), PPP("ppp2", 5, 30, 3),
                PPP("ppp3", 6, 40, 4, false)});
    auto Logger = Make(Config());
    StartAndWait(*Logger);
    ASSERT_EQ(Logger->Sessions().size(), 3);
    FLinks.RemoveQuietly({"ppp0", "ppp2"});
    ASSERT_TRUE(ProcessEventsUntil([&] { return FEnded.size() == 2; }));
    EXPECT_EQ(FEnded[0].ConnName, QStringLiteral("ppp2"));
    EXPECT_EQ(FEnded[1].ConnName, QStringLiteral("ppp0"));
    EXPECT_EQ(FEnded[1].DataIn, 10u);
    EXPECT_TRUE(FConnected.isEmpty());

    // At the end the open one is handed back as measured, and no row is sent.
    const QList<TRasItem> Open = Logger->Stop();
    ASSERT_EQ(Open.size(), 1);
    EXPECT_EQ(Open[0].RasName, QStringLiteral("ppp1"));
    EXPECT_EQ(Open[0].RasRecv, 20u);
    QCoreApplication::processEvents();
    EXPECT_EQ(FEnded.size(), 2u);
}

// A session open when the program ended goes on at the next start with its
// start and its bytes, those of the gap included; its row then replaces the
// one written at the end. One that ended meanwhile, or whose link was made
// anew, is not taken up again.
TEST_F(RasLoggerTest, AKeptSessionGoesOnAcrossARestart)
{
    FLinks.Set({PPP("ppp0", 7, 1000, 100), PPP("ppp1", 8, 5, 5)});
    QDateTime Since;
    {
        auto First = Make(Config());
        StartAndWait(*First);
        const QList<TRasItem> Open = First->Stop();
        ASSERT_EQ(Open.size(), 2);
        Since = Open[0].Since;
        First->KeepOpenSessions(Open, true);
    }
    FLinks.Set({PPP("ppp0", 7, 3000, 300)}); // ppp1 ended while nothing ran
    auto Second = Make(Config());
    StartAndWait(*Second);
    ASSERT_EQ(Second->Sessions().size(), 1);
    EXPECT_EQ(Second->Sessions()[0].Since, Since);
    EXPECT_EQ(Second->Sessions()[0].RasRecv, 3000u);
    FLinks.Count("ppp0", 3500, 350);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Second, "ppp0")->RasSent == 350; }));
    FLinks.RemoveQuietly({"ppp0"});
    ASSERT_TRUE(ProcessEventsUntil([&] { return FEnded.size() == 1; }));
    EXPECT_EQ(FEnded[0].Since, Since);
    EXPECT_EQ(FEnded[0].DataIn, 3500u);
    EXPECT_TRUE(FEnded[0].ReplacesStored);
    Second->KeepOpenSessions(Second->Stop(), false);

    // Kept, then the link is made anew under the same name: a new session.
    FLinks.Set({PPP("ppp0", 9, 400, 40)});
    {
        auto Third = Make(Config());
        StartAndWait(*Third);
        Third->KeepOpenSessions(Third->Stop(), true);
    }
    FLinks.Set({PPP("ppp0", 10, 70, 7)});
    auto Fourth = Make(Config());
    StartAndWait(*Fourth);
    ASSERT_EQ(Fourth->Sessions().size(), 1);
    EXPECT_EQ(Fourth->Sessions()[0].RasRecv, 70u);
    EXPECT_FALSE(Fourth->Sessions()[0].Stored);
}

TEST_F(RasLoggerTest, ADamagedStateFileIsSaidAndTrackingGoesOn)
{
    const TRasLogger::TConfig Settings = Config();
    for (const QByteArray& Content :
         {QByteArray("{not json"), QByteArray(R"({"version":1,"sessions":[{"name":"ppp0"}]})"),
          QByteArray(R"({"version":7,"sessions":[]})")}) {
        SCOPED_TRACE(Content.toStdString());
        QFile File(Settings.StatePath);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Content);
        File.close();
        FProblems.clear();
        FLinks.Set({PPP("ppp0", 7, 10, 1)});
        auto Logger = Make(Settings);
        StartAndWait(*Logger);
        ASSERT_TRUE(ProcessEventsUntil([&] { return !FProblems.isEmpty(); }));
        EXPECT_TRUE(FProblems[0].contains(QStringLiteral("are not used"))) << qPrintable(FProblems[0]);
        EXPECT_EQ(Logger->Sessions().size(), 1);
        Logger->Stop();
    }
}

class RasLoggerManagerTest : public RasLoggerTest
{
protected:
    void SetUp() override
    {
        RasLoggerTest::SetUp();
        if (const QString Skip = FMock.StartBus(); !Skip.isEmpty())
            GTEST_SKIP() << qPrintable(Skip);
        FMock.StartManager();
        FModem = FMock.AddDevice(QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"));
        FMock.SetIpInterface(FModem, QStringLiteral("wwan0"));
        FMobile = FMock.AddConnection(QStringLiteral("gsm"), QStringLiteral("Mobile"),
                                      QStringLiteral("u-gsm"));
    }

    TNMMock FMock;
    QString FModem, FMobile;
};

// The manager's connection is named as the user named it and counted on the
// link of its traffic, from the moment it came up; a PPP link nobody manages
// is a session of its own beside it.
TEST_F(RasLoggerManagerTest, ConnectionsAreCountedOnTheirLinks)
{
    TLinkInfo Modem = Link("wwan0", 4, lkMobileBroadband, true, 5000, 500);
    FLinks.Set({Modem, PPP("ppp9", 5, 10, 1)});
    auto Logger = Make(Config(true));
    StartAndWait(*Logger);
    EXPECT_TRUE(Logger->ManagerProblem().isEmpty()) << qPrintable(Logger->ManagerProblem());
    ASSERT_EQ(Logger->Sessions().size(), 1);
    EXPECT_EQ(Logger->Sessions()[0].RasName, QStringLiteral("ppp9"));

    const QString Active = FMock.AddActive({FModem}, FMobile, QStringLiteral("m"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return FConnected.contains("Mobile"); }));
    EXPECT_EQ(Session(*Logger, "Mobile")->RasRecv, 0u);
    EXPECT_EQ(Session(*Logger, "Mobile")->Interface, QStringLiteral("wwan0"));
    FLinks.Count("wwan0", 5700, 570);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Session(*Logger, "Mobile")->RasSent == 70; }));

    FMock.RemoveActive(FModem, Active);
    ASSERT_TRUE(ProcessEventsUntil([&] { return FEnded.size() == 1; }));
    EXPECT_EQ(FEnded[0].ConnName, QStringLiteral("Mobile"));
    EXPECT_EQ(FEnded[0].DataIn, 700u);
    EXPECT_EQ(FEnded[0].DataOut, 70u);
    EXPECT_EQ(Logger->Sessions().size(), 1);
}

// A connection whose far end stops answering is hung up at the fourth failed
// check and dialled again; a PPP link alone cannot be, and is left be.
TEST_F(RasLoggerManagerTest, AConnectionThatStopsAnsweringIsRedialled)
{
    TLinkInfo Modem = Link("wwan0", 4, lkMobileBroadband, true, 0, 0);
    Modem.PeerIPv4 = htonl(0x0A400001); // 10.64.0.1
    FLinks.Set({Modem, PPP("ppp9", 5, 10, 1)});
    FMock.AddActive({FModem}, FMobile, QStringLiteral("m"));
    const std::uint32_t Chosen = htonl(0xC0000201); // 192.0.2.1
    for (const std::uint32_t PingAddress : {0u, Chosen}) {
        SCOPED_TRACE(PingAddress);
        FEnded.clear();
        FRedialled.clear();
        FConnected.clear();
        QMutex Mutex;
        QList<std::uint32_t> Asked;
        TRasLogger::TConfig Settings = Config(true);
        Settings.EchoEveryTicks = 1;
        Settings.RedialPauseMs = 50;
        Settings.Ping = [&](std::uint32_t Address, int) {
            QMutexLocker Lock(&Mutex);
            Asked << Address;
            return false;
        };
        auto Logger = Make(Settings);
        Logger->SetCheckOptions({true, PingAddress, 1});
        StartAndWait(*Logger);
        ASSERT_TRUE(ProcessEventsUntil([&] { return FConnected.contains("Mobile"); }));
        EXPECT_EQ(FRedialled, QStringList{"Mobile"});
        ASSERT_FALSE(FEnded.empty());
        EXPECT_EQ(FEnded[0].ConnName, QStringLiteral("Mobile"));
        EXPECT_TRUE(Session(*Logger, "ppp9").has_value());
        QMutexLocker Lock(&Mutex);
        const std::uint32_t Far = PingAddress != 0 ? PingAddress : Modem.PeerIPv4;
        EXPECT_TRUE(Asked.contains(Far));
        if (PingAddress != 0) {
            EXPECT_EQ(Asked.count(Chosen), Asked.size());
        }
        Lock.unlock();
        Logger->Stop();
        // The redialled connection has no device in the mock: put it back for
        // the next round.
        for (const QString& Path : FMock.ActivePaths())
            FMock.RemoveActive(FModem, Path);
        FMock.AddActive({FModem}, FMobile, QStringLiteral("m"));
    }
}

} // namespace
