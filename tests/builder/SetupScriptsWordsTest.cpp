// What the setup says a person can do next, on each kind of desktop: the
// install's last lines (which daemons list and run the screensaver, how to
// have MATE's or Xfce's run it, how to open its options), the desktop
// entries it writes for them, the uninstall's words on what stays (a link
// only root can remove, the settings file), and the downgrade command that
// names the .run file. The daemons are those of a system folder each case
// makes (SUNDRIFT_SYSTEM_ROOT), never the machine's own. Run as an ordinary
// user: as root, the runs are made as nobody (setpriv).

#include "tests/builder/SaverRegistrationFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::test;

namespace {

class SetupScriptsWordsTest : public SaverRegistrationTest {
protected:
    void SetUp() override
    {
        SaverRegistrationTest::SetUp();
        if (geteuid() != 0)
            return;
        std::string out;
        if (RunCaptured({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true" },
                dir.path(), Env(), out)
            != 0)
            GTEST_SKIP() << "root cannot run the setup as another user here (setpriv): " << out;
        prefix = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        // The installer, the system folder and the homes are reached by that user.
        chmod(dir.path().c_str(), 0755);
    }
    // Runs c as the ordinary user, the home theirs.
    int RunAsUser(Command c)
    {
        if (!prefix.empty()) {
            lchown(home.c_str(), 65534, 65534);
            for (const auto& e : fs::recursive_directory_iterator(home))
                lchown(e.path().c_str(), 65534, 65534);
            c.argv.insert(c.argv.begin(), prefix.begin(), prefix.end());
        }
        return Run(c);
    }
    // A system folder holding files (a name ending in "/" a folder) and
    // links ({ link, target }).
    std::string System(const std::string& name, const std::vector<std::string>& files,
        const std::vector<std::pair<std::string, std::string>>& links = {})
    {
        const std::string root = dir.MakeDir(name);
        for (const std::string& f : files) {
            if (f.back() == '/')
                dir.MakeDir(name + "/" + f);
            else
                dir.Write(name + "/" + f, "");
        }
        for (const auto& [link, target] : links) {
            fs::create_directories(fs::path(root + link).parent_path());
            fs::create_symlink(target, root + link);
        }
        return root;
    }

    std::vector<std::string> prefix;
};

// The value of key in a desktop entry; "(none)" when it has no such line.
std::string Key(const std::string& entry, const std::string& key)
{
    const std::string head = "\n" + key + "=";
    const size_t at = entry.find(head);
    if (at == std::string::npos)
        return "(none)";
    const size_t from = at + head.size();
    return entry.substr(from, entry.find('\n', from) - from);
}

} // namespace

TEST_F(SetupScriptsWordsTest, TheWordsAndEntriesAreTrueOnEachDesktop)
{
    const std::string pkg = Unpack("A");
    // The program in each case's home: homeN/.local/share/sundrift-screensavers/A/ssA.
    const std::string program = "@HOME@/.local/share/sundrift-screensavers/A/ssA";
    const std::string xscreensaver = "XScreenSaver lists it as \"Saver A\": choose it in "
                                     "xscreensaver-settings to use it.\n";
    const std::string absent = "XScreenSaver is not installed here. Once it is (the package "
                               "xscreensaver), it lists this screensaver as \"Saver A\"";
    const std::string wayland = "whose screen XScreenSaver cannot blank";
    const std::string mkLink = "run as root:\n  mkdir -p /usr/libexec/xscreensaver && ln -s "
        + program + " /usr/libexec/xscreensaver/ssA\n";
    const std::string removeLink = "run as root:\n  rm /usr/libexec/xscreensaver/ssA\n";
    const std::string noDefaults = "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "no-app-defaults");
    struct Case {
        const char* what;
        std::vector<std::string> files; // in the system folder
        std::vector<std::string> env;
        std::vector<std::string> said; // by the install
        std::vector<std::string> notSaid;
        bool linked = false; // /usr/libexec/xscreensaver/ssA links to the program
        std::string rcHead; // of the ~/.xscreensaver the install makes
        std::string settingsAt; // below the home, for the program's settings
    };
    const std::string madeWith = "# XScreenSaver settings. The screensavers list is the one";
    const std::string madeWithout = "# XScreenSaver settings, made for a screensaver installed "
                                    "for this user\n# while XScreenSaver was not installed";
    const Case cases[] = {
        { "XScreenSaver", { "usr/bin/xscreensaver" }, {}, { xscreensaver },
            { "not installed", wayland, "MATE", "Xfce" }, false, madeWith,
            "Documents/Quarrymint/Sundrift" },
        { "no daemon (GNOME, KDE)", {}, { noDefaults },
            { absent, "Until then, start it from your applications menu or with /window.\n" },
            { "lists it as \"Saver A\":", wayland, "MATE", "Xfce" }, false, madeWithout, "" },
        { "XScreenSaver in a Wayland session", { "usr/bin/xscreensaver" },
            { "WAYLAND_DISPLAY=wayland-0" },
            { "XScreenSaver lists it as \"Saver A\" in xscreensaver-settings. This session is a "
              "Wayland session, "
                + wayland },
            { "not installed", "to use it" }, false, madeWith, "" },
        { "no daemon, a Wayland session", {}, { "XDG_SESSION_TYPE=wayland", noDefaults },
            { absent, wayland }, { "MATE" }, false, madeWithout, "" },
        { "MATE, not linked", { "usr/bin/mate-screensaver" }, {},
            { absent,
                "MATE's screensaver runs screensavers only from its system folders, so it "
                "cannot run it from your home. To let it run it, "
                    + mkLink,
                "(mate-screensaver-preferences); MATE's show it once that link is there.\n" },
            { "Xfce", "runs it through" }, false, madeWith, "" },
        { "Xfce and XScreenSaver, linked",
            { "usr/bin/xscreensaver", "usr/local/bin/xfce4-screensaver" }, {},
            { xscreensaver,
                "Xfce's screensaver runs it through /usr/libexec/xscreensaver/ssA: choose \"Saver "
                "A\" in the screensaver preferences (xfce4-screensaver-preferences). Xfce's "
                "screensaver, when it is already running, lists it after your next login.\n" },
            { "mkdir", "MATE" }, true, madeWith, "Docs/Quarrymint/Sundrift" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome("home" + std::to_string(++n));
        const std::string program = installs + "/A/ssA";
        std::vector<std::pair<std::string, std::string>> links;
        if (c.linked)
            links.push_back({ "/usr/libexec/xscreensaver/ssA", program });
        moreEnv = c.env;
        moreEnv.push_back(
            "SUNDRIFT_SYSTEM_ROOT=" + System("system" + std::to_string(n), c.files, links));
        if (!c.settingsAt.empty() && c.settingsAt.rfind("Documents/", 0) != 0)
            dir.Write(fs::path(home).filename().string() + "/.config/user-dirs.dirs",
                "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
        const std::vector<std::string> configured = Snapshot(home);

        ASSERT_EQ(RunAsUser(Installing(pkg)), 0) << output;
        EXPECT_NE(
            output.find("Installed. Start it from your applications menu, or run:\n  '" + program
                + "' /window\nIts options open from the menu entry \"Saver A "
                  "options\", or run:\n  '"
                + program + "' /c\n"),
            std::string::npos)
            << output;
        for (const std::string& said : c.said) {
            const std::string s = ReplaceAll(said, "@HOME@", home);
            EXPECT_NE(output.find(s), std::string::npos) << s << "\n---\n" << output;
        }
        for (const std::string& s : c.notSaid)
            EXPECT_EQ(output.find(s), std::string::npos) << s << "\n---\n" << output;
        EXPECT_EQ(Rc().value_or("").substr(0, c.rcHead.size()), c.rcHead);

        // The menu entries carry no Screensaver category: the daemons would
        // list the screensaver twice.
        const std::string menu = ReadAll(data + "/applications/sundrift-A.desktop");
        const std::string options = ReadAll(data + "/applications/sundrift-A.options.desktop");
        const std::string saver = ReadAll(data + "/applications/screensavers/sundrift-A.desktop");
        EXPECT_EQ(Key(menu, "Categories"), "Graphics;");
        EXPECT_EQ(Key(menu, "Exec"), program + " /window");
        EXPECT_EQ(Key(options, "Name"), "Saver A options");
        EXPECT_EQ(Key(options, "Exec"), program + " /c");
        EXPECT_EQ(Key(options, "Categories"), "Graphics;");
        EXPECT_EQ(Key(options, "Terminal"), "false");
        EXPECT_EQ(Key(saver, "Categories"), "Screensaver;");
        EXPECT_EQ(Key(saver, "Exec"), "ssA");
        EXPECT_EQ(Key(saver, "TryExec"), "ssA");
        // XScreenSaver runs the program by its path, as before.
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands().back(), program);

        // The program saved its settings meanwhile.
        const std::string settings = c.settingsAt.empty()
            ? std::string()
            : dir.Write(
                fs::path(home).filename().string() + "/" + c.settingsAt + "/A.ini", "[Settings]\n");
        ASSERT_EQ(RunAsUser(Uninstalling("A")), 0) << output;
        EXPECT_NE(output.find("Removed " + installs
                      + "/A, its menu entries and its XScreenSaver "
                        "entry.\n"),
            std::string::npos)
            << output;
        if (c.linked) {
            EXPECT_NE(output.find("The link /usr/libexec/xscreensaver/ssA, through which MATE's "
                                  "or Xfce's screensaver ran it, stays: only root can remove "
                                  "it. To remove it, "
                          + removeLink),
                std::string::npos)
                << output;
        } else {
            EXPECT_EQ(output.find("link"), std::string::npos) << output;
        }
        if (settings.empty()) {
            EXPECT_EQ(output.find("settings"), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("Its settings stay in " + settings
                          + ": installing it again finds them.\n"),
                std::string::npos)
                << output;
            fs::remove_all(home + "/" + c.settingsAt.substr(0, c.settingsAt.find('/')));
        }
        // Every desktop entry went, the options entry too: the home is as
        // it was.
        EXPECT_EQ(Snapshot(home), configured);
    }
}

// The downgrade refusal names the .run file the way it was started (the
// header passes it on), quoted for the shell where it must be.
TEST_F(SetupScriptsWordsTest, TheDowngradeCommandNamesTheRunFile)
{
    const std::string pkg = Unpack("A");
    const struct {
        const char* what;
        std::optional<std::string> file;
        std::string command;
    } cases[] = {
        { "not passed on", std::nullopt, "sh <file>.run -- --downgrade\n" },
        { "a plain name", "Saver-A-1.9-setup.run", "sh Saver-A-1.9-setup.run -- --downgrade\n" },
        { "a path with a blank and a quote", "/tmp/My Saver's/A.run",
            "sh '/tmp/My Saver'\\''s/A.run' -- --downgrade\n" },
        { "a name sh would take for an option", "-A.run", "sh ./-A.run -- --downgrade\n" },
    };
    dir.Write("pkg-A/setup-info/version", "1.10");
    ASSERT_EQ(RunAsUser(Installing(pkg)), 0) << output;
    dir.Write("pkg-A/setup-info/version", "1.9");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        moreEnv.clear();
        if (c.file)
            moreEnv.push_back("SUNDRIFT_SETUP_FILE=" + *c.file);
        const std::vector<std::string> before = Snapshot(home);
        EXPECT_EQ(RunAsUser(Installing(pkg)), 1);
        EXPECT_NE(output.find("Setup failed: the installed Saver A 1.10 is newer than this "
                              "setup's 1.9; nothing was changed. To put 1.9 in its place, run "
                              "the setup as: "
                      + c.command),
            std::string::npos)
            << output;
        EXPECT_EQ(Snapshot(home), before);
    }
}

// The options entry goes with the install that wrote it: a first install
// whose registration fails removes it again, an upgrade that fails gives
// the earlier one back as it was (the registration is the last step, after
// the entries are written: another run holds the lock of ~/.xscreensaver).
TEST_F(SetupScriptsWordsTest, AFailedInstallOrUpgradeLeavesTheOptionsEntryAsItWas)
{
    const std::string pkg = Unpack("A");
    const std::string options = data + "/applications/sundrift-A.options.desktop";
    auto failing = [&] {
        const std::vector<std::string> before = Snapshot(home);
        const int held = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        moreEnv = { "SUNDRIFT_LOCK_WAIT=1" };
        EXPECT_EQ(RunAsUser(Installing(pkg)), 1) << output;
        moreEnv.clear();
        close(held);
        fs::remove(LockFile());
        EXPECT_EQ(Snapshot(home), before) << output;
    };
    {
        SCOPED_TRACE("a first install");
        failing();
        EXPECT_NE(output.find("Nothing was installed"), std::string::npos) << output;
    }
    {
        SCOPED_TRACE("an upgrade");
        ASSERT_EQ(RunAsUser(Installing(pkg)), 0) << output;
        ASSERT_NE(ReadAll(options).find("\nName=Saver A options\n"), std::string::npos);
        dir.Write("pkg-A/setup-info/name", "Saver A 2");
        dir.Write("pkg-A/setup-info/version", "2.0");
        failing();
        EXPECT_NE(output.find("The earlier install is kept as it was."), std::string::npos)
            << output;
        EXPECT_NE(ReadAll(options).find("\nName=Saver A options\n"), std::string::npos);
    }
}
