#include "platform/Sound.h"

#include <QProcess>
#include <QStandardPaths>

// A separate player rather than an audio library in the program: one short
// alert now and then does not justify a resident sound stack, and the player
// of the running sound server knows its routing and the file formats.
bool PlaySoundFile(const QString& FileName, QString* ErrorText)
{
    static const char* const Players[] = {"pw-play", "paplay", "aplay"};
    for (const char* Name : Players) {
        const QString Player = QStandardPaths::findExecutable(QString::fromLatin1(Name));
        if (Player.isEmpty())
            continue;
        QProcess Process;
        Process.setProgram(Player);
        // "--" keeps a file name that begins with "-" from being read as an option.
        Process.setArguments({QStringLiteral("--"), FileName});
        Process.setStandardInputFile(QProcess::nullDevice());
        Process.setStandardOutputFile(QProcess::nullDevice());
        Process.setStandardErrorFile(QProcess::nullDevice());
        if (Process.startDetached())
            return true;
        if (ErrorText)
            *ErrorText =
                QStringLiteral("%1 could not be started: %2").arg(Player, Process.errorString());
        return false;
    }
    if (ErrorText)
        *ErrorText = QStringLiteral("No sound player (pw-play, paplay or aplay) is installed");
    return false;
}
