#pragma once

#include <QIcon>
#include <QStyle>

class QToolBar;

// An icon of the desktop's icon theme by its freedesktop name
// ("document-save", "edit-copy", ...), or the style's own picture when the
// theme has none of that name. Without a theme of the session's own, the
// program looks in Adwaita, then hicolor (see UseIconTheme).
QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback);

// Once at start: a fallback theme for sessions whose desktop names none, and
// the system's icon folders where the platform knows none (the offscreen
// and minimal platforms search only the program's resources).
void UseIconTheme();

// The program's own picture: the application icon the desktop set, or the
// theme's network icon before it has.
QIcon ProgramIcon();

// A toolbar of the program's windows: each command's icon with its text
// beside it; what does not fit goes behind the toolbar's extension button.
void UseTextBesideIcons(QToolBar& Bar);
