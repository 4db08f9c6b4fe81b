/*
 * Checks the three steps of a traffic notification: splitting the configured command line,
 * composing the text from the options, and starting the program with that text in its environment.
 * The text depends on the global OptionValues, so its test sets each option it needs first. The
 * launch test writes a small shell script that records what it received, then compares that record
 * with what was passed in.
 */
#include "TestUtil.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "quota/Notifications.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

TEST(NotificationsTest, CommandLineSplitsAtTheFirstBlankOutsideQuotes)
{
    const struct
    {
        const char* Line;
        const char* Program;
        const char* Parameters;
    } Cases[] = {
        {R"("/opt/my tools/alert" -a)", R"("/opt/my tools/alert")", "-a"},
        {"/opt/my tools/alert -a", "/opt/my", "tools/alert -a"},
        {"/usr/bin/alert", "/usr/bin/alert", ""},
        {R"(alert "a b" c)", "alert", R"("a b" c)"},
    };
    // Quotes stay in both parts, so the pieces can still be told apart later. An unquoted path
    // with a blank is cut at that blank.
    for (const auto& C : Cases) {
        QString Program, Parameters;
        SplitCommandLine(QString::fromUtf8(C.Line), Program, Parameters);
        EXPECT_EQ(Program, QString::fromUtf8(C.Program)) << C.Line;
        EXPECT_EQ(Parameters, QString::fromUtf8(C.Parameters)) << C.Line;
    }
}

TEST(NotificationsTest, TextNamesWindowConditionAmountAndCounts)
{
    TOptionsGuard Options;
    OptionValues.VolumeMult = 0; // 1024
    OptionValues.NotifyCondition = 2;
    OptionValues.NotifyConditionAmount = 1;
    OptionValues.NotifyConditionAmountUnit = 1; // MB
    OptionValues.NotifyTimeMin = 1;
    OptionValues.NotifyTimeUnit = 1; // minutes
    // The limit is 1 MB at 1024, so 1048576 bytes, and the received amount is one byte more.
    EXPECT_EQ(NotificationText(1048577, 5),
              QStringLiteral("Within the last 1 minutes there was received more than %1 of data: "
                             "received %2, sent %3")
                  .arg(FormatVolume(1048576), FormatVolume(1048577), FormatVolume(5)));
    OptionValues.NotifyTimeMin = 30;
    OptionValues.NotifyTimeUnit = 0; // seconds: whole minutes, so 0
    EXPECT_TRUE(NotificationText(0, 0).startsWith(QStringLiteral("Within the last 0 minutes")));
    // A condition code outside the known ones is a programming error, not an empty text.
    OptionValues.NotifyCondition = 8;
    EXPECT_THROW(NotificationText(0, 0), EAssertionFailed);
}

// The program gets its arguments as written (a quoted path with a blank, a
// quoted argument) and the text in NOTIFY, which this process never sets.
TEST(NotificationsTest, ProgramGetsItsArgumentsAndTheTextInItsEnvironmentOnly)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // The blank in the name makes the quotes in the command line necessary.
    const QString Script = Dir.filePath(QStringLiteral("my alert.sh"));
    const QString Out = Dir.filePath(QStringLiteral("out"));
    {
        QFile File(Script);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        // The script writes to a .part file and renames it at the end, so the loop below cannot
        // find a half-written result. The block closes the script before it is launched, because
        // Linux does not run a file that is still open for writing.
        File.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > '%1.part'\n"
                           "echo \"notify:$NOTIFY\" >> '%1.part'\nmv '%1.part' '%1'\n")
                .arg(Out)
                .toUtf8());
        File.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Quotes, a semicolon and $HOME would come out changed if a shell ever interpreted the text.
    const QString Text = QStringLiteral("Within the last 1 minutes there was \"more\"; $HOME");
    QString Error;
    ASSERT_TRUE(LaunchNotifyProgram(QStringLiteral("\"%1\" -a \"b c\"").arg(Script), Text, Error))
        << Error.toStdString();
    const QDeadlineTimer Deadline(20000);
    // A successful launch does not mean the program has finished, so its output file is awaited
    // for up to 20 seconds.
    while (!QFile::exists(Out) && !Deadline.hasExpired())
        QThread::msleep(20);
    QFile Result(Out);
    ASSERT_TRUE(Result.open(QIODevice::ReadOnly)) << "the program did not run";
    EXPECT_EQ(QString::fromUtf8(Result.readAll()),
              QStringLiteral("arg:-a\narg:b c\nnotify:%1\n").arg(Text));
    EXPECT_FALSE(qEnvironmentVariableIsSet("NOTIFY"));

    // A program that does not exist must be reported by the launch itself.
    EXPECT_FALSE(LaunchNotifyProgram(Dir.filePath(QStringLiteral("missing")), Text, Error));
    EXPECT_TRUE(Error.startsWith(QStringLiteral("Unable to launch "))) << Error.toStdString();
}

} // namespace
