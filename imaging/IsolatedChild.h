#pragma once
// Decoders of outside files that run in a child process: a fork of this one
// that writes its result into memory shared with us. A decoder that crashes
// or hangs on a damaged file then fails that one picture, never the program.
//
// A child never outlives what it works for. RunInChild kills it (SIGKILL)
// and returns false at once when the calling thread's stop flag is set
// (ChildStopScope: a picture load that is cancelled) or when StopChildren
// holds (the program ends); it looks at both every kStopCheck while the
// child runs. A child also dies with the thread that forked it, so a
// program that leaves without waiting (std::_Exit) or crashes leaves no
// decoder running behind it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

namespace sd::imaging {

// Zero-filled memory that this process shares with the children it forks
// after making it. Unmapped when destroyed; data() is null when it could
// not be mapped.
class SharedBlock {
public:
    explicit SharedBlock(std::size_t bytes);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// How often a running child's stop flags are looked at.
inline constexpr std::chrono::milliseconds kStopCheck { 20 };

// Runs `work` in a fork of this process and waits for it to end. Only the
// calling thread lives on in the child (no other thread's locks, no Qt
// event loop); the program's signal handlers are reset there, and the child
// is ended after `seconds`. Of what `work` does, only its writes into a
// SharedBlock made before the call are seen here. True when `work`
// returned true; false when it returned false, crashed, ran out of time,
// was stopped (see the file comment), or no child could be started (also
// while StopChildren holds). Blocks the calling thread until then; any
// thread may call it.
//
// In the child, `work` must take no lock that another thread of ours may
// have held at the fork, for it would wait for ever: the picture buffer
// pools allocate plainly there (BufferPool::AllocatePlainlyAfterFork), and
// `work` itself keeps away from Qt's global objects, iostreams and
// FFmpeg's default log, which lock.
bool RunInChild(unsigned seconds, const std::function<bool()>& work);

// While it lives, a child that RunInChild runs on this thread is killed as
// soon as `*stop` turns true. `stop` may be null (no flag) and must outlive
// the scope. Scopes nest: the innermost one holds.
class ChildStopScope {
public:
    explicit ChildStopScope(const std::atomic<bool>* stop);
    ~ChildStopScope();
    ChildStopScope(const ChildStopScope&) = delete;
    ChildStopScope& operator=(const ChildStopScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// true: every running child is killed, and RunInChild starts none until
// StopChildren(false). Any thread.
void StopChildren(bool stop);

} // namespace sd::imaging
