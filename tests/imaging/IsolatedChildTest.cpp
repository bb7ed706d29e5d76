// Work run in a forked child: what it writes into shared memory comes back,
// and its crash, hang, failure or exception is a plain false here. A child
// is killed when its work is stopped or its parent goes, and never waits
// for a lock another thread held at the fork.
#include "imaging/IsolatedChild.h"
#include "imaging/BufferPool.h"

#include "tests/support/childproc/TestChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sd::imaging;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Shared with the children: the id of the child that runs the work.
struct ChildId {
    ChildId()
        : block(sizeof(std::atomic<pid_t>))
        , id(new (block.data()) std::atomic<pid_t>(0))
    {
    }
    // Work that tells its id and then waits for ever.
    std::function<bool()> TellAndHang() const
    {
        return [id = id] {
            id->store(::getpid());
            for (;;)
                ::pause();
            return true;
        };
    }
    pid_t Await() const
    {
        const auto until = Clock::now() + 10s;
        while (id->load() == 0 && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return id->load();
    }
    SharedBlock block;
    std::atomic<pid_t>* id;
};

TEST(RunInChild, SharedWritesComeBackAndNothingElseDoes)
{
    SharedBlock block(4096);
    ASSERT_NE(block.data(), nullptr);
    ASSERT_EQ(block.size(), 4096u);
    auto* bytes = static_cast<unsigned char*>(block.data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4095], 0);
    int ours = 1;
    const pid_t parent = ::getpid();
    EXPECT_TRUE(RunInChild(10, [&] {
        std::memcpy(bytes, "done", 5);
        ours = 2;
        return ::getpid() != parent;
    }));
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "done");
    EXPECT_EQ(ours, 1) << "the child's own memory is its own";
}

TEST(RunInChild, EveryWayOfFailingIsFalse)
{
    struct Case {
        const char* name;
        bool (*work)();
    };
    const Case cases[] = {
        { "returns false", [] { return false; } },
        { "throws", []() -> bool { throw std::runtime_error("damaged"); } },
        { "crashes", [] {
             ::raise(SIGSEGV);
             return true;
         } },
        { "aborts", [] {
             ::raise(SIGABRT);
             return true;
         } },
        { "hangs", [] {
             for (;;)
                 ::pause();
             return true;
         } },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(RunInChild(1, c.work)) << c.name;
}

TEST(RunInChild, TimeLimitHoldsWhenTheCallerBlocksSignals)
{
    sigset_t all, old;
    sigfillset(&all);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &all, &old), 0);
    const bool ok = RunInChild(1, [] {
        for (;;)
            ::pause();
        return true;
    });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_FALSE(ok);
}

TEST(RunInChild, AStopKillsTheRunningChildAtOnce)
{
    struct Case {
        const char* name;
        bool threadFlag; // the caller's own flag, else the stop of every child
    };
    for (const Case c : { Case { "the caller's flag", true }, Case { "every child", false } }) {
        SCOPED_TRACE(c.name);
        ChildId child;
        std::atomic<bool> stop { false };
        std::atomic<bool> result { true };
        std::thread caller([&] {
            const ChildStopScope scope(c.threadFlag ? &stop : nullptr);
            result = RunInChild(20, child.TellAndHang());
        });
        const pid_t pid = child.Await();
        ASSERT_GT(pid, 0);
        const auto stoppedAt = Clock::now();
        if (c.threadFlag)
            stop = true;
        else
            StopChildren(true);
        caller.join();
        const auto took = Clock::now() - stoppedAt;
        StopChildren(false);
        EXPECT_FALSE(result);
        // Its time limit is 20 s away.
        EXPECT_LT(took, 3s);
        EXPECT_FALSE(sd::test::Alive(pid)) << "killed and reaped";
    }
}

TEST(RunInChild, NoChildStartsWhileEveryChildIsStopped)
{
    SharedBlock block(1);
    auto* ran = static_cast<volatile char*>(block.data());
    const auto work = [ran] {
        *ran = 1;
        return true;
    };
    StopChildren(true);
    EXPECT_FALSE(RunInChild(10, work));
    StopChildren(false);
    EXPECT_EQ(*ran, 0);
    EXPECT_TRUE(RunInChild(10, work));
    EXPECT_EQ(*ran, 1);
}

TEST(RunInChild, TheChildDiesWithTheProcessThatForkedIt)
{
    // The orphaned child becomes ours, so we can see how it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ChildId child;
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        RunInChild(60, child.TellAndHang());
        ::_exit(0);
    }
    const pid_t pid = child.Await();
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t reaped = 0;
    const auto until = Clock::now() + 3s;
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    if (reaped != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, pid) << "the child outlived its program";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(RunInChild, ChildrenForkedWhileOtherThreadsHoldThePoolsLockFinish)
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
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const bool ok = RunInChild(10, [] {
            PooledBuffer block(std::size_t(1) << 20);
            if (block.IsNull())
                return false;
            std::memset(block.Data(), 1, block.Size());
            return true;
        });
        const auto took = Clock::now() - start;
        if (!ok || took > 5s) {
            ADD_FAILURE() << "child " << i << " failed or waited "
                          << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
            break;
        }
    }
    done = true;
    for (std::thread& t : takers)
        t.join();
}

} // namespace
