/*
 * Runs several copies of a small helper program, and TSingleInstance objects inside the test
 * itself, against one temporary runtime folder to check who becomes the first instance and what
 * the later ones deliver. A lock decides who is first and a socket carries the message, so the
 * tests cover a race, a killed owner, a lock holder that stays silent and folders that must be
 * refused. The environment has to be set before a helper starts, because a child process takes it
 * over at that moment.
 */
#include "platform/SingleInstance.h"

#include "EventLoop.h"
#include "TestUtil.h"
#include "core/Exceptions.h"
#include "platform/FileLock.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// CTest names the folder of the built programs; by hand, set TALLBEX_BIN_DIR.
QString InstanceProgram()
{
    // With the variable unset this gives a path in the root folder, which SetUp then reports as
    // missing.
    return qEnvironmentVariable("TALLBEX_BIN_DIR") + QStringLiteral("/tallbex-test-instance");
}

// tallbex-test-instance in a process of its own; the test's event loop keeps
// running while it waits for the program's lines, so an instance inside the
// test process can answer.
class TInstanceProcess final
{
public:
    explicit TInstanceProcess(const QString& Key)
    {
        // Errors of the helper go straight to the test's own error output, so NextLine reads
        // nothing but the lines meant for it.
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(InstanceProgram(), {Key});
    }
    ~TInstanceProcess() { Kill(); }
    TInstanceProcess(const TInstanceProcess&) = delete;
    TInstanceProcess& operator=(const TInstanceProcess&) = delete;

    // The next line the program prints; empty when it ended without one.
    QString NextLine()
    {
        // Also ends when the program has stopped, otherwise a helper that died early would use up
        // the whole waiting time.
        ProcessEventsUntil(
            [this] { return FProcess.canReadLine() || FProcess.state() == QProcess::NotRunning; });
        return QString::fromUtf8(FProcess.readLine()).trimmed();
    }
    // SIGKILL: no destructor runs, the socket file stays behind.
    void Kill()
    {
        // The destructor calls this again after an explicit Kill. Without a running process
        // processId() is 0, and kill() with 0 would hit the test's whole process group.
        if (FProcess.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(FProcess.processId()), SIGKILL);
        // Waits until the process is really gone, so that its lock is free when the caller goes
        // on.
        FProcess.waitForFinished(30000);
    }

private:
    QProcess FProcess;
};

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        ASSERT_TRUE(FDir.isValid());
        ASSERT_TRUE(QFileInfo::exists(InstanceProgram()))
            << "no " << qPrintable(InstanceProgram()) << "; is TALLBEX_BIN_DIR set?";
        // The folder is new for each test, so locks and sockets of other tests or of a running
        // program do not interfere.
        FRuntime.Set(FDir.path());
        FSessionBus.Unset();
        FDisplay.Unset();
        FWayland.Unset();
    }

    QTemporaryDir FDir;
    TEnvGuard FRuntime{"XDG_RUNTIME_DIR"};
    // Neither a session bus nor a display is needed, so none is offered, to
    // the test or to the programs it starts.
    TEnvGuard FSessionBus{"DBUS_SESSION_BUS_ADDRESS"};
    TEnvGuard FDisplay{"DISPLAY"};
    TEnvGuard FWayland{"WAYLAND_DISPLAY"};
};

TEST_F(SingleInstanceTest, OfSimultaneousStartsOneWinsAndTheOthersDeliverTheirMessage)
{
    std::vector<std::unique_ptr<TInstanceProcess>> Starts;
    // All four are started before the first line is read, so that their starts can overlap.
    for (int I = 0; I < 4; ++I)
        Starts.push_back(std::make_unique<TInstanceProcess>(QStringLiteral("race")));
    // Points into Starts, which keeps the process alive to the end of the test.
    TInstanceProcess* First = nullptr;
    int Delivered = 0;
    for (auto& Start : Starts) {
        const QString Line = Start->NextLine();
        if (Line == QLatin1String("first")) {
            EXPECT_EQ(First, nullptr) << "two first instances";
            First = Start.get();
        } else {
            EXPECT_EQ(Line, QStringLiteral("delivered"));
            ++Delivered;
        }
    }
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(Delivered, 3);
    // One message per losing start must have arrived. The texts are the same, so the order of
    // arrival does not matter.
    for (int I = 0; I < Delivered; ++I)
        EXPECT_EQ(First->NextLine(), QStringLiteral("message second instance"));

    // Another key is an instance of its own, even while this one runs.
    TInstanceProcess Other(QStringLiteral("/some/other database folder"));
    EXPECT_EQ(Other.NextLine(), QStringLiteral("first"));
}

TEST_F(SingleInstanceTest, AKilledInstanceDoesNotBlockTheNextStart)
{
    const QString Key = QStringLiteral("crash");
    QString SocketPath;
    {
        TInstanceProcess Crashing(Key);
        ASSERT_EQ(Crashing.NextLine(), QStringLiteral("first"));
        // A start from this process reaches it and waits for its answer.
        TSingleInstance Second(Key);
        // The answer comes from another process, so this call may block without holding up the one
        // it waits for.
        EXPECT_EQ(Second.Start(), TInstanceRole::irDelivered) << qPrintable(Second.DeliveryError());
        EXPECT_FALSE(Second.IsFirst());
        EXPECT_EQ(Crashing.NextLine(), QStringLiteral("message second instance"));
        // Kept outside the block, because both the instance and the process are gone when the path
        // is needed.
        SocketPath = Second.SocketPath();
        Crashing.Kill();
    }
    // The stale socket is the point of the test: without it the next start would meet an empty
    // folder and prove nothing.
    ASSERT_TRUE(QFileInfo::exists(SocketPath)) << "the killed instance left no socket to test with";

    TSingleInstance Next(Key);
    QStringList Received;
    QObject::connect(&Next, &TSingleInstance::MessageReceived,
                     [&Received](const QString& Text) { Received << Text; });
    // The lock died with its process, so the leftover socket file alone must not make this start
    // look like a second one.
    ASSERT_EQ(Next.Start(), TInstanceRole::irFirst);
    EXPECT_TRUE(Next.IsFirst());
    // Only this user may reach the socket.
    struct stat Info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(SocketPath).constData(), &Info), 0);
    EXPECT_TRUE(S_ISSOCK(Info.st_mode));
    // No bit for group or others may be set: 0600 passes, 0660 would leave 060.
    EXPECT_EQ(Info.st_mode & 077, 0u);

    TInstanceProcess Later(Key);
    // Next lives in this process and can answer only while events are handled, which NextLine does
    // as it waits.
    EXPECT_EQ(Later.NextLine(), QStringLiteral("delivered"));
    EXPECT_EQ(Received, QStringList{TSingleInstance::SecondInstanceMessage});
}

TEST_F(SingleInstanceTest, ALockHolderThatDoesNotAnswerIsReported)
{
    TSingleInstance Instance(QStringLiteral("mute"));
    // The lock file lies in this folder, so the folder has to exist before the lock can be taken
    // by hand.
    TSingleInstance::PrepareRuntimeFolder(TSingleInstance::RuntimeFolder());
    TFileLock Holder(Instance.LockPath());
    ASSERT_TRUE(Holder.TryLock());
    // The lock is taken but nobody listens on the socket, so the instance is neither first nor
    // able to deliver.
    EXPECT_EQ(Instance.Start(), TInstanceRole::irNoAnswer);
    EXPECT_FALSE(Instance.IsFirst());
    EXPECT_TRUE(Instance.DeliveryError().contains(Instance.SocketPath()))
        << qPrintable(Instance.DeliveryError());
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateFolderInTmpIsUsed)
{
    FRuntime.Unset();
    TEnvGuard Tmp("TMPDIR", FDir.path());
    TSingleInstance Instance;
    ASSERT_EQ(Instance.Start(), TInstanceRole::irFirst);
    const QFileInfo Folder(QFileInfo(Instance.SocketPath()).path());
    // The parent of the socket's folder is compared in canonical form, since the temporary path
    // may itself contain symbolic links.
    EXPECT_EQ(Folder.path(), QDir(FDir.path()).canonicalPath());
    EXPECT_EQ(Folder.ownerId(), ::geteuid());
    struct stat Info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(Folder.filePath()).constData(), &Info), 0);
    // The mask includes the set-id and sticky bits, so the mode has to be 0700 exactly.
    EXPECT_EQ(Info.st_mode & 07777, 0700u);
}

TEST_F(SingleInstanceTest, RefusesARuntimeFolderOthersCanUse)
{
    const QString Folder = FDir.path() + QStringLiteral("/tallbex");
    const QString Elsewhere = FDir.path() + QStringLiteral("/elsewhere");
    struct TCase
    {
        const char* Name;
        std::function<bool()> Prepare; // false: not possible here, skip the case
        const char* Expected;
    };
    const TCase Cases[] = {
        {"group-writable",
         [&] {
             // The umask trims the mode given to mkdir(), for example 0770 to 0750 with umask 022,
             // so chmod() sets it again.
             return ::mkdir(qPrintable(Folder), 0770) == 0 &&
                    ::chmod(qPrintable(Folder), 0770) == 0;
         },
         "open to other users (mode 0770)"},
        {"world-readable",
         [&] {
             return ::mkdir(qPrintable(Folder), 0755) == 0 &&
                    ::chmod(qPrintable(Folder), 0755) == 0;
         },
         "open to other users (mode 0755)"},
        {"another owner",
         [&] {
             // Giving a folder away takes root. For other users the first test fails and nothing
             // is created.
             return ::geteuid() == 0 && ::mkdir(qPrintable(Folder), 0700) == 0 &&
                    ::chown(qPrintable(Folder), 65534, 65534) == 0;
         },
         "belongs to another user"},
        {"a symbolic link",
         [&] {
             return ::mkdir(qPrintable(Elsewhere), 0700) == 0 &&
                    ::symlink(qPrintable(Elsewhere), qPrintable(Folder)) == 0;
         },
         "is not a folder"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Clears what the previous case left, a folder or a link; otherwise mkdir() or symlink()
        // would fail and the case would be skipped without testing anything.
        QDir(Folder).removeRecursively();
        QFile::remove(Folder);
        QDir(Elsewhere).removeRecursively();
        if (!Case.Prepare()) {
            std::printf("skipped %s: cannot prepare it here (needs root?)\n", Case.Name);
            continue;
        }
        TSingleInstance Instance;
        try {
            Instance.Start();
            ADD_FAILURE() << "accepted the folder";
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(Folder)) << qPrintable(E.Message());
            EXPECT_TRUE(E.Message().contains(QLatin1String(Case.Expected)))
                << qPrintable(E.Message());
            EXPECT_TRUE(E.Message().contains(QLatin1String("refusing"))) << qPrintable(E.Message());
        }
        EXPECT_FALSE(Instance.IsFirst());
        // The refusal must come before a lock file is created in a folder that others can use.
        EXPECT_FALSE(QFileInfo::exists(Instance.LockPath()));
    }
}

} // namespace
