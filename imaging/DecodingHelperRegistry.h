#pragma once
// Every decoding helper of this process, for what must reach them all: the
// stop of every helper (the program's end), and the sweeper thread that
// collects helpers that ended by themselves or were let go, so that none
// waits as a zombie and no thread waits for a helper's end.
//
// Only the parent touches the registry: a helper never takes its lock. The
// sweeper keeps no state of its own on the heap, so a helper forked while
// it runs holds nothing that only the sweeper's stack points to.

#include "imaging/DecodingHelperJob.h"
#include "platform/core/ChildProcess.h"

#include <atomic>
#include <memory>

#include <unistd.h>

namespace sd::imaging::detail {

// A thread's helper, as its thread sees it.
struct Helper {
    pid_t owner = ::getpid(); // the process whose thread forked it
    platform::ChildProcess process;
    // Killed by a stop of every helper: what it did not answer, it had not failed.
    std::atomic<bool> stopped { false };
    int socket = -1;
    HelperExchange exchange; // the memory file shared with it

    Helper() = default;
    // Closes its side; the helper must have been collected (LetGo).
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
};

// Lists a helper just forked, and starts the sweeper when none runs (again
// after a start that failed). A helper listed while every helper is
// stopped is killed at once.
void ListHelper(Helper& helper);

// Lets go of a helper of this process: it is killed and unlisted, and
// destroyed once collected, here when it has ended already, else by the
// sweeper (or, when no sweeper can be started, here after its end). Null
// does nothing.
void LetGo(std::unique_ptr<Helper> helper);

// true: every helper is killed and none starts until StopAll(false). Any
// thread.
void StopAll(bool stop);
bool AllStopped();

// A descriptor that is readable while every helper is stopped, for a wait
// on a helper to poll beside it; -1 when none could be made (then the flag
// must be polled).
int StopEvent();

} // namespace sd::imaging::detail
