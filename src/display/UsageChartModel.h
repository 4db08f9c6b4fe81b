#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

// One bar of the usage chart: the volume of one period.
struct TUsageChartPoint
{
    std::uint64_t DataIn = 0;
    std::uint64_t DataOut = 0;
    QString Title; // the text under the bar
    // The period's place in time (its first day): the chart runs from the
    // smallest key on the left to the largest on the right.
    int Key = 0;

    // DataIn + DataOut, held at the largest value instead of wrapping.
    std::uint64_t Total() const;
};

enum TUsageChartType : int
{
    ctStacked = 0,      // sent on top of received
    ctSeparateBars = 1, // received and sent side by side
};

// The points of the chart, oldest (smallest key) first, whatever order they
// were added in; points of equal key keep the order they came in.
class TUsageChartSeries
{
public:
    TUsageChartType ChartType() const { return FUsageChartType; }
    void SetChartType(TUsageChartType Value);

    int Count() const { return static_cast<int>(FItems.size()); }
    const TUsageChartPoint& GetItem(int Index) const;
    void Add(TUsageChartPoint Point);
    void Clear() { FItems.clear(); }

    // What the bars of point Index are scaled by: the total when stacked,
    // the larger direction when side by side.
    std::uint64_t BarValue(int Index) const;
    // The largest bar value over AIndexFrom .. AIndexTo (both included, held
    // to the list); 0 for an empty range.
    std::uint64_t GetMaxTotal(int AIndexFrom, int AIndexTo) const;

private:
    std::vector<TUsageChartPoint> FItems;
    TUsageChartType FUsageChartType = ctStacked;
};

// The unit the value axis counts in: Divisor bytes make one, and Name
// follows the number ("GB"). An empty name shows bare numbers.
struct TUsageAxisUnit
{
    double Divisor = 1;
    QString Name;
};
// Chooses the unit for an axis that has to reach Max bytes.
using TAxisUnitEvent = std::function<TUsageAxisUnit(std::uint64_t Max)>;
// Width in pixels of a label text in the label font.
using TTextWidthFunc = std::function<int(const QString& Text)>;

// The steps of a value axis in its unit: Steps steps of Step each, the last
// one at or above the largest value; Step is 1, 2, 2.5 or 5 times a power of
// ten, and Decimals are the decimals its multiples need.
struct TUsageChartScale
{
    double Step = 0;
    int Steps = 0;
    int Decimals = 0;
    double Top() const { return Step * Steps; }
};

// A dotted grid line and its value label.
struct TUsageChartGridLine
{
    int Y = 0;
    std::uint64_t Value = 0; // bytes
    QString Label;
};

// The rectangles of one point's bars. A rectangle covers the pixels
// left() .. left() + width() - 1; an empty one (a zero value) is not drawn.
struct TUsageChartBar
{
    int Index = 0;     // of the point
    int SlotLeft = 0;  // L
    QRect InBar;       // received
    QRect OutBar;      // sent
    int DividerX = -1; // stacked: the dotted line over the bars; otherwise -1
    // The title under the bar, in lines; empty when the bar goes without
    // one because the titles would not fit side by side.
    QString TitleText;
    QRect TitleRect; // the lines' box, centred under the bar
};

// A colour sample and its caption in the band above the plot.
struct TUsageChartLegendEntry
{
    bool Received = true; // the received colour, else the sent one
    QRect Swatch;
    QRect TextRect;
    QString Text;
};

// Everything one paint draws after the background.
struct TUsageChartLayout
{
    int Width = 0, Height = 0;
    int Top = 0, Bottom = 0; // T and B of the plot
    // False when only the background is drawn: no points, or no room for a
    // plot between T and B.
    bool HasPlot = false;
    int LabelsWidth = 0; // the width of the widest value label
    int Axis = 0;        // A, the x of the value axis
    int First = 0, Last = -1;
    std::uint64_t MaxValue = 0;            // M, the largest visible bar value
    TUsageChartScale Scale;                // in the axis unit; no steps when M is 0
    double ValuePerPixel = 0;              // V; 0 when every visible value is 0
    std::vector<TUsageChartGridLine> Grid; // from the bottom up
    std::vector<TUsageChartBar> Bars;      // oldest first, left to right
    std::vector<TUsageChartLegendEntry> Legend;
};

// Everything of the usage chart that is arithmetic: the points, the visible
// page and paging through the points, the value scale and its grid, the bar
// rectangles, the titles and legend, and the tint of the bars. It knows no
// widget: the widget hands it the client size, the screen resolution and a
// text measure, and paints what ComputeLayout returns.
//
// Time runs left to right: the oldest point of a page is next to the axis,
// the newest is the rightmost bar, and the page first shown holds the newest
// points.
class TUsageChartModel
{
public:
    static constexpr int LabelsLeft = 10; // x of the value labels
    static constexpr int AxisGap = 25;    // from the label column to the axis
    static constexpr int FirstSlotGap = 30;
    static constexpr int SlotWidth = 50;
    static constexpr int TitleBand = 30; // below B at least, at 96 pixels per inch
    static constexpr int TitleGap = 4;   // at least between two titles
    static constexpr int TitleLines = 2; // a title wraps onto this many lines at most
    static constexpr int StackedBarWidth = 25;
    static constexpr int SeparateBarWidth = 12;
    // A value above zero is never drawn lower than this.
    static constexpr int MinBarHeight = 2;
    static constexpr int MaxSteps = 5;
    static constexpr int LegendSwatch = 10;
    static constexpr int LegendGap = 12; // between the two entries

    TUsageChartModel();

    const TUsageChartSeries& Data() const { return FData; }
    // A point in its place by Key.
    void AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title, int Key);
    // The page shown (ShowOffset) stays.
    void Clear() { FData.Clear(); }
    // 15 points "Sample" with random volumes below 100,000, after the others.
    void RandomValues();

    TUsageChartType ChartType() const { return FData.ChartType(); }
    void SetChartType(TUsageChartType Value) { FData.SetChartType(Value); }

    const TAxisUnitEvent& OnAxisUnit() const { return FAxisUnitEvent; }
    void SetOnAxisUnit(TAxisUnitEvent Value) { FAxisUnitEvent = std::move(Value); }
    // The unit for an axis up to Max: OnAxisUnit's, or bare bytes.
    TUsageAxisUnit AxisUnit(std::uint64_t Max) const;
    // Value units of Unit with Decimals decimals and the unit's name.
    static QString AxisLabel(double Value, int Decimals, const TUsageAxisUnit& Unit);

    void SetLegendTexts(const QString& Received, const QString& Sent);

    void SetClientSize(int Width, int Height);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    void SetPixelsPerInch(int Value);
    int PixelsPerInch() const { return FPixelsPerInch; }
    // The height of a line of the label font.
    void SetTextHeight(int Value);
    int TextHeight() const { return FTextHeight; }
    // The band above the plot (T), which holds the legend; its right end is
    // kept free for ReservedRight pixels (the frame's buttons).
    void SetTopBand(int Height, int ReservedRight);

    // How many of the newest points lie right of the page shown; 0 shows the
    // newest page. Kept as set, also beyond the points, so that a refresh
    // keeps the page.
    int ShowOffset() const { return FShowOffset; }
    void SetShowOffset(int Value) { FShowOffset = std::max(Value, 0); }
    // The label column of the last measurement (ComputeLayout).
    int LeftLabelsWidth() const { return FLeftLabelsWidth; }
    void SetLeftLabelsWidth(int Value);

    int PlotTop() const { return FTopBand; }    // T
    int PlotBottom() const;                     // B
    int VisibleBarCount() const;
    // The page: as full as the points allow, its last point ShowOffset
    // before the newest; with no points 0 and -1.
    int FirstVisibleIndex() const;
    int LastVisibleIndex() const;
    // The older page, left of the one shown, and the newer one.
    void ShowPreviousPage();
    void ShowNextPage();
    bool CanShowPrevious() const;
    bool CanShowNext() const;

    // Measures the label column with TextWidth (stored as LeftLabelsWidth)
    // and lays out the axis, grid, bars, titles and legend of the visible page.
    TUsageChartLayout ComputeLayout(const TTextWidthFunc& TextWidth);

    // The round scale for values up to Max (in axis units) in at most
    // MaxStepCount steps; with WholeUnits no step is below 1. No steps for a
    // Max of 0 or less.
    static TUsageChartScale RoundScale(double Max, int MaxStepCount, bool WholeUnits);
    // The bar of a value at V bytes per pixel, in pixels from 0 to Room; a
    // value above zero gets MinBarHeight at least.
    static int BarHeight(std::uint64_t Value, double ValuePerPixel, int Room);
    // The colour with its strongest channel raised to 255, the others by as
    // much: the same hue, lighter.
    static QColor LightTint(const QColor& Color);
    // The two shaded halves inside a bar's outline; false when the outline
    // leaves no inside. They share the middle column when the inside is odd.
    static bool BarHalves(const QRect& Bar, QRect& LeftHalf, QRect& RightHalf);

private:
    TUsageChartBar MakeBar(int K, int Index, int Bottom, double ValuePerPixel) const;
    int TitleBandHeight() const;
    void PlaceTitles(TUsageChartLayout& L, const TTextWidthFunc& TextWidth) const;
    void PlaceLegend(TUsageChartLayout& L, const TTextWidthFunc& TextWidth) const;
    // The scale and grid for the visible maximum M.
    void ScaleFor(TUsageChartLayout& L, std::uint64_t Max) const;

    TUsageChartSeries FData;
    TAxisUnitEvent FAxisUnitEvent;
    QString FLegendIn = QStringLiteral("Received");
    QString FLegendOut = QStringLiteral("Sent");
    int FShowOffset = 0;
    int FLeftLabelsWidth = 0;
    int FClientWidth = 0;
    int FClientHeight = 0;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
    int FTopBand = 10;
    int FReservedRight = 0;
};
