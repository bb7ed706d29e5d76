#pragma once
// What /proc tells of other processes: the children of one, their state,
// the memory one holds; and a child caught and held in the middle of its
// work. For tests that watch a program from outside.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

namespace sd::test {

// Why /proc cannot tell of this process and its children here (not
// mounted, as in a chroot or a sandbox; another PID namespace's; a kernel
// without children lists); empty when it can. The functions below find
// nothing then: a test that watches processes through them skips with this.
inline std::string ProcessTreeUnavailable()
{
    const std::string self = "/proc/" + std::to_string(::getpid());
    if (::access((self + "/stat").c_str(), R_OK) != 0)
        return "/proc does not list this process (not mounted here?)";
    if (::access((self + "/task/" + std::to_string(::getpid()) + "/children").c_str(), R_OK) != 0)
        return "/proc lists no children of a process here";
    return {};
}

// The processes whose parent is `parent`, whichever of its threads started
// them (zombies included).
inline std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(parent) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return children;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        long pid = 0;
        while (list >> pid)
            children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return children;
}

// The process's resident memory in bytes; 0 when it is gone.
inline std::int64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// The process's state letter ('R', 'S', 'T' stopped, 'Z' zombie, ...); 0
// when it is gone.
inline char StateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

// The processor time the process has used, its threads' and its own, in
// clock ticks; readable until it is collected. -1 when it is gone.
inline long long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long user = -1, system = -1;
    // From the state on: utime and stime are the 12th and 13th.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            user = std::stoll(field);
        else if (i == 13)
            system = std::stoll(field);
    }
    return user < 0 || system < 0 ? -1 : user + system;
}

// The process's name: its program's, or that of the thread it was forked
// from; empty when it is gone.
inline std::string NameOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Waits up to `limit` for a running child of `parent` named `name` and
// stops it (SIGSTOP), so whatever it works on lasts as long as the test
// needs. Its id, or 0 when none was caught before it ended.
inline pid_t CatchChild(pid_t parent, const std::string& name, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        for (const pid_t child : ChildrenOf(parent)) {
            if (NameOf(child) != name || ::kill(child, SIGSTOP) != 0)
                continue;
            // The stop takes effect once the child runs again, which on a
            // loaded machine may take a while; a child that ends first is no
            // catch.
            const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            char state;
            while ((state = StateOf(child)) != 'T' && state != 'Z' && state != '\0'
                && std::chrono::steady_clock::now() < settle)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (state == 'T')
                return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

} // namespace sd::test
