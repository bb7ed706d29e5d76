// The registration with XScreenSaver and the desktop daemons, in-process:
// a round trip that leaves the home as it was, what a failing lock and a
// stop give back, another program writing ~/.xscreensaver in the moment
// after ours, the refusals, the desktop entry's texts.

#include "setup/core/Registration.h"
#include "setup/core/RegistrationTesting.h"
#include "setup/core/SetupSystem.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <chrono>
#include <string>
#include <vector>

using namespace sd::setup;
using sd::test::ReadAll;
using sd::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kDefaults
    = std::string(SD_TEST_DATA_DIR) + "/SaverRegistration/xscreensaver-defaults";

// Every path below folder with what it is: a file's bytes, a link's target.
std::vector<std::string> Snapshot(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().string().substr(folder.size());
        if (e.is_symlink())
            found.push_back(name + " -> " + fs::read_symlink(e.path()).string());
        else if (e.is_regular_file())
            found.push_back(name + ": " + ReadAll(e.path()));
        else
            found.push_back(name + "/");
    }
    std::sort(found.begin(), found.end());
    return found;
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What step wrote on standard error.
std::string StandardError(const std::function<void()>& step)
{
    TempDir scratch;
    const std::string file = scratch / "err";
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    step();
    dup2(saved, 2);
    close(saved);
    return ReadAll(file);
}

int NoLocks(int, int)
{
    errno = ENOLCK;
    return -1;
}

int SignalThenLock(int fd, int op)
{
    raise(SIGTERM);
    return ::flock(fd, op);
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseHome("home");
        setting.defaults = kDefaults;
    }
    void TearDown() override
    {
        SetAroundWriteForTesting({});
        FileLock::UseFlockForTesting(nullptr);
    }

    void UseHome(const std::string& name)
    {
        home = dir.MakeDir(name);
        data = home + "/.local/share";
        installs = data + "/sundrift-screensavers";
        setting.home = home;
    }
    // An install folder as an install leaves it before its registration.
    std::string Install(const std::string& name)
    {
        const std::string folder = installs + "/" + name;
        fs::create_directories(folder + "/.setup");
        Write(folder + "/.setup/desktop-id", "sundrift-" + name);
        return folder;
    }
    static std::string Program(const std::string& folder) { return folder + "/ss"; }
    std::string DesktopEntry(const std::string& name) const
    {
        return data + "/applications/screensavers/sundrift-" + name + ".desktop";
    }
    std::optional<std::string> Rc() const
    {
        if (!fs::exists(home + "/.xscreensaver"))
            return std::nullopt;
        return ReadAll(home + "/.xscreensaver");
    }
    void Add(const std::string& folder, const std::string& label)
    {
        AddRegistration(folder, Program(folder), label, setting);
    }
    // The text of the failure step throws (none: "").
    static std::string FailureOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const Failure& f) {
            EXPECT_EQ(f.lead(), kRegistrationLead);
            return f.what();
        }
        return "";
    }

    TempDir dir;
    RegistrationSetting setting;
    std::string home, data, installs;
};

TEST_F(RegistrationTest, AnAddAndItsRemoveLeaveTheHomeAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& home)> make;
        const char* rcFile; // where the edit lands, below the home
    };
    const Case cases[] = {
        { "no file", [](const std::string&) {}, "/.xscreensaver" },
        { "a file with a list",
            [](const std::string& h) {
                Write(h + "/.xscreensaver",
                    "# mine\nprograms:\t\\\n  maze --root \\n\\\n  qix --root\nselected: 1\n");
            },
            "/.xscreensaver" },
        { "a file without a list, no final line break",
            [](const std::string& h) { Write(h + "/.xscreensaver", "timeout: 0:05:00"); },
            "/.xscreensaver" },
        { "a link into another folder",
            [](const std::string& h) {
                fs::create_directories(h + "/dotfiles");
                Write(h + "/dotfiles/xscreensaver", "programs: maze --root\n");
                fs::create_symlink("dotfiles/xscreensaver", h + "/.xscreensaver");
            },
            "/dotfiles/xscreensaver" },
        { "a link to a file not made yet",
            [](const std::string& h) {
                fs::create_directories(h + "/dotfiles");
                fs::create_symlink(h + "/dotfiles/xscreensaver", h + "/.xscreensaver");
            },
            "/dotfiles/xscreensaver" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No blank in the path: the entry holds it as it stands.
        UseHome("home" + std::to_string(++n));
        c.make(home);
        const std::string folder = Install("A");
        const std::vector<std::string> before = Snapshot(home);

        ASSERT_EQ(FailureOf([&] { Add(folder, "Saver A"); }), "");
        const std::string rc = ReadAll(home + c.rcFile);
        EXPECT_NE(rc.find("\"Saver A\"  " + Program(folder) + "\\n"), std::string::npos) << rc;
        EXPECT_EQ(fs::is_symlink(home + "/.xscreensaver"), std::string(c.rcFile) != "/.xscreensaver");
        EXPECT_TRUE(fs::exists(DesktopEntry("A")));
        EXPECT_EQ(ReadAll(folder + "/.setup/registered"), folder + "\n");

        bool listed = false;
        ASSERT_EQ(FailureOf([&] { listed = RemoveRegistration(folder, setting); }), "");
        EXPECT_TRUE(listed);
        // What stays for the uninstall to remove with the install folder.
        fs::remove(folder + "/.setup/registered");
        for (const std::string& f :
            { installs + "/.setup", data + "/applications/screensavers", data + "/applications" }) {
            if (fs::exists(f)) {
                EXPECT_TRUE(fs::is_empty(f)) << f;
                fs::remove(f);
            }
        }
        EXPECT_EQ(Snapshot(home), before);
        // Once more, nothing is listed.
        ASSERT_EQ(FailureOf([&] { listed = RemoveRegistration(folder, setting); }), "");
        EXPECT_FALSE(listed);
    }
}

// A lock that cannot be taken for a cause of its own ends the run with one
// message, and what it wrote before goes: folders it made, a desktop entry
// and record it made, or the earlier ones as they were.
TEST_F(RegistrationTest, AFailingLockLeavesTheHomeAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> before;
        std::function<void(const std::string& folder)> run;
    };
    const Case cases[] = {
        { "a first add", [](const std::string&) {},
            [&](const std::string& f) { Add(f, "Saver A"); } },
        { "an add over an earlier one",
            [&](const std::string& f) {
                Add(f, "Old");
                // As an earlier install wrote it, in another spelling.
                Write(f + "/.setup/registered", installs + "//A\n");
            },
            [&](const std::string& f) { Add(f, "New"); } },
        { "a remove", [&](const std::string& f) { Add(f, "Saver A"); },
            [&](const std::string& f) { RemoveRegistration(f, setting); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        Write(home + "/.xscreensaver", "programs: maze --root\n");
        const std::string folder = Install("A");
        c.before(folder);
        const std::vector<std::string> before = Snapshot(home);
        FileLock::UseFlockForTesting(NoLocks);
        std::string failure;
        const std::string said
            = StandardError([&] { failure = FailureOf([&] { c.run(folder); }); });
        FileLock::UseFlockForTesting(nullptr);
        const std::string rc = home + "/.xscreensaver";
        EXPECT_EQ(failure,
            "flock could not lock " + rc + ".sundrift.lock (" + std::strerror(ENOLCK) + "); " + rc
                + " is left as it was.");
        EXPECT_EQ(said, "");
        EXPECT_EQ(Snapshot(home), before);
    }
}

// Another program (XScreenSaver's settings take no lock) writes the file
// right after our write, from what it read before it: the edit is made
// again on what it wrote, so that both changes are in the file. One that
// does so each time ends the run at the lock's deadline, the file as it
// wrote it and ours given back.
TEST_F(RegistrationTest, AWriterInTheMomentAfterOursLosesNoChange)
{
    const std::string start = "programs: maze --root\nselected: 0\n";
    struct Case {
        const char* what;
        bool add;
        bool everyTime;
    };
    for (const Case& c : { Case { "an add", true, false }, Case { "a remove", false, false },
             Case { "an add, overwritten each time", true, true } }) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        Write(home + "/.xscreensaver", start);
        const std::string folder = Install("A");
        if (!c.add)
            Add(folder, "Saver A");
        const std::string theirs = Rc().value() + "lock: True\n";
        int writes = 0;
        SetAroundWriteForTesting([&](const std::string& rc, bool written) {
            if (written && (writes++ == 0 || c.everyTime)) {
                ASSERT_TRUE(ReplaceFile(rc, theirs));
            }
        });
        setting.lockWait = c.everyTime ? 0 : 30;
        // Written a while ago: a file written a moment ago is first left
        // to settle, which a wait of 0 s would not allow.
        fs::last_write_time(
            home + "/.xscreensaver", fs::file_time_type::clock::now() - std::chrono::seconds(1));
        const std::string failure = FailureOf([&] {
            if (c.add)
                Add(folder, "Saver A");
            else
                RemoveRegistration(folder, setting);
        });
        SetAroundWriteForTesting({});
        const std::string rc = Rc().value();
        if (c.everyTime) {
            EXPECT_EQ(failure,
                home
                    + "/.xscreensaver changed again each time it was read for the edit; it is "
                      "left as the other program wrote it.");
            EXPECT_EQ(rc, theirs);
            EXPECT_FALSE(fs::exists(DesktopEntry("A")));
            EXPECT_FALSE(fs::exists(folder + "/.setup/registered"));
            EXPECT_FALSE(fs::exists(home + "/.xscreensaver.sundrift.bak"));
            EXPECT_FALSE(fs::exists(installs + "/.setup/xscreensaver-backup"));
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(writes, 2);
            EXPECT_NE(rc.find("lock: True\n"), std::string::npos) << rc;
            EXPECT_EQ(rc.find("Saver A") != std::string::npos, c.add) << rc;
        }
        EXPECT_FALSE(fs::exists(home + "/.xscreensaver.sundrift.lock"));
        for (const auto& e : fs::directory_iterator(home))
            EXPECT_EQ(e.path().string().find(".sundrift-new."), std::string::npos) << e.path();
    }
}

// The ending signals are only noted (as the setup program catches them):
// one noted before the write stops the run with what it did given back
// (the desktop entry, the record, the folders it made, the backup and the
// records of the list it added); one that comes after the write leaves the
// run done and the signal to the caller. Each case runs in a child process
// of its own, as a noted signal stays noted.
TEST_F(RegistrationTest, ASignalBeforeTheWriteStopsAsBeforeOneAfterItEndsDone)
{
    struct Case {
        const char* what;
        std::function<void()> arrange; // in the child
        std::string failure;
    };
    const std::string rc = home + "/.xscreensaver";
    const std::string stopped = "stopped by a signal; " + rc + " is left as it was.";
    auto around = [](bool when) {
        return [when] {
            SetAroundWriteForTesting([when](const std::string&, bool written) {
                if (written == when)
                    raise(SIGTERM);
            });
        };
    };
    const Case cases[] = {
        { "before the start", [] { raise(SIGTERM); }, "stopped by a signal; nothing was changed." },
        { "while the lock is taken", [] { FileLock::UseFlockForTesting(SignalThenLock); },
            stopped },
        { "right before the write", around(false), stopped },
        { "right after the write", around(true), "" },
    };
    // No list: the edit adds one, and keeps a backup.
    Write(rc, "timeout: 0:05:00\n");
    const std::string folder = Install("A");
    const std::vector<std::string> before = Snapshot(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = dir / "result";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CatchEndingSignals();
            c.arrange();
            const std::string failure = FailureOf([&] { Add(folder, "Saver A"); });
            Write(result, failure + "|" + std::to_string(CaughtSignal()));
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ReadAll(result), c.failure + "|" + std::to_string(SIGTERM));
        if (c.failure.empty()) {
            EXPECT_NE(Rc().value().find(Program(folder)), std::string::npos);
            EXPECT_TRUE(fs::exists(rc + ".sundrift.bak"));
            ASSERT_TRUE(RemoveRegistration(folder, setting));
            fs::remove(folder + "/.setup/registered");
            fs::remove_all(data + "/applications");
            fs::remove_all(installs + "/.setup");
        }
        EXPECT_EQ(Snapshot(home), before);
    }
}

// An entry whose program path reaches the install folder through a link
// (written by hand, or by an install when the home was reached so) is the
// folder's: an add replaces it, a remove takes it.
TEST_F(RegistrationTest, AnEntryThroughALinkToTheFolderIsTheFolders)
{
    const std::string folder = Install("A");
    const std::string link = dir / "link";
    fs::create_directory_symlink(home, link);
    const std::string linked = link + "/.local/share/sundrift-screensavers/A/ss";
    Write(home + "/.xscreensaver", "programs: maze --root \\n\\\n  " + linked + " \\n\n");
    auto count = [this](const std::string& s) {
        const std::string rc = Rc().value();
        size_t n = 0;
        for (size_t at = rc.find(s); at != std::string::npos; at = rc.find(s, at + 1))
            ++n;
        return n;
    };
    ASSERT_EQ(FailureOf([&] { Add(folder, "Saver A"); }), "");
    EXPECT_EQ(count("/A/ss"), 1u) << *Rc();
    EXPECT_EQ(count(Program(folder)), 1u) << *Rc();
    bool listed = false;
    ASSERT_EQ(FailureOf([&] { listed = RemoveRegistration(folder, setting); }), "");
    EXPECT_TRUE(listed);
    EXPECT_EQ(count("/A/ss"), 0u) << *Rc();
    EXPECT_EQ(count("maze --root"), 1u) << *Rc();
}

TEST_F(RegistrationTest, RefusesWhatItCannotRegisterBeforeAnyChange)
{
    const std::string folder = Install("A");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> run;
        std::string failure;
    };
    const std::string rc = home + "/.xscreensaver";
    auto check = [&] { CheckRegistration(folder, setting); };
    const Case cases[] = {
        { "a relative folder", [] {},
            [&] { AddRegistration("rel/A", "rel/A/ss", "L", setting); },
            "the install folder must be an absolute path." },
        { "a program elsewhere", [] {}, [&] { AddRegistration(folder, "/bin/true", "L", setting); },
            "the program does not lie in the install folder." },
        { "a line break in the program", [] {},
            [&] { AddRegistration(folder, folder + "/s\ns", "L", setting); },
            "the program path holds a line break." },
        { "no home", [&] { setting.home.clear(); }, check, "HOME is not set." },
        { "an unusable desktop entry name",
            [&] { Write(folder + "/.setup/desktop-id", "a b\n"); }, check,
            "the desktop entry name in " + folder + "/.setup is not valid." },
        { "the file a folder", [&] { fs::create_directories(rc); }, check,
            rc + " is not a file." },
        { "the file a link into a missing folder",
            [&] { fs::create_symlink(home + "/gone/xscreensaver", rc); }, check,
            "cannot follow " + rc + ": it links into a folder that is not there." },
        { "the data folder a file", [&] { Write(data + "/applications", ""); }, check,
            data + "/applications is not a folder." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const std::vector<std::string> before = Snapshot(home);
        EXPECT_EQ(FailureOf(c.run), c.failure);
        EXPECT_EQ(Snapshot(home), before);
        // Back to a home the check passes.
        setting.home = home;
        Write(folder + "/.setup/desktop-id", "sundrift-A");
        fs::remove_all(rc);
        fs::remove_all(data + "/applications");
        EXPECT_EQ(FailureOf(check), "");
    }
}

// The screensaver desktop entry names the program by its file name, which
// the daemons look up in their own folders (Exec quoted for the key where
// the name needs it, "%" doubled, then escaped as a desktop-entry string):
// the install folder's path, whatever it holds, is in none of its keys.
TEST_F(RegistrationTest, TheDesktopEntryNamesTheProgramByItsFileName)
{
    const std::string folder = installs + "/a$b%c\"d\\e\tf`g";
    fs::create_directories(folder + "/.setup");
    Write(folder + "/.setup/desktop-id", "sundrift-x");
    ASSERT_EQ(FailureOf([&] {
        AddRegistration(folder, folder + "/ss a$b%c\"d\\e\tf`g", "Saver\tA \\n", setting);
    }),
        "");
    EXPECT_EQ(ReadAll(DesktopEntry("x")),
        "[Desktop Entry]\nType=Application\nName=Saver A \\\\n\nComment=Saver A \\\\n screensaver\n"
        "TryExec=ss a$b%c\"d\\\\e\\tf`g\nExec=\"ss a\\\\$b%%c\\\\\"d\\\\\\\\e\\tf\\\\`g\"\n"
        "Categories=Screensaver;\nOnlyShowIn=MATE;XFCE;\nStartupNotify=false\nTerminal=false\n");
}

// A ~/.xscreensaver made where XScreenSaver is not installed says so: its
// list holds the screensaver alone (there is no list of XScreenSaver's to
// start from), and XScreenSaver, once installed, lists its own beside it.
TEST_F(RegistrationTest, AFileMadeWithoutXScreenSaverSaysItsListHoldsTheScreensaverAlone)
{
    const struct {
        const char* what;
        std::string defaults;
        std::string head;
    } cases[] = {
        { "XScreenSaver installed", kDefaults,
            "# XScreenSaver settings. The screensavers list is the one XScreenSaver\n"
            "# installs, with a screensaver installed for this user added; every\n"
            "# other setting keeps its default.\n\nprograms:" },
        { "no XScreenSaver", dir / "no-app-defaults",
            "# XScreenSaver settings, made for a screensaver installed for this user\n"
            "# while XScreenSaver was not installed: the screensavers list holds that\n"
            "# screensaver alone, and XScreenSaver lists its own beside it once it is\n"
            "# installed (the package xscreensaver). Every other setting keeps its\n"
            "# default.\n\nprograms:" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome("home" + std::to_string(++n));
        setting.defaults = c.defaults;
        const std::string folder = Install("A");
        ASSERT_EQ(FailureOf([&] { Add(folder, "Saver A"); }), "");
        EXPECT_EQ(Rc().value_or("").substr(0, c.head.size()), c.head);
        EXPECT_NE(Rc().value_or("").find("\"Saver A\"  " + Program(folder) + "\\n"),
            std::string::npos);
        // The last uninstall removes the file it made, whichever head it has.
        ASSERT_EQ(FailureOf([&] { RemoveRegistration(folder, setting); }), "");
        EXPECT_EQ(Rc(), std::nullopt);
    }
}

} // namespace
