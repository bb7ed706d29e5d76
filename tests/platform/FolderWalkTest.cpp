/*
 * Checks ListFolder, FolderNameLess and FolderWalk on real temporary folders. A listing carries an
 * id and items with a name and with directory and link flags. The tests expect items sorted by
 * FolderNameLess, named pipes and dangling links left out, and empty listings for missing paths,
 * plain files and paths holding a NUL byte. A FolderWalk is restarted with the top listing's id
 * and is then asked, item by item, whether to enter each folder. The name order is also checked
 * against a plain reference on random names.
 */
#include "platform/core/FolderWalk.h"
#include "platform/core/AsciiCase.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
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
    // Names that fold to the same text are ordered by their bytes, so "B.txt" comes before
    // "b.txt". The pipe and the dangling link are left out.
    EXPECT_EQ(Names(ListFolder(dir.path())),
        (std::vector<std::string> { ".hidden", "a.TXT", "B.txt", "b.txt", "link.txt@", "linked/@",
            "Sub/", "\xC3\xA9.txt" }));
    EXPECT_TRUE(ListFolder(dir / "missing").items.empty());
    EXPECT_TRUE(ListFolder(dir / "b.txt").items.empty());
    // The string is built with an explicit length of 3, so the NUL byte stays inside the path.
    EXPECT_TRUE(ListFolder(std::string("a\0b", 3)).items.empty());
}

TEST(FolderWalk, ListingKeepsTheNameOrderForNamesSharingLongStarts)
{
    // Names equal in their first eight bytes but for case, shorter than
    // eight bytes, or prefixes of one another.
    std::vector<std::string> names = { "IMG_20240101_b.jpg", "img_20240101_A.jpg",
        "IMG_20240101_a.jpg", "img_2024", "IMG_2024", "img", "IMG_", "a", "A", "ab", "abcdefgh",
        "ABCDEFGH", "abcdefghi", "abcdefgH", "abcdefg", "Z", "\xC3\xA9", "_x" };
    sd::test::TempDir dir;
    for (const std::string& name : names)
        dir.Write(name, "");
    // The expected order comes from the same comparator, so this test checks that the listing
    // applies it; the order itself is checked by the last test.
    std::sort(names.begin(), names.end(), sd::platform::FolderNameLess);
    EXPECT_EQ(Names(ListFolder(dir.path())), names);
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
    // The walk is restarted with the top folder's id before any Enter call.
    walk.Restart(top.id);
    std::vector<std::string> entered;
    for (const FolderItem& item : top.items)
        if (item.isDirectory && walk.Enter(dir / item.name, item))
            entered.push_back(item.name);
    // "alias" leads back to "real" inside the tree and is refused. far1 and far2 reach the same
    // outside folder, so only the first one met, far1, is entered.
    EXPECT_EQ(entered, (std::vector<std::string> { "far1", "real" }));
}

TEST(FolderWalk, NameOrderFoldsCaseThenBreaksTiesByBytes)
{
    // Against the plain definition, on names that share long starts (which
    // the order skips eight bytes at a time) and differ in case or length
    // anywhere.
    const auto reference = [](std::string_view a, std::string_view b) {
        const int folded = sd::CompareNoCase(a, b);
        return folded != 0 ? folded < 0 : a < b;
    };
    // A fixed seed of 5 makes all 20000 rounds the same on every run.
    std::mt19937 random(5);
    const char alphabet[] = { 'a', 'A', 'b', 'B', '_', '.', '\xC3', '\xA9' };
    for (int round = 0; round < 20000; ++round) {
        std::string a;
        const size_t length = random() % 24;
        for (size_t i = 0; i < length; ++i)
            a += alphabet[random() % std::size(alphabet)];
        std::string b = a;
        // b is a copy of a with one byte replaced three times in four, and resized one time in
        // three (cut, or padded with 'a'). This makes most pairs share long starts.
        if (!b.empty() && random() % 4 != 0)
            b[random() % b.size()] = alphabet[random() % std::size(alphabet)];
        if (random() % 3 == 0)
            b.resize(random() % (b.size() + 3), 'a');
        ASSERT_EQ(sd::platform::FolderNameLess(a, b), reference(a, b)) << a << " < " << b;
        // Both argument orders are checked, so equal names must give false both ways.
        ASSERT_EQ(sd::platform::FolderNameLess(b, a), reference(b, a)) << b << " < " << a;
    }
}

} // namespace
