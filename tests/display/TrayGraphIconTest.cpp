/*
 * Follows the tray icon from rates and settings to pixels. A maximum comes from the fixed scale or
 * from the peak in a TCalcMean, the rates are drawn against it as two meters or as a small graph,
 * and TTrayIconPainter holds back a picture that equals the one before. Tests that change the
 * global OptionValues hold a TOptionsGuard while they do.
 */
#include "display/TrayGraphIcon.h"

#include "core/Conversion.h"
#include "display/Histogram.h"
#include "measure/CalcMean.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

// LitRows tells the parts of an icon apart by exact colour, so these four must stay different.
const QColor Back(220, 220, 220), Frame(192, 192, 192), In(85, 107, 47), Out(139, 0, 0);

// Lit segments of a meter: the rows of Colour in one of its columns, divided
// by the segment height.
int LitRows(const QImage& Image, int X, const QColor& Colour)
{
    int Rows = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        Rows += Image.pixelColor(X, Y) == Colour ? 1 : 0;
    return Rows;
}

QImage Bars(int Type, std::uint64_t ValueIn, std::uint64_t MaxIn, std::uint64_t ValueOut = 0,
            std::uint64_t MaxOut = 0)
{
    // Bars pairs each rate with its maximum, while RenderTrayBars wants both rates first and then
    // both maxima. All four have one type here, so a mix-up would still compile.
    return RenderTrayBars(QSize(16, 16), Type, ValueIn, ValueOut, MaxIn, MaxOut, Back, Frame, In,
                          Out);
}

TEST(TrayGraphIconTest, MetersLightTheirShareOfTheMaximum)
{
    // A 16-pixel icon: frame, 2 pixels of margin, 12 rows for the meters.
    EXPECT_EQ(TrayBarSegments(12, gitThinBars), 6);
    // With its gap a thin segment takes 2 rows and a thick one 3: 12 / 2 = 6 and 12 / 3 = 4.
    EXPECT_EQ(TrayBarSegments(12, gitThickBars), 4);
    struct TCase
    {
        int Type;
        std::uint64_t Value, Max;
        int Lit;
    };
    // The share is rounded to whole segments: of six, 8 % is 0.48 and lights none, 9 % is 0.54 and
    // lights one. A rate above its maximum stops at full, and a maximum of 0 lights nothing
    // instead of dividing by it.
    const TCase Cases[] = {
        {gitThinBars, 50, 100, 3},  {gitThinBars, 100, 0, 0},    {gitThinBars, 0, 100, 0},
        {gitThinBars, 250, 100, 6}, {gitThinBars, 8, 100, 0},    {gitThinBars, 9, 100, 1},
        {gitThickBars, 50, 100, 2}, {gitThickBars, 100, 100, 4},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Type << " " << Case.Value << "/" << Case.Max);
        // LitRows returns pixel rows, so segments are multiplied by their height, 1 for thin and 2
        // for thick.
        const int Rows = Case.Type == gitThinBars ? 1 : 2;
        const QImage Image = Bars(Case.Type, Case.Value, Case.Max, Case.Value, Case.Max);
        ASSERT_EQ(Image.size(), QSize(16, 16));
        // Download: 5 columns from the inner left edge; upload: 6 to the inner right.
        for (int X = 2; X < 7; ++X)
            EXPECT_EQ(LitRows(Image, X, In), Case.Lit * Rows) << X;
        EXPECT_EQ(LitRows(Image, 7, In), 0);
        for (int X = 8; X < 14; ++X)
            EXPECT_EQ(LitRows(Image, X, Out), Case.Lit * Rows) << X;
        EXPECT_EQ(LitRows(Image, 14, Out), 0);
    }
    // Segments grow from the bottom with a gap of one row.
    const QImage Half = Bars(gitThinBars, 50, 100);
    for (int Y : {13, 11, 9})
        EXPECT_EQ(Half.pixelColor(3, Y), In) << Y;
    // Row 14 is margin, 12, 10 and 8 are gaps, and 7 would hold the fourth segment.
    for (int Y : {14, 12, 10, 8, 7})
        EXPECT_EQ(Half.pixelColor(3, Y), Back) << Y;
}

TEST(TrayGraphIconTest, BarsHaveAFrameAndClippedCorners)
{
    const QImage Image = Bars(gitThickBars, 1, 1, 1, 1);
    for (const QPoint Corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
        EXPECT_EQ(qAlpha(Image.pixel(Corner)), 0) << Corner.x() << "," << Corner.y();
    for (const QPoint Edge : {QPoint(1, 0), QPoint(0, 1), QPoint(14, 15), QPoint(15, 7)})
        EXPECT_EQ(Image.pixelColor(Edge), Frame) << Edge.x() << "," << Edge.y();
    EXPECT_EQ(Image.pixelColor(1, 1), Back);
}

TEST(TrayGraphIconTest, HistogramIsTheTrayGraphOpaque)
{
    TOptionsGuard Guard;
    for (bool Frameless : {false, true}) {
        OptionValues.FramelessTrayGraph = Frameless;
        THistogram Graph;
        Graph.SetBackColor(Back);
        Graph.SetFrameColor(Frame);
        Graph.SetColorIn(In);
        // The overlap of both rates gets the download colour too, so a bar counts for AnyBar
        // whichever of the two paints it.
        Graph.SetColorBoth(In);
        ConfigureTrayGraph(Graph, QSize(16, 16));
        EXPECT_FALSE(Graph.isVisible());
        for (int I = 0; I < 20; ++I)
            Graph.Step(1000, 10);
        const QImage Image = RenderTrayHistogram(Graph);
        ASSERT_EQ(Image.size(), QSize(16, 16));
        bool AllOpaque = true, AnyBar = false;
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 16; ++X) {
                AllOpaque = AllOpaque && qAlpha(Image.pixel(X, Y)) == 255;
                AnyBar = AnyBar || Image.pixelColor(X, Y) == In;
            }
        EXPECT_TRUE(AllOpaque);
        EXPECT_TRUE(AnyBar);
        EXPECT_EQ(Image.pixelColor(0, 15) == Frame, !Frameless);
    }
}

TEST(TrayGraphIconTest, FixedScaleIn64Bits)
{
    TOptionsGuard Guard;
    struct TCase
    {
        int Value, Unit;
        TMeasurementUnit GraphUnit;
        std::uint64_t Graph, Bytes;
    };
    // Units 0 to 2 are bytes in steps of 1024, 3 to 5 bits in steps of 1000. Bits turned into
    // bytes are divided by 8 and cut off: 100 / 8 = 12. The largest result here stays below 2 to
    // the power 54.
    const TCase Cases[] = {
        {100, 0, muBytes, 100, 100},
        {100, 1, muBytes, 102400, 102400},
        {100, 2, muBytes, 104857600, 104857600},
        {100, 3, muBytes, 12, 12},
        {100, 4, muBytes, 12500, 12500},
        {100, 5, muBytes, 12500000, 12500000},
        {100, 0, muBits, 800, 100},
        {100, 4, muBits, 100000, 12500},
        // 600 MB/s is 5,033,164,800 bit/s: past 32 bits.
        {600, 2, muBits, 5033164800ull, 629145600},
        {5000, 5, muBits, 5000000000ull, 625000000},
        {2147483647, 2, muBits, 2147483647ull * 1048576 * 8, 2147483647ull * 1048576},
        {-5, 2, muBytes, 0, 0}, // a negative value from an edited file: none
        {7, 9, muBytes, 7, 7},  // an unknown unit reads as bytes
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Value << " unit " << Case.Unit);
        OptionValues.FixedScaleValue = Case.Value;
        OptionValues.FixedScaleUnit = Case.Unit;
        OptionValues.Unit = Case.GraphUnit;
        EXPECT_EQ(GetFixedScaleValue(), Case.Graph);
        EXPECT_EQ(GetFixedScaleValueInBytes(), Case.Bytes);
    }
}

TEST(TrayGraphIconTest, EffectiveMaximumIsFixedScaleOrPeak)
{
    TOptionsGuard Guard;
    TCalcMean Average(5);
    for (std::uint64_t Rate : {10u, 300u, 20u})
        Average.Add(Rate);
    OptionValues.FixedScale = false;
    // The peak counts, not the mean, which would be 110; with no samples it is 0.
    EXPECT_EQ(ComputeEffectiveMaxRate(true, Average), 300u);
    EXPECT_EQ(ComputeEffectiveMaxRate(false, TCalcMean(5)), 0u);
    OptionValues.FixedScale = true;
    OptionValues.FixedScaleValue = 2;
    OptionValues.FixedScaleUnit = 1;
    EXPECT_EQ(ComputeEffectiveMaxRate(false, Average), 2048u);

    // The icon from the settings: the meters against that maximum.
    OptionValues.GraphIconType = gitThinBars;
    OptionValues.ColorDataIn = RefFromColor(In);
    THistogram Tray;
    const QImage Icon = RenderTrayIcon(Tray, QSize(16, 16), 1024, 0, Average, Average);
    // The fixed 2048 makes 1024 half of six segments. Against the peak of 300 the meter would be
    // full.
    EXPECT_EQ(LitRows(Icon, 3, In), 3);
}

TEST(TrayGraphIconTest, PainterReportsOnlyChangedPictures)
{
    TTrayIconPainter Painter;
    const QImage First = Bars(gitThinBars, 50, 100);
    EXPECT_TRUE(Painter.Update(First).has_value());
    EXPECT_FALSE(Painter.Update(Bars(gitThinBars, 50, 100)).has_value()); // same pixels
    // Pictures are compared, not rates: 51 % of six segments is 3.06, still three.
    EXPECT_FALSE(Painter.Update(Bars(gitThinBars, 51, 100)).has_value()); // still 3 lit
    const std::optional<QImage> Changed = Painter.Update(Bars(gitThinBars, 100, 100));
    ASSERT_TRUE(Changed.has_value());
    EXPECT_EQ(LitRows(*Changed, 3, In), 6);
    // Reset forgets the last picture, so an identical one is reported again.
    Painter.Reset();
    EXPECT_TRUE(Painter.Update(Bars(gitThinBars, 100, 100)).has_value());
}

} // namespace
