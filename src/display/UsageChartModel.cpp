#include "display/UsageChartModel.h"

#include "core/Exceptions.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QStringList>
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
    // Reports list their periods newest first; the chart needs them in time.
    const auto At = std::upper_bound(
        FItems.begin(), FItems.end(), Point.Key,
        [](int Key, const TUsageChartPoint& Item) { return Key < Item.Key; });
    FItems.insert(At, std::move(Point));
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

void TUsageChartModel::AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title,
                                int Key)
{
    FData.Add(TUsageChartPoint{DataIn, DataOut, Title, Key});
}

void TUsageChartModel::RandomValues()
{
    QRandomGenerator* Random = QRandomGenerator::global();
    int Key = FData.Count() > 0 ? FData.GetItem(FData.Count() - 1).Key : 0;
    for (int I = 0; I < 15; ++I) {
        const std::uint64_t In = Random->bounded(100000);
        const std::uint64_t Out = Random->bounded(100000);
        AddPoint(In, Out, QStringLiteral("Sample"), ++Key);
    }
}

TUsageAxisUnit TUsageChartModel::AxisUnit(std::uint64_t Max) const
{
    if (FAxisUnitEvent)
        return FAxisUnitEvent(Max);
    return TUsageAxisUnit();
}

QString TUsageChartModel::AxisLabel(double Value, int Decimals, const TUsageAxisUnit& Unit)
{
    const QString Number =
        Value == 0 ? QStringLiteral("0") : QLocale().toString(Value, 'f', std::max(Decimals, 0));
    return Unit.Name.isEmpty() ? Number : Number + QLatin1Char(' ') + Unit.Name;
}

void TUsageChartModel::SetLegendTexts(const QString& Received, const QString& Sent)
{
    FLegendIn = Received;
    FLegendOut = Sent;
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

void TUsageChartModel::SetTextHeight(int Value)
{
    FTextHeight = std::max(Value, 1);
}

void TUsageChartModel::SetTopBand(int Height, int ReservedRight)
{
    FTopBand = std::max(Height, 0);
    FReservedRight = std::max(ReservedRight, 0);
}

void TUsageChartModel::SetLeftLabelsWidth(int Value)
{
    FLeftLabelsWidth = std::max(Value, 0);
}

// Two lines of titles at least, and the band of the old desktop's layout
// scaled to the screen.
int TUsageChartModel::TitleBandHeight() const
{
    return std::max(MulDiv(TitleBand, FPixelsPerInch, 96), 5 + TitleLines * FTextHeight + 2);
}

int TUsageChartModel::PlotBottom() const
{
    return FClientHeight - TitleBandHeight();
}

int TUsageChartModel::VisibleBarCount() const
{
    return std::max(1, (FClientWidth - FLeftLabelsWidth - AxisGap) / SlotWidth);
}

int TUsageChartModel::LastVisibleIndex() const
{
    const int Count = FData.Count();
    if (Count == 0)
        return -1;
    // The oldest page is a full one too.
    const int OldestPageEnd = std::min(VisibleBarCount(), Count) - 1;
    const qint64 Last = qint64(Count) - 1 - FShowOffset;
    return static_cast<int>(std::clamp<qint64>(Last, OldestPageEnd, Count - 1));
}

int TUsageChartModel::FirstVisibleIndex() const
{
    if (FData.Count() == 0)
        return 0;
    return std::max(0, LastVisibleIndex() - VisibleBarCount() + 1);
}

// Both page from the page on screen, not from ShowOffset: after a refresh
// with fewer points ShowOffset may lie far beyond the oldest point, and a
// step from there would leave the view where it was.
void TUsageChartModel::ShowPreviousPage()
{
    if (!CanShowPrevious())
        return;
    FShowOffset = FData.Count() - FirstVisibleIndex();
    FShowOffset = FData.Count() - 1 - LastVisibleIndex();
}

void TUsageChartModel::ShowNextPage()
{
    if (!CanShowNext())
        return;
    const int Last = std::min(FData.Count() - 1, LastVisibleIndex() + VisibleBarCount());
    FShowOffset = FData.Count() - 1 - Last;
}

bool TUsageChartModel::CanShowPrevious() const
{
    return FirstVisibleIndex() > 0;
}

bool TUsageChartModel::CanShowNext() const
{
    return LastVisibleIndex() < FData.Count() - 1;
}

TUsageChartScale TUsageChartModel::RoundScale(double Max, int MaxStepCount, bool WholeUnits)
{
    TUsageChartScale Scale;
    if (!(Max > 0) || MaxStepCount < 1 || !std::isfinite(Max))
        return Scale;
    const double Raw = Max / MaxStepCount;
    int Exponent = static_cast<int>(std::floor(std::log10(Raw)));
    double Mantissa = 10;
    for (const double M : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (M * std::pow(10.0, Exponent) >= Raw * (1 - 1e-12)) {
            Mantissa = M;
            break;
        }
    if (Mantissa == 10) {
        Mantissa = 1;
        ++Exponent;
    }
    if (WholeUnits && Exponent < 0) {
        Mantissa = 1;
        Exponent = 0;
    }
    Scale.Step = Mantissa * std::pow(10.0, Exponent);
    Scale.Steps = std::max(1, static_cast<int>(std::ceil(Max / Scale.Step - 1e-9)));
    // 2.5 needs a decimal more than the power of ten it stands at.
    Scale.Decimals = std::max(0, -Exponent) + (Mantissa == 2.5 && Exponent <= 0 ? 1 : 0);
    return Scale;
}

void TUsageChartModel::ScaleFor(TUsageChartLayout& L, std::uint64_t Max) const
{
    L.MaxValue = Max;
    L.Grid.clear();
    const int Room = L.Bottom - L.Top;
    const TUsageAxisUnit AxisUnitOf = AxisUnit(Max);
    // Labels at least one and a half lines apart.
    const int StepCount = std::min(MaxSteps, Room * 2 / (3 * FTextHeight));
    L.Scale = Max > 0 && StepCount > 0 && AxisUnitOf.Divisor > 0
                  ? RoundScale(static_cast<double>(Max) / AxisUnitOf.Divisor, StepCount,
                               AxisUnitOf.Divisor <= 1)
                  : TUsageChartScale();
    if (L.Scale.Steps == 0) {
        // No scale: the bars fill the plot, and the base line alone carries a
        // label.
        L.ValuePerPixel = static_cast<double>(Max) / Room;
        L.Grid.push_back({L.Bottom, 0, AxisLabel(0, 0, AxisUnitOf)});
        return;
    }
    const double TopBytes = L.Scale.Top() * AxisUnitOf.Divisor;
    L.ValuePerPixel = TopBytes / Room;
    constexpr double MaxBytes = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    for (int I = 0; I <= L.Scale.Steps; ++I) {
        TUsageChartGridLine Line;
        Line.Y = L.Bottom - static_cast<int>(Nearest(double(I) * Room / L.Scale.Steps));
        const double Units = I * L.Scale.Step;
        const double Bytes = Nearest(Units * AxisUnitOf.Divisor);
        Line.Value = Bytes >= MaxBytes ? std::numeric_limits<std::uint64_t>::max()
                                       : static_cast<std::uint64_t>(Bytes);
        Line.Label = AxisLabel(Units, L.Scale.Decimals, AxisUnitOf);
        L.Grid.push_back(std::move(Line));
    }
}

TUsageChartLayout TUsageChartModel::ComputeLayout(const TTextWidthFunc& TextWidth)
{
    TUsageChartLayout L;
    L.Width = FClientWidth;
    L.Height = FClientHeight;
    L.Top = PlotTop();
    L.Bottom = PlotBottom();
    // Too small a chart for a plot (a bottom panel dragged flat, or a high
    // resolution's title band) shows its background alone.
    if (FData.Count() == 0 || L.Bottom <= L.Top || L.Width <= 0)
        return L;

    const auto LabelsWidth = [&] {
        int Widest = 0;
        for (const TUsageChartGridLine& Line : L.Grid)
            Widest = std::max(Widest, TextWidth(Line.Label));
        return Widest;
    };
    // The label column decides how many bars fit, and the bars that fit
    // decide the largest label. When the new column changes the page, the
    // page is scaled again, and from then on the column only widens: the page
    // can only shrink, so this ends, and the bars drawn are the bars the
    // scale was taken from and all fit beside the column.
    int First = FirstVisibleIndex();
    int Last = LastVisibleIndex();
    ScaleFor(L, FData.GetMaxTotal(First, Last));
    SetLeftLabelsWidth(LabelsWidth());
    while (FirstVisibleIndex() != First || LastVisibleIndex() != Last) {
        First = FirstVisibleIndex();
        Last = LastVisibleIndex();
        ScaleFor(L, FData.GetMaxTotal(First, Last));
        SetLeftLabelsWidth(std::max(FLeftLabelsWidth, LabelsWidth()));
    }

    L.HasPlot = true;
    L.First = First;
    L.Last = Last;
    L.LabelsWidth = FLeftLabelsWidth;
    L.Axis = FLeftLabelsWidth + AxisGap;
    for (int Index = First; Index <= Last; ++Index)
        L.Bars.push_back(MakeBar(Index - First, Index, L.Bottom, L.ValuePerPixel));
    PlaceTitles(L, TextWidth);
    PlaceLegend(L, TextWidth);
    return L;
}

namespace {

// Title in at most MaxLines lines of at most Width pixels, broken between
// words; empty when it does not fit.
QStringList WrapTitle(const QString& Title, int Width, int MaxLines, const TTextWidthFunc& TextWidth)
{
    if (TextWidth(Title) <= Width)
        return {Title};
    const QStringList Words = Title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList Lines;
    for (const QString& Word : Words) {
        if (!Lines.isEmpty() && TextWidth(Lines.back() + QLatin1Char(' ') + Word) <= Width)
            Lines.back() += QLatin1Char(' ') + Word;
        else
            Lines << Word;
    }
    if (Lines.isEmpty() || Lines.size() > MaxLines)
        return {};
    for (const QString& Line : Lines)
        if (TextWidth(Line) > Width)
            return {};
    return Lines;
}

} // namespace

// Every bar gets its title when the titles fit side by side; otherwise every
// second, third, ... bar counted back from the newest, which always has one,
// so that no two titles ever touch.
void TUsageChartModel::PlaceTitles(TUsageChartLayout& L, const TTextWidthFunc& TextWidth) const
{
    const int Top = L.Bottom + 5;
    const int MaxLines = std::clamp((L.Height - Top) / FTextHeight, 1, TitleLines);
    const int MinLeft = LabelsLeft + L.LabelsWidth + TitleGap;
    const int Count = static_cast<int>(L.Bars.size());
    for (int Every = 1; Every <= Count; ++Every) {
        const bool LastTry = Every == Count;
        const int Width = Every * SlotWidth - TitleGap;
        bool Fits = true;
        int PreviousRight = std::numeric_limits<int>::min();
        for (int K = 0; K < Count && Fits; ++K) {
            TUsageChartBar& Bar = L.Bars[static_cast<std::size_t>(K)];
            Bar.TitleText.clear();
            Bar.TitleRect = QRect();
            if ((Count - 1 - K) % Every != 0)
                continue;
            const QString& Title = FData.GetItem(Bar.Index).Title;
            QStringList Lines = WrapTitle(Title, Width, MaxLines, TextWidth);
            if (Lines.isEmpty()) {
                if (!LastTry) {
                    Fits = false;
                    break;
                }
                Lines = QStringList{Title}; // one title alone, clipped by the chart
            }
            int LinesWidth = 0;
            for (const QString& Line : Lines)
                LinesWidth = std::max(LinesWidth, TextWidth(Line));
            const int Centre = Bar.SlotLeft + StackedBarWidth / 2;
            int Left = std::max(Centre - LinesWidth / 2, MinLeft);
            Left = std::max(std::min(Left, L.Width - LinesWidth), MinLeft);
            if (Left < PreviousRight + TitleGap && !LastTry) {
                Fits = false;
                break;
            }
            Bar.TitleText = Lines.join(QLatin1Char('\n'));
            Bar.TitleRect = QRect(Left, Top, LinesWidth, int(Lines.size()) * FTextHeight);
            PreviousRight = Left + LinesWidth;
        }
        if (Fits)
            return;
    }
}

// "[■] Received  [■] Sent" in the band above the plot, from the axis on,
// when it fits left of the reserved corner.
void TUsageChartModel::PlaceLegend(TUsageChartLayout& L, const TTextWidthFunc& TextWidth) const
{
    if (L.Top < FTextHeight)
        return;
    const int Swatch = std::min(LegendSwatch, FTextHeight);
    int X = L.Axis + 5;
    std::vector<TUsageChartLegendEntry> Legend;
    for (const bool Received : {true, false}) {
        TUsageChartLegendEntry Entry;
        Entry.Received = Received;
        Entry.Text = Received ? FLegendIn : FLegendOut;
        Entry.Swatch = QRect(X, (L.Top - Swatch) / 2, Swatch, Swatch);
        X += Swatch + 4;
        const int Width = TextWidth(Entry.Text);
        Entry.TextRect = QRect(X, (L.Top - FTextHeight) / 2, Width, FTextHeight);
        X += Width + LegendGap;
        Legend.push_back(std::move(Entry));
    }
    if (Legend.back().TextRect.right() < L.Width - FReservedRight)
        L.Legend = std::move(Legend);
}

TUsageChartBar TUsageChartModel::MakeBar(int K, int Index, int Bottom, double ValuePerPixel) const
{
    const TUsageChartPoint& Point = FData.GetItem(Index);
    const int Room = Bottom - PlotTop();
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
            std::min(BarHeight(Point.DataOut, ValuePerPixel, Room), Upper - PlotTop());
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
    return Bar;
}

int TUsageChartModel::BarHeight(std::uint64_t Value, double ValuePerPixel, int Room)
{
    // No scale (every visible value 0): no bar, instead of 0 / 0.
    if (ValuePerPixel <= 0 || Room <= 0 || Value == 0)
        return 0;
    const double Height = Nearest(static_cast<double>(Value) / ValuePerPixel);
    if (Height >= Room)
        return Room;
    // A day of a few bytes beside days of gigabytes still shows it was used.
    return std::min(Room, std::max(static_cast<int>(Height), MinBarHeight));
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
