#pragma once

#include "shell/CommandLine.h"

#include <QCoreApplication>
#include <memory>

class TResident;

// What a program with windows adds to the resident monitor's run: its
// application object and the monitor with windows.
struct TWindowParts
{
    std::unique_ptr<QCoreApplication> (*MakeApplication)(int& argc, char** argv);
    std::unique_ptr<TResident> (*MakeDesktop)(const TCommandLine& Arguments);
};

TCommandLine ProgramArguments(int argc, char* argv[]);
// Whether this start is one with windows, as far as the command line and the
// environment tell (the display is asked apart).
bool WantsWindows(const TCommandLine& Arguments);
// The whole run of the program: the one-shot actions, or the resident
// monitor, with windows when Windows is given, else without.
int RunProgram(int argc, char* argv[], const TWindowParts* Windows);
