#pragma once
// What the staged installer compiler needs of the machine to make an
// installer, for tests that run it.

#include "platform/core/FileChecks.h"
#include "tests/support/lib/TempDir.h"

#include <cstdint>
#include <string>


namespace sd::test {

// Why the installer compiler cannot make an installer of `packedBytes` of
// files here, nor the test install it; empty when it can. It packs with
// makeself, found on the search path. The staged copy, makeself's archive,
// the installer and its unpacked and installed copies take some four times
// the files in the temp folder.
inline std::string InstallerCompilerUnavailable(std::uintmax_t packedBytes = 0)
{
    if (sd::platform::FindOnSearchPath("makeself").empty())
        return "makeself is not installed (scripts/setup.sh installs it)";
    return TempSpaceShort(4 * packedBytes + (16 << 20));
}

} // namespace sd::test
