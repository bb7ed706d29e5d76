#pragma once
// Loading one picture file for a view of a known size: read, decode at the
// reduced size the view needs, nothing drawn at random (the caller resolves
// its draws first). Pure work on values, so it runs on any thread.
//
// Work on outside files runs on the picture workers (a few threads of their
// own) through WorkerJob: the GUI thread goes on handling events and takes
// the result when it is there. A picture or a video, however large or
// damaged, then never holds the event loop, and the pictures of one scene
// decode side by side.
//
// Stopping: a job whose handle is dropped stops at its next step, and a
// decoding child it runs (video stills, JPEG 2000) is killed at once (see
// RunInHelper). At the program's end, EndPictureLoads stops every job and
// child and waits a short while; a decode inside this process that is
// still running then (Qt's readers cannot be interrupted) is not waited
// for: the program leaves without its destructors.

#include "common/core/ThreadHandOff.h"
#include "imaging/DecodingHelper.h"
#include "imaging/Resample.h"

#include <QFuture>
#include <QImage>
#include <QPromise>
#include <QSize>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sd::imaging {

class VideoFrameSource;

struct PictureViewRequest {
    std::string fileName;
    QSize viewSize; // logical pixels
    double deviceRatio = 1;
    bool crop = false;
    int cropGoal = 0;
    int cropPercent = 50; // resolved: -1 (drawn at random) is taken as 50
    // Stretched (not cropped) pictures: the bitmap is resampled to the
    // view's device pixels with the filter (the minimal-memory mode).
    bool resampleToView = false;
    ScaleFilter filter = ScaleFilter::FastBilinear;

    bool operator==(const PictureViewRequest&) const = default;
};

struct LoadedPicture {
    // Opaque RGB32, at most about twice the planned size in each direction;
    // null when the file could not be loaded.
    QImage bitmap;
    QSize full; // upright full size (the bitmap may be a reduced copy)
    bool zoomChosen = false; // crop only: zoom was chosen from the full size
    double zoom = 100;
    // Resampled to the view (resampleToView): the bitmap has the view's size
    // in device pixels and carries the device ratio.
    bool resampled = false;
    std::string error;
};

// How a picture of upright size `full` is decoded for the view: at `need`
// (invalid: full size), the shown scale in device pixels; in crop mode the
// zoom is chosen from the full size first, against the view's device pixels,
// and given in percent of a logical pixel per picture pixel (at device ratio
// 2 a zoom of 50 shows the picture one to one).
struct DecodePlan {
    QSize need;
    bool zoomChosen = false;
    double zoom = 100;
};
DecodePlan PlanDecode(const PictureViewRequest& request, QSize full);

// A logical size in the device pixels of a ratio, never below 1 x 1.
QSize DeviceSize(QSize logical, double ratio);

// Large loads run one at a time (the others wait for their turn), so the
// workers never multiply what one picture may take by their number: a file
// of kLargeFileBytes or more, or a decode estimated at kLargeDecodeBytes or
// more (a JPEG reduced to `need` is at most twice it in each direction;
// other formats decode whole; an unknown size counts as large).
inline constexpr std::int64_t kLargeFileBytes = std::int64_t(64) << 20;
inline constexpr std::int64_t kLargeDecodeBytes = std::int64_t(256) << 20;
bool IsLargeDecode(QSize full, QSize need, bool reducedByDecoder);

// Loads the picture for the view. `cancel`, when set while the load runs,
// makes it stop at its next step with a null bitmap.
LoadedPicture LoadPictureForView(
    const PictureViewRequest& request, const std::atomic<bool>* cancel = nullptr);

// A video opened for one frame: its frame count and size are known, the
// frame is drawn by the caller and decoded by DecodeVideoFrame.
struct OpenedVideo {
    std::shared_ptr<VideoFrameSource> source; // null when it could not be opened
    std::int64_t frameCount = 0;
    QSize size;
};
OpenedVideo OpenVideo(const std::string& fileName);
// The frame for the view; `request` has its crop percent drawn.
LoadedPicture DecodeVideoFrame(
    const OpenedVideo& video, std::int64_t index, const PictureViewRequest& request);

// Runs `work` on the picture workers when the job is started. Dropping the
// last copy of the handle before it finished cancels it: `work` sees its
// flag set and should stop at its next step; its result is thrown away.
void RunOnPictureWorkers(std::function<void()> work);
// How many threads the picture workers use: the processors the starting
// thread may run on (its affinity) at the last start, at most 4.
int PictureWorkerCount();

template <class T> class WorkerJob {
public:
    using Work = std::function<T(const std::atomic<bool>& cancel)>;

    WorkerJob() = default;
    // Starts the work; the handle is never empty.
    static WorkerJob Start(Work work)
    {
        WorkerJob job;
        job.state_ = std::make_shared<State>();
        auto promise = std::make_shared<QPromise<T>>();
        job.state_->future = promise->future();
        promise->start();
        RunOnPictureWorkers([promise, shared = job.state_->shared, work = std::move(work)] {
            const ChildStopScope stopChildren(&shared->cancel);
            promise->addResult(work(shared->cancel));
            // The result passes through the future's lock inside Qt.
            sd::HandedOver(&shared->handOff);
            promise->finish();
        });
        return job;
    }

    // Finished (the result is there); false for an empty handle.
    bool Ready() const { return state_ && state_->future.isFinished(); }
    // The future a QFutureWatcher can watch: its finished signal reaches the
    // watcher's thread, which wakes that thread's event loop.
    QFuture<T> Future() const { return state_ ? state_->future : QFuture<T>(); }
    // Waits (blocking) until finished and hands the result over; the
    // handle is then empty.
    T Take()
    {
        if (!state_)
            return T();
        state_->future.waitForFinished();
        sd::TakenOver(&state_->shared->handOff);
        T result = state_->future.resultCount() > 0 ? state_->future.takeResult() : T();
        state_.reset();
        return result;
    }
    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State {
        ~State() { shared->cancel.store(true); }
        struct Shared {
            std::atomic<bool> cancel { false };
            char handOff = 0; // where the result's hand-over is marked (an atomic's own marks differ)
        };
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        QFuture<T> future;
    };
    std::shared_ptr<State> state_;
};

// LoadPictureForView on the picture workers.
WorkerJob<LoadedPicture> StartPictureLoad(PictureViewRequest request);

// A picture load for a view on the picture workers, with what it loads.
class PictureLoad {
public:
    PictureLoad() = default;
    static PictureLoad Start(PictureViewRequest request);

    // What it loads; the handle must not be empty.
    const PictureViewRequest& Request() const { return request_; }
    bool Ready() const { return job_.Ready(); }
    QFuture<LoadedPicture> Future() const { return job_.Future(); }
    LoadedPicture Take() { return job_.Take(); }
    explicit operator bool() const { return bool(job_); }

private:
    PictureViewRequest request_;
    WorkerJob<LoadedPicture> job_;
};

// Lets every running job stop at its next step, kills their decoding
// children and waits for the workers; then jobs run again. Runs as the
// application object goes, so a job never outlives the program's objects.
void StopPictureLoads();

// The program's end, once what it saves is saved: every job stops at its
// next step and every decoding child is killed, for good (jobs started
// later stop at once), and the workers get up to `limit` to finish. True
// when they all did: the program may end as usual. False while a decode
// inside this process still runs: the program must then leave at once
// without running destructors (std::_Exit), which would free the
// libraries and objects that decode still uses. GUI thread.
bool EndPictureLoads(std::chrono::milliseconds limit);

} // namespace sd::imaging
