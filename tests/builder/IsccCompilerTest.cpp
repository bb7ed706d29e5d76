// The installer compiler end to end: a script and its files -> a .run file
// that installs under a temporary home and uninstalls again; and each
// compile error with its message.

#include "builder/core/IsccCompiler.h"
#include "builder/core/InstallerBuild.h"
#include "platform/core/ChildProcess.h"
#include "tests/builder/InstallerCompilerNeeds.h"
#include "tests/support/lib/PackerWatch.h"
#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sd::iscc;
using sd::test::FolderEntries;
using sd::test::ReadAll;
using sd::test::RunCaptured;
using sd::test::TempDir;
using Names = std::vector<std::string>;

namespace {

const std::string kTools = SD_BUILDER_TOOLS_DIR;

// 80 CJK characters and a letter: 241 bytes.
std::string LongestIdName()
{
    std::string name;
    for (int i = 0; i < 80; ++i)
        name += "\xE6\x97\xA5";
    return name + "x";
}

class IsccCompilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = sd::test::InstallerCompilerUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        dir.Write("model/Sundrift", "#!/bin/sh\necho fake display\n");
        chmod((dir / "model/Sundrift").c_str(), 0755);
        dir.Write("model/Sundrift.html", "<html>help</html>\n");
        dir.Write("script/Credits.txt", "Photos by us\r\n");
        dir.Write("script/ScreenSaverQuotes.txt", "A quote.\r\n");
        dir.Write("pics/a.jpg", "jpeg a");
        dir.Write("pics/b;{x} \"odd\".jpg", "jpeg b");
        std::ifstream in(kTools + "/Model/SDRBuilderTemplate_SS.iss", std::ios::binary);
        std::string tmpl((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(tmpl.empty()) << "the template is not staged in " << kTools;
        dir.Write("script/SDRBuilderTemplate_SS.iss", tmpl);
        WriteInclude({ dir / "pics/a.jpg", dir / "pics/b;{x} \"odd\".jpg" });
        dir.Write("xss-defaults",
            "*mode:\trandom\n*programs:\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tsuperquadrics "
            "--root\t\\n\n*nice: 10\n");
        options.scriptPath = dir / "script/SDRBuilderTemplate_SS.iss";
        options.setupScriptsFolder = kTools + "/InnoSetup/setup-scripts";
        options.defines = {
            { "ScreenSaver", "" },
            { "SDREXEDIR", dir / "model" },
            { "OUTPUTDIR", dir / "out" },
            { "SSNAME", "Sunny" },
            { "SSIDNAME", "Sunny Days_Acme" },
            { "SSLONGNAME", "Sunny $(touch pwned) `id` \"Days\"" },
            { "SSVERSION", "1.0" },
            { "SSCOMPANY", "Acme" },
            { "SSCREDITSFILE", "Credits.txt" },
            { "EXTRAINTRO", "Welcome%n$(touch pwned2)" },
            { "EXTRAFINISH", "Enjoy" },
        };
    }

    void WriteInclude(const std::vector<std::string>& images, const std::string& extra = {})
    {
        std::string text;
        for (const std::string& p : images)
            text += "Source: \"" + Escaped(p)
                + "\"; DestDir: {app}\\QavMedia\\DefaultImages; Flags: ignoreversion\r\n";
        text += "Source: \"" + Escaped(dir / "script/ScreenSaverQuotes.txt")
            + "\"; DestDir: {app}\\QavMedia\\Books; Flags: ignoreversion\r\n";
        dir.Write("script/ImageFileList.inc", text + extra);
    }
    static std::string Escaped(const std::string& p)
    {
        std::string q = QuoteParameter(p);
        return q.substr(1, q.size() - 2);
    }

    // An include holding a comment that names the define LONG n times,
    // included three times by the image list.
    void WriteLongExpansions(int n)
    {
        options.defines["LONG"] = std::string(20'000, 'l');
        std::string uses;
        for (int i = 0; i < n; ++i)
            uses += "{#LONG}";
        dir.Write("script/long.inc", "; long comments\r\n; " + uses + "\r\n");
        WriteInclude({ dir / "pics/a.jpg" },
            "#include \"long.inc\"\r\n#include \"long.inc\"\r\n#include \"long.inc\"\r\n");
    }

    // The line of the template that includes the image list.
    int IncludeLine() const
    {
        std::ifstream in(kTools + "/Model/SDRBuilderTemplate_SS.iss");
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (line.find("#include \"ImageFileList.inc\"") != std::string::npos)
                return n;
        }
        return 0;
    }

    int Compile()
    {
        lines.clear();
        Compiler compiler([this](const std::string& l) { lines += l + "\n"; });
        const int code = compiler.Compile(options);
        outputPath = compiler.OutputPath();
        return code;
    }

    // The environment an installer runs in: the given home, and a fixed
    // stand-in for XScreenSaver's own defaults.
    std::vector<std::string> Env(const std::string& home) const
    {
        const char* path = std::getenv("PATH");
        return { "HOME=" + home, std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
            "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "xss-defaults") };
    }
    int Run(const std::vector<std::string>& argv, const std::string& home, std::string& out) const
    {
        return RunCaptured(argv, home, Env(home), out);
    }

    TempDir dir;
    CompilerOptions options;
    std::string lines;
    std::string outputPath;
};

} // namespace

TEST_F(IsccCompilerTest, BuildsARunFileThatInstallsAndUninstallsForTheUser)
{
    ASSERT_EQ(Compile(), 0) << lines;
    EXPECT_EQ(outputPath, dir / "out/Sunny-1.0-setup.run");
    EXPECT_NE(lines.find("Reading file (ImageFileList.inc)"), std::string::npos);
    EXPECT_NE(lines.find("   Compressing: " + (dir / "pics/b;{x} \"odd\".jpg")), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Successful compile ("), std::string::npos);
    // Only the finished file is left in the output folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 1);

    const std::string home = dir.MakeDir("home");
    std::string out;
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    const std::string data = home + "/.local/share";
    const std::string app = data + "/sundrift-screensavers/Sunny";
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/a.jpg"), "jpeg a");
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/b;{x} \"odd\".jpg"), "jpeg b");
    EXPECT_EQ(ReadAll(app + "/QavMedia/Books/ScreenSaverQuotes.txt"), "A quote.\r\n");
    EXPECT_EQ(ReadAll(app + "/QavMedia/Credits.txt"), "Photos by us\r\n");
    // The program under a name of its own ("ss" + the ID name: application
    // name Sunny) and the help page that name opens.
    EXPECT_EQ(access((app + "/ssSunny").c_str(), X_OK), 0);
    EXPECT_EQ(ReadAll(app + "/Sunny.html"), "<html>help</html>\n");
    EXPECT_FALSE(std::filesystem::exists(app + "/Sundrift"));
    const std::string desktop = ReadAll(data + "/applications/sundrift-Sunny.desktop");
    EXPECT_NE(desktop.find("Name=Sunny $(touch pwned) `id` \"Days\"\n"), std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("Exec=" + app + "/ssSunny /window\n"), std::string::npos) << desktop;
    // Registered with XScreenSaver (the list kept, the saver added last) and
    // for desktop screensaver daemons.
    EXPECT_NE(
        ReadAll(home + "/.xscreensaver")
            .find("programs:\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tsuperquadrics --root\t\\n\\\n"
                  "  \"Sunny $(touch pwned) `id` 'Days'\"  "
                + app + "/ssSunny\\n\n"),
        std::string::npos)
        << ReadAll(home + "/.xscreensaver");
    EXPECT_NE(ReadAll(data + "/applications/screensavers/sundrift-Sunny.desktop")
                  .find("\nExec=ssSunny\n"),
        std::string::npos);
    // The texts are printed as they are, never run.
    EXPECT_NE(out.find("Welcome"), std::string::npos) << out;
    EXPECT_NE(out.find("$(touch pwned2)"), std::string::npos) << out;
    EXPECT_NE(out.find("Enjoy"), std::string::npos) << out;
    EXPECT_NE(access((home + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((home + "/pwned2").c_str(), F_OK), 0);

    // A file the user added stays; everything installed goes.
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/QavMedia/DefaultImages/mine.jpg", "x");
    ASSERT_EQ(Run({ outputPath, "--", "--uninstall" }, home, out), 0) << out;
    // It says what it removed, and that the folder stays for the user's file.
    EXPECT_NE(out.find("Removed the files the install put in " + app
                  + ", its menu entries and its XScreenSaver entry.\n" + app
                  + " stays: it holds 1 file the install did not put there, such as "
                    "QavMedia/DefaultImages/mine.jpg."),
        std::string::npos)
        << out;
    EXPECT_FALSE(std::filesystem::exists(app + "/ssSunny"));
    EXPECT_FALSE(std::filesystem::exists(app + "/Sunny.html"));
    EXPECT_FALSE(std::filesystem::exists(app + "/QavMedia/Credits.txt"));
    EXPECT_FALSE(std::filesystem::exists(data + "/applications/sundrift-Sunny.desktop"));
    EXPECT_FALSE(
        std::filesystem::exists(data + "/applications/screensavers/sundrift-Sunny.desktop"));
    EXPECT_EQ(ReadAll(home + "/.xscreensaver").find(app), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(app + "/QavMedia/DefaultImages/mine.jpg"));
}

TEST_F(IsccCompilerTest, HostileIdNamesAreRefusedOrStayDataInEveryMode)
{
    // Each name is also the label and the messages. Markers go to $HOME
    // whatever folder a shell would run them in.
    struct Case {
        const char* what;
        std::string name;
        std::string version;
        std::string refusal; // "" when the name builds
    };
    const Case cases[] = {
        { "command substitution", "$(cd;touch M1)", "1.0", "" },
        { "backquotes and quotes", "`cd;touch M2` it's \"a\" ''", "1.0", "" },
        { "leaves the header's quotes and case", "x\" ;; *) cd; touch M3 ; break ;; --zz) echo \"",
            "1.0", "" },
        { "an option's name; the version", "--info %s%n *?[a] $HOME ${PATH} ~", "$(cd;touch M4)",
            "" },
        // "<name>-1.0-setup.run" is 255 bytes, the most a file name may have;
        // its desktop entry name is cut to fit.
        { "longest name", LongestIdName(), "1.0", "" },
        { "line break", "a\nb", "1.0", "The value of define SSNAME holds a line break." },
        { "slash", "a/b", "1.0", "Error: DefaultDirName \"a/b\" must be one folder name." },
        { "backslash", "a\\nb", "1.0", "Error: DefaultDirName \"a\\nb\" must be one folder name." },
        { "parent folder", "..", "1.0", "Error: DefaultDirName \"..\" must be one folder name." },
        { "installer's records", ".setup", "1.0",
            "Error: DefaultDirName \".setup\" is reserved for the installer's records." },
        { "current folder", " . ", "1.0", "Error: DefaultDirName \".\" must be one folder name." },
        { "only blanks", "  ", "1.0", "is missing or empty." },
        { "slash in the version", "Sunny", "1/0",
            "Error: OutputBaseFilename \"Sunny-1/0-setup\" must be one file name." },
        { "setup program name too long", LongestIdName(), "1.01",
            "bytes, more than the 255 bytes a file name in" },
    };
    const std::string compiler = kTools + "/InnoSetup/ISCC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = dir.MakeDir(std::string("home-") + c.what);
        std::filesystem::remove_all(dir / "out");
        BuildInputs in;
        in.idName = c.name;
        in.label = in.company = in.installMessage = in.finishMessage = c.name;
        in.version = c.version;
        BuilderFolders folders;
        folders.scriptFolder = dir / "script";
        folders.modelFolder = dir / "model";
        folders.outputFolder = dir / "out";
        std::vector<std::string> argv = sd::build::CompilerArguments(in, folders);
        argv.insert(argv.begin(), compiler);
        // As the builder calls it: texts that pass a command line's length
        // (the longest name, in a deep enough folder) go through a file.
        std::string argumentsText;
        const std::string argumentsFile = dir / "script/CompilerArguments.txt";
        argv = sd::build::CompilerCall(argv, argumentsFile, argumentsText);
        if (!argumentsText.empty())
            dir.Write("script/CompilerArguments.txt", argumentsText);
        std::string out;
        const int code = Run(argv, home, out);
        // The builder's check before a build agrees with the compiler.
        EXPECT_EQ(sd::build::FieldErrors(in, folders.outputFolder).empty(), c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_NE(code, 0);
            EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
            continue;
        }
        ASSERT_EQ(code, 0) << out;
        const std::string run = dir / ("out/" + c.name + "-" + c.version + "-setup.run");
        ASSERT_TRUE(std::filesystem::exists(run)) << out;

        for (const char* mode : { "--info", "--list", "--check" }) {
            EXPECT_EQ(Run({ "/bin/sh", run, mode }, home, out), 0) << mode << "\n" << out;
            if (std::string(mode) == "--info") {
                // The header holds no project text.
                EXPECT_EQ(out.find(c.name), std::string::npos) << mode << "\n" << out;
            } else if (std::string(mode) == "--list") {
                // Only the program's and the help page's packed names do.
                std::istringstream lines(out);
                for (std::string line; std::getline(lines, line);) {
                    if (!line.ends_with("/app/ss" + c.name)
                        && !line.ends_with("/app/" + c.name + ".html")) {
                        EXPECT_EQ(line.find(c.name), std::string::npos) << mode << "\n" << out;
                    }
                }
            }
        }
        ASSERT_EQ(Run({ "/bin/sh", run }, home, out), 0) << out;
        const std::string app = home + "/.local/share/sundrift-screensavers/" + c.name;
        EXPECT_EQ(access((app + "/ss" + c.name).c_str(), X_OK), 0) << out;
        EXPECT_NE(
            ReadAll(home + "/.xscreensaver").find("sundrift-screensavers"), std::string::npos);

        // The printed uninstall command pasted into a shell removes the install.
        const std::string prompt = "To remove it later, run: ";
        const size_t at = out.find(prompt);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string command
            = out.substr(at + prompt.size(), out.find('\n', at) - at - prompt.size());
        ASSERT_EQ(Run({ "/bin/sh", "-c", command }, home, out), 0) << command << "\n" << out;
        EXPECT_NE(out.find("Removed "), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(app));
        EXPECT_EQ(
            ReadAll(home + "/.xscreensaver").find("sundrift-screensavers"), std::string::npos);

        for (const char* marker : { "M1", "M2", "M3", "M4" })
            EXPECT_FALSE(std::filesystem::exists(home + "/" + marker)) << marker;
    }
}

TEST_F(IsccCompilerTest, ReinstallReplacesTheEarlierVersionAndUninstallLeavesNothing)
{
    const std::string home = dir.MakeDir("home");
    const std::string data = home + "/.local/share";
    const std::string app = data + "/sundrift-screensavers/Sunny";
    std::string out;
    dir.Write("pics/c.jpg", "jpeg c");
    dir.Write("pics/d.jpg", "jpeg d");
    WriteInclude({ dir / "pics/a.jpg", dir / "pics/b;{x} \"odd\".jpg" },
        "Source: \"" + Escaped(dir / "pics/d.jpg") + "\"; DestDir: {app}\\Old\\Deep\r\n");
    options.defines["SSLONGNAME"] = "Sunny One";
    ASSERT_EQ(Compile(), 0) << lines;
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    const std::string firstRc = ReadAll(home + "/.xscreensaver");
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/QavMedia/DefaultImages/mine.jpg", "x");
    // An install by an earlier setup named its desktop entry otherwise.
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/.setup/desktop-id",
        "sundrift-Sunny_One_Acme");
    dir.Write(
        "home/.local/share/applications/sundrift-Sunny_One_Acme.desktop", "[Desktop Entry]\n");

    // Version 2 of a project of the same ID name: another label, one
    // picture less, one more.
    WriteInclude({ dir / "pics/a.jpg", dir / "pics/c.jpg" });
    options.defines["SSLONGNAME"] = "Sunny Two";
    options.defines["SSVERSION"] = "2.0";
    ASSERT_EQ(Compile(), 0) << lines;
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/c.jpg"), "jpeg c");
    EXPECT_FALSE(std::filesystem::exists(app + "/QavMedia/DefaultImages/b;{x} \"odd\".jpg"));
    EXPECT_FALSE(std::filesystem::exists(app + "/Old"));
    EXPECT_TRUE(std::filesystem::exists(app + "/QavMedia/DefaultImages/mine.jpg"));
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(data + "/applications"))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
        (std::vector<std::string> {
            "screensavers", "sundrift-Sunny.desktop", "sundrift-Sunny.options.desktop" }));
    EXPECT_NE(ReadAll(data + "/applications/sundrift-Sunny.desktop").find("Name=Sunny Two\n"),
        std::string::npos);
    EXPECT_NE(ReadAll(data + "/applications/sundrift-Sunny.options.desktop")
                  .find("Name=Sunny Two options\n"),
        std::string::npos);
    // One entry, now with the new label, in place of the first.
    std::string secondRc = firstRc;
    const std::string firstEntry = "  \"Sunny One\"  " + app + "/ssSunny";
    ASSERT_NE(secondRc.find(firstEntry), std::string::npos) << firstRc;
    secondRc.replace(
        secondRc.find(firstEntry), firstEntry.size(), "  \"Sunny Two\"  " + app + "/ssSunny");
    EXPECT_EQ(ReadAll(home + "/.xscreensaver"), secondRc);

    ASSERT_EQ(Run({ "/bin/sh", app + "/.setup/uninstall.sh" }, home, out), 0) << out;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        left.push_back(e.path().string().substr(data.size()));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
        (std::vector<std::string> { "/sundrift-screensavers", "/sundrift-screensavers/Sunny",
            "/sundrift-screensavers/Sunny/QavMedia",
            "/sundrift-screensavers/Sunny/QavMedia/DefaultImages",
            "/sundrift-screensavers/Sunny/QavMedia/DefaultImages/mine.jpg" }));
    EXPECT_EQ(ReadAll(home + "/.xscreensaver").find(app), std::string::npos);
}

// Every file below the folder, as paths relative to it, sorted.
Names FilesBelow(const std::string& folder)
{
    Names files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_directory())
            files.push_back(e.path().string().substr(folder.size() + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(IsccCompilerTest, CarriedFoldersAreInstalledWholeReplacedOnUpgradeAndUninstalled)
{
    // The template's wildcard lines take the model folder's lib/ and
    // plugins/ whole, subfolders included; a wildcard without
    // recursesubdirs takes only its own folder's matches.
    dir.Write("model/qt.conf", "[Paths]\nPlugins = plugins\n");
    dir.Write("model/lib/libone.so.1", "one");
    dir.Write("model/lib/libold.so.3", "old");
    dir.Write("model/plugins/platforms/libqxcb.so", "xcb");
    dir.Write("model/plugins/imageformats/libqjpeg.so", "jpeg");
    dir.Write("extra/a.txt", "a");
    dir.Write("extra/b.dat", "b");
    dir.Write("extra/sub/c.txt", "c");
    WriteInclude({ dir / "pics/a.jpg" },
        "Source: \"" + Escaped(dir / "extra/*.txt") + "\"; DestDir: {app}\\Extra\r\n");
    ASSERT_EQ(Compile(), 0) << lines;
    const std::string home = dir.MakeDir("home");
    const std::string data = home + "/.local/share";
    const std::string app = data + "/sundrift-screensavers/Sunny";
    std::string out;
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    Names installed = FilesBelow(app);
    // The setup scripts' own records are not this test's.
    std::erase_if(installed, [](const std::string& f) { return f.starts_with(".setup/"); });
    EXPECT_EQ(installed,
        (Names { "Extra/a.txt", "QavMedia/Books/ScreenSaverQuotes.txt", "QavMedia/Credits.txt",
            "QavMedia/DefaultImages/a.jpg", "Sunny.html", "lib/libold.so.3", "lib/libone.so.1",
            "plugins/imageformats/libqjpeg.so", "plugins/platforms/libqxcb.so", "qt.conf",
            "ssSunny" }));
    EXPECT_NE(ReadAll(app + "/.setup/manifest").find("\nlib/libold.so.3\n"), std::string::npos);
    EXPECT_EQ(ReadAll(app + "/plugins/platforms/libqxcb.so"), "xcb");
    EXPECT_EQ(ReadAll(app + "/qt.conf"), "[Paths]\nPlugins = plugins\n");

    // The next version carries another set: what it lacks goes.
    std::filesystem::remove(dir / "model/lib/libold.so.3");
    std::filesystem::remove_all(dir / "model/plugins/imageformats");
    dir.Write("model/lib/libone.so.1", "one v2");
    dir.Write("model/lib/libnew.so.5", "new");
    WriteInclude({ dir / "pics/a.jpg" });
    options.defines["SSVERSION"] = "2.0";
    ASSERT_EQ(Compile(), 0) << lines;
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    EXPECT_EQ(FilesBelow(app + "/lib"), (Names { "libnew.so.5", "libone.so.1" }));
    EXPECT_EQ(ReadAll(app + "/lib/libone.so.1"), "one v2");
    EXPECT_EQ(FilesBelow(app + "/plugins"), Names { "platforms/libqxcb.so" });
    EXPECT_FALSE(std::filesystem::exists(app + "/plugins/imageformats"));
    EXPECT_FALSE(std::filesystem::exists(app + "/Extra"));

    ASSERT_EQ(Run({ "/bin/sh", app + "/.setup/uninstall.sh" }, home, out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(app)) << out;
}

TEST_F(IsccCompilerTest, FailedCopiesAndRemovalsAreReportedAndCanBeFinished)
{
    ASSERT_EQ(Compile(), 0) << lines;
    const std::string home = dir.MakeDir("home");
    const std::string app = home + "/.local/share/sundrift-screensavers/Sunny";
    std::string out;

    // A folder where a picture goes stops the copy half-way; the files
    // copied so far are known to the uninstaller all the same.
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/QavMedia/DefaultImages/a.jpg/x", "");
    EXPECT_NE(Run({ outputPath }, home, out), 0) << out;
    EXPECT_NE(out.find("Setup failed: cannot copy the files into " + app), std::string::npos)
        << out;
    std::filesystem::remove_all(app + "/QavMedia/DefaultImages/a.jpg");
    ASSERT_EQ(Run({ "/bin/sh", app + "/.setup/uninstall.sh" }, home, out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(app)) << out;

    // A file that cannot be removed fails the uninstall, which keeps its
    // list for a second run.
    ASSERT_EQ(Run({ outputPath }, home, out), 0) << out;
    std::filesystem::remove(app + "/QavMedia/Credits.txt");
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/QavMedia/Credits.txt/x", "");
    EXPECT_NE(Run({ "/bin/sh", app + "/.setup/uninstall.sh" }, home, out), 0) << out;
    EXPECT_EQ(out.find("Removed"), std::string::npos) << out;
    EXPECT_NE(out.find("Could not remove everything from " + app), std::string::npos) << out;
    std::filesystem::remove_all(app + "/QavMedia/Credits.txt");
    ASSERT_EQ(Run({ "/bin/sh", app + "/.setup/uninstall.sh" }, home, out), 0) << out;
    EXPECT_NE(out.find("Removed " + app), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(app));
}

TEST_F(IsccCompilerTest, ErrorsNameTheProblemAndExitNonZero)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        { "missing source", [&] { WriteInclude({ dir / "pics/gone.jpg" }); },
            "Error on line 1 in " + (dir / "script/ImageFileList.inc") + ": Source file \""
                + (dir / "pics/gone.jpg") + "\" does not exist." },
        { "two images with one name",
            [&] {
                dir.Write("pics2/a.jpg", "other");
                WriteInclude({ dir / "pics/a.jpg", dir / "pics2/a.jpg" });
            },
            "Error on line 2 in " + (dir / "script/ImageFileList.inc")
                + ": Duplicate destination \"{app}/QavMedia/DefaultImages/a.jpg\" (from \""
                + (dir / "pics2/a.jpg") + "\")." },
        { "destination outside",
            [&] {
                WriteInclude({},
                    "Source: \"" + (dir / "pics/a.jpg") + "\"; DestDir: {app}\\..\\..\\bin\r\n");
            },
            "Error on line 2 in " + (dir / "script/ImageFileList.inc")
                + ": Destination \"{app}\\..\\..\\bin\" lies outside the installation folder." },
        { "wildcard that matches nothing",
            [&] {
                dir.MakeDir("empty");
                WriteInclude({}, "Source: \"" + (dir / "empty/*") + "\"; DestDir: {app}\r\n");
            },
            "Error on line 2 in " + (dir / "script/ImageFileList.inc")
                + ": No files found matching \"" + (dir / "empty/*") + "\"." },
        { "wildcard with a file name",
            [&] {
                WriteInclude({},
                    "Source: \"" + (dir / "pics/*.jpg")
                        + "\"; DestDir: {app}; DestName: x.jpg\r\n");
            },
            "Error on line 2 in " + (dir / "script/ImageFileList.inc")
                + ": DestName cannot be used with a wildcard Source or recursesubdirs." },
        { "wildcard match beside a named file of its name",
            [&] {
                WriteInclude({ dir / "pics/a.jpg" },
                    "Source: \"" + (dir / "pics/*.jpg")
                        + "\"; DestDir: {app}\\QavMedia\\DefaultImages\r\n");
            },
            "Error on line 3 in " + (dir / "script/ImageFileList.inc")
                + ": Duplicate destination \"{app}/QavMedia/DefaultImages/a.jpg\" (from \""
                + (dir / "pics/a.jpg") + "\")." },
        { "no display program",
            [&] {
                const std::string script = dir / "script/SDRBuilderTemplate_SS.iss";
                std::string text = ReadAll(script);
                text.replace(text.find("; Flags: ignoreversion saverprogram"), 35, "");
                dir.Write("script/SDRBuilderTemplate_SS.iss", text);
            },
            "Error: The [Files] section installs no display program (an entry with Flags: "
            "saverprogram)." },
        { "the help page named by the install folder, in a subfolder",
            [&] {
                WriteInclude({},
                    "Source: \"" + (dir / "pics/a.jpg")
                        + "\"; DestDir: {app}\\Help; Flags: saverhelp\r\n");
            },
            "Error on line 2 in " + (dir / "script/ImageFileList.inc")
                + ": The flags saverprogram and saverhelp take one file for {app}, without "
                  "DestName or recursesubdirs." },
        { "unwritable output", [&] { dir.Write("out", "a file, not a folder"); },
            "Error: Output folder \"" + (dir / "out") + "\" cannot be written." },
        { "name with a slash", [&] { options.defines["SSNAME"] = "../../x"; },
            "Error: DefaultDirName \"../../x\" must be one folder name." },
        { "undefined", [&] { options.defines.erase("SSVERSION"); },
            "Error on line 15 in " + (dir / "script/SDRBuilderTemplate_SS.iss")
                + ": Undeclared identifier: SSVERSION" },
        // Never read in part: the last entry would lose the end of its line.
        { "include above the size limit",
            [&] { truncate((dir / "script/ImageFileList.inc").c_str(), kMaxScriptBytes + 1); },
            "Error on line " + std::to_string(IncludeLine()) + " in "
                + (dir / "script/SDRBuilderTemplate_SS.iss") + ": Could not read included file \""
                + (dir / "script/ImageFileList.inc")
                + "\": it is larger than 64 MiB, the most a script or included file may hold." },
        { "script above the size limit",
            [&] {
                truncate((dir / "script/SDRBuilderTemplate_SS.iss").c_str(), kMaxScriptBytes + 1);
            },
            "Error: Could not read script file \"" + (dir / "script/SDRBuilderTemplate_SS.iss")
                + "\": it is larger than 64 MiB, the most a script or included file may hold." },
        // 160 MB on one line, three times over: stopped at the first.
        { "defines expanding past the bound", [&] { WriteLongExpansions(8000); },
            "Error on line 2 in " + (dir / "script/long.inc")
                + ": The script and its included files are too large once defines are expanded "
                  "(more than 64 MiB)." },
        { "ID name too long for the installer's file name",
            [&] { options.defines["SSNAME"] = LongestIdName() + "x"; },
            "Error: The setup program's file name \"" + LongestIdName()
                + "x-1.0-setup.run\" has 256 bytes, more than the 255 bytes a file name in \""
                + (dir / "out") + "\" may have: shorten OutputBaseFilename." },
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        EXPECT_EQ(Compile(), 2) << c.name;
        EXPECT_NE(lines.find(c.message + "\nCompile aborted.\n"), std::string::npos)
            << c.name << "\n"
            << lines;
        EXPECT_TRUE(outputPath.empty());
        std::filesystem::remove_all(dir / "out");
        std::filesystem::remove(dir / "out");
    }
}

TEST_F(IsccCompilerTest, DefinesExpandingUpToTheBoundStillCompile)
{
    // Three lines of 20 MB each: 60 MB in all.
    WriteLongExpansions(1000);
    ASSERT_EQ(Compile(), 0) << lines.substr(0, 2000);
    EXPECT_EQ(FolderEntries(dir / "out"), Names { "Sunny-1.0-setup.run" });
}

TEST_F(IsccCompilerTest, TemporaryFilesGoAfterACompileOnEitherFileSystem)
{
    // TMPDIR beside the output (the installer is moved into place) and on
    // a file system of its own (it is copied).
    struct stat here {
    }, shm {};
    stat(dir.path().c_str(), &here);
    const bool otherFs = stat("/dev/shm", &shm) == 0 && shm.st_dev != here.st_dev;
    for (const std::string& base : { dir.path(), std::string("/dev/shm") }) {
        if (base == "/dev/shm" && !otherFs)
            continue;
        SCOPED_TRACE(base);
        std::string tmp = base + "/iscc-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmp.data()), nullptr);
        std::filesystem::remove_all(dir / "out");
        {
            sd::test::ScopedEnv env("TMPDIR", tmp);
            ASSERT_EQ(Compile(), 0) << lines;
        }
        EXPECT_EQ(FolderEntries(tmp), Names {});
        std::filesystem::remove_all(tmp);
        EXPECT_EQ(FolderEntries(dir / "out"), Names { "Sunny-1.0-setup.run" });
        std::string out;
        EXPECT_EQ(Run({ "/bin/sh", outputPath, "--check" }, dir.path(), out), 0) << out;
    }
}

TEST_F(IsccCompilerTest, AStopWhileMakeselfPacksLeavesNothingBehind)
{
    if (const std::string why = sd::test::InstallerCompilerUnavailable(32 << 20); !why.empty())
        GTEST_SKIP() << why;
    sd::test::Watchdog watchdog(std::chrono::minutes(3));
    // Pictures no compressor shrinks keep makeself busy for a while.
    std::vector<std::string> pictures;
    dir.MakeDir("noise");
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(dir / ("noise/n" + std::to_string(i) + ".jpg"));
        sd::test::WriteNoise(pictures.back(), 8 << 20, static_cast<unsigned>(i));
    }
    WriteInclude(pictures);
    std::vector<std::string> argv = { kTools + "/InnoSetup/ISCC", options.scriptPath };
    for (const auto& [name, value] : options.defines)
        argv.push_back("/d" + name + "=" + value);
    const char* path = std::getenv("PATH");

    const struct {
        int sig;
        const char* name;
    } cases[] = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tmp = dir.MakeDir(std::string("tmp-") + c.name);
        std::filesystem::remove_all(dir / "out");
        const std::string log = dir / (std::string("log-") + c.name);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(logFd, 0);
        sd::platform::ChildProcess iscc;
        sd::platform::ChildStart start;
        start.argv = argv;
        start.environment
            = Names { std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "TMPDIR=" + tmp };
        start.stdOut = start.stdErr = logFd;
        ASSERT_EQ(iscc.Start(start), 0);
        close(logFd);
        while (!sd::test::PackerIsPacking(tmp) && !iscc.HasExited())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(iscc.HasExited()) << ReadAll(log);

        iscc.Signal(c.sig);
        const std::optional<sd::platform::ChildExit> end = iscc.Reap(true);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->bySignal);
        EXPECT_EQ(end->code, c.sig);
        EXPECT_NE(ReadAll(log).find(
                      std::string("\nError: Stopped by ") + c.name + ".\nCompile aborted.\n"),
            std::string::npos)
            << ReadAll(log);
        // The staging folder with makeself's archive, no installer, and none
        // of makeself's processes.
        EXPECT_EQ(FolderEntries(tmp), Names {});
        EXPECT_EQ(FolderEntries(dir / "out"), Names {});
        EXPECT_EQ(sd::test::ProcessesWithTmpDirIn(tmp), std::vector<int> {});
    }
}

// The header's edits, each at the one place it belongs; a template of
// another make (a place missing or found twice, the folder made before the
// --check branch) is refused, and the stock header used.
TEST(IsccHeader, TheCleanupIsSetBeforeTheUnpackingFolderIsMade)
{
    // The lines of makeself's template the edits replace, in its order.
    const std::string cleanup = "MS_cleanup()\n{\n    echo 'Signal caught, cleaning up' >&2\n"
                                "    MS_exec_cleanup\n    cd \"\\$TMPROOT\"\n    rm -rf "
                                "\"\\$tmpdir\"\n    eval \\$finish; exit 15\n}\n";
    const std::string check = "\tMS_Check \"\\$0\" y\n\texit 0\n";
    const std::string folder = "\ttmpdir=\"\\$TMPROOT/selfgz\\$\\$\\$RANDOM\"\n";
    const std::string ran = "MS_exec_cleanup\n\nif test x\"\\$keep\" = xn; then\n";
    const std::string parts[] = {
        "ORIG_UMASK=\\`umask\\`\n",
        "USER_PWD=\"\\$PWD\"\nexport USER_PWD\n",
        "    \\$print_cmd \\$print_cmd_arg \"\\$1\"\n",
        "        dd ibs=\\$offset skip=1 count=0 2>/dev/null\n",
        "                dd bs=\\$bsize count=1 2>/dev/null\n",
        "            dd bs=\\$bytes count=1 2>/dev/null\n",
        "\\${helpheader}Makeself version $MS_VERSION\n",
        "\t\techo \" All good.\"\n",
        cleanup,
        check,
        folder,
        "    mkdir \\$dashp \"\\$tmpdir\" || {\n",
        "location=\"\\`pwd\\`\"\nif test x\"\\$SETUP_NOCHECK\" != x1; then\n    MS_Check \"\\$0\"\nfi\n"
        "offset=\\`head -n \"\\$skip\" \"\\$0\" | wc -c | tr -d \" \"\\`\n",
        "        MS_Printf \"Uncompressing \\$label\"\n",
        "if test x\"\\$keep\" = xn; then\n    trap MS_cleanup 1 2 3 15\nfi\n",
        "    leftspace=\\`MS_diskspace \"\\$tmpdir\"\\`\n",
        "    if MS_dd_Progress \"\\$0\" \\$offset \\$s | MS_Decompress | ( cd \"\\$tmpdir\"; umask "
        "\\$ORIG_UMASK ; UnTAR xp ) 1>/dev/null; then\n",
        "    fi\n    offset=\\`expr \\$offset + \\$s\\`\ndone\n",
        "if test x\"\\$quiet\" = xn; then\n\techo\nfi\n\ncd \"\\$tmpdir\"\nres=0\n",
        "\t\teval \"\\\"\\$script\\\" \\$scriptargs \\\"\\\\\\$@\\\"\"; res=\\$?\n",
        ran,
    };
    std::string stock;
    for (const std::string& part : parts)
        stock += part + "x\n";
    const std::string label = "it's \"$(touch M)\" `id` \\n %s\xC3\xA9";
    std::string header;
    ASSERT_TRUE(CleaningHeader(stock, label, header));
    const auto at = [&](const std::string& text) { return header.find(text); };
    // Closed outputs first of all.
    EXPECT_EQ(header.find("true 2>/dev/null 3>&1 || exec >/dev/null\ntrue 3>&2 || exec "
                          "2>/dev/null\ntrap '' PIPE\nORIG_UMASK="),
        0u);
    // Both endings hold the signals off first; the cleanup is set before
    // the folder is made, after the --check branch.
    const std::string signals = "HUP INT QUIT TERM ALRM USR1 USR2";
    EXPECT_NE(at("        return\n    fi\n    trap '' " + signals + "\n    MS_unhush\n"),
        std::string::npos);
    EXPECT_NE(at("    ended=\\$?\n    trap '' " + signals + "\n    MS_unhush\n"), std::string::npos);
    EXPECT_LT(at("\tbreak\n"), at(folder + "\ttrap MS_ended 0\n\ttrap MS_cleanup " + signals + "\n"));
    EXPECT_LT(at("\ttrap MS_cleanup "), at("MS_hush\n    ( exec 2>&9 9>&-; exec mkdir"));
    // Once install.sh has ended, signals are held off again.
    EXPECT_NE(at("\t\tMS_unhush\n"), std::string::npos);
    EXPECT_LT(at("\t\tMS_unhush\n"), at("trap '' " + signals + "\nif test \\$res -gt 128"));
    // The label, in octal escapes only: nothing the here-document, the
    // shell or printf would read.
    EXPECT_NE(at("printf 'Uncompressing it\\\\047s \\\\042\\\\044\\\\050touch M\\\\051\\\\042 "
                 "\\\\140id\\\\140 \\\\134n \\\\045s\\\\303\\\\251 setup' 2>/dev/null\n"),
        std::string::npos)
        << header;

    for (size_t i = 0; i < std::size(parts); ++i) {
        SCOPED_TRACE(i);
        std::string missing, twice;
        for (size_t j = 0; j < std::size(parts); ++j) {
            missing += j == i ? "" : parts[j];
            twice += j == i ? parts[j] + parts[j] : parts[j];
        }
        EXPECT_FALSE(CleaningHeader(missing, label, header));
        EXPECT_FALSE(CleaningHeader(twice, label, header));
    }
    // The folder named before the --check branch.
    std::string early = stock;
    early.erase(early.find(folder), folder.size());
    early.insert(0, folder);
    EXPECT_FALSE(CleaningHeader(early, label, header));
}

// The .run's --check (also after "--") checks the archive, then whether the
// packed program can start on this machine: for one the loader refuses, it
// says what is lacking, as the install then does, and fails. Neither
// changes the home or leaves its unpacking folder; --info and --list do
// not unpack.
TEST_F(IsccCompilerTest, CheckSaysWhetherThePackedProgramCanStartHere)
{
    const std::string built = SD_STARTCHECK_DIR;
    std::filesystem::copy_file(built + "/needs", dir / "model/Sundrift",
        std::filesystem::copy_options::overwrite_existing);
    const auto packed = [&](const std::string& file, const std::string& folder) {
        return "Source: \"" + Escaped(built + "/" + file) + "\"; DestDir: {app}\\" + folder
            + "; Flags: ignoreversion\r\n";
    };
    const std::string libs = packed("full/libsdtestver.so.1", "lib")
        + packed("libs/libsdtestplug.so.1", "lib")
        + packed("platform/libsdtestplatform.so", "plugins\\platforms");
    const std::string home = dir.MakeDir("home");
    const std::string tmp = dir.MakeDir("tmp");
    const char* path = std::getenv("PATH");
    const Names env = { "HOME=" + home, std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
        "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "xss-defaults"), "TMPDIR=" + tmp };
    const std::string lacking = " cannot run on this machine:\n  this machine lacks "
                                "libsdtestmiss.so.1 (the loader says: libsdtestmiss.so.1 => not "
                                "found)\n";
    std::string out;
    for (const bool withMiss : { false, true }) {
        SCOPED_TRACE(withMiss ? "every library packed" : "libsdtestmiss.so.1 not packed");
        WriteInclude({ dir / "pics/a.jpg" },
            libs + (withMiss ? packed("libs/libsdtestmiss.so.1", "lib") : ""));
        std::filesystem::remove_all(dir / "out");
        ASSERT_EQ(Compile(), 0) << lines;
        for (const Names& args : { Names { "--check" }, Names { "--", "--check" } }) {
            SCOPED_TRACE(args.back() + " after " + args.front());
            Names argv = { "/bin/sh", outputPath };
            argv.insert(argv.end(), args.begin(), args.end());
            const int code = RunCaptured(argv, home, env, out);
            // --check prints only our lines: none of makeself's about its
            // checksums or its progress.
            const std::string said = options.defines["SSLONGNAME"]
                + (withMiss ? " 1.0 can run on this machine.\n" : lacking);
            if (args.size() == 1) {
                EXPECT_EQ(out, said);
            } else {
                EXPECT_NE(out.find(said), std::string::npos) << out;
            }
            if (withMiss) {
                EXPECT_EQ(code, 0) << out;
            } else {
                EXPECT_NE(code, 0) << out;
                EXPECT_EQ(out.find("can run on this machine"), std::string::npos) << out;
            }
            EXPECT_EQ(FolderEntries(home), Names {});
            EXPECT_EQ(FolderEntries(tmp), Names {});
        }
        for (const char* mode : { "--info", "--list" }) {
            EXPECT_EQ(RunCaptured({ "/bin/sh", outputPath, mode }, home, env, out), 0) << out;
            EXPECT_EQ(out.find("can run"), std::string::npos) << mode << "\n" << out;
        }
    }
    // Built without libsdtestmiss.so.1 again: the install says the same.
    WriteInclude({ dir / "pics/a.jpg" }, libs);
    ASSERT_EQ(Compile(), 0) << lines;
    EXPECT_NE(RunCaptured({ "/bin/sh", outputPath }, home, env, out), 0) << out;
    EXPECT_NE(out.find(lacking + "Nothing was installed.\n"), std::string::npos) << out;
    // Said before the author's welcome, which a refused install never shows.
    EXPECT_EQ(out.find("Welcome"), std::string::npos) << out;
    EXPECT_EQ(FolderEntries(home), Names {});
    EXPECT_EQ(FolderEntries(tmp), Names {});
}

// However a .run ends (whole, damaged, signalled while it checks itself or
// while its install runs), it leaves nothing in $TMPDIR, and what it says
// and its status are the install's: a signal before the change ends it
// undone, one after ~/.xscreensaver is written ends it done; never with the
// wrapper's own "Signal caught" and status 15.
TEST_F(IsccCompilerTest, AnInstallerLeavesNothingInTheTemporaryFolderHoweverItEnds)
{
    if (const std::string why = sd::test::InstallerCompilerUnavailable(24 << 20); !why.empty())
        GTEST_SKIP() << why;
    sd::test::Watchdog watchdog(std::chrono::minutes(3));
    // Noise no compressor shrinks: the installer checks itself for a while.
    dir.MakeDir("noise");
    sd::test::WriteNoise(dir / "noise/n.jpg", 24 << 20, 7);
    WriteInclude({ dir / "noise/n.jpg" });
    ASSERT_EQ(Compile(), 0) << lines;
    EXPECT_EQ(lines.find("Warning: makeself's header"), std::string::npos) << lines;
    const std::string whole = outputPath;
    const std::uintmax_t size = std::filesystem::file_size(whole);
    const char* path = std::getenv("PATH");
    // A stand-in sh that signals the group as it is asked to run the script
    // $SIGNAL_ON names (the first time), before that script could answer.
    const std::string starting = dir.Write("starting/sh",
        "#!/bin/sh\ncase \"$*\" in $SIGNAL_ON) [ -e \"$0.done\" ] || { : > \"$0.done\"; kill -s "
        "\"$SIGNAL\" 0; } ;; esac\nexec /bin/sh \"$@\"\n");
    chmod(starting.c_str(), 0755);
    // The moments sd_watchsignal signals the run's group at, below its home:
    // as the install begins (its first lock; the install's first change
    // follows within a moment, so its words may be either "nothing was
    // changed" or those of the undo), once ~/.xscreensaver is renamed into
    // place.
    const std::string lock = "/.local/share/sundrift-screensavers.*.sundrift.lock";
    const std::string rc = "/.xscreensaver";
    const std::string stopped = "Setup failed: stopped by a signal";

    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil; // the copy run
        int stopSignal; // sent once the unpacking folder exists; 0: none
        std::string standIns; // a folder of stand-ins and the signal they send
        const char* signalName;
        bool installs;
        std::string said;
        std::string signalOn = {}; // for the stand-in sh
        // sd_watchsignal's signal, event and path pattern below the home
        std::vector<std::string> watch = {};
    };
    const Case cases[] = {
        { "whole", {}, 0, "", "", true, "\nInstalled. " },
        { "a byte changed",
            [&](const std::string& run) {
                std::fstream f(run, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(static_cast<std::streamoff>(size - 1000));
                f.put('\x55');
            },
            0, "", "", false, "\nSetup failed: nothing was changed.\n" },
        { "cut off", [&](const std::string& run) { std::filesystem::resize_file(run, size / 2); },
            0, "", "", false, "\nSetup failed: nothing was changed.\n" },
        { "SIGTERM while it checks itself", {}, SIGTERM, "", "", false, stopped },
        { "SIGHUP while it checks itself", {}, SIGHUP, "", "", false, stopped },
        { "SIGINT while it checks itself", {}, SIGINT, "", "", false, stopped },
        { "SIGQUIT while it checks itself", {}, SIGQUIT, "", "", false, stopped },
        { "SIGUSR1 while it checks itself", {}, SIGUSR1, "", "", false, stopped },
        { "SIGINT as the install begins", {}, 0, "", "", false, stopped, {},
            { "INT", "create", lock } },
        { "SIGQUIT as the install begins", {}, 0, "", "", false, stopped, {},
            { "QUIT", "create", lock } },
        { "SIGTERM as install.sh starts", {}, 0, dir / "starting", "TERM", false,
            "\nSetup failed: stopped by a signal; nothing was changed.\n", "./install.sh" },
        { "SIGHUP as the setup program starts the start check", {}, 0, dir / "starting", "HUP",
            false, "\nSetup failed: stopped by a signal; nothing was changed.\n",
            "*start-check.sh*" },
        { "SIGINT once ~/.xscreensaver is written", {}, 0, "", "", true, "\nInstalled. ", {},
            { "INT", "moved-to", rc } },
        { "SIGTERM once ~/.xscreensaver is written", {}, 0, "", "", true, "\nInstalled. ", {},
            { "TERM", "moved-to", rc } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(n++);
        const std::string run = dir / ("copy" + id + ".run");
        std::filesystem::copy_file(whole, run);
        if (c.spoil)
            c.spoil(run);
        const std::string tmp = dir.MakeDir("tmp" + id);
        const std::string home = dir.MakeDir("home" + id);
        const std::string log = dir / ("log" + id);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(logFd, 0);
        std::filesystem::remove(starting + ".done");
        sd::platform::ChildProcess installer;
        sd::platform::ChildStart start;
        start.argv = { "/bin/sh", run };
        if (!c.watch.empty()) {
            start.argv.insert(start.argv.begin(),
                { SD_WATCHSIGNAL, c.watch[0], c.watch[1], home + c.watch[2], "--" });
        }
        const std::string searched = path ? path : "/usr/bin:/bin";
        start.environment = Names { "HOME=" + home, "TMPDIR=" + tmp,
            "PATH=" + (c.standIns.empty() ? searched : c.standIns + ":" + searched),
            std::string("SIGNAL=") + c.signalName, "SIGNAL_ON=" + c.signalOn,
            "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "xss-defaults") };
        start.stdOut = start.stdErr = logFd;
        ASSERT_EQ(installer.Start(start), 0);
        close(logFd);
        if (c.stopSignal) {
            while (FolderEntries(tmp).empty() && !installer.HasExited())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_FALSE(installer.HasExited());
            installer.SignalGroup(c.stopSignal);
        }
        const std::optional<sd::platform::ChildExit> end = installer.Reap(true);
        ASSERT_TRUE(end);
        const std::string out = ReadAll(log);
        EXPECT_FALSE(end->bySignal) << out;
        EXPECT_EQ(end->code == 0, c.installs) << out;
        if (!c.installs && c.stopSignal + c.standIns.size() + c.watch.size() > 0) {
            EXPECT_EQ(end->code, 1) << out;
        }
        EXPECT_EQ(std::filesystem::exists(home + "/.local/share/sundrift-screensavers/Sunny"),
            c.installs);
        if (!c.installs) {
            EXPECT_FALSE(std::filesystem::exists(home + "/.xscreensaver"));
        }
        EXPECT_EQ(FolderEntries(tmp), Names {});
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find("Signal caught"), std::string::npos) << out;
    }
}

// The .run's header at the moments a person meets it: Ctrl-C pressed twice
// (SIGINT to the whole group, the second 5-40 ms after the first) or a
// SIGTERM twice, while it checks itself, while it unpacks, also in an
// uninstall; its output closed or piped into head; its --help. Each ends
// with nothing left in $TMPDIR, the home as before (or installed whole),
// its words said once, and no shell's "Terminated" (or "Quit").
class IsccHeaderMomentTest : public IsccCompilerTest {
protected:
    void SetUp() override
    {
        IsccCompilerTest::SetUp();
        if (IsSkipped())
            return;
        if (const std::string why = sd::test::InstallerCompilerUnavailable(24 << 20); !why.empty())
            GTEST_SKIP() << why;
        // A label holding all a shell or printf would read.
        options.defines["SSLONGNAME"] = kLabel;
        // Noise no compressor shrinks: the installer checks and unpacks
        // itself for a while.
        dir.MakeDir("noise");
        sd::test::WriteNoise(dir / "noise/n.jpg", 24 << 20, 11);
        WriteInclude({ dir / "noise/n.jpg" });
        ASSERT_EQ(Compile(), 0) << lines;
        ASSERT_EQ(lines.find("Warning: makeself's header"), std::string::npos) << lines;
        run = outputPath;
        // A stand-in sh that notes when the header starts install.sh.
        starting = dir.Write("standins/sh",
            "#!/bin/sh\ncase \"$1\" in ./install.sh) : > \"$0.install\" ;; esac\n"
            "exec /bin/sh \"$@\"\n");
        chmod(starting.c_str(), 0755);
    }

    struct Ended {
        int code = -1;
        std::string out;
    };
    // Runs argv with the home and $TMPDIR given, its output and errors into
    // a log; its own group.
    Ended RunInstaller(const Names& argv, const std::string& home, const std::string& tmp)
    {
        const std::string log = dir / "log";
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(logFd, 0);
        sd::platform::ChildProcess installer;
        sd::platform::ChildStart start;
        start.argv = argv;
        const char* path = std::getenv("PATH");
        start.environment = Names { "HOME=" + home, "TMPDIR=" + tmp,
            "PATH=" + (dir / "standins") + ":" + (path ? path : "/usr/bin:/bin"),
            "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "xss-defaults") };
        // Where a label run as shell code would leave its markers.
        start.folder = home;
        start.stdOut = start.stdErr = logFd;
        Ended ended;
        EXPECT_EQ(installer.Start(start), 0);
        close(logFd);
        const std::optional<sd::platform::ChildExit> end = installer.Reap(true);
        EXPECT_TRUE(end && !end->bySignal);
        ended.code = end ? end->code : -1;
        ended.out = ReadAll(log);
        return ended;
    }

    // The install in home is whole: every file, the menu entry and the
    // XScreenSaver entry.
    void ExpectInstalled(const std::string& home)
    {
        const std::string data = home + "/.local/share";
        const std::string app = data + "/sundrift-screensavers/Sunny";
        EXPECT_EQ(access((app + "/ssSunny").c_str(), X_OK), 0);
        EXPECT_EQ(ReadAll(app + "/Sunny.html"), "<html>help</html>\n");
        EXPECT_EQ(std::filesystem::file_size(app + "/QavMedia/DefaultImages/n.jpg"),
            std::uintmax_t { 24 << 20 });
        EXPECT_TRUE(std::filesystem::exists(data + "/applications/sundrift-Sunny.desktop"));
        EXPECT_NE(ReadAll(home + "/.xscreensaver").find(app + "/ssSunny"), std::string::npos);
    }

    // Every path below folder with its size (0 for a folder), sorted.
    static Names Tree(const std::string& folder)
    {
        Names all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            all.push_back(e.path().string() + " "
                + std::to_string(e.is_regular_file() ? e.file_size() : 0));
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    static constexpr const char* kLabel
        = "Sunny $(touch pwned) `touch pwned2` \"Days\" it's \\n %s %% ${HOME} \xC3\xA9";
    std::string run;
    std::string starting;
};

TEST_F(IsccHeaderMomentTest, ADoubleSignalWhileItChecksOrUnpacksEndsItWithNothingLeft)
{
    sd::test::Watchdog watchdog(std::chrono::minutes(6));
    // The moments, as the header opens the .run: 4th its checksum's read,
    // 6th its unpacking's (after the shell's own, the archive's offset and
    // size; and the offset again).
    struct Case {
        const char* what;
        const char* sig;
        std::string event;
        std::string pattern; // below the case's folder when it starts with "/tmp"
        int count;
        const char* again; // seconds to the second signal
        bool uninstall;
    };
    const Case cases[] = {
        { "Ctrl-C twice as the folder is made", "INT", "create", "/tmp/selfgz*", 1, "0.005",
            false },
        { "Ctrl-C twice while it checks", "INT", "open", "run", 4, "0.02", false },
        { "Ctrl-C twice while it unpacks", "INT", "open", "run", 6, "0.005", false },
        { "Ctrl-C twice while it unpacks, 40 ms apart", "INT", "open", "run", 6, "0.04", false },
        { "SIGTERM twice while it checks", "TERM", "open", "run", 4, "0.02", false },
        { "SIGTERM twice while it unpacks", "TERM", "open", "run", 6, "0.02", false },
        { "SIGQUIT twice while it unpacks", "QUIT", "open", "run", 6, "0.01", false },
        { "uninstall: Ctrl-C twice while it checks", "INT", "open", "run", 4, "0.02", true },
        { "uninstall: Ctrl-C twice while it unpacks", "INT", "open", "run", 6, "0.02", true },
        { "uninstall: SIGHUP twice while it unpacks", "HUP", "open", "run", 6, "0.03", true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(n++);
        const std::string folder = dir.MakeDir("case" + id);
        const std::string home = dir.MakeDir("case" + id + "/home");
        const std::string tmp = dir.MakeDir("case" + id + "/tmp");
        std::filesystem::remove(starting + ".install");
        Names before;
        if (c.uninstall) {
            const Ended installed = RunInstaller({ "/bin/sh", run }, home, tmp);
            ASSERT_EQ(installed.code, 0) << installed.out;
            std::filesystem::remove(starting + ".install");
            before = Tree(home);
        }
        const std::string mark = folder + "/signalled";
        const std::string pattern = c.pattern == "run" ? run : folder + c.pattern;
        Names argv = { SD_WATCHSIGNAL, c.sig, c.event, pattern, "--count", std::to_string(c.count),
            "--again", c.again, "--mark", mark, "--", "/bin/sh", run };
        if (c.uninstall)
            argv.insert(argv.end(), { "--", "--uninstall" });
        const Ended ended = RunInstaller(argv, home, tmp);
        const std::string& out = ended.out;
        ASSERT_TRUE(std::filesystem::exists(mark)) << out;
        // The premise: the first signal went before the header started
        // install.sh. Where it came later (a loaded machine), the install or
        // uninstall may have ended done: each true ending is taken.
        const std::string install = starting + ".install";
        const bool premise = !std::filesystem::exists(install)
            || std::filesystem::last_write_time(mark) < std::filesystem::last_write_time(install);
        if (premise) {
            EXPECT_EQ(ended.code, 1) << out;
            EXPECT_NE(out.find("Setup failed: stopped by a signal; nothing was changed.\n"),
                std::string::npos)
                << out;
            EXPECT_EQ(out.find("Setup failed"), out.rfind("Setup failed")) << out;
        } else {
            EXPECT_TRUE(ended.code == 0 || out.find("stopped by a signal") != std::string::npos)
                << out;
        }
        if (ended.code != 0) {
            // Nothing changed: the home as before.
            EXPECT_EQ(Tree(home), before) << out;
        } else if (c.uninstall) {
            EXPECT_FALSE(std::filesystem::exists(home + "/.local")) << out;
        } else {
            ExpectInstalled(home);
        }
        EXPECT_EQ(FolderEntries(tmp), Names {}) << out;
        for (const char* word : { "Terminated", "Quit", "Hangup", "Signal caught", "Error in" })
            EXPECT_EQ(out.find(word), std::string::npos) << word << "\n" << out;
    }
}

TEST_F(IsccHeaderMomentTest, AClosedOutputChangesNothingOfTheRun)
{
    sd::test::Watchdog watchdog(std::chrono::minutes(4));
    // Run through sh -c: "$0" the .run, "$1" where its status goes.
    const struct {
        const char* what;
        const char* command;
        bool piped;
    } cases[] = {
        { "output closed", "exec /bin/sh \"$0\" >&-", false },
        { "output into head -n 1", "{ /bin/sh \"$0\"; echo $? > \"$1\"; } | head -n 1", true },
        { "output and errors into head -n 1",
            "{ /bin/sh \"$0\" 2>&1; echo $? > \"$1\"; } | head -n 1", true },
        { "errors closed", "exec /bin/sh \"$0\" 2>&-", false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = std::to_string(n++);
        const std::string home = dir.MakeDir("out" + id + "/home");
        const std::string tmp = dir.MakeDir("out" + id + "/tmp");
        const std::string status = dir / ("out" + id + "/status");
        const Ended ended = RunInstaller({ "/bin/sh", "-c", c.command, run, status }, home, tmp);
        const int code = c.piped ? std::atoi(ReadAll(status).c_str()) : ended.code;
        EXPECT_EQ(code, 0) << ended.out;
        if (c.piped) {
            EXPECT_TRUE(std::filesystem::exists(status)) << ended.out;
        }
        ExpectInstalled(home);
        EXPECT_EQ(FolderEntries(tmp), Names {}) << ended.out;
        for (const char* word : { "Error in", "I/O error", "Broken pipe", "stopped", "failed" })
            EXPECT_EQ(ended.out.find(word), std::string::npos) << word << "\n" << ended.out;
    }
}

// --help names this installer's own options and keeps makeself's; the
// unpacking line names the screensaver by its label, printed as it is.
TEST_F(IsccHeaderMomentTest, HelpAndTheUnpackingLineSayWhatThisInstallerIs)
{
    const std::string home = dir.MakeDir("home");
    const std::string tmp = dir.MakeDir("tmp");
    Ended ended = RunInstaller({ "/bin/sh", run, "--help" }, home, tmp);
    EXPECT_EQ(ended.code, 0) << ended.out;
    for (const std::string& line : Names { "  sh " + run + " -- --uninstall\n",
             "  sh " + run + " -- --downgrade\n", "  sh " + run + " --check\n",
             "Makeself version ", "  --noexec ", "  --target dir " }) {
        EXPECT_NE(ended.out.find(line), std::string::npos) << line << "\n" << ended.out;
    }
    EXPECT_EQ(FolderEntries(home), Names {});

    ended = RunInstaller({ "/bin/sh", run }, home, tmp);
    EXPECT_EQ(ended.code, 0) << ended.out;
    EXPECT_NE(ended.out.find(std::string("Uncompressing ") + kLabel + " setup"), std::string::npos)
        << ended.out;
    ExpectInstalled(home);
    for (const char* marker : { "pwned", "pwned2" })
        EXPECT_FALSE(std::filesystem::exists(home + "/" + marker)) << marker;
    EXPECT_EQ(FolderEntries(tmp), Names {});
}
