/*
 * Checks how the updater executable is found, how registration files are read, how the updater
 * call is built and where the redirect file is written. Each test lays out files in its own
 * TempDir. The lookup and call tests also create a FakeMachine first; the calls below read its
 * registry values, program path and shared folders, so changing a field of machine between two
 * calls changes what the second call sees. Parse wraps ParseUpdateRegistration so that one table
 * can compare the result and all three outputs for each case.
 */
#include "update/core/UpdaterLookup.h"
#include "update/core/UpdaterCall.h"

#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using sd::test::TempDir;

namespace {

// A file with the given permission bits.
std::string MakeFile(const TempDir& dir, const std::string& relative, mode_t mode)
{
    // The bytes written do not matter; the mode passed in decides how the lookup treats the file,
    // since the tests below see 0755 files taken and 0644 files passed over.
    const std::string path = dir.Write(relative, "#fake\n");
    ::chmod(path.c_str(), mode);
    return path;
}

// Holds the three outputs and the return value of one ParseUpdateRegistration call; the strings
// start empty, so a case that expects a field to stay unset writes it as an empty string.
struct Registration {
    std::string webPage, version, versionFileRemote;
    bool result = false;
};

Registration Parse(const std::string& bytes)
{
    // A fresh Registration per call keeps values from one table case from showing up in the next.
    Registration r;
    r.result = ParseUpdateRegistration(bytes, r.webPage, r.version, r.versionFileRemote);
    return r;
}

} // namespace

// ---- updater lookup ----------------------------------------------------------

TEST(FindUpdaterExe, TriesEveryPlaceForTheFirstNameBeforeTheSecond)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    dir.MakeDir("scan");
    MakeFile(dir, "given/qmupdater", 0755);
    const std::string inScan = MakeFile(dir, "scan/VoVizovizi", 0755);
    // VoVizovizi sits only in the scan folder and qmupdater only in the given folder, yet the
    // VoVizovizi path is returned: every place is searched for the first name before the second
    // name is tried anywhere.
    EXPECT_EQ(FindUpdaterExe(dir / "scan", dir / "given"), inScan);

    // With the first name gone from every place, the search falls through to the second name in
    // the given folder.
    fs::remove(inScan);
    EXPECT_EQ(FindUpdaterExe(dir / "scan", dir / "given"), dir / "given/qmupdater");
}

TEST(FindUpdaterExe, AnUpdaterPathNamingAnExecutableIsTakenWhateverItsName)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    const std::string tool = MakeFile(dir, "tools/any-name", 0755);
    // An empty scan folder with an updater path naming an executable file returns that path
    // unchanged, though its name matches neither searched name.
    EXPECT_EQ(FindUpdaterExe("", tool), tool);
}

TEST(FindUpdaterExe, SkipsFilesThatCannotBeExecutedAndFolders)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    // The first name exists here but is not executable (0644), and the second name is a folder, so
    // neither counts and the result is empty.
    MakeFile(dir, "scan/VoVizovizi", 0644);
    dir.MakeDir("scan/qmupdater");
    EXPECT_EQ(FindUpdaterExe(dir / "scan", ""), "");
    // A non-executable file given directly as the updater path is rejected in the same way.
    const std::string plain = MakeFile(dir, "plain", 0644);
    EXPECT_EQ(FindUpdaterExe("", plain), "");
}

TEST(FindUpdaterExe, JoinsTheRegisteredInstallFolderDirectlyToTheName)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    MakeFile(dir, "inst/qmupdater", 0755);
    // The fake registry keys each value by the key path and value name joined with a vertical bar.
    const std::string key = std::string(kUpdaterInstallKey) + "|" + kUpdaterInstallValue;

    // With the trailing slash, plain string joining gives dir/inst/qmupdater, which exists.
    machine.registry.values[key] = dir / "inst/";
    EXPECT_EQ(FindUpdaterExe("", ""), dir / "inst/qmupdater");

    // Without a trailing "/" the folder and the name run together: no file,
    // and the lookup goes on to the scan folder.
    machine.registry.values[key] = dir / "inst";
    EXPECT_EQ(FindUpdaterExe("", ""), "");
    // A registry miss does not end the lookup: the scan folder is still searched and its qmupdater
    // is found.
    const std::string inScan = MakeFile(dir, "scan/qmupdater", 0755);
    EXPECT_EQ(FindUpdaterExe(dir / "scan", ""), inScan);
}

// ---- registration file ---------------------------------------------------------

TEST(ParseUpdateRegistration, ReadsTagPairsAsTheFileFormatSays)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool result;
        std::string webPage, version, versionFileRemote;
    };
    // 1015 filler bytes come before the Version pair so that, as its case name says, the pair is
    // split between two pieces of the parser's read buffer; the table expects no value and a false
    // result for it.
    const std::string longLine = std::string(1015, 'x') + "<Version>1.2</Version>\n";
    // The literal carries a NUL in the middle; subtracting one from sizeof drops only the
    // terminating NUL, so the string keeps the WebPage pair after it, which the table expects to
    // stay unread.
    static const char withNul[] = "<Version>4</Version>\0<WebPage>n</WebPage>\n";
    const std::string WithNul(withNul, sizeof withNul - 1);
    // Across these cases the result is true exactly when a WebPage pair is read, even an empty
    // one, while Version or VersionFileRemote alone leave it false. A closing tag before its
    // opening tag spoils the whole line, blanks inside a value are kept, and a later line
    // overrides an earlier one.
    const Case cases[] = {
        { "all three",
            "<WebPage>https://a/</WebPage>\n<Version>1.2</Version>\n"
            "<VersionFileRemote>https://a/v.txt</VersionFileRemote>\n",
            true, "https://a/", "1.2", "https://a/v.txt" },
        { "empty web page counts", "<WebPage></WebPage>", true, "", "", "" },
        { "closing tag first", "</WebPage> <WebPage>x</WebPage>\n", false, "", "", "" },
        { "last line wins",
            "<WebPage>a</WebPage>\n<WebPage>b</WebPage>\n<Version>1</Version>\n"
            "<Version>2</Version>",
            true, "b", "2", "" },
        { "blanks kept", "<Version> 1.2 </Version>\r\n", false, "", " 1.2 ", "" },
        { "pairs share a line", "<Version>3</Version><WebPage>w</WebPage>", true, "w", "3", "" },
        { "Version is not VersionFileRemote", "<VersionFileRemote>r</VersionFileRemote>", false, "",
            "", "r" },
        { "pair split between buffer pieces", longLine, false, "", "", "" },
        { "pair before a NUL on the line", WithNul, false, "", "4", "" },
        { "tags on two lines", "<WebPage>a\n</WebPage>\n", false, "", "", "" },
        { "empty file", "", false, "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Registration r = Parse(c.bytes);
        // All four values are checked for every case, so a parser that fills a field it should
        // leave alone is caught.
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.webPage, c.webPage);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.versionFileRemote, c.versionFileRemote);
    }
}

TEST(ReadUpdateRegistration, ReadsTheFirstRegistrationFileBySortedName)
{
    TempDir dir;
    // A folder named like a registration file is skipped, the extension is matched regardless of
    // letter case, and of the two files B.QMUPDATE comes first by name.
    dir.MakeDir("prog/a.qmupdate");
    dir.Write("prog/B.QMUPDATE", "<WebPage>first</WebPage>\n");
    dir.Write("prog/c.qmupdate", "<WebPage>second</WebPage>\n");
    EXPECT_EQ(FindUpdateRegistrationFile(dir / "prog"), dir / "prog/B.QMUPDATE");

    // The outputs start non-empty so the test shows that reading a file overwrites them: version
    // becomes empty because the file has no Version pair.
    std::string web = "untouched", version = "untouched", remote = "untouched";
    EXPECT_TRUE(ReadUpdateRegistration(dir / "prog", web, version, remote));
    EXPECT_EQ(web, "first");
    EXPECT_EQ(version, "");
}

TEST(ReadUpdateRegistration, WithoutARegistrationFileLeavesTheOutputsAlone)
{
    TempDir dir;
    dir.Write("prog/readme.txt", "<WebPage>x</WebPage>");
    std::string web = "w", version = "v", remote = "r";
    // Without any matching file, including when the folder itself is missing,
    // ReadUpdateRegistration returns false and leaves all three outputs as they were.
    EXPECT_FALSE(ReadUpdateRegistration(dir / "prog", web, version, remote));
    EXPECT_EQ(web + version + remote, "wvr");
    EXPECT_FALSE(ReadUpdateRegistration(dir / "missing", web, version, remote));
    // ParseUpdateRegistrationFile behaves differently: on a missing file it still clears the three
    // outputs before failing.
    EXPECT_FALSE(ParseUpdateRegistrationFile(dir / "missing.qmupdate", web, version, remote));
    EXPECT_EQ(web + version + remote, "");
}

TEST(ReadUpdateRegistration, TheBuildWritesTheProjectVersionBesideTheProgram)
{
    // SD_FAKE_UPDATER and SD_PROJECT_VERSION are defined by the build, which the test expects to
    // have placed SdFakeProgram.qmupdate in the same folder as the fake updater.
    const std::string folder = fs::path(SD_FAKE_UPDATER).parent_path().string();
    std::string web, version, remote;
    ASSERT_TRUE(
        ParseUpdateRegistrationFile(folder + "/SdFakeProgram.qmupdate", web, version, remote));
    EXPECT_EQ(web, "https://example.invalid/sd");
    EXPECT_EQ(version, SD_PROJECT_VERSION);
    EXPECT_EQ(remote, "");
}

TEST(ConvertLfToCrLf, GivesEveryLfACarriageReturn)
{
    EXPECT_EQ(ConvertLfToCrLf(""), "");
    EXPECT_EQ(ConvertLfToCrLf("a\nb\n"), "a\r\nb\r\n");
    // An LF already preceded by a CR still gets one added, so a CR LF pair becomes CR CR LF.
    EXPECT_EQ(ConvertLfToCrLf("a\r\nb"), "a\r\r\nb");
    EXPECT_EQ(ConvertLfToCrLf("\n\n"), "\r\n\r\n");
}

// ---- the updater call ------------------------------------------------------------

TEST(PrepareUpdaterCall, ConvertsTheScanFolderAndBuildsTheArguments)
{
    sd::test::FakeMachine machine;
    // Empty or relative scan folders are resolved against the folder of this program path,
    // /apps/tool/bin.
    machine.program.path = "/apps/tool/bin/Sundrift";
    struct Case {
        std::string scanFolder, options, folder, argumentText;
    };
    // Absolute folders lose a trailing slash except the root; empty, . and ./ become the program
    // folder with a slash, /apps/tool/bin/, while .. and ../ become its parent without one.
    // Options come before -check -closexits, and the scan folder is wrapped in double quotes with
    // any quotes inside left as they are. No updater file exists on disk here, so executable and
    // argv stay empty.
    const Case cases[] = {
        { "/apps/tool/", "", "/apps/tool", "-check -closexits \"-scandir=/apps/tool\"" },
        { "", "-show", "/apps/tool/bin/", "-show -check -closexits \"-scandir=/apps/tool/bin/\"" },
        { ".", "", "/apps/tool/bin/", "-check -closexits \"-scandir=/apps/tool/bin/\"" },
        { "./", "", "/apps/tool/bin/", "-check -closexits \"-scandir=/apps/tool/bin/\"" },
        { "..", "", "/apps/tool", "-check -closexits \"-scandir=/apps/tool\"" },
        { "../", "", "/apps/tool", "-check -closexits \"-scandir=/apps/tool\"" },
        { "/", "", "/", "-check -closexits \"-scandir=/\"" },
        { "/my \"odd\" dir", "", "/my \"odd\" dir",
            "-check -closexits \"-scandir=/my \"odd\" dir\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanFolder);
        const UpdaterCall call = PrepareUpdaterCall("App", c.scanFolder, "", c.options, "", false);
        EXPECT_EQ(call.scanFolder, c.folder);
        EXPECT_EQ(call.argumentText, c.argumentText);
        EXPECT_EQ(call.executable, "");
        EXPECT_TRUE(call.argv.empty());
    }
}

TEST(PrepareUpdaterCall, TitleAIsTheAutomaticTitle)
{
    sd::test::FakeMachine machine;
    machine.program.path = "/p/x";
    // Only the exact title a is replaced, by Update Check for: plus the program name; A, a with a
    // trailing blank and the empty title pass through, and an empty program name gives plain
    // Update Check.
    const std::pair<std::string, std::string> titles[]
        = { { "a", "Update Check for: SdrBuilder" }, { "A", "A" }, { "a ", "a " }, { "", "" } };
    for (const auto& [title, expected] : titles)
        EXPECT_EQ(PrepareUpdaterCall("SdrBuilder", "", "", "", title, false).title, expected);
    EXPECT_EQ(PrepareUpdaterCall("", "", "", "", "a", false).title, "Update Check");
}

TEST(PrepareUpdaterCall, AFoundUpdaterGetsAnArgumentListWithTheFolderAsOneArgument)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    const std::string updater = MakeFile(dir, "my prog/qmupdater", 0755);
    machine.program.path = dir / "my prog/Sundrift";

    // The scan folder contains a space and ends in a slash; the lookup finds qmupdater in it.
    const UpdaterCall call = PrepareUpdaterCall("App", dir / "my prog/", "", "-show", "", false);
    EXPECT_EQ(call.executable, updater);
    // Unlike argumentText, argv starts with the executable path and holds the folder as one
    // unquoted element after -scandir=, with its trailing slash removed.
    const std::vector<std::string> argv
        = { updater, "-show", "-check", "-closexits", "-scandir=" + dir / "my prog" };
    EXPECT_EQ(call.argv, argv);
    EXPECT_EQ(call.scanFolder, dir / "my prog");

    // Passing true as the last argument yields no executable and no argv even though the updater
    // exists.
    const UpdaterCall forced = PrepareUpdaterCall("App", dir / "my prog/", "", "-show", "", true);
    EXPECT_EQ(forced.executable, "");
    EXPECT_TRUE(forced.argv.empty());
}

// ---- redirect file -------------------------------------------------------------------

TEST(WriteUpdaterRedirectFile, WritesTheProgramFolderAloneAndReplacesIt)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    // Points the shared application data folder at the temporary directory so the redirect file
    // lands inside it.
    machine.folders.folders[sd::platform::csidl::kCommonAppData] = dir / "share";
    const std::string file
        = dir / "share/Quarrymint/QmUpdater/RedirectFiles/Sundrift.qmupdateredirect";
    EXPECT_EQ(UpdaterRedirectFilePath("Sundrift"), file);

    // The folder's trailing slash is dropped in the file, and a second write replaces the earlier
    // contents instead of adding to them.
    ASSERT_TRUE(WriteUpdaterRedirectFile("Sundrift", "/apps/viewer/"));
    EXPECT_EQ(sd::test::ReadAll(file), "/apps/viewer");
    ASSERT_TRUE(WriteUpdaterRedirectFile("Sundrift", "/apps/other"));
    EXPECT_EQ(sd::test::ReadAll(file), "/apps/other");
}

TEST(WriteUpdaterRedirectFile, FailsWhenTheFolderCannotBeMade)
{
    sd::test::FakeMachine machine;
    TempDir dir;
    // A plain file named share stands where the folder tree must be created, so creating it fails
    // and the write reports false.
    dir.Write("share", "a file where the folder should be");
    machine.folders.folders[sd::platform::csidl::kCommonAppData] = dir / "share";
    EXPECT_FALSE(WriteUpdaterRedirectFile("SdrBuilder", "/apps/b"));

    // No shared data folder at all: nothing is written anywhere.
    machine.folders.folders.clear();
    // The path comes back empty, and the write fails instead of using it.
    EXPECT_EQ(UpdaterRedirectFilePath("SdrBuilder"), "");
    EXPECT_FALSE(WriteUpdaterRedirectFile("SdrBuilder", "/apps/b"));
}
