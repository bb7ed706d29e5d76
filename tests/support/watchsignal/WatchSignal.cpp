// sd_watchsignal: runs a command and acts on it at the moment a file event
// happens, so that a test can signal a program between two of its steps
// without a stand-in for a tool the program no longer runs.
//
//   sd_watchsignal <signal> <event> <path pattern> [option...] -- <command> [argument...]
//
//   <signal>   a name (TERM, SIGTERM, KILL, ...) or a number; "none" sends
//              none (for --append alone)
//   <event>    create         a file or folder made there, or renamed there
//              moved-to       a file or folder renamed there
//              delete         a file or folder removed there
//              open           a file opened
//              close-nowrite  a file that was opened for reading closed
//   <pattern>  an absolute path; its last component may hold "*" (any
//              fnmatch(3) pattern). Folders of it that are not there yet are
//              followed as they are made; a folder made after the start is
//              searched for names that came before its watch did.
// Options:
//   --count N            act at the N-th matching event (1)
//   --every              act at each matching event from the N-th on
//   --again SECONDS      send the signal again that long after the first,
//                        as a person pressing Ctrl-C twice
//   --only NAME          signal only the processes of the command's group
//                        named NAME (as /proc/<pid>/comm says), not the
//                        whole group: a program killed alone
//   --append FILE TEXT   stop the group (SIGSTOP), append TEXT to FILE and
//                        let the group go on: another program's write in
//                        that moment
//   --mark FILE          create FILE once it acted, saying when the signal
//                        went: "sent <ms> ms after the start" and, with
//                        --progress, "progress <n>"
//   --progress EVENT PATTERN
//                        a later moment of the run (event and pattern as
//                        above): the mark says how many of its events had
//                        come when the signal went, counted once the signal
//                        was sent. 0 means the signal surely went before the
//                        first of them: a test signalling "as the run
//                        starts" knows whether the run was still there when
//                        the tool, itself slowed by a loaded machine, acted.
//
// The watch is set up before the command starts. The command leads a
// process group of its own, with every signal at its default disposition
// and none blocked; the signal goes to that group (kill(-pgid)), as a
// terminal's Ctrl-C does. This tool stays outside the group: it survives
// every signal it sends, SIGKILL included, and reports how the command
// ended. Signals sent to the tool itself are only noted.
//
// Exit status: the command's; 128 + n when signal n ended it (as a shell
// reports it); 125 for a wrong call, 127 when the command cannot be started.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage(const std::string& why)
{
    std::fprintf(stderr,
        "watchsignal: %s\nusage: watchsignal <signal> <event> <path pattern> [--count N] "
        "[--every] [--again SECONDS] [--only NAME] [--append FILE TEXT] [--mark FILE] "
        "[--progress EVENT PATTERN] -- <command> [argument...]\n",
        why.c_str());
    std::exit(125);
}

std::optional<int> SignalNumber(std::string name)
{
    if (name.rfind("SIG", 0) == 0)
        name.erase(0, 3);
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        return std::atoi(name.c_str());
    static const std::pair<const char*, int> kNames[]
        = { { "HUP", SIGHUP }, { "INT", SIGINT }, { "QUIT", SIGQUIT }, { "KILL", SIGKILL },
              { "TERM", SIGTERM }, { "ALRM", SIGALRM }, { "USR1", SIGUSR1 }, { "USR2", SIGUSR2 },
              { "PIPE", SIGPIPE }, { "STOP", SIGSTOP }, { "CONT", SIGCONT } };
    for (const auto& [n, number] : kNames) {
        if (name == n)
            return number;
    }
    return std::nullopt;
}

std::optional<uint32_t> EventMask(const std::string& event)
{
    if (event == "create")
        return IN_CREATE | IN_MOVED_TO;
    if (event == "moved-to")
        return IN_MOVED_TO;
    if (event == "delete")
        return IN_DELETE;
    if (event == "open")
        return IN_OPEN;
    if (event == "close-nowrite")
        return IN_CLOSE_NOWRITE;
    return std::nullopt;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The watch on the folder of the pattern's last component, reached through
// watches on the folders above it as they are made.
class PatternWatch {
public:
    PatternWatch(int fd, const std::string& pattern, uint32_t mask)
        : fd_(fd)
        , mask_(mask)
    {
        for (size_t at = 1; at <= pattern.size();) {
            size_t slash = pattern.find('/', at);
            if (slash == std::string::npos)
                slash = pattern.size();
            if (slash > at)
                parts_.push_back(pattern.substr(at, slash - at));
            at = slash + 1;
        }
        if (parts_.empty())
            Usage("the pattern names no file");
        WatchFrom(0, false);
    }

    // Reads the pending events; returns how many matched.
    int Read()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        int matched = 0;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return matched;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->wd != wd_ || e->len == 0)
                    continue;
                const std::string name = e->name;
                if (level_ + 1 == parts_.size()) {
                    if ((e->mask & mask_) && fnmatch(parts_.back().c_str(), name.c_str(), 0) == 0)
                        ++matched;
                } else if (name == parts_[level_] && IsFolder(Folder(level_ + 1))) {
                    matched += WatchFrom(level_ + 1, true);
                }
            }
        }
    }

private:
    std::string Folder(size_t level) const
    {
        std::string folder;
        for (size_t i = 0; i < level; ++i)
            folder += "/" + parts_[i];
        return folder.empty() ? "/" : folder;
    }

    // Watches the folder of the given level, or the deepest one below it
    // that is there. A folder reached after the start may already hold
    // names made before its watch was: those count as events when the
    // event is a making one. Returns how many of them matched.
    int WatchFrom(size_t level, bool late)
    {
        if (wd_ >= 0)
            inotify_rm_watch(fd_, wd_);
        while (level + 1 < parts_.size() && IsFolder(Folder(level + 1)))
            ++level;
        level_ = level;
        const bool last = level + 1 == parts_.size();
        const std::string folder = Folder(level);
        wd_ = inotify_add_watch(
            fd_, folder.c_str(), (last ? mask_ : IN_CREATE | IN_MOVED_TO) | IN_ONLYDIR);
        if (wd_ < 0) {
            std::fprintf(
                stderr, "watchsignal: cannot watch %s: %s\n", folder.c_str(), std::strerror(errno));
            std::exit(125);
        }
        // The next folder may have been made before the watch was set.
        if (!last && IsFolder(Folder(level + 1)))
            return WatchFrom(level + 1, late);
        int matched = 0;
        if (last && late && (mask_ & (IN_CREATE | IN_MOVED_TO))) {
            if (DIR* d = opendir(folder.c_str())) {
                while (const dirent* e = readdir(d)) {
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0
                        && fnmatch(parts_.back().c_str(), e->d_name, 0) == 0)
                        ++matched;
                }
                closedir(d);
            }
        }
        return matched;
    }

    int fd_;
    uint32_t mask_;
    std::vector<std::string> parts_;
    size_t level_ = 0;
    int wd_ = -1;
};

// The processes of group pgid whose name is name.
std::vector<pid_t> NamedInGroup(pid_t pgid, const std::string& name)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
        if (comm == name && getpgid(pid) == pgid)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

void Note(int)
{
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t dashes = 0;
    while (dashes < args.size() && args[dashes] != "--")
        ++dashes;
    if (dashes < 3 || dashes + 1 >= args.size())
        Usage("too few arguments");
    std::optional<int> sig;
    if (args[0] != "none") {
        sig = SignalNumber(args[0]);
        if (!sig || *sig <= 0 || *sig >= NSIG)
            Usage("no such signal: " + args[0]);
    }
    const std::optional<uint32_t> mask = EventMask(args[1]);
    if (!mask)
        Usage("no such event: " + args[1]);
    if (args[2].empty() || args[2][0] != '/')
        Usage("the pattern must be an absolute path");
    int count = 1;
    bool every = false;
    double again = -1;
    std::string only, appendTo, appended, mark, progressEvent, progressPattern;
    for (size_t i = 3; i < dashes; ++i) {
        const std::string& o = args[i];
        const bool more = i + 1 < dashes;
        if (o == "--count" && more)
            count = std::atoi(args[++i].c_str());
        else if (o == "--every")
            every = true;
        else if (o == "--again" && more)
            again = std::atof(args[++i].c_str());
        else if (o == "--only" && more)
            only = args[++i];
        else if (o == "--append" && i + 2 < dashes) {
            appendTo = args[++i];
            appended = args[++i];
        } else if (o == "--mark" && more)
            mark = args[++i];
        else if (o == "--progress" && i + 2 < dashes) {
            progressEvent = args[++i];
            progressPattern = args[++i];
        } else
            Usage("unknown option or missing value: " + o);
    }
    if (count < 1)
        Usage("--count needs a number from 1");
    if (!sig && appendTo.empty())
        Usage("neither a signal nor --append: nothing to do");

    const int ifd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
        std::perror("watchsignal: inotify");
        return 125;
    }
    PatternWatch watch(ifd, args[2], *mask);
    // The run's progress on an inotify queue of its own: a watch reads every
    // event of its queue.
    std::optional<PatternWatch> progress;
    int pfd = -1;
    if (!progressPattern.empty()) {
        const std::optional<uint32_t> progressMask = EventMask(progressEvent);
        if (!progressMask)
            Usage("no such event: " + progressEvent);
        if (progressPattern[0] != '/')
            Usage("the pattern must be an absolute path");
        pfd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (pfd < 0) {
            std::perror("watchsignal: inotify");
            return 125;
        }
        progress.emplace(pfd, progressPattern, *progressMask);
    }

    // The tool notes the ending signals only; SIGCHLD is read from a
    // signalfd.
    for (const int s : { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE }) {
        struct sigaction sa { };
        sa.sa_handler = Note;
        sigaction(s, &sa, nullptr);
    }
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int sfd = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

    std::vector<char*> command;
    for (size_t i = dashes + 1; i < args.size(); ++i)
        command.push_back(argv[i + 1]);
    command.push_back(nullptr);
    const Clock::time_point started = Clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("watchsignal: fork");
        return 125;
    }
    if (child == 0) {
        setpgid(0, 0);
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP)
                signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp(command[0], command.data());
        std::fprintf(stderr, "watchsignal: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child); // whichever of the two comes first

    auto send = [&] {
        if (only.empty()) {
            kill(-child, *sig);
            return;
        }
        for (const pid_t p : NamedInGroup(child, only))
            kill(p, *sig);
    };
    int seen = 0;
    int progressed = 0;
    bool acted = false;
    bool againDue = false;
    Clock::time_point againAt;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFSIGNALED(status))
                return 128 + WTERMSIG(status);
            return WEXITSTATUS(status);
        }
        int timeout = -1;
        if (againDue) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(againAt - Clock::now());
            if (left.count() <= 0) {
                send();
                againDue = false;
                continue;
            }
            timeout = static_cast<int>(left.count()) + 1;
        }
        pollfd fds[3] = { { ifd, POLLIN, 0 }, { sfd, POLLIN, 0 }, { pfd, POLLIN, 0 } };
        if (poll(fds, pfd < 0 ? 2 : 3, timeout) < 0 && errno != EINTR) {
            std::perror("watchsignal: poll");
            return 125;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(sfd, &info, sizeof info) > 0) { }
        }
        if (progress && (fds[2].revents & POLLIN))
            progressed += progress->Read();
        if (!(fds[0].revents & POLLIN))
            continue;
        const int matched = watch.Read();
        for (int m = 0; m < matched; ++m) {
            if (++seen < count || (acted && !every))
                continue;
            if (!appendTo.empty()) {
                kill(-child, SIGSTOP);
                std::ofstream(appendTo, std::ios::app | std::ios::binary) << appended;
                kill(-child, SIGCONT);
            }
            if (sig) {
                send();
                if (again >= 0 && !acted) {
                    againDue = true;
                    againAt = Clock::now()
                        + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(again));
                }
            }
            if (!acted && !mark.empty()) {
                // The progress is counted once the signal went: none counted
                // means none came before it (one counted may have come just
                // after).
                const auto sent
                    = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                std::ofstream record(mark);
                record << "sent " << sent.count() << " ms after the start\n";
                if (progress) {
                    progressed += progress->Read();
                    record << "progress " << progressed << "\n";
                }
            }
            acted = true;
        }
    }
}
