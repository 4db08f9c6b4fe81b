#include "display/Histogram.h"

#include "core/Language.h"
#include "core/OptionValues.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Colours no antialiased text can produce by chance, so a pixel's colour says
// which part of the graph painted it.
const QColor Back(255, 255, 255), In(255, 0, 0), Out(0, 200, 0), Both(0, 0, 255), Frame(128, 64, 0),
    Text(0, 0, 0), Tick(255, 0, 255);

class HistogramTest : public ::testing::Test
{
protected:
    HistogramTest()
    {
        Graph.resize(290, 114);
        Graph.SetBackColor(Back);
        Graph.SetColorIn(In);
        Graph.SetColorOut(Out);
        Graph.SetColorBoth(Both);
        Graph.SetFrameColor(Frame);
        Graph.SetTextColor(Text);
        Graph.SetTickColor(Tick);
        Graph.SetEnableGradient(false);
        Graph.SetMaxMeanSamples(5);
    }

    void Constant(std::uint64_t ValueIn, std::uint64_t ValueOut, int Count = 1000)
    {
        Graph.Load(std::vector<std::uint64_t>(Count, ValueIn),
                   std::vector<std::uint64_t>(Count, ValueOut));
    }

    static QColor At(const QImage& Image, int X, int Y) { return Image.pixelColor(X, Y); }

    // The colours of an image, or of one of its columns.
    static std::set<QRgb> Colours(const QImage& Image, int Column = -1)
    {
        std::set<QRgb> Result;
        for (int Y = 0; Y < Image.height(); ++Y)
            for (int X = 0; X < Image.width(); ++X)
                if (Column < 0 || X == Column)
                    Result.insert(Image.pixel(X, Y) | 0xFF000000u);
        return Result;
    }

    THistogram Graph;
};

// Constant traffic: from the bottom up, each bar is the overlap colour up to
// the smaller direction, the larger direction's colour above it and the
// background above that; the label column carries the grid's labels.
TEST_F(HistogramTest, BarsShowOverlapAndLargerDirection)
{
    struct TCase
    {
        std::uint64_t ValueIn, ValueOut;
        QColor Above;
    };
    const TCase Cases[] = {
        {3000, 1000, In},
        {1000, 3000, Out},
        {2000, 2000, Both},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.ValueIn);
        Constant(Case.ValueIn, Case.ValueOut);
        const QImage Image = Graph.GraphImage();
        const TGraphScale S = Graph.LastScale();
        ASSERT_EQ(Image.height(), 114 - Graph.AverageHeight());
        // Between the dots of the grid.
        int X = S.Right - 20;
        if ((X - S.Left - 1) % 4 == 0)
            --X;
        const int Larger =
            std::min(Graph.Model().SeriesY(S, gsIn, 0), Graph.Model().SeriesY(S, gsOut, 0));
        const int Smaller =
            std::max(Graph.Model().SeriesY(S, gsIn, 0), Graph.Model().SeriesY(S, gsOut, 0));
        ASSERT_LT(Larger, Smaller + (Case.Above == Both ? 1 : 0));
        ASSERT_GT(Larger, S.Top); // the bar stops below the top of the plot
        for (int Y = S.Bottom - 1; Y > Smaller; --Y)
            ASSERT_EQ(At(Image, X, Y), Both) << Y;
        for (int Y = Smaller; Y > Larger; --Y)
            ASSERT_EQ(At(Image, X, Y), Case.Above) << Y;
        EXPECT_EQ(At(Image, X, Larger), Back);
        EXPECT_EQ(At(Image, X, S.Top), Back);
        EXPECT_EQ(At(Image, X, S.Bottom), Frame);
        // Plain background in the label column below the labels.
        EXPECT_EQ(At(Image, 1, S.Bottom - 1), Back);
        // Labels: something other than the background in the label column.
        const QImage Labels = Image.copy(0, 0, S.Left, Image.height());
        EXPECT_GT(Colours(Labels).size(), 1u);
    }
}

// Before any traffic the graph still reads as one: the grid and its labels
// of a first small range, and in bars a baseline where the bars will stand.
TEST_F(HistogramTest, EmptyHistoryDrawsItsGridLabelsAndBaseline)
{
    for (bool Logarithmic : {false, true}) {
        SCOPED_TRACE(Logarithmic);
        Graph.SetLogarithmic(Logarithmic);
        Graph.SetLineType(ltBars);
        const QImage Image = Graph.GraphImage();
        const std::set<QRgb> Drawn = Colours(Image);
        EXPECT_TRUE(Drawn.count(Tick.rgb()));
        EXPECT_GT(Drawn.size(), 4u) << "labels";
        const TGraphScale S = Graph.LastScale();
        EXPECT_EQ(At(Image, (S.Left + S.Right) / 2, S.Bottom - 1), Both);
        EXPECT_EQ(At(Image, (S.Left + S.Right) / 2, S.Bottom - 2), Back);
    }
}

// Whatever the plot's width, the polyline's last segment reaches the edge
// column even when the steps do not divide the width; bars, however wide
// their pen, never paint over the frame.
TEST_F(HistogramTest, SeriesEndOnThePlotEdge)
{
    Graph.SetEnableGrid(false);
    for (bool LeftToRight : {false, true}) {
        Graph.SetLeftToRight(LeftToRight);
        for (int Width = 290; Width < 295; ++Width) {
            SCOPED_TRACE(testing::Message() << "width " << Width << " ltr " << LeftToRight);
            Graph.resize(Width, 114);
            Graph.SetLineType(ltPolyLine);
            Graph.SetLineStep(5);
            Graph.SetLineWidth(1);
            Constant(1000, 0);
            QImage Image = Graph.GraphImage();
            TGraphScale S = Graph.LastScale();
            const int Y = Graph.Model().SeriesY(S, gsIn, 0);
            const int FarInside = LeftToRight ? S.Right - 1 : S.Left + 1;
            const int FarFrame = LeftToRight ? S.Right : S.Left;
            EXPECT_EQ(At(Image, FarInside, Y), In);
            EXPECT_EQ(At(Image, FarFrame, Y), Frame);

            Graph.SetLineType(ltBars);
            Graph.SetLineWidth(3);
            Constant(1000000, 1000000);
            Image = Graph.GraphImage();
            S = Graph.LastScale();
            const int Top = Graph.Model().SeriesY(S, gsBoth, 0);
            ASSERT_LT(Top, S.Bottom - 10);
            for (int Row = S.Top; Row < S.Bottom; ++Row) {
                ASSERT_EQ(At(Image, S.Left, Row), Frame) << Row;
                ASSERT_EQ(At(Image, S.Right, Row), Frame) << Row;
            }
            for (int Row = Top + 1; Row < S.Bottom; ++Row) {
                ASSERT_EQ(At(Image, S.Left + 1, Row), Both) << Row;
                ASSERT_EQ(At(Image, S.Right - 1, Row), Both) << Row;
            }
        }
    }
}

TEST_F(HistogramTest, OffsetCaptionOnlyWhenScrolled)
{
    Graph.SetEnableGrid(false);
    const std::set<QRgb> Plain = Colours(Graph.GraphImage());
    Graph.GoBackward(125);
    EXPECT_NE(Colours(Graph.GraphImage()), Plain);
    Graph.SetEnableDrawOffset(false);
    EXPECT_EQ(Colours(Graph.GraphImage()), Plain);
    Graph.SetEnableDrawOffset(true);
    Graph.GoForward(125);
    EXPECT_EQ(Colours(Graph.GraphImage()), Plain);
}

// The numeric view is the averages over the whole widget: no bars, the
// strip's frame at the widget's edges, and texts in the series colours.
TEST_F(HistogramTest, NumericShowsAveragesOnly)
{
    Constant(3000, 1000);
    Graph.SetLineType(ltNumeric);
    EXPECT_EQ(Graph.AverageHeight(), 114);
    EXPECT_FALSE(Graph.Model().GoBackward(10));
    const QImage Image = Graph.RenderWidgetImage();
    const std::set<QRgb> Drawn = Colours(Image);
    EXPECT_FALSE(Drawn.count(Both.rgb()));
    EXPECT_EQ(At(Image, 0, 0), Frame);
    EXPECT_EQ(At(Image, 289, 113), Frame);
    EXPECT_TRUE(Drawn.count(In.rgb()));
    EXPECT_TRUE(Drawn.count(Out.rgb()));

    // Back to bars: the strip goes under the graph and the bars return.
    Graph.SetLineType(ltBars);
    EXPECT_LT(Graph.AverageHeight(), 40);
    EXPECT_TRUE(Colours(Graph.RenderWidgetImage()).count(Both.rgb()));
}

TEST(HistogramColours, RefsAreBlueGreenRed)
{
    const std::pair<int, QColor> Cases[] = {
        {3107669, QColor(85, 107, 47)},    {139, QColor(139, 0, 0)},
        {36095, QColor(255, 140, 0)},      {0, QColor(0, 0, 0)},
        {16777215, QColor(255, 255, 255)},
    };
    for (const auto& [Ref, Colour] : Cases) {
        EXPECT_EQ(ColorFromRef(Ref), Colour) << Ref;
        EXPECT_EQ(RefFromColor(Colour), Ref) << Ref;
    }
    // A system colour comes from the palette, opaque.
    EXPECT_EQ(ColorFromRef(static_cast<int>(0xFF00000F)).alpha(), 255);
}

TEST(HistogramSettings, UpdateHistogramAndLabelsFollowTheOptions)
{
    TOptionsGuard Guard;
    OptionValues.ColorDataIn = 3107669;
    OptionValues.ColorDataText = 0;
    OptionValues.Unit = muBits;
    OptionValues.LineType = 7; // out of range: bars
    OptionValues.LineStep = 0; // out of range: 3
    OptionValues.GraphLineWidth = 2;
    OptionValues.FontSize = 11;
    OptionValues.LogScale = true;

    THistogram Graph;
    Graph.SetLineType(ltPolyLine);
    UpdateHistogram(Graph, true); // the report chart keeps its own line
    EXPECT_EQ(Graph.LineType(), ltPolyLine);
    EXPECT_EQ(Graph.LineWidth(), 1);
    UpdateHistogram(Graph);
    EXPECT_EQ(Graph.ColorIn(), QColor(85, 107, 47));
    EXPECT_EQ(Graph.TickColor(), QColor(102, 102, 102)); // black brightened by 40 %
    EXPECT_EQ(Graph.MeasurementUnit(), muBits);
    EXPECT_EQ(Graph.LineType(), ltBars);
    EXPECT_EQ(Graph.LineStep(), 3);
    EXPECT_EQ(Graph.LineWidth(), 2);
    EXPECT_EQ(Graph.AveragesFont().pointSize(), 11);
    EXPECT_TRUE(Graph.Logarithmic());

    const int Narrow = Graph.LabelColumnWidth();
    OptionValues.ShowUnitOnGraph = true;
    AssignLabels(Graph);
    EXPECT_EQ(Graph.Model().KScale, QStringLiteral("kbit/s"));
    EXPECT_EQ(Graph.Model().BScale, QStringLiteral("bit/s"));
    EXPECT_EQ(Graph.Model().LabelIn, QStringLiteral("D"));
    EXPECT_GT(Graph.LabelColumnWidth(), Narrow); // the longer words widen the column
    OptionValues.ShowUnitOnGraph = false;
    AssignLabels(Graph);
    EXPECT_EQ(Graph.Model().BScale, QString());
    EXPECT_EQ(Graph.Model().GScale, QStringLiteral("G"));
    EXPECT_EQ(Graph.LabelColumnWidth(), Narrow);
}

} // namespace
