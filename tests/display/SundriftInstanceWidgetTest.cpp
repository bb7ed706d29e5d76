// One running display program per user and display: the real program
// started as a second copy on the same display hands its arguments over
// within the limits and ends, on another display it runs; a copy run by
// another user is refused.
#include "display/core/SecondStartCommands.h"
#include "platform/qt/SingleInstance.h"

#include "InstalledProgram.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using sd::platform::SingleInstance;
using sd::test::TempDir;
using sd::test::WaitFor;

namespace {

// A copy of the program with its own media (the build's folder is left
// alone: a start of the sample program may be filling it), the user's home
// and private runtime folder, and a copy of the test's own running first on
// a display.
struct RunningFirst {
    TempDir dir;
    sd::test::UserInstall user { dir };
    SingleInstance first { "Sundrift-Sundrift" };
    std::vector<std::vector<std::string>> received;

    explicit RunningFirst(const char* display)
    {
        first.SetSocketFolder(user.runtime);
        first.SetDisplay(display);
        first.OnInstanceStarted
            = [this](const std::vector<std::string>& args) { received.push_back(args); };
    }
    // The program's environment, shown on the display offscreen.
    QProcessEnvironment Environment(const char* display) const
    {
        QProcessEnvironment env = user.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(display));
        return env;
    }
};

} // namespace

TEST(SundriftInstance, TheSecondProgramHandsOverTenArgumentsAndEnds)
{
    if (const std::string why = sd::test::InstalledProgramUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    RunningFirst running(":5.0");
    ASSERT_FALSE(running.user.program.empty());
    ASSERT_EQ(running.first.Start({}), SingleInstance::Role::First);

    QStringList arguments { QStringLiteral("/refresh"), QStringLiteral("/away"), QString(400, u'w') };
    for (int i = 0; i < 9; ++i)
        arguments << QStringLiteral("extra%1").arg(i);
    QProcess second;
    second.setProcessEnvironment(running.Environment(":5"));
    second.start(QString::fromStdString(running.user.program), arguments);
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; },
        std::chrono::seconds(60)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return !running.received.empty(); }));
    ASSERT_EQ(running.received.size(), 1u);
    const std::vector<std::string>& got = running.received.front();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], "/refresh");
    EXPECT_EQ(got[2], std::string(300, 'w'));
    EXPECT_EQ(got[9], "extra6");
}

TEST(SundriftInstance, AProgramOnAnotherDisplayRunsThere)
{
    if (const std::string why = sd::test::InstalledProgramUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    RunningFirst running(":5");
    ASSERT_FALSE(running.user.program.empty());
    ASSERT_EQ(running.first.Start({}), SingleInstance::Role::First);

    // The display option Qt takes wins over DISPLAY, as it does in Qt.
    const struct {
        const char* variable;
        QStringList arguments;
        const char* runsOn; // nullptr: handed to the first copy
    } cases[] = {
        { ":5.0", { QStringLiteral("/window") }, nullptr },
        { ":6", { QStringLiteral("/window") }, ":6" },
        { ":6", { QStringLiteral("-display"), QStringLiteral(":5.0"), QStringLiteral("/window") },
            nullptr },
        { ":5", { QStringLiteral("-display"), QStringLiteral("host:5"), QStringLiteral("/window") },
            "host:5" },
        { "", { QStringLiteral("/window") }, "" },
    };
    for (const auto& c : cases) {
        const std::string what = std::string("DISPLAY '") + c.variable + "' "
            + c.arguments.join(u' ').toStdString();
        const size_t before = running.received.size();
        QProcess copy;
        copy.setProcessEnvironment(running.Environment(c.variable));
        copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy.start(QString::fromStdString(running.user.program), c.arguments);
        ASSERT_TRUE(copy.waitForStarted()) << what;
        const auto ended = [&] { return copy.state() == QProcess::NotRunning; };
        if (!c.runsOn) {
            EXPECT_TRUE(WaitFor(ended, std::chrono::seconds(60))) << what;
            EXPECT_EQ(copy.exitCode(), 0) << what;
            EXPECT_TRUE(WaitFor([&] { return running.received.size() == before + 1; })) << what;
            continue;
        }
        // The copy claims its own display's name and runs.
        SingleInstance there("Sundrift-Sundrift");
        there.SetSocketFolder(running.user.runtime);
        there.SetDisplay(c.runsOn);
        const QString socket = QString::fromStdString(there.SocketPath());
        EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(socket) || ended(); },
            std::chrono::seconds(60)))
            << what;
        EXPECT_FALSE(ended()) << what << ": ended at once";
        EXPECT_TRUE(QFileInfo::exists(socket)) << what;
        if (const qint64 pid = copy.processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        EXPECT_TRUE(WaitFor(ended, std::chrono::seconds(60))) << what;
        EXPECT_EQ(running.received.size(), before) << what << ": handed to the first copy";
    }
}

TEST(SundriftInstance, AnotherUsersCopyIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    TempDir base;
    ::chmod(base.path().c_str(), 0711);
    const std::string folder = base.MakeDir("run");
    ::chmod(folder.c_str(), 0700);
    SingleInstance first("Sundrift-peer");
    first.SetSocketFolder(folder);
    int received = 0;
    first.OnInstanceStarted = [&](const std::vector<std::string>&) { ++received; };
    ASSERT_EQ(first.Start({}), SingleInstance::Role::First);
    // Open the way for the other user, as a mistaken mode would: the peer
    // check alone must refuse it.
    const std::string path = first.SocketPath();
    ::chmod(folder.c_str(), 0711);
    ::chmod(path.c_str(), 0777);

    struct Case {
        uid_t uid;
        int expected; // 0 answered, 1 refused
        int received;
    };
    const Case cases[] = { { 65534, 1, 0 }, { 0, 0, 1 } };
    for (const Case& c : cases) {
        const std::string message = SingleInstance::EncodeMessage({ "/awayon" });
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.uid != 0 && (::setgid(c.uid) != 0 || ::setuid(c.uid) != 0))
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            // The running copy greets a peer it takes commands from.
            char greeting = 0;
            if (::read(fd, &greeting, 1) != 1)
                ::_exit(1);
            if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
                ::_exit(1);
            char answer = 0;
            ::_exit(::read(fd, &answer, 1) == 1 && answer == 'A' ? 0 : 1);
        }
        int status = -1;
        ASSERT_TRUE(WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.expected) << "uid " << c.uid;
        if (c.received > 0) {
            EXPECT_TRUE(WaitFor([&] { return received == c.received; }));
        }
        EXPECT_EQ(received, c.received) << "uid " << c.uid;
    }
}
