// The resident monitor with windows, in this process on the offscreen
// platform: what the tray icon's clicks do and what read-only mode leaves in
// the menu. The interface it is given does not exist, so it measures nothing.

#include "shell/Desktop.h"
#include "FakeDialup.h"
#include "TestUtil.h"
#include "core/Language.h"
#include "core/Protect.h"
#include "core/Translation.h"
#include "display/DeskBandReader.h"
#include "display/GraphWindow.h"
#include "platform/EventLoop.h"
#include "shell/SettingsWindow.h"
#include "shell/MenuKeys.h"
#include "shell/SetupWizard.h"
#include "store/DBLocation.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <unistd.h>

namespace {

// The language is the process's: a test that changes it puts English back.
class TLanguageGuard final
{
public:
    TLanguageGuard() = default;
    ~TLanguageGuard() { Language().SetCurrLang(QStringLiteral("English")); }
    TLanguageGuard(const TLanguageGuard&) = delete;
    TLanguageGuard& operator=(const TLanguageGuard&) = delete;
};

class TDesktopTest : public ::testing::Test
{
protected:
    TDesktopTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FRuntime("XDG_RUNTIME_DIR", FDir.filePath(QStringLiteral("run"))),
          FSavedBackend(SetSecretBackend(
              std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key")))))
    {
    }
    ~TDesktopTest() override
    {
        Desktop.reset();
        SetSecretBackend(std::move(FSavedBackend));
        ReadOnlyMode = false;
    }

    void SetUp() override { Prepare(true); }

    // Language false: a first start, with nothing stored yet.
    void Prepare(bool Language)
    {
        ASSERT_TRUE(FDir.isValid());
        QDir().mkpath(FDir.filePath(QStringLiteral("run")));
        QFile::setPermissions(FDir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
        // A language is stored: no set-up wizard waits for an answer.
        if (Language) {
            ASSERT_EQ(Sqlite3(FDir.filePath(QStringLiteral("Tallbex.db")),
                              "CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM "
                              "TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                              "INSERT OR REPLACE INTO config "
                              "VALUES('Main','UserLanguage','English');"),
                      QString());
        }
    }

    void Start(const QStringList& Switches = {})
    {
        const TCommandLine Arguments = ParseCommandLine(
            Switches + QStringList{"--db-dir", FDir.path(), "--interface", "tbxtest-none0"});
        Desktop = std::make_unique<TDesktop>(Arguments);
        ASSERT_EQ(Desktop->Start(), -1);
        QObject::connect(Desktop.get(), &TDesktop::BalloonRequested,
                         [this](const QString& Title, const QString&) { Balloons << Title; });
    }

    // An item of the menu or of one of its submenus.
    QAction* Action(const QString& Text)
    {
        for (QAction* Item : Desktop->TrayMenu()->actions())
            if (Item->text() == Text)
                return Item;
        for (QMenu* Sub : Desktop->TrayMenu()->findChildren<QMenu*>())
            for (QAction* Item : Sub->actions())
                if (Item->text() == Text)
                    return Item;
        return nullptr;
    }

    // The settings window the desktop shows, once it shows.
    static TMainTallbexForm* OpenSettingsForm()
    {
        TMainTallbexForm* Found = nullptr;
        ProcessEventsUntil([&Found] {
            for (QWidget* Window : QApplication::topLevelWidgets())
                if (auto* Form = qobject_cast<TMainTallbexForm*>(Window); Form && Form->isVisible())
                    Found = Form;
            return Found != nullptr;
        });
        return Found;
    }

    static QPushButton* Button(QWidget& Window, const QString& Text)
    {
        for (QPushButton* Item : Window.findChildren<QPushButton*>())
            if (Item->text() == Text)
                return Item;
        ADD_FAILURE() << "no button " << Text.toStdString();
        return nullptr;
    }

    // Lets the event loop run for Ms milliseconds.
    static void Spin(int Ms)
    {
        QElapsedTimer Timer;
        Timer.start();
        while (Timer.elapsed() < Ms)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    QTemporaryDir FDir;
    TEnvGuard FConfigHome, FRuntime;
    TOptionsGuard FOptions;
    // The phone book the tray's dial-up submenu shows; empty unless a test
    // fills it.
    TFakeDialup Dialup;
    std::unique_ptr<TSecretBackend> FSavedBackend;
    std::unique_ptr<TDesktop> Desktop;
    QStringList Balloons;
};

TEST_F(TDesktopTest, AClickWaitsOutTheDoubleClickTimeUnlessADoubleClickDoesNothing)
{
    Start();
    QSystemTrayIcon* Tray = Desktop->TrayIcon();
    const int Wait = QApplication::doubleClickInterval() + 300;

    // A double-click that does nothing: the click's balloon comes at once.
    OptionValues.TrayIconDoubleClickMode = 2;
    Q_EMIT Tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(Balloons.size(), 1);

    // Otherwise only after the double-click time ...
    Balloons.clear();
    OptionValues.TrayIconDoubleClickMode = 1;
    Q_EMIT Tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(Balloons.isEmpty());
    Spin(Wait);
    EXPECT_EQ(Balloons.size(), 1);

    // ... and a double-click runs its own action, never the click's.
    Balloons.clear();
    Q_EMIT Tray->activated(QSystemTrayIcon::Trigger);
    Q_EMIT Tray->activated(QSystemTrayIcon::DoubleClick);
    Spin(Wait);
    EXPECT_TRUE(Balloons.isEmpty());
    EXPECT_TRUE(Desktop->GraphForm()->isVisible()) << "the double-click toggles the graph";
}

// Each failed write of the usage comes as a balloon, not only the first, and
// the tooltip begins with it until a write succeeds again.
TEST_F(TDesktopTest, AWriteThatKeepsFailingIsShownOnTheTrayEachTime)
{
    Start();
    Desktop->SetTrayHint(QStringLiteral("rates"));
    for (int Failure = 1; Failure <= 3; ++Failure) {
        Desktop->UsageWriteFailed(QStringLiteral("disk says no"));
        EXPECT_EQ(Balloons.size(), Failure);
        const QString Tip = Desktop->TrayIcon()->toolTip();
        EXPECT_TRUE(Tip.startsWith(QStringLiteral("the usage could not be written to ")) &&
                    Tip.contains(QStringLiteral("disk says no")) &&
                    Tip.endsWith(QStringLiteral("\r\n\r\nrates")))
            << Tip.toStdString();
    }
    EXPECT_EQ(Balloons.first(), QStringLiteral("Usage is not being recorded"));
    Desktop->SetTrayHint(QStringLiteral("new rates"));
    EXPECT_TRUE(Desktop->TrayIcon()->toolTip().endsWith(QStringLiteral("\r\n\r\nnew rates")));
    Desktop->UsageWritten();
    EXPECT_EQ(Desktop->TrayIcon()->toolTip(), QStringLiteral("new rates"));
}

TEST_F(TDesktopTest, ReadOnlyModeLeavesNeitherSettingsNorExitInTheMenu)
{
    Start({"-readonly"});
    ASSERT_NE(Action(QStringLiteral("&Settings...")), nullptr);
    EXPECT_FALSE(Action(QStringLiteral("&Settings..."))->isVisible());
    EXPECT_FALSE(Action(QStringLiteral("&Exit"))->isVisible());
    EXPECT_FALSE(Action(QStringLiteral("&Exit"))->isEnabled());
}

// Every menu of the tray, with the graph showing and hidden, reached by keys.
TEST_F(TDesktopTest, EachMenuGivesEveryAccessKeyOnce)
{
    Dialup->Entries = {QStringLiteral("Work & Play"), QStringLiteral("Home")};
    Start();
    for (const bool GraphShown : {false, true}) {
        SCOPED_TRACE(GraphShown);
        if (Desktop->GraphForm()->isVisible() != GraphShown)
            Desktop->TrayMenu()->defaultAction()->trigger();
        EXPECT_EQ(AccessKeyClashes(*Desktop->TrayMenu()), QStringList());
    }
}

// The dial-up submenu is made anew each time the menu opens: the phone book
// sorted, a tick on each connected entry; a ticked entry hangs up, another
// dials, and the last item hangs up every connection.
TEST_F(TDesktopTest, TheDialupSubmenuFollowsThePhoneBookEachTimeTheMenuOpens)
{
    Dialup->Entries = {QStringLiteral("work"), QStringLiteral("Mobile 10"),
                       QStringLiteral("Mobile 9")};
    Dialup->Connected = {QStringLiteral("work")};
    Start();
    QAction* Submenu = Action(QStringLiteral("&Dial-up"));
    ASSERT_TRUE(Submenu && Submenu->menu());
    const QList<QAction*> Menu = Desktop->TrayMenu()->actions();
    EXPECT_EQ(Menu.indexOf(Submenu), Menu.indexOf(Action(QStringLiteral("&Tools"))) + 1)
        << "after the tools";
    const auto Items = [Submenu] {
        QStringList Texts;
        for (QAction* Item : Submenu->menu()->actions())
            Texts << (Item->isSeparator()   ? QStringLiteral("-")
                      : Item->isChecked()   ? QStringLiteral("[x] ") + Item->text()
                      : Item->isCheckable() ? QStringLiteral("[ ] ") + Item->text()
                                            : Item->text());
        return Texts;
    };
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    EXPECT_TRUE(Submenu->isVisible());
    EXPECT_EQ(Items(), (QStringList{"[ ] Mobile 9", "[ ] Mobile 10", "[x] work", "-",
                                    "Drop all dial-up connections"}));

    struct TCase
    {
        const char* Item;
        const char* Call;
    };
    const TCase Cases[] = {
        {"[x] work", "hangup work"},
        {"[ ] Mobile 10", "dial Mobile 10"},
        {"Drop all dial-up connections", "hangup all"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Item);
        Dialup->Calls.clear();
        Dialup->Connected = {QStringLiteral("work")};
        Q_EMIT Desktop->TrayMenu()->aboutToShow();
        const int Index = int(Items().indexOf(QString::fromLatin1(Case.Item)));
        ASSERT_GE(Index, 0);
        Submenu->menu()->actions().at(Index)->trigger();
        EXPECT_EQ(Dialup->Calls, QStringList{QString::fromLatin1(Case.Call)});
    }
    // What the last command did shows the next time.
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    EXPECT_EQ(Items().mid(0, 3), (QStringList{"[ ] Mobile 9", "[ ] Mobile 10", "[ ] work"}));

    // A failure is said on the desktop.
    Dialup->Failure = QStringLiteral("NetworkManager refused");
    Submenu->menu()->actions().at(0)->trigger();
    QMessageBox* Box = nullptr;
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Shown = qobject_cast<QMessageBox*>(Window); Shown && Shown->isVisible())
            Box = Shown;
    ASSERT_NE(Box, nullptr);
    EXPECT_EQ(Box->text(), QStringLiteral("NetworkManager refused"));
    Box->close();

    // Without entries, or where dialling cannot work, there is no submenu.
    for (const bool Unavailable : {false, true}) {
        SCOPED_TRACE(Unavailable);
        Dialup->Entries = Unavailable ? QStringList{QStringLiteral("work")} : QStringList();
        Dialup->Unavailable = Unavailable ? QStringLiteral("no system bus") : QString();
        Q_EMIT Desktop->TrayMenu()->aboutToShow();
        EXPECT_FALSE(Submenu->isVisible());
    }
}

TEST_F(TDesktopTest, TheNetworkToolsOpenOneWindowEach)
{
    Start();
    for (const char* Item : {"&Ping...", "&Trace Route...", "Co&nnections", "&Connection Monitor"}) {
        SCOPED_TRACE(Item);
        QAction* Tool = Action(QString::fromLatin1(Item));
        ASSERT_NE(Tool, nullptr);
        EXPECT_TRUE(Tool->isEnabled());
        Tool->trigger();
        Tool->trigger();
    }
    int Windows = 0;
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (Window->isVisible() &&
            QStringList{"TPingForm", "TTraceRouteForm", "TNetStatForm", "TfmConnMon"}.contains(
                Window->objectName())) {
            ++Windows;
            Window->close();
        }
    EXPECT_EQ(Windows, 4);
}

TEST_F(TDesktopTest, TheGraphItemFollowsTheWindow)
{
    Start();
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    QAction* Graph = Desktop->TrayMenu()->defaultAction();
    EXPECT_EQ(Graph->text(), QStringLiteral("Show &Graph"));
    Graph->trigger();
    EXPECT_TRUE(Desktop->GraphForm()->isVisible());
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    EXPECT_EQ(Graph->text(), QStringLiteral("Hide &Graph"));
    EXPECT_FALSE(Graph->isCheckable()) << "its text says the state; a tick beside would too";

    // Closed by itself, the item shows it again; the next start shows the
    // graph only when it was open at the end.
    Desktop->GraphForm()->close();
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    EXPECT_EQ(Graph->text(), QStringLiteral("Show &Graph"));
    Graph->trigger();
    EXPECT_TRUE(Desktop->GraphForm()->isVisible());
    Desktop->ShutdownCleanup();
    EXPECT_TRUE(OptionValues.DisplayOnStartup);
}

// The graph's Reset clears the band's graph too, through the command channel
// the band reads; the preferences are there from the start.
TEST_F(TDesktopTest, TheGraphsResetReachesTheBand)
{
    Start();
    TDeskBandReader Band(FDir.filePath(QStringLiteral("run/tallbex")));
    const auto First = Band.Poll();
    EXPECT_TRUE(First.PrefsChanged);
    EXPECT_FALSE(First.Reset);
    EXPECT_EQ(Band.Prefs(), GraphPrefsFromOptions());
    Q_EMIT Desktop->TrayMenu()->aboutToShow();
    QAction* Reset = nullptr;
    for (QAction* Action : Desktop->TrayMenu()->actions())
        if (Action->text() == QStringLiteral("&Reset Graph"))
            Reset = Action;
    ASSERT_NE(Reset, nullptr);
    Reset->trigger();
    EXPECT_TRUE(Band.Poll().Reset);
    EXPECT_FALSE(Band.Poll().Reset);
}

// A notification program that cannot be started is said on the desktop, in
// one box however often the notification comes, not only on standard error.
TEST_F(TDesktopTest, ANotificationProgramThatFailsIsShownOnTheDesktop)
{
    Start();
    OptionValues.NotifyActions = 1u << naExecProg;
    OptionValues.ExecProg = FDir.filePath(QStringLiteral("no-such-program"));
    const auto Boxes = [] {
        QList<QMessageBox*> Found;
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible())
                Found << Box;
        return Found;
    };
    Desktop->NotificationConditionMet(1000, 1000);
    Desktop->NotificationConditionMet(1000, 1000);
    const QList<QMessageBox*> Shown = Boxes();
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_EQ(Shown.front()->text(),
              QStringLiteral("Unable to launch %1: The specified file was not found.")
                  .arg(OptionValues.ExecProg));
    Shown.front()->grab().save(QStringLiteral("desktop-notify-program-error.png"));
    Shown.front()->close();
}

TEST_F(TDesktopTest, TheSetupWizardComesAtTheFirstStartOnlyInTheLanguageOfTheUsersLocale)
{
    TEnvGuard Locale("LC_ALL");
    const TLanguageGuard Restore;
    // Every modal window that shows while the desktop starts is the wizard:
    // its proposed language is noted, then Answer plays the user at it.
    const auto Run = [&](const QString& Folder, std::function<void(TSetupWizard&)> Answer) {
        QStringList Proposed;
        QTimer Watch;
        QPointer<QWidget> Seen;
        QObject::connect(&Watch, &QTimer::timeout, [&] {
            QWidget* Modal = QApplication::activeModalWidget();
            if (!Modal || !Modal->isVisible() || Modal == Seen)
                return;
            Seen = Modal;
            auto* Wizard = qobject_cast<TSetupWizard*>(Modal);
            ASSERT_NE(Wizard, nullptr);
            Proposed << Wizard->ChosenLanguage();
            Answer(*Wizard);
        });
        Watch.start(10);
        Desktop = std::make_unique<TDesktop>(
            ParseCommandLine({"--db-dir", Folder, "--interface", "tbxtest-none0"}));
        EXPECT_EQ(Desktop->Start(), -1);
        Spin(400);
        Desktop.reset();
        return Proposed;
    };
    const auto Stored = [](const QString& Folder) {
        return Sqlite3(Folder + QStringLiteral("/Tallbex.db"),
                       "SELECT VALUE FROM config WHERE SECTION = 'Main' AND PARAM = "
                       "'UserLanguage'");
    };
    const auto Cancel = [](TSetupWizard& Wizard) {
        QMetaObject::invokeMethod(&Wizard, "reject", Qt::QueuedConnection);
    };

    // No locale: English. The wizard comes once.
    QTemporaryDir Plain;
    ASSERT_TRUE(Plain.isValid());
    Locale.Set(QStringLiteral("C"));
    EXPECT_EQ(Run(Plain.path(), Cancel), QStringList{QStringLiteral("English")});
    EXPECT_EQ(Stored(Plain.path()), QStringLiteral("English"));
    EXPECT_EQ(Run(Plain.path(), Cancel), QStringList()) << "the wizard came again";

    // A German locale: German is proposed and kept, even when cancelled.
    QTemporaryDir German;
    ASSERT_TRUE(German.isValid());
    Locale.Set(QStringLiteral("de_DE.UTF-8"));
    EXPECT_EQ(Run(German.path(), Cancel), QStringList{QStringLiteral("German")});
    EXPECT_EQ(Stored(German.path()), QStringLiteral("German"));

    // Another language chosen in the wizard is used at once, by the wizard
    // too, and kept after OK.
    QTemporaryDir French;
    ASSERT_TRUE(French.isValid());
    QString Intro;
    EXPECT_EQ(Run(French.path(),
                  [&Intro](TSetupWizard& Wizard) {
                      Wizard.LanguageBox().setCurrentText(QStringLiteral("French"));
                      Intro = Tr("None");
                      QMetaObject::invokeMethod(&Wizard, "accept", Qt::QueuedConnection);
                  }),
              QStringList{QStringLiteral("German")});
    EXPECT_EQ(Intro, QStringLiteral("Aucune"));
    EXPECT_EQ(Stored(French.path()), QStringLiteral("French"));
}

TEST_F(TDesktopTest, ALanguageChosenInTheSettingsWindowIsUsedAtOnceAndKept)
{
    const TLanguageGuard Restore;
    Start();
    Action(QStringLiteral("&Settings..."))->trigger();
    QPointer<TMainTallbexForm> Form = OpenSettingsForm();
    ASSERT_NE(Form, nullptr);
    Form->ShowPage(2);
    auto* Combo = Form->findChild<QComboBox*>(QStringLiteral("UserLanguage"));
    ASSERT_NE(Combo, nullptr);
    Combo->setCurrentText(QStringLiteral("German"));
    Button(*Form, QStringLiteral("&Apply"))->click();

    EXPECT_EQ(Language().CurrLang(), QStringLiteral("German"));
    EXPECT_EQ(Tr("None"), QStringLiteral("Keine"));
    ASSERT_NE(Action(QStringLiteral("German")), nullptr);
    EXPECT_TRUE(Action(QStringLiteral("German"))->isChecked());
    // The open window is made anew in the new language, where it stood and
    // on the page it showed.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Form.isNull(); }));
    QPointer<TMainTallbexForm> Again = OpenSettingsForm();
    ASSERT_NE(Again, nullptr);
    EXPECT_EQ(Again->CurrentPage(), 2);
    EXPECT_EQ(Again->findChild<QComboBox*>(QStringLiteral("UserLanguage"))->currentText(),
              QStringLiteral("German"));
    EXPECT_EQ(Sqlite3(FDir.filePath(QStringLiteral("Tallbex.db")),
                      "SELECT VALUE FROM config WHERE SECTION = 'Main' AND PARAM = "
                      "'UserLanguage'"),
              QStringLiteral("German"));

    // Kept after a restart; the next save does not write the old one back.
    Desktop.reset();
    Language().SetCurrLang(QStringLiteral("English"));
    Start();
    EXPECT_EQ(Language().CurrLang(), QStringLiteral("German"));
    Desktop->ShutdownCleanup();
    EXPECT_EQ(Sqlite3(FDir.filePath(QStringLiteral("Tallbex.db")),
                      "SELECT VALUE FROM config WHERE SECTION = 'Main' AND PARAM = "
                      "'UserLanguage'"),
              QStringLiteral("German"));
}

TEST_F(TDesktopTest, TheInterfaceListFollowsItsFilterAndAnOpenSettingsWindowFollowsTheList)
{
    // A network namespace of this test process alone, with a virtual link.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own";
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"link", "add", "tbxdummy0", "type", "veth",
                                                       "peer", "name", "tbxpeer0"}),
              0);
    OptionValues.PhysicalAdaptersOnly = true;
    Start();
    Action(QStringLiteral("&Settings..."))->trigger();
    TMainTallbexForm* Form = OpenSettingsForm();
    ASSERT_NE(Form, nullptr);
    const auto Listed = [Form] {
        QStringList Names;
        for (int I = 0; I < Form->InterfaceList().count(); ++I)
            Names << Form->InterfaceList().item(I)->text();
        return Names;
    };
    EXPECT_FALSE(Listed().contains(QStringLiteral("tbxdummy0")));

    Form->findChild<QCheckBox*>(QStringLiteral("PhysicalAdaptersOnly"))->setChecked(false);
    Button(*Form, QStringLiteral("&Apply"))->click();
    EXPECT_TRUE(Listed().contains(QStringLiteral("tbxdummy0")));

    // A link that comes while the window is open is listed once the monitor
    // has rebuilt its list, and the user's selection stays.
    Form->InterfaceList().setCurrentRow(Listed().indexOf(QStringLiteral("tbxdummy0")));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {"link", "add", "tbxdummy1", "type", "veth",
                                                       "peer", "name", "tbxpeer1"}),
              0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return Listed().contains(QStringLiteral("tbxdummy1")); }));
    ASSERT_NE(Form->InterfaceList().currentItem(), nullptr);
    EXPECT_EQ(Form->InterfaceList().currentItem()->text(), QStringLiteral("tbxdummy0"));
}

} // namespace

// The settings window asked for a new database folder: the program ends and
// on its way out, after its last write, copies the database there and names
// the folder in the location file. The old file stays, as it was at the end.
TEST_F(TDesktopTest, TheDatabaseMovesOnTheWayOut)
{
    TEnvGuard DataHome("XDG_DATA_HOME", FDir.filePath(QStringLiteral("data")));
    const QString OldFile = FDir.filePath(QStringLiteral("data/Orvandel/Tallbex/Tallbex.db"));
    QDir().mkpath(QFileInfo(OldFile).absolutePath());
    ASSERT_TRUE(QFile::copy(FDir.filePath(QStringLiteral("Tallbex.db")), OldFile));
    Desktop = std::make_unique<TDesktop>(
        ParseCommandLine({QStringLiteral("--interface"), QStringLiteral("tbxtest-none0")}));
    ASSERT_EQ(Desktop->Start(), -1);
    Action(QStringLiteral("&Settings..."))->trigger();
    TMainTallbexForm* Form = OpenSettingsForm();
    ASSERT_NE(Form, nullptr);
    // Changed at the last moment: stored by the final save, before the copy.
    OptionValues.HourlyReportOutputLimit = 37;

    const QString NewFolder = FDir.filePath(QStringLiteral("moved"));
    Q_EMIT Form->DatabaseMoveRequested(NewFolder);
    EXPECT_TRUE(Desktop->DatabaseMoveProblem().isEmpty())
        << Desktop->DatabaseMoveProblem().toStdString();
    const QString NewFile = NewFolder + QStringLiteral("/Tallbex.db");
    EXPECT_EQ(DBLocation::CustomFolder(DBLocation::IniFiles()), NewFolder);
    EXPECT_EQ(Sqlite3(NewFile, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    const QString Dump = QStringLiteral("SELECT SECTION || '/' || PARAM || '=' || VALUE FROM "
                                        "config ORDER BY 1");
    const QString Settings = Sqlite3(NewFile, Dump);
    EXPECT_TRUE(Settings.contains(QStringLiteral("Usage/HourlyReportOutputLimit=37")));
    Desktop.reset();
    EXPECT_EQ(Sqlite3(OldFile, Dump), Settings);
}

// Given on the command line, the folder is not the location file's to change.
// (The tray has no Hidden Options: the settings window opens them.)
TEST_F(TDesktopTest, ADatabaseNamedOnTheCommandLineDoesNotMove)
{
    Start();
    EXPECT_EQ(Action(QStringLiteral("Hidden &Options")), nullptr);
    Action(QStringLiteral("&Settings..."))->trigger();
    TMainTallbexForm* Form = OpenSettingsForm();
    ASSERT_NE(Form, nullptr);
    Q_EMIT Form->DatabaseMoveRequested(FDir.filePath(QStringLiteral("moved")));
    QMessageBox* Said = nullptr;
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Box = qobject_cast<QMessageBox*>(Window); Box && Box->isVisible())
            Said = Box;
    ASSERT_NE(Said, nullptr);
    EXPECT_TRUE(Said->text().contains(QLatin1String("command line")));
    Said->close();
    Desktop.reset();
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("moved"))));
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(QStringLiteral("tallbex/tallbex.ini"))));
}
