// The main form's build hook: a build through the form writes its log line,
// runs our installer compiler from the program folder's Tools and leaves the
// installer in the data folder's OutputBuilds; closing the form during a
// build ends the compiler.

#include "builder/core/InstallerBuild.h"
#include "builder/qt/CompilerRunnerQt.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/OptionsFormUnit.h"
#include "common/qt/TVekAppRunner.h"
#include "platform/qt/Shell.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

const std::string kTools = SD_BUILDER_TOOLS_DIR;

class NoShell : public sd::platform::Shell {
public:
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string&) override { return true; }
};

class FormProgress : public BuildProgress {
public:
    TMainForm* form = nullptr;
    std::string view;
    std::string aborted;
    bool ConfirmMissingImages(int) override { return true; }
    void SetTotal(int) override { }
    void StartProgress(const std::string&, const std::string&) override { }
    void AddText(const std::string& text, bool) override { view += text; }
    void SetProgress(int, const std::string&) override { }
    void Abort(const std::string& message) override
    {
        aborted = message;
        form->StopRun();
    }
    void FinishProgress(bool, const std::string&, bool) override { }
    void ReportElapsed(bool, double) override { }
    void Beep() override { }
    void RequestOutputFlush() override { form->BuildHost()->RequestOutputFlush(); }
    void QueueRunnerError() override { form->BuildHost()->QueueRunnerError(); }
};

} // namespace

TEST(MainFormBuild, BuildsThroughTheFormsFoldersAndLogs)
{
    if (access("/usr/bin/makeself", X_OK) != 0)
        GTEST_SKIP() << "makeself is not installed (scripts/setup.sh installs it)";
    sd::test::FakeMachine machine;
    NoShell shell;
    sd::platform::ScopedOverride<sd::platform::Shell> useShell { shell };
    TempDir dir;
    machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
    dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
    dir.MakeDir("prog/Tools/InnoSetup");
    std::filesystem::create_symlink(kTools + "/InnoSetup/ISCC", dir / "prog/Tools/InnoSetup/ISCC");
    dir.MakeDir("prog/Tools/Model");
    std::filesystem::copy_file(kTools + "/Model/SDRBuilderTemplate_SS.iss",
        dir / "prog/Tools/Model/SDRBuilderTemplate_SS.iss");
    dir.Write("prog/Tools/Model/Sundrift", "#!/bin/sh\n");
    chmod((dir / "prog/Tools/Model/Sundrift").c_str(), 0755);

    TMainForm form(dir / "prog/");
    form.SetOptionsForm(new TOptionsForm(&form, &form));
    form.StartUp();
    FormProgress progress;
    progress.form = &form;
    BuildInputs in;
    in.idName = "Sunny";
    in.label = "Sunny";
    in.company = "Acme";
    in.version = "3";
    in.creditsText = "c\r\n";
    in.imagePaths = { dir.Write("pics/a.jpg", "a") };
    ASSERT_TRUE(form.BuildScreenSaver(in, progress)) << progress.view << progress.aborted;
    EXPECT_TRUE(std::filesystem::exists(form.Folders().outputFolder + "/Sunny-3-setup.run"));
    EXPECT_NE(ReadAll(dir / "data/OperationsLog.txt")
                  .find("Shelling '" + dir / "prog/Tools/InnoSetup/ISCC' with args: "),
        std::string::npos);
    EXPECT_NE(progress.view.find("Successful compile ("), std::string::npos) << progress.view;
}

TEST(MainFormBuild, ClosingTheHostEndsARunningCompiler)
{
    auto host = std::make_unique<InstallerBuildHost>();
    TVekAppRunner* runner = host->Runner()->Runner();
    runner->SetComlineArgs(std::string(SD_TEST_CHILD) + " sleep:30000");
    ASSERT_TRUE(runner->Execute({}, true));
    const pid_t child = runner->Thread()->Core()->ChildPid();
    ASSERT_GT(child, 0);
    host.reset();
    // Gone or a zombie nobody waits for: either way no longer running.
    EXPECT_TRUE(kill(child, 0) != 0
        || ReadAll("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos);
}
