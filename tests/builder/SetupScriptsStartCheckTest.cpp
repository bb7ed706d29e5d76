// The install's check that the packed program can start on this machine:
// programs the loader really refuses (a library missing, a version node
// missing, a symbol missing) make the install and its --check change
// nothing and say what is lacking, quoting the loader with the files named
// where they would be installed. The loader is asked as the program will
// be started: with the session's LD_LIBRARY_PATH.

#include "tests/builder/SaverRegistrationFixture.h"

#include <sys/stat.h>

#include <regex>

using namespace sd::test;

namespace {

const std::string kBuilt = SD_STARTCHECK_DIR;

class StartCheckTest : public SaverRegistrationTest {
protected:
    // An unpacked installer of saver A whose program is the test program,
    // with libsdtestver.so.1 of the given build in lib/ and the plugin, and
    // the two plain libraries where asked.
    std::string UnpackNeeding(
        const std::string& version, const std::string& variant, bool miss, bool plug)
    {
        const std::string pkg = Unpack("A");
        dir.Write("pkg-A/setup-info/version", version);
        const std::string app = pkg + "/app";
        fs::copy_file(kBuilt + "/needs", app + "/ssA", fs::copy_options::overwrite_existing);
        fs::create_directories(app + "/lib");
        fs::create_directories(app + "/plugins/platforms");
        fs::copy_file(
            kBuilt + "/" + variant + "/libsdtestver.so.1", app + "/lib/libsdtestver.so.1");
        fs::copy_file(kBuilt + "/platform/libsdtestplatform.so",
            app + "/plugins/platforms/libsdtestplatform.so");
        for (const auto& [lib, wanted] :
            { std::pair { "miss", miss }, std::pair { "plug", plug } }) {
            const std::string name = std::string("libsdtest") + lib + ".so.1";
            if (wanted)
                fs::copy_file(kBuilt + "/libs/" + name, app + "/lib/" + name);
        }
        // The lists, as the compiler writes them.
        dir.Write("pkg-A/setup-info/manifest",
            "ssA\nQavMedia/Credits.txt\nlib/libsdtestver.so.1\n"
            "plugins/platforms/libsdtestplatform.so\n"
                + std::string(miss ? "lib/libsdtestmiss.so.1\n" : "")
                + (plug ? "lib/libsdtestplug.so.1\n" : ""));
        dir.Write("pkg-A/setup-info/folders", "plugins/platforms\nQavMedia\nplugins\nlib\n");
        return pkg;
    }

    // Where saver A is installed in the current home: the check names the
    // unpacked files by their paths there.
    std::string Target() const { return fs::weakly_canonical(installs).string() + "/A"; }

    // The loader's line for a version that libsdtestver.so.1 lacks, the
    // files named in install folder target.
    static std::string VersionLine(const std::string& target, const std::string& version)
    {
        return target + "/ssA: " + target + "/lib/libsdtestver.so.1: version `" + version
            + "' not found (required by " + target + "/ssA)";
    }

    // The C library version the loader names first for the program in pkg
    // (its order comes from the linker: GLIBC_99.9 first, for GNU ld):
    // the check quotes that line.
    std::string FirstGlibc(const std::string& pkg)
    {
        std::string listing;
        RunCaptured({ "/lib64/ld-linux-x86-64.so.2", pkg + "/app/ssA" }, pkg,
            Env({ "LD_TRACE_LOADED_OBJECTS=1" }), listing);
        std::smatch found;
        static const std::regex kVersion("version `(GLIBC_[0-9.]+)'");
        return std::regex_search(listing, found, kVersion) ? found[1].str() : "(none)";
    }

    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

const std::string kMiss = "  this machine lacks libsdtestmiss.so.1 (the loader says: "
                          "libsdtestmiss.so.1 => not found)\n";
const std::string kPlug = "  this machine lacks libsdtestplug.so.1 (the loader says: "
                          "libsdtestplug.so.1 => not found)\n";

} // namespace

// Each way the loader refuses the program or its plugin, through the real
// install.sh and its --check: nothing in the home changes, the message names
// each thing lacking once and quotes the loader's line, the exit status is
// not 0. Where every library is there, both go ahead.
TEST_F(StartCheckTest, AProgramTheLoaderRefusesIsNotInstalledAndTheMessageSaysWhy)
{
    struct Case {
        const char* what;
        const char* variant; // of libsdtestver.so.1
        bool miss, plug; // libsdtestmiss.so.1, libsdtestplug.so.1 staged
        std::string says; // the reasons, one line each
    };
    const std::string pkg = dir / "pkg-A";
    // {A}: the install folder, which differs from home to home. The loader
    // names the versions lacking in an order of its own (not theirs, nor
    // their text's); they are named in version order, quoting its first
    // line ({GLIBC} for the C library's).
    const auto older
        = [&](const std::string& what, const std::string& versions, const std::string& quoted) {
              return "  " + what + " is older than the one it was built with (it needs " + versions
                  + "; the loader says: " + VersionLine("{A}", quoted) + ")\n";
          };
    const std::string glibc = "GLIBC_99.0, GLIBC_99.9, GLIBC_99.10";
    const std::string ver = "the libsdtestver.so.1 it finds here",
                      libc = "this machine's C library",
                      cxx = "this machine's C++ library (libstdc++)";
    const Case cases[] = {
        { "all fine", "full", true, true, "" },
        { "a library missing", "full", false, true, kMiss },
        { "a library the plugin alone needs missing", "full", true, false, kPlug },
        { "the C library too old", "no-glibc", true, true, older(libc, glibc, "{GLIBC}") },
        { "the C++ library too old", "no-glibcxx", true, true,
            older(cxx, "GLIBCXX_99.0", "GLIBCXX_99.0") },
        { "another library too old", "no-sdtest", true, true,
            older(ver, "SDTEST_9.9", "SDTEST_9.9") },
        // libsdtestmiss.so.1 is lacking for the program and the plugin; by
        // kind, in whatever order the loader finds them.
        { "several at once", "old", false, false,
            older(libc, glibc, "{GLIBC}") + older(cxx, "GLIBCXX_99.0", "GLIBCXX_99.0")
                + older(ver, "SDTEST_9.9", "SDTEST_9.9") + kMiss + kPlug },
    };
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(start);
        fs::remove_all(dir / "pkg-A");
        ASSERT_EQ(UnpackNeeding("1.0", c.variant, c.miss, c.plug), pkg);
        const std::vector<std::string> before = Snapshot(home);
        const std::string says
            = ReplaceAll(ReplaceAll(c.says, "{A}", Target()), "{GLIBC}", FirstGlibc(pkg));

        const int check
            = RunCaptured({ "/bin/sh", pkg + "/install.sh", "--check" }, pkg, Env(), output);
        EXPECT_EQ(Snapshot(home), before);
        if (c.says.empty()) {
            EXPECT_EQ(check, 0) << output;
            EXPECT_EQ(output, "Saver A 1.0 can run on this machine.\n");
            EXPECT_EQ(Run(Installing(pkg)), 0) << output;
            EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
            continue;
        }
        EXPECT_NE(check, 0);
        EXPECT_EQ(output, "Saver A cannot run on this machine:\n" + says);

        EXPECT_NE(Run(Installing(pkg)), 0);
        EXPECT_EQ(Snapshot(home), before);
        EXPECT_NE(output.find("Setup failed: Saver A cannot run on this machine:\n" + says
                      + "Nothing was installed.\n"),
            std::string::npos)
            << output;
    }
}

// An upgrade whose new program cannot start leaves the earlier install byte
// for byte, and says so.
TEST_F(StartCheckTest, AnUpgradeThatCannotStartKeepsTheEarlierInstall)
{
    WriteRc("mode: one\nselected: 0\nprograms: maze --root\n");
    ASSERT_EQ(Run(Installing(UnpackNeeding("1.0", "full", true, true))), 0) << output;
    const std::vector<std::string> installed = Snapshot(home);
    fs::remove_all(dir / "pkg-A");
    const std::string pkg = UnpackNeeding("2.0", "no-glibc", true, true);

    EXPECT_NE(Run(Installing(pkg)), 0);
    EXPECT_EQ(Snapshot(home), installed);
    EXPECT_NE(output.find("Setup failed: Saver A cannot run on this machine:\n"
                          "  this machine's C library is older than the one it was built with "
                          "(it needs GLIBC_99.0, GLIBC_99.9, GLIBC_99.10; the loader says: "
                  + VersionLine(Target(), FirstGlibc(pkg))
                  + ")\nThe earlier install is kept as it was.\n"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("Nothing was installed"), std::string::npos) << output;
}

// Unpacked on a folder that lets no program run (a noexec $TMPDIR), the
// loader cannot map the program: that is no reason to call it unable to run
// here. The install says it could not check and goes on; --check says so
// and fails.
TEST_F(StartCheckTest, OnANoexecFolderTheCheckSaysItCannotTellAndTheInstallGoesOn)
{
    const std::string pkg = UnpackNeeding("1.0", "full", true, true);
    const std::string mount = dir.MakeDir("noexec");
    // A mount of its own in a mount namespace of its own, gone with it.
    const std::string script = "mount -t tmpfs -o noexec,mode=0755 tmpfs \"$1\" || exit 77\n"
                               "cp -R \"$2\" \"$1/pkg\" && cd \"$1/pkg\" || exit 1\n"
                               "sh install.sh --check; echo \"check: $?\"\n"
                               "sh install.sh; echo \"install: $?\"\n";
    int code = 77;
    for (const char* unshare : { "-m", "-rm" }) {
        code = RunCaptured(
            { "unshare", unshare, "/bin/sh", "-c", script, "sh", mount, pkg }, home, Env(), output);
        if (code != 77 && code != 1)
            break;
    }
    if (code != 0)
        GTEST_SKIP() << "cannot mount a noexec tmpfs here (needs root or user namespaces): "
                     << output;
    const std::string said = "Could not check that Saver A can run on this machine: the folder "
                             "it was unpacked into does not let programs run (the loader says: ";
    EXPECT_EQ(output.find("cannot run"), std::string::npos) << output;
    EXPECT_EQ(Count(output, said), 2U) << output;
    EXPECT_NE(output.find("failed to map segment from shared object"), std::string::npos) << output;
    EXPECT_NE(output.find("check: 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nInstalled."), std::string::npos) << output;
    EXPECT_NE(output.find("install: 0\n"), std::string::npos) << output;
    EXPECT_EQ(access((installs + "/A/lib/libsdtestver.so.1").c_str(), F_OK), 0);
}

// A library without a function the program or a plugin calls (no version
// node to tell, as libX11 or GLib have none) and the session's
// LD_LIBRARY_PATH, searched before a RUNPATH and after a DT_RPATH: --check
// answers as the program then starts, which it is run to show; where it
// cannot, it names the symbol and the installed file that needs it.
TEST_F(StartCheckTest, TheCheckAnswersAsTheProgramStartsInTheSessionsEnvironment)
{
    struct Case {
        const char* what;
        const char* program; // needs-sym (RUNPATH) or needs-sym-rpath (DT_RPATH)
        const char* plugin; // "", or the plugin's run path: runpath or rpath
        const char* carried; // of the two libraries in lib/: full or bare
        bool session; // LD_LIBRARY_PATH names a folder of bare ones
        std::string says;
    };
    const auto lacks = [](const std::string& symbol, const std::string& file) {
        return "  the libraries it finds here lack " + symbol + ", which {A}/" + file
            + " needs (one of them is older than the one it was built with; the loader says: "
              "undefined symbol: "
            + symbol + " ({A}/" + file + "))\n";
    };
    const std::string program = lacks("sd_sym", "ssA"),
                      plugin = lacks("sd_plugsym", "plugins/platforms/libsdtestsymplatform.so");
    const Case cases[] = {
        { "every function there", "needs-sym", "", "full", false, "" },
        { "a carried library without the function", "needs-sym", "", "bare", false, program },
        { "the session's library first, before a RUNPATH", "needs-sym", "", "full", true, program },
        { "a DT_RPATH first, before the session's library", "needs-sym-rpath", "", "full", true,
            "" },
        { "a plugin's RUNPATH after the session's library", "needs-sym-rpath", "runpath", "full",
            true, plugin },
        { "a plugin's DT_RPATH before the session's library", "needs-sym-rpath", "rpath", "full",
            true, "" },
        { "the program and a plugin", "needs-sym-rpath", "rpath", "bare", false, program + plugin },
    };
    const std::string session = dir.MakeDir("session");
    for (const char* lib : { "sym", "plugsym" })
        fs::copy_file(kBuilt + "/" + lib + "-bare/libsdtest" + lib + ".so.1",
            session + "/libsdtest" + lib + ".so.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        fs::remove_all(dir / "pkg-A");
        const std::string app = Unpack("A") + "/app";
        fs::copy_file(
            kBuilt + "/" + c.program, app + "/ssA", fs::copy_options::overwrite_existing);
        fs::create_directories(app + "/lib");
        for (const char* lib : { "sym", "plugsym" })
            fs::copy_file(kBuilt + "/" + lib + "-" + c.carried + "/libsdtest" + lib + ".so.1",
                app + "/lib/libsdtest" + lib + ".so.1");
        if (*c.plugin != 0) {
            fs::create_directories(app + "/plugins/platforms");
            fs::copy_file(kBuilt + "/" + c.plugin + "/libsdtestsymplatform.so",
                app + "/plugins/platforms/libsdtestsymplatform.so");
        }
        const std::vector<std::string> env
            = Env(c.session ? std::vector<std::string> { "LD_LIBRARY_PATH=" + session }
                            : std::vector<std::string> {});
        std::string ran;
        const int started = RunCaptured({ app + "/ssA" }, home, env, ran);
        EXPECT_EQ(started == 0, c.says.empty())
            << "the program exits with " << started << ": " << ran;

        const int check
            = RunCaptured({ "/bin/sh", "install.sh", "--check" }, dir / "pkg-A", env, output);
        if (c.says.empty()) {
            EXPECT_EQ(check, 0) << output;
            EXPECT_EQ(output, "Saver A 1.0 can run on this machine.\n");
        } else {
            EXPECT_EQ(check, 1);
            EXPECT_EQ(output,
                "Saver A cannot run on this machine:\n" + ReplaceAll(c.says, "{A}", Target()));
        }
    }
}

// A data folder whose name is not UTF-8 (a home named in Latin-1): the
// program would find none of its files there. The install refuses it before
// any change, naming the folder as a terminal can show it; --check says no.
TEST_F(StartCheckTest, AnInstallFolderWhoseNameIsNotUtf8IsRefused)
{
    UseHome("J\xf6rg");
    WriteRc("mode: one\nselected: 0\nprograms: maze --root\n");
    const std::string pkg = Unpack("A");
    const std::vector<std::string> before = Snapshot(home);
    std::string shown = ReplaceAll(Target(), "\xf6", "\\xF6");
    const std::string says = "Saver A cannot run from " + shown
        + ": the name of that folder is not UTF-8 text (a name written in another encoding, "
          "such as Latin-1), and the program cannot find its files under such a name. Set "
          "XDG_DATA_HOME to a folder whose name is UTF-8 text and run the installer again.\n";

    EXPECT_EQ(RunCaptured({ "/bin/sh", pkg + "/install.sh", "--check" }, pkg, Env(), output), 1);
    EXPECT_EQ(output, says);
    EXPECT_NE(Run(Installing(pkg)), 0);
    EXPECT_EQ(Snapshot(home), before);
    EXPECT_NE(output.find("Setup failed: " + says + "Nothing was installed.\n"), std::string::npos)
        << output;

    // The same home with a data folder of a UTF-8 name installs.
    EXPECT_EQ(RunCaptured(Installing(pkg).argv, pkg,
                  Env({ "XDG_DATA_HOME=" + dir.MakeDir("data") }), output),
        0)
        << output;
}
