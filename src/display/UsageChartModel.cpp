#include "display/UsageChartModel.h"

#include "core/Exceptions.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char* const Unit = "UsageChart";

// Rounds to the nearest integer, halves to even (the default rounding mode),
// as the scale's labels and bar heights are defined.
double Nearest(double Value)
{
    return std::nearbyint(Value);
}

// A * B / C rounded to the nearest integer, as the old desktop scaled
// lengths by the screen resolution.
int MulDiv(int A, int B, int C)
{
    const std::int64_t Product = static_cast<std::int64_t>(A) * B;
    const std::int64_t Half = C / 2;
    return static_cast<int>(Product >= 0 ? (Product + Half) / C : (Product - Half) / C);
}

} // namespace

// --- TUsageChartPoint

std::uint64_t TUsageChartPoint::Total() const
{
    // A wrapped sum would make the largest period the smallest bar.
    const std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    return DataIn > Max - DataOut ? Max : DataIn + DataOut;
}

// --- TUsageChartSeries

void TUsageChartSeries::SetChartType(TUsageChartType Value)
{
    Assert(Value == ctStacked || Value == ctSeparateBars, Unit,
           QStringLiteral("unknown chart type %1").arg(static_cast<int>(Value)));
    FUsageChartType = Value;
}

const TUsageChartPoint& TUsageChartSeries::GetItem(int Index) const
{
    Assert(Index >= 0 && Index < Count(), Unit,
           QStringLiteral("point %1 of %2").arg(Index).arg(Count()));
    return FItems[static_cast<std::size_t>(Index)];
}

void TUsageChartSeries::Add(TUsageChartPoint Point)
{
    FItems.push_back(std::move(Point));
}

std::uint64_t TUsageChartSeries::BarValue(int Index) const
{
    const TUsageChartPoint& Point = GetItem(Index);
    switch (FUsageChartType) {
    case ctStacked:
        return Point.Total();
    case ctSeparateBars:
        return std::max(Point.DataIn, Point.DataOut);
    }
    Assert(false, Unit,
           QStringLiteral("unknown chart type %1").arg(static_cast<int>(FUsageChartType)));
    return 0;
}

std::uint64_t TUsageChartSeries::GetMaxTotal(int AIndexFrom, int AIndexTo) const
{
    // The range is held to the list: a page that reaches past the last point
    // scales by the points it has.
    const int From = std::max(AIndexFrom, 0);
    const int To = std::min(AIndexTo, Count() - 1);
    std::uint64_t Result = 0;
    for (int Index = From; Index <= To; ++Index)
        Result = std::max(Result, BarValue(Index));
    return Result;
}

// --- TUsageChartModel

TUsageChartModel::TUsageChartModel() = default;

void TUsageChartModel::AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title)
{
    FData.Add(TUsageChartPoint{DataIn, DataOut, Title});
}

void TUsageChartModel::RandomValues()
{
    QRandomGenerator* Random = QRandomGenerator::global();
    for (int I = 0; I < 15; ++I) {
        const std::uint64_t In = Random->bounded(100000);
        const std::uint64_t Out = Random->bounded(100000);
        AddPoint(In, Out, QStringLiteral("Sample"));
    }
}

QString TUsageChartModel::FormatValue(std::uint64_t Value) const
{
    if (FFormatValueEvent)
        return FFormatValueEvent(Value);
    return QString::number(Value);
}

void TUsageChartModel::SetClientSize(int Width, int Height)
{
    FClientWidth = std::max(Width, 0);
    FClientHeight = std::max(Height, 0);
}

void TUsageChartModel::SetPixelsPerInch(int Value)
{
    Assert(Value > 0, Unit, QStringLiteral("pixels per inch must be positive, not %1").arg(Value));
    FPixelsPerInch = Value;
}

void TUsageChartModel::SetLeftLabelsWidth(int Value)
{
    FLeftLabelsWidth = std::max(Value, 0);
}

int TUsageChartModel::PlotBottom() const
{
    return FClientHeight - MulDiv(TitleBand, FPixelsPerInch, 96);
}

int TUsageChartModel::VisibleBarCount() const
{
    return std::max(1, (FClientWidth - FLeftLabelsWidth - AxisGap) / SlotWidth);
}

int TUsageChartModel::FirstVisibleIndex() const
{
    if (FData.Count() == 0)
        return 0;
    return std::clamp(FShowFrom, 0, FData.Count() - 1);
}

int TUsageChartModel::LastVisibleIndex() const
{
    if (FData.Count() == 0)
        return -1;
    return std::clamp(FirstVisibleIndex() + VisibleBarCount() - 1, 0, FData.Count() - 1);
}

// Both page from the page on screen, not from ShowFrom: after a refresh with
// fewer points ShowFrom may lie far beyond the last point, and a step from
// there would leave the view where it was.
void TUsageChartModel::ShowPreviousPage()
{
    if (CanShowPrevious())
        FShowFrom = std::max(0, FirstVisibleIndex() - VisibleBarCount());
}

void TUsageChartModel::ShowNextPage()
{
    if (CanShowNext())
        FShowFrom = FirstVisibleIndex() + VisibleBarCount();
}

bool TUsageChartModel::CanShowPrevious() const
{
    return FirstVisibleIndex() > 0;
}

bool TUsageChartModel::CanShowNext() const
{
    return FData.Count() - 1 >= FirstVisibleIndex() + VisibleBarCount();
}

TUsageChartLayout TUsageChartModel::ComputeLayout(const TTextWidthFunc& TextWidth)
{
    TUsageChartLayout L;
    L.Width = FClientWidth;
    L.Height = FClientHeight;
    L.Top = PlotTop;
    L.Bottom = PlotBottom();
    // Too small a chart for a plot (a bottom panel dragged flat, or a high
    // resolution's title band) shows its background alone.
    if (FData.Count() == 0 || L.Bottom <= L.Top || L.Width <= 0)
        return L;

    // The label column decides how many bars fit, and the bars that fit
    // decide the largest label. When the new column changes the page, the
    // page is scaled again, and from then on the column only widens: the page
    // can only shrink, so this ends, and the bars drawn are the bars the
    // scale was taken from and all fit beside the column.
    const int First = FirstVisibleIndex();
    int Last = LastVisibleIndex();
    std::uint64_t Max = FData.GetMaxTotal(First, Last);
    SetLeftLabelsWidth(TextWidth(FormatValue(Max)));
    while (LastVisibleIndex() != Last) {
        Last = LastVisibleIndex();
        Max = FData.GetMaxTotal(First, Last);
        SetLeftLabelsWidth(std::max(FLeftLabelsWidth, TextWidth(FormatValue(Max))));
    }

    L.HasPlot = true;
    L.First = First;
    L.Last = Last;
    L.MaxValue = Max;
    L.LabelsWidth = FLeftLabelsWidth;
    L.Axis = FLeftLabelsWidth + AxisGap;
    const int Room = L.Bottom - L.Top;
    L.ValuePerPixel = static_cast<double>(Max) / Room;
    L.GridStep = Room / 3 - 1;

    // With every visible value 0 there is no scale, and in a plot under 6
    // pixels no step: the base line alone carries a label then.
    const bool Scaled = Max > 0 && L.GridStep >= 1;
    for (int Y = L.Bottom; Y > L.Top; Y -= L.GridStep) {
        TUsageChartGridLine Line;
        Line.Y = Y;
        if (Y != L.Bottom) {
            const double Value = Nearest((L.Bottom - Y) * L.ValuePerPixel);
            Line.Value =
                Value >= static_cast<double>(Max) ? Max : static_cast<std::uint64_t>(Value);
        }
        Line.Label = FormatValue(Line.Value);
        L.Grid.push_back(std::move(Line));
        if (!Scaled)
            break;
    }

    for (int Index = First; Index <= Last; ++Index)
        L.Bars.push_back(MakeBar(Index - First, Index, L.Bottom, L.ValuePerPixel));
    return L;
}

TUsageChartBar TUsageChartModel::MakeBar(int K, int Index, int Bottom, double ValuePerPixel) const
{
    const TUsageChartPoint& Point = FData.GetItem(Index);
    const int Room = Bottom - PlotTop;
    TUsageChartBar Bar;
    Bar.Index = Index;
    Bar.SlotLeft = FLeftLabelsWidth + FirstSlotGap + SlotWidth * K;
    const int Left = Bar.SlotLeft;
    const int InHeight = BarHeight(Point.DataIn, ValuePerPixel, Room);
    switch (FData.ChartType()) {
    case ctStacked: {
        const int Upper = Bottom - InHeight;
        // Rounded separately, the two parts could pass the top by a pixel.
        const int OutHeight =
            std::min(BarHeight(Point.DataOut, ValuePerPixel, Room), Upper - PlotTop);
        Bar.InBar = QRect(Left, Upper, StackedBarWidth, InHeight);
        Bar.OutBar = QRect(Left, Upper - OutHeight, StackedBarWidth, OutHeight);
        Bar.DividerX = Left + 12;
        break;
    }
    case ctSeparateBars: {
        const int OutHeight = BarHeight(Point.DataOut, ValuePerPixel, Room);
        Bar.InBar = QRect(Left, Bottom - InHeight, SeparateBarWidth, InHeight);
        Bar.OutBar =
            QRect(Left + SeparateBarWidth, Bottom - OutHeight, SeparateBarWidth, OutHeight);
        break;
    }
    }
    Bar.TitleRect = QRect(Left - 12, Bottom + 5, 49, std::max(0, FClientHeight - (Bottom + 5)));
    return Bar;
}

int TUsageChartModel::BarHeight(std::uint64_t Value, double ValuePerPixel, int Room)
{
    // No scale (every visible value 0): no bar, instead of 0 / 0.
    if (ValuePerPixel <= 0 || Room <= 0)
        return 0;
    const double Height = Nearest(static_cast<double>(Value) / ValuePerPixel);
    if (Height >= Room)
        return Room;
    return Height > 0 ? static_cast<int>(Height) : 0;
}

QColor TUsageChartModel::LightTint(const QColor& Color)
{
    const QColor C = Color.toRgb();
    const int Raise = 255 - std::max({C.red(), C.green(), C.blue()});
    return QColor(C.red() + Raise, C.green() + Raise, C.blue() + Raise);
}

bool TUsageChartModel::BarHalves(const QRect& Bar, QRect& LeftHalf, QRect& RightHalf)
{
    const QRect Inner = Bar.adjusted(1, 1, -1, -1);
    if (Inner.width() <= 0 || Inner.height() <= 0)
        return false;
    const int H = Inner.width() / 2;
    LeftHalf = QRect(Inner.left(), Inner.top(), Inner.width() - H, Inner.height());
    RightHalf = QRect(Inner.left() + H, Inner.top(), Inner.width() - H, Inner.height());
    return true;
}
