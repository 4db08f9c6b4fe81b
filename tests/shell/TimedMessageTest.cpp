// The timed message windows, on the offscreen platform: the shutdown
// countdown against a mocked logind, the alert with its sound, the quota
// warning's remind choices, and how the desktop resident uses them.

#include "shell/TimedMessage.h"

#include "TestUtil.h"
#include "core/Protect.h"
#include "platform/LogindMock.h"
#include "quota/Quota.h"
#include "shell/Desktop.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// The windows open now.
QList<TTimedMessageForm*> OpenMessages()
{
    QList<TTimedMessageForm*> Forms;
    // A closed window can remain in Qt's list until its deletion is carried out. The test for
    // visibility keeps it out, so a message counts as gone as soon as it closes.
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Form = qobject_cast<TTimedMessageForm*>(Window); Form && Form->isVisible())
            Forms << Form;
    return Forms;
}

// Closed windows free themselves at the next turn of the event loop.
void DeleteClosed()
{
    // Naming the event type delivers only the pending deletions, at once and without running the
    // event loop, so no timer of a window can fire in between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The fixture puts a fake clock in place for the whole test and leaves no message window behind,
// since an open one would stop the next test's message from appearing.
class TTimedMessageTest : public ::testing::Test
{
protected:
    TTimedMessageTest() { SetCurrentClock(&Clock); }
    ~TTimedMessageTest() override
    {
        // The loop runs over a list of its own, so closing a window does not disturb it. The clock
        // is put back last, because closing a remind window works out a time from it.
        for (TTimedMessageForm* Form : OpenMessages())
            Form->reject();
        DeleteClosed();
        SetCurrentClock(nullptr);
    }

    // The folder must be declared before the bus address below, which is built from its path.
    QTemporaryDir FDir;
    // Never the machine's own logind: a power request finds no bus unless a
    // test starts a mocked one.
    TEnvGuard FSystemBus{"DBUS_SYSTEM_BUS_ADDRESS",
                         QStringLiteral("unix:path=") + FDir.path() + QStringLiteral("/no_bus")};
    TOptionsGuard FOptions;
    TFakeClock Clock;
};

// The test calls the timer's handler itself, one call per second, and counts the PowerOff requests
// that reach the mocked logind. The first window must send exactly one, at zero, and the cancelled
// one must leave that number unchanged.
TEST_F(TTimedMessageTest, TheShutdownCountdownPowersOffAtZeroAndNeverAfterCancel)
{
    TLogindMock Logind;
    // The mock answers with the reason it cannot run, or with an empty text when it is up. Without
    // it the test is skipped and not failed.
    const QString Missing = Logind.Start();
    if (!Missing.isEmpty())
        GTEST_SKIP() << qPrintable(Missing);
    // The start of the mock may itself have noted a failure, and nothing after this line would
    // mean much in that case.
    ASSERT_FALSE(HasFailure());
    OptionValues.ShutdownType = 0;
    QStringList Failures;

    // The window is made on the heap because it deletes itself after closing. The guarded pointer
    // lets the test see that happen.
    QPointer<TTimedMessageForm> Form = new TTimedMessageForm(nullptr, 60, "Going down", true);
    QObject::connect(Form, &TTimedMessageForm::PowerActionFailed,
                     [&](const QString& Reason) { Failures << Reason; });
    Form->show();
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Tallbex Notification"));
    EXPECT_EQ(Form->OKButton()->text(), QStringLiteral("&OK (60 s)"));
    EXPECT_TRUE(Form->CancelButton()->isVisible());
    EXPECT_EQ(Form->TextLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(Form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form->Timer()->isActive());
    EXPECT_EQ(Form->Timer()->interval(), 1000);
    EXPECT_TRUE(IsTimedMessageShown());
    // From here the test drives the seconds itself.
    Form->Timer()->stop();

    // 59 calls bring the count from 60 down to 1, the last second in which nothing may have been
    // requested yet.
    for (int Second = 1; Second < 60; ++Second)
        Form->TimerTimer();
    EXPECT_EQ(Form->OKButton()->text(), QStringLiteral("&OK (1 s)"));
    EXPECT_TRUE(Logind.MethodCalls(QStringLiteral("PowerOff")).isEmpty());
    // The 60th call reaches zero: it closes the window and sends the request.
    Form->TimerTimer();
    const QList<QVariantList> Calls = Logind.MethodCalls(QStringLiteral("PowerOff"));
    ASSERT_EQ(Calls.size(), 1);
    EXPECT_EQ(Calls[0], QVariantList{QVariant(false)}) << "the power-off must not ask the user";
    EXPECT_TRUE(Failures.isEmpty()) << qPrintable(Failures.join(QLatin1Char('\n')));
    EXPECT_FALSE(IsTimedMessageShown());
    DeleteClosed();
    EXPECT_TRUE(Form.isNull()) << "a closed window frees itself";

    // Cancelled halfway: no request now, and none can follow.
    Form = new TTimedMessageForm(nullptr, 60, "Going down", true);
    Form->show();
    Form->Timer()->stop();
    // 29 calls leave 31 seconds on the clock when Cancel is clicked.
    for (int Second = 1; Second < 30; ++Second)
        Form->TimerTimer();
    Form->CancelButton()->click();
    EXPECT_FALSE(IsTimedMessageShown());
    DeleteClosed();
    EXPECT_TRUE(Form.isNull());
    // The one call is that of the first window. A second would mean that the cancelled countdown
    // still went through.
    EXPECT_EQ(Logind.MethodCalls(QStringLiteral("PowerOff")).size(), 1);
}

// The search path holds only the test's own folder, so the only player to be found is the script
// made here. What it was given is read back from the file it writes.
TEST_F(TTimedMessageTest, TheAlertPlaysItsSoundAndOpensOneMessageAtATime)
{
    ASSERT_TRUE(FDir.isValid());
    // A stand-in player that notes what it was asked to play.
    const QString Player = FDir.filePath(QStringLiteral("pw-play"));
    const QString Played = FDir.filePath(QStringLiteral("played"));
    {
        QFile Script(Player);
        ASSERT_TRUE(Script.open(QIODevice::WriteOnly));
        // Each argument goes on a line of its own in "played", next to the script. The script uses
        // only what the shell has built in, because the search path set below leads to no other
        // programs.
        Script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"${0%/*}/played\"\n");
    }
    // Without the execute right the script could not be run as a player.
    QFile::setPermissions(Player,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString Sound = FDir.filePath(QStringLiteral("alert sound.wav"));
    // The file can stay empty, as nothing really plays it. The space in its name shows whether the
    // path arrives as one argument or is split in two.
    QFile(Sound).open(QIODevice::WriteOnly);
    TEnvGuard Path("PATH", FDir.path());
    // Until the player has run there is no file, which counts as no lines and not as an error.
    const auto PlayedLines = [&] {
        QFile File(Played);
        return File.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(File.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                   : QStringList();
    };
    QStringList PowerFailures;

    QString SoundError;
    QPointer<TTimedMessageForm> Form =
        ShowAlert(QLatin1Char('"') + Sound + QLatin1Char('"'), "Hello", nullptr, &SoundError);
    ASSERT_NE(Form, nullptr);
    // The seconds are counted by hand further down, so the real timer must not take any away while
    // the test waits for the player.
    Form->Timer()->stop();
    QObject::connect(Form, &TTimedMessageForm::PowerActionFailed,
                     [&](const QString& Reason) { PowerFailures << Reason; });
    EXPECT_TRUE(SoundError.isEmpty()) << qPrintable(SoundError);
    EXPECT_EQ(Form->TextLabel()->text(), QStringLiteral("Hello"));
    EXPECT_EQ(Form->OKButton()->text(), QStringLiteral("&OK (30 s)"));
    EXPECT_FALSE(Form->Shutdown());
    EXPECT_TRUE(Form->CancelButton()->isHidden());
    EXPECT_NE(Form->TextLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    // The player is a separate process and finishes in its own time, so the test waits for its two
    // lines for up to ten seconds.
    EXPECT_TRUE(ProcessEventsUntil([&] { return PlayedLines().size() == 2; }, 10000));
    // The "--" ends the options, so a file name that starts with a dash is still taken as a file.
    EXPECT_EQ(PlayedLines(), (QStringList{"--", Sound})) << "the quotes are not part of the name";

    // A second alert while the first is open: the sound again, no second window.
    EXPECT_EQ(ShowAlert(Sound, "Again", nullptr, &SoundError), nullptr);
    // Two more lines make four, so the sound was started again although no second window came up.
    EXPECT_TRUE(ProcessEventsUntil([&] { return PlayedLines().size() == 4; }, 10000));
    EXPECT_EQ(OpenMessages().size(), 1);

    // At 0 a plain message just closes: no power request (it would fail here).
    ASSERT_FALSE(Form.isNull());
    // 30 calls bring the count from 30 to 0.
    for (int Second = 0; Second < 30; ++Second)
        Form->TimerTimer();
    EXPECT_FALSE(IsTimedMessageShown());
    EXPECT_TRUE(PowerFailures.isEmpty()) << qPrintable(PowerFailures.join(QLatin1Char('\n')));

    // No player anywhere: said, and the message still shows.
    QFile::remove(Player);
    // The text is cleared so that the message checked below can only come from this call.
    SoundError.clear();
    ASSERT_NE(ShowAlert(Sound, "Quiet", nullptr, &SoundError), nullptr);
    EXPECT_TRUE(SoundError.contains(QLatin1String("No sound player"))) << qPrintable(SoundError);
    EXPECT_TRUE(IsTimedMessageShown());
}

// The list holds the steps of 5 above the stored percentage, up to 100. For 80 that is 85 to 100.
// At 100 nothing lies above, and 100 itself is offered so that the list is never empty.
TEST_F(TTimedMessageTest, TheRemindWindowOffersTheThresholdsAboveTheWarning)
{
    const struct
    {
        int Percentage;
        QStringList Items;
    } Cases[] = {
        {80, {"85%", "90%", "95%", "100%"}},
        {100, {"100%"}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Percentage);
        // The percentage has to be set before the window is made, because the list is already
        // filled when the constructor returns.
        OptionValues.QuotaOverusePercentage = Case.Percentage;
        auto* Form = new TTimedMessageWithRemindOptionForm(nullptr, "Used", {});
        QStringList Items;
        for (int I = 0; I < Form->RemindSizeList()->count(); ++I)
            Items << Form->RemindSizeList()->itemText(I);
        EXPECT_EQ(Items, Case.Items);
        EXPECT_EQ(Form->RemindSizeList()->currentIndex(), 0);
        EXPECT_EQ(Form->RemindTimeList()->count(), 5);
        // The window was never shown or closed, so it would not free itself.
        delete Form;
    }
}

// Each case opens the window with one stored reminder type, picks a choice and closes it in one of
// three ways. All three must store the choice and call the save function, since this window has no
// way to leave without an answer.
TEST_F(TTimedMessageTest, ClosingTheRemindWindowTakesTheChoiceHoweverItCloses)
{
    // The fake clock stands still during the test, so the expected times can be compared exactly.
    const QDateTime Now = Clock.Now();
    enum TClose
    {
        ByOK,
        ByEscape,
        ByCloseBox
    };
    // Time entry 0 is one hour, entry 3 is seven days and entry 4 is the end of the quota period.
    // With 80 stored the size list is 85, 90, 95, 100, so size entry 1 gives 90. A choice by time
    // leaves the percentage at 80; a choice by size sets the next notice to now. The last row also
    // changes the stored type from size to time.
    const struct
    {
        int StoredType; // QuotaReminderType when the window opens
        bool Size;      // the choice the user ends with
        int Index;
        TClose Close;
        QDateTime NextNotify;
        int Type;
        int Percentage;
    } Cases[] = {
        {qrTime, false, 0, ByOK, Now.addSecs(3600), qrTime, 80},
        // A daily quota's period ends tonight.
        {qrTime, false, 4, ByCloseBox, QDateTime(Now.date(), QTime(23, 59, 59, 999)), qrTime, 80},
        {qrSize, true, 1, ByEscape, Now, qrSize, 90},
        {qrSize, false, 3, ByOK, Now.addDays(7), qrTime, 80},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Index << " " << Case.Close);
        OptionValues.QuotaType = qtDaily;
        OptionValues.QuotaOverusePercentage = 80;
        OptionValues.QuotaReminderType = Case.StoredType;
        // An empty time is set first, so the one found after closing must come from this window
        // and not from the case before.
        OptionValues.QuotaNextNotify = QDateTime();
        int Saved = 0;
        // The window calls this function when it has taken the choice. Counting the calls shows a
        // close that stores nothing as well as one that stores twice.
        QPointer<TTimedMessageWithRemindOptionForm> Form =
            new TTimedMessageWithRemindOptionForm(nullptr, "Used", [&] { ++Saved; });
        Form->show();
        // This window waits for an answer, so it has no countdown, and its button shows no
        // seconds.
        EXPECT_FALSE(Form->Timer()->isActive());
        EXPECT_EQ(Form->OKButton()->text(), QStringLiteral("&OK"));
        EXPECT_EQ(Form->RemindSizeChoice()->isChecked(), Case.StoredType == qrSize);
        EXPECT_EQ(Form->RemindTimeChoice()->isChecked(), Case.StoredType == qrTime);

        (Case.Size ? Form->RemindSizeChoice() : Form->RemindTimeChoice())->setChecked(true);
        // Checking one button must uncheck the other, as exactly one way of reminding can be in
        // force.
        EXPECT_NE(Form->RemindTimeChoice()->isChecked(), Form->RemindSizeChoice()->isChecked());
        (Case.Size ? Form->RemindSizeList() : Form->RemindTimeList())->setCurrentIndex(Case.Index);
        switch (Case.Close) {
        case ByOK:
            Form->OKButton()->click();
            break;
        case ByEscape:
            Form->reject();
            break;
        case ByCloseBox:
            Form->close();
            break;
        }
        EXPECT_EQ(Saved, 1);
        EXPECT_EQ(OptionValues.QuotaNextNotify, Case.NextNotify);
        EXPECT_EQ(OptionValues.QuotaReminderType, Case.Type);
        EXPECT_EQ(OptionValues.QuotaOverusePercentage, Case.Percentage);
        DeleteClosed();
        EXPECT_TRUE(Form.isNull());
    }
}

// The resident with windows, started on a database folder of its own.
class TDesktopMessagesTest : public TTimedMessageTest
{
protected:
    TDesktopMessagesTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FRuntime("XDG_RUNTIME_DIR", FDir.filePath(QStringLiteral("run"))),
          FSavedBackend(SetSecretBackend(
              std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key")))))
    {
    }
    ~TDesktopMessagesTest() override
    {
        // The base class also closes open messages, but its destructor runs only after this
        // class's members are gone. The windows are closed here because a remind window saves its
        // answer through the desktop, which must still exist then.
        for (TTimedMessageForm* Form : OpenMessages())
            Form->reject();
        DeleteClosed();
        Desktop.reset();
        SetSecretBackend(std::move(FSavedBackend));
    }

    // This is done here and not in the constructor because the fatal assertions return from the
    // function they stand in, which a constructor does not allow.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QDir().mkpath(FDir.filePath(QStringLiteral("run")));
        QFile::setPermissions(FDir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
        // A language (no set-up wizard) and the shutdown action stored on.
        ASSERT_EQ(Sqlite3(DBFile(),
                          "CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM "
                          "TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                          "INSERT OR REPLACE INTO config VALUES('Main','UserLanguage','English'),"
                          "('Notifications','Shutdown','1');"),
                  QString());
        // The database must be filled before this point, since the desktop takes its settings from
        // the folder named here.
        Desktop = std::make_unique<TDesktop>(
            ParseCommandLine({"--db-dir", FDir.path(), "--interface", "tbxtest-none0"}));
        ASSERT_EQ(Desktop->Start(), -1);
    }

    QString DBFile() const { return FDir.filePath(QStringLiteral("Tallbex.db")); }
    // The value is read from the database file and not from the options in memory, so it shows
    // what a later start of the program would find.
    QString Stored(const char* Section, const char* Param)
    {
        return Sqlite3(DBFile(), QStringLiteral("SELECT VALUE FROM config WHERE SECTION = '%1' "
                                                "AND PARAM = '%2'")
                                     .arg(QLatin1String(Section), QLatin1String(Param)));
    }

    TEnvGuard FConfigHome, FRuntime;
    std::unique_ptr<TSecretBackend> FSavedBackend;
    std::unique_ptr<TDesktop> Desktop;
};

// The action is used up only when its countdown really opens. If the condition is met while
// another message is shown, the action must stay armed for the next time, or the shutdown the user
// asked for would be lost.
TEST_F(TDesktopMessagesTest, TheShutdownActionWaitsWhileAMessageIsOpenAndThenFiresOnce)
{
    // The stored "1" must have set the shutdown bit and no other. An action beyond it would blur
    // the comparison with 0 further down.
    ASSERT_EQ(OptionValues.NotifyActions, 1u << naShutdown);

    // Another message is open: nothing happens, the action stays armed.
    auto* Other = new TTimedMessageForm(nullptr, 30, "Other", false);
    Other->show();
    Desktop->NotificationConditionMet(2048, 1024);
    EXPECT_EQ(OptionValues.NotifyActions, 1u << naShutdown);
    ASSERT_EQ(OpenMessages().size(), 1);
    // The one open window is still the plain message, so the countdown neither replaced it nor
    // opened behind it.
    EXPECT_FALSE(OpenMessages()[0]->Shutdown());
    Other->reject();

    // Nothing open: the countdown starts and the action is stored as off.
    Desktop->NotificationConditionMet(2048, 1024);
    // The action is cleared both in memory and in the database. If only the first were done, the
    // next start would arm the shutdown again.
    EXPECT_EQ(OptionValues.NotifyActions, 0u);
    EXPECT_EQ(Stored("Notifications", "Shutdown"), QStringLiteral("0"));
    const QList<TTimedMessageForm*> Open = OpenMessages();
    ASSERT_EQ(Open.size(), 1);
    EXPECT_TRUE(Open[0]->Shutdown());
    // The 60 seconds set this window apart from the plain message above, which was given 30.
    EXPECT_EQ(Open[0]->OKButton()->text(), QStringLiteral("&OK (60 s)"));
    EXPECT_TRUE(Open[0]->TextLabel()->text().startsWith(QStringLiteral(
        "Your computer will be shut down as per your instruction: Within the last ")))
        << qPrintable(Open[0]->TextLabel()->text());
}

TEST_F(TDesktopMessagesTest, TheQuotaWarningAsksWhenToRemindAndTheAnswerIsSaved)
{
    // A zero allowance is always used up.
    OptionValues.EnableQuotaOveruseMessage = true;
    OptionValues.OnPeakAllowance = 0;
    OptionValues.QuotaReminderType = qrTime;
    // The time of the next notice lies a minute in the past, so the reminder is due at once.
    OptionValues.QuotaNextNotify = Clock.Now().addSecs(-60);

    Desktop->ProcessQuotaOveruse();
    ASSERT_EQ(OpenMessages().size(), 1);
    auto* Form = qobject_cast<TTimedMessageWithRemindOptionForm*>(OpenMessages()[0]);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->TextLabel()->text(),
              QStringLiteral("Your quota has been used by 100%. Please choose 'Quota' from the "
                             "popup menu for details."));
    // Nothing is decided until the window closes; a second check adds no window.
    Desktop->ProcessQuotaOveruse();
    EXPECT_EQ(OpenMessages().size(), 1);

    // The user accepts the preset choice, the first time entry, which is one hour. The answer goes
    // into the options and from there into the database.
    Form->OKButton()->click();
    // The hour is counted from the moment the window closes, and the fake clock has not moved
    // since the warning opened.
    EXPECT_EQ(OptionValues.QuotaNextNotify, Clock.Now().addSecs(3600));
    EXPECT_TRUE(Stored("Quota", "QuotaNextNotify").startsWith(QStringLiteral("2026-03-11 11:30")))
        << qPrintable(Stored("Quota", "QuotaNextNotify"));
    // The quota is still used up, but the next notice is now an hour away, so this check must stay
    // silent.
    Desktop->ProcessQuotaOveruse();
    EXPECT_TRUE(OpenMessages().isEmpty()) << "the warning came back before the chosen hour";
}

} // namespace
