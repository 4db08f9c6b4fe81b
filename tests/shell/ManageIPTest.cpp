/*
 * Drives the range manager window and its add/edit window as a user would, with keys, pastes,
 * clicks and triggered actions, then compares the texts, ranges and messages that result. Answers
 * for file dialogs are queued in TScriptedPrompts before the step that opens the dialog, and the
 * same object records what was asked and said, in order. An edit window opened by the manager is
 * handled by a WhenModal callback, which has to be set before the call that opens it. Ranges enter
 * a manager through DataToDisplay, an import or the edit window, and are read back from the list's
 * model, Ranges or DisplayToData. Several tests address rows of SomeRanges by number, so its order
 * matters.
 */
#include "shell/ManageIP.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "WhenModal.h"
#include "shell/ManageIPEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The family of each end follows from its text, and the order of the ends is not checked here.
// SomeRanges calls this while the program's globals are initialised, so it must not need a running
// application.
TIPAddrPair Pair(const char* Lo, const char* Hi)
{
    return TIPAddrPair(ParseAddress(QString::fromLatin1(Lo)),
                       ParseAddress(QString::fromLatin1(Hi)));
}

// Types Text key by key, as a person would.
void Type(QWidget& Widget, const QString& Text)
{
    // The key code is 0 and the character travels only in the event's text, so a field has to
    // judge a key by its text. sendEvent delivers at once, which lets a test check the field
    // straight after the call.
    for (const QChar C : Text) {
        QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
        QApplication::sendEvent(&Widget, &Press);
        QKeyEvent Release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(C));
        QApplication::sendEvent(&Widget, &Release);
    }
}

void PressPaste(QWidget& Widget)
{
    // Ctrl+V carries the control character 0x16 as its text ('V' is 0x56, and Ctrl keeps the low
    // five bits). A field that filters by text must therefore recognise the paste before it looks
    // at the characters.
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(&Widget, &Press);
}

// The rows the window shows, "From-To" each.
QStringList Shown(TManageIPForm& Form)
{
    // Reads the model and not the painted view, so it works on a window that was never shown.
    // Column 0 is the lower end and column 1 the upper one.
    QStringList Rows;
    const QAbstractItemModel& Model = *Form.ListView().model();
    for (int Row = 0; Row < Model.rowCount(); ++Row)
        Rows << Model.index(Row, 0).data().toString() + QLatin1Char('-') +
                    Model.index(Row, 1).data().toString();
    return Rows;
}

void SelectRows(TManageIPForm& Form, std::initializer_list<int> Rows)
{
    QItemSelectionModel& Selection = *Form.ListView().selectionModel();
    // Select adds to what is already selected, so without clearing first the rows of an earlier
    // call would stay selected. The Rows flag widens each index in column 0 to its full row.
    Selection.clearSelection();
    for (const int Row : Rows)
        Selection.select(Form.ListView().model()->index(Row, 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

template <typename T> T& Child(QWidget& Parent, const char* Name)
{
    // Searches the whole tree below Parent for an object with both this type and this name;
    // actions are found as well as widgets. A miss throws, which gtest reports as a failure of the
    // running test, so callers can use the reference without a check.
    T* Widget = Parent.findChild<T*>(QString::fromLatin1(Name));
    if (!Widget)
        throw std::runtime_error(std::string("no child ") + Name);
    return *Widget;
}

// Pictures of the windows for a person to look at: a real screen shot where
// there is a screen (the xcb platform on Xvfb), the window's own drawing
// otherwise.
void Picture(QWidget& Window, const char* File)
{
    Window.show();
    Window.raise();
    // Lets the pending show and paint events run, as a screen shot taken before them would not
    // hold the window yet.
    QApplication::processEvents();
    QPixmap Pixmap;
    // Window 0 means the whole screen, cut to the frame's rectangle, so the title bar is in the
    // picture. The fallback through grab() draws the widget without its frame.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        Pixmap = Window.screen()->grabWindow(
            0, Window.frameGeometry().x(), Window.frameGeometry().y(),
            Window.frameGeometry().width(), Window.frameGeometry().height());
    if (Pixmap.isNull())
        Pixmap = Window.grab();
    Pixmap.save(QString::fromLatin1(File));
}

const TIPAddrPairListEx SomeRanges{
    Pair("10.0.0.0", "10.255.255.255"), Pair("192.168.0.0", "192.168.255.255"),
    Pair("fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), Pair("fd00::1", "fd00::ff"),
    Pair("172.16.0.0", "172.31.255.255")};

} // namespace

// ---- The edit window

TEST(ManageIPEdit, OkNeedsBothEndsAndAnOrderedRange)
{
    const struct
    {
        TAddrType Family;
        const char* From;
        const char* To;
        const char* Outcome; // "ok", "from" or "to" (that field is empty), "order"
    } Cases[] = {
        {atIPv4, "10.0.0.1", "10.0.0.9", "ok"},
        {atIPv4, "10.0.0.5", "10.0.0.5", "ok"}, // equal ends
        {atIPv4, "", "10.0.0.9", "from"},
        {atIPv4, "0.0.0.0", "10.0.0.9", "from"},
        {atIPv4, "10.0.0.1", "", "to"},
        {atIPv4, "10.0.0.9", "10.0.0.1", "order"},
        {atIPv4, "192.168.0.1", "10.0.0.1", "order"}, // above 127 as signed numbers
        {atIPv6, "fd00::1", "fd00::ff", "ok"},
        {atIPv6, "fd00::7", "FD00:0:0::7", "ok"},
        {atIPv6, "", "fd00::1", "from"},
        {atIPv6, "::", "fd00::1", "from"},
        {atIPv6, "fd00::1", "0:0::0", "to"},
        {atIPv6, "fd00::1", "fd00", "to"},  // no whole address
        {atIPv6, "fd00::1", "1:2:3", "to"}, // no whole address
        {atIPv6, "fe80::1", "fd00::1", "order"},
    };
    for (const auto& Case : Cases) {
        TScriptedPrompts Prompts;
        TManageIPEditForm Form(Case.Family);
        int Refused = 0;
        QObject::connect(&Form, &TManageIPEditForm::Refused, [&Refused] { ++Refused; });
        // The window must be visible before accept(), since staying open or closing is part of the
        // outcome checked below.
        Form.show();
        Form.FromEdit().setText(QString::fromLatin1(Case.From));
        Form.ToEdit().setText(QString::fromLatin1(Case.To));
        // Sets a known result first, so that Accepted afterwards can only come from this accept().
        Form.setResult(QDialog::Rejected);
        Form.accept();
        const std::string Outcome = Case.Outcome;
        const std::string Label = std::string(Case.From) + " .. " + Case.To;
        if (Outcome == "ok") {
            EXPECT_EQ(Form.result(), QDialog::Accepted) << Label;
            EXPECT_FALSE(Form.isVisible()) << Label;
            EXPECT_EQ(Refused, 0) << Label;
            EXPECT_TRUE(Prompts.Said().isEmpty()) << Label;
            EXPECT_EQ(Form.Range().FLo, ParseAddress(QString::fromLatin1(Case.From))) << Label;
            EXPECT_EQ(Form.Range().FHi, ParseAddress(QString::fromLatin1(Case.To))) << Label;
            continue;
        }
        // A refusal leaves the window open and emits Refused once, whatever the reason. What
        // differs is how the user is told: a wrong order brings a message, an empty end just gets
        // the focus.
        EXPECT_NE(Form.result(), QDialog::Accepted) << Label;
        EXPECT_TRUE(Form.isVisible()) << Label;
        EXPECT_EQ(Refused, 1) << Label;
        if (Outcome == "order") {
            // The next lines index Asked[0], so this has to be an ASSERT; it ends the whole test
            // and not just this case.
            ASSERT_EQ(Prompts.Asked.size(), 1u) << Label;
            EXPECT_EQ(Prompts.Asked[0].Text, QStringLiteral("Incorrect IP address range entered"));
            EXPECT_EQ(Prompts.Asked[0].Icon, QMessageBox::Critical);
        } else {
            EXPECT_TRUE(Prompts.Said().isEmpty()) << Label;
            // focusWidget() gives the child that would have the focus within this window, so the
            // check also holds where the window is not the active one.
            EXPECT_EQ(Form.focusWidget(), Outcome == "from" ? &Form.FromEdit() : &Form.ToEdit())
                << Label;
        }
    }
}

TEST(ManageIPEdit, ShowsTheRangeItEdits)
{
    TManageIPEditForm V4(atIPv4);
    EXPECT_EQ(V4.windowTitle(), QStringLiteral("Add/Edit"));
    EXPECT_EQ(Child<QGroupBox>(V4, "grpRange").title(), QStringLiteral("IP Address Range"));
    // The two ends share no leading part, so a mix-up of From and To or of single bytes would show
    // in the texts.
    V4.SetRange(Pair("10.1.2.3", "192.168.200.1"));
    EXPECT_EQ(V4.FromEdit().text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(V4.ToEdit().text(), QStringLiteral("192.168.200.1"));
    EXPECT_EQ(V4.Range(), Pair("10.1.2.3", "192.168.200.1"));
    // The cast succeeds only if the window built the field class of its family; the accessor
    // itself returns a common base for both.
    EXPECT_NE(qobject_cast<TIPv4Edit*>(&V4.FromEdit()), nullptr);

    TManageIPEditForm V6(atIPv6);
    V6.SetRange(Pair("fd00::1", "fd00::1:0:0:ff"));
    EXPECT_EQ(V6.FromEdit().text(), QStringLiteral("fd00::1"));
    EXPECT_EQ(V6.ToEdit().text(), QStringLiteral("fd00::1:0:0:ff"));
    EXPECT_NE(qobject_cast<TIPv6Edit*>(&V6.ToEdit()), nullptr);
    // The family is fixed when the window is built, and a range of the other family is rejected
    // with an exception, not converted.
    EXPECT_THROW(V6.SetRange(Pair("10.0.0.1", "10.0.0.2")), EAssertionFailed);
    // The whole of the longest address fits.
    const QString Longest = QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    // Eight groups of four digits and seven colons make 39 characters. The width is measured in
    // the field's own font, so the check follows the font in use.
    EXPECT_GE(V6.FromEdit().width(), V6.FromEdit().fontMetrics().horizontalAdvance(Longest));
}

TEST(ManageIPEdit, IPv4FieldTakesDottedDecimalOnly)
{
    const struct
    {
        const char* Typed;
        const char* Text;     // what the field holds
        std::uint32_t Value;  // host order
        const char* Finished; // the text once the field loses the focus
    } Cases[] = {
        {"192.168.1.30", "192.168.1.30", 0xC0A8011Eu, "192.168.1.30"},
        {"192.168.1.300", "192.168.1.30", 0xC0A8011Eu, "192.168.1.30"}, // 300 refused
        {"1.2.3.4.5", "1.2.3.45", 0x0102032Du, "1.2.3.45"},             // a fifth part refused
        {"10.x1 ", "10.1", 0x0A010000u, "10.1.0.0"},                    // parts left out read 0
        {"256", "25", 0x19000000u, "25.0.0.0"},
        {"", "", 0u, ""},
        {"..7.", "..7.", 0x00000700u, "0.0.7.0"},
    };
    for (const auto& Case : Cases) {
        TIPv4Edit Edit;
        // Each key is accepted or refused by itself, and typing goes on after a refusal. In
        // "1.2.3.4.5" the fourth dot is dropped but the 5 is not, so the last part becomes 45
        // (0x2D). In "256" the 6 would pass 255, which leaves "25".
        Type(Edit, QString::fromLatin1(Case.Typed));
        EXPECT_EQ(Edit.text(), QString::fromLatin1(Case.Text)) << Case.Typed;
        EXPECT_EQ(Edit.Value(), Case.Value) << Case.Typed;
        // The event is sent by hand, as the field is never shown and has no real focus to lose.
        // Leaving the field fills in the missing parts in the text but must not change the value;
        // an empty field stays empty and does not turn into 0.0.0.0.
        QFocusEvent Out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(&Edit, &Out);
        EXPECT_EQ(Edit.text(), QString::fromLatin1(Case.Finished)) << Case.Typed;
        EXPECT_EQ(Edit.Value(), Case.Value) << Case.Typed;
    }
    TIPv4Edit Edit;
    // AC 10 00 01 read byte by byte is 172.16.0.1. SetValue takes the number in the same host
    // order that Value() returns.
    Edit.SetValue(0xAC100001u);
    EXPECT_EQ(Edit.text(), QStringLiteral("172.16.0.1"));
    EXPECT_EQ(Edit.Address(), ParseAddress(QStringLiteral("172.16.0.1")));
    // A pasted address loses the blanks around it.
    Edit.clear();
    QGuiApplication::clipboard()->setText(QStringLiteral(" 10.20.30.40\n"));
    PressPaste(Edit);
    EXPECT_EQ(Edit.text(), QStringLiteral("10.20.30.40"));
}

TEST(ManageIPEdit, IPv6FieldDropsOtherCharactersWithABeep)
{
    TIPv6Edit Edit;
    int Refused = 0;
    QObject::connect(&Edit, &TIPv6Edit::Refused, [&Refused] { ++Refused; });
    // Kept are f, E, 8, 0, the two colons, 1 and 9, in the case they were typed; the value
    // compares equal to the lower-case spelling. Refused is emitted once for each dropped
    // character.
    Type(Edit, QStringLiteral("fE80::g1 z.9/"));
    EXPECT_EQ(Edit.text(), QStringLiteral("fE80::19"));
    EXPECT_EQ(Refused, 5); // g, blank, z, ".", "/"
    EXPECT_TRUE(Edit.IsValid());
    EXPECT_EQ(Edit.Value(), ParseAddress(QStringLiteral("fe80::19")));

    // Keys that type nothing still work.
    QKeyEvent Backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    QApplication::sendEvent(&Edit, &Backspace);
    EXPECT_EQ(Edit.text(), QStringLiteral("fE80::1"));
    EXPECT_EQ(Refused, 5);

    Edit.clear();
    EXPECT_FALSE(Edit.IsValid());
    EXPECT_TRUE(IsZeroAddress(Edit.Value()));
    // setText goes past the key filter, so a field can hold text that is no address. Value() then
    // answers with the zero address, which is why the window's OK treats such a field like an
    // empty one.
    Edit.setText(QStringLiteral("abcd")); // no ":": no address, and no error either
    EXPECT_FALSE(Edit.IsValid());
    EXPECT_TRUE(IsZeroAddress(Edit.Value()));
}

TEST(ManageIPEdit, IPv6PasteTakesOnlyAWholeAddress)
{
    const struct
    {
        const char* Clipboard;
        // Nothing is salvaged from a text with more than an address in it: "fd00::1 extra" is
        // refused although it begins with one. Blanks and line ends around the address are
        // dropped, its letters keep their case. Dotted forms are refused, even the IPv6 one that
        // ends in an IPv4 address.
        const char* Text; // the field afterwards; it held "fd00::1" before
    } Cases[] = {
        {"  2001:DB8::5 \n", "2001:DB8::5"},
        {"fe80::1:2:3:4", "fe80::1:2:3:4"},
        {"fd00::1 extra", "fd00::1"},
        {"10.0.0.1", "fd00::1"},
        {"::ffff:10.0.0.1", "fd00::1"},
        {"1:2:3", "fd00::1"},
        {"", "fd00::1"},
        {"1::2::3", "fd00::1"},
    };
    for (const auto& Case : Cases) {
        // Telling taken from refused by the text works because no accepted entry equals the
        // starting text. Keep it so when adding cases.
        const bool Taken = std::string(Case.Text) != "fd00::1";
        // Keys and context menu are two ways into the same paste and must give the same text and
        // the same count of refusals.
        for (const bool ByMenu : {false, true}) {
            TIPv6Edit Edit;
            Edit.setText(QStringLiteral("fd00::1"));
            // With the cursor inside the text, a paste that inserted would show: "2001:DB8::5" at
            // position 3 would give "fd02001:DB8::50::1". An accepted address has to replace the
            // whole text.
            Edit.setCursorPosition(3);
            int Refused = 0;
            QObject::connect(&Edit, &TIPv6Edit::Refused, [&Refused] { ++Refused; });
            QGuiApplication::clipboard()->setText(QString::fromLatin1(Case.Clipboard));
            if (ByMenu) {
                // The caller owns the menu, so it is held here and deleted at the end of each
                // pass. The paste action is found by its object name, which does not depend on the
                // language of its text.
                std::unique_ptr<QMenu> Menu(Edit.CreateContextMenu());
                QAction* Paste = Menu->findChild<QAction*>(QStringLiteral("edit-paste"));
                ASSERT_NE(Paste, nullptr);
                // A disabled action cannot be triggered, so this pass ends without its checks. The
                // pass with the keys still covers the same clipboard and expects one refusal.
                if (!Paste->isEnabled())
                    continue; // nothing to paste: the menu offers nothing
                Paste->trigger();
            } else {
                PressPaste(Edit);
            }
            EXPECT_EQ(Edit.text(), QString::fromLatin1(Case.Text)) << Case.Clipboard;
            EXPECT_EQ(Refused, Taken ? 0 : 1) << Case.Clipboard << (ByMenu ? " menu" : " keys");
        }
    }
    // A huge clipboard is refused without being taken apart.
    TIPv6Edit Edit;
    // A colon is an allowed character, so a filter by character alone would let all of this in.
    // The paste counts as one refusal, not one per character.
    QGuiApplication::clipboard()->setText(QString(100000, QLatin1Char(':')));
    int Refused = 0;
    QObject::connect(&Edit, &TIPv6Edit::Refused, [&Refused] { ++Refused; });
    PressPaste(Edit);
    EXPECT_TRUE(Edit.text().isEmpty());
    EXPECT_EQ(Refused, 1);
}

// ---- The range manager

TEST(ManageIP, ShowsTheRangesAndEnablesByTheSelection)
{
    TManageIPForm Form;
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("IP Address Range Manager"));
    EXPECT_EQ(
        Child<QLabel>(Form, "lblTitle").text(),
        QStringLiteral("Traffic between these IP address ranges is excluded from calculations"));
    const QAbstractItemModel& Model = *Form.ListView().model();
    EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP Address From"));
    EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("IP Address To"));
    // The button and the action for deleting are separate objects, and both are checked, since
    // both have to follow the selection.
    auto& Delete = Child<QPushButton>(Form, "btnDelete");
    auto& Export = Child<QPushButton>(Form, "btnExport");
    auto& Import = Child<QPushButton>(Form, "btnImport");
    auto& Edit = Child<QAction>(Form, "acEdit");
    auto& DeleteAction = Child<QAction>(Form, "acDelete");
    auto& Add = Child<QPushButton>(Form, "btnAdd");
    ASSERT_NE(Add.menu(), nullptr);
    QStringList AddChoices;
    for (const QAction* Action : Add.menu()->actions())
        AddChoices << Action->text();
    EXPECT_EQ(AddChoices,
              QStringList({QStringLiteral("IP Address v4"), QStringLiteral("IP Address v6")}));

    // Empty: nothing to export or delete; import always.
    EXPECT_FALSE(Export.isEnabled());
    EXPECT_FALSE(Delete.isEnabled());
    EXPECT_TRUE(Import.isEnabled());

    // Filling the list selects nothing: Export depends on there being rows, Delete and Edit on
    // selected ones.
    Form.DataToDisplay(SomeRanges);
    EXPECT_EQ(Shown(Form),
              QStringList({QStringLiteral("10.0.0.0-10.255.255.255"),
                           QStringLiteral("192.168.0.0-192.168.255.255"),
                           QStringLiteral("fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                           QStringLiteral("fd00::1-fd00::ff"),
                           QStringLiteral("172.16.0.0-172.31.255.255")}));
    EXPECT_TRUE(Export.isEnabled());
    EXPECT_FALSE(Delete.isEnabled());
    EXPECT_FALSE(Edit.isEnabled());

    SelectRows(Form, {1});
    EXPECT_TRUE(Delete.isEnabled());
    EXPECT_TRUE(DeleteAction.isEnabled());
    EXPECT_TRUE(Edit.isEnabled());
    SelectRows(Form, {1, 3});
    EXPECT_TRUE(Delete.isEnabled());
    EXPECT_FALSE(Edit.isEnabled()); // exactly one row edits

    Child<QAction>(Form, "acSelectAll").trigger();
    EXPECT_EQ(Form.SelectedRows(), QList<int>({0, 1, 2, 3, 4}));

    // Several rows go at once, the others keep their order.
    SelectRows(Form, {3, 0, 2});
    // Rows 0, 2 and 3 go, and rows 1 and 4 are left. Taking them out from the top with unchanged
    // numbers would hit the wrong rows: once row 0 is gone, the old row 2 is row 1.
    Delete.click();
    EXPECT_EQ(Shown(Form), QStringList({QStringLiteral("192.168.0.0-192.168.255.255"),
                                        QStringLiteral("172.16.0.0-172.31.255.255")}));
    EXPECT_FALSE(Delete.isEnabled());

    // The caller's list changes only through DisplayToData.
    TIPAddrPairListEx Target = SomeRanges;
    Form.DisplayToData(Target);
    EXPECT_EQ(Target, TIPAddrPairListEx({Pair("192.168.0.0", "192.168.255.255"),
                                         Pair("172.16.0.0", "172.31.255.255")}));
    SelectRows(Form, {0, 1});
    DeleteAction.trigger();
    EXPECT_TRUE(Shown(Form).isEmpty());
    EXPECT_FALSE(Export.isEnabled());
}

TEST(ManageIP, AddAndEditGoThroughTheEditWindow)
{
    TManageIPForm Form;
    Form.DataToDisplay({Pair("10.0.0.0", "10.255.255.255")});
    Form.show();

    // Set before the trigger, because the modal window holds up the triggering call until it is
    // closed; accept() in here lets that call return. An ASSERT inside leaves just the callback.
    WhenModal([](QWidget* Modal) {
        auto* Edit = qobject_cast<TManageIPEditForm*>(Modal);
        ASSERT_NE(Edit, nullptr);
        EXPECT_EQ(Edit->Family(), atIPv6);
        EXPECT_TRUE(Edit->FromEdit().text().isEmpty());
        Edit->FromEdit().setText(QStringLiteral("fd00::10"));
        Edit->ToEdit().setText(QStringLiteral("fd00::20"));
        Edit->accept();
    });
    Child<QAction>(Form, "acAddIPv6").trigger();
    EXPECT_EQ(Shown(Form), QStringList({QStringLiteral("10.0.0.0-10.255.255.255"),
                                        QStringLiteral("fd00::10-fd00::20")}));
    // The new range goes to the end of the list and becomes the selection.
    EXPECT_EQ(Form.SelectedRows(), QList<int>{1});

    // Cancel adds nothing.
    WhenModal([](QWidget* Modal) { static_cast<QDialog*>(Modal)->reject(); });
    Form.Add(atIPv4);
    EXPECT_EQ(Form.Ranges().size(), 2);

    // A double click edits the row in place.
    SelectRows(Form, {0});
    WhenModal([](QWidget* Modal) {
        auto* Edit = qobject_cast<TManageIPEditForm*>(Modal);
        ASSERT_NE(Edit, nullptr);
        EXPECT_EQ(Edit->Family(), atIPv4);
        EXPECT_EQ(Edit->FromEdit().text(), QStringLiteral("10.0.0.0"));
        EXPECT_EQ(Edit->ToEdit().text(), QStringLiteral("10.255.255.255"));
        Edit->ToEdit().setText(QStringLiteral("10.0.255.255"));
        Edit->accept();
    });
    // Emitting the signal does not select anything as a real double click would, hence the
    // selection above. The index is in column 1, so a click on either end must edit the row.
    Q_EMIT Form.ListView().doubleClicked(Form.ListView().model()->index(0, 1));
    EXPECT_EQ(Shown(Form), QStringList({QStringLiteral("10.0.0.0-10.0.255.255"),
                                        QStringLiteral("fd00::10-fd00::20")}));
}

TEST(ManageIP, ImportAddsTheFileAndSaysWhatItDid)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("ranges.txt"));
    {
        // The file lives in its own block so that it is closed, and its data written out, before
        // the import reads it.
        QFile Out(File);
        ASSERT_TRUE(Out.open(QIODevice::WriteOnly));
        Out.write("\xEF\xBB\xBF"
                  "10.1.0.0/16\r\n172.20.0.0/255.255.0.0\r\n"
                  "192.168.5.1 - 192.168.5.9\r\n   \r\n0.0.0.0-10.0.0.1\r\n");
    }
    TManageIPForm Form;
    TScriptedPrompts Prompts;
    Prompts.Files.push_back({File, QString()});
    Prompts.Files.push_back({File, QString()});
    Child<QPushButton>(Form, "btnImport").click();
    EXPECT_EQ(Shown(Form), QStringList({QStringLiteral("10.1.0.0-10.1.255.255"),
                                        QStringLiteral("172.20.0.0-172.20.255.255"),
                                        QStringLiteral("192.168.5.1-192.168.5.9")}));
    Form.Import(); // the same file again
    EXPECT_EQ(Form.Ranges().size(), 3);
    // Each import asks for a file and then gives a message, so Asked holds open, message, open,
    // message, and index 1 is the first message.
    ASSERT_EQ(Prompts.Asked.size(), 4u);
    EXPECT_EQ(Prompts.Asked[0].Kind, QStringLiteral("open"));
    EXPECT_EQ(Prompts.Asked[0].File.Filters, QStringList{QStringLiteral("Plain text (*.txt)")});
    EXPECT_EQ(Prompts.Said(),
              QStringList({QStringLiteral("Imported 3 entries, skipped 1 entries"),
                           QStringLiteral("Imported 0 entries, skipped 4 entries")}));
    EXPECT_EQ(Prompts.Asked[1].Title, QStringLiteral("Tallbex"));
    EXPECT_EQ(Prompts.Asked[1].Icon, QMessageBox::Information);
    EXPECT_TRUE(Child<QPushButton>(Form, "btnExport").isEnabled());
}

TEST(ManageIP, ImportStopsAtAnAddressItCannotReadAndKeepsWhatCameBefore)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("ranges.txt"));
    {
        QFile Out(File);
        ASSERT_TRUE(Out.open(QIODevice::WriteOnly));
        // Nothing follows the dash in the second line, so the message quotes an empty text, "()".
        // The third line is valid but is not reached, and the usual count of entries is not
        // reported.
        Out.write("10.2.0.0/16\n10.0.0.1-\n10.3.0.0/16\n");
    }
    TManageIPForm Form;
    TScriptedPrompts Prompts;
    Prompts.Files.push_back({File, QString()});
    Form.Import();
    EXPECT_EQ(Shown(Form), QStringList{QStringLiteral("10.2.0.0-10.2.255.255")});
    ASSERT_EQ(Prompts.Said(), QStringList{QStringLiteral("Unrecognised IP address format ()")});
    EXPECT_EQ(Prompts.Asked.back().Icon, QMessageBox::Critical);

    // A cancelled dialog does nothing.
    Prompts.Files.push_back({QString(), QString()});
    Form.Import();
    EXPECT_EQ(Form.Ranges().size(), 1);
}

TEST(ManageIP, ExportWritesOneLinePerRange)
{
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("out.txt"));
    TManageIPForm Form;
    Form.DataToDisplay(SomeRanges);
    TScriptedPrompts Prompts;
    Prompts.Files.push_back({File, QString()});
    Child<QPushButton>(Form, "btnExport").click();
    // One entry means just the file dialog was asked: a successful export gives no message.
    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_EQ(Prompts.Asked[0].Kind, QStringLiteral("save"));
    EXPECT_EQ(Prompts.Asked[0].File.DefaultSuffix, QStringLiteral("txt"));
    QFile In(File);
    ASSERT_TRUE(In.open(QIODevice::ReadOnly));
    // Compared byte by byte: plain line feeds, no byte order mark, and a line end after the last
    // range too.
    EXPECT_EQ(In.readAll(), QByteArray("10.0.0.0-10.255.255.255\n"
                                       "192.168.0.0-192.168.255.255\n"
                                       "fe80::-febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff\n"
                                       "fd00::1-fd00::ff\n"
                                       "172.16.0.0-172.31.255.255\n"));

    // Back into an empty window: the same ranges in the same order.
    TManageIPForm Other;
    Prompts.Files.push_back({File, QString()});
    Other.Import();
    EXPECT_EQ(Other.Ranges(), SomeRanges);
    EXPECT_EQ(Prompts.Said().back(), QStringLiteral("Imported 5 entries, skipped 0 entries"));

    // A file that cannot be written is said.
    Prompts.Files.push_back({Dir.filePath(QStringLiteral("no/such/dir.txt")), QString()});
    Form.Export();
    EXPECT_TRUE(Prompts.Said().back().startsWith(QStringLiteral("Cannot create ")))
        << Prompts.Said().back().toStdString();
}

TEST(ManageIP, Pictures)
{
    TManageIPForm Form;
    Form.DataToDisplay(SomeRanges);
    SelectRows(Form, {2});
    Picture(Form, "manage-ip.png");
    TManageIPEditForm V4(atIPv4, &Form);
    V4.SetRange(Pair("192.168.0.0", "192.168.255.255"));
    Picture(V4, "manage-ip-edit-v4.png");
    // Hidden so that it cannot cover the next window in a real screen shot.
    V4.hide();
    TManageIPEditForm V6(atIPv6, &Form);
    V6.SetRange(SomeRanges[2]);
    Picture(V6, "manage-ip-edit-v6.png");
    // At its first size no column cuts an address, however long.
    const QTreeView& List = Form.ListView();
    // Runs after Picture has shown the form, so the columns have the widths of a window on
    // display.
    for (int Column = 0; Column < 2; ++Column)
        EXPECT_GE(List.header()->sectionSize(Column),
                  List.fontMetrics().horizontalAdvance(
                      QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")))
            << Column;
}
