// One user with two X displays (a local session and a remote one) and one
// runtime folder: the display program runs on each display and shows its
// photographs there, and a later start on the first display hands its
// command to the copy on that display alone.
#include "InstalledProgram.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/TempDir.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>

using namespace sd::test;

namespace {

// How many different colours a display's screen shows (0 when it cannot
// be read), over a connection of its own.
int DistinctColours(const std::string& display)
{
    int distinct = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return distinct;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* image = xcb_get_image_reply(c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
            screen->height_in_pixels, ~0u),
        nullptr);
    if (image) {
        // 24-bit depth: 32 bits a pixel.
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        const int count = xcb_get_image_data_length(image) / 4;
        std::set<std::uint32_t> colours;
        for (int i = 0; i < count; ++i)
            colours.insert(pixels[i] & 0xFFFFFFu);
        distinct = static_cast<int>(colours.size());
        std::free(image);
    }
    xcb_disconnect(c);
    return distinct;
}

// A second X server of our own, on a display number it picks itself.
class SecondServer {
public:
    SecondServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-noreset"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        if (!server_.waitForStarted())
            return;
        // The server writes its display number once it takes connections.
        QByteArray out;
        WaitFor(
            [&] {
                out += server_.readAllStandardOutput();
                return out.contains('\n') || server_.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60));
        if (out.contains('\n'))
            display_ = ":" + out.trimmed().toStdString();
    }
    ~SecondServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(60000))
            server_.kill();
    }
    // "" when no server runs.
    const std::string& display() const { return display_; }

private:
    QProcess server_;
    std::string display_;
};

} // namespace

TEST(SundriftDisplays, ACopyRunsOnEachDisplayAndASecondStartReachesItsOwn)
{
    if (const std::string why = InstalledProgramUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const char* first = std::getenv("DISPLAY");
    ASSERT_TRUE(first && *first) << "runs under an X server";
    SecondServer server;
    if (server.display().empty())
        GTEST_SKIP() << "no second X server could be started";
    TempDir dir;
    const UserInstall user(dir);
    ASSERT_FALSE(user.program.empty());

    const auto start = [&](const std::string& display, const QStringList& arguments) {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment env = user.Environment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        env.remove(QStringLiteral("XSCREENSAVER_WINDOW"));
        copy->setProcessEnvironment(env);
        copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy->start(QString::fromStdString(user.program), arguments);
        EXPECT_TRUE(copy->waitForStarted()) << display;
        return copy;
    };
    const std::string displays[] = { first, server.display() };
    std::unique_ptr<QProcess> copies[2];
    for (int i = 0; i < 2; ++i)
        copies[i] = start(displays[i], { QStringLiteral("/s") });
    const auto ended = [&](int i) { return copies[i]->state() == QProcess::NotRunning; };
    // A photograph on each screen: many colours, where a quote alone on
    // black has few.
    for (int i = 0; i < 2; ++i) {
        WaitFor([&] { return DistinctColours(displays[i]) > 1000 || ended(i); },
            std::chrono::seconds(60));
        ASSERT_FALSE(ended(i)) << displays[i] << ": ended by itself";
        EXPECT_GT(DistinctColours(displays[i]), 1000) << displays[i];
    }

    // A start on the first display, its screen named too, hands its command
    // over and ends: the copy there is the only one it can reach, since the
    // second display's copy did not reach it.
    const std::unique_ptr<QProcess> later = start(displays[0] + ".0",
        { QStringLiteral("/away"), QStringLiteral("Back at three") });
    ASSERT_TRUE(WaitFor([&] { return later->state() == QProcess::NotRunning; },
        std::chrono::seconds(60)))
        << "the later start runs on its own";
    EXPECT_EQ(later->exitCode(), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(ended(i)) << displays[i];

    // Only a running copy has an id (0 would name the whole process group).
    for (auto& copy : copies)
        if (const qint64 pid = copy->processId(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitFor([&] { return ended(i); }, std::chrono::seconds(60)))
            << displays[i] << ": still runs after SIGTERM";
        EXPECT_EQ(copies[i]->exitStatus(), QProcess::NormalExit) << displays[i];
        EXPECT_EQ(copies[i]->exitCode(), 0) << displays[i];
    }
}
