/*
 * Tests ChildProcess against a helper program, kTestChild, whose argument words pick how it
 * behaves. Each case runs twice through a bool parameter: once plainly and once with a
 * ScopedPidfdFallback held for the whole test. A child is described by a ChildStart (argv, stdOut,
 * folder) and launched with Start, which returns 0 or an errno value. It is then waited on with
 * WaitForExit, inspected with PeekExit or HasExited, and collected with Reap, which hands out the
 * exit only once. Signal and SignalGroup end it early. Polling goes through Within, since no event
 * loop runs.
 */
#include "platform/core/ChildProcess.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using sd::platform::ChildExit;
using sd::platform::ChildProcess;
using sd::platform::ChildStart;
using sd::test::Ended;
using sd::test::kTestChild;

namespace {

// Every case runs with pidfds and with the process-id fallback.
class ChildProcessTest : public ::testing::TestWithParam<bool> {
protected:
    // The fallback lives as long as the fixture, so it covers every ChildProcess the test makes.
    ChildProcessTest()
    {
        if (GetParam())
            fallback = std::make_unique<sd::platform::ScopedPidfdFallback>();
    }

    bool UsesFallback() const { return GetParam(); }

    // Polls a condition without any event loop (a minute at most).
    template <class F> static bool Within(F condition)
    {
        // A minute's deadline, checked between polls 2 ms apart.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    std::unique_ptr<sd::platform::ScopedPidfdFallback> fallback;
    sd::test::TempDir dir;
};

// An empty read gives 0, so callers can wait for a positive pid until the child has written the
// file.
pid_t ReadPid(const std::string& path)
{
    const std::string text = sd::test::ReadAll(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::stoi(text));
}

TEST_P(ChildProcessTest, RunsFromTheArgumentListAndReportsHowItEnded)
{
    struct Case {
        std::vector<std::string> args;
        ChildExit expected;
    };
    // ChildExit holds whether a signal ended the child and either the exit status or the signal
    // number.
    const Case cases[] = {
        { { "exit:0" }, { false, 0 } },
        { { "exit:3" }, { false, 3 } },
        { { "signal:9" }, { true, 9 } },
        { { "signal:15" }, { true, 15 } },
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ChildStart start;
        start.argv = { kTestChild };
        start.argv.insert(start.argv.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(child.Start(start), 0);
        EXPECT_EQ(child.UsesPidfd(), !UsesFallback());
        EXPECT_TRUE(child.WaitForExit(60s));
        // PeekExit must not use up the exit: Reap afterwards still returns it, with the same code.
        const std::optional<ChildExit> peek = child.PeekExit();
        ASSERT_TRUE(peek);
        const std::optional<ChildExit> exit = child.Reap();
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->bySignal, c.expected.bySignal) << c.args[0];
        EXPECT_EQ(exit->code, c.expected.code) << c.args[0];
        EXPECT_EQ(peek->code, exit->code);
        EXPECT_FALSE(child.Reap()) << "reaped once";
        EXPECT_FALSE(child.Signal(SIGTERM)) << "never signalled once reaped";
    }
}

TEST_P(ChildProcessTest, OutputGoesWhereTheStartSays)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildProcess child;
    ChildStart start;
    start.argv = { kTestChild, "args", "a b", "c\"d" };
    start.stdOut = fds[1];
    start.folder = dir.path();
    ASSERT_EQ(child.Start(start), 0);
    // The parent's copy of the write end must close, or read would never see end of file after the
    // child exits.
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Each argument comes back bracketed on its own line, with spaces and quotes intact, so every
    // argv entry reaches the child as one argument.
    EXPECT_EQ(out, "[args]\n[a b]\n[c\"d]\n");
    EXPECT_TRUE(child.Reap(true));
}

TEST_P(ChildProcessTest, WaitTimesOutAndASignalEndsTheChild)
{
    ChildProcess child;
    ChildStart start;
    start.argv = { kTestChild, "sleep:20000" };
    ASSERT_EQ(child.Start(start), 0);
    // A 30 ms wait on a child sleeping far longer must time out, leaving no exit to see.
    EXPECT_FALSE(child.WaitForExit(30ms));
    EXPECT_FALSE(child.HasExited());
    EXPECT_FALSE(child.PeekExit());
    EXPECT_TRUE(child.Signal(SIGTERM));
    EXPECT_TRUE(child.WaitForExit(60s));
    const auto exit = child.Reap();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->bySignal);
    EXPECT_EQ(exit->code, SIGTERM);
}

TEST_P(ChildProcessTest, SignallingTheGroupEndsGrandchildrenToo)
{
    const std::string marker = dir / "grandchild.pid";
    ChildProcess child;
    ChildStart start;
    start.argv = { kTestChild, "group:" + marker, "sleep:20000" };
    ASSERT_EQ(child.Start(start), 0);
    // The child writes the grandchild's pid to the marker, and polling waits until it appears.
    ASSERT_TRUE(Within([&] { return ReadPid(marker) > 0; }));
    const pid_t grandchild = ReadPid(marker);
    EXPECT_TRUE(child.SignalGroup(SIGKILL));
    EXPECT_TRUE(child.WaitForExit(60s));
    EXPECT_TRUE(child.Reap());
    // The grandchild ends only if the signal reached the whole group, not just the direct child.
    EXPECT_TRUE(Within([&] { return Ended(grandchild); }));
}

// The ChildProcess is destroyed while its child still sleeps. With no later Reap or wait, the pid
// must still stop being alive.
TEST_P(ChildProcessTest, AChildLeftBehindIsReapedOnceItEnds)
{
    pid_t pid = 0;
    {
        ChildProcess child;
        ChildStart start;
        start.argv = { kTestChild, "sleep:50" };
        ASSERT_EQ(child.Start(start), 0);
        pid = child.Pid();
    }
    // Nobody starts anything else or waits: the reaper collects it.
    EXPECT_TRUE(Within([&] { return !sd::test::Alive(pid); })) << "left a zombie";
}

TEST_P(ChildProcessTest, StartFailuresNameTheirCause)
{
    struct Case {
        std::vector<std::string> argv;
        int error;
    };
    // An empty argv, an empty program name, a missing path and a name found nowhere give ENOENT.
    // An argument holding a NUL byte gives EINVAL. In every case the child counts as not started.
    const Case cases[] = {
        { {}, ENOENT },
        { { "" }, ENOENT },
        { { kTestChild, std::string("a\0b", 3) }, EINVAL },
        { { dir / "missing" }, ENOENT },
        { { "sd-no-such-program-anywhere" }, ENOENT },
    };
    for (const Case& c : cases) {
        ChildProcess child;
        ChildStart start;
        start.argv = c.argv;
        EXPECT_EQ(child.Start(start), c.error);
        EXPECT_FALSE(child.IsStarted());
    }
}

// Names the two runs after the parameter: true runs with the fallback.
INSTANTIATE_TEST_SUITE_P(PidfdAndFallback, ChildProcessTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? "PidFallback" : "Pidfd"; });

} // namespace
