#include "shell/GlobalHotKeys.h"

#include "platform/FullScreen.h"

#include "core/Language.h"
#include "core/Translation.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

// One key the stored form can name: its virtual key code, its X key symbol,
// its Qt key (with the keypad flag for the number pad) and its text.
struct TKeyName
{
    int VirtualKey;
    xcb_keysym_t KeySym;
    int QtKey;
    bool Keypad;
    const char* Text;
};

// Letters, digits and function keys follow from their ranges (KeyOf below);
// this table holds the rest. The punctuation keys are named by their unshifted
// symbol on a US keyboard, which is what the virtual key codes stand for.
constexpr std::array<TKeyName, 39> NamedKeys{{
    {0x08, XK_BackSpace, Qt::Key_Backspace, false, "BkSp"},
    {0x09, XK_Tab, Qt::Key_Tab, false, "Tab"},
    {0x0D, XK_Return, Qt::Key_Return, false, "Enter"},
    {0x13, XK_Pause, Qt::Key_Pause, false, "Pause"},
    {0x1B, XK_Escape, Qt::Key_Escape, false, "Esc"},
    {0x20, XK_space, Qt::Key_Space, false, "Space"},
    {0x21, XK_Prior, Qt::Key_PageUp, false, "PgUp"},
    {0x22, XK_Next, Qt::Key_PageDown, false, "PgDn"},
    {0x23, XK_End, Qt::Key_End, false, "End"},
    {0x24, XK_Home, Qt::Key_Home, false, "Home"},
    {0x25, XK_Left, Qt::Key_Left, false, "Left"},
    {0x26, XK_Up, Qt::Key_Up, false, "Up"},
    {0x27, XK_Right, Qt::Key_Right, false, "Right"},
    {0x28, XK_Down, Qt::Key_Down, false, "Down"},
    {0x2C, XK_Print, Qt::Key_Print, false, "PrtSc"},
    {0x2D, XK_Insert, Qt::Key_Insert, false, "Ins"},
    {0x2E, XK_Delete, Qt::Key_Delete, false, "Del"},
    {0x6A, XK_KP_Multiply, Qt::Key_Asterisk, true, "Num *"},
    {0x6B, XK_KP_Add, Qt::Key_Plus, true, "Num +"},
    {0x6D, XK_KP_Subtract, Qt::Key_Minus, true, "Num -"},
    {0x6E, XK_KP_Decimal, Qt::Key_Period, true, "Num ."},
    {0x6F, XK_KP_Divide, Qt::Key_Slash, true, "Num /"},
    {0x91, XK_Scroll_Lock, Qt::Key_ScrollLock, false, "Scroll Lock"},
    {0xBA, XK_semicolon, Qt::Key_Semicolon, false, ";"},
    {0xBB, XK_equal, Qt::Key_Equal, false, "="},
    {0xBC, XK_comma, Qt::Key_Comma, false, ","},
    {0xBD, XK_minus, Qt::Key_Minus, false, "-"},
    {0xBE, XK_period, Qt::Key_Period, false, "."},
    {0xBF, XK_slash, Qt::Key_Slash, false, "/"},
    {0xC0, XK_grave, Qt::Key_QuoteLeft, false, "`"},
    {0xDB, XK_bracketleft, Qt::Key_BracketLeft, false, "["},
    {0xDC, XK_backslash, Qt::Key_Backslash, false, "\\"},
    {0xDD, XK_bracketright, Qt::Key_BracketRight, false, "]"},
    {0xDE, XK_apostrophe, Qt::Key_Apostrophe, false, "'"},
    // The keys of the same virtual key code a key sequence editor reports
    // when Shift is held (US layout), so Shift+; is stored as the ; key.
    {0xBA, XK_semicolon, Qt::Key_Colon, false, ";"},
    {0xBB, XK_equal, Qt::Key_Plus, false, "="},
    {0xBD, XK_minus, Qt::Key_Underscore, false, "-"},
    {0xBF, XK_slash, Qt::Key_Question, false, "/"},
    {0xDE, XK_apostrophe, Qt::Key_QuoteDbl, false, "'"},
}};

// The table's first entry for a virtual key code is the canonical one.
const TKeyName* FindByVirtualKey(int VirtualKey)
{
    for (const TKeyName& Key : NamedKeys)
        if (Key.VirtualKey == VirtualKey)
            return &Key;
    return nullptr;
}

const TKeyName* FindByQtKey(int QtKey, bool Keypad)
{
    for (const TKeyName& Key : NamedKeys)
        if (Key.QtKey == QtKey && Key.Keypad == Keypad)
            return &Key;
    // A sequence editor may flag Enter or the arrows of the number pad as
    // keypad keys; they are the same keys to the stored form.
    if (Keypad)
        for (const TKeyName& Key : NamedKeys)
            if (Key.QtKey == QtKey && !Key.Keypad)
                return &Key;
    return nullptr;
}

// What a virtual key code stands for; all empty for a code without a name.
struct TKey
{
    xcb_keysym_t KeySym = XCB_NO_SYMBOL;
    int QtKey = 0;
    bool Keypad = false;
    QString Text;
};

TKey KeyOf(int VirtualKey)
{
    TKey Key;
    if (VirtualKey >= 'A' && VirtualKey <= 'Z') {
        Key.KeySym = XK_a + (VirtualKey - 'A');
        Key.QtKey = Qt::Key_A + (VirtualKey - 'A');
        Key.Text = QChar(VirtualKey);
    } else if (VirtualKey >= '0' && VirtualKey <= '9') {
        Key.KeySym = XK_0 + (VirtualKey - '0');
        Key.QtKey = Qt::Key_0 + (VirtualKey - '0');
        Key.Text = QChar(VirtualKey);
    } else if (VirtualKey >= 0x60 && VirtualKey <= 0x69) {
        Key.KeySym = XK_KP_0 + (VirtualKey - 0x60);
        Key.QtKey = Qt::Key_0 + (VirtualKey - 0x60);
        Key.Keypad = true;
        Key.Text = QStringLiteral("Num %1").arg(VirtualKey - 0x60);
    } else if (VirtualKey >= 0x70 && VirtualKey <= 0x87) {
        Key.KeySym = XK_F1 + (VirtualKey - 0x70);
        Key.QtKey = Qt::Key_F1 + (VirtualKey - 0x70);
        Key.Text = QStringLiteral("F%1").arg(VirtualKey - 0x70 + 1);
    } else if (const TKeyName* Named = FindByVirtualKey(VirtualKey)) {
        Key.KeySym = Named->KeySym;
        Key.QtKey = Named->QtKey;
        Key.Keypad = Named->Keypad;
        Key.Text = QString::fromLatin1(Named->Text);
    }
    return Key;
}

int VirtualKeyOfQtKey(int QtKey, bool Keypad)
{
    if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z)
        return 'A' + (QtKey - Qt::Key_A);
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9)
        return Keypad ? 0x60 + (QtKey - Qt::Key_0) : '0' + (QtKey - Qt::Key_0);
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
        return 0x70 + (QtKey - Qt::Key_F1);
    // The number pad's Enter shares the virtual key code of Return.
    if (QtKey == Qt::Key_Enter)
        return 0x0D;
    // Shift+1 arrives as "!" and so on (US layout); the stored form keeps the
    // digit key with Shift.
    static constexpr std::array<int, 10> ShiftedDigits{
        Qt::Key_ParenRight, Qt::Key_Exclam,   Qt::Key_At,          Qt::Key_NumberSign,
        Qt::Key_Dollar,     Qt::Key_Percent,  Qt::Key_AsciiCircum, Qt::Key_Ampersand,
        Qt::Key_Asterisk,   Qt::Key_ParenLeft};
    if (!Keypad)
        for (std::size_t Digit = 0; Digit < ShiftedDigits.size(); ++Digit)
            if (ShiftedDigits[Digit] == QtKey)
                return '0' + static_cast<int>(Digit);
    static constexpr std::array<std::pair<int, int>, 6> ShiftedPunctuation{{
        {Qt::Key_Less, 0xBC},
        {Qt::Key_Greater, 0xBE},
        {Qt::Key_AsciiTilde, 0xC0},
        {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Bar, 0xDC},
        {Qt::Key_BraceRight, 0xDD},
    }};
    if (!Keypad)
        for (const auto& [Shifted, VirtualKey] : ShiftedPunctuation)
            if (Shifted == QtKey)
                return VirtualKey;
    if (const TKeyName* Named = FindByQtKey(QtKey, Keypad))
        return Named->VirtualKey;
    return 0;
}

struct TFree
{
    void operator()(void* Pointer) const { std::free(Pointer); }
};
template <typename T> using TReply = std::unique_ptr<T, TFree>;

struct TKeySymbolsFree
{
    void operator()(xcb_key_symbols_t* Symbols) const { xcb_key_symbols_free(Symbols); }
};
using TKeySymbols = std::unique_ptr<xcb_key_symbols_t, TKeySymbolsFree>;

// Every key code that produces KeySym on the current keyboard map.
std::vector<std::uint8_t> KeyCodesOf(xcb_key_symbols_t* Symbols, xcb_keysym_t KeySym)
{
    std::vector<std::uint8_t> Result;
    const TReply<xcb_keycode_t> Codes(xcb_key_symbols_get_keycode(Symbols, KeySym));
    if (Codes)
        for (const xcb_keycode_t* Code = Codes.get(); *Code != XCB_NO_SYMBOL; ++Code)
            if (std::find(Result.begin(), Result.end(), *Code) == Result.end())
                Result.push_back(*Code);
    return Result;
}

// The modifier bit a key symbol is bound to (NumLock is usually Mod2 and Alt
// Mod1, but the keyboard map decides); 0 when it is bound to none.
std::uint16_t ModifierMaskOf(xcb_connection_t* Connection, xcb_key_symbols_t* Symbols,
                             xcb_keysym_t KeySym)
{
    const std::vector<std::uint8_t> Codes = KeyCodesOf(Symbols, KeySym);
    if (Codes.empty())
        return 0;
    const TReply<xcb_get_modifier_mapping_reply_t> Map(
        xcb_get_modifier_mapping_reply(Connection, xcb_get_modifier_mapping(Connection), nullptr));
    if (!Map)
        return 0;
    const xcb_keycode_t* MapCodes = xcb_get_modifier_mapping_keycodes(Map.get());
    const int PerModifier = Map->keycodes_per_modifier;
    for (int Modifier = 0; Modifier < 8; ++Modifier)
        for (int Index = 0; Index < PerModifier; ++Index) {
            const xcb_keycode_t Code = MapCodes[Modifier * PerModifier + Index];
            if (Code != 0 && std::find(Codes.begin(), Codes.end(), Code) != Codes.end())
                return static_cast<std::uint16_t>(1U << Modifier);
        }
    return 0;
}

constexpr std::uint16_t ModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK |
                                       XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                       XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

QString ShortCutToText(int ShortCut)
{
    if (ShortCut == 0)
        return {};
    const int VirtualKey = ShortCut & ShortCutKeyMask;
    QString Text = KeyOf(VirtualKey).Text;
    if (Text.isEmpty())
        Text = QStringLiteral("Key 0x") +
               QString::number(VirtualKey, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    QString Prefix;
    if (ShortCut & ShortCutShift)
        Prefix += QStringLiteral("Shift+");
    if (ShortCut & ShortCutCtrl)
        Prefix += QStringLiteral("Ctrl+");
    if (ShortCut & ShortCutAlt)
        Prefix += QStringLiteral("Alt+");
    return Prefix + Text;
}

int ShortCutFromKeySequence(const QKeySequence& Sequence)
{
    if (Sequence.isEmpty())
        return 0;
    const QKeyCombination Combination = Sequence[0];
    const Qt::KeyboardModifiers Modifiers = Combination.keyboardModifiers();
    if (Modifiers & Qt::MetaModifier)
        return 0;
    const int VirtualKey =
        VirtualKeyOfQtKey(Combination.key(), (Modifiers & Qt::KeypadModifier) != 0);
    if (VirtualKey == 0)
        return 0;
    int ShortCut = VirtualKey;
    if (Modifiers & Qt::ShiftModifier)
        ShortCut |= ShortCutShift;
    if (Modifiers & Qt::ControlModifier)
        ShortCut |= ShortCutCtrl;
    if (Modifiers & Qt::AltModifier)
        ShortCut |= ShortCutAlt;
    return ShortCut;
}

QKeySequence KeySequenceFromShortCut(int ShortCut)
{
    const TKey Key = KeyOf(ShortCut & ShortCutKeyMask);
    if (ShortCut == 0 || Key.QtKey == 0)
        return {};
    Qt::KeyboardModifiers Modifiers;
    if (ShortCut & ShortCutShift)
        Modifiers |= Qt::ShiftModifier;
    if (ShortCut & ShortCutCtrl)
        Modifiers |= Qt::ControlModifier;
    if (ShortCut & ShortCutAlt)
        Modifiers |= Qt::AltModifier;
    if (Key.Keypad)
        Modifiers |= Qt::KeypadModifier;
    return QKeySequence(QKeyCombination(Modifiers, static_cast<Qt::Key>(Key.QtKey)));
}

namespace {

// Qt's X connection and the root window of the display's screen; a reason
// instead when there is none.
xcb_connection_t* RootWindow(xcb_window_t& Root, QString& Reason)
{
    auto* X11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (X11 == nullptr || X11->connection() == nullptr) {
        const QString Platform =
            qGuiApp != nullptr ? QGuiApplication::platformName() : QStringLiteral("no display");
        Reason =
            Platform.startsWith(QLatin1String("wayland"))
                ? Tr("global hot keys are not available on this desktop (Wayland)")
                : FormatItem("global hot keys are not available on this desktop (%s)", Platform);
        return nullptr;
    }
    xcb_connection_t* Connection = X11->connection();

    // Qt opened the display named by DISPLAY; its screen part says which root.
    const int ScreenNumber = DisplayScreenNumber();
    xcb_screen_iterator_t Screens = xcb_setup_roots_iterator(xcb_get_setup(Connection));
    for (int Index = 0; Index < ScreenNumber && Screens.rem > 1; ++Index)
        xcb_screen_next(&Screens);
    if (Screens.rem == 0) {
        Reason = Tr("global hot keys are not available: the X server has no screen");
        return nullptr;
    }
    Root = Screens.data->root;
    return Connection;
}

} // namespace

QString GlobalHotKeysUnavailableReason()
{
    xcb_window_t Root = 0;
    QString Reason;
    RootWindow(Root, Reason);
    return Reason;
}

TGlobalHotKeys::TGlobalHotKeys(QObject* Parent) : QObject(Parent)
{
    xcb_window_t Root = 0;
    xcb_connection_t* Connection = RootWindow(Root, FUnavailableReason);
    if (Connection == nullptr)
        return;
    FRoot = Root;
    FConnection = Connection;

    const TKeySymbols Symbols(xcb_key_symbols_alloc(FConnection));
    FNumLockMask = ModifierMaskOf(FConnection, Symbols.get(), XK_Num_Lock);
    FAltMask = ModifierMaskOf(FConnection, Symbols.get(), XK_Alt_L);
    if (FAltMask == 0)
        FAltMask = ModifierMaskOf(FConnection, Symbols.get(), XK_Meta_L);
    if (FAltMask == 0)
        FAltMask = XCB_MOD_MASK_1;

    QCoreApplication::instance()->installNativeEventFilter(this);
}

TGlobalHotKeys::~TGlobalHotKeys()
{
    if (FConnection == nullptr)
        return;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
    UnregisterAll();
}

std::vector<std::uint16_t> TGlobalHotKeys::LockVariants() const
{
    // A passive grab matches the modifier state exactly, so every combination
    // of the lock keys needs its own grab or the hot key dies with NumLock on.
    std::vector<std::uint16_t> Result{0, XCB_MOD_MASK_LOCK};
    if (FNumLockMask != 0 && FNumLockMask != XCB_MOD_MASK_LOCK) {
        Result.push_back(FNumLockMask);
        Result.push_back(static_cast<std::uint16_t>(FNumLockMask | XCB_MOD_MASK_LOCK));
    }
    return Result;
}

QString TGlobalHotKeys::Register(int Id, int ShortCut)
{
    Unregister(Id);
    if (ShortCut == 0)
        return {};

    QString Reason;
    const TKey Key = KeyOf(ShortCut & ShortCutKeyMask);
    if (FConnection == nullptr)
        Reason = FUnavailableReason;
    else if (Key.KeySym == XCB_NO_SYMBOL)
        Reason = Tr("this key cannot be used as a hot key");
    else if (std::any_of(FGrabs.begin(), FGrabs.end(),
                         [ShortCut](const TGrab& Entry) { return Entry.ShortCut == ShortCut; }))
        // X would let this client grab the key twice, the second grab silently
        // replacing the first; one key, one hot key.
        Reason = Tr("the key is already another hot key of this program");
    else {
        TGrab Entry;
        Entry.Id = Id;
        Entry.ShortCut = ShortCut;
        if (ShortCut & ShortCutShift)
            Entry.Modifiers |= XCB_MOD_MASK_SHIFT;
        if (ShortCut & ShortCutCtrl)
            Entry.Modifiers |= XCB_MOD_MASK_CONTROL;
        if (ShortCut & ShortCutAlt)
            Entry.Modifiers |= FAltMask;
        Reason = Grab(Entry, Key.KeySym);
        if (Reason.isEmpty()) {
            FGrabs.push_back(std::move(Entry));
            return {};
        }
    }
    return FormatItem("Cannot use %s as a hotkey: %s", ShortCutToText(ShortCut), Reason);
}

QString TGlobalHotKeys::Grab(TGrab& Entry, std::uint32_t KeySym)
{
    {
        // Read the keyboard map afresh: it may have changed since the last
        // registration (another layout, a remapped key).
        const TKeySymbols Symbols(xcb_key_symbols_alloc(FConnection));
        Entry.KeyCodes = KeyCodesOf(Symbols.get(), KeySym);
    }
    if (Entry.KeyCodes.empty())
        return Tr("the key is not on this keyboard");

    // Send every grab before waiting for any answer: one round trip, not
    // eight. A refusal of any of them refuses the hot key as a whole.
    std::vector<xcb_void_cookie_t> Cookies;
    for (const std::uint8_t Code : Entry.KeyCodes)
        for (const std::uint16_t Locks : LockVariants())
            Cookies.push_back(xcb_grab_key_checked(
                FConnection, 1, FRoot, static_cast<std::uint16_t>(Entry.Modifiers | Locks), Code,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    int ErrorCode = 0;
    for (const xcb_void_cookie_t Cookie : Cookies) {
        const TReply<xcb_generic_error_t> Error(xcb_request_check(FConnection, Cookie));
        if (Error && ErrorCode == 0)
            ErrorCode = Error->error_code;
    }
    if (ErrorCode == 0)
        return {};

    // Release the grabs that did succeed, so the other program keeps the key
    // whole and nothing of the refused hot key stays behind.
    Ungrab(Entry);
    if (ErrorCode == XCB_ACCESS)
        return Tr("the key is taken by another program");
    return FormatItem("the X server refused the key (error %d)", ErrorCode);
}

void TGlobalHotKeys::Ungrab(const TGrab& Entry)
{
    // Ungrabbing a combination this client never grabbed does nothing, so the
    // grabs another client holds are safe here.
    for (const std::uint8_t Code : Entry.KeyCodes)
        for (const std::uint16_t Locks : LockVariants())
            xcb_ungrab_key(FConnection, Code, FRoot,
                           static_cast<std::uint16_t>(Entry.Modifiers | Locks));
    // A round trip: the server has let go of the key when this returns, so a
    // key pressed or grabbed by another program right after is theirs.
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
}

void TGlobalHotKeys::Unregister(int Id)
{
    const auto Found = std::find_if(FGrabs.begin(), FGrabs.end(),
                                    [Id](const TGrab& Entry) { return Entry.Id == Id; });
    if (Found == FGrabs.end())
        return;
    const TGrab Entry = std::move(*Found);
    FGrabs.erase(Found);
    // Register never lets two ids share a key, so its grabs are this id's alone.
    Ungrab(Entry);
}

void TGlobalHotKeys::UnregisterAll()
{
    while (!FGrabs.empty())
        Unregister(FGrabs.front().Id);
}

bool TGlobalHotKeys::nativeEventFilter(const QByteArray& EventType, void* Message,
                                       qintptr* /*Result*/)
{
    if (FGrabs.empty() || EventType != "xcb_generic_event_t" || Message == nullptr)
        return false;
    const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
    if ((Event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    const auto* Press = static_cast<const xcb_key_press_event_t*>(Message);
    if (Press->event != FRoot)
        return false;
    const auto State = static_cast<std::uint16_t>(Press->state & ModifierBits & ~FNumLockMask &
                                                  ~XCB_MOD_MASK_LOCK);
    for (const TGrab& Entry : FGrabs)
        if (Entry.Modifiers == State && std::find(Entry.KeyCodes.begin(), Entry.KeyCodes.end(),
                                                  Press->detail) != Entry.KeyCodes.end()) {
            Q_EMIT HotKeyPressed(Entry.Id);
            return true;
        }
    return false;
}
