// The folder watch: file changes in the image trees become pending refreshes
// that the next scene applies, one rescan per burst.
#include "display/core/DisplayOptions.h"
#include "display/core/SceneOptionDefaults.h"
#include "display/core/SceneSources.h"
#include "display/core/SourceWatch.h"
#include "platform/qt/DirectoryWatcher.h"

#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using sd::platform::DirectoryWatcher;
using sd::test::TempDir;
using sd::test::WaitFor;

namespace {

// The main form's part: marks from the watch on its sources, applied when a
// scene begins. The default images are the watched tree's pictures.
struct Sources {
    DirectoryWatcher watch;
    MapDisplayOptions options;
    // options is declared before sources, so it is already constructed when this lambda captures
    // it and returns it by reference.
    SceneSources sources { [this]() -> const IDisplayOptions& { return options; } };
    std::vector<std::pair<DirectoryWatcher::Change, std::string>> seen;

    explicit Sources(const std::string& folders)
    {
        FillSceneOptionDefaults(options);
        // Only the first line of the folder list becomes the default-image folder, while the
        // watcher below gets every line as a root.
        sources.SetFolders("", "", folders.substr(0, folders.find('\n')));
        sources.RefreshDefaultImages();
        watch.OnChangeDirectory = [this](DirectoryWatcher::Change kind, const std::string& path) {
            seen.emplace_back(kind, path);
            // Change kinds other than File or Attributes are passed on as Overflow.
            const SourceChange change = kind == DirectoryWatcher::Change::File
                ? SourceChange::File
                : kind == DirectoryWatcher::Change::Attributes ? SourceChange::Attributes
                                                               : SourceChange::Overflow;
            MarkChangedSource(change, path, sources);
        };
        watch.SetDirectories(folders);
        watch.SetEnabled(true);
        // Set-up runs in slices from the event loop, so each test waits for it to finish before it
        // changes any file.
        EXPECT_TRUE(WaitFor([this] { return !watch.SettingUp(); }));
    }
    void Scene()
    {
        sources.BeginBuild();
        sources.EndBuild();
    }
    bool ImagesDirty() const { return sources.ImagesDirty(); }
    bool QuotesDirty() const { return sources.QuotesDirty(); }
    // Each rescan changes the generation once.
    std::uint64_t Rescans() const { return sources.Generation(); }
    int Pictures() const { return sources.DefaultImageList().Count(); }
};

void WriteFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    std::fclose(f);
}

} // namespace

TEST(DirectoryWatch, EachChangeIsOnePendingRefreshAppliedByTheNextScene)
{
    TempDir tree;
    tree.MakeDir("trip/day1");
    tree.Write("trip/day1/a.jpg", "x");
    Sources sources(tree.path());
    // The root, "trip" and "trip/day1" make three watched folders.
    EXPECT_EQ(sources.watch.WatchedFolders(), 3);

    const std::string day1 = tree / "trip/day1";
    const std::function<void()> steps[] = {
        [&] { WriteFile(day1 + "/new.jpg"); },
        [&] { ASSERT_EQ(std::rename((day1 + "/new.jpg").c_str(), (day1 + "/moved.jpg").c_str()), 0); },
        [&] { ASSERT_EQ(std::remove((day1 + "/moved.jpg").c_str()), 0); },
    };
    std::uint64_t expected = sources.Rescans();
    // Creating new.jpg beside a.jpg gives 2, renaming it keeps 2, and removing it leaves 1, each
    // seen only after the following Scene.
    const int pictures[] = { 2, 2, 1 };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i]();
        ASSERT_TRUE(WaitFor([&] { return sources.ImagesDirty(); }));
        EXPECT_EQ(sources.Rescans(), expected) << "nothing rescans before the scene";
        sources.Scene();
        EXPECT_EQ(sources.Rescans(), ++expected);
        EXPECT_EQ(sources.Pictures(), pictures[i]);
        EXPECT_FALSE(sources.ImagesDirty());
        sources.Scene();
        EXPECT_EQ(sources.Rescans(), expected) << "applied once";
    }

    // A new subfolder is watched, and a quote file marks the books.
    ::mkdir((day1 + "/later").c_str(), 0755);
    // The new folder raises the count from 3 to 4 without any call to SetDirectories.
    ASSERT_TRUE(WaitFor([&] { return sources.watch.WatchedFolders() == 4; }));
    WriteFile(day1 + "/later/book.txt");
    ASSERT_TRUE(WaitFor([&] { return sources.QuotesDirty(); }));

    // Access times alone mark nothing.
    sources.Scene();
    sources.seen.clear();
    // Sets only the access time, to 1 second; UTIME_OMIT in the second entry leaves the
    // modification time as it is.
    const struct timespec times[2] = { { 1, 0 }, { UTIME_OMIT, UTIME_OMIT } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "trip/day1/a.jpg").c_str(), times, 0), 0);
    // The watch may report a.jpg only as Attributes, which marks nothing; the write to marker.png
    // is what the wait sees, and it gives the reports time to arrive before the kinds are checked.
    WriteFile(tree / "trip/marker.png");
    ASSERT_TRUE(WaitFor([&] { return sources.ImagesDirty(); }));
    for (const auto& [kind, path] : sources.seen) {
        if (path.find("a.jpg") != std::string::npos) {
            EXPECT_EQ(kind, DirectoryWatcher::Change::Attributes);
        }
    }
}

TEST(DirectoryWatch, LinksIntoWatchedFoldersAreNotFollowed)
{
    TempDir tree;
    tree.MakeDir("pics/sub");
    ASSERT_EQ(::symlink((tree / "pics").c_str(), (tree / "pics/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink((tree / "pics/sub").c_str(), (tree / "pics/again").c_str()), 0);
    TempDir outside;
    outside.MakeDir("x/y");
    ASSERT_EQ(::symlink(outside.path().c_str(), (tree / "pics/out").c_str()), 0);
    // Roots: the tree, a link to it, and a folder inside it.
    Sources sources(tree / "pics" + "\n" + tree / "pics/again" + "\n" + tree / "pics/sub");
    // Only "pics" and "pics/sub" are watched: the links inside the tree, including the one leading
    // outside, are not followed, and the extra roots lead into folders already watched.
    EXPECT_EQ(sources.watch.WatchedFolders(), 2);
}

TEST(DirectoryWatch, ALargeTreeIsSetUpInSlices)
{
    TempDir tree;
    // Ten folders more than two slices hold, so set-up needs at least three slices.
    const int folders = 2 * DirectoryWatcher::kFoldersPerSlice + 10;
    for (int i = 0; i < folders; ++i)
        ::mkdir((tree / ("f" + std::to_string(i))).c_str(), 0755);
    DirectoryWatcher watch;
    watch.SetDirectories(tree.path());
    watch.SetEnabled(true);
    EXPECT_TRUE(watch.SettingUp());
    EXPECT_EQ(watch.WatchedFolders(), 0) << "set-up runs from the event loop";
    ASSERT_TRUE(WaitFor([&] { return !watch.SettingUp(); }));
    // One watch for each created folder plus one for the root.
    EXPECT_EQ(watch.WatchedFolders(), folders + 1);

    // Disabled: nothing watched, nothing pending; the same folders again.
    watch.SetEnabled(false);
    EXPECT_EQ(watch.WatchedFolders(), 0);
    watch.SetEnabled(true);
    // After re-enabling, FinishSetUp completes set-up without the event loop, so the count can be
    // checked at once.
    watch.FinishSetUp();
    EXPECT_EQ(watch.WatchedFolders(), folders + 1);
}
