/*
 * Tests the quota window, its setup dialog and the e-mail settings dialog by driving their widgets
 * directly, finding each by its object name. The fixture fixes the clock and the options, fills a
 * temporary database with known traffic, and each test then writes a quota into OptionValues
 * before it builds a form, because the form takes its settings from there when constructed.
 * Results are read back from the report rows, from widget states and, after closing, from
 * OptionValues. The decision rules for option states and for acceptable e-mail settings are also
 * tested alone, as tables of cases.
 */
#include "shell/QuotaWindow.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "core/DateTimeText.h"
#include "core/Protect.h"
#include "core/Translation.h"
#include "shell/EmailSettings.h"
#include "store/DiskDB.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <functional>
#include <memory>

namespace {

// Wednesday 11 March 2026, 10:30.
const QDateTime Wednesday(QDate(2026, 3, 11), QTime(10, 30));

// Finds a descendant at any depth by object name and type; a widget of that name but another type
// counts as not found. The check is EXPECT because ASSERT cannot be used in a function that
// returns a value, so a wrong name is reported and null goes back to the caller.
template <typename T> T* Child(QWidget& Parent, const char* Name)
{
    T* Widget = Parent.findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(Widget, nullptr) << Name;
    return Widget;
}

// One report row as plain values. Bar and Marker stay QVariant so that a test can tell a row with
// no bar (invalid) from a bar at 0; toInt() gives 0 for both.
struct TShownRow
{
    QString Caption, Text;
    QVariant Bar, Marker;
};

// Copies the rows out of the list, so a snapshot taken before a refresh stays usable after the
// list is refilled. Bar and marker are data roles on column 2, not text.
QList<TShownRow> ShownRows(TQuotaForm& Form)
{
    QList<TShownRow> Rows;
    auto* List = Child<QTreeWidget>(Form, "lvReport");
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        const QTreeWidgetItem* Item = List->topLevelItem(I);
        Rows.append({Item->text(0), Item->text(1), Item->data(2, QuotaBarRole),
                     Item->data(2, QuotaMarkerRole)});
    }
    return Rows;
}

// Gives each test its own database with today's traffic of 450,000 bytes: 250,000 on-peak at 10:00
// and 200,000 off-peak at 03:00. The expected numbers in the tests are derived from these sums, so
// changing a Flush in SetUp changes them all.
class TQuotaWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test body be skipped, so no test runs without a directory
        // for its database.
        ASSERT_TRUE(FDir.isValid());
        // Set before the database and the forms exist, so that their "today" is the fixed
        // Wednesday.
        SetCurrentClock(&FClock);
        OptionValues.VolumeMult = 1; // 1000
        OptionValues.WeekStartsOn = 1;
        OptionValues.MonthStartsOn = 1;
        // With no password the options start unlocked; the password test sets its own.
        OptionValues.UserPass.clear();
        // Both ann's and bob's traffic must count, or the sums fall short by bob's 150,000 bytes.
        OptionValues.LoggedUserUsageOnly = false;
        FDB = std::make_unique<TDiskDB>(FDir.filePath(QStringLiteral("Tallbex.db")),
                                        TOpenMode::omReadWriteCreate, &FClock);
        // Today: two users on-peak (10:00) and one off-peak hour (03:00);
        // yesterday's traffic lies outside a daily quota.
        Flush(QStringLiteral("ann"), Wednesday.date(), 10, 100'000, 0);
        Flush(QStringLiteral("bob"), Wednesday.date(), 10, 0, 150'000);
        Flush(QStringLiteral("ann"), Wednesday.date(), 3, 120'000, 80'000);
        Flush(QStringLiteral("ann"), Wednesday.date().addDays(-1), 10, 9'000'000, 0);
    }
    // Runs before the fixture's members are destroyed, so the global clock pointer never outlives
    // FClock.
    void TearDown() override { SetCurrentClock(nullptr); }

    void Flush(const QString& User, const QDate& Day, int Hour, qint64 In, qint64 Out)
    {
        // The transaction is declared after the lock, so it is destroyed first, while the lock
        // object still exists.
        TDBLock Lock(*FDB);
        TTransaction Transaction(*FDB);
        FDB->FlushData(User, DayNumber(Day), Hour, In, Out, 0, true);
        Transaction.Commit();
    }
    // Stores a daily quota in OptionValues, with allowances in KB of 1000 bytes: 1000 here means
    // 1,000,000 bytes in the expected texts. Call it before building the form that is to show the
    // quota.
    static void SetQuota(TQuotaHours Hours, std::uint32_t OnPeakKB, std::uint32_t OffPeakKB)
    {
        TQuotaSetup Q;
        Q.SetQuotaType(qtDaily);
        Q.SetQuotaHours(Hours);
        Q.SetQuotaUnit(quKB);
        Q.SetOnPeakAllowance(OnPeakKB);
        Q.SetOffPeakAllowance(OffPeakKB);
        Q.SaveParams(&OptionValues);
    }
    // Builds the expected text from used, allowance and left, in that order and in bytes. It goes
    // through the setup's own unit formatting, so the tests check the numbers and not how a unit
    // is spelled.
    static QString Used(const TQuotaSetup& Q, std::uint64_t U, std::uint64_t A, std::uint64_t L)
    {
        return FormatItem("%s of %s with %s left", Q.UnitToString(U), Q.UnitToString(A),
                          Q.UnitToString(L));
    }

    // The order matters: members are destroyed from the last to the first, so the database goes
    // before the clock it points to and before the directory that holds its file.
    QTemporaryDir FDir;
    TFakeClock FClock{Wednesday};
    TOptionsGuard FOptions;
    std::unique_ptr<TDiskDB> FDB;
};

} // namespace

// ---- My Quota

TEST_F(TQuotaWindowTest, FlatRateRowsShowTheDatabaseUsage)
{
    // 1000 KB flat: all of today's 450 KB count, on- and off-peak alike.
    SetQuota(qhFlatRate, 1000, 0);
    TQuotaForm Form(*FDB);
    // A second setup loaded from the same options supplies the expected description and unit
    // texts.
    TQuotaSetup Q;
    Q.LoadParams(&OptionValues);
    EXPECT_EQ(Child<QLabel>(Form, "lblDescription")->text(), Q.Description());
    const QList<TShownRow> Rows = ShownRows(Form);
    ASSERT_EQ(Rows.size(), 3);
    EXPECT_EQ(Rows[0].Caption, QStringLiteral("Period"));
    EXPECT_EQ(Rows[0].Text, QLocale().toString(Wednesday.date(), QLocale::ShortFormat));
    EXPECT_FALSE(Rows[0].Bar.isValid());
    EXPECT_EQ(Rows[1].Caption, QStringLiteral("Used"));
    EXPECT_EQ(Rows[1].Text, Used(Q, 450'000, 1'000'000, 550'000));
    // 450,000 of 1,000,000 bytes is 45 percent.
    EXPECT_EQ(Rows[1].Bar.toInt(), 45);
    EXPECT_EQ(Rows[1].Marker.toInt(), 0); // a day has no marker
    EXPECT_EQ(Rows[2].Caption, QStringLiteral("Suggested daily usage"));
    // For a daily quota the suggestion is simply all that is left: 1,000,000 - 450,000.
    EXPECT_EQ(Rows[2].Text, Q.UnitToString(550'000));

    // Traffic arriving meanwhile shows after Refresh; over the allowance the
    // bar is full and nothing is suggested.
    Flush(QStringLiteral("bob"), Wednesday.date(), 11, 700'000, 0);
    // The same form is kept, so only the button can bring the new traffic in.
    Child<QPushButton>(Form, "btnRefresh")->click();
    const QList<TShownRow> Over = ShownRows(Form);
    // 450,000 + 700,000 = 1,150,000 used. What is left stops at 0; an unsigned difference would
    // wrap to a huge number instead.
    EXPECT_EQ(Over[1].Text, Used(Q, 1'150'000, 1'000'000, 0));
    EXPECT_EQ(Over[1].Bar.toInt(), 100);
    EXPECT_EQ(Over[2].Text, QStringLiteral("Quota exceeded"));
}

// No allowance at all is no quota: the window says so and offers Setup,
// instead of a full bar of "0 bytes left"; an allowance makes the rows come.
TEST_F(TQuotaWindowTest, WithoutAnAllowanceTheWindowSaysNoQuotaIsSet)
{
    for (const TQuotaHours Hours : {qhFlatRate, qhSeparately}) {
        SCOPED_TRACE(Hours);
        SetQuota(Hours, 0, 0);
        TQuotaForm Form(*FDB);
        EXPECT_EQ(Child<QLabel>(Form, "lblDescription")->text(),
                  QStringLiteral("No quota is set. Choose Setup... to set one."));
        // Even the Period row is absent, so the list is empty and not merely without bars.
        EXPECT_TRUE(ShownRows(Form).isEmpty());
        EXPECT_TRUE(Child<QPushButton>(Form, "btnSetup")->isDefault());
        // The picture is for looking at; no check reads it.
        Form.grab().save(QStringLiteral("quota-none.png"));
    }
    // Only an off-peak allowance is a quota too (its on-peak share is spent).
    SetQuota(qhSeparately, 0, 150);
    TQuotaForm Form(*FDB);
    const QList<TShownRow> Rows = ShownRows(Form);
    ASSERT_EQ(Rows.size(), 4);
    // 250,000 bytes used against an allowance of 0 must give a full bar, without a division by
    // that zero.
    EXPECT_EQ(Rows[1].Bar.toInt(), 100);
}

// Each share is measured against its own allowance: 250,000 of 1,000,000 gives 25, and 200,000 of
// 150,000 would be 133 but the bar stops at 100. The unused on-peak volume does not make up for
// the off-peak excess.
TEST_F(TQuotaWindowTest, OnOffPeakRowsHaveABarEach)
{
    // On-peak 250 KB of 1000; off-peak 200 KB of 150: exceeded.
    SetQuota(qhSeparately, 1000, 150);
    TQuotaForm Form(*FDB);
    TQuotaSetup Q;
    Q.LoadParams(&OptionValues);
    const QList<TShownRow> Rows = ShownRows(Form);
    ASSERT_EQ(Rows.size(), 4);
    EXPECT_EQ(Rows[1].Caption, QStringLiteral("Used On-Peak"));
    EXPECT_EQ(Rows[1].Text, Used(Q, 250'000, 1'000'000, 750'000));
    EXPECT_EQ(Rows[1].Bar.toInt(), 25);
    EXPECT_EQ(Rows[2].Caption, QStringLiteral("Used Off-Peak"));
    EXPECT_EQ(Rows[2].Text, Used(Q, 200'000, 150'000, 0));
    EXPECT_EQ(Rows[2].Bar.toInt(), 100);
    EXPECT_EQ(Rows[3].Text, QStringLiteral("On-peak ") + Q.UnitToString(750'000) +
                                QStringLiteral(" : Off-peak quota exceeded"));
}

// Checks the rule without a window. The lock disables everything, and the warning check box gates
// the other three. Beyond that the e-mail check affects only the link, and a missing blocker only
// the blocking option.
TEST(QuotaOptionStates, FollowTheLockAndTheChecks)
{
    struct TCase
    {
        bool Unlocked, Warning, Email, Blocker;
        TQuotaOptionStates Expected; // Warning, Email, EmailLink, Block
    };
    const TCase Cases[] = {
        {false, true, true, true, {false, false, false, false}},
        {true, false, true, true, {true, false, false, false}},
        {true, true, false, true, {true, true, false, true}},
        {true, true, true, true, {true, true, true, true}},
        {true, true, true, false, {true, true, true, false}},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(QuotaOptionStates(C.Unlocked, C.Warning, C.Email, C.Blocker), C.Expected)
            << C.Unlocked << C.Warning << C.Email << C.Blocker;
}

// Starts with the warning off but e-mail and blocking stored as on, so the disabled boxes can only
// come from the warning rule. It then changes values, closes the window and reads them back from
// OptionValues.
TEST_F(TQuotaWindowTest, OptionsFollowTheRulesAndAreStoredOnClose)
{
    OptionValues.EnableQuotaOveruseMessage = false;
    OptionValues.NotifySendEmail = true;
    OptionValues.NotifyBlockInet = true;
    OptionValues.QuotaOverusePercentage = 85;
    OptionValues.EmailServer = QStringLiteral("smtp.example.com");
    OptionValues.EmailRecipient.clear();
    // Created with new because closing the window deletes it; a form on the stack would be
    // destroyed twice.
    auto* Form = new TQuotaForm(*FDB);
    bool Closed = false;
    QObject::connect(Form, &TQuotaForm::Closed, [&Closed] { Closed = true; });
    auto* Warning = Child<QCheckBox>(*Form, "chkQuotaWarning");
    auto* Email = Child<QCheckBox>(*Form, "chkSendEmail");
    auto* Link = Child<QLabel>(*Form, "lbEmailSettings");
    auto* Block = Child<QCheckBox>(*Form, "chkBlockInet");
    EXPECT_EQ(Email->text(), QStringLiteral("Also send an e-mail to <not configured>"));
    EXPECT_FALSE(Email->isEnabled());
    EXPECT_FALSE(Link->isEnabled());
    Warning->setChecked(true);
    EXPECT_TRUE(Email->isEnabled());
    EXPECT_TRUE(Link->isEnabled());
    Email->setChecked(false);
    EXPECT_FALSE(Link->isEnabled());
    // No blocker on this system: the option stays off-limits, with the reason.
    EXPECT_FALSE(Block->isEnabled());
    EXPECT_EQ(Child<QLabel>(*Form, "lblBlockNote")->text(), BlockingNotAvailableText());
    // The form is never shown, so isVisible() would be false for every child; isVisibleTo() tells
    // whether the button would appear along with the form.
    EXPECT_FALSE(Child<QPushButton>(*Form, "btnUnlock")->isVisibleTo(Form));

    Child<QSpinBox>(*Form, "seQuotaPercentage")->setValue(90);
    Child<QTreeWidget>(*Form, "lvReport")->setColumnWidth(1, 333);
    // From here on Form and the widget pointers taken from it must not be used, so the checks
    // below read only Closed and OptionValues.
    Form->close(); // deletes it
    EXPECT_TRUE(Closed);
    EXPECT_TRUE(OptionValues.EnableQuotaOveruseMessage);
    EXPECT_FALSE(OptionValues.NotifySendEmail);
    EXPECT_TRUE(OptionValues.NotifyBlockInet); // untouched while disabled
    EXPECT_EQ(OptionValues.QuotaOverusePercentage, 90);
    // The key joins the form, the list and the column index, so renaming any of them loses the
    // stored widths.
    EXPECT_EQ(OptionValues.ColumnLayouts.value(QStringLiteral("TQuotaForm.lvReport.Column-1")),
              333);

    // The next window takes the widths and the recipient's caption back.
    OptionValues.EmailRecipient = QStringLiteral("me@example.com");
    TQuotaForm Again(*FDB);
    EXPECT_EQ(Child<QTreeWidget>(Again, "lvReport")->columnWidth(1), 333);
    EXPECT_EQ(Child<QCheckBox>(Again, "chkSendEmail")->text(),
              QStringLiteral("Also send an e-mail to me@example.com"));
}

// The blocking option follows the packet filter: usable while it can block,
// otherwise disabled with what to do, or why it cannot be had.
TEST_F(TQuotaWindowTest, BlockingFollowsThePacketFilter)
{
    struct TCase
    {
        bool BlockerActive, FilterAvailable;
        bool Enabled;
        const char* Note; // shown under the option; nullptr: hidden
    };
    const TCase Cases[] = {
        {true, true, true, nullptr},
        {false, true, false,
         "To enable blocking you need to turn the Ignore LAN traffic option on"},
        {false, false, false, "Blocking Internet access is not available on this system"},
    };
    // With the warning off the blocking option would be disabled in every case, and the packet
    // filter would make no difference.
    OptionValues.EnableQuotaOveruseMessage = true;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Note ? C.Note : "active");
        TQuotaForm Form(*FDB, nullptr, C.BlockerActive, QuotaBlockNote(C.FilterAvailable));
        EXPECT_EQ(Child<QCheckBox>(Form, "chkBlockInet")->isEnabled(), C.Enabled);
        const QLabel* Note = Child<QLabel>(Form, "lblBlockNote");
        // The note must be hidden, not just empty, when blocking works.
        EXPECT_EQ(Note->isVisibleTo(&Form), C.Note != nullptr);
        if (C.Note) {
            EXPECT_EQ(Note->text(), QString::fromUtf8(C.Note));
        }
        // C is a reference into the array, so the pointer difference is the case's index, 0 to 2,
        // and each case gets its own picture file.
        Form.grab().save(QStringLiteral("quota-blocking-%1.png").arg(&C - Cases));
    }
}

TEST_F(TQuotaWindowTest, PasswordLocksTheOptionsUntilUnlocked)
{
    OptionValues.UserPass = HashPassword(QStringLiteral("pw"), 1000);
    // Warning and e-mail are both on, so the lock is the only thing that can disable the four
    // widgets checked below.
    OptionValues.EnableQuotaOveruseMessage = true;
    OptionValues.NotifySendEmail = true;
    TQuotaForm Form(*FDB);
    auto* Unlock = Child<QPushButton>(Form, "btnUnlock");
    EXPECT_TRUE(Unlock->isVisibleTo(&Form));
    // Asks for QWidget because the names belong to check boxes, a spin box and a label. The
    // blocking option is left out: without a blocker it stays disabled even after unlocking.
    for (const char* Name :
         {"chkQuotaWarning", "seQuotaPercentage", "chkSendEmail", "lbEmailSettings"})
        EXPECT_FALSE(Child<QWidget>(Form, Name)->isEnabled()) << Name;

    {
        // Must be alive during the click: it supplies the password in place of a person and
        // records how it was asked for.
        TScriptedPrompts Prompts;
        Prompts.Texts = {QStringLiteral("pw")};
        Unlock->click();
        // Fatal, since the next line reads the first entry.
        ASSERT_EQ(Prompts.Asked.size(), 1u);
        EXPECT_EQ(Prompts.Asked[0].Echo, QLineEdit::Password);
    }
    EXPECT_TRUE(Form.Unlocked());
    EXPECT_FALSE(Unlock->isVisibleTo(&Form));
    for (const char* Name :
         {"chkQuotaWarning", "seQuotaPercentage", "chkSendEmail", "lbEmailSettings"})
        EXPECT_TRUE(Child<QWidget>(Form, Name)->isEnabled()) << Name;
}

// ---- Setup Quota

TEST(QuotaModifyForm, UnitListFollowsTheTrafficAndOkCopiesTheValues)
{
    // The dialog is given this object, and accept() writes the chosen values into it; the checks
    // at the end read Q, not the widgets.
    TQuotaSetup Q;
    Q.SetQuotaUnit(quGB);
    TQuotaModifyForm Form(Q);
    auto* Traffic = Child<QComboBox>(Form, "cmbQuotaTraffic");
    auto* Unit = Child<QComboBox>(Form, "cmbQuotaUnit");
    auto* Hours = Child<QComboBox>(Form, "cmbQuotaHours");
    auto* OffPeak = Child<QLineEdit>(Form, "leOffPeakAllowance");
    EXPECT_EQ(Unit->currentText(), QStringLiteral("GB"));
    Traffic->setCurrentIndex(qtDialup);
    // Changing the traffic kind swaps the unit names but keeps the position, so the same index
    // reads "GB" for volume and "s" for dial-up time.
    EXPECT_EQ(Unit->currentIndex(), quGB);
    EXPECT_EQ(Unit->currentText(), QStringLiteral("s"));
    // Picked while the list shows time units; back on a volume kind the same position reads "MB".
    Unit->setCurrentIndex(quMB);
    Traffic->setCurrentIndex(qtUploadsOnly);
    EXPECT_EQ(Unit->currentText(), QStringLiteral("MB"));

    // Flat rate hides the off-peak field.
    EXPECT_FALSE(OffPeak->isVisibleTo(&Form));
    Hours->setCurrentIndex(qhSeparately);
    EXPECT_TRUE(OffPeak->isVisibleTo(&Form));

    Child<QComboBox>(Form, "cmbQuotaType")->setCurrentIndex(qtMonthly);
    Child<QLineEdit>(Form, "leOnPeakAllowance")->setText(QStringLiteral("750"));
    OffPeak->setText(QStringLiteral("99999999999")); // too large: counts as 0
    Form.accept();
    EXPECT_EQ(Q.QuotaType(), qtMonthly);
    EXPECT_EQ(Q.QuotaHours(), qhSeparately);
    EXPECT_EQ(Q.QuotaTraffic(), qtUploadsOnly);
    EXPECT_EQ(Q.QuotaUnit(), quMB);
    EXPECT_EQ(Q.OnPeakAllowance(), 750u);
    // The fallback is 0, not a cut-off number: keeping just the low 32 bits of 99999999999 would
    // give 1215752191.
    EXPECT_EQ(Q.OffPeakAllowance(), 0u);
}

// ---- E-mail settings

TEST(EmailSettings, OkNeedsServerAndAddressTogether)
{
    // With the address field shown, server and address must be both filled or both empty, and a
    // server of only spaces counts as empty. With the field hidden only the server matters, and it
    // is required.
    struct TCase
    {
        const char* Server;
        bool Shown;
        const char* Recipient;
        bool Accepted;
    };
    const TCase Cases[] = {
        {"", true, "", true}, // mail switched off
        {"smtp.example.com", true, "me@example.com", true},
        {"smtp.example.com", true, "", false},
        {"", true, "me@example.com", false},
        {"  ", true, "me@example.com", false},
        {"smtp.example.com", false, "", true},
        {"", false, "", false}, // the reports page needs a server
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(EmailSettingsAcceptable(QString::fromLatin1(C.Server), C.Shown,
                                          QString::fromLatin1(C.Recipient)),
                  C.Accepted)
            << '"' << C.Server << "\" " << C.Shown << " \"" << C.Recipient << '"';

    // The dialog keeps itself open with the message, and closes when fixed.
    TfmEmailSettings Dialog;
    Child<QLineEdit>(Dialog, "leSMTPServer")->setText(QStringLiteral("smtp.example.com"));
    {
        // Catches the message that accept() shows. It covers this one call; the second accept()
        // below is expected to succeed without a message.
        TScriptedPrompts Prompts;
        Dialog.accept();
        EXPECT_EQ(Prompts.Said(), QStringList{QStringLiteral(
                                      "Please specify your SMTP server and an e-mail address")});
    }
    // Rejected is also the value a dialog starts with, so this shows that accept() did not go
    // through.
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    Child<QLineEdit>(Dialog, "leRecipient")->setText(QStringLiteral("me@example.com"));
    Dialog.accept();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
}

// Works on a local set of values: LoadFrom fills the dialog from it and StoreInto writes back to
// it. The port in the server text follows the connection box, whether the text already has a port
// to replace or none at all.
TEST(EmailSettings, ChoosingAConnectionRewritesThePort)
{
    TOptionsGuard Guard;
    TOptionValues Values;
    Values.EmailServer = QStringLiteral("mail.example.com:587");
    Values.EmailConnection = scStartTLS;
    Values.EmailRecipient = QStringLiteral("me@example.com");
    TfmEmailSettings Dialog;
    Dialog.LoadFrom(Values);
    auto* Server = Child<QLineEdit>(Dialog, "leSMTPServer");
    auto* Connection = Child<QComboBox>(Dialog, "cmbConnection");
    // Loading shows the stored port as it is.
    EXPECT_EQ(Server->text(), QStringLiteral("mail.example.com:587"));
    EXPECT_EQ(Connection->currentIndex(), scStartTLS);
    EXPECT_TRUE(Connection->isEnabled());
    Connection->setCurrentIndex(scTLS);
    EXPECT_EQ(Server->text(), QStringLiteral("mail.example.com:465"));
    Connection->setCurrentIndex(scRegular);
    EXPECT_EQ(Server->text(), QStringLiteral("mail.example.com:25"));
    Server->setText(QStringLiteral("relay"));
    // "relay" has no port yet, so one is appended instead of replaced.
    Connection->setCurrentIndex(scTLS);
    EXPECT_EQ(Server->text(), QStringLiteral("relay:465"));
    // An empty box stays empty: there is no host to give a port.
    Server->clear();
    Connection->setCurrentIndex(scStartTLS);
    // Adding a port here would leave a bare ":587", which names no server.
    EXPECT_EQ(Server->text(), QString());

    // Without the address field the stored recipient is left alone.
    Server->setText(QStringLiteral("smtp.example.com"));
    Child<QLineEdit>(Dialog, "lePassword")->setText(QStringLiteral("secret"));
    Dialog.SetRecipientVisible(false);
    // The text is changed after the field is hidden, so the unchanged recipient below shows that
    // StoreInto skips the field and does not just store an equal value.
    Child<QLineEdit>(Dialog, "leRecipient")->setText(QStringLiteral("other@example.com"));
    Dialog.StoreInto(Values);
    EXPECT_EQ(Values.EmailServer, QStringLiteral("smtp.example.com"));
    EXPECT_EQ(Values.EmailPassword, QStringLiteral("secret"));
    EXPECT_EQ(Values.EmailConnection, scStartTLS);
    EXPECT_EQ(Values.EmailRecipient, QStringLiteral("me@example.com"));
    EXPECT_EQ(Child<QLineEdit>(Dialog, "lePassword")->echoMode(), QLineEdit::Password);
}
