/*
 * Helpers for a test that points TMPDIR at its own folder while a compile runs: they write input
 * that stays large when packed, poll the folder tree for makeself's temporary archive, list what
 * is left afterwards and scan /proc for processes still carrying that TMPDIR. Each directory walk
 * passes an error_code and stops at its first error, so a missing folder gives false or an empty
 * list.
 */
#include "PackerWatch.h"

#include "common/core/FileUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sd::test {

void WriteNoise(const std::string& path, std::size_t bytes, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block(1 << 16);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t done = 0; done < bytes && out;) {
        for (std::uint64_t& word : block)
            word = random();
        // Each round fills a 512 KiB block and writes either what is still missing or the whole
        // block: for bytes = 1000000 that is 524288, then 475712.
        const std::size_t n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool PackerIsPacking(const std::string& tmpDir)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmpDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("mkself", 0) == 0 && name.size() > 4
            && name.compare(name.size() - 4, 4, ".tar") == 0)
            return true;
    }
    return false;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<int> ProcessesWithTmpDirIn(const std::string& tmpDir)
{
    // The trailing slash makes only folders below tmpDir match: for "/t/a", TMPDIR=/t/a/b counts,
    // but TMPDIR=/t/ab and TMPDIR=/t/a do not.
    const std::string wanted = "TMPDIR=" + tmpDir + "/";
    std::vector<int> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only the numeric entries of /proc are processes, so names such as "self" are skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environ;
        // A zombie's environment reads empty: it counts as gone.
        if (!sd::ReadFileBytes(it->path().string() + "/environ", environ))
            continue;
        for (size_t at = 0; at < environ.size();) {
            const size_t end = environ.find('\0', at);
            // Matching only at the start of an entry, right after a NUL, keeps a variable such as
            // MYTMPDIR from counting.
            if (environ.compare(at, wanted.size(), wanted) == 0) {
                found.push_back(std::stoi(pid));
                break;
            }
            at = end == std::string::npos ? environ.size() : end + 1;
        }
    }
    return found;
}

} // namespace sd::test
