// tallbex-bench-tick: drives the once-a-second tick of the sampling loop a
// given number of times on an in-memory link table and a temporary database.
//
// The clock moves one second per tick, so the once-a-minute writes of the
// buffer and the extra ones around the full hour happen as they do in the
// monitor. bench/run-tick-callgrind.sh runs it under callgrind with two tick
// counts to get the instructions of one tick without the start-up.

#include "BenchUtil.h"
#include "TickRig.h"

#include "core/Exceptions.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

struct TTickOptions
{
    int Ticks = 600;
    TTickRigOptions Rig;
};

TTickOptions ParseOptions(const QCoreApplication& App)
{
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("Runs the sampling loop's tick on a simulated link table."));
    Parser.addHelpOption();
    Parser.addOptions({
        {QStringLiteral("ticks"), QStringLiteral("Ticks (simulated seconds) to run."),
         QStringLiteral("n"), QStringLiteral("600")},
        {QStringLiteral("links"), QStringLiteral("Links in the simulated table."),
         QStringLiteral("n"), QStringLiteral("4")},
        {QStringLiteral("group"),
         QStringLiteral("Measure the \"All Connections\" group instead of one link.")},
        {QStringLiteral("tray-texts"),
         QStringLiteral("Build the tooltip every tick, as the desktop does.")},
    });
    Parser.process(App);
    TTickOptions Options;
    Options.Ticks = IntOption(Parser, QStringLiteral("ticks"), 1);
    Options.Rig.Links = IntOption(Parser, QStringLiteral("links"), 1);
    Options.Rig.Group = Parser.isSet(QStringLiteral("group"));
    Options.Rig.TrayTexts = Parser.isSet(QStringLiteral("tray-texts"));
    return Options;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication App(argc, argv);
    const TTickOptions Options = ParseOptions(App);
    int Flushes = 0;
    double Ms = 0;
    std::pair<std::uint64_t, std::uint64_t> Recorded, Expected;
    try {
        TTickRig Rig(Options.Rig);
        Ms = TimeMs([&] {
            for (int I = 0; I < Options.Ticks; ++I)
                Flushes += Rig.Step() ? 1 : 0;
        });
        Rig.Finish();
        Recorded = Rig.Recorded();
        Expected = Rig.Expected(Options.Ticks);
    } catch (const Exception& E) {
        Fail(E.Message());
    }
    std::printf("ticks:        %d (%d links, source %s)\n", Options.Ticks, Options.Rig.Links,
                Options.Rig.Group ? "All Connections" : "eth0");
    std::printf("flush ticks:  %d (%.2f %%)\n", Flushes, 100.0 * Flushes / Options.Ticks);
    std::printf("wall time:    %.3f ms per tick\n", Ms / Options.Ticks);
    std::printf("recorded:     in %llu, out %llu bytes\n",
                static_cast<unsigned long long>(Recorded.first),
                static_cast<unsigned long long>(Recorded.second));
    if (Recorded != Expected) {
        std::printf("\n*** MISMATCH: expected in %llu, out %llu bytes ***\n",
                    static_cast<unsigned long long>(Expected.first),
                    static_cast<unsigned long long>(Expected.second));
        return 1;
    }
    return 0;
}
