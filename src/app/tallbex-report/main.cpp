#include "core/TerminalText.h"
#include "reports/ReportCommand.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    InstallTerminalMessageHandler();
    QCoreApplication App(argc, argv);
    QTextStream Out(stdout), Err(stderr);
    if (isatty(STDOUT_FILENO) == 0)
        return RunReportCommand(App.arguments().mid(1), Out, Err);
    // On a terminal every format is shown, not obeyed: names from the
    // database go through the same filter as the messages.
    QString Text;
    QTextStream Buffer(&Text);
    const int Code = RunReportCommand(App.arguments().mid(1), Buffer, Err);
    Buffer.flush();
    Out << TerminalText(Text, true, TerminalReportLineLimit);
    return Code;
}
