#include "Program.h"

#include "core/ConfigStore.h"
#include "core/Exceptions.h"
#include "core/TerminalText.h"
#include "platform/HelperService.h"
#include "platform/SessionService.h"
#include "shell/CommandLine.h"
#include "shell/Resident.h"
#include "shell/SpeedMeterAutomation.h"
#include "shell/UsageFileCommand.h"
#include "store/DBLocation.h"
#include "store/DiskDB.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& Text, int Code)
{
    std::fprintf(stderr, "tallbex: %s\n", TerminalText(Text).toLocal8Bit().constData());
    return Code;
}

// The program a user starts: `tallbex` beside this one when there is one.
QString LauncherPath()
{
    const QString Beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tallbex");
    return QFileInfo(Beside).isExecutable() ? Beside : QCoreApplication::applicationFilePath();
}

} // namespace

TCommandLine ProgramArguments(int argc, char* argv[])
{
    QStringList Words;
    for (int I = 1; I < argc; ++I)
        Words << QString::fromLocal8Bit(argv[I]);
    return ParseCommandLine(Words);
}

bool WantsWindows(const TCommandLine& Arguments)
{
    const bool NoDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // The one-shot actions need no windows: run through sudo, the user's
    // display may not even let root in.
    bool OneShot = false;
    for (const char* Switch : {"install", "uninstall", "regserver", "unregserver", "regtosql"})
        OneShot = OneShot || Arguments.HasSwitch(QString::fromLatin1(Switch));
    OneShot = OneShot || Arguments.UsageFileJob();
    return !Arguments.Headless && !NoDisplay && Arguments.Error.isEmpty() &&
                   !Arguments.Help && !Arguments.Version && !OneShot;
}

int RunProgram(int argc, char* argv[], const TWindowParts* Windows)
{
    InstallTerminalMessageHandler();
    const TCommandLine Arguments = ProgramArguments(argc, argv);
    // Without windows the GLib event loop buys nothing and costs a third of
    // the CPU of every tick; Qt's own loop does the job.
    if (!Windows && !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    std::unique_ptr<QCoreApplication> App;
    if (Windows)
        App = Windows->MakeApplication(argc, argv);
    else
        App = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tallbex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALLBEX_VERSION));
    if (!Arguments.Error.isEmpty()) {
        std::fputs(ResidentUsage, stderr);
        return Fail(Arguments.Error, 2);
    }
    if (Arguments.Help) {
        std::fputs(ResidentUsage, stdout);
        return 0;
    }
    if (Arguments.Version) {
        std::printf("Tallbex %s\n", TALLBEX_VERSION);
        return 0;
    }

    // One-shot actions, in this order; the first one present decides.
    if (Arguments.HasSwitch(QStringLiteral("install")) ||
        Arguments.HasSwitch(QStringLiteral("uninstall"))) {
        // The capture helper, a system service; its program is beside this one.
        try {
            const QString Outcome =
                Arguments.HasSwitch(QStringLiteral("install"))
                    ? InstallHelperService(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/tallbex-helper"))
                    : UninstallHelperService();
            std::printf("%s\n", TerminalText(Outcome, true).toLocal8Bit().constData());
            return 0;
        } catch (const Exception& E) {
            return Fail(E.Message(), 1);
        }
    }
    if (Arguments.HasSwitch(QStringLiteral("regserver")) ||
        Arguments.HasSwitch(QStringLiteral("unregserver"))) {
        // The session bus starts this program, with the same database, when
        // a client calls the speed meter's object and no instance runs.
        const QString BusName = QString::fromLatin1(SpeedMeterBusName);
        try {
            if (Arguments.HasSwitch(QStringLiteral("regserver"))) {
                // The bus starts the program users start, which chooses windows.
                QStringList Command{LauncherPath()};
                if (!Arguments.DBDir.isEmpty())
                    Command << QStringLiteral("--db-dir")
                            << QFileInfo(Arguments.DBDir).absoluteFilePath();
                InstallSessionService(BusName, Command);
                std::printf(
                    "%s\n",
                    TerminalText(SessionServiceFilePath(BusName)).toLocal8Bit().constData());
            } else {
                RemoveSessionService(BusName);
            }
            return 0;
        } catch (const Exception& E) {
            return Fail(E.Message(), 1);
        }
    }
    if (Arguments.HasSwitch(QStringLiteral("regtosql"))) {
        try {
            const QString File = DBLocation::FilePath(Arguments.DBDir);
            QDir().mkpath(QFileInfo(File).absolutePath());
            TDiskDB DB(File);
            MigrateLegacySettings(DB);
            return 0;
        } catch (const Exception& E) {
            return Fail(E.Message(), 1);
        }
    }

    if (Arguments.UsageFileJob())
        return RunUsageFileCommand(Arguments);

    // Without a display the program has no windows to show anyway.
    TCommandLine Resident = Arguments;
    if (!Windows)
        Resident.Headless = true;
    std::unique_ptr<TResident> Monitor;
    if (Windows)
        Monitor = Windows->MakeDesktop(Resident);
    else
        Monitor = std::make_unique<TResident>(Resident);
    const int Code = Monitor->Start();
    if (Code >= 0)
        return Code;
    return QCoreApplication::exec();
}
