// Building an installer for a project of 1,000 pictures (200 MB, random
// bytes: as incompressible as JPEG files) through the whole build (build
// files, our installer compiler, makeself), against `tar -czf` of the same
// files, measured in the same run. Goal: at most 1.5 x the baseline.

#include "BenchSupport.h"
#include "builder/core/InstallerBuild.h"
#include "common/core/CommandLineArgs.h"
#include "common/core/VekAppRunner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr int kPictures = 1000;
// 200,000,000 / 1,000 gives 200,000 bytes a picture, which the 8-byte generator steps fill exactly
// (25,000 steps).
constexpr size_t kPictureBytes = 200 * 1000 * 1000 / kPictures;
std::string gRoot;
std::vector<std::string> gPictures;

void MakeProject()
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/sd-installer-bench-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    gRoot = dir;
    std::filesystem::create_directories(gRoot + "/pics");
    std::filesystem::create_directories(gRoot + "/model");
    std::filesystem::create_directories(gRoot + "/data/Temp");
    std::filesystem::create_directories(gRoot + "/data/OutputBuilds");
    // The model folder gets the installer template plus two placeholder files.
    std::filesystem::copy_file(
        std::string(SD_BUILDER_TOOLS_DIR) + "/Model/SDRBuilderTemplate_SS.iss",
        gRoot + "/model/SDRBuilderTemplate_SS.iss");
    std::ofstream(gRoot + "/model/Sundrift") << "#!/bin/sh\n";
    std::ofstream(gRoot + "/model/Sundrift.html") << "<html></html>\n";
    // x is not reset between pictures, so each picture continues the stream and every file
    // differs.
    std::uint64_t x = 88172645463325252ULL;
    std::string bytes(kPictureBytes, '\0');
    for (int i = 0; i < kPictures; ++i) {
        for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&bytes[k], &x, 8);
        }
        const std::string path = gRoot + "/pics/photo" + std::to_string(i) + ".jpg";
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        gPictures.push_back(path);
    }
}

// Runs the compiler through the runner core and waits.
class CoreRunner : public CompilerRunner {
    struct Lines : VekAppRunner {
        std::function<void(const std::string&)> onLine;
        void DoProcessLine(const std::string& l) override { onLine(l); }
    };

public:
    bool Run(const std::vector<std::string>& argv, const std::string& folder,
        const std::function<void(const std::string&)>& onLine, int& exitCode,
        std::string& error) override
    {
        Lines run;
        run.onLine = onLine;
        // The program name stays unquoted; every later argument is quoted and joined with spaces
        // into one command line.
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i)
            line += " " + sd::QuoteArgument(argv[i]);
        run.SetCurrentFolder(folder);
        if (!run.Start(line)) {
            error = run.ErrorText();
            return false;
        }
        run.RunPollLoop();
        run.Stop(true, -1);
        // The exit code is read only after the poll loop and Stop have returned.
        exitCode = run.ExitCode();
        return true;
    }
    // Run returns only after the process has finished, so nothing is left running to report or
    // stop.
    bool IsRunning() const override { return false; }
    void Stop() override { }
};

class QuietProgress : public BuildProgress {
public:
    // Every callback does nothing, so progress reporting adds no work to the timed build; this
    // prompt is always answered false.
    bool ConfirmMissingImages(int) override { return false; }
    void SetTotal(int) override { }
    void StartProgress(const std::string&, const std::string&) override { }
    void AddText(const std::string&, bool) override { }
    void SetProgress(int, const std::string&) override { }
    void Abort(const std::string&) override { }
    void FinishProgress(bool, const std::string&, bool) override { }
    void MarkBuildStart() override { }
    void ReportElapsed(bool) override { }
    void Beep() override { }
    void RequestOutputFlush() override { }
    void QueueRunnerError() override { }
};

void BM_TarCzf(benchmark::State& state)
{
    for (auto _ : state)
        if (!sd::bench::RunQuiet(
                { "tar", "-czf", gRoot + "/baseline.tar.gz", "-C", gRoot, "pics" }))
            state.SkipWithError("tar failed");
}

void BM_BuildInstaller(benchmark::State& state)
{
    BuilderFolders folders;
    folders.toolsFolder = SD_BUILDER_TOOLS_DIR;
    folders.modelFolder = gRoot + "/model";
    // The temp and script folders are one folder.
    folders.tempFolder = folders.scriptFolder = gRoot + "/data/Temp";
    folders.outputFolder = gRoot + "/data/OutputBuilds";
    BuildInputs in;
    in.idName = "Bench";
    in.label = "Bench Saver";
    in.company = "Acme";
    in.version = "1.0";
    in.creditsText = "Credits\r\n";
    // The inputs are built once, outside the timing; each iteration makes new progress, runner and
    // build objects.
    in.imagePaths = gPictures;
    for (auto _ : state) {
        QuietProgress progress;
        CoreRunner runner;
        InstallerBuild build(progress, runner);
        if (!build.BuildScreenSaver(in, folders))
            state.SkipWithError("build failed");
    }
}

// Real time, since most of the work runs in child processes; two iterations each, as the 200 MB
// build is slow.
BENCHMARK(BM_TarCzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BuildInstaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    // Without makeself the run exits with 0 before the 200 MB project is written.
    if (access("/usr/bin/makeself", X_OK) != 0) {
        std::printf("makeself is not installed: nothing to measure.\n");
        return 0;
    }
    MakeProject();
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The tree is removed before printing; the reporter already holds the times.
    std::filesystem::remove_all(gRoot);
    // The modifiers on both benchmarks are part of their names, so these strings must match them.
    const double ratio = reporter.Ratio(
        "BM_BuildInstaller/iterations:2/real_time", "BM_TarCzf/iterations:2/real_time");
    std::printf("\n");
    sd::bench::PrintGoal("Building the installer / tar -czf", ratio, "<=", 1.5);
    std::printf("Both sides warm: the pictures in the page cache.\n");
    return 0;
}
