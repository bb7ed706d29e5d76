// The scriptable test child's waits end once the test process that owns it
// is gone, so a test that dies (its watchdog aborts it, a time limit kills
// it) leaves no child behind. A shell stands in for that test process here
// and is killed.
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;

namespace {

struct OwnerCase {
    const char* name;
    // Runs "$@" (the test child) in the background and waits; the child's
    // owner is the shell itself.
    const char* script;
};

const OwnerCase kOwners[] = {
    { "named owner", "SD_TEST_OWNER=$$; export SD_TEST_OWNER; \"$@\" & wait" },
    // A program between the two that lives on, as the display program
    // does when it runs a quote's program.
    { "named owner through a program that lives on",
        "SD_TEST_OWNER=$$; export SD_TEST_OWNER; sh -c '\"$@\"; exit $?' sh \"$@\" & wait" },
    { "no owner named: the parent", "unset SD_TEST_OWNER; \"$@\" & wait" },
};

const char* const kWaits[] = { "hold", "waitfile:" };

// Processes SIGKILLed (and collected, where they are ours) when the test
// ends, whichever way, unless seen to end before.
class KillAtEnd {
public:
    ~KillAtEnd()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void Add(pid_t pid) { pids_.push_back(pid); }
    void Ended(pid_t pid) { std::erase(pids_, pid); }

private:
    std::vector<pid_t> pids_;
};

pid_t ParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos ? 0 : std::atoi(text.c_str() + close + 4);
}

template <class Condition>
bool WithinAMinute(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + 1min;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TestChild, WaitsEndOnceTheOwnerIsGone)
{
    if (const std::string why = sd::test::ProcessTreeUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    for (const OwnerCase& owner : kOwners) {
        for (const std::string wait : kWaits) {
            SCOPED_TRACE(std::string(owner.name) + ", " + wait);
            sd::test::TempDir dir;
            const std::string marker = dir / "started";
            const std::string step = wait == "waitfile:" ? wait + (dir / "never") : wait;
            std::vector<std::string> args { "/bin/sh", "-c", owner.script, "sh",
                sd::test::kTestChild, "touch:" + marker, step };
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);

            KillAtEnd cleanup;
            pid_t shell = 0;
            ASSERT_EQ(::posix_spawn(&shell, argv[0], nullptr, nullptr, argv.data(), environ), 0);
            cleanup.Add(shell);
            ASSERT_TRUE(WithinAMinute([&] { return std::filesystem::exists(marker); }));
            pid_t child = 0;
            std::ifstream(marker) >> child;
            ASSERT_GT(child, 0);
            cleanup.Add(child);
            const pid_t between = ParentOf(child);
            if (between != shell)
                cleanup.Add(between);

            std::this_thread::sleep_for(200ms);
            EXPECT_FALSE(sd::test::Ended(child)) << "the wait ended while its owner lives";
            ::kill(shell, SIGKILL);
            ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
            cleanup.Ended(shell);
            if (WithinAMinute([&] { return sd::test::Ended(child); }))
                cleanup.Ended(child);
            else
                ADD_FAILURE() << "the child outlives its owner";
            if (between != shell && WithinAMinute([&] { return sd::test::Ended(between); }))
                cleanup.Ended(between);
        }
    }
}

} // namespace
