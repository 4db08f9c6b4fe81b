// The Networks window against a real default gateway: the gateway rig of
// GatewayNet.h, with H's default route through G's first link, whose
// hardware address `ip link` tells. First the window alone, its lookup
// entering H on its own thread without capabilities; then the resident
// monitor with windows, run in this process inside H, whose recording stops
// and starts again as the window is confirmed. The sqlite3 tool reads what
// was stored. Needs root and the ip tool; skipped otherwise.

#include "TestUtil.h"
#include "core/OptionValues.h"
#include "core/Protect.h"
#include "measure/Networks.h"
#include "platform/EventLoop.h"
#include "shell/Desktop.h"
#include "shell/NetSelection.h"
#include "shell/NetworkRows.h"
#include "shell/SettingsWindow.h"
#include "shell/WhenModal.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include "GatewayNet.h"

namespace {

class NetworkWindowTest : public TNamespaceTest<TGatewayNet>
{
protected:
    void SetUp() override
    {
        TNamespaceTest::SetUp();
        if (!NetworkReady())
            return;
        ASSERT_EQ(Net().Ip({"-n", Net().H, "-4", "route", "replace", "default", "via", GatewayOne}),
                  "");
        ASSERT_EQ(
            Net().Ip({"-n", Net().H, "-4", "neigh", "flush", "dev", Net().If("h1"), "nud", "all"}),
            "");
        FGatewayMAC = GatewayLinkMAC(Net(), "g1");
        ASSERT_FALSE(FGatewayMAC.isEmpty());
    }

    // The real finder, made on the window's lookup thread, which enters H
    // for good (it ends with the lookup) and then holds no capability.
    TGatewayFinderFactory FindersInH()
    {
        return [Namespace = Net().H]() -> std::unique_ptr<IGatewayFinder> {
            const QByteArray Path = QStringLiteral("/run/netns/%1").arg(Namespace).toLocal8Bit();
            const int Target = open(Path.constData(), O_RDONLY | O_CLOEXEC);
            const bool Entered = Target >= 0 && setns(Target, CLONE_NEWNET) == 0;
            if (Target >= 0)
                close(Target);
            if (!Entered)
                return nullptr;
            DropCapabilities();
            return std::make_unique<TNetlinkGatewayFinder>();
        };
    }

    static QTreeWidgetItem* RowOf(TNetworkSelectionForm& Form, const QString& MAC)
    {
        return NetworkRow(Form, MAC);
    }

    static void Confirm(TNetworkSelectionForm& Form)
    {
        Form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    TOptionsGuard FOptions;
    TFakeClock FClock;
    QString FGatewayMAC;
};

} // namespace

TEST_F(NetworkWindowTest, TheGatewaysRowIsMarkedAndOKUpdatesOrAddsItsNetwork)
{
    const QDate Today = FClock.Now().date();
    const TGatewayEntry Office{true, "Office", "02-00-00-00-00-01", Today.addDays(-2)};
    const struct
    {
        const char* Name;
        bool Known; // the list has the gateway's network, its address in lower case
    } Cases[] = {{"a known network", true}, {"a network not met before", false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        OptionValues.NetworkPolicy = 0;
        OptionValues.GWCache = {Office};
        if (Case.Known)
            OptionValues.GWCache.append({false, "Lab", FGatewayMAC.toLower(), Today.addDays(-5)});

        TNetworkSelectionForm Form(FindersInH());
        Form.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return Form.LookupDone(); }));
        EXPECT_EQ(Form.CurrentGateway(), FGatewayMAC);
        EXPECT_EQ(GreenRows(Form), Case.Known ? QStringList{"Lab"} : QStringList{});
        if (Case.Known)
            RowOf(Form, FGatewayMAC)->setCheckState(0, Qt::Checked);
        Confirm(Form);

        // What the program does on OK: the current network checked again.
        const bool Excluded = InNamespace(Net().H, [this] {
            DropCapabilities();
            TNetlinkGatewayFinder Finder;
            return CheckCurrentNetwork(Finder, FClock);
        });
        EXPECT_FALSE(Excluded);
        const QList<TGatewayEntry> Expected = {
            Office,
            Case.Known ? TGatewayEntry{true, "Lab", FGatewayMAC.toLower(), Today}
                       : TGatewayEntry{true, "Unnamed", FGatewayMAC, Today},
        };
        EXPECT_EQ(OptionValues.GWCache, Expected);
    }
}

// The monitor measures H's link to the gateway. Unticking the current
// network under "Only networks selected below" stops the recording at the
// next second and stores the choice; ticking it again resumes.
TEST_F(NetworkWindowTest, TheRunningMonitorFollowsTheWindowAtOnce)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const TEnvGuard ConfigHome("XDG_CONFIG_HOME", Dir.path());
    const TEnvGuard Runtime("XDG_RUNTIME_DIR", Dir.filePath(QStringLiteral("run")));
    ASSERT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("run"))));
    QFile::setPermissions(Dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::unique_ptr<TSecretBackend> SavedBackend = SetSecretBackend(
        std::make_unique<TFileKeySecrets>(Dir.filePath(QStringLiteral("secret.key"))));
    const QString File = Dir.filePath(QStringLiteral("Tallbex.db"));
    // A language is stored: no set-up wizard; a veth link is offered as a
    // source. The gateway's network is not known yet.
    ASSERT_EQ(Sqlite3(File, "CREATE TABLE config(SECTION TEXT NOT NULL, PARAM TEXT NOT NULL, "
                            "VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                            "INSERT INTO config VALUES('Main','UserLanguage','English'); "
                            "INSERT INTO config VALUES('Main','PhysicalAdaptersOnly','0');"),
              QString());
    const auto Stored = [&File](const char* Section, const char* Param) {
        return Sqlite3(File, QStringLiteral("SELECT VALUE FROM config WHERE SECTION = '%1' AND "
                                            "PARAM = '%2'")
                                 .arg(QLatin1String(Section), QLatin1String(Param)))
            .trimmed();
    };

    {
        TThreadNetns InH(Net().H);
        ASSERT_TRUE(InH.Entered());
        TDesktop Desktop(ParseCommandLine({"--db-dir", Dir.path(), "--interface", Net().If("h1")}));
        ASSERT_EQ(Desktop.Start(), -1);
        // Met at the start and recorded: every network counts so far.
        ASSERT_EQ(FindByMAC(OptionValues.GWCache, FGatewayMAC), 0);
        EXPECT_TRUE(OptionValues.GWCache[0].Enabled);
        ASSERT_TRUE(ProcessEventsUntil([&] { return Desktop.Loop().ValidCount() >= 1; }))
            << "the monitor never read H's link";

        QAction* Settings = nullptr;
        for (QAction* Item : Desktop.TrayMenu()->actions())
            if (Item->text() == QStringLiteral("&Settings..."))
                Settings = Item;
        ASSERT_NE(Settings, nullptr);
        Settings->trigger();
        TMainTallbexForm* Form = nullptr;
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Found = qobject_cast<TMainTallbexForm*>(Window); Found && Found->isVisible())
                Form = Found;
        ASSERT_NE(Form, nullptr);
        auto* Networks = Form->findChild<QPushButton*>(QStringLiteral("btnNetworks"));
        ASSERT_NE(Networks, nullptr);

        // The window's own lookup, on its thread started here, runs in H.
        const auto Answer = [this](Qt::CheckState Tick) {
            return [this, Tick](QWidget* Modal) {
                auto* Window = qobject_cast<TNetworkSelectionForm*>(Modal);
                ASSERT_NE(Window, nullptr);
                ASSERT_TRUE(ProcessEventsUntil([&] { return Window->LookupDone(); }));
                EXPECT_EQ(GreenRows(*Window), QStringList{"Unnamed"});
                Window->findChild<QRadioButton*>(QStringLiteral("SelectedNetworks"))
                    ->setChecked(true);
                RowOf(*Window, FGatewayMAC)->setCheckState(0, Tick);
                Confirm(*Window);
            };
        };
        WhenModal(Answer(Qt::Unchecked));
        Networks->click();
        EXPECT_TRUE(Desktop.Loop().ExcludeNetwork());
        EXPECT_TRUE(ProcessEventsUntil([&] { return Desktop.Loop().Unavailable(); }))
            << "the monitor went on recording";
        EXPECT_EQ(Stored("Main", "NetworkPolicy"), "1");
        EXPECT_EQ(Stored("GWCache", "MAC-0"), FGatewayMAC);
        EXPECT_EQ(Stored("GWCache", "Enabled-0"), "0");

        WhenModal(Answer(Qt::Checked));
        Networks->click();
        EXPECT_FALSE(Desktop.Loop().ExcludeNetwork());
        EXPECT_TRUE(ProcessEventsUntil([&] { return !Desktop.Loop().Unavailable(); }))
            << "the monitor did not record again";
        EXPECT_EQ(Stored("GWCache", "Enabled-0"), "1");
        Desktop.ShutdownCleanup();
    }
    SetSecretBackend(std::move(SavedBackend));
}
