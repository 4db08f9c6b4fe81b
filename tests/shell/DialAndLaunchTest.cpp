#include "shell/DialAndLaunch.h"

#include "NMMock.h"
#include "TestUtil.h"
#include "core/OptionValues.h"
#include "platform/Dialup.h"
#include "platform/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class DialAndLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        ASSERT_TRUE(FDir.isValid());
        if (const QString Skip = FMock.StartBus(); !Skip.isEmpty())
            GTEST_SKIP() << qPrintable(Skip);
    }

    void StartManager()
    {
        FMock.StartManager();
        FMock.AddDevice(QStringLiteral("mock_Modem"), QStringLiteral("ttyUSB0"));
        FMock.AddConnection(QStringLiteral("gsm"), QStringLiteral("Mobile"), QStringLiteral("u-gsm"));
        FMock.AddConnection(QStringLiteral("pppoe"), QStringLiteral("DSL"), QStringLiteral("u-dsl"));
    }

    QString Path(const char* Name) const { return FDir.filePath(QString::fromUtf8(Name)); }

    TOptionsGuard FOptions;
    QTemporaryDir FDir;
    TNMMock FMock;
};

// Once connected, each program starts from its command line, split as a
// shell would quote it but never run by one; one that cannot start is named.
TEST_F(DialAndLaunchTest, ProgramsStartOnceTheEntryIsConnected)
{
    StartManager();
    const QString Touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
    ASSERT_FALSE(Touch.isEmpty());
    OptionValues.DialLaunchApps = {
        QStringLiteral("%1 \"%2\"").arg(Touch, Path("with blank")),
        QStringLiteral("%1 %2$(touch %3)").arg(Touch, Path("plain"), Path("by-a-shell")),
        QStringLiteral("/nonexistent/program --flag"),
    };
    TDialAndLaunch Dialer;
    bool Done = false, Connected = false;
    QStringList NotStarted;
    QObject::connect(&Dialer, &TDialAndLaunch::Finished,
                     [&](bool Up, const QString& Error, const QStringList& Failed) {
                         Done = true;
                         Connected = Up;
                         NotStarted = Failed;
                         EXPECT_TRUE(Error.isEmpty()) << qPrintable(Error);
                     });
    QString Error;
    ASSERT_TRUE(Dialer.Start(QStringLiteral("Mobile"), &Error)) << qPrintable(Error);
    EXPECT_FALSE(Dialer.Start(QStringLiteral("DSL"), &Error));
    EXPECT_EQ(Error, QStringLiteral("Mobile is being dialled"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Done; }));
    EXPECT_TRUE(Connected);
    EXPECT_EQ(NotStarted, QStringList{"/nonexistent/program --flag"});
    EXPECT_EQ(CreateDialupConnections()->EntryState(QStringLiteral("Mobile")),
              TDialState::dsConnected);
    EXPECT_EQ(CreateDialupConnections()->ConnectedEntries(), QStringList{"Mobile"});
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return QFile::exists(Path("with blank")) && QFile::exists(Path("plain$(touch")) &&
               QFile::exists(Path("by-a-shell)"));
    }));
    EXPECT_FALSE(QFile::exists(Path("by-a-shell")));
}

TEST_F(DialAndLaunchTest, AnEntryThatCannotBeDialledIsSaid)
{
    TDialAndLaunch Dialer;
    QString Error;
    EXPECT_FALSE(Dialer.Start(QStringLiteral("Mobile"), &Error));
    EXPECT_TRUE(Error.startsWith(QStringLiteral("NetworkManager is not running"))) << qPrintable(Error);
    StartManager();
    EXPECT_FALSE(Dialer.Start(QStringLiteral("mobile"), &Error)); // names match exactly
    EXPECT_EQ(Error, QStringLiteral("There is no dial-up connection named mobile"));
    EXPECT_FALSE(Dialer.Running());
}

// Hanging up by name leaves the other entries connected; a name that matches
// nothing is no failure.
TEST_F(DialAndLaunchTest, HangingUpByNameEndsThatEntryOnly)
{
    StartManager();
    const auto Dialup = CreateDialupConnections();
    EXPECT_EQ(Dialup->ListPhonebookEntries(), (QStringList{"Mobile", "DSL"}));
    QString Error;
    ASSERT_TRUE(Dialup->DialEntry(QStringLiteral("Mobile"), &Error)) << qPrintable(Error);
    ASSERT_TRUE(Dialup->DialEntry(QStringLiteral("DSL"), &Error)) << qPrintable(Error);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Dialup->ConnectedEntries().size() == 2; }));
    EXPECT_TRUE(Dialup->HangUpConnection(QStringLiteral("Nothing"), &Error)) << qPrintable(Error);
    EXPECT_TRUE(Dialup->HangUpConnection(QStringLiteral("DSL"), &Error)) << qPrintable(Error);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Dialup->ConnectedEntries().size() == 1; }));
    EXPECT_EQ(Dialup->ConnectedEntries(), QStringList{"Mobile"});
    EXPECT_EQ(Dialup->EntryState(QStringLiteral("DSL")), TDialState::dsDisconnected);
}

} // namespace
