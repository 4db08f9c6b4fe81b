#pragma once

#include <QString>

// Start at logon through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tallbex.desktop, which every desktop that follows
// the freedesktop autostart rules (GNOME, KDE, Xfce, LXQt, ...) runs.

QString AutoRunFilePath();
// True when our entry exists and neither Hidden=true nor
// X-GNOME-Autostart-enabled=false switches it off (the desktops' own settings
// tools switch an entry off that way instead of deleting it).
bool IsAutoRunEnabled();
// True writes the entry: ProgramPath (empty: this program) followed by
// " --auto"; false removes it. Raises Exception when the file cannot be
// written or removed.
void SetAutoRunEnabled(bool Enabled, const QString& ProgramPath = QString());
// One argument quoted for an Exec line, both escaping layers applied: the
// argument's own double quotes and the key file's backslash escapes; "%" is
// doubled so it is not taken for a field code.
QString QuoteExecArgument(const QString& Argument);
