#include "platform/core/HelperFork.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sd::platform {

namespace {

std::atomic<bool> closeOneByOne { false };

// Closes [from, to]; close_range unless it fails (an old kernel, a seccomp
// filter) or a test asks for the fallback.
void CloseRange(unsigned from, unsigned to)
{
    if (from > to)
        return;
    if (!closeOneByOne.load(std::memory_order_relaxed) && ::close_range(from, to, 0) == 0)
        return;
    rlimit limit {};
    unsigned last = to;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur <= UINT_MAX)
        last = std::min(to, static_cast<unsigned>(limit.rlim_cur) - 1);
    else
        last = std::min(to, static_cast<unsigned>(INT_MAX));
    for (unsigned fd = from; fd <= last && fd >= from; ++fd)
        ::close(static_cast<int>(fd));
}

} // namespace

void CloseDescriptorsBut(std::span<const int> keep)
{
    // The kept ones in rising order, found one after another: no copy to sort.
    unsigned from = 3;
    for (;;) {
        long next = -1;
        for (const int fd : keep)
            if (fd >= 0 && static_cast<unsigned>(fd) >= from && (next < 0 || fd < next))
                next = fd;
        if (next < 0)
            break;
        if (static_cast<unsigned>(next) > from)
            CloseRange(from, static_cast<unsigned>(next) - 1);
        from = static_cast<unsigned>(next) + 1;
    }
    CloseRange(from, ~0U);
}

pid_t ForkHelperProcess(std::span<const int> keep)
{
    if (keep.size() > kMaxKept)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(1);
    sigset_t reset;
    sigemptyset(&reset);
    for (const int sig : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGTERM, SIGINT }) {
        ::signal(sig, SIG_DFL);
        sigaddset(&reset, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &reset, nullptr);
    // It outlives many of our descriptors (a pipe whose end it held would
    // never see that end closed): it keeps none but its own.
    CloseDescriptorsBut(keep);
    return 0;
}

ScopedCloseRangeFallback::ScopedCloseRangeFallback()
    : previous_(closeOneByOne.exchange(true))
{
}

ScopedCloseRangeFallback::~ScopedCloseRangeFallback()
{
    closeOneByOne.store(previous_);
}

} // namespace sd::platform
