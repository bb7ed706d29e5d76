#pragma once
// What the staged installer compiler needs of the machine to make an
// installer, for tests that run it.

#include "platform/core/FileChecks.h"

#include <string>

#include <unistd.h>

namespace sd::test {

// Why the installer compiler cannot make an installer here; empty when it
// can. It packs with makeself, found on the search path, and finds its
// setup scripts beside its own program through /proc/self/exe.
inline std::string InstallerCompilerUnavailable()
{
    if (sd::platform::FindOnSearchPath("makeself").empty())
        return "makeself is not installed (scripts/setup.sh installs it)";
    if (::access("/proc/self/exe", F_OK) != 0)
        return "no /proc/self/exe, through which the compiler finds its setup scripts";
    return {};
}

} // namespace sd::test
