#pragma once
// Loading one picture file for a view of a known size: read, decode at the
// reduced size the view needs, nothing drawn at random (the caller resolves
// its draws first). Pure work on values, so it runs on any thread.
//
// StartPictureLoad runs such a load on the picture workers (a few threads
// of their own) and returns at once; the GUI thread goes on handling events
// and takes the result when it is there. A picture, however large, then
// never holds the event loop, and the pictures of one scene decode side by
// side.

#include <QFuture>
#include <QImage>
#include <QSize>

#include <atomic>
#include <memory>
#include <string>

namespace sd::imaging {

struct PictureViewRequest {
    std::string fileName;
    QSize viewSize; // logical pixels
    double deviceRatio = 1;
    bool crop = false;
    int cropGoal = 0;
    int cropPercent = 50; // resolved: -1 (drawn at random) is taken as 50

    bool operator==(const PictureViewRequest&) const = default;
};

struct LoadedPicture {
    // Opaque RGB32, at most about twice the planned size in each direction;
    // null when the file could not be loaded.
    QImage bitmap;
    QSize full; // upright full size (the bitmap may be a reduced copy)
    bool zoomChosen = false; // crop only: zoom was chosen from the full size
    double zoom = 100;
    std::string error;
};

// How a picture of upright size `full` is decoded for the view: at `need`
// (invalid: full size), the shown scale in device pixels; in crop mode the
// zoom is chosen from the full size first.
struct DecodePlan {
    QSize need;
    bool zoomChosen = false;
    double zoom = 100;
};
DecodePlan PlanDecode(const PictureViewRequest& request, QSize full);

// Loads the picture for the view. `cancel`, when set while the load runs,
// makes it stop at its next step with a null bitmap.
LoadedPicture LoadPictureForView(
    const PictureViewRequest& request, const std::atomic<bool>* cancel = nullptr);

// A load running on the picture workers. Dropping the last copy of the
// handle cancels a load that has not finished; the worker then stops at its
// next step and its result is thrown away.
class PictureLoad {
public:
    // Starts the load; the handle is never empty.
    static PictureLoad Start(PictureViewRequest request);

    // What it loads; the handle must not be empty.
    const PictureViewRequest& Request() const;
    // Finished (the result is there); false for an empty handle.
    bool Ready() const;
    // The future a QFutureWatcher can watch: its finished signal reaches the
    // watcher's thread, which wakes that thread's event loop.
    QFuture<LoadedPicture> Future() const;
    // Waits (blocking) until finished and hands the result over.
    LoadedPicture Take();

    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Lets every running load stop at its next step and waits for the workers
// (at exit: a load never outlives the program's objects).
void StopPictureLoads();

} // namespace sd::imaging
