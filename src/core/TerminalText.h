#pragma once

#include <QString>

// Text on its way to a terminal or the log (standard error, the resident's
// live line, the report program's output) comes from settings, files, the
// database, the network and other users: a stray escape sequence in it would
// be obeyed by the terminal, a NUL would cut the line and a megabyte of text
// would bury everything else. Every such write goes through TerminalText.

// The longest text written in one piece; a longer one is cut and ends in an
// ellipsis.
constexpr qsizetype TerminalTextLimit = 2000;
// The same for one line of a report's table, which may be wide.
constexpr qsizetype TerminalReportLineLimit = 10000;

// Text with every C0 control (U+0000 to U+001F), DEL (U+007F) and C1 control
// (U+0080 to U+009F) removed, a lone surrogate as well. Tabs and line breaks
// become single spaces, so the words they parted stay apart; with KeepLines a
// line feed (and a CR LF) stays and the limit holds for each line instead of
// the whole.
QString TerminalText(const QString& Text, bool KeepLines = false,
                     qsizetype Limit = TerminalTextLimit);

// Writes TerminalText(Text) and a line feed to standard error at once; for
// the places that report without the resident's Say (destructors, threads).
void WriteErrorLine(const QString& Text);

// Routes Qt's own messages (qWarning and the library's warnings) through
// TerminalText before the default handler writes them. Called once by each
// program, before anything is said.
void InstallTerminalMessageHandler();
