// The setup scripts end whole on any system: an install folder however its
// path is spelled, installs and upgrades that are refused or fail half-way
// (a full disk, a kill, a file that keeps changing), an install folder
// deleted by hand, and a lock that fails with an error of its own. Each
// case ends installed with every part, or with the home (or the earlier
// install) as it was, and says truly which.

#include "tests/builder/SaverRegistrationFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

using namespace sd::test;

namespace {

const std::string kStart = "mode: one\nselected: 0\nprograms: maze --root\n";

// Shell lines that mount a tmpfs of $2 KB on $1 as a home holding
// ~/.xscreensaver and the data folder, with the temporary folder on it when
// $3 is 1, and define snap: every path below it, then every file's checksum.
// $4 is the folder for the results.
const std::string kSmallHome = R"(h=$1 r=$4
mount -t tmpfs -o "size=$2k" tmpfs "$h" || exit 1
printf 'mode: one\nselected: 0\nprograms: maze --root\n' > "$h/.xscreensaver"
mkdir -p "$h/.tmp"
# A home without a data folder yet ($5 = bare), or with one.
[ "${5:-}" = bare ] || mkdir -p "$h/.local/share"
[ "$3" != 1 ] || export TMPDIR="$h/.tmp"
snap() { (cd "$h" && find . -print | sort && find . -type f -exec cksum {} + | sort); }
)";

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

} // namespace

class SetupScriptsWholeTest : public SaverRegistrationTest {
protected:
    // `sh <file>.run -- --uninstall`: install.sh of the unpacked installer.
    static Command UninstallingByInstaller(const std::string& pkg)
    {
        return { { "/bin/sh", pkg + "/install.sh", "--uninstall" }, pkg };
    }
    // The install folder of saver A as the file system names it.
    std::string RealFolder() const
    {
        return fs::canonical(home).string() + "/.local/share/sundrift-screensavers/A";
    }
    // Saver A in two versions: pkg-A, Unpack("A") with one file more in a
    // folder of its own, and pkg-A2, its upgrade: another label and desktop
    // entry name, the program and a file changed, a large file added in a
    // new folder, the extra file and its folder gone. Returns both folders.
    std::pair<std::string, std::string> UnpackTwoVersions()
    {
        const std::string one = Unpack("A");
        dir.Write("pkg-A/app/Old/Gone.txt", "gone in 2\n");
        dir.Write("pkg-A/setup-info/manifest", "ssA\nQavMedia/Credits.txt\nOld/Gone.txt\n");
        dir.Write("pkg-A/setup-info/folders", "QavMedia\nOld\n");
        const std::string two = dir / "pkg-A2";
        fs::copy(one, two, fs::copy_options::recursive);
        fs::remove_all(two + "/app/Old");
        const std::pair<const char*, std::string> files[] = {
            { "app/ssA", "#!/bin/sh\n# 2\n" },
            { "app/QavMedia/Credits.txt", "credits 2\n" },
            { "app/New/Big.bin", std::string(64 * 1024, 'x') },
            { "setup-info/name", "Saver A 2" },
            { "setup-info/version", "2.0" },
            { "setup-info/desktop-id", "sundrift-A-2" },
            { "setup-info/desktop-fields", "Name=Saver A 2\n" },
            { "setup-info/manifest", "ssA\nQavMedia/Credits.txt\nNew/Big.bin\n" },
            { "setup-info/folders", "QavMedia\nNew\n" },
        };
        for (const auto& [file, text] : files)
            dir.Write(std::string("pkg-A2/") + file, text);
        return { one, two };
    }
    // The size of the setup program in KB, which every install copies into
    // its records: most of the room an install takes.
    static int SetupProgramKb()
    {
        return static_cast<int>((fs::file_size(kSetupProgram) + 1023) / 1024);
    }
    // Empty when a small file system can be mounted in a mount namespace of
    // our own (needs root and unshare -m), else why not.
    std::string CannotMountTmpfs() const
    {
        std::string out;
        if (RunCaptured({ "unshare", "-m", "/bin/sh", "-c",
                            "mount -t tmpfs -o size=8k tmpfs \"$0\" && umount \"$0\"", dir.path() },
                dir.path(), Env(), out)
            != 0)
            return "cannot mount a small file system here (needs root and unshare -m): " + out;
        return "";
    }
};

// One folder, many spellings: a trailing "/", "//" or "/./" in HOME or
// XDG_DATA_HOME, a home reached through a link, the uninstaller run by
// another path to it, an entry whose quotes or spelling the user changed by
// hand. The install writes the physical path; an upgrade replaces an entry
// in another spelling; the uninstall finds it, by the printed command and
// by the installer's --uninstall alike.
TEST_F(SetupScriptsWholeTest, OneFolderInAnySpellingIsFoundAgain)
{
    const std::string pkg = Unpack("A");
    struct Case {
        const char* what;
        std::function<std::vector<std::string>()> env = nullptr; // for every run
        // The entry's program as the user wrote it by hand after the install.
        std::function<std::string()> handEdit = nullptr;
        // The printed uninstaller, by another path.
        std::function<std::string()> uninstaller = nullptr;
    };
    std::string link;
    const Case cases[] = {
        { "a trailing / in HOME",
            [&] { return std::vector<std::string> { "HOME=" + home + "/" }; } },
        { "// in XDG_DATA_HOME",
            [&] {
                return std::vector<std::string> { "XDG_DATA_HOME=" + home + "//.local/share" };
            } },
        { "/./ and a trailing / in XDG_DATA_HOME",
            [&] {
                return std::vector<std::string> { "XDG_DATA_HOME=" + home + "/./.local/share/" };
            } },
        { "a home reached through a link, the uninstaller by its real path",
            [&] { return std::vector<std::string> { "HOME=" + link }; } },
        { "a home reached through a link, the uninstaller through it",
            [&] { return std::vector<std::string> { "HOME=" + link }; }, nullptr,
            [&] { return link + "/.local/share/sundrift-screensavers/A/.setup/uninstall.sh"; } },
        { "quoted by hand", nullptr, [&] { return "'" + RealFolder() + "/ssA'"; } },
        { "// and /./ written by hand, unquoted", nullptr,
            [&] { return home + "//.local/./share/sundrift-screensavers//A/ssA"; } },
        { "the linked spelling written by hand, quoted", nullptr,
            [&] { return "'" + link + "/.local/share/sundrift-screensavers/A/ssA'"; } },
        { "as an earlier setup wrote it: quoted, naming Sundrift", nullptr,
            [&] { return "'" + RealFolder() + "/Sundrift'"; } },
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const bool byInstaller : { false, true }) {
            SCOPED_TRACE(
                std::string(c.what) + (byInstaller ? ", -- --uninstall" : ", printed command"));
            UseHome("home-" + std::to_string(++round));
            link = dir / ("link-" + std::to_string(round));
            fs::create_directory_symlink(home, link);
            WriteRc(kStart);
            const std::vector<std::string> before = Snapshot(home);
            moreEnv = c.env ? c.env() : std::vector<std::string> {};
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
            const std::string entry = CommandOf(RealFolder());
            ASSERT_EQ(Commands(), (std::vector<std::string> { "maze --root", entry })) << *Rc();
            if (c.handEdit) {
                // An upgrade replaces the entry in another spelling.
                WriteRc(ReplaceAll(*Rc(), entry, c.handEdit()));
                ASSERT_EQ(Run(Installing(pkg)), 0) << output;
                EXPECT_EQ(Commands(), (std::vector<std::string> { "maze --root", entry })) << *Rc();
                WriteRc(ReplaceAll(*Rc(), entry, c.handEdit()));
            }
            Command uninstall = byInstaller ? UninstallingByInstaller(pkg) : Uninstalling("A");
            if (c.uninstaller && !byInstaller)
                uninstall.argv.back() = c.uninstaller();
            ASSERT_EQ(Run(uninstall), 0) << output;
            moreEnv.clear();
            EXPECT_NE(output.find("Removed "), std::string::npos) << output;
            EXPECT_EQ(Rc(), kStart);
            EXPECT_EQ(Snapshot(home), before);
        }
    }
}

// An install that is refused before its first change: ~/.xscreensaver a
// folder, a link into a missing folder, read-only, unreadable; a read-only
// data folder or home. The home stays byte for byte as it was, the message
// names the cause, and no uninstall command is printed. So does an upgrade
// refused half-way, by a folder of an earlier file or an earlier record that
// is read-only: it gives the earlier install back. Modes bind only a user other than root:
// as root the runs are made as nobody (setpriv).
TEST_F(SetupScriptsWholeTest, ARefusedInstallLeavesTheHomeAsItWas)
{
    const std::pair<std::string, std::string> versions = UnpackTwoVersions();
    const std::string& pkg = versions.first;
    const std::string& upgrade = versions.second;
    std::vector<std::string> prefix;
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        std::string out;
        if (RunCaptured({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true" },
                dir.path(), Env(), out)
            != 0)
            GTEST_SKIP() << "root cannot run the install as another user here (setpriv): " << out;
        prefix = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        // The installer and the homes are reached by that user.
        chmod(dir.path().c_str(), 0755);
    }
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<std::string()> message;
        bool upgrades = false; // over an install make() made
    };
    const Case cases[] = {
        { "the file a folder", [&] { fs::create_directories(home + "/.xscreensaver/x"); },
            [&] { return home + "/.xscreensaver is not a file"; } },
        { "the file a link into a missing folder",
            [&] { fs::create_symlink(home + "/gone/xscreensaver", home + "/.xscreensaver"); },
            [&] { return "links into a folder that is not there"; } },
        { "the file read-only",
            [&] {
                WriteRc(kStart);
                chmod((home + "/.xscreensaver").c_str(), 0444);
            },
            [&] { return "cannot write " + home + "/.xscreensaver."; } },
        { "the file unreadable",
            [&] {
                WriteRc(kStart);
                chmod((home + "/.xscreensaver").c_str(), 0);
            },
            [&] { return "cannot read " + home + "/.xscreensaver."; } },
        { "a read-only data folder",
            [&] {
                WriteRc(kStart);
                fs::create_directories(data);
                chmod(data.c_str(), 0555);
            },
            [&] { return "cannot write in " + data + "."; } },
        { "a read-only home", [&] { chmod(home.c_str(), 0555); },
            [&] { return "cannot write in " + home + "."; } },
        { "an earlier file's folder read-only",
            [&] {
                WriteRc(kStart);
                EXPECT_EQ(Run(Installing(pkg)), 0) << output;
                chmod((installs + "/A/QavMedia").c_str(), 0555);
            },
            [&] { return "/A/QavMedia/Credits.txt aside."; }, true },
        { "an earlier record read-only",
            [&] {
                WriteRc(kStart);
                EXPECT_EQ(Run(Installing(pkg)), 0) << output;
                chmod((installs + "/A/.setup/registered").c_str(), 0444);
            },
            [&] { return "cannot write " + installs + "/A/.setup/registered: it is read-only."; },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        c.make();
        if (!prefix.empty()) {
            for (const auto& e : fs::recursive_directory_iterator(home))
                lchown(e.path().c_str(), nobody, nobody);
            lchown(home.c_str(), nobody, nobody);
        }
        const std::vector<std::string> before = Snapshot(home);
        Command install = Installing(c.upgrades ? upgrade : pkg);
        install.argv.insert(install.argv.begin(), prefix.begin(), prefix.end());
        EXPECT_EQ(Run(install), 1);
        EXPECT_NE(output.find(c.message()), std::string::npos) << output;
        EXPECT_NE(output.find(c.upgrades ? "The earlier install is kept as it was."
                                         : "nothing was installed"),
            std::string::npos)
            << output;
        EXPECT_EQ(output.find("To remove it later"), std::string::npos) << output;
        // The plain cause only, never the shell's own error line.
        EXPECT_EQ(output.find("sh: "), std::string::npos) << output;
        EXPECT_EQ(Snapshot(home), before);
    }
}

// A home on a small file system, with room for nothing and at sizes around
// the install's (and with the temporary folder on it or not): the install
// either ends with every part or fails naming the cause and undoes itself;
// the installer's uninstall then leaves the home as it was (the setup
// program and about 120 KB besides on tmpfs, whose every file takes a
// page). Root mounts tmpfs in a mount namespace of its own.
TEST_F(SetupScriptsWholeTest, AFullDiskEndsInstalledOrWithTheHomeAsItWas)
{
    if (const std::string why = CannotMountTmpfs(); !why.empty())
        GTEST_SKIP() << why;
    const std::string pkg = Unpack("A");
    // About 64 KB to install.
    dir.Write("pkg-A/app/QavMedia/Big.bin", std::string(64 * 1024, 'x'));
    dir.Write("pkg-A/setup-info/manifest", "ssA\nQavMedia/Credits.txt\nQavMedia/Big.bin\n");
    // run.sh <mount point> <size in KB> <TMPDIR on it (1) or not> <result folder> [bare]
    const std::string run = dir.Write("run.sh", kSmallHome + R"sh(snap > "$r/before"
(cd "$PKG" && HOME=$h sh install.sh) > "$r/install.out" 2>&1; echo $? > "$r/install.code"
snap > "$r/installed"
(cd "$PKG" && HOME=$h sh install.sh --uninstall) > "$r/uninstall.out" 2>&1; echo $? > "$r/uninstall.code"
snap > "$r/after"
umount "$h"
)sh");
    // Room for nothing, then the setup program and 16 to 256 KB besides.
    std::vector<int> sizes = { 16 };
    for (int kb = 16; kb <= 256; kb += 16)
        sizes.push_back(SetupProgramKb() + kb);
    std::string script;
    std::vector<std::string> rounds;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int kb = sizes[i];
        for (const char* onIt : { "0", "1" }) {
            // Every other size in a home with no data folder yet, and with
            // no /proc (a chroot, a sandbox), in a mount namespace of its own.
            const char* bare = i % 2 ? "" : " bare";
            const std::string name = std::to_string(kb) + "k-tmp" + onIt + bare;
            rounds.push_back(name);
            script
                += std::string(*bare
                           ? "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' "
                           : "")
                + "sh '" + run + "' '" + dir.MakeDir("mnt-" + name) + "' " + std::to_string(kb)
                + " " + onIt + " '" + dir.MakeDir("result-" + name) + "'" + bare + " || exit 1\n";
        }
    }
    moreEnv = { "PKG=" + pkg };
    ASSERT_EQ(RunCaptured({ "unshare", "-m", "/bin/sh", dir.Write("rounds.sh", script) },
                  dir.path(), Env(), output),
        0)
        << output;
    moreEnv.clear();
    int installed = 0, failed = 0;
    for (const std::string& name : rounds) {
        SCOPED_TRACE(name);
        const std::string r = dir / ("result-" + name) + "/";
        const std::string install = ReadAll(r + "install.out");
        const std::string uninstall = ReadAll(r + "uninstall.out");
        const std::string before = ReadAll(r + "before");
        if (ReadAll(r + "install.code") == "0\n") {
            ++installed;
            EXPECT_NE(install.find("\nInstalled."), std::string::npos) << install;
            if (ReadAll(r + "uninstall.code") != "0\n") {
                // An install that filled the disk, the temporary folder on it:
                // the uninstall cannot write the file anew, changes nothing
                // and names the cause.
                EXPECT_NE(name.find("tmp1"), std::string::npos) << uninstall;
                EXPECT_NE(uninstall.find("No space left on device"), std::string::npos)
                    << uninstall;
                EXPECT_EQ(ReadAll(r + "after"), ReadAll(r + "installed")) << uninstall;
                continue;
            }
            EXPECT_NE(uninstall.find("Removed "), std::string::npos) << uninstall;
        } else {
            ++failed;
            EXPECT_NE(install.find("No space left on device"), std::string::npos) << install;
            EXPECT_NE(install.find("Nothing was installed"), std::string::npos) << install;
            EXPECT_EQ(ReadAll(r + "installed"), before) << install;
            // Nothing to remove; or, with the temporary folder still full,
            // nothing removed, naming the cause.
            EXPECT_EQ(ReadAll(r + "uninstall.code"), "1\n") << uninstall;
            EXPECT_TRUE(uninstall.find("Nothing to remove") != std::string::npos
                || uninstall.find("No space left on device") != std::string::npos)
                << uninstall;
        }
        EXPECT_EQ(ReadAll(r + "after"), before) << install << uninstall;
    }
    // The sizes reach both ends.
    EXPECT_GT(installed, 0);
    EXPECT_GT(failed, 0);
}

// An upgrade on a small file system, at sizes around its own (and with the
// temporary folder on it or not), that runs out of space: it ends as the
// earlier install byte for byte (its folder, the desktop entries,
// ~/.xscreensaver), saying so, or as the new install whole, as it ends on a
// large one. Sizes where the first version does not fit are left out. The
// upgrade holds the earlier setup program and the new one at once: the
// sizes are one setup program and room besides (the first version fits, the
// upgrade cannot copy its program), and two of them and 32 to 256 KB.
TEST_F(SetupScriptsWholeTest, AFullDiskUpgradeEndsUpgradedOrAsTheEarlierInstall)
{
    if (const std::string why = CannotMountTmpfs(); !why.empty())
        GTEST_SKIP() << why;
    const auto [one, two] = UnpackTwoVersions();
    // upgrade.sh <mount point> <size in KB> <TMPDIR on it (1) or not> <result folder>
    const std::string upgrade = dir.Write("upgrade.sh", kSmallHome + R"(
if (cd "$ONE" && HOME=$h sh install.sh) > "$r/one.out" 2>&1; then
    snap > "$r/one"
    (cd "$TWO" && HOME=$h sh install.sh) > "$r/two.out" 2>&1; echo $? > "$r/two.code"
    snap > "$r/two"
fi
umount "$h"
)");
    // Every round on one mount point, so that the paths written match.
    const std::string mnt = dir.MakeDir("mnt");
    auto round = [&](const std::string& name, int kb, const char* onIt) {
        return "sh '" + upgrade + "' '" + mnt + "' " + std::to_string(kb) + " " + onIt + " '"
            + dir.MakeDir("result-" + name) + "' || exit 1\n";
    };
    const int program = SetupProgramKb();
    std::string script = round("large", 2 * program + 4096, "0");
    std::vector<int> sizes = { program + 256 };
    for (int kb = 32; kb <= 256; kb += 16)
        sizes.push_back(2 * program + kb);
    std::vector<std::string> rounds;
    for (const int kb : sizes) {
        for (const char* onIt : { "0", "1" }) {
            rounds.push_back(std::to_string(kb) + "k-tmp" + onIt);
            script += round(rounds.back(), kb, onIt);
        }
    }
    moreEnv = { "ONE=" + one, "TWO=" + two };
    ASSERT_EQ(RunCaptured({ "unshare", "-m", "/bin/sh", dir.Write("rounds.sh", script) },
                  dir.path(), Env(), output),
        0)
        << output;
    moreEnv.clear();
    const std::string upgraded = ReadAll(dir / "result-large/two");
    ASSERT_EQ(ReadAll(dir / "result-large/two.code"), "0\n")
        << ReadAll(dir / "result-large/two.out");
    int ended[2] = { 0, 0 }; // as the earlier install, upgraded
    for (const std::string& name : rounds) {
        SCOPED_TRACE(name);
        const std::string r = dir / ("result-" + name) + "/";
        if (!fs::exists(r + "one"))
            continue;
        const std::string out = ReadAll(r + "two.out");
        if (ReadAll(r + "two.code") == "0\n") {
            ++ended[1];
            EXPECT_NE(out.find("\nInstalled."), std::string::npos) << out;
            EXPECT_EQ(ReadAll(r + "two"), upgraded) << out;
        } else {
            ++ended[0];
            EXPECT_EQ(ReadAll(r + "two.code"), "1\n") << out;
            EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
            EXPECT_NE(out.find("The earlier install is kept as it was."), std::string::npos) << out;
            EXPECT_EQ(ReadAll(r + "two"), ReadAll(r + "one")) << out;
        }
    }
    // The sizes reach both ends.
    EXPECT_GT(ended[0], 0);
    EXPECT_GT(ended[1], 0);
}

// The install folder deleted by hand, or the entry written back by
// XScreenSaver's settings after the uninstall: the installer's uninstall
// removes the entry naming the folder, both desktop entries and the
// installs' records, gives the file back as it was, and says that the
// folder was gone.
TEST_F(SetupScriptsWholeTest, TheInstallersUninstallClearsASaverWhoseFolderIsGone)
{
    const std::string pkg = Unpack("A");
    struct Case {
        const char* what;
        std::function<void()> after; // after the install
        // What the uninstall leaves, when not the home as it was before the
        // install: the empty folders the installs made stay where their
        // record went with the installs' folder.
        std::optional<std::vector<std::string>> left = std::nullopt;
    };
    const Case cases[] = {
        { "the install folder deleted", [&] { fs::remove_all(installs + "/A"); } },
        { "the installs' folder deleted", [&] { fs::remove_all(installs); },
            std::vector<std::string> { "/.local", "/.local/share", "/.local/share/applications",
                "/.local/share/applications/screensavers", "/.xscreensaver" } },
        { "the entry written back after the uninstall",
            [&] {
                const std::optional<std::string> installed = Rc();
                ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
                WriteRc(*installed);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(kStart);
        const std::vector<std::string> left = c.left.value_or(Tree(home));
        ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        c.after();
        ASSERT_EQ(Run(UninstallingByInstaller(pkg)), 0) << output;
        EXPECT_NE(output.find(installs + "/A was already gone; removed its XScreenSaver entry"),
            std::string::npos)
            << output;
        EXPECT_EQ(output.find("Removed "), std::string::npos) << output;
        EXPECT_EQ(Rc(), kStart);
        EXPECT_EQ(Tree(home), left);
        // Nothing is left: a second run says so and changes nothing.
        EXPECT_EQ(Run(UninstallingByInstaller(pkg)), 1);
        EXPECT_NE(output.find("Nothing to remove"), std::string::npos) << output;
        EXPECT_EQ(Tree(home), left);
    }
}

// An uninstall whose entry is not in ~/.xscreensaver removes the rest and
// says that the entry was not there.
TEST_F(SetupScriptsWholeTest, AnUninstallWithoutItsEntryRemovesTheRestAndSaysSo)
{
    const std::string pkg = Unpack("A");
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        { "the entry removed by hand", [&] { WriteRc(kStart); }, { "/.xscreensaver" } },
        { "the file removed", [&] { fs::remove(home + "/.xscreensaver"); },
            { "/.xscreensaver.sundrift.bak" } },
        { "the file a folder",
            [&] {
                fs::remove(home + "/.xscreensaver");
                fs::create_directory(home + "/.xscreensaver");
            },
            { "/.xscreensaver", "/.xscreensaver.sundrift.bak" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(kStart);
        ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        c.change();
        ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
        EXPECT_NE(output.find("its XScreenSaver entry was not in"), std::string::npos) << output;
        EXPECT_EQ(Tree(home), c.left);
    }
}

// A lock that fails with an error of its own (flock(2) on a file system
// without locks): its message once, a non-zero exit, nothing changed, no
// lock file left; busy stays busy (see SetupScriptsToolsTest).
TEST_F(SetupScriptsWholeTest, ALocksOwnErrorIsShownOnceAndChangesNothing)
{
    const std::string pkg = Unpack("A");
    for (const bool uninstall : { false, true }) {
        SCOPED_TRACE(uninstall ? "uninstall" : "install");
        UseHome(uninstall ? "home-uninstall" : "home-install");
        WriteRc(kStart);
        if (uninstall) {
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        }
        const std::vector<std::string> before = Snapshot(home);
        Command command = uninstall ? Uninstalling("A") : Installing(pkg);
        command.argv.insert(command.argv.begin(), SD_NOLOCKS);
        EXPECT_EQ(Run(command), 1);
        EXPECT_EQ(Count(output, "No locks available"), 1u) << output;
        EXPECT_NE(output.find("left as it was"), std::string::npos) << output;
        EXPECT_EQ(Count(output, "\n"), uninstall ? 1u : 2u) << output;
        EXPECT_EQ(Snapshot(home), before);
        EXPECT_EQ(LockFiles(), std::vector<std::string> {});
    }
}

// An install, or an upgrade over an earlier install, killed (SIGKILL, with
// everything it started) at moments spread over its run, then installed
// again: the install folder holds what an install that was not killed
// leaves, nothing of the earlier version; uninstalled (also straight after
// the kill), the home ends as it was before the first install, with no
// temporary or lock file left.
TEST_F(SetupScriptsWholeTest, AKilledInstallIsMendedByTheNextInstallAndUninstall)
{
    const auto [one, two] = UnpackTwoVersions();
    // kill.sh <installer folder> <seconds>: starts the install in a process
    // group of its own and kills the group after the given time.
    const std::string kill = dir.Write("kill.sh", R"(cd "$1" || exit 1
setsid sh install.sh > /dev/null 2>&1 & p=$!
sleep "$2"
kill -KILL -- "-$p" 2> /dev/null
wait "$p"
exit 0
)");
    struct Case {
        const char* what;
        std::string earlier; // installed first, when not empty
        std::string pkg; // killed, then installed again
        bool installAgain = true; // before the uninstall
    };
    const Case cases[] = {
        { "a first install", "", one },
        { "an upgrade", one, two },
        { "an upgrade, then uninstalled", one, two, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // How long the install takes here, measured the same way, and what
        // it leaves.
        UseHome(std::string("home-measure-") + c.what);
        WriteRc(kStart);
        if (!c.earlier.empty()) {
            ASSERT_EQ(Run(Installing(c.earlier)), 0) << output;
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Run(Installing(c.pkg)), 0) << output;
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<std::string> installed = Tree(data);
        const int rounds = 12;
        for (int r = 0; r < rounds; ++r) {
            const double at = took * (r + 0.5) / rounds;
            SCOPED_TRACE("killed after " + std::to_string(at) + " s");
            UseHome("home-" + std::to_string(r) + "-" + c.what);
            WriteRc(kStart);
            fs::create_directories(data);
            const std::vector<std::string> before = Snapshot(home);
            if (!c.earlier.empty()) {
                ASSERT_EQ(Run(Installing(c.earlier)), 0) << output;
            }
            ASSERT_EQ(RunCaptured({ "/bin/sh", kill, c.pkg, std::to_string(at) }, dir.path(), Env(),
                          output),
                0)
                << output;
            if (c.installAgain) {
                ASSERT_EQ(Run(Installing(c.pkg)), 0) << output;
                EXPECT_EQ(Commands(),
                    (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }))
                    << *Rc();
                EXPECT_EQ(Tree(data), installed);
            }
            ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
            EXPECT_EQ(Snapshot(home), before);
        }
    }
}

// The setup program alone killed (SIGKILL) once it has written
// ~/.xscreensaver, its hand-over left running: the hand-over says that the
// run was stopped, never that nothing was changed; the next run gives back
// what the killed one left. A first install is then removed by the
// installer's uninstall; an upgrade is given back by the earlier installer
// run again, with its entry as it was (its label, not the new one).
TEST_F(SetupScriptsWholeTest, ASetupProgramKilledAfterItsWriteIsMendedByTheNextRun)
{
    const auto [one, two] = UnpackTwoVersions();
    const std::string killed = dir / "killed";
    struct Case {
        const char* what;
        std::string earlier; // installed first, when not empty
        std::string pkg;
    };
    const Case cases[] = {
        { "a first install", "", one },
        { "an upgrade", one, two },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The kill lands a moment after the rename: where the run ended
        // done first, it is tried again in a fresh home.
        for (int attempt = 0; attempt < 10; ++attempt) {
            UseHome(std::string("home-") + c.what + "-" + std::to_string(attempt));
            fs::remove(killed);
            WriteRc(kStart);
            if (!c.earlier.empty()) {
                ASSERT_EQ(Run(Installing(c.earlier)), 0) << output;
            }
            const std::vector<std::string> before = Snapshot(home);
            const int code = Run(Watched(Installing(c.pkg),
                { "KILL", "moved-to", RcFile(), "--only", "sundrift-setup", "--mark", killed }));
            ASSERT_TRUE(fs::exists(killed));
            if (code == 0) {
                EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
                EXPECT_EQ(Commands(),
                    (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }))
                    << *Rc();
                continue;
            }
            EXPECT_EQ(code, 1) << output;
            EXPECT_NE(output.find("Setup failed: stopped by a signal.\n"), std::string::npos)
                << output;
            EXPECT_EQ(output.find("nothing was changed"), std::string::npos) << output;
            EXPECT_EQ(output.find("\nInstalled."), std::string::npos) << output;
            if (c.earlier.empty()) {
                ASSERT_EQ(Run(UninstallingByInstaller(one)), 0) << output;
            } else if (fs::exists(installs + "/A/.setup/earlier")) {
                // The earlier installer names the version that stands and
                // gives the earlier install back.
                ASSERT_EQ(Run(Installing(one)), 0) << output;
                EXPECT_NE(output.find("Reinstalling Saver A 1.0"), std::string::npos) << output;
                EXPECT_NE(Rc()->find("\"Saver A\""), std::string::npos) << *Rc();
            } else {
                // Killed once the upgrade was done: it stands, and the
                // earlier installer refuses to go back without being told.
                EXPECT_EQ(Run(Installing(one)), 1) << output;
                EXPECT_NE(output.find("the installed Saver A 2 2.0 is newer"), std::string::npos)
                    << output;
                continue;
            }
            EXPECT_EQ(Snapshot(home), before);
            break;
        }
    }
}

// XScreenSaver's settings rewriting the file every 50 ms while an install
// and an uninstall run: each re-reads the file until it settles (the writer
// stops after a while) and keeps the writer's setting; where it never
// settles within the lock's wait, the run changes nothing and says so.
TEST_F(SetupScriptsWholeTest, AFileThatKeepsChangingIsReadAgainUntilTheDeadline)
{
    const std::string pkg = Unpack("A");
    // writer.sh <file> <writes>: rewrites the file in place every 50 ms,
    // counting its "timeout:" setting up. It reads and writes within one
    // process, as that program does: a tool started between the two would
    // stretch the moment between them past any wait on a loaded machine.
    const std::string writer = dir.Write("writer.sh", R"(n=0
while [ "$n" -lt "$2" ]; do
    n=$((n + 1))
    text=
    while IFS= read -r line; do
        case $line in timeout:*) line="timeout: $n" ;; esac
        text="$text$line
"
    done < "$1"
    printf %s "$text" > "$1"
    sleep 0.05
done
)");
    struct Case {
        const char* what;
        int writes;
        const char* wait; // SUNDRIFT_LOCK_WAIT
        bool mustEnd; // within the wait
    };
    const Case cases[] = {
        { "the file settles within the wait", 30, "30", true },
        { "the file changes all through the wait", 80, "2", false },
    };
    const std::string start = "timeout: 0\n" + kStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(start);
        const std::string rc = home + "/.xscreensaver";
        for (const bool uninstall : { false, true }) {
            SCOPED_TRACE(uninstall ? "uninstall" : "install");
            const std::vector<std::string> before = Snapshot(data);
            const Command command = uninstall ? Uninstalling("A") : Installing(pkg);
            moreEnv = { std::string("SUNDRIFT_LOCK_WAIT=") + c.wait };
            // The run itself, beside the writer.
            std::string script = "sh '" + writer + "' '" + rc + "' " + std::to_string(c.writes)
                + " & w=$!\n(cd '" + command.folder + "' && exec";
            for (const std::string& arg : command.argv)
                script += " '" + arg + "'";
            script += ")\ns=$?\nwait $w\nexit $s\n";
            const int code = RunCaptured({ "/bin/sh", "-c", script }, home, Env(), output);
            moreEnv.clear();
            const ResourceFile file = ReadAsXScreenSaver(Rc().value_or(""));
            const bool listed = !file.entries.empty()
                && file.entries.back().command == CommandOf(installs + "/A");
            if (code == 0) {
                EXPECT_NE(output.find(uninstall ? "Removed " : "\nInstalled."), std::string::npos)
                    << output;
                EXPECT_EQ(listed, !uninstall) << *Rc();
            } else {
                EXPECT_FALSE(c.mustEnd) << output;
                EXPECT_NE(output.find("changed again each time it was read"), std::string::npos)
                    << output;
                EXPECT_EQ(Snapshot(data), before);
                EXPECT_EQ(listed, uninstall) << *Rc();
                if (!uninstall)
                    break;
            }
            // The writer's setting stays.
            EXPECT_NE(Rc()->find("timeout: " + std::to_string(c.writes) + "\n"), std::string::npos)
                << *Rc();
            EXPECT_EQ(LockFiles(), std::vector<std::string> {});
        }
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to the process group (as a
// terminal's ^C is) of an install, an upgrade or an uninstall, at moments
// spread over its run and at moments of its own: as it takes its first lock,
// right after it made the installs' records folder, right after
// ~/.xscreensaver is renamed into place; there also a second time after a
// gap, as a person pressing ^C twice. The run ends done, saying so with
// status 0, or with the home as it was before it, saying so with status 1;
// either way it leaves no lock, temporary or scratch file, and says nothing
// but its own words (no tool's error, no shell's "Terminated"). The rounds
// of one signal run side by side, each in a home of its own; the moments
// are spread over the time the same rounds take without a signal.
TEST_F(SetupScriptsWholeTest, ASignalEndsTheRunDoneOrAsBefore)
{
    const auto [one, two] = UnpackTwoVersions();
    // signal.sh <home> <folder> <seconds|none> <signal> <out> <program> [argument...]:
    // runs the program in a process group of its own, with its temporary
    // folder <out>.tmp, and signals the group after the given time (none:
    // only the program, when it is sd_watchsignal, may).
    const std::string signal = dir.Write("signal.sh", R"(h=$1 d=$2 t=$3 s=$4 out=$5
shift 5
cd "$d" || exit 1
mkdir -p "$out.tmp" || exit 1
# A background run ignores SIGINT and SIGQUIT unless told otherwise.
HOME=$h TMPDIR=$out.tmp env --default-signal=INT,QUIT setsid "$@" > "$out" 2>&1 & p=$!
if [ "${t#none}" = "$t" ]; then
    sleep "$t"
    kill -s "$s" -- "-$p" 2> /dev/null
fi
wait "$p"
echo $? > "$out.code"
)");
    // The moments a run is signalled at besides the spread ones, for the
    // home it runs in: what the trace calls it, the moment, the gap before
    // a second signal (none when empty).
    struct Moment {
        std::string what;
        std::function<std::vector<std::string>(const std::string& sig)> watch;
        std::string again = {};
    };
    std::vector<Moment> moments = {
        { "as its first lock is made",
            [&](const std::string& sig) {
                return std::vector<std::string> { sig, "create", FolderLocks() };
            } },
        { "right after the records folder is made",
            [&](const std::string& sig) {
                return std::vector<std::string> { sig, "create", Records() };
            } },
        { "right after the rename",
            [&](const std::string& sig) {
                return std::vector<std::string> { sig, "moved-to", RcFile() };
            } },
    };
    for (const char* gap : { "0", "0.01", "0.1", "0.4" }) {
        for (size_t m = 0; m < 3; ++m) {
            Moment twice = moments[m];
            twice.what += ", and again " + std::string(gap) + " s later";
            twice.again = gap;
            moments.push_back(twice);
        }
    }

    struct Case {
        const char* what;
        std::string earlier; // installed first, when not empty
        std::string pkg; // installed, then run signalled (uninstalled when uninstall)
        bool uninstall = false;
        const char* done; // the message of a run that ended done
    };
    const Case cases[] = {
        { "a first install", "", one, false, "\nInstalled." },
        { "an upgrade", one, two, false, "\nInstalled." },
        { "an uninstall", "", one, true, "Removed " },
    };
    const int spread = 8;
    int round = 0;
    for (const Case& c : cases) {
        // The home a run left whole: after the run without a signal. Its
        // path, like the rounds' homes, needs no quoting in the entry.
        UseHome("home-ref-" + ReplaceAll(c.what, " ", "-"));
        WriteRc(kStart);
        fs::create_directories(data);
        const std::string refHome = home;
        const std::vector<std::string> start = Snapshot(home);
        if (!c.earlier.empty()) {
            ASSERT_EQ(Run(Installing(c.earlier)), 0) << output;
        }
        ASSERT_EQ(Run(Installing(c.pkg)), 0) << output;
        if (c.uninstall) {
            ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
        }
        const std::vector<std::string> whole = c.uninstall ? start : Snapshot(home);
        const std::pair<const char*, int> signals[]
            = { { "INT", SIGINT }, { "TERM", SIGTERM }, { "HUP", SIGHUP }, { "QUIT", SIGQUIT } };
        for (const auto& named : signals) {
            // Named apart: the lambdas below capture them.
            const char* sig = named.first;
            const int number = named.second;
            SCOPED_TRACE(std::string(c.what) + ", SIG" + sig);
            struct Round {
                std::string home, out, at, what;
                std::vector<std::string> watch; // sd_watchsignal's moment, or none
                std::vector<std::string> before;
            };
            // Rounds in homes as the signalled run finds them, installed
            // side by side.
            auto rounds = [&](const std::vector<std::string>& times,
                              const std::vector<Moment>& watched) {
                std::vector<Round> made;
                const std::string first = c.uninstall ? c.pkg : c.earlier;
                std::string script;
                for (size_t i = 0; i < times.size() + watched.size(); ++i) {
                    UseHome("home-" + std::to_string(++round));
                    WriteRc(kStart);
                    fs::create_directories(data);
                    Round r { home, dir / ("out-" + std::to_string(round)), "none", "no signal", {},
                        {} };
                    if (i < times.size()) {
                        r.at = times[i];
                        if (r.at != "none")
                            r.what = "signalled after " + r.at + " s";
                    } else {
                        const Moment& m = watched[i - times.size()];
                        r.what = m.what;
                        r.watch = m.watch(sig);
                        if (!m.again.empty())
                            r.watch.insert(r.watch.end(), { "--again", m.again });
                    }
                    made.push_back(r);
                    script += "(cd '" + first + "' && HOME='" + home
                        + "' sh install.sh > /dev/null 2>&1) & pids=\"$pids $!\"\n";
                }
                if (!first.empty()) {
                    script += "for p in $pids; do wait $p || exit 1; done\n";
                    EXPECT_EQ(RunCaptured({ "/bin/sh", dir.Write("installs.sh", script) },
                                  dir.path(), Env(), output),
                        0)
                        << output;
                }
                for (Round& r : made)
                    r.before = Snapshot(r.home);
                return made;
            };
            // Runs them side by side; returns the seconds they took.
            auto runAll = [&](const std::vector<Round>& all) {
                std::string script;
                for (const Round& r : all) {
                    Command command = c.uninstall
                        ? Command { { "/bin/sh",
                                        r.home
                                            + "/.local/share/sundrift-screensavers/A/.setup/"
                                              "uninstall.sh" },
                              r.home }
                        : Installing(c.pkg);
                    if (!r.watch.empty())
                        command = Watched(command, r.watch);
                    script += "sh '" + signal + "' '" + r.home + "' '" + command.folder + "' "
                        + r.at + " " + sig + " '" + r.out + "'";
                    for (const std::string& arg : command.argv)
                        script += " '" + arg + "'";
                    script += " &\n";
                }
                script += "wait\n";
                const auto began = std::chrono::steady_clock::now();
                EXPECT_EQ(RunCaptured({ "/bin/sh", dir.Write("rounds.sh", script) }, dir.path(),
                              Env(), output),
                    0)
                    << output;
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
                    .count();
            };
            const std::vector<Round> unsignalled
                = rounds(std::vector<std::string>(spread, "none"), {});
            const double took = runAll(unsignalled);
            std::vector<std::string> times;
            for (int r = 0; r < spread; ++r)
                times.push_back(std::to_string(took * (r + 0.5) / spread));
            const std::vector<Round> signalled = rounds(times, moments);
            runAll(signalled);
            int ended[2] = { 0, 0 }; // as before, done
            for (const std::vector<Round>* all : { &unsignalled, &signalled }) {
                for (const Round& r : *all) {
                    SCOPED_TRACE(r.what);
                    const std::string out = ReadAll(r.out);
                    const std::string code = ReadAll(r.out + ".code");
                    std::vector<std::string> now = Snapshot(r.home);
                    if (code == "0\n") {
                        ++ended[1];
                        EXPECT_NE(out.find(c.done), std::string::npos) << out;
                        for (std::string& line : now)
                            line = ReplaceAll(line, r.home, refHome);
                        EXPECT_EQ(now, whole) << out;
                    } else {
                        ++ended[0];
                        // A signal before the hand-over's first line ends the
                        // shell as it starts: nothing of ours could answer.
                        if (out.empty() && code == std::to_string(128 + number) + "\n") {
                            EXPECT_EQ(r.at.rfind("none", 0), std::string::npos) << r.what;
                        } else {
                            EXPECT_EQ(code, "1\n") << out;
                            EXPECT_NE(out.find("stopped by a signal"), std::string::npos) << out;
                        }
                        EXPECT_EQ(now, r.before) << out;
                    }
                    EXPECT_EQ(ForeignLines(out), std::vector<std::string> {}) << out;
                    EXPECT_EQ(Tree(r.out + ".tmp"), std::vector<std::string> {}) << out;
                }
            }
            EXPECT_GT(ended[0], 0);
        }
    }
}

// An install and its uninstall in a home that held only ~/.xscreensaver
// leave it exactly as it was, the folders the install made included; also
// when the install folder was moved away and a link left in its place: the
// printed uninstall command (run through the link) and the installer's
// uninstall remove the entry, the desktop entries, the records and the
// link, and the moved folder once it is empty.
TEST_F(SetupScriptsWholeTest, AnInstallAndItsUninstallLeaveABareHomeAsItWas)
{
    const std::string pkg = Unpack("A");
    for (const bool movedAway : { false, true }) {
        for (const bool byInstaller : { false, true }) {
            const std::string name = std::string(movedAway ? "moved" : "in-place") + "-"
                + (byInstaller ? "installer" : "printed");
            SCOPED_TRACE(name);
            UseHome("home-" + name);
            WriteRc(kStart);
            const std::vector<std::string> before = Snapshot(home);
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
            const std::string moved = dir / name;
            if (movedAway) {
                fs::rename(installs + "/A", moved);
                fs::create_directory_symlink(moved, installs + "/A");
            }
            ASSERT_EQ(Run(byInstaller ? UninstallingByInstaller(pkg) : Uninstalling("A")), 0)
                << output;
            EXPECT_NE(output.find("Removed " + RealFolder()), std::string::npos) << output;
            EXPECT_EQ(Rc(), kStart);
            EXPECT_EQ(Snapshot(home), before);
            EXPECT_FALSE(fs::exists(moved));
        }
    }
}

// An install killed (SIGKILL, with everything it started) as it makes its
// install folder's records folder, its folders already noted under the
// installs' lock: the installer's uninstall, or the next install and its
// uninstall, leave the home as it was, with no records folder or lock file,
// and say what went.
TEST_F(SetupScriptsWholeTest, AnInstallKilledAsItClaimsIsClearedByTheNextRun)
{
    const std::string pkg = Unpack("A");
    for (const bool installFirst : { false, true }) {
        SCOPED_TRACE(installFirst ? "installed again, then uninstalled" : "uninstalled");
        UseHome(installFirst ? "home-install" : "home-uninstall");
        WriteRc(kStart);
        fs::create_directories(data);
        const std::vector<std::string> before = Snapshot(home);
        EXPECT_EQ(Run(Watched(Installing(pkg), { "KILL", "create", installs + "/A/.setup" })),
            128 + SIGKILL)
            << output;
        ASSERT_TRUE(fs::exists(installs + "/.setup/made-folders")) << output;
        if (installFirst) {
            ASSERT_EQ(Run(Installing(pkg)), 0) << output;
            ASSERT_EQ(Run(UninstallingByInstaller(pkg)), 0) << output;
            EXPECT_NE(output.find("Removed " + RealFolder()), std::string::npos) << output;
        } else {
            ASSERT_EQ(Run(UninstallingByInstaller(pkg)), 0) << output;
            // What went: the claim's records alone, or, where the kill came
            // as the claim put the uninstaller in place, those too.
            EXPECT_TRUE(output.find("Removed what an unfinished install left in")
                    != std::string::npos
                || output.find("Removed " + RealFolder()) != std::string::npos)
                << output;
        }
        EXPECT_EQ(Snapshot(home), before);
        EXPECT_EQ(LockFiles(), std::vector<std::string> {});
    }
}

// Root installs only into a home it owns: with a home of another user (as
// sudo -E leaves it) it refuses before any change, saying to run it as
// that user; for its own home it installs and says that XScreenSaver runs
// no screensaver for root.
TEST_F(SetupScriptsWholeTest, RootInstallsOnlyIntoItsOwnHome)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the test runs the installer as root";
    const std::string pkg = Unpack("A");
    WriteRc(kStart);
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    EXPECT_NE(output.find("runs no screensaver for root"), std::string::npos) << output;
    EXPECT_EQ(output.find("choose it in xscreensaver-settings"), std::string::npos) << output;

    UseHome("home-of-nobody");
    WriteRc(kStart);
    for (const auto& e : fs::recursive_directory_iterator(home))
        lchown(e.path().c_str(), 65534, 65534);
    lchown(home.c_str(), 65534, 65534);
    const std::vector<std::string> before = Snapshot(home);
    EXPECT_EQ(Run(Installing(pkg)), 1);
    EXPECT_NE(output.find("run the installer as that user, without sudo"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Installed."), std::string::npos) << output;
    EXPECT_EQ(Snapshot(home), before);
}

// What the installer says is what happened: a refused upgrade names the
// version that stays; the label quoted is the one the entry holds; a wait
// for another run's lock is told once, as it begins.
// The messages of installs, upgrades and refusals. Whatever refuses comes
// before the author's welcome and the line that says what the run does;
// a refused run changes nothing.
TEST_F(SetupScriptsWholeTest, TheMessagesSayWhatHappened)
{
    // Named copies, not a structured binding: the cases' lambdas capture them.
    const auto versions = UnpackTwoVersions();
    const std::string one = versions.first;
    const std::string two = versions.second;
    dir.Write("pkg-A2/setup-info/intro", "Welcome to A 2");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string pkg;
        int code;
        std::string said;
        size_t times = 1;
        const char* option = nullptr;
    };
    // Version 1 installed, version 2 to install. (The runs' output comes
    // without its blank lines.)
    const auto over = [&](const std::string& v1, const std::string& v2) {
        return [this, one, two, v1, v2] {
            dir.Write("pkg-A/setup-info/name", "Saver A");
            dir.Write("pkg-A/setup-info/version", v1);
            ASSERT_EQ(Run(Installing(one)), 0) << output;
            dir.Write("pkg-A2/setup-info/version", v2);
        };
    };
    const std::string refused = "Setup failed: the installed Saver A ";
    const std::string holder = dir / "holder";
    const Case cases[] = {
        { "a refused upgrade",
            [&] {
                ASSERT_EQ(Run(Installing(one)), 0) << output;
                fs::remove(home + "/.xscreensaver");
                fs::create_directory(home + "/.xscreensaver");
            },
            two, 1, "nothing was changed: the installed Saver A 1.0 stays as it was." },
        { "a label with quotes and a backslash",
            [&] { dir.Write("pkg-A/setup-info/name", "Beach \"Plage\" \\ \xc3\xa9t\xc3\xa9"); },
            one, 0, "XScreenSaver lists it as \"Beach 'Plage' \\\\ \xc3\xa9t\xc3\xa9\"" },
        { "a wait for another run's lock",
            [&] {
                // Holds the lock of the install folder for 3 s, once it has it.
                const std::string script
                    = "mkdir -p \"$0\" && sum=$(printf A | cksum) || exit 1\n"
                      "flock \"$0/sundrift-screensavers.${sum%% *}.sundrift.lock\" "
                      "sh -c ': > \"$1\"; sleep 3' sh \"$1\" > /dev/null 2>&1 &\n"
                      "while [ ! -e \"$1\" ]; do sleep 0.05; done\n";
                ASSERT_EQ(
                    RunCaptured({ "/bin/sh", "-c", script, data, holder }, home, Env(), output), 0);
            },
            one, 0, "waiting for another install or uninstall of a screensaver\xe2\x80\xa6\n" },
        { "a first install", [&] { dir.Write("pkg-A2/setup-info/version", "2.0"); }, two, 0,
            "Welcome to A 2\nInstalling Saver A 2 2.0 into " },
        { "the same version again", over("1.0", "1.0"), two, 0,
            "Welcome to A 2\nReinstalling Saver A 2 1.0 in " },
        { "numbers compare as numbers", over("1.9", "1.10"), two, 0,
            "Upgrading Saver A 2 1.9 to 1.10 in " },
        { "numbers longer than a double", over("1.99999999999999999999", "1.100000000000000000000"),
            two, 0, "Upgrading Saver A 2 1.99999999999999999999 to 1.100000000000000000000 in " },
        { "leading zeros", over("1.1", "1.01"), two, 0, "Reinstalling Saver A 2 1.01 in " },
        { "a release after its pre-release", over("2.0rc1", "2.0"), two, 0,
            "Upgrading Saver A 2 2.0rc1 to 2.0 in " },
        { "a point release after its release", over("2.0", "2.0.1"), two, 0,
            "Upgrading Saver A 2 2.0 to 2.0.1 in " },
        { "an older version", over("1.10", "1.9"), two, 1,
            refused
                + "1.10 is newer than this setup's 1.9; nothing was changed. To put 1.9 in its "
                  "place, run the setup as: sh <file>.run -- --downgrade\n" },
        { "a pre-release of the installed version", over("2.0", "2.0-beta"), two, 1,
            refused + "2.0 is newer than this setup's 2.0-beta; nothing was changed." },
        { "an older version, asked for", over("1.10", "1.9"), two, 0,
            "Welcome to A 2\nDowngrading Saver A 2 1.10 to 1.9 in ", 1, "--downgrade" },
        { "an earlier install without a version record",
            [&] {
                over("1.0", "2.0")();
                fs::remove(installs + "/A/.setup/version");
            },
            two, 0, "Upgrading Saver A 2 to 2.0 in " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(kStart);
        c.make();
        const std::vector<std::string> before = Snapshot(home);
        Command install = Installing(c.pkg);
        if (c.option)
            install.argv.push_back(c.option);
        EXPECT_EQ(Run(install), c.code) << output;
        EXPECT_EQ(Count(output, c.said), c.times) << output;
        if (c.code != 0) {
            EXPECT_EQ(output.find("Welcome"), std::string::npos) << output;
            EXPECT_EQ(Snapshot(home), before);
        }
    }
}

// A screensaver installed by an earlier setup, whose program every setup
// named Sundrift (so that all of them shared one settings file, caption
// and help page), moves to its own program name when it is upgraded: its
// XScreenSaver entry where it stands (still disabled, written in its quoted
// spelling), its desktop entries, its files; the new program takes over
// the earlier settings once (a record tells it), and the uninstall removes
// the record and the updater's redirect files that name this install.
TEST_F(SetupScriptsWholeTest, AnUpgradeFromAnEarlierSetupMovesToItsOwnProgramName)
{
    const std::string earlier = Unpack("A");
    fs::rename(earlier + "/app/ssA", earlier + "/app/Sundrift");
    dir.Write("pkg-A/app/Sundrift.html", "help\n");
    dir.Write("pkg-A/setup-info/program", "Sundrift");
    dir.Write("pkg-A/setup-info/manifest", "Sundrift\nSundrift.html\nQavMedia/Credits.txt\n");
    const std::string pkg = dir / "pkg-A2";
    fs::copy(Unpack("B"), pkg, fs::copy_options::recursive);
    fs::rename(pkg + "/app/ssB", pkg + "/app/ssA");
    dir.Write("pkg-A2/app/A.html", "help\n");
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>> {
             { "name", "Saver A" }, { "version", "2.0" }, { "dirname", "A" },
             { "desktop-id", "sundrift-A" }, { "desktop-fields", "Name=Saver A\n" },
             { "program", "ssA" }, { "manifest", "ssA\nA.html\nQavMedia/Credits.txt\n" } })
        dir.Write("pkg-A2/setup-info/" + file, text);

    for (const bool fresh : { false, true }) {
        SCOPED_TRACE(
            fresh ? "a fresh install of the new setup" : "over an earlier setup's install");
        UseHome(fresh ? "fresh" : "earlier");
        WriteRc(kStart);
        const std::string folder = installs + "/A";
        if (!fresh) {
            // What an earlier setup left: no program record, the entry quoted
            // and (by the user) disabled, an updater redirect file.
            ASSERT_EQ(Run(Installing(earlier)), 0) << output;
            fs::remove(folder + "/.setup/program");
            WriteRc(ReplaceAll(*Rc(), "\"Saver A\"  " + folder + "/Sundrift\\n",
                "- \"Saver A\"  '" + folder + "/Sundrift'\\n"));
            ASSERT_EQ(Commands().back(), "'" + folder + "/Sundrift'") << *Rc();
        }
        const std::string redirects = data + "/Quarrymint/QmUpdater/RedirectFiles/";
        dir.Write(redirects.substr(dir.path().size() + 1) + "Sundrift.qmupdateredirect", folder);
        dir.Write(redirects.substr(dir.path().size() + 1) + "A.qmupdateredirect", folder);
        dir.Write(redirects.substr(dir.path().size() + 1) + "B.qmupdateredirect", installs + "/B");
        const size_t entries = Commands().size();

        ASSERT_EQ(Run(Installing(pkg)), 0) << output;
        EXPECT_NE(output.find(fresh ? "Installing Saver A 2.0 into " + folder + "\n"
                                    : "Upgrading Saver A 1.0 to 2.0 in " + folder + "\n"),
            std::string::npos)
            << output;
        EXPECT_FALSE(fs::exists(folder + "/Sundrift"));
        EXPECT_FALSE(fs::exists(folder + "/Sundrift.html"));
        EXPECT_TRUE(fs::exists(folder + "/ssA"));
        EXPECT_TRUE(fs::exists(folder + "/A.html"));
        EXPECT_EQ(ReadAll(folder + "/.setup/program"), "ssA");
        // Only an upgrade from another program name hands its settings on.
        EXPECT_EQ(fs::exists(folder + "/.setup/settings-from"), !fresh);
        if (!fresh) {
            EXPECT_EQ(ReadAll(folder + "/.setup/settings-from"), "Sundrift\n");
        }
        const std::vector<std::string> commands = Commands();
        ASSERT_EQ(commands.size(), fresh ? entries + 1 : entries) << *Rc();
        EXPECT_EQ(commands.back(), folder + "/ssA") << *Rc();
        EXPECT_EQ(Rc()->find("Sundrift"), std::string::npos) << *Rc();
        if (!fresh) {
            EXPECT_NE(Rc()->find("- \"Saver A\"  " + folder + "/ssA\\n"), std::string::npos)
                << *Rc();
        }
        // The menu entry names the program by its path, the screensaver
        // entry by its file name.
        for (const auto& [entry, exec] : { std::pair { "/applications/", folder + "/ssA /window" },
                 { "/applications/screensavers/", std::string("ssA") } }) {
            const std::string text = ReadAll(data + entry + "sundrift-A.desktop");
            EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("Sundrift"), std::string::npos) << text;
        }

        ASSERT_EQ(Run(Uninstalling("A")), 0) << output;
        EXPECT_FALSE(fs::exists(folder)) << output;
        EXPECT_EQ(Rc(), kStart);
        // Another install's redirect file stays.
        EXPECT_EQ(Tree(data + "/Quarrymint"),
            (std::vector<std::string> { "/QmUpdater", "/QmUpdater/RedirectFiles",
                "/QmUpdater/RedirectFiles/B.qmupdateredirect" }));
    }
}

// Output closed early (`sh <file>.run | head -n 3`, or a reader that ends at
// once): the run does its work and ends with status 0 as it would have, and
// never says that it failed.
TEST_F(SetupScriptsWholeTest, OutputClosedEarlyChangesNothingOfTheRun)
{
    const std::string pkg = Unpack("A");
    // closed.sh <reader> <status file> <program> [argument...]: the program's
    // standard output and error into the reader, its status into the file.
    const std::string closed = dir.Write("closed.sh", R"(reader=$1 code=$2
shift 2
{ "$@"; echo $? > "$code"; } 2>&1 | sh -c "$reader"
)");
    for (const char* reader : { "head -n 3", "head -n 1", ":" }) {
        SCOPED_TRACE(std::string("read by ") + reader);
        UseHome(std::string("home-") + reader);
        WriteRc(kStart);
        const std::vector<std::string> before = Snapshot(home);
        for (const bool uninstall : { false, true }) {
            SCOPED_TRACE(uninstall ? "uninstall" : "install");
            const Command c = uninstall ? Uninstalling("A") : Installing(pkg);
            const std::string code = dir / "code";
            std::vector<std::string> argv = { "/bin/sh", closed, reader, code };
            argv.insert(argv.end(), c.argv.begin(), c.argv.end());
            ASSERT_EQ(RunCaptured(argv, c.folder, Env(), output), 0) << output;
            EXPECT_EQ(ReadAll(code), "0\n") << output;
            EXPECT_EQ(output.find("failed"), std::string::npos) << output;
            if (!uninstall) {
                EXPECT_EQ(Commands(),
                    (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));
                EXPECT_TRUE(fs::exists(installs + "/A/ssA"));
            }
        }
        EXPECT_EQ(Snapshot(home), before);
    }
}

// A signal to the group before anything of ours could answer it: as the
// shell opens the hand-over script, as the setup program is started. The
// home is as it was; where the hand-over's trap was set, it says that the
// run was stopped (status 1), else the shell ends by the signal, silent.
TEST_F(SetupScriptsWholeTest, ASignalAsTheRunStartsLeavesTheHomeAsItWas)
{
    const std::string pkg = Unpack("A");
    struct Case {
        const char* what;
        bool uninstall;
        std::function<std::string()> opened; // the file whose opening is the moment
        bool handedOver; // the hand-over's trap is surely set
    };
    const Case cases[] = {
        { "install.sh opened", false, [&] { return pkg + "/install.sh"; }, false },
        { "the setup program started by install.sh", false, [&] { return pkg + "/sundrift-setup"; },
            true },
        { "uninstall.sh opened", true, [&] { return installs + "/A/.setup/uninstall.sh"; }, false },
        { "the setup program started by uninstall.sh", true,
            [&] { return installs + "/A/.setup/sundrift-setup"; }, true },
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const char* sig : { "TERM", "INT", "HUP" }) {
            SCOPED_TRACE(std::string(c.what) + ", SIG" + sig);
            UseHome("home-" + std::to_string(++round));
            WriteRc(kStart);
            if (c.uninstall) {
                ASSERT_EQ(Run(Installing(pkg)), 0) << output;
            }
            const std::vector<std::string> before = Snapshot(home);
            const std::string signalled = dir / ("signalled-" + std::to_string(round));
            const int code = Run(Watched(c.uninstall ? Uninstalling("A") : Installing(pkg),
                { sig, "open", c.opened(), "--mark", signalled }));
            ASSERT_TRUE(fs::exists(signalled));
            EXPECT_EQ(Snapshot(home), before) << output;
            EXPECT_EQ(ForeignLines(output), std::vector<std::string> {}) << output;
            const std::string said = c.uninstall
                ? "Uninstall failed: stopped by a signal; nothing was removed.\n"
                : "Setup failed: stopped by a signal; nothing was changed.\n";
            if (code == 1 || c.handedOver) {
                EXPECT_EQ(code, 1) << output;
                EXPECT_NE(output.find(said), std::string::npos) << output;
            } else {
                EXPECT_EQ(code,
                    128
                        + (std::string(sig) == "TERM"       ? SIGTERM
                                : std::string(sig) == "INT" ? SIGINT
                                                            : SIGHUP))
                    << output;
                EXPECT_EQ(output, "");
            }
        }
    }
}

