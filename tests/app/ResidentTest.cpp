// The resident program's start and end as a user meets them: one instance
// per database folder, the chosen source kept in the settings, and the exit
// code of a bad command line. The interface it is given does not exist, so
// it measures nothing and needs no privileges.

#include "FakeHelper.h"
#include "ResidentRun.h"
#include "TestUtil.h"

#include "platform/AutoRun.h"
#include "platform/UserName.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

namespace {

// The tests wait for messages with this name spelled out in their own literals, so a change here
// must be made in those texts too.
constexpr const char* Interface = "tbxtest-none0";

// Gives each test a folder of its own for the database and the settings. As an instance is bound
// to its database folder, tests do not meet each other's program or one the user has running.
class ResidentProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without this check a missing binary would show up as unexplained -1 results and missing
        // messages. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_TRUE(QFile::exists(ResidentProgram()))
            << "no " << qPrintable(ResidentProgram()) << "; is TALLBEX_BIN_DIR set?";
        ASSERT_TRUE(Dir.isValid());
    }
    // The interface name has to stay the last element: the tests with control characters replace
    // it through Args.last().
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
    // First must be past its start before Second is launched. If both started together, either
    // could become the running instance and the expectations below would be swapped.
    TResidentRun First(Arguments(), ConfigHome());
    ASSERT_TRUE(First.WaitFor(QStringLiteral("no interface or group is named tbxtest-none0")))
        << First.Errors().toStdString();

    TResidentRun Second(Arguments(), ConfigHome());
    // Handing over to the running instance counts as success, so the code is 0 and not an error.
    // Second ends by itself; no signal is sent.
    EXPECT_EQ(Second.Finish(), 0) << Second.Errors().toStdString();
    EXPECT_TRUE(Second.Errors().contains(
        QLatin1String("tallbex: already running; the running instance was told.")))
        << Second.Errors().toStdString();
    // Second's own message shows just that it tried. This one shows that the request arrived in
    // First and did not end it.
    EXPECT_TRUE(
        First.WaitFor(QStringLiteral("another start was asked for; this instance keeps running")))
        << First.Errors().toStdString();

    // The database is read after this point because the chosen source is expected there once the
    // program has ended; an ASSERT stops the test if that end was not orderly.
    ASSERT_EQ(First.Finish(true), 0) << First.Errors().toStdString();
    EXPECT_TRUE(First.Errors().contains(QLatin1String("tallbex: ending (SIGTERM)")))
        << First.Errors().toStdString();
    // Reads the table with the separate sqlite3 tool, so that the check does not depend on the
    // program's own database code.
    QProcess Reader;
    Reader.start(Sqlite, {Dir.filePath(QStringLiteral("Tallbex.db")),
                          QStringLiteral("SELECT VALUE FROM config WHERE SECTION = 'Main' AND "
                                         "PARAM = 'InterfaceGuid'")});
    ASSERT_TRUE(Reader.waitForFinished());
    // The name from the command line is kept although no such interface exists. trimmed() takes
    // off the line feed that sqlite3 prints after the row.
    EXPECT_EQ(QString::fromLocal8Bit(Reader.readAllStandardOutput()).trimmed(),
              QLatin1String(Interface));
}

TEST_F(ResidentProgramTest, BadCommandLineExitsWithTwo)
{
    // The folder comes first, so a parser that let these through would not
    // touch the user's own database.
    const QStringList Base{QStringLiteral("--headless"), QStringLiteral("--db-dir"), Dir.path()};
    // Two kinds of mistake: a known option that lacks its value, and an option that does not
    // exist.
    for (const QStringList& Bad : {QStringList{QStringLiteral("--interface")},
                                   QStringList{QStringLiteral("--frobnicate")}}) {
        TResidentRun Run(Base + Bad, ConfigHome());
        EXPECT_EQ(Run.Finish(), 2) << Bad.join(QLatin1Char(' ')).toStdString();
        // The message has to name the option at fault, which is the last word of the bad part, and
        // not just say that something is wrong.
        EXPECT_TRUE(Run.Errors().contains(QLatin1String("tallbex: ")) &&
                    Run.Errors().contains(Bad.last()))
            << Run.Errors().toStdString();
    }
}

// The arguments are listed here and not taken from Arguments(), because that list holds --headless
// and the program would then have no reason to try a display.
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
    // Said at the first tick, once SIGTERM ends the program in order.
    EXPECT_TRUE(Run.WaitFor(QStringLiteral("recording usage in"))) << Run.Errors().toStdString();
    EXPECT_EQ(Run.Finish(true), 0) << Run.Errors().toStdString();
}

// The process of Program whose environment holds Marker, or 0.
pid_t FindProcess(const QString& Program, const QByteArray& Marker)
{
    // Processes appear in /proc as folders named by their number. Other folders, such as "sys",
    // fail the conversion below and are skipped.
    const QStringList Pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& Pid : Pids) {
        bool Number = false;
        const pid_t Id = Pid.toInt(&Number);
        // The exe link of another user's process cannot be read without privileges; its target
        // then does not equal Program and the process is passed over.
        if (!Number ||
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(Pid)).symLinkTarget() != Program)
            continue;
        // environ holds the environment the process was started with. With a path inside the
        // test's own folder as Marker, a tallbex that the user has running is not mistaken for the
        // one under test.
        QFile Environ(QStringLiteral("/proc/%1/environ").arg(Pid));
        if (Environ.open(QIODevice::ReadOnly) && Environ.readAll().contains(Marker))
            return Id;
    }
    return 0;
}

// A monitor without windows runs as tallbex-headless, in the same process,
// and carries none of the window libraries.
TEST_F(ResidentProgramTest, WithoutWindowsNoWindowLibraryIsLoaded)
{
    TResidentRun Run(Arguments(), ConfigHome());
    ASSERT_TRUE(Run.WaitFor(QStringLiteral("recording usage in"))) << Run.Errors().toStdString();
    const QString Proc = QStringLiteral("/proc/%1/").arg(Run.ProcessId());
    EXPECT_EQ(QFileInfo(Proc + QStringLiteral("exe")).symLinkTarget(), HeadlessProgram());
    QFile Maps(Proc + QStringLiteral("maps"));
    ASSERT_TRUE(Maps.open(QIODevice::ReadOnly));
    const QByteArray Mapped = Maps.readAll();
    for (const char* Library : {"libQt6Gui", "libQt6Widgets", "libGL", "libEGL", "libX11", "libxcb"})
        EXPECT_FALSE(Mapped.contains(Library)) << Library;
    EXPECT_EQ(Run.Finish(true), 0) << Run.Errors().toStdString();
}

TEST_F(ResidentProgramTest, TheAutostartEntryStartsTheMonitorAtLogon)
{
    const QString Gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (Gio.isEmpty())
        GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
    // The entry is written by the program's own function and started the way
    // a desktop starts autostart entries at logon.
    const QString Data = Dir.filePath(QStringLiteral("data"));
    const QString Runtime = Dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(Runtime));
    ASSERT_TRUE(QFile::setPermissions(Runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    {
        TEnvGuard ConfigHomeGuard("XDG_CONFIG_HOME", ConfigHome());
        SetAutoRunEnabled(true, ResidentProgram());
    }
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome());
    Environment.insert(QStringLiteral("XDG_DATA_HOME"), Data);
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime);
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        Environment.remove(QString::fromLatin1(Name));
    const QString Log = Dir.filePath(QStringLiteral("monitor.log"));
    QProcess Launch;
    Launch.setProcessEnvironment(Environment);
    Launch.setStandardOutputFile(QProcess::nullDevice());
    Launch.setStandardErrorFile(Log); // the monitor inherits it
    QElapsedTimer Since;
    Since.start();
    Launch.start(Gio, {QStringLiteral("launch"),
                       ConfigHome() + QStringLiteral("/autostart/tallbex.desktop")});
    ASSERT_TRUE(Launch.waitForFinished(30000));
    ASSERT_EQ(Launch.exitCode(), 0) << "gio could not start the entry";

    const auto Said = [&Log] {
        QFile File(Log);
        return File.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(File.readAll()) : QString();
    };
    const auto WaitFor = [&Said](const QString& Text) {
        for (QDeadlineTimer Deadline(40000); !Deadline.hasExpired(); QThread::msleep(50))
            if (Said().contains(Text))
                return true;
        return false;
    };
    EXPECT_TRUE(WaitFor(QStringLiteral("started at logon; waiting 10 s"))) << Said().toStdString();
    ASSERT_TRUE(WaitFor(QStringLiteral("recording usage in ") + Data +
                        QStringLiteral("/Orvandel/Tallbex/Tallbex.db")))
        << Said().toStdString();
    EXPECT_GE(Since.elapsed(), 10000) << "the monitor did not wait for the session to settle";

    // Without a display the program hands over to the one without windows.
    const pid_t Monitor = FindProcess(HeadlessProgram(), Data.toLocal8Bit());
    ASSERT_NE(Monitor, 0);
    ASSERT_EQ(::kill(Monitor, SIGTERM), 0);
    EXPECT_TRUE(WaitFor(QStringLiteral("tallbex: ending (SIGTERM)"))) << Said().toStdString();
    for (QDeadlineTimer Deadline(10000); !Deadline.hasExpired() && ::kill(Monitor, 0) == 0;)
        QThread::msleep(50);
}

// Choices stored on that this system cannot carry out are said, once each,
// and the program runs on.
TEST_F(ResidentProgramTest, ChoicesStoredOnThatCannotWorkAreSaidOnce)
{
    Sqlite3(Dir.filePath(QStringLiteral("Tallbex.db")),
            QStringLiteral("CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM TEXT "
                           "NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); INSERT "
                           "INTO config VALUES ('Main', 'UserLanguage', 'English'), "
                           "('Notifications', 'EnableNotifications', '1'), ('Notifications', "
                           "'EnableDropDialup', '1'), ('AutoUpdate', 'AutoCheckEnabled', '1');"));
    // A system bus that is not there, whatever this machine has.
    const QString Bus = QStringLiteral("unix:path=") + Dir.filePath(QStringLiteral("no_bus_here"));
    TEnvGuard BusVariable("DBUS_SYSTEM_BUS_ADDRESS", Bus);
    TResidentRun Run(Arguments(), ConfigHome());
    const QString HangUp = QStringLiteral("; the traffic notification's hang-up is skipped\n");
    const QString NoBus = QStringLiteral("tallbex: The system bus (%1) cannot be reached: ").arg(Bus);
    const QString Update = QStringLiteral(
        "tallbex: checking for updates automatically is on, but no address to check is set "
        "(AutoUpdate/VersionFileURL); nothing is checked\n");
    EXPECT_TRUE(Run.WaitFor(HangUp)) << Run.Errors().toStdString();
    EXPECT_TRUE(Run.WaitFor(Update)) << Run.Errors().toStdString();
    EXPECT_EQ(Run.Finish(true), 0);
    EXPECT_EQ(Run.Errors().count(HangUp), 1) << Run.Errors().toStdString();
    EXPECT_EQ(Run.Errors().count(NoBus), 1) << Run.Errors().toStdString();
    EXPECT_EQ(Run.Errors().count(Update), 1) << Run.Errors().toStdString();
}

// Leaving out LAN traffic is the packet filter's. With the helper counting
// per application, the programs' bytes since the start reach the application
// table by the end; without one the writing instance says why and switches
// the setting off.
TEST_F(ResidentProgramTest, LeavingOutLANTrafficRecordsTheProgramsOrIsSwitchedOff)
{
    struct TCase
    {
        const char* Name;
        bool HelperRuns;
        const char* Said;      // nullptr: nothing in particular
        QString Rows;          // the application table at the end
        const char* IgnoreLAN; // as stored at the end
    };
    const QString User = LoggedOnUserName();
    const std::vector<TCase> Cases = {
        {"the helper counts", true, nullptr, User + QStringLiteral("|/usr/bin/curl|1234|56"), "1"},
        {"no helper", false,
         "tallbex: Driver operation error: the helper tallbex-helper is not running", QString(),
         "0"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A helper that is installed is waited for: its absence cannot be shown quickly.
        if (!Case.HelperRuns && QFileInfo::exists(QStringLiteral("/etc/systemd/system/"
                                                                 "tallbex-helper.service")))
            continue;
        QTemporaryDir Folder;
        ASSERT_TRUE(Folder.isValid());
        const QString File = Folder.filePath(QStringLiteral("Tallbex.db"));
        Sqlite3(File, QStringLiteral("CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT NOT "
                                     "NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                                     "INSERT INTO config VALUES ('Main', 'UserLanguage', "
                                     "'English'), ('Main', 'IgnoreLAN', '1');"));
        const QString Socket = Folder.filePath(QStringLiteral("helper.sock"));
        std::unique_ptr<TFakeHelper> Helper;
        if (Case.HelperRuns)
            Helper = std::make_unique<TFakeHelper>(Socket);
        TEnvGuard SocketGuard("TALLBEX_HELPER_SOCKET", Socket);
        TResidentRun Run({QStringLiteral("--headless"), QStringLiteral("--db-dir"), Folder.path(),
                          QStringLiteral("--interface"), QString::fromLatin1(Interface)},
                         ConfigHome());
        if (Case.Said) {
            EXPECT_TRUE(Run.WaitFor(QString::fromUtf8(Case.Said))) << Run.Errors().toStdString();
        }
        ASSERT_TRUE(Run.WaitFor(QStringLiteral("recording usage in")))
            << Run.Errors().toStdString();
        // What the programs count from now on is theirs.
        if (Helper)
            Helper->With([](TFakeHelper::TData& D) {
                D.Apps = {{static_cast<std::uint32_t>(getuid()), "/usr/bin/curl", 1234, 56},
                          {static_cast<std::uint32_t>(getuid()) + 1, "/usr/bin/wget", 7, 7}};
            });
        ASSERT_EQ(Run.Finish(true), 0) << Run.Errors().toStdString();
        EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT USER_NAME, IMAGE_NAME, DATA_IN, DATA_OUT "
                                               "FROM application")),
                  Case.Rows);
        EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT VALUE FROM config WHERE SECTION = 'Main' "
                                               "AND PARAM = 'IgnoreLAN'")),
                  QString::fromUtf8(Case.IgnoreLAN));
    }
}

// The settings as another program or a damaged file may leave them: a
// language name with a title-setting sequence, a NUL and a megabyte of text.
void StoreHostileLanguage(const QString& DBFile)
{
    // char() spells the control codes, which keeps the SQL itself printable: 27 and 7 open and
    // close the title sequence, and 155 is the one-character form of ESC [. hex() turns 500000
    // zero bytes into a million digits 0, which replace() makes into x.
    Sqlite3(DBFile, QStringLiteral(
                        "CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM TEXT NOT "
                        "NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); INSERT OR "
                        "REPLACE INTO config VALUES('Main', 'UserLanguage', char(27) || "
                        "']2;PWNED' || char(7) || 'Klingon' || char(0) || char(155) || '2J' || "
                        "replace(hex(zeroblob(500000)), '0', 'x'));"));
}

// Every line on standard error is text: no control but the line feed, and
// none longer than the cut.
TEST_F(ResidentProgramTest, MessagesCarryNoControlsAndNoEndlessLines)
{
    StoreHostileLanguage(Dir.filePath(QStringLiteral("Tallbex.db")));
    QStringList Args = Arguments();
    // Takes the place of the interface name, so the same kind of sequences also arrive through the
    // command line and not just through the database.
    Args.last() = QStringLiteral("tbx\x1b[2J\x1b]2;PWNED\anone");
    TResidentRun Run(Args, ConfigHome());
    ASSERT_TRUE(Run.WaitFor(QStringLiteral("is not available; using English")))
        << Run.Errors().left(3000).toStdString();
    // The controls are dropped and the printable rest stays: ESC [2J ESC ]2;PWNED BEL none becomes
    // [2J]2;PWNEDnone.
    ASSERT_TRUE(Run.WaitFor(QStringLiteral("no interface or group is named tbx[2J]2;PWNEDnone")))
        << Run.Errors().left(3000).toStdString();
    // By then the messages of the start have been said, so the loop below checks all of them and
    // not just the first few.
    ASSERT_TRUE(Run.WaitFor(QStringLiteral("recording usage in")));
    EXPECT_EQ(Run.Finish(true), 0);
    const QString Errors = Run.Errors();
    EXPECT_TRUE(Errors.contains(QStringLiteral("\"]2;PWNEDKlingon2Jxxx")))
        << Errors.left(300).toStdString();
    for (const QString& Line : Errors.split(u'\n')) {
        // The stored name alone is over a million characters long, so a line within this bound
        // shows that it was cut. The failure text is shortened as well, to keep a broken run
        // readable.
        EXPECT_LE(Line.size(), 2100) << Line.left(100).toStdString();
        // Excludes the codes below the space, which takes in the tab, and those from 0x7F to 0x9F.
        // The upper group matters because a terminal may take 0x9B alone for ESC [.
        for (const QChar C : Line)
            ASSERT_TRUE(C >= u' ' && (C < u'\x7f' || C > u'\x9f')) << Line.left(100).toStdString();
    }
}

// On a terminal (tmux, a terminal emulator of its own) the live line and the
// messages are shown as they read: the window title stays the terminal's.
TEST_F(ResidentProgramTest, OnATerminalNothingIsObeyed)
{
    const QString Tmux = QStandardPaths::findExecutable(QStringLiteral("tmux"));
    if (Tmux.isEmpty())
        GTEST_SKIP() << "tmux is not installed; it plays the terminal";
    StoreHostileLanguage(Dir.filePath(QStringLiteral("Tallbex.db")));
    // A socket in the test's folder gives a tmux server of its own, and /dev/null as configuration
    // keeps the user's tmux settings and sessions out of it.
    const QString Socket = Dir.filePath(QStringLiteral("tmux.sock"));
    const auto Tmux_ = [&](const QStringList& Words) {
        QProcess Process;
        Process.start(Tmux, QStringList{QStringLiteral("-S"), Socket, QStringLiteral("-f"),
                                        QStringLiteral("/dev/null")} +
                                Words);
        EXPECT_TRUE(Process.waitForFinished(10000));
        return QString::fromUtf8(Process.readAllStandardOutput());
    };
    // Ends the tmux server, and with it the program in its pane, however the test is left. It is
    // declared after Tmux_ and Socket because its destructor still uses both.
    struct TServer
    {
        std::function<void()> End;
        ~TServer() { End(); }
    } Server{[&] { Tmux_({QStringLiteral("kill-server")}); }};
    QStringList Args = Arguments();
    Args.last() = QStringLiteral("tbx\x1b]2;PWNED\anone");
    // More than one word: tmux starts the program itself, without a shell.
    Tmux_(QStringList{QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"),
                      QStringLiteral("200"), QStringLiteral("-y"), QStringLiteral("50"),
                      QStringLiteral("-e"), QStringLiteral("XDG_CONFIG_HOME=") + ConfigHome(),
                      ResidentProgram()} +
          Args);
    // Until the messages and the live line are on the screen.
    QString Screen;
    for (QDeadlineTimer Deadline(20000); !Deadline.hasExpired(); QThread::msleep(50)) {
        // -p prints the pane's text and -J joins wrapped lines, so a message that ran over the
        // edge of the screen is still found in one piece.
        Screen =
            Tmux_({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-J")});
        // Both texts must be in the same capture, because the checks below look at this one
        // picture of the screen.
        if (Screen.contains(QStringLiteral("using English")) &&
            Screen.contains(QStringLiteral("Daily traffic")))
            break;
    }
    EXPECT_TRUE(Screen.contains(QStringLiteral("]2;PWNEDKlingon"))) << Screen.toStdString();
    EXPECT_TRUE(Screen.contains(QStringLiteral("Daily traffic"))) << Screen.toStdString();
    EXPECT_TRUE(Screen.contains(QStringLiteral("tbx]2;PWNEDnone"))) << Screen.toStdString();
    // tmux takes a title sequence from a pane as its pane_title. Had a single one got through, the
    // word would be here instead of in the text on the screen.
    EXPECT_FALSE(
        Tmux_({QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pane_title}")})
            .contains(QStringLiteral("PWNED")));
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
        // This run creates the database in the current layout. The block ends it before the
        // sqlite3 tool changes the file.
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
    // The names in their order show that the table came back in the current form, with HOUR, and
    // not in the first layout.
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT group_concat(name, ' ') FROM "
                                           "pragma_table_info('usage')")),
              QStringLiteral("USER_NAME DAY HOUR DATA_IN DATA_OUT DIALUP_DURATION"));

    // SQL is what is done to the healthy file, and Said is a part of the refusal expected for it.
    // The cases share one file and run in order, so a new case starts from what the last one left.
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
        // A dump does not contain user_version, so the version is read on its own; together they
        // show whether the run changed the file.
        const QString Dump = Sqlite3(File, QStringLiteral(".dump"));
        const QString Version = Sqlite3(File, QStringLiteral("PRAGMA user_version"));
        TResidentRun Run(Arguments(), ConfigHome());
        // The program has to end by itself here, so Finish sends no signal. A program that kept
        // running would give -1 after ten seconds.
        EXPECT_EQ(Run.Finish(), 1) << Run.Errors().toStdString();
        EXPECT_TRUE(Run.Errors().contains(QLatin1String(Case.Said))) << Run.Errors().toStdString();
        EXPECT_EQ(Sqlite3(File, QStringLiteral(".dump")), Dump);
        EXPECT_EQ(Sqlite3(File, QStringLiteral("PRAGMA user_version")), Version);
        // Sets the version back from 99, or the second case would be refused for its version and
        // never get as far as the columns of its table.
        Sqlite3(File, QStringLiteral("PRAGMA user_version = 5"));
    }
}

} // namespace
