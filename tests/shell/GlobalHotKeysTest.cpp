// The hot keys' text and key-sequence forms, and the program's behaviour where
// there is no X server (this executable runs on the offscreen platform).

#include "shell/GlobalHotKeys.h"
#include "platform/FullScreen.h"

#include <gtest/gtest.h>

namespace {

TEST(ShortCutText, ReadsAsStoredKeyAndModifiers)
{
    struct TCase
    {
        int ShortCut;
        const char* Text;
    };
    const TCase Cases[] = {
        {0, ""},
        {ShortCutCtrl | ShortCutAlt | 'G', "Ctrl+Alt+G"},
        {ShortCutShift | ShortCutCtrl | ShortCutAlt | '7', "Shift+Ctrl+Alt+7"},
        {ShortCutShift | 0x70, "Shift+F1"},
        {ShortCutCtrl | 0x87, "Ctrl+F24"},
        {ShortCutAlt | 0x60, "Alt+Num 0"},
        {ShortCutAlt | 0x6B, "Alt+Num +"},
        {0x21, "PgUp"},
        {0x2E, "Del"},
        {0x0D, "Enter"},
        {0x20, "Space"},
        {ShortCutCtrl | 0xBA, "Ctrl+;"},
        {ShortCutCtrl | 0xDC, "Ctrl+\\"},
        {ShortCutCtrl | 0xDE, "Ctrl+'"},
        {ShortCutCtrl | 0xE2, "Ctrl+Key 0xE2"},
        // Bits outside the key and the three modifiers change nothing.
        {0x1000 | 'A', "A"},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ShortCutToText(Case.ShortCut), QString::fromUtf8(Case.Text)) << Case.ShortCut;
}

TEST(ShortCutText, KeySequenceRoundTrip)
{
    // Every stored value the program can show as a key sequence comes back
    // unchanged, so the settings page never rewrites a hot key it only showed.
    int Named = 0;
    for (int Key = 1; Key <= ShortCutKeyMask; ++Key)
        for (const int Modifiers : {0, ShortCutShift, ShortCutCtrl | ShortCutAlt,
                                    ShortCutShift | ShortCutCtrl | ShortCutAlt}) {
            const int ShortCut = Key | Modifiers;
            const QKeySequence Sequence = KeySequenceFromShortCut(ShortCut);
            if (Sequence.isEmpty()) {
                EXPECT_TRUE(ShortCutToText(ShortCut).contains(QStringLiteral("Key 0x")))
                    << ShortCut << " has a name but no key sequence";
                continue;
            }
            ++Named;
            EXPECT_EQ(ShortCutFromKeySequence(Sequence), ShortCut)
                << Sequence.toString().toStdString();
        }
    // Letters, digits, number pad, F1-F24 and the named keys.
    EXPECT_EQ(Named, 4 * (26 + 10 + 10 + 24 + 34));
}

TEST(ShortCutText, FromWhatAKeySequenceEditorReports)
{
    struct TCase
    {
        QKeyCombination Combination;
        int ShortCut;
    };
    const TCase Cases[] = {
        {Qt::CTRL | Qt::ALT | Qt::Key_G, ShortCutCtrl | ShortCutAlt | 'G'},
        // With Shift held the editor reports the shifted symbol of a US layout.
        {Qt::SHIFT | Qt::CTRL | Qt::Key_Exclam, ShortCutShift | ShortCutCtrl | '1'},
        {Qt::SHIFT | Qt::ALT | Qt::Key_Colon, ShortCutShift | ShortCutAlt | 0xBA},
        {Qt::SHIFT | Qt::Key_BraceRight, ShortCutShift | 0xDD},
        {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_5), ShortCutCtrl | 0x65},
        {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Slash),
         ShortCutCtrl | 0x6F},
        {Qt::CTRL | Qt::Key_Slash, ShortCutCtrl | 0xBF},
        {QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter), 0x0D},
        // The stored form has no room for the Windows/Super key.
        {Qt::META | Qt::Key_G, 0},
        {Qt::CTRL | Qt::Key_VolumeUp, 0},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ShortCutFromKeySequence(QKeySequence(Case.Combination)), Case.ShortCut)
            << QKeySequence(Case.Combination).toString().toStdString();
    EXPECT_EQ(ShortCutFromKeySequence(QKeySequence()), 0);
}

TEST(GlobalHotKeysWithoutX11, SaySoAndRunOn)
{
    TGlobalHotKeys Keys;
    EXPECT_FALSE(Keys.Available());
    EXPECT_EQ(Keys.UnavailableReason(),
              QStringLiteral("global hot keys are not available on this desktop (offscreen)"));
    // The settings page asks without a grabber of its own, and hears the same.
    EXPECT_EQ(GlobalHotKeysUnavailableReason(), Keys.UnavailableReason());
    EXPECT_EQ(Keys.Register(1, ShortCutCtrl | ShortCutAlt | 'G'),
              QStringLiteral("Cannot use Ctrl+Alt+G as a hotkey: ") + Keys.UnavailableReason());
    EXPECT_EQ(Keys.Register(2, 0), QString());
    Keys.Unregister(1);
    Keys.UnregisterAll();
    EXPECT_FALSE(IsFullScreenAppActive());
    EXPECT_FALSE(IsFullScreenAppActive(nullptr, 0));
}

} // namespace
