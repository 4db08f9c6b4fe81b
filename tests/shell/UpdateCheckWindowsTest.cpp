// The windows of the version check on the offscreen platform: which box an
// outcome gives, the update-found dialog and its download button, the wait
// window around a real (refused) transfer, and the About window's button.

#include "shell/UpdateCheckWindows.h"

#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "WholeText.h"
#include "platform/EventLoop.h"
#include "shell/AboutWindow.h"
#include "shell/SpeedMeterWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

namespace {

// Stands in for the desktop's web browser.
class TUrlCatcher final : public QObject
{
    Q_OBJECT

public:
    // Collects each URL handed over, in order. The tests compare the whole list, so an extra
    // opening fails them just as a missing one does.
    QList<QUrl> Opened;
    // Must stay invokable and take one QUrl: QDesktopServices finds the handler by the name "Open"
    // through the meta-object, not by a C++ call.
    Q_INVOKABLE void Open(const QUrl& Url) { Opened << Url; }
};

// Sets only these three fields; whatever else the outcome holds keeps its default.
TUpdateCheckOutcome Outcome(TUpdateCheckKind Kind, bool Silent, const QString& Message)
{
    TUpdateCheckOutcome O;
    O.Kind = Kind;
    O.Silent = Silent;
    O.Message = Message;
    return O;
}

// Closes what a test left open, then delivers the deletions that closing has posted. Only
// DeferredDelete events are sent, so no timers or sockets get a turn here.
void CloseAll()
{
    for (QWidget* Window : QApplication::topLevelWidgets())
        Window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class UpdateCheckWindowsTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT has left the test early, and before FOptions is destroyed, so the
    // windows close while the guard still exists.
    void TearDown() override { CloseAll(); }
    TOptionsGuard FOptions;
};

TEST_F(UpdateCheckWindowsTest, OutcomeGivesItsBox)
{
    using K = TUpdateCheckKind;
    const QString UpToDate =
        QStringLiteral("No new version is available at this time. You are using the latest "
                       "version.");
    const QString Refused = QStringLiteral("Unable to read remote version information: The "
                                           "attempt to connect to the server failed.");
    const QString Unexpected = QStringLiteral("Unexpected exception occurred: out of memory");
    // The silent flag holds back an up-to-date result and a failed read, but not an unexpected
    // error: the last row is silent and still wants its Critical box.
    const struct
    {
        TUpdateCheckOutcome Outcome;
        QMessageBox::Icon Icon; // NoIcon: no box
    } Cases[] = {
        {Outcome(K::ucUpToDate, false, UpToDate), QMessageBox::Information},
        {Outcome(K::ucUpToDate, true, UpToDate), QMessageBox::NoIcon},
        {Outcome(K::ucCannotReadRemote, false, Refused), QMessageBox::Critical},
        {Outcome(K::ucCannotReadRemote, true, Refused), QMessageBox::NoIcon},
        {Outcome(K::ucUnexpected, true, Unexpected), QMessageBox::Critical},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Outcome.Message.toStdString() + (C.Outcome.Silent ? " (silent)" : ""));
        // A QPointer, because the box is deleted within this pass and the last check needs a
        // pointer that turns null by itself.
        QPointer<QWidget> Shown = ShowUpdateCheckOutcome(nullptr, C.Outcome);
        if (C.Icon == QMessageBox::NoIcon) {
            EXPECT_EQ(Shown, nullptr);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            continue;
        }
        // The cast also gives null for a null Shown, so one ASSERT covers both no window and a
        // window of the wrong type.
        auto* Box = qobject_cast<QMessageBox*>(Shown.data());
        ASSERT_NE(Box, nullptr);
        EXPECT_TRUE(Box->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), Box);
        EXPECT_EQ(Box->icon(), C.Icon);
        EXPECT_EQ(Box->text(), C.Outcome.Message);
        EXPECT_EQ(Box->windowTitle(), QStringLiteral("Tallbex Update Check"));
        Box->button(QMessageBox::Ok)->click();
        // The click only closes the box and posts its deletion; without this line the box would
        // still exist at the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(Shown.isNull()) << "the box frees itself";
    }
}

TEST_F(UpdateCheckWindowsTest, UpdateFoundDialogOpensOnlyAWebPage)
{
    TUrlCatcher Catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &Catcher, "Open");
    // File URLs are caught as well, so if the dialog did open one it would be recorded here
    // instead of reaching the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &Catcher, "Open");
    // Declared after Catcher and therefore destroyed before it: the handlers are taken off while
    // the object they point to is still alive, also when an ASSERT returns early.
    struct TRestore
    {
        ~TRestore()
        {
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        }
    } Restore;

    const QString Text = QStringLiteral("New version of Tallbex is available!\r\n\r\nYour version: "
                                        "2.0.5\r\nNew version: 2.1");
    // Set before the dialog is made, since ShowUpdateCheckOutcome is given no address and the page
    // comes from the options.
    OptionValues.InfoPageURL = QStringLiteral("https://tallbex.example/product?from=auto");
    // Silent: a new version shows all the same.
    auto* Form = qobject_cast<TUpdateFoundForm*>(
        ShowUpdateCheckOutcome(nullptr, Outcome(TUpdateCheckKind::ucNewVersion, true, Text)));
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), Form);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Tallbex Update Found"));
    const auto* Label = Form->findChild<QLabel*>(QStringLiteral("lblText"));
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->text(), Text);
    EXPECT_TRUE(Label->font().bold());
    EXPECT_TRUE(Label->wordWrap());

    QPushButton* Download = Form->DownloadButton();
    EXPECT_TRUE(Download->isVisible());
    EXPECT_EQ(Download->text(), QStringLiteral("&Download Now"));
    ExpectTextsWhole(*Form);
    // The button's corner is mapped into the form's coordinates because it may sit in a nested
    // widget. The label's geometry is relative to its own parent, so the comparison counts on the
    // label lying directly in the form.
    EXPECT_LT(Label->geometry().bottom(), Download->mapTo(Form, QPoint(0, 0)).y())
        << "the text above the button";

    QPointer<TUpdateFoundForm> Guard(Form);
    Download->click();
    EXPECT_EQ(Catcher.Opened, QList<QUrl>{QUrl(OptionValues.InfoPageURL)});
    // Has to be read before the deferred deletion is delivered; after that Form points to a
    // deleted dialog and only Guard may be used.
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Guard.isNull());

    // No web page: no button, nothing the desktop would start.
    for (const char* Page : {"", "file:///bin/sh", "https://", "javascript:alert(1)"}) {
        OptionValues.InfoPageURL = QString::fromLatin1(Page);
        TUpdateFoundForm Other(Text, OptionValues.InfoPageURL);
        // A child of a hidden window is never visible, so without this call the check below would
        // pass whatever the address.
        Other.show();
        EXPECT_FALSE(Other.DownloadButton()->isVisible()) << Page;
    }
    // Still the one opening from the click above: showing the four dialogs has opened nothing.
    EXPECT_EQ(Catcher.Opened.size(), 1);
}

TEST_F(UpdateCheckWindowsTest, WaitWindowWhileAManualCheckRuns)
{
    // A proxy of the machine would answer in the refusing server's place.
    TEnvGuard HttpProxy("http_proxy"), AllProxy("all_proxy"), AllProxyUpper("ALL_PROXY");
    HttpProxy.Unset();
    AllProxy.Unset();
    AllProxyUpper.Unset();
    // Nothing listens on this port, so the connection is refused locally and the test needs no
    // network. Zero means that no port was found.
    const int Port = UnusedLoopbackPort();
    ASSERT_NE(Port, 0);
    OptionValues.VersionFileURL = QStringLiteral("http://127.0.0.1:%1/version").arg(Port);
    TUpdateCheck Check;
    QWidget Owner;
    AttachUpdateCheckWindows(Check, &Owner);

    // The argument is the silent flag: false is the check a user asks for, which shows the wait
    // window and reports its error.
    ASSERT_TRUE(Check.CheckNow(false));
    // Shown at once, before the transfer's end can be delivered. Nothing here
    // may deliver events: a refused connection ends the check and takes the
    // window away at the first chance.
    auto* Wait = qobject_cast<TOnlineVersionCheckWaitForm*>(QApplication::activeModalWidget());
    ASSERT_NE(Wait, nullptr);
    QPointer<TOnlineVersionCheckWaitForm> WaitGuard(Wait);
    EXPECT_EQ(Wait->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(Wait->LabelText(), QStringLiteral("Checking for Update ..."));
    EXPECT_FALSE(Wait->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    {
        // A second window is measured so that the live one is left alone. It takes its text from
        // the live one, and the block ends its life before events are delivered below.
        TOnlineVersionCheckWaitForm Shown(&Owner);
        Shown.SetLabelText(Wait->LabelText());
        ExpectTextsWhole(Shown);
    }

    QMessageBox* Box = nullptr;
    // The first place where the refusal can arrive. While the wait window is still the active
    // modal one the cast gives null, so the loop goes on until the message box has taken over.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return Box != nullptr;
    }));
    EXPECT_EQ(Box->text(), QStringLiteral("Unable to read remote version information: The "
                                          "attempt to connect to the server failed."));
    // Hidden or already deleted are both accepted, as the deletion may still be pending when the
    // box appears.
    EXPECT_TRUE(WaitGuard.isNull() || !WaitGuard->isVisible());
    // Leaves no modal window behind, which the null checks of the silent run depend on.
    Box->close();

    // A silent check shows nothing, not even its error.
    ASSERT_TRUE(Check.CheckNow(true));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Check.Running(); }));
    // One more round after the check has ended, so that a box shown late by a posted event would
    // still be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UpdateCheckWindowsTest, AboutWindowAsksForACheck)
{
    // The address is set before each window is built, and a new window is made for the second case
    // rather than expecting an open one to follow the option.
    OptionValues.VersionFileURL.clear();
    {
        TAboutWindow About;
        auto* Button = About.findChild<QPushButton*>(QStringLiteral("btnCheckUpdates"));
        ASSERT_NE(Button, nullptr);
        EXPECT_FALSE(Button->isEnabled());
        EXPECT_FALSE(Button->toolTip().isEmpty());
    }

    OptionValues.VersionFileURL = QStringLiteral("https://tallbex.example/version?");
    TAboutWindow About;
    auto* Button = About.findChild<QPushButton*>(QStringLiteral("btnCheckUpdates"));
    ASSERT_NE(Button, nullptr);
    EXPECT_TRUE(Button->isEnabled());
    EXPECT_EQ(Button->text(), QStringLiteral("Check Updates"));
    int Requested = 0;
    // Starts as true so that the last check also fails if the signal never comes.
    bool VisibleWhenAsked = true;
    QObject::connect(&About, &TAboutWindow::CheckUpdatesRequested, [&] {
        ++Requested;
        VisibleWhenAsked = About.isVisible();
    });
    // Without showing it first, the window would count as hidden in the slot even if the click had
    // not closed it.
    About.show();
    Button->click();
    EXPECT_EQ(Requested, 1);
    EXPECT_FALSE(VisibleWhenAsked) << "closed before the check starts";
}

// Help opens the manual in the desktop's viewer for it, the first of the
// places that has it; where none has, the message says where it was looked
// for.
TEST_F(UpdateCheckWindowsTest, HelpOpensTheManualOrSaysWhereItWasLookedFor)
{
    TUrlCatcher Catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &Catcher, "Open");
    struct TRestore
    {
        ~TRestore() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    } Restore;
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Missing = Dir.filePath(QStringLiteral("share/doc/tallbex/README.md"));
    const QString Installed = Dir.filePath(QStringLiteral("README.md"));
    QFile File(Installed);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("# Tallbex\n");
    File.close();
    // Exists, but as a directory: a candidate counts only if it is a file, so the second row must
    // end in the message.
    const QString Folder = Dir.filePath(QStringLiteral("no-file-here"));
    ASSERT_TRUE(QDir().mkpath(Folder));

    // In the first row Missing was never created, so the search passes over it and opens
    // Installed. In the second neither place has a file, and the message must name both.
    const struct
    {
        QStringList Candidates;
        QString Opened; // empty: a message instead
    } Cases[] = {
        {{Missing, Installed}, Installed},
        {{Folder, Missing}, QString()},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Candidates.join(QLatin1Char(' ')).toStdString());
        Catcher.Opened.clear();
        // Made anew for each row, so Asked holds only the prompts of this call.
        TScriptedPrompts Prompts;
        OpenHelp(nullptr, Case.Candidates);
        if (!Case.Opened.isEmpty()) {
            EXPECT_EQ(Catcher.Opened, QList<QUrl>{QUrl::fromLocalFile(Case.Opened)});
            EXPECT_TRUE(Prompts.Asked.empty());
            continue;
        }
        EXPECT_TRUE(Catcher.Opened.isEmpty());
        ASSERT_EQ(Prompts.Asked.size(), 1u);
        for (const QString& Place : Case.Candidates)
            EXPECT_TRUE(Prompts.Asked[0].Text.contains(Place))
                << Prompts.Asked[0].Text.toStdString();
    }

    // The speed meter's Help button is one way there.
    QString Manual;
    // Picks the first candidate that is a file, the same choice OpenHelp is expected to make; once
    // Manual is set, later candidates are ignored.
    for (const QString& Candidate : HelpFileCandidates())
        if (Manual.isEmpty() && QFileInfo(Candidate).isFile())
            Manual = Candidate;
    // Skips only the speed meter part, which needs a real manual; the rows above have been checked
    // by then.
    if (Manual.isEmpty())
        GTEST_SKIP() << "no manual where this build looks: "
                     << HelpFileCandidates().join(QLatin1Char(' ')).toStdString();
    Catcher.Opened.clear();
    TSpeedMeterForm Meter(QStringLiteral("eth0"));
    auto* Help = Meter.findChild<QAction*>(QStringLiteral("tbHelp"));
    ASSERT_NE(Help, nullptr);
    ASSERT_TRUE(Help->isEnabled());
    Help->trigger();
    EXPECT_EQ(Catcher.Opened, QList<QUrl>{QUrl::fromLocalFile(Manual)});
}

} // namespace

#include "UpdateCheckWindowsTest.moc"
