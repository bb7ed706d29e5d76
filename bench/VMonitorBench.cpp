// BuildVirtualMonitors with 3 x 3, 10 x 10 and 20 x 20 splits on one and two
// monitors side by side, against the plain merge (every ordered pair per
// pass, rectangles found by a linear scan) where that finishes in a sensible
// time (up to 10 x 10; at 20 x 20 it takes hours). Goals: at least 50 x
// faster at 10 x 10; 20 x 20 on two monitors (cut at the cell bound) and
// layouts far beyond the bound within one advance-timer tick (250 ms). Each
// build starts from a new cell list, as at start-up. The tick is a constant:
// those times are divided by 0.25 s. The plain merge at 10 x 10 takes a
// quarter second to seconds a build, so each of its repetitions times
// three builds.
#include "BenchSupport.h"

#include "display/core/KoVMonitorBuild.h"

#include <cstdio>

namespace {

std::vector<VRect> Monitors(int count)
{
    std::vector<VRect> monitors;
    for (int k = 0; k < count; ++k)
        monitors.push_back({ k * 1920, 0, 1920, 1080 });
    return monitors;
}

void BM_Build(benchmark::State& state)
{
    const int split = static_cast<int>(state.range(0));
    const int monitorCount = static_cast<int>(state.range(1));
    MapDisplayOptions options;
    VMonitorScreens screens;
    screens.monitors = Monitors(monitorCount);
    screens.desktop = { 0, 0, 1920 * monitorCount, 1080 };
    int count = 0;
    for (auto _ : state) {
        // A new list each time, as at start-up: no capacity left from before.
        KoVMonitorManager cells;
        BuildVirtualMonitors(cells, options, screens, { true, split, split });
        count = cells.Count();
    }
    state.counters["cells"] = count;
}

void BM_BuildPlain(benchmark::State& state)
{
    const int split = static_cast<int>(state.range(0));
    const int monitorCount = static_cast<int>(state.range(1));
    int count = 0;
    const std::vector<VRect> monitors = Monitors(monitorCount);
    for (auto _ : state) {
        KoVMonitorManager cells;
        for (int k = 0; k < monitorCount; ++k) {
            const VRect& r = monitors[static_cast<size_t>(k)];
            cells.AddSplitVMonitors(
                false, r.left, r.top, r.width, r.height, split, split, k, std::string());
        }
        MergeAdjacentVMonitorsPlain(cells);
        count = cells.Count();
    }
    state.counters["cells"] = count;
}

// Layouts far beyond the cell bound, as a re-layout builds them: eight
// 20 x 20 tiling lines side by side (millions of cells unbounded), and one
// line split 1000 x 1000. Goal: within one tick, cut at the bound.
void BM_BuildAtCellBound(benchmark::State& state)
{
    MapDisplayOptions options;
    options.SetBool("acCheckGroupBoxAdvancedMonitorTiling", true);
    std::string tiling;
    if (state.range(0) == 0) {
        for (int k = 0; k < 8; ++k)
            tiling += std::to_string(k) + ", " + std::to_string(k * 1920)
                + ", 0, 1920, 1080, 20, 20\n";
    } else {
        tiling = "0, 0, 0, 100000, 100000, 1000, 1000";
    }
    options.SetText("MemoAdvancedCustomTiling", tiling);
    VMonitorScreens screens;
    screens.monitors = Monitors(1);
    screens.desktop = { 0, 0, 1920, 1080 };
    KoVMonitorManager cells;
    for (auto _ : state)
        BuildVirtualMonitors(cells, options, screens, {});
    state.counters["cells"] = cells.Count();
    state.counters["cut"] = cells.Cut();
}

// One tick of the advance timer, in seconds.
constexpr double kTickSeconds = 0.250;
constexpr int kPlainIterations = 3;

BENCHMARK(BM_Build)
    ->ArgsProduct({ { 3, 10, 20 }, { 1, 2 } })
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAtCellBound)->Arg(0)->Arg(1)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlain)->Args({ 3, 1 })->Args({ 3, 2 })->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPlain)
    ->Args({ 10, 1 })
    ->Args({ 10, 2 })
    ->Iterations(kPlainIterations)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* grid : { "3/1", "3/2", "10/1", "10/2" }) {
        const std::string name(grid);
        const bool big = name.rfind("10/", 0) == 0;
        const std::string plain = "BM_BuildPlain/" + name
            + (big ? "/iterations:" + std::to_string(kPlainIterations) : std::string());
        const double ratio = reporter.Ratio(plain, "BM_Build/" + name + "/min_time:1.000");
        const std::string what
            = "split " + std::string(grid) + " monitors: plain merge / BuildVirtualMonitors";
        if (big)
            sd::bench::PrintGoal(what, ratio, ">=", 50);
        else if (ratio > 0)
            std::printf("%s = %.1f\n", what.c_str(), ratio);
    }
    const auto ticks
        = [&](const std::string& name) { return reporter.RatioToSeconds(name, kTickSeconds); };
    for (const char* grid : { "20/1", "20/2" })
        sd::bench::PrintGoal(
            "split " + std::string(grid) + " monitors: BuildVirtualMonitors / 250 ms tick",
            ticks("BM_Build/" + std::string(grid) + "/min_time:1.000"), "<", 1);
    for (const char* layout : { "0", "1" })
        sd::bench::PrintGoal(std::string(std::string(layout) == "0" ? "eight 20 x 20 tiling lines"
                                                                    : "one 1000 x 1000 line")
                + " at the cell bound / 250 ms tick",
            ticks("BM_BuildAtCellBound/" + std::string(layout) + "/min_time:1.000"), "<", 1);
    std::printf("Both sides warm: each build from a new cell list in a warm heap.\n");
    return 0;
}
