// Capturing a child's output through the runner, against the plain pipeline
// `cat file | wc -l` on the same file (100 MB, 1,000,000 lines), measured in
// the same run. Goals: the runner takes at most 3 x that baseline, and the Qt
// component handing every line to the GUI thread (OnProcessLine) at most
// 3 x the core runner on the same child.
#include "common/core/VekAppRunner.h"
#include "common/qt/TVekAppRunner.h"
#include "platform/core/ChildProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr int kLines = 1000000;
std::string gFile;

void MakeInput()
{
    char dir[] = "/tmp/sd-runner-bench-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    gFile = std::string(dir) + "/input.txt";
    std::string line(99, 'q');
    line += '\n';
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += line;
    FILE* f = std::fopen(gFile.c_str(), "wb");
    for (int i = 0; i < kLines / 1000; ++i)
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
}

void RemoveInput()
{
    std::remove(gFile.c_str());
    rmdir(gFile.substr(0, gFile.rfind('/')).c_str());
}

void BM_CatPipedIntoWc(benchmark::State& state)
{
    using sd::platform::ChildProcess;
    using sd::platform::ChildStart;
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            std::abort();
        ChildProcess cat, wc;
        ChildStart catStart;
        catStart.argv = { "cat", gFile };
        catStart.stdOut = pipeFds[1];
        ChildStart wcStart;
        wcStart.argv = { "wc", "-l" };
        wcStart.stdIn = pipeFds[0];
        wcStart.stdOut = ChildStart::kDevNull;
        if (cat.Start(catStart) != 0 || wc.Start(wcStart) != 0)
            std::abort();
        close(pipeFds[0]);
        close(pipeFds[1]);
        cat.Reap(true);
        wc.Reap(true);
    }
}

class CountingRunner : public VekAppRunner {
public:
    long lines = 0;

protected:
    void DoProcessLine(const std::string&) override { ++lines; }
};

void BM_RunnerCore(benchmark::State& state)
{
    for (auto _ : state) {
        CountingRunner runner;
        runner.SetSleepTime(50);
        if (!runner.Start("cat " + gFile))
            std::abort();
        runner.RunPollLoop();
        runner.Stop(true, -1);
        if (runner.lines != kLines)
            state.SkipWithError("lines lost");
    }
}

void BM_RunnerComponentWorkerLines(benchmark::State& state)
{
    for (auto _ : state) {
        TVekAppRunner runner;
        std::atomic<long> lines { 0 };
        runner.OnProcessLineV2 = [&](const std::string&) { ++lines; };
        if (!runner.Execute("cat " + gFile))
            std::abort();
        if (lines != kLines)
            state.SkipWithError("lines lost");
    }
}

void BM_RunnerComponentGuiLines(benchmark::State& state)
{
    for (auto _ : state) {
        TVekAppRunner runner;
        long lines = 0;
        std::size_t bytes = 0;
        runner.OnProcessLine = [&](QObject*) {
            ++lines;
            bytes += runner.CurrentLine().size();
        };
        if (!runner.Execute("cat " + gFile))
            std::abort();
        if (lines != kLines || bytes != static_cast<std::size_t>(kLines) * 99)
            state.SkipWithError("lines lost");
    }
}

BENCHMARK(BM_CatPipedIntoWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RunnerCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RunnerComponentWorkerLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_RunnerComponentGuiLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv); // the GUI thread of the component
    MakeInput();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    RemoveInput();
    const auto base = reporter.seconds.find("BM_CatPipedIntoWc/iterations:5/real_time");
    if (base == reporter.seconds.end() || base->second <= 0)
        return 0;
    std::printf("\nRatios against cat | wc -l (goal: at most 3.0):\n");
    for (const auto& [name, t] : reporter.seconds)
        std::printf("  %-50s %.2f\n", name.c_str(), t / base->second);
    const auto core = reporter.seconds.find("BM_RunnerCore/iterations:5/real_time");
    if (core != reporter.seconds.end() && core->second > 0) {
        std::printf("\nRatios against the core runner (goal: at most 3.0):\n");
        for (const char* name : { "BM_RunnerComponentWorkerLines/iterations:5/real_time",
                 "BM_RunnerComponentGuiLines/iterations:5/real_time" }) {
            const auto it = reporter.seconds.find(name);
            if (it != reporter.seconds.end())
                std::printf("  %-50s %.2f\n", name, it->second / core->second);
        }
    }
    return 0;
}
