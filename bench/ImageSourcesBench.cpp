// The default image rescan and the folder watch set-up, as ratios to plain
// loops over the same trees in this process:
//  - RefreshDefaultImages over nested folders with ignore patterns, sorted,
//    against the least any rescan must do (goal <= 1.5): one readdir walk
//    that leaves out the folders whose path holds an ignore pattern, keeps
//    the files whose extension is one the display shows (ASCII case
//    folded), joins their full paths and sorts them in byte order with
//    std::sort. Both sides keep and sort the same names (three in five of
//    the files; the count is checked);
//  - the watch set-up of a tree of folders against a readdir walk that adds
//    an inotify watch to each folder it reaches, and the time of one set-up
//    slice (one event-loop turn). Both sides drop their watches outside the
//    timing.
// Sizes: 20,000 files and 1,000 folders; with SD_BENCH_FULL=1 100,000 files
// and 5,000 folders.
#include "BenchSupport.h"

#include "common/core/MediaFileTypes.h"
#include "display/core/DisplayOptions.h"
#include "display/core/SceneSources.h"
#include "platform/qt/DirectoryWatcher.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <strings.h>
#include <vector>

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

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
void MakeImageTree(const std::string& top)
{
    const int files = FileCount();
    const int perFolder = 100;
    const char* kinds[] = { ".jpg", ".png", ".txt" };
    for (int i = 0; i < files; ++i) {
        const int folder = i / perFolder;
        const std::string dir = top + "/a" + std::to_string(folder / 100) + "/b"
            + std::to_string(folder / 10 % 10) + (folder % 10 == 3 ? "thumbs" : "") + "/c"
            + std::to_string(folder % 10);
        if (i % perFolder == 0)
            std::filesystem::create_directories(dir);
        std::ofstream(dir + "/Img" + std::to_string(i) + kinds[i % 3]);
    }
}

void MakeFolderTree(const std::string& top)
{
    for (int i = 0; i < FolderCount(); ++i)
        std::filesystem::create_directories(
            top + "/d" + std::to_string(i / 50) + "/e" + std::to_string(i % 50));
}

// A tree that Make fills in a temp folder on first use, removed at the exit.
template <void (*Make)(const std::string&)> const TempFolder& TreeMadeBy()
{
    static TempFolder tree;
    static const bool made = (Make(tree.path()), true);
    (void)made;
    return tree;
}

const TempFolder& ImageTree()
{
    return TreeMadeBy<MakeImageTree>();
}

const TempFolder& FolderTree()
{
    return TreeMadeBy<MakeFolderTree>();
}

// The ignore patterns of the rescan, the same text for both sides.
constexpr const char* kIgnorePatterns[] = { "thumbs", "never-there" };

bool IsShownMediaName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ext = name.substr(dot);
    for (const sd::MediaFileType& type : sd::MediaFileTypes())
        if (type.displayShows && ext.size() == type.extension.size()
            && strncasecmp(ext.data(), type.extension.data(), ext.size()) == 0)
            return true;
    return false;
}

// The baselines' readdir walk: enter(folder) for the folder and each
// folder below it that the walk reaches (false: not listed), file(folder,
// name) for each regular file of a listed folder. Links are not followed.
template <class Enter, class File>
void ReaddirWalk(const std::string& folder, const Enter& enter, const File& file)
{
    if (!enter(folder))
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const dirent* de = ::readdir(dir)) {
        const std::string_view name = de->d_name;
        if (name == "." || name == "..")
            continue;
        if (de->d_type == DT_DIR)
            folders.push_back(folder + "/" + de->d_name);
        else if (de->d_type == DT_REG)
            file(folder, name);
    }
    ::closedir(dir);
    for (const std::string& sub : folders)
        ReaddirWalk(sub, enter, file);
}

// The rescan's baseline: the shown media files below folder, full paths,
// the folders whose path holds an ignore pattern left out.
void WalkMedia(const std::string& top, std::vector<std::string>& found)
{
    const auto enter = [](const std::string& folder) {
        return std::none_of(std::begin(kIgnorePatterns), std::end(kIgnorePatterns),
            [&](const char* pattern) { return folder.find(pattern) != std::string::npos; });
    };
    ReaddirWalk(top, enter, [&](const std::string& folder, std::string_view name) {
        if (!IsShownMediaName(name))
            return;
        std::string path;
        path.reserve(folder.size() + 1 + name.size());
        found.push_back(std::move(path.append(folder).append(1, '/').append(name)));
    });
}

// What the rescan keeps, counted once by the rescan itself.
int g_keptByRescan = -1;

void BM_ReaddirSort(benchmark::State& state)
{
    const std::string tree = ImageTree().path();
    size_t kept = 0;
    for (auto _ : state) {
        std::vector<std::string> found;
        WalkMedia(tree, found);
        std::sort(found.begin(), found.end());
        kept = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    if (static_cast<int>(kept) != g_keptByRescan)
        state.SkipWithError("the walk kept other files than the rescan");
    state.counters["entries"] = static_cast<double>(kept);
}
BENCHMARK(BM_ReaddirSort)->Unit(benchmark::kMillisecond);

MapDisplayOptions RescanOptions()
{
    MapDisplayOptions options;
    options.SetBool("CheckGroupBoxIgnoreImagePatterns", true);
    std::string patterns;
    for (const char* pattern : kIgnorePatterns)
        patterns += std::string(patterns.empty() ? "" : "\n") + pattern;
    options.SetText("MemoIgnoreImagePatterns", patterns);
    return options;
}

void BM_RefreshDefaultImages(benchmark::State& state)
{
    const std::string tree = ImageTree().path();
    const MapDisplayOptions options = RescanOptions();
    KoConfigEntryManager list;
    int count = 0;
    for (auto _ : state)
        count = RefreshDefaultImages(list, options, tree);
    state.counters["entries"] = count;
}
BENCHMARK(BM_RefreshDefaultImages)->Unit(benchmark::kMillisecond);

// The watch set-up's baseline: a watch on every folder of the tree.
int WatchFolders(int fd, const std::string& top)
{
    constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE
        | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
    int watched = 0;
    const auto enter = [&](const std::string& folder) {
        const std::uint32_t mask = folder == top ? kMask : kMask | IN_DONT_FOLLOW;
        if (::inotify_add_watch(fd, folder.c_str(), mask) < 0)
            return false;
        ++watched;
        return true;
    };
    ReaddirWalk(top, enter, [](const std::string&, std::string_view) {});
    return watched;
}

void BM_ReaddirWatch(benchmark::State& state)
{
    const std::string tree = FolderTree().path();
    int watched = 0;
    for (auto _ : state) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("no inotify");
            break;
        }
        watched = WatchFolders(fd, tree);
        state.PauseTiming();
        ::close(fd); // drops every watch
        state.ResumeTiming();
    }
    state.counters["folders"] = watched;
}
BENCHMARK(BM_ReaddirWatch)->Unit(benchmark::kMillisecond);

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
    {
        // Makes the trees, reads them into the page cache and counts what
        // the rescan keeps.
        KoConfigEntryManager list;
        g_keptByRescan = RefreshDefaultImages(list, RescanOptions(), ImageTree().path());
        std::vector<std::string> found;
        WalkMedia(FolderTree().path(), found);
    }
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    sd::bench::PrintGoal("RefreshDefaultImages, " + std::to_string(FileCount()) + " files ("
            + std::to_string(g_keptByRescan) + " kept) / readdir walk + std::sort",
        reporter.Ratio("BM_RefreshDefaultImages", "BM_ReaddirSort"), "<=", 1.5);
    const double setUp = reporter.Ratio("BM_WatchSetUp", "BM_ReaddirWatch");
    const int folders = FolderCount() + FolderCount() / 50 + 1;
    std::printf(
        "Watch set-up, %d folders / readdir walk + inotify_add_watch = %.3f\n", folders, setUp);
    const double slices = double(folders) / sd::platform::DirectoryWatcher::kFoldersPerSlice;
    std::printf("One set-up slice (%d folders, one event-loop turn) / readdir walk + "
                "inotify_add_watch = %.4f\n",
        sd::platform::DirectoryWatcher::kFoldersPerSlice, setUp / slices);
    std::printf("Both sides warm: the trees in the page cache.\n");
    return 0;
}
