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

    // The rest of the public interface (appearance setters named after the
    // graph's properties: SetColorIn, SetBackColor, SetScaleWords, ...) is
    // declared below by the implementation.

private:
    THistogramModel FModel;
};

// Settings to graph: colours, unit, gradient, rate format, averages, font
// size, logarithmic scale and, unless the graph is the report window's hourly
// chart, line type, step and width.
void UpdateHistogram(THistogram& Graph, bool ReportChart = false);
// Scale words and average labels in the current language and unit.
void AssignLabels(THistogram& Graph);
