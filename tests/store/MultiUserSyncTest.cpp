#include "store/MultiUserSync.h"

#include "core/Exceptions.h"
#include "core/SQLiteDB.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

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
