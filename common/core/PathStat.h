#pragma once
// stat() for library path texts. Internal to common/core.

#include <string>
#include <sys/stat.h>

namespace sd::detail {

// stat() following links. False for an empty path and for a path with a NUL
// byte inside, which cannot name anything.
inline bool StatPath(const std::string& path, struct stat& st)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    return ::stat(path.c_str(), &st) == 0;
}

// A path text usable as a C string: false when it is empty or holds a NUL.
inline bool IsUsablePath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace sd::detail
