#pragma once
// Watching the installer compiler's temporary files from a test: the test
// points TMPDIR at a folder of its own, waits until makeself packs there,
// and afterwards looks whether anything is left of it.

#include "tests/support/lib/ScopedEnv.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sd::test {

// Writes bytes that no compressor shrinks (a fixed pseudo-random stream).
void WriteNoise(const std::string& path, std::size_t bytes, unsigned seed);

// True once makeself's temporary archive ("mkself*.tar") exists anywhere
// below tmpDir: the compile is packing.
bool PackerIsPacking(const std::string& tmpDir);

// The names in a folder, sorted; none when it is missing.
std::vector<std::string> FolderEntries(const std::string& folder);

// Process ids of live processes whose TMPDIR lies below tmpDir; none where
// /proc is missing (ProcessTreeUnavailable() says so first).
std::vector<int> ProcessesWithTmpDirIn(const std::string& tmpDir);

} // namespace sd::test
