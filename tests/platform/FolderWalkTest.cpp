#include "platform/core/FolderWalk.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using sd::platform::FolderItem;
using sd::platform::FolderListing;
using sd::platform::FolderWalk;
using sd::platform::ListFolder;

namespace {

std::vector<std::string> Names(const FolderListing& listing)
{
    std::vector<std::string> names;
    for (const FolderItem& item : listing.items)
        names.push_back(item.name + (item.isDirectory ? "/" : "") + (item.isLink ? "@" : ""));
    return names;
}

TEST(FolderWalk, ListsFilesAndFoldersSortedWithoutPipesOrDanglingLinks)
{
    sd::test::TempDir dir;
    dir.Write("b.txt", "");
    dir.Write("B.txt", "");
    dir.Write("a.TXT", "");
    dir.Write(".hidden", "");
    dir.MakeDir("Sub");
    dir.Write("\xC3\xA9.txt", ""); // bytes above ASCII sort after letters
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "b.txt", dir / "link.txt");
    fs::create_directory_symlink(dir / "Sub", dir / "linked");
    fs::create_symlink(dir / "missing", dir / "dangling");
    EXPECT_EQ(Names(ListFolder(dir.path())),
        (std::vector<std::string> { ".hidden", "a.TXT", "B.txt", "b.txt", "link.txt@", "linked/@",
            "Sub/", "\xC3\xA9.txt" }));
    EXPECT_TRUE(ListFolder(dir / "missing").items.empty());
    EXPECT_TRUE(ListFolder(dir / "b.txt").items.empty());
    EXPECT_TRUE(ListFolder(std::string("a\0b", 3)).items.empty());
}

TEST(FolderWalk, EntersEachFolderOnceAndSkipsLinksIntoTheTree)
{
    sd::test::TempDir dir, outside;
    dir.MakeDir("real");
    outside.MakeDir("far");
    fs::create_directory_symlink(dir / "real", dir / "alias");
    fs::create_directory_symlink(outside / "far", dir / "far1");
    fs::create_directory_symlink(outside / "far", dir / "far2");

    FolderWalk walk(dir.path());
    const FolderListing top = ListFolder(dir.path());
    walk.Restart(top.id);
    std::vector<std::string> entered;
    for (const FolderItem& item : top.items)
        if (item.isDirectory && walk.Enter(dir / item.name, item))
            entered.push_back(item.name);
    EXPECT_EQ(entered, (std::vector<std::string> { "far1", "real" }));
}

} // namespace
