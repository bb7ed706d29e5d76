#include "imaging/PictureLoad.h"

#include "imaging/FitGeometry.h"
#include "imaging/PictureSource.h"
#include "imaging/Resample.h"
#include "imaging/VideoFrameSource.h"

#include <QCoreApplication>
#include <QPromise>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <sys/stat.h>

namespace sd::imaging {

namespace {

std::atomic<bool> stopAll { false };

bool Cancelled(const std::atomic<bool>* cancel)
{
    return stopAll.load(std::memory_order_relaxed)
        || (cancel && cancel->load(std::memory_order_relaxed));
}

// The one large load that may run (see IsLargeDecode).
class LargeLoadTurn {
public:
    ~LargeLoadTurn()
    {
        if (!held_)
            return;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_one();
    }
    // Waits for the turn, or until cancelled (then without it).
    void Take(const std::atomic<bool>* cancel)
    {
        if (held_)
            return;
        std::unique_lock lock(mutex_);
        while (busy_) {
            if (Cancelled(cancel))
                return;
            free_.wait_for(lock, std::chrono::milliseconds(50));
        }
        busy_ = held_ = true;
    }

private:
    static inline std::mutex mutex_;
    static inline std::condition_variable free_;
    static inline bool busy_ = false;
    bool held_ = false;
};

std::int64_t FileBytes(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : 0;
}

// The processors this thread may run on now (Qt reads the affinity mask,
// not the machine's count), at most 4: decoding is memory-bound, beyond a
// few threads more only cost memory.
int WorkersWanted()
{
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

QThreadPool& Workers()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(WorkersWanted());
        pool.setObjectName(QStringLiteral("PictureWorkers"));
        return true;
    }();
    (void)configured;
    return pool;
}

// Jobs waiting for the picture workers. The pool hands a task to its thread
// inside Qt, where a thread checker cannot see it: a job (and what it holds)
// waits here under our own lock instead, and the task the pool runs holds
// nothing and takes the next job from here, one task per job.
std::mutex jobsMutex;
std::deque<std::function<void()>> jobs;

class NextJob : public QRunnable {
public:
    void run() override
    {
        std::function<void()> job;
        {
            std::lock_guard lock(jobsMutex);
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
};

double DeviceRatio(const PictureViewRequest& request)
{
    return request.deviceRatio > 0 ? request.deviceRatio : 1.0;
}

// What is left to do to a decoded bitmap before the view takes it, done here
// so the GUI thread never resamples: resampled to the view when asked;
// otherwise reduced when the decoder could not reduce it (formats without
// reduced decoding come at full size; what the decoder reduced, at most
// twice the need, is kept); opaque either way.
void FinishForView(LoadedPicture& out, const PictureViewRequest& request, const DecodePlan& plan)
{
    const double ratio = DeviceRatio(request);
    const QSize need = plan.need;
    if (request.resampleToView && !request.crop && !request.viewSize.isEmpty()) {
        out.bitmap = Resample(out.bitmap, DeviceSize(request.viewSize, ratio), request.filter);
        out.bitmap.setDevicePixelRatio(ratio);
        out.resampled = !out.bitmap.isNull();
    } else if (need.isValid() && out.bitmap.width() > 2 * need.width()
        && out.bitmap.height() > 2 * need.height()) {
        out.bitmap = Resample(out.bitmap, need, ScaleFilter::Bilinear);
    }
    if (!out.bitmap.isNull() && out.bitmap.format() != QImage::Format_RGB32)
        out.bitmap = out.bitmap.convertToFormat(QImage::Format_RGB32);
}

} // namespace

QSize DeviceSize(QSize logical, double ratio)
{
    return QSize(std::max(1, qRound(logical.width() * ratio)),
        std::max(1, qRound(logical.height() * ratio)));
}

bool IsLargeDecode(QSize full, QSize need, bool reducedByDecoder)
{
    if (!full.isValid() || full.isEmpty())
        return true;
    const QSize decoded = reducedByDecoder && need.isValid() ? need * 2 : full;
    return std::int64_t(decoded.width()) * decoded.height() * 4 >= kLargeDecodeBytes;
}

DecodePlan PlanDecode(const PictureViewRequest& request, QSize full)
{
    DecodePlan plan;
    const QSize view = request.viewSize;
    if (full.isEmpty() || view.isEmpty())
        return plan;
    const double ratio = DeviceRatio(request);
    if (request.crop) {
        // The zoom is chosen in device pixels, where "smaller than the view"
        // and the percent a crop may shrink to mean what the screen shows,
        // and handed over per logical pixel: a scaled screen shows the same
        // part of the picture as an unscaled one with as many pixels.
        const int percent = request.cropPercent == -1 ? 50 : request.cropPercent;
        const double deviceZoom
            = ChooseZoom(FitZoomForGoal(QSizeF(view) * ratio, full, request.cropGoal), percent,
                [](int lo, int) { return lo; });
        plan.zoom = deviceZoom / ratio;
        plan.zoomChosen = true;
        const double s = deviceZoom * 0.01;
        plan.need = NeededDecodeSize(full, s, s);
    } else {
        plan.need = NeededDecodeSize(
            full, view.width() * ratio / full.width(), view.height() * ratio / full.height());
    }
    return plan;
}

LoadedPicture LoadPictureForView(const PictureViewRequest& request, const std::atomic<bool>* cancel)
{
    LoadedPicture out;
    const auto stopped = [&] {
        if (!Cancelled(cancel))
            return false;
        out = LoadedPicture();
        out.error = "picture load cancelled";
        return true;
    };
    // A cancel while waiting for the turn is seen by the next check.
    LargeLoadTurn turn;
    if (FileBytes(request.fileName) >= kLargeFileBytes)
        turn.Take(cancel);
    if (stopped())
        return out;
    PictureSource picture;
    if (!picture.OpenFile(request.fileName)) {
        out.error = picture.ErrorText();
        return out;
    }
    out.full = picture.Size();
    const DecodePlan plan = PlanDecode(request, out.full);
    if (IsLargeDecode(out.full, plan.need, picture.DecodesReduced()))
        turn.Take(cancel);
    if (stopped())
        return out;
    out.zoomChosen = plan.zoomChosen;
    out.zoom = plan.zoom;
    out.bitmap = picture.Decode(plan.need);
    if (out.bitmap.isNull()) {
        out.error = picture.ErrorText();
        return out;
    }
    if (!out.full.isValid())
        out.full = out.bitmap.size();
    if (stopped())
        return out;
    FinishForView(out, request, plan);
    stopped(); // a cancel meanwhile drops the result
    return out;
}

void RunOnPictureWorkers(std::function<void()> work)
{
    static const bool registered = [] {
        // The workers end before the application's objects do.
        if (QCoreApplication::instance())
            qAddPostRoutine(StopPictureLoads);
        return true;
    }();
    (void)registered;
    // Never more decodes at once than processors to run them: a program
    // moved to fewer (taskset -p, a cpuset) would otherwise have its
    // pictures, and the event loop, take turns on them.
    QThreadPool& pool = Workers();
    const int wanted = WorkersWanted();
    if (pool.maxThreadCount() != wanted)
        pool.setMaxThreadCount(wanted);
    auto task = std::make_unique<NextJob>();
    {
        std::lock_guard lock(jobsMutex);
        jobs.push_back(std::move(work));
    }
    pool.start(task.release());
}

int PictureWorkerCount()
{
    return Workers().maxThreadCount();
}

PictureLoad PictureLoad::Start(PictureViewRequest request)
{
    PictureLoad load;
    load.request_ = std::move(request);
    load.job_ = StartPictureLoad(load.request_);
    return load;
}

WorkerJob<LoadedPicture> StartPictureLoad(PictureViewRequest request)
{
    return WorkerJob<LoadedPicture>::Start(
        [request = std::move(request)](
            const std::atomic<bool>& cancel) { return LoadPictureForView(request, &cancel); });
}

OpenedVideo OpenVideo(const std::string& fileName)
{
    OpenedVideo out;
    auto source = std::make_shared<VideoFrameSource>();
    if (stopAll.load() || !source->OpenFile(fileName))
        return out;
    out.frameCount = source->FrameCount();
    out.size = source->Size();
    out.source = std::move(source);
    return out;
}

LoadedPicture DecodeVideoFrame(
    const OpenedVideo& video, std::int64_t index, const PictureViewRequest& request)
{
    const DecodePlan plan = PlanDecode(request, video.size);
    LoadedPicture out;
    out.full = video.size;
    out.zoomChosen = plan.zoomChosen;
    out.zoom = plan.zoom;
    if (!video.source || stopAll.load())
        return out;
    const QSize need = plan.need;
    out.bitmap
        = video.source->LoadFrame(index, need.isValid() && need != video.size ? need : QSize());
    if (out.bitmap.isNull())
        out.error = video.source->ErrorText();
    else
        FinishForView(out, request, plan);
    return out;
}

void StopPictureLoads()
{
    stopAll.store(true);
    StopChildren(true);
    Workers().waitForDone();
    StopChildren(false);
    stopAll.store(false);
}

bool EndPictureLoads(std::chrono::milliseconds limit)
{
    stopAll.store(true);
    StopChildren(true);
    return Workers().waitForDone(static_cast<int>(limit.count()));
}

} // namespace sd::imaging
