// Tearing the runner component down from inside its own event pumps: from
// its line handler (while the worker waits for that handler) and from a timer
// while a waiting Execute runs events.
#include "common/qt/TVekAppRunner.h"
#include "platform/core/PumpGuard.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/Watchdog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <mutex>

using namespace std::chrono_literals;
using sd::test::ChildLine;
using sd::test::Watchdog;

namespace {

// The child's process id, written first by every child here, read from the
// worker's line event; the test kills what a destroyed runner left running.
struct ChildPid {
    std::mutex mutex;
    pid_t pid = 0;

    void Watch(TVekAppRunner& runner)
    {
        runner.OnProcessLineV2 = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            if (pid == 0)
                pid = static_cast<pid_t>(std::stoi(line));
        };
    }
    ~ChildPid()
    {
        std::lock_guard lock(mutex);
        if (pid > 0)
            kill(pid, SIGKILL);
    }
};

TVekAppRunner* NewRunner()
{
    auto* runner = new TVekAppRunner;
    runner->SetRedirectStdio(true);
    runner->SetSleepTime(10);
    return runner;
}

class DeleteInLineHandler : public ::testing::TestWithParam<bool> { };

// The handler runs on the GUI thread while the worker waits for it; the
// destructor must neither wait for that worker forever nor let a waiting
// Execute touch the freed component afterwards.
TEST_P(DeleteInLineHandler, ReturnsAndRaisesNothingMore)
{
    const bool asynchronous = GetParam();
    Watchdog watchdog(180s);
    ChildPid child;
    TVekAppRunner* runner = NewRunner();
    child.Watch(*runner);
    int lines = 0;
    runner->OnProcessLine = [&](QObject*) {
        ++lines;
        delete runner;
        runner = nullptr;
    };
    const bool result
        = runner->Execute(ChildLine({ "pid", "rep:100:x\\n", "sleep:300000" }), asynchronous);
    if (!asynchronous) {
        EXPECT_FALSE(result); // the wait ended with its component
    }
    ASSERT_TRUE(sd::test::WaitFor([&] { return runner == nullptr; }));
    // Lines that were on their way are dropped with the component.
    QCoreApplication::processEvents();
    EXPECT_EQ(lines, 1);
}

INSTANTIATE_TEST_SUITE_P(WaitingAndAsynchronous, DeleteInLineHandler, ::testing::Bool());

TEST(TVekAppRunnerTeardown, DeletedByATimerDuringAWaitingExecute)
{
    Watchdog watchdog(180s);
    ChildPid child;
    TVekAppRunner* runner = NewRunner();
    child.Watch(*runner);
    // Once the child surely runs; it never ends by itself.
    QTimer deleter;
    QObject::connect(&deleter, &QTimer::timeout, &deleter, [&] {
        std::lock_guard lock(child.mutex);
        if (child.pid == 0 || !runner)
            return;
        deleter.stop();
        delete runner;
        runner = nullptr;
    });
    deleter.start(5ms);
    EXPECT_FALSE(runner->Execute(ChildLine({ "pid", "sleep:300000" })));
    EXPECT_EQ(runner, nullptr);
}

// The deferred form: the component stays whole until its pump has returned
// to the caller, and goes from the event loop after that.
TEST(TVekAppRunnerTeardown, DeferredDeleteFromTheLineHandlerWaitsForTheExecute)
{
    Watchdog watchdog(180s);
    TVekAppRunner* runner = NewRunner();
    QPointer<TVekAppRunner> watch(runner);
    int lines = 0;
    runner->OnProcessLine = [&](QObject*) {
        if (++lines == 1)
            sd::platform::DeferredDelete(runner);
    };
    EXPECT_TRUE(runner->Execute(ChildLine({ "out:a\\nb\\nc\\n" })));
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(runner->roExitCode(), 0u);
    EXPECT_TRUE(sd::test::WaitFor([&] { return watch.isNull(); }));
}

} // namespace
