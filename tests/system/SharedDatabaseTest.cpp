// A usage database in a folder several users share, as the programs meet it:
// the built tallbex-report, tallbex and tallbex-test-writer run as the user
// nobody (through setpriv) beside root's. Needs root, the user nobody, setpriv
// and the sqlite3 tool; skipped otherwise.

#include "TestUtil.h"

#include "NetNs.h"
#include "core/DateTimeText.h"
#include "store/AccountingPeriods.h"
#include "store/DiskDB.h"
#include "store/MultiUserSync.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int HangMs = 10000; // only catches a hang

class SharedDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run the programs as another user";
        Nobody = getpwnam("nobody");
        if (!Nobody || FindTool(QStringLiteral("setpriv")).isEmpty() ||
            FindTool(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "needs the user nobody, setpriv and the sqlite3 tool";
        ASSERT_TRUE(Home.isValid());
        ASSERT_TRUE(Dir.isValid());
        // The other user's settings and key file go here.
        ASSERT_EQ(::chmod(Home.path().toLocal8Bit().constData(), 0777), 0);
        File = Dir.filePath(QStringLiteral("Tallbex.db"));
    }
    void TearDown() override
    {
        // QTemporaryDir removes what the other user made, as root.
        ::chmod(Dir.path().toLocal8Bit().constData(), 0700);
    }

    void SetFolderMode(mode_t Mode)
    {
        ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), Mode), 0);
    }

    // Starts Program with Args as nobody (AsNobody) or as root.
    void Start(QProcess& Process, const QString& Program, const QStringList& Args, bool AsNobody)
    {
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("HOME"), Home.path());
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.path());
        Environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        Process.setProcessEnvironment(Environment);
        QStringList Full;
        if (AsNobody)
            Full << QStringLiteral("--reuid=%1").arg(Nobody->pw_uid)
                 << QStringLiteral("--regid=%1").arg(Nobody->pw_gid)
                 << QStringLiteral("--clear-groups") << BuiltProgram(Program);
        Process.start(AsNobody ? FindTool(QStringLiteral("setpriv")) : BuiltProgram(Program),
                      Full + Args);
        ASSERT_TRUE(Process.waitForStarted()) << Process.errorString().toStdString();
    }

    struct TOutcome
    {
        int Code = -1;
        QString Out, Err;
    };
    TOutcome RunToEnd(const QString& Program, const QStringList& Args, bool AsNobody)
    {
        QProcess Process;
        Start(Process, Program, Args, AsNobody);
        TOutcome Outcome;
        if (Process.waitForFinished(HangMs) && Process.exitStatus() == QProcess::NormalExit)
            Outcome.Code = Process.exitCode();
        Outcome.Out = QString::fromLocal8Bit(Process.readAllStandardOutput());
        Outcome.Err = QString::fromLocal8Bit(Process.readAllStandardError());
        return Outcome;
    }

    // A file with one hour of ann's traffic, written and closed by root.
    void CreateDatabase(mode_t FileMode)
    {
        {
            TDiskDB DB(File);
            const QDateTime Now = ShiftedNow();
            TDBLock Lock(DB);
            TTransaction Transaction(DB);
            DB.FlushData(QStringLiteral("ann"), DayNumber(Now.date()), Now.time().hour(), 5000, 700,
                         0, true);
            Transaction.Commit();
        }
        ASSERT_EQ(::chmod(File.toLocal8Bit().constData(), FileMode), 0);
    }

    const passwd* Nobody = nullptr;
    QTemporaryDir Home, Dir;
    QString File;
};

// A tallbex-test-writer; its lines are kept.
class TWriter final
{
public:
    QProcess Process;

    bool WaitFor(const QString& Start)
    {
        QElapsedTimer Timer;
        Timer.start();
        while (!Timer.hasExpired(HangMs)) {
            Process.waitForReadyRead(100);
            FOutput += QString::fromLocal8Bit(Process.readAllStandardOutput());
            if (Said(Start))
                return true;
            if (Process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    bool Said(const QString& Start) const
    {
        for (const QString& Line : FOutput.split(QLatin1Char('\n')))
            if (Line.startsWith(Start))
                return true;
        return false;
    }
    void Stop()
    {
        Process.terminate();
        Process.waitForFinished(HangMs);
        FOutput += QString::fromLocal8Bit(Process.readAllStandardOutput());
    }
    std::string Output()
    {
        FErrors += QString::fromLocal8Bit(Process.readAllStandardError());
        return (FOutput + FErrors).toStdString();
    }

private:
    QString FOutput, FErrors;
};

TEST_F(SharedDatabaseTest, ReportReadsAFolderItMayNotWriteAndNamesOneItMayNotEnter)
{
    SetFolderMode(0755);
    CreateDatabase(0644);
    // No writer has the file open: there is no WAL index, and nobody may not
    // make one in this folder.
    ASSERT_FALSE(QFile::exists(File + QStringLiteral("-shm")));
    const QStringList Args{QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("summary"),
                           QStringLiteral("--format"), QStringLiteral("json")};
    const TOutcome Read = RunToEnd(QStringLiteral("tallbex-report"), Args, true);
    ASSERT_EQ(Read.Code, 0) << Read.Err.toStdString();
    EXPECT_TRUE(Read.Err.startsWith(QStringLiteral("tallbex-report: warning: ")) &&
                Read.Err.contains(QStringLiteral("read as it lies on disk")) &&
                Read.Err.contains(Dir.path() + QStringLiteral(": Permission denied")))
        << Read.Err.toStdString();
    const QJsonObject Since = QJsonDocument::fromJson(Read.Out.toUtf8())
                                  .object()
                                  .value(QStringLiteral("since"))
                                  .toObject();
    EXPECT_EQ(Since.value(QStringLiteral("received")).toInteger(),
              Sqlite3(File, QStringLiteral("SELECT SUM(DATA_IN) FROM usage")).toLongLong());
    EXPECT_EQ(Since.value(QStringLiteral("sent")).toInteger(), 700);

    // A folder it may not enter hides the file: that is said, with the folder.
    SetFolderMode(0700);
    const TOutcome Hidden = RunToEnd(QStringLiteral("tallbex-report"), Args, true);
    EXPECT_EQ(Hidden.Code, 1);
    EXPECT_EQ(Hidden.Err, QStringLiteral("tallbex-report: the usage database at %1 cannot be "
                                         "reached: %2: Permission denied\n")
                              .arg(File, Dir.path()));
}

TEST_F(SharedDatabaseTest, MonitorThatMayNotCreateTheLockFileNamesTheFolder)
{
    SetFolderMode(0755);
    CreateDatabase(0666);
    // Root's connection keeps the WAL index there, so the file can be read.
    TDiskDB Held(File);
    const TOutcome Run =
        RunToEnd(QStringLiteral("tallbex"),
                 {QStringLiteral("--headless"), QStringLiteral("--db-dir"), Dir.path(),
                  QStringLiteral("--interface"), QStringLiteral("tbxtest-none0")},
                 true);
    EXPECT_EQ(Run.Code, 1);
    EXPECT_TRUE(Run.Err.contains(QStringLiteral("tallbex: Cannot create the lock file %1: %2: "
                                                "Permission denied")
                                     .arg(TMultiUserSync::LockFileFor(File), Dir.path())))
        << Run.Err.toStdString();
}

// The file was made 0644 by root in a folder everybody may write: nobody can
// take the lock but not write the file, so it never takes the role, and
// root's instance, started later, gets it while nobody's keeps running.
TEST_F(SharedDatabaseTest, AUserWhoCannotWriteTheFileNeverTakesTheWriterRole)
{
    SetFolderMode(0777);
    CreateDatabase(0644);
    TWriter Other, Root;
    Start(Other.Process, QStringLiteral("tallbex-test-writer"),
          {File, QStringLiteral("other"), QStringLiteral("60")}, true);
    ASSERT_TRUE(Other.WaitFor(QStringLiteral("cannot write: "))) << Other.Output();
    EXPECT_TRUE(Other.Said(QStringLiteral("cannot write: %1: Permission denied").arg(File)))
        << Other.Output();
    Start(Root.Process, QStringLiteral("tallbex-test-writer"),
          {File, QStringLiteral("root"), QStringLiteral("60")}, false);
    ASSERT_TRUE(Root.WaitFor(QStringLiteral("writer"))) << Root.Output();
    Root.Stop();
    Other.Stop();
    EXPECT_FALSE(Other.Said(QStringLiteral("writer"))) << Other.Output();
    EXPECT_EQ(Other.Process.exitCode(), 0) << Other.Output();
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT count(*) FROM usage WHERE USER_NAME = 'other'")),
              QStringLiteral("0"));
    EXPECT_NE(Sqlite3(File, QStringLiteral("SELECT count(*) FROM usage WHERE USER_NAME = 'root'")),
              QStringLiteral("0"));
}

// The set-up the README describes: a folder of the sharing users' group with
// the set-group-ID bit. The files root's instance makes there can be written
// by the other users of the group, whatever root's umask.
TEST_F(SharedDatabaseTest, TheSharedFolderSetUpLetsTheGroupsUsersRecord)
{
    ASSERT_EQ(::chown(Dir.path().toLocal8Bit().constData(), 0, Nobody->pw_gid), 0);
    SetFolderMode(02770);
    const mode_t OldMask = ::umask(022);
    TWriter First, Second;
    Start(First.Process, QStringLiteral("tallbex-test-writer"),
          {File, QStringLiteral("root"), QStringLiteral("60")}, false);
    ::umask(OldMask);
    ASSERT_TRUE(First.WaitFor(QStringLiteral("writer"))) << First.Output();
    First.Stop();
    for (const QString& Name : {File, TMultiUserSync::LockFileFor(File)}) {
        struct stat Info
        {
        };
        ASSERT_EQ(::stat(Name.toLocal8Bit().constData(), &Info), 0);
        EXPECT_EQ(Info.st_mode & 0777, 0660u) << Name.toStdString();
        EXPECT_EQ(Info.st_gid, Nobody->pw_gid) << Name.toStdString();
    }
    Start(Second.Process, QStringLiteral("tallbex-test-writer"),
          {File, QStringLiteral("other"), QStringLiteral("60")}, true);
    ASSERT_TRUE(Second.WaitFor(QStringLiteral("writer"))) << Second.Output();
    const QString Written =
        QStringLiteral("SELECT COALESCE(SUM(DATA_IN), 0) FROM usage WHERE USER_NAME = 'other'");
    QElapsedTimer Timer;
    Timer.start();
    while (Sqlite3(File, Written).toLongLong() < 5 && !Timer.hasExpired(HangMs))
        QThread::msleep(50);
    Second.Stop();
    EXPECT_EQ(Second.Process.exitCode(), 0) << Second.Output();
    EXPECT_TRUE(Second.Said(QStringLiteral("writes ") + Sqlite3(File, Written))) << Second.Output();
}

} // namespace
