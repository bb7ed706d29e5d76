#pragma once
// The desktop's opener as the test makes it: an "xdg-open" script in a folder
// of its own, first on the search path for the object's lifetime. Without a
// script the folder stays empty and is the whole search path: no opener.

#include "TempDir.h"

#include <optional>
#include <string>

namespace sd::test {

// What xdg-open does where nothing handles the target.
inline constexpr const char* kOpenerThatFails
    = "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";

class FakeOpener {
public:
    // `script`: shell commands run by /bin/sh as the opener, "$1" the
    // address it was given; nullopt: no opener anywhere on the path.
    explicit FakeOpener(const std::optional<std::string>& script);
    ~FakeOpener();
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // A folder for the script's own files (what it records, its fifos).
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    std::optional<std::string> savedPath_;
};

} // namespace sd::test
