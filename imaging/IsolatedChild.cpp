#include "imaging/IsolatedChild.h"

#include "imaging/BufferPool.h"
#include "platform/core/ChildProcess.h"

#include <csignal>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sd::imaging {

namespace {

std::atomic<bool> stopAll { false };
thread_local const std::atomic<bool>* threadStop = nullptr;

bool StopAsked()
{
    return stopAll.load(std::memory_order_relaxed)
        || (threadStop && threadStop->load(std::memory_order_relaxed));
}

} // namespace

SharedBlock::SharedBlock(std::size_t bytes)
{
    if (bytes == 0)
        return;
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
    data_ = block;
    size_ = bytes;
}

SharedBlock::~SharedBlock()
{
    if (data_)
        ::munmap(data_, size_);
}

ChildStopScope::ChildStopScope(const std::atomic<bool>* stop)
    : previous_(threadStop)
{
    threadStop = stop;
}

ChildStopScope::~ChildStopScope()
{
    threadStop = previous_;
}

void StopChildren(bool stop)
{
    stopAll.store(stop);
}

bool RunInChild(unsigned seconds, const std::function<bool()>& work)
{
    if (StopAsked())
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Dies with the thread that forked it, which waits for it below: a
        // parent that is gone takes its decoder along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        // Another thread may have held a pool's lock at the fork.
        BufferPool::AllocatePlainlyAfterFork();
        // A fault ends the child quietly, and the program's own handlers (a
        // termination request, a crash reporter) are not run here. The time
        // limit holds even when the calling thread blocked these signals.
        sigset_t reset;
        sigemptyset(&reset);
        for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGTERM, SIGINT }) {
            ::signal(sig, SIG_DFL);
            sigaddset(&reset, sig);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &reset, nullptr);
        ::alarm(seconds);
        bool ok = false;
        try {
            ok = work();
        } catch (...) {
            // Nothing thrown may climb back into the caller's code in the child.
        }
        // _exit: the program's exit handlers and destructors belong to the parent.
        ::_exit(ok ? 0 : 1);
    }
    platform::ChildProcess process;
    process.Adopt(child);
    bool killed = false;
    while (!process.WaitForExit(kStopCheck)) {
        if (!killed && StopAsked())
            killed = process.Signal(SIGKILL);
    }
    const auto exit = process.Reap(true);
    return !killed && exit && !exit->bySignal && exit->code == 0;
}

} // namespace sd::imaging
