/*
 * Produces the notification-area picture from the latest rates and the current settings, which are
 * read anew on each call. RenderTrayIcon either takes the picture of the tray's own graph or draws
 * two meters. For the meters, ComputeEffectiveMaxRate gives the rate that fills each one, and
 * TrayBarLitSegments turns the rate's share of it into lit segments. TTrayIconPainter stands apart
 * and filters out a picture equal to the one before.
 */
#include "display/TrayGraphIcon.h"

#include "core/OptionValues.h"
#include "display/Histogram.h"
#include "measure/CalcMean.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Codes outside 0 to Max fall back to 0, the first choice. This also keeps the index into the six
// Multipliers within the table.
int StoredCode(int Value, int Max)
{
    return Value >= 0 && Value <= Max ? Value : 0;
}

// The stored value; a negative one (an edited settings file) means no scale.
std::uint64_t FixedScaleSetting()
{
    return static_cast<std::uint64_t>(std::max(0, OptionValues.FixedScaleValue));
}

// Units 0 to 2 are bytes, KB and MB per second; 3 to 5 bits, kbit and Mbit.
int FixedScaleUnit()
{
    return StoredCode(OptionValues.FixedScaleUnit, 5);
}

} // namespace

int TrayBarSegments(int InnerHeight, int GraphIconType)
{
    const int Segment = GraphIconType == gitThinBars ? 1 : 2;
    // Each segment takes its own rows plus one gap row: 12 rows hold 4 thick or 6 thin segments.
    return std::max(0, InnerHeight) / (Segment + 1);
}

int TrayBarLitSegments(std::uint64_t Value, std::uint64_t Max, int Segments)
{
    if (Max == 0 || Segments <= 0)
        return 0;
    const double Share = static_cast<double>(Value) / static_cast<double>(Max);
    // 30 of 100 on 6 segments is 1.8 and lights 2; 5 of 100 is 0.3 and lights none. The limit is
    // applied before the cast, so a rate far above Max cannot overflow the int.
    return static_cast<int>(std::min<double>(Segments, std::round(Share * Segments)));
}

QImage RenderTrayBars(QSize IconSize, int GraphIconType, std::uint64_t In, std::uint64_t Out,
                      std::uint64_t MaxIn, std::uint64_t MaxOut, const QColor& BackColor,
                      const QColor& FrameColor, const QColor& ColorIn, const QColor& ColorOut)
{
    const int W = IconSize.width(), H = IconSize.height();
    // At least 1 x 1, so that an empty size still yields a valid, transparent image.
    QImage Image(std::max(W, 1), std::max(H, 1), QImage::Format_ARGB32_Premultiplied);
    if (W <= 0 || H <= 0) {
        Image.fill(Qt::transparent);
        return Image;
    }
    Image.fill(BackColor);
    {
        // The inner block ends the painter before the corner pixels are set directly in the image.
        QPainter Painter(&Image);
        Painter.setPen(FrameColor);
        Painter.drawRect(0, 0, W - 1, H - 1);
        const int Left = 2, Right = W - 2, Bottom = H - 2; // right and bottom exclusive
        const int Segment = GraphIconType == gitThinBars ? 1 : 2;
        const int Segments = TrayBarSegments(Bottom - 2, GraphIconType);
        const auto Meter = [&](int Lit, int X, int Width, const QColor& Color) {
            for (int I = 1; I <= Lit; ++I) {
                // Segments stack upwards from the exclusive Bottom. On a 16-pixel icon with thick
                // bars the first covers rows 12 and 13, row 11 stays free, and the second covers
                // rows 9 and 10.
                const int Base = Bottom - (Segment + 1) * (I - 1);
                Painter.fillRect(QRect(X, Base - Segment, Width, Segment), Color);
            }
        };
        Meter(TrayBarLitSegments(In, MaxIn, Segments), Left, 5, ColorIn);
        // The meters have fixed widths: 16 pixels give columns 2 to 6 and 8 to 13, and a wider
        // icon only widens the gap between them.
        Meter(TrayBarLitSegments(Out, MaxOut, Segments), Right - 6, 6, ColorOut);
    }
    // Clipped corners, so the square reads as an icon rather than a tile.
    for (const QPoint Corner :
         {QPoint(0, 0), QPoint(W - 1, 0), QPoint(0, H - 1), QPoint(W - 1, H - 1)})
        Image.setPixel(Corner, 0);
    return Image;
}

void ConfigureTrayGraph(THistogram& Graph, QSize IconSize)
{
    Graph.SetEnableGrid(false);
    Graph.SetEnableAverages(false);
    Graph.SetFramedGraph(!OptionValues.FramelessTrayGraph);
    Graph.setVisible(false);
    Graph.resize(IconSize);
}

QImage RenderTrayHistogram(THistogram& Graph)
{
    return Graph.GraphImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage RenderTrayIcon(THistogram& TrayGraph, QSize IconSize, std::uint64_t In, std::uint64_t Out,
                      const TCalcMean& AvgRateIn, const TCalcMean& AvgRateOut)
{
    // An unknown code becomes 0 and so selects the histogram.
    const int Type = StoredCode(OptionValues.GraphIconType, gitThinBars);
    if (Type == gitHistogram) {
        if (TrayGraph.size() != IconSize)
            TrayGraph.resize(IconSize);
        return RenderTrayHistogram(TrayGraph);
    }
    return RenderTrayBars(
        IconSize, Type, In, Out, ComputeEffectiveMaxRate(true, AvgRateIn),
        ComputeEffectiveMaxRate(false, AvgRateOut), ColorFromRef(OptionValues.ColorBack),
        ColorFromRef(OptionValues.ColorDataFrame), ColorFromRef(OptionValues.ColorDataIn),
        ColorFromRef(OptionValues.ColorDataOut));
}

// 64-bit throughout: 600 MB/s in bits is already past 2^32.
std::uint64_t GetFixedScaleValue()
{
    static constexpr std::uint64_t Multipliers[] = {1, 1024, 1024 * 1024, 1, 1000, 1000000};
    const int ScaleUnit = FixedScaleUnit();
    const std::uint64_t Value = FixedScaleSetting() * Multipliers[ScaleUnit];
    const bool ByteUnit = ScaleUnit <= 2;
    const bool GraphInBits = StoredCode(OptionValues.Unit, 1) == 1;
    // The setting's unit and the graph's unit are independent. 100 in unit 1 is 102400 bytes, or
    // 819200 for a graph in bits; 800 in unit 4 is 800000 bits, or 100000 for a graph in bytes.
    if (ByteUnit && GraphInBits)
        return Value * 8;
    if (!ByteUnit && !GraphInBits)
        return Value / 8;
    return Value;
}

std::uint64_t ComputeEffectiveMaxRate(bool Download, const TCalcMean& Avg)
{
    // Both directions share the fixed scale; Download names the averager's
    // direction for the reader of the call.
    Q_UNUSED(Download);
    // In and Out reach the meters as bytes, so GetFixedScaleValue, whose result may be bits, does
    // not fit here.
    return OptionValues.FixedScale ? GetFixedScaleValueInBytes() : Avg.GetPeak();
}

std::optional<QImage> TTrayIconPainter::Update(const QImage& Picture)
{
    // With FLast empty, at the start or after Reset, the picture passes without a comparison.
    if (!FLast.isNull() && Picture == FLast)
        return std::nullopt;
    FLast = Picture;
    return Picture;
}
