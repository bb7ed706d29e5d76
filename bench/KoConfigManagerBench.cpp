// KoConfigManager::Scan of a generated tree against `find <tree> -type f` on
// the same tree, both with a warm cache. Goal: Scan <= 1.5 x find.
// Default: 5,000 files in 50 folders; SD_BENCH_FULL=1: 50,000 files in 500
// folders, the size the goal names. The tree is made in a temp folder.
#include "BenchSupport.h"

#include "common/core/KoConfigManager.h"

#include <cstdio>
#include <fstream>

namespace {

struct Tree {
    sd::bench::TempFolder dir;
    int folders = sd::bench::FullSize() ? 500 : 50;
    int filesPerFolder = 100;
    int files = 0;

    Tree()
    {
        // Two levels: groups of 20 folders, 100 pictures in each folder,
        // extensions in both cases as cameras write them.
        for (int f = 0; f < folders; ++f) {
            const std::string folder = dir.path() + "/group" + std::to_string(f / 20) + "/album"
                + std::to_string(f % 20);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < filesPerFolder; ++i) {
                const std::string name
                    = "IMG_" + std::to_string(10000 + i) + (i % 2 ? ".JPG" : ".jpg");
                std::ofstream(folder + "/" + name) << "x";
                ++files;
            }
        }
    }
};

Tree& TheTree()
{
    static Tree tree;
    return tree;
}

void BM_FindBaseline(benchmark::State& state)
{
    const std::string root = TheTree().dir.path();
    for (auto _ : state)
        if (!sd::bench::RunQuiet({ "find", root, "-type", "f" }))
            state.SkipWithError("find failed");
}

void BM_Scan(benchmark::State& state)
{
    Tree& tree = TheTree();
    for (auto _ : state) {
        KoConfigEntryManager list;
        list.SetFileFilter("*.jpg", false, true);
        list.SetFolders(tree.dir.path());
        list.Scan(true);
        if (list.Count() != tree.files)
            state.SkipWithError("scan missed files");
    }
}

BENCHMARK(BM_FindBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheTree();
    sd::bench::RunQuiet({ "find", TheTree().dir.path(), "-type", "f" }); // warm the cache
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "Scan of %d files in %d folders: KoConfigManager::Scan / find = %.2f (goal <= 1.5)\n",
        TheTree().files, TheTree().folders, reporter.Ratio("BM_Scan", "BM_FindBaseline"));
    return 0;
}
