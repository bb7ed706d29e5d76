// The display program run as XScreenSaver's settings run it ("/c"), on a real
// X server, with a desktop opener of the test's making: Help in its options
// dialog starts it. Input comes through xdotool, as from a person.
#include "InstalledProgram.h"
#include "platform/core/ChildProcess.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/RunCaptured.h"
#include "tests/support/lib/TempDir.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sd::test;

namespace {

class SundriftOpenerTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(BuiltProgram()))
            GTEST_SKIP() << "the display program is not built";
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xdotool_.isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }
    void TearDown() override
    {
        if (run_.IsStarted() && !run_.IsReaped()) {
            run_.Signal(SIGKILL);
            run_.Reap(true);
        }
    }

    // Starts the program with the opener's script on its search path and
    // presses Help in its options dialog.
    void StartAndPressHelp(const std::string& openerScript)
    {
        const UserInstall user(dir_);
        ASSERT_FALSE(user.program.empty());
        opener_.emplace(openerScript); // on the search path the program inherits
        sd::platform::ChildStart start;
        start.argv = { user.program, "/c" };
        QProcessEnvironment env = user.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        start.environment.emplace();
        for (const QString& entry : env.toStringList())
            start.environment->push_back(entry.toStdString());
        ASSERT_EQ(run_.Start(start), 0);

        QStringList windows;
        ASSERT_TRUE(WaitFor([&] { return !(windows = Windows()).isEmpty(); }))
            << "the options dialog never showed";
        ASSERT_EQ(windows.size(), 1) << "only the options dialog shows";
        dialog_ = windows.front();
        XdoTool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog_ });
        XdoTool({ QStringLiteral("key"), QStringLiteral("alt+h") });
    }

    // The program's visible windows.
    QStringList Windows()
    {
        return XdoTool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(run_.Pid()) });
    }

    // The lines xdotool prints (none where it finds nothing).
    QStringList XdoTool(const QStringList& arguments)
    {
        // Bounded: a window that never gets the focus holds "--sync" forever.
        std::vector<std::string> argv { "timeout", std::to_string(kPatience.count()),
            xdotool_.toStdString() };
        for (const QString& a : arguments)
            argv.push_back(a.toStdString());
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        std::string output;
        if (RunCaptured(argv, dir_.path(), environment, output) != 0)
            return {};
        return QString::fromStdString(output).split(u'\n', Qt::SkipEmptyParts);
    }

    TempDir dir_;
    std::optional<FakeOpener> opener_;
    sd::platform::ChildProcess run_;
    QString xdotool_;
    QString dialog_;
};

// The opener fails at once, or after some seconds as on a loaded machine.
class SundriftFailingOpenerTest : public SundriftOpenerTest,
                                  public testing::WithParamInterface<std::string> { };

TEST_P(SundriftFailingOpenerTest, BringsUpAMessageWindow)
{
    StartAndPressHelp(GetParam());
    // A window of its own beside the dialog (the dialog may hide).
    EXPECT_TRUE(WaitFor([&] {
        const QStringList now = Windows();
        return std::any_of(now.begin(), now.end(), [&](const QString& w) { return w != dialog_; });
    })) << "no message window showed";
    EXPECT_FALSE(run_.HasExited()) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Openers, SundriftFailingOpenerTest,
    testing::Values(std::string(kOpenerThatFails), "sleep 6\n" + std::string(kOpenerThatFails)),
    [](const testing::TestParamInfo<std::string>& info) {
        return info.index == 0 ? std::string("AtOnce") : std::string("AfterSixSeconds");
    });

TEST_F(SundriftOpenerTest, AnOpenerStillRunningOutlivesTheProgram)
{
    const std::string fifo = dir_ / "go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pidFile = dir_ / "opener.pid";
    StartAndPressHelp("echo $$ >'" + pidFile + ".part' && mv '" + pidFile + ".part' '" + pidFile
        + "'\nread line <'" + fifo + "'\n");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(pidFile); }))
        << "Help started no opener";
    const pid_t opener = std::stoi(ReadAll(pidFile));

    // The program ends as its host ends it; the opener goes on.
    ASSERT_TRUE(run_.Signal(SIGTERM));
    ASSERT_TRUE(run_.WaitForExit(kPatience)) << "the program did not end";
    EXPECT_TRUE(Alive(opener)) << "the opener ended with the program";
    EXPECT_NE(StateOf(opener), 'Z');

    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0) << "the opener does not wait on its fifo";
    EXPECT_EQ(::write(writer, "\n", 1), 1);
    ::close(writer);
    EXPECT_TRUE(WaitFor([&] { return Ended(opener); }));
}

} // namespace
