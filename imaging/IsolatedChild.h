#pragma once
// Decoders of outside files that run in a child process: a fork of this one
// that writes its result into memory shared with us. A decoder that crashes
// or hangs on a damaged file then fails that one picture, never the program.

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

// Runs `work` in a fork of this process and waits for it to end. Only the
// calling thread lives on in the child (no other thread's locks, no Qt
// event loop); the program's signal handlers are reset there, and the child
// is ended after `seconds`. Of what `work` does, only its writes into a
// SharedBlock made before the call are seen here. True when `work`
// returned true; false when it returned false, crashed, ran out of time, or
// no child could be started. Blocks the calling thread until then; any
// thread may call it.
bool RunInChild(unsigned seconds, const std::function<bool()>& work);

} // namespace sd::imaging
