#pragma once
// Driving sd_test_child from runner tests.

#include "common/core/CommandLineArgs.h"
#include "tests/support/lib/ProcessTree.h"

#include <cstdlib>
#include <initializer_list>
#include <signal.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace sd::test {

inline const std::string kTestChild = SD_TEST_CHILD;

// This process owns the test children it starts, and those that programs it
// starts start in turn: their waits end once it is gone, so a test that
// fails (through its watchdog, say) leaves none behind. Set before main.
inline const bool kOwnsTestChildren
    = ::setenv("SD_TEST_OWNER", std::to_string(::getpid()).c_str(), 1) == 0;

// A command line that runs the test child with the given commands.
inline std::string ChildLine(std::initializer_list<std::string> commands)
{
    std::string line = QuoteArgument(kTestChild);
    for (const std::string& c : commands)
        line += " " + QuoteArgument(c);
    return line;
}

// The process exists (a zombie counts).
inline bool Alive(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

// The process has ended: gone, or a zombie that someone else (init, for an
// orphaned grandchild) has still to collect. Without /proc a zombie does not
// count (ProcessTreeUnavailable() tells).
inline bool Ended(pid_t pid)
{
    return !Alive(pid) || StateOf(pid) == 'Z';
}

} // namespace sd::test
