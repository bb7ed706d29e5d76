// Work run in a forked child: what it writes into shared memory comes back,
// and its crash, hang, failure or exception is a plain false here.
#include "imaging/IsolatedChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <pthread.h>
#include <unistd.h>

using namespace sd::imaging;

namespace {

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

} // namespace
