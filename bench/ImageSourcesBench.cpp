// The default image rescan and the folder watch set-up, as ratios to plain
// tools over the same trees in the same run:
//  - RefreshDefaultImages over nested folders with ignore patterns, sorted,
//    against `find <tree> -type f | sort` (goal <= 1.5);
//  - the watch set-up of a tree of folders against `find <tree> -type d`,
//    and the time of one set-up slice (one event-loop turn).
// Sizes: 20,000 files and 1,000 folders; with SD_BENCH_FULL=1 100,000 files
// and 5,000 folders.
#include "BenchSupport.h"

#include "display/core/DisplayOptions.h"
#include "display/core/SceneSources.h"
#include "platform/qt/DirectoryWatcher.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>

namespace {

using sd::bench::TempFolder;

int FileCount()
{
    return sd::bench::FullSize() ? 100000 : 20000;
}

int FolderCount()
{
    return sd::bench::FullSize() ? 5000 : 1000;
}

// Three levels of folders, every tenth holding "thumbs" in its name; files
// of mixed kinds (two of three are media).
const TempFolder& ImageTree()
{
    static TempFolder tree;
    static bool made = false;
    if (made)
        return tree;
    made = true;
    const int files = FileCount();
    const int perFolder = 100;
    const char* kinds[] = { ".jpg", ".png", ".txt" };
    for (int i = 0; i < files; ++i) {
        const int folder = i / perFolder;
        const std::string dir = tree.path() + "/a" + std::to_string(folder / 100) + "/b"
            + std::to_string(folder / 10 % 10) + (folder % 10 == 3 ? "thumbs" : "") + "/c"
            + std::to_string(folder % 10);
        if (i % perFolder == 0)
            std::filesystem::create_directories(dir);
        std::ofstream(dir + "/Img" + std::to_string(i) + kinds[i % 3]);
    }
    return tree;
}

const TempFolder& FolderTree()
{
    static TempFolder tree;
    static bool made = false;
    if (made)
        return tree;
    made = true;
    for (int i = 0; i < FolderCount(); ++i)
        std::filesystem::create_directories(
            tree.path() + "/d" + std::to_string(i / 50) + "/e" + std::to_string(i % 50));
    return tree;
}

void BM_FindSort(benchmark::State& state)
{
    const std::string tree = ImageTree().path();
    for (auto _ : state)
        sd::bench::RunQuiet({ "sh", "-c", "find \"$0\" -type f | sort", tree });
}
BENCHMARK(BM_FindSort)->Unit(benchmark::kMillisecond);

void BM_RefreshDefaultImages(benchmark::State& state)
{
    const std::string tree = ImageTree().path();
    MapDisplayOptions options;
    options.SetBool("CheckGroupBoxIgnoreImagePatterns", true);
    options.SetText("MemoIgnoreImagePatterns", "thumbs\nnever-there");
    KoConfigEntryManager list;
    int count = 0;
    for (auto _ : state)
        count = RefreshDefaultImages(list, options, tree);
    state.counters["entries"] = count;
}
BENCHMARK(BM_RefreshDefaultImages)->Unit(benchmark::kMillisecond);

void BM_FindFolders(benchmark::State& state)
{
    const std::string tree = FolderTree().path();
    for (auto _ : state)
        sd::bench::RunQuiet({ "find", tree, "-type", "d" });
}
BENCHMARK(BM_FindFolders)->Unit(benchmark::kMillisecond);

void BM_WatchSetUp(benchmark::State& state)
{
    const std::string tree = FolderTree().path();
    sd::platform::DirectoryWatcher watch;
    watch.SetDirectories(tree);
    int watched = 0;
    for (auto _ : state) {
        watch.SetEnabled(true);
        watch.FinishSetUp();
        watched = watch.WatchedFolders();
        state.PauseTiming();
        watch.SetEnabled(false);
        state.ResumeTiming();
    }
    state.counters["folders"] = watched;
}
BENCHMARK(BM_WatchSetUp)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    sd::bench::PrintGoal(
        "RefreshDefaultImages, " + std::to_string(FileCount()) + " files / find | sort",
        reporter.Ratio("BM_RefreshDefaultImages", "BM_FindSort"), "<=", 1.5);
    const double setUp = reporter.Ratio("BM_WatchSetUp", "BM_FindFolders");
    const int folders = FolderCount() + FolderCount() / 50 + 1;
    std::printf("Watch set-up, %d folders / find -type d = %.3f\n", folders, setUp);
    const double slices = double(folders) / sd::platform::DirectoryWatcher::kFoldersPerSlice;
    std::printf("One set-up slice (%d folders, one event-loop turn) / find -type d = %.4f\n",
        sd::platform::DirectoryWatcher::kFoldersPerSlice, setUp / slices);
    std::printf("Both sides warm: the trees in the page cache.\n");
    return 0;
}
