// Hot keys and the full-screen check against a private Xvfb (XvfbTestMain.cpp).
// Key presses come from xdotool through the XTEST extension, which the server
// handles exactly like a keyboard.

#include "XvfbSession.h"
#include "platform/EventLoop.h"
#include "platform/FullScreen.h"
#include "shell/GlobalHotKeys.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Exercises TGlobalHotKeys and IsFullScreenAppActive on a live X server, with a second xcb
// connection playing the rest of the desktop. For hot keys, xdotool types a combination, the
// server hands it to whoever grabbed it, and the HotKeyPressed signal adds the id to Pressed while
// the event loop runs; grabs tried by the second client show which combinations are taken or free.
// For the full-screen check, the second client creates windows and writes the root's active-window
// property itself. The two connections are not ordered against each other, so its requests need a
// round trip before the check is asked.
constexpr int CtrlAltG = ShortCutCtrl | ShortCutAlt | 'G';
constexpr int CtrlAltH = ShortCutCtrl | ShortCutAlt | 'H';

// A second X client of the test's own, standing for "another program".
class TOtherClient final
{
public:
    TOtherClient() : FConnection(xcb_connect(nullptr, &FScreenNumber))
    {
        // With a null name xcb_connect reads DISPLAY, and it writes the screen number found there,
        // 0 for ":5.0", to FScreenNumber. Screen records vary in length, so the wanted one is
        // reached by stepping, not by indexing.
        xcb_screen_iterator_t Screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
        for (int Index = 0; Index < FScreenNumber; ++Index)
            xcb_screen_next(&Screens);
        FScreen = Screens.data;
    }
    // Closing the connection makes the server drop this client's grabs and windows, so nothing
    // "the other program" took lasts into the next test.
    ~TOtherClient() { xcb_disconnect(FConnection); }
    TOtherClient(const TOtherClient&) = delete;
    TOtherClient& operator=(const TOtherClient&) = delete;

    bool Ok() const { return xcb_connection_has_error(FConnection) == 0 && FScreen != nullptr; }
    xcb_connection_t* Connection() const { return FConnection; }
    int ScreenNumber() const { return FScreenNumber; }
    const xcb_screen_t* Screen() const { return FScreen; }

    // The X error code of grabbing Key with Modifiers on the root, 0 when granted.
    int GrabKey(xcb_keysym_t KeySym, std::uint16_t Modifiers)
    {
        const xcb_keycode_t Code = KeyCode(KeySym);
        // The checked request waits for the server's verdict; a combination held by another client
        // comes back as an access error. A granted grab is never released here, so a successful
        // probe also takes the combination until the connection closes.
        xcb_generic_error_t* Error = xcb_request_check(
            FConnection, xcb_grab_key_checked(FConnection, 1, FScreen->root, Modifiers, Code,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int ErrorCode = Error != nullptr ? Error->error_code : 0;
        std::free(Error);
        return ErrorCode;
    }

    // The current modifier and lock state of the keyboard.
    std::uint16_t ModifierState()
    {
        // The mask holds pressed mouse buttons as well as modifiers, so callers pick out the bits
        // they want. A missing reply reads as 0, the same as no lock being on.
        xcb_query_pointer_reply_t* Reply = xcb_query_pointer_reply(
            FConnection, xcb_query_pointer(FConnection, FScreen->root), nullptr);
        const std::uint16_t State = Reply != nullptr ? Reply->mask : 0;
        std::free(Reply);
        return State;
    }

    // A round trip: everything sent before has been carried out by the server.
    void Sync()
    {
        xcb_flush(FConnection);
        // The focus itself is of no interest. The server handles one client's requests in order,
        // so a reply to this one means that the earlier ones are done.
        std::free(
            xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
    }

private:
    // Searches the server's keyboard map backwards, from symbol to key. Real key codes start at 8,
    // which leaves 0 free to mean that no key carries the symbol or that the map could not be
    // read.
    xcb_keycode_t KeyCode(xcb_keysym_t KeySym)
    {
        const xcb_setup_t* Setup = xcb_get_setup(FConnection);
        const int Count = Setup->max_keycode - Setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* Map = xcb_get_keyboard_mapping_reply(
            FConnection,
            xcb_get_keyboard_mapping(FConnection, Setup->min_keycode,
                                     static_cast<std::uint8_t>(Count)),
            nullptr);
        xcb_keycode_t Found = 0;
        if (Map != nullptr) {
            const xcb_keysym_t* Syms = xcb_get_keyboard_mapping_keysyms(Map);
            // The map is one flat array with keysyms_per_keycode entries for each key. With 7 per
            // key and a lowest code of 8, a match at index 15 gives 8 + 15 / 7 = 10. The first
            // match ends the search.
            for (int Index = 0; Index < Count * Map->keysyms_per_keycode && Found == 0; ++Index)
                if (Syms[Index] == KeySym)
                    Found = static_cast<xcb_keycode_t>(Setup->min_keycode +
                                                       Index / Map->keysyms_per_keycode);
        }
        std::free(Map);
        return Found;
    }

    // Must stay declared before FConnection: members are initialised in this order, and
    // xcb_connect writes the screen number here. The other way round, the 0 would overwrite it.
    int FScreenNumber = 0;
    xcb_connection_t* FConnection;
    const xcb_screen_t* FScreen = nullptr;
};

// True only when the tool started, ended within 30 seconds and returned 0. The wait does not run
// the event loop, so a hot key typed here is still to be collected afterwards.
bool Xdotool(const QStringList& Args)
{
    QProcess Tool;
    Tool.start(QStringLiteral("xdotool"), Args);
    return Tool.waitForFinished(30000) && Tool.exitStatus() == QProcess::NormalExit &&
           Tool.exitCode() == 0;
}

// Each test has its own hot key object and second client, but the lock keys belong to the server
// and outlive both.
class GlobalHotKeysX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!NoXServerReason().isEmpty())
            GTEST_SKIP() << "no X server: " << NoXServerReason().toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed; it types the hot keys";
        ASSERT_TRUE(Other.Ok());
        Keys = std::make_unique<TGlobalHotKeys>();
        ASSERT_TRUE(Keys->Available()) << Keys->UnavailableReason().toStdString();
        QObject::connect(Keys.get(), &TGlobalHotKeys::HotKeyPressed,
                         [this](int Id) { Pressed.push_back(Id); });
    }

    // A failed ASSERT between switching a lock on and off leaves it on, and this still runs then.
    // Lock keys toggle, so each is pressed only while its bit is set; an unconditional press would
    // turn it on.
    void TearDown() override
    {
        // Leave the lock keys as found for the next test in this server.
        if (Other.Ok() && (Other.ModifierState() & XCB_MOD_MASK_LOCK) != 0)
            Xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock")});
        if (Other.Ok() && (Other.ModifierState() & XCB_MOD_MASK_2) != 0)
            Xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    }

    // Types Keys and waits until the hot key Id has arrived.
    void PressAndWaitFor(const QString& KeyNames, int Id)
    {
        ASSERT_TRUE(Xdotool({QStringLiteral("key"), KeyNames})) << KeyNames.toStdString();
        // Looks through all of Pressed and removes nothing, so that the caller can see stray ids
        // too. An id left from an earlier press would end the wait at once, so a repeated id needs
        // Pressed cleared first.
        ASSERT_TRUE(ProcessEventsUntil([&] {
            return std::find(Pressed.begin(), Pressed.end(), Id) != Pressed.end();
        })) << "hot key "
            << Id << " (" << KeyNames.toStdString() << ") never arrived";
    }

    TOtherClient Other;
    // Held by pointer so that it is created only after the skip checks, and so that a test can
    // destroy it midway.
    std::unique_ptr<TGlobalHotKeys> Keys;
    std::vector<int> Pressed;
};

// A passive grab in X matches the exact modifier state, so a grab for Ctrl+Alt+G alone misses the
// same keys with NumLock on. Every shortcut is therefore typed under each of four lock states,
// twelve presses in all.
TEST_F(GlobalHotKeysX11, ArriveWhateverTheLockKeys)
{
    struct TCase
    {
        int Id;
        int ShortCut;
        const char* Typed;
    };
    // Each row pairs the program's key value with xdotool's name for the same key: 0x74 is typed
    // as F5 and 0xBA as semicolon.
    const TCase Cases[] = {
        {0, ShortCutShift | ShortCutCtrl | 0x74, "shift+ctrl+F5"},
        {1, CtrlAltG, "ctrl+alt+g"},
        {2, ShortCutAlt | 0xBA, "alt+semicolon"},
    };
    for (const TCase& Case : Cases)
        ASSERT_EQ(Keys->Register(Case.Id, Case.ShortCut), QString());

    struct TLocks
    {
        const char* Toggle; // keys switching the locks on, and off again
        std::uint16_t Mask; // the state they give (NumLock is Mod2 in Xvfb's map)
    };
    const TLocks LockStates[] = {
        {nullptr, 0},
        {"Num_Lock", XCB_MOD_MASK_2},
        {"Caps_Lock", XCB_MOD_MASK_LOCK},
        {"Num_Lock Caps_Lock", XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK},
    };
    for (const TLocks& Locks : LockStates) {
        SCOPED_TRACE(Locks.Toggle != nullptr ? Locks.Toggle : "no lock");
        // The same arguments serve twice, as a second press undoes the first: "Num_Lock Caps_Lock"
        // becomes key, Num_Lock, Caps_Lock, pressed one after the other.
        QStringList Toggle{QStringLiteral("key")};
        if (Locks.Toggle != nullptr) {
            Toggle += QString::fromLatin1(Locks.Toggle).split(QLatin1Char(' '));
            ASSERT_TRUE(Xdotool(Toggle));
        }
        // Proves that the locks took effect before anything is typed; with another key map the
        // loop could otherwise pass without testing them. Both locks on gives 16 | 2 = 18.
        ASSERT_EQ(Other.ModifierState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), Locks.Mask);
        for (const TCase& Case : Cases) {
            Pressed.clear();
            ASSERT_NO_FATAL_FAILURE(PressAndWaitFor(QString::fromLatin1(Case.Typed), Case.Id));
            // Compares the whole list, so a wrong id or a repeat that has arrived by now fails
            // too.
            EXPECT_EQ(Pressed, std::vector<int>{Case.Id}) << Case.Typed;
        }
        if (Locks.Toggle != nullptr) {
            ASSERT_TRUE(Xdotool(Toggle));
        }
    }
}

// On X11 the settings page offers the hot keys: there is no reason not to.
TEST_F(GlobalHotKeysX11, TheSettingsPageHasNoReasonToGreyThem)
{
    EXPECT_EQ(GlobalHotKeysUnavailableReason(), QString());
}

TEST_F(GlobalHotKeysX11, KeyTakenByAnotherProgramIsReportedAndLeftWhole)
{
    // The other program holds only the CapsLock variant: the refusal must come
    // through although the plain grab succeeds, and that grab must be undone.
    ASSERT_EQ(Other.GrabKey(XK_g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK), 0);

    const QString Error = Keys->Register(1, CtrlAltG);
    EXPECT_TRUE(Error.startsWith(QStringLiteral("Cannot use Ctrl+Alt+G as a hotkey: ")))
        << Error.toStdString();
    EXPECT_TRUE(Error.contains(QStringLiteral("another program"))) << Error.toStdString();
    // The second client now holds Ctrl+Alt+G both plain and with CapsLock, so the rest of the test
    // has to use other keys.
    EXPECT_EQ(Other.GrabKey(XK_g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0)
        << "the refused hot key kept a grab";

    // One refusal must not spoil the object: other ids can still be registered, and they still
    // arrive.
    EXPECT_EQ(Keys->Register(0, ShortCutShift | ShortCutCtrl | 0x74), QString());
    EXPECT_EQ(Keys->Register(2, CtrlAltH), QString());
    PressAndWaitFor(QStringLiteral("ctrl+alt+h"), 2);
    EXPECT_EQ(Pressed, std::vector<int>{2});
}

TEST_F(GlobalHotKeysX11, UnregisterReleasesTheKey)
{
    ASSERT_EQ(Keys->Register(1, CtrlAltG), QString());
    ASSERT_EQ(Keys->Register(2, CtrlAltH), QString());
    // One key, one hot key: a second id for G is refused and changes nothing.
    EXPECT_TRUE(Keys->Register(0, CtrlAltG).startsWith(QStringLiteral("Cannot use Ctrl+Alt+G")));

    Keys->Unregister(1);
    // Events arrive in order: once H is here, a G would have come before it.
    ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+g")}));
    PressAndWaitFor(QStringLiteral("ctrl+alt+h"), 2);
    EXPECT_EQ(Pressed, std::vector<int>{2});
    // The three probes in this test each ask for a different variant, NumLock for G, none for H
    // and CapsLock for J, so release is checked beyond the plain combination.
    EXPECT_EQ(Other.GrabKey(XK_g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2), 0);

    // Registering an id again moves it to the new key.
    ASSERT_EQ(Keys->Register(2, ShortCutCtrl | ShortCutAlt | 'J'), QString());
    EXPECT_EQ(Other.GrabKey(XK_h, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), 0);

    // Destruction lets go of everything.
    Keys.reset();
    EXPECT_EQ(Other.GrabKey(XK_j, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK), 0);
}

class FullScreenX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!NoXServerReason().isEmpty())
            GTEST_SKIP() << "no X server: " << NoXServerReason().toStdString();
        ASSERT_TRUE(Other.Ok());
        xcb_intern_atom_cookie_t* Cookies = xcb_ewmh_init_atoms(Other.Connection(), &Ewmh);
        // The first call only sends the requests; this one collects the atoms, frees the cookies
        // and returns 0 on failure.
        ASSERT_NE(xcb_ewmh_init_atoms_replies(&Ewmh, Cookies, nullptr), 0);
        EwmhReady = true;
    }
    void TearDown() override
    {
        if (EwmhReady) {
            // The property sits on the root window and outlives this client, so the next test
            // would find a stale window id in it. The wipe comes last because the setter still
            // needs the atoms.
            xcb_ewmh_set_active_window(&Ewmh, Other.ScreenNumber(), XCB_NONE);
            Other.Sync();
            xcb_ewmh_connection_wipe(&Ewmh);
        }
    }

    // Only queues the request, which Activate later sends. The window is never mapped, so the
    // verdict has to come from its size and properties.
    xcb_window_t MakeWindow(std::uint16_t Width, std::uint16_t Height)
    {
        const xcb_window_t Window = xcb_generate_id(Other.Connection());
        xcb_create_window(Other.Connection(), XCB_COPY_FROM_PARENT, Window, Other.Screen()->root, 0,
                          0, Width, Height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          Other.Screen()->root_visual, 0, nullptr);
        return Window;
    }

    void Activate(xcb_window_t Window)
    {
        xcb_ewmh_set_active_window(&Ewmh, Other.ScreenNumber(), Window);
        // Also pushes out the window and the properties queued before it; Qt's connection is a
        // separate client and sees only what the server has carried out.
        Other.Sync();
    }

    // Both ways in: Qt's own connection and an explicit one.
    void ExpectFullScreen(bool Expected)
    {
        EXPECT_EQ(IsFullScreenAppActive(), Expected);
        EXPECT_EQ(IsFullScreenAppActive(Other.Connection(), Other.ScreenNumber()), Expected);
    }

    TOtherClient Other;
    xcb_ewmh_connection_t Ewmh{};
    // Tells TearDown, which also runs after a skipped or failed SetUp, whether there are atoms to
    // use and wipe.
    bool EwmhReady = false;
};

TEST_F(FullScreenX11, ActiveWindowDecides)
{
    ASSERT_EQ(Other.Screen()->width_in_pixels, 800);
    ASSERT_EQ(Other.Screen()->height_in_pixels, 600);
    // The server hands out atom values at run time, so the table can only be built here, after
    // SetUp has fetched them.
    xcb_atom_t Full = Ewmh._NET_WM_STATE_FULLSCREEN;
    xcb_atom_t Vert = Ewmh._NET_WM_STATE_MAXIMIZED_VERT;
    xcb_atom_t Horz = Ewmh._NET_WM_STATE_MAXIMIZED_HORZ;
    xcb_atom_t Desktop = Ewmh._NET_WM_WINDOW_TYPE_DESKTOP;
    xcb_atom_t Dock = Ewmh._NET_WM_WINDOW_TYPE_DOCK;
    xcb_atom_t Normal = Ewmh._NET_WM_WINDOW_TYPE_NORMAL;
    struct TCase
    {
        const char* Name;
        std::uint16_t Width, Height;
        std::vector<xcb_atom_t> State, Type;
        bool Expected;
    };
    // Covering the screen, the full-screen state or both maximised states each make a window
    // count, but a desktop or dock type overrules them. A height of 599 out of 600 is already too
    // small. Empty lists leave the property unset.
    const TCase Cases[] = {
        {"screen-sized", 800, 600, {}, {}, true},
        {"screen-sized normal window", 800, 600, {}, {Normal}, true},
        {"small", 300, 200, {}, {}, false},
        {"one pixel short", 800, 599, {}, {}, false},
        {"small, marked full-screen", 300, 200, {Full}, {}, true},
        {"small, maximised both ways", 300, 200, {Vert, Horz}, {}, true},
        {"small, maximised vertically only", 300, 200, {Vert}, {}, false},
        {"the desktop", 800, 600, {}, {Desktop}, false},
        {"a full-screen dock", 800, 600, {Full}, {Dock}, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const xcb_window_t Window = MakeWindow(Case.Width, Case.Height);
        // Copies, because the setters take a pointer to non-const atoms and Case is const.
        std::vector<xcb_atom_t> State = Case.State, Type = Case.Type;
        if (!State.empty())
            xcb_ewmh_set_wm_state(&Ewmh, Window, static_cast<std::uint32_t>(State.size()),
                                  State.data());
        if (!Type.empty())
            xcb_ewmh_set_wm_window_type(&Ewmh, Window, static_cast<std::uint32_t>(Type.size()),
                                        Type.data());
        Activate(Window);
        ExpectFullScreen(Case.Expected);
        xcb_destroy_window(Other.Connection(), Window);
    }
}

TEST_F(FullScreenX11, NoUsableActiveWindowIsNotFullScreen)
{
    // No window manager has set the property yet.
    xcb_delete_property(Other.Connection(), Other.Screen()->root, Ewmh._NET_ACTIVE_WINDOW);
    Other.Sync();
    ExpectFullScreen(false);

    // Here the property exists and holds 0, unlike the missing property above.
    Activate(XCB_NONE);
    ExpectFullScreen(false);

    // The root is 800 by 600 itself, so going by size alone would wrongly count it.
    Activate(Other.Screen()->root);
    ExpectFullScreen(false);

    // The property names a window closed a moment ago.
    const xcb_window_t Gone = MakeWindow(800, 600);
    // Creation and destruction go out together in Activate, so the property names an id with no
    // window behind it. The size would have counted had the window lived.
    xcb_destroy_window(Other.Connection(), Gone);
    Activate(Gone);
    ExpectFullScreen(false);
}

} // namespace
