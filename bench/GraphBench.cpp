// tallbex-bench-graph: the once-a-second display work of the rate graph under
// Google Benchmark. One iteration is one new sample and the picture that
// follows it: the 290 x 114 graph window, or the tray icon's picture handed to
// the tray icon. Each is printed at the end beside a reference run of the
// same size: the least such a picture costs with QPainter (a plain fill and
// one line per column, no grid, no labels; a filled icon set on the tray
// icon), as a ratio.

#include "core/OptionValues.h"
#include "display/Histogram.h"
#include "display/TrayGraphIcon.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

std::uint64_t Rate(quint64 Base)
{
    return Base + QRandomGenerator::global()->bounded(static_cast<quint64>(Base));
}

// The graph window's graph with the settings' defaults and a full history.
void Configure(THistogram& Graph, TLineType LineType)
{
    Graph.resize(290, 114);
    UpdateHistogram(Graph);
    Graph.SetScaleWords(QStringLiteral("bytes/s"), QStringLiteral("KB/s"), QStringLiteral("MB/s"),
                        QStringLiteral("GB/s"));
    Graph.SetLineType(LineType);
    Graph.SetSmooth(true);
    Graph.RandomValues();
}

// Step plus the whole widget's picture (graph, averages strip) in memory.
void GraphStepRender(benchmark::State& State)
{
    THistogram Graph;
    Configure(Graph, static_cast<TLineType>(State.range(0)));
    for (auto _ : State) {
        Graph.Step(Rate(300000), Rate(100000));
        benchmark::DoNotOptimize(Graph.RenderWidgetImage());
    }
}
BENCHMARK(GraphStepRender)->Arg(ltBars)->Arg(ltPolyLine)->Arg(ltNumeric);

// Step plus a real paint of the shown widget through Qt's backing store.
void GraphStepRepaint(benchmark::State& State)
{
    THistogram Graph;
    Configure(Graph, static_cast<TLineType>(State.range(0)));
    Graph.show();
    QApplication::processEvents(); // the window is exposed: repaint() paints
    if (!Graph.isVisible() || Graph.visibleRegion().isEmpty()) {
        State.SkipWithError("the graph window was not exposed");
        return;
    }
    for (auto _ : State) {
        Graph.Step(Rate(300000), Rate(100000));
        Graph.repaint();
    }
}
BENCHMARK(GraphStepRepaint)->Arg(ltBars)->Arg(ltPolyLine);

// The tray's level meters: picture, change check, icon. Every other second
// the rates change enough to light other segments.
void TrayBarsIcon(benchmark::State& State)
{
    QSystemTrayIcon Tray;
    TTrayIconPainter Painter;
    std::uint64_t Second = 0;
    for (auto _ : State) {
        const std::uint64_t In = ++Second % 2 == 0 ? 10000 : 90000;
        const QImage Picture = RenderTrayBars(QSize(16, 16), gitThinBars, In, 50000, 100000, 100000,
                                              Qt::lightGray, Qt::gray, Qt::darkGreen, Qt::darkRed);
        if (const auto Changed = Painter.Update(Picture))
            Tray.setIcon(QIcon(QPixmap::fromImage(*Changed)));
    }
}
BENCHMARK(TrayBarsIcon);

// The tray's miniature graph: step, picture, change check, icon.
void TrayHistogramIcon(benchmark::State& State)
{
    QSystemTrayIcon Tray;
    TTrayIconPainter Painter;
    THistogram Graph;
    UpdateHistogram(Graph);
    ConfigureTrayGraph(Graph, QSize(16, 16));
    Graph.RandomValues();
    for (auto _ : State) {
        Graph.Step(Rate(300000), Rate(100000));
        if (const auto Changed = Painter.Update(RenderTrayHistogram(Graph)))
            Tray.setIcon(QIcon(QPixmap::fromImage(*Changed)));
    }
}
BENCHMARK(TrayHistogramIcon);

// Reference: a 290 x 114 picture with one vertical line per column.
void ReferenceGraph(benchmark::State& State)
{
    QImage Image(290, 114, QImage::Format_RGB32);
    std::vector<int> Heights(290);
    for (int& Height : Heights)
        Height = static_cast<int>(QRandomGenerator::global()->bounded(114));
    for (auto _ : State) {
        Heights.insert(Heights.begin(), static_cast<int>(QRandomGenerator::global()->bounded(114)));
        Heights.pop_back();
        Image.fill(QColor(220, 220, 220));
        QPainter Painter(&Image);
        Painter.setPen(QColor(85, 107, 47));
        for (int X = 0; X < 290; ++X)
            Painter.drawLine(289 - X, 113, 289 - X, 113 - Heights[static_cast<size_t>(X)]);
        Painter.end();
        benchmark::DoNotOptimize(Image);
    }
}
BENCHMARK(ReferenceGraph);

// Reference: a filled 16 x 16 picture, new every time, set on the tray icon.
void ReferenceTrayIcon(benchmark::State& State)
{
    QSystemTrayIcon Tray;
    QImage Image(16, 16, QImage::Format_ARGB32_Premultiplied);
    int Shade = 0;
    for (auto _ : State) {
        Image.fill(QColor(Shade, 0, 0));
        Shade = (Shade + 1) % 256;
        Tray.setIcon(QIcon(QPixmap::fromImage(Image)));
    }
}
BENCHMARK(ReferenceTrayIcon);

// Prints the usual table, then each figure beside its reference.
class TRatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& Runs) override
    {
        ConsoleReporter::ReportRuns(Runs);
        for (const Run& Each : Runs)
            FCpu[Each.benchmark_name()] = Each.GetAdjustedCPUTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %12s %12s %8s\n", "picture", "ns", "reference", "ratio");
        for (const auto& [Name, Cpu] : FCpu) {
            if (Name.rfind("Reference", 0) == 0)
                continue;
            const char* Reference =
                Name.rfind("Tray", 0) == 0 ? "ReferenceTrayIcon" : "ReferenceGraph";
            const auto Found = FCpu.find(Reference);
            if (Found == FCpu.end() || Found->second <= 0)
                continue;
            std::printf("%-24s %12.0f %12.0f %8.2f\n", Name.c_str(), Cpu, Found->second,
                        Cpu / Found->second);
        }
    }

private:
    std::map<std::string, double> FCpu;
};

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Widgets without a display: the offscreen platform paints into memory.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    return 0;
}
