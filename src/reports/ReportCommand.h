#pragma once

#include <QStringList>
#include <QTextStream>

// The command line of tallbex-report (Arguments without the program name).
// Reads the usage database read-only and never creates or upgrades it.
// Returns the exit code: 0 done, 1 the database cannot be read, 2 bad usage.
int RunReportCommand(const QStringList& Arguments, QTextStream& Out, QTextStream& Err);
