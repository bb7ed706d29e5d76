#pragma once
// What a test of the registration puts in its way.

#include <functional>
#include <string>

namespace sd::setup {

// Called around each write (or removal) of ~/.xscreensaver by the
// registration, with the file's path: right before it (written false),
// after the last look at the file and before the signals are held off, and
// right after it (written true), before the file is read back. A test
// stands in there for a signal or for another program writing in that very
// moment, which no outside process can reach reliably. An empty function:
// none.
void SetAroundWriteForTesting(std::function<void(const std::string& rc, bool written)> hook);

} // namespace sd::setup
