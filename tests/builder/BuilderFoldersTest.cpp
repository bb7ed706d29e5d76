/*
 * Checks how InitBuilderFolders lays out the builder's folders from a program folder. The
 * ConfigDir.ini beside the program either names a data folder or marks portable use. The data
 * folder then gets Backups, OutputBuilds and Temp, plus a ProjectData folder seeded from the
 * program's own copy. The fixture builds a program folder holding a template, nested samples and
 * an empty folder, with a FakeMachine that answers the personal-folder lookup. Each test calls
 * InitBuilderFolders once or more and compares the resulting tree.
 */
#include "builder/core/BuilderFolders.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// Every file and folder below a folder, as relative paths, sorted.
std::vector<std::string> Tree(const std::string& root)
{
    // A missing root gives an empty list, so a test can compare a folder that was never made.
    std::vector<std::string> entries;
    if (!fs::exists(root))
        return entries;
    // Folder entries end in "/", so a folder cannot be mistaken for a file of the same name.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(
            fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    std::sort(entries.begin(), entries.end());
    return entries;
}

class BuilderFoldersTest : public testing::Test {
protected:
    BuilderFoldersTest()
    {
        machine.folders.folders[sd::platform::csidl::kPersonal] = dir / "docs";
        dir.MakeDir("docs");
        // The data folder is named as an absolute path with a CRLF line end. It does not exist
        // yet, so the first start has to create it.
        dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
        dir.Write("prog/ProjectData/Template.sdrproject", "<x/>");
        dir.Write("prog/ProjectData/Samples/one.txt", "1");
        dir.Write("prog/ProjectData/Samples/Deeper/two.txt", "2");
        // An empty folder is part of the seed, so seeding must create folders in their own right,
        // not only as parents of files.
        dir.MakeDir("prog/ProjectData/EmptyFolder");
    }

    sd::test::FakeMachine machine;
    TempDir dir;
    // The trailing slash matters: programFolder is compared with it, and the tools paths are built
    // by joining onto it directly.
    std::string prog = dir / "prog/";
};

} // namespace

TEST_F(BuilderFoldersTest, FirstStartCreatesAndSeedsTheDataFolders)
{
    const BuilderFolders f = InitBuilderFolders(prog);
    EXPECT_EQ(f.programFolder, prog);
    // dataFolder keeps a trailing slash, while the subfolders below it do not.
    EXPECT_EQ(f.dataFolder, dir / "data/");
    EXPECT_EQ(f.projectDataFolder, dir / "data/ProjectData");
    EXPECT_EQ(f.backupsFolder, dir / "data/Backups");
    EXPECT_EQ(f.outputFolder, dir / "data/OutputBuilds");
    EXPECT_EQ(f.tempFolder, dir / "data/Temp");
    EXPECT_EQ(f.scriptFolder, f.tempFolder);
    EXPECT_EQ(f.toolsFolder, prog + "Tools");
    EXPECT_EQ(f.modelFolder, prog + "Tools/Model");
    EXPECT_EQ(f.SettingsFilePath(), dir / "data/SdrBuilder.ini");
    EXPECT_FALSE(f.portable);
    EXPECT_EQ(Tree(f.dataFolder),
        (std::vector<std::string> { "Backups/", "OutputBuilds/", "ProjectData/",
            "ProjectData/EmptyFolder/", "ProjectData/Samples/", "ProjectData/Samples/Deeper/",
            "ProjectData/Samples/Deeper/two.txt", "ProjectData/Samples/one.txt",
            "ProjectData/Template.sdrproject", "Temp/" }));
    EXPECT_EQ(ReadAll(f.projectDataFolder + "/Samples/Deeper/two.txt"), "2");
    EXPECT_FALSE(fs::exists(f.toolsFolder)) << "the tools folder is never made";
}

TEST_F(BuilderFoldersTest, AnExistingProjectDataFolderIsNeverSeededAgain)
{
    // Seeding happens only when ProjectData is missing. After the template and samples are
    // removed, a second start finds the folder and leaves it as it is, so the user's deletions
    // stay.
    const BuilderFolders first = InitBuilderFolders(prog);
    fs::remove(first.projectDataFolder + "/Template.sdrproject");
    fs::remove_all(first.projectDataFolder + "/Samples");
    InitBuilderFolders(prog);
    EXPECT_EQ(Tree(first.projectDataFolder), (std::vector<std::string> { "EmptyFolder/" }));
}

TEST_F(BuilderFoldersTest, TheSettingsFileIsCopiedOnlyWhenMissing)
{
    // The settings file beside the program is copied into the data folder only while the data
    // folder has none. A user's later file is kept, and the program's copy is never changed.
    dir.Write("prog/SdrBuilder.ini", "[beside the program]\r\n");
    InitBuilderFolders(prog);
    EXPECT_EQ(ReadAll(dir / "data/SdrBuilder.ini"), "[beside the program]\r\n");
    dir.Write("data/SdrBuilder.ini", "[user's own]\r\n");
    InitBuilderFolders(prog);
    EXPECT_EQ(ReadAll(dir / "data/SdrBuilder.ini"), "[user's own]\r\n");
    EXPECT_EQ(ReadAll(dir / "prog/SdrBuilder.ini"), "[beside the program]\r\n");
}

TEST_F(BuilderFoldersTest, PortableUseKeepsEverythingBesideTheProgram)
{
    // PORTABLE=1 replaces the CONFIGDIR line. The data folder becomes the program folder, and its
    // ProjectData folder is its own seed.
    dir.Write("prog/ConfigDir.ini", "PORTABLE=1\r\n");
    const BuilderFolders f = InitBuilderFolders(prog);
    EXPECT_TRUE(f.portable);
    EXPECT_EQ(f.dataFolder, prog);
    EXPECT_EQ(Tree(f.projectDataFolder),
        (std::vector<std::string> { "EmptyFolder/", "Samples/", "Samples/Deeper/",
            "Samples/Deeper/two.txt", "Samples/one.txt", "Template.sdrproject" }))
        << "its own seed: nothing copied onto itself";
    EXPECT_TRUE(fs::is_directory(prog + "Temp"));
}

TEST_F(BuilderFoldersTest, SeedingEndsAtSymbolicLinkLoops)
{
    // Two loops are made: one link points from inside ProjectData back to ProjectData, and one
    // from Deeper up to Samples. The copy must stay bounded (under 20 entries), still copy the
    // real file, and copy no link as a link.
    fs::create_directory_symlink(dir / "prog/ProjectData", dir / "prog/ProjectData/Samples/Loop");
    fs::create_directory_symlink(
        dir / "prog/ProjectData/Samples", dir / "prog/ProjectData/Samples/Deeper/Up");
    const BuilderFolders f = InitBuilderFolders(prog);
    const std::vector<std::string> tree = Tree(f.projectDataFolder);
    EXPECT_LT(tree.size(), 20u);
    EXPECT_EQ(ReadAll(f.projectDataFolder + "/Samples/Deeper/two.txt"), "2");
    for (const std::string& entry : tree)
        EXPECT_FALSE(fs::is_symlink(f.projectDataFolder + "/" + entry)) << entry;
}

TEST(EnsureSubfolder, CreatesLevelsAndCopiesOnlyWhatIsMissing)
{
    TempDir dir;
    dir.Write("seed/Sub/a.txt", "seed a");
    dir.Write("seed/Sub/b.txt", "seed b");
    // Both missing levels, x and y, are created before Sub, and the seed's Sub is copied into it.
    EXPECT_TRUE(EnsureSubfolder("Sub", dir / "x/y", dir / "seed/"));
    EXPECT_EQ(ReadAll(dir / "x/y/Sub/a.txt"), "seed a");

    dir.Write("target/a.txt", "mine");
    // An existing target file keeps its content; only the files missing from the target are added.
    CopyMissingFiles(dir / "seed/Sub", dir / "target");
    EXPECT_EQ(ReadAll(dir / "target/a.txt"), "mine");
    EXPECT_EQ(ReadAll(dir / "target/b.txt"), "seed b");

    dir.Write("file", "x");
    // A file standing where the parent folder should be makes the call fail.
    EXPECT_FALSE(EnsureSubfolder("Sub", dir / "file", ""));
    // A missing seed is no error: the folder is still created, left empty.
    EXPECT_TRUE(EnsureSubfolder("NoSeed", dir.path(), dir / "nothing"));
    EXPECT_TRUE(fs::is_empty(dir / "NoSeed"));
}
