#include "imaging/PictureLoad.h"

#include "imaging/FitGeometry.h"
#include "imaging/PictureSource.h"
#include "imaging/Resample.h"
#include "imaging/VideoFrameSource.h"

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace sd::imaging {

namespace {

std::atomic<bool> stopAll { false };

bool Cancelled(const std::atomic<bool>* cancel)
{
    return stopAll.load(std::memory_order_relaxed)
        || (cancel && cancel->load(std::memory_order_relaxed));
}

QThreadPool& Workers()
{
    static QThreadPool pool;
    static const bool configured = [] {
        // Decoding is memory-bound: beyond a few threads more only cost memory.
        pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
        pool.setObjectName(QStringLiteral("PictureWorkers"));
        return true;
    }();
    (void)configured;
    return pool;
}

// What is left to do to a decoded bitmap before the view takes it, done here
// so the GUI thread never resamples: resampled to the view when asked;
// otherwise reduced when the decoder could not reduce it (formats without
// reduced decoding come at full size; what the decoder reduced, at most
// twice the need, is kept); opaque either way.
void FinishForView(LoadedPicture& out, const PictureViewRequest& request, const DecodePlan& plan)
{
    const double ratio = request.deviceRatio > 0 ? request.deviceRatio : 1.0;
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

DecodePlan PlanDecode(const PictureViewRequest& request, QSize full)
{
    DecodePlan plan;
    const QSize view = request.viewSize;
    if (full.isEmpty() || view.isEmpty())
        return plan;
    const double ratio = request.deviceRatio > 0 ? request.deviceRatio : 1.0;
    if (request.crop) {
        const int percent = request.cropPercent == -1 ? 50 : request.cropPercent;
        plan.zoom = ChooseZoom(
            FitZoomForGoal(view, full, request.cropGoal), percent, [](int lo, int) { return lo; });
        plan.zoomChosen = true;
        const double s = plan.zoom * 0.01 * ratio;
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
    if (Cancelled(cancel)) {
        out.error = "picture load cancelled";
        return out;
    }
    PictureSource picture;
    if (!picture.OpenFile(request.fileName)) {
        out.error = picture.ErrorText();
        return out;
    }
    if (Cancelled(cancel)) {
        out.error = "picture load cancelled";
        return out;
    }
    out.full = picture.Size();
    const DecodePlan plan = PlanDecode(request, out.full);
    out.zoomChosen = plan.zoomChosen;
    out.zoom = plan.zoom;
    out.bitmap = picture.Decode(plan.need);
    if (out.bitmap.isNull()) {
        out.error = picture.ErrorText();
        return out;
    }
    if (!out.full.isValid())
        out.full = out.bitmap.size();
    if (!Cancelled(cancel))
        FinishForView(out, request, plan);
    if (Cancelled(cancel)) {
        out.bitmap = QImage();
        out.error = "picture load cancelled";
    }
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
    Workers().start(std::move(work));
}

int PictureWorkerCount()
{
    return Workers().maxThreadCount();
}

PictureLoad PictureLoad::Start(PictureViewRequest request)
{
    PictureLoad load;
    load.request_ = std::move(request);
    load.job_ = WorkerJob<LoadedPicture>::Start(
        [request = load.request_](
            const std::atomic<bool>& cancel) { return LoadPictureForView(request, &cancel); });
    return load;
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
    Workers().waitForDone();
    stopAll.store(false);
}

} // namespace sd::imaging
