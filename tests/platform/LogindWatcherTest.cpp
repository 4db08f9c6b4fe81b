#include "platform/LogindWatcher.h"

#include "EventLoop.h"
#include "LogindMock.h"
#include "TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");

TEST(LogindWatcherNoBusTest, WithoutASystemBusItSaysWhyAndStaysQuiet)
{
    EnsureCoreApplication();
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Addresses[] = {
        QStringLiteral("unix:path=") + Dir.path() + QStringLiteral("/no_bus_here"),
        QStringLiteral("not-a-bus-address"),
    };
    for (const QString& Address : Addresses) {
        SCOPED_TRACE(qPrintable(Address));
        TEnvGuard Bus("DBUS_SYSTEM_BUS_ADDRESS", Address);
        TLogindWatcher Watcher;
        EXPECT_FALSE(Watcher.Start());
        EXPECT_FALSE(Watcher.Available());
        EXPECT_FALSE(Watcher.HoldsSleepInhibitor());
        EXPECT_TRUE(Watcher.UnavailableReason().contains(QLatin1String("cannot be reached")))
            << qPrintable(Watcher.UnavailableReason());
    }
}

// A private bus daemon standing in for the system bus, with or without
// python-dbusmock's logind on it.
class LogindWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // Skips the test when a tool is missing.
    void StartBus(bool WithLogind)
    {
        const QString Why = Logind.Start(WithLogind);
        if (!Why.isEmpty())
            GTEST_SKIP() << qPrintable(Why);
    }

    // Makes the mock send a Manager signal with one boolean.
    void Emit(const char* Signal, bool Value)
    {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            LogindService, LogindPath, QStringLiteral("org.freedesktop.DBus.Mock"),
            QStringLiteral("EmitSignal"));
        Call << QStringLiteral("org.freedesktop.login1.Manager") << QString::fromLatin1(Signal)
             << QStringLiteral("b") << QVariantList{QVariant::fromValue(QDBusVariant(Value))};
        const QDBusMessage Reply = Logind.Observer().call(Call);
        ASSERT_NE(Reply.type(), QDBusMessage::ErrorMessage) << qPrintable(Reply.errorMessage());
    }

    // The sleep delay locks "Tallbex" holds, as logind lists them to dbus-send.
    int TallbexSleepLocks()
    {
        QProcess Send;
        Send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--bus=") + Logind.Address(), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=") + LogindService, LogindPath,
                    QStringLiteral("org.freedesktop.login1.Manager.ListInhibitors")});
        if (!Send.waitForFinished(30000) || Send.exitCode() != 0) {
            ADD_FAILURE() << "dbus-send failed: " << Send.readAllStandardError().constData();
            return -1;
        }
        // One inhibitor is printed as a struct of what, who, why, mode, uid, pid.
        const QString Out = QString::fromUtf8(Send.readAllStandardOutput());
        return int(Out.count(QRegularExpression(
            QStringLiteral(R"(string "sleep"\s+string "Tallbex"\s+string "Flush usage before )"
                           R"(sleeping"\s+string "delay")"))));
    }

    TLogindMock Logind;
};

TEST_F(LogindWatcherTest, ABusWithoutLogindIsReported)
{
    StartBus(false);
    if (IsSkipped() || HasFatalFailure())
        return;
    TLogindWatcher Watcher;
    EXPECT_FALSE(Watcher.Start());
    EXPECT_TRUE(Watcher.UnavailableReason().contains(QLatin1String("logind")))
        << qPrintable(Watcher.UnavailableReason());
}

TEST_F(LogindWatcherTest, SleepIsDelayedUntilHandledAndWakeAndShutdownAreReported)
{
    StartBus(true);
    if (IsSkipped() || HasFatalFailure())
        return;
    auto Watcher = std::make_unique<TLogindWatcher>();
    ASSERT_TRUE(Watcher->Start()) << qPrintable(Watcher->UnavailableReason());
    EXPECT_TRUE(Watcher->UnavailableReason().isEmpty());
    ASSERT_TRUE(Watcher->HoldsSleepInhibitor()) << qPrintable(Watcher->InhibitorError());
    EXPECT_EQ(TallbexSleepLocks(), 1);

    int Sleeps = 0, Wakes = 0, Ends = 0;
    int LocksWhileHandling = -1;
    QObject::connect(Watcher.get(), &TLogindWatcher::GoingToSleep, [&] {
        ++Sleeps;
        LocksWhileHandling = TallbexSleepLocks();
    });
    QObject::connect(Watcher.get(), &TLogindWatcher::WokeUp, [&] { ++Wakes; });
    QObject::connect(Watcher.get(), &TLogindWatcher::SessionEnding, [&] { ++Ends; });

    Emit("PrepareForSleep", true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Sleeps == 1; }));
    // The flush ran while logind still waited for us; then the lock was let go.
    EXPECT_EQ(LocksWhileHandling, 1);
    EXPECT_FALSE(Watcher->HoldsSleepInhibitor());
    EXPECT_TRUE(ProcessEventsUntil([&] { return TallbexSleepLocks() == 0; }))
        << "logind still sees the lock: a copy of the descriptor stayed open";

    Emit("PrepareForSleep", false);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Wakes == 1; }));
    EXPECT_TRUE(Watcher->HoldsSleepInhibitor());
    EXPECT_EQ(TallbexSleepLocks(), 1);
    EXPECT_EQ(Sleeps, 1);

    // A cancelled shutdown (false) is not an end; signals arrive in order, so
    // once the true one is seen the false one has been handled too.
    Emit("PrepareForShutdown", false);
    Emit("PrepareForShutdown", true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Ends >= 1; }));
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Sleeps, 1);
    EXPECT_EQ(Wakes, 1);

    Watcher.reset();
    EXPECT_TRUE(ProcessEventsUntil([&] { return TallbexSleepLocks() == 0; }));
}

} // namespace
