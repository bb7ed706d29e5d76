#pragma once
// Runs a program to its end through the runner core, as the programs under
// test start theirs: an argument list, never a shell.

#include <string>
#include <vector>

namespace sd::test {

// Runs argv in folder with exactly the given environment ("NAME=value"
// each) and waits for it. Returns its exit code (-1 when it could not be
// started, output then holds why); output receives its output lines
// (standard output and error), each followed by "\n". A program that
// prints more than 1 MiB is killed (its exit code then is non-zero).
int RunCaptured(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, std::string& output);

} // namespace sd::test
