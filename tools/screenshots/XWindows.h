#pragma once

// The X side of taking a window's picture: which X window on the root holds
// a widget (the window manager's frame around it, or the window itself for
// menus, tooltips and docks), where it lies in the server's pixels, and
// whether the window manager has taken it over.

#include <QRect>
#include <QString>
#include <cstdint>

class QWidget;

namespace XWindows {

// The X connection Qt uses; null on another platform.
bool Available();

std::uint32_t Root();

// The child of the root window that holds Window: the frame of a managed
// window, the window itself for one the window manager leaves alone.
std::uint32_t TopLevelOf(std::uint32_t Window);

struct TState
{
    QRect Rect;                    // in the server's pixels, on the root
    bool Viewable = false;         // mapped, and so are its ancestors
    bool OverrideRedirect = false; // a menu, tooltip or balloon: never framed
    bool Framed = false;           // reparented by the window manager, which set its extents
};

// The X window of a top-level widget.
std::uint32_t WindowOf(const QWidget& Widget);

// The state of the X window of a shown top-level widget, with its frame.
TState StateOf(const QWidget& Widget);
// The same for any X window (a tray host's panel).
TState StateOf(std::uint32_t Window);

// Waits until the server has done every request sent so far.
void Sync();

// The first visible window whose WM_CLASS is Class (instance or class name);
// 0 when there is none.
std::uint32_t FindByClass(const QString& Class);

} // namespace XWindows
