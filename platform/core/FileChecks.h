#pragma once
// File-system checks on path texts that several units share. A path holding
// a NUL byte names nothing.

#include <string>

namespace sd::platform {

// A regular file (links followed) that we may execute.
bool IsExecutableFile(const std::string& path);

// The path made absolute against our working folder ("/" paths as they
// are); the path unchanged when the working folder is unknown.
std::string AbsolutePath(const std::string& path);

// The first executable file of that name in the search path ($PATH, or the
// system's default path when unset); "" when the name holds a "/" or none is
// found.
std::string FindOnSearchPath(const std::string& name);

} // namespace sd::platform
