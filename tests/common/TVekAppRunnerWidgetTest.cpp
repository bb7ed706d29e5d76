#include "common/core/CommandLineArgs.h"
#include "common/core/LineQueue.h"
#include "common/qt/TVekAppRunner.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeServices.h"
#include "tests/support/lib/TempDir.h"
#include "tests/support/lib/Watchdog.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

using sd::test::Alive;
using sd::test::ChildLine;
using sd::test::Watchdog;

// Every event with the thread it arrived on.
struct Recorder {
    struct Event {
        std::string name;
        std::thread::id thread;
        std::string text; // V2: its text; OnProcessLine: CurrentLine
    };
    std::mutex mutex;
    std::vector<Event> events;
    QObject* sender = nullptr;

    void Add(std::string name, std::string text = {})
    {
        std::lock_guard lock(mutex);
        events.push_back({ std::move(name), std::this_thread::get_id(), std::move(text) });
    }
    std::vector<Event> Named(const std::string& name)
    {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    bool Empty()
    {
        std::lock_guard lock(mutex);
        return events.empty();
    }
    Lines Texts(const std::string& name)
    {
        Lines out;
        for (const Event& e : Named(name))
            out.push_back(e.text);
        return out;
    }

    void Attach(TVekAppRunner& r)
    {
        r.OnProcessBegins = [this](QObject* s) {
            sender = s;
            Add("begins");
        };
        r.OnProcessExits = [this](QObject*) { Add("exits"); };
        r.OnTick = [this](QObject*) { Add("tick"); };
        r.OnError = [this](QObject*) { Add("error"); };
        r.OnProcessLineV2 = [this](const std::string& line) { Add("v2", line); };
        r.OnProcessLine = [this, &r](QObject*) { Add("line", r.CurrentLine()); };
    }
};

class ComponentTest : public ::testing::Test {
protected:
    ComponentTest()
    {
        runner.SetRedirectStdio(true);
        runner.SetWindowShowState(ShowWindow_Hidden);
        runner.SetSleepTime(10);
        recorder.Attach(runner);
    }

    const std::thread::id gui = std::this_thread::get_id();
    Watchdog watchdog { 120s };
    Recorder recorder; // outlives the runner whose handlers write to it
    TVekAppRunner runner;
};

} // namespace

TEST(TVekAppRunnerProperties, DefaultsAndTableMapping)
{
    TVekAppRunner runner;
    EXPECT_EQ(runner.AppName(), "");
    EXPECT_TRUE(runner.RedirectStdio());
    EXPECT_EQ(runner.WindowShowState(), ShowWindow_Normal);
    EXPECT_EQ(runner.Priority(), ProcessPriority_Normal);
    EXPECT_EQ(runner.SleepTime(), 50);
    EXPECT_TRUE(runner.KillThreadOnExit());
    EXPECT_FALSE(runner.SendInputToOutput());
    EXPECT_FALSE(runner.roIsRunning());
    EXPECT_FALSE(runner.roAnyErrors());
    EXPECT_EQ(runner.roRunningTime(), 0.0);
    EXPECT_EQ(runner.roTimeSinceLastOutput(), 0.0);
    EXPECT_EQ(runner.roExitCode(), 0u);
    EXPECT_EQ(runner.roProcessId(), 0u);

    runner.SetWindowShowState(ShowWindow_Paneled);
    EXPECT_EQ(runner.WindowShowState(), ShowWindow_Paneled);
    runner.SetRawWindowShowState(5);
    EXPECT_EQ(runner.WindowShowState(), ShowWindow_Normal);
    runner.SetRawWindowShowState(0);
    EXPECT_EQ(runner.WindowShowState(), ShowWindow_Hidden);
    runner.SetPriority(ProcessPriority_High);
    EXPECT_EQ(runner.Priority(), ProcessPriority_High);
    runner.SetRawPriority(0x4000);
    EXPECT_EQ(runner.Priority(), ProcessPriority_Normal);

    runner.SetAppName("/bin/tool");
    runner.SetComlineArgs("-x");
    runner.SetCurrentDir("/tmp");
    runner.SetTempDir("/var/tmp");
    runner.SetPanelClient_MaxWidth(640);
    runner.SetroProcessId(1234);
    EXPECT_EQ(runner.AppName(), "/bin/tool");
    EXPECT_EQ(runner.ComlineArgs(), "-x");
    EXPECT_EQ(runner.CurrentDir(), "/tmp");
    EXPECT_EQ(runner.TempDir(), "/var/tmp");
    EXPECT_EQ(runner.PanelClient_MaxWidth(), 640);
    EXPECT_EQ(runner.roProcessId(), 1234u);
}

TEST_F(ComponentTest, WaitingExecuteRaisesEachEventOnItsThread)
{
    ASSERT_TRUE(runner.Execute(ChildLine({ "out:one\\r\\ntwo\\nlast" })));
    EXPECT_EQ(recorder.sender, runner.Thread());

    const auto begins = recorder.Named("begins");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].thread, gui);

    // Every line, the unfinished last one too, before Execute returned.
    EXPECT_EQ(recorder.Texts("v2"), (Lines { "one", "two", "last" }));
    for (const auto& e : recorder.Named("v2"))
        EXPECT_NE(e.thread, gui);
    EXPECT_EQ(recorder.Texts("line"), (Lines { "one", "two", "last" }));
    for (const auto& e : recorder.Named("line"))
        EXPECT_EQ(e.thread, gui);
    EXPECT_EQ(runner.Thread()->LineText(), "last");

    const auto exits = recorder.Named("exits");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_NE(exits[0].thread, gui);
    EXPECT_EQ(recorder.events.back().name, "exits");
    EXPECT_FALSE(runner.roIsRunning());
    EXPECT_EQ(runner.roExitCode(), 0u);
    EXPECT_FALSE(runner.roAnyErrors());
}

TEST_F(ComponentTest, ChildThatEndsAtOnceBeginsAndExitsOnce)
{
    ASSERT_TRUE(runner.Execute(ChildLine({ "exit:7" })));
    EXPECT_EQ(recorder.Named("begins").size(), 1u);
    EXPECT_EQ(recorder.Named("exits").size(), 1u);
    EXPECT_EQ(recorder.events.front().name, "begins");
    EXPECT_EQ(runner.roExitCode(), 7u);

    // Again, on the worker that runs already.
    ASSERT_TRUE(runner.Execute(ChildLine({ "signal:9" })));
    EXPECT_EQ(recorder.Named("begins").size(), 2u);
    EXPECT_EQ(recorder.Named("exits").size(), 2u);
    EXPECT_EQ(runner.roExitCode(), 137u);
}

TEST_F(ComponentTest, SecondExecuteWhileRunningIsRefusedWithAMessage)
{
    sd::test::RecordingMessageBoxes boxes;
    sd::platform::ScopedOverride<sd::platform::MessageBoxes> useBoxes(boxes);
    ASSERT_TRUE(runner.Execute(ChildLine({ "hold" }), true));
    EXPECT_TRUE(runner.roIsRunning());
    EXPECT_FALSE(runner.Execute(ChildLine({ "exit:0" })));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(
        boxes.shown[0].text, "Not allowed to execute a new thread until current one is stopped.");
    EXPECT_EQ(recorder.Named("begins").size(), 1u);
    runner.Stop();
    EXPECT_FALSE(runner.roIsRunning());
}

TEST_F(ComponentTest, FailedStartReportsThroughErrorTextAndOnError)
{
    EXPECT_FALSE(runner.Execute("/nonexistent/tool"));
    const auto errors = recorder.Named("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].thread, gui);
    EXPECT_TRUE(recorder.Named("begins").empty());
    EXPECT_TRUE(runner.roAnyErrors());
    EXPECT_EQ(runner.roErrorStrings(), "Unable to create process:\r\nNo such file or directory");
    EXPECT_FALSE(runner.roAnyErrors());
    EXPECT_EQ(runner.roErrorStrings(), "");
    EXPECT_FALSE(runner.roIsRunning());
}

TEST_F(ComponentTest, StopKillsAChildThatIgnoresTheRequestAndFlushesOnTheCaller)
{
    ASSERT_TRUE(runner.Execute(ChildLine({ "ignoreterm", "out:ready\\npartial", "hold" }), true));
    // Until the worker has taken in all the child wrote and the GUI thread
    // has had the finished line (a line still on its way would be dropped).
    while (recorder.Texts("line").empty() || runner.CurrentLine() != "partial")
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    runner.Stop();
    EXPECT_FALSE(runner.roIsRunning());
    EXPECT_EQ(runner.roExitCode(), 1u);

    const auto v2 = recorder.Named("v2");
    ASSERT_EQ(v2.size(), 2u);
    EXPECT_EQ(v2[1].text, "partial");
    EXPECT_EQ(v2[1].thread, gui);
    EXPECT_EQ(recorder.Texts("line"), (Lines { "ready", "partial" }));
    const auto exits = recorder.Named("exits");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].thread, gui);

    // Nothing more arrives from the worker for that child: whatever it had
    // still to raise would come before the events of the next run.
    recorder.Clear();
    ASSERT_TRUE(runner.Execute(ChildLine({ "out:next\\n" })));
    EXPECT_EQ(recorder.Texts("line"), (Lines { "next" }));
    EXPECT_EQ(recorder.Named("begins").size(), 1u);
    EXPECT_EQ(recorder.Named("exits").size(), 1u);
}

TEST_F(ComponentTest, StopWithoutKillThreadOnExitLeavesTheChildRunning)
{
    runner.SetKillThreadOnExit(false);
    ASSERT_TRUE(runner.Execute(ChildLine({ "pid", "hold" }), true));
    while (recorder.Texts("line").empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const pid_t pid = std::stoi(recorder.Texts("line")[0]);
    runner.Stop();
    EXPECT_TRUE(Alive(pid));
    EXPECT_FALSE(runner.roIsRunning());
    ASSERT_EQ(recorder.Named("exits").size(), 1u);
    EXPECT_EQ(recorder.Named("exits")[0].thread, gui);
    kill(pid, SIGKILL);
}

TEST_F(ComponentTest, StopInsideHandlersNeitherDeadlocksNorRaisesTwice)
{
    // Inside OnProcessLine: the worker waits for this very handler.
    runner.OnProcessLine = [this](QObject*) {
        recorder.Add("line", runner.CurrentLine());
        runner.Stop();
    };
    ASSERT_TRUE(runner.Execute(ChildLine({ "line:5000:20", "hold" })));
    EXPECT_EQ(recorder.Named("line").size(), 1u);
    EXPECT_EQ(recorder.Named("exits").size(), 1u);
    EXPECT_FALSE(runner.roIsRunning());

    // Inside OnProcessBegins: the exit is raised on the caller, once.
    runner.OnProcessBegins = [this](QObject*) {
        recorder.Add("begins");
        runner.Stop();
    };
    ASSERT_TRUE(runner.Execute(ChildLine({ "hold" })));
    const auto exits = recorder.Named("exits");
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(exits[1].thread, gui);
    EXPECT_FALSE(runner.roIsRunning());
}

TEST_F(ComponentTest, LinesOfAStoppedChildNeverReachTheNextRun)
{
    // The capture pattern of a caller that stops the runner and starts again.
    std::string capture;
    runner.OnProcessLine = [&](QObject*) {
        capture += runner.CurrentLine();
        capture += '|';
    };
    ASSERT_TRUE(runner.Execute(ChildLine({ "rep:200000:old\\n", "hold" }), true));
    while (capture.empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    runner.Stop();
    capture.clear();
    ASSERT_TRUE(runner.Execute(ChildLine({ "out:new\\n" })));
    EXPECT_EQ(capture, "new|");
}

TEST_F(ComponentTest, LineQueueHandsEveryWorkerLineToTheGuiThread)
{
    sd::LineQueue queue;
    int flushRequests = 0;
    // The worker asks for a flush by a queued start of a GUI-thread timer:
    // nothing made on the worker passes through Qt's event queue.
    QTimer flush;
    flush.setSingleShot(true);
    QObject::connect(&flush, &QTimer::timeout, [&] { ++flushRequests; });
    runner.OnProcessLine = nullptr;
    runner.OnProcessLineV2 = [&](const std::string& line) {
        if (queue.Push(line))
            QMetaObject::invokeMethod(&flush, "start", Qt::QueuedConnection);
    };
    Lines shown;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (std::string& l : queue.TakeAll())
            shown.push_back(std::move(l));
    });
    timer.start(5);
    ASSERT_TRUE(runner.Execute(ChildLine({ "line:30000:8", "out:end" })));
    timer.stop();
    for (std::string& l : queue.TakeAll())
        shown.push_back(std::move(l));
    ASSERT_EQ(shown.size(), 30001u);
    EXPECT_EQ(shown.front(), "xxxxxxxx");
    EXPECT_EQ(shown.back(), "end");
    EXPECT_EQ(runner.Thread()->LineText(), "end");
    EXPECT_EQ(queue.PushedCount(), 30001u);
    EXPECT_TRUE(sd::test::WaitFor([&] { return flushRequests >= 1; }));
}

TEST_F(ComponentTest, TicksComeFromTheWorker)
{
    // The child runs until the first tick lets it go.
    sd::test::TempDir dir;
    const std::string go = dir / "go";
    runner.OnTick = [&](QObject*) {
        recorder.Add("tick");
        std::ofstream { go };
    };
    ASSERT_TRUE(runner.Execute(ChildLine({ "waitfile:" + go })));
    const auto ticks = recorder.Named("tick");
    ASSERT_FALSE(ticks.empty());
    for (const auto& t : ticks)
        EXPECT_NE(t.thread, gui);
}

TEST(TVekAppRunnerLifetime, DestroyingWhileAChildRunsLeavesItRunningAndReturns)
{
    Watchdog watchdog(120s);
    Recorder recorder;
    auto runner = std::make_unique<TVekAppRunner>();
    runner->SetSleepTime(10);
    recorder.Attach(*runner);
    runner->OnTick = nullptr; // the child stays silent: nothing is due but its exit
    ASSERT_TRUE(runner->Execute(ChildLine({ "pid", "hold" }), true));
    while (recorder.Texts("line").empty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const pid_t pid = std::stoi(recorder.Texts("line")[0]);
    recorder.Clear();

    // Were the destruction to wait for the child, the watchdog would end the test.
    runner.reset();
    EXPECT_TRUE(Alive(pid));
    EXPECT_TRUE(recorder.Empty()); // no OnProcessExits from a destruction
    kill(pid, SIGKILL);
}

namespace {

// The thread of this process is inside a futex wait (a condition variable's
// or a contended lock's) at this moment.
bool WaitsOnFutex(pid_t thread)
{
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_futex;
}

} // namespace

TEST(TVekAppRunnerLifetime, DestroyingWhileTheWorkerWaitsForTheGuiThreadDoesNotDeadlock)
{
    long number = -1;
    if (!(std::ifstream("/proc/self/syscall") >> number))
        GTEST_SKIP() << "no /proc/self/syscall to see a thread wait with";
    Watchdog watchdog(120s);
    // The child writes more lines than two full batches once events no
    // longer run (the start runs them for a moment): the worker hands one
    // batch over, fills the next and then must wait for the GUI thread. Past
    // the first full batch that wait is the only one of the worker's that lasts.
    const std::size_t fullBatch = 4096;
    sd::test::TempDir dir;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string go = dir / ("go" + std::to_string(round));
        auto runner = std::make_unique<TVekAppRunner>();
        runner->SetSleepTime(10);
        std::atomic<pid_t> worker { 0 };
        std::atomic<pid_t> child { 0 };
        std::atomic<std::size_t> lines { 0 };
        runner->OnProcessLineV2 = [&](const std::string& line) {
            if (lines++ == 0) {
                child = std::stoi(line);
                worker = static_cast<pid_t>(gettid());
            }
        };
        runner->OnProcessLine = [](QObject*) {};
        ASSERT_TRUE(runner->Execute(
            ChildLine({ "pid", "waitfile:" + go, "rep:10000:x\\n", "hold" }), true));
        std::ofstream { go };
        // A worker that never waits would read all the lines and then poll
        // the child for ever: the wait is bounded, and a failed round is the
        // last, within the watchdog's time.
        const auto until = std::chrono::steady_clock::now() + 30s;
        bool waited = false;
        while (!(waited = lines > fullBatch && WaitsOnFutex(worker))
            && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(waited) << "the worker never waited for the GUI thread";
        EXPECT_LE(lines, 2 * fullBatch + 1) << "the worker never waited for the GUI thread";
        if (!waited && child > 0)
            kill(child, SIGKILL);
        runner.reset();
        kill(child, SIGKILL);
        if (!waited)
            break;
    }
}

// Lines reach the GUI thread in batches, yet one OnProcessLine each, in
// order, CurrentLine() showing it; all before OnProcessExits and the return.
TEST_F(ComponentTest, ManyLinesArriveEachInOrderBeforeTheExit)
{
    runner.OnTick = nullptr;
    runner.OnProcessLineV2 = nullptr;
    std::vector<std::string> lines;
    bool exited = false;
    bool lineAfterExit = false;
    runner.OnProcessLine = [&](QObject*) {
        lineAfterExit = lineAfterExit || exited;
        lines.push_back(runner.CurrentLine());
    };
    runner.OnProcessExits = [&](QObject*) { exited = true; };
    ASSERT_TRUE(runner.Execute(ChildLine({ "rep:3:a\\n", "line:20000:7", "out:last" })));
    ASSERT_EQ(lines.size(), 20004u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[3], "xxxxxxx");
    EXPECT_EQ(lines[20002], "xxxxxxx");
    EXPECT_EQ(lines.back(), "last");
    EXPECT_TRUE(exited);
    EXPECT_FALSE(lineAfterExit);
}

// A grandchild that keeps the output pipe open and writing does not hold a
// waiting Execute once the child has ended.
TEST_F(ComponentTest, WaitingExecuteReturnsWhenTheChildEndsNotItsGrandchild)
{
    runner.OnTick = nullptr;
    Lines lines;
    runner.OnProcessLine = [&](QObject*) { lines.push_back(runner.CurrentLine()); };
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(runner.Execute(ChildLine({ "spew:300000", "out:done\\n" })));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s) << "it waited for the grandchild";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "done"), lines.end());
}

namespace {

// The numbers 1 to count as the test child's seq writes them.
Lines Numbers(int count, int width)
{
    Lines out;
    for (int k = 1; k <= count; ++k) {
        std::string n = std::to_string(k);
        out.push_back(
            std::string(static_cast<size_t>(std::max(0, width - int(n.size()))), '0') + n);
    }
    return out;
}

// Holds the calling (GUI) thread, without running events, until the
// condition holds or the time is up. The worker may stop short of it (its
// batches full), so the limit is short: a hold that ends early only makes
// smaller batches, which every test here passes with as well.
template <class Condition> void HoldUntil(Condition condition, std::chrono::milliseconds limit = 5s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

// Lines the worker has seen (OnProcessLineV2), counted from any thread.
struct WorkerCount {
    std::atomic<std::size_t> lines { 0 };
    void Attach(TVekAppRunner& r)
    {
        r.OnProcessLineV2 = [this](const std::string&) { ++lines; };
    }
};

struct BatchCase {
    const char* name;
    int count;
    int width;
};

class BatchBorderTest : public ComponentTest, public ::testing::WithParamInterface<BatchCase> { };

} // namespace

// The GUI thread is held at the first line until the worker has read a
// quarter of the output, so the worker gathers large batches behind it,
// bounded by count (short lines) or by size (long lines). Each line still
// arrives once, in order, after its OnProcessLineV2, with CurrentLine()
// showing it.
TEST_P(BatchBorderTest, EveryLineArrivesOnceInOrder)
{
    const BatchCase c = GetParam();
    runner.OnTick = nullptr;
    WorkerCount worker;
    worker.Attach(runner);
    Lines shown;
    bool v2First = true;
    runner.OnProcessLine = [&](QObject*) {
        if (shown.empty())
            HoldUntil([&] { return worker.lines >= static_cast<std::size_t>(c.count) / 4; });
        v2First = v2First && worker.lines > shown.size();
        shown.push_back(runner.CurrentLine());
    };
    const std::string seq = "seq:" + std::to_string(c.count) + ":" + std::to_string(c.width);
    ASSERT_TRUE(runner.Execute(ChildLine({ seq })));
    EXPECT_EQ(worker.lines, static_cast<std::size_t>(c.count));
    EXPECT_TRUE(v2First);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(c.count));
    EXPECT_TRUE(shown == Numbers(c.count, c.width)); // not printed: thousands of lines
}

INSTANTIATE_TEST_SUITE_P(Sizes, BatchBorderTest,
    ::testing::Values(
        BatchCase { "ManyShortLines", 20000, 6 }, BatchCase { "FewLongLines", 5000, 600 }),
    [](const auto& info) { return std::string(info.param.name); });

// A line written in parts, with the worker idle (and handing over what it
// has) in between, arrives whole; so does a CR LF split between writes.
TEST_F(ComponentTest, LineWrittenInPartsArrivesWhole)
{
    runner.OnTick = nullptr;
    ASSERT_TRUE(runner.Execute(
        ChildLine({ "out:one\\nab", "sleep:60", "out:cd\\r", "sleep:60", "out:\\nthree\\n" })));
    EXPECT_EQ(recorder.Texts("line"), (Lines { "one", "abcd", "three" }));
    EXPECT_EQ(recorder.Texts("v2"), (Lines { "one", "abcd", "three" }));
}

namespace {

// What a line handler does to end the lines it gets, in the middle of a batch.
enum class EndFromHandler { Stop, Delete, ClearHandler };

void PrintTo(EndFromHandler end, std::ostream* os)
{
    *os << (end == EndFromHandler::Stop     ? "Stop"
            : end == EndFromHandler::Delete ? "Delete"
                                            : "ClearHandler");
}

class EndInsideBatchTest : public ::testing::TestWithParam<EndFromHandler> { };

} // namespace

// The handler ends its lines at line 3000 while the worker has read well
// beyond it: no later line of the batch (or of any later one) is raised.
TEST_P(EndInsideBatchTest, NoLineAfterTheEnd)
{
    constexpr int kCount = 20000;
    constexpr std::size_t kEndAt = 3000;
    Watchdog watchdog(120s);
    const EndFromHandler end = GetParam();
    auto* runner = new TVekAppRunner;
    runner->SetSleepTime(10);
    WorkerCount worker;
    worker.Attach(*runner);
    Lines shown;
    int exits = 0;
    runner->OnProcessExits = [&](QObject*) { ++exits; };
    runner->OnProcessLine = [&](QObject*) {
        if (shown.empty())
            HoldUntil([&] { return worker.lines >= kEndAt + 1000; });
        shown.push_back(runner->CurrentLine());
        if (shown.size() != kEndAt)
            return;
        switch (end) {
        case EndFromHandler::Stop:
            runner->Stop();
            break;
        case EndFromHandler::Delete:
            delete runner;
            runner = nullptr;
            break;
        case EndFromHandler::ClearHandler:
            runner->OnProcessLine = nullptr;
            break;
        }
    };
    const bool result = runner->Execute(ChildLine({ "seq:" + std::to_string(kCount) + ":6" }));
    EXPECT_EQ(result, end != EndFromHandler::Delete);
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), kEndAt);
    EXPECT_TRUE(shown == Numbers(static_cast<int>(kEndAt), 6));
    if (end == EndFromHandler::Delete)
        return;
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(runner->roIsRunning());
    if (end == EndFromHandler::ClearHandler) {
        // Only the GUI thread's event ended: the child ran to its end.
        EXPECT_EQ(worker.lines, static_cast<std::size_t>(kCount));
        EXPECT_EQ(runner->roExitCode(), 0u);
    }
    delete runner;
}

INSTANTIATE_TEST_SUITE_P(Ways, EndInsideBatchTest,
    ::testing::Values(EndFromHandler::Stop, EndFromHandler::Delete, EndFromHandler::ClearHandler),
    [](const auto& info) { return ::testing::PrintToString(info.param); });
