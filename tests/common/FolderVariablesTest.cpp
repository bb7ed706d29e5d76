/*
 * Tests the expansion of %name% variables in paths. It covers the fixed table of spellings that
 * map to special folders or environment values, and the program-folder pass for %APPDIR% and
 * %APPDRIVE%. It also covers environment-then-table expansion and the check for variables that
 * expand to nothing. The fixture points a FakeMachine at made-up folders and two environment
 * values, and Expanded runs the table pass on a copy of its text.
 */
#include "common/core/FolderVariables.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace csidl = sd::platform::csidl;

class FolderVariables : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program folder is then /opt/sd/bin, which %APPDIR% expands to without its trailing
        // slash.
        machine.program.path = "/opt/sd/bin/Sundrift";
        machine.folders.folders = {
            { csidl::kSystem, "/usr/bin" },
            { csidl::kPersonal, "/home/u/Documents" },
            { csidl::kMyPictures, "/home/u/Pictures" },
            { csidl::kProgramFiles, "/opt" },
            { csidl::kProgramFilesX86, "/opt32" },
            { csidl::kStartMenu, "/home/u/.local/share/applications" },
            { csidl::kAppData, "/home/u/.config" },
            { csidl::kProfile, "/home/u" },
            { csidl::kCommonAppData, "/home/u/.local/share" },
        };
        machine.environment.vars = { { "SystemRoot", "/sysroot" }, { "WINDIR", "/win" } };
    }

    static std::string Expanded(std::string text)
    {
        ExpandFolderVariables(text);
        return text;
    }

    sd::test::FakeMachine machine;
};

TEST_F(FolderVariables, EveryListedSpellingAndNoOther)
{
    // Only the listed spellings match, exactly as written, and every occurrence is replaced. Names
    // with no folder in the fixture, such as %Favorites% and %Drives%, become empty.
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        { "%SystemRoot%/x", "/sysroot/x" },
        { "%WinDir%/x", "/win/x" }, // the environment itself ignores case
        { "%SystemDirectory%", "/usr/bin" },
        { "%MyDocuments%/x", "/home/u/Documents/x" },
        { "%MYDOCUMENTS%/x", "/home/u/Documents/x" },
        { "%MyPictures%", "/home/u/Pictures" },
        { "%MYPICTURES%", "/home/u/Pictures" },
        { "%ProgramFiles%/", "/opt/" },
        { "%ProgramFilesX86%/", "/opt32/" },
        { "%StartMenu%", "/home/u/.local/share/applications" },
        { "%Favorites%", "" },
        { "%APPDATA%", "/home/u/.config" },
        { "%PROFILE%", "/home/u" },
        { "%COMMONAPPDATA%/Quarrymint/QmUpdater/", "/home/u/.local/share/Quarrymint/QmUpdater/" },
        { "%Drives%", "" },
        { "%APPDIR%/x", "/opt/sd/bin/x" },
        // Other spellings are not in the table.
        { "%mydocuments%/x", "%mydocuments%/x" },
        { "%MyDocuments%%MYDOCUMENTS%", "/home/u/Documents/home/u/Documents" },
        { "%Appdata%", "%Appdata%" },
        { "%appdir%", "%appdir%" },
        { "%P%%PROFILE%x%PROFILE%y%PROFILE%", "%P%/home/ux/home/uy/home/u" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expanded(c.text), c.expanded) << c.text;
}

TEST_F(FolderVariables, ResultTellsWhetherAnythingWasReplaced)
{
    std::string text = "/no/variables here";
    EXPECT_FALSE(ExpandFolderVariables(text));
    EXPECT_EQ(text, "/no/variables here");
    // A lone percent sign and an unknown name change nothing, so the result is false.
    text = "100% %unknown%";
    EXPECT_FALSE(ExpandFolderVariables(text));
    text = "%Drives%";
    EXPECT_TRUE(ExpandFolderVariables(text)); // replaced, by nothing
    EXPECT_EQ(text, "");
}

TEST_F(FolderVariables, FallbacksToDocuments)
{
    // With these three folders gone, each falls back to Documents.
    machine.folders.folders.erase(csidl::kAppData);
    machine.folders.folders.erase(csidl::kProfile);
    machine.folders.folders.erase(csidl::kCommonAppData);
    EXPECT_EQ(Expanded("%APPDATA%|%PROFILE%|%COMMONAPPDATA%"),
        "/home/u/Documents|/home/u/Documents|/home/u/Documents");
    // Rows without a fallback become empty.
    machine.folders.folders.erase(csidl::kPersonal);
    EXPECT_EQ(Expanded("[%MyDocuments%][%APPDATA%]"), "[][]");
    machine.environment.vars.clear();
    // With the environment cleared, the environment rows become empty too.
    EXPECT_EQ(Expanded("[%SystemRoot%][%WinDir%]"), "[][]");
}

TEST_F(FolderVariables, ProgramFolderPass)
{
    // The pass reads names from the left and stops at the first one it does not know, so any later
    // %APPDIR% stays; %APPDIR% drops the folder's trailing slash except at the root.
    const struct {
        const char* program;
        const char* text;
        const char* expanded;
    } cases[] = {
        { "/opt/sd/Sundrift", "%APPDIR%%APPDIR%", "/opt/sd/opt/sd" },
        { "/opt/sd/Sundrift", "%FOO%/%APPDIR%", "%FOO%/%APPDIR%" },
        { "/opt/sd/Sundrift", "5% %APPDIR%", "5% %APPDIR%" },
        { "/opt/sd/Sundrift", "%APPDIR%/%FOO%/%APPDIR%", "/opt/sd/%FOO%/%APPDIR%" },
        { "/Sundrift", "%APPDIR%x", "/x" },
        { "", "%APPDIR%/x", "%APPDIR%/x" }, // program folder unknown: left in place
        // A folder that does not exist has no mount point to find.
        { "/no/such/folder/Sundrift", "%APPDRIVE%x", "%APPDRIVE%x" },
    };
    for (const auto& c : cases) {
        machine.program.path = c.program;
        std::string text = c.text;
        ExpandProgramFolderVariables(text);
        EXPECT_EQ(text, c.expanded) << c.program << " " << c.text;
    }
}

TEST_F(FolderVariables, ProgramFolderPassStopsAfter26)
{
    machine.program.path = "/p/Sundrift";
    std::string text;
    // Twenty-seven occurrences: the first 26 are replaced and the last is left, yet the result is
    // true.
    for (int i = 0; i < 27; ++i)
        text += "%APPDIR%,";
    EXPECT_TRUE(ExpandProgramFolderVariables(text));
    std::string expected;
    for (int i = 0; i < 26; ++i)
        expected += "/p,";
    EXPECT_EQ(text, expected + "%APPDIR%,");
}

TEST_F(FolderVariables, AppDriveIsTheMountPointOfTheProgramFolder)
{
    sd::test::TempDir tmp;
    machine.program.path = tmp.MakeDir("a/b") + "/Sundrift";
    std::string text = "%APPDRIVE%Settings";
    ASSERT_TRUE(ExpandProgramFolderVariables(text));
    ASSERT_TRUE(text.ends_with("/Settings"));
    // Dropping the 8 letters of Settings keeps the slash before them, so mount ends in a
    // separator.
    const std::string mount = text.substr(0, text.size() - 8);
    EXPECT_TRUE((tmp.path() + "/").starts_with(mount)) << mount;
    struct stat program {
    }, top {}, above {};
    ASSERT_EQ(stat(tmp.path().c_str(), &program), 0);
    ASSERT_EQ(stat(mount.c_str(), &top), 0);
    // The mount point is on the program folder's device, while its parent, unless the mount is the
    // root, is on another.
    EXPECT_EQ(top.st_dev, program.st_dev);
    if (mount != "/") {
        ASSERT_EQ(stat((mount + "..").c_str(), &above), 0);
        EXPECT_NE(above.st_dev, program.st_dev);
    }
    EXPECT_EQ(sd::MountPointOf("/"), "/");
    EXPECT_EQ(sd::MountPointOf("relative/folder"), "");
}

TEST_F(FolderVariables, EnvironmentFirstThenTable)
{
    machine.environment.vars["MyVar"] = "/from/env";
    machine.environment.vars["APPDATA"] = "/env/appdata";
    // Loop's value is itself a table name, showing which pass sees inserted text.
    machine.environment.vars["Loop"] = "%PROFILE%";
    machine.environment.vars["Empty"] = "";
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        { "%MYVAR%/x", "/from/env/x" }, // any spelling of an environment name
        { "%appdata%", "/env/appdata" }, // the environment wins over the table
        { "%Undefined%/x", "%Undefined%/x" }, // left for the table, which does not know it
        { "%Undefined%MyVar%", "%Undefined/from/env" }, // the closing "%" opens the next name
        { "%%MyVar%", "%/from/env" },
        { "%Loop%", "/home/u" }, // inserted values meet the table, not the environment
        { "a%Empty%b", "ab" },
        { "50%", "50%" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandEnvAndFolderVariables(c.text), c.expanded) << c.text;
    // The environment pass alone leaves the inserted %PROFILE% as it is.
    EXPECT_EQ(sd::ExpandEnvironmentReferences("%Loop%/%MyVar%"), "%PROFILE%//from/env");
}

TEST_F(FolderVariables, SingleRowsAndSpecialFolderPath)
{
    std::string text = "%HOME%:%HOME%";
    // A name with nothing between the signs, or one not in the text, replaces nothing.
    EXPECT_FALSE(ReplaceEnvironmentVariable(text, "%%"));
    EXPECT_FALSE(ReplaceEnvironmentVariable(text, "%Other%"));
    EXPECT_TRUE(ReplaceEnvironmentVariable(text, "%HOME%")); // unset: replaced by nothing
    EXPECT_EQ(text, ":");
    text = "%Pics%";
    // Favorites has no folder in the fixture, so the second folder, My Pictures, is used.
    EXPECT_TRUE(
        ReplaceSpecialFolderVariable(text, "%Pics%", csidl::kFavorites, csidl::kMyPictures));
    EXPECT_EQ(text, "/home/u/Pictures");
    // An empty name is refused.
    EXPECT_FALSE(ReplaceSpecialFolderVariable(text, "", csidl::kPersonal, -1));
    EXPECT_EQ(
        GetSpecialFolderPath(csidl::kPersonal, "/Quarrymint"), "/home/u/Documents/Quarrymint");
    // A folder with no path gives just the suffix.
    EXPECT_EQ(GetSpecialFolderPath(csidl::kDrives, "/x"), "/x");
}

TEST_F(FolderVariables, EmptyVariablesAreFound)
{
    machine.environment.vars["Empty"] = "";
    // True when a variable would expand to nothing, either a table row without a folder or an
    // empty environment value; a non-empty one or an unknown name gives false.
    const struct {
        const char* text;
        bool empty;
    } cases[] = {
        { "%Favorites%/cfg", true },
        { "/x/%Drives%", true },
        { "%WinDir%", false },
        { "%Empty%", true },
        { "%X%Drives%", true }, // any two neighbouring "%" signs
        { "%APPDATA%/cfg", false },
        { "%Unknown%", false }, // stays as it is
        { "100%", false },
        { "/plain", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sd::HasEmptyFolderVariable(c.text), c.empty) << c.text;
}

} // namespace
