#pragma once
// What a test of the registration puts in its way.

#include <functional>
#include <string>

namespace sd::setup {

// Called right after ~/.xscreensaver was written (or removed) by the
// registration, before it is read back, with the file's path: a test
// stands in for another program writing in that very moment, which no
// outside process can reach reliably. An empty function: none.
void SetAfterWriteForTesting(std::function<void(const std::string& rc)> hook);

} // namespace sd::setup
