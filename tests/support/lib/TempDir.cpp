/*
 * Manages one temp folder per object: mkdtemp picks a fresh name, Write and MakeDir build paths
 * below it and create any parent folders, and the destructor removes everything while ignoring
 * errors. TempSpaceShort and ReadAll are side helpers, used for skipping a test and for checking
 * what a file holds.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sd::test {

TempDir::TempDir()
{
    // mkdtemp replaces the six X's in place, so pattern holds the created path afterwards.
    std::string pattern = (fs::temp_directory_path() / "sdtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create temp folder " + pattern);
    path_ = pattern;
}

std::string TempSpaceShort(std::uintmax_t bytes)
{
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    const fs::space_info space = fs::space(tmp, ec);
    // When the free space cannot be read, no reason is returned and the test is not skipped.
    if (ec || space.available >= bytes)
        return {};
    constexpr std::uintmax_t kMiB = 1 << 20;
    // Sizes are given in whole MiB, rounded down: 314572800 free bytes reads "300 MiB".
    return "only " + std::to_string(space.available / kMiB) + " MiB free in " + tmp.string()
        + ", the test needs " + std::to_string(bytes / kMiB) + " MiB";
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& bytes) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempDir::MakeDir(const std::string& relative) const
{
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p);
    return p.string();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace sd::test
