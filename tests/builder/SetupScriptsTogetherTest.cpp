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
        EXPECT_EQ(Tree(home), before);
    }
}

// Another install's registration writes its records beside the install
// folders holding only the lock of ~/.xscreensaver: an uninstall that is
// not the last leaves its temporary files alone, the last one removes what
// a killed run left.
TEST_F(SaverRegistrationTest, AnUninstallLeavesAnotherRegistrationsRecordsBeingWritten)
{
    const std::string pkgA = Unpack("A");
    const std::string pkgB = Unpack("B");
    WriteRc("mode: one\nprograms: maze --root\n");
    const std::vector<std::string> before = Snapshot(home);
    for (const std::string& pkg : { pkgA, pkgB })
        ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    // The file appears as A's uninstall, its registration removed, takes
    // the installs' lock to remove its records.
    const std::string writing = Records() + "/xscreensaver-backup.sundrift-new.Zq3";
    ASSERT_EQ(Run(Watched(Uninstalling("A"),
                  { "none", "open", installs + ".sundrift.lock", "--append", writing, "" })),
        0)
        << output;
    EXPECT_TRUE(fs::exists(writing));
    ASSERT_EQ(Run(Uninstalling("B")), 0) << output;
    EXPECT_EQ(Snapshot(home), before);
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
        const std::vector<std::string> fresh = Snapshot(home);
        ASSERT_TRUE(RunTogether({ Installing(pkgA), Installing(pkgB) })) << output;
        std::vector<std::string> commands = Commands();
        ASSERT_EQ(commands.size(), defaults.size() + 2) << Rc().value_or("(no file)");
        EXPECT_TRUE(std::equal(defaults.begin(), defaults.end(), commands.begin()));
        std::sort(commands.end() - 2, commands.end());
        EXPECT_EQ(commands.back(), CommandOf(installs + "/B"));
        EXPECT_EQ(commands.end()[-2], CommandOf(installs + "/A"));
        ASSERT_TRUE(RunTogether({ Uninstalling("A"), Uninstalling("B") })) << output;
        EXPECT_EQ(Snapshot(home), fresh);

        // An uninstall and another saver's install together.
        UseHome("home-mixed-" + std::to_string(round));
        WriteRc(start);
        const std::vector<std::string> before = Snapshot(home);
        ASSERT_EQ(Run(Installing(pkgA)), 0) << output;
        ASSERT_TRUE(RunTogether({ Uninstalling("A"), Installing(pkgB) })) << output;
        EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", CommandOf(installs + "/B") }))
            << *Rc();
        ASSERT_EQ(Run(Uninstalling("B")), 0) << output;
        EXPECT_EQ(Rc(), start);
        // The data folder A's install made goes with the last uninstall,
        // unless B took its lock there in the moment after A's uninstall
        // found itself the last: then it and the folder above it stay,
        // empty.
        std::vector<std::string> now = Snapshot(home);
        if (now.size() == before.size() + 2 && now[0] == "/.local/"
            && now[1] == "/.local/share/")
            now.erase(now.begin(), now.begin() + 2);
        EXPECT_EQ(now, before);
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
// after the read, or before the edit's replacement is renamed into place,
// is read again and kept. (The file is large, so that the edit takes long
// enough for the change to land in its moment.)
TEST_F(SaverRegistrationTest, AFileChangedWhileItIsEditedIsReadAgain)
{
    const std::string start = "mode: one\n# " + std::string(256 << 10, 'x') + "\n";
    const std::string change = "lock: True\n";
    struct Case {
        const char* what;
        const char* event; // when the setting is written: at this event
        const char* file; // of ~/.xscreensaver + this
        bool always;
    };
    const Case cases[] = {
        { "changed after the read", "close-nowrite", "", false },
        { "changed before the replacement", "create", ".sundrift-new.*", false },
        { "changed at every read", "close-nowrite", "", true },
        { "changed at every replacement", "create", ".sundrift-new.*", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        const std::string a = Install("A", "sundrift-A");
        const std::string changed = dir / (std::string("changed-") + c.what);
        WriteRc(start);
        std::vector<std::string> moment
            = { "none", c.event, RcFile() + c.file, "--append", RcFile(), change, "--mark", changed };
        if (c.always)
            moment.push_back("--every");
        // A file that never settles is read again until the lock's deadline;
        // one changed once is read again within it, however long that takes
        // on a loaded machine, so its wait only catches a hang.
        moreEnv = { std::string("SUNDRIFT_LOCK_WAIT=") + (c.always ? "2" : "120") };
        const int code = Run(Watched(
            { { kSetupProgram, "register", "add", a, ProgramOf(a), "Saver A" }, home }, moment));
        moreEnv.clear();
        ASSERT_TRUE(fs::exists(changed));
        const ResourceFile file = ReadAsXScreenSaver(Rc().value_or(""));
        if (c.always && code != 0) {
            EXPECT_NE(output.find("changed again each time it was read"), std::string::npos)
                << output;
            EXPECT_FALSE(file.hasList);
            EXPECT_TRUE(Rc()->compare(0, start.size() + change.size(), start + change) == 0);
            for (const auto& e : fs::directory_iterator(home)) {
                EXPECT_EQ(e.path().filename().string().rfind(".xscreensaver.", 0), std::string::npos)
                    << e.path();
            }
            EXPECT_EQ(Tree(installs + "/.setup"), std::vector<std::string> {});
            continue;
        }
        // The watcher acts a moment after the event: on a loaded machine
        // its write may come only after ours (even every time), which the
        // run reads back and keeps, ending done with both changes in the
        // file. The backup then holds the file as it was before ours.
        ASSERT_EQ(code, 0) << output;
        EXPECT_EQ(Commands().back(), CommandOf(a));
        const bool before = Rc()->compare(0, start.size() + change.size(), start + change) == 0;
        EXPECT_NE(Rc()->find(change), std::string::npos);
        // What the install added goes again; the other program's setting stays.
        ASSERT_EQ(Remove(a), 0) << output;
        EXPECT_EQ(Commands(), std::vector<std::string> {});
        // (Written each time, the setting may be there more than once.)
        EXPECT_TRUE(c.always ? Rc()->find(change) != std::string::npos : *Rc() == start + change);
        const std::string backup = home + "/.xscreensaver.sundrift.bak";
        if (before && !c.always) {
            EXPECT_FALSE(fs::exists(backup));
        } else if (fs::exists(backup)) {
            // The file as it was before our write, which it no longer is.
            const std::string kept = ReadAll(backup);
            EXPECT_TRUE(kept.compare(0, start.size(), start) == 0 && kept != *Rc());
            EXPECT_EQ(ReadAsXScreenSaver(kept).entries.size(), 0u);
        }
    }
}
