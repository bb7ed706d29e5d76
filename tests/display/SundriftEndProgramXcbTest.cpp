// The real display program ends at once whatever it decodes: a signal or the
// user's close, asked for while a large PNG decodes in the program itself or
// while a video or a JPEG 2000 picture decodes in a child process, ends the
// program without waiting for the decode. A child held in the middle of its
// work would keep a waiting end for ever. The PNG's decode would go on to
// its end: the processor time the program uses after the request is held
// against what the rest of the decode needs, both measured as processor
// time of the same decode in the same run, so the machine's speed cancels
// out. No decoding child outlives the program.
#include "InstalledProgram.h"
#include "imaging/PictureSource.h"
#include "platform/core/ChildProcess.h"

#include "tests/imaging/ImagingFixtures.h"
#include "tests/support/childproc/TestChild.h"
#include "tests/support/lib/ProcessTree.h"
#include "tests/support/lib/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

using namespace sd::test;
using namespace std::chrono_literals;
using sd::platform::ChildProcess;
using Clock = std::chrono::steady_clock;

namespace {

// How long an end may take: a bound for an end that waits for ever.
constexpr std::chrono::seconds kEndBound { 60 };

// The PNG's side.
constexpr int kPngSide = 15000;

// The program's end waits this long for picture loads (the decode goes on
// meanwhile, on one processor). Where the whole decode takes less than a
// few times that, an end that waits for it cannot be told from one that
// does not: the large-PNG cases are skipped there.
constexpr std::chrono::milliseconds kEndWaitForPictures { 250 };
constexpr int kWholeDecodeAtLeastWaits = 4;

// ---- fixtures -------------------------------------------------------------

void PutChunk(std::string& png, const char* type, const std::string& data)
{
    const std::uint32_t length = htonl(static_cast<std::uint32_t>(data.size()));
    png.append(reinterpret_cast<const char*>(&length), 4);
    const std::string body = std::string(type, 4) + data;
    png += body;
    const std::uint32_t crc = htonl(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    png.append(reinterpret_cast<const char*>(&crc), 4);
}

// A PNG of one colour: small on disk, and seconds of decoding.
std::string OneColourPng(int side)
{
    std::string header(13, '\0');
    const std::uint32_t w = htonl(static_cast<std::uint32_t>(side));
    std::memcpy(&header[0], &w, 4);
    std::memcpy(&header[4], &w, 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    std::string row(1 + 3 * static_cast<size_t>(side), '\0');
    for (size_t x = 1; x < row.size(); x += 3) {
        row[x] = 40;
        row[x + 1] = 120;
        row[x + 2] = static_cast<char>(200);
    }
    std::string data;
    z_stream z {};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    std::vector<Bytef> out(1 << 16);
    for (int y = 0; y <= side; ++y) {
        const bool last = y == side;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", data);
    PutChunk(png, "IEND", {});
    return png;
}

// ---- processor time ---------------------------------------------------------

// The most processor time, in clock ticks, that one of the process's threads
// of this name has used; -1 when it has none.
long long ThreadTicks(pid_t pid, const std::string& name)
{
    long long most = -1;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        // A thread's stat reads as a process's (its times are its own).
        std::ifstream stat(task.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i == 12 || i == 13)
                ticks += std::stoll(field);
        most = std::max(most, ticks);
    }
    return most;
}

// The processor time, in clock ticks, of the whole decode of the picture
// (open, cleared bitmap, read) on this thread; -1 when it does not decode.
long long WholeDecodeTicks(const std::string& path)
{
    timespec start {}, end {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    sd::imaging::PictureSource picture;
    const bool decoded
        = picture.OpenFile(path) && picture.Decode().size() == QSize(kPngSide, kPngSide);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    if (!decoded)
        return -1;
    const double seconds
        = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    return static_cast<long long>(seconds * double(::sysconf(_SC_CLK_TCK)));
}

// ---- the program's window on the X server ------------------------------------

class XServer {
public:
    XServer()
        : c_(xcb_connect(nullptr, nullptr))
    {
    }
    ~XServer() { xcb_disconnect(c_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The program's shown top-level window (its _NET_WM_PID is the program's
    // id); 0 while there is none.
    xcb_window_t WindowOf(pid_t pid)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr);
        xcb_window_t found = 0;
        if (!tree)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown)
                continue;
            auto* property = xcb_get_property_reply(c_,
                xcb_get_property(c_, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (property && xcb_get_property_value_length(property) == 4
                && *static_cast<const std::uint32_t*>(xcb_get_property_value(property))
                    == static_cast<std::uint32_t>(pid))
                found = children[i];
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    // What the window's close button does.
    void Close(xcb_window_t window)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(
            c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c_,
            xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* c_;
};

// ---- the cases ---------------------------------------------------------------

enum class Request { Signal, WindowClosed };
enum class Work { LargePng, VideoInChild, Jpeg2000InChild };

struct EndCase {
    const char* name;
    Request request;
    Work work;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class SundriftEndProgramTest : public ::testing::TestWithParam<EndCase> {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_QUIET);
        media_ = new TempDir;
        media_->Write("large.png", OneColourPng(kPngSide));
        // Whole decodes of some length: a picture without reduced levels, a
        // video whose frames are decoded from its one key frame on.
        media_->Write(
            "photo.jpg2000", EncodeJpeg2000(QuadrantImage(3000, 2000), false, 0, 1).toStdString());
        WriteVideo(
            *media_ / "clip.mp4", "mp4", AV_CODEC_ID_MPEG4, 640, 480, 250, 25,
            [](AVFrame* f, int i) { FillGrey(f, 16 + i % 200, 16); }, 250);
    }
    static void TearDownTestSuite()
    {
        delete media_;
        media_ = nullptr;
    }

    // The whole decode of the PNG in this process, measured once.
    static long long WholeDecode()
    {
        static const long long ticks = WholeDecodeTicks(*media_ / "large.png");
        return ticks;
    }

    static inline TempDir* media_ = nullptr;
};

std::vector<std::string> EnvironmentWith(std::vector<std::string> changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& c : changes)
            replaced = replaced || c.substr(0, c.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

TEST_P(SundriftEndProgramTest, EndsAtOnceAndLeavesNoDecoderBehind)
{
    if (const std::string why = InstalledProgramUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (const std::string why = ProcessTreeUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const EndCase& c = GetParam();
    // Measured before the program starts, beside nothing of ours.
    if (c.work == Work::LargePng) {
        ASSERT_GT(WholeDecode(), 0) << "the PNG does not decode in this process";
        const long long waitTicks
            = kEndWaitForPictures.count() * ::sysconf(_SC_CLK_TCK) / 1000;
        if (WholeDecode() < kWholeDecodeAtLeastWaits * waitTicks)
            GTEST_SKIP() << "the whole decode takes " << WholeDecode()
                         << " ticks here, too few beside the end's wait of " << waitTicks
                         << " to tell an end that waits for it";
    }
    TempDir dir;
    const std::string program = InstallProgram(dir);
    ASSERT_FALSE(program.empty());
    const char* picture = c.work == Work::LargePng ? "large.png"
        : c.work == Work::VideoInChild             ? "clip.mp4"
                                                   : "photo.jpg2000";
    dir.Write(std::string("app/QavMedia/DefaultImages/") + picture, ReadAll(*media_ / picture));
    const std::string runtime = dir.MakeDir("run");
    ::chmod(runtime.c_str(), 0700);

    // A signal reaches the program wherever it draws; the close needs a
    // window on the X server.
    const bool onX = c.request == Request::WindowClosed;
    sd::platform::ChildStart start;
    start.argv = { program, onX ? "/window" : "/s" };
    start.environment
        = EnvironmentWith({ "HOME=" + dir.MakeDir("home"), "XDG_RUNTIME_DIR=" + runtime,
            std::string("QT_QPA_PLATFORM=") + (onX ? "xcb" : "offscreen") });
    ChildProcess run;
    ASSERT_EQ(run.Start(start), 0);
    const pid_t pid = run.Pid();
    pid_t held = 0;
    // Whatever the outcome, nothing of the run stays behind.
    const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
        if (!run.IsReaped()) {
            run.Signal(SIGKILL);
            run.Reap(true);
        }
        if (held > 0)
            ::kill(held, SIGKILL);
    });

    XServer x;
    xcb_window_t window = 0;
    if (onX) {
        const auto until = Clock::now() + 60s;
        while (!(window = x.WindowOf(pid)) && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_NE(window, 0u) << "the program shows no window";
    }

    // The work in progress: the PNG's decode a tenth done (its worker's
    // processor time, against the same decode here), or the decoding child
    // caught and held in the middle of its work.
    if (c.work == Work::LargePng) {
        const auto until = Clock::now() + 60s;
        while (ThreadTicks(pid, "PictureWorkers") < WholeDecode() / 10 && !run.HasExited()
            && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(ThreadTicks(pid, "PictureWorkers"), WholeDecode() / 10)
            << "the PNG never decoded";
    } else {
        // Forked from a picture worker, whose name it keeps (the program
        // may start other children, such as a session bus).
        held = CatchChild(pid, "PictureWorkers", 60s);
        EXPECT_NE(held, 0) << "no decoding child was caught at work";
    }
    ASSERT_FALSE(run.HasExited()) << "the program ended by itself";

    // The decode so far: its worker's processor time.
    const long long decodedTicks = ThreadTicks(pid, "PictureWorkers");
    const long long ticksAtRequest = CpuTicks(pid);
    const auto requestedAt = Clock::now();
    if (onX)
        x.Close(window);
    else
        run.Signal(SIGTERM);
    const bool ended = run.WaitForExit(kEndBound);
    const auto took = Clock::now() - requestedAt;
    ASSERT_TRUE(ended) << "still running " << kEndBound.count() << " s after the request";
    const long long ticksAtEnd = CpuTicks(pid); // still there until it is collected
    const auto exit = run.Reap(true);
    std::fprintf(stderr, "%s: ended %lld ms after the request\n", c.name,
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (c.work == Work::LargePng) {
        // An end that waited would have used at least the rest of the
        // decode; this one uses what the decode does within the end's short
        // wait for picture loads, and the teardown. Half the rest leaves
        // room for the two measures of the decode to differ.
        const long long rest = WholeDecode() - decodedTicks;
        std::fprintf(stderr,
            "%s: %lld ticks after the request; the whole decode %lld, done %lld, the rest %lld\n",
            c.name, ticksAtEnd - ticksAtRequest, WholeDecode(), decodedTicks, rest);
        ASSERT_GE(decodedTicks, 0) << "no picture worker found";
        ASSERT_GT(rest, WholeDecode() / 2) << "the decode was too far on at the request";
        EXPECT_LT(ticksAtEnd - ticksAtRequest, rest / 2) << "the end waited for the decode";
    }
    ASSERT_TRUE(exit);
    EXPECT_FALSE(exit->bySignal);
    EXPECT_EQ(exit->code, 0);
    if (held > 0) {
        const auto until = Clock::now() + 60s;
        while (!Ended(held) && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(Ended(held)) << "the decoding child outlived the program";
    }
}

const EndCase kCases[] = {
    { "SignalDuringLargePng", Request::Signal, Work::LargePng },
    { "SignalDuringVideoChild", Request::Signal, Work::VideoInChild },
    { "SignalDuringJpeg2000Child", Request::Signal, Work::Jpeg2000InChild },
    { "WindowClosedDuringLargePng", Request::WindowClosed, Work::LargePng },
    { "WindowClosedDuringVideoChild", Request::WindowClosed, Work::VideoInChild },
    { "WindowClosedDuringJpeg2000Child", Request::WindowClosed, Work::Jpeg2000InChild },
};

INSTANTIATE_TEST_SUITE_P(Requests, SundriftEndProgramTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

} // namespace
