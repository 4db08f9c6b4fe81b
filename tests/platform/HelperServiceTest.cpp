// The capture helper's system unit: its text, systemd's own check of it, and
// the install and removal against stand-in tools that write down how they
// were called.

#include "TestUtil.h"

#include "core/Exceptions.h"
#include "platform/HelperService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QString ReadText(const QString& FileName)
{
    QFile File(FileName);
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

// An ASSERT ends only this function, so the caller runs on after a failure, though the test is
// marked as failed.
void WriteProgram(const QString& FileName, const QString& Text)
{
    QFile File(FileName);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    File.write(Text.toUtf8());
    // The file must be closed before it is used as a program, because Linux refuses to execute a
    // file that is still open for writing.
    File.close();
    // Mode 0755, set outright so that the umask of the test run has no say. Group and others get
    // no write bit, which keeps the helper acceptable to the install's check on who could replace
    // it.
    ASSERT_TRUE(File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther));
}

// The sample path holds a blank and a percent sign, the two characters that need care in
// ExecStart: 100% has to come out as 100%% or systemd would read the sign as the start of a
// specifier.
TEST(HelperUnitTest, NamesTheHelperAndCarriesTheHardening)
{
    const QString Text = HelperUnitText(QStringLiteral("/opt/tall bex/100%/tallbex-helper"));
    // Quoted for the blank, the specifier sign doubled.
    EXPECT_TRUE(
        Text.contains(QStringLiteral("\nExecStart=\"/opt/tall bex/100%%/tallbex-helper\"\n")))
        << Text.toStdString();
    EXPECT_FALSE(Text.contains(QStringLiteral("@HELPER@")))
        << "the placeholder was left: " << Text.toStdString();
    // Each setting is sought with a line break on both sides, so only a whole line counts:
    // UMask=00220 would not pass for UMask=0022. SystemCallFilter is listed twice because both
    // lines must be there; systemd adds the second to the first.
    for (const char* Line : {"Type=simple",
                             "Restart=on-failure",
                             "RuntimeDirectory=tallbex",
                             "RuntimeDirectoryMode=0755",
                             "UMask=0022",
                             "CapabilityBoundingSet=CAP_NET_RAW CAP_BPF CAP_PERFMON "
                             "CAP_NET_ADMIN CAP_SYS_PTRACE",
                             "RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_PACKET",
                             "IPAddressDeny=any",
                             "NoNewPrivileges=yes",
                             "ProtectSystem=strict",
                             "ProtectHome=yes",
                             "PrivateTmp=yes",
                             "PrivateDevices=yes",
                             "DevicePolicy=closed",
                             "ProtectKernelTunables=yes",
                             "ProtectKernelModules=yes",
                             "ProtectKernelLogs=yes",
                             "ProtectControlGroups=yes",
                             "ProtectClock=yes",
                             "ProtectHostname=yes",
                             "ProtectProc=default",
                             "RestrictNamespaces=yes",
                             "RestrictRealtime=yes",
                             "RestrictSUIDSGID=yes",
                             "LockPersonality=yes",
                             "MemoryDenyWriteExecute=yes",
                             "SystemCallArchitectures=native",
                             "SystemCallFilter=@system-service",
                             "SystemCallFilter=bpf",
                             "WantedBy=multi-user.target"})
        EXPECT_TRUE(Text.contains(u'\n' + QLatin1String(Line) + u'\n')) << Line;
    // Root needs no ambient set, and nothing but capture's and the eBPF
    // programs' capabilities is granted.
    EXPECT_FALSE(Text.contains(QStringLiteral("AmbientCapabilities")));
    // The search above would not notice a second CapabilityBoundingSet line, and systemd merges
    // repeated ones into a wider set. Collecting all such lines and comparing the whole list makes
    // an extra line fail.
    QStringList Bounding;
    for (const QString& Line : Text.split(u'\n'))
        if (Line.startsWith(QLatin1String("CapabilityBoundingSet")))
            Bounding << Line;
    EXPECT_EQ(Bounding, QStringList{QStringLiteral("CapabilityBoundingSet=CAP_NET_RAW CAP_BPF "
                                                   "CAP_PERFMON CAP_NET_ADMIN CAP_SYS_PTRACE")});
}

// HelperUnitText has to throw for a relative path and for the characters that could end or alter
// the quoted ExecStart value.
TEST(HelperUnitTest, RefusesPathsSystemdWouldNotRun)
{
    // The last path shows why a line break matters: written out as it stands, the text behind the
    // break would become an ExecStartPre= setting of its own, run before the helper.
    for (const char* Path :
         {"tallbex-helper", "/opt/a\"b/tallbex-helper", "/opt/a'b/tallbex-helper",
          "/opt/a\\b/tallbex-helper", "/opt/a\nExecStartPre=/bin/sh/tallbex-helper"}) {
        SCOPED_TRACE(Path);
        EXPECT_THROW(HelperUnitText(QString::fromUtf8(Path)), Exception);
    }
}

// systemd's own reading of the unit, offline: no unknown key, a valid
// setting everywhere, and the program found through the quoted path.
TEST(HelperUnitTest, SystemdAcceptsTheUnit)
{
    const QString Analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (Analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // Writes the unit under the same name each time, replacing the one before, and has
    // systemd-analyze judge it. Said receives everything the tool printed, and the result is true
    // for a normal exit with code 0.
    const auto Verify = [&](const QString& UnitText, QString& Said) {
        const QString Unit = Dir.filePath(QStringLiteral("tallbex-helper.service"));
        QFile File(Unit);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(UnitText.toUtf8());
        // Closing flushes the buffered text, so the other process reads the complete unit.
        File.close();
        QProcess Process;
        // Set before the start, so that complaints on standard error land in Said together with
        // the ordinary output.
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(Analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), Unit});
        EXPECT_TRUE(Process.waitForFinished(60000));
        Said = QString::fromLocal8Bit(Process.readAll());
        return Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0;
    };
    // A trivial unit is tried first. If even that one is turned down, the cause is the environment
    // and not the helper's unit, so the test is skipped instead of failed.
    QString Said;
    if (!Verify(QStringLiteral("[Service]\nExecStart=/bin/true\n"), Said))
        GTEST_SKIP() << "systemd-analyze verify does not work here: " << Said.toStdString();

    // The folder really exists with a blank and a single percent sign in its name, so the program
    // is found only when systemd undoes both the quoting and the doubled sign.
    const QString Folder = Dir.filePath(QStringLiteral("a folder 100%"));
    ASSERT_TRUE(QDir().mkpath(Folder));
    const QString Helper = Folder + QStringLiteral("/tallbex-helper");
    WriteProgram(Helper, QStringLiteral("#!/bin/sh\nexit 0\n"));
    EXPECT_TRUE(Verify(HelperUnitText(Helper), Said)) << Said.toStdString();
    // The exit code alone is not enough here: any output, even a mere warning, fails the test.
    EXPECT_EQ(Said, QString());
    // The check would see a wrong path: the program must exist.
    EXPECT_FALSE(Verify(HelperUnitText(Folder + QStringLiteral("/absent")), Said));
    EXPECT_TRUE(Said.contains(QStringLiteral("absent"))) << Said.toStdString();
}

// Install and removal with systemctl, groupadd and gpasswd replaced by
// scripts that write down their arguments, a folder of the test's own for
// the unit and another that stands for systemd's run-time folder.
class HelperServiceTest : public ::testing::Test
{
protected:
    // A skip or a failed ASSERT in here keeps GoogleTest from running the test body, so the tests
    // may take the folders, tools and helper as present.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "installing needs root and this test does not run as root";
        ASSERT_TRUE(Dir.isValid());
        // This folder is only named, not made, so the install has to create it. The run-time
        // folder is made below, because its absence stands for a machine without systemd.
        Places.UnitDir = Dir.filePath(QStringLiteral("units"));
        Places.SystemdRunDir = Dir.filePath(QStringLiteral("run-systemd"));
        Places.ToolDirs = {Dir.filePath(QStringLiteral("tools"))};
        ASSERT_TRUE(QDir().mkpath(Places.SystemdRunDir));
        ASSERT_TRUE(QDir().mkpath(Places.ToolDirs.first()));
        // Each script appends its own name without the folder, then its arguments, to one shared
        // log, so the order of calls across the tools is kept. Once the mark file exists, a call
        // whose first argument is enable is still logged but then fails with exit code 1 and a
        // message on standard error.
        for (const char* Tool : {"systemctl", "groupadd", "gpasswd"})
            WriteProgram(Places.ToolDirs.first() + u'/' + QLatin1String(Tool),
                         QStringLiteral("#!/bin/sh\n"
                                        "echo \"${0##*/} $*\" >> '%1'\n"
                                        "if [ -e '%2' ] && [ \"$1\" = enable ]; then\n"
                                        "  echo 'Failed to enable unit: boom' >&2; exit 1\n"
                                        "fi\n")
                             .arg(Log(), FailMark()));
        Helper = Dir.filePath(QStringLiteral("bin/tallbex-helper"));
        ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("bin"))));
        WriteProgram(Helper, QStringLiteral("#!/bin/sh\nexit 0\n"));
    }
    QString Log() const { return Dir.filePath(QStringLiteral("tools.log")); }
    // Only the existence of this file counts. It is absent until a test creates it.
    QString FailMark() const { return Dir.filePath(QStringLiteral("fail")); }
    QString UnitFile() const { return Places.UnitDir + QStringLiteral("/tallbex-helper.service"); }
    // The calls since the last look.
    QStringList Calls()
    {
        // Skipping empty parts drops the piece behind the last line break, so one logged call
        // gives one entry and no log gives an empty list.
        const QStringList Lines = ReadText(Log()).split(u'\n', Qt::SkipEmptyParts);
        QFile::remove(Log());
        return Lines;
    }

    // Everything the fixture creates lies below this folder and is deleted with it, so no test
    // sees another's files.
    QTemporaryDir Dir;
    THelperServicePlaces Places;
    QString Helper;
};

// Runs one life of the service in order: first install, repeated install, removal, repeated
// removal. Each step builds on the state the one before left behind.
TEST_F(HelperServiceTest, InstallsOnceRemovesAndKeepsTheGroup)
{
    // Plays a start through sudo by the user nobody. PKEXEC_UID is cleared so that the variables
    // of the real session cannot name somebody else.
    TEnvGuard SudoUser("SUDO_USER", QStringLiteral("nobody"));
    TEnvGuard PkexecUid("PKEXEC_UID");
    PkexecUid.Unset();
    // What this machine's group database already holds decides the first calls.
    const group* Existing = ::getgrnam(HelperGroupName);
    // getgrnam returns storage that a later lookup may overwrite, so both answers are taken before
    // the install runs.
    const bool GroupThere = Existing != nullptr;
    bool NobodyIn = false;
    // The member list ends with a null pointer. Without the group, Member starts as null and the
    // loop does not run.
    for (char** Member = Existing ? Existing->gr_mem : nullptr; Member && *Member; ++Member)
        NobodyIn = NobodyIn || QLatin1String(*Member) == QLatin1String("nobody");

    // With this mask a plainly created file would lose its group and other bits, 0644 becoming
    // 0600. The mode check below thus proves that the install sets the mode itself.
    const mode_t Umask = ::umask(077);
    QString Outcome;
    EXPECT_NO_THROW(Outcome = InstallHelperService(Helper, Places));
    ::umask(Umask);
    // On a machine without the group four calls are expected, and two where nobody is already a
    // member. The reload has to precede the enabling, so that systemd knows the new unit.
    QStringList Expected;
    if (!GroupThere)
        Expected << QStringLiteral("groupadd --system tallbex");
    if (!NobodyIn)
        Expected << QStringLiteral("gpasswd -a nobody tallbex");
    Expected << QStringLiteral("systemctl daemon-reload")
             << QStringLiteral("systemctl enable --now tallbex-helper.service");
    EXPECT_EQ(Calls(), Expected);
    EXPECT_EQ(ReadText(UnitFile()), HelperUnitText(Helper));
    struct stat Status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(UnitFile()).constData(), &Status), 0);
    // The mask removes the file type but keeps the set-id and sticky bits: 0100644 becomes 0644,
    // and a stray special bit would show.
    EXPECT_EQ(Status.st_mode & 07777, 0644u);
    if (!NobodyIn) {
        EXPECT_TRUE(Outcome.contains(
            QStringLiteral("Added nobody to the group tallbex, whose members may change the "
                           "capture settings; nobody must log in again for it to take effect.")))
            << Outcome.toStdString();
    }
    EXPECT_TRUE(Outcome.contains(QStringLiteral("Wrote ") + UnitFile())) << Outcome.toStdString();

    // Again with the same unit: nothing to reload, only the enabling.
    TEnvGuard NoSudo("SUDO_USER");
    // Now neither variable names a user, so no gpasswd call may appear, whether or not nobody is a
    // member.
    NoSudo.Unset();
    EXPECT_NO_THROW(Outcome = InstallHelperService(Helper, Places));
    // (The stand-in groupadd made no group, so it is asked again.)
    Expected = QStringList{QStringLiteral("systemctl enable --now tallbex-helper.service")};
    if (!GroupThere)
        Expected.prepend(QStringLiteral("groupadd --system tallbex"));
    EXPECT_EQ(Calls(), Expected);
    EXPECT_TRUE(Outcome.contains(QStringLiteral("No user was added to the group tallbex")))
        << Outcome.toStdString();

    // The service is disabled first and systemd reloads afterwards.
    EXPECT_NO_THROW(Outcome = UninstallHelperService(Places));
    EXPECT_EQ(Calls(),
              (QStringList{QStringLiteral("systemctl disable --now tallbex-helper.service"),
                           QStringLiteral("systemctl daemon-reload")}));
    EXPECT_FALSE(QFile::exists(UnitFile()));
    EXPECT_TRUE(Outcome.contains(QStringLiteral("The group tallbex is kept")))
        << Outcome.toStdString();

    // Removing what is not there is reported, not thrown, and no tool is called.
    EXPECT_NO_THROW(Outcome = UninstallHelperService(Places));
    EXPECT_EQ(Calls(), QStringList());
    EXPECT_TRUE(Outcome.contains(QStringLiteral("is not installed"))) << Outcome.toStdString();
}

// Each refusal names its reason, and none of them changes anything.
TEST_F(HelperServiceTest, RefusalsSayWhyAndChangeNothing)
{
    TEnvGuard SudoUser("SUDO_USER");
    SudoUser.Unset();
    TEnvGuard PkexecUid("PKEXEC_UID");
    PkexecUid.Unset();
    // Runs Act and wants an Exception whose message contains Reason. A return without one is
    // recorded as a failure and the test goes on, so one run shows every refusal that is missing.
    const auto Refused = [&](const std::function<void()>& Act, const QString& Reason) {
        try {
            Act();
            ADD_FAILURE() << "not refused; expected " << Reason.toStdString();
        } catch (const Exception& E) {
            EXPECT_TRUE(E.Message().contains(Reason)) << E.Message().toStdString();
        }
    };
    // Only the run-time folder differs from the working places, so nothing else can be the cause
    // of the refusal.
    THelperServicePlaces NoSystemd = Places;
    NoSystemd.SystemdRunDir = Dir.filePath(QStringLiteral("absent"));
    Refused([&] { InstallHelperService(Helper, NoSystemd); },
            QStringLiteral("systemd is not running on this machine; start tallbex-helper by "
                           "hand as root"));
    Refused([&] { UninstallHelperService(NoSystemd); },
            QStringLiteral("systemd is not running on this machine"));
    Refused([&] { InstallHelperService(Dir.filePath(QStringLiteral("bin/absent")), Places); },
            QStringLiteral("is missing; it belongs beside tallbex"));
    // A helper another user could replace would run as root at every start.
    ASSERT_TRUE(QFile::setPermissions(Dir.filePath(QStringLiteral("bin")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                          QFileDevice::WriteGroup | QFileDevice::ExeGroup));
    // The helper file itself is still 0755; it is the group's write bit on its folder that lets
    // another user swap the file. The message must name that folder.
    Refused([&] { InstallHelperService(Helper, Places); },
            QStringLiteral("could be replaced by a user other than root (") +
                Dir.filePath(QStringLiteral("bin")));
    // Checked before the last case, which gets past the refusals and does call the tools.
    EXPECT_EQ(Calls(), QStringList());
    EXPECT_FALSE(QFile::exists(UnitFile()));

    // A tool's failure comes back with its own words.
    ASSERT_TRUE(QFile::setPermissions(Dir.filePath(QStringLiteral("bin")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
    // An empty file will do, as the scripts only test that it exists. The folder's mode was put
    // right first, or the install would stop at that refusal and never reach systemctl.
    WriteProgram(FailMark(), QString());
    Refused([&] { InstallHelperService(Helper, Places); },
            QStringLiteral("systemctl enable --now tallbex-helper.service failed (exit code 1): "
                           "Failed to enable unit: boom"));
}

} // namespace
