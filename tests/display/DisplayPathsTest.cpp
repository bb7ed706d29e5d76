// The display program's names and folders: the application name from the
// program file, the media folder search and the configuration folder.
#include "display/core/DisplayPaths.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <unistd.h>

using namespace sd::test;

namespace {

std::string CurrentDir()
{
    char buffer[PATH_MAX];
    // Gives an empty string when getcwd fails, e.g. for a path longer than PATH_MAX.
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A machine with a program folder, a documents folder and a program files
// folder inside one temporary folder; the current folder comes back after.
class DisplayPathsTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order. The temporary folder exists before the MakeDir
    // calls below, and the current folder is saved before any test changes it.
    TempDir dir;
    FakeMachine machine;
    // The trailing slash matches the form in which the code under test reports ProgramDir.
    std::string programDir = dir.MakeDir("prog") + "/";
    std::string documents = dir.MakeDir("docs");
    std::string programFiles = dir.MakeDir("opt");
    std::string savedCwd = CurrentDir();

    DisplayPathsTest()
    {
        // The fake machine answers folder lookups for the personal (documents) and program files
        // folders with the temporary ones.
        machine.folders.folders[sd::platform::csidl::kPersonal] = documents;
        machine.folders.folders[sd::platform::csidl::kProgramFiles] = programFiles;
    }
    ~DisplayPathsTest() override
    {
        // The code under test makes the program folder current, so the saved folder is put back
        // here. A failed chdir is ignored.
        if (::chdir(savedCwd.c_str()) != 0) { }
    }
    void UseProgram(const std::string& name)
    {
        // The program file exists on disk with dummy contents, since the name is checked against
        // what is on disk.
        machine.program.path = dir.Write("prog/" + name, "program");
    }
    void RegisterInstall(const std::string& name, const std::string& folder)
    {
        // Stores the InstallLocation value that the media search reads for this application name.
        machine.registry
            .values[std::string(sd::display::kUninstallKey) + name + "_is1|InstallLocation"]
            = folder;
    }
};

} // namespace

TEST_F(DisplayPathsTest, ApplicationNameSettingsFileAndCaption)
{
    struct Case {
        const char* file; // as on disk
        const char* asStarted; // the path the program was started by
        const char* appName;
        const char* iniName;
    };
    // The lowercase "ss" prefix is removed once. A .scr or .EXE extension is dropped, while an
    // extensionless name keeps every dot, so "ssSun." gives "Sun." and "Sun..ini". A bare "ss.scr"
    // leaves an empty name and the settings file ".ini".
    const Case cases[] = {
        { "ssFoo.scr", "ssFoo.scr", "Foo", "Foo.ini" },
        { "SSFoo.scr", "SSFoo.scr", "SSFoo", "SSFoo.ini" }, // the prefix is case-sensitive
        { "ss.scr", "ss.scr", "", ".ini" }, { "Sundrift", "Sundrift", "Sundrift", "Sundrift.ini" },
        { "ssBar.scr", "SSBAR.SCR", "Bar", "Bar.ini" }, // named as spelled on disk
        { "ssss.scr", "ssss.scr", "ss", "ss.ini" }, // only one prefix goes
        { "ssFoo.EXE", "ssFoo.EXE", "Foo", "Foo.ini" },
        // Programs here have no extension: a dot is part of the ID name.
        { "ssSun.1", "ssSun.1", "Sun.1", "Sun.1.ini" },
        { "ssSun.2", "ssSun.2", "Sun.2", "Sun.2.ini" },
        { "ssSun.", "ssSun.", "Sun.", "Sun..ini" },
    };
    // A media folder beside the program lets the search succeed for every case, so only naming
    // varies.
    dir.MakeDir("prog/QavMedia");
    for (const Case& c : cases) {
        // Files from earlier cases stay in prog, so each lookup must pick out its own name among
        // them.
        dir.Write(std::string("prog/") + c.file, "program");
        // The start path may differ in case from the file on disk; the expected names follow the
        // disk spelling.
        machine.program.path = programDir + c.asStarted;
        DisplayPaths paths;
        std::string error;
        ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << c.file << ": " << error;
        EXPECT_EQ(paths.AppBaseName, c.appName) << c.file;
        EXPECT_EQ(paths.IniFileName, c.iniName) << c.file;
        EXPECT_EQ(paths.Caption, std::string(c.appName) + " powered by quarrymint.com") << c.file;
        EXPECT_EQ(paths.ProgramDir, programDir) << c.file;
        EXPECT_EQ(paths.DefaultImagesDir, programDir + "QavMedia/DefaultImages") << c.file;
        // The configuration folder is always under Quarrymint/Sundrift in documents, whatever the
        // application name.
        EXPECT_EQ(paths.ConfigDir, documents + "/Quarrymint/Sundrift/") << c.file;
        EXPECT_EQ(paths.SettingsFilePath(), paths.ConfigDir + c.iniName) << c.file;
        EXPECT_FALSE(paths.Portable);
        // A successful setup makes the program folder the current folder.
        EXPECT_EQ(CurrentDir() + "/", programDir) << "the program folder is the current folder";
    }
}

// Media both beside the program and at the registered location: the search stops at the first hit.
// Tried therefore holds only the program folder.
TEST_F(DisplayPathsTest, MediaBesideTheProgramWinsOverTheRegistry)
{
    UseProgram("ssFoo.scr");
    dir.MakeDir("prog/QavMedia");
    dir.MakeDir("installed/QavMedia");
    RegisterInstall("Foo", dir / "installed/");
    const MediaSearchResult result = FindMediaDirectory(programDir, "Foo");
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.Folder, programDir);
    EXPECT_EQ(result.Tried, programDir);
}

// With no media beside the program, the registered location is used. The trailing separator is
// added, and that folder replaces ProgramDir.
TEST_F(DisplayPathsTest, MediaAtTheInstallLocationBecomesTheProgramFolder)
{
    UseProgram("ssFoo.scr");
    dir.MakeDir("installed/QavMedia");
    RegisterInstall("Foo", dir / "installed"); // no trailing separator
    DisplayPaths paths;
    std::string error;
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    EXPECT_EQ(paths.ProgramDir, dir / "installed/");
    EXPECT_EQ(paths.DefaultImagesDir, dir / "installed/QavMedia/DefaultImages");
    // ProgramDir moves, but the current folder stays the folder the program was started from.
    EXPECT_EQ(CurrentDir() + "/", programDir) << "the current folder stays the program's own";
}

// The empty registry value is left out of Tried entirely. The search falls through to program
// files plus the application name.
TEST_F(DisplayPathsTest, MediaUnderTheProgramFilesFolder)
{
    UseProgram("ssFoo.scr");
    dir.MakeDir("opt/Foo/QavMedia");
    RegisterInstall("Foo", ""); // an empty value is skipped
    const MediaSearchResult result = FindMediaDirectory(programDir, "Foo");
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.Folder, programFiles + "/Foo/");
    // Folders tried are joined with ";" in search order.
    EXPECT_EQ(result.Tried, programDir + ";" + programFiles + "/Foo/");
}

// When all three folders lack media, setup fails with every folder tried listed in order. The
// application name is already set, but nothing after the media search is filled in.
TEST_F(DisplayPathsTest, MissingMediaGivesTheMessageWithEveryFolderTried)
{
    UseProgram("ssFoo.scr");
    RegisterInstall("Foo", dir / "gone/");
    DisplayPaths paths;
    std::string error;
    EXPECT_FALSE(SetupPathsAndCaption(paths, error));
    EXPECT_EQ(error,
        "Error: Could not find the QavMedia subdirectory required by the Program (looked in "
            + programDir + ";" + dir / "gone/" + ";" + programFiles + "/Foo/).");
    EXPECT_EQ(paths.AppBaseName, "Foo");
    EXPECT_TRUE(paths.ConfigDir.empty()) << "nothing further is set";
    EXPECT_TRUE(paths.IniFileName.empty());
}

// A name without the "ss" prefix is looked up under its own uninstall entry.
TEST_F(DisplayPathsTest, ProductNameAsksTheProductsUninstallEntry)
{
    UseProgram("Sundrift");
    dir.MakeDir("installed/QavMedia");
    RegisterInstall("Sundrift", dir / "installed/");
    const MediaSearchResult result = FindMediaDirectory(programDir, "Sundrift");
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.Folder, dir / "installed/");
}

// A ConfigDir.ini beside the program containing PORTABLE=1 moves the configuration folder to the
// program folder.
TEST_F(DisplayPathsTest, PortableUseKeepsSettingsBesideTheProgram)
{
    UseProgram("ssFoo.scr");
    dir.MakeDir("prog/QavMedia");
    dir.Write("prog/ConfigDir.ini", "PORTABLE=1\r\n");
    DisplayPaths paths;
    std::string error;
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    EXPECT_TRUE(paths.Portable);
    EXPECT_EQ(paths.ConfigDir, programDir);
}

// A settings file shipped beside the program is copied into the configuration folder only when
// none is there yet. A second setup leaves the user's file untouched.
TEST_F(DisplayPathsTest, SettingsFileShippedBesideTheProgramIsCopiedOnce)
{
    UseProgram("ssFoo.scr");
    dir.MakeDir("prog/QavMedia");
    dir.Write(
        "prog/Foo.ini", "[Options.rsPropSaver]\r\nacNumberEditAutoAdvanceSeconds.Value=9\r\n");
    DisplayPaths paths;
    std::string error;
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    EXPECT_EQ(ReadAll(paths.SettingsFilePath()), ReadAll(programDir + "Foo.ini"));

    dir.Write("docs/Quarrymint/Sundrift/Foo.ini", "the user's own");
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    EXPECT_EQ(ReadAll(paths.SettingsFilePath()), "the user's own");
}

// The first start after an upgrade from a program of another name takes over
// that name's settings file once, told by the record the upgrade left;
// without a record (a fresh install), or once it has settings of its own, a
// program never takes another's.
TEST_F(DisplayPathsTest, AnUpgradedProgramTakesOverItsEarlierSettingsOnce)
{
    struct Case {
        const char* what;
        const char* record; // nullptr: none
        bool earlierSettings; // Sundrift.ini is there
        bool ownSettings; // Foo.ini is there
        const char* expected; // Foo.ini afterwards; nullptr: none
        bool recordStays;
    };
    // recordStays is false in every case: the record is removed whether or not it was used. A
    // record holding a path ("../Sundrift") or the program's own name takes nothing over.
    const Case cases[] = {
        { "after an upgrade", "Sundrift\n", true, false, "earlier", false },
        { "a fresh install", nullptr, true, false, nullptr, false },
        { "settings of its own already", "Sundrift\n", true, true, "own", false },
        { "no earlier settings", "Sundrift\n", false, false, nullptr, false },
        { "a record naming a path", "../Sundrift\n", true, false, nullptr, false },
        { "a record naming itself", "Foo\n", true, false, nullptr, false },
    };
    // "ssFoo" has no extension, so the application name is Foo and its settings file is Foo.ini.
    UseProgram("ssFoo");
    dir.MakeDir("prog/QavMedia");
    const std::string config = documents + "/Quarrymint/Sundrift/";
    const std::string record = programDir + ".setup/settings-from";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Configuration and record are wiped before each case, so files left by one case cannot
        // decide the next.
        std::filesystem::remove_all(config);
        std::filesystem::remove_all(programDir + ".setup");
        dir.MakeDir("docs/Quarrymint/Sundrift");
        if (c.record)
            dir.Write("prog/.setup/settings-from", c.record);
        if (c.earlierSettings)
            dir.Write("docs/Quarrymint/Sundrift/Sundrift.ini", "earlier");
        if (c.ownSettings)
            dir.Write("docs/Quarrymint/Sundrift/Foo.ini", "own");
        DisplayPaths paths;
        std::string error;
        ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
        // Whatever is taken over, the program's own settings file is always Foo.ini.
        ASSERT_EQ(paths.SettingsFilePath(), config + "Foo.ini");
        if (c.expected) {
            EXPECT_EQ(ReadAll(config + "Foo.ini"), c.expected);
        } else {
            EXPECT_FALSE(std::filesystem::exists(config + "Foo.ini"));
        }
        EXPECT_EQ(std::filesystem::exists(record), c.recordStays);
        // The earlier program's settings stay for any other install of it.
        if (c.earlierSettings) {
            // Takeover copies rather than moves, so Sundrift.ini keeps its contents.
            EXPECT_EQ(ReadAll(config + "Sundrift.ini"), "earlier");
        }
    }

    // Once taken over, the user's later changes are never overwritten.
    std::filesystem::remove_all(config);
    dir.Write("prog/.setup/settings-from", "Sundrift\n");
    dir.Write("docs/Quarrymint/Sundrift/Sundrift.ini", "earlier");
    DisplayPaths paths;
    std::string error;
    // The first setup copies Sundrift.ini to Foo.ini and removes the record.
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    dir.Write("docs/Quarrymint/Sundrift/Foo.ini", "changed");
    // With the record gone, this second setup has nothing to take over, so the user's change
    // stays.
    ASSERT_TRUE(SetupPathsAndCaption(paths, error)) << error;
    EXPECT_EQ(ReadAll(config + "Foo.ini"), "changed");
}
