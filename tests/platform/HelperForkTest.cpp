// A helper keeps none of our descriptors but the ones it is given, also
// where close_range cannot be used: then it closes what /proc lists, which
// finds a descriptor wherever it lies.
#include "platform/core/HelperFork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The soft descriptor limit, put back at the end of the test.
class LimitGuard {
public:
    LimitGuard() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~LimitGuard() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    LimitGuard(const LimitGuard&) = delete;
    LimitGuard& operator=(const LimitGuard&) = delete;

    // Sets the soft limit (at most the hard one); the limit in force.
    rlim_t SetSoft(rlim_t soft) const
    {
        rlimit limit = saved_;
        limit.rlim_cur = std::min(soft, saved_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit.rlim_cur;
    }

private:
    rlimit saved_ {};
};

// Descriptors on /dev/null, closed at the end of the test.
class OpenFiles {
public:
    ~OpenFiles()
    {
        for (const int fd : fds_)
            ::close(fd);
    }
    // One more, at `at` or the first free number above it; -1 when the
    // limit forbids it.
    int Open(int at = 0)
    {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || at <= null)
            return null < 0 ? -1 : Keep(null);
        const int fd = ::fcntl(null, F_DUPFD_CLOEXEC, at);
        ::close(null);
        return fd < 0 ? -1 : Keep(fd);
    }

private:
    int Keep(int fd)
    {
        fds_.push_back(fd);
        return fd;
    }
    std::vector<int> fds_;
};

// The descriptors open now, as /proc lists them, below the hard limit: a
// memory checker keeps its own above the limit it reports, and no program
// can close them.
std::vector<int> OpenNow()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
    // The listing's own descriptor is closed again by now.
    std::erase_if(open, [&](int fd) {
        return static_cast<rlim_t>(fd) >= limit.rlim_max || ::fcntl(fd, F_GETFD) == -1;
    });
    return open;
}

// Forks a helper that keeps `keep` and the report pipe, and returns what it
// found wrong among the descriptors open at the fork: "open N" for one it
// should have closed, "closed N" for one it should have kept.
std::vector<std::string> HelperFindings(std::vector<int> keep)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return { "no pipe" };
    keep.push_back(report[1]);
    const std::vector<int> open = OpenNow();
    const pid_t helper = sd::platform::ForkHelperProcess(keep);
    if (helper == 0) {
        // No allocation here: numbers go out as they are, closed ones negated.
        for (const int fd : open) {
            const bool shouldStay = fd < 3 || std::find(keep.begin(), keep.end(), fd) != keep.end();
            const bool stayed = ::fcntl(fd, F_GETFD) != -1;
            if (shouldStay != stayed) {
                const int word = stayed ? fd : -fd - 1;
                if (::write(report[1], &word, sizeof word) != sizeof word)
                    ::_exit(2);
            }
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::vector<std::string> findings;
    if (helper < 0)
        findings.push_back("no helper");
    int word = 0;
    while (helper > 0 && ::read(report[0], &word, sizeof word) == sizeof word)
        findings.push_back(word >= 0 ? "open " + std::to_string(word)
                                     : "closed " + std::to_string(-word - 1));
    ::close(report[0]);
    int status = 0;
    if (helper > 0 && (::waitpid(helper, &status, 0) != helper || !WIFEXITED(status)
            || WEXITSTATUS(status) != 0))
        findings.push_back("the helper failed");
    return findings;
}

struct LimitCase {
    const char* name;
    // The soft limit while the descriptors are opened, and at the fork.
    rlim_t whileOpening;
    rlim_t atFork;
};

TEST(HelperFork, WithoutCloseRangeEveryDescriptorButTheKeptOnesIsClosed)
{
    if (!std::filesystem::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to list the open descriptors with";
    constexpr rlim_t kHigh = rlim_t { 1 } << 20;
    // Open, closed by the helper, yet below where the second case lowers the
    // limit to.
    constexpr int kBelowFork = 1000;
    // A case the hard limit leaves no room for says why; the others still run.
    std::string cannotRun;
    const auto cannot = [&](const LimitCase& c, const std::string& why) {
        cannotRun += std::string(cannotRun.empty() ? "" : "; ") + c.name + ": " + why;
    };
    for (const LimitCase& c : {
             LimitCase { "a high limit", kHigh, kHigh },
             // Counting up to the limit would miss the ones above it.
             LimitCase { "a limit lowered below open descriptors", kHigh, 1024 },
         }) {
        SCOPED_TRACE(c.name);
        LimitGuard limit;
        const rlim_t high = limit.SetSoft(c.whileOpening);
        OpenFiles files;
        // Many low ones, one kept among them; a few high ones, up to the
        // last number the limit allows, one of them kept.
        std::vector<int> keep;
        for (int i = 0; i < 200; ++i)
            ASSERT_GE(files.Open(), 0);
        keep.push_back(files.Open());
        int lastLow = -1;
        for (int i = 0; i < 100; ++i)
            ASSERT_GE(lastLow = files.Open(), 0);
        const int top = static_cast<int>(high) - 1;
        const int keptHigh = top / 2 + 1;
        if (top / 2 <= lastLow) {
            cannot(c, "a limit of " + std::to_string(high) + " leaves no room above the low ones");
            continue;
        }
        if (c.atFork < c.whileOpening && keptHigh < static_cast<int>(c.atFork)) {
            cannot(c,
                "a hard limit of " + std::to_string(high) + " leaves no descriptor to keep above "
                    + std::to_string(c.atFork) + ", the limit at the fork");
            continue;
        }
        std::vector<int> spread { kBelowFork, top / 2, top - 2, top - 1, top };
        // A low limit may put two of them on one number.
        std::sort(spread.begin(), spread.end());
        spread.erase(std::unique(spread.begin(), spread.end()), spread.end());
        for (const int at : spread) {
            const int fd = files.Open(at);
            if (fd < 0)
                continue; // a memory checker keeps the top numbers for itself
            ASSERT_EQ(fd, at) << "taken already";
        }
        keep.push_back(files.Open(keptHigh));
        ASSERT_GE(keep.back(), 0);
        limit.SetSoft(c.atFork);

        sd::platform::ScopedCloseRangeFallback fallback;
        EXPECT_EQ(HelperFindings(keep), std::vector<std::string> {});
    }
    if (!cannotRun.empty())
        GTEST_SKIP() << cannotRun;
}

} // namespace
