#pragma once

#include <QString>
#include <sys/types.h>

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

// The mode of a new file in Folder that the users who may write the folder
// must be able to write as well (a shared database and its lock): read and
// write for the owner; for the group and for others, read where they may
// search the folder and write where they may write it, unless the folder is
// sticky (whose files are each their owner's alone).
mode_t SharedFileMode(const QString& Folder);
// Why this process (its effective user) may not use Path as Access asks
// (R_OK, W_OK, X_OK or F_OK from unistd.h), naming the path at fault: a
// folder on the way that may not be searched, or Path itself, as
// "PATH: Permission denied". Empty when it may.
QString AccessProblem(const QString& Path, int Access);
