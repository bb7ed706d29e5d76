/*
 * Tests the production Shell and OpenDocumentOrTell: programs started from an argument list,
 * targets refused before they reach the desktop, and what the user is told when nothing opens a
 * target. ScriptedShell, put in place through ScopedOverride, decides at once whether an open
 * succeeds. FakeOpener scripts replace the desktop opener, so a failure that comes later, after
 * the asking dialog is gone, must still reach the recorded message boxes. OpenersWatchedCount
 * reaching zero marks the end of watching; pending events are then processed before messages are
 * checked.
 */
#include "platform/qt/Shell.h"

#include "platform/core/ChildProcess.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <QCoreApplication>
#include <QDialog>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using sd::platform::Shell;
using sd::test::FakeOpener;
using sd::test::ReadAll;
using sd::test::WaitFor;

namespace {

// DefaultService rather than Get, so an override put in place elsewhere does not change what these
// tests reach.
Shell& RealShell()
{
    return sd::platform::DefaultService<Shell>();
}

TEST(Shell, StartedProgramsRunFromTheirArgumentListAndAreCollected)
{
    sd::test::TempDir dir;
    // The ';' stays part of one file name only if the argument list reaches the child directly
    // rather than through a shell.
    const std::string marker = dir / "marker; rm -rf x";
    const pid_t pid = RealShell().StartProgram({ sd::test::kTestChild, "touch:" + marker }, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
    // Alive still counts a zombie, so this turns false only once the child has been reaped.
    EXPECT_TRUE(WaitFor([&] { return !sd::test::Alive(pid); })) << "the ended child stays a zombie";

    // Collected once it ends, without events and without another start.
    const pid_t quick = RealShell().StartProgram({ sd::test::kTestChild }, false);
    ASSERT_GT(quick, 0);
    // Polls by hand instead of WaitFor, so no Qt events run; reaping must not depend on the event
    // loop.
    const auto until = std::chrono::steady_clock::now() + sd::test::kPatience;
    while (sd::test::Alive(quick) && std::chrono::steady_clock::now() < until)
        usleep(5000);
    EXPECT_FALSE(sd::test::Alive(quick)) << "the ended child stays a zombie";
}

TEST(Shell, RefusesWhatCannotBeStarted)
{
    // An empty list, an empty name, a missing absolute path, a name not on the search path, and an
    // argument with an embedded NUL, which cannot pass through exec, each give -1.
    EXPECT_EQ(RealShell().StartProgram({}, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "/no/such/program" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ "sd-no-such-program-anywhere" }, true), -1);
    EXPECT_EQ(RealShell().StartProgram({ sd::test::kTestChild, std::string("a\0b", 3) }, true), -1);
}

TEST(Shell, OpensOnlyAbsolutePathsAndWebAddresses)
{
    // Refused before anything reaches the desktop.
    for (const char* target :
        { "", "relative/file.txt", "ftp://example.com/x", "file:///etc/passwd",
            "javascript:alert(1)", "mailto:someone@example.com", "http://[bad" }) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(RealShell().OpenDocument(target));
    }
    // IsWebAddress accepts the scheme in any case, but needs both slashes and no leading space.
    struct Case {
        const char* text;
        bool web;
    };
    for (const Case& c : { Case { "http://a", true }, Case { "HTTPS://a", true },
             Case { "https:/a", false }, Case { "ftp://a", false }, Case { " http://a", false } })
        EXPECT_EQ(sd::platform::IsWebAddress(c.text), c.web) << c.text;
}

// Records every target it is asked to open and answers with opens; StartProgram always returns -1.
class ScriptedShell : public Shell {
public:
    bool opens = false;
    std::vector<std::string> opened;
    pid_t StartProgram(const std::vector<std::string>&, bool) override { return -1; }
    bool OpenDocument(const std::string& target, sd::platform::OpenFailed) override
    {
        opened.push_back(target);
        return opens;
    }
};

TEST(Shell, WhereNothingOpensATargetAMessageNamesIt)
{
    sd::test::TempDir dir;
    const std::string folder = dir.MakeDir("Output Builds");
    const std::string file = dir.Write("Help.html", "<p>help</p>");
    struct Case {
        std::string target;
        const char* what;
    };
    for (const Case& c : { Case { folder, "the folder" }, Case { file, "the file" },
             Case { "https://example.com/a?b=c", "the web address" } }) {
        for (const bool opens : { true, false }) {
            SCOPED_TRACE(c.target + (opens ? ", opened" : ", not opened"));
            ScriptedShell shell;
            shell.opens = opens;
            sd::platform::ScopedOverride<Shell> useShell(shell);
            sd::test::RecordingMessageBoxes messages;
            sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);
            // The result follows the shell's, and the shell gets the target exactly once,
            // unchanged.
            EXPECT_EQ(sd::platform::OpenDocumentOrTell(c.target, "Title"), opens);
            EXPECT_EQ(shell.opened, std::vector<std::string> { c.target });
            if (opens) {
                EXPECT_TRUE(messages.shown.empty());
                continue;
            }
            ASSERT_EQ(messages.shown.size(), 1u);
            const sd::platform::MessageRequest& shown = messages.shown[0];
            // The target must stand on a line of its own, and the text must name what kind of
            // target it is.
            EXPECT_NE(shown.text.find("\n" + c.target + "\n"), std::string::npos) << shown.text;
            EXPECT_NE(shown.text.find(c.what), std::string::npos) << shown.text;
            EXPECT_EQ(shown.caption, "Title");
        }
    }
}

// What the user is told about a target that was not opened.
void ExpectTold(const sd::platform::MessageRequest& shown, const std::string& target,
    const char* what, const std::string& caption)
{
    EXPECT_NE(shown.text.find("\n" + target + "\n"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find(what), std::string::npos) << shown.text;
    EXPECT_EQ(shown.caption, caption);
    // The message goes to the focused window with no owner window, since the dialog that asked may
    // already be destroyed.
    EXPECT_EQ(shown.parent, sd::platform::MsgParent::FocusWindow);
    EXPECT_EQ(shown.ownerWindow, nullptr);
}

// The address the opener was given, as a file address for a path.
std::string AddressOf(const std::string& target)
{
    const QUrl url = sd::platform::IsWebAddress(target)
        ? QUrl(QString::fromStdString(target), QUrl::StrictMode)
        : QUrl::fromLocalFile(QString::fromStdString(target));
    return url.toEncoded().toStdString();
}

TEST(Shell, AnOpenerThatFailsIsToldOfAfterwards)
{
    sd::test::TempDir dir;
    const std::string folder = dir.MakeDir("Output Builds");
    const std::string file = dir.Write("Help file.html", "<p>help</p>");
    const std::string address = "https://example.com/a?b=c&d=%C3%A9";
    struct Case {
        const char* name;
        std::string target;
        const char* what; // nullptr: not told
        std::string ending; // how the opener ends
        // When set, the case runs while a ScopedPidfdFallback is alive.
        bool pidfdFallback = false;
    };
    const std::string fails = sd::test::kOpenerThatFails;
    // As xdg-open fails on a loaded machine: after the first seconds.
    const std::string failsLate = "sleep 6\n" + fails;
    for (const Case& c : {
             Case { "file, exit 3", file, "the file", fails },
             Case { "file, exit 3 after 6 s", file, "the file", failsLate },
             Case { "file, exit 3 after 6 s, no pidfd", file, "the file", failsLate, true },
             Case { "folder, exit 3", folder, "the folder", fails },
             Case { "address, exit 3", address, "the web address", fails },
             Case { "file, killed", file, "the file", "kill -KILL $$\n" },
             Case { "file, exit 3, no pidfd", file, "the file", fails, true },
             Case { "file, opened", file, nullptr, "exit 0\n" },
         }) {
        SCOPED_TRACE(c.name);
        std::optional<sd::platform::ScopedPidfdFallback> noPidfd;
        if (c.pidfdFallback)
            noPidfd.emplace();
        sd::test::TempDir record;
        // The script writes its first argument, the address it was handed, into record, then ends
        // as the case says.
        FakeOpener opener("printf '%s' \"$1\" >'" + record / "address" + "'\n" + c.ending);
        sd::test::RecordingMessageBoxes messages;
        sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);

        // Asked for from a dialog that is gone before the opener ends.
        auto dialog = std::make_unique<QDialog>();
        dialog->show();
        // True at once because an opener was started; its failure is only known later, so no
        // message may appear yet.
        EXPECT_TRUE(sd::platform::OpenDocumentOrTell(c.target, "Title"));
        dialog.reset();
        EXPECT_TRUE(messages.shown.empty()) << "told before the opener ended";

        // Watching ends once the opener has been collected; processEvents then delivers any queued
        // message before the checks.
        ASSERT_TRUE(WaitFor([] { return sd::platform::OpenersWatchedCount() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(ReadAll(record / "address"), AddressOf(c.target));
        if (!c.what) {
            EXPECT_TRUE(messages.shown.empty());
            continue;
        }
        ASSERT_EQ(messages.shown.size(), 1u);
        ExpectTold(messages.shown[0], c.target, c.what, "Title");
    }
}

TEST(Shell, AnOpenerStillRunningIsLeftAloneAndCollected)
{
    // The watch ends while the opener runs on.
    const sd::platform::ScopedOpenerVerdictTime shortWatch(1s);
    sd::test::TempDir dir;
    const std::string target = dir.Write("Help.html", "<p>help</p>");
    const std::string fifo = dir / "go";
    // Opening the fifo for reading blocks until a writer appears, which keeps the script running
    // until the test writes to it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs, as a browser in the foreground does, until the test lets it end;
    // then fails, too late to say anything about the open.
    FakeOpener opener("echo $$ >'" + dir / "pid.part" + "' && mv '" + dir / "pid.part" + "' '"
        + dir / "pid" + "'\nread line <'" + fifo + "'\nexit 3\n");
    sd::test::RecordingMessageBoxes messages;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);

    auto dialog = std::make_unique<QDialog>();
    dialog->show();
    EXPECT_TRUE(sd::platform::OpenDocumentOrTell(target));
    dialog.reset();
    // The pid is written to pid.part and then renamed, so once pid exists its contents are
    // complete.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "pid"); }));
    const pid_t pid = std::stoi(ReadAll(dir / "pid"));
    // Whatever the outcome, the opener does not outlive the test.
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
        if (sd::test::Alive(pid))
            ::kill(pid, SIGKILL);
    });

    ASSERT_TRUE(WaitFor([] { return sd::platform::OpenersWatchedCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(sd::test::Alive(pid)) << "the opener was ended";
    // A state other than 'Z' shows the opener is still running, not an exited process waiting to
    // be reaped.
    EXPECT_NE(sd::test::StateOf(pid), 'Z');

    // Its end is collected, and told of to nobody.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK, open fails at once instead of hanging if no reader holds the fifo.
    ASSERT_GE(writer, 0) << "the opener does not wait on its fifo";
    ASSERT_EQ(::write(writer, "\n", 1), 1);
    ::close(writer);
    // The opener now exits with 3 after watching has ended; it must still be reaped, yet nothing
    // is told.
    EXPECT_TRUE(WaitFor([&] { return !sd::test::Alive(pid); }))
        << "the ended opener stays a zombie";
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.shown.empty());
}

TEST(Shell, WithoutAnOpenerTheUserIsToldAtOnce)
{
    sd::test::TempDir dir;
    const std::string target = dir.Write("Help.html", "<p>help</p>");
    // With no opener at all, the failure is known at once and nothing is left to watch.
    FakeOpener none(std::nullopt);
    sd::test::RecordingMessageBoxes messages;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useMessages(messages);
    EXPECT_FALSE(sd::platform::OpenDocumentOrTell(target, "Title"));
    ASSERT_EQ(messages.shown.size(), 1u);
    ExpectTold(messages.shown[0], target, "the file", "Title");
    EXPECT_EQ(sd::platform::OpenersWatchedCount(), 0u);
}

} // namespace
