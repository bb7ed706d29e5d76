// An image frame on a screen of device pixel ratio 2: the memory its picture
// keeps against the bytes of the frame's device pixels (goal in the
// minimal-memory mode: at most 1.1), and the load time against one 250 ms
// advance-timer tick (a constant: the median load time is divided by
// 0.25 s). The picture is a 4000 x 3000 JPEG, the cell 960 x 540 logical
// pixels (1920 x 1080 device pixels).
#include "BenchSupport.h"

#include "display/qt/ImageFrameUnit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <map>

namespace {

std::string g_picture;
std::map<bool, double> g_memoryRatio;

// One tick of the advance timer, in seconds.
constexpr double kTickSeconds = 0.250;

// range(0): 1 for the minimal-memory mode, 0 for the fast mode.
void BM_LoadOn2xScreen(benchmark::State& state)
{
    const bool minimal = state.range(0) != 0;
    QWidget display;
    display.resize(1000, 600);
    std::int64_t kept = 0;
    double deviceBytes = 1;
    for (auto _ : state) {
        TImageFrame frame;
        frame.Place(&display, 0, 0, 962, 542);
        frame.ResampleToView = minimal;
        frame.SetFileName(g_picture);
        if (!frame.LoadContent())
            state.SkipWithError("the picture did not load");
        kept = frame.KeptBytes();
        const double ratio = frame.DeviceRatio();
        deviceBytes = 960 * ratio * 540 * ratio * 4;
    }
    g_memoryRatio[minimal] = double(kept) / deviceBytes;
    state.counters["keptMB"] = double(kept) / (1 << 20);
}

BENCHMARK(BM_LoadOn2xScreen)->Arg(1)->Arg(0)->MinTime(1.0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    sd::bench::TempFolder folder;
    {
        QImage picture(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&picture);
        for (int k = 0; k < 40; ++k)
            painter.fillRect(k * 100, 0, 100, 3000, QColor::fromHsv(k * 9, 200, 220));
        painter.end();
        g_picture = folder.path() + "/picture.jpg";
        picture.save(QString::fromStdString(g_picture), "JPEG", 90);
    }
    sd::bench::InitializeInterleaved(&argc, argv);
    sd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Device pixel ratio %.1f\n", app.devicePixelRatio());
    sd::bench::PrintGoal(
        "Minimal-memory frame: kept bytes / device pixel bytes", g_memoryRatio[true], "<=", 1.1);
    std::printf("Fast frame: kept bytes / device pixel bytes = %.3f (decoded no smaller than "
                "the device pixels)\n",
        g_memoryRatio[false]);
    for (const char* mode : { "1", "0" })
        std::printf("Load in the %s mode / one tick = %.3f\n",
            std::string(mode) == "1" ? "minimal-memory" : "fast",
            reporter.RatioToSeconds(
                "BM_LoadOn2xScreen/" + std::string(mode) + "/min_time:1.000", kTickSeconds));
    return 0;
}
