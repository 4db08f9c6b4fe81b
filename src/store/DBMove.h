#pragma once

#include <QString>
#include <functional>

class TMultiUserSync;

// Moving the usage database into another folder without losing a row: the
// file is copied page by page with SQLite's online backup under a temporary
// name in the new folder, the copy is checked (integrity and the row count
// of every table) and renamed to its name, and only then does the location
// file name the new folder. Until that last step, and whatever stops the
// move, the old file is the one in use; it is never removed.
namespace DBMove {

// After each step of the copy: the pages still to copy and the file's pages.
using TCopyStep = std::function<void(int Remaining, int Total)>;

// The name the copy has until it is checked.
inline const QString CopySuffix = QStringLiteral(".moving");

// Whether two folders are the same, by their canonical paths (letter case
// counts); a folder that does not exist is compared by its clean absolute path.
bool SameFolder(const QString& A, const QString& B);

// What a move of FromFile into ToFolder would be refused for, raised as an
// Exception with the reason: ToFolder is the current folder, cannot be made
// or written by this program, or already holds a database. Changes nothing.
// Returns the path the file would have there.
QString CheckTarget(const QString& FromFile, const QString& ToFolder);

// Copies FromFile into ToFolder (made when missing) under the same file
// name and writes ToFolder as [DB] Location into IniFile. Writer is the
// caller's writer role on FromFile; without one the move takes the role
// itself, waiting up to WriterWaitMs. Returns the new file's path.
// Raises Exception, having changed nothing but a temporary copy it removes
// (and the folder it made), for what CheckTarget refuses, when the writer
// role is not had, or when the copy does not match.
QString MoveDatabase(const QString& FromFile, const QString& ToFolder, const QString& IniFile,
                     TMultiUserSync* Writer = nullptr, const TCopyStep& Step = {},
                     int WriterWaitMs = 5000);

// Sets [DB] Location in IniFile to Folder, keeping its other lines; the file
// is replaced as a whole (a crash leaves the old one or the new one).
void WriteLocation(const QString& IniFile, const QString& Folder);

} // namespace DBMove
