// tallbex-bench-tick-gbench: the sampling loop's tick under Google Benchmark.
// Each iteration is one simulated second, so the figure is the mean over plain
// ticks and the once-a-minute writes of the buffer alike.

#include "TickRig.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void TickOneLink(benchmark::State& State)
{
    TTickRigOptions Options;
    Options.Links = static_cast<int>(State.range(0));
    TTickRig Rig(Options);
    std::int64_t Flushes = 0;
    for (auto _ : State)
        Flushes += Rig.Step() ? 1 : 0;
    State.counters["flush_share"] =
        benchmark::Counter(static_cast<double>(Flushes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(TickOneLink)->Arg(4)->Arg(32);

void TickAllConnections(benchmark::State& State)
{
    TTickRigOptions Options;
    Options.Links = static_cast<int>(State.range(0));
    Options.Group = true;
    TTickRig Rig(Options);
    for (auto _ : State)
        benchmark::DoNotOptimize(Rig.Step());
}
BENCHMARK(TickAllConnections)->Arg(4)->Arg(32);

} // namespace

int main(int argc, char* argv[])
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication App(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
