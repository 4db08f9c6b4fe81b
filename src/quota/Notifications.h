#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The traffic notification: its text and the program it may run.

// The condition's phrase ("received more", ...); an unknown code is an
// assertion failure.
QString NotifyConditionPhrase(int Condition);

// "Within the last %d minutes there was %s than %s of data: received %s,
// sent %s", from the settings and the window's counts.
QString NotificationText(std::uint64_t Received, std::uint64_t Sent);

// Splits at the first blank outside double quotes; the quotes stay in both
// parts. Without such a blank the whole line is the program.
void SplitCommandLine(const QString& CommandLine, QString& Program, QString& Parameters);

// Starts the notification's program: the program of CommandLine (without its
// quotes) with the rest as its arguments, split as a shell would split them
// but never run through one, and NOTIFY set to Text in its environment only.
// A program that cannot be started gives false and "Unable to launch %s: %s"
// in Error.
bool LaunchNotifyProgram(const QString& CommandLine, const QString& Text, QString& Error);
