#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// The stored form of a hot key: a Windows virtual key code in the low byte and
// the modifiers in the high bits, so settings written by earlier versions keep
// their meaning. 0 means no hot key.
constexpr int ShortCutShift = 0x2000;
constexpr int ShortCutCtrl = 0x4000;
constexpr int ShortCutAlt = 0x8000;
constexpr int ShortCutKeyMask = 0x00FF;

// "Shift+Ctrl+Alt+G" style text of a stored hot key; empty for 0. A key code
// this program has no name for reads "Key 0xNN".
QString ShortCutToText(int ShortCut);

// The stored form of the first combination of a key sequence (what a
// QKeySequenceEdit produces); 0 when the key has no virtual key code or a
// modifier the stored form cannot hold (Meta) is used.
int ShortCutFromKeySequence(const QKeySequence& Sequence);

// The key sequence of a stored hot key; empty for 0 or an unknown key code.
QKeySequence KeySequenceFromShortCut(int ShortCut);

// Why global hot keys cannot work on this desktop (Wayland, no X screen, the
// offscreen platform); empty where they can. Needs a QGuiApplication.
QString GlobalHotKeysUnavailableReason();

// Hot keys that reach the program whichever window has the focus. On X11 each
// is a passive key grab on the root window; elsewhere (Wayland, the offscreen
// platform) there is no such facility and the program runs on without them.
//
// Needs a QGuiApplication; create it on the user-interface thread.
class TGlobalHotKeys final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGlobalHotKeys)

public:
    explicit TGlobalHotKeys(QObject* Parent = nullptr);
    ~TGlobalHotKeys() override;

    bool Available() const { return FConnection != nullptr; }
    // Why Available() is false; empty when it is true.
    QString UnavailableReason() const { return FUnavailableReason; }

    // Binds ShortCut to Id, replacing what Id had. Empty on success, else the
    // translated message for the user ("Cannot use Ctrl+Alt+G as a hotkey:
    // ..."); a refused key leaves Id unbound. ShortCut 0 only unbinds Id.
    QString Register(int Id, int ShortCut);
    void Unregister(int Id);
    void UnregisterAll();

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

Q_SIGNALS:
    void HotKeyPressed(int Id);

private:
    struct TGrab
    {
        int Id = 0;
        int ShortCut = 0;
        std::vector<std::uint8_t> KeyCodes; // every key that produces the key symbol
        std::uint16_t Modifiers = 0;        // X modifier mask, without the lock keys
    };

    QString Grab(TGrab& Entry, std::uint32_t KeySym);
    void Ungrab(const TGrab& Entry);
    std::vector<std::uint16_t> LockVariants() const;

    xcb_connection_t* FConnection = nullptr; // Qt's connection; null when not on X11
    std::uint32_t FRoot = 0;
    std::uint16_t FNumLockMask = 0;
    std::uint16_t FAltMask = 0;
    QString FUnavailableReason;
    std::vector<TGrab> FGrabs;
};
