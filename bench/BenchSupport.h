#pragma once
// Shared by the benchmarks: temp folders, quiet runs of baseline commands,
// the resident memory, and the ratio reporter.

#include "RatioReporter.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace sd::bench {

// True when SD_BENCH_FULL is set: the sizes the goals name instead of the
// smaller default sizes that keep an ordinary run short.
inline bool FullSize()
{
    const char* full = std::getenv("SD_BENCH_FULL");
    return full && *full && std::string(full) != "0";
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdbench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a program with its output thrown away; false unless it exits with 0.
inline bool RunQuiet(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// benchmark::Initialize with every benchmark repeated five times (unless it
// sets its own count) and the repetitions of different benchmarks run
// interleaved in random order, so that a change of load on a busy machine
// touches a baseline and the code measured against it alike; the ratios then
// count with the medians (see RatioReporter). Flags given on the command line
// win.
inline void InitializeInterleaved(int* argc, char** argv)
{
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::string repeat = "--benchmark_repetitions=5";
    static std::vector<char*> args;
    args.assign(argv, argv + *argc);
    const size_t first = args.empty() ? 0 : 1;
    args.insert(args.begin() + first, { interleave.data(), repeat.data() });
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    *argc = count;
}

// Resident memory of the process in bytes.
inline long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4096;
}

} // namespace sd::bench
