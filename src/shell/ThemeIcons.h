#pragma once

#include <QIcon>
#include <QStyle>

// An icon of the desktop's icon theme by its freedesktop name
// ("document-save", "edit-copy", ...), or the style's own picture when the
// theme has none of that name. Without a theme of the session's own, the
// program looks in Adwaita, then hicolor (see UseIconTheme).
QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback);

// Once at start: a fallback theme for sessions whose desktop names none.
void UseIconTheme();
