// Capturing a child's output through the runner, against the plain pipeline
// `cat file | wc -l` on the same file (100 MB, 1,000,000 lines), measured in
// the same run. Goals: the runner takes at most 3 x that baseline, and the Qt
// component handing every line to the GUI thread (OnProcessLine) at most
// 3 x the core runner on the same child.
#include "BenchSupport.h"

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

// The input has this many lines, and the runner benches compare their counts against it.
constexpr int kLines = 1000000;
std::string gFile;

void MakeInput()
{
    // mkdtemp overwrites the XXXXXX in place, so the name must be a writable array. A failure
    // aborts, since every bench reads this file.
    char dir[] = "/tmp/sd-runner-bench-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    gFile = std::string(dir) + "/input.txt";
    // Each line is 99 bytes plus LF. 1000 lines make a 100,000-byte chunk, and kLines/1000 = 1000
    // chunks give 100,000,000 bytes.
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
    // The folder is the part of gFile before its last "/". rmdir works only on an empty folder, so
    // the file must go first.
    rmdir(gFile.substr(0, gFile.rfind('/')).c_str());
}

void BM_CatPipedIntoWc(benchmark::State& state)
{
    using sd::platform::ChildProcess;
    using sd::platform::ChildStart;
    for (auto _ : state) {
        int pipeFds[2];
        // O_CLOEXEC keeps the pipe ends from staying open in the children past exec. A write end
        // held by wc itself would stop it from ever seeing end of input.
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
        // The parent must drop both ends before reaping. While it holds the write end, wc reads on
        // and its reap would not return.
        close(pipeFds[0]);
        close(pipeFds[1]);
        cat.Reap(true);
        wc.Reap(true);
    }
}

// Counts each line the runner hands over, without keeping its text, so the bench times capture
// alone.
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
        // The sleep time is set the same way in each repetition, so runs stay comparable.
        runner.SetSleepTime(50);
        if (!runner.Start("cat " + gFile))
            std::abort();
        runner.RunPollLoop();
        runner.Stop(true, -1);
        // A count other than kLines marks the run as an error instead of reporting the time of a
        // partial capture.
        if (runner.lines != kLines)
            state.SkipWithError("lines lost");
    }
}

void BM_RunnerComponentWorkerLines(benchmark::State& state)
{
    for (auto _ : state) {
        TVekAppRunner runner;
        // The counter is atomic because the V2 callback may run on a thread other than this one.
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
        // The byte check expects 99 bytes per line, so each CurrentLine must arrive whole and
        // without its LF.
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

// Real time is used because the work happens in child processes and other threads, which this
// thread's CPU time would not show. Two iterations keep the 100 MB runs short.
BENCHMARK(BM_CatPipedIntoWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RunnerCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RunnerComponentWorkerLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_RunnerComponentGuiLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    // The application object is created before any bench runs, so the component's events have a
    // loop on this thread.
    QCoreApplication app(argc, argv); // the GUI thread of the component
    MakeInput();
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The input is removed only after every bench has run, since all of them read it.
    RemoveInput();
    // Rebuilds the run names the library gives benches registered with Iterations(2) and
    // UseRealTime, which the reporter looks results up by.
    const auto name = [](const char* bench) {
        return std::string(bench) + "/iterations:2/real_time";
    };
    std::printf("\nMedians:\n");
    for (const char* bench : { "BM_RunnerCore", "BM_RunnerComponentWorkerLines",
             "BM_RunnerComponentGuiLines" })
        sd::bench::PrintGoal(std::string("  ") + bench + " / cat | wc -l",
            reporter.Ratio(name(bench), name("BM_CatPipedIntoWc")), "<=", 3.0);
    // Measures the cost the Qt component adds over the core runner on the same child.
    for (const char* bench : { "BM_RunnerComponentWorkerLines", "BM_RunnerComponentGuiLines" })
        sd::bench::PrintGoal(std::string("  ") + bench + " / the core runner",
            reporter.Ratio(name(bench), name("BM_RunnerCore")), "<=", 3.0);
    std::printf(
        "\nBoth sides warm: the file in the page cache, each repetition after a first run.\n");
    return 0;
}
