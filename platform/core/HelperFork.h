#pragma once
// A helper process: a fork of this process that goes on in our own code (no
// program is started) and runs work for the thread that forked it, such as
// a decoding helper. ChildProcess::Adopt takes it over on our side.
//
// In the helper only the forking thread lives on: another thread may have
// held any lock at the fork, so the set-up between the fork and the
// helper's own work allocates nothing and takes no lock.

#include <span>
#include <sys/types.h>

namespace sd::platform {

// Forks a helper: 0 in the helper, its id here, -1 when none could be made.
// The helper dies (SIGKILL) with the thread that forked it, so a thread or a
// program that is gone takes its helper along; it ends at once (_exit(1))
// when that cannot be arranged or the forking thread is gone already. Its
// fault, alarm and termination signals are back to their defaults and
// unblocked whatever the forking thread set: a fault ends it quietly, the
// program's own handlers never run there, and an alarm it sets holds. It
// keeps none of our descriptors but 0-2 and `keep` (at most kMaxKept).
pid_t ForkHelperProcess(std::span<const int> keep);

inline constexpr std::size_t kMaxKept = 8;

// Closes every descriptor from 3 on but those in `keep`, without
// allocating or taking a lock: close_range where it works, else the open
// ones as /proc/self/fd lists them, else one by one up to the descriptor
// limit.
void CloseDescriptorsBut(std::span<const int> keep);

// Makes CloseDescriptorsBut do without close_range, as where it fails,
// during its lifetime (also in helpers forked then). For tests.
class ScopedCloseRangeFallback {
public:
    ScopedCloseRangeFallback();
    ~ScopedCloseRangeFallback();
    ScopedCloseRangeFallback(const ScopedCloseRangeFallback&) = delete;
    ScopedCloseRangeFallback& operator=(const ScopedCloseRangeFallback&) = delete;

private:
    bool previous_;
};

} // namespace sd::platform
