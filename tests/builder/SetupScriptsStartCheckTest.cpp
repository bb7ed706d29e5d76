// The install's check that the packed program can start on this machine:
// programs the loader really refuses (a library missing, a version node
// missing) make the install and its --check change nothing and say what is
// lacking, quoting the loader.

#include "tests/builder/SaverRegistrationFixture.h"

#include <sys/stat.h>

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
        fs::copy_file(kBuilt + "/needs", app + "/Sundrift", fs::copy_options::overwrite_existing);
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
            "Sundrift\nQavMedia/Credits.txt\nlib/libsdtestver.so.1\n"
            "plugins/platforms/libsdtestplatform.so\n"
                + std::string(miss ? "lib/libsdtestmiss.so.1\n" : "")
                + (plug ? "lib/libsdtestplug.so.1\n" : ""));
        dir.Write("pkg-A/setup-info/folders", "plugins/platforms\nQavMedia\nplugins\nlib\n");
        return pkg;
    }

    // The loader's line for a version that libsdtestver.so.1 in pkg lacks.
    static std::string VersionLine(const std::string& pkg, const std::string& version)
    {
        return pkg + "/app/Sundrift: " + pkg + "/app/lib/libsdtestver.so.1: version `" + version
            + "' not found (required by " + pkg + "/app/Sundrift)";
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
    const auto older = [&](const std::string& what, const std::string& version) {
        return "  " + what + " is older than the one it was built with (it needs " + version
            + "; the loader says: " + VersionLine(pkg, version) + ")\n";
    };
    const std::string ver = "the libsdtestver.so.1 it finds here",
                      libc = "this machine's C library",
                      cxx = "this machine's C++ library (libstdc++)";
    const Case cases[] = {
        { "all fine", "full", true, true, "" },
        { "a library missing", "full", false, true, kMiss },
        { "a library the plugin alone needs missing", "full", true, false, kPlug },
        { "the C library too old", "no-glibc", true, true, older(libc, "GLIBC_99.0") },
        { "the C++ library too old", "no-glibcxx", true, true, older(cxx, "GLIBCXX_99.0") },
        { "another library too old", "no-sdtest", true, true, older(ver, "SDTEST_9.9") },
        // libsdtestmiss.so.1 is lacking for the program and the plugin; by
        // kind, in whatever order the loader finds them.
        { "several at once", "old", false, false,
            older(libc, "GLIBC_99.0") + older(cxx, "GLIBCXX_99.0") + older(ver, "SDTEST_9.9")
                + kMiss + kPlug },
    };
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseHome(std::string("home-") + c.what);
        WriteRc(start);
        fs::remove_all(dir / "pkg-A");
        ASSERT_EQ(UnpackNeeding("1.0", c.variant, c.miss, c.plug), pkg);
        const std::vector<std::string> before = Snapshot(home);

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
        EXPECT_EQ(output, "Saver A cannot run on this machine:\n" + c.says);

        EXPECT_NE(Run(Installing(pkg)), 0);
        EXPECT_EQ(Snapshot(home), before);
        EXPECT_NE(output.find("Setup failed: Saver A cannot run on this machine:\n" + c.says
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
                          "(it needs GLIBC_99.0; the loader says: "
                  + VersionLine(pkg, "GLIBC_99.0") + ")\nThe earlier install is kept as it was.\n"),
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
