// A start of the real display program while the copy on its display ends
// (held in its end by a large picture it decodes) runs and shows its scene:
// the ending copy gives its name up once it has saved, and takes no command
// it would not carry out. A start while that copy is stopped runs on its
// own once its wait for an answer is over, and takes the display's name
// once the stopped copy is killed: a start after that hands over to it.
#include "platform/qt/SingleInstance.h"

#include "InstalledProgram.h"
#include "tests/support/lib/EventWait.h"
#include "tests/support/lib/ProcessTree.h"
#include "tests/support/lib/TempDir.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <unordered_set>

using namespace sd::test;
using sd::platform::SingleInstance;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How many colours the screen shows, over a grid of every third pixel: a
// photograph shows thousands, a display without one a handful.
int ScreenColours()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(line[x] & 0xFFFFFFu);
    }
    return static_cast<int>(colours.size());
}

constexpr int kPhotoColours = 1000;

// A copy of the program run by the test; killed, stopped or not, when the
// test leaves.
struct Copy {
    QProcess process;
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            Signal(SIGCONT);
            process.kill();
            process.waitForFinished(60000);
        }
    }
    pid_t Pid() const { return static_cast<pid_t>(process.processId()); }
    // Only while it runs: an ended copy has no id, and kill(0) would reach
    // the test's whole process group.
    bool Signal(int signal)
    {
        const pid_t pid = Pid();
        return Running() && pid > 0 && ::kill(pid, signal) == 0;
    }
    bool Running() const { return process.state() != QProcess::NotRunning; }
    bool Ended(std::chrono::milliseconds limit = kPatience)
    {
        return WaitFor([this] { return !Running(); }, limit);
    }
};

// The process has ended: gone, or a zombie not yet collected.
bool Ended(pid_t pid)
{
    const char state = StateOf(pid);
    return state == '\0' || state == 'Z';
}

class SundriftStartDuringEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One grey, small on disk: decoding it takes the program a second
        // or more, and a bitmap of nearly a gigabyte.
        media_ = new TempDir;
        QImage large(15000, 15000, QImage::Format_Grayscale8);
        large.fill(90);
        ASSERT_TRUE(large.save(QString::fromStdString(*media_ / "large.png"), "PNG"));
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override
    {
        if (const std::string why = InstalledProgramUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        // Stopped and growing copies are watched through /proc.
        if (const std::string why = ProcessTreeUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_FALSE(user_.program.empty());
        // The copy that ends: the same program, in a folder of its own with
        // the large picture alone, run by the same user on the same display.
        ending_ = InstallProgram(endingDir_);
        ASSERT_FALSE(ending_.empty());
        ASSERT_TRUE(QFile::copy(QString::fromStdString(*media_ / "large.png"),
            QString::fromStdString(endingDir_ / "app/QavMedia/DefaultImages/large.png")));
    }

    void Start(Copy& copy, const std::string& program)
    {
        copy.process.setProcessEnvironment(user_.Environment());
        copy.process.start(QString::fromStdString(program), { QStringLiteral("/window") });
        ASSERT_TRUE(copy.process.waitForStarted());
    }

    // A copy listens on this display: it answers a start without commands
    // (which changes nothing there).
    bool SomeCopyListens()
    {
        SingleInstance probe("Sundrift-Sundrift");
        probe.SetSocketFolder(user_.runtime);
        probe.SetDisplay(qEnvironmentVariable("DISPLAY").toStdString());
        probe.SetAnswerTimeout(10s);
        return probe.Start({}) == SingleInstance::Role::Second;
    }

    void StartBesideAStoppedCopy(Copy& stopped, Copy& later, std::string& said);

    // Waits until the copy has said `text` on its error output (gathered in
    // `said`); false when it ended first.
    static bool Says(Copy& copy, std::string& said, const std::string& text)
    {
        return WaitFor([&] {
            said += copy.process.readAllStandardError().toStdString();
            return said.find(text) != std::string::npos || !copy.Running();
        }) && said.find(text) != std::string::npos;
    }

    static inline TempDir* media_ = nullptr;
    TempDir dir_;
    UserInstall user_ { dir_ };
    TempDir endingDir_;
    std::string ending_;
};

class SundriftStartDuringEndTest : public SundriftStartDuringEnd,
                                   public ::testing::WithParamInterface<int> { };

TEST_P(SundriftStartDuringEndTest, AStartWhileTheCopyEndsRunsAndShowsItsScene)
{
    const auto delay = std::chrono::milliseconds(GetParam());
    Copy old;
    ASSERT_NO_FATAL_FAILURE(Start(old, ending_));
    // The large picture decoding: its bitmap fills the memory.
    ASSERT_TRUE(WaitFor([&] {
        return ResidentBytes(old.Pid()) >= (std::int64_t(200) << 20) || !old.Running();
    })) << "the picture never decoded";
    ASSERT_TRUE(old.Running()) << "the copy ended by itself";

    const pid_t oldPid = old.Pid();
    ASSERT_TRUE(old.Signal(SIGTERM));
    const auto requested = Clock::now();
    std::this_thread::sleep_for(delay);
    const bool oldStillThere = !Ended(oldPid);
    Copy later;
    ASSERT_NO_FATAL_FAILURE(Start(later, user_.program));
    const auto startedAt = Clock::now() - requested;

    EXPECT_TRUE(old.Ended()) << "the old copy does not end";
    EXPECT_EQ(old.process.exitCode(), 0);
    // The later copy runs: it shows its photograph, and it is the copy that
    // takes the display's commands now.
    EXPECT_TRUE(WaitFor([&] { return !later.Running() || ScreenColours() >= kPhotoColours; }))
        << "no scene shown";
    ASSERT_TRUE(later.Running()) << "the start was handed to the ending copy and ended, code "
                                 << later.process.exitCode();
    EXPECT_TRUE(SomeCopyListens());
    std::fprintf(stderr, "started %lld ms after the request, the old copy %s\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(startedAt).count()),
        oldStillThere ? "still ending" : "already gone");

    ASSERT_TRUE(later.Signal(SIGTERM));
    EXPECT_TRUE(later.Ended());
    EXPECT_EQ(later.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Delays, SundriftStartDuringEndTest, ::testing::Values(30, 100, 200),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

// A copy that shows its scene, then stopped; and a later start, which runs
// on its own once its wait for an answer is over.
void SundriftStartDuringEnd::StartBesideAStoppedCopy(Copy& stopped, Copy& later, std::string& said)
{
    ASSERT_NO_FATAL_FAILURE(Start(stopped, user_.program));
    ASSERT_TRUE(WaitFor([&] { return !stopped.Running() || ScreenColours() >= kPhotoColours; }));
    ASSERT_TRUE(stopped.Running());
    ASSERT_TRUE(stopped.Signal(SIGSTOP));
    ASSERT_TRUE(WaitFor([&] { return StateOf(stopped.Pid()) == 'T'; }));

    later.process.setProcessChannelMode(QProcess::SeparateChannels);
    ASSERT_NO_FATAL_FAILURE(Start(later, user_.program));
    ASSERT_TRUE(Says(later, said, "running on its own")) << said;
    EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
}

TEST_F(SundriftStartDuringEnd, AStartWhileTheCopyIsStoppedRunsOnItsOwn)
{
    Copy stopped;
    Copy later;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(StartBesideAStoppedCopy(stopped, later, said));
    // It goes on running (a handed-over start would have ended with 0).
    EXPECT_FALSE(later.Ended(2s)) << "ended, code " << later.process.exitCode();

    ASSERT_TRUE(stopped.Signal(SIGCONT));
    for (Copy* copy : { &later, &stopped }) {
        EXPECT_TRUE(copy->Signal(SIGTERM));
        EXPECT_TRUE(copy->Ended());
        EXPECT_EQ(copy->process.exitCode(), 0);
    }
}

TEST_F(SundriftStartDuringEnd, AStartAfterTheStoppedCopyWasKilledHandsOver)
{
    Copy stopped;
    Copy alone;
    std::string said;
    ASSERT_NO_FATAL_FAILURE(StartBesideAStoppedCopy(stopped, alone, said));

    // Killed, the stopped copy leaves its socket file; the copy on its own
    // takes the name.
    ASSERT_TRUE(stopped.Signal(SIGKILL));
    EXPECT_TRUE(stopped.Ended());
    ASSERT_TRUE(Says(alone, said, "this copy takes it")) << said;

    // One copy on the display: a start hands over and ends.
    Copy third;
    ASSERT_NO_FATAL_FAILURE(Start(third, user_.program));
    EXPECT_TRUE(third.Ended()) << "a second copy runs on the display";
    EXPECT_EQ(third.process.exitCode(), 0);
    ASSERT_TRUE(alone.Running());

    ASSERT_TRUE(alone.Signal(SIGTERM));
    EXPECT_TRUE(alone.Ended());
    EXPECT_EQ(alone.process.exitCode(), 0);
}

} // namespace
