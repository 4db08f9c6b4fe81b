// `tallbex`, the program users start. With windows it runs the monitor here;
// for everything else (no display, --headless, the one-shot actions, --help)
// it hands over to `tallbex-headless` beside it, which never loads the
// widget, GUI or GL libraries, so a monitor without windows carries none of
// their memory.

#include "Program.h"

#include "core/TerminalText.h"
#include "platform/DisplayCheck.h"
#include "shell/Desktop.h"
#include "shell/ThemeIcons.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <unistd.h>

namespace {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv)
{
    auto Gui = std::make_unique<QApplication>(argc, argv);
    // The program lives in the tray: closing its last window ends nothing.
    Gui->setQuitOnLastWindowClosed(false);
    return Gui;
}

std::unique_ptr<TResident> MakeDesktop(const TCommandLine& Arguments)
{
    UseIconTheme();
    return std::make_unique<TDesktop>(Arguments);
}

// The program beside this one; empty when there is none.
QByteArray HeadlessProgram()
{
    const QByteArray Self = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    const qsizetype Slash = Self.lastIndexOf('/');
    if (Slash < 0)
        return {};
    const QByteArray Beside = Self.left(Slash + 1) + "tallbex-headless";
    return ::access(Beside.constData(), X_OK) == 0 ? Beside : QByteArray();
}

} // namespace

int main(int argc, char* argv[])
{
    bool Windows = WantsWindows(ProgramArguments(argc, argv));
    // Qt would end the process on a display it cannot open; monitoring goes
    // on without windows instead.
    QString DisplayProblem;
    if (Windows && !DisplayReachable(DisplayProblem)) {
        std::fprintf(stderr, "tallbex: %s; running without windows\n",
                     TerminalText(DisplayProblem).toLocal8Bit().constData());
        Windows = false;
    }
    if (Windows) {
        const TWindowParts Parts{MakeApplication, MakeDesktop};
        return RunProgram(argc, argv, &Parts);
    }
    if (const QByteArray Headless = HeadlessProgram(); !Headless.isEmpty()) {
        ::execv(Headless.constData(), argv);
        std::fprintf(stderr, "tallbex: %s could not be started; running here\n",
                     Headless.constData());
    }
    return RunProgram(argc, argv, nullptr);
}
