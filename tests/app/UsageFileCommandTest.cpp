// The one-shot jobs on the usage record as an admin runs them: tallbex
// --backup, --restore and --import on real files, read back with the sqlite3
// tool; a restore refused while a resident instance records into the file.

#include "ResidentRun.h"
#include "TestUtil.h"

#include "core/DateTimeText.h"
#include "platform/UserName.h"
#include "store/DiskDB.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What one finished run left behind: its exit code and both output streams, trimmed so that tests
// can compare whole messages without the final line feed.
struct TRun
{
    // Stays -1 when the run timed out or crashed, a value no test here expects, so the caller's
    // own check fails as well.
    int Code = -1;
    QString Out, Err;
};

// Runs one job to its end and collects the result. The folder option goes before Args, so a case
// whose last option lacks its value still ends the command line with that option. Both display
// variables are removed, so the job runs the same with or without a desktop session.
TRun Tallbex(const QString& DBDir, const QStringList& Args, const QString& ConfigHome)
{
    QProcess Process;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome);
    Environment.remove(QStringLiteral("DISPLAY"));
    Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    Process.setProcessEnvironment(Environment);
    Process.start(ResidentProgram(), QStringList{QStringLiteral("--db-dir"), DBDir} + Args);
    TRun Run;
    // ASSERT macros return void and cannot be used in a function with a result, hence ADD_FAILURE
    // and an early return with Code still -1. A process still running after 60 seconds is killed
    // when Process is destroyed.
    if (!Process.waitForFinished(60000) || Process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "tallbex did not end";
        return Run;
    }
    Run.Code = Process.exitCode();
    Run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput()).trimmed();
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError()).trimmed();
    return Run;
}

// Replaces what the file held, since WriteOnly truncates. The data is flushed when File goes out
// of scope, before the caller starts a program that reads it. A failed ASSERT leaves only this
// helper; the calling test goes on.
void WriteFile(const QString& Name, const QByteArray& Data)
{
    QFile File(Name);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Data);
}

class UsageFileCommandTest : public ::testing::Test
{
protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests can rely on a
    // filled source database and an empty target folder.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "the sqlite3 tool is not installed";
        ASSERT_TRUE(QFile::exists(ResidentProgram())) << "no " << qPrintable(ResidentProgram());
        ASSERT_TRUE(Dir.isValid());
        Source = Dir.filePath(QStringLiteral("source"));
        Target = Dir.filePath(QStringLiteral("target"));
        ASSERT_TRUE(QDir().mkpath(Source) && QDir().mkpath(Target));
        {
            TDiskDB DB(SourceDB()); // the layout, made as the program makes it
        }
        // The rows are chosen to be hard to carry: a count beyond 32 bits, names with characters
        // special in XML, a NULL program and a NULL time. Received bytes in usage add up to 10 +
        // 1000000000000 + 7 = 1000000000017, the sum expected after a restore. The peer_usage row
        // is there to be left out of the backup.
        ASSERT_EQ(Sqlite3(SourceDB(),
                          QStringLiteral(
                              "INSERT INTO usage VALUES ('alice', 46000, 0, 10, 20, 0), "
                              "('alice', 46000, 23, 1000000000000, 5, 60), "
                              "('b&<ob>', 46001, 12, 7, 8, 0);"
                              "INSERT INTO peer_usage VALUES ('pc2', 'carol', 46000, 1, 5, 5, 0);"
                              "INSERT INTO dialup VALUES ('isp \"one\"', '2025-12-10 08:00:00', "
                              "600, 100, 200);"
                              "INSERT INTO application VALUES ('alice', '/usr/bin/curl', 10, 20, "
                              "'2025-12-10 09:00:00'), ('alice', NULL, 1, 2, NULL);")),
                  QString());
    }

    QString SourceDB() const { return Source + QStringLiteral("/Tallbex.db"); }
    QString TargetDB() const { return Target + QStringLiteral("/Tallbex.db"); }
    QString ConfigHome() const { return Dir.filePath(QStringLiteral("config")); }
    // The record as text, for comparing two databases or two moments. Sorting makes the result
    // independent of the order rows were inserted in; dialup needs none while it holds a single
    // row. peer_usage is left out because a restore does not bring it.
    static QString Record(const QString& File)
    {
        return Sqlite3(File, QStringLiteral("SELECT * FROM usage ORDER BY 1, 2, 3; SELECT * FROM "
                                            "dialup; SELECT * FROM application ORDER BY 1, 2"));
    }

    // Googletest makes a new fixture for each test, so no test sees another's rows. Dir outlives
    // the locals of the test body, including a resident process still using the folder.
    QTemporaryDir Dir;
    QString Source, Target;
};

TEST_F(UsageFileCommandTest, BackupAndRestoreCarryTheRecordToAnotherDatabase)
{
    const QString Backup = Dir.filePath(QStringLiteral("record.xml"));
    const TRun Saved = Tallbex(Source, {QStringLiteral("--backup"), Backup}, ConfigHome());
    ASSERT_EQ(Saved.Code, 0) << Saved.Err.toStdString();
    EXPECT_EQ(Saved.Out, QStringLiteral("wrote 3 hourly rows, 1 dial-up sessions and 2 "
                                        "application rows to %1")
                             .arg(Backup));

    // Into a folder with no database yet, which the restore makes.
    const TRun Restored = Tallbex(Target, {QStringLiteral("--restore"), Backup}, ConfigHome());
    ASSERT_EQ(Restored.Code, 0) << Restored.Err.toStdString();
    EXPECT_EQ(Record(TargetDB()), Record(SourceDB()));
    // Usage of other computers is not the backup's.
    EXPECT_EQ(Sqlite3(TargetDB(), QStringLiteral("SELECT COUNT(*) FROM peer_usage")),
              QStringLiteral("0"));
    // The summary agrees with the rows restored.
    EXPECT_EQ(
        Sqlite3(TargetDB(), QStringLiteral("SELECT SUM(DATA_IN) FROM usage_sum WHERE LVL = 2")),
        QStringLiteral("1000000000017"));
}

TEST_F(UsageFileCommandTest, ImportsGoToTheLoggedOnUserAndAFailureChangesNothing)
{
    const QString User = LoggedOnUserName();
    ASSERT_FALSE(User.isEmpty());
    const QString Hourly = Dir.filePath(QStringLiteral("hours.sqbackup"));
    WriteFile(Hourly, "; exported\r\n2025-12-09 is not a stamp\r\n");
    // The full dump covers every table, so a partly applied import would show wherever it wrote.
    const QString Before = Sqlite3(SourceDB(), QStringLiteral(".dump"));
    const TRun Bad = Tallbex(Source, {QStringLiteral("--import"), Hourly}, ConfigHome());
    EXPECT_EQ(Bad.Code, 1);
    EXPECT_EQ(Bad.Err, QStringLiteral("tallbex: %1:2: Inconsistent data encountered").arg(Hourly));
    EXPECT_EQ(Sqlite3(SourceDB(), QStringLiteral(".dump")), Before);

    // The suffix tells the kind: received is the third field, sent the second.
    WriteFile(Hourly, "; exported\r\n2025121000,5,7,30\r\n\r\n2025121001 6 8 0\r\n");
    // 2025121000,5,7,30 is hour 0 of 10 December with 5 sent and 7 received, stored as 0|7|5|30.
    // The second row separates its fields with spaces, and the blank line between them is passed
    // over.
    const TRun Good = Tallbex(Source, {QStringLiteral("--import"), Hourly}, ConfigHome());
    ASSERT_EQ(Good.Code, 0) << Good.Err.toStdString();
    EXPECT_EQ(Good.Out,
              QStringLiteral("imported 2 hourly rows of 1 days for %1 from %2").arg(User, Hourly));
    // Another user's row of the day imported stays.
    const int Day = DayNumber(QDate(2025, 12, 10));
    // Ties the imported date to the day of the b&<ob> row from SetUp; on any other day the next
    // query could not show that this row survives.
    ASSERT_EQ(Day, 46001);
    EXPECT_EQ(Sqlite3(SourceDB(), QStringLiteral("SELECT USER_NAME, HOUR, DATA_IN, DATA_OUT, "
                                                 "DIALUP_DURATION FROM usage WHERE DAY = %1 "
                                                 "ORDER BY HOUR")
                                      .arg(Day)),
              QStringLiteral("%1|0|7|5|30\n%1|1|8|6|0\nb&<ob>|12|7|8|0").arg(User));

    // A daily file by --format, whatever its name.
    const QString Daily = Dir.filePath(QStringLiteral("days.txt"));
    WriteFile(Daily, "Date,In,Out\n2025-12-11,100,200\n");
    // Without --format the .txt suffix names no kind, which counts as a bad command line (2), not
    // as a failed job (1).
    EXPECT_EQ(Tallbex(Source, {QStringLiteral("--import"), Daily}, ConfigHome()).Code, 2);
    const TRun Days = Tallbex(
        Source,
        {QStringLiteral("--import"), Daily, QStringLiteral("--format"), QStringLiteral("daily")},
        ConfigHome());
    ASSERT_EQ(Days.Code, 0) << Days.Err.toStdString();
    // A daily total is stored at hour 0 of its day, here 46002. Received comes first in this file,
    // unlike in the hourly one.
    EXPECT_EQ(Sqlite3(SourceDB(), QStringLiteral("SELECT DATA_IN, DATA_OUT FROM usage WHERE DAY "
                                                 "= %1 AND HOUR = 0")
                                      .arg(Day + 1)),
              QStringLiteral("100|200"));
}

TEST_F(UsageFileCommandTest, RestoreIsRefusedWhileAnInstanceRecordsAndBackupIsNot)
{
    const QString Backup = Dir.filePath(QStringLiteral("record.xml"));
    ASSERT_EQ(Tallbex(Source, {QStringLiteral("--backup"), Backup}, ConfigHome()).Code, 0);
    // Makes the database differ from the backup. Otherwise a restore that wrongly went through
    // would leave the same record and pass unnoticed.
    ASSERT_EQ(Sqlite3(SourceDB(), QStringLiteral("DELETE FROM dialup")), QString());

    TResidentRun Resident({QStringLiteral("--headless"), QStringLiteral("--db-dir"), Source,
                           QStringLiteral("--interface"), QStringLiteral("tbxtest-none0")},
                          ConfigHome());
    // The restore must not start before the instance has the file in use, or it could succeed. The
    // instance is never asked to end; its destructor kills it when the test returns.
    ASSERT_TRUE(Resident.WaitFor(QStringLiteral("recording usage in")))
        << Resident.Errors().toStdString();
    const QString Before = Record(SourceDB());
    const TRun Refused = Tallbex(Source, {QStringLiteral("--restore"), Backup}, ConfigHome());
    EXPECT_EQ(Refused.Code, 1);
    EXPECT_TRUE(Refused.Err.contains(QStringLiteral("another instance of Tallbex is recording")))
        << Refused.Err.toStdString();
    EXPECT_EQ(Record(SourceDB()), Before);

    const QString Again = Dir.filePath(QStringLiteral("again.xml"));
    const TRun Saved = Tallbex(Source, {QStringLiteral("--backup"), Again}, ConfigHome());
    EXPECT_EQ(Saved.Code, 0) << Saved.Err.toStdString();
    // Zero sessions, where the first backup had one, shows that this backup read the database as
    // it is now.
    EXPECT_TRUE(Saved.Out.contains(QStringLiteral("0 dial-up sessions")));
}

TEST_F(UsageFileCommandTest, ConflictingJobsAreABadCommandLine)
{
    const QString F = Dir.filePath(QStringLiteral("f.xml"));
    // In turn: two jobs at once, a format given to a backup, an unknown format, and a restore
    // without its file.
    for (const QStringList& Bad :
         {QStringList{QStringLiteral("--backup"), F, QStringLiteral("--restore"), F},
          QStringList{QStringLiteral("--backup"), F, QStringLiteral("--format"),
                      QStringLiteral("daily")},
          QStringList{QStringLiteral("--import"), F, QStringLiteral("--format"),
                      QStringLiteral("weekly")},
          QStringList{QStringLiteral("--restore")}}) {
        const TRun Run = Tallbex(Source, Bad, ConfigHome());
        EXPECT_EQ(Run.Code, 2) << Bad.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
