#include "reports/ReportCommand.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    QTextStream Out(stdout), Err(stderr);
    return RunReportCommand(App.arguments().mid(1), Out, Err);
}
