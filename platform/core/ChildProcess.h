#pragma once
// ChildProcess: one child program started from an argument list, never
// through a shell, and everything done to it until it is reaped: waiting
// for its end, signalling it or its process group, its scheduling priority.
//
// Every child gets a session (and so a process group) of its own, default
// signal dispositions and an empty signal mask, whatever this process has
// set. Signals and waits go through a pidfd where the kernel offers one; where
// it does not (old kernels, a seccomp filter, valgrind) through the process
// id, which stays ours until we reap it. Nothing is ever sent to an id that
// has been reaped.
//
// A child whose object goes before it was reaped is reaped by a process-wide
// reaper thread once it ends, so it never stays a zombie and nobody waits
// for it.
//
// Threads: Start or Adopt on one thread; the rest may be called from any
// thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sd::platform {

struct ChildStart {
    // argv[0] is the program: looked up on the search path when it holds no
    // "/", else a path (a relative one is taken relative to our working
    // folder, also when the child gets another one).
    std::vector<std::string> argv;
    // The child's environment, one "name=value" each; nullopt: ours.
    std::optional<std::vector<std::string>> environment;
    // The child's working folder; empty: ours.
    std::string folder;
    // Descriptors for the child's standard input, output and error:
    // kInherit keeps ours, kDevNull opens /dev/null, any other is dup'ed.
    static constexpr int kInherit = -1;
    static constexpr int kDevNull = -2;
    int stdIn = kDevNull;
    int stdOut = kInherit;
    int stdErr = kInherit;
    // Nice value the child starts its program with (0: left as inherited).
    // A value the caller may not set (a negative one without privilege)
    // leaves it as inherited.
    int nice = 0;
};

// How a reaped child ended.
struct ChildExit {
    bool bySignal = false;
    int code = 0; // exit code, or the signal number when bySignal
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child not reaped yet goes to the reaper.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the child; 0, or an errno value when it could not be started
    // (no program, a NUL inside a text, the spawn's own error). One start
    // per object.
    int Start(const ChildStart& start);
    // Takes over a child that this process forked itself and that goes on in
    // our own code (no program started): from then on it is waited for,
    // signalled and reaped as a started one. 0, or EBUSY when the object
    // already has a child.
    int Adopt(pid_t pid);

    bool IsStarted() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Readable once the child has ended (a pidfd); -1 without one: then
    // HasExited must be polled.
    int ExitFd() const { return pidfd_; }
    bool UsesPidfd() const { return pidfd_ >= 0; }

    // The child has ended (not reaped yet) or was reaped.
    bool HasExited() const;
    // How it ended, without reaping it; nullopt while it runs.
    std::optional<ChildExit> PeekExit() const;
    // Waits up to the time for the end; true once it has ended.
    bool WaitForExit(std::chrono::milliseconds limit) const;
    // Reaps the child when it has ended; the way it ended, once, else nullopt.
    // wait: blocks until it ends.
    std::optional<ChildExit> Reap(bool wait = false);
    bool IsReaped() const;

    // Sends the signal to the child (false once reaped or on error).
    bool Signal(int sig);
    // Sends the signal to the child's process group: the child and whatever
    // it started that stayed in its group.
    bool SignalGroup(int sig);
    void SetNice(int nice);

    // Where pidfds are used (false: the process-id fallback).
    static bool PidfdsAvailable();

private:
    mutable std::mutex mutex_; // reaping against signalling
    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool reaped_ = false;
    ChildExit exit_; // once reaped
};

// Forces the process-id fallback for children started during its lifetime,
// as on a kernel without pidfds. For tests.
class ScopedPidfdFallback {
public:
    ScopedPidfdFallback();
    ~ScopedPidfdFallback();
    ScopedPidfdFallback(const ScopedPidfdFallback&) = delete;
    ScopedPidfdFallback& operator=(const ScopedPidfdFallback&) = delete;

private:
    bool previous_;
};

// Children handed to the reaper and not collected yet. For tests.
std::size_t ReaperPendingCount();

} // namespace sd::platform
