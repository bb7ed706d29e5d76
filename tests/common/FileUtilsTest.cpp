/*
 * Tests the file helpers: checking, making and probing folders, copying and deleting files by
 * path, path text helpers, the program folder, registry and OS lookups, time conversion and
 * RandomDword. Tests that read the program path, registry, clock or OS version go through a
 * FakeMachine. Tests that move the current folder use ScopedCurrentDir, which puts the current
 * folder back so later tests are not affected.
 */
#include "common/core/FileUtils.h"
#include "platform/core/Random.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// Makes a folder the current one for the scope.
class ScopedCurrentDir {
public:
    // Saves the current folder before switching, so the destructor can return there even when a
    // check fails early.
    explicit ScopedCurrentDir(const std::string& dir)
        : previous_(fs::current_path())
    {
        fs::current_path(dir);
    }
    ~ScopedCurrentDir() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Sorted file names of a folder, so listings compare equal whatever order the directory gives.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(IsDirectory, Cases)
{
    TempDir dir;
    const std::string file = dir.Write("f", "x");
    EXPECT_TRUE(IsDirectory(dir.path()));
    EXPECT_TRUE(IsDirectory(dir.path() + "/"));
    EXPECT_TRUE(IsDirectory("/"));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_FALSE(IsDirectory(dir / "missing"));
    EXPECT_FALSE(IsDirectory(""));
    // The s suffix keeps the NUL in the string; the path must not be cut short to the temporary
    // folder, which does exist.
    EXPECT_FALSE(IsDirectory(dir.path() + "\0/x"s));
}

TEST(CreateDirectories, CreatesEveryLevelWhereThePathSays)
{
    TempDir dir, elsewhere;
    // With the current folder elsewhere, an absolute path wrongly made relative would show up as
    // an entry there.
    ScopedCurrentDir cwd(elsewhere.path());

    // An empty path counts as success with nothing to make.
    EXPECT_TRUE(CreateDirectories(""));
    // Absolute stays absolute; doubled and trailing separators are skipped.
    EXPECT_TRUE(CreateDirectories(dir.path() + "/a//b/"));
    EXPECT_TRUE(IsDirectory(dir / "a/b"));
    EXPECT_TRUE(Names(elsewhere.path()).empty());
    // Existing levels are fine.
    EXPECT_TRUE(CreateDirectories(dir / "a/b"));
    // Relative paths are made below the current folder.
    EXPECT_TRUE(CreateDirectories("rel/sub"));
    EXPECT_TRUE(IsDirectory(elsewhere / "rel/sub"));
}

TEST(CreateDirectories, BlanksAndQuotesArePartOfTheNames)
{
    TempDir dir;
    EXPECT_TRUE(CreateDirectories(dir / "a /b"));
    EXPECT_TRUE(IsDirectory(dir / "a /b"));
    EXPECT_FALSE(fs::exists(dir / "a/b"));

    EXPECT_TRUE(CreateDirectories(dir / " lead/\"q/x\""));
    EXPECT_TRUE(IsDirectory(dir / " lead/\"q/x\""));
    // A backslash is a plain character of a name here.
    EXPECT_TRUE(CreateDirectories(dir / "back\\slash"));
    // Exactly these three names: the blank, quote and backslash stay in the names, and no plain a
    // or lead folder appears.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string> { " lead", "a ", "back\\slash" }));
}

TEST(CreateDirectories, FailsBelowAFileAndCreatesNothingThere)
{
    TempDir dir;
    const std::string file = dir.Write("file", "x");
    // A path below a regular file fails, and the file itself is no folder, so that fails too and
    // leaves the file unchanged.
    EXPECT_FALSE(CreateDirectories(file + "/sub/deeper"));
    EXPECT_FALSE(CreateDirectories(file));
    EXPECT_EQ(ReadAll(file), "x");
    EXPECT_FALSE(CreateDirectories(dir.path() + "/x\0y"s));
    // Nothing is created, not even a folder left over from the path with a NUL.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string> { "file" });
}

TEST(CopyFileByPath, ReplacesTargetAndKeepsItOnFailure)
{
    TempDir dir;
    const std::string source = dir.Write("src.txt", "new content");
    const std::string target = dir.Write("out/target.txt", "old");
    ::chmod(source.c_str(), 0640);

    EXPECT_TRUE(CopyFileByPath(source, target));
    EXPECT_EQ(ReadAll(target), "new content");
    // The copy carries the source's permission bits to the target.
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string> { "target.txt" }); // no temporary left

    EXPECT_TRUE(CopyFileByPath(source, dir / "fresh.txt"));
    EXPECT_EQ(ReadAll(dir / "fresh.txt"), "new content");

    EXPECT_FALSE(CopyFileByPath(dir / "missing", target));
    EXPECT_FALSE(CopyFileByPath(dir / "out", target)); // a folder is no source
    EXPECT_FALSE(CopyFileByPath(source, dir / "no/such/dir/t"));
    EXPECT_FALSE(CopyFileByPath(source, dir / "out")); // nor a target
    EXPECT_FALSE(CopyFileByPath("", target));
    EXPECT_FALSE(CopyFileByPath(source, ""));
    // None of the failing calls changed the target or left a temporary beside it.
    EXPECT_EQ(ReadAll(target), "new content");
    EXPECT_EQ(Names(dir / "out"), std::vector<std::string> { "target.txt" });
}

TEST(CopyFileByPath, ALinkedTargetStaysALink)
{
    TempDir dir;
    const std::string source = dir.Write("src", "payload");
    const std::string real = dir.Write("real", "old");
    fs::create_symlink(real, dir / "link");
    // The copy writes through the link into the file it points at instead of replacing the link.
    EXPECT_TRUE(CopyFileByPath(source, dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadAll(real), "payload");
}

TEST(DeleteFileByPath, FilesOnly)
{
    TempDir dir;
    const std::string file = dir.Write("f", "x");
    const std::string folder = dir.MakeDir("empty");
    // A folder, even an empty one, is refused and left in place.
    EXPECT_FALSE(DeleteFileByPath(folder));
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_FALSE(DeleteFileByPath(dir / "missing"));
    EXPECT_TRUE(DeleteFileByPath(file));
    EXPECT_FALSE(fs::exists(file));
}

TEST(IsFolderWritable, ProbesWithoutLeavingOrTouchingFiles)
{
    TempDir dir;
    // A user's file of the old probe name is never truncated or deleted.
    const std::string mine = dir.Write("testing_configdir_writability.dat", "keep me");
    EXPECT_TRUE(IsFolderWritable(dir.path()));
    EXPECT_TRUE(IsFolderWritable(dir.path() + "/"));
    // The probe leaves no file of its own behind.
    EXPECT_EQ(Names(dir.path()), std::vector<std::string> { "testing_configdir_writability.dat" });
    EXPECT_EQ(ReadAll(mine), "keep me");

    EXPECT_FALSE(IsFolderWritable(dir / "missing"));
    EXPECT_FALSE(IsFolderWritable(mine)); // a file is no folder
    // A NUL inside the path gives false.
    EXPECT_FALSE(IsFolderWritable(dir.path() + "\0"s));
}

TEST(ReadRegistryStringHKLM, ReadsTheStoreOrGivesEmpty)
{
    sd::test::FakeMachine machine;
    // The fake store keys values by key path and value name joined with a bar.
    machine.registry.values["SOFTWARE\\Maker\\App|InstallLocation"] = "/opt/app";
    EXPECT_EQ(ReadRegistryStringHKLM("SOFTWARE\\Maker\\App", "InstallLocation"), "/opt/app");
    // A missing value or missing key reads as an empty string.
    EXPECT_EQ(ReadRegistryStringHKLM("SOFTWARE\\Maker\\App", "Missing"), "");
    EXPECT_EQ(ReadRegistryStringHKLM("SOFTWARE\\Missing", "InstallLocation"), "");
}

TEST(PathTexts, ParentPathAndAddTrailingBackslash)
{
    // Slash and backslash both separate, and a trailing separator is dropped first. A text without
    // a separator before its last name, such as name or a/, comes back unchanged. /a gives the
    // root, yet \name is left as it is.
    const std::pair<std::string, std::string> parents[] = {
        { "/a/b/", "/a" },
        { "/a/b", "/a" },
        { "/a", "/" }, // the root is the parent of a top-level folder
        { "/a/", "/" },
        { "/", "/" },
        { "", "" },
        { "name", "name" },
        { "a/", "a/" },
        { "x:/dir/file.txt", "x:/dir" },
        { "C:\\a\\b\\", "C:\\a" },
        { "C:\\a", "C:" },
        { "C:\\", "C:\\" },
        { "\\name", "\\name" },
        { "https://example.org/dir/version.txt", "https://example.org/dir" },
    };
    for (const auto& [in, out] : parents)
        EXPECT_EQ(ParentPath(in), out) << in;

    // A slash is appended unless the text is empty or already ends in either separator.
    const std::pair<std::string, std::string> trailing[] = {
        { "", "" },
        { "/data/", "/data/" },
        { "C:\\data\\", "C:\\data\\" },
        { "/data", "/data/" },
        { "a b", "a b/" },
    };
    for (const auto& [in, out] : trailing) {
        std::string f = in;
        AddTrailingBackslash(f);
        EXPECT_EQ(f, out) << in;
    }
}

TEST(ProgramFolder, PathsAndCurrentFolder)
{
    sd::test::FakeMachine machine;
    machine.program.path = "/opt/sundrift/Sundrift";
    // The program file name is cut off, keeping the folder's trailing slash.
    EXPECT_EQ(ProgramFolderPath(), "/opt/sundrift/");
    EXPECT_EQ(ProgramFolderPath(""), "/opt/sundrift/");
    // A subfolder is appended with exactly one trailing slash.
    EXPECT_EQ(ProgramFolderPath("data"), "/opt/sundrift/data/");
    EXPECT_EQ(ProgramFolderPath("data/"), "/opt/sundrift/data/");
    machine.program.path = "/Sundrift";
    EXPECT_EQ(ProgramFolderPath(), "/");
    EXPECT_EQ(ProgramFolderPath("data"), "/data/");
    machine.program.path = "";
    // An unknown program path gives an empty folder.
    EXPECT_EQ(ProgramFolderPath(), "");

    TempDir dir;
    dir.MakeDir("sub");
    machine.program.path = dir / "Sundrift";
    // Restores the starting folder when the test ends.
    ScopedCurrentDir restore(fs::current_path().string());
    SetCurrentDirToProgramFolder("");
    EXPECT_EQ(fs::current_path(), fs::path(dir.path()));
    SetCurrentDirToProgramFolder("sub");
    EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
    SetCurrentDirToProgramFolder("missing"); // ignored
    EXPECT_EQ(fs::current_path(), fs::path(dir / "sub"));
}

TEST(Os, IsWindowsVistaOrLaterAsksTheOsService)
{
    // With no FakeMachine in scope the OS service reports true.
    EXPECT_TRUE(IsWindowsVistaOrLater());
    sd::test::FakeMachine machine;
    machine.os.vistaOrLater = false;
    EXPECT_FALSE(IsWindowsVistaOrLater());
}

TEST(UnixTimeToFileTime, Cases)
{
    struct Case {
        std::int32_t seconds;
        std::uint64_t value;
    };
    // Each second adds 10,000,000 units to the value for zero, e.g. -1 gives 116444736000000000
    // minus 10000000; the INT32 extremes check that the sum and difference fit unsigned 64 bits.
    const Case cases[] = {
        { 0, 116444736000000000ULL },
        { -1, 116444735990000000ULL },
        { 1, 116444736010000000ULL },
        { INT32_MAX, 116444736000000000ULL + 21474836470000000ULL },
        { INT32_MIN, 116444736000000000ULL - 21474836480000000ULL },
    };
    for (const auto& c : cases) {
        FILETIME ft;
        UnixTimeToFileTime(c.seconds, ft);
        EXPECT_EQ((std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.value)
            << c.seconds;
    }
    FILETIME zero;
    UnixTimeToFileTime(0, zero);
    // The high and low halves of the zero value, checking that the result is split at bit 32.
    EXPECT_EQ(zero.dwHighDateTime, 27111902u);
    EXPECT_EQ(zero.dwLowDateTime, 3577643008u);
}

// The only test here that calls RandomDword: its first call seeds.
TEST(RandomDword, LowBytesOfFourDrawsAfterSeedingFromTheClock)
{
    sd::test::FakeMachine machine;
    // Seeding takes the clock value, so a generator seeded with the same 987654 predicts each
    // result.
    machine.clock.now = 987654;
    sd::platform::Random15 g;
    g.Seed(987654);
    for (int round = 0; round < 3; ++round) {
        std::uint32_t want = 0;
        for (int i = 0; i < 4; ++i)
            want |= std::uint32_t(g.Next() & 0xFF) << (8 * i);
        EXPECT_EQ(RandomDword(), want);
        machine.clock.now += 100; // never seeds again
    }
}
