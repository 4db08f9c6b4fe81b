// tallbex -install and -uninstall where they must refuse: run by a user other
// than root, and run by root on a machine where systemd is not the service
// manager. Neither may change anything.

#include "TestUtil.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct TRun
{
    int Code = -1;
    QString Out;
    QString Err;
};

// Runs Program with Args in the usual environment less the sudo hints; Code
// -1 when it did not end by itself. The display it is given has no server,
// as a user's display may be out of root's reach under sudo: a one-shot
// action must not try it.
TRun RunProgram(const QString& Program, const QStringList& Args)
{
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char* Name : {"WAYLAND_DISPLAY", "SUDO_USER", "PKEXEC_UID"})
        Environment.remove(QString::fromLatin1(Name));
    Environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":231"));
    QProcess Process;
    Process.setProcessEnvironment(Environment);
    Process.start(Program, Args);
    TRun Run;
    if (Process.waitForFinished(60000) && Process.exitStatus() == QProcess::NormalExit)
        Run.Code = Process.exitCode();
    Run.Out = QString::fromLocal8Bit(Process.readAllStandardOutput());
    Run.Err = QString::fromLocal8Bit(Process.readAllStandardError());
    return Run;
}

QString Tallbex()
{
    return BuiltProgram(QStringLiteral("tallbex"));
}

const char* const UnitFile = "/etc/systemd/system/tallbex-helper.service";

TEST(HelperInstallProgramTest, AUserOtherThanRootIsToldToUseSudo)
{
    ASSERT_TRUE(QFile::exists(Tallbex())) << Tallbex().toStdString();
    QString Program = Tallbex();
    QStringList Prefix;
    if (::geteuid() == 0) {
        // As nobody, with no groups left from root.
        Program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (Program.isEmpty())
            GTEST_SKIP() << "running as root and setpriv (util-linux) is not installed to "
                            "become another user";
        Prefix = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                  QStringLiteral("--clear-groups"), Tallbex()};
    }
    const struct
    {
        const char* Switch;
        const char* Said;
    } Cases[] = {
        {"-install", "tallbex: installing the capture helper needs root: run it with sudo\n"},
        {"/UNINSTALL", "tallbex: removing the capture helper needs root: run it with sudo\n"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Switch);
        const TRun Run = RunProgram(Program, Prefix + QStringList{QLatin1String(Case.Switch)});
        EXPECT_EQ(Run.Code, 1) << Run.Err.toStdString();
        EXPECT_EQ(Run.Err, QString::fromLatin1(Case.Said));
        EXPECT_EQ(Run.Out, QString());
    }
}

TEST(HelperInstallProgramTest, WithoutSystemdRootIsToldToStartTheHelperByHand)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "this test runs as root only";
    if (QFile::exists(QStringLiteral("/run/systemd/system")))
        GTEST_SKIP() << "systemd runs on this machine: the program would install the helper";
    ASSERT_FALSE(QFile::exists(QLatin1String(UnitFile)));
    const bool GroupBefore = ::getgrnam("tallbex") != nullptr;
    for (const char* Switch : {"-install", "-uninstall"}) {
        SCOPED_TRACE(Switch);
        const TRun Run = RunProgram(Tallbex(), {QLatin1String(Switch)});
        EXPECT_EQ(Run.Code, 1) << Run.Err.toStdString();
        EXPECT_EQ(Run.Err,
                  QString::fromLatin1("tallbex: systemd is not running on this machine; start "
                                      "tallbex-helper by hand as root\n"));
        EXPECT_EQ(Run.Out, QString());
    }
    EXPECT_FALSE(QFile::exists(QLatin1String(UnitFile)));
    EXPECT_EQ(::getgrnam("tallbex") != nullptr, GroupBefore);
}

} // namespace
