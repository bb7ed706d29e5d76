// The display program as the screensaver daemon runs it: one copy in each
// monitor's window, named in XSCREENSAVER_WINDOW, with no switch. Both copies
// run side by side and draw their photographs into their windows, and
// SIGTERM ends each of them.
#include "ForeignWindow.h"
#include "InstalledProgram.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace sd::test;

TEST(SundriftSaver, EachCopyDrawsIntoItsDaemonWindowAndEndsOnSigterm)
{
    if (const std::string why = InstalledProgramUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    TempDir dir;
    const UserInstall user(dir);
    ASSERT_FALSE(user.program.empty());

    // The daemon's windows over two monitors side by side.
    ForeignWindow left(QRect(0, 0, 640, 480));
    ForeignWindow right(QRect(640, 0, 640, 480));
    ForeignWindow* windows[] = { &left, &right };
    std::unique_ptr<QProcess> copies[2];
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = user.Environment();
        env.insert(QStringLiteral("XSCREENSAVER_WINDOW"),
            QStringLiteral("0x") + QString::number(windows[i]->id(), 16));
        copies[i] = std::make_unique<QProcess>();
        copies[i]->setProcessEnvironment(env);
        copies[i]->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copies[i]->start(QString::fromStdString(user.program), {});
        ASSERT_TRUE(copies[i]->waitForStarted());
    }
    // A photograph shows in each window: many colours, where a quote alone
    // on black has few.
    for (int i = 0; i < 2; ++i) {
        const auto ended = [&] { return copies[i]->state() == QProcess::NotRunning; };
        WaitFor([&] { return windows[i]->DistinctColours() > 1000 || ended(); },
            std::chrono::seconds(60));
        ASSERT_FALSE(ended()) << "copy " << i << " ended by itself";
        EXPECT_GT(windows[i]->ChildCount(), 0) << "copy " << i << " drew outside the window";
        EXPECT_GT(windows[i]->DistinctColours(), 1000) << "copy " << i;
    }

    // Only a running copy has an id (0 would name the whole process group).
    for (auto& copy : copies)
        if (const qint64 pid = copy->processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitFor([&] { return copies[i]->state() == QProcess::NotRunning; }))
            << "copy " << i << " still runs after SIGTERM";
        EXPECT_EQ(copies[i]->exitStatus(), QProcess::NormalExit) << "copy " << i;
        EXPECT_EQ(copies[i]->exitCode(), 0) << "copy " << i;
        EXPECT_EQ(windows[i]->ChildCount(), 0) << "copy " << i << " left its window behind";
    }
}
