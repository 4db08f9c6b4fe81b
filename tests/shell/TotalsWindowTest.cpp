// The usage report window on the offscreen platform, over a database filled
// through TDiskDB and the sqlite3 tool: what it shows, the hour filter in its
// caption, the export (plain bytes, the save dialog's suffix and settings) and
// the reset of one user's statistics.

#include "shell/TotalsWindow.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "WhenModal.h"
#include "core/Clock.h"
#include "core/Conversion.h"
#include "core/DateTimeText.h"
#include "core/Exceptions.h"
#include "core/Protect.h"
#include "display/UsagePanel.h"
#include "quota/Quota.h"
#include "shell/Desktop.h"
#include "shell/Resident.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QScopeGuard>
#include <QLocale>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Runs the usage report window over a temporary database with known rows and compares lists,
// captions, exported files and table contents with sums worked out from those rows. The fixture
// fills the file, leaves 7000 bytes in the live connection's buffer and builds the form when a
// test calls Open(), handing it hooks in place of the program's sampling loop. Options and the
// clock are shared global state, so they are set before the window opens and put in order
// afterwards. One test opens the window from the tray menu of a whole TDesktop, and the last tests
// check sorting, axis labels and the users menu without a window.
QString ReadText(const QString& File)
{
    QFile F(File);
    if (!F.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(F.readAll());
}

// The texts of one column of a list, its rows in order.
QStringList Column(const QTreeWidget* List, int C)
{
    QStringList Texts;
    for (int I = 0; I < List->topLevelItemCount(); ++I)
        Texts << List->topLevelItem(I)->text(C);
    return Texts;
}

class TTotalsFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // The global clock and the database get the same fake clock, so "today" and the current
        // hour agree between the window, the stored rows and the buffer.
        SetCurrentClock(&Clock);
        OptionValues.HoursShown = hsAll;
        OptionValues.UserPass.clear();
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
        DB = std::make_unique<TDiskDB>(File, TOpenMode::omReadWriteCreate, &Clock);
        // Incoming bytes by day: today has alice's 1000000, yesterday her 2000 and bob's 3000000.
        // In the SQL, %1 is today and %2, used twice, is yesterday.
        Today = DayNumber(Clock.Now().date());
        // Hour 3 is off-peak, 10 and 12 on-peak (the new file's tariff).
        ASSERT_EQ(
            Sqlite3(File, QStringLiteral(
                              "INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                              "DIALUP_DURATION) VALUES ('alice', %1, 10, 1000000, 500000, 0),"
                              "('alice', %2, 3, 2000, 1000, 0), ('bob', %2, 12, 3000000, 0, 0);"
                              "INSERT INTO dialup VALUES ('isp', '2026-03-10 08:00:00', 600, "
                              "100, 200);"
                              "INSERT INTO application VALUES ('alice', '/usr/bin/curl', 10, "
                              "20, NULL);")
                              .arg(Today)
                              .arg(Today - 1)),
            QString());
        // Bob's traffic of the current hour, counted but not yet written.
        TDBLock Lock(*DB);
        // The lock taken above is held for both calls, so user name and counts enter the buffer
        // together.
        DB->SetBufferUserName(QStringLiteral("bob"));
        DB->PushDataToBuffer(7000, 0, 0, true);
    }

    void TearDown() override
    {
        Form.reset();
        DB.reset();
        SetCurrentClock(nullptr);
    }

    void Open()
    {
        TTotalsHooks Hooks;
        Hooks.SuspendSampling = [this](bool Suspend) { Suspends << Suspend; };
        // What the sampling loop's flush does: the buffer into the current hour.
        Hooks.FlushBuffer = [this] {
            TDBLock Lock(*DB);
            TTransaction Transaction(*DB);
            DB->FlushData(DB->BufferUserName(), Today, Clock.Now().time().hour(), DB->SumIn(),
                          DB->SumOut(), DB->SumDialup(), true);
            Transaction.Commit();
            DB->ResetDataInBuffer();
        };
        Hooks.FlushAppUsage = AppFlush;
        Hooks.WriteSettings = [] {};
        Hooks.WriteProblem = WriteProblem;
        Form = std::make_unique<TTotalsForm>(*DB, std::move(Hooks));
        Form->setAttribute(Qt::WA_DeleteOnClose, false);
        Form->show();
    }

    // Valid after Open(), as Form is null until then.
    QTreeWidget* DailyList() const { return Form->Panel(pgDaily)->ListView(); }

    TOptionsGuard Guard;
    TFakeClock Clock{QDateTime(QDate(2026, 3, 11), QTime(10, 30))};
    QTemporaryDir FDir;
    QString File;
    int Today = 0;
    std::unique_ptr<TDiskDB> DB;
    std::unique_ptr<TTotalsForm> Form;
    QList<bool> Suspends;
    std::function<void()> AppFlush; // the packet filter's write, when set
    std::function<QString()> WriteProblem; // another instance writes, when set
};

// Column 1 holds the incoming bytes: 1000000 + 7000 for today, 2000 + 3000000 for yesterday, and
// 4009000 as the sum of both.
TEST_F(TTotalsFormTest, ShowsTheDailyRowsWithTheBufferOfToday)
{
    Open();
    Form->SetCurrentPage(pgDaily);
    // Newest first, then the total; today holds the unwritten buffer.
    EXPECT_EQ(Column(DailyList(), 1),
              (QStringList{FormatVolume(1007000), FormatVolume(3002000), FormatVolume(4009000)}));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Usage Report for All Users Combined"));
    // The other pages read the window's own connection.
    EXPECT_EQ(Column(Form->DialupList(), 0), (QStringList{"isp", "Total"}));
    EXPECT_EQ(Form->ApplicationsList()->topLevelItem(0)->text(0), QStringLiteral("/usr/bin/curl"));
    // Three stored rows and the buffer fall on two distinct days.
    EXPECT_EQ(Form->DayAxis()->Dates().size(), 2u);
}

// The Applications page has the packet filter write what it counted first,
// and then reads it on the window's own connection.
TEST_F(TTotalsFormTest, TheApplicationsPageHasThePacketFilterWriteFirst)
{
    int Writes = 0;
    AppFlush = [this, &Writes] {
        ++Writes;
        TDBLock Lock(*DB);
        DB->ExecSQL(QStringLiteral("INSERT OR REPLACE INTO application VALUES ('alice', "
                                   "'/usr/bin/wget', 9000000, 0, NULL)"));
    };
    Open();
    Form->SetCurrentPage(pgApplications);
    EXPECT_GE(Writes, 1);
    EXPECT_EQ(Form->ApplicationsList()->topLevelItem(0)->text(0), QStringLiteral("/usr/bin/wget"));
}

// The panel of the quota's period marks what is over its allowance.
TEST_F(TTotalsFormTest, QuotaAllowanceGoesToThePanelOfItsPeriod)
{
    // Set before Open(), so the window is built with this weekly, downloads-only quota already in
    // place.
    OptionValues.QuotaType = qtWeekly;
    OptionValues.QuotaTraffic = qtDownloadsOnly;
    OptionValues.QuotaUnit = quMB;
    OptionValues.OnPeakAllowance = 5;
    TQuotaSetup Quota;
    Quota.LoadParams(&OptionValues);
    // The expected amount comes from the same function, so this test checks which panel receives
    // it, not how large it is.
    const TQuotaMarking Marking = ReportQuotaMarking(Quota);
    ASSERT_TRUE(Marking.Marked);
    // An allowance of 0 would look the same as the panels that must have none.
    ASSERT_GT(Marking.Allowance, 0u);
    Open();
    EXPECT_EQ(Form->Panel(pgWeekly)->QuotaTraffic(qtDownloadsOnly), Marking.Allowance);
    EXPECT_EQ(Form->Panel(pgWeekly)->QuotaTraffic(qtTotal), 0u);
    EXPECT_EQ(Form->Panel(pgDaily)->QuotaTraffic(qtDownloadsOnly), 0u);
    EXPECT_EQ(Form->Panel(pgMonthly)->QuotaTraffic(qtDownloadsOnly), 0u);
}

// The dial-up time the sampling loop counts into the hours is the figure of
// the General page and of At a Glance alike, for every period both show.
TEST_F(TTotalsFormTest, GeneralPageAndAtAGlanceAgreeOnDialupTime)
{
    // Dial-up hours of both users: today, yesterday, eight days back, an
    // off-peak hour in January and one of last year.
    ASSERT_EQ(Sqlite3(File, QStringLiteral("INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, "
                                           "DATA_OUT, DIALUP_DURATION) VALUES ('alice', %1, 9, "
                                           "10, 10, 600), ('bob', %2, 13, 10, 10, 1200), "
                                           "('alice', %3, 10, 10, 10, 1800), ('bob', %4, 3, 10, "
                                           "10, 3000), ('alice', %5, 10, 10, 10, 3600);")
                                .arg(Today)
                                .arg(Today - 1)
                                .arg(Today - 8)
                                .arg(Today - 40)
                                .arg(Today - 400)),
              QString());
    Open();
    Form->SetCurrentPage(pgAtGlance);
    const QTreeWidget* Glance = Form->AtGlanceList();
    const auto Group = [Glance](const QString& Caption) -> const QTreeWidgetItem* {
        for (int I = 0; I < Glance->topLevelItemCount(); ++I)
            if (Glance->topLevelItem(I)->text(0) == Caption)
                return Glance->topLevelItem(I);
        return nullptr;
    };
    const QTreeWidgetItem* Duration = Group(QStringLiteral("Dial-up duration"));
    ASSERT_NE(Duration, nullptr);
    ASSERT_EQ(Duration->childCount(), 3); // alice, bob, the total
    EXPECT_EQ(Duration->child(0)->text(0), QStringLiteral("alice"));
    const QTreeWidgetItem* Total = Duration->child(2);
    ASSERT_EQ(Total->text(0), QStringLiteral("Total"));
    // Today, this week, this month, this year: the General page's modes 0 to 3.
    for (int Mode = 0; Mode < 4; ++Mode) {
        SCOPED_TRACE(Mode);
        OptionValues.GeneralLeftPaneMode = Mode;
        Form->SetCurrentPage(pgGeneral);
        Form->RefreshReports(true);
        EXPECT_EQ(Form->PaneTexts(0).at(3), Total->text(Mode + 1));
    }
    EXPECT_EQ(Total->text(1), FormatDuration(600));
    EXPECT_EQ(Total->text(4), FormatDuration(600 + 1200 + 1800 + 3000));
    // The sessions' volume still comes from their log.
    const QTreeWidgetItem* Sessions = Group(QStringLiteral("Dial-up sessions"));
    ASSERT_NE(Sessions, nullptr);
    EXPECT_EQ(Sessions->child(0)->text(0), QStringLiteral("isp"));
}

// The long reports read the window's own connection: they run while another
// thread (the sampling tick, in the program) holds the live connection's lock.
TEST_F(TTotalsFormTest, LongReportsDoNotWaitForTheLiveConnection)
{
    // Opened before the other thread starts, so that only the page changes below run against a
    // held lock.
    Open();
    std::mutex Mutex;
    std::condition_variable Changed;
    // All three flags are written under Mutex; Changed announces Locked and Done.
    bool Locked = false, Done = false, GaveUp = false;
    std::thread Holder([&] {
        TDBLock Lock(*DB);
        std::unique_lock<std::mutex> Guard(Mutex);
        // The wait below gives up Mutex while it sleeps, but not the database lock, which is held
        // until the thread ends.
        Locked = true;
        Changed.notify_all();
        // Only a report that waits for this lock keeps Done from coming.
        GaveUp = !Changed.wait_for(Guard, std::chrono::seconds(60), [&] { return Done; });
    });
    {
        // Without this wait the pages could be read before the lock is taken, and the test would
        // pass without showing anything.
        std::unique_lock<std::mutex> Guard(Mutex);
        Changed.wait(Guard, [&] { return Locked; });
    }
    for (const int Page : {pgAtGlance, pgDialup, pgHourly, pgApplications})
        Form->SetCurrentPage(Page); // each is read again when shown
    {
        // Set under the mutex, so the change cannot slip in between the holder's check of Done and
        // its going to sleep.
        std::lock_guard<std::mutex> Guard(Mutex);
        Done = true;
    }
    Changed.notify_all();
    // Joined before GaveUp is read; the join makes the thread's last write visible here without
    // the mutex.
    Holder.join();
    // A page that needed the live lock would block this thread until the 60 seconds ran out and
    // the holder let go. The test then fails instead of hanging.
    EXPECT_FALSE(GaveUp);
    EXPECT_EQ(Form->HourlyList()->topLevelItemCount(), 4);
}

// The filter applies to stored rows and buffer alike. On-peak leaves 1007000 for today and bob's
// 3000000 for yesterday, together 4007000; off-peak leaves alice's 2000 at hour 3.
TEST_F(TTotalsFormTest, HourFilterNamesItselfInTheCaptionOfDayBasedPages)
{
    Open();
    Form->SetCurrentPage(pgDaily);
    Form->HourAction(hsOnPeak)->trigger();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Usage Report for All Users Combined: On-peak"));
    EXPECT_EQ(OptionValues.HoursShown, int(hsOnPeak));
    // Yesterday's off-peak hour is gone; the buffer's hour is on-peak.
    EXPECT_EQ(Column(DailyList(), 1),
              (QStringList{FormatVolume(1007000), FormatVolume(3000000), FormatVolume(4007000)}));

    Form->HourAction(hsOffPeak)->trigger();
    // Today has no off-peak traffic, so its row disappears instead of showing zero: one day and
    // the total remain.
    EXPECT_EQ(Column(DailyList(), 1), (QStringList{FormatVolume(2000), FormatVolume(2000)}));
    // Only the page changes here, not the filter, yet the caption loses its suffix and the hour
    // actions can't be used.
    Form->SetCurrentPage(pgGeneral);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Usage Report for All Users Combined"));
    EXPECT_FALSE(Form->HourAction(hsAll)->isEnabled());
}

// The second argument is the file format counted from 1: 1 is HTML, 2 text, 3 CSV. The last one
// asks for plain bytes instead of the shown units.
TEST_F(TTotalsFormTest, ExportInBytesWritesBareIntegersAndLeavesTheWindowFormatted)
{
    Open();
    Form->SetCurrentPage(pgDaily);
    const QString Csv = FDir.filePath(QStringLiteral("daily.csv"));
    Form->ExportCurrentReport(Csv, 3, true);
    const QString Text = ReadText(Csv);
    EXPECT_TRUE(Text.contains(QStringLiteral("1007000"))) << Text.toStdString();
    EXPECT_TRUE(Text.contains(QStringLiteral("4009000"))) << Text.toStdString();
    // The formatted text must be missing as well, or a file with both forms would pass.
    EXPECT_FALSE(Text.contains(FormatVolume(1007000))) << Text.toStdString();
    // This global switch must be off again after the export, or later texts in the window would
    // come out as bare numbers too.
    EXPECT_FALSE(PlainNumbers);
    EXPECT_EQ(Column(DailyList(), 1).value(0), FormatVolume(1007000));

    // The hourly list too, and a text file in the shown units.
    Form->SetCurrentPage(pgHourly);
    const QString Txt = FDir.filePath(QStringLiteral("hourly.txt"));
    Form->ExportCurrentReport(Txt, 2, false);
    // 1000000 is alice's stored traffic of hour 10, here in the units of the window because the
    // last argument was false.
    EXPECT_TRUE(ReadText(Txt).contains(FormatVolume(1000000)));

    // One past the last format, on a page that can be exported: the number alone is refused.
    EXPECT_THROW(Form->ExportCurrentReport(Csv, 4, false), EAssertionFailed);
    Form->SetCurrentPage(pgGeneral);
    // Here the format is valid and the page is what can't be exported.
    EXPECT_THROW(Form->ExportCurrentReport(Csv, 1, false), EAssertionFailed);
    // A file that cannot be written is an error with a message.
    Form->SetCurrentPage(pgDaily);
    // Page and format are both valid this time, so the missing folder is the cause.
    EXPECT_THROW(
        Form->ExportCurrentReport(FDir.filePath(QStringLiteral("no/such/dir/x.htm")), 1, false),
        Exception);
}

// ReportSaveFormat counts from 1, with 0 for "not chosen", while ExportFilters() counts from 0: a
// stored 2 means the filter at index 1, text.
TEST_F(TTotalsFormTest, DefaultSuffixFollowsTheChosenFilter)
{
    Open();
    OptionValues.ReportSaveFormat = 0; // never chosen: HTML
    const TFileQuestion Question = Form->ExportFileQuestion();
    EXPECT_EQ(Question.Filters, ExportFilters());
    EXPECT_EQ(Question.Filter, ExportFilters().at(0));
    EXPECT_EQ(Question.DefaultSuffix, QStringLiteral("htm"));
    // Checked before the loop calls it.
    ASSERT_TRUE(Question.SuffixOfFilter);
    // Starts with the filters that aren't the default, so a function that just returned the
    // default suffix would fail.
    for (const auto& [Index, Suffix] : {std::pair{2, "csv"}, {1, "txt"}, {0, "htm"}})
        EXPECT_EQ(Question.SuffixOfFilter(ExportFilters().at(Index)), QString::fromLatin1(Suffix))
            << Index;
    OptionValues.ReportSaveFormat = 2;
    const TFileQuestion Stored = Form->ExportFileQuestion();
    EXPECT_EQ(Stored.DefaultSuffix, QStringLiteral("txt"));
    // Turns the filter text back into the number that is stored, counted from 1.
    EXPECT_EQ(ExportFilterIndex(Stored.Filter), 2);
}

TEST_F(TTotalsFormTest, SaveDialogStoresFolderAndFormatOnlyWhenConfirmed)
{
    Open();
    Form->SetCurrentPage(pgDaily);
    OptionValues.ReportSaveFolder = FDir.path();
    OptionValues.ReportSaveFormat = 1;

    TScriptedPrompts Prompts;
    Prompts.Files = {{}};
    Form->acExportExecute();
    EXPECT_EQ(OptionValues.ReportSaveFolder, FDir.path());
    EXPECT_EQ(OptionValues.ReportSaveFormat, 1);
    EXPECT_EQ(QDir(FDir.path()).entryList({QStringLiteral("report*")}), QStringList());
    ASSERT_EQ(Prompts.Asked.size(), 1u);
    EXPECT_EQ(Prompts.Asked[0].File.Folder, FDir.path());

    // Confirmed as CSV, in bytes.
    QDir().mkpath(FDir.filePath(QStringLiteral("out")));
    const QString Out = FDir.filePath(QStringLiteral("out"));
    Prompts.Files = {{Out + QStringLiteral("/report.csv"), ExportFilters().at(2)}};
    // The volume unit is the program's own dialog, ready once shown.
    WhenModal(
        [](QWidget* Unit) {
            Unit->findChild<QRadioButton*>(QStringLiteral("Byte"))->setChecked(true);
            qobject_cast<QDialog*>(Unit)->accept();
        },
        [](QWidget* Modal) {
            return Modal->findChild<QRadioButton*>(QStringLiteral("Byte")) != nullptr;
        });
    Form->acExportExecute();
    EXPECT_EQ(OptionValues.ReportSaveFolder, Out);
    EXPECT_EQ(OptionValues.ReportSaveFormat, 3);
    EXPECT_TRUE(ReadText(Out + QStringLiteral("/report.csv")).contains(QStringLiteral("3002000")));

    // The volume unit's Cancel ends the export: no file is written.
    Prompts.Files = {{Out + QStringLiteral("/cancelled.csv"), ExportFilters().at(2)}};
    WhenModal(
        [](QWidget* Unit) {
            EXPECT_EQ(Unit->findChild<QRadioButton*>(QStringLiteral("Byte"))->text(), "Bytes");
            qobject_cast<QDialog*>(Unit)->reject();
        },
        [](QWidget* Modal) {
            return Modal->findChild<QRadioButton*>(QStringLiteral("Byte")) != nullptr;
        });
    Form->acExportExecute();
    EXPECT_FALSE(QFileInfo::exists(Out + QStringLiteral("/cancelled.csv")));
}

// Alice is reset while the buffer holds bob's traffic. Her usage rows must go, his must stay, and
// his 7000 buffered bytes must not be lost on the way.
TEST_F(TTotalsFormTest, ResetOfOneUserEmptiesTheDialupLogAndKeepsTheBuffer)
{
    Open();
    QAction* Alice = nullptr;
    // Looked up by the action's data, which holds the plain user name, not by the text shown in
    // the menu.
    for (QAction* Item : Form->UsersMenu()->actions())
        if (Item->data().toString() == QStringLiteral("alice"))
            Alice = Item;
    ASSERT_NE(Alice, nullptr);
    Alice->trigger();
    EXPECT_EQ(Form->SpecificUserName(), QStringLiteral("alice"));

    {
        TScriptedPrompts Prompts;
        Prompts.Buttons = {QMessageBox::Yes};
        Form->acResetExecute();
        EXPECT_EQ(Prompts.Said(),
                  QStringList{QStringLiteral(
                      "Are you sure you want to reset all statistics for \"alice\"?")});
    }
    // Exactly one pair, in this order: sampling is suspended for the reset and running again
    // afterwards.
    EXPECT_EQ(Suspends, (QList<bool>{true, false}));
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT COUNT(*) FROM usage WHERE USER_NAME = 'alice'")),
              QStringLiteral("0"));
    // The dial-up row names no user, so the log can't be divided: resetting one user empties it
    // all.
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT COUNT(*) FROM dialup")), QStringLiteral("0"));
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT COUNT(*) FROM application")),
              QStringLiteral("0"));
    // Bob's rows stay, the buffered hour written into them.
    EXPECT_EQ(
        Sqlite3(File, QStringLiteral("SELECT SUM(DATA_IN) FROM usage WHERE USER_NAME = 'bob'")),
        QStringLiteral("3007000"));
    // Zero because the flush hook moved the buffer into the table: bob's sum above is 3000000 +
    // 7000.
    EXPECT_EQ(DB->SumIn(), 0u);
    // The open window must have read the log again, not just the table been emptied.
    EXPECT_FALSE(Column(Form->DialupList(), 0).contains(QStringLiteral("isp")));
}

// The three tables as the sqlite3 tool prints them, in a fixed order.
QString RecordDump(const QString& File)
{
    return Sqlite3(File, QStringLiteral("SELECT * FROM usage ORDER BY 1, 2, 3; SELECT * FROM "
                                        "dialup ORDER BY 1, 2; SELECT * FROM application "
                                        "ORDER BY 1, 2"));
}

TEST_F(TTotalsFormTest, BackupThenRestoreThroughTheToolBarGivesBackTheRecord)
{
    Open();
    ASSERT_TRUE(Form->BackupAction()->isVisible());
    ASSERT_TRUE(Form->RestoreAction()->isVisible());
    const QString Backup = FDir.filePath(QStringLiteral("record.xml"));
    {
        TScriptedPrompts Prompts;
        Prompts.Files = {{Backup, BackupFilter()}};
        Form->acBackupExecute();
        EXPECT_TRUE(Prompts.Said().isEmpty()) << Prompts.Said().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Prompts.Asked.front().File.DefaultSuffix, QStringLiteral("xml"));
    }
    // Bob's buffered hour went into the record before the backup.
    EXPECT_TRUE(ReadText(Backup).contains(QStringLiteral("<in>7000</in>")));
    const QString Saved = RecordDump(File);

    ASSERT_EQ(Sqlite3(File, QStringLiteral("DELETE FROM usage WHERE USER_NAME = 'alice'; "
                                           "DELETE FROM dialup; DELETE FROM application;")),
              QString());
    {
        TScriptedPrompts Prompts;
        Prompts.Files = {{Backup, RestoreFilters()[0]}};
        Form->acRestoreExecute();
        EXPECT_TRUE(Prompts.Said().isEmpty()) << Prompts.Said().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Prompts.Asked.front().File.Filters, RestoreFilters());
    }
    EXPECT_EQ(RecordDump(File), Saved);
    EXPECT_EQ(Suspends, (QList<bool>{true, false}));
    // The window shows the record restored: alice is a user again, the
    // dial-up log has its session.
    QStringList Users;
    for (QAction* Item : Form->UsersMenu()->actions())
        Users << Item->data().toString();
    EXPECT_TRUE(Users.contains(QStringLiteral("alice")));
    Form->SetCurrentPage(pgDialup);
    EXPECT_TRUE(Column(Form->DialupList(), 0).join(QLatin1Char(' ')).contains(QStringLiteral("isp")));
}

TEST_F(TTotalsFormTest, RestoreAndImportFailSafely)
{
    const QString Csv = FDir.filePath(QStringLiteral("days.csv"));
    {
        QFile F(Csv);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("Date,Received,Sent\n3/9/26,100,200\n3/32/26,1,2\n");
    }
    const QString Before = RecordDump(File);

    // An instance that does not write the database refuses before asking
    // for anything.
    WriteProblem = [] { return QStringLiteral("Another instance records the usage."); };
    Open();
    {
        TScriptedPrompts Prompts;
        Form->acRestoreExecute();
        EXPECT_EQ(Prompts.Said(), QStringList{QStringLiteral("Another instance records the usage.")});
        EXPECT_EQ(Prompts.Asked.size(), 1u);
    }
    EXPECT_TRUE(Suspends.isEmpty());

    // The writing one: a file that fails on its third line changes nothing,
    // and says where.
    WriteProblem = nullptr;
    Form.reset();
    Open();
    {
        const QLocale Former;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TScriptedPrompts Prompts;
        Prompts.Files = {{Csv, RestoreFilters()[2]}};
        Form->acRestoreExecute();
        QLocale::setDefault(Former);
        EXPECT_EQ(Prompts.Said(),
                  QStringList{QStringLiteral("'3/32/26' is not a valid date\n\nLine 3 of the file.")});
    }
    EXPECT_EQ(Suspends, (QList<bool>{true, false}));
    // Bob's buffered hour is written, nothing else changed.
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT DATA_IN FROM usage WHERE USER_NAME = 'bob' AND "
                                           "HOUR = 10")),
              QStringLiteral("7000"));
    ASSERT_EQ(Sqlite3(File, QStringLiteral("DELETE FROM usage WHERE USER_NAME = 'bob' AND HOUR = 10")),
              QString());
    EXPECT_EQ(RecordDump(File), Before);

    EXPECT_THROW(RestoreFilterIndex(QStringLiteral("All files (*)")), EAssertionFailed);
}

TEST_F(TTotalsFormTest, ReadOnlyModeHidesBackupAndRestore)
{
    ReadOnlyMode = true;
    const auto Back = qScopeGuard([] { ReadOnlyMode = false; });
    Open();
    EXPECT_FALSE(Form->BackupAction()->isVisible());
    EXPECT_FALSE(Form->RestoreAction()->isVisible());
    EXPECT_FALSE(Form->ResetAction()->isVisible());
}

// The tray menu's item opens a new window each time; a closed one is gone.
TEST(TotalsFromDesktop, UsageStatisticsOpensANewWindowEachTime)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    TOptionsGuard Options;
    // The program's configuration and runtime folders are moved into the temporary folder, so the
    // user's own ones are not touched.
    TEnvGuard ConfigHome("XDG_CONFIG_HOME", Dir.path());
    TEnvGuard Runtime("XDG_RUNTIME_DIR", Dir.filePath(QStringLiteral("run")));
    QDir().mkpath(Dir.filePath(QStringLiteral("run")));
    // Owner-only access, as the XDG rules demand of a runtime directory.
    QFile::setPermissions(Dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Keeps the former backend, which is put back at the end of the test.
    auto Saved = SetSecretBackend(
        std::make_unique<TFileKeySecrets>(Dir.filePath(QStringLiteral("secret.key"))));
    // A language is stored: no set-up wizard waits for an answer.
    ASSERT_EQ(Sqlite3(Dir.filePath(QStringLiteral("Tallbex.db")),
                      "CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM TEXT NOT "
                      "NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); INSERT OR REPLACE "
                      "INTO config VALUES('Main','UserLanguage','English');"),
              QString());
    {
        // Lives in its own block, so the desktop is gone before the secret backend is exchanged
        // again.
        TDesktop Desktop(
            ParseCommandLine({"--db-dir", Dir.path(), "--interface", "tbxtest-none0"}));
        ASSERT_EQ(Desktop.Start(), -1);
        QAction* Usage = nullptr;
        for (QAction* Item : Desktop.TrayMenu()->actions())
            if (Item->text() == QStringLiteral("&Usage Statistics"))
                Usage = Item;
        ASSERT_NE(Usage, nullptr);
        EXPECT_TRUE(Usage->isEnabled());
        // Collects the windows anew at each call, since pointers from an earlier list may be dead.
        // Hidden ones are left out, so a window counts as gone once it is closed.
        const auto Windows = [] {
            QList<TTotalsForm*> Found;
            for (QWidget* W : QApplication::topLevelWidgets())
                if (auto* Form = qobject_cast<TTotalsForm*>(W); Form && Form->isVisible())
                    Found << Form;
            return Found;
        };
        Usage->trigger();
        Usage->trigger();
        ASSERT_EQ(Windows().size(), 2);
        Windows().constFirst()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(Windows().size(), 1);
    }
    SetSecretBackend(std::move(Saved));
}

// --- Two years of usage, as a long-time user sees the window ----------------

// Two users' hourly rows for the 730 days up to the fake clock's hour (a
// daily curve, a few idle hours, now and then an hour of dial-up), and the
// window at its default size. With TALLBEX_SCREENSHOTS naming a folder, every
// page's picture is saved there.
class TTwoYearsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        SetCurrentClock(&Clock);
        OptionValues.HoursShown = hsAll;
        File = FDir.filePath(QStringLiteral("Tallbex.db"));
        DB = std::make_unique<TDiskDB>(File, TOpenMode::omReadWriteCreate, &Clock);
        Today = DayNumber(Clock.Now().date());
        ASSERT_EQ(
            Sqlite3(File,
                    QStringLiteral(
                        "WITH RECURSIVE H(N) AS (SELECT %1 UNION ALL SELECT N + 1 FROM H WHERE "
                        "N < %2), U(NAME, K) AS (VALUES ('alice', 1), ('bob', 2)) "
                        "INSERT INTO usage (USER_NAME, DAY, HOUR, DATA_IN, DATA_OUT, "
                        "DIALUP_DURATION) SELECT NAME, N / 24, N % 24, "
                        "((N * 7919 + K * 104729) % 4000 + 1) * 40000 * (1 + (N % 24) / 6), "
                        "((N * 6007 + K * 3571) % 4000 + 1) * 4000, "
                        "CASE WHEN (N + K) % 40 = 0 THEN (N * 31) % 3600 + 1 ELSE 0 END "
                        "FROM H, U WHERE (N * 13 + K) % 16 <> 0;")
                        .arg((Today - 729) * 24)
                        .arg(Today * 24 + Clock.Now().time().hour())),
            QString());
        ASSERT_EQ(Sqlite3(File, QStringLiteral(
                                    "INSERT INTO dialup VALUES ('Mobile broadband', "
                                    "'2026-12-28 23:15:00', 5400, 120000000, 9000000), "
                                    "('Home DSL', '2026-11-30 08:00:00', 600, 2000000, 300000);"
                                    "INSERT INTO application VALUES ('alice', "
                                    "'/usr/lib/firefox/firefox', 900000000000, 30000000000, NULL), "
                                    "('bob', '/usr/bin/ssh', 2500000000, 800000000, NULL), "
                                    "('bob', NULL, 70000000, 9000000, NULL);")),
                  QString());
    }

    void TearDown() override
    {
        Form.reset();
        DB.reset();
        SetCurrentClock(nullptr);
    }

    void Open()
    {
        TTotalsHooks Hooks;
        Hooks.WriteSettings = [] {};
        Form = std::make_unique<TTotalsForm>(*DB, std::move(Hooks));
        Form->setAttribute(Qt::WA_DeleteOnClose, false);
        Form->show();
        QApplication::sendPostedEvents();
    }

    // Saves the window's picture when asked for.
    void Shoot(const QString& Name) const
    {
        const QString Folder = qEnvironmentVariable("TALLBEX_SCREENSHOTS");
        if (Folder.isEmpty())
            return;
        QDir().mkpath(Folder);
        EXPECT_TRUE(Form->grab().save(QDir(Folder).filePath(Name + QStringLiteral(".png"))));
    }

    TOptionsGuard Guard;
    // Early on New Year's Day: today has a small bar of one hour and a half.
    TFakeClock Clock{QDateTime(QDate(2027, 1, 1), QTime(1, 30))};
    QTemporaryDir FDir;
    QString File;
    int Today = 0;
    std::unique_ptr<TDiskDB> DB;
    std::unique_ptr<TTotalsForm> Form;
};

TEST_F(TTwoYearsTest, EveryPageAtTheDefaultSize)
{
    Open();
    const char* const Names[TotalsPageCount] = {"general", "daily",  "weekly",
                                                "monthly", "glance", "custom",
                                                "dialup",  "hourly", "applications"};
    for (int Page = 0; Page < TotalsPageCount; ++Page) {
        Form->SetCurrentPage(Page);
        QApplication::sendPostedEvents();
        Shoot(QStringLiteral("totals-%1").arg(QLatin1String(Names[Page])));
    }
}

// In a window four times as large the chart takes its share of the height
// instead of staying as high as it started; the bars grow with it.
TEST_F(TTwoYearsTest, TheChartGrowsWithTheWindow)
{
    Open();
    Form->SetCurrentPage(pgDaily);
    QApplication::sendPostedEvents();
    const QWidget* Chart = Form->Panel(pgDaily)->BottomPanel();
    const int Small = Chart->height();
    Form->resize(Form->width() * 2, Form->height() * 2);
    QApplication::sendPostedEvents();
    const int PanelHeight = Form->Panel(pgDaily)->height();
    EXPECT_GE(Chart->height(), Small + (PanelHeight / 2 - Small) / 2);
    EXPECT_GE(Chart->height() * 10, PanelHeight * 3); // 30 % of the page at least
    EXPECT_LE(Chart->height() * 10, PanelHeight * 6);
    Shoot(QStringLiteral("totals-daily-large"));
}

// Below the tool bar's width with texts, its buttons show their icons alone.
TEST_F(TTwoYearsTest, ToolBarFallsBackToIconsWhenNarrow)
{
    Open();
    auto* Bar = Form->findChild<QToolBar*>(QStringLiteral("ToolBar"));
    ASSERT_NE(Bar, nullptr);
    // Wide enough for the texts whatever the screen.
    const int Wide = std::max(Form->width(), 900);
    Form->resize(Wide, Form->height());
    QApplication::sendPostedEvents();
    EXPECT_EQ(Bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    Form->resize(360, Form->height());
    QApplication::sendPostedEvents();
    EXPECT_EQ(Bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    for (const QToolButton* Button : Bar->findChildren<QToolButton*>())
        if (Button->isVisible() && !Button->icon().isNull()) {
            EXPECT_EQ(Button->toolButtonStyle(), Qt::ToolButtonIconOnly)
                << Button->text().toStdString();
        }
    Shoot(QStringLiteral("totals-narrow"));
    Form->resize(Wide, Form->height());
    QApplication::sendPostedEvents();
    EXPECT_EQ(Bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

// A weekly allowance of received volume: the weeks over it are marked, and
// the line under the table says so.
TEST_F(TTwoYearsTest, QuotaMarksAreExplainedUnderTheTable)
{
    OptionValues.QuotaType = qtWeekly;
    OptionValues.QuotaTraffic = qtDownloadsOnly;
    OptionValues.QuotaUnit = quGB;
    OptionValues.OnPeakAllowance = 58;
    Open();
    Form->SetCurrentPage(pgWeekly);
    QApplication::sendPostedEvents();
    TUsagePanel* Panel = Form->Panel(pgWeekly);
    const QLabel* Legend = Panel->QuotaLegend();
    ASSERT_TRUE(Legend->isVisible());
    const QString Meaning =
        QuotaMarkText(qtDownloadsOnly, Panel->QuotaTraffic(qtDownloadsOnly));
    EXPECT_TRUE(Legend->text().contains(Meaning.toHtmlEscaped())) << Legend->text().toStdString();
    int Marked = 0;
    for (int Row = 0; Row < Panel->ListView()->topLevelItemCount(); ++Row)
        if (Panel->ListView()->topLevelItem(Row)->data(1, Qt::BackgroundRole).isValid()) {
            ++Marked;
            EXPECT_EQ(Panel->ListView()->topLevelItem(Row)->data(1, Qt::ToolTipRole).toString(),
                      Meaning);
        }
    EXPECT_GT(Marked, 0);
    Shoot(QStringLiteral("totals-weekly-quota"));
}

// The locales and text sizes the window is looked at in: long date formats
// and large fonts are where texts get cut.
struct TLook
{
    const char* Locale;
    int PointSize; // 0: the platform's
};
const TLook Looks[] = {{"en_US", 0}, {"en_GB", 0}, {"de_DE", 0}, {"en_GB", 12}};

// The locale and application font of a look, for one scope.
class TLookScope
{
public:
    explicit TLookScope(const TLook& Look) : FLocale(QLocale()), FFont(QApplication::font())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(Look.Locale)));
        if (Look.PointSize > 0) {
            QFont Font = FFont;
            Font.setPointSize(Look.PointSize);
            QApplication::setFont(Font);
        }
    }
    ~TLookScope()
    {
        QLocale::setDefault(FLocale);
        QApplication::setFont(FFont);
    }
    TLookScope(const TLookScope&) = delete;
    TLookScope& operator=(const TLookScope&) = delete;

private:
    QLocale FLocale;
    QFont FFont;
};

// No page hides behind the tab bar's scroll arrows at the default size; only
// a screen too narrow for all of them (a large font on the offscreen
// platform's 800 pixels) brings the arrows back, in a window as wide as the
// screen.
TEST_F(TTwoYearsTest, EveryPageTabIsInViewAtTheDefaultSize)
{
    for (const TLook& Look : Looks) {
        SCOPED_TRACE(testing::Message() << Look.Locale << " " << Look.PointSize);
        const TLookScope Scope(Look);
        Open();
        const QTabBar* Tabs = Form->Pages()->tabBar();
        ASSERT_EQ(Tabs->count(), TotalsPageCount);
        bool AllInView = true;
        for (int Tab = 0; Tab < Tabs->count(); ++Tab)
            AllInView = AllInView && Tabs->rect().contains(Tabs->tabRect(Tab));
        bool Arrows = false;
        for (const QToolButton* Arrow : Tabs->findChildren<QToolButton*>())
            Arrows = Arrows || Arrow->isVisible();
        const int Screen = QApplication::primaryScreen()->availableGeometry().width();
        // Never wider than the screen, unless its contents need more.
        EXPECT_LE(Form->width(), std::max(Screen, Form->minimumSizeHint().width()));
        const bool Capped = Form->width() >= Screen;
        // The platform's font fits a screen of 800 pixels.
        if (Look.PointSize == 0 && Screen >= 800) {
            EXPECT_FALSE(Capped);
        }
        if (!Capped) {
            EXPECT_TRUE(AllInView) << Tabs->width();
            EXPECT_FALSE(Arrows);
        }
        Form.reset();
    }
}

// Where each page's list is, for the tests over every list.
struct TListPage
{
    int Page;
    const char* Name;
    std::function<QTreeWidget*(const TTotalsForm&)> List;
};

std::vector<TListPage> ListPages()
{
    const auto PanelList = [](int Page) {
        return [Page](const TTotalsForm& Form) { return Form.Panel(Page)->ListView(); };
    };
    return {
        {pgDaily, "daily", PanelList(pgDaily)},
        {pgWeekly, "weekly", PanelList(pgWeekly)},
        {pgMonthly, "monthly", PanelList(pgMonthly)},
        {pgCustom, "custom", PanelList(pgCustom)},
        {pgAtGlance, "at a glance", [](const TTotalsForm& F) { return F.AtGlanceList(); }},
        {pgDialup, "dial-up", [](const TTotalsForm& F) { return F.DialupList(); }},
        {pgHourly, "hourly", [](const TTotalsForm& F) { return F.HourlyList(); }},
        {pgApplications, "applications", [](const TTotalsForm& F) { return F.ApplicationsList(); }},
    };
}

// The font a cell is drawn in.
QFont CellFont(const QTreeWidget* List, const QTreeWidgetItem* Item, int Column)
{
    const QVariant Font = Item->data(Column, Qt::FontRole);
    return Font.isValid() ? Font.value<QFont>().resolve(List->font()) : List->font();
}

// Every cell of the period columns (dates, weeks, months, times, sessions'
// starts) is as wide as its longest text in its own font with the cell's
// padding, so none is cut, at scale 1 and 2 alike.
TEST_F(TTwoYearsTest, PeriodColumnsFitTheirLongestTextAtTheDefaultWidth)
{
    for (const TLook& Look : Looks) {
    SCOPED_TRACE(testing::Message() << Look.Locale << " " << Look.PointSize);
    const TLookScope Scope(Look);
    Open();
    const std::map<int, std::vector<int>> PeriodColumns = {
        {pgDaily, {0}}, {pgWeekly, {0}},    {pgMonthly, {0}},   {pgCustom, {0}},
        {pgAtGlance, {0}}, {pgDialup, {0, 1}}, {pgHourly, {0, 1}},
    };
    for (const TListPage& P : ListPages()) {
        const auto Columns = PeriodColumns.find(P.Page);
        if (Columns == PeriodColumns.end())
            continue;
        SCOPED_TRACE(P.Name);
        Form->SetCurrentPage(P.Page);
        QApplication::sendPostedEvents();
        const QTreeWidget* List = P.List(*Form);
        ASSERT_GT(List->topLevelItemCount(), 0);
        const int Margin =
            2 * (List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List) + 1);
        for (const int Column : Columns->second) {
            int Longest = 0;
            QString LongestText;
            for (QTreeWidgetItemIterator It(const_cast<QTreeWidget*>(List)); *It; ++It) {
                if ((*It)->isFirstColumnSpanned())
                    continue;
                const int Indent = Column == 0 && (*It)->parent() ? List->indentation() : 0;
                const int Width = QFontMetrics(CellFont(List, *It, Column))
                                      .horizontalAdvance((*It)->text(Column)) +
                                  Indent;
                if (Width > Longest) {
                    Longest = Width;
                    LongestText = (*It)->text(Column);
                }
            }
            EXPECT_GE(List->columnWidth(Column), Longest + Margin)
                << Column << ": " << LongestText.toStdString();
        }
    }
    Form.reset();
    }
}

// Volumes, rates, durations and shares line up on the right, their captions
// too; dates, times and names on the left.
TEST_F(TTwoYearsTest, NumberColumnsAreRightAligned)
{
    Open();
    const std::map<int, std::vector<bool>> Numeric = {
        {pgDaily, {false, true, true, true, true}},
        {pgWeekly, {false, true, true, true, true}},
        {pgMonthly, {false, true, true, true, true}},
        {pgCustom, {false, true, true, true, true}},
        {pgAtGlance, {false, true, true, true, true}},
        {pgDialup, {false, false, true, true, true, true}},
        {pgHourly, {false, false, true, true, true, true, true}},
        {pgApplications, {false, true, true, true, true}},
    };
    for (const TListPage& P : ListPages()) {
        SCOPED_TRACE(P.Name);
        Form->SetCurrentPage(P.Page);
        const QTreeWidget* List = P.List(*Form);
        const std::vector<bool>& Expected = Numeric.at(P.Page);
        ASSERT_EQ(List->columnCount(), int(Expected.size()));
        const auto Side = [](int Alignment) {
            return Qt::Alignment(Alignment) & Qt::AlignHorizontal_Mask;
        };
        int Rows = 0;
        for (int Column = 0; Column < List->columnCount(); ++Column) {
            const Qt::Alignment Want = Expected[std::size_t(Column)] ? Qt::AlignRight : Qt::AlignLeft;
            EXPECT_EQ(Side(List->headerItem()->textAlignment(Column)), Want) << Column;
            for (QTreeWidgetItemIterator It(const_cast<QTreeWidget*>(List)); *It; ++It) {
                if ((*It)->isFirstColumnSpanned())
                    continue;
                ++Rows;
                if (Expected[std::size_t(Column)])
                    ASSERT_EQ(Side((*It)->textAlignment(Column)), Qt::AlignRight)
                        << Column << ": " << (*It)->text(Column).toStdString();
                else
                    ASSERT_NE(Side((*It)->textAlignment(Column)), Qt::AlignRight) << Column;
            }
        }
        EXPECT_GT(Rows, 0);
    }
}

// --- Decisions without the window ------------------------------------------

TEST(TotalsDecisions, SortKeepsTotalsInPlaceAndOrdersByValueOrText)
{
    // Builds a row of two cells: column 0 sorts as text, column 1 by its number.
    const auto Row = [](const char* Name, std::uint64_t Value, bool Total = false) {
        TReportRow R;
        R.Cells = {TReportCell::OfText(QString::fromLatin1(Name)),
                   TReportCell::Of(TCellKind::Volume, Value)};
        R.IsTotal = Total;
        return R;
    };
    const auto Names = [](const std::vector<TReportRow>& Rows) {
        QStringList N;
        for (const TReportRow& R : Rows)
            N << R.Cells[0].Text;
        return N;
    };
    struct TCase
    {
        int Column;
        bool Descending;
        bool TotalFirst;
        QStringList Expected;
    };
    const TCase Cases[] = {
        {1, false, false, {"b", "a", "C", "Total"}},
        {1, true, false, {"C", "a", "b", "Total"}},
        {0, false, false, {"C", "a", "b", "Total"}}, // case-sensitive: upper case first
        {1, true, true, {"Total", "C", "a", "b"}},
    };
    for (const TCase& Case : Cases) {
        // The rows start in an order that none of the cases expects. By value they are b 10, a 20,
        // C 30.
        std::vector<TReportRow> Rows = {Row("a", 20), Row("C", 30), Row("b", 10)};
        // With 60 the total has the largest value, so sorting it along with the others would move
        // it to the top in descending order and to the end in ascending order. It must stay where
        // it was put, first or last.
        if (Case.TotalFirst)
            Rows.insert(Rows.begin(), Row("Total", 60, true));
        else
            Rows.push_back(Row("Total", 60, true));
        SortReportRows(Rows, Case.Column, Case.Descending);
        EXPECT_EQ(Names(Rows), Case.Expected) << Case.Column << Case.Descending;
    }
}

// Cells are 24 pixels wide. Days are taken once each, newest first: 102, 101, 100.
TEST(TotalsDecisions, DayAxisDrawsFromTheNewestEdgeAndStopsBeforeTheOther)
{
    const std::vector<int> Days = {100, 102, 101, 102}; // list order, repeated days
    // 120 pixels: cells at 96 and 72 fit, 48 is the margin's edge and still fits.
    const auto Right = DayAxisLabels(Days, 0, 120, false);
    // 120 - 24 = 96 for day 102, then 72 and 48. A fourth cell would begin at 24, inside the
    // margin of 48.
    ASSERT_EQ(Right.size(), 3u);
    EXPECT_EQ(Right[0].Day, 102);
    EXPECT_EQ(Right[0].Left, 96);
    EXPECT_EQ(Right[2].Left, 48);
    const auto Scrolled = DayAxisLabels(Days, 1, 120, false);
    // Scrolled by one day, 102 drops out and 101 takes the place at the edge, leaving two days.
    ASSERT_EQ(Scrolled.size(), 2u);
    EXPECT_EQ(Scrolled[0].Day, 101);
    const auto Left = DayAxisLabels(Days, 0, 100, true);
    ASSERT_EQ(Left.size(), 2u); // 0..24 and 24..48; 48..72 would pass 100 - 48
    EXPECT_EQ(Left[1].Left, 24);
    // Counts distinct days: 101 and 102, although 102 is in the list twice.
    EXPECT_EQ(DaysNewerThan(Days, 100), 2);
    EXPECT_EQ(DaysNewerThan(Days, 102), 0);
}

// Entry 0 stands for all users, and the names follow from 1. Bob is therefore entry 2: marked as
// the default, but not checked, as the last argument is false.
TEST(TotalsDecisions, UsersMenuChecksTheLoggedOnUserOnlyWhenAsked)
{
    const QStringList Users = {QStringLiteral("alice"), QStringLiteral("bob")};
    TUsersMenu All = BuildUsersMenuItems(Users, QStringLiteral("bob"), false);
    EXPECT_EQ(All.Checked, 0);
    EXPECT_EQ(All.DefaultItem, 2);
    // Carol has no recorded traffic in Users, so she is added after bob as entry 3 and checked
    // there.
    TUsersMenu Own = BuildUsersMenuItems(Users, QStringLiteral("carol"), true);
    EXPECT_EQ(Own.Names.size(), 4);
    EXPECT_EQ(Own.Checked, 3);
    EXPECT_EQ(Own.Names[3], QStringLiteral("carol"));
}

} // namespace
