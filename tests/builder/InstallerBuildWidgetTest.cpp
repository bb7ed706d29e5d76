// The installer build: build files, compiler arguments, the compiler run
// through the runner (exit codes, output volume, abort, missing program),
// and one build end to end through our installer compiler.

#include "builder/core/InstallerBuild.h"
#include "builder/core/IsccScript.h"
#include "builder/qt/CompilerRunnerQt.h"
#include "common/qt/TVekAppRunner.h"
#include "tests/builder/InstallerCompilerNeeds.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/PackerWatch.h"
#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using sd::test::FolderEntries;
using sd::test::ReadAll;
using sd::test::RunCaptured;
using sd::test::TempDir;
using sd::test::WaitFor;
using Names = std::vector<std::string>;

namespace {

// kTools comes from the build-configured SD_BUILDER_TOOLS_DIR. The end-to-end tests take the real
// template and compiler from it, while the fixture tests point their folders at a temporary tree
// instead.
const std::string kTools = SD_BUILDER_TOOLS_DIR;

// Records what the build shows; Abort stops the run as the dialog does.
class FakeProgress : public BuildProgress {
public:
    // build and timer let Abort, RequestOutputFlush and QueueRunnerError reach back into the
    // objects under test. While they are null, Abort and RequestOutputFlush only record what was
    // asked.
    InstallerBuild* build = nullptr;
    BuildOutputTimer* timer = nullptr;
    // ConfirmMissingImages returns answer. Setting it to false makes BuildScreenSaver fail without
    // calling the runner, as the missing-images test checks by runs staying at 1.
    bool answer = true;
    // These start at values no build reports (-1, -99), so an assertion on them also shows that
    // the matching call happened.
    int askedMissing = -1;
    int total = -99;
    int position = -99;
    std::vector<int> positions;
    std::vector<std::string> titles;
    // view holds only the text added since the last StartProgress, because each step title clears
    // it. After a build it holds the last step's lines and closing message.
    std::string view;
    // errors gathers error-styled text and every Abort message, so one string can be searched for
    // both warnings and the abort reason.
    std::string errors;
    std::string aborted;
    int beeps = 0;
    int finished = 0;
    bool finishedOk = false;
    int flushRequests = 0;

    bool ConfirmMissingImages(int missing) override
    {
        askedMissing = missing;
        return answer;
    }
    void SetTotal(int t) override { total = t; }
    // Titles are appended in call order, so titles lists the build's steps as they were shown.
    void StartProgress(const std::string& title, const std::string&) override
    {
        titles.push_back(title);
        view.clear();
    }
    void AddText(const std::string& text, bool errorStyle) override
    {
        view += text;
        if (errorStyle)
            errors += text;
    }
    void SetProgress(int p, const std::string&) override
    {
        position = p;
        positions.push_back(p);
    }
    // Records the message, adds it to errors, and, when build is wired, stops the running program.
    // In the compiler-run tests a Qt timer calls this while RunProgram has not yet returned, which
    // is how those tests end a run early.
    void Abort(const std::string& message) override
    {
        aborted = message;
        errors += message;
        if (build)
            build->StopRun();
    }
    void FinishProgress(bool ok, const std::string&, bool) override
    {
        ++finished;
        finishedOk = ok;
    }
    void MarkBuildStart() override { }
    void ReportElapsed(bool) override { }
    void Beep() override { ++beeps; }
    // Each request is counted. When a timer is wired it is armed, so the build's OutputTimerTick
    // can later flush held lines; without a timer the request is only counted.
    void RequestOutputFlush() override
    {
        ++flushRequests;
        if (timer)
            timer->Arm();
    }
    // Queues RunnerError on the timer's object instead of calling it at once, so it runs after the
    // current call returns. It uses timer and build without checks, so both must be wired, as
    // CompilerRunTest and RealBuild do.
    void QueueRunnerError() override
    {
        QMetaObject::invokeMethod(
            timer, [this] { build->RunnerError(); }, Qt::QueuedConnection);
    }
};

// A compiler that records its call and the include file it was given.
class FakeRunner : public CompilerRunner {
public:
    // argv, folder and include hold what the last Run received. lines are fed to the build as if
    // printed, and exitCode is the code reported back.
    std::vector<std::string> argv;
    std::string folder;
    std::string include;
    std::vector<std::string> lines;
    int exitCode = 0;
    int runs = 0;

    // The include is read at call time, so it shows what the build wrote before starting the
    // compiler. Run always returns true, so the build's success here depends on exitCode alone.
    bool Run(const std::vector<std::string>& a, const std::string& f,
        const std::function<void(const std::string&)>& onLine, int& code, std::string&) override
    {
        ++runs;
        argv = a;
        folder = f;
        include = ReadAll(f + "/ImageFileList.inc");
        for (const std::string& l : lines)
            onLine(l);
        code = exitCode;
        return true;
    }
    // Nothing runs in the background here, so IsRunning is always false and Stop has nothing to
    // do.
    bool IsRunning() const override { return false; }
    void Stop() override { }
};

// Each test gets a fresh temporary tree: program folders under prog/, data folders under data/, a
// template file, and inputs with credits and quotes. A build with FakeRunner then succeeds unless
// a test changes something.
class InstallerBuildTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The compiler is expected at prog/Tools/InnoSetup/ISCC below the tools folder, which the
        // shelling log line and the expected argv both show.
        folders.programFolder = dir / "prog/";
        folders.toolsFolder = dir / "prog/Tools";
        folders.modelFolder = dir / "prog/Tools/Model";
        // Script and temp folders are the same directory. Every file the build writes (template
        // copy, Credits.txt, quotes, include, argument file) lands in data/Temp, where the tests
        // read it.
        folders.tempFolder = folders.scriptFolder = dir.MakeDir("data/Temp");
        folders.outputFolder = dir.MakeDir("data/OutputBuilds");
        // Only the template must exist beforehand. The build copies it into the script folder, and
        // the failed-files test deletes it to make that copy fail.
        dir.Write("prog/Tools/Model/SDRBuilderTemplate_SS.iss", "; template\r\n");
        in.idName = "Sunny";
        in.label = "Sunny Days";
        in.company = "Acme";
        in.version = "1.0";
        in.creditsText = "Credits\r\n";
        in.hasQuotes = true;
        in.quotesText = "Q1\r\nQ2\r\n";
        // Wiring build lets Abort stop the run. LogLine gathers the log so tests can find the
        // shelled command and the skip warnings.
        progress.build = &build;
        build.LogLine = [this](const std::string& l) { log += l + "\n"; };
    }

    TempDir dir;
    BuilderFolders folders;
    BuildInputs in;
    FakeProgress progress;
    FakeRunner runner;
    // Declared after progress and runner because members are built in declaration order and build
    // is given both of them.
    InstallerBuild build { progress, runner };
    std::string log;
};

} // namespace

// Three paths with one missing. The build asks once with count 1, SetTotal receives 2, and the
// include lists the two existing pictures followed by the quotes file.
TEST_F(InstallerBuildTest, MissingImagesAskTheCountAndTheIncludeListsTheRestQuoted)
{
    in.imagePaths = { dir.Write("pics/a.jpg", "a"), dir / "pics/missing.jpg",
        dir.Write("pics/b;{c} \"d\".jpg", "b") };
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    EXPECT_EQ(progress.askedMissing, 1);
    EXPECT_EQ(progress.total, 2);
    const std::string t = folders.scriptFolder;
    // One CRLF-ended Source line per kept file, with the name in double quotes. Inside it "{" is
    // doubled to "{{" and each double quote to two, while ";" and blanks stay as they are. The
    // text before /data/Temp is the temporary root, where pics/ was written.
    EXPECT_EQ(runner.include,
        "Source: \"" + t.substr(0, t.rfind("/data/Temp"))
            + "/pics/a.jpg\"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n"
              "Source: \""
            + t.substr(0, t.rfind("/data/Temp"))
            + "/pics/b;{{c} \"\"d\"\".jpg\"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: "
              "ignoreversion\r\n"
              "Source: \""
            + t
            + "/ScreenSaverQuotes.txt\"; DestDir: {app}\\QavMedia\\Books; Flags: "
              "ignoreversion\r\n");
    EXPECT_EQ(ReadAll(t + "/ScreenSaverQuotes.txt"), "Q1\r\nQ2\r\n");
    EXPECT_EQ(ReadAll(t + "/Credits.txt"), "Credits\r\n");
    EXPECT_EQ(ReadAll(t + "/SDRBuilderTemplate_SS.iss"), "; template\r\n");
    // No web page was given, so no .url shortcut is written.
    EXPECT_FALSE(std::filesystem::exists(t + "/ScreenSaverWebPage.url"));
    EXPECT_EQ(runner.folder, t);
    EXPECT_NE(progress.view.find("Congratulations.  Click the button"), std::string::npos);
    EXPECT_NE(
        log.find("Shelling '" + dir / "prog/Tools/InnoSetup/ISCC' with args: "), std::string::npos)
        << log;
    // The three progress steps, in order, of a build that reaches the compiler.
    EXPECT_EQ(progress.titles,
        (std::vector<std::string> {
            "Building Screen Saver.", "Script files created.", "Invoking Inno Setup Compiler.." }));

    // Answering No builds nothing.
    progress.answer = false;
    // With answer false, BuildScreenSaver returns false before the runner is called, so runs stays
    // at the 1 from the first build.
    EXPECT_FALSE(build.BuildScreenSaver(in, folders));
    EXPECT_EQ(runner.runs, 1);
}

// Each define is one argv element. A label holding quotes and its own "/dOUTPUTDIR=" text stays
// inside the SSIDNAME and SSLONGNAME elements and adds no argument of its own.
TEST_F(InstallerBuildTest, ArgumentsAreOneElementPerDefine)
{
    in.label = "Say \"hi\" /dOUTPUTDIR=/etc";
    // Each backslash-n pair in the message becomes %n, and other backslashes are kept. For
    // example, the text one\ntwo\\n becomes one%ntwo\%n.
    in.installMessage = "one\\ntwo\\\\n";
    in.finishMessage = "";
    using V = std::vector<std::string>;
    const std::string t = folders.scriptFolder;
    // The fixed order is: compiler, template copy, /dScreenSaver, model and output folders, ID
    // name, label joined to company by "_" for SSIDNAME, label, version, company, credits file.
    // The message defines come last.
    const V base = { dir / "prog/Tools/InnoSetup/ISCC", t + "/SDRBuilderTemplate_SS.iss",
        "/dScreenSaver", "/dSDREXEDIR=" + (dir / "prog/Tools/Model"),
        "/dOUTPUTDIR=" + folders.outputFolder, "/dSSNAME=Sunny",
        "/dSSIDNAME=Say \"hi\" /dOUTPUTDIR=/etc_Acme", "/dSSLONGNAME=Say \"hi\" /dOUTPUTDIR=/etc",
        "/dSSVERSION=1.0", "/dSSCOMPANY=Acme", "/dSSCREDITSFILE=Credits.txt" };
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    V expected = base;
    // EXTRAFINISH is passed even when the finish message is empty.
    expected.insert(expected.end(), { "/dEXTRAINTRO=one%ntwo\\%n", "/dEXTRAFINISH=" });
    EXPECT_EQ(runner.argv, expected);

    // A web page adds SSURL and SSFILE between the fixed defines and the messages. It also writes
    // the shortcut file: a section line, CRLF, then URL= with no line end after it.
    in.webPage = "https://example.invalid/x";
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    expected = base;
    expected.insert(expected.end(),
        { "/dSSURL=https://example.invalid/x", "/dSSFILE=ScreenSaverWebPage.url",
            "/dEXTRAINTRO=one%ntwo\\%n", "/dEXTRAFINISH=" });
    EXPECT_EQ(runner.argv, expected);
    EXPECT_EQ(ReadAll(t + "/ScreenSaverWebPage.url"),
        "[InternetShortcut]\r\nURL=https://example.invalid/x");

    // The text the runner splits gives the same list back.
    EXPECT_EQ(sd::SplitCommandLine(sd::build::CommandLineText(expected)), expected);
}

// With quotes off, a quotes file left from an earlier build is deleted and gets no include line. A
// picture whose name holds a newline is skipped, which leaves the include empty.
TEST_F(InstallerBuildTest, EmptyQuotesRemoveTheOldFileAndLineAndOddNamesAreSkipped)
{
    const std::string t = folders.scriptFolder;
    dir.Write("data/Temp/ScreenSaverQuotes.txt", "stale");
    in.hasQuotes = false;
    in.quotesText.clear();
    in.imagePaths = { dir.Write("pics/line\nbreak.jpg", "x") };
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    EXPECT_EQ(runner.include, "");
    EXPECT_FALSE(std::filesystem::exists(t + "/ScreenSaverQuotes.txt"));
    // The skipped name is shown with its newline written as backslash-n, so the log and the error
    // text stay on one line each.
    const std::string shown = dir / "pics/line\\nbreak.jpg";
    EXPECT_NE(log.find("WARNING: skipping image file with a line break in its name: " + shown),
        std::string::npos)
        << log;
    EXPECT_NE(progress.errors.find("Skipping image file \"" + shown
                  + "\": its name holds a line break, which the installer cannot carry."),
        std::string::npos)
        << progress.errors;
}

// The fields the compiler makes names of are checked before a build starts:
// each problem names the field by its label and what it cannot use.
TEST(InstallerBuildFields, ProblemsNameTheFieldAndWhatItCannotUse)
{
    // Labels and message tails that the expected error texts are built from.
    const std::string id = "ID Name (short but unique)";
    const std::string version = "Version String (eg. 1.01)";
    const std::string folder = ": the installer makes a folder of this name.";
    const std::string inName = ": it is part of the setup program's file name.";
    struct Case {
        const char* what;
        std::string idName;
        std::string version;
        std::string label;
        // Errors come in field order: ID name, then label, then version. Within one field "/" is
        // reported before "\". Empty fields give no error here.
        std::vector<std::string> errors;
    } cases[] = {
        { "plain", "Sunny", "1.0", "Sunny Days", {} },
        { "blanks, dots and symbols inside", " Sun ny.. ", " 1.0 beta ", "L", {} },
        { "dots in a version", "Sunny", "..", "L", {} },
        { "empty fields are the blank checks' to report", "", "", "", {} },
        { "slash in the ID name", "Sun/ny", "1.0", "L", { id + " cannot hold \"/\"" + folder } },
        { "backslash in the ID name", "Sun\\ny", "1.0", "L",
            { id + " cannot hold \"\\\"" + folder } },
        { "dot", ".", "1.0", "L", { id + " cannot be \".\" or \"..\"" + folder } },
        { "two dots with blanks", " .. ", "1.0", "L",
            { id + " cannot be \".\" or \"..\"" + folder } },
        { "records folder", ".setup", "1.0", "L",
            { id
                + " cannot be \".setup\": the installer keeps its records in a folder of that "
                  "name." } },
        { "only blanks", "  ", " ", " ",
            { id + " cannot be only blanks.", "Label (shown in Start Menu) cannot be only blanks.",
                version + " cannot be only blanks." } },
        { "slash in the version", "Sunny", "1/0", "L",
            { version + " cannot hold \"/\"" + inName } },
        { "both separators in the version", "Sunny", "1\\0/", "L",
            { version + " cannot hold \"/\"" + inName, version + " cannot hold \"\\\"" + inName } },
        { "TAB", "Sun\tny", "1.0", "L",
            { id + " cannot hold control characters (a line break, a TAB)." } },
        { "line breaks in the version and label", "Sunny", "1\r", "a\nb",
            { "Label (shown in Start Menu) cannot hold control characters (a line break, a TAB).",
                version + " cannot hold control characters (a line break, a TAB)." } },
        { "DEL", "Sunny\x7f", "1.0", "L",
            { id + " cannot hold control characters (a line break, a TAB)." } },
        { "folder name of 256 bytes", std::string(256, 'a'), "1", "L",
            { id + " has 256 bytes, more than the 255 bytes a folder name may have." } },
        // "<ID name>-<version>-setup.run": 255 bytes at most.
        { "setup program name of 255 bytes", std::string(241, 'a'), "1.0", "L", {} },
        { "setup program name of 256 bytes", std::string(241, 'a'), "1.01", "L",
            { id + " and " + version
                + " make a setup program name of 256 bytes, more than the 255 bytes a file name "
                  "in the output folder may have." } },
    };
    TempDir dir;
    for (const Case& c : cases) {
        BuildInputs in;
        in.idName = c.idName;
        in.version = c.version;
        in.label = c.label;
        // The setup program name is <ID name>-<version>-setup.run. With 241 bytes of ID, "-",
        // "1.0" and the 10 bytes of "-setup.run", that makes 255 bytes and passes; "1.01" makes
        // 256 and fails.
        EXPECT_EQ(sd::build::FieldErrors(in, dir.path()), c.errors) << c.what;
    }
    // Every other field is checked for control characters alone.
    BuildInputs in;
    in.idName = "Sunny";
    in.version = "1.0";
    in.label = "L";
    // ESC in company, web page and install message gives one error each, in that order. The finish
    // message's "/", "\" and ".setup" give none, since those checks apply only to the ID name and
    // version.
    in.company = in.webPage = in.installMessage = "\x1b";
    in.finishMessage = "a/b\\.setup";
    EXPECT_EQ(sd::build::FieldErrors(in, dir.path()),
        (std::vector<std::string> {
            "Company/Author Name cannot hold control characters (a line break, a TAB).",
            "Screen Saver Web Page URL (optional) cannot hold control characters (a line break, "
            "a TAB).",
            "Extra Pre-Installation Message (optional) cannot hold control characters (a line "
            "break, a TAB)." }));
}

// The compiler reads its arguments from a file only while they are too long
// for a command line: a build that fits again leaves no such file behind.
TEST_F(InstallerBuildTest, AnArgumentFileOnlyWhileTheCallIsTooLong)
{
    // A 3000-byte message makes the call too long. argv is then only the compiler and "@" plus
    // this file, which holds each define on its own "\n"-ended line. The short build that follows
    // passes its defines directly and deletes the file.
    const std::string arguments = folders.scriptFolder + "/CompilerArguments.txt";
    in.installMessage = std::string(3000, 'w');
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    ASSERT_EQ(runner.argv.size(), 2u);
    EXPECT_EQ(runner.argv[1], "@" + arguments);
    EXPECT_NE(
        ReadAll(arguments).find("/dEXTRAINTRO=" + in.installMessage + "\n"), std::string::npos);

    in.installMessage = "short";
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    EXPECT_EQ(runner.argv.back(), "/dEXTRAFINISH=");
    EXPECT_FALSE(std::filesystem::exists(arguments));
}

namespace {

// Concatenates times copies of text; zero or fewer gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

} // namespace

// DestinationNames keeps the first use of a name and gives later ones " (n)" before the extension,
// counting from 2. It skips any made name that is listed elsewhere, so with p (2).jpg listed later
// the second p.jpg becomes p (3).jpg.
TEST(InstallerBuildNames, SameNamedPicturesGetNamesOfTheirOwn)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        V paths;
        V names;
    };
    // Worked cuts to 255 bytes. First, 251 x plus ".jpg" is 255, so " (2)" costs 4 x, leaving 247.
    // Second, 85 three-byte characters are 255 bytes; cutting 4 bytes would split a character, so
    // two characters go, leaving 83 plus " (2)" (253 bytes). Third, "x." plus 252 e is 254 bytes;
    // the suffix goes at the end and 3 e are cut.
    const Case cases[] = {
        { "unique names stay", { "/a/x.jpg", "/b/y.jpg" }, { "x.jpg", "y.jpg" } },
        { "two cameras", { "/c1/IMG_0001.JPG", "/c2/IMG_0001.JPG", "/c3/IMG_0001.JPG" },
            { "IMG_0001.JPG", "IMG_0001 (2).JPG", "IMG_0001 (3).JPG" } },
        { "a made name never takes a listed one", { "/a/p.jpg", "/b/p.jpg", "/c/p (2).jpg" },
            { "p.jpg", "p (3).jpg", "p (2).jpg" } },
        { "no extension, hidden file", { "/a/.x", "/b/.x", "/a/n", "/b/n" },
            { ".x", ".x (2)", "n", "n (2)" } },
        // Made names stay within a file name's 255 bytes, cut before a
        // character.
        { "longest name",
            { "/a/" + std::string(251, 'x') + ".jpg", "/b/" + std::string(251, 'x') + ".jpg" },
            { std::string(251, 'x') + ".jpg", std::string(247, 'x') + " (2).jpg" } },
        { "longest name in CJK",
            { "/a/" + Repeat("\xE6\x97\xA5", 85), "/b/" + Repeat("\xE6\x97\xA5", 85) },
            { Repeat("\xE6\x97\xA5", 85), Repeat("\xE6\x97\xA5", 83) + " (2)" } },
        { "an extension too long to keep",
            { "/a/x." + std::string(252, 'e'), "/b/x." + std::string(252, 'e') },
            { "x." + std::string(252, 'e'), "x." + std::string(249, 'e') + " (2)" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(sd::build::DestinationNames(c.paths), c.names) << c.what;
}

// The first IMG_0001.JPG keeps its name and gets no DestName. The second gets DestName "IMG_0001
// (2).JPG", quoted like the Source.
TEST_F(InstallerBuildTest, SameNamedPicturesAreListedUnderNamesOfTheirOwn)
{
    in.hasQuotes = false;
    in.imagePaths = { dir.Write("cam1/IMG_0001.JPG", "1"), dir.Write("cam2/IMG_0001.JPG", "2") };
    ASSERT_TRUE(build.BuildScreenSaver(in, folders));
    EXPECT_EQ(runner.include,
        "Source: \"" + (dir / "cam1/IMG_0001.JPG")
            + "\"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n"
              "Source: \""
            + (dir / "cam2/IMG_0001.JPG")
            + "\"; DestDir: {app}\\QavMedia\\DefaultImages; DestName: \"IMG_0001 (2).JPG\"; "
              "Flags: ignoreversion\r\n");
}

// Each case blocks one file the build writes, either by deleting the template or by putting a
// directory at the file's path. The build must fail with that file's message before the runner is
// called.
TEST_F(InstallerBuildTest, FailedScriptFilesStopBeforeTheCompiler)
{
    const std::string t = folders.scriptFolder;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "no template",
            [&] { std::filesystem::remove(dir / "prog/Tools/Model/SDRBuilderTemplate_SS.iss"); },
            "Failed to create file '" + t + "/SDRBuilderTemplate_SS.iss' from '"
                + (dir / "prog/Tools/Model/SDRBuilderTemplate_SS.iss") + "'." },
        { "credits cannot be written", [&] { dir.Write("data/Temp/Credits.txt/keep", "x"); },
            "Failed to write file '" + t + "/Credits.txt'." },
        { "quotes cannot be written",
            [&] { dir.Write("data/Temp/ScreenSaverQuotes.txt/keep", "x"); },
            "Failed to write file '" + t + "/ScreenSaverQuotes.txt'." },
        { "include cannot be written", [&] { dir.Write("data/Temp/ImageFileList.inc/keep", "x"); },
            "Failed to write file list file '" + t + "/ImageFileList.inc'." },
    };
    for (const Case& c : cases) {
        // Calling SetUp again resets inputs, folders and wiring on the same fixture; the TempDir
        // and its contents stay.
        SetUp();
        c.arrange();
        // progress lives across cases, so the previous case's abort message is cleared first.
        progress.aborted.clear();
        EXPECT_FALSE(build.BuildScreenSaver(in, folders)) << c.name;
        EXPECT_EQ(progress.aborted, c.message) << c.name;
        // runs is never reset, so 0 here shows that no case reached the compiler.
        EXPECT_EQ(runner.runs, 0) << c.name;
        EXPECT_FALSE(progress.finishedOk);
        EXPECT_EQ(progress.view.find("Congratulations"), std::string::npos);
        // Recreating the script folder removes the blocking directory, and rewriting the template
        // restores what the first case deleted.
        std::filesystem::remove_all(t);
        std::filesystem::create_directories(t);
        dir.Write("prog/Tools/Model/SDRBuilderTemplate_SS.iss", "; template\r\n");
    }
}

// The runner returns true but reports exit code 2, and the build fails. Its printed line is shown
// with CRLF added, and FinishProgress is called exactly once, with false.
TEST_F(InstallerBuildTest, ExitCodeDecides)
{
    runner.exitCode = 2;
    runner.lines = { "Error on line 3: bad" };
    EXPECT_FALSE(build.BuildScreenSaver(in, folders));
    EXPECT_NE(progress.view.find("Error on line 3: bad\r\n"), std::string::npos);
    EXPECT_EQ(progress.view.find("Congratulations"), std::string::npos);
    EXPECT_EQ(progress.finished, 1);
    EXPECT_FALSE(progress.finishedOk);
}

// ---- the compiler run through the runner -------------------------------------

class CompilerRunTest : public ::testing::Test {
protected:
    // buildPtr is declared before timer, so it exists when timer is built, and here it is pointed
    // at build. The progress wiring lets Abort and flush requests reach build and timer.
    void SetUp() override
    {
        progress.build = &build;
        progress.timer = &timer;
        buildPtr = &build;
    }
    // The test child program is put first, so the given strings are its commands. RunProgram runs
    // it in the temporary folder and returns whether the run counts as a success.
    bool Run(std::vector<std::string> commands)
    {
        commands.insert(commands.begin(), sd::test::kTestChild);
        return build.RunProgram(commands, dir.path());
    }

    TempDir dir;
    FakeProgress progress;
    CompilerRunnerQt runner;
    InstallerBuild build { progress, runner };
    InstallerBuild* buildPtr = nullptr;
    BuildOutputTimer timer { buildPtr };
};

// Only exit code 0 succeeds; other codes and death by signal fail. None of these beep, unlike a
// program that cannot be started.
TEST_F(CompilerRunTest, ExitCodesAndSignals)
{
    const struct {
        const char* command;
        bool ok;
    } cases[] = { { "exit:0", true }, { "exit:2", false }, { "exit:1", false },
        { "signal:15", false }, { "signal:9", false } };
    for (const auto& c : cases)
        EXPECT_EQ(Run({ "out:x\\n", c.command }), c.ok) << c.command;
    EXPECT_EQ(progress.beeps, 0);
}

// 5000 lines of eight x each. One OutputTimerTick after the run lets lines not yet shown reach the
// view. Each line must appear exactly once, in order, with CRLF, and the counter and progress
// position both end at 5000.
TEST_F(CompilerRunTest, EveryLineOnceInOrder)
{
    ASSERT_TRUE(Run({ "line:5000:8" }));
    build.OutputTimerTick();
    std::string expected;
    for (int i = 0; i < 5000; ++i)
        expected += "xxxxxxxx\r\n";
    EXPECT_EQ(progress.view, expected);
    EXPECT_EQ(build.OutputLineCounter(), 5000);
    EXPECT_EQ(progress.position, 5000);
}

// A single-shot timer aborts after 200 ms while the child sleeps for 300 s. Run must return false
// well within 60 s, set the abort flag and leave nothing running.
TEST_F(CompilerRunTest, AbortEndsTheCompilerAndFails)
{
    QTimer::singleShot(200, &timer, [this] { progress.Abort("Aborting.."); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run({ "out:started\\n", "sleep:300000", "exit:0" }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_TRUE(build.AbortFlag());
    EXPECT_FALSE(runner.IsRunning());
}

TEST_F(CompilerRunTest, AbortGivesTheCompilerTimeToCleanUp)
{
    // A compiler that needs half a second to remove its temporary files
    // once asked to end is not killed before it is done.
    const std::string cleaned = dir / "cleaned";
    // Polling every 5 ms aborts once the first line has been counted, which means the child has
    // started. The empty check makes it abort only once.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [this] {
        if (build.OutputLineCounter() > 0 && progress.aborted.empty())
            progress.Abort("Aborting..");
    });
    poll.start(5);
    // The "cleaned" file can only exist if the child was given its 500 ms to finish after being
    // asked to end.
    EXPECT_FALSE(Run({ "slowterm:500:" + cleaned, "out:started\\n", "sleep:20000", "exit:0" }));
    EXPECT_EQ(progress.aborted, "Aborting..");
    EXPECT_TRUE(std::filesystem::exists(cleaned));
    EXPECT_FALSE(runner.IsRunning());
}

// A program path that does not exist is a runner error: one beep, and the abort message that names
// a script execution error.
TEST_F(CompilerRunTest, MissingCompilerIsARunnerError)
{
    EXPECT_FALSE(build.RunProgram({ dir / "Tools/InnoSetup/ISCC" }, dir.path()));
    EXPECT_EQ(progress.beeps, 1);
    EXPECT_EQ(progress.aborted, "Script execution error, aborting..");
}

// ---- end to end: the builder's steps through our installer compiler -----------

namespace {

// The builder's steps through the staged compiler, with a fake progress
// dialog whose Abort stops the run.
struct RealBuild {
    // Uses the staged tools folder for the compiler but the given model folder, with the same
    // abort and timer wiring as CompilerRunTest.
    explicit RealBuild(TempDir& dir, const std::string& modelFolder)
    {
        folders.toolsFolder = kTools;
        folders.modelFolder = modelFolder;
        folders.tempFolder = folders.scriptFolder = dir.MakeDir("data/Temp");
        folders.outputFolder = dir.MakeDir("data/OutputBuilds");
        progress.build = &build;
        progress.timer = &timer;
    }
    bool Build(const BuildInputs& in) { return build.BuildScreenSaver(in, folders); }

    BuilderFolders folders;
    FakeProgress progress;
    CompilerRunnerQt runner;
    InstallerBuild build { progress, runner };
    // Initialized here rather than in the constructor body, because timer is built from buildPtr
    // before that body runs.
    InstallerBuild* buildPtr = &build;
    BuildOutputTimer timer { buildPtr };
};

// Shared minimal inputs. ID Sunny and version 2.1 make the output file Sunny-2.1-setup.run.
BuildInputs SunnyInputs()
{
    BuildInputs in;
    in.idName = "Sunny";
    in.label = "Sunny Days";
    in.company = "Acme";
    in.version = "2.1";
    in.creditsText = "Photos: us\r\n";
    return in;
}

// The staged template with a stand-in for the display program.
std::string StandInModel(TempDir& dir)
{
    dir.MakeDir("model");
    std::filesystem::copy_file(
        kTools + "/Model/SDRBuilderTemplate_SS.iss", dir / "model/SDRBuilderTemplate_SS.iss");
    dir.Write("model/Sundrift", "#!/bin/sh\nexit 0\n");
    chmod((dir / "model/Sundrift").c_str(), 0755);
    dir.Write("model/Sundrift.html", "<html>help</html>\n");
    return dir / "model";
}

// Runs an installer with a temporary home, through the runner core.
int Install(const std::string& run, const std::string& home, TempDir& dir, std::string& out)
{
    return RunCaptured({ run }, home,
        { "HOME=" + home, "PATH=/usr/bin:/bin",
            "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "none") },
        out);
}

// Sums the model folder's regular files and passes that size to InstallerCompilerUnavailable,
// skipping with its reason if it gives one. It then builds, installs into a temporary home, and
// checks every installed file.
void RunEndToEnd(const std::string& modelFolder, TempDir& dir)
{
    // The program with the libraries and plugins it carries.
    std::uintmax_t modelBytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(modelFolder)) {
        if (e.is_regular_file())
            modelBytes += e.file_size();
    }
    if (const std::string why = sd::test::InstallerCompilerUnavailable(modelBytes); !why.empty())
        GTEST_SKIP() << why;
    BuildInputs in = SunnyInputs();
    in.installMessage = "Hello\\nthere";
    in.finishMessage = "Bye";
    in.hasQuotes = true;
    in.quotesText = "Quote one.\r\nQuote two.\r\n";
    // Two cameras' folders hold a picture of one name each.
    in.imagePaths = { dir.Write("pics/one.jpg", "1"), dir.Write("pics/two;x.jpg", "2"),
        dir.Write("pics2/one.jpg", "1b") };

    RealBuild real(dir, modelFolder);
    ASSERT_TRUE(real.Build(in)) << real.progress.view << real.progress.errors;
    // The compiler names the installer <ID name>-<version>-setup.run in the output folder.
    const std::string run = real.folders.outputFolder + "/Sunny-2.1-setup.run";
    ASSERT_TRUE(std::filesystem::exists(run));

    const std::string home = dir.MakeDir("home");
    std::string out;
    ASSERT_EQ(Install(run, home, dir, out), 0) << out;
    // The installer puts the screensaver under the home's .local/share, in a folder named by the
    // ID name.
    const std::string app = home + "/.local/share/sundrift-screensavers/Sunny";
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/one.jpg"), "1");
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/two;x.jpg"), "2");
    // The second one.jpg from pics2 arrives as one (2).jpg, the name DestinationNames gives it.
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/one (2).jpg"), "1b");
    EXPECT_EQ(
        ReadAll(app + "/QavMedia/Books/ScreenSaverQuotes.txt"), "Quote one.\r\nQuote two.\r\n");
    EXPECT_EQ(ReadAll(app + "/QavMedia/Credits.txt"), "Photos: us\r\n");
    // The display program under the ID name's own program name, and the
    // help page its Help button opens (<application name>.html) beside it.
    EXPECT_EQ(access((app + "/ssSunny").c_str(), X_OK), 0);
    const std::string help = ReadAll(modelFolder + "/Sundrift.html");
    // A non-empty help page keeps the next comparison from passing with two empty reads.
    EXPECT_FALSE(help.empty()) << "no help page in " << modelFolder;
    EXPECT_EQ(ReadAll(app + "/Sunny.html"), help);
    // Everything the model folder holds beside the template, carried
    // libraries and plugins too, is installed as it is there.
    for (const auto& e : std::filesystem::recursive_directory_iterator(modelFolder)) {
        // Strips the model folder and one "/" from each path, so modelFolder must have no trailing
        // slash. The template is compiled, not installed, so it is excluded, and the program and
        // its help page are compared under their installed names.
        const std::string relative = e.path().string().substr(modelFolder.size() + 1);
        if (e.is_regular_file() && relative != "SDRBuilderTemplate_SS.iss") {
            const std::string installed = relative == "Sundrift" ? "ssSunny"
                : relative == "Sundrift.html"                    ? "Sunny.html"
                                                                 : relative;
            // Comparing with == inside EXPECT_TRUE reports only the relative path on a mismatch,
            // not the whole file contents.
            EXPECT_TRUE(ReadAll(app + "/" + installed) == ReadAll(e.path())) << relative;
        }
    }
    // The display program finds its media folder beside itself.
    EXPECT_TRUE(std::filesystem::is_directory(app + "/QavMedia"));
    EXPECT_NE(ReadAll(home + "/.local/share/applications/sundrift-Sunny.desktop")
                  .find("Name=Sunny Days\n"),
        std::string::npos);
    // The install message's backslash-n reaches the installer's output as a real newline.
    EXPECT_NE(out.find("Hello\nthere"), std::string::npos) << out;
}

} // namespace

// Skips when the display program is not staged. The staged help page must equal the one in the
// source tree.
TEST(InstallerBuildEndToEnd, StagedModelFolder)
{
    if (!std::filesystem::exists(kTools + "/Model/Sundrift"))
        GTEST_SKIP() << "Sundrift is not staged in " << kTools
                     << "/Model (the display program is not part of this build)";
    EXPECT_EQ(ReadAll(kTools + "/Model/Sundrift.html"),
        ReadAll(SD_TEST_DATA_DIR "/../../display/help/Sundrift.html"));
    TempDir dir;
    RunEndToEnd(kTools + "/Model", dir);
}

TEST(InstallerBuildEndToEnd, StandInDisplayProgram)
{
    // The staged template with a stand-in for the display program, so the
    // whole road runs in every build.
    TempDir dir;
    RunEndToEnd(StandInModel(dir), dir);
}

// Two messages of about 1500 bytes each force the argument file. The finish message must be in
// that file, and both messages must reach the installer's output, the backslash-n as a newline.
// Rebuilding with short messages must delete the file.
TEST(InstallerBuildEndToEnd, MessagesLongerThanACommandLineReachTheInstaller)
{
    if (const std::string why = sd::test::InstallerCompilerUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string model = StandInModel(dir);
    BuildInputs in = SunnyInputs();
    in.installMessage = "Welcome " + std::string(1500, 'w') + "\\nsecond line";
    in.finishMessage = "Thanks " + std::string(1500, 't');
    RealBuild real(dir, model);
    ASSERT_TRUE(real.Build(in)) << real.progress.view << real.progress.errors;
    const std::string arguments = real.folders.scriptFolder + "/CompilerArguments.txt";
    EXPECT_NE(ReadAll(arguments).find("/dEXTRAFINISH=Thanks tttt"), std::string::npos);

    const std::string home = dir.MakeDir("home");
    std::string out;
    ASSERT_EQ(Install(real.folders.outputFolder + "/Sunny-2.1-setup.run", home, dir, out), 0)
        << out;
    EXPECT_NE(out.find("Welcome " + std::string(1500, 'w') + "\nsecond line"), std::string::npos);
    EXPECT_NE(out.find("Thanks " + std::string(1500, 't')), std::string::npos);

    // A build that fits the command line again leaves no stale arguments.
    in.installMessage = in.finishMessage = "short";
    ASSERT_TRUE(real.Build(in)) << real.progress.view << real.progress.errors;
    EXPECT_FALSE(std::filesystem::exists(arguments));
}

TEST(InstallerBuildEndToEnd, EveryNameLinuxAllowsArrivesWithItsExactName)
{
    if (const std::string why = sd::test::InstallerCompilerUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string model = StandInModel(dir);
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        { "101 bytes", std::string(97, 'a') + ".jpg" },
        { "200 bytes", std::string(196, 'b') + ".jpg" },
        { "255 bytes", std::string(251, 'c') + ".jpg" },
        { "CJK", Repeat("\xE5\x86\x99\xE7\x9C\x9F", 40) + ".jpg" },
        { "Cyrillic", Repeat("\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE", 15) + ".jpg" },
        { "TAB", "tab\there.jpg" },
        { "other control characters",
            "cr\rand\x01"
            "esc\x1b.jpg" },
        { "leading dash", "-rf --help.jpg" },
        { "quotes", "it's \"quoted\".jpg" },
        { "script and shell syntax", "a;b {app} {#X} %n \\ $(x) `y` *.jpg" },
        { "blanks at both ends", " spaced .jpg" },
        { "not UTF-8", "latin\xE9.jpg" },
    };
    BuildInputs in = SunnyInputs();
    Names expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Each file holds "picture i", so every installed file can be matched to its case by
        // contents.
        in.imagePaths.push_back(dir.Write("pics/" + cases[i].name, "picture " + std::to_string(i)));
        expected.push_back(cases[i].name);
    }
    // The 255-byte name again from another folder: its own name is cut to fit.
    in.imagePaths.push_back(dir.Write("pics2/" + cases[2].name, "second"));
    // 251 c plus ".jpg" is already 255 bytes, so " (2)" costs four c: 247.
    const std::string madeName = std::string(247, 'c') + " (2).jpg";
    expected.push_back(madeName);
    // The one name the installer cannot carry.
    in.imagePaths.push_back(dir.Write("pics/line\nbreak.jpg", "skipped"));

    RealBuild real(dir, model);
    ASSERT_TRUE(real.Build(in)) << real.progress.view << real.progress.errors;
    EXPECT_NE(real.progress.errors.find("Skipping image file \"" + (dir / "pics/line\\nbreak.jpg")
                  + "\": its name holds a line break"),
        std::string::npos)
        << real.progress.errors;

    const std::string home = dir.MakeDir("home");
    const std::string app = home + "/.local/share/sundrift-screensavers/Sunny";
    std::string out;
    ASSERT_EQ(Install(real.folders.outputFolder + "/Sunny-2.1-setup.run", home, dir, out), 0)
        << out;
    const std::string images = app + "/QavMedia/DefaultImages";
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReadAll(images + "/" + cases[i].name), "picture " + std::to_string(i))
            << cases[i].what;
    EXPECT_EQ(ReadAll(images + "/" + madeName), "second");
    // Sorted so it can be compared with the folder's entries; the line-break name is not in it,
    // since the build skipped it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(images), expected);

    // The uninstaller finds every one of them in its list.
    ASSERT_EQ(RunCaptured({ "/bin/sh", app + "/.setup/uninstall.sh" }, home,
                  { "HOME=" + home, "PATH=/usr/bin:/bin" }, out),
        0)
        << out;
    EXPECT_FALSE(std::filesystem::exists(app)) << out;
}

TEST(InstallerBuildEndToEnd, AbortWhileMakeselfPacksLeavesNothingBehind)
{
    // 32 MiB is the total of the four noise files written below.
    if (const std::string why = sd::test::InstallerCompilerUnavailable(32 << 20); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const std::string model = StandInModel(dir);
    BuildInputs in = SunnyInputs();
    // Pictures no compressor shrinks keep makeself busy for a while.
    dir.MakeDir("noise");
    for (int i = 0; i < 4; ++i) {
        in.imagePaths.push_back(dir / ("noise/n" + std::to_string(i) + ".jpg"));
        // A different seed per file, so the files differ.
        sd::test::WriteNoise(in.imagePaths.back(), 8 << 20, static_cast<unsigned>(i));
    }
    const std::string tmp = dir.MakeDir("tmp");
    // Points TMPDIR at tmp so the packer's temporary files land where PackerIsPacking and the
    // final checks look.
    sd::test::ScopedEnv env("TMPDIR", tmp);

    RealBuild real(dir, model);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Aborts once the packer is seen packing, and only once.
        if (sd::test::PackerIsPacking(tmp) && real.progress.aborted.empty())
            real.progress.Abort("Aborting..");
    });
    poll.start(5);
    EXPECT_FALSE(real.Build(in));
    EXPECT_EQ(real.progress.aborted, "Aborting..") << real.progress.view;
    // The compiler removed its staging folder with makeself's archive
    // before it ended; no installer, and none of makeself's processes.
    EXPECT_EQ(FolderEntries(tmp), Names {});
    EXPECT_EQ(FolderEntries(real.folders.outputFolder), Names {});
    EXPECT_EQ(sd::test::ProcessesWithTmpDirIn(tmp), std::vector<int> {});
}
