/*
 * Paints a scrolling two-series rate graph, with its averages, from the histories and arithmetic
 * held in FModel. A setter or data call changes the model or a drawing field, drops or recomputes
 * what was derived from it, and asks for a repaint. Render then splits the height between graph
 * and averages, has the model compute FScale, and paints two off-screen images, which paintEvent
 * and RenderWidgetImage put together. The drawing helpers rely on Render having set the sizes and
 * FScale first. Two free functions at the end carry the stored options and the translated words
 * into a graph.
 */
#include "display/Histogram.h"

#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "core/Translation.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace {

const char* const Unit = "Histogram";

// Room between the label column's edge and its text.
constexpr int LabelIndent = 5;
// The dotted grid: one dot every DotPeriod pixels.
constexpr int DotPeriod = 4;

// A stored enumeration code outside its range (an edited settings file) is
// read as the default.
int StoredCode(int Value, int Max)
{
    // Max itself is valid, so callers pass the last enumerator. The result can be cast to the
    // enumeration without a further check, provided 0 is one of its codes.
    return Value >= 0 && Value <= Max ? Value : 0;
}

// Colours of the system palette, stored as 0xFF000000 plus the index of the
// old desktop colour table.
QColor SystemColor(int Index)
{
    // The palette is read at the time of the call. The graph keeps the resulting colour, so a
    // later palette change shows only after the settings are applied again.
    const QPalette Palette = QGuiApplication::palette();
    switch (Index) {
    case 5: // window
        return Palette.color(QPalette::Base);
    case 7: // menu text
    case 8: // window text
        return Palette.color(QPalette::Text);
    case 9:  // caption text
    case 14: // highlighted text
        return Palette.color(QPalette::HighlightedText);
    case 13:
        return Palette.color(QPalette::Highlight);
    case 15: // button face
        return Palette.color(QPalette::Button);
    case 16: // button shadow
        return Palette.color(QPalette::Mid);
    case 17: // grey text
        return Palette.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return Palette.color(QPalette::ButtonText);
    case 20: // button highlight
        return Palette.color(QPalette::Light);
    case 21: // 3D dark shadow
        return Palette.color(QPalette::Shadow);
    case 22: // 3D light
        return Palette.color(QPalette::Midlight);
    case 23:
        return Palette.color(QPalette::ToolTipText);
    case 24:
        return Palette.color(QPalette::ToolTipBase);
    default:
        // An index without a case above gets the window background instead of failing, so a stored
        // code yields a colour whatever its low byte.
        return Palette.color(QPalette::Window);
    }
}

// Dots along a horizontal or vertical line, both ends included.
void AddDots(QVector<QPoint>& Dots, QPoint From, QPoint To)
{
    // From has to be the left or upper end, since both loops count upwards and a reversed pair
    // adds nothing. The far end gets a dot when a step lands on it: from 51 to 60 the dots fall on
    // 51, 55 and 59.
    if (From.y() == To.y()) {
        for (int X = From.x(); X <= To.x(); X += DotPeriod)
            Dots.append(QPoint(X, From.y()));
    } else {
        for (int Y = From.y(); Y <= To.y(); Y += DotPeriod)
            Dots.append(QPoint(From.x(), Y));
    }
}

} // namespace

QColor ColorFromRef(int Ref)
{
    // The marked system colours are negative as an int. Going unsigned makes the shift bring in
    // zeros, so that the top byte of 0xFF000005 compares equal to 0xFF.
    const auto Value = static_cast<std::uint32_t>(Ref);
    if ((Value >> 24) == 0xFF)
        return SystemColor(static_cast<int>(Value & 0xFF));
    // Red is in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. A top byte other
    // than 0xFF is ignored.
    return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF),
                  static_cast<int>((Value >> 16) & 0xFF));
}

int RefFromColor(const QColor& Color)
{
    const QColor C = Color.toRgb();
    // Alpha is dropped and the top byte stays 0, so the result is never taken for a system colour
    // index when it is read back. Red 0, green 0, blue 128 becomes 0x00800000.
    return C.red() | (C.green() << 8) | (C.blue() << 16);
}

THistogram::THistogram(QWidget* Parent) : QWidget(Parent)
{
    // Every paint covers the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The averages start from the widget's font but keep their own copy, so later changes of the
    // widget's font leave them alone.
    FAveragesFont = font();
    FAveragesFont.setPointSize(8);
    // Label height and column width feed the scale and the grid, so both must be set before the
    // first paint. Later on, the height is refreshed in changeEvent, while the column also follows
    // the setters that alter label texts.
    FLabelHeight = QFontMetrics(font()).height();
    RecomputeLabelColumn();
}

THistogram::~THistogram() = default;

void THistogram::Changed()
{
    // Only schedules a paint; Qt merges several requests into one, so a run of setters costs one
    // Render. An instance that is not shown gets no paint event, and its images are refreshed when
    // GraphImage or RenderWidgetImage is called.
    update();
}

// --- Data

void THistogram::Step(std::uint64_t ValueIn, std::uint64_t ValueOut)
{
    FModel.Step(ValueIn, ValueOut);
    Changed();
}

void THistogram::Load(const std::vector<std::uint64_t>& ValuesIn,
                      const std::vector<std::uint64_t>& ValuesOut)
{
    FModel.Load(ValuesIn, ValuesOut);
    Changed();
}

void THistogram::Clear()
{
    FModel.Clear();
    Changed();
}

void THistogram::RandomValues()
{
    FModel.RandomValues();
    Changed();
}

void THistogram::GoBackward(std::uint32_t Secs)
{
    // The model reports whether the view moved; a request that changes nothing costs no repaint.
    if (FModel.GoBackward(Secs))
        Changed();
}

void THistogram::GoForward(std::uint32_t Secs)
{
    if (FModel.GoForward(Secs))
        Changed();
}

// --- Appearance

void THistogram::SetColorIn(const QColor& Value)
{
    FColorIn = Value;
    Changed();
}

void THistogram::SetColorOut(const QColor& Value)
{
    FColorOut = Value;
    Changed();
}

void THistogram::SetColorBoth(const QColor& Value)
{
    FColorBoth = Value;
    Changed();
}

void THistogram::SetFrameColor(const QColor& Value)
{
    FFrameColor = Value;
    Changed();
}

void THistogram::SetBackColor(const QColor& Value)
{
    FBackColor = Value;
    // The back colour is the lower end of the cached gradient. PaintBackground checks the cache by
    // size alone, so each setter that affects its content has to empty it, or the old shading
    // would stay until a resize.
    FBackground = QImage();
    Changed();
}

void THistogram::SetTickColor(const QColor& Value)
{
    FTickColor = Value;
    Changed();
}

void THistogram::SetTextColor(const QColor& Value)
{
    FTextColor = Value;
    Changed();
}

void THistogram::SetGradColor(const QColor& Value)
{
    FGradColor = Value;
    FBackground = QImage();
    Changed();
}

void THistogram::SetEnableGradient(bool Value)
{
    FEnableGradient = Value;
    FBackground = QImage();
    Changed();
}

void THistogram::SetBackImage(const QImage& Value)
{
    FBackImage = Value;
    // Empties the cache for a null image too, as the background then falls back to the gradient or
    // the plain colour.
    FBackground = QImage();
    Changed();
}

void THistogram::SetEnableGrid(bool Value)
{
    FModel.EnableGrid = Value;
    Changed();
}

void THistogram::SetFramedGraph(bool Value)
{
    FModel.FramedGraph = Value;
    Changed();
}

void THistogram::SetOuterFrame(bool Value)
{
    FOuterFrame = Value;
    Changed();
}

void THistogram::SetEnableDrawOffset(bool Value)
{
    FEnableDrawOffset = Value;
    Changed();
}

void THistogram::SetVertTickPeriod(int Value)
{
    // Zero is allowed and switches the vertical ticks off, because DrawScaleGrid draws them for a
    // positive period only.
    Assert(Value >= 0, Unit,
           QStringLiteral("the tick period must not be negative, not %1").arg(Value));
    FVertTickPeriod = Value;
    Changed();
}

void THistogram::SetLineWidth(int Value)
{
    // The width serves both as pen width of the polyline and as width of the bars, where 0 would
    // give empty rectangles.
    Assert(Value > 0, Unit, QStringLiteral("the line width must be positive, not %1").arg(Value));
    FLineWidth = Value;
    Changed();
}

void THistogram::SetEnableAverages(bool Value)
{
    FEnableAverages = Value;
    Changed();
}

void THistogram::SetMonochromeLabels(bool Value)
{
    FMonochromeLabels = Value;
    Changed();
}

void THistogram::SetTwoRowAverages(bool Value)
{
    FTwoRowAverages = Value;
    Changed();
}

void THistogram::SetOverlaid(bool Value)
{
    FOverlaid = Value;
    Changed();
}

void THistogram::SetAveragesFont(const QFont& Value)
{
    FAveragesFont = Value;
    Changed();
}

void THistogram::SetAveragesFontSize(int PointSize)
{
    // QFont accepts only point sizes above zero, so a bad value is caught here and not left to the
    // font.
    Assert(PointSize > 0, Unit,
           QStringLiteral("the font size must be positive, not %1").arg(PointSize));
    FAveragesFont.setPointSize(PointSize);
    Changed();
}

void THistogram::SetMaxMeanSamples(int Value)
{
    FModel.MaxMeanSamples = Value;
    Changed();
}

void THistogram::SetMaxValue(std::uint64_t Value)
{
    // No new label column is needed: its width comes from fixed sample values, not from the
    // current scale.
    FModel.MaxValue = Value;
    Changed();
}

void THistogram::SetSmooth(bool Value)
{
    FModel.Smooth = Value;
    Changed();
}

void THistogram::SetLeftToRight(bool Value)
{
    FModel.LeftToRight = Value;
    Changed();
}

void THistogram::SetLogarithmic(bool Value)
{
    FModel.Logarithmic = Value;
    Changed();
}

void THistogram::SetRateFormat(TRateFormat Value)
{
    Assert(Value >= rfAuto && Value <= rfGiga, Unit,
           QStringLiteral("unknown rate format %1").arg(Value));
    FModel.RateFormat = Value;
    RecomputeLabelColumn(); // the labels' texts change
    Changed();
}

void THistogram::SetNumberOfDecimals(int Value)
{
    // A negative count is raised to 0 here, unlike the tick period, which is asserted.
    FModel.NumberOfDecimals = std::max(0, Value);
    RecomputeLabelColumn(); // the labels' texts change
    Changed();
}

void THistogram::SetMeasurementUnit(TMeasurementUnit Value)
{
    Assert(Value == muBytes || Value == muBits, Unit,
           QStringLiteral("unknown measurement unit %1").arg(Value));
    // A real change of unit empties the history, so setting the same unit again must stop here.
    // This lets UpdateHistogram reapply all settings without losing the graph.
    if (Value == FModel.MeasurementUnit())
        return;
    FModel.SetMeasurementUnit(Value);
    RecomputeLabelColumn(); // the labels' texts change
    Changed();
}

void THistogram::SetLineType(TLineType Value)
{
    // Going to or from ltNumeric also changes how the height is split; Render works that out anew
    // through AverageHeight, so nothing has to be reset here.
    FModel.SetLineType(Value);
    Changed();
}

void THistogram::SetLineStep(int Value)
{
    FModel.SetLineStep(Value);
    Changed();
}

void THistogram::SetHistoryOffset(int Value)
{
    if (FModel.SetHistoryOffset(Value))
        Changed();
}

void THistogram::SetScaleWords(const QString& B, const QString& K, const QString& M,
                               const QString& G)
{
    FModel.BScale = B;
    FModel.KScale = K;
    FModel.MScale = M;
    FModel.GScale = G;
    // The words are part of the axis labels, so the column is measured after all four have been
    // stored.
    RecomputeLabelColumn();
    Changed();
}

void THistogram::SetAverageLabels(const QString& In, const QString& Out)
{
    FModel.LabelIn = In;
    FModel.LabelOut = Out;
    Changed();
}

void THistogram::SetTimeWords(const QString& Min, const QString& Sec)
{
    FModel.MinLabel = Min;
    FModel.SecLabel = Sec;
    Changed();
}

// The widest label of each step decides the column, so that it does not
// change width as the scale moves.
void THistogram::RecomputeLabelColumn()
{
    // Must be the font DrawScaleGrid draws the labels with, or the texts would not fit the
    // measured column.
    const QFontMetrics Metrics(font());
    int Widest = 0;
    for (std::uint64_t Value :
         {std::uint64_t{999}, std::uint64_t{999999}, std::uint64_t{999999999}})
        Widest = std::max(Widest, Metrics.horizontalAdvance(FModel.FormatAxisValue(Value)));
    // One indent on either side of the text: a widest label of 40 pixels makes a column of 50. The
    // frame, the scale and the grid all take the width from this field, which keeps them aligned.
    FGridTickOffset = 2 * LabelIndent + Widest;
}

// --- Painting

int THistogram::AverageStripHeight() const
{
    const int Line = QFontMetrics(FAveragesFont).height();
    // With a font 13 pixels high the strip takes 18 rows, or 31 with two text rows.
    return (FTwoRowAverages ? 2 * Line : Line) + LabelIndent;
}

int THistogram::AverageHeight() const
{
    // The numeric display has no graph, so the averages area takes the whole height even when the
    // averages are switched off; paintEvent then fills it with the back colour.
    if (FModel.LineType() == ltNumeric)
        return height();
    // Overlaid averages are drawn inside the graph and need no rows of their own.
    if (!FEnableAverages || FOverlaid)
        return 0;
    // In a widget lower than the strip, the strip gets all there is and the graph height becomes 0
    // rather than negative.
    return std::min(AverageStripHeight(), height());
}

QImage THistogram::NewImage(int Width, int Height) const
{
    const qreal Ratio = devicePixelRatioF();
    // The size is in device pixels, rounded up so that a fractional ratio does not lose the last
    // row or column: 101 at a ratio of 1.5 gives 152. The pixels are not initialised, so a caller
    // has to paint or fill the whole image.
    QImage Image(static_cast<int>(std::ceil(Width * Ratio)),
                 static_cast<int>(std::ceil(Height * Ratio)), QImage::Format_RGB32);
    // With the ratio set, painters on the image work in the widget's logical coordinates, and the
    // drawing code needs no scaling of its own.
    Image.setDevicePixelRatio(Ratio);
    return Image;
}

QColor THistogram::AverageColor(bool Download) const
{
    if (FMonochromeLabels)
        return FTextColor;
    return Download ? FColorIn : FColorOut;
}

void THistogram::PaintBackground(QPainter& Painter)
{
    const int W = FGraphImage.deviceIndependentSize().toSize().width();
    const int H = FGraphHeight;
    if (FBackImage.isNull() && !FEnableGradient) {
        Painter.fillRect(QRect(0, 0, W, H), FBackColor);
    } else {
        // Stretching the picture or shading the gradient costs more than the
        // rest of a paint: it is done once per size.
        if (FBackground.size() != FGraphImage.size()) {
            FBackground = NewImage(W, H);
            QPainter Back(&FBackground);
            // A picture takes precedence over the gradient when both are set.
            if (!FBackImage.isNull()) {
                Back.setRenderHint(QPainter::SmoothPixmapTransform);
                Back.drawImage(QRect(0, 0, W, H), FBackImage);
            } else {
                QLinearGradient Gradient(0, 0, 0, H);
                Gradient.setColorAt(0, FGradColor);
                Gradient.setColorAt(1, FBackColor);
                Back.fillRect(QRect(0, 0, W, H), Gradient);
            }
        }
        Painter.drawImage(0, 0, FBackground);
    }
    if (!FModel.FramedGraph)
        return;
    // With the grid on, the frame leaves out the label column, which is on the right when the
    // graph runs left to right and on the left otherwise. For a width of 290 and a column of 50,
    // the frame spans columns 0 to 239 or 50 to 289.
    QRect Plot(0, 0, W, H);
    if (FModel.EnableGrid) {
        if (FModel.LeftToRight)
            Plot.setRight(Plot.right() - FGridTickOffset);
        else
            Plot.setLeft(FGridTickOffset);
    }
    Painter.setPen(FFrameColor);
    Painter.setBrush(Qt::NoBrush);
    // An outline drawn with a one-pixel pen extends one pixel past the rectangle's width and
    // height; the adjustment keeps its right and bottom lines inside the image.
    Painter.drawRect(Plot.adjusted(0, 0, -1, -1));
}

// Bars are filled rectangles one sample wide, from the bottom of the plot up
// to the sample; the polyline joins the samples, S pixels apart, and its last
// segment ends on the far edge. Both stop at the edge of the plot, and only
// the samples that fit are visited.
void THistogram::DrawSeries(QPainter& Painter, TGraphSeries Series, const QColor& Color)
{
    const TGraphScale& S = FScale;
    const bool Bars = FModel.LineType() == ltBars;
    const int Step = FModel.PixelStep();
    const bool Rightwards = FModel.LeftToRight;
    const int Edge = Rightwards ? S.Right : S.Left;
    const int Direction = Rightwards ? Step : -Step;
    // S.Left and S.Right are the frame columns, so drawing starts one pixel inside. The sample at
    // the history offset comes first, and higher indexes move towards Edge.
    int X = Rightwards ? S.Left + 1 : S.Right - 1;
    // No column lies between the two frame lines, as in a very narrow widget.
    if (Rightwards ? X >= Edge : X <= Edge)
        return;

    QVector<QRect> Rects;
    QPolygon Line;
    // Takes X by reference, so a point lands wherever X stands at the time of the call.
    const auto Add = [&](int Index) {
        const int Y = FModel.SeriesY(S, Series, Index);
        if (!Bars)
            Line.append(QPoint(X, Y));
        else if (Y + 1 <= S.Bottom - 1)
            Rects.append(QRect(X - (FLineWidth - 1) / 2, Y + 1, FLineWidth, S.Bottom - 1 - Y));
    };
    for (int Index = FModel.HistoryOffset(); Index <= THistogramModel::MaxOffset; ++Index) {
        Add(Index);
        const int Next = X + Direction;
        if (Rightwards ? Next < Edge : Next > Edge) {
            X = Next;
            continue;
        }
        // The next sample would reach or pass the edge, so it is placed on the edge itself. With
        // Left 0, Right 10 and a step of 4, the points are at 1, 5, 9 and then 10. At a step of 1
        // the inner columns are already filled, and the index test keeps Index + 1 within the
        // history.
        if (Step >= 2 && Index < THistogramModel::MaxOffset) {
            X = Edge;
            Add(Index + 1);
        }
        break;
    }

    // The frame columns stay clear: what reaches the edge stops next to it.
    Painter.save();
    // Wide pens and bars would otherwise spill over the frame columns. The clip has to end with
    // restore below, since the grid labels drawn later lie outside it.
    Painter.setClipRect(QRect(S.Left + 1, 0, S.Right - S.Left - 1, S.Bottom));
    if (Bars) {
        Painter.setPen(Qt::NoPen);
        Painter.setBrush(Color);
        Painter.drawRects(Rects);
    } else {
        Painter.setPen(QPen(Color, FLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        Painter.setBrush(Qt::NoBrush);
        Painter.drawPolyline(Line);
    }
    Painter.restore();
}

void THistogram::DrawScaleGrid(QPainter& Painter)
{
    const TGraphScale& S = FScale;
    const int W = FGraphImage.deviceIndependentSize().toSize().width();
    QVector<QPoint> Dots;
    const int Rows = FModel.GridRowCount(S, FLabelHeight);
    // The label column is on the right for a left-to-right graph: at width 290 and column 50 the
    // text starts at 245, otherwise at 5.
    const int LabelX = FModel.LeftToRight ? W - FGridTickOffset + LabelIndent : LabelIndent;
    Painter.setFont(font());
    Painter.setPen(FTextColor);
    for (int Row = 1; Row <= Rows; ++Row) {
        const int Y = FModel.GridRowY(S, Row, FLabelHeight);
        // The dots are gathered here and drawn together at the end, so the pen can stay on the
        // text colour for the labels.
        AddDots(Dots, QPoint(S.Left + 1, Y), QPoint(S.Right - 1, Y));
        const QString Label = FModel.FormatAxisValue(FModel.GridRowValue(S, Row, FLabelHeight));
        Painter.drawText(
            QRect(LabelX, Y - FLabelHeight / 2, FGridTickOffset - LabelIndent, FLabelHeight),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Label);
    }
    // The ticks stay where they are on screen; the data moves under them.
    if (const int P = FVertTickPeriod; P > 0) {
        if (FModel.LeftToRight) {
            for (int X = P; X < W - FGridTickOffset; X += P)
                AddDots(Dots, QPoint(X, S.Top), QPoint(X, S.Bottom - 1));
        } else {
            // Ticks are counted from the side where the series starts, and the strict comparison
            // keeps them out of the label column. With width 290, period 60 and column 50 they
            // stand at 230, 170 and 110; the one at 50 is left out.
            for (int X = W - P; X > FGridTickOffset; X -= P)
                AddDots(Dots, QPoint(X, S.Top), QPoint(X, S.Bottom - 1));
        }
    }
    Painter.setPen(QPen(FTickColor, 1));
    Painter.drawPoints(Dots.constData(), static_cast<int>(Dots.size()));
}

void THistogram::DrawHistoryOffsetCaption(QPainter& Painter)
{
    const QString Caption = FModel.HistoryOffsetCaption();
    if (Caption.isEmpty())
        return;
    const QRect Area(QPoint(0, 0), FGraphImage.deviceIndependentSize().toSize());
    const int Flags = Qt::AlignCenter | Qt::TextWordWrap;
    // Must come before boundingRect, which measures with the painter's current font. The same
    // flags are used for measuring and drawing, so that the cleared patch lies exactly behind the
    // wrapped text.
    Painter.setFont(font());
    Painter.fillRect(Painter.boundingRect(Area, Flags, Caption), FBackColor);
    Painter.setPen(FTextColor);
    Painter.drawText(Area, Flags, Caption);
}

void THistogram::DrawOverlaidAverages(QPainter& Painter, const QRect& Area, bool WholeArea)
{
    QFont Font = FAveragesFont;
    // One point smaller than in the strip, but at least 1, as QFont needs a positive size.
    Font.setPointSize(std::max(1, Font.pointSize() - 1));
    const QString In = FModel.AverageText(true), Out = FModel.AverageText(false);
    QRect Box = Area;
    if (!WholeArea) {
        const QFontMetrics Metrics(Font);
        Box.setSize(
            QSize(std::max(Metrics.horizontalAdvance(In), Metrics.horizontalAdvance(Out)) + 6,
                  2 * Metrics.height() + 2));
        // The box goes to the upper corner on the label column's side, away from the side where
        // the series starts.
        if (FModel.LeftToRight)
            Box.moveRight(Area.right());
        // A graph smaller than the text cuts the box down; if nothing remains, nothing is drawn.
        Box &= Area;
    }
    if (Box.isEmpty())
        return;
    Painter.fillRect(Box, FBackColor);
    Painter.setPen(FFrameColor);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRect(Box.adjusted(0, 0, -1, -1));
    const QRect Inner = Box.adjusted(1 + 2, 1, -1, -1);
    // The upper half goes to the incoming average. When the height is odd, the spare row falls to
    // the lower text, because its height is the remainder and not Half again.
    const int Half = Inner.height() / 2;
    const int Flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    Painter.setFont(Font);
    Painter.setPen(AverageColor(true));
    Painter.drawText(QRect(Inner.left(), Inner.top(), Inner.width(), Half), Flags, In);
    Painter.setPen(AverageColor(false));
    Painter.drawText(QRect(Inner.left(), Inner.top() + Half, Inner.width(), Inner.height() - Half),
                     Flags, Out);
}

void THistogram::DrawAverageStrip(QPainter& Painter, const QRect& Area)
{
    // The image may be new with undefined pixels, so the strip is filled completely before
    // anything else.
    Painter.fillRect(Area, FBackColor);
    Painter.setPen(FFrameColor);
    Painter.setBrush(Qt::NoBrush);
    Painter.drawRect(Area.adjusted(0, 0, -1, -1));
    const QRect Inner = Area.adjusted(2, 2, -2, -2);
    // An area too small for text still shows its background and frame.
    if (Inner.isEmpty())
        return;
    const QString In = FModel.AverageText(true), Out = FModel.AverageText(false);
    Painter.setFont(FAveragesFont);
    QRect InBox, OutBox;
    int Align = 0;
    if (FTwoRowAverages) {
        const int Half = Inner.height() / 2;
        InBox = QRect(Inner.left(), Inner.top(), Inner.width(), Half);
        OutBox = QRect(Inner.left(), Inner.top() + Half, Inner.width(), Inner.height() - Half);
        Align = Qt::AlignLeft;
    } else {
        // Side by side, each text is centred in its half: an inner width of 285 splits into 142
        // and 143.
        const int Half = Inner.width() / 2;
        InBox = QRect(Inner.left(), Inner.top(), Half, Inner.height());
        OutBox = QRect(Inner.left() + Half, Inner.top(), Inner.width() - Half, Inner.height());
        Align = Qt::AlignHCenter;
    }
    const int Flags = Align | Qt::AlignVCenter | Qt::TextSingleLine;
    Painter.setPen(AverageColor(true));
    Painter.drawText(InBox, Flags, In);
    Painter.setPen(AverageColor(false));
    Painter.drawText(OutBox, Flags, Out);
}

void THistogram::Render()
{
    const int W = width(), H = height();
    // Both heights are set before any painting, since the helpers and the callers read them
    // afterwards. An empty widget gets 0 for both, which skips the two blocks below.
    FAverageHeight = W > 0 && H > 0 ? AverageHeight() : 0;
    FGraphHeight = W > 0 ? H - FAverageHeight : 0;
    if (FGraphHeight > 0) {
        const QImage Blank = NewImage(W, FGraphHeight);
        // The image is kept between paints while it fits. The ratio is compared as well, because
        // the same number of device pixels can stand for another logical size.
        if (FGraphImage.size() != Blank.size() ||
            FGraphImage.devicePixelRatio() != Blank.devicePixelRatio())
            FGraphImage = Blank;
        QPainter Painter(&FGraphImage);
        PaintBackground(Painter);
        // DrawSeries, the baseline and DrawScaleGrid read FScale, so it has to be computed before
        // them, for the same width and height as the image.
        FScale = FModel.ComputeScale(W, FGraphHeight, FLabelHeight, FGridTickOffset);
        DrawSeries(Painter, gsIn, FColorIn);
        DrawSeries(Painter, gsOut, FColorOut);
        // Drawn last so that it covers the two other series where bars overlap. A polyline has no
        // shared area to fill, so the third series is left out there.
        if (FModel.LineType() == ltBars)
            DrawSeries(Painter, gsBoth, FColorBoth);
        // Bars of nothing draw nothing: a baseline shows the graph is there.
        if (FModel.LineType() == ltBars && FScale.Idle && FScale.Right - FScale.Left > 2) {
            Painter.setPen(QPen(FColorBoth, 1));
            Painter.drawLine(FScale.Left + 1, FScale.Bottom - 1, FScale.Right - 1,
                             FScale.Bottom - 1);
        }
        if (FModel.EnableGrid)
            DrawScaleGrid(Painter);
        if (FEnableDrawOffset)
            DrawHistoryOffsetCaption(Painter);
        if (FEnableAverages && FOverlaid)
            DrawOverlaidAverages(Painter, QRect(0, 0, W, FGraphHeight), false);
    }
    if (FEnableAverages && FAverageHeight > 0) {
        // The strip's top edge lies on the graph's last row, so that the two
        // frames share a line.
        const int Rows = FGraphHeight > 0 ? FAverageHeight + 1 : FAverageHeight;
        const QImage Blank = NewImage(W, Rows);
        if (FAverageImage.size() != Blank.size() ||
            FAverageImage.devicePixelRatio() != Blank.devicePixelRatio())
            FAverageImage = Blank;
        QPainter Painter(&FAverageImage);
        // Overlaid averages have an area of their own only in the numeric display, where the box
        // fills it completely.
        if (FOverlaid)
            DrawOverlaidAverages(Painter, QRect(0, 0, W, Rows), true);
        else
            DrawAverageStrip(Painter, QRect(0, 0, W, Rows));
    }
}

QImage THistogram::GraphImage()
{
    // Renders first, so the caller gets the current data even if the widget is never shown. QImage
    // shares its pixels until one side is written to, so a later paint does not alter the returned
    // copy.
    Render();
    return FGraphImage;
}

QImage THistogram::RenderWidgetImage()
{
    QImage Image = NewImage(width(), height());
    // Covers the averages area when the averages are switched off, as neither image is then drawn
    // there. In paintEvent a separate fill does this.
    Image.fill(FBackColor);
    QPainter Painter(&Image);
    Render();
    if (FGraphHeight > 0)
        Painter.drawImage(0, 0, FGraphImage);
    if (FEnableAverages && FAverageHeight > 0)
        Painter.drawImage(0, FGraphHeight > 0 ? FGraphHeight - 1 : 0, FAverageImage);
    if (FOuterFrame) {
        Painter.setPen(FFrameColor);
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(QRect(0, 0, width(), height()).adjusted(0, 0, -1, -1));
    }
    return Image;
}

void THistogram::paintEvent(QPaintEvent* Event)
{
    Q_UNUSED(Event);
    // Paints everything whatever region was asked for; the images and the fill below together
    // cover the widget, as the opaque attribute set in the constructor requires.
    Render();
    QPainter Painter(this);
    if (FGraphHeight > 0)
        Painter.drawImage(0, 0, FGraphImage);
    if (FEnableAverages && FAverageHeight > 0)
        Painter.drawImage(0, FGraphHeight > 0 ? FGraphHeight - 1 : 0, FAverageImage);
    else if (FAverageHeight > 0)
        Painter.fillRect(QRect(0, FGraphHeight, width(), FAverageHeight), FBackColor);
    // The outer frame comes last, or the images would cover it.
    if (FOuterFrame) {
        Painter.setPen(FFrameColor);
        Painter.setBrush(Qt::NoBrush);
        Painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// The grid's labels use the widget's own font: a new one means new label
// heights and a new column width.
void THistogram::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::FontChange) {
        FLabelHeight = QFontMetrics(font()).height();
        RecomputeLabelColumn();
        update();
    }
    QWidget::changeEvent(Event);
}

// --- Settings

void UpdateHistogram(THistogram& Graph, bool ReportChart)
{
    const TOptionValues& O = OptionValues;
    Graph.SetBackColor(ColorFromRef(O.ColorBack));
    Graph.SetColorIn(ColorFromRef(O.ColorDataIn));
    Graph.SetColorOut(ColorFromRef(O.ColorDataOut));
    Graph.SetColorBoth(ColorFromRef(O.ColorDataBoth));
    Graph.SetFrameColor(ColorFromRef(O.ColorDataFrame));
    Graph.SetTextColor(ColorFromRef(O.ColorDataText));
    // A system colour is resolved before it is brightened.
    const auto Text = static_cast<std::uint32_t>(RefFromColor(ColorFromRef(O.ColorDataText)));
    Graph.SetTickColor(ColorFromRef(static_cast<int>(THistogramModel::Brighten(Text, 40))));
    // Keeps the history when the stored unit is the one already in use.
    Graph.SetMeasurementUnit(static_cast<TMeasurementUnit>(StoredCode(O.Unit, muBits)));
    Graph.SetEnableGradient(O.EnableGradient);
    Graph.SetGradColor(ColorFromRef(O.GradientColor));
    Graph.SetRateFormat(static_cast<TRateFormat>(StoredCode(O.RateUnit, rfGiga)));
    Graph.SetMaxMeanSamples(std::max(0, O.MaxMeanSamples));
    // Sizes from 1 to 72 are taken as stored and others become 8, so the assertion in
    // SetAveragesFontSize is not hit by a bad setting.
    Graph.SetAveragesFontSize(O.FontSize > 0 && O.FontSize <= 72 ? O.FontSize : 8);
    Graph.SetLogarithmic(O.LogScale);
    // The report chart keeps the line type, step and width it already has.
    if (ReportChart)
        return;
    Graph.SetLineType(static_cast<TLineType>(StoredCode(O.LineType, ltNumeric)));
    Graph.SetLineStep(O.LineStep > 0 ? O.LineStep : 3);
    Graph.SetLineWidth(O.GraphLineWidth > 0 ? O.GraphLineWidth : 1);
}

void AssignLabels(THistogram& Graph)
{
    const TOptionValues& O = OptionValues;
    // Without units the smallest scale has no word at all and the others a single letter.
    if (!O.ShowUnitOnGraph) {
        Graph.SetScaleWords(QString(), QStringLiteral("K"), QStringLiteral("M"),
                            QStringLiteral("G"));
    } else {
        const QString PerSecond = Tr("/s");
        // Uses the same range check as UpdateHistogram, so the words match the unit the graph
        // works in. UpdateHistogram does not touch the words, so this has to be called again after
        // a change of unit or language.
        const bool Bits = StoredCode(O.Unit, muBits) == muBits;
        Graph.SetScaleWords(
            Tr(Bits ? "bit" : "bytes") + PerSecond, Tr(Bits ? "kbit" : "KB") + PerSecond,
            Tr(Bits ? "Mbit" : "MB") + PerSecond, Tr(Bits ? "Gbit" : "GB") + PerSecond);
    }
    Graph.SetAverageLabels(Tr("D"), Tr("U"));
    Graph.SetTimeWords(Tr("min"), Tr("s"));
}
