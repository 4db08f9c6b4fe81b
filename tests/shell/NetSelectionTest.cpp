// The Networks window over the program's known networks, alone and opened
// from the settings window, with a gateway finder that answers what the test
// says. The real lookup in a network namespace is in
// tests/system/NetworkWindowTest.cpp.

#include "shell/NetSelection.h"
#include "TestUtil.h"
#include "core/OptionValues.h"
#include "measure/Adapters.h"
#include "measure/FakeLinkSource.h"
#include "measure/Networks.h"
#include "platform/EventLoop.h"
#include "shell/NetworkRows.h"
#include "shell/SettingsWindow.h"
#include "shell/WhenModal.h"
#include "store/DiskDB.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <future>
#include <gtest/gtest.h>
#include <ostream>

// Plays the user on TNetworkSelectionForm over four known networks in OptionValues.GWCache:
// renaming, ticking, choosing a policy, then OK or Cancel. A fake finder replaces the gateway
// lookup, which runs beside the window; a test lets it answer at once or holds it back with a
// promise, then runs the event loop until LookupDone. OK is expected to write names, ticks and
// policy to OptionValues, each row to the entry with its MAC, and Cancel to write nothing. The
// second fixture opens the same window from the settings window and repeats the network check on
// each NetworksChanged. This printer makes failed comparisons readable.
void PrintTo(const TGatewayEntry& Entry, std::ostream* Stream)
{
    *Stream << "{" << (Entry.Enabled ? "ticked" : "unticked") << ", " << Entry.Name.toStdString()
            << ", " << Entry.MAC.toStdString() << ", "
            << Entry.LastUse.toString(Qt::ISODate).toStdString() << "}";
}

namespace {

const QDate Today(2026, 3, 11); // TFakeClock's day
const QString HomeMAC = QStringLiteral("00-1A-2B-3C-4D-5E");
const QString OfficeMAC = QStringLiteral("02-00-00-00-00-01");
const QString CafeMAC = QStringLiteral("02-00-00-00-00-02");

// Answers with a fixed gateway (none when MAC is empty), once Release is
// given when there is one to wait for.
class TFakeFinder final : public IGatewayFinder
{
public:
    TFakeFinder(QString MAC, std::shared_future<void> Release)
        : FMAC(std::move(MAC)), FRelease(std::move(Release))
    {
    }
    bool FindDefaultGateway(std::uint32_t& Address, QString& MACText) override
    {
        // A default-made future is not valid, and then the answer comes at once. Otherwise this
        // blocks the calling thread until the test sets the promise.
        if (FRelease.valid())
            FRelease.wait();
        // The address is in network byte order as a little-endian machine reads it: the lowest
        // byte c0 is 192, then a8 is 168, then 1 and 1.
        Address = FMAC.isEmpty() ? 0 : 0x0101a8c0; // 192.168.1.1
        MACText = FMAC;
        return !FMAC.isEmpty();
    }

private:
    QString FMAC;
    std::shared_future<void> FRelease;
};

TGatewayFinderFactory Finders(const QString& MAC, std::shared_future<void> Release = {})
{
    // Each call makes a new finder with its own copy of the MAC and the future. A shared_future
    // can be copied and waited on by several finders; a plain future could not.
    return [MAC, Release] { return std::make_unique<TFakeFinder>(MAC, Release); };
}

class TNetSelectionTest : public ::testing::Test
{
protected:
    TNetSelectionTest()
    {
        OptionValues.NetworkPolicy = 0;
        // Stored out of name order on purpose, with mixed letter case and with 9 and 10 to tell
        // sorting by value from sorting by character. Tests address entries by position: 1 is
        // home, 2 is Cafe 10, the only one not enabled.
        OptionValues.GWCache = {
            {true, "Office", OfficeMAC, Today.addDays(-3)},
            {true, "home", HomeMAC, Today},
            {false, "Cafe 10", CafeMAC, Today.addDays(-20)},
            {true, "Cafe 9", "02-00-00-00-00-03", Today.addDays(-1)},
        };
    }

    // Rows are found by MAC because their position changes with the name, while the window does
    // not let the MAC be edited.
    static QTreeWidgetItem* RowOf(TNetworkSelectionForm& Form, const QString& MAC)
    {
        QTreeWidgetItem* Row = NetworkRow(Form, MAC);
        EXPECT_NE(Row, nullptr) << "no row for " << MAC.toStdString();
        return Row;
    }

    // Reads from top to bottom, so the result also shows the order of the rows.
    static QStringList Column(TNetworkSelectionForm& Form, int Index)
    {
        QStringList Texts;
        for (int I = 0; I < Form.ListView().topLevelItemCount(); ++I)
            Texts.append(Form.ListView().topLevelItem(I)->text(Index));
        return Texts;
    }

    static void Choose(QWidget& Form, const char* Name)
    {
        // Name is the button's object name, not its label. Checking one radio button of a group
        // unchecks the other.
        auto* Button = Form.findChild<QRadioButton*>(QString::fromLatin1(Name));
        ASSERT_NE(Button, nullptr) << Name;
        Button->setChecked(true);
    }

    static void Press(QWidget& Form, QDialogButtonBox::StandardButton Which)
    {
        auto* Box = Form.findChild<QDialogButtonBox*>();
        ASSERT_NE(Box, nullptr);
        Box->button(Which)->click();
    }

    // Edits the name the way the user does: the editor the view opens,
    // confirmed with Enter. False when no editor opened.
    static bool Rename(QTreeWidget& List, QTreeWidgetItem* Row, int Column, const QString& Text)
    {
        List.setCurrentItem(Row, Column);
        // Opens an editor only where the cell may be edited, which is how the tests show that the
        // MAC and date columns are fixed.
        List.editItem(Row, Column);
        // An editor closed before is hidden until it is deleted.
        QLineEdit* Editor = nullptr;
        for (QLineEdit* Open : List.viewport()->findChildren<QLineEdit*>())
            if (Open->isVisible())
                Editor = Open;
        if (!Editor)
            return false;
        // Inserting over the full selection replaces the old name, as typing would.
        Editor->selectAll();
        Editor->insert(Text);
        QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Sent straight to the editor, so the test does not depend on the window having the
        // keyboard focus.
        QApplication::sendEvent(Editor, &Enter);
        // The view commits the editor's text through a queued call.
        return ProcessEventsUntil([Editor] { return !Editor->isVisible(); });
    }

    static bool WaitForLookup(TNetworkSelectionForm& Form)
    {
        // The answer reaches the form through the event loop, so waiting without running it would
        // never end.
        return ProcessEventsUntil([&Form] { return Form.LookupDone(); });
    }

    // A member, so it is built before the constructor's body changes OptionValues and destroyed
    // only after the test.
    TOptionsGuard FOptions;
    TFakeClock FClock;
};

TEST_F(TNetSelectionTest, ListsEveryKnownNetworkSortedByName)
{
    // Policy 0 must check the first radio button and 1 the second; the list has to be the same
    // under both.
    for (const int Policy : {0, 1}) {
        SCOPED_TRACE(Policy);
        OptionValues.NetworkPolicy = Policy;
        TNetworkSelectionForm Form(Finders(QString()));
        EXPECT_EQ(Form.windowTitle(), "Networks");
        auto* Group = Form.findChild<QGroupBox*>(QStringLiteral("PreferenceRadioGroup"));
        ASSERT_NE(Group, nullptr);
        EXPECT_EQ(Group->title(), "Monitor usage in");
        auto* All = Form.findChild<QRadioButton*>(QStringLiteral("AllNetworks"));
        auto* Selected = Form.findChild<QRadioButton*>(QStringLiteral("SelectedNetworks"));
        ASSERT_TRUE(All && Selected);
        EXPECT_EQ(All->text(), "All networks that I connect to");
        EXPECT_EQ(Selected->text(), "Only networks selected below");
        EXPECT_EQ(All->isChecked(), Policy == 0);
        EXPECT_EQ(Selected->isChecked(), Policy == 1);

        QTreeWidget& List = Form.ListView();
        EXPECT_EQ(List.objectName(), "ListView");
        EXPECT_EQ(List.headerItem()->text(0), "Name");
        EXPECT_EQ(List.headerItem()->text(1), "Gateway MAC Address");
        EXPECT_EQ(List.headerItem()->text(2), "Last Connect");
        // By name, letter case aside and numbers by value.
        EXPECT_EQ(Column(Form, 0), (QStringList{"Cafe 9", "Cafe 10", "home", "Office"}));
        EXPECT_EQ(Column(Form, 1), (QStringList{"02-00-00-00-00-03", CafeMAC, HomeMAC, OfficeMAC}));
        const QLocale Locale;
        // The dates follow the order by name, so they are not sorted themselves: yesterday, 20
        // days ago, today, 3 days ago.
        EXPECT_EQ(Column(Form, 2),
                  (QStringList{Locale.toString(Today.addDays(-1), QLocale::ShortFormat),
                               Locale.toString(Today.addDays(-20), QLocale::ShortFormat),
                               Locale.toString(Today, QLocale::ShortFormat),
                               Locale.toString(Today.addDays(-3), QLocale::ShortFormat)}));
        // The comparison above holds in any locale; this one needs a locale that writes 11 March
        // 2026 with the month first and a two-digit year.
        EXPECT_EQ(Column(Form, 2)[2], "3/11/26");
        EXPECT_EQ(RowOf(Form, CafeMAC)->checkState(0), Qt::Unchecked);
        EXPECT_EQ(RowOf(Form, HomeMAC)->checkState(0), Qt::Checked);
        // A header click offers no other order.
        EXPECT_FALSE(List.header()->sectionsClickable());
    }
}

TEST_F(TNetSelectionTest, TheCurrentNetworksRowIsGreen)
{
    const struct
    {
        const char* Name;
        QString Gateway;
        QStringList Green;
    } Cases[] = {
        {"the gateway's address in other letter case", HomeMAC.toLower(), {"home"}},
        {"an unknown gateway", QStringLiteral("02-AA-BB-CC-DD-EE"), {}},
        {"no gateway answers", QString(), {}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TNetworkSelectionForm Form(Finders(Case.Gateway));
        Form.show();
        // The lookup counts as done even when no gateway answered, so the last case ends this wait
        // too.
        ASSERT_TRUE(WaitForLookup(Form));
        // The address is kept as the finder gave it, in lower case here; only the comparison with
        // the rows ignores case.
        EXPECT_EQ(Form.CurrentGateway(), Case.Gateway);
        EXPECT_EQ(GreenRows(Form), Case.Green);
    }
}

// The lookup may wait for ARP: the window is filled and usable meanwhile,
// and marks the row when the answer comes.
TEST_F(TNetSelectionTest, TheWindowDoesNotWaitForTheLookup)
{
    // Declared before the form so that it outlives the form and the finder waiting on it.
    std::promise<void> Release;
    TNetworkSelectionForm Form(Finders(OfficeMAC, Release.get_future().share()));
    Form.show();
    // If the window waited for the finder here, this call would never return, because the promise
    // is set only further down.
    QApplication::processEvents();
    EXPECT_FALSE(Form.LookupDone());
    EXPECT_EQ(Form.ListView().topLevelItemCount(), 4);
    EXPECT_TRUE(GreenRows(Form).isEmpty());
    Release.set_value();
    ASSERT_TRUE(WaitForLookup(Form));
    EXPECT_EQ(GreenRows(Form), QStringList{"Office"});
}

TEST_F(TNetSelectionTest, ANameIsEditedInPlaceAndOKStoresIt)
{
    const QList<TGatewayEntry> Before = OptionValues.GWCache;
    TNetworkSelectionForm Form(Finders(HomeMAC));
    Form.show();
    QTreeWidget& List = Form.ListView();
    ASSERT_TRUE(Rename(List, RowOf(Form, HomeMAC), 0, QStringLiteral("Attic")));
    EXPECT_EQ(RowOf(Form, HomeMAC)->text(0), "Attic");
    // Only the name: the address and the date are not edited.
    EXPECT_FALSE(Rename(List, RowOf(Form, OfficeMAC), 1, QStringLiteral("02-00-00-00-00-09")));
    EXPECT_FALSE(Rename(List, RowOf(Form, OfficeMAC), 2, QStringLiteral("1/1/26")));
    EXPECT_EQ(RowOf(Form, OfficeMAC)->text(1), OfficeMAC);
    // The list sorts the new name in.
    EXPECT_TRUE(ProcessEventsUntil([&] {
        return Column(Form, 0) == QStringList{"Attic", "Cafe 9", "Cafe 10", "Office"};
    })) << Column(Form, 0).join(", ").toStdString();
    RowOf(Form, CafeMAC)->setCheckState(0, Qt::Checked);

    Press(Form, QDialogButtonBox::Ok);

    EXPECT_EQ(Form.result(), QDialog::Accepted);
    // The stored order must not follow the window's: home stays at position 1 although its row now
    // stands first.
    QList<TGatewayEntry> Expected = Before;
    Expected[1].Name = QStringLiteral("Attic");
    Expected[2].Enabled = true;
    EXPECT_EQ(OptionValues.GWCache, Expected);
    EXPECT_EQ(OptionValues.NetworkPolicy, 0);
}

// The lookup's answer may come while the user types the current network's
// name: the typing stays.
TEST_F(TNetSelectionTest, TheLookupsAnswerLeavesANameBeingEditedAlone)
{
    std::promise<void> Release;
    TNetworkSelectionForm Form(Finders(HomeMAC, Release.get_future().share()));
    Form.show();
    QTreeWidget& List = Form.ListView();
    // Opened by hand instead of through Rename, which would confirm the name before the answer
    // could arrive in the middle of the edit.
    List.editItem(RowOf(Form, HomeMAC), 0);
    auto* Editor = List.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(Editor, nullptr);
    Editor->selectAll();
    Editor->insert(QStringLiteral("Attic"));
    // Colouring the row changes its item, and a Qt view reloads an open editor when its item
    // changes. That would put "home" back over the typed "Attic".
    Release.set_value();
    ASSERT_TRUE(WaitForLookup(Form));
    EXPECT_EQ(Editor->text(), "Attic");
    QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Editor, &Enter);
    ASSERT_TRUE(ProcessEventsUntil([Editor] { return !Editor->isVisible(); }));
    EXPECT_EQ(RowOf(Form, HomeMAC)->text(0), "Attic");
    // Neither change may cost the other: the row has the typed name and the green mark as well.
    EXPECT_EQ(GreenRows(Form), QStringList{"Attic"});
}

// The running monitor adds a network it meets while the window is open; a
// reload can even move the entries. OK edits each row's own network and
// leaves the others as they are.
TEST_F(TNetSelectionTest, OKEditsTheRowsOwnNetworkWhateverTheListDidMeanwhile)
{
    const TGatewayEntry Met{true, "Unnamed", "02-00-00-00-00-99", Today};
    const struct
    {
        const char* Name;
        std::function<void()> Meanwhile;
    } Cases[] = {
        {"a network was added", [&] { OptionValues.GWCache.append(Met); }},
        {"the first entry went and one was added",
         [&] {
             // Moves home from position 1 to 0 and Cafe 10 from 2 to 1, so positions remembered
             // from opening the window would hit the wrong entries. Office still has a row but no
             // entry, and OK must not bring it back.
             OptionValues.GWCache.removeFirst();
             OptionValues.GWCache.append(Met);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // One guard for each case, so that the network added by the first does not reach the
        // second.
        const TOptionsGuard Restore;
        TNetworkSelectionForm Form(Finders(QString()));
        Form.show();
        ASSERT_TRUE(Rename(Form.ListView(), RowOf(Form, HomeMAC), 0, QStringLiteral("Home")));
        RowOf(Form, CafeMAC)->setCheckState(0, Qt::Checked);
        Case.Meanwhile();
        // Taken after the list has changed and before OK, so the two edits below are the only
        // differences allowed.
        QList<TGatewayEntry> Expected = OptionValues.GWCache;
        Expected[FindByMAC(Expected, HomeMAC)].Name = QStringLiteral("Home");
        Expected[FindByMAC(Expected, CafeMAC)].Enabled = true;

        Press(Form, QDialogButtonBox::Ok);

        EXPECT_EQ(OptionValues.GWCache, Expected);
    }
}

// ---- Opened from the settings window

class TNetworksButtonTest : public TNetSelectionTest
{
protected:
    // FDir comes first among the members because the next two take their paths from it. Setting
    // XDG_CONFIG_HOME keeps what the windows save out of the user's own settings.
    TNetworksButtonTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FDB(FDir.filePath(QStringLiteral("usage.db"))),
          FAdapters(std::make_unique<TFakeLinkSource>())
    {
        FAdapters.RebuildAdapterList(TRouterInfo());
    }

    // The settings window as the program shows it, with the Networks
    // window's lookup answered by the fake, and the program's reaction to a
    // confirmed Networks window: the network check once more.
    void OpenSettings()
    {
        // A second call replaces the window of the first, while FChanges keeps counting across
        // both.
        FSettings = std::make_unique<TMainTallbexForm>(FDB, FAdapters);
        FSettings->SetGatewayFinders(Finders(HomeMAC));
        QObject::connect(FSettings.get(), &TMainTallbexForm::NetworksChanged, [this] {
            ++FChanges;
            // Built with an empty future, so this check answers at once on the test's own thread.
            TFakeFinder Finder(HomeMAC, {});
            FExcluded = CheckCurrentNetwork(Finder, FClock);
        });
        FSettings->show();
    }

    // Clicks "Networks..." and lets Answer play the user in the window.
    void Networks(std::function<void(TNetworkSelectionForm&)> Answer)
    {
        auto* Button = FSettings->findChild<QPushButton*>(QStringLiteral("btnNetworks"));
        ASSERT_NE(Button, nullptr);
        EXPECT_EQ(Button->text(), "Networks...");
        bool Answered = false;
        // Has to be arranged before the click, which does not return until the modal window
        // closes. Answer must therefore end by pressing OK or Cancel.
        WhenModal([&](QWidget* Modal) {
            auto* Form = qobject_cast<TNetworkSelectionForm*>(Modal);
            ASSERT_NE(Form, nullptr);
            Answered = true;
            Answer(*Form);
        });
        Button->click();
        // Without this, a button that opened nothing would pass, since the checks inside Answer
        // would simply not run.
        EXPECT_TRUE(Answered);
    }

    QTemporaryDir FDir;
    TEnvGuard FConfigHome;
    TDiskDB FDB;
    TAdapterList FAdapters;
    // Declared after the database and the adapters it is given, so it is destroyed before them.
    std::unique_ptr<TMainTallbexForm> FSettings;
    int FChanges = 0;
    bool FExcluded = false;
};

TEST_F(TNetworksButtonTest, UntickingTheCurrentNetworkUnderSelectedNetworksExcludesIt)
{
    OpenSettings();
    Networks([](TNetworkSelectionForm& Form) {
        Choose(Form, "SelectedNetworks");
        RowOf(Form, HomeMAC)->setCheckState(0, Qt::Unchecked);
        Press(Form, QDialogButtonBox::Ok);
    });
    // One OK gives one signal, whatever number of things were changed in the window.
    EXPECT_EQ(FChanges, 1);
    EXPECT_TRUE(FExcluded);
    EXPECT_EQ(OptionValues.NetworkPolicy, 1);
    EXPECT_FALSE(OptionValues.GWCache[1].Enabled);

    // The settings window's own OK, with its copy taken before, keeps it.
    FSettings->accept();
    EXPECT_EQ(OptionValues.NetworkPolicy, 1);

    // Ticked again: recorded again.
    OpenSettings();
    Networks([](TNetworkSelectionForm& Form) {
        RowOf(Form, HomeMAC)->setCheckState(0, Qt::Checked);
        // The policy is still 1 from the first round, so the tick alone turns the verdict.
        Press(Form, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(FChanges, 2);
    EXPECT_FALSE(FExcluded);
}

TEST_F(TNetworksButtonTest, UntickedNetworksCountUnderAllNetworks)
{
    // Starts with home excluded: only selected networks count, and home is not one of them.
    OptionValues.NetworkPolicy = 1;
    OptionValues.GWCache[1].Enabled = false;
    OpenSettings();
    Networks([](TNetworkSelectionForm& Form) {
        Choose(Form, "AllNetworks");
        Press(Form, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(FChanges, 1);
    EXPECT_FALSE(FExcluded);
    EXPECT_EQ(OptionValues.NetworkPolicy, 0);
    // Changing the policy leaves the tick as it was, so going back to selected networks would
    // exclude home again.
    EXPECT_FALSE(OptionValues.GWCache[1].Enabled);
}

TEST_F(TNetworksButtonTest, CancelKeepsNamesTicksAndTheChoice)
{
    const QList<TGatewayEntry> Before = OptionValues.GWCache;
    OpenSettings();
    Networks([](TNetworkSelectionForm& Form) {
        Choose(Form, "SelectedNetworks");
        // The rename is confirmed in the list before Cancel, so a window that stored names as they
        // were typed would fail the comparison with Before.
        ASSERT_TRUE(Rename(Form.ListView(), RowOf(Form, OfficeMAC), 0, QStringLiteral("Work")));
        RowOf(Form, HomeMAC)->setCheckState(0, Qt::Unchecked);
        RowOf(Form, CafeMAC)->setCheckState(0, Qt::Checked);
        Press(Form, QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(FChanges, 0);
    EXPECT_EQ(OptionValues.NetworkPolicy, 0);
    EXPECT_EQ(OptionValues.GWCache, Before);
}

} // namespace
