// sd_test_child: runs its arguments as commands, in order.
//
//   out:TEXT        write TEXT to standard output (escapes: \r \n \0 \t \\ \xHH)
//   err:TEXT        the same to standard error
//   rep:N:TEXT      write TEXT N times to standard output
//   line:N:LEN      write N lines of LEN 'x' characters, each ending in LF
//   seq:N:WIDTH     write the numbers 1 to N, zero-padded to WIDTH digits,
//                   each ending in LF
//   sleep:MS        sleep MS milliseconds
//   hold            wait until a signal ends the program (or SIGKILL does)
//   waitfile:PATH   wait until the file PATH exists: the test says "go on"
//                   Both waits also end the program (code 95) once the test
//                   process that owns it is gone, and after ten minutes at
//                   most (code 96): a test that fails leaves none behind.
//   ignoreterm      ignore SIGTERM from now on
//   slowterm:MS:PATH on SIGTERM from now on: take MS milliseconds (a clean-up),
//                   create the empty file PATH, then end by SIGTERM
//   readin          read standard input to its end, then write "stdin:<bytes>\n"
//   env:NAME        write the variable's value (or "<unset>") and LF
//   envcount        write the number of environment entries and LF
//   cwd             write the working folder and LF
//   pid             write the process id and LF
//   args            write each argument after argv[0] as "[arg]" and LF
//   nice            write the nice value and LF
//   touch:PATH      create the file PATH holding the process id and LF
//   late:MS:TEXT    leave a grandchild holding standard output that writes
//                   TEXT after MS milliseconds, and go on at once
//   group:PATH      leave a grandchild in our process group that writes its
//                   process id to PATH and sleeps for a minute
//   spew:MS         leave a grandchild holding standard output that writes
//                   a line every millisecond for MS milliseconds
//   exit:N          exit with code N
//   signal:N        end by signal N
// The owner is the process named by SD_TEST_OWNER (TestChild.h sets it to
// the test process, and programs between the two pass it on); without it,
// the process that started this one. Without exit or signal the program
// ends with code 0. Started under the name
// "xdg-open" it stands in for the desktop's opener: it writes "open:ARG" and
// LF for each argument.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Under the address sanitizer, no leak check at exit: it would delay the
// child's end by far more than the times the tests give their children.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

std::string Unescape(const char* s)
{
    std::string out;
    for (; *s; ++s) {
        if (*s != '\\' || !s[1]) {
            out += *s;
            continue;
        }
        ++s;
        switch (*s) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            if (s[1] && s[2]) {
                out += static_cast<char>(std::strtol(std::string(s + 1, 2).c_str(), nullptr, 16));
                s += 2;
            }
            break;
        default:
            out += *s;
            break;
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(99);
        done += static_cast<size_t>(n);
    }
}

// Writes many lines to standard output in blocks of about 64 KiB.
class BlockWriter {
public:
    ~BlockWriter() { WriteAll(1, block_); }
    void Add(const std::string& line)
    {
        block_ += line;
        if (block_.size() > 65536) {
            WriteAll(1, block_);
            block_.clear();
        }
    }

private:
    std::string block_;
};

// slowterm: what the handler does, with async-signal-safe calls only.
long gSlowTermMs = 0;
char gSlowTermPath[4096];

extern "C" void SlowTerm(int)
{
    timespec wait { gSlowTermMs / 1000, (gSlowTermMs % 1000) * 1000000 };
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
    const int fd = open(gSlowTermPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
        close(fd);
    std::signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

// The start time of a process (field 22 of its stat line), which tells it
// from a later one given the same id; 0 when it is gone.
unsigned long long StartTimeOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // The name may hold blanks and parentheses: fields count from its end.
    const char* at = std::strrchr(text, ')');
    if (!at || at[1] != ' ' || at[2] == 'Z')
        return 0; // unreadable, or a zombie: gone all the same
    for (int field = 2; field < 22 && at; ++field)
        at = std::strchr(at + 1, ' ');
    return at ? std::strtoull(at + 1, nullptr, 10) : 0;
}

// Tells whether the process that owns this one is gone.
class OwnerWatch {
public:
    OwnerWatch()
    {
        const char* owner = std::getenv("SD_TEST_OWNER");
        const long id = owner ? std::atol(owner) : 0;
        if (id > 1) {
            owner_ = static_cast<pid_t>(id);
            started_ = StartTimeOf(owner_);
        } else {
            parent_ = getppid();
        }
    }

    bool Gone() const
    {
        if (owner_ <= 0)
            return getppid() != parent_;
        // Its stat line unreadable from the start: whether the id exists.
        if (started_ == 0)
            return kill(owner_, 0) != 0 && errno == ESRCH;
        return StartTimeOf(owner_) != started_;
    }

private:
    pid_t owner_ = 0;
    unsigned long long started_ = 0;
    pid_t parent_ = 0;
};

// Waits while `waiting` holds, looking every `step` for the owner; ends the
// program when the owner is gone or after ten minutes.
template <class Waiting>
void WaitWhile(const OwnerWatch& owner, std::chrono::milliseconds step, Waiting waiting)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (waiting()) {
        if (owner.Gone())
            std::_Exit(95);
        if (std::chrono::steady_clock::now() >= until) {
            WriteAll(2, "sd_test_child: gave up waiting after ten minutes\n");
            std::_Exit(96);
        }
        std::this_thread::sleep_for(step);
    }
}

bool Starts(const char* arg, const char* prefix, const char** rest)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0)
        return false;
    *rest = arg + n;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash ? slash + 1 : argv[0], "xdg-open") == 0) {
        for (int i = 1; i < argc; ++i)
            WriteAll(1, std::string("open:") + argv[i] + "\n");
        return 0;
    }
    const OwnerWatch owner;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* r = nullptr;
        if (Starts(a, "out:", &r)) {
            WriteAll(1, Unescape(r));
        } else if (Starts(a, "err:", &r)) {
            WriteAll(2, Unescape(r));
        } else if (Starts(a, "rep:", &r)) {
            char* text = nullptr;
            const long n = std::strtol(r, &text, 10);
            const std::string t = Unescape(text + 1);
            std::string all;
            for (long k = 0; k < n; ++k)
                all += t;
            WriteAll(1, all);
        } else if (Starts(a, "line:", &r)) {
            char* len = nullptr;
            const long n = std::strtol(r, &len, 10);
            const std::string line
                = std::string(static_cast<size_t>(std::atol(len + 1)), 'x') + "\n";
            BlockWriter out;
            for (long k = 0; k < n; ++k)
                out.Add(line);
        } else if (Starts(a, "seq:", &r)) {
            char* width = nullptr;
            const long n = std::strtol(r, &width, 10);
            const size_t digits = static_cast<size_t>(std::atol(width + 1));
            BlockWriter out;
            for (long k = 1; k <= n; ++k) {
                const std::string number = std::to_string(k);
                out.Add(std::string(digits > number.size() ? digits - number.size() : 0, '0')
                    + number + "\n");
            }
        } else if (Starts(a, "sleep:", &r)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(r)));
        } else if (std::strcmp(a, "hold") == 0) {
            WaitWhile(owner, std::chrono::milliseconds(50), [] { return true; });
        } else if (Starts(a, "waitfile:", &r)) {
            WaitWhile(owner, std::chrono::milliseconds(5), [r] { return access(r, F_OK) != 0; });
        } else if (std::strcmp(a, "ignoreterm") == 0) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (Starts(a, "slowterm:", &r)) {
            char* path = nullptr;
            gSlowTermMs = std::strtol(r, &path, 10);
            std::snprintf(gSlowTermPath, sizeof gSlowTermPath, "%s", path + 1);
            std::signal(SIGTERM, SlowTerm);
        } else if (std::strcmp(a, "readin") == 0) {
            char buf[4096];
            long total = 0;
            for (;;) {
                const ssize_t n = read(0, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                total += n;
            }
            WriteAll(1, "stdin:" + std::to_string(total) + "\n");
        } else if (Starts(a, "env:", &r)) {
            const char* v = std::getenv(r);
            WriteAll(1, std::string(v ? v : "<unset>") + "\n");
        } else if (std::strcmp(a, "envcount") == 0) {
            int n = 0;
            for (char** e = environ; e && *e; ++e)
                ++n;
            WriteAll(1, std::to_string(n) + "\n");
        } else if (std::strcmp(a, "cwd") == 0) {
            char buf[4096];
            WriteAll(1, std::string(getcwd(buf, sizeof buf) ? buf : "?") + "\n");
        } else if (std::strcmp(a, "pid") == 0) {
            WriteAll(1, std::to_string(getpid()) + "\n");
        } else if (std::strcmp(a, "args") == 0) {
            for (int k = 1; k < argc; ++k)
                WriteAll(1, std::string("[") + argv[k] + "]\n");
        } else if (std::strcmp(a, "nice") == 0) {
            errno = 0;
            WriteAll(1, std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n");
        } else if (Starts(a, "touch:", &r)) {
            // Written beside it and renamed, so a reader sees it whole.
            const std::string part = std::string(r) + ".part";
            FILE* f = std::fopen(part.c_str(), "w");
            if (!f)
                return 97;
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            if (std::fclose(f) != 0 || std::rename(part.c_str(), r) != 0)
                return 97;
        } else if (Starts(a, "late:", &r)) {
            char* text = nullptr;
            const long ms = std::strtol(r, &text, 10);
            const std::string t = Unescape(text + 1);
            if (fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                WriteAll(1, t);
                std::_Exit(0);
            }
        } else if (Starts(a, "group:", &r)) {
            const std::string path = r;
            if (fork() == 0) {
                const std::string part = path + ".part";
                FILE* f = std::fopen(part.c_str(), "w");
                if (f) {
                    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
                    std::fclose(f);
                    std::rename(part.c_str(), path.c_str());
                }
                std::this_thread::sleep_for(std::chrono::seconds(60));
                std::_Exit(0);
            }
        } else if (Starts(a, "spew:", &r)) {
            const long ms = std::atol(r);
            if (fork() == 0) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (std::chrono::steady_clock::now() < until) {
                    WriteAll(1, "g\n");
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::_Exit(0);
            }
        } else if (Starts(a, "exit:", &r)) {
            return std::atoi(r);
        } else if (Starts(a, "signal:", &r)) {
            std::signal(std::atoi(r), SIG_DFL);
            std::raise(std::atoi(r));
            std::_Exit(98);
        }
    }
    return 0;
}
