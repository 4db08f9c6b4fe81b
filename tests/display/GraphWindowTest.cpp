/*
 * Tests the graph window from the inside out: first the rules that are plain functions on numbers
 * and rectangles, then the panels, then the whole form. Time is taken out where it can be: faders
 * and bar movers are stepped by hand with their timers stopped, and key and mouse events are sent
 * straight to the widgets. The form takes its settings from the global OptionValues, so form tests
 * write those first and then construct the form or call ApplyOptions. Only the pointer fade near
 * the end runs the real event loop and waits for an outcome.
 */
#include "display/GraphWindow.h"
#include "TestUtil.h"
#include "core/OptionValues.h"
#include "display/GraphPanels.h"
#include "display/Histogram.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Position, snapping, keys, fading

TEST(GraphWindowRules, StoredPositionOffEveryScreenMovesToTheMiddleOfThePrimary)
{
    // A primary screen of 1920 x 1080 and a larger one to its right, taller
    // than the primary.
    const QRect Primary(0, 0, 1920, 1080);
    // The second screen spans x from 1920 to 4479 and y from 0 to 1439. That leaves an empty
    // corner below the primary, so a check against the box around both screens would wrongly keep
    // a window at (100, 1500).
    const QList<QRect> Screens{Primary, QRect(1920, 0, 2560, 1440)};
    struct TCase
    {
        QRect Stored;
        // The middle is worked out for the window's own size: (1920 - 290) / 2 = 815 and (1080 -
        // 114) / 2 = 483, while the 300 x 100 case gives 810 and 490.
        QPoint Expected;
    } Cases[] = {
        {{100, 200, 290, 114}, {100, 200}},     // on the primary: kept
        {{2500, 200, 290, 114}, {2500, 200}},   // on the second screen: kept
        {{3000, 1300, 290, 114}, {3000, 1300}}, // below the primary's height, on the second
        {{1900, 1200, 290, 114}, {1900, 1200}}, // mostly off, but 270 x 114 on the second
        {{100, -20, 300, 100}, {100, -20}},     // its lower 80 rows show: kept
        {{-300, 200, 290, 114}, {815, 483}},    // left of every screen: the middle
        {{100, 1500, 290, 114}, {815, 483}},    // below the primary, left of the second
        {{4470, 300, 290, 114}, {815, 483}},    // only 10 columns on the second
        {{1915, 1435, 290, 114}, {815, 483}},   // 5 rows on the second
        {{5000, 5000, 300, 100}, {810, 490}},   // far away, another size
    };
    for (const TCase& C : Cases) {
        const QRect Bounds = RepositionedGraphBounds(C.Stored, Screens, Primary);
        EXPECT_EQ(Bounds.topLeft(), C.Expected) << C.Stored.x() << "," << C.Stored.y();
        // Moving a window must not resize it, whether it was kept or brought to the middle.
        EXPECT_EQ(Bounds.size(), C.Stored.size());
    }
}

TEST(GraphWindowRules, SnapsToTheEdgesOfTheWorkArea)
{
    // The area ends at x = 800 and y = 600. For the 200 x 100 window used below, the snapped
    // corner is therefore x = 0 or 600 and y = 30 or 500.
    const QRect Area(0, 30, 800, 570); // a panel of 30 pixels at the top
    struct TCase
    {
        QPoint Corner;
        QPoint Expected;
    } Cases[] = {
        {{300, 300}, {300, 300}}, // far from every edge
        {{5, 300}, {0, 300}},     // left edge
        {{-8, 300}, {0, 300}},    // partly off the left edge
        {{10, 300}, {0, 300}},    // exactly the snap distance
        {{11, 300}, {11, 300}},   // one beyond it
        {{595, 300}, {600, 300}}, // right edge: 795 ends within 10 of 800
        {{300, 35}, {300, 30}},   // under the panel, not the screen's top
        {{300, 22}, {300, 30}},   // dragged onto the panel
        {{300, 495}, {300, 500}}, // bottom edge
        {{4, 505}, {0, 500}},     // a corner snaps both ways
    };
    // Corners are compared, yet the right and bottom edges are what snap there: top 495 puts the
    // bottom at 595, 5 short of 600, so the corner moves to 500.
    for (const TCase& C : Cases)
        EXPECT_EQ(SnapToScreenEdges(QRect(C.Corner, QSize(200, 100)), Area), C.Expected)
            << C.Corner.x() << "," << C.Corner.y();
}

TEST(GraphWindowRules, KeysScrollByDirectionAndChangeTransparency)
{
    struct TCase
    {
        int Key;
        bool Keypad, LeftToRight, Transparent;
        int Percent;
        bool Handled;
        // Samples to scroll into the past and towards the present. A page is 60 and an arrow is
        // 10; LeftToRight swaps which of the two fields a key fills, not the amount.
        std::uint32_t Backward, Forward;
        // Steps are ten percent and stop at the ends of the scale: 95 goes to 100 and 5 goes to 0.
        // Those keys still count as handled.
        int NewPercent; // -1: transparency unchanged
    } Cases[] = {
        {Qt::Key_PageUp, false, false, false, 50, true, 60, 0, -1},
        {Qt::Key_Left, false, false, false, 50, true, 10, 0, -1},
        {Qt::Key_PageDown, false, false, false, 50, true, 0, 60, -1},
        {Qt::Key_Right, false, false, false, 50, true, 0, 10, -1},
        // Newest at the left: left is the present.
        {Qt::Key_PageUp, false, true, false, 50, true, 0, 60, -1},
        {Qt::Key_Left, false, true, false, 50, true, 0, 10, -1},
        {Qt::Key_Right, false, true, false, 50, true, 10, 0, -1},
        {Qt::Key_Plus, true, false, true, 50, true, 0, 0, 60},
        {Qt::Key_Plus, true, false, true, 95, true, 0, 0, 100},
        {Qt::Key_Minus, true, false, true, 5, true, 0, 0, 0},
        {Qt::Key_Plus, false, false, true, 50, false, 0, 0, -1}, // the main keyboard's plus
        {Qt::Key_Plus, true, false, false, 50, false, 0, 0, -1}, // transparency off
        {Qt::Key_A, false, false, true, 50, false, 0, 0, -1},
    };
    for (const TCase& C : Cases) {
        const TGraphKeyAction A =
            GraphKeyAction(C.Key, C.Keypad, C.LeftToRight, C.Transparent, C.Percent);
        SCOPED_TRACE(testing::Message() << "key " << C.Key << " ltr " << C.LeftToRight);
        EXPECT_EQ(A.Handled, C.Handled);
        EXPECT_EQ(A.Backward, C.Backward);
        EXPECT_EQ(A.Forward, C.Forward);
        EXPECT_EQ(A.ChangesTransparency, C.NewPercent >= 0);
        // TransparentValue has a meaning only when ChangesTransparency is set, so it is left
        // unread otherwise.
        if (C.NewPercent >= 0) {
            EXPECT_EQ(A.TransparentValue, C.NewPercent);
        }
    }
    // 50 * 255 / 100 is 127.5 and the fraction is dropped. The form tests below rely on the same
    // 127.
    EXPECT_EQ(OpacityFromPercent(50), 127);
    EXPECT_EQ(OpacityFromPercent(100), 255);
    EXPECT_EQ(OpacityFromPercent(0), 0);
}

// Collects the alpha after each step until the fader goes idle. Alpha spans 0 to 255 and a step
// moves by at least one, so 300 steps are more than a working fader can need; the cap ends the
// loop if it never arrives.
std::vector<int> RunFade(int From, int To)
{
    TAlphaFader Fader;
    Fader.Start(From, To);
    std::vector<int> Steps;
    while (Fader.Active() && Steps.size() < 300)
        Steps.push_back(Fader.Step());
    return Steps;
}

TEST(GraphWindowRules, FadeReachesTheTargetInFiveStepsOfAFifth)
{
    // 50 % transparency, pointer over the window: 127 to a tenth of it.
    EXPECT_EQ(FadeTargetAlpha(127, true), 13);
    EXPECT_EQ(FadeTargetAlpha(127, false), 127);
    // The distance is 114 and a fifth of it is 22.8, taken as 23. Four steps lead to 35, and a
    // fifth full one would give 12, so it is shortened to land on 13.
    EXPECT_EQ(RunFade(127, 13), (std::vector<int>{104, 81, 58, 35, 13}));
    // Back again: the last step stops on the target instead of passing it.
    EXPECT_EQ(RunFade(13, 127), (std::vector<int>{36, 59, 82, 105, 127}));
    // A distance below five still moves one per step.
    EXPECT_EQ(RunFade(3, 0), (std::vector<int>{2, 1, 0}));
    // With start and target equal the fader is never active, so a caller gets no step at all, not
    // one that repeats the value.
    EXPECT_TRUE(RunFade(40, 40).empty());
}

// ---------------------------------------------------------------------------
// Panels

TEST(GraphPanels, InfoPanelWidthFollowsTheWidestLineWithSlack)
{
    // The needed width is the widest line plus 16. The panel keeps its current width while the two
    // differ by at most 10, so that small changes in the text don't make it jitter: at 100, a line
    // of 94 needs 110 and changes nothing, 95 needs 111 and is taken.
    struct TCase
    {
        int Current, Widest, Expected;
    } Cases[] = {
        {100, 120, 136}, {136, 116, 136}, // needed 132: within 10 of 136
        {136, 100, 116},                  // needed 116: narrower by 20
        {100, 74, 100},  {100, 73, 89},   // the slack's lower bound
        {100, 94, 100},  {100, 95, 111},  // and its upper bound
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(FittedInfoPanelWidth(C.Current, C.Widest), C.Expected)
            << C.Current << " " << C.Widest;

    // Through the panel, each line measured on its own.
    TInfoPanel Panel;
    Panel.SetTextWidthMeasure([](const QString& Line) { return Line.toInt(); });
    Panel.SetPanelWidth(100);
    Panel.SetText(QStringLiteral("40\n120\n7"));
    EXPECT_EQ(Panel.PanelWidth(), 136);
    EXPECT_EQ(Panel.maximumWidth(), 136);
    // The widest line is now 116, which needs 132. That is 4 less than the present 136, so the
    // width stays though the text is replaced.
    Panel.SetText(QStringLiteral("116\r\n3"));
    EXPECT_EQ(Panel.PanelWidth(), 136);
    EXPECT_EQ(Panel.Text(), QStringLiteral("116\r\n3"));
}

// SetPosition returns whether the level changed, so false covers both a repeated value and a
// refused one. A refused value is dropped, not clamped to the nearest end; the bar panel's
// behaviour further down depends on this.
TEST(GraphPanels, LevelBarIgnoresPositionsOutsideItsRange)
{
    TALProgressBar Bar;
    Bar.SetMax(1000);
    EXPECT_TRUE(Bar.SetPosition(400));
    EXPECT_FALSE(Bar.SetPosition(400));  // unchanged
    EXPECT_FALSE(Bar.SetPosition(1500)); // above the maximum: stays
    EXPECT_EQ(Bar.Position(), 400u);
    EXPECT_TRUE(Bar.SetPosition(1000));
    Bar.SetMin(200);
    EXPECT_FALSE(Bar.SetPosition(100));
    EXPECT_EQ(Bar.Position(), 1000u);

    // The arguments are position, minimum, maximum and pixel height. The share is counted from the
    // minimum: (300 - 200) / (400 - 200) of 30 pixels is 15. An empty range must give 0 without
    // dividing, and a position beyond the maximum fills the bar but no more.
    EXPECT_EQ(TALProgressBar::FilledHeight(500, 0, 1000, 100), 50);
    EXPECT_EQ(TALProgressBar::FilledHeight(0, 0, 1000, 100), 0);
    EXPECT_EQ(TALProgressBar::FilledHeight(5, 0, 0, 100), 0); // no range
    EXPECT_EQ(TALProgressBar::FilledHeight(300, 200, 400, 30), 15);
    EXPECT_EQ(TALProgressBar::FilledHeight(900, 0, 100, 30), 30); // maximum lowered since
}

// A mover whose timer is off and whose reported values are recorded in order. The handler holds a
// pointer to this fixture, so the fixture must stay where it was built and not be copied.
struct TMoverFixture
{
    TProgressBarMover Mover;
    std::vector<std::uint64_t> Shown;

    TMoverFixture()
    {
        Mover.Stop(); // the test steps it
        Mover.OnUpdateSampleValue = [this](TProgressBarMover*, std::uint64_t V) {
            Shown.push_back(V);
        };
    }
    void Steps(int N)
    {
        for (int I = 0; I < N; ++I)
            Mover.Step();
    }
};

// A step reports the old value plus some fifths of the way to the new one, and the counter says
// how many. At the target a step reports nothing and leaves the counter alone, which is why eight
// steps give five values here.
TEST(GraphPanels, MoverWalksInFifthsAndKeepsItsCounter)
{
    {
        TMoverFixture F;
        F.Mover.SetSampleCount(5);
        F.Mover.SetSampleValue(1000);
        F.Steps(8);
        EXPECT_EQ(F.Shown, (std::vector<std::uint64_t>{200, 400, 600, 800, 1000}));
    }
    {
        // The counter is not reset by a new value: the first step may be any
        // fifth.
        TMoverFixture F;
        // With the counter at 2 the next step is the third fifth, hence 600 first. It has come
        // round after 1000 is reached, so the walk down to 500 starts with its first fifth, 900.
        F.Mover.SetSampleCount(2);
        F.Mover.SetSampleValue(1000);
        F.Steps(4);
        EXPECT_EQ(F.Shown, (std::vector<std::uint64_t>{600, 800, 1000}));
        F.Shown.clear();
        F.Mover.SetSampleValue(500); // downwards from 1000
        F.Steps(5);
        EXPECT_EQ(F.Shown, (std::vector<std::uint64_t>{900, 800, 700, 600, 500}));
    }
    {
        // A new value in the middle of a walk starts from the old target.
        TMoverFixture F;
        F.Mover.SetSampleValue(1000);
        F.Steps(2); // 200, 400
        F.Mover.SetSampleValue(2000);
        F.Steps(1);
        // The counter stood at 2, so this is the third fifth of the way from 1000 to 2000: 1000 +
        // 3 * 200 = 1600. The 400 last shown plays no part, and the bar jumps.
        EXPECT_EQ(F.Shown.back(), 1600u);
    }
    {
        // The timer runs only while the bar has a way to go.
        TMoverFixture F;
        // Being started and having a running timer are two things: Start with nothing to do leaves
        // the timer off, and a later value sets it going. After Stop a new value no longer does.
        F.Mover.Start();
        EXPECT_FALSE(F.Mover.IsTimerActive());
        F.Mover.SetSampleValue(1000);
        EXPECT_TRUE(F.Mover.IsTimerActive());
        F.Steps(5);
        EXPECT_FALSE(F.Mover.IsTimerActive());
        F.Mover.Stop();
        F.Mover.SetSampleValue(10);
        EXPECT_FALSE(F.Mover.IsTimerActive());
    }
    {
        TMoverFixture F;
        F.Mover.OnUpdateSampleValue = nullptr;
        F.Mover.SetSampleValue(1000);
        F.Steps(3);
        EXPECT_EQ(F.Mover.SampleCount(), 0); // no handler: no step at all
    }
}

TEST(GraphPanels, BarAboveTheFixedScaleStaysAtItsLastLevel)
{
    TBarPanel Panel;
    Panel.resize(30, 100);
    Panel.CreateBars();
    // The panel has to be visible for its movers to take new values; the hidden case is checked at
    // the end of this test. The movers are stopped afterwards so that no timer adds steps between
    // the counted ones.
    Panel.show();
    Panel.DLMover().Stop();
    Panel.ULMover().Stop();
    ASSERT_NE(Panel.DLBar(), nullptr);
    EXPECT_EQ(Panel.DLBar()->width(), 13);
    // Two bars of 13 pixels in a panel of 30: the second begins at 17 and ends flush with the
    // right side, which leaves 4 between them.
    EXPECT_EQ(Panel.ULBar()->x(), 17);

    Panel.SetMaxValueIn(1000);
    Panel.SetDLValue(500);
    for (int I = 0; I < 5; ++I)
        Panel.DLMover().Step();
    EXPECT_EQ(Panel.DLBar()->Position(), 500u);
    // From 500 the mover reports 700, 900, 1100, 1300 and 1500. The bar refuses the last three as
    // above its maximum of 1000, so it stays at 900 and does not rise to full.
    Panel.SetDLValue(1500);
    for (int I = 0; I < 5; ++I)
        Panel.DLMover().Step();
    EXPECT_EQ(Panel.DLBar()->Position(), 900u);
    EXPECT_EQ(Panel.ULBar()->Position(), 0u);

    // Hidden, the bars keep their level and the movers rest.
    Panel.hide();
    EXPECT_FALSE(Panel.DLMover().IsStarted());
    Panel.SetDLValue(100);
    for (int I = 0; I < 5; ++I)
        Panel.DLMover().Step();
    EXPECT_EQ(Panel.DLBar()->Position(), 900u);

    // Clearing takes effect at once, without steps and even while hidden, and resets the mover's
    // target too. Otherwise the next value would be approached from the old one.
    Panel.Clear();
    EXPECT_EQ(Panel.DLBar()->Position(), 0u);
    EXPECT_EQ(Panel.DLMover().SampleValue(), 0);
}

// ---------------------------------------------------------------------------
// The window

class GraphForm : public testing::Test
{
protected:
    TOptionsGuard Options;
    // Showing and closing a form write the global GraphShown. It is copied before the test body
    // runs and put back afterwards, so one test's window does not leak into the next.
    bool SavedShown = GraphShown;
    ~GraphForm() override { GraphShown = SavedShown; }
};

void PressKey(QWidget& W, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
{
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack and the effect can be checked on the next line, without focus or an event loop.
    QKeyEvent Event(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(&W, &Event);
}

TEST_F(GraphForm, KeypadPlusRaisesOpacityUpToFull)
{
    OptionValues.EnableTransparent = true;
    OptionValues.TransparentValue = 50;
    TGraphForm Form;
    EXPECT_TRUE(Form.ApplyOptions().isEmpty());
    EXPECT_EQ(Form.AlphaValue(), 127);
    EXPECT_NEAR(Form.windowOpacity(), 127 / 255.0, 0.01);
    // Six steps from 50 would make 110; the last one has to stop at 100.
    for (int I = 0; I < 6; ++I)
        PressKey(Form, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(OptionValues.TransparentValue, 100);
    EXPECT_EQ(Form.AlphaValue(), 255);

    PressKey(Form, Qt::Key_Minus, Qt::KeypadModifier);
    // 90 * 255 / 100 is 229.5, cut to 229.
    EXPECT_EQ(Form.AlphaValue(), 229); // 90 %

    OptionValues.EnableTransparent = false;
    Form.ApplyOptions();
    PressKey(Form, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(OptionValues.TransparentValue, 90); // transparency off: no change
    EXPECT_EQ(Form.CurrentAlpha(), 255);
}

TEST_F(GraphForm, ArrowKeysScrollTheGraphHistory)
{
    TGraphForm Form;
    Form.ApplyOptions();
    // 200 samples are well beyond the 70 scrolled below, so the offset is not held back by a short
    // history.
    for (int I = 0; I < 200; ++I)
        Form.Step(1000, 500, 0, 0);
    PressKey(Form, Qt::Key_PageUp);
    PressKey(Form, Qt::Key_Left);
    EXPECT_EQ(Form.Graph().HistoryOffset(), 70);
    PressKey(Form, Qt::Key_Right);
    EXPECT_EQ(Form.Graph().HistoryOffset(), 60);
}

TEST_F(GraphForm, CloseHidesSavesAndReports)
{
    OptionValues.GraphLeft = 40;
    OptionValues.GraphTop = 50;
    auto* Form = new TGraphForm;
    // The pointer turns null if closing destroys the form. The assertion on it below therefore
    // also guards the reads that follow, and the explicit delete at the end.
    QPointer<TGraphForm> Alive(Form);
    int ClosedCount = 0, ShownCount = 0;
    QObject::connect(Form, &TGraphForm::Closed, [&] { ++ClosedCount; });
    QObject::connect(Form, &TGraphForm::Shown, [&] { ++ShownCount; });
    Form->show();
    EXPECT_TRUE(GraphShown);
    EXPECT_EQ(ShownCount, 1);
    Form->move(120, 80);
    // Wiped after the move, so that the 120 expected below must have been written later, on
    // closing.
    OptionValues.GraphLeft = 0;

    EXPECT_TRUE(Form->close());
    QApplication::processEvents();
    ASSERT_FALSE(Alive.isNull());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(GraphShown);
    EXPECT_EQ(ClosedCount, 1);
    EXPECT_EQ(OptionValues.GraphLeft, 120);
    EXPECT_EQ(OptionValues.GraphTop, 80);
    delete Form;
}

TEST_F(GraphForm, ClickThroughNeedsTransparencyAndKeepsTheWindowShown)
{
    OptionValues.EnableClickThrough = true;
    OptionValues.EnableTransparent = false;
    TGraphForm Form;
    Form.show();
    Form.ApplyOptions();
    // Click-through asked for without transparency is not granted, though the option stays set.
    EXPECT_FALSE(Form.EnableClickThrough());
    EXPECT_FALSE(Form.windowFlags().testFlag(Qt::WindowTransparentForInput));

    OptionValues.EnableTransparent = true;
    Form.ApplyOptions();
    EXPECT_TRUE(Form.EnableClickThrough());
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Qt hides a window when its flags are changed, so the form has to show itself again after
    // each switch. Both directions are checked.
    EXPECT_TRUE(Form.isVisible());

    Form.SetEnableClickThrough(false);
    EXPECT_FALSE(Form.windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(Form.isVisible());
}

TEST_F(GraphForm, OptionsShapeTheWindow)
{
    OptionValues.StayOnTop = false;
    OptionValues.FramelessWindowGraph = true;
    OptionValues.GraphSummaryEnabled = true;
    OptionValues.AnimatedBars = true;
    OptionValues.FixedScale = true;
    OptionValues.FixedScaleValue = 2;
    OptionValues.FixedScaleUnit = 1; // KB/s
    OptionValues.EnableMinuteTicks = true;
    OptionValues.LineType = ltPolyLine;
    OptionValues.LineStep = 3;
    TGraphForm Form;
    Form.resize(400, 120);
    // Shown before the options are applied: a child panel counts as visible only while its window
    // is, and the visibility checks below need that.
    Form.show();
    EXPECT_TRUE(Form.ApplyOptions().isEmpty());
    EXPECT_FALSE(Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(Form.ShowInfo());
    EXPECT_TRUE(Form.InfoPanel().isVisible());
    EXPECT_TRUE(Form.BarPanel().isVisible());
    // 2 KB/s is 2 * 1024 bytes. The tick period on the next line is in pixels: 60 samples for a
    // minute at a line step of 3 give 180.
    EXPECT_EQ(Form.Graph().MaxValue(), 2048u);
    EXPECT_EQ(Form.Graph().VertTickPeriod(), 180);
    // Summary on the left, bars on the right, the graph between.
    EXPECT_EQ(Form.InfoPanel().x(), 0);
    EXPECT_EQ(Form.Graph().x(), Form.InfoPanel().width());
    // QRect::right() is the last column inside the rectangle, hence the width less one.
    EXPECT_EQ(Form.BarPanel().geometry().right(), Form.width() - 1);
    EXPECT_EQ(Form.BarPanel().width(), 30);
}

TEST_F(GraphForm, UnreadablePictureIsReportedAndLeftOut)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Path = Dir.filePath(QStringLiteral("back.png"));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write("not a picture");
    File.close();
    OptionValues.EnableBackImage = true;
    OptionValues.BackImageFile = Path;
    TGraphForm Form;
    const QString Error = Form.ApplyOptions();
    // Just the start of the message is compared, since the reason after the colon depends on the
    // image reader.
    EXPECT_TRUE(
        Error.startsWith(QStringLiteral("The image '") + Path + QStringLiteral("' is invalid: ")))
        << Error.toStdString();
    EXPECT_TRUE(Form.Graph().BackImage().isNull());

    QImage Picture(8, 8, QImage::Format_RGB32);
    Picture.fill(Qt::red);
    // The good picture goes to the same path, so applying unchanged options must read the file
    // again and not remember the earlier failure.
    ASSERT_TRUE(Picture.save(Path, "PNG"));
    EXPECT_TRUE(Form.ApplyOptions().isEmpty());
    EXPECT_FALSE(Form.Graph().BackImage().isNull());
}

TEST_F(GraphForm, DraggedByAnyPointAndSnapped)
{
    const QScreen* Screen = QGuiApplication::primaryScreen();
    ASSERT_NE(Screen, nullptr);
    const QRect Area = Screen->availableGeometry();
    OptionValues.FramelessWindowGraph = true;
    OptionValues.GraphLeft = Area.left() + 100;
    OptionValues.GraphTop = Area.top() + 100;
    TGraphForm Form;
    Form.ApplyOptions();
    Form.show();
    // Every position expected below is counted from this one, so there is no point in going on if
    // the window was placed elsewhere.
    ASSERT_EQ(Form.pos(), QPoint(Area.left() + 100, Area.top() + 100));

    QPoint Menu;
    QObject::connect(&Form, &TGraphForm::MenuRequested, [&](QPoint P) { Menu = P; });
    // The events go to the graph, a child that covers the form, and the form is what must move.
    // The local point is worked out anew for each event because the window shifts under a fixed
    // global point.
    const auto Send = [&](QEvent::Type Type, QPoint Global, Qt::MouseButton Button,
                          Qt::MouseButtons Buttons) {
        const QPoint Local = Form.Graph().mapFromGlobal(Global);
        QMouseEvent Event(Type, Local, Global, Button, Buttons, Qt::NoModifier);
        QApplication::sendEvent(&Form.Graph(), &Event);
    };
    const QPoint Grab = Form.pos() + QPoint(50, 40);
    Send(QEvent::MouseButtonPress, Grab, Qt::LeftButton, Qt::LeftButton);
    // As in Qt's own events, a move names no button and carries the held ones separately; a
    // release no longer lists the released button.
    Send(QEvent::MouseMove, Grab + QPoint(40, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Form.pos(), QPoint(Area.left() + 140, Area.top() + 130));
    // Within 10 pixels of the work area's left edge: onto it.
    Send(QEvent::MouseMove, Grab + QPoint(-94, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Form.pos(), QPoint(Area.left(), Area.top() + 130));
    Send(QEvent::MouseButtonRelease, Grab, Qt::LeftButton, Qt::NoButton);

    Form.SetScreenSnap(false);
    const QPoint Grab2 = Form.pos() + QPoint(20, 20);
    Send(QEvent::MouseButtonPress, Grab2, Qt::LeftButton, Qt::LeftButton);
    // 5 pixels from the edge would snap back to it if snapping were still on.
    Send(QEvent::MouseMove, Grab2 + QPoint(5, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(Form.pos(), QPoint(Area.left() + 5, Area.top() + 130));
    Send(QEvent::MouseButtonRelease, Grab2, Qt::LeftButton, Qt::NoButton);

    Send(QEvent::MouseButtonPress, QPoint(77, 66), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(Menu, QPoint(77, 66));
}

TEST_F(GraphForm, RepositionAndReset)
{
    const QRect Screen = QGuiApplication::primaryScreen()->geometry();
    OptionValues.GraphLeft = Screen.left() + Screen.width() + 500;
    OptionValues.GraphTop = Screen.top() + 10;
    OptionValues.GraphWidth = 300;
    OptionValues.GraphHeight = 100;
    {
        // Seen on a screen of this desktop, however little of it: kept.
        OptionValues.GraphLeft = Screen.left() + Screen.width() - 40;
        TGraphForm Kept;
        EXPECT_EQ(Kept.pos(), QPoint(Screen.left() + Screen.width() - 40, Screen.top() + 10));
        OptionValues.GraphLeft = Screen.left() + Screen.width() + 500;
    }
    TGraphForm Form; // places itself on creation, against the screens there are
    // Half of 300 and half of 100 are taken off the screen's middle. The corrected place is also
    // written back to the options, so the next start finds a usable one.
    EXPECT_EQ(Form.pos(), QPoint(Screen.left() + Screen.width() / 2 - 150,
                                 Screen.top() + Screen.height() / 2 - 50));
    EXPECT_EQ(Form.size(), QSize(300, 100));
    EXPECT_EQ(OptionValues.GraphLeft, Form.pos().x());

    // Reset also shows the form and returns it to its standard 290 x 114, whose halves are 145 and
    // 57. The new size is stored as well as applied.
    Form.ResetPosition();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_EQ(Form.size(), QSize(290, 114));
    EXPECT_EQ(Form.pos(), QPoint(Screen.left() + Screen.width() / 2 - 145,
                                 Screen.top() + Screen.height() / 2 - 57));
    EXPECT_EQ(OptionValues.GraphWidth, 290);
}

// Runs the event loop until Done holds or a generous bound passes; the bound
// only keeps a broken build from hanging.
template <typename F> bool WaitFor(F Done)
{
    QElapsedTimer Clock;
    Clock.start();
    while (!Done() && Clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more after the loop, so a condition met in the last round still counts. Done may
    // run many times and should have no side effects.
    return Done();
}

TEST_F(GraphForm, ClickThroughWindowFadesUnderThePointer)
{
    OptionValues.EnableTransparent = true;
    OptionValues.EnableClickThrough = true;
    OptionValues.TransparentValue = 50;
    OptionValues.FramelessWindowGraph = true;
    TGraphForm Form;
    Form.ApplyOptions();
    Form.show();
    QCursor::setPos(Form.frameGeometry().center());
    if (QCursor::pos() != Form.frameGeometry().center())
        GTEST_SKIP() << "this platform cannot place the pointer";

    // A window transparent for input gets no enter or leave events, so the form must find the
    // pointer by itself. The fade takes several timed steps, hence the wait; 13 and 127 are the
    // two fade targets for 50 percent.
    EXPECT_TRUE(WaitFor([&] { return Form.CurrentAlpha() == 13; }));
    QCursor::setPos(Form.frameGeometry().bottomRight() + QPoint(50, 50));
    EXPECT_TRUE(WaitFor([&] { return Form.CurrentAlpha() == 127; }));
}

TEST_F(GraphForm, AutoShowHidesOnlyWhatItShowed)
{
    TGraphForm Form;
    Form.show();
    Form.HideAuto(); // shown by the person: stays
    EXPECT_TRUE(Form.isVisible());
    Form.hide();
    // ShowAuto marks the window as shown by the program, and HideAuto acts on that mark alone.
    Form.ShowAuto();
    EXPECT_TRUE(Form.isVisible());
    EXPECT_TRUE(Form.AutoShow());
    Form.HideAuto();
    EXPECT_FALSE(Form.isVisible());
}

TEST_F(GraphForm, ClearGraphEmptiesGraphAndBars)
{
    OptionValues.AnimatedBars = true;
    TGraphForm Form;
    Form.ApplyOptions();
    Form.show();
    Form.BarPanel().DLMover().Stop();
    Form.Step(800, 300, 1000, 1000);
    // Five steps of a fifth bring the bar to 800. The graph takes the same sample at once, with
    // index 0 as the newest.
    for (int I = 0; I < 5; ++I)
        Form.BarPanel().DLMover().Step();
    EXPECT_EQ(Form.BarPanel().DLBar()->Position(), 800u);
    EXPECT_EQ(Form.Graph().Model().ValueIn(0), 800u);
    Form.ClearGraph();
    EXPECT_EQ(Form.BarPanel().DLBar()->Position(), 0u);
    // Reading index 0 of an empty history gives 0, so the count is checked too: it tells a cleared
    // graph from one holding a zero sample.
    EXPECT_EQ(Form.Graph().Model().ValueIn(0), 0u);
    EXPECT_EQ(Form.Graph().Model().ValueCount(), 0);
}

} // namespace
