/*
 * Tests a runner that starts a child process, cuts its stdout and stderr into lines and reports
 * them, its start, its end, its polling ticks and its errors through virtual callbacks. The pure
 * helpers are called directly: the line splitter, the value tables, spawn-command building,
 * environment parsing and the error text. Each other test drives the test child with command
 * strings built by ChildLine, first through Start, then PollOutput or RunPollLoop, then Stop. In
 * these tests Stop is the step that delivers an unfinished last line and the exit callback.
 * RecordingRunner records each callback under one mutex, so a test thread and a poller thread can
 * both read what arrived.
 */
#include "common/core/VekAppRunner.h"
#include "common/core/CommandLineArgs.h"
#include "platform/core/ChildProcess.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

using sd::test::Alive;
using sd::test::ChildLine;

// Records every callback with the thread it came on.
class RecordingRunner : public VekAppRunner {
public:
    // Guards every field below, because in the two-thread test lines arrive on a poller thread
    // while the test thread reads them. It is mutable so that the const TakeLines can lock it.
    mutable std::mutex mutex;
    Lines lines;
    Lines currentDuringLine; // CurrentLine() as seen inside each line callback
    // The thread of each delivered line, kept in the same order as lines.
    std::vector<std::thread::id> lineThreads;
    int begins = 0;
    int exits = 0;
    int errors = 0;
    int ticks = 0;
    // The thread that delivered the exit callback, set on each exit.
    std::thread::id exitThread;
    // Runs after the begin count is recorded. A test uses it to call Stop from inside Start.
    std::function<void()> onBegins;

    // Returns a copy, so the caller can compare or count lines without holding the lock while the
    // poller keeps adding.
    Lines TakeLines() const
    {
        std::lock_guard lock(mutex);
        return lines;
    }

protected:
    void DoProcessLine(const std::string& line) override
    {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        // Tests later compare this with lines, to check that CurrentLine() names the very line
        // being delivered.
        currentDuringLine.push_back(CurrentLine());
        lineThreads.push_back(std::this_thread::get_id());
    }
    void DoProcessBegins() override
    {
        {
            std::lock_guard lock(mutex);
            ++begins;
        }
        // The lock is released before this call. The callback may call Stop, which can deliver
        // lines and the exit, and those callbacks lock the same non-recursive mutex.
        if (onBegins)
            onBegins();
    }
    void DoProcessExits() override
    {
        std::lock_guard lock(mutex);
        ++exits;
        exitThread = std::this_thread::get_id();
    }
    void DoTick() override
    {
        std::lock_guard lock(mutex);
        ++ticks;
    }
    void DoError() override
    {
        std::lock_guard lock(mutex);
        ++errors;
    }
};

class RunnerTest : public ::testing::Test {
protected:
    // A short sleep time between polls keeps the looping tests quick.
    RunnerTest() { runner.SetSleepTime(5); }

    // Starts the child, polls it on this thread until it ends, then stops.
    Lines RunToEnd(std::initializer_list<std::string> commands)
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void. The error text is printed when the start fails.
        EXPECT_TRUE(runner.Start(ChildLine(commands))) << runner.ErrorText();
        runner.RunPollLoop();
        // The poll loop ends when the child ends. This stop then hands over the unfinished last
        // line and raises the exit callback.
        runner.Stop(true, -1);
        return runner.TakeLines();
    }

    // Polls until the runner has delivered lineCount lines in all (a minute at most).
    void PollUntilLines(size_t lineCount)
    {
        // The deadline only bounds a hung child. On a normal run the loop ends as soon as the
        // count is reached.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (runner.TakeLines().size() < lineCount && std::chrono::steady_clock::now() < deadline)
            runner.PollOutput();
        // A shortfall fails here. Since this is a void helper, the ASSERT returns only from the
        // helper and not from the calling test.
        ASSERT_GE(runner.TakeLines().size(), lineCount);
    }

    RecordingRunner runner;
};

} // namespace

// ---- line cutting ---------------------------------------------------------------

TEST(OutputLineSplitter, CutsLinesAsTheRunnerReportsThem)
{
    // 2000 is the longest line the splitter holds. A longer run of bytes is cut at that length, as
    // the cases below show.
    const std::string full(2000, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        Lines lines; // delivered while feeding
        std::string flush; // delivered by the flush ("" = nothing)
    };
    // Traces: "a\r\rb" gives "a", then an empty line for the second CR, and "b" is still
    // unfinished until Flush. For full + "yz\n", the 2000 x's fill the line, so the 'y' that finds
    // it full first delivers the x's and then starts "yz", which the LF ends. A CR then an LF,
    // even across two blocks, counts as one end. Two LFs in a row give no empty line, but two CRs
    // do.
    const Case cases[] = {
        { "CR LF", { "a\r\nb\r\n" }, { "a", "b" }, "" },
        { "LF LF swallowed", { "a\n\nb\n" }, { "a", "b" }, "" },
        { "CR CR gives an empty line", { "a\r\rb" }, { "a", "" }, "b" },
        { "lone CR", { "a\rb\r" }, { "a", "b" }, "" },
        { "CR and LF in two blocks", { "a\r", "\nb\n" }, { "a", "b" }, "" },
        { "leading LF is an empty line", { "\nz\n" }, { "", "z" }, "" },
        { "unfinished last line", { "a\nrest" }, { "a" }, "rest" },
        { "NUL is content", { std::string("a\0b\n\0", 5) }, { std::string("a\0b", 3) },
            std::string("\0", 1) },
        { "full line then its end", { full + "\r\n" }, { full }, "" },
        { "byte that finds the line full starts the next", { full + "yz\n" }, { full, "yz" }, "" },
        { "two full lines", { full + full + "q" }, { full, full }, "q" },
        { "full line across blocks", { full.substr(0, 1500), full.substr(1500) + "k", "\n" },
            { full, "k" }, "" },
    };
    // Each case uses a fresh splitter, so no partial line carries over from the case before.
    for (const Case& c : cases) {
        sd::OutputLineSplitter splitter;
        Lines got;
        auto deliver = [&](const std::string& line) {
            got.push_back(line);
            // Inside the delivery callback, Current() must already equal the line being delivered.
            EXPECT_EQ(splitter.Current(), line) << c.name;
        };
        for (const std::string& b : c.blocks)
            splitter.Feed(b.data(), b.size(), deliver);
        EXPECT_EQ(got, c.lines) << c.name;
        got.clear();
        splitter.Flush(deliver);
        // An empty flush field means Flush must deliver nothing at all, not an empty line.
        EXPECT_EQ(got, c.flush.empty() ? Lines {} : Lines { c.flush }) << c.name;
        // After Flush the splitter holds no partial line.
        EXPECT_EQ(splitter.Current(), "") << c.name;
    }
}

TEST(OutputLineSplitter, CancelledFeederDeliversNothingMore)
{
    sd::OutputLineSplitter splitter;
    std::atomic<bool> cancel { false };
    Lines got;
    const std::string block = "one\ntwo\nthree\n";
    // The callback sets the cancel flag while the first line is being delivered. Feed must check
    // the flag before each further line, so "two" and "three" never arrive.
    splitter.Feed(
        block.data(), block.size(),
        [&](const std::string& line) {
            got.push_back(line);
            cancel = true; // a stop from another thread begins during this line
        },
        &cancel);
    EXPECT_EQ(got, Lines { "one" });
}

// ---- pure helpers -------------------------------------------------------------

TEST(VekAppRunnerHelpers, TablesGivePositionsAndZeroForUnknownValues)
{
    // Window-state values map to positions. Values not in the table, such as 5 and 31416, give the
    // same position as 1.
    EXPECT_EQ(VekAppRunner::WindowStatePosition(1), ShowWindow_Normal);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(7), ShowWindow_Minimized);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(3), ShowWindow_Maximized);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(0), ShowWindow_Hidden);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(9872), ShowWindow_Paneled);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(5), ShowWindow_Normal);
    EXPECT_EQ(VekAppRunner::WindowStatePosition(31416), ShowWindow_Normal);
    // Priority values map the same way. 0x4000 gives the normal position.
    EXPECT_EQ(VekAppRunner::PriorityPosition(0x40), ProcessPriority_Idle);
    EXPECT_EQ(VekAppRunner::PriorityPosition(0x80), ProcessPriority_High);
    EXPECT_EQ(VekAppRunner::PriorityPosition(0x100), ProcessPriority_Realtime);
    EXPECT_EQ(VekAppRunner::PriorityPosition(0x4000), ProcessPriority_Normal);
}

TEST(VekAppRunnerHelpers, NeedsTempBatchLooksAtTheExtension)
{
    struct Case {
        const char* name;
        bool needs;
    };
    // Extensions are compared without regard to case ("tool.EXE", "x.Com"). A name with no dot, or
    // whose only dot leads the name (".hidden"), has no extension. "python3.11" has the extension
    // ".11", so it needs one.
    const Case cases[] = { { "notes.txt", true }, { "tool.EXE", false }, { "run.bat", false },
        { "x.Com", false }, { "prog", false }, { ".hidden", false }, { "", false },
        { "a.b.sh", true }, { "/usr/bin/python3.11", true },
        // Only the file name has an extension, never a folder on the way.
        { "/home/u/my.tools/ISCC", false }, { "/srv/v1.2/bin/.profile", false },
        { "/srv/v1.2/notes.txt", true } };
    for (const Case& c : cases)
        EXPECT_EQ(VekAppRunner::NeedsTempBatch(c.name), c.needs) << c.name;
}

TEST(VekAppRunnerHelpers, EnvironmentBlockEndsAtAnEmptyEntry)
{
    struct Case {
        const char* text;
        Lines entries;
    };
    // Entries end at CR, LF or CR LF. A second line end straight after one, as in "\r\n\r\n" or
    // "\r\r", makes an empty entry, and that ends the block. So does a leading "\r\n", which
    // leaves no entries.
    const Case cases[] = {
        { "A=1\r\nB=2", { "A=1", "B=2" } },
        { "A=1\nB=2\n", { "A=1", "B=2" } },
        { "A=1\rB=2", { "A=1", "B=2" } },
        { "A=1\n\nB=2", { "A=1", "B=2" } }, // CR or LF with one LF behind it is one end
        { "A=1\r\n\r\nB=2", { "A=1" } },
        { "A=1\r\rB=2", { "A=1" } },
        { "\r\nA=1", {} },
        { "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(VekAppRunner::BuildEnvironmentBlock(c.text), c.entries) << c.text;
}

TEST(VekAppRunnerHelpers, SpawnCommandFromNameAndArguments)
{
    struct Case {
        const char* app;
        const char* args;
        const char* program;
        Lines argv;
    };
    // With an empty app name, the program is the first token of the arguments, and blanks around
    // it are skipped. With an app name, that name is the program and argv[0] as it stands, quotes
    // removed, and the arguments follow it split by quoting.
    const Case cases[] = {
        { "", "prog a \"b c\"", "prog", { "prog", "a", "b c" } },
        { "/opt/my tool/run", "", "/opt/my tool/run", { "/opt/my tool/run" } },
        { "/opt/my tool/run", "x \"y z\"", "/opt/my tool/run", { "/opt/my tool/run", "x", "y z" } },
        { "\"/opt/q d/run\"", "x", "/opt/q d/run", { "/opt/q d/run", "x" } },
        { "", "  \"/a b/c\"  -v ", "/a b/c", { "/a b/c", "-v" } },
    };
    for (const Case& c : cases) {
        const auto cmd = VekAppRunner::BuildSpawnCommand(c.app, c.args);
        EXPECT_EQ(cmd.error, 0) << c.app << "|" << c.args;
        EXPECT_EQ(cmd.program, c.program);
        EXPECT_EQ(cmd.argv, c.argv);
    }
    // The app name is quoted only when it holds a blank. Empty arguments give an empty command
    // line rather than the bare name.
    EXPECT_EQ(VekAppRunner::ComposeCommandLine("/a b/c", "x"), "\"/a b/c\" x");
    EXPECT_EQ(VekAppRunner::ComposeCommandLine("/ab/c", "x"), "/ab/c x");
    EXPECT_EQ(VekAppRunner::ComposeCommandLine("/ab/c", ""), "");

    const auto tabs = VekAppRunner::BuildSpawnCommand("\t\t", "\t\t"); // found by fuzzing
    EXPECT_EQ(tabs.program, "\t\t");
    EXPECT_EQ(tabs.argv, Lines { "\t\t" });

    // Empty or all-blank arguments give EINVAL. A quoted empty program name gives ENOENT.
    // Arguments reach E2BIG at 2000 characters and pass at 1999.
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", "").error, EINVAL);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", "   ").error, EINVAL);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", "\"\" x").error, ENOENT);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", std::string(2000, 'a')).error, E2BIG);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", std::string(1999, 'a')).error, 0);
    // A 1000-character app name is too long whatever the arguments are. A 999-character name with
    // 1000 characters of arguments still fails with E2BIG, as a composed line of 999 + 1 blank +
    // 1000 = 2000 characters would.
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand(std::string(1000, 'a'), "").error, ENAMETOOLONG);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand(std::string(1000, 'a'), "x").error, ENAMETOOLONG);
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand(std::string(999, 'a'), std::string(1000, 'b')).error,
        E2BIG);
    // An embedded NUL in the arguments is refused with EINVAL.
    EXPECT_EQ(VekAppRunner::BuildSpawnCommand("", std::string("p a\0b", 5)).error, EINVAL);
}

TEST(VekAppRunnerHelpers, ErrorTextStaysUnderItsCapacityAndEveryMessageRaisesDoError)
{
    RecordingRunner runner;
    // Forty messages of 40 characters are added. The joined text keeps 23 of them and 22
    // two-character separators: 23 × 40 + 22 × 2 = 964. A 24th would give 24 × 40 + 23 × 2 = 1006,
    // which is over 1000.
    for (int i = 0; i < 40; ++i)
        runner.AddErrorText(std::string(40, 'e'));
    const std::string text = runner.ErrorText();
    EXPECT_LT(text.size(), 1000u);
    EXPECT_EQ(text.size(), 23 * 40 + 22 * 2u);
    // Every message raises DoError, including the ones the text no longer has room for.
    EXPECT_EQ(runner.errors, 40);
    // TakeErrorText hands back the text and empties it.
    EXPECT_EQ(runner.TakeErrorText(), text);
    EXPECT_EQ(runner.ErrorText(), "");
    runner.AddSystemErrorText(ENOENT);
    // The system error text is the standard strerror wording for the errno value.
    EXPECT_EQ(runner.ErrorText(), "No such file or directory");
}

// ---- running children -------------------------------------------------------------

TEST_F(RunnerTest, DeliversLinesAndTheUnfinishedLastLineAtStop)
{
    // The escapes are written as backslash sequences in the command string, and the expected lines
    // show the child turning them into bytes.
    ASSERT_TRUE(runner.Start(ChildLine({ "out:a\\r\\nb\\r\\nc\\r\\rd" })));
    EXPECT_EQ(runner.begins, 1);
    runner.RunPollLoop();
    // The poll loop returns once the child ends. "d" has no line end yet, so it is held back and
    // no exit has been reported.
    EXPECT_EQ(runner.TakeLines(), (Lines { "a", "b", "c", "" }));
    EXPECT_EQ(runner.exits, 0);
    runner.Stop(true, -1);
    // Stop flushes the held "d" and reports the exit once.
    EXPECT_EQ(runner.TakeLines(), (Lines { "a", "b", "c", "", "d" }));
    EXPECT_EQ(runner.currentDuringLine, runner.lines);
    EXPECT_EQ(runner.exits, 1);
    EXPECT_EQ(runner.ExitCode(), 0);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_GT(runner.ticks, 0);
}

TEST_F(RunnerTest, ErrorOutputNulBytesAndLongLinesArriveWhole)
{
    // "line:1:4500" writes one 4500-character line. It arrives as 2000 + 2000 + 500, cut at the
    // splitter's full length.
    const Lines lines = RunToEnd({ "out:x\\0y\\n", "err:on stderr\\n", "line:1:4500", "out:end" });
    const std::string full(2000, 'x');
    EXPECT_EQ(lines,
        (Lines { std::string("x\0y", 3), "on stderr", full, full, std::string(500, 'x'), "end" }));
}

TEST_F(RunnerTest, OutputLeftInThePipeWhenTheChildEndsIsAllRead)
{
    // 20000 lines of 61 bytes each come to about 1.2 MB, far more than a pipe holds. Every line
    // must still be read after the child has ended.
    const Lines lines = RunToEnd({ "line:20000:60" });
    ASSERT_EQ(lines.size(), 20000u);
    EXPECT_EQ(lines.back(), std::string(60, 'x'));
}

TEST_F(RunnerTest, ExitCodesAndSignalsAreReported)
{
    struct Case {
        const char* command;
        std::int32_t code;
    };
    // A child ended by a signal reports 128 plus the signal number, for example 128 + 9 = 137.
    const Case cases[] = { { "exit:0", 0 }, { "exit:3", 3 }, { "exit:255", 255 },
        { "signal:9", 137 }, { "signal:11", 139 }, { "signal:15", 143 }, { "signal:6", 134 } };
    for (const Case& c : cases) {
        // One runner is reused for every case, so the exit count below adds up all seven runs.
        RunToEnd({ c.command });
        EXPECT_EQ(runner.ExitCode(), c.code) << c.command;
    }
    EXPECT_EQ(runner.exits, static_cast<int>(std::size(cases)));
}

TEST_F(RunnerTest, MissingProgramFailsWithTheSystemText)
{
    // A failed start adds two messages, the heading and the system text, joined by CR LF. Each
    // raises DoError, so the count is 2. No begin is reported, and the later Stop reports no exit.
    EXPECT_FALSE(runner.Start("/nonexistent/program arg"));
    EXPECT_EQ(runner.ErrorText(), "Unable to create process:\r\nNo such file or directory");
    EXPECT_EQ(runner.errors, 2);
    EXPECT_EQ(runner.begins, 0);
    EXPECT_FALSE(runner.IsRunning());
    runner.Stop(true, -1);
    EXPECT_EQ(runner.exits, 0);

    // 2100 characters of command line is over the 2000 limit, so the system text is the one for
    // E2BIG.
    EXPECT_FALSE(runner.Start(std::string(2100, 'a')));
    EXPECT_EQ(runner.ErrorText(), "Unable to create process:\r\nArgument list too long");
}

TEST_F(RunnerTest, StartWhileRunningIsRefusedAndLeavesTheChildAlone)
{
    ASSERT_TRUE(runner.Start(ChildLine({ "hold" })));
    const pid_t pid = runner.ChildPid();
    // A second Start while the child runs fails with the fixed text and leaves the same pid
    // running.
    EXPECT_FALSE(runner.Start(ChildLine({ "exit:1" })));
    EXPECT_EQ(runner.ErrorText(), VekAppRunner::kStillRunningText);
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_EQ(runner.ChildPid(), pid);
    EXPECT_TRUE(Alive(pid));
    runner.Stop(true, 0);
    EXPECT_EQ(runner.ExitCode(), 0); // killed at once: code 0
    EXPECT_EQ(runner.exits, 1);
}

TEST_F(RunnerTest, StopAsksThenKillsAfterTheTimeout)
{
    // A child that ends on SIGTERM.
    ASSERT_TRUE(runner.Start(ChildLine({ "hold" })));
    // A timeout of 2000 first asks with SIGTERM. This child ends on it, so the code is 128 + 15.
    runner.Stop(true, 2000);
    EXPECT_EQ(runner.ExitCode(), 128 + SIGTERM);

    // A child that ignores it is killed once the timeout has passed: code 1.
    ASSERT_TRUE(runner.Start(ChildLine({ "ignoreterm", "out:ready\\n", "hold" })));
    // Waiting for "ready" makes sure the child ignores SIGTERM before Stop asks. An earlier
    // SIGTERM would end it with 143 instead of letting the timeout pass.
    PollUntilLines(1);
    const auto t0 = std::chrono::steady_clock::now();
    runner.Stop(true, 100);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_EQ(runner.ExitCode(), 1);
    EXPECT_EQ(runner.exits, 2);
}

TEST_F(RunnerTest, NegativeTimeoutOnlyAsksAndDetachLeavesTheChildRunning)
{
    ASSERT_TRUE(runner.Start(ChildLine({ "ignoreterm", "out:ready\\n", "hold" })));
    const pid_t first = runner.ChildPid();
    PollUntilLines(1);
    // A negative timeout only sends the request. The child ignores it and keeps running, so the
    // exit code stays at kStillActive.
    runner.Stop(true, -2);
    EXPECT_TRUE(Alive(first));
    EXPECT_EQ(runner.ExitCode(), VekAppRunner::kStillActive);

    ASSERT_TRUE(runner.Start(ChildLine({ "hold" })));
    const pid_t second = runner.ChildPid();
    // After a detach request the poll loop returns true at once. The following Stop leaves the
    // child running but still reports an exit, which brings the count to 2.
    runner.RequestDetach();
    EXPECT_TRUE(runner.RunPollLoop()); // ends at once on the request
    runner.Stop(true, 100);
    EXPECT_TRUE(Alive(second));
    EXPECT_EQ(runner.exits, 2);
    // The runner leaves both children running, so the test kills them itself.
    kill(first, SIGKILL);
    kill(second, SIGKILL);
}

TEST_F(RunnerTest, ExitCodeWhileRunningReadsStillActiveOrNotRead)
{
    // The child ends when told, however slowly the machine runs.
    sd::test::TempDir dir;
    const std::string go = dir / "go";
    ASSERT_TRUE(runner.Start(ChildLine({ "waitfile:" + go })));
    ASSERT_TRUE(runner.PollOutput());
    // While the child waits for the file, the code may read as either constant, depending on
    // whether the runner has looked yet.
    const std::int32_t code = runner.ExitCode();
    EXPECT_TRUE(code == VekAppRunner::kStillActive || code == VekAppRunner::kExitCodeNotRead)
        << code;
    // Creating the file lets the child end, so the poll loop can finish.
    dir.Write("go", "");
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.ExitCode(), 0);
}

TEST_F(RunnerTest, ChildReadingItsInputSeesTheEndAtOnce)
{
    // The child reads its input and at once sees an end with 0 bytes, so it never blocks waiting
    // for a parent that writes nothing.
    EXPECT_EQ(RunToEnd({ "readin", "exit:4" }), Lines { "stdin:0" });
    EXPECT_EQ(runner.ExitCode(), 4);

    // With stdio not redirected no lines are captured, so only the exit code proves the child did
    // not hang on its input.
    runner.SetRedirectStdio(false);
    ASSERT_TRUE(runner.Start(ChildLine({ "readin", "exit:5" })));
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.ExitCode(), 5);
}

TEST_F(RunnerTest, EnvironmentStringsReplaceTheEnvironment)
{
    // With no environment strings set, the child inherits the test's environment.
    setenv("SD_RUNNER_INHERITED", "yes", 1);
    EXPECT_EQ(RunToEnd({ "env:SD_RUNNER_INHERITED" }), Lines { "yes" });

    runner.lines.clear();
    // The strings replace the whole environment. The child sees exactly the two entries, and the
    // inherited variable is unset.
    runner.SetEnvironmentStrings("A=1\r\nB=two words");
    EXPECT_EQ(RunToEnd({ "env:A", "env:B", "env:SD_RUNNER_INHERITED", "envcount" }),
        (Lines { "1", "two words", "<unset>", "2" }));

    runner.lines.clear();
    // The empty entry ends the block, so B never reaches the child and the count is 1.
    runner.SetEnvironmentStrings("A=1\r\n\r\nB=2");
    EXPECT_EQ(RunToEnd({ "env:A", "env:B", "envcount" }), (Lines { "1", "<unset>", "1" }));
}

TEST_F(RunnerTest, CurrentFolderAndArgumentsReachTheChild)
{
    sd::test::TempDir dir;
    // Start() with no argument runs the command line given by SetArguments, in the folder given by
    // SetCurrentFolder.
    runner.SetCurrentFolder(dir.path());
    runner.SetArguments(ChildLine({ "cwd", "args", "a b", "c\"d", "e\\" }));
    ASSERT_TRUE(runner.Start());
    runner.RunPollLoop();
    runner.Stop(true, -1);
    // The path is made canonical to match the resolved path the child prints. The bracketed lines
    // are the child's argv after argv[0], with quotes and backslashes kept as given.
    EXPECT_EQ(runner.TakeLines(),
        (Lines { std::filesystem::canonical(dir.path()).string(), "[cwd]", "[args]", "[a b]",
            "[c\"d]", "[e\\]" }));
}

TEST_F(RunnerTest, ApplicationNameWithABlankIsQuotedIntoTheCommandLine)
{
    sd::test::TempDir dir;
    // The link is placed in a folder whose name has a blank, so the runner must quote the app name
    // when it composes the command line.
    const std::string program = dir.MakeDir("with blank") + "/child";
    std::filesystem::create_symlink(sd::test::kTestChild, program);
    runner.SetAppName(program);
    ASSERT_TRUE(runner.Start("args \"x y\""));
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.TakeLines(), (Lines { "[args]", "[x y]" }));
}

TEST_F(RunnerTest, DocumentNamedAsTheProgramGoesToTheOpenerAsOneArgument)
{
    sd::test::TempDir dir;
    const std::string bin = dir.MakeDir("bin");
    // Both fake programs link to the test child. The folder is put first on PATH, so the runner
    // finds this opener by name.
    std::filesystem::create_symlink(sd::test::kTestChild, bin + "/xdg-open");
    std::filesystem::create_symlink(sd::test::kTestChild, bin + "/tool.sh");
    const std::string document = dir.Write("my notes.txt", "text");
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    runner.SetAppName(document);
    // A ".txt" document is not run itself but opened. The opener gets the document's path as one
    // argument, and the start arguments "x; y" do not reach it.
    ASSERT_TRUE(runner.Start("x; y")) << runner.ErrorText();
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.TakeLines(), Lines { "open:" + document });

    // An executable file runs directly, whatever its extension.
    runner.lines.clear();
    runner.SetAppName(bin + "/tool.sh");
    ASSERT_TRUE(runner.Start("args"));
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.TakeLines(), Lines { "[args]" });
    setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(RunnerTest, OutputOfAnEarlierChildNeverReachesTheNext)
{
    // The first child leaves a grandchild that writes into its output later.
    RunToEnd({ "late:1000:LEAKED\\n", "out:first\\n" });
    EXPECT_EQ(runner.TakeLines(), Lines { "first" });
    runner.lines.clear();
    EXPECT_EQ(RunToEnd({ "sleep:1500", "out:second\\n" }), Lines { "second" });
}

TEST_F(RunnerTest, StoredProcessIdIsNeverSignalled)
{
    size_t ready = 0;
    // The stored id is tried with 0 and with the test's own pid. If Stop signalled the stored id,
    // the second round would signal this test process.
    for (const std::uint32_t stored : { 0u, static_cast<std::uint32_t>(getpid()) }) {
        ASSERT_TRUE(runner.Start(ChildLine({ "ignoreterm", "out:ready\\n", "hold" })));
        // Lines are never cleared here, so the count to wait for grows by one each round.
        PollUntilLines(++ready);
        // The stored process id reads 0 while the runner holds a child of its own.
        EXPECT_EQ(runner.ProcessId(), 0u);
        runner.SetProcessId(stored);
        runner.Stop(true, 50);
        EXPECT_EQ(runner.ExitCode(), 1); // the child itself was killed; we are still here
    }
}

TEST_F(RunnerTest, PriorityIsAppliedAtStartAndWhileRunning)
{
    runner.SetPriority(0x40);
    // Priority 0x40 reaches the child as nice value 19.
    EXPECT_EQ(RunToEnd({ "nice" }), Lines { "19" });

    runner.SetPriority(0x20);
    ASSERT_TRUE(runner.Start(ChildLine({ "hold" })));
    // Changing the priority while the child runs takes effect at once, as getpriority shows.
    runner.SetPriority(0x4000);
    // getpriority can validly return -1, so errno is cleared before the call.
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(runner.ChildPid())), 10);
    runner.Stop(true, 0);
}

TEST_F(RunnerTest, TimesComeFromTheClock)
{
    sd::test::FakeClock clock;
    // For this scope the runner reads time from the fake clock, which moves only when the test
    // moves it.
    sd::platform::ScopedOverride<sd::platform::Clock> useClock(clock);
    EXPECT_EQ(runner.StartTime(), 0);
    ASSERT_TRUE(runner.Start(ChildLine({ "out:x\\n" })));
    EXPECT_EQ(runner.StartTime(), clock.now);
    // No output has arrived yet, so the last output time is 0.
    EXPECT_EQ(runner.LastOutputTime(), 0);
    clock.now += 7;
    runner.RunPollLoop();
    // The output is read after the clock has moved by 7, so the last output time is the new value.
    EXPECT_EQ(runner.LastOutputTime(), clock.now);
    runner.Stop(true, -1);
}

TEST_F(RunnerTest, StopFromTwoThreadsAtOnceHasItsEffectsOnce)
{
    // Five rounds give the race between the two stops several chances to show.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The runner keeps lines from earlier rounds, so this round's lines are counted from here.
        const size_t before = runner.TakeLines().size();
        ASSERT_TRUE(runner.Start(ChildLine({ "out:ready\\npartial", "hold" })));
        std::thread poller([&] { runner.RunPollLoop(); });
        // The poller is inside its loop once it has delivered the first line.
        while (runner.TakeLines().size() == before)
            std::this_thread::sleep_for(1ms);
        // Two stops run at once while the poller is still inside its loop. A third stop follows
        // after the joins. Across all three, the exit must be reported once and "partial"
        // delivered at most once.
        std::thread other([&] { runner.Stop(true, 0); });
        runner.Stop(true, 0);
        other.join();
        poller.join();
        runner.Stop(true, -1); // the worker's stop after its loop: nothing left to do
        // The unfinished line comes at most once.
        const Lines lines = runner.TakeLines();
        const Lines thisRound(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        EXPECT_TRUE(thisRound == Lines { "ready" } || thisRound == (Lines { "ready", "partial" }))
            << ::testing::PrintToString(thisRound);
    }
    // Three stops in each round still give exactly one exit per round.
    EXPECT_EQ(runner.exits, 5);
}

TEST_F(RunnerTest, StopInsideTheBeginCallbackLeavesTheExitOwed)
{
    // Stopping inside the begin callback ends the child before Start returns. Start still reports
    // success, EndedDuringStart is set, and no exit has been reported yet.
    runner.onBegins = [&] { runner.Stop(true, 0); };
    ASSERT_TRUE(runner.Start(ChildLine({ "hold" })));
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_TRUE(runner.EndedDuringStart());
    EXPECT_EQ(runner.exits, 0);
}

TEST(VekAppRunnerLifetime, DestructionKillsARunningChildWithinTheBound)
{
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    {
        VekAppRunner runner;
        // The child would sleep far longer than the bound, so only the destructor can have ended
        // it.
        ASSERT_TRUE(runner.Start(ChildLine({ "sleep:300000" })));
        pid = runner.ChildPid();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
    EXPECT_FALSE(Alive(pid));
}

// ---- process groups, ends, fallback and program look-up -------------------------

namespace {

// Gives 0 while the marker file is still empty, that is, before the grandchild has written its
// pid.
pid_t ReadPid(const std::string& path)
{
    const std::string text = sd::test::ReadAll(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::stoi(text));
}

// Polls every 2 ms. It returns false only once the limit has passed with the condition still
// false.
template <class F> bool Within(F condition, std::chrono::milliseconds limit = 60s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Puts a folder in front of the search path for the test's lifetime.
class ScopedSearchPath {
public:
    // An unset PATH is saved as an empty string, and the destructor sets PATH to that.
    explicit ScopedSearchPath(const std::string& folder)
    {
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        setenv("PATH", (folder + ":" + saved_).c_str(), 1);
    }
    ~ScopedSearchPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

} // namespace

TEST_F(RunnerTest, StopEndsTheChildsWholeProcessGroup)
{
    sd::test::TempDir dir;
    const std::string marker = dir / "grandchild.pid";
    // The child ignores SIGTERM, starts a grandchild in its own process group that writes its pid
    // to the marker, then sleeps.
    ASSERT_TRUE(runner.Start(ChildLine({ "ignoreterm", "group:" + marker, "sleep:20000" })));
    ASSERT_TRUE(Within([&] { return ReadPid(marker) > 0; }));
    // After 50 the child is killed. The grandchild must end too, because the whole group is
    // signalled.
    runner.Stop(true, 50);
    EXPECT_EQ(runner.ExitCode(), 1); // killed after the timeout
    EXPECT_TRUE(Within([&] { return sd::test::Ended(ReadPid(marker)); }));
}

TEST_F(RunnerTest, PollingEndsWithTheChildNotWithAGrandchildHoldingThePipe)
{
    const auto t0 = std::chrono::steady_clock::now();
    // A grandchild keeps writing into the pipe after the child ends. Polling must stop when the
    // child ends, not when the pipe closes.
    const Lines lines = RunToEnd({ "spew:300000", "out:done\n" });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s) << "it waited for the grandchild";
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "done"), lines.end());
    EXPECT_EQ(runner.ExitCode(), 0);
}

TEST_F(RunnerTest, WorksWithoutPidfds)
{
    // For this scope the runner uses its path that works without pidfds. Output, exit codes and
    // the kill after the timeout must behave the same.
    sd::platform::ScopedPidfdFallback fallback;
    EXPECT_EQ(RunToEnd({ "out:a\nb", "exit:4" }), (Lines { "a", "b" }));
    EXPECT_EQ(runner.ExitCode(), 4);
    runner.lines.clear();
    ASSERT_TRUE(runner.Start(ChildLine({ "ignoreterm", "out:ready\\n", "sleep:20000" })));
    const pid_t pid = runner.ChildPid();
    PollUntilLines(1);
    runner.Stop(true, 30);
    EXPECT_EQ(runner.ExitCode(), 1);
    EXPECT_FALSE(Alive(pid));
}

TEST(VekAppRunnerLifetime, AChildLeftRunningIsReapedOnceItEnds)
{
    pid_t pid = 0;
    {
        RecordingRunner runner;
        ASSERT_TRUE(runner.Start(ChildLine({ "sleep:100" })));
        pid = runner.ChildPid();
        // The child is detached, then stopped without waiting. The runner is then destroyed while
        // the child sleeps for another 100.
        runner.RequestDetach();
        runner.Stop(false, -1);
    }
    EXPECT_TRUE(Within([&] { return !Alive(pid); })) << "left a zombie until a later runner";
}

TEST_F(RunnerTest, ProgramNamesWithADotOnTheSearchPathRun)
{
    sd::test::TempDir dir;
    const std::string bin = dir.MakeDir("bin");
    std::filesystem::create_symlink(sd::test::kTestChild, bin + "/xdg-open");
    std::filesystem::create_symlink(sd::test::kTestChild, bin + "/tool3.11");
    ScopedSearchPath path(bin);
    // A name with a dot, looked up on PATH, must run as a program and not be treated as a
    // document.
    runner.SetAppName("tool3.11");
    ASSERT_TRUE(runner.Start("tool3.11 out:ran")) << runner.ErrorText();
    runner.RunPollLoop();
    runner.Stop(true, -1);
    EXPECT_EQ(runner.TakeLines(), Lines { "ran" });
}

TEST_F(RunnerTest, UnquotedProgramPathWithBlanksIsFoundPartByPart)
{
    sd::test::TempDir dir;
    const std::string folder = dir.MakeDir("my tools");
    std::filesystem::create_symlink(sd::test::kTestChild, folder + "/child");
    // "my" alone is a folder, not a program: the search goes on.
    dir.MakeDir("my");
    struct Case {
        std::string line;
        Lines expected;
    };
    const Case cases[] = {
        { folder + "/child args a \"b c\"", Lines { "[args]", "[a]", "[b c]" } },
        { folder + "/child", Lines {} },
    };
    for (const auto& [line, expected] : cases) {
        // The runner keeps lines across starts, so they are cleared for each case.
        runner.lines.clear();
        ASSERT_TRUE(runner.Start(line)) << line << " " << runner.ErrorText();
        runner.RunPollLoop();
        runner.Stop(true, -1);
        EXPECT_EQ(runner.TakeLines(), expected) << line;
        EXPECT_EQ(runner.ExitCode(), 0);
    }
}
