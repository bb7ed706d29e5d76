// The main form's build: "Build ScreenSaver Now" checks the project, asks
// about missing pictures, runs the compiler from the program folder's Tools
// with the progress dialog (output, bar, abort) and logs; a build through
// our installer compiler leaves the installer in OutputBuilds; closing the
// form during a build ends the compiler.

#include "builder/core/InstallerBuild.h"
#include "builder/qt/CompilerRunnerQt.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MainFormUnit.h"
#include "builder/qt/OptionsFormUnit.h"
#include "builder/qt/ProgressFormUnit.h"
#include "common/qt/TVekAppRunner.h"
#include "platform/core/QtText.h"
#include "platform/qt/Shell.h"
#include "tests/builder/BuildButtonFixture.h"
#include "tests/builder/InstallerCompilerNeeds.h"
#include "tests/builder/WindowBlockedWatch.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using sd::test::ReadAll;
using sd::test::TempDir;

namespace {

// The tools tree from the source, set at build time; the real-compiler test links and copies from
// it into a temporary program folder.
const std::string kTools = SD_BUILDER_TOOLS_DIR;

// A BuildProgress that keeps the compiler output in view and any abort message in aborted, for
// builds started without the progress dialog. form must be set before the build, as Abort,
// RequestOutputFlush and QueueRunnerError reach through it.
class FormProgress : public BuildProgress {
public:
    TMainForm* form = nullptr;
    std::string view;
    std::string aborted;
    // Answers yes to any missing-pictures question, so the build goes on.
    bool ConfirmMissingImages(int) override { return true; }
    void SetTotal(int) override { }
    void StartProgress(const std::string&, const std::string&) override { }
    void AddText(const std::string& text, bool) override { view += text; }
    void SetProgress(int, const std::string&) override { }
    // Keeps the message so a failing assertion can print it, and stops the form's run.
    void Abort(const std::string& message) override
    {
        aborted = message;
        form->StopRun();
    }
    void FinishProgress(bool, const std::string&, bool) override { }
    void MarkBuildStart() override { }
    void ReportElapsed(bool) override { }
    void Beep() override { }
    // Both requests are passed to the form's build host rather than handled here.
    void RequestOutputFlush() override { form->BuildHost()->RequestOutputFlush(); }
    void QueueRunnerError() override { form->BuildHost()->QueueRunnerError(); }
};

} // namespace

TEST_F(BuildButtonTest, OutputReachesTheDialogInOrderAndTheExitCodeDecides)
{
    // Three compiler bodies: 400 numbered lines ending with exit 0, an error line with exit 2, and
    // a shell that kills itself with SIGTERM; only the first counts as a success, so a death by
    // signal fails like a non-zero exit.
    const struct {
        const char* body;
        bool ok;
    } cases[] = {
        { "i=0; while [ $i -lt 400 ]; do echo \"<line $i>\"; i=$((i+1)); done", true },
        { "echo 'Error on line 3'; exit 2", false },
        { "kill -TERM $$", false },
    };
    for (const auto& c : cases) {
        Compiler(c.body);
        form->ButtonDoAll->click();
        EXPECT_TRUE(Ran()) << c.body;
        // Removing the run marker lets the next case's Ran report only its own run.
        std::filesystem::remove(dir / "ran");
        const std::string view = View();
        // The congratulations text appears in the dialog only on success.
        EXPECT_EQ(view.find("Congratulations.  Click the button") != std::string::npos, c.ok)
            << view;
        EXPECT_EQ(form->RunOk(), c.ok) << c.body;
        // Ok is offered whether the run succeeded or not.
        EXPECT_FALSE(progress->ButtonOk->isHidden()) << c.body;
        if (c.ok) {
            std::string lines;
            for (int i = 0; i < 400; ++i)
                lines += "<line " + std::to_string(i) + ">\n";
            // All 400 lines must appear as one unbroken block, so none is lost, doubled or
            // reordered.
            EXPECT_NE(view.find(lines), std::string::npos) << view;
            // A successful run leaves the bar full.
            EXPECT_DOUBLE_EQ(progress->BarPosition(), 100);
        }
        EXPECT_NE(form->StatusText().find(c.ok ? "Finished: Done." : "Aborted: Done."),
            std::string::npos);
        // The main window waits behind the dialog until it is closed.
        EXPECT_FALSE(form->isEnabled());
        progress->ButtonOkClick();
        EXPECT_TRUE(form->isEnabled());
    }
    // The data folder's OperationsLog.txt records the shelled command.
    EXPECT_NE(ReadAll(dir / "data/OperationsLog.txt").find("Shelling '"), std::string::npos);
}

TEST_F(BuildButtonTest, TheProjectIsCheckedAndMissingPicturesAskedFirst)
{
    Compiler("exit 0");
    // A field with a line break (as a project file may hold) is refused.
    form->acEdit_SS_FinishMessage->setText(QStringLiteral("one\ntwo"));
    // BuildScreenSaver returns false and the reason goes into the status text.
    EXPECT_FALSE(form->BuildScreenSaver());
    EXPECT_NE(sd::FromQ(form->HTMLStaticText_ScreensaverStatus->text())
                  .find("Extra Post-Installation Message (optional) cannot hold control "
                        "characters (a line break, a TAB)."),
        std::string::npos);
    form->acEdit_SS_FinishMessage->clear();
    // A name the installer cannot make a folder of stops the build before
    // anything is written, naming the field as the form shows it.
    const QString idName = form->acEdit_SS_NameShort->text();
    // The original ID name is put back afterwards, so only this field is wrong here.
    form->acEdit_SS_NameShort->setText(QStringLiteral("Sun/ny"));
    EXPECT_FALSE(form->BuildScreenSaver());
    EXPECT_NE(sd::FromQ(form->HTMLStaticText_ScreensaverStatus->text())
                  .find("ID Name (short but unique) cannot hold \"/\""),
        std::string::npos);
    EXPECT_FALSE(Ran());
    form->acEdit_SS_NameShort->setText(idName);
    // An empty company name also stops the build before the compiler runs.
    form->acEdit_SS_NameCompany->clear();
    EXPECT_FALSE(form->BuildScreenSaver());
    EXPECT_FALSE(Ran());
    form->acEdit_SS_NameCompany->setText(QStringLiteral("Acme"));

    // A picture that does not exist makes the build ask before running; No cancels it.
    form->AddImageFile(dir / "pics/gone.jpg");
    machine.messages.shown.clear();
    // The fake machine answers the next message box with No.
    machine.messages.answers = { sd::platform::MsgResult::No };
    EXPECT_FALSE(form->BuildScreenSaver());
    EXPECT_FALSE(Ran());
    ASSERT_EQ(machine.messages.shown.size(), 1u);
    const sd::platform::MessageRequest& asked = machine.messages.shown[0];
    EXPECT_EQ(asked.caption, "Confirmation");
    EXPECT_EQ(asked.text,
        "There are 1 image files specified for this Screen Saver that could not be "
        "found.\r\n\r\nContinue anyway?");
    EXPECT_EQ(asked.defaultButton, sd::platform::MsgResult::No);

    // With Yes the build goes on despite the missing picture.
    machine.messages.answers = { sd::platform::MsgResult::Yes };
    EXPECT_TRUE(form->BuildScreenSaver());
    EXPECT_TRUE(Ran());
    const std::string script = form->Folders().scriptFolder;
    // The quotes are written to the script folder one per line with CR LF endings.
    EXPECT_EQ(ReadAll(script + "/ScreenSaverQuotes.txt"), "Q1\r\nQ2\r\n");
    // The run marker must start with the template script path followed by /dScreenSaver, each on
    // its own line.
    EXPECT_EQ(ReadAll(dir / "ran").find(script + "/SDRBuilderTemplate_SS.iss\n/dScreenSaver\n"), 0u)
        << ReadAll(dir / "ran");
}

TEST_F(BuildButtonTest, AbortInTheDialogEndsTheCompiler)
{
    Compiler("echo started; sleep 300; echo finished");
    // The timer fires once the event loop turns inside BuildScreenSaver's run; it waits for the
    // compiler's first line and then clicks Abort.
    QTimer::singleShot(0, progress.get(), [this] {
        // Once the compiler runs, the dialog's Abort button.
        sd::test::WaitFor([this] { return View().find("started") != std::string::npos; });
        progress->ButtonAbortClick();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(form->BuildScreenSaver());
    // The compiler would sleep 300 seconds; returning well inside 60 shows the abort ended it
    // rather than waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_NE(View().find("Aborting.."), std::string::npos) << View();
    // The echo after the sleep never ran.
    EXPECT_EQ(View().find("finished"), std::string::npos);
    EXPECT_FALSE(form->BuildHost()->Runner()->IsRunning());
}

TEST_F(BuildButtonTest, ClosingDuringABuildAsksAndClosesOnlyAfterTheRun)
{
    Compiler("echo started; sleep 30; echo finished");
    const struct {
        sd::platform::MsgResult answer; // to "Abort the build and close?"
        bool closes;
    } cases[] = {
        { sd::platform::MsgResult::No, false },
        { sd::platform::MsgResult::Yes, true },
    };
    // No to the question must keep the build going until the Abort button ends it; Yes must set
    // the abort flag and close the window only after the run returns.
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "ran");
        form->SetModified(false); // no save question at the close
        machine.messages.shown.clear();
        machine.messages.answers = { c.answer };
        bool visibleAfterClose = false;
        bool runningAfterClose = false;
        bool abortedAfterClose = false;
        // The window system's close reaches the window only while no modal
        // window blocks it (BuilderCloseXcbTest sends the real one).
        BlockedWatch blocked(form->windowHandle());
        // Runs while the build waits: once the compiler has started, closes the window and records
        // what the close did at once.
        QTimer::singleShot(0, progress.get(), [&] {
            sd::test::WaitFor([this] { return View().find("started") != std::string::npos; });
            // The main window was never blocked by a modal window, so the window system's close
            // could reach it.
            EXPECT_EQ(blocked.count, 0);
            form->close();
            visibleAfterClose = form->isVisible();
            runningAfterClose = form->BuildRunning();
            abortedAfterClose = form->AbortFlag();
            if (!c.closes)
                progress->ButtonAbortClick();
        });
        // Either way the build ends as aborted, so BuildScreenSaver returns false.
        EXPECT_FALSE(form->BuildScreenSaver());
        ASSERT_EQ(machine.messages.shown.size(), 1u);
        EXPECT_EQ(machine.messages.shown[0].text,
            "A screensaver is being built.\r\n\r\nAbort the build and close?");
        EXPECT_EQ(machine.messages.shown[0].defaultButton, sd::platform::MsgResult::No);
        EXPECT_TRUE(visibleAfterClose);
        EXPECT_TRUE(runningAfterClose) << "the close waits for the run";
        EXPECT_EQ(abortedAfterClose, c.closes) << "No keeps building";
        EXPECT_EQ(View().find("finished"), std::string::npos);
        EXPECT_FALSE(form->BuildHost()->Runner()->IsRunning());
        // The run has returned: an agreed close happens now, from the
        // event loop.
        EXPECT_TRUE(form->isVisible());
        // The agreed close is carried out later from the event loop, and the dialog goes with the
        // window.
        if (c.closes) {
            EXPECT_TRUE(sd::test::WaitFor([this] { return !form->isVisible(); }));
            EXPECT_FALSE(progress->isVisible());
        } else {
            // Turning the event loop once shows that no close was queued after a No.
            QCoreApplication::processEvents();
            EXPECT_TRUE(form->isVisible());
            progress->ButtonOkClick();
        }
    }
}

TEST(MainFormBuild, BuildsThroughTheFormsFoldersAndLogs)
{
    // Needs a working installer compiler; the reason it cannot run becomes the skip message.
    if (const std::string why = sd::test::InstallerCompilerUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    sd::test::FakeMachine machine;
    NoShell shell;
    // The platform Shell is replaced by NoShell for the scope of this test.
    sd::platform::ScopedOverride<sd::platform::Shell> useShell { shell };
    TempDir dir;
    machine.folders.folders[sd::platform::csidl::kPersonal] = dir.MakeDir("docs");
    // ConfigDir.ini points the data folder, which holds OperationsLog.txt, into the temporary
    // tree.
    dir.Write("prog/ConfigDir.ini", "CONFIGDIR=" + dir / "data" + "\r\n");
    dir.MakeDir("prog/Tools/InnoSetup");
    // The real compiler is linked and the template copied into the program folder's Tools, in the
    // layout the form reads.
    std::filesystem::create_symlink(kTools + "/InnoSetup/ISCC", dir / "prog/Tools/InnoSetup/ISCC");
    dir.MakeDir("prog/Tools/Model");
    std::filesystem::copy_file(kTools + "/Model/SDRBuilderTemplate_SS.iss",
        dir / "prog/Tools/Model/SDRBuilderTemplate_SS.iss");
    // A minimal shell script and page are placed beside the template; the chmod below makes the
    // script executable.
    dir.Write("prog/Tools/Model/Sundrift", "#!/bin/sh\n");
    dir.Write("prog/Tools/Model/Sundrift.html", "<html></html>\n");
    chmod((dir / "prog/Tools/Model/Sundrift").c_str(), 0755);

    // The trailing slash marks the program folder; the options form is attached before StartUp.
    TMainForm form(dir / "prog/");
    form.SetOptionsForm(new TOptionsForm(&form, &form));
    form.StartUp();
    FormProgress progress;
    progress.form = &form;
    // Inputs are given directly rather than through the form's fields; the one picture exists on
    // disk.
    BuildInputs in;
    in.idName = "Sunny";
    in.label = "Sunny";
    in.company = "Acme";
    in.version = "3";
    in.creditsText = "c\r\n";
    in.imagePaths = { dir.Write("pics/a.jpg", "a") };
    ASSERT_TRUE(form.BuildScreenSaver(in, progress)) << progress.view << progress.aborted;
    // The installer is named from ID name and version: Sunny and 3 give Sunny-3-setup.run in the
    // output folder.
    EXPECT_TRUE(std::filesystem::exists(form.Folders().outputFolder + "/Sunny-3-setup.run"));
    // The log names the compiler by its path inside the program folder's Tools, so the linked one
    // was run.
    EXPECT_NE(ReadAll(dir / "data/OperationsLog.txt")
                  .find("Shelling '" + dir / "prog/Tools/InnoSetup/ISCC' with args: "),
        std::string::npos);
    EXPECT_NE(progress.view.find("Successful compile ("), std::string::npos) << progress.view;
}

TEST(MainFormBuild, ClosingTheHostEndsARunningCompiler)
{
    auto host = std::make_unique<InstallerBuildHost>();
    // The host's runner starts a test child that sleeps; its pid is kept so it can be checked
    // after the host is gone.
    TVekAppRunner* runner = host->Runner()->Runner();
    runner->SetComlineArgs(std::string(SD_TEST_CHILD) + " sleep:30000");
    ASSERT_TRUE(runner->Execute({}, true));
    const pid_t child = runner->Thread()->Core()->ChildPid();
    ASSERT_GT(child, 0);
    // Destroying the host must end the child it started.
    host.reset();
    // Gone or a zombie nobody waits for: either way no longer running.
    EXPECT_TRUE(kill(child, 0) != 0
        || ReadAll("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos);
}
