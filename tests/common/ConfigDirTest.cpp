/*
 * Tests ResolveConfigDir, which picks the settings folder from ConfigDir.ini or
 * ConfigDir_Default.ini beside the program. Also tests the reader for that file's key lines and
 * the copy of the settings file into the chosen folder. Each test builds a program folder,
 * Documents and AppData below a temporary folder and points a FakeMachine at them, so the default
 * choice is Documents/Quarrymint/Sundrift/. Results are checked as the chosen folder, the portable
 * flag and whether the folder can be written.
 */
#include "common/core/ConfigDir.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

namespace csidl = sd::platform::csidl;

class ConfigDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        prog = tmp.MakeDir("prog") + "/";
        docs = tmp.MakeDir("docs");
        appdata = tmp.MakeDir("appdata");
        // The program file sits directly in prog, so the program folder is prog with its trailing
        // slash, the folder portable runs expect.
        machine.program.path = prog + "Sundrift";
        machine.folders.folders = { { csidl::kPersonal, docs }, { csidl::kAppData, appdata } };
        // The default folder: Documents plus the second name given to ResolveConfigDir, always
        // ending in a slash.
        docsChoice = docs + "/Quarrymint/Sundrift/";
    }

    struct Result {
        std::string dir;
        bool portable = false;
        bool writable = false;
    };

    // An empty programFolder stands for the running program's folder; create lets ResolveConfigDir
    // make the chosen folder, and its return value becomes writable.
    Result Resolve(bool create = true, const std::string& programFolder = "")
    {
        Result r;
        r.writable = ResolveConfigDir(
            programFolder, r.dir, create, "Sundrift", "Quarrymint/Sundrift", r.portable);
        return r;
    }

    // Files directly in a folder, for checking that nothing is left behind.
    static std::vector<std::string> Listing(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    sd::test::FakeMachine machine;
    sd::test::TempDir tmp;
    std::string prog, docs, appdata, docsChoice;
};

TEST_F(ConfigDir, PortableFlag)
{
    // Only the exact values false and FALSE turn the flag off; any other value, an empty value or
    // the bare key turns it on, and a missing or differently cased key leaves it off.
    const struct {
        const char* file;
        bool portable;
    } cases[] = {
        { "", false }, { "PORTABLE=false\n", false }, { "PORTABLE=FALSE\n", false },
        { "PORTABLE = false \r\n", false }, { "PORTABLE=true\n", true },
        { "PORTABLE=False\n", true }, { "PORTABLE=0\n", true }, { "PORTABLE=\n", true },
        { "PORTABLE\n", true }, { "portable=true\n", false }, // keys are case-sensitive
        { "//PORTABLE=true\n", false }, { "PORTABLE=true", true }, // last line without a line break
        { "X=1\nPORTABLE=false\nPORTABLE=true\n", false }, // the first line wins
    };
    for (const auto& c : cases) {
        tmp.Write("prog/ConfigDir.ini", c.file);
        const Result r = Resolve();
        EXPECT_EQ(r.portable, c.portable) << c.file;
        // A portable run keeps settings in the program folder; otherwise the default below
        // Documents is chosen.
        EXPECT_EQ(r.dir, c.portable ? prog : docsChoice) << c.file;
        EXPECT_TRUE(r.writable);
    }
}

TEST_F(ConfigDir, DefaultFolder)
{
    Result r = Resolve();
    EXPECT_EQ(r.dir, docsChoice);
    EXPECT_TRUE(r.writable);
    EXPECT_TRUE(fs::is_directory(docsChoice));

    std::string dir;
    bool portable = true;
    // A backslash in the default sub-path is taken as a separator, giving the same folder as the
    // slash form.
    EXPECT_TRUE(ResolveConfigDir("", dir, true, "Sundrift", "Quarrymint\\Sundrift", portable));
    EXPECT_EQ(dir, docsChoice);
    EXPECT_FALSE(portable);

    // Before Vista the program folder itself is the default.
    machine.os.vistaOrLater = false;
    EXPECT_EQ(Resolve().dir, prog);

    // The program folder may be given; it need not be the running program's.
    machine.os.vistaOrLater = true;
    const std::string other = tmp.MakeDir("other");
    tmp.Write("other/ConfigDir.ini", "PORTABLE=1\n");
    EXPECT_EQ(Resolve(true, other).dir, other + "/");
}

TEST_F(ConfigDir, WhichFileIsRead)
{
    // ConfigDir.ini, when there, is the only file read.
    tmp.Write("prog/ConfigDir_Default.ini", "PORTABLE=true\n");
    // With no ConfigDir.ini, ConfigDir_Default.ini supplies the keys.
    EXPECT_TRUE(Resolve().portable);
    tmp.Write("prog/ConfigDir.ini", "OTHER=1\n");
    // Once ConfigDir.ini exists, its lack of PORTABLE wins over the default file's PORTABLE=true.
    EXPECT_FALSE(Resolve().portable);
    // Not a regular file: no keys, and no hanging on a pipe.
    fs::remove(prog + "ConfigDir.ini");
    ASSERT_EQ(mkfifo((prog + "ConfigDir.ini").c_str(), 0600), 0);
    EXPECT_FALSE(Resolve().portable);
    fs::remove(prog + "ConfigDir.ini");
    // A folder of that name is no file: the default file is read.
    fs::create_directory(prog + "ConfigDir.ini");
    EXPECT_TRUE(Resolve().portable);
}

TEST_F(ConfigDir, ConfigDirSetting)
{
    const std::string abs = tmp.path() + "/abs";
    // Values starting with a dot are taken from the program folder, and backslashes become
    // separators. %APPDATA% or %CfgRoot% alone gets Quarrymint/Sundrift appended, while %APPDIR%
    // and %EXEDIR% alone do not. A value with a path after the variable is used as written.
    const struct {
        std::string value;
        std::string dir;
    } cases[] = {
        { ".", prog },
        { "./cfg", prog + "cfg/" },
        { ".\\cfg\\sub", prog + "cfg/sub/" },
        { abs, abs + "/" },
        { abs + "/", abs + "/" },
        { "%APPDATA%", appdata + "/Quarrymint/Sundrift/" },
        { "%APPDATA%/MyCfg", appdata + "/MyCfg/" },
        { "%APPDATA%\\MyCfg", appdata + "/MyCfg/" },
        { "%APPDIR%", prog },
        { "%EXEDIR%", prog },
        { "%EXEDIR%cfg", prog + "cfg/" },
        { "%APPDIR%/cfg%", prog + "cfg%/" }, // %APPDIR% in it: nothing appended
        { "%MyDocuments%/Sundrift-cfg%", docs + "/Sundrift-cfg%/" }, // holds the name
        { "%CfgRoot%", abs + "/env/Quarrymint/Sundrift/" },
        { "", docsChoice },
        // Variables without a folder here keep the default, never the path
        // that is left without them (kept below the test folder all the same).
        { "%Favorites%", docsChoice },
        { "%Favorites%" + abs + "/fav", docsChoice },
        { "%SystemRoot%" + abs + "/sys", docsChoice },
    };
    // Set in capitals while the row spells %CfgRoot%, so environment names are matched regardless
    // of case.
    machine.environment.vars["CFGROOT"] = abs + "/env";
    for (const auto& c : cases) {
        // A leading comment line and CRLF endings check that the key is found on a later line and
        // that the CR is not kept in the value.
        tmp.Write("prog/ConfigDir.ini", "// settings\r\nCONFIGDIR=" + c.value + "\r\n");
        const Result r = Resolve();
        EXPECT_EQ(r.dir, c.dir) << c.value;
        EXPECT_TRUE(r.writable) << c.value;
        // Every chosen folder is made, since Resolve passes create as true.
        EXPECT_TRUE(fs::is_directory(r.dir)) << c.value;
    }
}

TEST_F(ConfigDir, RelativeConfigDirFollowsTheCurrentFolder)
{
    const std::string before = fs::current_path().string();
    // Changed before any check and restored before the expectations, so later tests still run from
    // the starting folder.
    ASSERT_EQ(chdir(prog.c_str()), 0);
    tmp.Write("prog/ConfigDir.ini", "CONFIGDIR=cfg\n");
    const Result relative = Resolve();
    tmp.Write("prog/ConfigDir.ini", "CONFIGDIR=\"quoted\"\n");
    const Result quoted = Resolve();
    ASSERT_EQ(chdir(before.c_str()), 0);
    // A bare relative name, unlike one starting with ./, stays relative and so is made below the
    // current folder, here prog.
    EXPECT_EQ(relative.dir, "cfg/");
    EXPECT_TRUE(fs::is_directory(prog + "cfg"));
    EXPECT_EQ(quoted.dir, "\"quoted\"/"); // quotes are kept, as written
    EXPECT_TRUE(fs::is_directory(prog + "\"quoted\""));
}

TEST_F(ConfigDir, Fallbacks)
{
    tmp.Write("file", "x");
    // When the setting cannot be used, the default below Documents is taken and the flag stays as
    // the file set it. In one case the fallback is the program folder instead: a portable file
    // whose setting points below a regular file.
    const struct {
        const char* name;
        std::string file;
        std::string dir;
        bool portable;
    } cases[] = {
        { "below a regular file", "CONFIGDIR=" + tmp.path() + "/file/sub\n", docsChoice, false },
        { "below a regular file, portable", "PORTABLE=1\nCONFIGDIR=" + tmp.path() + "/file/sub\n",
            prog, true },
        { "a file, not a folder", "CONFIGDIR=" + tmp.path() + "/file\n", docsChoice, false },
        { "cannot be created", "CONFIGDIR=/proc/self/cfg\n", docsChoice, false },
        { "exists, not writable", "CONFIGDIR=/proc/self\n", docsChoice, false },
        { "not writable, portable", "PORTABLE=1\nCONFIGDIR=/proc/self/\n", docsChoice, true },
        { "NUL in the value", "CONFIGDIR=/tmp/a\0b\n"s, docsChoice, false },
    };
    // Only /proc/self is a folder that not even root may write into.
    const bool haveProc = fs::is_directory("/proc/self/fd");
    std::string withoutProc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that need /proc are gathered and reported by one skip after the others have run,
        // so the rest still count.
        if (!haveProc && c.file.find("/proc/self") != std::string::npos) {
            withoutProc += std::string(withoutProc.empty() ? "" : ", ") + c.name;
            continue;
        }
        // Cleared each round, so the check that the fallback folder exists proves it was made in
        // this round.
        fs::remove_all(docs + "/Quarrymint");
        tmp.Write("prog/ConfigDir.ini", c.file);
        const Result r = Resolve();
        EXPECT_EQ(r.dir, c.dir);
        EXPECT_EQ(r.portable, c.portable);
        // The fallback is made, so settings can be saved there.
        EXPECT_TRUE(r.writable);
        EXPECT_TRUE(fs::is_directory(r.dir));
        // The failed setting never replaced or removed the regular file it pointed below.
        EXPECT_TRUE(fs::is_regular_file(tmp.path() + "/file"));
    }
    if (!withoutProc.empty())
        GTEST_SKIP() << "no /proc here to stand for a folder nobody may write: " << withoutProc;
}

TEST_F(ConfigDir, WithoutCreateNothingIsMade)
{
    const std::string missing = tmp.path() + "/missing";
    tmp.Write("prog/ConfigDir.ini", "CONFIGDIR=" + missing + "\n");
    // With create false a missing folder is neither made nor used, and the default, also missing,
    // comes back unwritable.
    const Result r = Resolve(false);
    EXPECT_EQ(r.dir, docsChoice);
    EXPECT_FALSE(r.writable);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(docsChoice));
}

TEST_F(ConfigDir, WritabilityProbeLeavesTheFolderAsItWas)
{
    const std::string cfg = tmp.MakeDir("cfg");
    tmp.Write("cfg/testing_configdir_writability.dat", "keep me");
    tmp.Write("target", "precious");
    // A link in the folder pointing outside it, which the probe must not write through.
    fs::create_symlink(tmp.path() + "/target", cfg + "/link.dat");
    const auto before = Listing(cfg);
    tmp.Write("prog/ConfigDir.ini", "CONFIGDIR=" + cfg + "\n");
    const Result r = Resolve();
    EXPECT_EQ(r.dir, cfg + "/");
    EXPECT_TRUE(r.writable);
    // Same names before and after, so no probe file is left behind.
    EXPECT_EQ(Listing(cfg), before);
    EXPECT_EQ(sd::test::ReadAll(cfg + "/testing_configdir_writability.dat"), "keep me");
    EXPECT_EQ(sd::test::ReadAll(tmp.path() + "/target"), "precious");
}

TEST(ConfigDirIni, LineRules)
{
    const struct {
        std::string file;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        { "KEY=value\n", "KEY", true, "value" },
        { "  KEY \t=\t value with blanks  \r\n", "KEY", true, "value with blanks" },
        { "KEY=a=b\n", "KEY", true, "a=b" },
        { "\"K=Y\"=v\n", "\"K=Y\"", true, "v" }, // "=" inside quotes is part of the key
        { "KEY=\"quoted\"\n", "KEY", true, "\"quoted\"" },
        { "KEY\n", "KEY", true, "" },
        { "AB=\n", "AB", true, "" },
        { "A=\n", "A", false, "" }, // shorter than 3 characters: skipped
        { "//KEY=v\n", "KEY", false, "" },
        { " //KEY=v\n", "//KEY", true, "v" }, // only a line that begins "//" is a comment
        { "KEY=v\x01\x1f \n", "KEY", true, "v" }, // trailing control bytes go
        { "KEY=caf\xc3\xa9\n", "KEY", true, "caf\xc3\xa9" },
        { "key=v\n", "KEY", false, "" },
        { "KEY=first\nKEY=second\n", "KEY", true, "first" },
        { "garbage\n\x00\xff\xfe=\n\n\nKEY=v"s, "KEY", true, "v" },
        { "KEY=a\rKEY2=b\n", "KEY", true, "a\rKEY2=b" }, // a lone CR ends no line
        { "", "KEY", false, "" },
    };
    sd::test::TempDir tmp;
    for (const auto& c : cases) {
        const std::string path = tmp.Write("ConfigDir.ini", c.file);
        // Set to stale so each row shows the reader clears the value when the key is not found.
        std::string value = "stale";
        EXPECT_EQ(ReadConfigDirIniValue(path, c.key, value), c.found) << c.file;
        EXPECT_EQ(value, c.value) << c.file;
    }
    std::string value = "stale";
    EXPECT_FALSE(ReadConfigDirIniValue(tmp.path() + "/missing.ini", "KEY", value));
    EXPECT_EQ(value, "");
    // A folder given as the file is not read, and no key is found.
    EXPECT_FALSE(ReadConfigDirIniValue(tmp.path(), "KEY", value));
}

TEST(ConfigDirIni, LongLinesAndHugeFiles)
{
    sd::test::TempDir tmp;
    std::string value;
    // The tail of a long comment is not a setting.
    const std::string comment = "//" + std::string(3000, '-') + "CONFIGDIR=/evil\n";
    EXPECT_FALSE(ReadConfigDirIniValue(tmp.Write("a.ini", comment), "CONFIGDIR", value));
    // A long value is read whole.
    const std::string longValue = "/" + std::string(5000, 'd');
    EXPECT_TRUE(
        ReadConfigDirIniValue(tmp.Write("b.ini", "CONFIGDIR=" + longValue), "CONFIGDIR", value));
    EXPECT_EQ(value, longValue);
    // Junk lines before the key; beyond the read limit the key is not seen.
    std::string junk;
    // Grows the junk to within 100 bytes of kMaxConfigDirFileBytes, so the key line still starts
    // inside the read limit.
    while (junk.size() < sd::kMaxConfigDirFileBytes - 100)
        junk += "UNKNOWN_KEY_" + std::to_string(junk.size()) + "=junk \x01\x02\n";
    EXPECT_TRUE(
        ReadConfigDirIniValue(tmp.Write("c.ini", junk + "CONFIGDIR=/x\n"), "CONFIGDIR", value));
    EXPECT_EQ(value, "/x");
    // Two hundred more bytes move the key line past the limit: starting at about the limit minus
    // 100, it now starts about 100 bytes beyond it, so it is not found.
    junk += std::string(200, '\n');
    EXPECT_FALSE(
        ReadConfigDirIniValue(tmp.Write("d.ini", junk + "CONFIGDIR=/x\n"), "CONFIGDIR", value));
}

TEST_F(ConfigDir, HugeOrGarbageFilesGiveTheDefault)
{
    std::string garbage;
    // Every byte value appears in the garbage, since multiplying by an odd number modulo 256 walks
    // through all 256 values.
    for (unsigned i = 0; i < 300000; ++i)
        garbage += static_cast<char>(i * 239u % 256u);
    // The second file hides valid PORTABLE and CONFIGDIR lines behind three times the read limit,
    // so neither key is seen and the default holds.
    const std::string files[] = {
        garbage,
        std::string(3 * sd::kMaxConfigDirFileBytes, 'x') + "\nPORTABLE=1\nCONFIGDIR=" + prog + "\n",
    };
    for (const std::string& file : files) {
        tmp.Write("prog/ConfigDir.ini", file);
        const Result r = Resolve();
        EXPECT_EQ(r.dir, docsChoice);
        EXPECT_FALSE(r.portable);
    }
}

TEST_F(ConfigDir, CopySettingsFile)
{
    const std::string cfg = tmp.path() + "/cfg/";
    tmp.Write("prog/Sundrift.ini", "[settings]\n");

    // Copied into a folder made for it; the file beside the program stays.
    EXPECT_TRUE(CopySettingsFileToConfigDir("", "Sundrift.ini", cfg, true));
    EXPECT_EQ(sd::test::ReadAll(cfg + "Sundrift.ini"), "[settings]\n");
    EXPECT_EQ(sd::test::ReadAll(prog + "Sundrift.ini"), "[settings]\n");

    // An existing settings file is never overwritten.
    tmp.Write("cfg/Sundrift.ini", "[mine]\n");
    EXPECT_TRUE(CopySettingsFileToConfigDir(prog, "Sundrift.ini", cfg, true));
    EXPECT_EQ(sd::test::ReadAll(cfg + "Sundrift.ini"), "[mine]\n");

    // Same folder, or nothing beside the program: nothing to do.
    EXPECT_TRUE(CopySettingsFileToConfigDir(prog, "Sundrift.ini", prog, true));
    EXPECT_TRUE(CopySettingsFileToConfigDir(prog, "Missing.ini", tmp.path() + "/new", true));
    EXPECT_FALSE(fs::exists(tmp.path() + "/new"));

    // The folder is missing and may not be made, or cannot be made.
    EXPECT_FALSE(CopySettingsFileToConfigDir(prog, "Sundrift.ini", tmp.path() + "/new", false));
    EXPECT_FALSE(fs::exists(tmp.path() + "/new"));
    tmp.Write("file", "x");
    // Below a regular file the folder cannot be made, so the copy fails.
    EXPECT_FALSE(CopySettingsFileToConfigDir(prog, "Sundrift.ini", tmp.path() + "/file/sub", true));
}

TEST_F(ConfigDir, ShadowCopyCleanUpDeletesNothing)
{
    // Laid out as the Windows clean-up would find a shadow copy.
    const std::string programFiles = tmp.MakeDir("pf");
    const std::string home = tmp.MakeDir("home");
    machine.folders.folders[csidl::kProgramFiles] = programFiles;
    machine.folders.folders[csidl::kProfile] = home;
    const std::string installed = tmp.MakeDir("pf/Sundrift") + "/";
    tmp.Write("pf/Sundrift/Sundrift.ini", "[installed]\n");
    const std::string shadow = tmp.Write(
        "home/AppData/Local/VirtualStore/Program Files/Sundrift/Sundrift.ini", "[shadow]\n");

    // The shadow copy is not deleted, and neither copy call touches either file, so both keep
    // their content.
    EXPECT_FALSE(DeleteVirtualStoreCopy(installed + "Sundrift.ini"));
    EXPECT_TRUE(CopySettingsFileToConfigDir(installed, "Sundrift.ini", docsChoice, true));
    EXPECT_TRUE(CopySettingsFileToConfigDir(installed, "Sundrift.ini", installed, true));
    EXPECT_EQ(sd::test::ReadAll(shadow), "[shadow]\n");
    EXPECT_EQ(sd::test::ReadAll(installed + "Sundrift.ini"), "[installed]\n");
}

} // namespace
