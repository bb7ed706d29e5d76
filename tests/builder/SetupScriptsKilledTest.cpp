// A setup killed (SIGKILL, with everything it started) at a moment of its
// run is finished or undone by the next run as what it was: a first install
// as a first install, an uninstall by the command the install printed; the
// folders the killed run made go with the last uninstall. A run that ends
// says so once its lock is released, and a start check whose child keeps
// the output open does not hold the install up.

#include "tests/builder/SaverRegistrationFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

using namespace sd::test;

namespace {

const std::string kStart = "mode: one\nselected: 0\nprograms: maze --root\n";

} // namespace

class SetupScriptsKilledTest : public SaverRegistrationTest {
protected:
    // Saver A with a qt.conf beside its program, as the builder packs it.
    std::string UnpackWithQtConf()
    {
        const std::string pkg = Unpack("A");
        dir.Write("pkg-A/app/qt.conf", "[Paths]\nPrefix = .\n");
        dir.Write("pkg-A/setup-info/manifest", "ssA\nqt.conf\nQavMedia/Credits.txt\n");
        return pkg;
    }
    // The home's snapshot, its own path written as ref's.
    std::vector<std::string> SnapshotAs(const std::string& ref) const
    {
        std::vector<std::string> now = Snapshot(home);
        for (std::string& line : now)
            line = ReplaceAll(line, home, ref);
        return now;
    }
    // The printed uninstall command where it can run, else the installer's
    // own uninstall.
    Command UninstallingAsTold(const std::string& pkg) const
    {
        if (fs::exists(installs + "/A/.setup/uninstall.sh")
            && fs::exists(installs + "/A/.setup/sundrift-setup"))
            return Uninstalling("A");
        return { { "/bin/sh", pkg + "/install.sh", "--uninstall" }, pkg };
    }
};

// A first install killed once its records folder holds its first records,
// before its version and program records, or once the registration is
// written: the next install finishes it as a first install ("Installing",
// no settings-from record: its program has no earlier settings to take
// over), with the home as a clean install leaves it; the next uninstall
// leaves the home as it was before. The home held only ~/.xscreensaver, so
// the folders the killed run made go too.
TEST_F(SetupScriptsKilledTest, AKilledFirstInstallIsFinishedOrUndoneAsAFirstInstall)
{
    const std::string pkg = UnpackWithQtConf();
    UseHome("home-ref");
    WriteRc(kStart);
    const std::string ref = home;
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    const std::vector<std::string> clean = Snapshot(home);

    struct Moment {
        const char* what;
        std::string event;
        std::function<std::string()> path;
    };
    const Moment moments[] = {
        { "the manifest written", "create", [&] { return installs + "/A/.setup/manifest"; } },
        { "the folders record written", "create", [&] { return installs + "/A/.setup/folders"; } },
        { "qt.conf copied", "create", [&] { return installs + "/A/qt.conf"; } },
        { "the menu entry written", "create",
            [&] { return data + "/applications/sundrift-A.desktop"; } },
        { "the version record written", "create", [&] { return installs + "/A/.setup/version"; } },
        { "the program record written", "create", [&] { return installs + "/A/.setup/program"; } },
        { "~/.xscreensaver written", "moved-to", [&] { return RcFile(); } },
        { "the install marked", "create", [&] { return installs + "/A/.setup/installing"; } },
    };
    int round = 0;
    for (const Moment& m : moments) {
        for (bool installAgain : { true, false }) {
            SCOPED_TRACE(std::string("killed as ") + m.what
                + (installAgain ? ", installed again" : ", uninstalled"));
            UseHome("home-" + std::to_string(++round));
            WriteRc(kStart);
            const std::vector<std::string> before = Snapshot(home);
            const std::string killed = dir / ("killed-" + std::to_string(round));
            const int code
                = Run(Watched(Installing(pkg), { "KILL", m.event, m.path(), "--mark", killed }));
            ASSERT_TRUE(fs::exists(killed)) << output;
            // A run that ended before the kill landed (a loaded machine) is
            // whole, and the next one is a reinstall.
            if (code == 0) {
                EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
                installAgain = false;
            } else {
                ASSERT_EQ(code, 128 + SIGKILL) << output;
            }
            // Killed (late, on a loaded machine) between the registration's
            // backup of ~/.xscreensaver and its record of it: the next
            // registration finds a backup it did not make, and keeps no
            // record of it. The registration's own window, left aside here.
            const bool backupUnrecorded = fs::exists(home + "/.xscreensaver.sundrift.bak")
                && !fs::exists(Records() + "/xscreensaver-backup");
            if (installAgain) {
                ASSERT_EQ(Run(Installing(pkg)), 0) << output;
                EXPECT_NE(output.find("Installing Saver A 1.0 into " + installs + "/A\n"),
                    std::string::npos)
                    << output;
                EXPECT_FALSE(fs::exists(installs + "/A/.setup/settings-from"));
                std::vector<std::string> expected = clean;
                if (backupUnrecorded)
                    std::erase_if(expected, [&](const std::string& line) {
                        return line.rfind(Records().substr(home.size()) + "/xscreensaver-backup", 0)
                            == 0;
                    });
                EXPECT_EQ(SnapshotAs(ref), expected);
            }
            ASSERT_EQ(Run(UninstallingAsTold(pkg)), 0) << output;
            EXPECT_EQ(Snapshot(home), before);
            EXPECT_EQ(LockFiles(), std::vector<std::string> {});
        }
    }
}

// An install made by an earlier setup (records without version and program,
// and no mark of an unfinished first install) is still upgraded as one.
TEST_F(SetupScriptsKilledTest, AnEarlierSetupsInstallIsStillUpgraded)
{
    const std::string pkg = Unpack("A");
    WriteRc(kStart);
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    const std::string setup = installs + "/A/.setup";
    ASSERT_FALSE(fs::exists(setup + "/installing"));
    fs::remove(setup + "/version");
    fs::remove(setup + "/program");
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    EXPECT_NE(output.find("Upgrading Saver A to 1.0 in " + installs
                  + "/A (the installed version is not known)\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(ReadAll(setup + "/settings-from"), "Sundrift\n");
}

// An uninstall killed at moments of its removal: until nothing of the
// install is left but the folders that hold it (with the installs' record
// of the folders they made, and lock files), the uninstaller and its
// program stay, and the printed command finishes the work. The kill lands a
// moment after what the watch saw, so each state is checked as found: what
// stays once the uninstaller is gone, and, with it there, its program. The
// printed command, or where it is gone the installer's uninstall, then
// leaves the home as it was before the install; only a kill in the moment
// after the last lock's release leaves the data folder and the one above
// it, empty.
TEST_F(SetupScriptsKilledTest, AKilledUninstallIsFinishedByThePrintedCommand)
{
    const std::string pkg = Unpack("A");
    struct Moment {
        const char* what;
        std::string event;
        std::function<std::string()> path;
    };
    const Moment moments[] = {
        { "~/.xscreensaver written", "moved-to", [&] { return RcFile(); } },
        { "the program removed", "delete", [&] { return installs + "/A/ssA"; } },
        { "the menu entry removed", "delete",
            [&] { return data + "/applications/sundrift-A.desktop"; } },
        { "the manifest removed", "delete", [&] { return installs + "/A/.setup/manifest"; } },
        { "the version record removed", "delete", [&] { return installs + "/A/.setup/version"; } },
        { "the program record removed", "delete", [&] { return installs + "/A/.setup/program"; } },
        { "the screensaver entries' folder removed", "delete",
            [&] { return data + "/applications/screensavers"; } },
        { "the menu entries' folder removed", "delete", [&] { return data + "/applications"; } },
        { "the uninstall's program removed", "delete",
            [&] { return installs + "/A/.setup/sundrift-setup"; } },
        { "the installs' record of its folders removed", "delete",
            [&] { return installs + "/.setup/made-folders"; } },
        { "the installs' folder removed", "delete", [&] { return installs; } },
    };
    int round = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE(std::string("killed as ") + m.what);
        UseHome("home-" + std::to_string(++round));
        WriteRc(kStart);
        const std::vector<std::string> before = Snapshot(home);
        const std::vector<std::string> bare = Tree(home);
        ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        const std::string killed = dir / ("killed-" + std::to_string(round));
        const int code
            = Run(Watched(Uninstalling("A"), { "KILL", m.event, m.path(), "--mark", killed }));
        ASSERT_TRUE(fs::exists(killed)) << output;
        // A run that ended before the kill landed (a loaded machine) left
        // the home as it was.
        if (code == 0) {
            EXPECT_EQ(Snapshot(home), before) << output;
            continue;
        }
        ASSERT_EQ(code, 128 + SIGKILL) << output;

        // What the kill left besides the bare home.
        std::vector<std::string> left;
        for (const std::string& f : Tree(home)) {
            if (std::find(bare.begin(), bare.end(), f) == bare.end())
                left.push_back(f);
        }
        const std::string setup = installs.substr(home.size()) + "/A/.setup";
        const bool uninstaller = fs::exists(home + setup + "/uninstall.sh");
        const bool program = fs::exists(home + setup + "/sundrift-setup");
        // The folders that hold the uninstaller, the record of those the
        // installs made, lock files.
        auto holding = [&](const std::string& f) {
            return f == "/.local" || f == "/.local/share" || f == installs.substr(home.size())
                || f == setup.substr(0, setup.size() - 7) || f == setup
                || f == installs.substr(home.size()) + "/.setup"
                || f == installs.substr(home.size()) + "/.setup/made-folders"
                || (f.size() > 14 && f.compare(f.size() - 14, 14, ".sundrift.lock") == 0);
        };
        if (!uninstaller || !program) {
            std::vector<std::string> more;
            for (const std::string& f : left) {
                if (!holding(f) && !(uninstaller && f == setup + "/uninstall.sh"))
                    more.push_back(f);
            }
            EXPECT_EQ(more, std::vector<std::string> {}) << (uninstaller ? "no program" : "");
            EXPECT_EQ(Rc(), kStart);
        }
        // Killed once its locks were released, as it removed the data
        // folder and the one above it (a loaded machine): nothing notes
        // those two empty folders any more, and they stay.
        if (left == std::vector<std::string> { "/.local", "/.local/share" }) {
            fs::remove(data);
            fs::remove(home + "/.local");
        }
        if (uninstaller && program) {
            ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
            EXPECT_NE(output.find("Removed"), std::string::npos) << output;
        } else {
            Run(UninstallingAsTold(pkg));
        }
        EXPECT_EQ(ForeignLines(output), std::vector<std::string> {}) << output;
        EXPECT_EQ(Snapshot(home), before);
        EXPECT_EQ(LockFiles(), std::vector<std::string> {});
    }
}

// An install killed after it made the data folder (and ~/.local) and before
// it noted them in the installs' record: the next install notes them, and
// its uninstall removes them; so does the installer's uninstall straight
// after the kill.
TEST_F(SetupScriptsKilledTest, TheFoldersAKilledInstallMadeGoWithTheLastUninstall)
{
    const std::string pkg = Unpack("A");
    struct Moment {
        const char* what;
        std::string event;
        std::function<std::string()> path;
    };
    const Moment moments[] = {
        { "the installs' lock made", "create",
            [&] { return data + "/sundrift-screensavers.sundrift.lock"; } },
        { "the installs' folder made", "create", [&] { return installs; } },
        { "the installs' records folder made", "create", [&] { return Records(); } },
        { "the record of the folders written", "create",
            [&] { return Records() + "/made-folders"; } },
    };
    int round = 0;
    for (const Moment& m : moments) {
        for (const bool installAgain : { true, false }) {
            SCOPED_TRACE(std::string("killed as ") + m.what
                + (installAgain ? ", installed again" : ", uninstalled"));
            UseHome("home-" + std::to_string(++round));
            WriteRc(kStart);
            const std::vector<std::string> before = Snapshot(home);
            ASSERT_FALSE(fs::exists(home + "/.local"));
            const std::string killed = dir / ("killed-" + std::to_string(round));
            const int code
                = Run(Watched(Installing(pkg), { "KILL", m.event, m.path(), "--mark", killed }));
            ASSERT_TRUE(fs::exists(killed)) << output;
            ASSERT_EQ(code, 128 + SIGKILL) << output;
            if (installAgain) {
                ASSERT_EQ(Run(Installing(pkg)), 0) << output;
            }
            Run(UninstallingAsTold(pkg));
            EXPECT_EQ(Snapshot(home), before) << output;
            EXPECT_EQ(LockFiles(), std::vector<std::string> {});
        }
    }
}

// The last lines are said once the install folder's lock is released: a
// release that fails (the data folder made read-only meanwhile) leaves a
// done install done, status 0, and says that the lock file stays. Modes
// bind only a user other than root: as root the run is made as nobody
// (setpriv).
TEST_F(SetupScriptsKilledTest, ALockThatCannotBeRemovedLeavesADoneInstallDone)
{
    const std::string pkg = Unpack("A");
    std::string prefix;
    if (geteuid() == 0) {
        std::string out;
        if (RunCaptured({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true" },
                dir.path(), Env(), out)
            != 0)
            GTEST_SKIP() << "root cannot run the install as another user here (setpriv): " << out;
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
        chmod(dir.path().c_str(), 0755);
    }
    // held.sh <mark> <data folder> <command...>: once the setup program is
    // stopped (it has written ~/.xscreensaver), makes the data folder
    // read-only, lets the program go on, and ends with its status.
    const std::string held = dir.Write("held.sh", R"(mark=$1 data=$2
shift 2
"$@" & w=$!
until [ -e "$mark" ]; do sleep 0.01; done
chmod a-w "$data"
read -r group < "/proc/$w/task/$w/children"
kill -s CONT -- "-$group"
wait "$w"
code=$?
chmod u+w "$data"
exit $code
)");
    WriteRc(kStart);
    fs::create_directories(data);
    if (!prefix.empty()) {
        for (const auto& e : fs::recursive_directory_iterator(home))
            lchown(e.path().c_str(), 65534, 65534);
        lchown(home.c_str(), 65534, 65534);
    }
    // Made by the watcher, which runs as that user too.
    const std::string marks = dir.MakeDir("marks");
    if (!prefix.empty())
        lchown(marks.c_str(), 65534, 65534);
    const std::string mark = marks + "/held";
    const Command c = Watched(Installing(pkg),
        { "STOP", "moved-to", RcFile(), "--only", "sundrift-setup", "--mark", mark });
    std::vector<std::string> argv
        = { "/bin/sh", "-c", prefix + "\"$@\"", "sh", "/bin/sh", held, mark, data };
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ASSERT_EQ(RunCaptured(argv, c.folder, Env(), output), 0) << output;
    EXPECT_NE(output.find("could not be removed; it stays"), std::string::npos) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
    EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));
    EXPECT_EQ(LockFiles().size(), 1u);
}

// A start check that leaves a child holding its output: the install goes on
// once the check itself has ended.
TEST_F(SetupScriptsKilledTest, AStartChecksChildHoldingItsOutputDoesNotHoldTheInstall)
{
    const std::string pkg = Unpack("A");
    const std::string pidFile = dir / "sleeper";
    dir.Write("pkg-A/start-check.sh", "sleep 600 2> /dev/null & echo $! > '" + pidFile + "'\n");
    WriteRc(kStart);
    Command install = Installing(pkg);
    // Where the output were read to its end, the run would wait for the
    // child: ended at a limit instead.
    install.argv.insert(install.argv.begin(), { "timeout", "-s", "KILL", "120" });
    const auto start = std::chrono::steady_clock::now();
    const int code = Run(install);
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const pid_t sleeper = std::atoi(ReadAll(pidFile).c_str());
    ASSERT_GT(sleeper, 0);
    kill(sleeper, SIGKILL);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
    EXPECT_LT(took, 100.0);
}
