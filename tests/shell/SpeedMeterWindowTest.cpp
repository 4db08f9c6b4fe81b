// The speed meter: its counting as the sampling feeds it, the text it copies
// and saves, its window, and the desktop's two ways of opening it (a new
// stopwatch per command, or one shared meter that counts on while hidden).

#include "ScriptedPrompts.h"
#include "TestUtil.h"

#include "core/Conversion.h"
#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Protect.h"
#include "shell/Desktop.h"
#include "shell/SpeedMeterWindow.h"
#include "tools/SpeedMeter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLCDNumber>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Feeds Count seconds at one fixed rate, so a running meter gains Count times In and Count times
// Out. It calls the counter directly and needs no event loop.
void Ticks(TSpeedMeterCounter& Meter, int Count, std::uint64_t In, std::uint64_t Out = 0)
{
    for (int I = 0; I < Count; ++I)
        Meter.Tick(In, Out);
}

// Reads in binary, without the text flag, so CR LF pairs reach the comparison as they stand on
// disk. A failed open is reported without ending the test, and the bytes then come back empty.
QByteArray ReadBytes(const QString& FileName)
{
    QFile File(FileName);
    EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << FileName.toStdString();
    return File.readAll();
}

// Replaces whatever the file held. The ASSERT macro needs a function that returns void, and on
// failure it leaves only this helper, not the test that called it. The bytes are flushed when File
// goes out of scope.
void WriteBytes(const QString& FileName, const QByteArray& Bytes)
{
    QFile File(FileName);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(Bytes);
}

// ---- The counting

TEST(SpeedMeterCounterTest, StartingAgainZeroesTheCountsAndTheDisplay)
{
    TOptionsGuard Options;
    TSpeedMeterCounter Meter;
    Meter.Tick(5000, 5000);
    EXPECT_EQ(Meter.Time(), 0u) << "a stopped meter counts nothing";

    Meter.Start();
    EXPECT_FALSE(Meter.RowValue(TSpeedMeterCounter::srSince).isEmpty());
    // 65 seconds at 2000 in and 300 out give 130000 bytes received, a maximum of 300 out and a
    // display of 00:01:05.
    Ticks(Meter, 65, 2000, 300);
    Meter.Stop();
    // The rate is higher than before on purpose: had these five seconds counted, the total would
    // be 175000, the maximum 9000 and the display 00:01:10.
    Ticks(Meter, 5, 9000, 9000);
    EXPECT_EQ(Meter.DisplayText(), QStringLiteral("00:01:05")) << "stopping freezes the figures";
    EXPECT_EQ(Meter.TotalIn(), 130000u);
    EXPECT_EQ(Meter.MaxRateOut(), 300u);

    Meter.Start();
    EXPECT_EQ(Meter.Time(), 0u);
    EXPECT_EQ(Meter.DisplayText(), QStringLiteral("00:00:00"));
    // The values are unsigned, so a sum of zero shows in one check that each of the five figures
    // is zero.
    EXPECT_EQ(Meter.TotalIn() + Meter.TotalOut() + Meter.MaxRateIn() + Meter.AvgRateOut() +
                  Meter.CurrentRateIn(),
              0u);

    // A reset while stopped leaves "Since" empty; one while running sets it.
    Meter.Stop();
    // The Start above had set "Since" and Stop does not clear it, so the empty row checked next
    // comes from this Reset.
    Meter.Reset();
    EXPECT_TRUE(Meter.RowValue(TSpeedMeterCounter::srSince).isEmpty());
    EXPECT_FALSE(Meter.CounterActive());
}

TEST(SpeedMeterCounterTest, NinetySecondsOfASteadyDownload)
{
    TOptionsGuard Options;
    // Both units run through the same figures. The expected texts come from FormatRate and
    // FormatVolume, so the test pins which value stands in which row and not how it is worded.
    for (const int Unit : {0, 1}) {
        SCOPED_TRACE(Unit);
        OptionValues.Unit = Unit;
        TSpeedMeterCounter Meter;
        Meter.Start();
        // 90 seconds at 1000 make 90000 bytes, and 90000 / 90 is 1000 again, so average, maximum
        // and current rate must agree. Nothing is sent, so the total equals what was received.
        Ticks(Meter, 90, 1000);
        const auto Rate = [Unit](std::uint64_t Value) {
            return FormatRate(static_cast<TMeasurementUnit>(Unit), Value);
        };
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srReceived), FormatVolume(90000));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srTotal), FormatVolume(90000));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srSent), FormatVolume(0));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srAverageIn), Rate(1000));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srMaximumIn), Rate(1000));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srCurrentIn), Rate(1000));
        EXPECT_EQ(Meter.RowValue(TSpeedMeterCounter::srAverageOut), Rate(0));
        EXPECT_EQ(Meter.DisplayText(), QStringLiteral("00:01:30"));
    }
}

TEST(SpeedMeterCounterTest, ASecondWithoutAReadingCountsTimeButNoBytes)
{
    TSpeedMeterCounter Meter;
    Meter.Start();
    // A tick with no bytes still advances the clock, and so it lowers the averages that follow.
    Meter.Tick(0, 0);
    EXPECT_EQ(Meter.Time(), 1u);
    EXPECT_EQ(Meter.TotalIn() + Meter.TotalOut() + Meter.AvgRateIn(), 0u);
    // Now 3000 bytes in over 2 seconds give 1500, while 1 byte out over 2 seconds is cut down to
    // 0.
    Meter.Tick(3000, 1);
    EXPECT_EQ(Meter.AvgRateIn(), 1500u);
    EXPECT_EQ(Meter.AvgRateOut(), 0u) << "unsigned integer division";
}

TEST(SpeedMeterCounterTest, TheDisplayShowsTheElapsedTimeOfDay)
{
    // The last two cases stand on either side of midnight: 86399 is the last second of a day, and
    // 86405 wraps to 5 because whole days of 86400 seconds are dropped.
    const struct
    {
        int Seconds;
        const char* Shown;
    } Cases[] = {{1, "00:00:01"}, {3600, "01:00:00"}, {86399, "23:59:59"}, {86400 + 5, "00:00:05"}};
    for (const auto& Case : Cases) {
        // Each case needs a fresh counter, since the time adds up from tick to tick.
        TSpeedMeterCounter Meter;
        Meter.Start();
        Ticks(Meter, Case.Seconds, 1);
        EXPECT_EQ(Meter.DisplayText(), QString::fromLatin1(Case.Shown)) << Case.Seconds;
    }
}

TEST(SpeedMeterCounterTest, TheTextIsTheListThenTheElapsedTime)
{
    TSpeedMeterCounter Meter;
    Meter.Start();
    // Two ticks give 3000 bytes in and 1000 out, hence the 4000 in the total row below.
    Ticks(Meter, 2, 1500, 500);
    const QString Text = Meter.GetText();
    // Looks for a line feed that follows anything but a carriage return, so a single bare one
    // anywhere after the first character fails the test.
    EXPECT_FALSE(Text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))))
        << "every line ends with CR LF";
    const QStringList Lines = Text.split(QStringLiteral("\r\n"));
    // Two heading lines, one line per row, then the empty line and the elapsed time. As the time
    // is the last piece of the split, the text has no line break at its end. The count must hold
    // before the lines are indexed.
    ASSERT_EQ(Lines.size(), 2 + TSpeedMeterCounter::RowCount + 2);
    // Two columns without captions: an empty caption line and its underline.
    EXPECT_EQ(Lines[0], QStringLiteral("\t"));
    EXPECT_EQ(Lines[1], QStringLiteral("\t"));
    // The row constants serve as offsets behind the two heading lines, so their numeric order has
    // to be the order of the rows in the text.
    EXPECT_EQ(Lines[2 + TSpeedMeterCounter::srReceived],
              QStringLiteral("Received\t") + FormatVolume(3000));
    EXPECT_EQ(Lines[2 + TSpeedMeterCounter::srTotal],
              QStringLiteral("Total Data Transferred\t") + FormatVolume(4000));
    EXPECT_TRUE(Lines[2 + TSpeedMeterCounter::srSince].startsWith(QStringLiteral("Since\t")));
    // The list's text ends with its own line break; one more comes before
    // the time.
    EXPECT_EQ(Lines[2 + TSpeedMeterCounter::RowCount], QString());
    EXPECT_EQ(Lines.last(), QStringLiteral("Elapsed time: 00:00:02"));
}

TEST(SpeedMeterCounterTest, SavingWritesCrLfLinesOrRaises)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Saved = Dir.filePath(QStringLiteral("meter.txt"));
    WriteBytes(Saved, "old");
    // The old content must be gone, the umlaut must become the two UTF-8 bytes C3 A4, and the CR
    // LF pairs already in the text must not be doubled. Saving adds one line break at the end,
    // which the text itself lacks.
    SaveSpeedMeterText(QStringLiteral("a\tb\r\n\xe4\r\nElapsed time: 00:00:01"), Saved);
    EXPECT_EQ(ReadBytes(Saved), QByteArray("a\tb\r\n\xc3\xa4\r\nElapsed time: 00:00:01\r\n"));

    // A name taken by a folder, and a folder that is missing.
    const QString Folder = Dir.filePath(QStringLiteral("folder.txt"));
    ASSERT_TRUE(QDir().mkdir(Folder));
    EXPECT_THROW(SaveSpeedMeterText(QStringLiteral("x"), Folder), Exception);
    EXPECT_THROW(SaveSpeedMeterText(QStringLiteral("x"), Dir.filePath(QStringLiteral("no/x.txt"))),
                 Exception);
}

TEST(SpeedMeterCounterTest, AFolderThatRefusesNewFilesKeepsTheOldFile)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Locked = Dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(Locked));
    const QString Kept = Locked + QStringLiteral("/meter.txt");
    WriteBytes(Kept, "old");
    // Set only after the file has been written. Without write permission on the folder no new
    // entry can be made in it, while the file itself stays writable to its owner. That tells a
    // save through a new file from one that overwrites in place.
    QFile::setPermissions(Locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // True only when the save raised and the old content is still there. A save that succeeds, or
    // one that raises after damaging the file, gives false.
    const auto Save = [&Kept] {
        try {
            SaveSpeedMeterText(QStringLiteral("new"), Kept);
        } catch (const Exception&) {
            return ReadBytes(Kept) == QByteArray("old");
        }
        return false;
    };
    // Permission bits bind an ordinary user, so the check can run directly in this process.
    if (::geteuid() != 0) {
        EXPECT_TRUE(Save());
    } else {
        // Root writes into any folder: the save runs in a child that is
        // nobody and owns the folder and the file, so only the folder's mode
        // refuses it, and a save that wrote into the file in place would not
        // be refused.
        constexpr uid_t Nobody = 65534;
        // QTemporaryDir makes its folder for the owner alone. The search bit for others lets the
        // child pass through it to the locked folder.
        ASSERT_EQ(::chmod(QFile::encodeName(Dir.path()).constData(), 0711), 0);
        // The folder's mode grants rights to its owner only, so nobody must own it to be able to
        // enter it and read the file back.
        ASSERT_EQ(::chown(QFile::encodeName(Locked).constData(), Nobody, Nobody), 0);
        ASSERT_EQ(::chown(QFile::encodeName(Kept).constData(), Nobody, Nobody), 0);
        // The identity is dropped in the child alone, because a process that has given up root
        // cannot take it back and the remaining tests go on in the parent.
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        // The child must leave through _exit: a normal return would run the destructor of Dir,
        // deleting the folder under the parent, and would carry on with the test run a second
        // time.
        if (Child == 0) {
            // The order matters: groups and group id can be changed only while the process is
            // still root, so the user id goes last. The chain stops at the first call that fails,
            // and the exit code is then 2.
            const bool Dropped =
                ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0;
            ::_exit(Dropped ? (Save() ? 0 : 1) : 2);
        }
        int Status = 0;
        ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
        ASSERT_TRUE(WIFEXITED(Status));
        EXPECT_EQ(WEXITSTATUS(Status), 0)
            << "1: saved or lost the old file, 2: could not drop root";
    }
    // Gives the owner write permission back, since otherwise QTemporaryDir could not remove the
    // file inside when it cleans up.
    QFile::setPermissions(Locked, QFile::permissions(Dir.path()));
}

// ---- The window

QAction* Tool(const TSpeedMeterForm& Form, const char* Name)
{
    // Found by object name at run time, so renaming an action in the window shows up here as a
    // failed expectation and not as a compile error.
    auto* Action = Form.findChild<QAction*>(QString::fromLatin1(Name));
    EXPECT_NE(Action, nullptr) << Name;
    return Action;
}

TEST(SpeedMeterFormTest, ShowsTenRowsInThreeGroupsInAWindowOfItsOwn)
{
    TOptionsGuard Options;
    TSpeedMeterForm Form(QStringLiteral("eth0"));
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Tallbex Speed Meter (eth0)"));
    EXPECT_EQ(Form.parentWidget(), nullptr);
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(Form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(Form.LedText(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(Tool(Form, "tbHelp")->isEnabled()) << "it opens the manual";

    const QTreeWidget& List = Form.List();
    EXPECT_EQ(List.columnCount(), 2);
    EXPECT_TRUE(List.isHeaderHidden());
    const QStringList Groups{"Incoming", "Outgoing", "Total"};
    const QList<QStringList> Captions{
        {"Current Transfer Rate", "Average Transfer Rate", "Maximum Transfer Rate"},
        {"Current Transfer Rate", "Average Transfer Rate", "Maximum Transfer Rate"},
        {"Received", "Sent", "Total Data Transferred", "Since"}};
    ASSERT_EQ(List.topLevelItemCount(), 3);
    for (int G = 0; G < 3; ++G) {
        const QTreeWidgetItem* Group = List.topLevelItem(G);
        EXPECT_EQ(Group->text(0), Groups[G]);
        EXPECT_TRUE(Group->isExpanded());
        // The captions are gathered into one list, so a missing, extra or misplaced row fails the
        // comparison.
        QStringList Shown;
        for (int Row = 0; Row < Group->childCount(); ++Row)
            Shown << Group->child(Row)->text(0);
        EXPECT_EQ(Shown, Captions[G]);
    }
    EXPECT_EQ(List.topLevelItem(2)->child(0)->text(1), FormatVolume(0));

    // The widths come back in the next window.
    Form.List().setColumnWidth(0, 217);
    // The first window is closed before the next one is built, so the width has to be stored by
    // then.
    Form.close();
    TSpeedMeterForm Next(QStringLiteral("eth0"));
    EXPECT_EQ(Next.List().columnWidth(0), 217);
}

TEST(SpeedMeterFormTest, TheStartButtonTogglesTheCounterAndFollowsIt)
{
    TOptionsGuard Options;
    TSpeedMeterForm Form(QStringLiteral("eth0"));
    QAction* Start = Tool(Form, "tbStart");
    ASSERT_NE(Start, nullptr);
    EXPECT_EQ(Start->toolTip(), QStringLiteral("Start"));
    // Triggering the action takes the same path as a click on the tool button.
    Start->trigger();
    EXPECT_TRUE(Form.Counter().CounterActive());
    EXPECT_EQ(Start->toolTip(), QStringLiteral("Stop"));
    EXPECT_FALSE(Form.List().topLevelItem(2)->child(3)->text(1).isEmpty()) << "Since";

    // The display and the list are read right after the ticks with no events processed in between,
    // so the window has to follow the counter synchronously.
    Ticks(Form.Counter(), 61, 1000, 10);
    EXPECT_EQ(Form.LedText(), QStringLiteral("00:01:01"));
    EXPECT_EQ(Form.List().topLevelItem(2)->child(0)->text(1), FormatVolume(61000));

    Start->trigger();
    EXPECT_FALSE(Form.Counter().CounterActive());
    EXPECT_EQ(Start->toolTip(), QStringLiteral("Start"));
    Form.Counter().Tick(1000, 0);
    EXPECT_EQ(Form.LedText(), QStringLiteral("00:01:01"));

    // The reset happens while the meter is stopped, and must reach both the display and the rows.
    Tool(Form, "tbReset")->trigger();
    EXPECT_EQ(Form.LedText(), QStringLiteral("00:00:00"));
    EXPECT_EQ(Form.List().topLevelItem(2)->child(0)->text(1), FormatVolume(0));

    // Started by someone else (the automation object): the button shows it.
    Form.Counter().Start();
    EXPECT_TRUE(Start->isChecked());
    EXPECT_EQ(Start->toolTip(), QStringLiteral("Stop"));
}

// The seven-segment display reads as a clock, hh:mm:ss within the day, in
// digits it has room for.
TEST(SpeedMeterFormTest, TheDisplayIsAClockOfTheElapsedTime)
{
    const struct
    {
        // The clock function is called directly, which allows a case of ten days without ticking
        // through them: 864061 seconds leave 61 after the whole days, shown as 00:01:01.
        std::uint32_t Seconds;
        const char* Shown;
    } Clock[] = {{0, "00:00:00"},     {12, "00:00:12"},        {3723, "01:02:03"},
                 {86399, "23:59:59"}, {86400 + 5, "00:00:05"}, {10 * 86400 + 61, "00:01:01"}};
    for (const auto& Case : Clock)
        EXPECT_EQ(SpeedMeterClockText(Case.Seconds), QString::fromLatin1(Case.Shown))
            << Case.Seconds;

    TOptionsGuard Options;
    TSpeedMeterForm Form(QStringLiteral("eth0"));
    Form.Counter().Start();
    // 3723 is 3600 + 2 * 60 + 3, the same value as in the table, this time carried through the
    // counter to the window.
    Ticks(Form.Counter(), 3723, 10);
    EXPECT_EQ(Form.LedText(), QStringLiteral("01:02:03"));
    const auto* Led = Form.findChild<QLCDNumber*>(QStringLiteral("Led"));
    ASSERT_NE(Led, nullptr);
    // The colons take up places too, so hh:mm:ss needs at least eight.
    EXPECT_GE(Led->digitCount(), Form.LedText().size()) << "the display would overflow";
}

TEST(SpeedMeterFormTest, CopiesAndSavesTheText)
{
    TOptionsGuard Options;
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    TSpeedMeterForm Form(QStringLiteral("eth0"));
    Form.Counter().Start();
    Ticks(Form.Counter(), 3, 700, 70);
    Tool(Form, "tbCopy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), Form.Counter().GetText());

    // The question offers plain text, and a name typed without an extension
    // gets ".txt"; a cancelled question writes nothing.
    {
        TScriptedPrompts Prompts;
        // Answers are used up in order: the empty entry is the cancelled question, the second
        // names the file. That name already ends in ".txt", so the rule for a missing extension is
        // checked only through DefaultSuffix below.
        Prompts.Files = {{}, {Dir.filePath(QStringLiteral("meter.txt")), QString()}};
        Tool(Form, "tbSave")->trigger();
        EXPECT_TRUE(QDir(Dir.path()).isEmpty());
        Tool(Form, "tbSave")->trigger();
        ASSERT_EQ(Prompts.Asked.size(), 2u);
        EXPECT_EQ(Prompts.Asked[0].Kind, QStringLiteral("save"));
        EXPECT_EQ(Prompts.Asked[0].File.Filters, QStringList{QStringLiteral("Plain text (*.txt)")});
        EXPECT_EQ(Prompts.Asked[0].File.DefaultSuffix, QStringLiteral("txt"));
    }
    // No tick comes between the save and this line, so the counter still gives the same text, and
    // the file differs from it only by the final line break.
    EXPECT_EQ(ReadBytes(Dir.filePath(QStringLiteral("meter.txt"))),
              (Form.Counter().GetText() + QStringLiteral("\r\n")).toUtf8());
    EXPECT_EQ(Form.Message(), nullptr);

    // A name the file cannot have: said in a message, nothing raised.
    const QString Folder = Dir.filePath(QStringLiteral("taken.txt"));
    ASSERT_TRUE(QDir().mkdir(Folder));
    // Goes past the question straight to the saving. SaveSpeedMeterText raises for such a name,
    // and the window has to turn that into its message.
    Form.SaveTo(Folder);
    ASSERT_NE(Form.Message(), nullptr);
    EXPECT_TRUE(Form.Message()->text().contains(Folder)) << Form.Message()->text().toStdString();
}

// ---- On the desktop

class TSpeedMeterDesktopTest : public ::testing::Test
{
protected:
    // Points configuration, runtime folder and secrets into the temporary folder before any
    // desktop exists. SetSecretBackend hands back the backend it replaces, which is kept for the
    // destructor.
    TSpeedMeterDesktopTest()
        : FConfigHome("XDG_CONFIG_HOME", FDir.path()),
          FRuntime("XDG_RUNTIME_DIR", FDir.filePath(QStringLiteral("run"))),
          FSavedBackend(SetSecretBackend(
              std::make_unique<TFileKeySecrets>(FDir.filePath(QStringLiteral("secret.key")))))
    {
    }
    ~TSpeedMeterDesktopTest() override
    {
        // The desktop has to go first, while the test's backend and environment are still in
        // place. Only then is the earlier backend put back.
        Desktop.reset();
        SetSecretBackend(std::move(FSavedBackend));
    }

    // A language is stored, so no set-up wizard waits for an answer.
    void Start(bool AutoStart)
    {
        ASSERT_TRUE(FDir.isValid());
        // The XDG rules want the runtime folder to be open to its owner alone, hence the mode set
        // next.
        QDir().mkpath(FDir.filePath(QStringLiteral("run")));
        QFile::setPermissions(FDir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                        QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
        // Written before the desktop is made, so that it finds the stored language and the
        // auto-start choice when it starts.
        ASSERT_EQ(Sqlite3(FDir.filePath(QStringLiteral("Tallbex.db")),
                          QStringLiteral(
                              "CREATE TABLE IF NOT EXISTS config(SECTION TEXT NOT NULL, PARAM "
                              "TEXT NOT NULL, VALUE TEXT NOT NULL, PRIMARY KEY (SECTION, PARAM)); "
                              "INSERT OR REPLACE INTO config VALUES('Main','UserLanguage',"
                              "'English'), ('Main','AutoStartSpeedMeter','%1');")
                              .arg(AutoStart ? 1 : 0)),
                  QString());
        Desktop = std::make_unique<TDesktop>(
            ParseCommandLine({"--db-dir", FDir.path(), "--interface", "tbxtest-none0"}));
        ASSERT_EQ(Desktop->Start(), -1);
        // The command is recognised by its full caption, including the ampersand of the shortcut
        // key. If the caption changes, Command stays null and the check below fails.
        for (QAction* Item : Desktop->TrayMenu()->actions())
            if (Item->text() == QStringLiteral("Speed &Meter..."))
                Command = Item;
        ASSERT_NE(Command, nullptr);
        EXPECT_TRUE(Command->isEnabled());
    }

    // The meter windows now shown.
    static QList<TSpeedMeterForm*> ShownMeters()
    {
        // A hidden meter still exists as a top-level widget but is left out here. The order is the
        // one Qt returns, so tests should not take the first entry for the oldest window.
        QList<TSpeedMeterForm*> Meters;
        for (QWidget* Window : QApplication::topLevelWidgets())
            if (auto* Meter = qobject_cast<TSpeedMeterForm*>(Window); Meter && Meter->isVisible())
                Meters << Meter;
        return Meters;
    }

    // Seconds of the sampling as the resident hands them on. The interface
    // does not exist, so the real ticks in between add no bytes.
    void Sample(int Count, std::uint64_t In)
    {
        // Emitting the desktop's own signal reaches every connected meter in turn, running or
        // stopped, before the call returns.
        for (int I = 0; I < Count; ++I)
            Q_EMIT Desktop->SecondSampled(In, 0);
    }

    // Declared first because the members below are built from its path, and so it is also
    // destroyed last, after everything that uses files in it.
    QTemporaryDir FDir;
    TEnvGuard FConfigHome, FRuntime;
    TOptionsGuard FOptions;
    std::unique_ptr<TSecretBackend> FSavedBackend;
    std::unique_ptr<TDesktop> Desktop;
    // Belongs to the desktop's tray menu and is null until Start has found it.
    QAction* Command = nullptr;
};

TEST_F(TSpeedMeterDesktopTest, WithoutAutoStartEveryCommandIsANewStopwatch)
{
    Start(false);
    EXPECT_EQ(Desktop->SharedSpeedMeter(), nullptr);
    Command->trigger();
    Command->trigger();
    const QList<TSpeedMeterForm*> Meters = ShownMeters();
    ASSERT_EQ(Meters.size(), 2);
    EXPECT_FALSE(Meters[0]->Counter().CounterActive()) << "a new meter waits for its button";
    // Only this meter is started. Both windows then get the same four samples, and the other one
    // must stay at 0.
    Meters[0]->StartClick(true);
    Sample(4, 1000);
    EXPECT_EQ(Meters[0]->Counter().TotalIn(), 4000u);
    EXPECT_EQ(Meters[1]->Counter().TotalIn(), 0u);

    QPointer<TSpeedMeterForm> Closed(Meters[0]);
    Closed->close();
    // Closing only schedules the deletion, and no event loop runs here to carry it out, so the
    // pending deletions are delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Closed.isNull()) << "closing destroys it";
    // The other one is still open when the desktop goes.
}

TEST_F(TSpeedMeterDesktopTest, WithAutoStartOneMeterCountsFromTheStartAndWhileHidden)
{
    Start(true);
    QPointer<TSpeedMeterForm> Shared(Desktop->SharedSpeedMeter());
    ASSERT_FALSE(Shared.isNull()) << "made at the program's start";
    EXPECT_FALSE(Shared->isVisible());
    EXPECT_TRUE(Shared->Counter().CounterActive());
    // Counted while the window has not been shown yet: 3 * 1000 must already be there when the
    // command opens it.
    Sample(3, 1000);

    Command->trigger();
    EXPECT_EQ(ShownMeters(), QList<TSpeedMeterForm*>{Shared.data()});
    EXPECT_EQ(Shared->Counter().TotalIn(), 3000u);
    Shared->close();
    // Delivering pending deletions gives the next check its meaning: had closing scheduled one,
    // the pointer would be null now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(Shared.isNull()) << "closing only hides it";
    EXPECT_TRUE(ShownMeters().isEmpty());

    // These two seconds arrive while the window is hidden again and raise the total from 3000 to
    // 5000. The list must show them as well once the window is back.
    Sample(2, 1000);
    Command->trigger();
    EXPECT_EQ(ShownMeters(), QList<TSpeedMeterForm*>{Shared.data()});
    EXPECT_EQ(Shared->Counter().TotalIn(), 5000u);
    EXPECT_EQ(Shared->List().topLevelItem(2)->child(0)->text(1), FormatVolume(5000));

    // Switched off: the shared meter becomes one like the others.
    OptionValues.AutoStartSpeedMeter = false;
    // The option takes effect at the next command, without a restart. The desktop lets go of the
    // shared meter, which stays open, and opens a new one beside it, so two are shown.
    Command->trigger();
    EXPECT_EQ(Desktop->SharedSpeedMeter(), nullptr);
    EXPECT_EQ(ShownMeters().size(), 2);
    // No longer shared, it is now destroyed by closing, where the same call merely hid it before.
    Shared->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Shared.isNull());
}

TEST_F(TSpeedMeterDesktopTest, TheAutomationObjectGetsAShownMeterOfItsOwn)
{
    Start(false);
    // The caller gets the counter and not the window. The pointer is a guarded one because the
    // window owns the counter's lifetime.
    QPointer<TSpeedMeterCounter> Meter(Desktop->CreateAutomationMeter());
    ASSERT_FALSE(Meter.isNull());
    EXPECT_EQ(ShownMeters().size(), 1);
    Meter->Start();
    Sample(2, 500);
    EXPECT_EQ(Meter->TotalIn(), 1000u);
    // Compared with the counter's own time and not with a fixed 00:00:02, because real ticks of
    // the sampling may add seconds in between.
    EXPECT_EQ(ShownMeters().constFirst()->LedText(), SpeedMeterClockText(Meter->Time()));
    ShownMeters().constFirst()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Meter.isNull()) << "the counter goes with its window";
}

} // namespace
