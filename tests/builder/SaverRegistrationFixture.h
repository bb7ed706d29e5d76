#pragma once
// What the tests of the setup share: XScreenSaver's reading of its
// resource file, the starting files below tests/data/SaverRegistration, and
// a fixture that runs the setup (the hand-over scripts and the setup
// program they start) in a home folder of its own, as the installer runs it.

#include "setup/core/XScreenSaverFile.h"
#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace sd::test {

namespace fs = std::filesystem;

const std::string kScripts = std::string(SD_BUILDER_TOOLS_DIR) + "/InnoSetup/setup-scripts";
// The setup program, staged beside the scripts.
const std::string kSetupProgram = kScripts + "/sundrift-setup";
// What an unpacked installer holds besides app/ and setup-info/.
const std::vector<std::string> kSetupFiles
    = { "install.sh", "start-check.sh", "sundrift-setup" };
const std::string kCases = std::string(SD_TEST_DATA_DIR) + "/SaverRegistration";
const std::string kDefaults = kCases + "/xscreensaver-defaults";
const std::string kRandom = "(chosen at random)";
// Every program the hand-over scripts and the start check run, and the
// shell; the setup program itself runs only sh (the start check).
const std::vector<std::string> kScriptTools
    = { "sh", "awk", "chmod", "cp", "iconv", "mktemp", "od", "rm", "sed", "sort" };

using Entry = setup::ListEntry;
using ResourceFile = setup::ResourceFile;

// A resource file as XScreenSaver reads it (as observed running the daemon
// under Xvfb); defaults: the app-defaults file. The setup program's reader.
inline ResourceFile ReadAsXScreenSaver(const std::string& file, bool defaults = false)
{
    return setup::ReadResourceFile(file, defaults);
}

// The command XScreenSaver runs for "selected:": its list, or the
// app-defaults' list when the file has none.
inline std::string Chosen(const std::optional<std::string>& rc)
{
    const ResourceFile file = ReadAsXScreenSaver(rc.value_or(""));
    const ResourceFile list = file.hasList ? file : ReadAsXScreenSaver(ReadAll(kDefaults), true);
    if (file.selected < 0 || file.selected >= static_cast<long>(list.entries.size()))
        return kRandom;
    return list.entries[static_cast<size_t>(file.selected)].command;
}

inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

inline std::vector<std::string> Tree(const std::string& folder)
{
    std::vector<std::string> found;
    if (fs::exists(folder)) {
        for (const auto& e : fs::recursive_directory_iterator(folder))
            found.push_back(e.path().string().substr(folder.size()));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Every file below folder with its bytes (a long one by its size and hash),
// and every folder: what a run that changes nothing leaves as it was.
inline std::vector<std::string> Snapshot(const std::string& folder)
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

// The lines of a run's output that are not the setup's own words: a tool's
// or a shell's error line, a shell's word for a child a signal ended.
inline std::vector<std::string> ForeignLines(const std::string& out)
{
    static const std::regex kForeign(
        "^([^ ]*/)?(sh|dash|bash|env|setsid|watchsignal|awk|cat|chmod|cksum|cp|dirname|flock|"
        "grep|iconv|ln|mkdir|mktemp|mv|od|readlink|rm|rmdir|sed|sleep|sort): .*"
        "|(^|.*\\s)(Terminated|Hangup|Killed|Quit|Interrupt|Alarm clock|User defined signal [12])"
        "(\\s.*)?$");
    std::vector<std::string> found;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        if (std::regex_match(line, kForeign))
            found.push_back(line);
        start = end + 1;
    }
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
                  "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + kDefaults,
                  "SUNDRIFT_SYSTEM_ROOT=" + systemRoot };
        // A later setting of a variable replaces the earlier one.
        for (const auto* list : { &moreEnv, &more }) {
            for (const std::string& var : *list) {
                const std::string name = var.substr(0, var.find('=') + 1);
                std::erase_if(env, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
                env.push_back(var);
            }
        }
        return env;
    }
    int Register(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = { kSetupProgram, "register" };
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCaptured(argv, home, Env(), output);
    }
    int Add(const std::string& folder, const std::string& label)
    {
        return Register({ "add", folder, ProgramOf(folder), label });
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
    // The program an install puts in folder: "ss" + the folder's name.
    static std::string ProgramOf(const std::string& folder)
    {
        return folder + "/ss" + folder.substr(folder.rfind('/') + 1);
    }
    // The entry's command for the program in folder: its path as one word,
    // quoted only where the shell needs it.
    static std::string CommandOf(const std::string& folder)
    {
        const std::string program = ProgramOf(folder);
        const bool bare = std::all_of(program.begin(), program.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c))
                || std::string_view("/._+,:@%=-").find(c) != std::string_view::npos
                || static_cast<unsigned char>(c) >= 0x80;
        });
        return bare ? program : "'" + ReplaceAll(program, "'", "'\\''") + "'";
    }
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> found;
        for (const Entry& e : ReadAsXScreenSaver(Rc().value_or("")).entries)
            found.push_back(e.command);
        return found;
    }
    std::string LockFile() const { return home + "/.xscreensaver.sundrift.lock"; }
    // The lock files below the home folder.
    std::vector<std::string> LockFiles() const
    {
        std::vector<std::string> found;
        for (const std::string& f : Tree(home)) {
            if (f.size() > 14 && f.compare(f.size() - 14, 14, ".sundrift.lock") == 0)
                found.push_back(f);
        }
        return found;
    }

    // A folder of links to the programs named, as found on PATH, for a PATH
    // that holds only them.
    std::string LinkedTools(const std::string& name, const std::vector<std::string>& programs)
    {
        const std::string folder = dir.MakeDir(name);
        const char* path = std::getenv("PATH");
        for (const std::string& program : programs) {
            std::string rest = path ? path : "/usr/bin:/bin";
            for (size_t at = 0; at <= rest.size();) {
                size_t colon = rest.find(':', at);
                if (colon == std::string::npos)
                    colon = rest.size();
                const std::string candidate = rest.substr(at, colon - at) + "/" + program;
                if (colon > at && access(candidate.c_str(), X_OK) == 0) {
                    fs::create_symlink(candidate, folder + "/" + program);
                    break;
                }
                at = colon + 1;
            }
            EXPECT_TRUE(fs::is_symlink(folder + "/" + program)) << program << " is not on PATH";
        }
        return folder;
    }

    // An unpacked installer of saver <name>, as the .run file unpacks it.
    std::string Unpack(const std::string& name)
    {
        const std::string pkg = dir.MakeDir("pkg-" + name);
        for (const std::string& file : kSetupFiles)
            fs::copy_file(kScripts + "/" + file, pkg + "/" + file);
        dir.Write("pkg-" + name + "/app/ss" + name, "#!/bin/sh\n");
        dir.Write("pkg-" + name + "/app/QavMedia/Credits.txt", "credits\n");
        const std::pair<const char*, std::string> info[] = {
            { "name", "Saver " + name },
            { "version", "1.0" },
            { "dirname", name },
            { "program", "ss" + name },
            { "desktop-id", "sundrift-" + name },
            { "desktop-fields", "Name=Saver " + name + "\n" },
            { "intro", "" },
            { "finish", "" },
            { "manifest", "ss" + name + "\nQavMedia/Credits.txt\n" },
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
    // The command under sd_watchsignal, which acts on its process group at a
    // moment of the run: { <signal>, <event>, <path pattern>, option... }
    // (see tests/support/watchsignal/WatchSignal.cpp). Its status is the
    // command's, 128 + n when signal n ended it.
    static Command Watched(Command c, const std::vector<std::string>& moment)
    {
        std::vector<std::string> argv = { SD_WATCHSIGNAL };
        argv.insert(argv.end(), moment.begin(), moment.end());
        argv.push_back("--");
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        c.argv = argv;
        return c;
    }
    // The moments of a run that a test signals at, as path patterns: the
    // lock an install or an uninstall of a saver takes first, the installs'
    // records folder made, ~/.xscreensaver renamed into place.
    std::string FolderLocks() const { return data + "/sundrift-screensavers.*.sundrift.lock"; }
    std::string Records() const { return installs + "/.setup"; }
    std::string RcFile() const { return home + "/.xscreensaver"; }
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
    // The system folders the setup looks for screensaver daemons in (and
    // their programs' folders in): XScreenSaver alone is installed. A test
    // names others in moreEnv.
    const std::string systemRoot = [this] {
        dir.Write("system/usr/bin/xscreensaver", "");
        return dir / "system";
    }();
    std::vector<std::string> moreEnv; // for every run
    std::string home;
    std::string data;
    std::string installs;
    std::string output;
};

} // namespace sd::test
