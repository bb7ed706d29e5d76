#include "platform/core/HelperFork.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sd::platform {

namespace {

std::atomic<bool> closeOneByOne { false };

bool Kept(unsigned fd, std::span<const int> keep)
{
    for (const int k : keep)
        if (k >= 0 && static_cast<unsigned>(k) == fd)
            return true;
    return false;
}

// Calls close(from, to) for every stretch from 3 on that holds no kept
// descriptor, in rising order, the last one ending at ~0U. The kept ones are
// found one after another: no copy to sort. False as soon as a call fails.
template <class Close>
bool ForEachStretchBut(std::span<const int> keep, Close close)
{
    unsigned from = 3;
    for (;;) {
        long next = -1;
        for (const int fd : keep)
            if (fd >= 0 && static_cast<unsigned>(fd) >= from && (next < 0 || fd < next))
                next = fd;
        if (next < 0)
            break;
        if (static_cast<unsigned>(next) > from && !close(from, static_cast<unsigned>(next) - 1))
            return false;
        from = static_cast<unsigned>(next) + 1;
    }
    return close(from, ~0U);
}

// Closes what /proc/self/fd lists, read with getdents64 into a buffer on the
// stack (opendir would allocate). A pass repeats while the one before closed
// something, so a listing that moved under the closes hides nothing; a few
// at most: a descriptor that will not close (one a memory checker keeps for
// itself) is listed again every time. False when the folder cannot be read
// (no /proc): the caller counts instead.
bool CloseListedBut(std::span<const int> keep)
{
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(dirent64) char buffer[4096];
    bool closed = true;
    for (int pass = 0; closed && pass < 4; ++pass) {
        closed = false;
        if (::lseek(dir, 0, SEEK_SET) != 0) {
            ::close(dir);
            return false;
        }
        for (;;) {
            const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
            if (n < 0) {
                ::close(dir);
                return false;
            }
            if (n == 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                unsigned fd = 0;
                bool number = entry->d_name[0] != '\0';
                for (const char* c = entry->d_name; *c && number; ++c) {
                    number = *c >= '0' && *c <= '9' && fd <= (UINT_MAX - 9) / 10;
                    fd = fd * 10 + static_cast<unsigned>(*c - '0');
                }
                // The folder's own descriptor stays open while it is read.
                if (!number || fd < 3 || fd == static_cast<unsigned>(dir) || Kept(fd, keep))
                    continue;
                if (::close(static_cast<int>(fd)) == 0 || errno == EINTR)
                    closed = true;
            }
        }
    }
    ::close(dir);
    return true;
}

// Closes [from, to] one by one up to the descriptor limit: every number,
// open or not, so a high limit makes it slow.
bool CloseCounting(unsigned from, unsigned to)
{
    rlimit limit {};
    unsigned last = to;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && limit.rlim_cur <= UINT_MAX)
        last = std::min(to, static_cast<unsigned>(limit.rlim_cur) - 1);
    else
        last = std::min(to, static_cast<unsigned>(INT_MAX));
    for (unsigned fd = from; fd <= last && fd >= from; ++fd)
        ::close(static_cast<int>(fd));
    return true;
}

} // namespace

void CloseDescriptorsBut(std::span<const int> keep)
{
    // close_range unless it fails (an old kernel, a seccomp filter) or a
    // test asks for the fallback; then the open ones as /proc lists them.
    if (!closeOneByOne.load(std::memory_order_relaxed)
        && ForEachStretchBut(keep, [](unsigned from, unsigned to) {
               return ::close_range(from, to, 0) == 0;
           }))
        return;
    if (CloseListedBut(keep))
        return;
    ForEachStretchBut(keep, CloseCounting);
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
