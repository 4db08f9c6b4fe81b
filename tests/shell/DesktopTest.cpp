// The resident monitor with windows, in this process on the offscreen
// platform: what the tray icon's clicks do and what read-only mode leaves in
// the menu. The interface it is given does not exist, so it measures nothing.

#include "shell/Desktop.h"
#include "TestUtil.h"
#include "core/Protect.h"
#include "display/GraphWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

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

TEST_F(TDesktopTest, TheNetworkToolsOpenOneWindowEach)
{
    Start();
    for (const char* Item : {"&Ping...", "&Trace Route...", "&NetStat", "Connection Monitor"}) {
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
    EXPECT_TRUE(Graph->isChecked());

    // Closing the window itself unchecks the item; the next start shows the
    // graph only when it was open at the end.
    Desktop->GraphForm()->close();
    EXPECT_FALSE(Graph->isChecked());
    Graph->trigger();
    Desktop->ShutdownCleanup();
    EXPECT_TRUE(OptionValues.DisplayOnStartup);
}

TEST_F(TDesktopTest, TheSetupWizardComesAtTheFirstStartOnly)
{
    QTemporaryDir Fresh;
    ASSERT_TRUE(Fresh.isValid());
    int Wizards = 0;
    const auto Run = [&] {
        // The wizard is modal: answered with Cancel as soon as it shows.
        QTimer::singleShot(200, [&] {
            if (QWidget* Modal = QApplication::activeModalWidget()) {
                ++Wizards;
                QMetaObject::invokeMethod(Modal, "reject", Qt::QueuedConnection);
            }
        });
        Desktop = std::make_unique<TDesktop>(
            ParseCommandLine({"--db-dir", Fresh.path(), "--interface", "tbxtest-none0"}));
        ASSERT_EQ(Desktop->Start(), -1);
        Spin(400);
        Desktop.reset();
    };
    Run();
    EXPECT_EQ(Wizards, 1);
    EXPECT_EQ(Sqlite3(Fresh.filePath(QStringLiteral("Tallbex.db")),
                      "SELECT VALUE FROM config WHERE SECTION = 'Main' AND PARAM = "
                      "'UserLanguage'"),
              QStringLiteral("English"));
    Run();
    EXPECT_EQ(Wizards, 1) << "the wizard came again";
}

} // namespace
