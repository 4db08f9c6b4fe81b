#include "display/UsageChart.h"

#include "core/Exceptions.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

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
            Model.AddPoint(In, Out, QString::number(I));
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
        EXPECT_EQ(Model.LastVisibleIndex(), Case.Bars - 1);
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

// Height 130 at 96 pixels per inch: T = 10, B = 100. The largest visible bar
// value is 300 when stacked (200 + 100) and 200 side by side.
TEST_F(UsageChartModelTest, ScaleGridAndBarsOfBothLayouts)
{
    Size(300, 130);
    Model.AddPoint(100, 50, QStringLiteral("a"));
    Model.AddPoint(200, 100, QStringLiteral("b"));

    TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
    ASSERT_TRUE(L.HasPlot);
    EXPECT_EQ(L.Top, 10);
    EXPECT_EQ(L.Bottom, 100);
    EXPECT_EQ(L.MaxValue, 300u);
    EXPECT_DOUBLE_EQ(L.ValuePerPixel, 300.0 / 90);
    EXPECT_EQ(L.GridStep, 29);
    EXPECT_EQ(GridYs(L), (std::vector<int>{100, 71, 42, 13}));
    EXPECT_EQ(GridValues(L), (std::vector<std::uint64_t>{0, 97, 193, 290}));
    EXPECT_EQ(L.Grid[1].Label, QStringLiteral("97"));
    ASSERT_EQ(L.Bars.size(), 2u);
    // 100 received is 30 pixels, 50 sent 15 pixels on top of it.
    EXPECT_EQ(L.Bars[0].InBar, QRect(60, 70, 25, 30));
    EXPECT_EQ(L.Bars[0].OutBar, QRect(60, 55, 25, 15));
    EXPECT_EQ(L.Bars[0].DividerX, 72);
    EXPECT_EQ(L.Bars[0].TitleRect, QRect(48, 105, 49, 25));
    EXPECT_EQ(L.Bars[1].InBar, QRect(110, 40, 25, 60));
    EXPECT_EQ(L.Bars[1].OutBar, QRect(110, 10, 25, 30));

    Model.SetChartType(ctSeparateBars);
    L = Model.ComputeLayout(FixedWidth(30));
    EXPECT_EQ(L.MaxValue, 200u);
    EXPECT_EQ(GridValues(L), (std::vector<std::uint64_t>{0, 64, 129, 193}));
    ASSERT_EQ(L.Bars.size(), 2u);
    EXPECT_EQ(L.Bars[0].InBar, QRect(60, 55, 12, 45));
    // 50 / (200 / 90) = 22.5 rounds to the even 22.
    EXPECT_EQ(L.Bars[0].OutBar, QRect(72, 78, 12, 22));
    EXPECT_EQ(L.Bars[0].DividerX, -1);
    EXPECT_EQ(L.Bars[1].InBar, QRect(110, 10, 12, 90));
    EXPECT_EQ(L.Bars[1].OutBar, QRect(122, 55, 12, 45));
}

// The labels and the label column come from the formatter; the column is
// measured from the largest label, so the axis and bars move with it.
TEST_F(UsageChartModelTest, FormatterLabelsAndMeasuredColumn)
{
    Size(300, 130);
    Model.AddPoint(200, 100, QStringLiteral("a"));
    std::vector<std::uint64_t> Asked;
    Model.SetOnFormatValue([&Asked](std::uint64_t Value) {
        Asked.push_back(Value);
        return QStringLiteral("%1 B").arg(Value);
    });
    const auto SevenPerChar = [](const QString& Text) { return 7 * int(Text.size()); };
    const TUsageChartLayout L = Model.ComputeLayout(SevenPerChar);
    EXPECT_EQ(L.LabelsWidth, 35); // "300 B"
    EXPECT_EQ(Model.LeftLabelsWidth(), 35);
    EXPECT_EQ(L.Axis, 60);
    EXPECT_EQ(L.Bars[0].SlotLeft, 65);
    EXPECT_EQ(L.Grid[0].Label, QStringLiteral("0 B"));
    EXPECT_EQ(L.Grid[3].Label, QStringLiteral("290 B"));
    EXPECT_EQ(Asked.front(), 300u);
}

// A wide label can push the largest bar off the page, and a narrow one pull
// it back: whatever the labels, the bars drawn are the bars the scale was
// taken from, none reaches above the plot and all fit beside the column.
TEST_F(UsageChartModelTest, ScaleAlwaysCoversTheBarsDrawn)
{
    const auto TenPerChar = [](const QString& Text) { return 10 * int(Text.size()); };
    Size(300, 130);
    for (int I = 0; I < 4; ++I)
        Model.AddPoint(10, 0, QString());
    Model.AddPoint(1000000, 0, QString()); // "1000000": 70 pixels, 4 bars
    for (int Previous : {0, 70, 200}) {
        SCOPED_TRACE(Previous);
        Model.SetLeftLabelsWidth(Previous);
        const TUsageChartLayout L = Model.ComputeLayout(TenPerChar);
        ASSERT_TRUE(L.HasPlot);
        ASSERT_FALSE(L.Bars.empty());
        EXPECT_EQ(L.MaxValue, Model.Data().GetMaxTotal(L.First, L.Last));
        EXPECT_EQ(static_cast<int>(L.Bars.size()), L.Last - L.First + 1);
        EXPECT_LE(static_cast<int>(L.Bars.size()), Model.VisibleBarCount());
        EXPECT_EQ(L.Last, Model.LastVisibleIndex());
        for (const TUsageChartBar& Bar : L.Bars) {
            EXPECT_GE(Bar.InBar.top(), L.Top);
            EXPECT_LE(Bar.SlotLeft + 25, L.Width);
        }
        // The page buttons agree with what is drawn.
        EXPECT_EQ(Model.CanShowNext(), L.Last < Model.Data().Count() - 1);
    }
}

TEST_F(UsageChartModelTest, PagingThroughTwentyPointsEightAtATime)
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
    EXPECT_FALSE(Model.CanShowPrevious());
    EXPECT_TRUE(Model.CanShowNext());
    const TStep Steps[] = {
        {true, 8, 15, true, true},  {true, 16, 19, true, false}, {true, 16, 19, true, false},
        {false, 8, 15, true, true}, {false, 0, 7, false, true},  {false, 0, 7, false, true},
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

// A refresh keeps the page; with fewer points the view shows the last one,
// and the previous page is counted from there, not from the old page.
TEST_F(UsageChartModelTest, RefreshWithFewerPointsShowsTheLastPoint)
{
    Size(455, 130);
    Model.SetLeftLabelsWidth(30);
    AddPoints(20);
    Model.ShowNextPage();
    Model.ShowNextPage();
    ASSERT_EQ(Model.ShowFrom(), 16);
    Model.Clear();
    EXPECT_EQ(Model.ShowFrom(), 16);
    AddPoints(5);
    EXPECT_EQ(Model.FirstVisibleIndex(), 4);
    EXPECT_EQ(Model.LastVisibleIndex(), 4);
    EXPECT_TRUE(Model.CanShowPrevious());
    EXPECT_FALSE(Model.CanShowNext());
    Model.ShowPreviousPage();
    EXPECT_EQ(Model.FirstVisibleIndex(), 0);
    EXPECT_EQ(Model.LastVisibleIndex(), 4);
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
    EXPECT_EQ(Measured, 0);
    EXPECT_EQ(Model.FirstVisibleIndex(), 0);
    EXPECT_EQ(Model.LastVisibleIndex(), -1);
    EXPECT_EQ(Model.Data().GetMaxTotal(Model.FirstVisibleIndex(), Model.LastVisibleIndex()), 0u);
    EXPECT_FALSE(Model.CanShowPrevious());
    EXPECT_FALSE(Model.CanShowNext());
    Model.ShowNextPage();
    Model.ShowPreviousPage();
    EXPECT_EQ(Model.ShowFrom(), 0);
}

// Totals saturate instead of wrapping and compare unsigned; ranges are held
// to the list and empty when reversed.
TEST_F(UsageChartModelTest, GetMaxTotalOverRanges)
{
    constexpr std::uint64_t Above63 = (std::uint64_t(1) << 63) + 1;
    Model.AddPoint(10, 5, QString());     // 15
    Model.AddPoint(MaxU64, 1, QString()); // saturates
    Model.AddPoint(Above63, 0, QString());
    Model.AddPoint(3, 40, QString()); // 43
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
    // A byte count above 2^53 still scales its own bar to the full height.
    Model.SetChartType(ctStacked);
    Size(300, 130);
    Model.SetShowFrom(1);
    const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
    ASSERT_FALSE(L.Bars.empty());
    EXPECT_EQ(L.Bars[0].InBar.top() - L.Bars[0].OutBar.height(), L.Top);
    EXPECT_EQ(L.Grid.back().Label.size(), QString::number(MaxU64).size());
}

// Plot heights by resolution, a plot too flat for a grid step, one with no
// room at all, and visible values that are all 0 (no scale).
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
        {96, 130, 100, true, {100, 71, 42, 13}},
        {120, 130, 92, true, {92, 66, 40, 14}}, // 37.5 pixels of titles round to 38
        {192, 130, 70, true, {70, 51, 32, 13}},
        {96, 46, 16, true, {16, 15, 14, 13, 12, 11}}, // step 1
        {96, 45, 15, true, {15}},                     // 5 pixels: no step
        {96, 41, 11, true, {11}},
        {96, 40, 10, false, {}},
        {192, 60, 0, false, {}},
    };
    Model.AddPoint(100, 50, QString());
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Dpi << " dpi, height " << Case.Height);
        Size(300, Case.Height, Case.Dpi);
        EXPECT_EQ(Model.PlotBottom(), Case.Bottom);
        const TUsageChartLayout L = Model.ComputeLayout(FixedWidth(30));
        EXPECT_EQ(L.HasPlot, Case.HasPlot);
        EXPECT_EQ(GridYs(L), Case.GridYs);
        if (!L.HasPlot)
            continue;
        // The one point is the largest: its bar fills the plot exactly.
        ASSERT_EQ(L.Bars.size(), 1u);
        EXPECT_EQ(L.Bars[0].OutBar.top(), L.Top);
        EXPECT_EQ(L.Bars[0].InBar.bottom() + 1, L.Bottom);
    }

    Model.Clear();
    Model.AddPoint(0, 0, QStringLiteral("x"));
    Model.AddPoint(0, 0, QStringLiteral("y"));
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
            EXPECT_FALSE(Bar.TitleRect.isEmpty());
        }
    }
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
    Model.AddPoint(1, 2, QStringLiteral("a"));
    EXPECT_THROW(Model.Data().GetItem(1), EAssertionFailed);
    EXPECT_THROW(Model.Data().GetItem(-1), EAssertionFailed);
    EXPECT_EQ(Model.Data().GetItem(0).Title, QStringLiteral("a"));
}

TEST(UsageChartSeriesTest, RandomValuesAddFifteenSamples)
{
    TUsageChartModel Model;
    Model.AddPoint(1, 1, QStringLiteral("kept"));
    Model.RandomValues();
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
    Chart.AddPoint(100, 50, QStringLiteral("Mon"));
    Chart.AddPoint(200, 100, QStringLiteral("Tue"));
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
                ASSERT_GE(R.height(), 3);
                const int Y = FreeRow(L, R);
                ASSERT_GE(Y, 0);
                const int Right = R.left() + R.width() - 1;
                EXPECT_EQ(Image.pixelColor(R.left(), Y), QColor(Qt::black));
                EXPECT_EQ(Image.pixelColor(Right, Y), QColor(Qt::black));
                EXPECT_TRUE(Near(Image.pixelColor(R.left() + 1, Y), C));
                EXPECT_TRUE(Near(Image.pixelColor(Right - 1, Y), C));
                if (Type == ctSeparateBars) {
                    EXPECT_TRUE(
                        Near(Image.pixelColor(R.left() + 5, Y), TUsageChartModel::LightTint(C)));
                }
            }
            // Right of the bars, in the plot between two grid lines.
            const int Y = FreeRow(L, QRect(0, L.Top + 1, 1, L.Bottom - L.Top - 2));
            EXPECT_EQ(Image.pixelColor(Bar.SlotLeft + 30, Y), Back);
            // Above the sent bar, unless it reaches the top.
            if (Bar.OutBar.top() > L.Top + 3) {
                const int Above = FreeRow(L, QRect(0, L.Top + 1, 1, Bar.OutBar.top() - L.Top - 1));
                EXPECT_EQ(Image.pixelColor(Bar.OutBar.left() + 3, Above), Back);
            }
        }
        // Axis, grid and texts add their colours.
        const std::set<QRgb> Drawn = Colours(Image);
        EXPECT_TRUE(Drawn.count(Text.rgb()));
        EXPECT_TRUE(Drawn.count(Line.rgb()));
    }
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
    Chart.AddPoint(0, 0, QStringLiteral("x"));
    const std::set<QRgb> Drawn = Colours(Chart.RenderImage());
    EXPECT_TRUE(Drawn.count(Text.rgb()));
    EXPECT_FALSE(Drawn.count(In.rgb()));
    EXPECT_FALSE(Drawn.count(Out.rgb()));
    EXPECT_FALSE(Drawn.count(QColor(Qt::black).rgb()));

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
        Chart.AddPoint(1000, 500, QString::number(I));
    Chart.RenderImage();
    ASSERT_FALSE(Reported.empty());
    EXPECT_EQ(Reported.back(), std::make_pair(false, true));
    int Pages = 0;
    while (Chart.NextEnabled() && Pages < 20) {
        Chart.ShowNextPage();
        Chart.RenderImage();
        ++Pages;
    }
    EXPECT_EQ(Chart.LastVisibleIndex(), 19);
    EXPECT_EQ(Chart.LastLayout().Last, 19);
    EXPECT_EQ(Reported.back(), std::make_pair(true, false));
    for (int I = 0; I < Pages; ++I)
        Chart.ShowPreviousPage();
    EXPECT_EQ(Chart.FirstVisibleIndex(), 0);
    EXPECT_EQ(Reported.back(), std::make_pair(false, true));
}

} // namespace
