// The display program run as XScreenSaver's settings run it ("/c"), on a real
// X server, with the desktop's opener failing as xdg-open does where nothing
// handles a file: Help in its options dialog brings up a message window.
// Input comes through xdotool, as from a person.
#include "InstalledProgram.h"
#include "platform/core/ChildProcess.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/FakeOpener.h"
#include "tests/support/lib/TempDir.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

using namespace sd::test;

namespace {

// The lines xdotool prints (none where it finds nothing).
QStringList XdoTool(const QString& program, const QStringList& arguments)
{
    QProcess run;
    run.start(program, arguments);
    if (!run.waitForFinished(int(std::chrono::milliseconds(kPatience).count()))) {
        run.kill();
        run.waitForFinished();
        return {};
    }
    return QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

TEST(SundriftOpener, HelpInTheOptionsDialogShowsAMessageWhereTheOpenerFails)
{
    if (!QFileInfo::exists(BuiltProgram()))
        GTEST_SKIP() << "the display program is not built";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    TempDir dir;
    const UserInstall user(dir);
    ASSERT_FALSE(user.program.empty());
    // On the search path the program inherits.
    FakeOpener opener(kOpenerThatFails);

    sd::platform::ChildStart start;
    start.argv = { user.program, "/c" };
    start.environment.emplace();
    QProcessEnvironment env = user.Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& entry : env.toStringList())
        start.environment->push_back(entry.toStdString());
    sd::platform::ChildProcess run;
    ASSERT_EQ(run.Start(start), 0);
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
        run.Signal(SIGKILL);
        run.Reap(true);
    });
    const QStringList byPid = { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
        QStringLiteral("--pid"), QString::number(run.Pid()) };

    QStringList windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = XdoTool(xdotool, byPid)).isEmpty(); }))
        << "the options dialog never showed";
    ASSERT_EQ(windows.size(), 1) << "only the options dialog shows";
    const QString dialog = windows.front();
    XdoTool(xdotool, { QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog });
    XdoTool(xdotool, { QStringLiteral("key"), QStringLiteral("alt+h") });

    // A window of its own beside the dialog (the dialog may hide).
    EXPECT_TRUE(WaitFor([&] {
        const QStringList now = XdoTool(xdotool, byPid);
        return std::any_of(now.begin(), now.end(), [&](const QString& w) { return w != dialog; });
    })) << "no message window showed";
    EXPECT_FALSE(run.HasExited()) << "the program ended";
}

} // namespace
