#pragma once

#include <QString>

class QWidget;

// Whether Entered opens the settings protected by Stored (a hash, or a plain
// password from an older database). When it does and Stored is in an old form
// (plain text, too few rounds), Stored is replaced by a fresh hash of Entered,
// so the clear text is gone from memory and from the next save. An empty
// Stored means no password: everything is let in.
bool AccessPasswordMatches(const QString& Entered, QString& Stored);

// The guard of the Settings and Exit commands: true at once when no password
// is set (OptionValues.UserPass empty); otherwise asks "Please enter the
// password". Cancel gives false without a word; a wrong entry shows "The
// password is incorrect" and gives false.
bool CheckAccessPassword(QWidget* Parent);
