/*
 * Exercises the autostart desktop entry with real files in a temporary folder. The fixture points
 * XDG_CONFIG_HOME and XDG_CONFIG_DIRS into that folder before each test, so the entries of whoever
 * runs the tests stay out of it. The tests then switch the entry on or off, or write one by hand,
 * and check both the file's text and what IsAutoRunEnabled makes of it. One test has gio launch a
 * script through the entry, and the last compares the quoting of the program path alone, without
 * the fixture.
 */
#include "platform/AutoRun.h"

#include "EventLoop.h"
#include "TestUtil.h"
#include "core/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

class AutoRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // Only named here, not created: enabling has to make this folder and autostart below it,
        // and a test can put a plain file in its place.
        FConfigHome.Set(FDir.path() + QStringLiteral("/config home"));
        // No entry installed for all users unless a test puts one there.
        FConfigDirs.Set(FDir.path() + QStringLiteral("/xdg"));
    }

    static void WriteFile(const QString& Name, const QByteArray& Content)
    {
        // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Name).path()));
        QFile File(Name);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Content);
    }

    // A missing file reads as empty text, so a test can poll for a file that another process has
    // yet to write.
    static QString ReadFile(const QString& Name)
    {
        QFile File(Name);
        return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
    }

    // Declared before the guards and so destroyed after them: the folder exists as long as they
    // do.
    QTemporaryDir FDir;
    TEnvGuard FConfigHome{"XDG_CONFIG_HOME"};
    TEnvGuard FConfigDirs{"XDG_CONFIG_DIRS"};
};

TEST_F(AutoRunTest, EnableWritesTheEntryAndDisableRemovesIt)
{
    const QString Entry = FDir.path() + QStringLiteral("/config home/autostart/tallbex.desktop");
    EXPECT_EQ(AutoRunFilePath(), Entry);
    EXPECT_FALSE(IsAutoRunEnabled());

    SetAutoRunEnabled(true, QStringLiteral("/opt/Tall bex/tallbex"));
    EXPECT_TRUE(IsAutoRunEnabled());
    // The quotes enclose the path alone, which keeps its blank inside one argument and -auto a
    // separate one.
    EXPECT_EQ(ReadFile(Entry), QStringLiteral("[Desktop Entry]\n"
                                              "Type=Application\n"
                                              "Name=Tallbex\n"
                                              "Exec=\"/opt/Tall bex/tallbex\" -auto\n"
                                              "X-GNOME-Autostart-enabled=true\n"));

    SetAutoRunEnabled(false);
    EXPECT_FALSE(IsAutoRunEnabled());
    // With no entry for all users, disabling deletes the file instead of leaving a hidden one.
    EXPECT_FALSE(QFileInfo::exists(Entry));
    SetAutoRunEnabled(false); // nothing to remove is fine
}

TEST_F(AutoRunTest, GLibStartsTheProgramFromTheEntryWithItsExactPath)
{
    const QString Gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (Gio.isEmpty())
        GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
    // The characters the quoting must protect, in the folder name. Not "%":
    // GLib looks for the program before it undoes "%%", so it cannot load an
    // entry whose program path has one, however it is written.
    const QString Folder = FDir.path() + QStringLiteral("/it's a \"dir\" $HOME `x` \\back");
    const QString Program = Folder + QStringLiteral("/tallbex");
    // The script writes its own path and then each argument, one per line, to a file beside
    // itself.
    WriteFile(Program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"\n");
    ASSERT_TRUE(QFile::setPermissions(Program, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    SetAutoRunEnabled(true, Program);

    QProcess Launch;
    Launch.setProcessChannelMode(QProcess::ForwardedChannels);
    Launch.start(Gio, {QStringLiteral("launch"), AutoRunFilePath()});
    ASSERT_TRUE(Launch.waitForFinished(30000));
    ASSERT_EQ(Launch.exitCode(), 0) << "gio could not read the entry";
    const QString Args = Folder + QStringLiteral("/args");
    EnsureCoreApplication();
    // The end of gio does not mean the script is done, and the shell creates the file before
    // printf fills it, so the test waits for the closing line break.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ReadFile(Args).endsWith(QLatin1Char('\n')); }));
    EXPECT_EQ(ReadFile(Args), Program + QStringLiteral("\n-auto\n"));
}

TEST_F(AutoRunTest, AnEntrySwitchedOffByADesktopToolCountsAsDisabled)
{
    struct TCase
    {
        const char* Content;
        bool Enabled;
    };
    // Either key alone switches an entry off, and blanks around the equals sign make no
    // difference.
    const TCase Cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=tallbex\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=tallbex\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=tallbex\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=tallbex\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        // Keys of another group say nothing about the entry.
        {"[Desktop Entry]\nExec=tallbex\n\n[Desktop Action Quit]\nHidden=true\n", true},
        {"# Hidden=true\n[Desktop Entry]\nExec=tallbex\n", true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Content);
        WriteFile(AutoRunFilePath(), Case.Content);
        EXPECT_EQ(IsAutoRunEnabled(), Case.Enabled);
    }
    // Enabling replaces the switched-off entry with ours.
    SetAutoRunEnabled(true, QStringLiteral("/usr/bin/tallbex"));
    EXPECT_TRUE(IsAutoRunEnabled());
}

TEST_F(AutoRunTest, AnEntryForAllUsersIsOverriddenNotDeleted)
{
    const QString System = FDir.path() + QStringLiteral("/xdg/autostart/tallbex.desktop");
    WriteFile(System, "[Desktop Entry]\nType=Application\nExec=tallbex --auto\n");
    EXPECT_TRUE(IsAutoRunEnabled());
    SetAutoRunEnabled(false);
    EXPECT_FALSE(IsAutoRunEnabled());
    EXPECT_TRUE(QFileInfo::exists(System));
    // The user's entry hides the one for all users. The leading line break in the search makes
    // sure the key starts its line.
    EXPECT_TRUE(ReadFile(AutoRunFilePath()).contains(QLatin1String("\nHidden=true\n")));
    SetAutoRunEnabled(true, QStringLiteral("/usr/bin/tallbex"));
    EXPECT_TRUE(IsAutoRunEnabled());
}

TEST_F(AutoRunTest, AFailedWriteRaisesAndLeavesNoEntry)
{
    // A file where the configuration folder should be: nothing can be created
    // below it, whoever runs the test.
    WriteFile(FDir.path() + QStringLiteral("/config home"), "not a folder");
    EXPECT_THROW(SetAutoRunEnabled(true, QStringLiteral("/usr/bin/tallbex")), Exception);
    EXPECT_FALSE(IsAutoRunEnabled());
}

TEST(QuoteExecArgumentTest, EscapesBothLayers)
{
    // Quotes, dollars, backticks and backslashes first get a backslash, then each backslash is
    // doubled: a quote ends up behind two backslashes, and a single backslash becomes four. A
    // percent sign is doubled, and a line break becomes one backslash and an n.
    const std::pair<QString, QString> Cases[] = {
        {QStringLiteral("/usr/bin/tallbex"), QStringLiteral("\"/usr/bin/tallbex\"")},
        {QStringLiteral("/a b/c"), QStringLiteral("\"/a b/c\"")},
        {QStringLiteral("/a\"b"), QStringLiteral("\"/a\\\\\"b\"")},
        {QStringLiteral("/$x`y`"), QStringLiteral("\"/\\\\$x\\\\`y\\\\`\"")},
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
        {QStringLiteral("/100%"), QStringLiteral("\"/100%%\"")},
        {QStringLiteral("/a\nb"), QStringLiteral("\"/a\\nb\"")},
    };
    for (const auto& [Argument, Expected] : Cases)
        EXPECT_EQ(QuoteExecArgument(Argument), Expected) << qPrintable(Argument);
}

} // namespace
