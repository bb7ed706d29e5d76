// The installer's registration with XScreenSaver and desktop screensaver
// daemons (setup-scripts/saver-registration.sh), run as the installer runs
// it: a table of starting ~/.xscreensaver files through install, upgrade and
// uninstall with golden files, the user's choice of one of ours, what the
// installs added and what goes with the last of them, hostile labels and
// install folders, bad calls and temporary files; installs and uninstalls
// at the same moment, a lock held elsewhere and a file changed while it is
// edited; and the folders that install.sh makes and uninstall.sh removes
// again.

#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sd::test::ReadAll;
using sd::test::RunCaptured;
using sd::test::TempDir;

namespace {

const std::string kScripts = std::string(SD_BUILDER_TOOLS_DIR) + "/InnoSetup/setup-scripts";
const std::string kCases = std::string(SD_TEST_DATA_DIR) + "/SaverRegistration";
const std::string kDefaults = kCases + "/xscreensaver-defaults";
const std::string kRandom = "(chosen at random)";

struct Entry {
    std::string text; // without the blanks around
    std::string command; // after "-", a visual and a label
};

struct ResourceFile {
    bool hasList = false;
    std::vector<Entry> entries; // the non-blank ones
    long selected = -1;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Stripped(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a]))
        ++a;
    while (b > a && IsBlank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// A resource file as XScreenSaver 6 reads it, as observed running the daemon
// under Xvfb: a line whose last character is "\" goes on in the next (a line
// ending in CR does not), then "\n", "\r", "\t" and "\x" are escapes; names
// match without regard to case, a name with a blank before its ":" is no
// name; the last "programs:" and "selected:" count. The app-defaults file
// names its resources "*programs" (defaults).
ResourceFile ReadAsXScreenSaver(const std::string& file, bool defaults = false)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < file.size();) {
        size_t end = file.find('\n', start);
        if (end == std::string::npos)
            end = file.size();
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    ResourceFile out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string raw = lines[i];
        while (raw.size() >= 2 && raw.back() == '\\' && i + 1 < lines.size()) {
            raw.pop_back();
            raw += lines[++i];
        }
        std::string line;
        for (size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '\\') {
                line += raw[k];
            } else if (k + 1 < raw.size()) {
                const char c = raw[++k];
                line += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
            }
        }
        line = Stripped(line);
        const size_t colon = line.find(':');
        if (line.empty() || line[0] == '#' || line[0] == '!' || line[0] == ';'
            || colon == std::string::npos)
            continue;
        std::string key = line.substr(defaults && line[0] == '*' ? 1 : 0);
        key = key.substr(0, key.find(':'));
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        const std::string value = Stripped(line.substr(colon + 1));
        if (key == "selected") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            out.selected = !value.empty() && *end == 0 ? n : -1;
        } else if (key == "programs") {
            out.hasList = true;
            out.entries.clear();
            std::string rest = value + "\n";
            for (size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1)) {
                Entry e { Stripped(rest.substr(0, nl)), {} };
                if (e.text.empty())
                    continue;
                static const std::regex kPrefix(R"(^(-\s*)?([A-Za-z0-9_-]+:\s*)?("[^"]*"\s*)?)");
                e.command = std::regex_replace(e.text, kPrefix, "");
                out.entries.push_back(e);
            }
        }
    }
    return out;
}

// The command XScreenSaver runs for "selected:": its list, or the
// app-defaults' list when the file has none.
std::string Chosen(const std::optional<std::string>& rc)
{
    const ResourceFile file = ReadAsXScreenSaver(rc.value_or(""));
    const ResourceFile list = file.hasList ? file : ReadAsXScreenSaver(ReadAll(kDefaults), true);
    if (file.selected < 0 || file.selected >= static_cast<long>(list.entries.size()))
        return kRandom;
    return list.entries[static_cast<size_t>(file.selected)].command;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> found;
    if (fs::exists(folder)) {
        for (const auto& e : fs::recursive_directory_iterator(folder))
            found.push_back(e.path().string().substr(folder.size()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

class SaverRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { UseHome("home"); }

    // A fresh home below the test folder.
    void UseHome(const std::string& name)
    {
        home = dir.MakeDir(name);
        data = home + "/.local/share";
        installs = data + "/sundrift-screensavers";
    }

    // An install folder of the given name with its desktop entry name.
    std::string Install(const std::string& name, const std::string& desktopId)
    {
        const std::string folder = installs + "/" + name;
        fs::create_directories(folder + "/.setup");
        std::ofstream(folder + "/.setup/desktop-id") << desktopId;
        return folder;
    }

    std::vector<std::string> Env(const std::vector<std::string>& more = {}) const
    {
        const char* path = std::getenv("PATH");
        std::vector<std::string> env
            = { "HOME=" + home, std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                  "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + kDefaults };
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    int Register(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = { "/bin/sh", kScripts + "/saver-registration.sh" };
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCaptured(argv, home, Env(), output);
    }
    int Add(const std::string& folder, const std::string& label)
    {
        return Register({ "add", folder, folder + "/Sundrift", label });
    }
    int Remove(const std::string& folder) { return Register({ "remove", folder }); }

    std::optional<std::string> Rc() const
    {
        if (!fs::exists(home + "/.xscreensaver"))
            return std::nullopt;
        return ReadAll(home + "/.xscreensaver");
    }
    void WriteRc(const std::string& text) const
    {
        std::ofstream(home + "/.xscreensaver", std::ios::binary) << text;
    }
    // The user's choice of entry index, as XScreenSaver's settings store it.
    void Choose(long index) const
    {
        static const std::regex kSelected(R"(((^|\n)selected:[ \t]*)-?[0-9]+)");
        WriteRc(std::regex_replace(*Rc(), kSelected, "$01" + std::to_string(index)));
    }
    long IndexOf(const std::string& command) const
    {
        const auto entries = ReadAsXScreenSaver(Rc().value_or("")).entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].command == command)
                return static_cast<long>(i);
        }
        return -1;
    }
    static std::string CommandOf(const std::string& folder) { return "'" + folder + "/Sundrift'"; }
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> found;
        for (const Entry& e : ReadAsXScreenSaver(Rc().value_or("")).entries)
            found.push_back(e.command);
        return found;
    }
    std::string LockFile() const { return home + "/.xscreensaver.sundrift.lock"; }

    // An unpacked installer of saver <name>, as the .run file unpacks it.
    std::string Unpack(const std::string& name)
    {
        const std::string pkg = dir.MakeDir("pkg-" + name);
        for (const char* script : { "install.sh", "uninstall.sh", "saver-registration.sh" })
            fs::copy_file(kScripts + "/" + script, pkg + "/" + script);
        dir.Write("pkg-" + name + "/app/Sundrift", "#!/bin/sh\n");
        dir.Write("pkg-" + name + "/app/QavMedia/Credits.txt", "credits\n");
        const std::pair<const char*, std::string> info[] = {
            { "name", "Saver " + name },
            { "version", "1.0" },
            { "dirname", name },
            { "desktop-id", "sundrift-" + name },
            { "desktop-fields", "Name=Saver " + name + "\n" },
            { "intro", "" },
            { "finish", "" },
            { "manifest", "Sundrift\nQavMedia/Credits.txt\n" },
            { "folders", "QavMedia\n" },
        };
        for (const auto& [file, text] : info)
            dir.Write("pkg-" + name + "/setup-info/" + file, text);
        return pkg;
    }
    struct Command {
        std::vector<std::string> argv;
        std::string folder;
    };
    // Installing an unpacked installer, or uninstalling what it installed.
    static Command Installing(const std::string& pkg) { return { { "/bin/sh", pkg + "/install.sh" }, pkg }; }
    Command Uninstalling(const std::string& name) const
    {
        return { { "/bin/sh", installs + "/" + name + "/.setup/uninstall.sh" }, home };
    }
    int Run(const Command& c) { return RunCaptured(c.argv, c.folder, Env(), output); }
    // Starts the commands at the same moment and waits for all of them; the
    // output of each that failed lands in output.
    bool RunTogether(const std::vector<Command>& commands)
    {
        auto quoted = [](const std::string& s) { return "'" + ReplaceAll(s, "'", "'\\''") + "'"; };
        std::string script;
        for (size_t i = 0; i < commands.size(); ++i) {
            script += "(cd " + quoted(commands[i].folder) + " && exec";
            for (const std::string& arg : commands[i].argv)
                script += " " + quoted(arg);
            script += ") > \"$0/out" + std::to_string(i) + "\" 2>&1 & p" + std::to_string(i)
                + "=$!\n";
        }
        script += "ok=0\n";
        for (size_t i = 0; i < commands.size(); ++i) {
            script += "wait $p" + std::to_string(i) + " || { ok=1; cat \"$0/out"
                + std::to_string(i) + "\"; }\n";
        }
        script += "rm -f \"$0\"/out*\nexit $ok\n";
        const std::string scratch = dir.MakeDir("together");
        return RunCaptured({ "/bin/sh", "-c", script, scratch }, home, Env(), output) == 0;
    }

    TempDir dir;
    std::vector<std::string> moreEnv; // for every run
    std::string home;
    std::string data;
    std::string installs;
    std::string output;
};

} // namespace

// Every folder below tests/data/SaverRegistration holds a starting
// ~/.xscreensaver ("before"; none in no-file) and the file after each step
// (none where the step leaves no file), with @HOME@ for the home folder.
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

        const struct {
            const char* name;
            std::function<int()> run;
        } steps[] = {
            { "1-install-A", [&] { return Add(a, "Saver A"); } },
            { "2-install-B", [&] { return Add(b, "Saver B"); } },
            { "3-upgrade-A", [&] { return Add(a, "Saver A 2"); } },
            { "4-uninstall-B", [&] { return Remove(b); } },
            { "5-uninstall-A", [&] { return Remove(a); } },
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_EQ(step.run(), 0) << output;
            const std::optional<std::string> rc = Rc();
            const fs::path golden = folder / step.name;
            if (update) {
                if (rc)
                    std::ofstream(golden, std::ios::binary) << ReplaceAll(*rc, home, "@HOME@");
                else
                    fs::remove(golden);
            }
            ASSERT_EQ(rc.has_value(), fs::exists(golden));
            EXPECT_FALSE(fs::exists(LockFile()));
            if (rc) {
                EXPECT_EQ(ReplaceAll(*rc, home, "@HOME@"), ReadAll(golden));
            }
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
        // Without an entry of ours in the file at the start, the file is as
        // it was; the backup and the records are gone.
        if (!hadOurs) {
            EXPECT_EQ(Rc(), before);
            EXPECT_FALSE(fs::exists(home + "/.xscreensaver.sundrift.bak"));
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
        "TryExec="
            + sunny + "/Sundrift\nExec=\"" + sunny
            + "/Sundrift\"\nCategories=Screensaver;\nStartupNotify=false\nTerminal=false\n");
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
            "\"Sun 2\"  '" + sun + "/Sundrift'", "\"Sunny Days\"  '" + sunny + "/Sundrift'" }));
    // A folder whose name begins another's takes only its own entries along.
    ASSERT_EQ(Remove(sun), 0) << output;
    EXPECT_EQ(texts().back(), "\"Sunny Days\"  '" + sunny + "/Sundrift'");
    EXPECT_EQ(texts().size(), 6u);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(data + "/applications/screensavers/sundrift-Sun.desktop"));
    ASSERT_EQ(Remove(sunny), 0) << output;
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SaverRegistrationTest, HostileLabelsAndFoldersStayData)
{
    // The entry's command, as XScreenSaver hands it to "sh -c", runs the
    // installed program; the label stays one label on one list line.
    struct Case {
        const char* what;
        std::string folderName;
        std::string label;
        std::string listedLabel; // as XScreenSaver reads it
        std::string desktopName; // the Name= value
    };
    const Case cases[] = {
        { "line breaks and escapes in the label", "Sunny", "a\nb\\nc\\", "\"a b\\nc\\\"",
            "a b\\\\nc\\\\" },
        { "quotes in the label", "Sunny", "say \"hi\" 'x'", "\"say 'hi' 'x'\"", "say \"hi\" 'x'" },
        { "shell text and a tab in the folder",
            "it's $(cd;touch M1) `cd;touch M2` \"q\" \\n \\ \tx", "$(cd;touch M3)",
            "\"$(cd;touch M3)\"", "$(cd;touch M3)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRc("programs: maze --root\n");
        const std::string folder = Install(c.folderName, "sundrift-x");
        const std::string ran = dir / "ran.txt";
        fs::remove(ran);
        std::ofstream(folder + "/Sundrift") << "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran + "'\n";
        chmod((folder + "/Sundrift").c_str(), 0755);
        ASSERT_EQ(Add(folder, c.label), 0) << output;

        const std::vector<Entry> list = ReadAsXScreenSaver(*Rc()).entries;
        ASSERT_EQ(list.size(), 2u) << *Rc();
        const std::string& entry = list.back().text;
        ASSERT_EQ(entry.substr(0, c.listedLabel.size()), c.listedLabel) << entry;
        std::string out;
        ASSERT_EQ(
            RunCaptured({ "/bin/sh", "-c", list.back().command }, home, { "HOME=" + home }, out), 0)
            << list.back().command << "\n"
            << out;
        EXPECT_EQ(ReadAll(ran), folder + "/Sundrift");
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
    // Runs "add" in the background and ends it while its first awk runs
    // (the stand-in awk on PATH waits a second first).
    const std::string fakes = dir.MakeDir("fakes");
    std::ofstream(fakes + "/awk") << "#!/bin/sh\n: > \"$AWK_STARTED\"\nsleep 1\nexec "
                                  << (fs::exists("/usr/bin/awk") ? "/usr/bin/awk" : "/bin/awk")
                                  << " \"$@\"\n";
    chmod((fakes + "/awk").c_str(), 0755);
    const std::string started = dir / "awk-started";
    const std::string interrupt
        = "sh \"$@\" & pid=$!; n=0; until [ -e \"$AWK_STARTED\" ] || [ $n -gt 600 ]; do "
          "sleep 0.05; n=$((n + 1)); done; kill -TERM $pid; wait $pid; echo \"ended with $?\"; "
          "exit 1";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
        bool interrupted = false;
    };
    const Case cases[] = {
        { "no action", {}, "usage: saver-registration.sh" },
        { "relative folder", { "add", "rel", "rel/Sundrift", "L" }, "must be an absolute path" },
        { "program elsewhere", { "add", folder, "/bin/true", "L" },
            "does not lie in the install folder" },
        { "not a file", { "add", folder, folder + "/Sundrift", "L" }, "is not a file" },
        { "ended by a signal", { "add", folder, folder + "/Sundrift", "L" }, "ended with 1\n",
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "not a file")
            fs::create_directories(home + "/.xscreensaver");
        if (c.interrupted) {
            fs::remove(home + "/.xscreensaver");
            WriteRc("programs: maze --root\n");
        }
        std::vector<std::string> env = Env({ "TMPDIR=" + tmp, "AWK_STARTED=" + started });
        std::vector<std::string> argv = { "/bin/sh" };
        if (c.interrupted) {
            for (std::string& var : env) {
                if (var.rfind("PATH=", 0) == 0)
                    var.insert(5, fakes + ":");
            }
            argv.insert(argv.end(), { "-c", interrupt, "sh" });
        }
        argv.push_back(kScripts + "/saver-registration.sh");
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_NE(RunCaptured(argv, home, env, output), 0);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(Tree(tmp), std::vector<std::string> {});
        if (c.interrupted) {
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
