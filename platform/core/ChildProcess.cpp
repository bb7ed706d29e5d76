#include "ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sd::platform {
namespace {

std::atomic<bool> gForceFallback { false };

bool HasNul(const std::string& s)
{
    return s.find('\0') != std::string::npos;
}

// Raw call: the C library here offers no wrapper.
int PidfdOpen(pid_t pid)
{
    if (gForceFallback)
        return -1;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec
}

int PidfdSendSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// waitid on the pidfd, or on the id without one.
int WaitId(pid_t pid, int pidfd, siginfo_t& si, int options)
{
    si = {};
    if (pidfd >= 0)
        return waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &si, options);
    return waitid(P_PID, static_cast<id_t>(pid), &si, options);
}

bool Ended(pid_t pid, int pidfd)
{
    siginfo_t si;
    const int r = WaitId(pid, pidfd, si, WEXITED | WNOHANG | WNOWAIT);
    // An error (ECHILD) means there is nothing left to wait for.
    return r != 0 || si.si_pid != 0;
}

// Sets up the start-up state of a child (see the header).
void SetSpawnDefaults(posix_spawnattr_t& attr)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void AddStream(posix_spawn_file_actions_t& actions, int fd, int target, int mode)
{
    if (fd == ChildStart::kDevNull)
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", mode, 0);
    else if (fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd, target);
}

// ---- the reaper ------------------------------------------------------------

struct Orphan {
    pid_t pid;
    int pidfd;
};

class Reaper {
public:
    void Adopt(pid_t pid, int pidfd)
    {
        std::lock_guard lock(mutex_);
        orphans_.push_back({ pid, pidfd });
        if (!running_) {
            running_ = true;
            std::thread([this] { Run(); }).detach();
        }
    }

    std::size_t Pending()
    {
        std::lock_guard lock(mutex_);
        return orphans_.size();
    }

private:
    void Run()
    {
        for (;;) {
            std::vector<pollfd> fds;
            bool anyWithoutFd = false;
            {
                std::lock_guard lock(mutex_);
                std::erase_if(orphans_, [](const Orphan& o) {
                    siginfo_t si;
                    const int r = WaitId(o.pid, o.pidfd, si, WEXITED | WNOHANG);
                    if (r == 0 && si.si_pid == 0)
                        return false; // still running
                    if (o.pidfd >= 0)
                        close(o.pidfd);
                    return true;
                });
                if (orphans_.empty()) {
                    running_ = false;
                    return;
                }
                for (const Orphan& o : orphans_) {
                    if (o.pidfd >= 0)
                        fds.push_back({ o.pidfd, POLLIN, 0 });
                    else
                        anyWithoutFd = true;
                }
            }
            // New orphans are looked at within the poll time; those without
            // a pidfd are polled for as well.
            poll(fds.data(), fds.size(), anyWithoutFd ? 20 : 200);
        }
    }

    std::mutex mutex_;
    std::vector<Orphan> orphans_;
    bool running_ = false;
};

Reaper& TheReaper()
{
    // Never destroyed: its thread may outlive static destruction.
    static Reaper* reaper = new Reaper;
    return *reaper;
}

} // namespace

ChildProcess::~ChildProcess()
{
    std::lock_guard lock(mutex_);
    if (pid_ <= 0)
        return;
    if (reaped_) {
        if (pidfd_ >= 0)
            close(pidfd_);
        return;
    }
    TheReaper().Adopt(pid_, pidfd_);
}

int ChildProcess::Start(const ChildStart& start)
{
    if (pid_ > 0)
        return EBUSY;
    if (start.argv.empty() || start.argv.front().empty())
        return ENOENT;
    for (const std::string& a : start.argv)
        if (HasNul(a))
            return EINVAL;
    if (HasNul(start.folder))
        return EINVAL;
    if (start.environment)
        for (const std::string& e : *start.environment)
            if (HasNul(e))
                return EINVAL;

    std::string program = start.argv.front();
    // The child changes folder before it runs the program: a relative path
    // names a file relative to our folder, as the caller meant it.
    if (!start.folder.empty() && program.find('/') != std::string::npos && program.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            program = std::string(cwd) + "/" + program;
    }

    std::vector<std::string> argvCopy(start.argv);
    std::vector<char*> argv;
    for (std::string& a : argvCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy;
    std::vector<char*> envp;
    if (start.environment) {
        envCopy = *start.environment;
        for (std::string& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    AddStream(actions, start.stdIn, 0, O_RDONLY);
    AddStream(actions, start.stdOut, 1, O_WRONLY);
    if (start.stdErr == start.stdOut && start.stdOut == ChildStart::kDevNull)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        AddStream(actions, start.stdErr, 2, O_WRONLY);
    if (!start.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.folder.c_str());
    SetSpawnDefaults(attr);

    pid_t pid = 0;
    char** const env = start.environment ? envp.data() : environ;
    const auto spawn = [&] {
        return posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env);
    };
    int rc = 0;
    if (start.nice == 0) {
        rc = spawn();
    } else {
        // The child takes the nice value of the thread that spawns it, so it
        // runs its program at that priority from the first instruction.
        // A thread of its own: ours could not always go back to where it was.
        std::thread spawner([&] {
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), start.nice);
            rc = spawn();
        });
        spawner.join();
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return rc;

    std::lock_guard lock(mutex_);
    pid_ = pid;
    pidfd_ = PidfdOpen(pid); // -1: the process-id fallback
    return 0;
}

int ChildProcess::Adopt(pid_t pid)
{
    std::lock_guard lock(mutex_);
    if (pid_ > 0)
        return EBUSY;
    if (pid <= 0)
        return EINVAL;
    pid_ = pid;
    pidfd_ = PidfdOpen(pid); // -1: the process-id fallback
    return 0;
}

bool ChildProcess::HasExited() const
{
    std::lock_guard lock(mutex_);
    return pid_ > 0 && (reaped_ || Ended(pid_, pidfd_));
}

std::optional<ChildExit> ChildProcess::PeekExit() const
{
    std::lock_guard lock(mutex_);
    if (pid_ <= 0)
        return std::nullopt;
    if (reaped_)
        return exit_;
    siginfo_t si;
    if (WaitId(pid_, pidfd_, si, WEXITED | WNOHANG | WNOWAIT) != 0)
        return ChildExit { true, 0 }; // nothing left to wait for
    if (si.si_pid == 0)
        return std::nullopt;
    return ChildExit { si.si_code != CLD_EXITED, si.si_status };
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (HasExited())
            return true;
        // Rounded up, so the full time has passed before a timeout counts.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pidfd_ >= 0) {
            pollfd p { pidfd_, POLLIN, 0 };
            poll(&p, 1, static_cast<int>(left.count()));
        } else {
            // Without a pidfd there is nothing to sleep on: poll the state.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
        }
    }
}

std::optional<ChildExit> ChildProcess::Reap(bool wait)
{
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_)
        return std::nullopt;
    siginfo_t si;
    int r;
    do {
        r = WaitId(pid_, pidfd_, si, WEXITED | (wait ? 0 : WNOHANG));
    } while (r != 0 && errno == EINTR);
    if (r != 0 || si.si_pid == 0)
        return std::nullopt;
    reaped_ = true;
    exit_.bySignal = si.si_code != CLD_EXITED;
    exit_.code = si.si_status;
    return exit_;
}

bool ChildProcess::IsReaped() const
{
    std::lock_guard lock(mutex_);
    return reaped_;
}

bool ChildProcess::Signal(int sig)
{
    std::lock_guard lock(mutex_);
    if (pid_ <= 0 || reaped_ || pid_ == getpid())
        return false;
    return pidfd_ >= 0 ? PidfdSendSignal(pidfd_, sig) == 0 : kill(pid_, sig) == 0;
}

bool ChildProcess::SignalGroup(int sig)
{
    std::lock_guard lock(mutex_);
    // The unreaped child keeps its id, which is its group's id: the group is
    // still the one it leads.
    if (pid_ <= 1 || reaped_ || pid_ == getpid())
        return false;
    const bool group = kill(-pid_, sig) == 0;
    // The child itself, should it have left its group.
    const bool self = pidfd_ >= 0 ? PidfdSendSignal(pidfd_, sig) == 0 : kill(pid_, sig) == 0;
    return group || self;
}

void ChildProcess::SetNice(int nice)
{
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_)
        setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), nice);
}

bool ChildProcess::PidfdsAvailable()
{
    if (gForceFallback)
        return false;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

ScopedPidfdFallback::ScopedPidfdFallback()
    : previous_(gForceFallback.exchange(true))
{
}

ScopedPidfdFallback::~ScopedPidfdFallback()
{
    gForceFallback = previous_;
}

std::size_t ReaperPendingCount()
{
    return TheReaper().Pending();
}

} // namespace sd::platform
