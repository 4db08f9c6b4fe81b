// The resident program's start and end as a user meets them: one instance
// per database folder, the chosen source kept in the settings, and the exit
// code of a bad command line. The interface it is given does not exist, so
// it measures nothing and needs no privileges.

#include "TestUtil.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr const char* Interface = "tbxtest-none0";

QString ResidentProgram()
{
    return BuiltProgram(QStringLiteral("tallbex"));
}

// A run of tallbex; its messages are kept.
class TResidentRun final
{
public:
    TResidentRun(const QStringList& Args, const QString& ConfigHome,
                 const QString& Display = QString())
    {
        // The key file for secrets goes to the test's folder, not the home.
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome);
        if (!Display.isEmpty()) {
            Environment.insert(QStringLiteral("DISPLAY"), Display);
            Environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        FProcess.setProcessEnvironment(Environment);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(ResidentProgram(), Args);
    }
    ~TResidentRun()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    TResidentRun(const TResidentRun&) = delete;
    TResidentRun& operator=(const TResidentRun&) = delete;

    // Whether it said Text within a few seconds.
    bool WaitFor(const QString& Text)
    {
        for (int Waited = 0; Waited < 10000; Waited += 100) {
            FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
            if (FErrors.contains(Text))
                return true;
            if (!FProcess.waitForReadyRead(100) && FProcess.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    // The exit code once it ended by itself (after SIGTERM when Terminate),
    // or -1.
    int Finish(bool Terminate = false)
    {
        if (Terminate)
            FProcess.terminate();
        const bool Ended = FProcess.waitForFinished(10000);
        FErrors += QString::fromLocal8Bit(FProcess.readAllStandardError());
        return Ended && FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }

    QString Errors() const { return FErrors; }

private:
    QProcess FProcess;
    QString FErrors;
};

class ResidentProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(ResidentProgram()))
            << "no " << qPrintable(ResidentProgram()) << "; is TALLBEX_BIN_DIR set?";
        ASSERT_TRUE(Dir.isValid());
    }
    QStringList Arguments() const
    {
        return {QStringLiteral("--headless"), QStringLiteral("--db-dir"), Dir.path(),
                QStringLiteral("--interface"), QString::fromLatin1(Interface)};
    }
    QString ConfigHome() const { return Dir.filePath(QStringLiteral("config")); }
    QTemporaryDir Dir;
};

TEST_F(ResidentProgramTest, SecondStartIsHandedOverAndTheEndSavesTheChosenSource)
{
    const QString Sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (Sqlite.isEmpty())
        GTEST_SKIP() << "the sqlite3 tool is not installed";
    TResidentRun First(Arguments(), ConfigHome());
    ASSERT_TRUE(First.WaitFor(QStringLiteral("no interface or group is named tbxtest-none0")))
        << First.Errors().toStdString();

    TResidentRun Second(Arguments(), ConfigHome());
    EXPECT_EQ(Second.Finish(), 0) << Second.Errors().toStdString();
    EXPECT_TRUE(Second.Errors().contains(
        QLatin1String("tallbex: already running; the running instance was told.")))
        << Second.Errors().toStdString();
    EXPECT_TRUE(
        First.WaitFor(QStringLiteral("another start was asked for; this instance keeps running")))
        << First.Errors().toStdString();

    ASSERT_EQ(First.Finish(true), 0) << First.Errors().toStdString();
    EXPECT_TRUE(First.Errors().contains(QLatin1String("tallbex: ending (SIGTERM)")))
        << First.Errors().toStdString();
    QProcess Reader;
    Reader.start(Sqlite, {Dir.filePath(QStringLiteral("Tallbex.db")),
                          QStringLiteral("SELECT VALUE FROM config WHERE SECTION = 'Main' AND "
                                         "PARAM = 'InterfaceGuid'")});
    ASSERT_TRUE(Reader.waitForFinished());
    EXPECT_EQ(QString::fromLocal8Bit(Reader.readAllStandardOutput()).trimmed(),
              QLatin1String(Interface));
}

TEST_F(ResidentProgramTest, BadCommandLineExitsWithTwo)
{
    // The folder comes first, so a parser that let these through would not
    // touch the user's own database.
    const QStringList Base{QStringLiteral("--headless"), QStringLiteral("--db-dir"), Dir.path()};
    for (const QStringList& Bad : {QStringList{QStringLiteral("--interface")},
                                   QStringList{QStringLiteral("--frobnicate")}}) {
        TResidentRun Run(Base + Bad, ConfigHome());
        EXPECT_EQ(Run.Finish(), 2) << Bad.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(Run.Errors().contains(QLatin1String("tallbex: ")) &&
                    Run.Errors().contains(Bad.last()))
            << Run.Errors().toStdString();
    }
}

TEST_F(ResidentProgramTest, AnUnreachableDisplayLeavesItMonitoringWithoutWindows)
{
    // Display 231 has no server: Qt would end the process if it tried it.
    const QStringList Args{QStringLiteral("--db-dir"), Dir.path(), QStringLiteral("--interface"),
                           QString::fromLatin1(Interface)};
    TResidentRun Run(Args, ConfigHome(), QStringLiteral(":231"));
    EXPECT_TRUE(Run.WaitFor(QStringLiteral("cannot be reached"))) << Run.Errors().toStdString();
    EXPECT_TRUE(Run.WaitFor(QStringLiteral("running without windows")))
        << Run.Errors().toStdString();
    EXPECT_TRUE(Run.WaitFor(QStringLiteral("no interface or group is named tbxtest-none0")))
        << Run.Errors().toStdString();
    EXPECT_EQ(Run.Finish(true), 0) << Run.Errors().toStdString();
}

// The usage table dropped with the sqlite3 tool: the program made it again in
// the current layout, with the hour, and records into it. A newer layout, or
// a usage table of the first layout with rows in a version-5 file, it refuses to
// write: it ends and the file stays as it was.
TEST_F(ResidentProgramTest, ALostTableIsMadeAgainAndAFileItCannotWriteAsIfHealthyIsRefused)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "the sqlite3 tool is not installed";
    const QString File = Dir.filePath(QStringLiteral("Tallbex.db"));
    {
        TResidentRun First(Arguments(), ConfigHome());
        ASSERT_TRUE(First.WaitFor(QStringLiteral("recording usage in")))
            << First.Errors().toStdString();
        ASSERT_EQ(First.Finish(true), 0) << First.Errors().toStdString();
    }
    Sqlite3(File, QStringLiteral("DROP TABLE usage"));
    {
        TResidentRun Run(Arguments(), ConfigHome());
        EXPECT_TRUE(
            Run.WaitFor(QStringLiteral("lacked parts of its layout version 5 (table usage")))
            << Run.Errors().toStdString();
        EXPECT_TRUE(Run.WaitFor(QStringLiteral("recording usage in")))
            << Run.Errors().toStdString();
        ASSERT_EQ(Run.Finish(true), 0) << Run.Errors().toStdString();
    }
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT group_concat(name, ' ') FROM "
                                           "pragma_table_info('usage')")),
              QStringLiteral("USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION"));

    const struct
    {
        const char* SQL;
        const char* Said;
    } Refused[] = {
        {"PRAGMA user_version = 99", "has layout version 99, newer than version 5 of this program; "
                                     "it is not written to"},
        {"DROP TABLE usage; CREATE TABLE usage (USER_NAME VARCHAR(64) NOT NULL, DAY INTEGER NOT "
         "NULL, DATA_IN BIGINT NOT NULL, DATA_OUT BIGINT NOT NULL, DIALUP_DURATION INTEGER NOT "
         "NULL, PRIMARY KEY (USER_NAME, DAY)); INSERT INTO usage VALUES ('ann', 46000, 1, 1, 0)",
         "table usage has the columns USER_NAME, DAY, DATA_IN, DATA_OUT, DIALUP_DURATION where "
         "layout 5 has USER_NAME, DAY, HOUR"},
    };
    for (const auto& Case : Refused) {
        SCOPED_TRACE(Case.SQL);
        Sqlite3(File, QString::fromLatin1(Case.SQL));
        const QString Dump = Sqlite3(File, QStringLiteral(".dump"));
        const QString Version = Sqlite3(File, QStringLiteral("PRAGMA user_version"));
        TResidentRun Run(Arguments(), ConfigHome());
        EXPECT_EQ(Run.Finish(), 1) << Run.Errors().toStdString();
        EXPECT_TRUE(Run.Errors().contains(QLatin1String(Case.Said))) << Run.Errors().toStdString();
        EXPECT_EQ(Sqlite3(File, QStringLiteral(".dump")), Dump);
        EXPECT_EQ(Sqlite3(File, QStringLiteral("PRAGMA user_version")), Version);
        Sqlite3(File, QStringLiteral("PRAGMA user_version = 5"));
    }
}

} // namespace
