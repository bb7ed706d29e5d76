// The installer's registration with XScreenSaver and desktop screensaver
// daemons (setup-scripts/saver-registration.sh), run as the installer runs
// it: the edit of ~/.xscreensaver as a table of starting files, a second
// install, removal, hostile labels and install folders.

#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using sd::test::ReadAll;
using sd::test::RunCaptured;
using sd::test::TempDir;

namespace {

const std::string kScript
    = std::string(SD_BUILDER_TOOLS_DIR) + "/InnoSetup/setup-scripts/saver-registration.sh";

// XScreenSaver's defaults as the stand-in file gives them.
const std::string kDefaults = "*mode:\trandom\n"
                              "*programs:\t\\\n"
                              "\t\tmaze --root\t\\n\\\n"
                              "- GL:\t\tsuperquadrics --root\t\\n\n"
                              "*nice: 10\n";

// The "programs:" list of a resource file as XScreenSaver reads it: the
// last such resource, its lines joined where they end in "\", "\n" a new
// entry, "\\" a backslash; entries trimmed, empty ones dropped.
std::vector<std::string> ProgramsList(const std::string& file)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < file.size();) {
        size_t end = file.find('\n', start);
        if (end == std::string::npos)
            end = file.size();
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    auto continues = [](const std::string& l) {
        size_t n = 0;
        while (n < l.size() && l[l.size() - 1 - n] == '\\')
            ++n;
        return n % 2 == 1;
    };
    std::string value;
    bool found = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        const size_t colon = l.find(':');
        std::string key = colon == std::string::npos ? "" : l.substr(0, colon);
        key.erase(0, key.find_first_not_of(" \t*"));
        if (key != "programs")
            continue;
        found = true;
        value = l.substr(colon + 1);
        while (continues(value) && i + 1 < lines.size()) {
            value.pop_back();
            value += lines[++i];
        }
    }
    std::vector<std::string> entries;
    if (!found)
        return entries;
    std::string entry;
    auto add = [&] {
        const size_t b = entry.find_first_not_of(" \t");
        if (b != std::string::npos)
            entries.push_back(entry.substr(b, entry.find_last_not_of(" \t") - b + 1));
        entry.clear();
    };
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
            if (value[i] == 'n')
                add();
            else
                entry += value[i];
        } else {
            entry += value[i];
        }
    }
    add();
    return entries;
}

class SaverRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.Write("xss-defaults", kDefaults);
        home = dir.MakeDir("home");
        data = home + "/.local/share";
    }

    // An install folder of the given name with its desktop entry name.
    std::string Install(const std::string& name, const std::string& desktopId)
    {
        const std::string folder = data + "/sundrift-screensavers/" + name;
        std::filesystem::create_directories(folder + "/.setup");
        dir.Write(folder.substr(dir.path().size() + 1) + "/.setup/desktop-id", desktopId);
        return folder;
    }

    int Register(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = { "/bin/sh", kScript };
        argv.insert(argv.end(), args.begin(), args.end());
        const char* path = std::getenv("PATH");
        return RunCaptured(argv, home,
            { "HOME=" + home, std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                "SUNDRIFT_XSCREENSAVER_DEFAULTS=" + (dir / "xss-defaults") },
            output);
    }
    int Add(const std::string& folder, const std::string& label)
    {
        return Register({ "add", folder, folder + "/Sundrift", label });
    }
    int Remove(const std::string& folder) { return Register({ "remove", folder }); }

    std::string Rc() const { return ReadAll(home + "/.xscreensaver"); }
    void WriteRc(const std::string& text) const { dir.Write("home/.xscreensaver", text); }

    TempDir dir;
    std::string home;
    std::string data;
    std::string output;
};

} // namespace

TEST_F(SaverRegistrationTest, AddsOneEntryToTheListAndRemovesExactlyIt)
{
    const std::string folder = Install("Sunny", "sundrift-Sunny");
    const std::string ours = "\"Sunny Days\"  '" + folder + "/Sundrift'";
    // A file as XScreenSaver's settings write it.
    const std::string written = "# XScreenSaver Preferences File\n"
                                "mode:\t\tone\n"
                                "selected:\t1\n"
                                "programs:\t\t\t\t\t\t\t\t      \\\n"
                                "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
                                "-\t\t\t\trocks --root\t\t\t\t    \\n\\\n"
                                "  GL:\t\t\t\tgears --root\t\t\t\t    \\n\n"
                                "\n"
                                "pointerHysteresis:  10\n";
    struct Case {
        const char* what;
        bool exists;
        std::string before;
        std::vector<std::string> listBefore; // as XScreenSaver reads it
        std::string afterAdd; // the whole file after the add
        bool restoredByRemove; // byte for byte
    };
    const Case cases[] = {
        { "missing file: the daemon's list, ours last", false, "", {},
            "# XScreenSaver settings. The screensavers list is the one XScreenSaver\n"
            "# installs, with a screensaver installed for this user added; every\n"
            "# other setting keeps its default.\n\n"
            "programs:\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tsuperquadrics --root\t\\n\\\n  "
                + ours + "\\n\n",
            false },
        { "file with entries", true, written,
            { "maze --root", "-\t\t\t\trocks --root", "GL:\t\t\t\tgears --root" },
            "# XScreenSaver Preferences File\nmode:\t\tone\nselected:\t1\n"
            "programs:\t\t\t\t\t\t\t\t      \\\n\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
            "-\t\t\t\trocks --root\t\t\t\t    \\n\\\n  GL:\t\t\t\tgears --root\t\t\t\t    \\n\\\n  "
                + ours + "\\n\n\npointerHysteresis:  10\n",
            true },
        { "file without a list: the daemon's list added", true, "timeout: 0:05:00", {},
            "timeout: 0:05:00\nprograms:\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tsuperquadrics "
            "--root\t\\n\\\n  "
                + ours + "\\n\n",
            false },
        { "one-line list", true, "programs: maze --root\n", { "maze --root" },
            "programs: maze --root\\n\\\n  " + ours + "\\n\n", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(home + "/.xscreensaver");
        std::filesystem::remove(home + "/.xscreensaver.sundrift.bak");
        if (c.exists)
            WriteRc(c.before);
        ASSERT_EQ(Add(folder, "Sunny Days"), 0) << output;
        EXPECT_EQ(Rc(), c.afterAdd);
        std::vector<std::string> list = ProgramsList(Rc());
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back(), ours);
        if (!c.listBefore.empty()) {
            list.pop_back();
            EXPECT_EQ(list, c.listBefore);
        }
        EXPECT_EQ(std::filesystem::exists(home + "/.xscreensaver.sundrift.bak"), c.exists);
        if (c.exists) {
            EXPECT_EQ(ReadAll(home + "/.xscreensaver.sundrift.bak"), c.before);
        }

        // A second install leaves the file as it is.
        const std::string once = Rc();
        ASSERT_EQ(Add(folder, "Sunny Days"), 0) << output;
        EXPECT_EQ(Rc(), once);

        ASSERT_EQ(Remove(folder), 0) << output;
        list = ProgramsList(Rc());
        EXPECT_EQ(std::count(list.begin(), list.end(), ours), 0);
        if (c.restoredByRemove) {
            EXPECT_EQ(Rc(), c.before);
        }
        if (!c.listBefore.empty()) {
            EXPECT_EQ(list, c.listBefore);
        }
    }

    // The desktop entry for desktop daemons comes and goes with it.
    const std::string entry = data + "/applications/screensavers/sundrift-Sunny.desktop";
    ASSERT_EQ(Add(folder, "Sunny Days"), 0) << output;
    EXPECT_EQ(ReadAll(entry),
        "[Desktop Entry]\nType=Application\nName=Sunny Days\nComment=Sunny Days screensaver\n"
        "TryExec="
            + folder + "/Sundrift\nExec=\"" + folder
            + "/Sundrift\"\nCategories=Screensaver;\nStartupNotify=false\nTerminal=false\n");
    ASSERT_EQ(Remove(folder), 0) << output;
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SaverRegistrationTest, EachInstallFolderKeepsItsOwnEntry)
{
    const std::string sun = Install("Sun", "sundrift-Sun");
    const std::string sunny = Install("Sunny", "sundrift-Sunny");
    ASSERT_EQ(Add(sun, "Sun"), 0) << output;
    ASSERT_EQ(Add(sunny, "Sunny"), 0) << output;
    // A new label replaces the folder's entry in its place.
    ASSERT_EQ(Add(sun, "Sun 2"), 0) << output;
    EXPECT_EQ(ProgramsList(Rc()),
        (std::vector<std::string> { "maze --root", "- GL:\t\tsuperquadrics --root",
            "\"Sunny\"  '" + sunny + "/Sundrift'", "\"Sun 2\"  '" + sun + "/Sundrift'" }));
    // A folder whose name begins another's takes only its own entry along.
    ASSERT_EQ(Remove(sun), 0) << output;
    EXPECT_EQ(ProgramsList(Rc()),
        (std::vector<std::string> { "maze --root", "- GL:\t\tsuperquadrics --root",
            "\"Sunny\"  '" + sunny + "/Sundrift'" }));
    EXPECT_TRUE(
        std::filesystem::exists(data + "/applications/screensavers/sundrift-Sunny.desktop"));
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
        { "shell text in the folder", "it's $(cd;touch M1) `cd;touch M2` \"q\" \\n \\",
            "$(cd;touch M3)", "\"$(cd;touch M3)\"", "$(cd;touch M3)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(home + "/.xscreensaver");
        const std::string folder = Install(c.folderName, "sundrift-x");
        const std::string ran = dir / "ran.txt";
        std::filesystem::remove(ran);
        dir.Write(folder.substr(dir.path().size() + 1) + "/Sundrift",
            "#!/bin/sh\nprintf '%s' \"$0\" > '" + ran + "'\n");
        chmod((folder + "/Sundrift").c_str(), 0755);
        ASSERT_EQ(Add(folder, c.label), 0) << output;

        const std::vector<std::string> list = ProgramsList(Rc());
        ASSERT_EQ(list.size(), 3u) << Rc();
        const std::string& entry = list.back();
        ASSERT_EQ(entry.substr(0, c.listedLabel.size()), c.listedLabel) << entry;
        const std::string command = entry.substr(c.listedLabel.size());
        std::string out;
        ASSERT_EQ(RunCaptured({ "/bin/sh", "-c", command }, home, { "HOME=" + home }, out), 0)
            << command << "\n"
            << out;
        EXPECT_EQ(ReadAll(ran), folder + "/Sundrift");
        EXPECT_NE(ReadAll(data + "/applications/screensavers/sundrift-x.desktop")
                      .find("\nName=" + c.desktopName + "\n"),
            std::string::npos);
        for (const char* marker : { "M1", "M2", "M3" })
            EXPECT_FALSE(std::filesystem::exists(home + "/" + marker)) << marker;

        ASSERT_EQ(Remove(folder), 0) << output;
        EXPECT_EQ(ProgramsList(Rc()).size(), 2u) << Rc();
        std::filesystem::remove_all(folder);
    }
}

TEST_F(SaverRegistrationTest, RefusesBadCallsAndReportsAFileItCannotEdit)
{
    const std::string folder = Install("Sunny", "sundrift-Sunny");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        { "no action", {}, "usage: saver-registration.sh" },
        { "relative folder", { "add", "rel", "rel/Sundrift", "L" }, "must be an absolute path" },
        { "program elsewhere", { "add", folder, "/bin/true", "L" },
            "does not lie in the install folder" },
        { "not a file", { "add", folder, folder + "/Sundrift", "L" }, "is not a file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "not a file")
            std::filesystem::create_directories(home + "/.xscreensaver");
        EXPECT_NE(Register(c.args), 0);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}
