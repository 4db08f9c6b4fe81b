/*
 * Checks the arithmetic behind the traffic graph without painting anything. Samples enter a model
 * through Load or Step, ComputeScale turns the image and label sizes into a plot area with a grid
 * step, and the grid and SeriesY calls map values to pixel rows within that scale. The scale is a
 * separate value handed back to those calls, so it can be kept while other samples are loaded.
 * Indices count back from the newest sample, although Load takes the oldest first.
 */
#include "display/HistogramModel.h"

#include "core/Exceptions.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An image of 300 x 81 with a 40-pixel label column and 10-pixel labels: the
// plot is 75 pixels high, room for five grid rows of 15.
constexpr int Width = 300, Height = 81, LabelColumn = 40, LabelHeight = 10;

TEST(HistogramModelTest, GridFallsOnWholeAxisValues)
{
    struct TCase
    {
        TMeasurementUnit Unit;
        std::vector<std::uint64_t> Rows;
        std::vector<const char*> Labels;
    };
    // Grid steps are round in axis units, but row values are samples. With bytes a K is 1024, so
    // axis value 3000 is sample 3072; with bits both are 3000.
    const TCase Cases[] = {
        {muBytes, {3072, 6144, 9216, 12288, 15360}, {"3.0 K", "6.0 K", "9.0 K", "12 K", "15 K"}},
        {muBits, {3000, 6000, 9000, 12000, 15000}, {"3.0 K", "6.0 K", "9.0 K", "12 K", "15 K"}},
    };
    for (const TCase& Case : Cases) {
        THistogramModel Model;
        Model.SetMeasurementUnit(Case.Unit);
        Model.MaxValue = 12345;
        const TGraphScale Scale = Model.ComputeScale(Width, Height, LabelHeight, LabelColumn);
        ASSERT_EQ(Scale.Height(), 75);
        // 12345 over five rows is 2469, rounded up to 3000. Five such steps reach 15000, and 15000
        // / 75 pixels gives the 200 per pixel below.
        EXPECT_EQ(Scale.GridStep, 3000u);
        ASSERT_EQ(Model.GridRowCount(Scale, LabelHeight), 5);
        EXPECT_DOUBLE_EQ(Scale.ValuePerPixel, 200.0);
        for (int Row = 1; Row <= 5; ++Row) {
            const std::uint64_t Value = Model.GridRowValue(Scale, Row, LabelHeight);
            EXPECT_EQ(Value, Case.Rows[Row - 1]);
            EXPECT_EQ(Model.FormatAxisValue(Value), QString::fromLatin1(Case.Labels[Row - 1]));
        }
        EXPECT_EQ(Model.GridRowY(Scale, 5, LabelHeight), Scale.Top);
        // One step of 3000 is 15 pixels at 200 per pixel, so row 1 lies 60 of the 75 pixels below
        // the top.
        EXPECT_EQ(Model.GridRowY(Scale, 1, LabelHeight), Scale.Top + 60);
    }
}

// An idle graph still shows a scale and its grid (of a first small range),
// its zero samples on the bottom row.
TEST(HistogramModelTest, EmptyHistoryShowsTheGridOfAFirstRange)
{
    THistogramModel Model;
    Model.SetMeasurementUnit(muBits);
    const TGraphScale Scale = Model.ComputeScale(Width, Height, LabelHeight, LabelColumn);
    const int Rows = Model.GridRowCount(Scale, LabelHeight);
    ASSERT_GT(Rows, 1);
    EXPECT_EQ(Model.FormatAxisValue(Model.GridRowValue(Scale, Rows, LabelHeight)),
              QStringLiteral("1.0 K"));
    // Bottom is one past the last row of the plot, so a height of 0 lands on Bottom - 1.
    EXPECT_EQ(Model.SeriesY(Scale, gsIn, 0), Scale.Bottom - 1);
}

// Maxima smaller than the row count: the step must not round down to 0.
TEST(HistogramModelTest, TinyMaximumGetsWholeSteps)
{
    struct TCase
    {
        std::uint64_t Max, Step, Rows;
    };
    // A maximum of 7 over five rows is 1.4, rounded up to a step of 2, and four rows then reach 8.
    // Smaller maxima get a step of 1 and only as many rows as they need.
    const TCase Cases[] = {{1, 1, 1}, {3, 1, 3}, {5, 1, 5}, {7, 2, 4}};
    for (const TCase& Case : Cases) {
        THistogramModel Model;
        Model.MaxValue = Case.Max;
        const TGraphScale Scale = Model.ComputeScale(Width, Height, LabelHeight, LabelColumn);
        EXPECT_EQ(Scale.GridStep, Case.Step) << Case.Max;
        ASSERT_EQ(Model.GridRowCount(Scale, LabelHeight), static_cast<int>(Case.Rows)) << Case.Max;
        for (int Row = 1; Row <= static_cast<int>(Case.Rows); ++Row)
            EXPECT_EQ(Model.GridRowValue(Scale, Row, LabelHeight), Row * Case.Step) << Case.Max;
        // The largest sample fills the plot at most.
        Model.Step(Case.Max, 0);
        // A sample of the full 75 pixels gives Bottom - 75 - 1, which is Top - 1, hence the extra
        // pixel allowed.
        EXPECT_GE(Model.SeriesY(Scale, gsIn, 0), Scale.Top - 1) << Case.Max;
    }
}

TEST(HistogramModelTest, AxisConversionAndLabels)
{
    THistogramModel Model;
    // Each factor of 1024 in a sample becomes 1000 on the axis: 3145728 is 3 * 1024 * 1024 and
    // maps to 3000000. Values below 1000 pass unchanged, and every pair must also convert back
    // exactly.
    const std::pair<std::uint64_t, std::uint64_t> Axis[] = {
        {0, 0}, {999, 999}, {3072, 3000}, {3145728, 3000000}, {1024, 1000}};
    for (const auto& [Sample, AxisValue] : Axis) {
        EXPECT_EQ(Model.SampleToAxis(Sample), AxisValue) << Sample;
        EXPECT_EQ(Model.AxisToSample(AxisValue), Sample) << AxisValue;
    }

    EXPECT_EQ(Model.FormatAxisValue(999), QStringLiteral("999"));
    EXPECT_EQ(Model.FormatAxisValue(1572864), QStringLiteral("1.5 M"));
    EXPECT_EQ(Model.FormatAxisValue(5368709120ull), QStringLiteral("5.0 G"));
    // The unit for plain values is empty until set, and then the number stands without a trailing
    // space.
    Model.BScale = QStringLiteral("B");
    EXPECT_EQ(Model.FormatAxisValue(999), QStringLiteral("999 B"));
    Model.RateFormat = rfMega;
    EXPECT_EQ(Model.FormatAxisValue(1048576), QStringLiteral("1.0 M"));
    Model.RateFormat = rfAuto;
    // A fixed number of decimals overrides the automatic choice, which drops them from labels such
    // as 12 K.
    Model.NumberOfDecimals = 2;
    EXPECT_EQ(Model.FormatAxisValue(30720), QStringLiteral("30.00 K"));
}

TEST(HistogramModelTest, HistoryNewestFirstAndUnits)
{
    THistogramModel Model;
    Model.Load({1, 2, 3}, {10, 20, 30}); // oldest first
    EXPECT_EQ(Model.ValueIn(0), 3u);
    EXPECT_EQ(Model.ValueOut(2), 10u);
    EXPECT_EQ(Model.ValueCount(), 3);
    Model.Step(4, 40);
    EXPECT_EQ(Model.ValueIn(0), 4u);
    EXPECT_EQ(Model.ValueIn(3), 1u);
    EXPECT_EQ(Model.ValueCount(), 4);
    // Both directions must have the same length, or an index would not mean the same moment in
    // each.
    EXPECT_THROW(Model.Load({1, 2}, {1}), EAssertionFailed);

    // A longer history keeps its newest HistorySize values: the last ones.
    std::vector<std::uint64_t> Long(THistogramModel::HistorySize + 10);
    for (size_t I = 0; I < Long.size(); ++I)
        Long[I] = I;
    Model.Load(Long, Long);
    EXPECT_EQ(Model.ValueIn(0), Long.back());
    // The values run from 0 upwards, so dropping the first ten leaves 10 in the oldest slot.
    EXPECT_EQ(Model.ValueOut(THistogramModel::MaxOffset), std::uint64_t{10});
    // The count covers all the samples loaded, including the ten no longer kept.
    EXPECT_EQ(Model.ValueCount(), static_cast<int>(Long.size()));

    Model.SetMeasurementUnit(muBits); // empties: the old samples are bytes
    EXPECT_EQ(Model.ValueCount(), 0);
    EXPECT_EQ(Model.ValueIn(0), 0u);
    // Step takes bytes even when the unit is bits and stores them times eight: 100 becomes 800.
    Model.Step(100, 10);
    EXPECT_EQ(Model.ValueIn(0), 800u);
    EXPECT_EQ(Model.ValueOut(0), 80u);
}

TEST(HistogramModelTest, ScrollingAndItsCaption)
{
    THistogramModel Model;
    Model.SetLineType(ltNumeric);
    // The numeric view has no history to scroll, so the call is refused and the offset stays 0.
    EXPECT_FALSE(Model.GoBackward(10));
    EXPECT_EQ(Model.HistoryOffset(), 0);
    Model.SetLineType(ltBars);
    // A distance beyond the history is cut to MaxOffset and still counts as a move.
    EXPECT_TRUE(Model.GoBackward(100000));
    EXPECT_EQ(Model.HistoryOffset(), THistogramModel::MaxOffset);
    EXPECT_TRUE(Model.GoForward(100000));
    EXPECT_EQ(Model.HistoryOffset(), 0);
    EXPECT_EQ(Model.HistoryOffsetCaption(), QString());
    const std::pair<int, const char*> Captions[] = {
        {59, "-59 s"}, {120, "-2 min"}, {125, "-2 min 5 s"}};
    for (const auto& [Offset, Caption] : Captions) {
        Model.SetHistoryOffset(Offset);
        EXPECT_EQ(Model.HistoryOffsetCaption(), QString::fromLatin1(Caption));
    }
    EXPECT_THROW(Model.SetLineStep(0), EAssertionFailed);
}

TEST(HistogramModelTest, MeansCountMissingSamplesAsZero)
{
    THistogramModel Model;
    Model.MaxMeanSamples = 5;
    Model.Step(1000, 100);
    Model.Step(2000, 400);
    std::uint64_t In = 0, Out = 0;
    Model.ComputeMeans(In, Out);
    // The divisor is MaxMeanSamples, not the two samples present: 3000 / 5 = 600 and 500 / 5 =
    // 100.
    EXPECT_EQ(In, 600u);
    EXPECT_EQ(Out, 100u);
    // With no samples to average, the mean is 0 instead of a division by zero.
    Model.MaxMeanSamples = 0;
    Model.ComputeMeans(In, Out);
    EXPECT_EQ(In, 0u);
    Model.MaxMeanSamples = 1;
    EXPECT_EQ(Model.AverageText(true), QStringLiteral("In: 2.0 K")); // 2000 / 1024
}

// Only what the view shows sets the scale: the window is as wide as the plot
// plus two steps.
TEST(HistogramModelTest, VisibleMaximumAndSmoothing)
{
    THistogramModel Model;
    std::vector<std::uint64_t> In(200, 10), Out(200, 0);
    In[200 - 1 - 62] = 500; // index 62: the last one in view
    In[200 - 1 - 63] = 900; // index 63: just out of view
    Model.Load(In, Out);
    // 100 less the label column of 40 leaves 60 pixels, and two more steps make index 62 the last
    // one counted. An offset of 1 then brings index 63 into view.
    EXPECT_EQ(Model.VisibleMaximum(100, 40), 500u);
    Model.SetHistoryOffset(1);
    EXPECT_EQ(Model.VisibleMaximum(100, 40), 900u);
    // A nonzero MaxValue replaces the measured maximum, even when larger samples are visible; 0
    // returns to measuring.
    Model.MaxValue = 42;
    EXPECT_EQ(Model.VisibleMaximum(100, 40), 42u);

    THistogramModel Smooth;
    Smooth.Smooth = true;
    Smooth.Load({300, 100}, {0, 0});
    Smooth.MaxValue = 1000;
    const TGraphScale Scale = Smooth.ComputeScale(Width, Height, LabelHeight, LabelColumn);
    // (100 + 300) / 2 = 200 of a 1000-high scale over 75 pixels.
    EXPECT_EQ(Smooth.SeriesY(Scale, gsIn, 0), Scale.Bottom - 15 - 1);

    // The oldest slot has no older neighbour: it is drawn as it stands and
    // does not wrap round to the newest sample.
    std::vector<std::uint64_t> Full(THistogramModel::HistorySize, 0);
    Full.front() = 800; // oldest: index MaxOffset
    Full.back() = 0;    // newest: what a read past the end would find
    Smooth.Load(Full, Full);
    // The scale from above still tops out at 1000, so an unsmoothed 800 is 60 of the 75 pixels;
    // averaged with the wrapped 0 it would be 30.
    EXPECT_EQ(Smooth.SeriesY(Scale, gsIn, THistogramModel::MaxOffset), Scale.Bottom - 60 - 1);
    EXPECT_EQ(Smooth.SeriesY(Scale, gsIn, THistogramModel::MaxOffset - 1),
              Scale.Bottom - 30 - 1); // (0 + 800) / 2
    Smooth.MaxValue = 0;
    // Scrolled fully back, the window extends past the oldest slot, so the search must stop there
    // and still find 800.
    Smooth.SetHistoryOffset(THistogramModel::MaxOffset);
    EXPECT_EQ(Smooth.VisibleMaximum(100, 40), 800u);
}

TEST(HistogramModelTest, LogarithmicHeights)
{
    THistogramModel Model;
    Model.Logarithmic = true;
    // Oldest first, so index 0 holds 0, index 1 holds 1 and index 2 holds 1000, whose logarithm
    // gives the three decades.
    Model.Load({1000, 1, 0}, {0, 0, 0});
    const TGraphScale Scale = Model.ComputeScale(Width, Height, LabelHeight, LabelColumn);
    EXPECT_EQ(Scale.Decades, 3);
    EXPECT_EQ(Scale.UsedHeight, 75);
    EXPECT_EQ(Model.SeriesY(Scale, gsIn, 0), Scale.Bottom - 1); // 0
    // The logarithm of 1 is 0, which would look like no traffic, so 1 is drawn 0.2 of a decade
    // high: 0.2 / 3 * 75 = 5 pixels.
    const int OneHeight = static_cast<int>(std::lround(0.2 / 3 * 75));
    EXPECT_EQ(Model.SeriesY(Scale, gsIn, 1), Scale.Bottom - OneHeight - 1);
    EXPECT_EQ(Model.SeriesY(Scale, gsBoth, 2), Scale.Bottom - 1); // the smaller: 0
}

TEST(HistogramModelTest, Brighten)
{
    // Each channel moves the given percentage of its way to 255: half of 255 is 127.5, rounded to
    // 0x80. Percentages above 100 stop at white.
    EXPECT_EQ(THistogramModel::Brighten(0x000000, 50), 0x808080u);
    EXPECT_EQ(THistogramModel::Brighten(0x0080FF, 100), 0xFFFFFFu);
    EXPECT_EQ(THistogramModel::Brighten(0x204060, 0), 0x204060u);
    EXPECT_EQ(THistogramModel::Brighten(0x000000, 200), 0xFFFFFFu);
}

} // namespace
