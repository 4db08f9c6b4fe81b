#pragma once

#include "core/Conversion.h"

#include <QString>
#include <cstdint>
#include <vector>

// How the rate graph draws its samples.
enum TLineType : int
{
    ltBars = 0,
    ltPolyLine = 1,
    ltNumeric = 2,
};

// Which series a height is asked for; "both" is the smaller of the two.
enum TGraphSeries : int
{
    gsIn = 0,
    gsOut = 1,
    gsBoth = 2,
};

// The plot area and its scale, worked out for one paint.
struct TGraphScale
{
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    // Linear scale
    std::uint64_t GridStep = 0;
    std::uint64_t GridRows = 0;
    double ValuePerPixel = 0;
    // Logarithmic scale
    int Decades = 0;
    int UsedHeight = 0;
    // Nothing in view is above zero: the scale is the first small range.
    bool Idle = false;

    int Height() const { return Bottom - Top; }
};

// Everything of the rate graph that is arithmetic: the two histories (newest
// first), the visible maximum, the grid, the heights of the samples in linear
// and logarithmic scale, the axis labels in 1024 or 1000 steps, the averages
// of the newest samples and the caption of a scrolled view. The widget that
// paints the graph asks it; it knows no widget itself.
class THistogramModel
{
public:
    static constexpr int HistorySize = 65535;
    static constexpr int MaxOffset = HistorySize - 1;

    THistogramModel();

    // A new sample of each direction (bytes per second); stored as bits per
    // second when MeasurementUnit is muBits.
    void Step(std::uint64_t ValueIn, std::uint64_t ValueOut);
    // Replaces the history by the arrays, oldest first; both of one length.
    void Load(const std::vector<std::uint64_t>& ValuesIn,
              const std::vector<std::uint64_t>& ValuesOut);
    void Clear();
    void RandomValues();

    // Index 0 is the newest sample.
    std::uint64_t ValueIn(int Index) const { return FValues[0][Slot(Index)]; }
    std::uint64_t ValueOut(int Index) const { return FValues[1][Slot(Index)]; }
    int ValueCount() const { return FValueCount; }

    int HistoryOffset() const { return FHistoryOffset; }
    // Clamped to 0 .. MaxOffset; true when it changed.
    bool SetHistoryOffset(int Value);
    // Scroll through the history; nothing in ltNumeric.
    bool GoBackward(std::uint32_t Secs);
    bool GoForward(std::uint32_t Secs);

    TMeasurementUnit MeasurementUnit() const { return FMeasurementUnit; }
    // A change of unit empties the history: the old samples are in the other unit.
    void SetMeasurementUnit(TMeasurementUnit Value);
    std::uint64_t Multiplier() const { return FMultiplier; }

    TLineType LineType() const { return FLineType; }
    void SetLineType(TLineType Value);
    int LineStep() const { return FLineStep; }
    void SetLineStep(int Value); // positive

    // The pixel step between samples: 1 for bars, LineStep for the polyline.
    int PixelStep() const { return FLineType == ltPolyLine ? FLineStep : 1; }

    // The largest sample of the visible window (MaxValue when fixed). Width is
    // the graph image's width, LabelColumn the width of the label column.
    std::uint64_t VisibleMaximum(int Width, int LabelColumn) const;
    // The top of the scale while nothing in view is above zero.
    static constexpr std::uint64_t EmptyScaleMaximum = 1000;
    // Plot rectangle and grid for an image of Width x Height; LabelHeight is
    // the height of a label line.
    TGraphScale ComputeScale(int Width, int Height, int LabelHeight, int LabelColumn) const;
    // The y of sample Index of a series.
    int SeriesY(const TGraphScale& Scale, TGraphSeries Series, int Index) const;
    // The y of grid row Row (1 .. rows) and its label's value.
    int GridRowY(const TGraphScale& Scale, int Row, int LabelHeight) const;
    std::uint64_t GridRowValue(const TGraphScale& Scale, int Row, int LabelHeight) const;
    int GridRowCount(const TGraphScale& Scale, int LabelHeight) const;

    // Samples and the decimal axis: with 1024 steps the axis is laid out in
    // thousands, so that the labels fall on whole K, M and G values.
    std::uint64_t SampleToAxis(std::uint64_t Value) const;
    std::uint64_t AxisToSample(std::uint64_t Value) const;

    QString FormatAxisValue(std::uint64_t Value) const;
    // Means of the newest MaxMeanSamples samples; samples not yet received
    // count as 0.
    void ComputeMeans(std::uint64_t& MeanIn, std::uint64_t& MeanOut) const;
    QString AverageText(bool Download) const;
    // "-59 s", "-2 min", "-2 min 5 s"; empty when the view is not scrolled.
    QString HistoryOffsetCaption() const;

    // Each channel moved Percent per cent of the way to 255 (rounded).
    static std::uint32_t Brighten(std::uint32_t Color, int Percent);

    // Settings of the graph.
    std::uint64_t MaxValue = 0; // 0: automatic
    bool Smooth = false;
    bool EnableGrid = true;
    bool FramedGraph = true;
    bool LeftToRight = false;
    bool Logarithmic = false;
    TRateFormat RateFormat = rfAuto;
    int NumberOfDecimals = 0; // 0: automatic
    int MaxMeanSamples = 0;
    QString BScale, KScale = QStringLiteral("K"), MScale = QStringLiteral("M"),
                    GScale = QStringLiteral("G");
    QString MinLabel = QStringLiteral("min"), SecLabel = QStringLiteral("s");
    QString LabelIn = QStringLiteral("In"), LabelOut = QStringLiteral("Out");

private:
    int Slot(int Index) const { return (FNewest + Index) % HistorySize; }
    std::uint64_t SeriesValue(TGraphSeries Series, int Index) const;

    // A ring: a step moves the newest position instead of every sample.
    std::vector<std::uint64_t> FValues[2];
    int FNewest = 0;
    int FValueCount = 0;
    int FHistoryOffset = 0;
    TMeasurementUnit FMeasurementUnit = muBytes;
    std::uint64_t FMultiplier = 1024;
    TLineType FLineType = ltBars;
    int FLineStep = 5;
};
