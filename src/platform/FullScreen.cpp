#include "platform/FullScreen.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct TFree
{
    void operator()(void* Pointer) const { std::free(Pointer); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

// The EWMH atoms of one connection, interned for one question: atoms differ
// from server to server, and a cache keyed by the connection would outlive it.
class TEwmh final
{
public:
    explicit TEwmh(xcb_connection_t* Connection)
    {
        xcb_intern_atom_cookie_t* Cookies = xcb_ewmh_init_atoms(Connection, &FEwmh);
        FReady = Cookies != nullptr && xcb_ewmh_init_atoms_replies(&FEwmh, Cookies, nullptr) != 0;
    }
    ~TEwmh()
    {
        if (FReady)
            xcb_ewmh_connection_wipe(&FEwmh);
    }
    TEwmh(const TEwmh&) = delete;
    TEwmh& operator=(const TEwmh&) = delete;

    bool Ready() const { return FReady; }
    xcb_ewmh_connection_t* operator->() { return &FEwmh; }
    xcb_ewmh_connection_t* Get() { return &FEwmh; }

private:
    xcb_ewmh_connection_t FEwmh{};
    bool FReady = false;
};

// The atoms of an atom-list property of Window; empty when it has none. Errors
// (the window may be gone already) are taken here so that they do not reach
// the event queue of a connection Qt reads.
template <typename TRequest, typename TReplyFn>
std::vector<xcb_atom_t> AtomList(TEwmh& Ewmh, xcb_window_t Window, TRequest Request,
                                 TReplyFn ReplyFn)
{
    std::vector<xcb_atom_t> Result;
    xcb_ewmh_get_atoms_reply_t Atoms{};
    xcb_generic_error_t* Error = nullptr;
    if (ReplyFn(Ewmh.Get(), Request(Ewmh.Get(), Window), &Atoms, &Error) != 0) {
        Result.assign(Atoms.atoms, Atoms.atoms + Atoms.atoms_len);
        xcb_ewmh_get_atoms_reply_wipe(&Atoms);
    }
    std::free(Error);
    return Result;
}

bool Has(const std::vector<xcb_atom_t>& Atoms, xcb_atom_t Atom)
{
    return std::find(Atoms.begin(), Atoms.end(), Atom) != Atoms.end();
}

} // namespace

int DisplayScreenNumber()
{
    char* Host = nullptr;
    int Display = 0;
    int Screen = 0;
    if (xcb_parse_display(nullptr, &Host, &Display, &Screen) == 0)
        Screen = 0;
    std::free(Host);
    return Screen;
}

bool IsFullScreenAppActive()
{
    auto* X11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (X11 == nullptr || X11->connection() == nullptr)
        return false;
    const int ScreenNumber = DisplayScreenNumber();
    return IsFullScreenAppActive(X11->connection(), ScreenNumber);
}

bool IsFullScreenAppActive(xcb_connection_t* Connection, int ScreenNumber)
{
    if (Connection == nullptr || xcb_connection_has_error(Connection) != 0)
        return false;
    TEwmh Ewmh(Connection);
    if (!Ewmh.Ready() || ScreenNumber < 0 || ScreenNumber >= Ewmh->nb_screens)
        return false;
    const xcb_screen_t* Screen = Ewmh->screens[ScreenNumber];

    xcb_window_t Active = XCB_NONE;
    xcb_generic_error_t* Error = nullptr;
    const bool HasActive =
        xcb_ewmh_get_active_window_reply(
            Ewmh.Get(), xcb_ewmh_get_active_window(Ewmh.Get(), ScreenNumber), &Active, &Error) != 0;
    std::free(Error);
    if (!HasActive || Active == XCB_NONE || Active == Screen->root)
        return false;

    const std::vector<xcb_atom_t> Types =
        AtomList(Ewmh, Active, xcb_ewmh_get_wm_window_type, xcb_ewmh_get_wm_window_type_reply);
    if (Has(Types, Ewmh->_NET_WM_WINDOW_TYPE_DESKTOP) || Has(Types, Ewmh->_NET_WM_WINDOW_TYPE_DOCK))
        return false;

    const std::vector<xcb_atom_t> State =
        AtomList(Ewmh, Active, xcb_ewmh_get_wm_state, xcb_ewmh_get_wm_state_reply);
    if (Has(State, Ewmh->_NET_WM_STATE_FULLSCREEN))
        return true;
    if (Has(State, Ewmh->_NET_WM_STATE_MAXIMIZED_VERT) &&
        Has(State, Ewmh->_NET_WM_STATE_MAXIMIZED_HORZ))
        return true;

    // A program that sizes its own window to the screen without telling the
    // window manager (older games do) is full-screen too.
    Error = nullptr;
    const TReply<xcb_get_geometry_reply_t> Geometry(
        xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Active), &Error));
    std::free(Error);
    if (!Geometry)
        return false;
    return Geometry->width == Screen->width_in_pixels &&
           Geometry->height == Screen->height_in_pixels;
}
