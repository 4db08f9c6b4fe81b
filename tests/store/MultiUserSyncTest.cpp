#include "store/MultiUserSync.h"

#include "core/Exceptions.h"
#include "core/SQLiteDB.h"
#include "store/DiskDB.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <sys/stat.h>

namespace {

// Only catches a hang: every wait below normally ends in well under a second.
constexpr int HangMs = 5000;

bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = HangMs)
{
    QElapsedTimer Timer;
    Timer.start();
    while (!Condition()) {
        if (Timer.hasExpired(TimeoutMs))
            return false;
        QThread::msleep(10);
    }
    return true;
}

TEST(MultiUserSyncTest, OneInstanceWritesAndAWaitingOneTakesOverWhenItEnds)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString LockFile =
        TMultiUserSync::LockFileFor(Dir.filePath(QStringLiteral("Tallbex.db")));
    // Each object opens the file on its own, and flock excludes open file
    // descriptions, so they compete like instances in separate processes.
    std::array<std::unique_ptr<TMultiUserSync>, 3> Syncs;
    for (auto& Sync : Syncs)
        Sync = std::make_unique<TMultiUserSync>(LockFile);
    auto Writers = [&Syncs] {
        int Count = 0;
        for (const auto& Sync : Syncs)
            Count += Sync && Sync->CanWrite() ? 1 : 0;
        return Count;
    };
    ASSERT_TRUE(WaitUntil([&] { return Writers() > 0; }));
    // Give the waiting ones several tries at the lock.
    QThread::msleep(3 * TMultiUserSync::RetryMs);
    ASSERT_EQ(Writers(), 1);

    std::size_t Writer = 0;
    while (!Syncs[Writer]->CanWrite())
        ++Writer;
    // A waiting instance ends without disturbing the writer.
    Syncs[(Writer + 1) % 3].reset();
    QThread::msleep(3 * TMultiUserSync::RetryMs);
    EXPECT_TRUE(Syncs[Writer]->CanWrite());
    EXPECT_EQ(Writers(), 1);

    Syncs[Writer].reset();
    const std::size_t Last = (Writer + 2) % 3;
    EXPECT_TRUE(Syncs[Last]->WaitForWriter(HangMs));
}

TEST(MultiUserSyncTest, LockFileLiesBesideTheDatabaseAndIsNoneOfSQLitesFiles)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString DBFile = Dir.filePath(QStringLiteral("Tallbex.db"));
    const QString LockFile = TMultiUserSync::LockFileFor(DBFile);
    EXPECT_EQ(QFileInfo(LockFile).absolutePath(), QFileInfo(DBFile).absolutePath());
    for (const char* SQLiteSuffix : {"", "-journal", "-wal", "-shm"})
        EXPECT_NE(LockFile, DBFile + QLatin1String(SQLiteSuffix));

    TMultiUserSync Sync(LockFile);
    EXPECT_TRUE(QFileInfo(LockFile).isFile());
    EXPECT_TRUE(Sync.WaitForWriter(HangMs));
}

TEST(MultiUserSyncTest, LockFileThatCannotBeOpenedRaises)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    EXPECT_THROW({ TMultiUserSync Sync(Dir.filePath(QStringLiteral("missing/Tallbex.db.lock"))); },
                 Exception);
}

// What instances in separate processes would do, with the write check each
// one's database answers: the reason as it stands now, changed by the test.
class TCheck final
{
public:
    void Set(const QString& Problem)
    {
        std::lock_guard<std::mutex> Guard(FMutex);
        FProblem = Problem;
    }
    TMultiUserSync::TWriteCheck Function()
    {
        return [this] {
            std::lock_guard<std::mutex> Guard(FMutex);
            return FProblem;
        };
    }

private:
    std::mutex FMutex;
    QString FProblem;
};

constexpr int QuickRecheckMs = 50;

TEST(MultiUserSyncTest, AnInstanceThatCannotWriteNeverKeepsTheRoleFromOneThatCan)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString LockFile =
        TMultiUserSync::LockFileFor(Dir.filePath(QStringLiteral("Tallbex.db")));
    TCheck Denied, Allowed;
    Denied.Set(QStringLiteral("Tallbex.db: Permission denied"));
    // Alone, it holds the lock only to ask, and says why it is not the writer.
    TMultiUserSync Reader(LockFile, Denied.Function(), QuickRecheckMs);
    ASSERT_TRUE(WaitUntil([&] { return !Reader.WriteProblem().isEmpty(); }));
    EXPECT_EQ(Reader.WriteProblem(), QStringLiteral("Tallbex.db: Permission denied"));
    EXPECT_FALSE(Reader.CanWrite());
    // One that can write gets the role although the other came first, and
    // keeps it.
    auto Writer = std::make_unique<TMultiUserSync>(LockFile, Allowed.Function(), QuickRecheckMs);
    ASSERT_TRUE(Writer->WaitForWriter(HangMs));
    EXPECT_EQ(Writer->WriteProblem(), QString());
    QThread::msleep(3 * TMultiUserSync::RetryMs);
    EXPECT_TRUE(Writer->CanWrite());
    EXPECT_FALSE(Reader.CanWrite());
    // When it goes, the other takes over once its rights allow it.
    Writer.reset();
    QThread::msleep(10 * QuickRecheckMs);
    EXPECT_FALSE(Reader.CanWrite());
    Denied.Set(QString());
    EXPECT_TRUE(Reader.WaitForWriter(HangMs));
    EXPECT_EQ(Reader.WriteProblem(), QString());
}

TEST(MultiUserSyncTest, AWriterWhoseWritesKeepFailingGivesTheRoleToOneThatCanWrite)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString LockFile =
        TMultiUserSync::LockFileFor(Dir.filePath(QStringLiteral("Tallbex.db")));
    TCheck FirstCheck, SecondCheck;
    TMultiUserSync First(LockFile, FirstCheck.Function(), QuickRecheckMs);
    ASSERT_TRUE(First.WaitForWriter(HangMs));
    TMultiUserSync Second(LockFile, SecondCheck.Function(), QuickRecheckMs);

    // A failure between successes is passing; failures in a row are not.
    EXPECT_FALSE(First.WriteFailed(QStringLiteral("database is locked")));
    First.WriteSucceeded();
    EXPECT_FALSE(First.WriteFailed(QStringLiteral("disk I/O error")));
    EXPECT_TRUE(First.CanWrite());
    // Its file has become read-only: the check says so from now on.
    FirstCheck.Set(QStringLiteral("Tallbex.db: Read-only file system"));
    EXPECT_TRUE(First.WriteFailed(QStringLiteral("disk I/O error")));
    EXPECT_FALSE(First.CanWrite());
    ASSERT_TRUE(Second.WaitForWriter(HangMs));
    EXPECT_FALSE(First.WriteFailed(QStringLiteral("disk I/O error"))) << "no role to give up";
    // Why: the failed write, or the check it failed since.
    EXPECT_FALSE(First.WriteProblem().isEmpty());

    // Now the second's writes fail, and the first's file is writable again:
    // the first takes the role back.
    SecondCheck.Set(QStringLiteral("disk full"));
    FirstCheck.Set(QString());
    for (int I = 0; I < TMultiUserSync::FailuresBeforeRelease; ++I)
        Second.WriteFailed(QStringLiteral("disk full"));
    EXPECT_FALSE(Second.CanWrite());
    EXPECT_TRUE(First.WaitForWriter(HangMs));
    EXPECT_EQ(First.WriteProblem(), QString());
    EXPECT_FALSE(Second.CanWrite());
}

// A lock file and a database file made in a shared folder can be written by
// the users who may write the folder, whatever the umask of the one who made
// them; SQLite gives its -wal and -shm files the database's mode.
TEST(MultiUserSyncTest, FilesMadeInAFolderLetItsWritersWriteThem)
{
    struct TCase
    {
        QFileDevice::Permissions Folder;
        bool Sticky;
        mode_t Expected;
    };
    const auto All = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto Group = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup;
    const auto Others = QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const auto Searchable = QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::ExeOther;
    const TCase Cases[] = {
        {All, false, 0600},
        {All | Searchable, false, 0644},
        {All | Group | QFileDevice::ReadOther | QFileDevice::ExeOther, false, 0664},
        {All | Group | Others, false, 0666},
        {All | Group | Others, true, 0644}, // like /tmp: each file is its owner's
    };
    const mode_t OldMask = ::umask(077);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(QString::number(Case.Expected, 8).toStdString());
        QTemporaryDir Dir;
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(QFile::setPermissions(Dir.path(), Case.Folder));
        if (Case.Sticky) {
            ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 01777), 0);
        }
        const QString DBFile = Dir.filePath(QStringLiteral("Tallbex.db"));
        {
            TDiskDB DB(DBFile);
            TMultiUserSync Sync(TMultiUserSync::LockFileFor(DBFile));
            for (const QString& Name :
                 {DBFile, DBFile + QStringLiteral("-wal"), DBFile + QStringLiteral("-shm"),
                  TMultiUserSync::LockFileFor(DBFile)}) {
                struct stat Info
                {
                };
                ASSERT_EQ(::stat(Name.toLocal8Bit().constData(), &Info), 0) << qPrintable(Name);
                EXPECT_EQ(Info.st_mode & 07777, Case.Expected) << qPrintable(Name);
            }
        }
        QFile::setPermissions(Dir.path(), All);
    }
    ::umask(OldMask);
}

// Instances in separate processes, each a tallbex-test-writer.

// CTest names the folder of the built programs; by hand, set TALLBEX_BIN_DIR.
QString WriterProgram()
{
    return qEnvironmentVariable("TALLBEX_BIN_DIR") + QStringLiteral("/tallbex-test-writer");
}

class TWriter final
{
public:
    void Start(const QString& DBFile, const QString& UserName)
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ends by itself should the test leave it behind.
        FProcess.start(WriterProgram(), {DBFile, UserName, QStringLiteral("120")});
    }
    QProcess& Process() { return FProcess; }
    bool Said(const QString& Line)
    {
        Drain();
        return FOutput.split(QLatin1Char('\n')).contains(Line);
    }
    bool WaitFor(const QString& Line)
    {
        return WaitUntil([&] { return Said(Line); });
    }
    // The count it prints when it ends; -1 when it printed none.
    qint64 Writes()
    {
        Drain();
        for (const QString& Line : FOutput.split(QLatin1Char('\n')))
            if (Line.startsWith(QLatin1String("writes ")))
                return Line.mid(7).toLongLong();
        return -1;
    }
    const QString& Output() const { return FOutput; }

private:
    void Drain()
    {
        while (FProcess.waitForReadyRead(0)) {
        }
        FOutput += QString::fromLocal8Bit(FProcess.readAllStandardOutput());
    }

    QProcess FProcess;
    QString FOutput;
};

// Bytes received by one user, summed over all rows of the file.
qint64 Received(const QString& DBFile, const QString& UserName)
{
    TSQLiteDB DB(DBFile, false, TOpenMode::omReadOnly);
    DB.SetBusyTimeout(HangMs);
    TQueryGuard Query(DB, QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0) FROM usage WHERE "
                                         "USER_NAME = ?"));
    DB.SetParamAsString(1, UserName);
    return DB.Next() ? DB.GetFieldAsInt64(0) : -1;
}

enum class TWriterEnd
{
    Crash, // SIGKILL: only the kernel releases the lock
    Exit,  // SIGTERM: the program ends normally
};

// Names the case in the test list (and so in CTest's test names).
void PrintTo(TWriterEnd End, std::ostream* Out)
{
    *Out << (End == TWriterEnd::Crash ? "Crash" : "Exit");
}

class MultiUserSyncProcessTest : public ::testing::TestWithParam<TWriterEnd>
{
};

TEST_P(MultiUserSyncProcessTest, WaitingInstanceTakesOverAndNeverWritesBefore)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString DBFile = Dir.filePath(QStringLiteral("Tallbex.db"));
    const QString FirstUser = QStringLiteral("first"), SecondUser = QStringLiteral("second");
    ASSERT_TRUE(QFileInfo(WriterProgram()).isExecutable())
        << "no " << qPrintable(WriterProgram()) << "; is TALLBEX_BIN_DIR set?";

    TWriter First, Second;
    First.Start(DBFile, FirstUser);
    ASSERT_TRUE(First.WaitFor(QStringLiteral("writer"))) << qPrintable(First.Output());
    Second.Start(DBFile, SecondUser);
    ASSERT_TRUE(Second.WaitFor(QStringLiteral("ready"))) << qPrintable(Second.Output());
    EXPECT_TRUE(QFileInfo(TMultiUserSync::LockFileFor(DBFile)).isFile());

    // Both run: the first keeps writing, the second neither gets the role nor writes.
    const qint64 Start = Received(DBFile, FirstUser);
    ASSERT_TRUE(WaitUntil([&] { return Received(DBFile, FirstUser) >= Start + 10; }));
    EXPECT_FALSE(Second.Said(QStringLiteral("writer")));
    EXPECT_EQ(Received(DBFile, SecondUser), 0);

    if (GetParam() == TWriterEnd::Crash)
        First.Process().kill();
    else
        First.Process().terminate();
    ASSERT_TRUE(First.Process().waitForFinished(HangMs));
    const qint64 FirstTotal = Received(DBFile, FirstUser);
    if (GetParam() == TWriterEnd::Exit) {
        EXPECT_EQ(First.Process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(FirstTotal, First.Writes()); // every counted write is in the file, once
    }

    ASSERT_TRUE(Second.WaitFor(QStringLiteral("writer")));
    ASSERT_TRUE(WaitUntil([&] { return Received(DBFile, SecondUser) >= 5; }));
    Second.Process().terminate();
    ASSERT_TRUE(Second.Process().waitForFinished(HangMs));
    EXPECT_EQ(Second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Second.Process().exitCode(), 0);
    EXPECT_EQ(Received(DBFile, SecondUser), Second.Writes());
    EXPECT_EQ(Received(DBFile, FirstUser), FirstTotal);
}

INSTANTIATE_TEST_SUITE_P(WriterEnds, MultiUserSyncProcessTest,
                         ::testing::Values(TWriterEnd::Crash, TWriterEnd::Exit));

} // namespace
