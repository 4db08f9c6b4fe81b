#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// One bar of the usage chart: the volume of one period.
struct TUsageChartPoint
{
    std::uint64_t DataIn = 0;
    std::uint64_t DataOut = 0;
    QString Title; // the text under the bar

    // DataIn + DataOut, held at the largest value instead of wrapping.
    std::uint64_t Total() const;
};

enum TUsageChartType : int
{
    ctStacked = 0,      // sent on top of received
    ctSeparateBars = 1, // received and sent side by side
};

// The points of the chart, in the order they are shown.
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

// Turns an axis value (bytes) into its label.
using TFormatValueEvent = std::function<QString(std::uint64_t Value)>;
// Width in pixels of a label text in the label font.
using TTextWidthFunc = std::function<int(const QString& Text)>;

// A dotted grid line and its value label.
struct TUsageChartGridLine
{
    int Y = 0;
    std::uint64_t Value = 0;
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
    QRect TitleRect;   // the title, centred and wrapped inside
};

// Everything one paint draws after the background.
struct TUsageChartLayout
{
    int Width = 0, Height = 0;
    int Top = 0, Bottom = 0; // T and B of the plot
    // False when only the background is drawn: no points, or no room for a
    // plot between T and B.
    bool HasPlot = false;
    int LabelsWidth = 0; // the width of the label of MaxValue
    int Axis = 0;        // A, the x of the value axis
    int First = 0, Last = -1;
    std::uint64_t MaxValue = 0;            // M, the largest visible bar value
    double ValuePerPixel = 0;              // V; 0 when every visible value is 0
    int GridStep = 0;                      // d
    std::vector<TUsageChartGridLine> Grid; // from the bottom up
    std::vector<TUsageChartBar> Bars;
};

// Everything of the usage chart that is arithmetic: the points, the visible
// page and paging through the points, the value scale and its grid, the bar
// rectangles and the tint of the bars. It knows no widget: the widget hands
// it the client size, the screen resolution and a text measure, and paints
// what ComputeLayout returns.
class TUsageChartModel
{
public:
    static constexpr int PlotTop = 10;    // T
    static constexpr int LabelsLeft = 10; // x of the value labels
    static constexpr int AxisGap = 25;    // from the label column to the axis
    static constexpr int FirstSlotGap = 30;
    static constexpr int SlotWidth = 50;
    static constexpr int TitleBand = 30; // below B, at 96 pixels per inch
    static constexpr int StackedBarWidth = 25;
    static constexpr int SeparateBarWidth = 12;

    TUsageChartModel();

    const TUsageChartSeries& Data() const { return FData; }
    void AddPoint(std::uint64_t DataIn, std::uint64_t DataOut, const QString& Title);
    // The page shown (ShowFrom) stays.
    void Clear() { FData.Clear(); }
    // 15 points "Sample" with random volumes below 100,000.
    void RandomValues();

    TUsageChartType ChartType() const { return FData.ChartType(); }
    void SetChartType(TUsageChartType Value) { FData.SetChartType(Value); }

    const TFormatValueEvent& OnFormatValue() const { return FFormatValueEvent; }
    void SetOnFormatValue(TFormatValueEvent Value) { FFormatValueEvent = std::move(Value); }
    // The decimal value, or what OnFormatValue makes of it.
    QString FormatValue(std::uint64_t Value) const;

    void SetClientSize(int Width, int Height);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    void SetPixelsPerInch(int Value);
    int PixelsPerInch() const { return FPixelsPerInch; }

    // The first point asked to be shown; kept as set, also beyond the points,
    // so that a refresh keeps the page.
    int ShowFrom() const { return FShowFrom; }
    void SetShowFrom(int Value) { FShowFrom = Value; }
    // The label column of the last measurement (ComputeLayout).
    int LeftLabelsWidth() const { return FLeftLabelsWidth; }
    void SetLeftLabelsWidth(int Value);

    int PlotBottom() const; // B
    int VisibleBarCount() const;
    // ShowFrom held to the points; with no points 0 and -1.
    int FirstVisibleIndex() const;
    int LastVisibleIndex() const;
    void ShowPreviousPage();
    void ShowNextPage();
    bool CanShowPrevious() const;
    bool CanShowNext() const;

    // Measures the label column with TextWidth (stored as LeftLabelsWidth)
    // and lays out the axis, grid and bars of the visible page.
    TUsageChartLayout ComputeLayout(const TTextWidthFunc& TextWidth);

    // The bar of a value at V bytes per pixel, in pixels from 0 to Room.
    static int BarHeight(std::uint64_t Value, double ValuePerPixel, int Room);
    // The colour with its strongest channel raised to 255, the others by as
    // much: the same hue, lighter.
    static QColor LightTint(const QColor& Color);
    // The two shaded halves inside a bar's outline; false when the outline
    // leaves no inside. They share the middle column when the inside is odd.
    static bool BarHalves(const QRect& Bar, QRect& LeftHalf, QRect& RightHalf);

private:
    TUsageChartBar MakeBar(int K, int Index, int Bottom, double ValuePerPixel) const;

    TUsageChartSeries FData;
    TFormatValueEvent FFormatValueEvent;
    int FShowFrom = 0;
    int FLeftLabelsWidth = 0;
    int FClientWidth = 0;
    int FClientHeight = 0;
    int FPixelsPerInch = 96;
};
