// KoConfigManager::Scan of a generated tree against a plain recursive readdir
// walk in this process that filters the names, sorts them and builds full
// paths, both with a warm cache. Goal: Scan <= 1.5 x the walk, printed with
// transparent huge pages as the system has them and again with them off.
// Default: 5,000 files in 50 folders; SD_BENCH_FULL=1: 50,000 files in 500
// folders, the size the goal names. The tree is made in a temp folder.
#include "BenchSupport.h"

#include "common/core/KoConfigManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/prctl.h>
#include <vector>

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

// The baseline: what any scan must do at the least.
void Walk(const std::string& folder, std::vector<std::string>& found)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> files, folders;
    while (const dirent* de = readdir(dir)) {
        const char* name = de->d_name;
        if (name[0] == '.')
            continue;
        if (de->d_type == DT_DIR) {
            folders.emplace_back(name);
        } else {
            const size_t n = std::strlen(name);
            if (n >= 4 && strcasecmp(name + n - 4, ".jpg") == 0)
                files.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : files)
        found.push_back(folder + "/" + f);
    for (const std::string& f : folders)
        Walk(folder + "/" + f, found);
}

void BM_ReaddirBaseline(benchmark::State& state)
{
    Tree& tree = TheTree();
    for (auto _ : state) {
        std::vector<std::string> found;
        Walk(tree.dir.path(), found);
        if (static_cast<int>(found.size()) != tree.files)
            state.SkipWithError("walk missed files");
        benchmark::DoNotOptimize(found.data());
    }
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

// Each counts with the median of five runs (see RatioReporter).
BENCHMARK(BM_ReaddirBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    sd::bench::InitializeInterleaved(&argc, argv);
    TheTree();
    {
        std::vector<std::string> warm; // the cache
        Walk(TheTree().dir.path(), warm);
    }
    for (const bool hugePagesOff : { false, true }) {
        // Off for this process from here on: allocations of both sides use
        // small pages only.
        if (hugePagesOff && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0)
            break;
        sd::bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        sd::bench::PrintGoal("Scan of " + std::to_string(TheTree().files) + " files in "
                + std::to_string(TheTree().folders) + " folders, huge pages "
                + (hugePagesOff ? "off" : "as set") + ": KoConfigManager::Scan / readdir walk",
            reporter.Ratio("BM_Scan", "BM_ReaddirBaseline"), "<=", 1.5);
    }
    return 0;
}
