#include "display/UsageChart.h"

#include "core/Exceptions.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr std::uint64_t MaxU64 = std::numeric_limits<std::uint64_t>::max();

// A label column of a fixed width, whatever the text.
TTextWidthFunc FixedWidth(int Width)
{
    return [Width](const QString&) { return Width; };
}

// The chart of the report window's examples: 96 pixels per inch, a client
// area of Width x Height and a label column 30 pixels wide.
class UsageChartModelTest : public ::testing::Test
{
protected:
    void Size(int Width, int Height, int Dpi = 96)
    {
        Model.SetClientSize(Width, Height);
        Model.SetPixelsPerInch(Dpi);
    }

    void AddPoints(int Count, std::uint64_t In = 10, std::uint64_t Out = 5)
    {
        for (int I = 0; I < Count; ++I)
            Model.AddPoint(In, Out, QString::number(I), I);
    }

    std::vector<int> GridYs(const TUsageChartLayout& L) const
    {
        std::vector<int> Result;
        for (const TUsageChartGridLine& Line : L.Grid)
            Result.push_back(Line.Y);
        return Result;
    }

    std::vector<std::uint64_t> GridValues(const TUsageChartLayout& L) const
    {
        std::vector<std::uint64_t> Result;
        for (const TUsageChartGridLine& Line : L.Grid)
            Result.push_back(Line.Value);
        return Result;
    }

    TUsageChartModel Model;
};

TEST_F(UsageChartModelTest, VisibleBarCountKeepsAtLeastOneBar)
{
    struct TCase
    {
        int Width, LabelsWidth, Bars;
    };
    const TCase Cases[] = {
        {300, 30, 4}, {354, 30, 5}, {355, 30, 6}, {105, 30, 1},
        {104, 30, 1}, {0, 30, 1},   {50, 0, 1},   {125, 0, 2},
    };
    AddPoints(20);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Width << " / " << Case.LabelsWidth);
        Size(Case.Width, 130);
        Model.SetLeftLabelsWidth(Case.LabelsWidth);
        EXPECT_EQ(Model.VisibleBarCount(), Case.Bars);
        // The page first shown ends with the newest point.
        EXPECT_EQ(Model.LastVisibleIndex(), 19);
        EXPECT_EQ(Model.FirstVisibleIndex(), 20 - Case.Bars);
        // Laid out, the same number of bars in 50-pixel slots after the axis.
        const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(Case.LabelsWidth));
        if (Case.Width == 0) {
            EXPECT_FALSE(L.HasPlot);
            continue;
        }
        ASSERT_EQ(static_cast<int>(L.Bars.size()), Case.Bars);
        EXPECT_EQ(L.Axis, Case.LabelsWidth + 25);
        for (int K = 0; K < Case.Bars; ++K)
            EXPECT_EQ(L.Bars[K].SlotLeft, Case.LabelsWidth + 30 + 50 * K);
    }
}

// The report lists its periods newest first; the chart puts them in time
// order, the newest bar rightmost, and pages back in time from there.
TEST_F(UsageChartModelTest, TimeRunsLeftToRightNewestBarRightmost)
{
    Size(455, 130);
    Model.SetLeftLabelsWidth(30);
    for (int Key = 120; Key > 100; --Key) // 20 periods, newest first
        Model.AddPoint(std::uint64_t(Key), 0, QString::number(Key), Key);
    ASSERT_EQ(Model.VisibleBarCount(), 8);
    const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
    ASSERT_EQ(L.Bars.size(), 8u);
    for (std::size_t K = 1; K < L.Bars.size(); ++K) {
        const TUsageChartPoint& Left = Model.Data().GetItem(L.Bars[K - 1].Index);
        const TUsageChartPoint& Right = Model.Data().GetItem(L.Bars[K].Index);
        EXPECT_LT(Left.Key, Right.Key);
        EXPECT_LT(L.Bars[K - 1].SlotLeft, L.Bars[K].SlotLeft);
    }
    EXPECT_EQ(Model.Data().GetItem(L.Bars.back().Index).Key, 120);
    EXPECT_EQ(Model.Data().GetItem(L.Bars.front().Index).Key, 113);
    // Points of the same key keep the order they came in.
    TUsageChartModel Same;
    Same.AddPoint(1, 0, QStringLiteral("first"), 7);
    Same.AddPoint(2, 0, QStringLiteral("second"), 7);
    Same.AddPoint(3, 0, QStringLiteral("older"), 6);
    EXPECT_EQ(Same.Data().GetItem(0).Title, QStringLiteral("older"));
    EXPECT_EQ(Same.Data().GetItem(1).Title, QStringLiteral("first"));
    EXPECT_EQ(Same.Data().GetItem(2).Title, QStringLiteral("second"));
}

// Steps of 1, 2, 2.5 or 5 times a power of ten, the fewest that stay within
// the steps allowed, the last at or above the largest value.
TEST(UsageChartScaleTest, RoundStepsCoverTheLargestValue)
{
    struct TCase
    {
        double Max;
        int MaxSteps;
        bool Whole;
        double Step;
        int Steps, Decimals;
    };
    const TCase Cases[] = {
        {948, 4, false, 250, 4, 0}, // 237 / 474 / 711 would be the even split
        {11.4, 4, false, 5, 3, 0},   {11.4, 5, false, 2.5, 5, 1}, {100, 4, false, 25, 4, 0},
        {1, 4, false, 0.25, 4, 2},   {0.3, 3, false, 0.1, 3, 1},  {0.3, 3, true, 1, 1, 0},
        {3, 5, true, 1, 3, 0},       {59.8, 3, false, 20, 3, 0},  {300, 4, true, 100, 3, 0},
        {7, 1, false, 10, 1, 0},     {1e19, 5, true, 2e18, 5, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Max << " in " << Case.MaxSteps);
        const TUsageChartScale S = TUsageChartModel::RoundScale(Case.Max, Case.MaxSteps, Case.Whole);
        EXPECT_DOUBLE_EQ(S.Step, Case.Step);
        EXPECT_EQ(S.Steps, Case.Steps);
        EXPECT_EQ(S.Decimals, Case.Decimals);
    }
    EXPECT_EQ(TUsageChartModel::RoundScale(0, 4, false).Steps, 0);
    EXPECT_EQ(TUsageChartModel::RoundScale(5, 0, false).Steps, 0);

    // Over a wide spread of values: a round mantissa, within the steps, the
    // top covering the value and no step wasted.
    for (double Max = 0.0013; Max < 1e15; Max *= 1.37)
        for (int MaxSteps = 1; MaxSteps <= 5; ++MaxSteps) {
            SCOPED_TRACE(testing::Message() << Max << " in " << MaxSteps);
            const TUsageChartScale S = TUsageChartModel::RoundScale(Max, MaxSteps, false);
            const double Power = std::pow(10.0, std::floor(std::log10(S.Step) + 1e-9));
            const double Mantissa = S.Step / Power;
            EXPECT_TRUE(std::abs(Mantissa - 1) < 1e-9 || std::abs(Mantissa - 2) < 1e-9 ||
                        std::abs(Mantissa - 2.5) < 1e-9 || std::abs(Mantissa - 5) < 1e-9)
                << Mantissa;
            EXPECT_GE(S.Steps, 1);
            EXPECT_LE(S.Steps, MaxSteps);
            EXPECT_GE(S.Top() * (1 + 1e-9), Max);
            EXPECT_LT((S.Steps - 1) * S.Step, Max);
        }
}

// The labels count in the axis unit at round steps; the bars scale to the
// top step, which the largest bar never passes.
TEST_F(UsageChartModelTest, GridLinesAtRoundStepsInTheUnitShown)
{
    constexpr double GiB = 1024.0 * 1024 * 1024;
    Model.SetOnAxisUnit([GiB](std::uint64_t) { return TUsageAxisUnit{GiB, QStringLiteral("GB")}; });
    Size(600, 230);
    const std::uint64_t Largest = std::uint64_t(11.4 * GiB);
    Model.AddPoint(std::uint64_t(4.5 * GiB), std::uint64_t(0.3 * GiB), QStringLiteral("a"), 1);
    Model.AddPoint(Largest - std::uint64_t(0.4 * GiB), std::uint64_t(0.4 * GiB),
                   QStringLiteral("b"), 2);
    const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(40));
    ASSERT_TRUE(L.HasPlot);
    EXPECT_EQ(L.MaxValue, Largest);
    // 187 pixels of plot: five steps of one and a half lines at most.
    EXPECT_EQ(L.Bottom - L.Top, 187);
    EXPECT_DOUBLE_EQ(L.Scale.Step, 2.5);
    EXPECT_EQ(L.Scale.Steps, 5);
    QStringList Labels;
    for (const TUsageChartGridLine& Line : L.Grid)
        Labels << Line.Label;
    EXPECT_EQ(Labels, (QStringList{"0 GB", "2.5 GB", "5.0 GB", "7.5 GB", "10.0 GB", "12.5 GB"}));
    EXPECT_EQ(L.Grid.front().Y, L.Bottom);
    EXPECT_EQ(L.Grid.back().Y, L.Top);
    for (std::size_t K = 1; K < L.Grid.size(); ++K) {
        EXPECT_EQ(L.Grid[K].Value, std::uint64_t(std::nearbyint(K * 2.5 * GiB)));
        EXPECT_NEAR(L.Grid[K - 1].Y - L.Grid[K].Y, 187 / 5.0, 1);
    }
    // 11.4 of 12.5: the largest bar ends below the top line.
    const TUsageChartBar& Bar = L.Bars[1];
    EXPECT_EQ(Bar.OutBar.top(), L.Bottom - int(std::nearbyint(11.4 / 12.5 * 187)));
    EXPECT_GT(Bar.OutBar.top(), L.Top);
}

// Height 130 at 96 pixels per inch, lines 13 pixels high: T = 10, B = 97
// (two lines of titles), 87 pixels of plot, room for four steps.
TEST_F(UsageChartModelTest, ScaleGridAndBarsOfBothLayouts)
{
    Size(300, 130);
    Model.AddPoint(100, 50, QStringLiteral("a"), 1);
    Model.AddPoint(200, 100, QStringLiteral("b"), 2);

    TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
    ASSERT_TRUE(L.HasPlot);
    EXPECT_EQ(L.Top, 10);
    EXPECT_EQ(L.Bottom, 97);
    EXPECT_EQ(L.MaxValue, 300u);
    // 300 in steps of 100: the largest bar fills the plot.
    EXPECT_DOUBLE_EQ(L.ValuePerPixel, 300.0 / 87);
    EXPECT_EQ(GridYs(L), (std::vector<int>{97, 68, 39, 10}));
    EXPECT_EQ(GridValues(L), (std::vector<std::uint64_t>{0, 100, 200, 300}));
    EXPECT_EQ(L.Grid[1].Label, QStringLiteral("100"));
    ASSERT_EQ(L.Bars.size(), 2u);
    // 100 received is 29 pixels, 50 sent 15 (a hair over 14.5) on top of it.
    EXPECT_EQ(L.Bars[0].InBar, QRect(60, 68, 25, 29));
    EXPECT_EQ(L.Bars[0].OutBar, QRect(60, 53, 25, 15));
    EXPECT_EQ(L.Bars[0].DividerX, 72);
    EXPECT_EQ(L.Bars[1].InBar, QRect(110, 39, 25, 58));
    EXPECT_EQ(L.Bars[1].OutBar, QRect(110, 10, 25, 29));

    Model.SetChartType(ctSeparateBars);
    L = Model.ComputeLayout(FixedWidth(30));
    EXPECT_EQ(L.MaxValue, 200u);
    EXPECT_EQ(GridValues(L), (std::vector<std::uint64_t>{0, 50, 100, 150, 200}));
    ASSERT_EQ(L.Bars.size(), 2u);
    // 100 / (200 / 87) = 43.5 (a hair over) rounds to 44, 50 is 21.75 to 22.
    EXPECT_EQ(L.Bars[0].InBar, QRect(60, 53, 12, 44));
    EXPECT_EQ(L.Bars[0].OutBar, QRect(72, 75, 12, 22));
    EXPECT_EQ(L.Bars[0].DividerX, -1);
    EXPECT_EQ(L.Bars[1].InBar, QRect(110, 10, 12, 87));
    EXPECT_EQ(L.Bars[1].OutBar, QRect(122, 53, 12, 44));
}

// The label column is measured from the widest label, so the axis and bars
// move with it; the unit is asked for with the largest value.
TEST_F(UsageChartModelTest, UnitLabelsAndMeasuredColumn)
{
    Size(300, 130);
    Model.AddPoint(200, 100, QStringLiteral("a"), 1);
    std::vector<std::uint64_t> Asked;
    Model.SetOnAxisUnit([&Asked](std::uint64_t Max) {
        Asked.push_back(Max);
        return TUsageAxisUnit{1, QStringLiteral("B")};
    });
    const auto SevenPerChar = [](const QString& Text) { return 7 * int(Text.size()); };
    const TUsageChartLayout L = Model.ComputeLayout(SevenPerChar);
    EXPECT_EQ(L.LabelsWidth, 35); // "300 B"
    EXPECT_EQ(Model.LeftLabelsWidth(), 35);
    EXPECT_EQ(L.Axis, 60);
    EXPECT_EQ(L.Bars[0].SlotLeft, 65);
    EXPECT_EQ(L.Grid[0].Label, QStringLiteral("0 B"));
    EXPECT_EQ(L.Grid.back().Label, QStringLiteral("300 B"));
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked.front(), 300u);
}

// A wide label can push the largest bar off the page, and a narrow one pull
// it back: whatever the labels, the bars drawn are the bars the scale was
// taken from, none reaches above the plot and all fit beside the column.
TEST_F(UsageChartModelTest, ScaleAlwaysCoversTheBarsDrawn)
{
    const auto TenPerChar = [](const QString& Text) { return 10 * int(Text.size()); };
    Size(300, 130);
    Model.AddPoint(1000000, 0, QString(), 0); // the oldest: "1,000,000", 4 bars beside it
    for (int I = 1; I <= 4; ++I)
        Model.AddPoint(10, 0, QString(), I);
    for (int Previous : {0, 70, 200}) {
        SCOPED_TRACE(Previous);
        Model.SetLeftLabelsWidth(Previous);
        const TUsageChartLayout L = Model.ComputeLayout(TenPerChar);
        ASSERT_TRUE(L.HasPlot);
        ASSERT_FALSE(L.Bars.empty());
        EXPECT_EQ(L.MaxValue, Model.Data().GetMaxTotal(L.First, L.Last));
        EXPECT_EQ(static_cast<int>(L.Bars.size()), L.Last - L.First + 1);
        EXPECT_LE(static_cast<int>(L.Bars.size()), Model.VisibleBarCount());
        EXPECT_EQ(L.First, Model.FirstVisibleIndex());
        EXPECT_EQ(L.Last, Model.LastVisibleIndex());
        EXPECT_EQ(L.Last, 4); // the newest stays in view
        EXPECT_GE(L.Scale.Top(), double(L.MaxValue));
        for (const TUsageChartBar& Bar : L.Bars) {
            EXPECT_GE(Bar.InBar.top(), L.Top);
            EXPECT_LE(Bar.SlotLeft + 25, L.Width);
        }
        // The page buttons agree with what is drawn.
        EXPECT_EQ(Model.CanShowPrevious(), L.First > 0);
        EXPECT_FALSE(Model.CanShowNext());
    }
}

TEST_F(UsageChartModelTest, PagingBackFromTheNewestEightAtATime)
{
    Size(455, 130);
    Model.SetLeftLabelsWidth(30);
    AddPoints(20);
    ASSERT_EQ(Model.VisibleBarCount(), 8);
    struct TStep
    {
        bool Next;
        int First, Last;
        bool CanPrevious, CanNext;
    };
    EXPECT_EQ(Model.FirstVisibleIndex(), 12);
    EXPECT_TRUE(Model.CanShowPrevious());
    EXPECT_FALSE(Model.CanShowNext());
    // Every page is a full one: the oldest starts with the first point.
    const TStep Steps[] = {
        {false, 4, 11, true, true}, {false, 0, 7, false, true},  {false, 0, 7, false, true},
        {true, 8, 15, true, true},  {true, 12, 19, true, false}, {true, 12, 19, true, false},
    };
    int N = 0;
    for (const TStep& Step : Steps) {
        SCOPED_TRACE(N++);
        if (Step.Next)
            Model.ShowNextPage();
        else
            Model.ShowPreviousPage();
        EXPECT_EQ(Model.FirstVisibleIndex(), Step.First);
        EXPECT_EQ(Model.LastVisibleIndex(), Step.Last);
        EXPECT_EQ(Model.CanShowPrevious(), Step.CanPrevious);
        EXPECT_EQ(Model.CanShowNext(), Step.CanNext);
    }
}

// A refresh keeps the distance from the newest point; with fewer points the
// oldest page shows, and the next page is counted from there.
TEST_F(UsageChartModelTest, RefreshWithFewerPointsKeepsAFullPage)
{
    Size(455, 130);
    Model.SetLeftLabelsWidth(30);
    AddPoints(20);
    Model.ShowPreviousPage();
    ASSERT_EQ(Model.ShowOffset(), 8);
    Model.Clear();
    EXPECT_EQ(Model.ShowOffset(), 8);
    AddPoints(12);
    EXPECT_EQ(Model.FirstVisibleIndex(), 0);
    EXPECT_EQ(Model.LastVisibleIndex(), 7);
    EXPECT_FALSE(Model.CanShowPrevious());
    EXPECT_TRUE(Model.CanShowNext());
    Model.ShowNextPage();
    EXPECT_EQ(Model.FirstVisibleIndex(), 4);
    EXPECT_EQ(Model.LastVisibleIndex(), 11);
    EXPECT_EQ(Model.ShowOffset(), 0);
}

TEST_F(UsageChartModelTest, EmptySeriesHasNoPlotAndNoPages)
{
    Size(300, 130);
    int Measured = 0;
    const TUsageChartLayout L = Model.ComputeLayout([&Measured](const QString&) {
        ++Measured;
        return 30;
    });
    EXPECT_FALSE(L.HasPlot);
    EXPECT_TRUE(L.Bars.empty());
    EXPECT_TRUE(L.Grid.empty());
    EXPECT_TRUE(L.Legend.empty());
    EXPECT_EQ(Measured, 0);
    EXPECT_EQ(Model.FirstVisibleIndex(), 0);
    EXPECT_EQ(Model.LastVisibleIndex(), -1);
    EXPECT_EQ(Model.Data().GetMaxTotal(Model.FirstVisibleIndex(), Model.LastVisibleIndex()), 0u);
    EXPECT_FALSE(Model.CanShowPrevious());
    EXPECT_FALSE(Model.CanShowNext());
    Model.ShowNextPage();
    Model.ShowPreviousPage();
    EXPECT_EQ(Model.ShowOffset(), 0);
}

// Totals saturate instead of wrapping and compare unsigned; ranges are held
// to the list and empty when reversed.
TEST_F(UsageChartModelTest, GetMaxTotalOverRanges)
{
    constexpr std::uint64_t Above63 = (std::uint64_t(1) << 63) + 1;
    Model.AddPoint(10, 5, QString(), 0);     // 15
    Model.AddPoint(MaxU64, 1, QString(), 1); // saturates
    Model.AddPoint(Above63, 0, QString(), 2);
    Model.AddPoint(3, 40, QString(), 3); // 43
    EXPECT_EQ(Model.Data().GetItem(1).Total(), MaxU64);
    struct TCase
    {
        TUsageChartType Type;
        int From, To;
        std::uint64_t Max;
    };
    const TCase Cases[] = {
        {ctStacked, 0, 0, 15},          {ctStacked, 2, 3, Above63}, {ctStacked, 0, 3, MaxU64},
        {ctStacked, 3, 2, 0},           {ctStacked, -5, 0, 15},     {ctStacked, 3, 99, 43},
        {ctStacked, 4, 10, 0},          {ctSeparateBars, 0, 0, 10}, {ctSeparateBars, 3, 3, 40},
        {ctSeparateBars, 0, 3, MaxU64},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Type << ": " << Case.From << ".." << Case.To);
        Model.SetChartType(Case.Type);
        EXPECT_EQ(Model.Data().GetMaxTotal(Case.From, Case.To), Case.Max);
    }
    // A byte count above 2^53 still gets a scale over it, its top held to
    // the largest count, and a bar most of the plot's height.
    Model.SetChartType(ctStacked);
    Size(300, 130);
    const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
    ASSERT_EQ(L.Bars.size(), 4u);
    EXPECT_EQ(L.MaxValue, MaxU64);
    EXPECT_EQ(L.Grid.back().Value, MaxU64);
    const TUsageChartBar& Huge = L.Bars[1];
    const int Height = Huge.InBar.height() + Huge.OutBar.height();
    EXPECT_GT(Height, (L.Bottom - L.Top) / 2);
    EXPECT_GE(Huge.OutBar.top(), L.Top);
}

// Plot heights by resolution, a plot too flat for a step, one with no room
// at all, and visible values that are all 0 (no scale).
TEST_F(UsageChartModelTest, SmallPlotsAndZeroValues)
{
    struct TCase
    {
        int Dpi, Height;
        int Bottom;
        bool HasPlot;
        std::vector<int> GridYs;
    };
    const TCase Cases[] = {
        {96, 130, 97, true, {97, 68, 39, 10}},
        {120, 130, 92, true, {92, 65, 37, 10}}, // 37.5 pixels of titles round to 38
        {192, 130, 70, true, {70, 50, 30, 10}},
        {96, 46, 13, true, {13}}, // 3 pixels: no step, the bar fills them
        {96, 43, 10, false, {}},
        {192, 60, 0, false, {}},
    };
    Model.AddPoint(100, 50, QString(), 0);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Dpi << " dpi, height " << Case.Height);
        Size(300, Case.Height, Case.Dpi);
        EXPECT_EQ(Model.PlotBottom(), Case.Bottom);
        const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
        EXPECT_EQ(L.HasPlot, Case.HasPlot);
        EXPECT_EQ(GridYs(L), Case.GridYs);
        if (!L.HasPlot)
            continue;
        // The one point of 150 is the top step: its bar fills the plot.
        ASSERT_EQ(L.Bars.size(), 1u);
        EXPECT_EQ(L.Bars[0].OutBar.top(), L.Top);
        EXPECT_EQ(L.Bars[0].InBar.bottom() + 1, L.Bottom);
    }

    Model.Clear();
    Model.AddPoint(0, 0, QStringLiteral("x"), 0);
    Model.AddPoint(0, 0, QStringLiteral("y"), 1);
    for (TUsageChartType Type : {ctStacked, ctSeparateBars}) {
        Model.SetChartType(Type);
        Size(300, 130);
        const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
        ASSERT_TRUE(L.HasPlot);
        EXPECT_EQ(L.MaxValue, 0u);
        EXPECT_EQ(L.ValuePerPixel, 0.0);
        ASSERT_EQ(L.Grid.size(), 1u);
        EXPECT_EQ(L.Grid[0].Label, QStringLiteral("0"));
        ASSERT_EQ(L.Bars.size(), 2u);
        for (const TUsageChartBar& Bar : L.Bars) {
            EXPECT_TRUE(Bar.InBar.isEmpty());
            EXPECT_TRUE(Bar.OutBar.isEmpty());
            EXPECT_FALSE(Bar.TitleText.isEmpty());
        }
    }
}

// A day of a few bytes beside days of gigabytes is never a bar of nothing.
TEST(UsageChartBarTest, ValuesAboveZeroAreAlwaysVisible)
{
    struct TCase
    {
        std::uint64_t Value;
        double ValuePerPixel;
        int Room, Height;
    };
    const TCase Cases[] = {
        {0, 1e6, 100, 0},   {1, 1e6, 100, 2}, {1500000, 1e6, 100, 2}, {2600000, 1e6, 100, 3},
        {1, 1e6, 1, 1},     {1, 0, 100, 0},   {250000000, 1e6, 100, 100},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(TUsageChartModel::BarHeight(Case.Value, Case.ValuePerPixel, Case.Room),
                  Case.Height)
            << Case.Value;
}

// Titles that fit side by side are all shown; longer ones go under every
// second, third... bar counted back from the newest, and never touch.
TEST_F(UsageChartModelTest, TitlesNeverOverlap)
{
    const auto SixPerChar = [](const QString& Text) { return 6 * int(Text.size()); };
    struct TCase
    {
        const char* Title;
        int Every; // how many bars per title
    };
    const TCase Cases[] = {
        {"07 Dec", 1},          // 36 pixels
        {"2026 Dec", 1},        // 48 pixels: two lines of 24
        {"December", 2},        // 48 pixels in one word
        {"12/28/26 - 1/3/27", 2}, // 102 pixels: "12/28/26 -" and "1/3/27" in two slots
        {"Weekofthe28thofDecember", 3}, // 138 pixels
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        TUsageChartModel M;
        M.SetClientSize(800, 160);
        for (int Key = 0; Key < 14; ++Key)
            M.AddPoint(1000, 100, QString::fromLatin1(Case.Title), Key);
        const TUsageChartLayout L = M.ComputeLayout(SixPerChar);
        ASSERT_FALSE(L.Bars.empty());
        EXPECT_FALSE(L.Bars.back().TitleText.isEmpty()); // the newest
        QRect Previous;
        for (int K = int(L.Bars.size()) - 1; K >= 0; --K) {
            const TUsageChartBar& Bar = L.Bars[std::size_t(K)];
            const bool Titled = (int(L.Bars.size()) - 1 - K) % Case.Every == 0;
            EXPECT_EQ(!Bar.TitleText.isEmpty(), Titled) << K;
            if (!Titled)
                continue;
            EXPECT_LE(Bar.TitleText.count(QLatin1Char('\n')) + 1, TUsageChartModel::TitleLines);
            EXPECT_GE(Bar.TitleRect.top(), L.Bottom);
            EXPECT_LE(Bar.TitleRect.bottom(), L.Height);
            if (!Previous.isNull()) {
                EXPECT_LE(Bar.TitleRect.right() + TUsageChartModel::TitleGap, Previous.left());
            }
            Previous = Bar.TitleRect;
        }
    }
}

// Received and sent in the band above the plot, from the axis on, clear of
// the corner kept for the buttons; none where it does not fit.
TEST_F(UsageChartModelTest, LegendAboveThePlotClearOfTheButtons)
{
    Model.SetLegendTexts(QStringLiteral("Received"), QStringLiteral("Sent"));
    Model.SetTopBand(21, 64);
    Model.AddPoint(100, 50, QString(), 0);
    const auto SixPerChar = [](const QString& Text) { return 6 * int(Text.size()); };
    Size(400, 160);
    TUsageChartLayout L = Model.ComputeLayout(SixPerChar);
    ASSERT_EQ(L.Top, 21);
    ASSERT_EQ(L.Legend.size(), 2u);
    EXPECT_TRUE(L.Legend[0].Received);
    EXPECT_EQ(L.Legend[0].Text, QStringLiteral("Received"));
    EXPECT_FALSE(L.Legend[1].Received);
    EXPECT_GT(L.Legend[0].Swatch.left(), L.Axis);
    EXPECT_LT(L.Legend[0].TextRect.right(), L.Legend[1].Swatch.left());
    for (const TUsageChartLegendEntry& Entry : L.Legend) {
        EXPECT_GE(Entry.Swatch.top(), 0);
        EXPECT_LT(Entry.Swatch.bottom(), L.Top);
        EXPECT_LT(Entry.TextRect.right(), 400 - 64);
        EXPECT_FALSE(Entry.Swatch.isEmpty());
    }
    // Every bar lies below the band.
    for (const TUsageChartBar& Bar : L.Bars)
        EXPECT_GE(Bar.OutBar.top(), L.Top);

    Size(150, 160);
    L = Model.ComputeLayout(SixPerChar);
    ASSERT_TRUE(L.HasPlot);
    EXPECT_TRUE(L.Legend.empty());
}

TEST(UsageChartShadingTest, LightTintKeepsTheHue)
{
    struct TCase
    {
        QColor Color, Tint;
    };
    const TCase Cases[] = {
        {QColor(0, 0, 128), QColor(127, 127, 255)},   {QColor(0, 128, 0), QColor(127, 255, 127)},
        {QColor(85, 107, 47), QColor(233, 255, 195)}, {QColor(139, 0, 0), QColor(255, 116, 116)},
        {QColor(0, 0, 0), QColor(255, 255, 255)},     {QColor(255, 0, 0), QColor(255, 0, 0)},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(TUsageChartModel::LightTint(Case.Color), Case.Tint)
            << Case.Color.name().toStdString();
}

TEST(UsageChartShadingTest, BarHalvesShareTheMiddleOfAnOddInside)
{
    struct TCase
    {
        QRect Bar;
        bool Shaded;
        QRect Left, Right;
    };
    const TCase Cases[] = {
        {QRect(60, 70, 25, 30), true, QRect(61, 71, 12, 28), QRect(72, 71, 12, 28)},
        {QRect(60, 55, 12, 45), true, QRect(61, 56, 5, 43), QRect(66, 56, 5, 43)},
        {QRect(0, 0, 3, 3), true, QRect(1, 1, 1, 1), QRect(1, 1, 1, 1)},
        {QRect(0, 0, 2, 10), false, QRect(), QRect()},
        {QRect(0, 0, 25, 2), false, QRect(), QRect()},
    };
    for (const TCase& Case : Cases) {
        QRect Left, Right;
        ASSERT_EQ(TUsageChartModel::BarHalves(Case.Bar, Left, Right), Case.Shaded);
        if (!Case.Shaded)
            continue;
        EXPECT_EQ(Left, Case.Left);
        EXPECT_EQ(Right, Case.Right);
    }
}

TEST(UsageChartSeriesTest, ProgrammingErrorsAreAssertions)
{
    TUsageChartModel Model;
    EXPECT_THROW(Model.SetChartType(static_cast<TUsageChartType>(2)), EAssertionFailed);
    EXPECT_THROW(Model.Data().GetItem(0), EAssertionFailed);
    Model.AddPoint(1, 2, QStringLiteral("a"), 0);
    EXPECT_THROW(Model.Data().GetItem(1), EAssertionFailed);
    EXPECT_THROW(Model.Data().GetItem(-1), EAssertionFailed);
    EXPECT_EQ(Model.Data().GetItem(0).Title, QStringLiteral("a"));
}

TEST(UsageChartSeriesTest, RandomValuesAddFifteenSamples)
{
    TUsageChartModel Model;
    Model.AddPoint(1, 1, QStringLiteral("kept"), 5);
    Model.RandomValues();
    EXPECT_EQ(Model.Data().GetItem(0).Title, QStringLiteral("kept"));
    ASSERT_EQ(Model.Data().Count(), 16);
    for (int I = 1; I < 16; ++I) {
        const TUsageChartPoint& P = Model.Data().GetItem(I);
        EXPECT_EQ(P.Title, QStringLiteral("Sample"));
        EXPECT_LT(P.DataIn, 100000u);
        EXPECT_LT(P.DataOut, 100000u);
    }
}

// --- The widget

// Colours that antialiased text cannot produce by chance, so a pixel's colour
// says what painted it.
const QColor Back(255, 255, 204), In(0, 0, 200), Out(0, 160, 0), Line(200, 0, 200), Text(255, 0, 0);

// The colour at a point of the widget's own coordinates, whatever the
// image's device pixel ratio (QT_SCALE_FACTOR).
QColor At(const QImage& Image, int X, int Y)
{
    const qreal Ratio = Image.devicePixelRatio();
    return Image.pixelColor(int(X * Ratio), int(Y * Ratio));
}

QColor At(const QImage& Image, const QPoint& P)
{
    return At(Image, P.x(), P.y());
}

bool Near(const QColor& A, const QColor& B, int Tolerance = 2)
{
    return std::abs(A.red() - B.red()) <= Tolerance &&
           std::abs(A.green() - B.green()) <= Tolerance &&
           std::abs(A.blue() - B.blue()) <= Tolerance;
}

class UsageChartWidgetTest : public ::testing::Test
{
protected:
    UsageChartWidgetTest()
    {
        Chart.resize(300, 130);
        Chart.SetBackColor(Back);
        Chart.SetInColor(In);
        Chart.SetOutColor(Out);
        Chart.SetLineColor(Line);
        Chart.SetTextColor(Text);
        Chart.SetEnableGradient(false);
    }

    static std::set<QRgb> Colours(const QImage& Image)
    {
        std::set<QRgb> Result;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                Result.insert(Image.pixel(X, Y) | 0xFF000000u);
        return Result;
    }

    // A row through the middle of a rectangle that no grid line crosses.
    static int FreeRow(const TUsageChartLayout& L, const QRect& R)
    {
        for (int Y = R.top() + R.height() / 2; Y < R.top() + R.height() - 1; ++Y) {
            bool OnGrid = false;
            for (const TUsageChartGridLine& G : L.Grid)
                OnGrid = OnGrid || G.Y == Y;
            if (!OnGrid)
                return Y;
        }
        return -1;
    }

    TUsageChart Chart;
};

// Black outline, the pure colour on the inside edges, the light tint in the
// middle of a side-by-side bar, the background between the slots.
TEST_F(UsageChartWidgetTest, BarsArePaintedWhereTheModelPlacesThem)
{
    Chart.AddPoint(100, 50, QStringLiteral("Mon"), 1);
    Chart.AddPoint(200, 100, QStringLiteral("Tue"), 2);
    for (TUsageChartType Type : {ctStacked, ctSeparateBars}) {
        SCOPED_TRACE(Type);
        Chart.SetChartType(Type);
        EXPECT_EQ(Chart.Model().Data().ChartType(), Type);
        const QImage Image = Chart.RenderImage();
        const TUsageChartLayout& L = Chart.LastLayout();
        ASSERT_TRUE(L.HasPlot);
        ASSERT_EQ(L.Bars.size(), 2u);
        for (const TUsageChartBar& Bar : L.Bars) {
            for (const auto& [R, C] : {std::pair{Bar.InBar, In}, std::pair{Bar.OutBar, Out}}) {
                ASSERT_GE(R.height(), 4);
                const int Y = FreeRow(L, R);
                ASSERT_GE(Y, 0);
                const int Right = R.left() + R.width() - 1;
                // Finer pixels sample the shading between its stops.
                const int Shade = Image.devicePixelRatio() > 1 ? 24 : 2;
                EXPECT_EQ(At(Image, R.left(), Y), QColor(Qt::black));
                EXPECT_EQ(At(Image, Right, Y), QColor(Qt::black));
                EXPECT_TRUE(Near(At(Image, R.left() + 1, Y), C, Shade));
                EXPECT_TRUE(Near(At(Image, Right - 1, Y), C, Shade));
                if (Type == ctSeparateBars) {
                    EXPECT_TRUE(Near(At(Image, R.left() + 5, Y), TUsageChartModel::LightTint(C),
                                     Shade));
                }
            }
            // Right of the bars, in the plot between two grid lines.
            const int Y = FreeRow(L, QRect(0, L.Top + 1, 1, L.Bottom - L.Top - 2));
            EXPECT_EQ(At(Image, Bar.SlotLeft + 30, Y), Back);
            // Above the sent bar, unless it reaches the top.
            if (Bar.OutBar.top() > L.Top + 3) {
                const int Above = FreeRow(L, QRect(0, L.Top + 1, 1, Bar.OutBar.top() - L.Top - 1));
                EXPECT_EQ(At(Image, Bar.OutBar.left() + 3, Above), Back);
            }
        }
        // Axis, grid and texts add their colours.
        const std::set<QRgb> Drawn = Colours(Image);
        EXPECT_TRUE(Drawn.count(Text.rgb()));
        EXPECT_TRUE(Drawn.count(Line.rgb()));
    }
}

// The legend's samples are the colours the bars are drawn in.
TEST_F(UsageChartWidgetTest, LegendShowsTheBarColours)
{
    Chart.SetLegendTexts(QStringLiteral("Received"), QStringLiteral("Sent"));
    Chart.AddPoint(100, 50, QStringLiteral("Mon"), 1);
    const QImage Image = Chart.RenderImage();
    const TUsageChartLayout& L = Chart.LastLayout();
    ASSERT_EQ(L.Legend.size(), 2u);
    for (const TUsageChartLegendEntry& Entry : L.Legend) {
        EXPECT_EQ(At(Image, Entry.Swatch.center()), Entry.Received ? In : Out);
        EXPECT_LT(Entry.TextRect.bottom(), L.Top);
        // The caption is drawn in the text colour inside its box.
        bool Written = false;
        for (int Y = Entry.TextRect.top(); Y <= Entry.TextRect.bottom(); ++Y)
            for (int X = Entry.TextRect.left(); X <= Entry.TextRect.right(); ++X)
                Written = Written || Near(At(Image, X, Y), Text, 40);
        EXPECT_TRUE(Written) << Entry.Text.toStdString();
    }
}

// Bytes beside gigabytes: the small bar is still there, in its colour.
TEST_F(UsageChartWidgetTest, SmallValueBesideLargeOnesIsVisible)
{
    Chart.AddPoint(10'000'000'000, 0, QStringLiteral("big"), 1);
    Chart.AddPoint(1000, 0, QStringLiteral("today"), 2);
    const QImage Image = Chart.RenderImage();
    const TUsageChartLayout& L = Chart.LastLayout();
    ASSERT_EQ(L.Bars.size(), 2u);
    const QRect Small = L.Bars[1].InBar;
    ASSERT_EQ(Small.height(), TUsageChartModel::MinBarHeight);
    EXPECT_EQ(Small.bottom() + 1, L.Bottom);
    // Above the axis line (two pixels wide, centred on the bottom).
    EXPECT_EQ(At(Image, Small.center().x(), L.Bottom - 2), In);
}

// The colours of the plot only, without the legend and titles.
std::set<QRgb> PlotColours(const QImage& Image, const TUsageChartLayout& L)
{
    std::set<QRgb> Result;
    for (int Y = L.Top; Y < L.Bottom; ++Y)
        for (int X = L.Axis + 2; X < L.Width; ++X)
            Result.insert(At(Image, X, Y).rgb() | 0xFF000000u);
    return Result;
}

TEST_F(UsageChartWidgetTest, EmptyChartShowsOnlyItsBackground)
{
    EXPECT_EQ(Colours(Chart.RenderImage()), (std::set<QRgb>{Back.rgb()}));
    EXPECT_TRUE(Chart.LastLayout().Bars.empty());

    // The gradient runs from the gradient colour at the top to white at the
    // bottom, the same across each row.
    Chart.SetGradientColor(QColor(100, 150, 200));
    Chart.SetEnableGradient(true);
    const QImage Image = Chart.RenderImage();
    EXPECT_TRUE(Near(Image.pixelColor(0, 0), QColor(100, 150, 200), 4));
    EXPECT_TRUE(Near(Image.pixelColor(0, Image.height() - 1), QColor(Qt::white), 4));
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 1; X < Image.width(); ++X)
            ASSERT_EQ(Image.pixel(X, Y), Image.pixel(0, Y)) << X << "," << Y;

    // Points of nothing: an axis but no bars, and no division by zero.
    Chart.SetEnableGradient(false);
    Chart.AddPoint(0, 0, QStringLiteral("x"), 1);
    const QImage Zero = Chart.RenderImage();
    EXPECT_TRUE(Colours(Zero).count(Text.rgb()));
    const std::set<QRgb> Plot = PlotColours(Zero, Chart.LastLayout());
    EXPECT_FALSE(Plot.count(In.rgb()));
    EXPECT_FALSE(Plot.count(Out.rgb()));
    EXPECT_FALSE(Plot.count(QColor(Qt::black).rgb()));

    // Cleared again: the background alone.
    Chart.Clear();
    EXPECT_EQ(Colours(Chart.RenderImage()), (std::set<QRgb>{Back.rgb()}));
}

// The page buttons follow the points, the pages and the measured label column.
TEST_F(UsageChartWidgetTest, NavButtonsFollowThePages)
{
    std::vector<std::pair<bool, bool>> Reported;
    QObject::connect(
        &Chart, &TUsageChart::NavButtonsChanged,
        [&Reported](bool Previous, bool Next) { Reported.emplace_back(Previous, Next); });
    Chart.resize(455, 130);
    for (int I = 0; I < 20; ++I)
        Chart.AddPoint(1000, 500, QString::number(I), I);
    Chart.RenderImage();
    ASSERT_FALSE(Reported.empty());
    // The newest page first: only older pages to go to.
    EXPECT_EQ(Reported.back(), std::make_pair(true, false));
    EXPECT_EQ(Chart.LastLayout().Last, 19);
    int Pages = 0;
    while (Chart.PreviousEnabled() && Pages < 20) {
        Chart.ShowPreviousPage();
        Chart.RenderImage();
        ++Pages;
    }
    EXPECT_EQ(Chart.FirstVisibleIndex(), 0);
    EXPECT_EQ(Chart.LastLayout().First, 0);
    EXPECT_EQ(Reported.back(), std::make_pair(false, true));
    for (int I = 0; I < Pages; ++I)
        Chart.ShowNextPage();
    EXPECT_EQ(Chart.LastVisibleIndex(), 19);
    EXPECT_EQ(Reported.back(), std::make_pair(true, false));
}

} // namespace
