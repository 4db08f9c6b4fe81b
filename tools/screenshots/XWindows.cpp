/*
 * Asks the X server about windows over Qt's own connection, waiting for the reply to each query.
 * StateOf turns a widget into a window id, climbs with TopLevelOf to the child of the root, then
 * joins facts about the window itself with the place of that outer window. FindByClass walks the
 * whole tree and uses StateOf to pass over hidden matches. Root, TopLevelOf and the unnamed
 * helpers use the connection unchecked, so Available must hold before they are called.
 */
#include "XWindows.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace XWindows {

namespace {

xcb_connection_t* Connection()
{
    auto* X = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return X ? X->connection() : nullptr;
}

// xcb allocates replies with malloc, so they must go back through free, not delete.
template <typename T> struct TFree
{
    void operator()(T* P) const { std::free(P); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree<T>>;

xcb_atom_t Atom(const char* Name)
{
    xcb_connection_t* C = Connection();
    // The 1 asks for an existing atom only: a name the server has never seen gives none and is not
    // created.
    TReply<xcb_intern_atom_reply_t> Reply(xcb_intern_atom_reply(
        C, xcb_intern_atom(C, 1, std::uint16_t(std::strlen(Name)), Name), nullptr));
    return Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t ParentOf(xcb_window_t Window)
{
    xcb_connection_t* C = Connection();
    TReply<xcb_query_tree_reply_t> Tree(
        xcb_query_tree_reply(C, xcb_query_tree(C, Window), nullptr));
    // The root has no parent and a failed query counts as none, so a climb ends either way.
    return Tree ? Tree->parent : xcb_window_t(XCB_WINDOW_NONE);
}

bool HasProperty(xcb_window_t Window, xcb_atom_t Property)
{
    xcb_connection_t* C = Connection();
    TReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(
        C, xcb_get_property(C, 0, Window, Property, XCB_GET_PROPERTY_TYPE_ANY, 0, 16), nullptr));
    // A property that is absent comes back with type none, not as an error.
    return Reply && Reply->type != XCB_ATOM_NONE && xcb_get_property_value_length(Reply.get()) > 0;
}

} // namespace

bool Available()
{
    return Connection() != nullptr;
}

std::uint32_t Root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
}

std::uint32_t TopLevelOf(std::uint32_t Window)
{
    const xcb_window_t RootWindow = Root();
    // With client C inside frame F, the first step moves from C to F, and F is returned because
    // its parent is the root. A menu directly on the root returns itself.
    for (xcb_window_t W = Window; W != XCB_WINDOW_NONE;) {
        const xcb_window_t Parent = ParentOf(W);
        if (Parent == RootWindow || Parent == XCB_WINDOW_NONE)
            return W;
        W = Parent;
    }
    return Window;
}

TState StateOf(std::uint32_t Window)
{
    TState State;
    xcb_connection_t* C = Connection();
    if (!C || Window == XCB_WINDOW_NONE)
        return State;
    TReply<xcb_get_window_attributes_reply_t> Own(
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Window), nullptr));
    // The window may be gone already; the default state then reads as not viewable.
    if (!Own)
        return State;
    State.OverrideRedirect = Own->override_redirect != 0;
    const xcb_window_t Top = TopLevelOf(Window);
    State.Framed = Top != Window && HasProperty(Window, Atom("_NET_FRAME_EXTENTS"));
    TReply<xcb_get_window_attributes_reply_t> TopAttributes(
        xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Top), nullptr));
    TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(C, xcb_get_geometry(C, Top), nullptr));
    // If the outer window can't be read, OverrideRedirect and Framed stay set, while Rect is empty
    // and Viewable false.
    if (!TopAttributes || !Geometry)
        return State;
    State.Viewable = Own->map_state == XCB_MAP_STATE_VIEWABLE &&
                     TopAttributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // The border belongs to what a user sees of the window.
    const int Border = Geometry->border_width;
    // X gives the border's outer corner but the size inside it: width 800 with border 2 becomes
    // 804, and x and y stay.
    State.Rect = QRect(Geometry->x, Geometry->y, Geometry->width + 2 * Border,
                       Geometry->height + 2 * Border);
    return State;
}

std::uint32_t WindowOf(const QWidget& Widget)
{
    // The platform window's own: Qt may give a window a new X window (a
    // tooltip does) while the widget still names the first one.
    if (const QWindow* Window = Widget.windowHandle())
        return std::uint32_t(Window->winId());
    return std::uint32_t(Widget.winId());
}

TState StateOf(const QWidget& Widget)
{
    return StateOf(WindowOf(Widget));
}

void Sync()
{
    xcb_connection_t* C = Connection();
    if (!C)
        return;
    xcb_flush(C);
    // The server handles a connection's requests in order, so this reply proves the earlier ones
    // are done. Reactions of other clients, such as the window manager, are not waited for.
    std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
}

std::uint32_t FindByClass(const QString& Class)
{
    xcb_connection_t* C = Connection();
    if (!C)
        return 0;
    // Depth first below the root: a dock's window may sit in a frame.
    std::vector<xcb_window_t> Pending{Root()};
    while (!Pending.empty()) {
        const xcb_window_t W = Pending.back();
        Pending.pop_back();
        TReply<xcb_get_property_reply_t> Name(xcb_get_property_reply(
            C, xcb_get_property(C, 0, W, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (Name && xcb_get_property_value_length(Name.get()) > 0) {
            const QByteArray Value(static_cast<const char*>(xcb_get_property_value(Name.get())),
                                   xcb_get_property_value_length(Name.get()));
            // The property holds two names, each ended by a zero byte, so either can match.
            for (const QByteArray& Part : Value.split('\0'))
                if (QString::fromLatin1(Part).compare(Class, Qt::CaseInsensitive) == 0 &&
                    StateOf(W).Viewable)
                    return W;
        }
        TReply<xcb_query_tree_reply_t> Tree(xcb_query_tree_reply(C, xcb_query_tree(C, W), nullptr));
        // A window can vanish during the walk; only its branch is skipped.
        if (!Tree)
            continue;
        const xcb_window_t* Children = xcb_query_tree_children(Tree.get());
        // Children come bottom to top, and the last one pushed is taken first, so the topmost
        // sibling is searched first.
        for (int I = 0; I < xcb_query_tree_children_length(Tree.get()); ++I)
            Pending.push_back(Children[I]);
    }
    return 0;
}

} // namespace XWindows
