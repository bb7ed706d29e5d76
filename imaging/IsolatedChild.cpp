#include "imaging/IsolatedChild.h"

#include <cerrno>
#include <csignal>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sd::imaging {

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

bool RunInChild(unsigned seconds, const std::function<bool()>& work)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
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
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace sd::imaging
