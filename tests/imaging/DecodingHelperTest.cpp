// Jobs run in a decoding helper, a forked child that stays for the next job:
// arguments, input, answer and output cross; its crash, hang, failure or
// exception is a plain false here and the next job gets a new helper. A
// helper is killed when its job is stopped, when every child is stopped,
// when its job's time is up whatever it does with its signals, and when the
// thread or process that forked it goes; it keeps none of our descriptors
// and never waits for a lock another thread held at the fork.
//
// Every wait here ends as soon as its condition holds and is bounded by
// kPatience; the helpers' own limits are set by the tests that need them,
// so nothing depends on how fast the machine runs.
#include "imaging/DecodingHelper.h"
#include "imaging/BufferPool.h"
#include "platform/core/HelperFork.h"

#include "tests/support/childproc/TestChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sd::imaging;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long a wait for something that must happen may take, on a machine as
// slow as it gets.
constexpr auto kPatience = 60s;

// Helpers that wait for work and serve for as long as any test runs: a
// test that expects the same helper for its next job gets it however
// slowly the machine runs.
class DecodingHelper : public ::testing::Test {
protected:
    ScopedHelperLimits limits { 1h, 1h };
};

struct Numbers {
    int a = 0;
    int b = 0;
};

struct Sum {
    int value = 0;
    pid_t helper = 0;
};

bool Add(const Numbers& n, Sum& sum, HelperJob&)
{
    sum.value = n.a + n.b;
    sum.helper = ::getpid();
    return true;
}

// Runs Add; the helper's id, or 0 when the job failed.
pid_t AddInHelper()
{
    Sum sum;
    return RunInHelper(10, Add, Numbers { 2, 3 }, {}, sum) && sum.value == 5 ? sum.helper : 0;
}

// Sums the bytes handed over, reads the descriptor to its end, and writes
// both, each followed by its count, as its output.
bool Echo(const int& extra, Sum& sum, HelperJob& job)
{
    std::string text(static_cast<const char*>(job.InputBytes()), job.InputSize());
    char buffer[256];
    ssize_t n;
    while ((n = ::read(job.Input(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    text += std::to_string(extra);
    auto* out = static_cast<char*>(job.Output(text.size()));
    if (!out)
        return false;
    std::memcpy(out, text.data(), text.size());
    sum.value = static_cast<int>(text.size());
    sum.helper = ::getpid();
    return true;
}

// Writes its id into the descriptor handed over and waits for ever.
bool TellAndHang(const int&, Sum&, HelperJob& job)
{
    const pid_t self = ::getpid();
    if (::write(job.Input(), &self, sizeof self) != sizeof self)
        return false;
    for (;;)
        ::pause();
}

// A pipe whose write end a hanging job gets, to tell its helper's id.
struct Teller {
    Teller() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Teller()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    HelperInput Input() const { return { ends[1], nullptr, 0 }; }
    // The id the job told, or 0 when it told none in time.
    pid_t Await() const
    {
        pollfd p { ends[0], POLLIN, 0 };
        pid_t pid = 0;
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) == 1
            && ::read(ends[0], &pid, sizeof pid) != sizeof pid)
            pid = 0;
        return pid;
    }
    int ends[2] = { -1, -1 };
};

// Waits for the condition; false when it did not hold in time.
template <class Condition> bool Eventually(Condition condition)
{
    const auto until = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Waits for the process to end (a zombie has ended).
bool EndsSoon(pid_t pid)
{
    // Seen ended once is enough: once collected, its id is free for others.
    return Eventually([pid] { return sd::test::Ended(pid); });
}

// Waits for the process to be collected: a zombie still takes signal 0.
bool Collected(pid_t pid)
{
    return Eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

TEST_F(DecodingHelper, ArgumentsInputAnswerAndOutputCrossAndTheHelperStays)
{
    const pid_t helper = AddInHelper();
    ASSERT_GT(helper, 0);
    EXPECT_NE(helper, ::getpid());
    EXPECT_EQ(AddInHelper(), helper) << "the next job runs in the same helper";

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipe[1], "from the pipe,", 14), 14);
    ::close(pipe[1]);
    const std::string bytes(100000, 'b'); // spans pages: the output starts after them
    Sum sum;
    HelperOutput output;
    ASSERT_TRUE(RunInHelper(10, Echo, 42, { pipe[0], bytes.data(), bytes.size() }, sum, &output));
    ::close(pipe[0]);
    const std::string expected = bytes + "from the pipe,42";
    EXPECT_EQ(sum.helper, helper);
    ASSERT_EQ(output.size(), expected.size());
    EXPECT_EQ(std::string(static_cast<const char*>(output.data()), output.size()), expected);
}

TEST_F(DecodingHelper, OutputComesBackAsAPooledBitmap)
{
    struct Size {
        int w = 0;
        int h = 0;
    };
    const auto paint = [](const Size& size, int&, HelperJob& job) {
        const qsizetype stride = (size.w * 4 + 63) / 64 * 64; // wider than the bitmap's rows
        auto* out = static_cast<uchar*>(job.Output(static_cast<size_t>(stride) * size.h));
        for (int y = 0; out && y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                reinterpret_cast<QRgb*>(out + y * stride)[x] = qRgb(x, y, 7);
        return out != nullptr;
    };
    for (const Size size : { Size { 16, 3 }, Size { 5, 4 } }) {
        int unused = 0;
        HelperOutput output;
        const bool painted = RunInHelper<Size, int>(10, paint, size, {}, unused, &output);
        ASSERT_TRUE(painted);
        const qsizetype stride = (size.w * 4 + 63) / 64 * 64;
        const QImage image = output.CopyImage(size.w, size.h, stride, QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(size.w, size.h));
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
                ASSERT_EQ(image.pixel(x, y), qRgb(x, y, 7)) << x << "," << y;
        // Rows that would reach past the output give nothing.
        EXPECT_TRUE(output.CopyImage(size.w, size.h + 1, stride, QImage::Format_RGB32).isNull());
    }
}

TEST_F(DecodingHelper, EveryWayOfFailingIsFalseAndTheNextJobGetsANewHelper)
{
    struct Case {
        const char* name;
        HelperWork<int, Sum> work;
        bool answers; // the answer comes back
    };
    const Case cases[] = {
        { "returns false",
            [](const int&, Sum& sum, HelperJob&) {
                sum.value = 7;
                return false;
            },
            true },
        { "throws",
            [](const int&, Sum&, HelperJob&) -> bool { throw std::runtime_error("damaged"); },
            false },
        { "crashes",
            [](const int&, Sum&, HelperJob&) {
                ::raise(SIGSEGV);
                return true;
            },
            false },
        { "aborts",
            [](const int&, Sum&, HelperJob&) {
                ::raise(SIGABRT);
                return true;
            },
            false },
        { "hangs",
            [](const int&, Sum&, HelperJob&) {
                for (;;)
                    ::pause();
                return true;
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t before = AddInHelper();
        ASSERT_GT(before, 0);
        Sum sum;
        EXPECT_FALSE(RunInHelper(1, c.work, 0, {}, sum));
        EXPECT_EQ(sum.value, c.answers ? 7 : 0);
        EXPECT_TRUE(EndsSoon(before)) << "a helper that failed a job goes";
        const pid_t after = AddInHelper();
        EXPECT_GT(after, 0);
        EXPECT_NE(after, before);
    }
}

TEST_F(DecodingHelper, TimeLimitHoldsWhenTheCallerBlocksSignals)
{
    // On a thread of its own: its helper is forked with everything blocked.
    bool ok = true;
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        Teller teller;
        Sum sum;
        ok = RunInHelper(1, TellAndHang, 0, teller.Input(), sum);
    }).join();
    EXPECT_FALSE(ok);
}

TEST_F(DecodingHelper, AJobPastItsLimitIsEndedWhateverTheHelperDoesWithItsSignals)
{
    struct Case {
        const char* name;
        HelperWork<int, Sum> work;
        bool stopHelper; // the test stops the helper (SIGSTOP) once it works
    };
    const Case cases[] = {
        { "its alarm blocked",
            [](const int& n, Sum& sum, HelperJob& job) {
                sigset_t alarm;
                sigemptyset(&alarm);
                sigaddset(&alarm, SIGALRM);
                ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
                return TellAndHang(n, sum, job);
            },
            false },
        { "stopped", TellAndHang, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Teller teller;
        std::atomic<bool> result { true };
        std::atomic<bool> returned { false };
        std::thread caller([&] {
            Sum sum;
            result = RunInHelper(1, c.work, 0, teller.Input(), sum);
            returned = true;
        });
        const pid_t pid = teller.Await();
        if (c.stopHelper && pid > 0)
            ::kill(pid, SIGSTOP);
        const bool ended = Eventually([&] { return returned.load(); });
        if (!ended && pid > 0)
            ::kill(pid, SIGKILL);
        caller.join();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ended) << "the job held its caller past its limit";
        EXPECT_FALSE(result);
        EXPECT_TRUE(Collected(pid));
    }
}

TEST_F(DecodingHelper, AStopKillsTheHelperAtOnce)
{
    struct Case {
        const char* name;
        bool threadFlag; // the caller's own flag, else the stop of every child
    };
    for (const Case c : { Case { "the caller's flag", true }, Case { "every child", false } }) {
        SCOPED_TRACE(c.name);
        Teller teller;
        std::atomic<bool> stop { false };
        std::atomic<bool> result { true };
        std::atomic<bool> returned { false };
        // Its time limit is far past the wait below.
        std::thread caller([&] {
            const ChildStopScope scope(c.threadFlag ? &stop : nullptr);
            Sum sum;
            result = RunInHelper(600, TellAndHang, 0, teller.Input(), sum);
            returned = true;
        });
        const pid_t pid = teller.Await();
        if (c.threadFlag)
            stop = true;
        else
            StopChildren(true);
        const bool stopped = Eventually([&] { return returned.load(); });
        if (!stopped && pid > 0)
            ::kill(pid, SIGKILL);
        caller.join();
        StopChildren(false);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(stopped) << "the stop did not end the job";
        EXPECT_FALSE(result);
        EXPECT_TRUE(Collected(pid)) << "killed, and collected";
    }
}

TEST_F(DecodingHelper, AHelperGoesAfterItsBurstAndLeavesNoZombie)
{
    constexpr auto idle = 500ms;
    const ScopedHelperLimits shortIdle(idle, 1h);
    // On a thread of its own, whose helper no other case uses. That jobs of
    // a burst share a helper is shown where helpers never go idle: here a
    // slow caller could miss a short idle time.
    std::thread([idle] {
        // The helper's idle time starts after it answered, so after this.
        const auto beforeJob = Clock::now();
        const pid_t helper = AddInHelper();
        ASSERT_GT(helper, 0);
        // Nobody here runs another job: it is collected all the same.
        EXPECT_TRUE(Collected(helper)) << "the idle helper is still there, running or a zombie";
        EXPECT_GE(Clock::now() - beforeJob, idle) << "it went before the burst could go on";
        const pid_t next = AddInHelper();
        EXPECT_GT(next, 0);
        EXPECT_NE(next, helper);
    }).join();
}

TEST_F(DecodingHelper, StoppingEveryChildEndsIdleHelpersAndStartsNone)
{
    const pid_t idle = AddInHelper();
    ASSERT_GT(idle, 0);
    StopChildren(true);
    EXPECT_TRUE(EndsSoon(idle));
    EXPECT_EQ(AddInHelper(), 0);
    StopChildren(false);
    const pid_t next = AddInHelper();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, idle);
}

TEST_F(DecodingHelper, TheHelperDiesWithTheThreadThatForkedIt)
{
    pid_t helper = 0;
    std::thread([&] { helper = AddInHelper(); }).join();
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(EndsSoon(helper));
}

TEST_F(DecodingHelper, TheHelperDiesWithTheProcessThatForkedIt)
{
    // This thread's own helper, which the fork below must leave alone.
    const pid_t ours = AddInHelper();
    ASSERT_GT(ours, 0);
    // The orphaned helper becomes ours, so we can see how it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Teller teller;
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        Sum sum;
        RunInHelper(60, TellAndHang, 0, teller.Input(), sum);
        ::_exit(0);
    }
    const pid_t pid = teller.Await();
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t reaped = 0;
    Eventually([&] { return (reaped = ::waitpid(pid, &status, WNOHANG)) != 0; });
    if (reaped != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, pid) << "the helper outlived its program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(AddInHelper(), ours);
}

TEST_F(DecodingHelper, TheHelperKeepsNoneOfOurDescriptors)
{
    for (const bool oneByOne : { false, true }) {
        SCOPED_TRACE(oneByOne ? "closed one by one" : "closed as a range");
        std::optional<sd::platform::ScopedCloseRangeFallback> fallback;
        if (oneByOne)
            fallback.emplace();
        // A pipe whose reader waits for its end, as a program's output is
        // read; a helper forked while it is open must not hold its write
        // end. Opened above the kept descriptors and below, so that both
        // stretches around them are closed.
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        const int high = ::fcntl(pipe[1], F_DUPFD_CLOEXEC, 200);
        ASSERT_GE(high, 200);
        // A thread of its own forks a new helper now, and keeps it.
        std::atomic<pid_t> helper { 0 };
        std::atomic<bool> started { false };
        std::atomic<bool> done { false };
        std::thread owner([&] {
            helper = AddInHelper();
            started = true;
            while (!done)
                std::this_thread::sleep_for(1ms);
        });
        Eventually([&] { return started.load(); });
        ::close(pipe[1]);
        ::close(high);
        pollfd end { pipe[0], POLLIN, 0 };
        const int ready
            = ::poll(&end, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
        done = true;
        owner.join();
        ::close(pipe[0]);
        ASSERT_GT(helper, 0);
        EXPECT_EQ(ready, 1);
        EXPECT_TRUE(end.revents & POLLHUP) << "the helper still holds the write end";
    }
}

TEST_F(DecodingHelper, HelpersForkedWhileOtherThreadsHoldThePoolsLockFinish)
{
    BufferPool& pool = BufferPool::Shared();
    if (!pool.Reuses())
        GTEST_SKIP() << "under a memory checker the pool passes through to malloc";
    // Three threads take and give back pooled blocks without pause, so the
    // pool's lock is held at most forks.
    std::atomic<bool> done { false };
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t)
        takers.emplace_back([&done, t] {
            while (!done) {
                PooledBuffer large(std::size_t(1 + t) << 20);
                PooledBuffer small(std::size_t(300) << 10);
            }
        });
    // The job fails on purpose, so each one is forked a new helper; its
    // answer says whether the pooled block came.
    const auto pooled = [](const int&, int& filled, HelperJob&) {
        PooledBuffer block(std::size_t(1) << 20);
        if (!block.IsNull()) {
            std::memset(block.Data(), 1, block.Size());
            filled = 1;
        }
        return false;
    };
    // A helper that waits for a lock for ever is ended at the job's limit,
    // and its block never came.
    for (int i = 0; i < 200; ++i) {
        int filled = 0;
        RunInHelper<int, int>(10, pooled, 0, {}, filled);
        if (filled != 1) {
            ADD_FAILURE() << "helper " << i << " got no block";
            break;
        }
    }
    done = true;
    for (std::thread& t : takers)
        t.join();
}

} // namespace
