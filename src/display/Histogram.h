#pragma once

#include "display/HistogramModel.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>
#include <cstdint>

// Colours are stored in the settings as 0x00BBGGRR values.
QColor ColorFromRef(int Ref);
int RefFromColor(const QColor& Color);

// The scrolling rate graph: the histories and their arithmetic live in
// Model(); this widget paints them (grid, bars or polyline, averages strip,
// scrolled-view caption) into an off-screen image and copies that to the
// screen in one go. An invisible instance serves as the tray icon's graph
// through GraphImage().
class THistogram : public QWidget
{
    Q_OBJECT

public:
    explicit THistogram(QWidget* Parent = nullptr);
    ~THistogram() override;

    THistogramModel& Model() { return FModel; }
    const THistogramModel& Model() const { return FModel; }

    // Data; each repaints.
    void Step(std::uint64_t ValueIn, std::uint64_t ValueOut);
    void Load(const std::vector<std::uint64_t>& ValuesIn,
              const std::vector<std::uint64_t>& ValuesOut);
    void Clear();
    void RandomValues();
    void GoBackward(std::uint32_t Secs);
    void GoForward(std::uint32_t Secs);

    // Paints at the widget's current size and returns the graph image (without
    // the averages strip).
    QImage GraphImage();
    // Paints the whole widget (graph, averages, outer frame) as it would
    // appear on screen.
    QImage RenderWidgetImage();

    // Appearance; each setter repaints.
    QColor ColorIn() const { return FColorIn; }
    void SetColorIn(const QColor& Value);
    QColor ColorOut() const { return FColorOut; }
    void SetColorOut(const QColor& Value);
    QColor ColorBoth() const { return FColorBoth; }
    void SetColorBoth(const QColor& Value);
    QColor FrameColor() const { return FFrameColor; }
    void SetFrameColor(const QColor& Value);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& Value);
    QColor TickColor() const { return FTickColor; }
    void SetTickColor(const QColor& Value);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& Value);
    QColor GradColor() const { return FGradColor; }
    void SetGradColor(const QColor& Value);
    bool EnableGradient() const { return FEnableGradient; }
    void SetEnableGradient(bool Value);
    // A null image: none.
    const QImage& BackImage() const { return FBackImage; }
    void SetBackImage(const QImage& Value);

    bool EnableGrid() const { return FModel.EnableGrid; }
    void SetEnableGrid(bool Value);
    bool FramedGraph() const { return FModel.FramedGraph; }
    void SetFramedGraph(bool Value);
    bool OuterFrame() const { return FOuterFrame; }
    void SetOuterFrame(bool Value);
    bool EnableDrawOffset() const { return FEnableDrawOffset; }
    void SetEnableDrawOffset(bool Value);
    // Distance in pixels between the vertical tick lines; 0: none.
    int VertTickPeriod() const { return FVertTickPeriod; }
    void SetVertTickPeriod(int Value);
    int LineWidth() const { return FLineWidth; }
    void SetLineWidth(int Value);

    bool EnableAverages() const { return FEnableAverages; }
    void SetEnableAverages(bool Value);
    bool MonochromeLabels() const { return FMonochromeLabels; }
    void SetMonochromeLabels(bool Value);
    bool TwoRowAverages() const { return FTwoRowAverages; }
    void SetTwoRowAverages(bool Value);
    bool Overlaid() const { return FOverlaid; }
    void SetOverlaid(bool Value);
    const QFont& AveragesFont() const { return FAveragesFont; }
    void SetAveragesFont(const QFont& Value);
    void SetAveragesFontSize(int PointSize);
    int MaxMeanSamples() const { return FModel.MaxMeanSamples; }
    void SetMaxMeanSamples(int Value);

    // Scale and series.
    std::uint64_t MaxValue() const { return FModel.MaxValue; }
    void SetMaxValue(std::uint64_t Value); // 0: automatic
    bool Smooth() const { return FModel.Smooth; }
    void SetSmooth(bool Value);
    bool LeftToRight() const { return FModel.LeftToRight; }
    void SetLeftToRight(bool Value);
    bool Logarithmic() const { return FModel.Logarithmic; }
    void SetLogarithmic(bool Value);
    TRateFormat RateFormat() const { return FModel.RateFormat; }
    void SetRateFormat(TRateFormat Value);
    int NumberOfDecimals() const { return FModel.NumberOfDecimals; }
    void SetNumberOfDecimals(int Value);
    TMeasurementUnit MeasurementUnit() const { return FModel.MeasurementUnit(); }
    void SetMeasurementUnit(TMeasurementUnit Value); // empties the history on a change
    TLineType LineType() const { return FModel.LineType(); }
    void SetLineType(TLineType Value);
    int LineStep() const { return FModel.LineStep(); }
    void SetLineStep(int Value);
    int HistoryOffset() const { return FModel.HistoryOffset(); }
    void SetHistoryOffset(int Value);

    // Words of the axis labels (B may be empty) and the label column that
    // fits them.
    void SetScaleWords(const QString& B, const QString& K, const QString& M, const QString& G);
    void SetAverageLabels(const QString& In, const QString& Out);
    void SetTimeWords(const QString& Min, const QString& Sec);

    // Width of the label column and height of a label line, in pixels.
    int LabelColumnWidth() const { return FGridTickOffset; }
    int LabelHeight() const { return FLabelHeight; }
    // Height of the averages strip under the graph; 0 when there is none.
    int AverageHeight() const;
    // The plot of the last paint.
    const TGraphScale& LastScale() const { return FScale; }

    QSize sizeHint() const override { return QSize(290, 114); }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void Changed();
    void RecomputeLabelColumn();
    int AverageStripHeight() const;
    // Paints the graph and averages images at the widget's size.
    void Render();
    QImage NewImage(int Width, int Height) const;
    void PaintBackground(QPainter& Painter);
    void DrawSeries(QPainter& Painter, TGraphSeries Series, const QColor& Color);
    void DrawScaleGrid(QPainter& Painter);
    void DrawHistoryOffsetCaption(QPainter& Painter);
    void DrawOverlaidAverages(QPainter& Painter, const QRect& Area, bool WholeArea);
    void DrawAverageStrip(QPainter& Painter, const QRect& Area);
    QColor AverageColor(bool Download) const;

    THistogramModel FModel;

    QColor FColorIn{0, 0, 128};
    QColor FColorOut{0, 128, 0};
    QColor FColorBoth{0, 0, 128};
    QColor FFrameColor{192, 192, 192};
    QColor FBackColor{255, 255, 255};
    QColor FTickColor{128, 128, 128};
    QColor FTextColor{0, 0, 0};
    QColor FGradColor{170, 170, 255};
    bool FEnableGradient = false;
    QImage FBackImage;
    bool FOuterFrame = false;
    bool FEnableDrawOffset = true;
    int FVertTickPeriod = 0;
    int FLineWidth = 1;
    bool FEnableAverages = true;
    bool FMonochromeLabels = false;
    bool FTwoRowAverages = false;
    bool FOverlaid = false;
    QFont FAveragesFont;

    int FLabelHeight = 0;    // of a grid label in the widget's font
    int FGridTickOffset = 0; // label column width

    TGraphScale FScale;
    QImage FGraphImage;
    QImage FAverageImage;
    int FGraphHeight = 0;   // of the graph image; 0 in ltNumeric
    int FAverageHeight = 0; // rows of the averages area (without the shared row)
    // The stretched picture or gradient of the last paint, kept while the
    // size and the background settings stay.
    QImage FBackground;
};

// Settings to graph: colours, unit, gradient, rate format, averages, font
// size, logarithmic scale and, unless the graph is the report window's hourly
// chart, line type, step and width.
void UpdateHistogram(THistogram& Graph, bool ReportChart = false);
// Scale words and average labels in the current language and unit.
void AssignLabels(THistogram& Graph);
