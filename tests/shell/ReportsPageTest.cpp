/*
 * Tests the settings window's automatic reports and notification options against a temporary
 * database and one made-up network adapter. FormShow() loads the widgets from OptionValues, edits
 * then stay in the window, and accept() writes them back while reject() drops them. The tests call
 * these methods directly and look at both sides, the widgets and OptionValues, at each step. The
 * rule for the report buttons is also checked alone, without a window.
 */
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "measure/Adapters.h"
#include "measure/FakeLinkSource.h"
#include "reports/AutoReports.h"
#include "shell/SettingsModel.h"
#include "shell/SettingsWindow.h"
#include "shell/TimedMessage.h"
#include "store/DiskDB.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>

namespace {

// Searches all descendants by object name and type. A miss is reported under the name that was
// asked for, and null is returned.
template <typename T> T* Child(QWidget& Parent, const char* Name)
{
    T* Widget = Parent.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(Widget, nullptr) << Name;
    return Widget;
}

// Holds what the settings window needs to be built: a database and an adapter list. FDir comes
// first because the environment guard and the database both take their paths from it, and it is
// destroyed last, after the database has gone.
class TReportsPageTest : public ::testing::Test
{
protected:
    TReportsPageTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FDB(FDir.filePath(QStringLiteral("usage.db"))), FAdapters(MakeSource())
    {
        // The window is built on this list, so it is filled from the fake source before any test
        // creates a form.
        FAdapters.RebuildAdapterList(TRouterInfo());
        OptionValues.AutoReports.clear();
    }

    // Static because it runs in the constructor's initializer list, where FAdapters does not exist
    // yet. The link is added before returning, since the caller sees only the ILinkSource
    // interface, and ownership passes to the adapter list.
    static std::unique_ptr<ILinkSource> MakeSource()
    {
        auto Source = std::make_unique<TFakeLinkSource>();
        TLinkInfo Eth;
        Eth.Name = QStringLiteral("eth7");
        Eth.Index = 7;
        Eth.Kind = lkEthernet;
        Eth.Hardware = true;
        Eth.Operational = true;
        Source->Links.append(Eth);
        return Source;
    }
    // The texts of one column from top to bottom, so a single comparison checks row count, order
    // and content.
    static QStringList Column(QTreeWidget* List, int C)
    {
        QStringList Texts;
        for (int I = 0; I < List->topLevelItemCount(); ++I)
            Texts << List->topLevelItem(I)->text(C);
        return Texts;
    }

    QTemporaryDir FDir;
    TEnvGuard FConfigHome;
    TOptionsGuard FGuard;
    TDiskDB FDB;
    TAdapterList FAdapters;
};

} // namespace

// Add needs a valid target, Update a valid target and a selected row, Delete and Test only a
// selected row. A target is valid for e-mail when it has an "@", so "me.example.com" fails, and
// for a file when it is not blank, so three spaces fail.
TEST(ReportButtonStates, TargetAndSelectionDecide)
{
    struct TCase
    {
        int Output;
        const char* Target;
        bool Selected;
        TReportButtonStates Expected; // Add, Update, Delete, Test
    };
    const TCase Cases[] = {
        {rtEmail, "", false, {false, false, false, false}},
        {rtEmail, "me.example.com", true, {false, false, true, true}},
        {rtEmail, "me@example.com", false, {true, false, false, false}},
        {rtEmail, "Me <me@example.com>, you@example.com", true, {true, true, true, true}},
        {rtFile, "   ", true, {false, false, true, true}},
        {rtFile, "report.htm", false, {true, false, false, false}},
        {rtFile, "report.htm", true, {true, true, true, true}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(ReportButtonStates(C.Output, QString::fromLatin1(C.Target), C.Selected),
                  C.Expected)
            << C.Output << " \"" << C.Target << "\" " << C.Selected;
}

// Follows one stored report through add, update, cancel, confirm and delete. The same form and
// widget pointers serve throughout, because the window is reloaded with FormShow() and not
// rebuilt.
TEST_F(TReportsPageTest, ListEditsStayInTheWindowUntilOk)
{
    TAutoReportItem Kept;
    Kept.ID = QUuid::createUuid();
    Kept.Output = rtFile;
    Kept.Period = rpMonth;
    Kept.Format = rfCSV;
    Kept.Target = QStringLiteral("monthly.csv");
    Kept.LastRun = QDate(2026, 2, 1);
    OptionValues.AutoReports = {Kept};

    TMainTallbexForm Form(FDB, FAdapters);
    Form.FormShow();
    ASSERT_NE(Form.findChild<QWidget*>(QStringLiteral("PageReports")), nullptr);
    auto* List = Child<QTreeWidget>(Form, "lvReports");
    auto* Output = Child<QComboBox>(Form, "cmbReportOutput");
    auto* Target = Child<QLineEdit>(Form, "leReportTarget");
    auto* Freq = Child<QComboBox>(Form, "cmbReportFreq");
    auto* Add = Child<QPushButton>(Form, "acAddReport");
    auto* Update = Child<QPushButton>(Form, "acEditReport");
    auto* Delete = Child<QPushButton>(Form, "acDeleteReport");
    // Fatal, because the lines below read row 0.
    ASSERT_EQ(List->topLevelItemCount(), 1);
    EXPECT_EQ(List->topLevelItem(0)->text(0), QStringLiteral("File"));
    EXPECT_EQ(List->topLevelItem(0)->text(2), QStringLiteral("Monthly"));
    EXPECT_EQ(List->topLevelItem(0)->text(3), QStringLiteral("CSV"));
    EXPECT_FALSE(List->topLevelItem(0)->text(4).isEmpty()); // the due date

    // An e-mail target needs an "@" before it can be added.
    Output->setCurrentIndex(rtEmail);
    Target->setText(QStringLiteral("me.example.com"));
    EXPECT_FALSE(Add->isEnabled());
    EXPECT_FALSE(Update->isEnabled());
    EXPECT_FALSE(Delete->isEnabled());
    Target->setText(QStringLiteral("me@example.com"));
    EXPECT_TRUE(Add->isEnabled());
    // Changes the controls only; the list gets a new row from the Add click that follows.
    Freq->setCurrentIndex(rpWeek);
    Add->click();
    ASSERT_EQ(List->topLevelItemCount(), 2);
    EXPECT_EQ(Column(List, 1),
              QStringList({QStringLiteral("monthly.csv"), QStringLiteral("me@example.com")}));

    // Selecting a row shows it in the controls; Update writes them back.
    List->setCurrentItem(List->topLevelItem(0));
    EXPECT_EQ(Target->text(), QStringLiteral("monthly.csv"));
    EXPECT_EQ(Output->currentIndex(), rtFile);
    EXPECT_TRUE(Update->isEnabled());
    EXPECT_TRUE(Delete->isEnabled());
    // Typing alone leaves the row as it is; only Update copies the controls into it.
    Target->setText(QStringLiteral("renamed.csv"));
    Update->click();
    EXPECT_EQ(List->topLevelItem(0)->text(1), QStringLiteral("renamed.csv"));

    // Cancel: nothing reaches the program, and showing again starts afresh.
    Form.reject();
    EXPECT_EQ(OptionValues.AutoReports, QList<TAutoReportItem>({Kept}));
    // Reloads from OptionValues, so both the renamed target and the added row are gone.
    Form.FormShow();
    EXPECT_EQ(Column(List, 1), QStringList({QStringLiteral("monthly.csv")}));

    // Edit again and confirm; a run that finished meanwhile keeps its record.
    List->setCurrentItem(List->topLevelItem(0));
    Target->setText(QStringLiteral("renamed.csv"));
    Update->click();
    // Row 0 was the last one selected, yet Add must make a second report and leave the first as
    // Update left it.
    Output->setCurrentIndex(rtEmail);
    Target->setText(QStringLiteral("me@example.com"));
    Add->click();
    // Stands for a run that ends while the window is open. The window loaded 1 February, so
    // accept() must not write its own older date over 1 March; it takes the edited target and
    // keeps the newer LastRun.
    OptionValues.AutoReports[0].LastRun = QDate(2026, 3, 1);
    Form.accept();
    ASSERT_EQ(OptionValues.AutoReports.size(), 2);
    EXPECT_EQ(OptionValues.AutoReports[0].ID, Kept.ID);
    EXPECT_EQ(OptionValues.AutoReports[0].Target, QStringLiteral("renamed.csv"));
    EXPECT_EQ(OptionValues.AutoReports[0].LastRun, QDate(2026, 3, 1));
    // A reference into the list, good only until the next accept() replaces or shrinks it.
    const TAutoReportItem& Added = OptionValues.AutoReports[1];
    EXPECT_FALSE(Added.ID.isNull());
    // The new report was made from controls that had just shown the first one, so this makes sure
    // the ID was not carried over.
    EXPECT_NE(Added.ID, Kept.ID);
    EXPECT_EQ(Added.Output, rtEmail);
    EXPECT_EQ(Added.Target, QStringLiteral("me@example.com"));
    EXPECT_EQ(Added.LastRun, QDate(1899, 12, 30)); // never run

    // Delete, then OK: the list shrinks.
    Form.FormShow();
    List->setCurrentItem(List->topLevelItem(1));
    Delete->click();
    EXPECT_EQ(List->topLevelItemCount(), 1);
    Form.accept();
    // The delete reaches OptionValues only through accept(), as the edits did.
    ASSERT_EQ(OptionValues.AutoReports.size(), 1);
    EXPECT_EQ(OptionValues.AutoReports[0].ID, Kept.ID);
}

TEST_F(TReportsPageTest, NotificationMailCaptionAndLink)
{
    OptionValues.EnableNotifications = true;
    // No action is chosen, so the e-mail and shutdown boxes load unchecked and what depends on
    // them starts disabled.
    OptionValues.NotifyActions = 0;
    OptionValues.EmailServer = QStringLiteral("smtp.example.com");
    OptionValues.EmailRecipient.clear();
    TMainTallbexForm Form(FDB, FAdapters);
    Form.FormShow();
    auto* SendMail = Child<QCheckBox>(Form, "SendMail");
    auto* Link = Child<QLabel>(Form, "lbEmailSettings");
    EXPECT_EQ(SendMail->text(), QStringLiteral("Also send an e-mail to <not configured>"));
    EXPECT_FALSE(Link->isEnabled());
    SendMail->setChecked(true);
    EXPECT_TRUE(Link->isEnabled());

    OptionValues.EmailRecipient = QStringLiteral("me@example.com");
    // The caption is made on loading, so the new recipient shows only after another FormShow().
    Form.FormShow();
    EXPECT_EQ(SendMail->text(), QStringLiteral("Also send an e-mail to me@example.com"));
    auto* Shutdown = Child<QCheckBox>(Form, "Shutdown");
    auto* Type = Child<QWidget>(Form, "ShutdownType");
    EXPECT_FALSE(Type->isEnabled());
    Shutdown->setChecked(true);
    EXPECT_TRUE(Type->isEnabled());

    // The Test buttons: the notification's message (a missing sound file is
    // no error), and the program, whose failure is said.
    Child<QLineEdit>(Form, "NotifySound")->setText(FDir.filePath(QStringLiteral("none.wav")));
    // Both paths lie in the test's own empty directory, so neither file can exist on the machine
    // that runs the test.
    Child<QLineEdit>(Form, "ExecProg")->setText(FDir.filePath(QStringLiteral("missing-program")));
    Child<QPushButton>(Form, "btnTestSound")->click();
    // The message is a child of the form, which is how it is found without a pointer from the
    // click.
    auto* Message = Form.findChild<TTimedMessageForm*>();
    ASSERT_NE(Message, nullptr);
    EXPECT_EQ(Message->TextLabel()->text(), QStringLiteral("This is a test notification"));
    // Deleting a child takes it off its parent's list, so the form will not delete it again.
    delete Message;
    // Created only now, so it collects just what the program test says.
    TScriptedPrompts Prompts;
    Child<QPushButton>(Form, "btnTestProgram")->click();
    ASSERT_EQ(Prompts.Said().size(), 1);
    // Only the start is compared, which leaves the rest of the message free to vary.
    EXPECT_TRUE(Prompts.Said()[0].startsWith(QStringLiteral("Unable to launch")))
        << Prompts.Said()[0].toStdString();
}
