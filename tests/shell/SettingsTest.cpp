/*
 * Tests how settings travel from the controls to the program and on to the database. Edits go to
 * the working copy in TSettingsModel; applying it brings values into range, copies the changed
 * ones to the global OptionValues and reports them in a TSettingsChanges, and a separate write
 * then stores them in tables that the tests read back with SQL. The fixtures build on each other:
 * private configuration and secrets first, then a database with one fake Ethernet adapter, then a
 * fake dial-up service. Modal dialogs are answered by a WhenModal callback, which must be set
 * before the dialog opens, and message boxes by TScriptedPrompts.
 */
#include "FakeDialup.h"
#include "ScriptedPrompts.h"
#include "TestUtil.h"
#include "WhenModal.h"
#include "core/ConfigStore.h"
#include "core/Language.h"
#include "core/Protect.h"
#include "measure/Adapters.h"
#include "measure/FakeLinkSource.h"
#include "platform/EventLoop.h"
#include "platform/AutoRun.h"
#include "shell/AboutWindow.h"
#include "shell/AccessPassword.h"
#include "shell/DialAndLaunch.h"
#include "shell/HiddenOptions.h"
#include "shell/HourDisplay.h"
#include "shell/InterfaceList.h"
#include "shell/ManageIP.h"
#include "shell/SettingsModel.h"
#include "shell/SettingsWindow.h"
#include "shell/WheelGuard.h"
#include "shell/SetupWizard.h"
#include "store/DiskDB.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <memory>

namespace {

// Hashes with few rounds keep the tests quick; the rounds are part of the
// stored text, so verification is the same.
constexpr int FewRounds = 1000;

// The autostart entry and the secrets a save protects go to a private
// folder, never to the user's own configuration or keyring.
class TSettingsTest : public ::testing::Test
{
protected:
    // The initialisers run in the order the members are declared, so FDir exists before its path
    // is used for the configuration folder and the key file. SetSecretBackend returns the backend
    // it replaces, which is kept for the destructor.
    TSettingsTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FSavedBackend(SetSecretBackend(
              std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key")))))
    {
    }
    // Runs before the members go, so the former backend is back in place before the folder holding
    // the key file is removed.
    ~TSettingsTest() override { SetSecretBackend(std::move(FSavedBackend)); }

    QTemporaryDir FDir;
    TEnvGuard FConfigHome;
    TOptionsGuard FGuard;
    std::unique_ptr<TSecretBackend> FSavedBackend;
};

// ---- The model

TEST_F(TSettingsTest, ApplyCopiesEditsAndReportsWhatChanged)
{
    // The model takes its copy of OptionValues when it is built. Applied without an edit it has to
    // report nothing, or every OK would set off needless work in the owner.
    TSettingsModel Model;
    {
        const TSettingsChanges Nothing = Model.Apply();
        EXPECT_FALSE(Nothing.Any);
        EXPECT_TRUE(Nothing.ChangedKeys.isEmpty());
        EXPECT_TRUE(Nothing.Clamped.isEmpty());
    }
    Model.Values().InterfaceGuid = QString::fromLatin1(AllEthernetGuid);
    Model.Values().TrayIconMode = 3;
    // A shortcut is one number, modifier bits above the key code: 0x4000 is Ctrl and 'G' is 0x47,
    // which makes 0x4047.
    Model.Values().GraphShortCut = 0x4000 | 'G';
    Model.Values().ColorDataIn = 0x00FF00;
    // The actions share one bit mask, one bit for each, yet are reported under keys of their own:
    // setting this bit lists "Notifications/ShowGraph" among the changes.
    Model.Values().NotifyActions = 1u << naShowGraph;
    // Meanwhile the graph window moved: an untouched copy must not undo that.
    OptionValues.GraphLeft = 123;

    // Apply carries over what was edited in the copy, not the whole structure. GraphLeft differs
    // from OptionValues here only because the program moved on, so 123 stays.
    const TSettingsChanges Changes = Model.Apply();
    EXPECT_EQ(OptionValues.InterfaceGuid, QString::fromLatin1(AllEthernetGuid));
    EXPECT_EQ(OptionValues.TrayIconMode, 3);
    EXPECT_EQ(OptionValues.GraphShortCut, 0x4000 | 'G');
    EXPECT_EQ(OptionValues.ColorDataIn, 0x00FF00);
    EXPECT_EQ(OptionValues.NotifyActions, 1u << naShowGraph);
    EXPECT_EQ(OptionValues.GraphLeft, 123);

    EXPECT_TRUE(Changes.Any);
    // The flags spare the owner a look through the keys: the new guid raises InterfaceChanged and
    // the new shortcut HotKeysChanged, while the groups that no edit touched stay false.
    EXPECT_TRUE(Changes.InterfaceChanged);
    EXPECT_TRUE(Changes.HotKeysChanged);
    EXPECT_TRUE(Changes.GraphChanged);
    EXPECT_FALSE(Changes.LanguageChanged);
    EXPECT_FALSE(Changes.PasswordChanged);
    EXPECT_FALSE(Changes.AdapterListChanged);
    EXPECT_FALSE(Changes.AutoRunChanged);
    EXPECT_TRUE(Changes.ChangedKeys.contains(QStringLiteral("Main/TrayIconMode")));
    EXPECT_TRUE(Changes.ChangedKeys.contains(QStringLiteral("Notifications/ShowGraph")));
    EXPECT_FALSE(Changes.ChangedKeys.contains(QStringLiteral("Graph/Left")));

    // After Apply the copy is fresh: applying again changes nothing.
    EXPECT_FALSE(Model.Apply().Any);
}

TEST_F(TSettingsTest, ApplyWritesAndRemovesTheAutostartEntry)
{
    // Autostart is not one of the option values but an entry on disk. The private configuration
    // folder starts without one, which the rest of the test builds on.
    ASSERT_FALSE(IsAutoRunEnabled());
    TSettingsModel Model;
    EXPECT_FALSE(Model.AutoRun());
    Model.SetAutoRun(true);
    TSettingsChanges Changes = Model.Apply();
    // Apply writes or removes the entry itself, with no later write step. A failure would come
    // back as text in AutoRunError.
    EXPECT_TRUE(Changes.AutoRunChanged);
    EXPECT_TRUE(Changes.AutoRunError.isEmpty()) << Changes.AutoRunError.toStdString();
    EXPECT_TRUE(IsAutoRunEnabled());
    // Shows that the entry lands in the test's folder and not in the user's own autostart folder.
    EXPECT_TRUE(AutoRunFilePath().startsWith(FDir.path()));

    Model.SetAutoRun(false);
    Changes = Model.Apply();
    EXPECT_TRUE(Changes.AutoRunChanged);
    EXPECT_FALSE(IsAutoRunEnabled());
}

TEST_F(TSettingsTest, OutOfRangeValuesAreClampedOrRefused)
{
    // One value put out of range: Spoil sets it in the working copy, Key is the name expected in
    // the report, and Expected is asked of both OptionValues and the working copy after Apply.
    struct TCase
    {
        const char* Key;
        std::function<void(TOptionValues&)> Spoil;
        std::function<bool(const TOptionValues&)> Expected;
    };
    // Most rows go past one end of a range and expect that end, such as 12 to 8 for the tray icon
    // mode or 5000 to 1440 minutes, a whole day. The amount is tried at both ends, 0 to 1 and
    // 40000 to 32000. 0x1000000 is the first number too large for a 24-bit colour.
    const TCase Cases[] = {
        {"Main/TrayIconMode", [](TOptionValues& O) { O.TrayIconMode = 12; },
         [](const TOptionValues& O) { return O.TrayIconMode == 8; }},
        {"Notifications/NotifyTimeMin", [](TOptionValues& O) { O.NotifyTimeMin = 5000; },
         [](const TOptionValues& O) { return O.NotifyTimeMin == 1440; }},
        {"Notifications/NotifyConditionAmount",
         [](TOptionValues& O) { O.NotifyConditionAmount = 0; },
         [](const TOptionValues& O) { return O.NotifyConditionAmount == 1; }},
        {"Notifications/NotifyConditionAmount",
         [](TOptionValues& O) { O.NotifyConditionAmount = 40000; },
         [](const TOptionValues& O) { return O.NotifyConditionAmount == 32000; }},
        {"Graph/TransparentValue", [](TOptionValues& O) { O.TransparentValue = -5; },
         [](const TOptionValues& O) { return O.TransparentValue == 0; }},
        {"Graph/ColorBack", [](TOptionValues& O) { O.ColorBack = 0x1000000; },
         [](const TOptionValues& O) { return O.ColorBack == 0xFFFFFF; }},
        {"Usage/UsageAdjustment", [](TOptionValues& O) { O.UsageAdjustment = -2.5; },
         [](const TOptionValues& O) { return O.UsageAdjustment == 0.0; }},
        {"Usage/MonthStartsOn", [](TOptionValues& O) { O.MonthStartsOn = 40; },
         [](const TOptionValues& O) { return O.MonthStartsOn == 31; }},
        {"Usage/WeekStartsOn", [](TOptionValues& O) { O.WeekStartsOn = 0; },
         [](const TOptionValues& O) { return O.WeekStartsOn == 1; }},
        {"Advanced/TZOffSetMins", [](TOptionValues& O) { O.TZOffSetMins = 100000; },
         [](const TOptionValues& O) { return O.TZOffSetMins == 1440; }},
        // Refused: the value the window was opened with stays.
        {"Main/UserLanguage", [](TOptionValues& O) { O.UserLanguage = QStringLiteral("Klingon"); },
         [](const TOptionValues& O) { return O.UserLanguage == OptionValues.UserLanguage; }},
        {"Main/InterfaceGuid", [](TOptionValues& O) { O.InterfaceGuid = QStringLiteral("  "); },
         [](const TOptionValues& O) { return O.InterfaceGuid == OptionValues.InterfaceGuid; }},
        {"Main/UserPass", [](TOptionValues& O) { O.UserPass = QStringLiteral("plain"); },
         [](const TOptionValues& O) { return O.UserPass.isEmpty(); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Key);
        // OptionValues is not reset between the cases, so each new model starts from the values
        // the last one left. They are in range by then, which is why exactly one key can be
        // expected in Clamped.
        TSettingsModel Model;
        Case.Spoil(Model.Values());
        const TSettingsChanges Changes = Model.Apply();
        EXPECT_EQ(Changes.Clamped, QStringList{QString::fromLatin1(Case.Key)});
        EXPECT_TRUE(Case.Expected(OptionValues));
        // The working copy is corrected as well, so the window goes on with the value that was
        // really taken.
        EXPECT_TRUE(Case.Expected(Model.Values()));
    }
}

// ---- The password

TEST_F(TSettingsTest, PasswordIsHeldAsAHashOnly)
{
    TSettingsModel Model;
    // Must come before SetPassword, which does the hashing.
    Model.SetPasswordIterations(FewRounds);
    EXPECT_FALSE(Model.HasPassword());
    // The two entries differ in the last character. A mismatch and an empty password are both
    // refused before anything is kept, so HasPassword() stays false after them.
    EXPECT_EQ(Model.SetPassword(QStringLiteral("s3cret"), QStringLiteral("s3cre7")),
              TPasswordChange::Mismatch);
    EXPECT_EQ(Model.SetPassword(QString(), QString()), TPasswordChange::Empty);
    EXPECT_FALSE(Model.HasPassword());

    ASSERT_EQ(Model.SetPassword(QStringLiteral("s3cret"), QStringLiteral("s3cret")),
              TPasswordChange::Set);
    const TSettingsChanges Changes = Model.Apply();
    EXPECT_TRUE(Changes.PasswordChanged);
    EXPECT_TRUE(IsPasswordHash(OptionValues.UserPass));
    EXPECT_FALSE(OptionValues.UserPass.contains(QStringLiteral("s3cret")));
    // Matching works against the stored hash and tells capitals from small letters.
    EXPECT_TRUE(Model.PasswordMatches(QStringLiteral("s3cret")));
    EXPECT_FALSE(Model.PasswordMatches(QStringLiteral("S3cret")));

    // What the settings table receives is that hash, too.
    const QString File = FDir.filePath(QStringLiteral("usage.db"));
    {
        // Saves from OptionValues, not from the model, so the Apply above is needed first. The
        // block ends the database object before the file is queried.
        TDiskDB DB(File);
        SaveConfig(csDatabase, &DB, QString());
    }
    const QString Stored = Sqlite3(
        File, QStringLiteral("SELECT VALUE FROM config WHERE SECTION='Main' AND PARAM='UserPass'"));
    EXPECT_EQ(Stored, OptionValues.UserPass);

    // Like an edit, this touches the working copy; OptionValues loses the password with the Apply
    // on the next line.
    Model.ClearPassword();
    EXPECT_TRUE(Model.Apply().PasswordChanged);
    EXPECT_TRUE(OptionValues.UserPass.isEmpty());
}

TEST_F(TSettingsTest, AccessPasswordRefusesWrongEntriesAndRehashesLegacyValues)
{
    QString None;
    // The stored value is passed by reference because a match may replace it. An empty one means
    // that no password is set: any entry passes and the value stays empty.
    EXPECT_TRUE(AccessPasswordMatches(QStringLiteral("anything"), None));
    EXPECT_TRUE(None.isEmpty());

    QString Hashed = HashPassword(QStringLiteral("open sesame"), PasswordIterations);
    const QString Before = Hashed;
    // A near miss and an empty entry are both refused, and neither may alter the stored hash.
    EXPECT_FALSE(AccessPasswordMatches(QStringLiteral("open sesam"), Hashed));
    EXPECT_FALSE(AccessPasswordMatches(QString(), Hashed));
    EXPECT_EQ(Hashed, Before);
    EXPECT_TRUE(AccessPasswordMatches(QStringLiteral("open sesame"), Hashed));
    EXPECT_EQ(Hashed, Before); // a current hash is kept as it is

    // An older database kept the password itself.
    QString Legacy = QStringLiteral("letmein");
    // A wrong entry leaves the plain text as it was. The right one is accepted and replaced on the
    // spot by a hash, which must then verify against the same password.
    EXPECT_FALSE(AccessPasswordMatches(QStringLiteral("letmeout"), Legacy));
    EXPECT_EQ(Legacy, QStringLiteral("letmein"));
    EXPECT_TRUE(AccessPasswordMatches(QStringLiteral("letmein"), Legacy));
    EXPECT_TRUE(IsPasswordHash(Legacy));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("letmein"), Legacy));

    OptionValues.UserPass.clear();
    // No scripted prompts are in place here, so a question would bring up a real dialog and hold
    // the test.
    EXPECT_TRUE(CheckAccessPassword(nullptr)); // no password: no question
}

TEST_F(TSettingsTest, AccessPasswordDialog)
{
    // 1000 rounds are fewer than the program's own number, so the successful entry at the end has
    // something to renew.
    OptionValues.UserPass = HashPassword(QStringLiteral("pw"), FewRounds);
    {
        TScriptedPrompts Prompts;
        Prompts.Texts = {QStringLiteral("nope")};
        EXPECT_FALSE(CheckAccessPassword(nullptr));
        // One text question and one message box make two. Said() lists the message boxes alone,
        // and one that offers just OK needs no scripted answer.
        ASSERT_EQ(Prompts.Asked.size(), 2u);
        EXPECT_EQ(Prompts.Asked[0].Text, QStringLiteral("Please enter the password"));
        EXPECT_EQ(Prompts.Asked[0].Echo, QLineEdit::Password);
        EXPECT_EQ(Prompts.Said(), QStringList{QStringLiteral("The password is incorrect")});
    }
    {
        TScriptedPrompts Prompts;
        // An answer of nullopt plays the Cancel button, as opposed to an empty text confirmed with
        // OK.
        Prompts.Texts = {std::nullopt};
        EXPECT_FALSE(CheckAccessPassword(nullptr)); // cancelled: no warning follows
        EXPECT_EQ(Prompts.Asked.size(), 1u);
    }
    const QString FewRoundsHash = OptionValues.UserPass;
    {
        TScriptedPrompts Prompts;
        Prompts.Texts = {QStringLiteral("pw")};
        EXPECT_TRUE(CheckAccessPassword(nullptr));
    }
    // The weak hash gave way to one of the full rounds.
    EXPECT_NE(OptionValues.UserPass, FewRoundsHash);
    // The renewed hash is made from the password just typed, so that password must go on working.
    EXPECT_TRUE(VerifyPassword(QStringLiteral("pw"), OptionValues.UserPass));
}

// ---- The tariff hours

TEST_F(TSettingsTest, HourRangeIsSavedToTheDatabase)
{
    const QString File = FDir.filePath(QStringLiteral("usage.db"));
    TDiskDB DB(File);
    TSettingsModel Model;
    Model.LoadHourMatrix(DB);
    // A new file has on-peak from 9 to 23 on every day.
    EXPECT_EQ(Model.HourMatrix().Status(0, 8), hsOffPeakHour);
    // Rows count from Monday, 0, to Sunday, 6. Hour 9 stands for 9:00 to 9:59, so it is the first
    // on-peak hour and 8 the last off-peak one.
    EXPECT_EQ(Model.HourMatrix().Status(6, 9), hsOnPeakHour);
    EXPECT_FALSE(Model.HourMatrix().Modified());

    // Monday to Friday, 0:00 to 6:59, unmetered; Sunday (the last row) 9:00 off-peak.
    Model.SetHours(4, 0, 6, 0, hsIgnoreHour);
    // The corners may be given in either order: the call above names rows 4 to 0 and hours 6 to 0
    // and marks rows 0 to 4, hours 0 to 6. This call marks a single cell.
    Model.SetHours(6, 6, 9, 9, hsOffPeakHour);
    // Apply reports that the hours changed, but the table is written by SaveHourMatrix, which
    // needs the database and clears the modified mark.
    EXPECT_TRUE(Model.Apply().HourMatrixChanged);
    Model.SaveHourMatrix(DB);
    EXPECT_FALSE(Model.HourMatrix().Modified());

    // The table counts days from Sunday, 0, so the rows 0 to 4 of the matrix are stored as
    // WEEK_DAY 1 to 5. Each line reads day, first hour, last hour and count: hours 0 to 6 are
    // seven.
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT WEEK_DAY, MIN(HOUR_DAY), MAX(HOUR_DAY), "
                                           "COUNT(*) FROM hour WHERE STATUS = 'I' "
                                           "GROUP BY WEEK_DAY ORDER BY WEEK_DAY")),
              QStringLiteral("1|0|6|7\n2|0|6|7\n3|0|6|7\n4|0|6|7\n5|0|6|7"));
    // N is off-peak and P on-peak. Sunday, row 6, is day 0 here; its hour 9 was changed and hour
    // 10 kept its value.
    EXPECT_EQ(Sqlite3(File, QStringLiteral("SELECT STATUS FROM hour WHERE WEEK_DAY = 0 AND "
                                           "HOUR_DAY IN (9, 10) ORDER BY HOUR_DAY")),
              QStringLiteral("N\nP"));

    // A second model reads the table back, which proves the day numbers are turned round the same
    // way in both directions. Saturday, row 5, lay outside the marked block and is still off-peak
    // at 6.
    TSettingsModel Again;
    Again.LoadHourMatrix(DB);
    EXPECT_EQ(Again.HourMatrix().Status(4, 6), hsIgnoreHour);
    EXPECT_EQ(Again.HourMatrix().Status(5, 6), hsOffPeakHour);
}

TEST_F(TSettingsTest, PeakWindowWrapsPastMidnightAndKeepsUnmeteredHours)
{
    TSettingsModel Model;
    // One unmetered cell, Wednesday 23:00, lies inside the window set below. It has to survive,
    // because the window decides between on-peak and off-peak and leaves unmetered hours alone.
    Model.SetHours(2, 2, 23, 23, hsIgnoreHour);
    Model.Values().PeakHourFrom = 22;
    Model.Values().PeakHourTo = 2;
    // From 22 to 2 the window runs over midnight and includes both ends, so 22, 23, 0, 1 and 2
    // become on-peak and 3 to 21 off-peak, on each day.
    Model.ApplyPeakWindow();
    const THourMatrix& M = Model.HourMatrix();
    for (int Hour : {22, 0, 2})
        EXPECT_EQ(M.Status(0, Hour), hsOnPeakHour) << Hour;
    for (int Hour : {3, 12, 21})
        EXPECT_EQ(M.Status(0, Hour), hsOffPeakHour) << Hour;
    EXPECT_EQ(M.Status(2, 23), hsIgnoreHour);
    EXPECT_EQ(M.Status(1, 23), hsOnPeakHour);
}

// The grid takes the mouse the way it says: a press advances the cell, a
// drag paints the same status over the cells passed.
TEST_F(TSettingsTest, HourGridClickAndDrag)
{
    THourMatrix Matrix; // all on-peak
    THourDisplay Grid;
    Grid.SetMatrix(&Matrix);
    Grid.resize(Grid.sizeHint());
    int Changed = 0;
    QObject::connect(&Grid, &THourDisplay::Changed, [&Changed] { ++Changed; });

    // Sends the event straight to the grid at the middle of a cell, so the grid need not be shown.
    // Buttons is the state the grid sees during the event, which is how a move while dragging
    // differs from a plain one.
    const auto Send = [&Grid](QEvent::Type Type, int Row, int Hour, Qt::MouseButtons Buttons) {
        const QPointF Pos = Grid.CellRect(Row, Hour).center();
        QMouseEvent Event(Type, Pos, Grid.mapToGlobal(Pos), Qt::LeftButton, Buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(&Grid, &Event);
    };
    Send(QEvent::MouseButtonPress, 1, 3, Qt::LeftButton);
    EXPECT_EQ(Matrix.Status(1, 3), hsOffPeakHour);
    // The press turned its cell from on-peak to off-peak, and the drag carries that result on. The
    // cells passed are set to off-peak, not each advanced by one step.
    Send(QEvent::MouseMove, 1, 4, Qt::LeftButton);
    Send(QEvent::MouseMove, 2, 5, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, 2, 5, Qt::NoButton);
    Send(QEvent::MouseMove, 3, 6, Qt::NoButton); // released: no more painting
    EXPECT_EQ(Matrix.Status(1, 4), hsOffPeakHour);
    EXPECT_EQ(Matrix.Status(2, 5), hsOffPeakHour);
    EXPECT_EQ(Matrix.Status(3, 6), hsOnPeakHour);
    // Three cells changed: (1,3), (1,4) and (2,5). The release and the move after it must not
    // count.
    EXPECT_EQ(Changed, 3);
    EXPECT_TRUE(Matrix.Modified());

    // The cycle: off-peak, unmetered, on-peak.
    Send(QEvent::MouseButtonPress, 1, 3, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, 1, 3, Qt::NoButton);
    EXPECT_EQ(Matrix.Status(1, 3), hsIgnoreHour);
    Send(QEvent::MouseButtonPress, 1, 3, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, 1, 3, Qt::NoButton);
    EXPECT_EQ(Matrix.Status(1, 3), hsOnPeakHour);

    int Row = -1, Hour = -1;
    // The last pixel of the last cell still belongs to that cell, so the bounds are tested where
    // being off by one would show. The corner at (0, 0) belongs to no cell.
    EXPECT_TRUE(Grid.CellAt(Grid.CellRect(6, 23).bottomRight(), Row, Hour));
    EXPECT_EQ(Row, 6);
    EXPECT_EQ(Hour, 23);
    EXPECT_FALSE(Grid.CellAt(QPoint(0, 0), Row, Hour));
    EXPECT_TRUE(Grid.CellHint(0, 9).contains(QStringLiteral(" 9:00 - 9:59\nOn-peak")))
        << Grid.CellHint(0, 9).toStdString();
}

TEST(SettingsMonthStart, OrdinalSuffixesOnlyInEnglish)
{
    // 11, 12 and 13 take "th" in spite of their last digit, while 21, 22 and 23 follow it; these
    // are the cases a rule on the last digit alone gets wrong.
    const std::pair<int, const char*> English[] = {
        {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"}, {12, "12th"},
        {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {30, "30th"}, {31, "31st"}};
    for (const auto& [Day, Text] : English)
        EXPECT_EQ(TSettingsModel::MonthDayText(Day, true), QString::fromLatin1(Text));
    EXPECT_EQ(TSettingsModel::MonthDayText(22, false), QStringLiteral("22"));
    const QStringList Plain = TSettingsModel::MonthStartItems(false);
    ASSERT_EQ(Plain.size(), 31);
    EXPECT_EQ(Plain.front(), QStringLiteral("1"));
    EXPECT_EQ(Plain.back(), QStringLiteral("31"));
    // The list starts at day 1, so position 1 is the second of the month.
    EXPECT_EQ(TSettingsModel::MonthStartItems(true).at(1), QStringLiteral("2nd"));
}

TEST(SettingsInfoMode, ListPositionsStoreSessionFirst)
{
    // Stored[Index] is the value kept for a list position: the first item is stored as 3, and the
    // other three as their position less one. Both directions are checked so that loading and
    // saving cannot drift apart.
    const int Stored[] = {3, 0, 1, 2};
    for (int Index = 0; Index < 4; ++Index) {
        EXPECT_EQ(TSettingsModel::InfoModeOfIndex(Index), Stored[Index]);
        EXPECT_EQ(TSettingsModel::IndexOfInfoMode(Stored[Index]), Index);
    }
}

// ---- The windows

class TSettingsWindowTest : public TSettingsTest
{
protected:
    // The base class is built first, so its folder exists when the database file is created in it.
    // FFile is declared ahead of FDB because the database is opened by that path.
    TSettingsWindowTest()
        : FFile(FDir.filePath(QStringLiteral("usage.db"))), FDB(FFile), FAdapters(MakeSource())
    {
        FAdapters.RebuildAdapterList(TRouterInfo());
    }

    // A single working Ethernet link with one IPv4 address. It gives the interface lists an entry
    // whose details can be told apart from those of the groups.
    static std::unique_ptr<ILinkSource> MakeSource()
    {
        auto Source = std::make_unique<TFakeLinkSource>();
        TLinkInfo Eth;
        Eth.Name = QStringLiteral("eth7");
        Eth.Index = 7;
        Eth.Kind = lkEthernet;
        Eth.Hardware = true;
        Eth.Operational = true;
        // The field holds eight bytes; a MAC fills six and the last two stay zero. The windows
        // show it as 00-1a-2b-3c-4d-5e.
        Eth.HwAddress = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
        Eth.IPv4.append(TIPAddr(QStringLiteral("192.168.1.5")));
        Source->Links.append(Eth);
        return Source;
    }

    template <typename T> T* Child(QWidget& Parent, const char* Name)
    {
        T* Widget = Parent.findChild<T*>(QString::fromLatin1(Name));
        EXPECT_NE(Widget, nullptr) << Name;
        return Widget;
    }

    QString FFile;
    TDiskDB FDB;
    TAdapterList FAdapters;
};

// A wheel turned over the page (to scroll it) changes no setting it passes:
// a combo box or spin box takes the wheel only with the focus.
TEST_F(TSettingsWindowTest, AWheelOverABoxWithoutFocusChangesNothing)
{
    TMainTallbexForm Form(FDB, FAdapters);
    // Loads the controls from OptionValues without bringing the window up. Used again further
    // down, it also undoes an edit and greys Apply.
    Form.FormShow();
    Form.ShowPage(3); // Graph
    auto* Summary = Child<QComboBox>(Form, "GraphInfoMode");
    auto* Left = Child<QSpinBox>(Form, "GraphLeft");
    // Apply is found by its caption, and the lambda is called at once to give a constant. The cast
    // makes both return statements the same type, which a lambda without a stated return type
    // requires.
    const auto Apply = [&] {
        for (auto* Button : Form.findChildren<QPushButton*>())
            if (Button->text() == QLatin1String("&Apply"))
                return Button;
        return static_cast<QPushButton*>(nullptr);
    }();
    ASSERT_NE(Apply, nullptr);
    // An angle of -120 is one notch of a common mouse wheel, turned towards the user.
    const auto TurnOver = [](QWidget* Box) {
        const QPointF At(Box->width() / 2.0, Box->height() / 2.0);
        QWheelEvent Turn(At, Box->mapToGlobal(At), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Box, &Turn);
    };
    // Unguarded, the turn reaches the box and changes it: the test can see it.
    const int Before = Summary->currentIndex();
    // This has to come ahead of Install(). If the bare turn changed nothing, the checks after it
    // would pass without showing that the guard does any work.
    TurnOver(Summary);
    ASSERT_NE(Summary->currentIndex(), Before);
    // Puts the combo box back to the stored value, so that Before is right again and any later
    // change would light up Apply.
    Form.FormShow();
    ASSERT_FALSE(Apply->isEnabled());

    TWheelGuard::Install();
    for (QWidget* Box : std::initializer_list<QWidget*>{Summary, Left}) {
        SCOPED_TRACE(Box->objectName().toStdString());
        // The window is not shown in this test, so the boxes are polished on request and their
        // focus policy can be read as it will be in use. StrongFocus takes the focus by Tab and by
        // click, not by the wheel.
        Box->ensurePolished();
        EXPECT_EQ(Box->focusPolicy(), Qt::StrongFocus) << "a wheel turn does not give the focus";
        TurnOver(Box);
    }
    // Apply stays grey too, which rules out a change that was made and then taken back.
    EXPECT_EQ(Summary->currentIndex(), Before);
    EXPECT_EQ(Left->value(), OptionValues.GraphLeft);
    EXPECT_FALSE(Apply->isEnabled());
}

TEST_F(TSettingsWindowTest, EveryPageIsBuilt)
{
    // Controls are found by object name, also on pages that are not in front. The other tests use
    // the same names, so renaming a control means changing it here and there.
    TMainTallbexForm Form(FDB, FAdapters);
    EXPECT_EQ(Form.PageCount(), 8);
    for (const char* Page : {"PageGeneral", "PageUnits", "PageTray", "PageGraph",
                             "PageNotifications", "PageReports", "PageTariff", "PageDialup"})
        EXPECT_NE(Form.findChild<QWidget*>(QString::fromLatin1(Page)), nullptr) << Page;
    for (const char* Control : {"PhysicalAdaptersOnly",
                                "AutoRun",
                                "DisplayOnStartup",
                                "UserLanguage",
                                "AutoCheckEnabled",
                                "Unit",
                                "RateUnit",
                                "VolumeUnit",
                                "VolumeMult",
                                "NumberOfDecimals",
                                "UseThousandSeparator",
                                "UsageAdjustment",
                                "SwapInOut",
                                "TrayIconMode",
                                "TrayIconHoverMode",
                                "TrayIconDoubleClickMode",
                                "HideNotificationAreaIcon",
                                "ShowDialupSpeedInTooltip",
                                "ShowInTray",
                                "GraphIconType",
                                "FramelessTrayGraph",
                                "ClickThruShortCut",
                                "GraphShortCut",
                                "UsageShortCut",
                                "UsageHotkeyOpensQuota",
                                "LineType",
                                "ColorBack",
                                "ColorDataIn",
                                "GraphInfoMode",
                                "SampleGraph",
                                "EnableNotifications",
                                "NotifyCondition",
                                "NotifyConditionAmount",
                                "NotifyTimeMin",
                                "NotifyHours",
                                "SendMail",
                                "HourDisplay",
                                "HoursShown",
                                "PeakHourFrom",
                                "PeakHourTo",
                                "WeekStartsOn",
                                "MonthStartsOn",
                                "TZOffSetMins",
                                "DialRasName",
                                "RedialIfHangs",
                                "DialLaunchApps"})
        EXPECT_NE(Form.findChild<QWidget*>(QString::fromLatin1(Control)), nullptr) << Control;

    // The limits are those the model clamps to, 1 to 1440 and 1 to 32000, so a number typed into
    // these boxes is not altered afterwards by Apply.
    auto* Spin = Child<QSpinBox>(Form, "NotifyTimeMin");
    EXPECT_EQ(Spin->minimum(), 1);
    EXPECT_EQ(Spin->maximum(), 1440);
    Spin = Child<QSpinBox>(Form, "NotifyConditionAmount");
    EXPECT_EQ(Spin->minimum(), 1);
    EXPECT_EQ(Spin->maximum(), 32000);
    auto* Month = Child<QComboBox>(Form, "MonthStartsOn");
    ASSERT_EQ(Month->count(), 31);
    EXPECT_EQ(Month->itemText(2), QStringLiteral("3rd")); // the tests run in English
}

// Suffixes belong to English only; another language gets plain numbers when
// the window is shown again.
TEST_F(TSettingsWindowTest, MonthStartListFollowsTheLanguage)
{
    // The language is global. A destructor puts it back even when the test is left early, and
    // since this is declared before the form it runs after the form is gone.
    struct TRestore
    {
        ~TRestore() { Language().RestoreBuiltIn(); }
    } Restore;
    TMainTallbexForm Form(FDB, FAdapters);
    // The form was built under English; the list is made anew when the window shows, so this
    // change still takes effect. Day 22 is chosen because its English suffix makes the difference
    // visible.
    Language().SetCurrLang(QStringLiteral("German"));
    OptionValues.MonthStartsOn = 22;
    Form.show();
    auto* Month = Child<QComboBox>(Form, "MonthStartsOn");
    EXPECT_EQ(Month->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(Month->currentText(), QStringLiteral("22"));
    Form.hide();
    Language().SetCurrLang(QStringLiteral("English"));
    Form.show();
    EXPECT_EQ(Month->currentText(), QStringLiteral("22nd"));
}

TEST_F(TSettingsWindowTest, ChoosingALanguageIsReported)
{
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    auto* Combo = Child<QComboBox>(Form, "UserLanguage");
    EXPECT_EQ(Combo->currentText(), QStringLiteral("English"));
    // The box shows English because something has to be shown, while the stored language is empty.
    // Applying must not turn that display into a choice.
    EXPECT_FALSE(Form.ApplySettings().LanguageChanged); // nothing chosen: stays unset
    EXPECT_TRUE(OptionValues.UserLanguage.isEmpty());
    Combo->setCurrentIndex(Combo->findText(QStringLiteral("French")));
    const TSettingsChanges Changes = Form.ApplySettings();
    EXPECT_TRUE(Changes.LanguageChanged);
    EXPECT_EQ(OptionValues.UserLanguage, QStringLiteral("French"));
}

TEST_F(TSettingsWindowTest, OkAppliesAndCancelLeavesOptionValues)
{
    OptionValues.ClickThruShortCut = 0x4000 | 'G'; // Ctrl+G
    TMainTallbexForm Form(FDB, FAdapters);
    QList<TSettingsChanges> Applied;
    // Counts what the window hands its owner: nothing for Cancel and one report for OK.
    QObject::connect(&Form, &TMainTallbexForm::Applied,
                     [&Applied](const TSettingsChanges& Changes) { Applied.append(Changes); });
    Form.show();
    // The stored number 0x4047 has become Qt's Ctrl+G. Since OK writes the box back, the
    // conversion must also return the same number, which is checked after accept().
    EXPECT_EQ(Child<QKeySequenceEdit>(Form, "ClickThruShortCut")->keySequence(),
              QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(Child<QKeySequenceEdit>(Form, "ClickThruShortCut")->toolTip(),
              QStringLiteral("Ctrl+G"));

    // Cancel: nothing reaches the program.
    Child<QComboBox>(Form, "TrayIconMode")->setCurrentIndex(6);
    Child<QCheckBox>(Form, "SwapInOut")->setChecked(true);
    Form.reject();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(OptionValues.TrayIconMode, 0);
    EXPECT_FALSE(OptionValues.SwapInOut);
    EXPECT_EQ(Applied.count(), 0);

    // Showing again starts from the program's values.
    Form.show();
    // Cancel dropped the edits for good: the window loads afresh from OptionValues each time it
    // shows, not from its own controls.
    EXPECT_EQ(Child<QComboBox>(Form, "TrayIconMode")->currentIndex(), 0);
    EXPECT_FALSE(Child<QCheckBox>(Form, "SwapInOut")->isChecked());

    Child<QComboBox>(Form, "TrayIconMode")->setCurrentIndex(6);
    Child<QComboBox>(Form, "VolumeUnit")->setCurrentIndex(1);    // bytes, stored as 4
    Child<QComboBox>(Form, "GraphInfoMode")->setCurrentIndex(0); // session, stored as 3
    Child<QKeySequenceEdit>(Form, "UsageShortCut")
        ->setKeySequence(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_F5));
    Form.accept();
    EXPECT_FALSE(Form.isVisible());
    EXPECT_EQ(OptionValues.TrayIconMode, 6);
    EXPECT_EQ(OptionValues.VolumeUnit, 4);
    EXPECT_EQ(OptionValues.GraphInfoMode, 3);
    // Alt is 0x8000, Shift 0x2000 and F5 0x74, together 0xA074.
    EXPECT_EQ(OptionValues.UsageShortCut, 0x8000 | 0x2000 | 0x74);
    EXPECT_EQ(OptionValues.ClickThruShortCut, 0x4000 | 'G');
    ASSERT_EQ(Applied.count(), 1);
    const TSettingsChanges& Changes = Applied.front();
    EXPECT_TRUE(Changes.HotKeysChanged);
    EXPECT_FALSE(Changes.InterfaceChanged);
    EXPECT_FALSE(Changes.LanguageChanged);

    // The owner then writes the settings; the table holds the new values.
    Form.WriteSettings();
    // OK has changed the values in memory; the row in the table comes from WriteSettings, which is
    // left to the window's owner.
    EXPECT_EQ(Sqlite3(FFile, QStringLiteral("SELECT VALUE FROM config WHERE SECTION = 'Main' "
                                            "AND PARAM = 'TrayIconMode'")),
              QStringLiteral("6"));
}

// Clicks the item as a user clicks it: the row becomes current before it is
// selected.
void ClickItem(QListWidget& List, QListWidgetItem* Item)
{
    // The item's rectangle is in the viewport's coordinates, so the events below go to the
    // viewport and not to the list itself.
    const QPointF At = List.visualItemRect(Item).center();
    for (const QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The last button argument is the state after the event: left held at the press, none at
        // the release.
        QMouseEvent Click(Type, At, List.viewport()->mapToGlobal(At), Qt::LeftButton,
                          Type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(List.viewport(), &Click);
    }
}

TEST_F(TSettingsWindowTest, InterfaceListShowsTheEntriesAndTheirDetails)
{
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    QListWidget& List = Form.InterfaceList();
    // One row for each adapter entry, groups included.
    ASSERT_EQ(List.count(), FAdapters.Count());
    // The default is the group of all connections.
    EXPECT_EQ(List.currentRow(), 0);

    // A group has no address to show.
    EXPECT_EQ(Form.InterfaceInfoText(), QString());

    // Clicked as a user clicks it (the row becomes current before it is
    // selected), an interface shows its addresses.
    const QList<QListWidgetItem*> Eth = List.findItems(QStringLiteral("eth7"), Qt::MatchExactly);
    ASSERT_EQ(Eth.size(), 1);
    ClickItem(List, Eth.front());
    EXPECT_EQ(List.currentItem(), Eth.front());
    // The details must follow the click although the current row changes before the selection
    // does; text taken too early would still describe the group.
    EXPECT_EQ(Form.InterfaceInfoText(),
              QStringLiteral("IP Address: 192.168.1.5    MAC: 00-1a-2b-3c-4d-5e"));
    const TSettingsChanges Changes = Form.ApplySettings();
    EXPECT_TRUE(Changes.InterfaceChanged);
    EXPECT_EQ(OptionValues.InterfaceGuid, QStringLiteral("eth7"));

    // With no row at all the text says so, which keeps this case apart from a group, where it is
    // empty.
    List.clearSelection();
    List.setCurrentRow(-1);
    EXPECT_EQ(Form.InterfaceInfoText(), QStringLiteral("Not Available"));
}

// The set-up wizard's list says the same: nothing for a group, the addresses
// of a clicked interface.
TEST_F(TSettingsWindowTest, TheSetupWizardShowsTheClickedInterfacesAddresses)
{
    // A window of its own with its own label, but the details must be worded exactly as in the
    // settings window.
    TSetupWizard Wizard(FAdapters);
    Wizard.show();
    auto* Info = Child<QLabel>(Wizard, "lblIfInfo");
    EXPECT_EQ(Info->text(), QString()) << "All Connections";
    QListWidget& List = Wizard.InterfaceList();
    const QList<QListWidgetItem*> Eth = List.findItems(QStringLiteral("eth7"), Qt::MatchExactly);
    ASSERT_EQ(Eth.size(), 1);
    ClickItem(List, Eth.front());
    EXPECT_EQ(Info->text(), QStringLiteral("IP Address: 192.168.1.5    MAC: 00-1a-2b-3c-4d-5e"));
}

TEST_F(TSettingsWindowTest, TariffHoursLoadOnShowAndSaveWithTheSettings)
{
    // Changes the table behind the program's back before the window exists, so finding the value
    // in the grid proves that the hours were read from the database. WEEK_DAY 0 is Sunday, which
    // is row 6 of the grid.
    Sqlite3(FFile, QStringLiteral("UPDATE hour SET STATUS = 'I' WHERE WEEK_DAY = 0"));
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    EXPECT_EQ(Form.HourDisplay().Matrix()->Status(6, 12), hsIgnoreHour); // Sunday
    // Monday at 12 is row 0 in the model and WEEK_DAY 1 in the table. WriteSettings stores the
    // hours along with the options, so no separate call to SaveHourMatrix is made.
    Form.Model().SetHours(0, 0, 12, 12, hsIgnoreHour);
    Form.accept();
    Form.WriteSettings();
    EXPECT_EQ(Sqlite3(FFile, QStringLiteral("SELECT STATUS FROM hour WHERE WEEK_DAY = 1 AND "
                                            "HOUR_DAY = 12")),
              QStringLiteral("I"));
}

TEST_F(TSettingsWindowTest, ClosingHidesUnlessExiting)
{
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    // The same object is shown again straight afterwards, so closing must leave it usable.
    Form.close(); // only hidden: the window lives on with the program
    EXPECT_FALSE(Form.isVisible());
    Form.show();
    // From here on close() goes through, which it must at exit, or the window would hold up the
    // end of the program.
    Form.SetExiting(true);
    EXPECT_TRUE(Form.close());
    EXPECT_FALSE(Form.isVisible());
}

TEST_F(TSettingsWindowTest, SetupWizardReportsItsChoices)
{
    OptionValues.AutoCheckEnabled = false;
    TSetupWizard Wizard(FAdapters);
    // The wizard opens on the group of all connections and takes the state of the update check
    // from OptionValues.
    EXPECT_EQ(Wizard.SelectedInterfaceGuid(), QString::fromLatin1(AllConnectionsGuid));
    EXPECT_FALSE(Wizard.AutoCheckEnabled());
    const auto Eth = Wizard.InterfaceList().findItems(QStringLiteral("eth7"), Qt::MatchExactly);
    ASSERT_EQ(Eth.size(), 1);
    // Selects by code and not with a click, so the label has to follow the current item on this
    // way too.
    Wizard.InterfaceList().setCurrentItem(Eth.front());
    Wizard.SetAutoCheckEnabled(true);
    EXPECT_EQ(Wizard.SelectedInterfaceGuid(), QStringLiteral("eth7"));
    EXPECT_TRUE(Wizard.AutoCheckEnabled());
    EXPECT_EQ(Child<QLabel>(Wizard, "lblIfInfo")->text(),
              QStringLiteral("IP Address: 192.168.1.5    MAC: 00-1a-2b-3c-4d-5e"));
}

// Where a choice cannot work here it is greyed, with the reason as a visible
// line on its page; a value stored on is shown as stored and kept by OK.
TEST_F(TSettingsWindowTest, ChoicesThisSystemCannotCarryOutAreGreyedWithTheReason)
{
    OptionValues.EnableNotifications = true;
    // Hanging up is stored as one bit of the action mask. It is switched on although it cannot
    // work here, to see whether OK would lose it.
    OptionValues.NotifyActions = 1u << naDropDialup;
    OptionValues.AutoCheckEnabled = true;
    OptionValues.VersionFileURL.clear();
    OptionValues.GraphShortCut = 0x4000 | 'G';
    // A system bus that is not there, whatever this machine has.
    QTemporaryDir BusDir;
    ASSERT_TRUE(BusDir.isValid());
    // The path lies in a new, empty folder, so nothing can be listening there. The address also
    // appears in the reason shown, which lets the test check that the right bus was tried.
    const QString Bus =
        QStringLiteral("unix:path=") + BusDir.filePath(QStringLiteral("no_bus_here"));
    // Set before the window is built, so that its look at the system bus finds this address.
    TEnvGuard BusVariable("DBUS_SYSTEM_BUS_ADDRESS", Bus);
    TMainTallbexForm Form(FDB, FAdapters);
    Form.resize(760, 620);
    Form.show();
    // Uses isHidden() because the labels sit on different pages: isVisible() would be false on any
    // page not in front, even for a label that is switched on. A hidden label counts as an empty
    // text.
    const auto Hint = [&](const char* Name) {
        auto* Label = Child<QLabel>(Form, Name);
        return Label && !Label->isHidden() ? Label->text() : QString();
    };

    auto* HangUp = Child<QCheckBox>(Form, "EnableDropDialup");
    EXPECT_FALSE(HangUp->isEnabled());
    // Greyed but still checked: the user sees what is stored and cannot change it.
    EXPECT_TRUE(HangUp->isChecked());
    EXPECT_TRUE(Hint("lblDropDialupUnavailable")
                    .startsWith(QStringLiteral("The system bus (%1) cannot be reached: ").arg(Bus)))
        << qPrintable(Hint("lblDropDialupUnavailable"));
    // The other actions stay offered.
    EXPECT_TRUE(Child<QCheckBox>(Form, "EnableExecProg")->isEnabled());

    // This executable runs on the offscreen platform: no key can be grabbed,
    // as on Wayland, and the hot-key group says so.
    for (const char* Name :
         {"ClickThruShortCut", "GraphShortCut", "UsageShortCut", "UsageHotkeyOpensQuota"})
        EXPECT_FALSE(Child<QWidget>(Form, Name)->isEnabled()) << Name;
    EXPECT_EQ(Hint("lblHotKeysUnavailable"),
              QStringLiteral("Global hot keys are not available on this desktop (offscreen)"));

    auto* AutoCheck = Child<QCheckBox>(Form, "AutoCheckEnabled");
    EXPECT_FALSE(AutoCheck->isEnabled());
    EXPECT_TRUE(AutoCheck->isChecked());
    EXPECT_EQ(Hint("lblAutoCheckUnavailable"),
              QStringLiteral("No address to check for updates is set"));

    // The longest line the capture state shows: the helper missing.
    Form.SetCaptureState(false, QStringLiteral("Packet capture: not available (the helper "
                                               "tallbex-helper is not running (nothing listens "
                                               "at /run/tallbex/helper.sock); install it with: "
                                               "sudo tallbex -install)"));
    for (const auto& [Page, File] : {std::pair{4, "settings-notifications.png"},
                                     {2, "settings-tray.png"},
                                     {0, "settings-general.png"}}) {
        // Brings each page to the front before its picture is taken.
        Form.ShowPage(Page);
        Form.grab().save(QString::fromLatin1(File));
    }

    Form.accept();
    // Saving reads greyed controls like the others, so the stored action, shortcut and update
    // check must come through OK unchanged.
    EXPECT_EQ(OptionValues.NotifyActions, 1u << naDropDialup);
    EXPECT_EQ(OptionValues.GraphShortCut, 0x4000 | 'G');
    EXPECT_TRUE(OptionValues.AutoCheckEnabled);

    // With an address the update check is offered, the next time the window shows.
    OptionValues.VersionFileURL = QStringLiteral("https://example.org/version");
    Form.show();
    // The same window object drops the reason once there is an address, so the state is worked out
    // again on each showing and not just when the window is built.
    EXPECT_TRUE(AutoCheck->isEnabled());
    EXPECT_TRUE(Hint("lblAutoCheckUnavailable").isEmpty());
}

TEST_F(TSettingsWindowTest, SetupWizardOffersTheUpdateCheckOnlyWithAnAddress)
{
    for (const bool Address : {false, true}) {
        OptionValues.VersionFileURL =
            Address ? QStringLiteral("https://example.org/version") : QString();
        TSetupWizard Wizard(FAdapters);
        // Looks with findChild directly, since a missing hint is the expected result for one of
        // the two cases.
        EXPECT_EQ(Wizard.findChild<QCheckBox*>(QStringLiteral("AutoCheckEnabled"))->isEnabled(),
                  Address);
        auto* Hint = Wizard.findChild<QLabel*>(QStringLiteral("lblAutoCheckUnavailable"));
        // The hint label exists only when there is no address; with one it is not created at all.
        EXPECT_EQ(Hint != nullptr, !Address);
        if (!Address) {
            ASSERT_NE(Hint, nullptr);
            EXPECT_EQ(Hint->text(), QStringLiteral("No address to check for updates is set"));
            Wizard.show();
            Wizard.grab().save(QStringLiteral("setup-wizard.png"));
        }
    }
}

TEST(AboutWindow, ShowsTheNameAndVersion)
{
    // This test has no fixture, so it sees OptionValues as the process holds them. The ASSERT on
    // the update address below makes sure of that before the greyed button is judged.
    TAboutWindow About;
    const QString Version = TAboutWindow::VersionText();
    EXPECT_FALSE(Version.isEmpty());
    auto* Label = About.findChild<QLabel*>(QStringLiteral("lblVersion"));
    ASSERT_NE(Label, nullptr);
    EXPECT_TRUE(Label->text().contains(Version));
    EXPECT_EQ(About.findChild<QLabel*>(QStringLiteral("lblName"))->text(),
              QStringLiteral("Tallbex"));
    // No address to check (none is built in): the button is greyed, and the
    // window says why.
    ASSERT_TRUE(OptionValues.VersionFileURL.isEmpty());
    EXPECT_FALSE(About.findChild<QPushButton*>(QStringLiteral("btnCheckUpdates"))->isEnabled());
    auto* NoAddress = About.findChild<QLabel*>(QStringLiteral("lblNoUpdateAddress"));
    ASSERT_NE(NoAddress, nullptr);
    EXPECT_EQ(NoAddress->text(), QStringLiteral("No address to check for updates is set"));
    About.show();
    About.grab().save(QStringLiteral("about.png"));
}

// The LAN synchronisation's box is stored like any other; when the
// synchronisation could not start it is greyed and the group says why.
TEST_F(TSettingsWindowTest, SharingWithOtherComputersIsGreyedWithTheReasonItCannotStart)
{
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    auto* Sync = Child<QCheckBox>(Form, "SyncInstances");
    auto* Box = Child<QGroupBox>(Form, "grpSync");
    ASSERT_TRUE(Sync && Box);
    EXPECT_TRUE(Sync->isEnabled());
    Sync->setChecked(true);
    const TSettingsChanges Changes = Form.ApplySettings();
    // The box is stored first, so that the problem set afterwards meets a setting that is on.
    EXPECT_TRUE(OptionValues.SyncInstances);
    EXPECT_TRUE(Changes.ChangedKeys.contains(QStringLiteral("Main/SyncInstances")));

    // The reason goes in brackets into the title of the group. It greys the box but must not clear
    // it, or a passing network fault would switch the setting off at the next OK.
    Form.SetLanSyncProblem(QStringLiteral("initialisation error: Socket error: 98"));
    EXPECT_FALSE(Sync->isEnabled());
    EXPECT_TRUE(Sync->isChecked()); // kept as stored
    EXPECT_EQ(Box->title(),
              QStringLiteral("Other computers (initialisation error: Socket error: 98)"));
    // An empty reason means the trouble is over: the box opens again and the title loses its
    // brackets.
    Form.SetLanSyncProblem(QString());
    EXPECT_TRUE(Sync->isEnabled());
    EXPECT_EQ(Box->title(), QStringLiteral("Other computers"));
}

// "Ignore local traffic within the LAN" holds the interface list on its first
// entry and greys it; "Setup..." is offered with the box checked or for a
// capture entry. The packet filter is not there until the owner says so.
TEST_F(TSettingsWindowTest, IgnoringLanTrafficHoldsTheInterfaceListOnItsFirstEntry)
{
    // Starts on a row other than the first, so that the jump to row 0 can be seen.
    OptionValues.InterfaceGuid = QStringLiteral("eth7");
    TMainTallbexForm Form(FDB, FAdapters);
    Form.show();
    QListWidget& List = Form.InterfaceList();
    auto* IgnoreLAN = Child<QCheckBox>(Form, "IgnoreLAN");
    auto* Setup = Child<QPushButton>(Form, "btnSetupIgnoreRanges");
    auto* FilterHint = Child<QLabel>(Form, "lblIgnoreLANUnavailable");
    auto* Capture = Child<QLabel>(Form, "lblCaptureState");
    ASSERT_TRUE(IgnoreLAN && Setup && FilterHint && Capture);
    EXPECT_EQ(IgnoreLAN->text(), QStringLiteral("Ignore local traffic within the LAN"));
    EXPECT_EQ(Setup->text(), QStringLiteral("Setup..."));

    // Until the owner reports on the packet filter the window takes it as missing: the box is grey
    // and the reason is shown.
    EXPECT_FALSE(IgnoreLAN->isEnabled());
    EXPECT_FALSE(FilterHint->isHidden());
    EXPECT_EQ(FilterHint->text(),
              QStringLiteral("Leaving out local traffic is not available on this system"));
    EXPECT_FALSE(Capture->isHidden());
    EXPECT_EQ(Capture->text(), QStringLiteral("Packet capture: not available"));
    EXPECT_EQ(List.currentItem()->text(), QStringLiteral("eth7"));
    EXPECT_TRUE(List.isEnabled());
    EXPECT_FALSE(Setup->isEnabled());

    Form.SetPacketFilterState(true);
    EXPECT_TRUE(IgnoreLAN->isEnabled());
    EXPECT_TRUE(FilterHint->isHidden());
    IgnoreLAN->setChecked(true);
    // Checking the box both moves the list to its first entry and locks it, so no other interface
    // can be chosen while the box is on.
    EXPECT_EQ(List.currentRow(), 0);
    EXPECT_TRUE(List.currentItem()->isSelected());
    EXPECT_FALSE(List.isEnabled());
    EXPECT_TRUE(Setup->isEnabled());
    // Unchecking frees the list but leaves it on row 0; the earlier choice of eth7 does not come
    // back.
    IgnoreLAN->setChecked(false);
    EXPECT_TRUE(List.isEnabled());
    EXPECT_EQ(List.currentRow(), 0);
    EXPECT_FALSE(Setup->isEnabled()); // the group of all connections

    // A capture entry has ranges to set up.
    AddInterfaceItem(List,
                     TAdapterEntry(QStringLiteral("Ignore local traffic within the LAN: eth7"),
                                   QStringLiteral("rpcap://eth7"), TIPAddr(), THWAddress8{},
                                   ifWinPcap, 0, true));
    // With the box off, Setup follows the current row: the capture entry just added at the end
    // opens it and the entry before it closes it.
    List.setCurrentRow(List.count() - 1);
    EXPECT_TRUE(Setup->isEnabled());
    List.setCurrentRow(List.count() - 2);
    EXPECT_FALSE(Setup->isEnabled());

    IgnoreLAN->setChecked(true);
    const TSettingsChanges Changes = Form.ApplySettings();
    EXPECT_TRUE(OptionValues.IgnoreLAN);
    EXPECT_TRUE(Changes.ChangedKeys.contains(QStringLiteral("Main/IgnoreLAN")));
    // The guid saved is that of the held first row, not of the row that was current when the box
    // was checked.
    EXPECT_EQ(OptionValues.InterfaceGuid, QString::fromLatin1(AllConnectionsGuid));

    // The reason arrives with a small first letter, as the end of a longer message would have it,
    // and is shown with a capital. The packet capture line below is treated the same way.
    Form.SetPacketFilterState(false, QStringLiteral("the packet filter helper is not running"));
    EXPECT_FALSE(IgnoreLAN->isEnabled());
    EXPECT_TRUE(IgnoreLAN->isChecked()); // kept as stored
    EXPECT_EQ(FilterHint->text(), QStringLiteral("The packet filter helper is not running"));
    Form.SetCaptureState(true);
    EXPECT_EQ(Capture->text(), QStringLiteral("Packet capture: available"));
    EXPECT_TRUE(Capture->isEnabled());
    Form.SetCaptureState(false, QStringLiteral("the capture helper is not installed"));
    EXPECT_EQ(Capture->text(), QStringLiteral("The capture helper is not installed"));
    EXPECT_FALSE(Capture->isEnabled());
    Form.ShowPage(0);
    Form.grab().save(QStringLiteral("settings-ignore-lan.png"));

    // Stored on, the window opens with the list held.
    Form.reject();
    // The stored guid and the stored box now disagree. On showing, the box wins and the list is
    // held on row 0.
    OptionValues.InterfaceGuid = QStringLiteral("eth7");
    Form.show();
    EXPECT_TRUE(IgnoreLAN->isChecked());
    EXPECT_EQ(List.currentRow(), 0);
    EXPECT_FALSE(List.isEnabled());
    EXPECT_TRUE(Setup->isEnabled());
}

// "Setup..." edits the working copy's ranges: the settings window's OK hands
// them on, its Cancel drops them.
TEST_F(TSettingsWindowTest, SetupEditsTheIgnoreRangesWithTheOtherSettings)
{
    OptionValues.IgnoreRanges = DefaultIgnoreRanges();
    // Setup is open only with the box on or a capture entry chosen, so the box is stored on to
    // reach it.
    OptionValues.IgnoreLAN = true;
    TMainTallbexForm Form(FDB, FAdapters);
    QList<TSettingsChanges> Applied;
    QObject::connect(&Form, &TMainTallbexForm::Applied,
                     [&Applied](const TSettingsChanges& Changes) { Applied.append(Changes); });
    Form.show();
    auto* Setup = Child<QPushButton>(Form, "btnSetupIgnoreRanges");
    ASSERT_TRUE(Setup && Setup->isEnabled());
    QPushButton* Apply = nullptr;
    for (QPushButton* Button : Form.findChildren<QPushButton*>())
        if (Button->text() == QStringLiteral("&Apply"))
            Apply = Button;
    ASSERT_NE(Apply, nullptr);
    EXPECT_FALSE(Apply->isEnabled());

    // Used for two openings. It expects the full default ranges each time, so the second one also
    // proves that Cancel has brought the working copy back.
    const auto DeleteLastRange = [](QWidget* Modal) {
        auto* Manager = qobject_cast<TManageIPForm*>(Modal);
        ASSERT_NE(Manager, nullptr);
        EXPECT_EQ(Manager->Ranges(), DefaultIgnoreRanges());
        QTreeView& List = Manager->ListView();
        // The rows flag selects the whole row, which is what DeleteSelected is meant to remove.
        List.selectionModel()->select(List.model()->index(List.model()->rowCount() - 1, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Manager->DeleteSelected();
        Manager->accept();
    };
    // Set before the click, since click() does not return until the ranges dialog is closed.
    WhenModal(DeleteLastRange);
    Setup->click();
    TIPAddrPairListEx Expected = DefaultIgnoreRanges();
    Expected.removeLast();
    EXPECT_EQ(Form.Model().Values().IgnoreRanges, Expected);
    // The ranges dialog's OK stops at the working copy. The program sees the shorter list only
    // after the settings window's own OK, and until then Apply is lit.
    EXPECT_EQ(OptionValues.IgnoreRanges, DefaultIgnoreRanges());
    EXPECT_TRUE(Apply->isEnabled());

    // The manager's Cancel changes nothing.
    WhenModal([](QWidget* Modal) { static_cast<QDialog*>(Modal)->reject(); });
    Setup->click();
    // Still the list from the first opening: the manager's Cancel drops its own edits and not
    // those taken before.
    EXPECT_EQ(Form.Model().Values().IgnoreRanges, Expected);

    Form.reject();
    EXPECT_EQ(OptionValues.IgnoreRanges, DefaultIgnoreRanges());
    EXPECT_TRUE(Applied.isEmpty());

    Form.show();
    WhenModal(DeleteLastRange);
    Setup->click();
    Form.accept();
    EXPECT_EQ(OptionValues.IgnoreRanges, Expected);
    ASSERT_EQ(Applied.size(), 1);
    EXPECT_TRUE(Applied.front().Any);
    // The whole list is reported under one key, with no section name in front.
    EXPECT_TRUE(Applied.front().ChangedKeys.contains(QStringLiteral("IgnoreRanges")));
    Form.WriteSettings();
    // The stored count is the default list less the one range deleted, five less one.
    EXPECT_EQ(Sqlite3(FFile, QStringLiteral("SELECT VALUE FROM config WHERE SECTION = "
                                            "'IgnoreRange' AND PARAM = 'Count'")),
              QStringLiteral("4"));
}

// ---- The dial-up page

class TDialupPageTest : public TSettingsWindowTest
{
protected:
    // The fake phone book has to be filled before Open(), because the page reads it when the
    // window is built and shown.
    TDialupPageTest()
    {
        Dialup->Entries = {QStringLiteral("Work"), QStringLiteral("Home")};
    }

    // The window shown, on the dial-up page.
    void Open()
    {
        // Assigning a new window destroys the one before, and with it the controls the pointers
        // below led to. That is why all of them are looked up again here.
        Form = std::make_unique<TMainTallbexForm>(FDB, FAdapters);
        Form->show();
        // Finds the page by its title, so the test does not depend on where it stands among the
        // others.
        for (int I = 0; I < Form->PageCount(); ++I)
            if (Form->PageTitle(I) == QStringLiteral("Dial-up"))
                Form->ShowPage(I);
        Entries = Child<QComboBox>(*Form, "DialRasName");
        Apps = Child<QTreeWidget>(*Form, "DialLaunchApps");
        Add = Child<QPushButton>(*Form, "btnAddLaunchApp");
        Delete = Child<QPushButton>(*Form, "btnDeleteLaunchApp");
        Properties = Child<QPushButton>(*Form, "btnDialProperties");
        DialNow = Child<QPushButton>(*Form, "btnDialNow");
        // Stops Open() on a missing control, though not the test that called it.
        ASSERT_TRUE(Entries && Apps && Add && Delete && Properties && DialNow);
    }

    // The first item is "None"; the entries of the phone book follow in their order. Tests choose
    // by these positions.
    QStringList Items() const
    {
        QStringList Texts;
        for (int I = 0; I < Entries->count(); ++I)
            Texts << Entries->itemText(I);
        return Texts;
    }

    QStringList Rows() const
    {
        QStringList Texts;
        for (int I = 0; I < Apps->topLevelItemCount(); ++I)
            Texts << Apps->topLevelItem(I)->text(0);
        return Texts;
    }

    // A file of Name in a folder of the test's own, a program or not.
    QString MakeFile(const QString& Name, bool Program)
    {
        // Name may contain a folder, which is made first because opening a file does not create
        // it. Whether the file counts as a program rests on the execute permission alone; the
        // content is the same in both cases.
        const QString Path = FDir.filePath(Name);
        QDir().mkpath(QFileInfo(Path).path());
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("#!/bin/sh\n");
        File.close();
        if (Program)
            File.setPermissions(File.permissions() | QFileDevice::ExeOwner);
        return Path;
    }

    // Declared before Form, so the window is destroyed while the fake service is still there.
    TFakeDialup Dialup;
    std::unique_ptr<TMainTallbexForm> Form;
    // These belong to the window that Open() made last and are not valid before it has run.
    QComboBox* Entries = nullptr;
    QTreeWidget* Apps = nullptr;
    QPushButton *Add = nullptr, *Delete = nullptr, *Properties = nullptr, *DialNow = nullptr;
};

TEST_F(TDialupPageTest, WithoutEntriesOnlyNoneIsOfferedAndNothingCanBeDone)
{
    struct TCase
    {
        const char* Unavailable; // the reason dialling cannot work, or none
        QStringList Entries;
    };
    // The first case has no entries and no reason; the second has an entry but dialling cannot
    // work. Both must look the same, apart from the reason line in the second.
    const TCase Cases[] = {
        {"", {}},
        {"the system bus cannot be reached", {QStringLiteral("Work")}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Unavailable);
        Dialup->Unavailable = QString::fromLatin1(Case.Unavailable);
        Dialup->Entries = Case.Entries;
        OptionValues.DialRasEntry = true;
        OptionValues.DialRasName = QStringLiteral("Work");
        Open();
        EXPECT_EQ(Items(), QStringList{QStringLiteral("None")});
        EXPECT_FALSE(Entries->isEnabled());
        EXPECT_FALSE(Apps->isEnabled());
        EXPECT_FALSE(Add->isEnabled());
        EXPECT_FALSE(Delete->isEnabled());
        auto* Hint = Child<QLabel>(*Form, "lblDialupUnavailable");
        ASSERT_NE(Hint, nullptr);
        // *Case.Unavailable is the first character, which is zero for an empty text, so the hint
        // is expected just when there is a reason.
        EXPECT_EQ(Hint->isVisible(), *Case.Unavailable != 0);
        if (*Case.Unavailable) {
            EXPECT_EQ(Hint->text(), QStringLiteral("The system bus cannot be reached"));
        }
        // The stored name is "Work" in both cases, yet with "None" shown neither button may reach
        // the dial-up service.
        Properties->click();
        DialNow->click();
        EXPECT_EQ(Dialup->Calls, QStringList());
        Form->grab().save(QStringLiteral("settings-dialup-none.png"));
    }
}

// The stored entry is chosen when the phone book has it; what is chosen is
// stored, "None" as not dialling at start-up.
TEST_F(TDialupPageTest, LoadingChoosesTheStoredEntryAndSavingStoresTheChoice)
{
    struct TCase
    {
        const char* Stored;
        const char* Shown;
        int Choose; // -1: leave the choice
        bool SavedEntry;
        const char* SavedName;
    };
    // Choose counts "None" as 0, Work as 1 and Home as 2. An entry that has gone from the phone
    // book shows as "None", and OK then stores just that: the second row loses "Gone" although
    // nothing was touched. The third row picks a real entry instead, and the last gives one up.
    const TCase Cases[] = {
        {"Home", "Home", -1, true, "Home"},
        {"Gone", "None", -1, false, "None"},
        {"Gone", "None", 1, true, "Work"},
        {"Work", "Work", 0, false, "None"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Stored);
        SCOPED_TRACE(Case.Choose);
        OptionValues.DialRasEntry = true;
        OptionValues.DialRasName = QString::fromLatin1(Case.Stored);
        Open();
        EXPECT_EQ(Items(), (QStringList{"None", "Work", "Home"}));
        EXPECT_TRUE(Entries->isEnabled());
        EXPECT_EQ(Entries->currentText(), QString::fromLatin1(Case.Shown));
        if (Case.Choose >= 0)
            Entries->setCurrentIndex(Case.Choose);
        Form->accept();
        EXPECT_EQ(OptionValues.DialRasEntry, Case.SavedEntry);
        EXPECT_EQ(OptionValues.DialRasName, QString::fromLatin1(Case.SavedName));
    }
}

TEST_F(TDialupPageTest, TheLaunchListIsEditedWhileAnEntryIsChosen)
{
    OptionValues.DialRasName = QStringLiteral("Work");
    OptionValues.DialLaunchApps = {QStringLiteral("/usr/bin/env --version")};
    Open();
    QPushButton* Apply = nullptr;
    for (QPushButton* Button : Form->findChildren<QPushButton*>())
        if (Button->text() == QStringLiteral("&Apply"))
            Apply = Button;
    ASSERT_NE(Apply, nullptr);
    EXPECT_EQ(Rows(), QStringList{"/usr/bin/env --version"});
    EXPECT_FALSE(Apps->topLevelItem(0)->icon(0).isNull());

    // "None" locks the list; an entry opens it, and Delete needs a row.
    Entries->setCurrentIndex(0);
    EXPECT_FALSE(Apps->isEnabled());
    EXPECT_FALSE(Add->isEnabled());
    // A current row is not enough: Delete also wants an entry other than "None". Once an entry is
    // chosen, the row made current here opens it.
    Apps->setCurrentItem(Apps->topLevelItem(0));
    EXPECT_FALSE(Delete->isEnabled());
    Entries->setCurrentIndex(1);
    EXPECT_TRUE(Apps->isEnabled());
    EXPECT_TRUE(Add->isEnabled());
    EXPECT_TRUE(Delete->isEnabled());
    Apps->clearSelection();
    EXPECT_FALSE(Delete->isEnabled());
    // Choosing entries lit Apply. Loading again greys it, so that the additions below can be seen
    // to light it.
    Form->FormShow(); // nothing edited yet
    ASSERT_FALSE(Apply->isEnabled());

    // Add: a path with a blank comes in double quotes; a file that is no
    // program is refused.
    const QString Spaced = MakeFile(QStringLiteral("My Tools/sync \"now\""), true);
    const QString Plain = MakeFile(QStringLiteral("notify"), true);
    const QString Text = MakeFile(QStringLiteral("readme"), false);
    {
        TScriptedPrompts Prompts;
        // One answer for each of the four clicks: three files and a cancelled dialog. The empty
        // name must add no row and bring no message.
        Prompts.Files = {{Spaced, {}}, {Plain, {}}, {Text, {}}, {QString(), {}}};
        for (int I = 0; I < 4; ++I)
            Add->click();
        // Four file questions and one message about the file that is no program.
        ASSERT_EQ(Prompts.Asked.size(), 5u);
        EXPECT_EQ(Prompts.Asked[0].File.Filters, QStringList{"Executable Files (*)"});
        EXPECT_EQ(Prompts.Said(), QStringList{Text + QStringLiteral(" is not a program")});
    }
    // A quote inside the path is written as three, the way QProcess::splitCommand reads a literal
    // one. So "now" gets three quotes on either side, and the line ends in four, the last one
    // closing the path.
    const QString Quoted = QStringLiteral("\"%1\"").arg(
        FDir.filePath(QStringLiteral("My Tools/sync \"\"\"now\"\"\"")));
    EXPECT_EQ(Rows(), (QStringList{"/usr/bin/env --version", Quoted, Plain}));
    EXPECT_EQ(QProcess::splitCommand(Quoted), QStringList{Spaced}) << "the launch reads it back";
    EXPECT_TRUE(Apply->isEnabled());

    // Editing a row in place replaces its line; Delete takes the chosen row.
    QTreeWidgetItem* First = Apps->topLevelItem(0);
    // Opens the row's editor, a line edit the view puts into its viewport, which is where it is
    // looked for.
    Apps->editItem(First, 0);
    auto* Editor = Apps->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(Editor, nullptr);
    Editor->setText(QStringLiteral("/usr/bin/env --help"));
    QKeyEvent Enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(Editor, &Enter); // the view takes the text a moment later
    EXPECT_TRUE(ProcessEventsUntil([this] {
        return Apps->topLevelItem(0)->text(0) == QStringLiteral("/usr/bin/env --help");
    }));
    // The rows are now the edited line, the quoted path and the plain one; row 1 is the quoted
    // path, and deleting it moves the plain one up.
    Apps->setCurrentItem(Apps->topLevelItem(1));
    Delete->click();
    EXPECT_EQ(Rows(), (QStringList{"/usr/bin/env --help", Plain}));
    // A row edited to nothing goes.
    Apps->editItem(Apps->topLevelItem(1), 0);
    Editor = nullptr; // the last edit's editor may linger until it is deleted
    // Tells the new editor from a lingering one by its text, which is still the row's own path.
    for (QLineEdit* Each : Apps->viewport()->findChildren<QLineEdit*>())
        if (Each->text() == Plain)
            Editor = Each;
    ASSERT_NE(Editor, nullptr);
    Editor->setText(QStringLiteral("  "));
    QApplication::sendEvent(Editor, &Enter);
    // Blanks count as nothing. The row goes after the editor has handed over its text, so the
    // count is awaited.
    EXPECT_TRUE(ProcessEventsUntil([&] { return Rows().size() == 1; }));

    // All edits so far sit in the window; the program's list is untouched until OK.
    EXPECT_EQ(OptionValues.DialLaunchApps, QStringList{"/usr/bin/env --version"}) << "before OK";
    Form->accept();
    EXPECT_EQ(OptionValues.DialLaunchApps, QStringList{"/usr/bin/env --help"});
}

// Properties and Dial now act on the chosen entry, never on "None"; what
// goes wrong is said. Dial now starts the programs listed, as edited.
TEST_F(TDialupPageTest, PropertiesAndDialNowActOnTheChosenEntry)
{
    // Calls and Said are what the fake service and the user should have received after one click
    // on each button.
    struct TCase
    {
        int Choose;
        const char* Failure;
        bool Program; // a program in the list that cannot start
        QStringList Calls;
        QStringList Said;
    };
    const QString Missing = FDir.filePath(QStringLiteral("no-such-program"));
    // Choose 0 is "None" and brings nothing at all. A service failure is said once for each
    // button. A program that cannot start is reported after dialling, which went through.
    const TCase Cases[] = {
        {0, "", false, {}, {}},
        {2, "", false, {"edit Home", "dial Home"}, {}},
        {2, "", true, {"edit Home", "dial Home"},
         {QStringLiteral("These applications could not be started:\n") + Missing}},
        {1, "Work is not there", false, {"edit Work", "dial Work"},
         {"Work is not there", "Work is not there"}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Choose);
        SCOPED_TRACE(Case.Failure);
        Dialup->Calls.clear();
        Dialup->Connected.clear();
        Dialup->Failure = QString::fromLatin1(Case.Failure);
        OptionValues.DialLaunchApps.clear();
        Open();
        Entries->setCurrentIndex(Case.Choose);
        if (Case.Program) {
            // Added while it was there, gone by the time it is started.
            TScriptedPrompts Prompts;
            // Add takes only a real program, so the file exists while it is chosen and is removed
            // before dialling. This Prompts ends with its block and gives way to the one below,
            // which then records the clicks alone.
            Prompts.Files = {{MakeFile(QStringLiteral("no-such-program"), true), {}}};
            Add->click();
            ASSERT_TRUE(QFile::remove(Missing));
        }
        TScriptedPrompts Prompts;
        Properties->click();
        DialNow->click();
        // The programs are started after click() has returned, so the launcher is awaited before
        // the messages are compared. With "None" there may be no launcher to find.
        if (auto* Dialer = Form->findChild<TDialAndLaunch*>()) {
            EXPECT_TRUE(ProcessEventsUntil([Dialer] { return !Dialer->Running(); }));
        }
        EXPECT_EQ(Dialup->Calls, Case.Calls);
        EXPECT_EQ(Prompts.Said(), Case.Said);
        // One connection, or none when the service failed or "None" was chosen. A program that
        // does not start leaves the connection up.
        EXPECT_EQ(Dialup->Connected.size(), Case.Failure[0] || Case.Choose == 0 ? 0 : 1);
    }
}

} // namespace

// ---- Hidden Options

// Ctrl+O opens the dialog over the working copy: its OK reaches the option
// values only with this window's Apply.
TEST_F(TSettingsWindowTest, HiddenOptionsEditTheWorkingCopy)
{
    TMainTallbexForm Form(FDB, FAdapters);
    ASSERT_NE(Form.ActionHiddenOptions, nullptr);
    EXPECT_EQ(Form.ActionHiddenOptions->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(Form.ActionHiddenOptions->text(), QStringLiteral("Hidden Options"));
    // No callback is waiting for a dialog here, so one that opened would not be answered.
    Form.ActionHiddenOptions->trigger(); // hidden: nothing opens
    Form.show();
    const bool Before = OptionValues.SwapInOut;
    WhenModal([Before](QWidget* Modal) {
        auto* Dialog = qobject_cast<THiddenOptionsForm*>(Modal);
        ASSERT_NE(Dialog, nullptr);
        EXPECT_EQ(Dialog->windowTitle(), QStringLiteral("Hidden Options"));
        const auto& Rows = HiddenOptionRows();
        // The dialog counts its rows from 1 and the table from 0, hence Row - 1.
        for (int Row = 1; Row <= static_cast<int>(Rows.size()); ++Row) {
            if (QLatin1String(Rows[Row - 1].Key) == QLatin1String("SwapInOut")) {
                // Enters the opposite of the present value, so the test works whichever way the
                // option stands.
                EXPECT_TRUE(Dialog->ListEditorValidate(Row, Before ? QStringLiteral("False")
                                                                   : QStringLiteral("True")));
            }
            // This row takes a list of hosts as text. The single address becomes one entry in
            // SyncHosts once the settings are applied.
            if (Rows[Row - 1].Rule == THiddenRule::Peers) {
                EXPECT_TRUE(Dialog->ListEditorValidate(Row, QStringLiteral("10.0.0.3")));
            }
        }
        Dialog->accept();
    });
    Form.ActionHiddenOptions->trigger();
    // The dialog's OK has reached the working copy and nothing beyond it; the next check sees the
    // old value in the program.
    EXPECT_EQ(Form.Model().Values().SwapInOut, !Before);
    EXPECT_EQ(OptionValues.SwapInOut, Before);

    const TSettingsChanges Changes = Form.ApplySettings();
    EXPECT_EQ(OptionValues.SwapInOut, !Before);
    ASSERT_EQ(OptionValues.SyncHosts.size(), 1);
    EXPECT_EQ(OptionValues.SyncHosts[0].Name, QStringLiteral("10.0.0.3"));
    EXPECT_TRUE(Changes.ChangedKeys.contains(QStringLiteral("SyncWith")));
}

// A new database folder: one this program cannot write is refused at once,
// one it can is confirmed and then asked for.
TEST_F(TSettingsWindowTest, ANewDatabaseFolderIsCheckedThenConfirmed)
{
    // The fixture keeps the database in a regular file of this name, and no folder can be made
    // below a file, whatever rights the test runs with.
    const QString Blocked = FDir.filePath(QStringLiteral("usage.db/sub")); // under a file
    const QString Fresh = FDir.filePath(QStringLiteral("elsewhere"));
    // Confirmed is the button pressed at the question, or none when no question is due. Only a
    // confirmed move to another folder is to be requested; the last folder differs in spelling and
    // not in place.
    const struct
    {
        QString Folder;
        std::optional<QMessageBox::StandardButton> Confirmed; // none: no question
        bool Requested;
    } Cases[] = {
        {Blocked, std::nullopt, false},
        {Fresh, QMessageBox::Cancel, false},
        {Fresh, QMessageBox::Ok, true},
        {FDir.path() + QStringLiteral("/."), std::nullopt, false}, // the same folder
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Folder.toStdString());
        TScriptedPrompts Prompts;
        // An answer that is scripted but not used fails the test as well, so these rows also prove
        // that the question was asked.
        if (Case.Confirmed)
            Prompts.Buttons.push_back(*Case.Confirmed);
        TMainTallbexForm Form(FDB, FAdapters);
        QStringList Requested;
        // The window asks its owner to move the database and does not do so itself, so the signal
        // is all there is to see.
        QObject::connect(&Form, &TMainTallbexForm::DatabaseMoveRequested,
                         [&](const QString& Folder) { Requested.append(Folder); });
        Form.show();
        WhenModal([&](QWidget* Modal) {
            auto* Dialog = qobject_cast<THiddenOptionsForm*>(Modal);
            ASSERT_NE(Dialog, nullptr);
            const auto& Rows = HiddenOptionRows();
            for (int Row = 1; Row <= static_cast<int>(Rows.size()); ++Row)
                if (Rows[Row - 1].Rule == THiddenRule::Location) {
                    EXPECT_EQ(Dialog->ValueText(Row), FDir.path());
                    // The row takes even the folder that cannot be made. The refusal comes once
                    // the dialog is accepted, as a message box that the prompts record.
                    EXPECT_TRUE(Dialog->ListEditorValidate(Row, Case.Folder));
                }
            Dialog->accept();
        });
        Form.ActionHiddenOptions->trigger();
        EXPECT_EQ(Requested, Case.Requested ? QStringList{Case.Folder} : QStringList());
        const bool Asked = !Prompts.Asked.empty();
        // The blocked folder brings a message and the new one a question; the folder already in
        // use brings neither.
        EXPECT_EQ(Asked, Case.Folder != FDir.path() + QStringLiteral("/."));
        if (Asked && !Case.Confirmed) {
            EXPECT_TRUE(Prompts.Asked[0].Text.contains(QLatin1String("Cannot make the folder")))
                << Prompts.Asked[0].Text.toStdString();
        }
        if (Case.Confirmed) {
            EXPECT_TRUE(Prompts.Asked[0].Text.startsWith(
                QStringLiteral("You have chosen to relocate the database.\n\nFrom: ") +
                FDir.path() + QStringLiteral("\nTo: ") + Fresh));
            EXPECT_EQ(Prompts.Asked[0].Title, QStringLiteral("Tallbex"));
        }
        // Trying whether the folder can be written must leave no trace, even after the move was
        // confirmed, because the move itself is the owner's work.
        EXPECT_FALSE(QFileInfo::exists(Fresh)) << "nothing is made before the move";
    }
}
