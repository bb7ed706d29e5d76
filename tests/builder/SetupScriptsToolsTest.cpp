// The setup on systems that lack what they usually find: tools on PATH, a
// free lock, /proc. It changes nothing it cannot finish, says what is
// missing, and ends by its deadline.

#include "tests/builder/SaverRegistrationFixture.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::test;

namespace {

// Holds the lock file of ~/.xscreensaver as another install would, until it goes.
class HeldLock {
public:
    explicit HeldLock(const std::string& file)
        : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~HeldLock() { close(fd_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

} // namespace

// The setup program needs no tool but the shell that runs the start check:
// without it the install changes nothing and says what it could not check;
// the uninstall needs none. With a PATH of only the tools the hand-over
// scripts and the start check run (no flock), both do their work.
TEST_F(SaverRegistrationTest, WithoutTheToolsItNeedsNothingChangesAndTheMessageSaysSo)
{
    const std::string pkg = Unpack("A");
    const std::string tools = LinkedTools("tools", kScriptTools);
    const std::string none = dir.MakeDir("none");
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    for (const bool uninstall : { false, true }) {
        SCOPED_TRACE(uninstall ? "uninstall" : "install");
        UseHome(uninstall ? "home-uninstall" : "home-install");
        WriteRc(start);
        const std::vector<std::string> untouched = Snapshot(home);
        if (uninstall) {
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        }
        const Command command = uninstall ? Uninstalling("A") : Installing(pkg);
        const std::vector<std::string> before = Snapshot(home);
        for (int run = 1; run <= (uninstall ? 0 : 2); ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            moreEnv = { "PATH=" + none };
            EXPECT_EQ(Run(command), 1);
            moreEnv.clear();
            EXPECT_NE(output.find("cannot check that the screensaver can run on this machine; "
                                  "nothing was installed."),
                std::string::npos)
                << output;
            EXPECT_EQ(Snapshot(home), before);
        }
        moreEnv = { "PATH=" + (uninstall ? none : tools) };
        ASSERT_EQ(Run(command), 0) << output;
        moreEnv.clear();
        if (uninstall) {
            EXPECT_EQ(Rc(), start);
            EXPECT_EQ(Snapshot(home), untouched);
        } else {
            EXPECT_EQ(Commands(),
                (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));
            EXPECT_TRUE(fs::exists(data + "/applications/screensavers/sundrift-A.desktop"));
        }
        EXPECT_EQ(LockFiles(), std::vector<std::string> {});
    }
}

// Where /proc is not mounted (a chroot, a sandbox) there is no /dev/fd: the
// scripts still tell the lock they hold, and a lock held elsewhere ends the
// wait at its deadline. Run as root in a mount namespace of its own with
// /proc covered; the outer timeout only catches a hang.
TEST_F(SaverRegistrationTest, WithoutProcTheLocksStillWorkAndEndByTheirDeadline)
{
    const std::string hide = "mount -t tmpfs none /proc && [ ! -e /dev/fd/0 ] && exec \"$@\"";
    std::string out;
    if (RunCaptured(
            { "unshare", "-m", "/bin/sh", "-c", hide, "sh", "true" }, dir.path(), Env(), out)
        != 0)
        GTEST_SKIP() << "cannot hide /proc here (needs root and unshare -m): " << out;
    auto withoutProc = [&](Command c) {
        c.argv.insert(
            c.argv.begin(), { "timeout", "60", "unshare", "-m", "/bin/sh", "-c", hide, "sh" });
        return c;
    };
    const std::string pkg = Unpack("A");
    moreEnv = { "SUNDRIFT_LOCK_WAIT=3" };
    const std::vector<std::string> untouched = Snapshot(home);

    ASSERT_EQ(Run(withoutProc(Installing(pkg))), 0) << output;
    EXPECT_EQ(Commands().back(), CommandOf(installs + "/A")) << Rc().value_or("(no file)");
    EXPECT_EQ(LockFiles(), std::vector<std::string> {});

    const std::vector<std::string> before = Snapshot(home);
    {
        HeldLock held(LockFile());
        const int code = Run(withoutProc(Uninstalling("A")));
        EXPECT_EQ(code, 1) << output; // not the timeout's 124
        EXPECT_NE(output.find("is being changed by another program that holds"), std::string::npos)
            << output;
        // The holder's lock file stays; the uninstall leaves none of its own.
        EXPECT_EQ(LockFiles(), std::vector<std::string> { "/.xscreensaver.sundrift.lock" });
        fs::remove(LockFile());
        EXPECT_EQ(Snapshot(home), before);
    }
    ASSERT_EQ(Run(withoutProc(Uninstalling("A"))), 0) << output;
    EXPECT_EQ(Snapshot(home), untouched);
    moreEnv.clear();
}

// A lock held elsewhere all through the wait: the uninstall waits for it
// until its deadline, then changes nothing and says so, without a tool's
// usage lines; once the lock is free it does its work.
TEST_F(SaverRegistrationTest, ALockHeldPastTheWaitEndsByTheDeadline)
{
    moreEnv = { "SUNDRIFT_LOCK_WAIT=2" };
    const std::string pkg = Unpack("A");
    const std::string start = "mode: one\nprograms: maze --root\n";
    WriteRc(start);
    const std::vector<std::string> untouched = Snapshot(home);

    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));

    const std::vector<std::string> before = Snapshot(home);
    {
        HeldLock held(LockFile());
        const auto began = std::chrono::steady_clock::now();
        EXPECT_NE(Run(Uninstalling("A")), 0);
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_NE(output.find("is being changed by another program that holds"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("Usage"), std::string::npos) << output;
        // Waited for, until the deadline and not much longer.
        EXPECT_GE(took, 1.0);
        EXPECT_LT(took, 30.0);
        fs::remove(LockFile());
        EXPECT_EQ(Snapshot(home), before);
    }
    ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
    EXPECT_EQ(Rc(), start);
    EXPECT_EQ(Snapshot(home), untouched);
    moreEnv.clear();
}
