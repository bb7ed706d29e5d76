// The setup scripts run as users run them, more than one at a time:
// installs and uninstalls at the same moment, a lock held elsewhere, a file
// changed while it is edited; and the folders that install.sh makes and
// uninstall.sh removes again.

#include "tests/builder/SaverRegistrationFixture.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::test;
// install.sh and uninstall.sh run from an unpacked installer as the .run
// file runs them: the folders the installs make go with the last uninstall,
// in either order, and only when they made them.
TEST_F(SaverRegistrationTest, TheLastUninstallRemovesTheFoldersTheInstallsMade)
{
    const std::string pkgA = Unpack("A");
    const std::string pkgB = Unpack("B");

    struct Case {
        const char* what;
        std::vector<std::string> userFolders; // below the data folder, there before
        bool aFirst;
    };
    const Case cases[] = {
        { "fresh home, A uninstalled first", {}, true },
        { "fresh home, B uninstalled first", {}, false },
        { "the user's applications folders", { "/applications", "/applications/screensavers" },
            true },
        { "the user's applications folder", { "/applications" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        for (const std::string& f : c.userFolders)
            fs::create_directories(data + f);
        const std::vector<std::string> before = Tree(home);
        for (const std::string& pkg : { pkgA, pkgB })
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        EXPECT_TRUE(fs::exists(data + "/applications/screensavers/sundrift-B.desktop"));
        for (const char* name : { c.aFirst ? "A" : "B", c.aFirst ? "B" : "A" })
            ASSERT_EQ(Run(Uninstalling(name)), 0) << output;
        std::vector<std::string> expected = before;
        if (c.userFolders.empty())
            expected = { "/.local", "/.local/share" };
        EXPECT_EQ(Tree(home), expected);
    }
}

// Installers and uninstallers started together, as a user may start them:
// every entry that should be there is there, and what the installs added
// goes with the last of them.
TEST_F(SaverRegistrationTest, InstallsAndUninstallsAtTheSameMomentKeepEachOthersEntries)
{
    const std::string pkgA = Unpack("A");
    const std::string pkgB = Unpack("B");
    const std::vector<std::string> defaults = [] {
        std::vector<std::string> found;
        for (const Entry& e : ReadAsXScreenSaver(ReadAll(kDefaults), true).entries)
            found.push_back(e.command);
        return found;
    }();
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Two installs into a home without the file, then two uninstalls.
        UseHome("home-fresh-" + std::to_string(round));
        ASSERT_TRUE(RunTogether({ Installing(pkgA), Installing(pkgB) })) << output;
        std::vector<std::string> commands = Commands();
        ASSERT_EQ(commands.size(), defaults.size() + 2) << Rc().value_or("(no file)");
        EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), commands.begin()));
        std::sort(commands.end() - 2, commands.end());
        EXPECT_EQ(commands.back(), CommandOf(installs + "/B"));
        EXPECT_EQ(commands.end()[-2], CommandOf(installs + "/A"));
        ASSERT_TRUE(RunTogether({ Uninstalling("A"), Uninstalling("B") })) << output;
        EXPECT_EQ(Tree(home), (std::vector<std::string> { "/.local", "/.local/share" }));

        // An uninstall and another saver's install together.
        UseHome("home-mixed-" + std::to_string(round));
        WriteRc(start);
        ASSERT_EQ(Run(Installing(pkgA)), 0) << output;
        ASSERT_TRUE(RunTogether({ Uninstalling("A"), Installing(pkgB) })) << output;
        EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", CommandOf(installs + "/B") }))
            << *Rc();
        ASSERT_EQ(Run(Uninstalling("B")), 0) << output;
        EXPECT_EQ(Rc(), start);
        EXPECT_EQ(Tree(home), (std::vector<std::string> { "/.local", "/.local/share", "/.xscreensaver" }));
    }
}

// Another install holds the lock on ~/.xscreensaver past the wait: the file
// stays as it was, the user is told, and a later run does the work.
TEST_F(SaverRegistrationTest, ALockHeldElsewhereLeavesTheFileAsItWasAndSaysSo)
{
    const std::string pkg = Unpack("A");
    const std::string start = "mode: one\nprograms: maze --root\n";
    const std::string busy = "is being changed by another program that holds";
    struct Case {
        const char* what;
        bool installedBefore;
        std::function<int()> run;
    };
    const Case cases[] = {
        { "install", false, [&] { return Run(Installing(pkg)); } },
        { "registration alone", false, [&] { return Add(installs + "/A", "Saver A"); } },
        { "uninstall", true, [&] { return Run(Uninstalling("A")); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        Install("A", "sundrift-A");
        WriteRc(start);
        if (c.installedBefore) {
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        }
        const std::optional<std::string> before = Rc();
        const bool hadBackup = fs::exists(home + "/.xscreensaver.sundrift.bak");

        const int held = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        moreEnv = { "SUNDRIFT_LOCK_WAIT=1" };
        EXPECT_NE(c.run(), 0);
        moreEnv.clear();
        EXPECT_NE(output.find(busy), std::string::npos) << output;
        EXPECT_EQ(Rc(), before);
        EXPECT_EQ(fs::exists(home + "/.xscreensaver.sundrift.bak"), hadBackup);
        // The lock file is the holder's and stays.
        EXPECT_TRUE(fs::exists(LockFile()));
        close(held);

        ASSERT_EQ(c.run(), 0) << output;
        std::vector<std::string> after = { "maze --root" };
        if (!c.installedBefore)
            after.push_back(CommandOf(installs + "/A"));
        EXPECT_EQ(Commands(), after);
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

// XScreenSaver's settings write the file without the lock: a change made
// after the read, found before the edit is written, is read again and kept.
TEST_F(SaverRegistrationTest, AFileChangedWhileItIsEditedIsReadAgain)
{
    const std::string a = Install("A", "sundrift-A");
    const std::string fakes = dir.MakeDir("fakes");
    const std::string changed = dir / "changed";
    // Each stand-in runs the real program; when it is the moment chosen (the
    // edit's first awk, or the copy that starts the file's replacement), it
    // first writes a setting into the file, once or every time.
    const std::string change
        = "if [ -n \"$CHANGE_ALWAYS\" ] || [ ! -e \"$CHANGED\" ]; then : > \"$CHANGED\"; "
          "printf 'lock: True\\n' >> \"$HOME/.xscreensaver\"; fi\n";
    auto real = [](const char* name) {
        return fs::exists(std::string("/usr/bin/") + name) ? std::string("/usr/bin/") + name
                                                              : std::string("/bin/") + name;
    };
    dir.Write("fakes/awk", "#!/bin/sh\n" + change + "exec " + real("awk") + " \"$@\"\n");
    dir.Write("fakes/cp",
        "#!/bin/sh\nif [ \"$1\" = -p ] && [ \"$3\" = \"$HOME/.xscreensaver\" ]; then\n" + change
            + "fi\nexec " + real("cp") + " \"$@\"\n");
    for (const char* name : { "awk", "cp" })
        chmod((fakes + "/" + name).c_str(), 0755);

    const std::string start = "mode: one\n";
    struct Case {
        const char* what;
        const char* fake;
        bool always;
    };
    const Case cases[] = {
        { "changed after the read", "awk", false },
        { "changed before the replacement", "cp", false },
        { "changed at every read", "awk", true },
        { "changed at every replacement", "cp", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(changed);
        WriteRc(start);
        const std::string only = dir.MakeDir(std::string("only-") + c.fake);
        fs::remove(only + "/" + c.fake);
        fs::create_symlink(fakes + "/" + c.fake, only + "/" + c.fake);
        const char* path = std::getenv("PATH");
        moreEnv = { "PATH=" + only + ":" + (path ? path : "/usr/bin:/bin"), "CHANGED=" + changed,
            std::string("CHANGE_ALWAYS=") + (c.always ? "1" : "") };
        const int code = Add(a, "Saver A");
        moreEnv.clear();
        ASSERT_TRUE(fs::exists(changed));
        const ResourceFile file = ReadAsXScreenSaver(Rc().value_or(""));
        if (c.always) {
            EXPECT_NE(code, 0);
            EXPECT_NE(output.find("changed again each time it was read"), std::string::npos)
                << output;
            EXPECT_FALSE(file.hasList) << *Rc();
            EXPECT_EQ(Rc()->substr(0, start.size() + 11), start + "lock: True\n");
            for (const auto& e : fs::directory_iterator(home)) {
                EXPECT_EQ(e.path().filename().string().rfind(".xscreensaver.", 0), std::string::npos)
                    << e.path();
            }
            EXPECT_EQ(Tree(installs + "/.setup"), std::vector<std::string> {});
            continue;
        }
        ASSERT_EQ(code, 0) << output;
        EXPECT_EQ(Commands().back(), CommandOf(a)) << *Rc();
        EXPECT_EQ(Rc()->substr(0, start.size() + 11), start + "lock: True\n");
        // What the install added goes again; the other program's setting stays.
        ASSERT_EQ(Remove(a), 0) << output;
        EXPECT_EQ(Rc(), start + "lock: True\n");
        EXPECT_FALSE(fs::exists(home + "/.xscreensaver.sundrift.bak"));
    }
}

namespace {

// Every file below folder with its bytes (a long one by its size and hash),
// and every folder: what a run that changes nothing leaves as it was.
std::vector<std::string> Snapshot(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& f : Tree(folder)) {
        const fs::path p = folder + f;
        if (fs::is_regular_file(p)) {
            const std::string bytes = ReadAll(p);
            found.push_back(f + ": "
                + (bytes.size() < 400 ? bytes
                                      : std::to_string(bytes.size()) + " bytes, hash "
                            + std::to_string(std::hash<std::string> {}(bytes))));
        } else
            found.push_back(f + "/");
    }
    return found;
}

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

// Without flock the install and the uninstall change nothing and name what
// is missing; once flock is there, running them again does the work.
TEST_F(SaverRegistrationTest, WithoutFlockNothingChangesAndTheMessageNamesIt)
{
    const std::string pkg = Unpack("A");
    const std::string tools = LinkedTools("tools", kScriptTools);
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    for (const bool uninstall : { false, true }) {
        SCOPED_TRACE(uninstall ? "uninstall" : "install");
        UseHome(uninstall ? "home-uninstall" : "home-install");
        WriteRc(start);
        if (uninstall) {
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        }
        const Command command = uninstall ? Uninstalling("A") : Installing(pkg);
        const std::vector<std::string> before = Snapshot(home);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            moreEnv = { "PATH=" + tools };
            EXPECT_NE(Run(command), 0);
            moreEnv.clear();
            EXPECT_NE(output.find("flock (util-linux) is needed"), std::string::npos) << output;
            EXPECT_NE(output.find("left as it was"), std::string::npos) << output;
            EXPECT_EQ(Snapshot(home), before);
        }
        ASSERT_EQ(Run(command), 0) << output;
        if (uninstall) {
            EXPECT_EQ(Rc(), start);
            EXPECT_EQ(Tree(home),
                (std::vector<std::string> { "/.local", "/.local/share", "/.xscreensaver" }));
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
    EXPECT_EQ(Tree(home), (std::vector<std::string> { "/.local", "/.local/share" }));
    moreEnv.clear();
}

// A flock that knows no -w (BusyBox's, toybox's) answers it with a usage
// error: the scripts then ask it with -n until the deadline.
TEST_F(SaverRegistrationTest, AFlockWithoutWaitIsAskedUntilTheDeadline)
{
    const std::string realFlock = LinkedTools("real", { "flock" }) + "/flock";
    const std::string refused = dir / "refused";
    dir.Write("busybox/flock",
        "#!/bin/sh\nfor a; do case $a in -w* | --wait* | --timeout*)\n"
        "  : > '"
            + refused
            + "'\n"
              "  echo \"flock: unrecognized option '$a'\" >&2; echo 'Usage: flock [-sxun] FD | { "
              "FILE [-c] PROG ARGS }' >&2\n"
              "  exit 1 ;; esac; done\nexec '"
            + realFlock + "' \"$@\"\n");
    chmod((dir / "busybox/flock").c_str(), 0755);
    const char* path = std::getenv("PATH");
    moreEnv = { "PATH=" + (dir / "busybox") + ":" + (path ? path : "/usr/bin:/bin"),
        "SUNDRIFT_LOCK_WAIT=2" };
    const std::string pkg = Unpack("A");
    const std::string start = "mode: one\nprograms: maze --root\n";
    WriteRc(start);

    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    EXPECT_TRUE(fs::exists(refused));
    EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));

    const std::vector<std::string> before = Snapshot(home);
    {
        HeldLock held(LockFile());
        EXPECT_NE(Run(Uninstalling("A")), 0);
        EXPECT_NE(output.find("is being changed by another program that holds"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("Usage"), std::string::npos) << output;
        fs::remove(LockFile());
        EXPECT_EQ(Snapshot(home), before);
    }
    ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
    EXPECT_EQ(Rc(), start);
    EXPECT_EQ(
        Tree(home), (std::vector<std::string> { "/.local", "/.local/share", "/.xscreensaver" }));
    moreEnv.clear();
}

// An install of a saver (over the same saver) and its uninstall at once: the
// uninstall starts at a different moment of the install in each round, at
// the install's n-th start of one of the programs it starts most often
// (stand-ins for them count the starts and, at the n-th, let the waiting
// uninstall go).
// Each round ends whole, installed with every part or gone with every part,
// and each run's exit status and message say what it did.
TEST_F(SaverRegistrationTest, AnInstallAndAnUninstallOfOneSaverAtOnceEndWhole)
{
    const std::string pkg = Unpack("A");
    // The programs the install starts most often.
    const std::vector<std::string> programs
        = { "awk", "cat", "chmod", "cp", "flock", "mkdir", "mktemp", "mv", "rm" };
    const std::string real = LinkedTools("real", programs);
    const std::string counted = dir.MakeDir("counted");
    dir.Write("count",
        "#!/bin/sh\nif [ -n \"${COUNT_DIR:-}\" ]; then\n"
        "  n=0; [ ! -f \"$COUNT_DIR/count\" ] || read -r n < \"$COUNT_DIR/count\" || n=0\n"
        "  n=$((n + 1)); echo \"$n\" > \"$COUNT_DIR/count\"\n"
        "  if [ \"$n\" -ge \"$COUNT_AT\" ] && '"
            + real
            + "/mkdir' \"$COUNT_DIR/launched\" 2> /dev/null; then\n"
              "    echo go > \"$COUNT_DIR/go\"\n"
              "  fi\n"
              "fi\nexec '"
            + real + "'/\"${0##*/}\" \"$@\"\n");
    chmod((dir / "count").c_str(), 0755);
    for (const std::string& p : programs)
        fs::create_symlink(dir / "count", counted + "/" + p);
    // race.sh <folder for the round> <installer folder> <uninstaller> <n>:
    // prints both exit statuses, then both outputs.
    const std::string race = dir.Write("race.sh", R"(d=$1
rm -rf "$d/count" "$d/launched" "$d/go"
mkfifo "$d/go" || exit 1
( read go < "$d/go"; exec sh "$3" ) > "$d/uninstall.out" 2>&1 & u=$!
(cd "$2" && PATH="$COUNTED:$PATH" COUNT_DIR=$d COUNT_AT=$4 exec sh install.sh) > "$d/install.out" 2>&1
i=$?
mkdir "$d/launched" 2> /dev/null && echo go > "$d/go"
wait $u
echo "$i $?"
cat "$d/install.out" "$d/uninstall.out"
)");
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    moreEnv = { "COUNTED=" + counted, "SUNDRIFT_LOCK_WAIT=120" };

    // The home with the saver installed, copied to start each round from.
    WriteRc(start);
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    const std::vector<std::string> installed = Tree(home);
    const std::string kept = home;
    auto startFrom = [&](const std::string& to) {
        fs::remove_all(to);
        fs::copy(kept, to, fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(to)) {
            const std::string text = e.is_regular_file() ? ReadAll(e.path()) : "";
            if (text.find(kept + "/") != std::string::npos)
                std::ofstream(e.path(), std::ios::binary) << ReplaceAll(text, kept + "/", to + "/");
        }
    };
    // How many programs a reinstall starts.
    const std::string calibration = dir.MakeDir("calibration");
    UseHome("calibration-home");
    startFrom(home);
    const char* path = std::getenv("PATH");
    ASSERT_EQ(RunCaptured({ "/bin/sh", pkg + "/install.sh" }, pkg,
                  Env({ "PATH=" + counted + ":" + (path ? path : "/usr/bin:/bin"),
                      "COUNT_DIR=" + calibration, "COUNT_AT=1000000" }),
                  output),
        0)
        << output;
    ASSERT_TRUE(fs::exists(calibration + "/count"));
    const int starts = std::atoi(ReadAll(calibration + "/count").c_str());
    ASSERT_GT(starts, 20);

    // The rounds run a few at a time, each in a home of its own.
    const std::vector<std::string> gone = { "/.local", "/.local/share", "/.xscreensaver" };
    const int rounds = 20, together = 4;
    int ended[2] = { 0, 0 };
    for (int first = 0; first < rounds; first += together) {
        std::string script;
        for (int r = first; r < first + together; ++r) {
            UseHome("home-" + std::to_string(r));
            startFrom(home);
            const std::string round = dir.MakeDir("round-" + std::to_string(r));
            script += "HOME='" + home + "' sh '" + race + "' '" + round + "' '" + pkg + "' '"
                + installs + "/A/.setup/uninstall.sh' " + std::to_string(1 + r * starts / rounds)
                + " > '" + round + "/result' 2>&1 &\n";
        }
        script += "wait\n";
        ASSERT_EQ(RunCaptured({ "/bin/sh", "-c", script }, dir.path(), Env(), output), 0) << output;
        for (int r = first; r < first + together; ++r) {
            SCOPED_TRACE("uninstall at the install's program start "
                + std::to_string(1 + r * starts / rounds));
            UseHome("home-" + std::to_string(r));
            const std::string result = ReadAll(dir / ("round-" + std::to_string(r) + "/result"));
            int install = -1, uninstall = -1;
            ASSERT_EQ(std::sscanf(result.c_str(), "%d %d", &install, &uninstall), 2) << result;
            // Each waits for the other and then does its work.
            EXPECT_EQ(install, 0) << result;
            EXPECT_EQ(uninstall, 0) << result;
            EXPECT_NE(result.find("\nInstalled."), std::string::npos) << result;
            EXPECT_NE(result.find("\nRemoved " + installs + "/A\n"), std::string::npos) << result;
            const std::vector<std::string> tree = Tree(home);
            if (tree == gone) {
                ++ended[0];
                EXPECT_EQ(Rc(), start);
            } else {
                ++ended[1];
                EXPECT_EQ(tree, installed);
                EXPECT_EQ(Commands(),
                    (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));
                EXPECT_NE(ReadAll(data + "/applications/screensavers/sundrift-A.desktop")
                              .find("\nTryExec=" + installs + "/A/Sundrift\n"),
                    std::string::npos);
            }
        }
    }
    std::printf("rounds ending uninstalled: %d, installed: %d\n", ended[0], ended[1]);
    moreEnv.clear();
}
