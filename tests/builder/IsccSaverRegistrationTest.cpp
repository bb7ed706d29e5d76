// The installer's registration with XScreenSaver and desktop screensaver
// daemons (`sundrift-setup register`), run as the installer runs it: a
// table of starting ~/.xscreensaver files through install, upgrade and
// uninstall with golden files, the user's choice of one of ours, what the
// installs added and what goes with the last of them, hostile labels and
// install folders, bad calls and temporary files.

#include "tests/builder/SaverRegistrationFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::test;

// Every folder below tests/data/SaverRegistration holds a starting
// ~/.xscreensaver ("before"; none in no-file) and the file after each step
// (none where the step leaves no file), with @HOME@ for the home folder.
// B is uninstalled before A, unless the case holds "4-uninstall-A". The
// uninstalls then run again from the third step's home in the other order,
// which must end with the same file.
// Run with SD_UPDATE_GOLDEN=1 to rewrite them after a deliberate change.
TEST_F(SaverRegistrationTest, EveryStartingFileKeepsTheChosenProgramThroughEachStep)
{
    const bool update = std::getenv("SD_UPDATE_GOLDEN") != nullptr;
    std::vector<fs::path> cases;
    for (const auto& e : fs::directory_iterator(kCases)) {
        if (e.is_directory())
            cases.push_back(e.path());
    }
    std::sort(cases.begin(), cases.end());
    ASSERT_FALSE(cases.empty());
    for (const fs::path& folder : cases) {
        SCOPED_TRACE(folder.filename().string());
        UseHome("home-" + folder.filename().string());
        std::optional<std::string> before;
        if (fs::exists(folder / "before")) {
            before = ReplaceAll(ReadAll(folder / "before"), "@HOME@", home);
            WriteRc(*before);
        }
        const std::string chosen = Chosen(before);
        const std::string a = Install("A", "sundrift-A");
        const std::string b = Install("B", "sundrift-B");
        const bool hadOurs = before && before->find(installs) != std::string::npos;
        const bool aFirst = fs::exists(folder / "4-uninstall-A");

        struct Step {
            const char* name;
            std::function<int()> run;
        };
        // Runs the steps; golden: compares each file with its golden file.
        auto run = [&](const std::vector<Step>& steps, bool golden) {
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                ASSERT_EQ(step.run(), 0) << output;
                const std::optional<std::string> rc = Rc();
                const fs::path file = folder / step.name;
                if (golden && update) {
                    if (rc)
                        std::ofstream(file, std::ios::binary) << ReplaceAll(*rc, home, "@HOME@");
                    else
                        fs::remove(file);
                }
                if (golden) {
                    ASSERT_EQ(rc.has_value(), fs::exists(file));
                    if (rc) {
                        EXPECT_EQ(ReplaceAll(*rc, home, "@HOME@"), ReadAll(file));
                    }
                }
                EXPECT_FALSE(fs::exists(LockFile()));
                EXPECT_EQ(Chosen(rc), chosen);
                if (before && fs::exists(home + "/.xscreensaver.sundrift.bak")) {
                    EXPECT_EQ(ReadAll(home + "/.xscreensaver.sundrift.bak"), *before);
                }
                if (std::string(step.name) == "1-install-A") {
                    // Installing the same again changes nothing.
                    ASSERT_EQ(Add(a, "Saver A"), 0) << output;
                    EXPECT_EQ(Rc(), rc);
                }
            }
        };
        auto uninstalls = [&](bool first) {
            return std::vector<Step> {
                { first ? "4-uninstall-A" : "4-uninstall-B",
                    [&, first] { return Remove(first ? a : b); } },
                { first ? "5-uninstall-B" : "5-uninstall-A",
                    [&, first] { return Remove(first ? b : a); } },
            };
        };
        run({ { "1-install-A", [&] { return Add(a, "Saver A"); } },
                { "2-install-B", [&] { return Add(b, "Saver B"); } },
                { "3-upgrade-A", [&] { return Add(a, "Saver A 2"); } } },
            true);
        const std::string kept = dir / ("kept-" + folder.filename().string());
        fs::copy(home, kept, fs::copy_options::recursive);
        run(uninstalls(aFirst), true);
        const std::optional<std::string> end = Rc();
        const bool endBackup = fs::exists(home + "/.xscreensaver.sundrift.bak");
        // Without an entry of ours in the file at the start, the file is as it
        // was; the backup and the records are gone.
        if (!hadOurs) {
            EXPECT_EQ(end, before);
            EXPECT_FALSE(endBackup);
            EXPECT_EQ(Tree(installs + "/.setup"), std::vector<std::string> {});
        }
        {
            SCOPED_TRACE(aFirst ? "B uninstalled first" : "A uninstalled first");
            fs::remove_all(home);
            fs::copy(kept, home, fs::copy_options::recursive);
            run(uninstalls(!aFirst), false);
            EXPECT_EQ(Rc(), end);
            EXPECT_EQ(fs::exists(home + "/.xscreensaver.sundrift.bak"), endBackup);
            EXPECT_EQ(Tree(installs + "/.setup"), std::vector<std::string> {});
        }
    }
}

TEST_F(SaverRegistrationTest, TheChoiceOfOneOfOursFollowsItAndFallsBackWhenItGoes)
{
    // The user chooses saver B (or A) in XScreenSaver's settings; the other
    // is upgraded and uninstalled, then the chosen one goes too.
    for (const char* start : { "selected-in-middle", "crlf" }) {
        for (const bool chooseA : { false, true }) {
            SCOPED_TRACE(std::string(start) + (chooseA ? ", A chosen" : ", B chosen"));
            UseHome(std::string("home-") + start + (chooseA ? "-A" : "-B"));
            WriteRc(ReadAll(kCases + "/" + start + "/before"));
            const std::string a = Install("A", "sundrift-A");
            const std::string b = Install("B", "sundrift-B");
            ASSERT_EQ(Add(a, "Saver A"), 0) << output;
            ASSERT_EQ(Add(b, "Saver B"), 0) << output;
            const std::string mine = chooseA ? a : b;
            const std::string other = chooseA ? b : a;
            ASSERT_GE(IndexOf(CommandOf(mine)), 0) << *Rc();
            Choose(IndexOf(CommandOf(mine)));
            ASSERT_EQ(Chosen(Rc()), CommandOf(mine));

            ASSERT_EQ(Add(a, "Saver A 2"), 0) << output;
            EXPECT_EQ(Chosen(Rc()), CommandOf(mine)) << *Rc();
            ASSERT_EQ(Remove(other), 0) << output;
            EXPECT_EQ(Chosen(Rc()), CommandOf(mine)) << *Rc();
            ASSERT_EQ(Remove(mine), 0) << output;
            EXPECT_EQ(Chosen(Rc()), kRandom) << *Rc();
            EXPECT_EQ(ReadAsXScreenSaver(Rc().value_or("")).selected, -1);
        }
    }
}

TEST_F(SaverRegistrationTest, WhatTheInstallsAddedGoesWithTheirLastEntryUnlessChanged)
{
    const std::string settingsOnly = "timeout: 0:05:00\nmode: one\nselected: 2\n";
    struct Case {
        const char* what;
        std::optional<std::string> start;
        // What the user or XScreenSaver does after the installs.
        std::function<std::string(const std::string&)> change;
        std::function<bool(const std::optional<std::string>&)> endsAsExpected;
    };
    const Case cases[] = {
        { "made file, a setting added by hand", std::nullopt,
            [](const std::string& rc) { return rc + "timeout: 0:01:00\n"; },
            [](const std::optional<std::string>& rc) {
                return rc && rc->find("timeout: 0:01:00\n") != std::string::npos
                    && ReadAsXScreenSaver(*rc).entries.size() == 5
                    && rc->find("sundrift") == std::string::npos;
            } },
        { "made file, rewritten by XScreenSaver's settings", std::nullopt,
            [](const std::string& rc) {
                return "# XScreenSaver Preferences File\nmode:\t\trandom\n"
                    + rc.substr(rc.find("programs:"));
            },
            [](const std::optional<std::string>& rc) {
                return rc && rc->find("mode:\t\trandom\n") != std::string::npos
                    && ReadAsXScreenSaver(*rc).entries.size() == 5
                    && rc->find("sundrift") == std::string::npos;
            } },
        { "added list, a setting added by hand after it", settingsOnly,
            [](const std::string& rc) { return rc + "lock: True\n"; },
            [&](const std::optional<std::string>& rc) {
                return rc == settingsOnly + "lock: True\n";
            } },
        { "added list, one of its entries disabled", settingsOnly,
            [](const std::string& rc) {
                return ReplaceAll(rc, "\t\t\t\tattraction", "-\t\t\t\tattraction");
            },
            [&](const std::optional<std::string>& rc) {
                const ResourceFile file = ReadAsXScreenSaver(rc.value_or(""));
                return file.hasList && file.entries.size() == 5
                    && file.entries[2].text.substr(0, 1) == "-"
                    && rc->find("sundrift") == std::string::npos;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        if (c.start)
            WriteRc(*c.start);
        const std::string a = Install("A", "sundrift-A");
        const std::string b = Install("B", "sundrift-B");
        ASSERT_EQ(Add(a, "Saver A"), 0) << output;
        ASSERT_EQ(Add(b, "Saver B"), 0) << output;
        WriteRc(c.change(*Rc()));
        const std::string chosen = Chosen(Rc());
        ASSERT_EQ(Remove(b), 0) << output;
        ASSERT_EQ(Remove(a), 0) << output;
        EXPECT_TRUE(c.endsAsExpected(Rc())) << Rc().value_or("(no file)");
        EXPECT_EQ(Chosen(Rc()), chosen);
        // The backup holds the user's file from before the first install.
        if (c.start) {
            EXPECT_EQ(ReadAll(home + "/.xscreensaver.sundrift.bak"), *c.start);
        } else {
            EXPECT_FALSE(fs::exists(home + "/.xscreensaver.sundrift.bak"));
        }
        EXPECT_EQ(Tree(installs + "/.setup"), std::vector<std::string> {});
    }
}

TEST_F(SaverRegistrationTest, EachInstallFolderKeepsItsOwnEntryAndDesktopEntry)
{
    const std::string sun = Install("Sun", "sundrift-Sun");
    const std::string sunny = Install("Sunny", "sundrift-Sunny");
    ASSERT_EQ(Add(sun, "Sun"), 0) << output;
    ASSERT_EQ(Add(sunny, "Sunny Days"), 0) << output;
    const std::string entry = data + "/applications/screensavers/sundrift-Sunny.desktop";
    EXPECT_EQ(ReadAll(entry),
        "[Desktop Entry]\nType=Application\nName=Sunny Days\nComment=Sunny Days screensaver\n"
        "TryExec=ssSunny\nExec=ssSunny\nCategories=Screensaver;\nOnlyShowIn=MATE;XFCE;\nStartupNotify=false\n"
        "Terminal=false\n");
    // A new label replaces the folder's entry in its place.
    ASSERT_EQ(Add(sun, "Sun 2"), 0) << output;
    auto texts = [this] {
        std::vector<std::string> t;
        for (const Entry& e : ReadAsXScreenSaver(Rc().value_or("")).entries)
            t.push_back(e.text);
        return t;
    };
    EXPECT_EQ(texts(),
        (std::vector<std::string> { "maze --root", "- GL: \t\t\t\tsuperquadrics --root",
            "attraction --root", "-\t\t\t\tnoseguy --root", "qix --root",
            "\"Sun 2\"  " + CommandOf(sun), "\"Sunny Days\"  " + CommandOf(sunny) }));
    // A folder whose name begins another's takes only its own entries along.
    ASSERT_EQ(Remove(sun), 0) << output;
    EXPECT_EQ(texts().back(), "\"Sunny Days\"  " + CommandOf(sunny));
    EXPECT_EQ(texts().size(), 6u);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(data + "/applications/screensavers/sundrift-Sun.desktop"));
    ASSERT_EQ(Remove(sunny), 0) << output;
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SaverRegistrationTest, HostileLabelsAndFoldersStayData)
{
    // The entry's command, as XScreenSaver hands it to "sh -c", runs the
    // installed program; the label stays one label on one list line. Where
    // the path needs no quoting, the command's first word is the program
    // itself: XScreenSaver's settings look for it there, and grey out an
    // entry whose program they do not find.
    struct Case {
        const char* what;
        std::string folderName;
        std::string label;
        std::string listedLabel; // as XScreenSaver reads it
        std::string desktopName; // the Name= value
        bool bare = false; // the path stands unquoted
    };
    const Case cases[] = {
        { "line breaks and escapes in the label", "Sunny", "a\nb\\nc\\", "\"a b\\nc\\\"",
            "a b\\\\nc\\\\", true },
        { "quotes in the label", "Sunny", "say \"hi\" 'x'", "\"say 'hi' 'x'\"", "say \"hi\" 'x'",
            true },
        { "shell text and a tab in the folder",
            "it's $(cd;touch M1) `cd;touch M2` \"q\" \\n \\ \tx", "$(cd;touch M3)",
            "\"$(cd;touch M3)\"", "$(cd;touch M3)" },
        { "a blank in the folder", "Sunny Days", "L", "\"L\"", "L" },
        { "a $ in the folder", "Sun$HOME", "L", "\"L\"", "L" },
        { "a ~ in the folder", "~Sun", "L", "\"L\"", "L" },
        { "every character that needs no quoting", "Sun_1.2+x,y:z@w%v=u-t", "L", "\"L\"", "L",
            true },
        { "UTF-8 in the folder", "Sonne\xE2\x98\x80", "L", "\"L\"", "L", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRc("programs: maze --root\n");
        const std::string folder = Install(c.folderName, "sundrift-x");
        const std::string ran = dir / "ran.txt";
        fs::remove(ran);
        const std::string program = ProgramOf(folder);
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran + "'\n";
        chmod(program.c_str(), 0755);
        ASSERT_EQ(Add(folder, c.label), 0) << output;

        const std::vector<Entry> list = ReadAsXScreenSaver(*Rc()).entries;
        ASSERT_EQ(list.size(), 2u) << *Rc();
        const std::string& entry = list.back().text;
        ASSERT_EQ(entry.substr(0, c.listedLabel.size()), c.listedLabel) << entry;
        const std::string& command = list.back().command;
        const std::string firstWord = command.substr(0, command.find_first_of(" \t"));
        if (c.bare) {
            EXPECT_EQ(firstWord, program);
            EXPECT_EQ(access(firstWord.c_str(), X_OK), 0) << firstWord;
        } else {
            EXPECT_EQ(command.front(), '\'') << command;
        }
        std::string out;
        ASSERT_EQ(
            RunCaptured({ "/bin/sh", "-c", list.back().command }, home, { "HOME=" + home }, out), 0)
            << list.back().command << "\n"
            << out;
        EXPECT_EQ(ReadAll(ran), program);
        EXPECT_NE(ReadAll(data + "/applications/screensavers/sundrift-x.desktop")
                      .find("\nName=" + c.desktopName + "\n"),
            std::string::npos);
        for (const char* marker : { "M1", "M2", "M3" })
            EXPECT_FALSE(fs::exists(home + "/" + marker)) << marker;

        ASSERT_EQ(Remove(folder), 0) << output;
        EXPECT_EQ(Rc(), "programs: maze --root\n");
        fs::remove_all(folder);
    }
}

TEST_F(SaverRegistrationTest, RefusesBadCallsAndLeavesNoTemporaryFileOnAnyPath)
{
    const std::string folder = Install("Sunny", "sundrift-Sunny");
    const std::string tmp = dir.MakeDir("tmp");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
        // Signalled (SIGTERM) as it waits for the lock of ~/.xscreensaver,
        // which the test holds.
        bool interrupted = false;
    };
    const Case cases[] = {
        { "no action", {}, "usage: sundrift-setup" },
        { "relative folder", { "add", "rel", "rel/Sundrift", "L" }, "must be an absolute path" },
        { "program elsewhere", { "add", folder, "/bin/true", "L" },
            "does not lie in the install folder" },
        { "not a file", { "add", folder, folder + "/Sundrift", "L" }, "is not a file" },
        { "ended by a signal", { "add", folder, folder + "/Sundrift", "L" },
            "Screensaver registration failed: stopped by a signal", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "not a file")
            fs::create_directories(home + "/.xscreensaver");
        int held = -1;
        if (c.interrupted) {
            fs::remove(home + "/.xscreensaver");
            WriteRc("programs: maze --root\n");
            held = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        Command command { { kSetupProgram, "register" }, home };
        command.argv.insert(command.argv.end(), c.args.begin(), c.args.end());
        if (c.interrupted)
            command = Watched(command, { "TERM", "open", LockFile() });
        moreEnv = { "TMPDIR=" + tmp };
        const int code = Run(command);
        moreEnv.clear();
        EXPECT_NE(code, 0);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(Tree(tmp), std::vector<std::string> {});
        if (c.interrupted) {
            // Ended by its own decision, not by the signal.
            EXPECT_EQ(code, 1) << output;
            close(held);
            fs::remove(LockFile());
            EXPECT_EQ(Rc(), "programs: maze --root\n");
            EXPECT_EQ(Tree(home),
                (std::vector<std::string> { "/.local", "/.local/share",
                    "/.local/share/sundrift-screensavers",
                    "/.local/share/sundrift-screensavers/Sunny",
                    "/.local/share/sundrift-screensavers/Sunny/.setup",
                    "/.local/share/sundrift-screensavers/Sunny/.setup/desktop-id",
                    "/.xscreensaver" }));
        }
    }
}
