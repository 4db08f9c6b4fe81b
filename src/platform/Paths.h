#pragma once

#include <QString>

// $XDG_DATA_HOME, or ~/.local/share when unset or not absolute.
QString XdgDataHome();
// $XDG_CONFIG_HOME, or ~/.config when unset or not absolute.
QString XdgConfigHome();
// Creates the folder and its missing parents with mode 0700 (existing folders
// keep theirs); raises Exception when that fails.
void MakePrivateDirs(const QString& Path);
// Refuses (raises Exception) a file that users other than its owner may write,
// or that belongs to neither root nor this user.
void CheckNotWritableByOthers(const QString& Path);
