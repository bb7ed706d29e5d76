// The installer compiler end to end: a script and its files -> a .run file
// that installs under a temporary home and uninstalls again; and each
// compile error with its message.

#include "builder/core/IsccCompiler.h"
#include "common/core/CommandLineArgs.h"
#include "common/core/VekAppRunner.h"
#include "tests/support/lib/TempDir.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::iscc;
using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

const std::string kTools = SD_BUILDER_TOOLS_DIR;

bool HaveMakeself()
{
    return access("/usr/bin/makeself", X_OK) == 0;
}

// Runs a program with its output captured, through the runner core.
class Capture : public VekAppRunner {
public:
    std::string output;

protected:
    void DoProcessLine(const std::string& line) override { output += line + "\n"; }
};

int RunCaptured(const std::vector<std::string>& argv, const std::string& home, std::string& output)
{
    Capture run;
    std::string line = argv[0];
    for (size_t i = 1; i < argv.size(); ++i)
        line += " " + sd::QuoteArgument(argv[i]);
    const char* path = std::getenv("PATH");
    run.SetEnvironmentStrings("HOME=" + home + "\nPATH=" + (path ? path : "/usr/bin:/bin") + "\n");
    run.SetCurrentFolder(home);
    if (!run.Start(line))
        return -1;
    run.RunPollLoop();
    run.Stop(true, -1);
    output = run.output;
    return run.ExitCode();
}

class IsccCompilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveMakeself())
            GTEST_SKIP() << "makeself is not installed (scripts/setup.sh installs it)";
        dir.Write("model/Sundrift", "#!/bin/sh\necho fake display\n");
        chmod((dir / "model/Sundrift").c_str(), 0755);
        dir.Write("script/Credits.txt", "Photos by us\r\n");
        dir.Write("script/ScreenSaverQuotes.txt", "A quote.\r\n");
        dir.Write("pics/a.jpg", "jpeg a");
        dir.Write("pics/b;{x} \"odd\".jpg", "jpeg b");
        std::ifstream in(kTools + "/Model/SDRBuilderTemplate_SS.iss", std::ios::binary);
        std::string tmpl((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(tmpl.empty()) << "the template is not staged in " << kTools;
        dir.Write("script/SDRBuilderTemplate_SS.iss", tmpl);
        WriteInclude({ dir / "pics/a.jpg", dir / "pics/b;{x} \"odd\".jpg" });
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

    int Compile()
    {
        lines.clear();
        Compiler compiler([this](const std::string& l) { lines += l + "\n"; });
        const int code = compiler.Compile(options);
        outputPath = compiler.OutputPath();
        return code;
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
    ASSERT_EQ(RunCaptured({ outputPath }, home, out), 0) << out;
    const std::string app = home + "/.local/share/sundrift-screensavers/Sunny";
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/a.jpg"), "jpeg a");
    EXPECT_EQ(ReadAll(app + "/QavMedia/DefaultImages/b;{x} \"odd\".jpg"), "jpeg b");
    EXPECT_EQ(ReadAll(app + "/QavMedia/Books/ScreenSaverQuotes.txt"), "A quote.\r\n");
    EXPECT_EQ(ReadAll(app + "/QavMedia/Credits.txt"), "Photos by us\r\n");
    EXPECT_EQ(access((app + "/Sundrift").c_str(), X_OK), 0);
    const std::string desktop
        = ReadAll(home + "/.local/share/applications/sundrift-Sunny_Days_Acme.desktop");
    EXPECT_NE(desktop.find("Name=Sunny $(touch pwned) `id` \"Days\"\n"), std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("Exec=\"" + app + "/Sundrift\" /window\n"), std::string::npos)
        << desktop;
    // The texts are printed as they are, never run.
    EXPECT_NE(out.find("Welcome"), std::string::npos) << out;
    EXPECT_NE(out.find("$(touch pwned2)"), std::string::npos) << out;
    EXPECT_NE(out.find("Enjoy"), std::string::npos) << out;
    EXPECT_NE(access((home + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((home + "/pwned2").c_str(), F_OK), 0);

    // A file the user added stays; everything installed goes.
    dir.Write("home/.local/share/sundrift-screensavers/Sunny/QavMedia/DefaultImages/mine.jpg", "x");
    ASSERT_EQ(RunCaptured({ outputPath, "--", "--uninstall" }, home, out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(app + "/Sundrift"));
    EXPECT_FALSE(std::filesystem::exists(app + "/QavMedia/Credits.txt"));
    EXPECT_FALSE(std::filesystem::exists(
        home + "/.local/share/applications/sundrift-Sunny_Days_Acme.desktop"));
    EXPECT_TRUE(std::filesystem::exists(app + "/QavMedia/DefaultImages/mine.jpg"));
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
        { "unwritable output", [&] { dir.Write("out", "a file, not a folder"); },
            "Error: Output folder \"" + (dir / "out") + "\" cannot be written." },
        { "name with a slash", [&] { options.defines["SSNAME"] = "../../x"; },
            "Error: DefaultDirName \"../../x\" must be one folder name." },
        { "undefined", [&] { options.defines.erase("SSVERSION"); },
            "Error on line 15 in " + (dir / "script/SDRBuilderTemplate_SS.iss")
                + ": Undeclared identifier: SSVERSION" },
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
