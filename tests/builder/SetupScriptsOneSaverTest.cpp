// An install and an uninstall of one screensaver at the same moment, over
// many moments of the install: each ends whole and says truly what it did.

#include "tests/builder/SaverRegistrationFixture.h"

#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sd::test;

// An install of a saver (over the same saver) and its uninstall at once: the
// uninstall starts at a different moment of the install in each round,
// spread over the time an install takes here.
// Each round ends whole, installed with every part or gone with every part,
// and each run's exit status and message say what it did.
TEST_F(SaverRegistrationTest, AnInstallAndAnUninstallOfOneSaverAtOnceEndWhole)
{
    const std::string pkg = Unpack("A");
    // race.sh <folder for the round> <installer folder> <uninstaller> <seconds>:
    // prints both exit statuses, then both outputs.
    const std::string race = dir.Write("race.sh", R"(d=$1
( sleep "$4"; exec sh "$3" ) > "$d/uninstall.out" 2>&1 & u=$!
(cd "$2" && exec sh install.sh) > "$d/install.out" 2>&1
i=$?
wait $u
echo "$i $?"
cat "$d/install.out" "$d/uninstall.out"
)");
    const std::string start = "mode: one\nselected: 0\nprograms: maze --root\n";
    moreEnv = { "SUNDRIFT_LOCK_WAIT=120" };

    // The home before the first install: what an uninstall leaves.
    WriteRc(start);
    const std::vector<std::string> gone = Tree(home);
    // The home with the saver installed, copied to start each round from.
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    const std::vector<std::string> installed = Tree(home);
    const std::string kept = home;
    auto startFrom = [&](const std::string& to) {
        fs::remove_all(to);
        fs::copy(kept, to, fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(to)) {
            const std::string text = e.is_regular_file() ? ReadAll(e.path()) : "";
            if (text.find(kept + "/") != std::string::npos)
                std::ofstream(e.path(), std::ios::binary) << ReplaceAll(text, kept + "/", to + "/");
        }
    };
    // How long a reinstall takes here.
    UseHome("calibration-home");
    startFrom(home);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(Installing(pkg)), 0) << output;
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    // The rounds run a few at a time, each in a home of its own.
    const int rounds = 20, together = 4;
    int ended[2] = { 0, 0 };
    for (int first = 0; first < rounds; first += together) {
        std::string script;
        for (int r = first; r < first + together; ++r) {
            UseHome("home-" + std::to_string(r));
            startFrom(home);
            const std::string round = dir.MakeDir("round-" + std::to_string(r));
            script += "HOME='" + home + "' sh '" + race + "' '" + round + "' '" + pkg + "' '"
                + installs + "/A/.setup/uninstall.sh' " + std::to_string(took * r / rounds) + " > '"
                + round + "/result' 2>&1 &\n";
        }
        script += "wait\n";
        ASSERT_EQ(RunCaptured({ "/bin/sh", "-c", script }, dir.path(), Env(), output), 0) << output;
        for (int r = first; r < first + together; ++r) {
            SCOPED_TRACE("uninstall after " + std::to_string(took * r / rounds) + " s");
            UseHome("home-" + std::to_string(r));
            const std::string result = ReadAll(dir / ("round-" + std::to_string(r) + "/result"));
            int install = -1, uninstall = -1;
            ASSERT_EQ(std::sscanf(result.c_str(), "%d %d", &install, &uninstall), 2) << result;
            // Each waits for the other and then does its work.
            EXPECT_EQ(install, 0) << result;
            EXPECT_EQ(uninstall, 0) << result;
            EXPECT_NE(result.find("\nInstalled."), std::string::npos) << result;
            EXPECT_NE(result.find("\nRemoved " + installs + "/A, its menu entries and its XScreenSaver entry.\n"), std::string::npos) << result;
            const std::vector<std::string> tree = Tree(home);
            if (tree == gone) {
                ++ended[0];
                EXPECT_EQ(Rc(), start);
            } else {
                ++ended[1];
                EXPECT_EQ(tree, installed);
                EXPECT_EQ(Commands(),
                    (std::vector<std::string> { "maze --root", CommandOf(installs + "/A") }));
                EXPECT_NE(ReadAll(data + "/applications/screensavers/sundrift-A.desktop")
                              .find("\nTryExec=ssA\n"),
                    std::string::npos);
            }
        }
    }
    std::printf("rounds ending uninstalled: %d, installed: %d\n", ended[0], ended[1]);
    moreEnv.clear();
}
