/*
 * Words the alert about the traffic of the notification window and starts a command line to pass
 * such a text on. The wording depends on the condition in the shared OptionValues and on the
 * current threshold and window. The launched program gets its text in the environment variable
 * NOTIFY, not as an argument.
 */
#include "quota/Notifications.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/Language.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "measure/SamplingLoop.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

QString NotifyConditionPhrase(int Condition)
{
    // The position is the condition's number, so the order must stay: 4 is "received or sent
    // more".
    static const char* const Phrases[] = {"received less",          "sent less",
                                          "received more",          "sent more",
                                          "received or sent more",  "received or sent less",
                                          "received and sent more", "received and sent less"};
    if (Condition < 0 || Condition > 7)
        throw EAssertionFailed(QStringLiteral("Main"),
                               QStringLiteral("unknown notification condition %1").arg(Condition));
    return Tr(Phrases[Condition]);
}

QString NotificationText(std::uint64_t Received, std::uint64_t Sent)
{
    return FormatItem("Within the last %d minutes there was %s than %s of data: received %s, "
                      "sent %s",
                      static_cast<qlonglong>(NotifyWindowSeconds() / 60),
                      NotifyConditionPhrase(OptionValues.NotifyCondition),
                      FormatVolume(NotifyThreshold()), FormatVolume(Received), FormatVolume(Sent));
}

// Cuts at the first space outside double quotes and leaves the quotes in place: "/opt/my app/run"
// -v 1 gives "/opt/my app/run", still quoted, and -v 1. Without such a space the whole line is the
// program.
void SplitCommandLine(const QString& CommandLine, QString& Program, QString& Parameters)
{
    bool Quoted = false;
    for (qsizetype I = 0; I < CommandLine.size(); ++I) {
        const QChar C = CommandLine[I];
        if (C == QLatin1Char('"'))
            Quoted = !Quoted;
        else if (C == QLatin1Char(' ') && !Quoted) {
            Program = CommandLine.left(I);
            Parameters = CommandLine.mid(I + 1);
            return;
        }
    }
    Program = CommandLine;
    Parameters.clear();
}

bool LaunchNotifyProgram(const QString& CommandLine, const QString& Text, QString& Error)
{
    QString Program, Parameters;
    SplitCommandLine(CommandLine.trimmed(), Program, Parameters);
    // The split keeps the quotes, which would otherwise count as part of the file name.
    Program.remove(QLatin1Char('"'));
    QProcess Process;
    Process.setProgram(Program);
    Process.setArguments(QProcess::splitCommand(Parameters));
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("NOTIFY"), Text);
    Process.setProcessEnvironment(Environment);
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.setStandardOutputFile(QProcess::nullDevice());
    Process.setStandardErrorFile(QProcess::nullDevice());
    // A bare command name that is no file in the current folder skips this branch and is left for
    // startDetached to find on PATH.
    const QFileInfo File(Program);
    if (File.isFile() && !File.isExecutable()) {
        // A document: opened with the desktop's program for it.
        Process.setProgram(QStringLiteral("xdg-open"));
        // Replaces the arguments set above, so a document's parameters are dropped.
        Process.setArguments({Program});
    }
    // An empty command line is never started; as no file has an empty name, it is reported as not
    // found.
    if (Program.isEmpty() || !Process.startDetached()) {
        const QString Reason = !QFileInfo::exists(Program)
                                   ? Tr("The specified file was not found.")
                                   : Tr("Denied access to the specified file.");
        Error = FormatItem("Unable to launch %s: %s", Program, Reason);
        return false;
    }
    return true;
}
