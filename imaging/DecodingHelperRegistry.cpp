#include "imaging/DecodingHelperRegistry.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sys/eventfd.h>

namespace sd::imaging::detail {

namespace {

// How often the sweeper looks for helpers that ended by themselves (they
// close their socket, which nobody may be polling), and for helpers let go
// that are still on their way out.
constexpr std::chrono::milliseconds kSweep { 500 };
constexpr std::chrono::milliseconds kEndingSweep { 10 };

std::atomic<bool> stopAll { false };

// Never destroyed: a thread may end, and let go of its helper, during
// static destruction.
struct Registry {
    std::mutex mutex;
    std::condition_variable wake; // a helper let go, for the sweeper
    std::vector<Helper*> listed;
    std::vector<Helper*> ending; // let go, not collected yet: ours
    pid_t sweeper = 0; // the process whose sweeper runs; 0: none
    int stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

Registry& TheRegistry()
{
    static Registry* registry = [] {
        // A fork (a helper's, or a test's program) takes the lock first, so
        // that the child never starts with it held by a thread it lacks.
        ::pthread_atfork([] { TheRegistry().mutex.lock(); }, [] { TheRegistry().mutex.unlock(); },
            [] { TheRegistry().mutex.unlock(); });
        return new Registry;
    }();
    return *registry;
}

void* Sweep(void*)
{
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    for (;;) {
        r.wake.wait_for(lock, r.ending.empty() ? kSweep : kEndingSweep);
        for (Helper* helper : r.listed)
            if (helper->process.HasExited())
                helper->process.Reap();
        std::erase_if(r.ending, [](Helper* helper) {
            helper->process.Reap();
            if (!helper->process.IsReaped())
                return false;
            delete helper;
            return true;
        });
        if (r.listed.empty() && r.ending.empty()) {
            r.sweeper = 0;
            return nullptr;
        }
    }
}

// Starts the sweeper unless it runs; false when it cannot be started (the
// next helper listed or let go tries again). Under the lock.
bool EnsureSweeper(Registry& r)
{
    // A fork of ours (a test's) has the state of the sweeper but not its thread.
    if (r.sweeper == ::getpid())
        return true;
    // A plain thread with no argument: nothing of it lives on the heap.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0
        && ::pthread_create(&thread, &attributes, Sweep, nullptr) == 0;
    ::pthread_attr_destroy(&attributes);
    if (started)
        r.sweeper = ::getpid();
    return started;
}

} // namespace

Helper::~Helper()
{
    if (socket >= 0)
        ::close(socket);
    exchange.Close();
}

void ListHelper(Helper& helper)
{
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.listed.push_back(&helper);
    // A stop that came after the caller's check and found it not listed.
    if (stopAll.load()) {
        helper.stopped = true;
        helper.process.Signal(SIGKILL);
    }
    EnsureSweeper(r);
}

void LetGo(std::unique_ptr<Helper> helper)
{
    if (!helper)
        return;
    helper->process.Signal(SIGKILL);
    Registry& r = TheRegistry();
    std::unique_lock lock(r.mutex);
    std::erase(r.listed, helper.get());
    helper->process.Reap();
    if (!helper->process.IsReaped()) {
        if (EnsureSweeper(r)) {
            r.ending.push_back(helper.release());
            r.wake.notify_one();
            return;
        }
        lock.unlock();
        helper->process.Reap(true); // killed: it ends soon
    }
}

void StopAll(bool stop)
{
    Registry& r = TheRegistry();
    stopAll.store(stop);
    if (!stop) {
        std::uint64_t count;
        if (r.stopEvent >= 0)
            (void)!::read(r.stopEvent, &count, sizeof count);
        return;
    }
    if (r.stopEvent >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(r.stopEvent, &one, sizeof one);
    }
    // One pass that kills them all; each waiting thread wakes on the event
    // and leaves its helper to the sweeper, so nobody waits for a helper's
    // end one after another.
    std::lock_guard lock(r.mutex);
    for (Helper* helper : r.listed) {
        helper->stopped = true;
        helper->process.Signal(SIGKILL);
    }
}

bool AllStopped()
{
    return stopAll.load(std::memory_order_relaxed);
}

int StopEvent()
{
    return TheRegistry().stopEvent;
}

} // namespace sd::imaging::detail
