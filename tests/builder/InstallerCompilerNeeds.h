#pragma once
// What the staged installer compiler needs of the machine to make an
// installer, for tests that run it.

#include <string>

#include <unistd.h>

namespace sd::test {

// Why the installer compiler cannot make an installer here; empty when it
// can. It packs with makeself, and finds its setup scripts beside its own
// program through /proc/self/exe.
inline std::string InstallerCompilerUnavailable()
{
    if (::access("/usr/bin/makeself", X_OK) != 0)
        return "makeself is not installed (scripts/setup.sh installs it)";
    if (::access("/proc/self/exe", F_OK) != 0)
        return "no /proc/self/exe, through which the compiler finds its setup scripts";
    return {};
}

} // namespace sd::test
