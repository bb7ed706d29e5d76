#pragma once
// TImageFrame: one picture file, or one random frame of a video file, on a
// virtual monitor cell.
//
// Contract with the scene builder:
//   1. create the frame without a parent and Place it on its cell (the frame's
//      size must be final before loading: the fit is computed from it);
//   2. SetFileName, then set ResampleToView, SetRescaleFilter, Crop,
//      CropPercent and CropGoal (ApplyDisplayOptions sets all but CropPercent
//      from the options' controls);
//   3. call LoadContent. It returns false when the file could not be loaded:
//      not a regular file (a folder or FIFO named like a picture), unreadable,
//      cut off, corrupt, of an unsupported format, beyond the size limits, or
//      a video without a decodable video stream. The frame then shows nothing
//      (the display's background) but stays usable and safe to show and
//      delete; the scene builder gives the picture back and tries another.
//      LoadContent returns true at once when nothing is pending (NeedsLoad
//      clear).
// StartLoad decodes on the picture workers instead: a picture in one step,
// a video in two (opened there; its frame drawn here from an event once the
// frame count is known; decoded there). LoadReady turns true when all has
// finished, and LoadContent then takes the result; a LoadContent before that
// waits for it. Changing the file, the size or the crop settings in between
// makes LoadContent load anew. Otherwise loading decodes on the calling
// thread and processes no events; either way it is bounded in time and
// memory by the imaging unit's limits.
//
// Memory: in the fast mode the frame keeps the decoded bitmap (already
// reduced by the decoder to no less than the shown size) and the view
// scales it on every paint; in the minimal-memory mode (ResampleToView) it
// keeps only a bitmap of the shown size, at most the cell's.
//
// Sizes are logical pixels; pictures are decoded and resampled for the
// device pixels of the frame's screen (DeviceRatio), and a resampled bitmap
// carries that ratio, so a 2x screen shows a picture at its full sharpness.
//
// The frame and its children let mouse events through to the display below,
// and never change the cursor. GUI thread only.

#include "display/qt/SBaseFrameUnit.h"
#include "imaging/FitGeometry.h"
#include "imaging/PictureLoad.h"

#include <QFutureWatcher>
#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <string>

class IDisplayOptions;

// Values of the view's rescale filter, as stored.
enum TResampleFilter : std::uint8_t {
    rfNone = 0,
    rfBell = 3,
    rfFastLinear = 9,
    rfBilinear = 10,
};

// The view inside the frame: a bitmap drawn stretched, or at a zoom from a
// scroll position. Zoom and position refer to LogicalSize, the picture's full
// size (logical pixels), which the bitmap may be a reduced or a device-pixel
// copy of.
class TImageEnView : public QWidget {
    Q_OBJECT
public:
    explicit TImageEnView(QWidget* parent = nullptr);

    QImage Bitmap;
    QSize LogicalSize;
    double Zoom = 100; // percent, both directions
    bool Stretch = false; // fill the view, aspect ratio ignored
    QPoint ViewPosition; // zoomed pixels of the bitmap at the top left
    bool Smooth = true; // filtered scaling when drawing

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TImageFrame : public TSBaseFrame {
    Q_OBJECT
public:
    explicit TImageFrame(QWidget* parent = nullptr);
    ~TImageFrame() override;

    std::string FileName;
    bool ResampleToView = false;
    std::uint8_t RescaleFilter = rfFastLinear;
    bool Crop = false;
    int CropPercent = 50;
    int CropGoal = 0;

    // Draws for the random frame, crop percent and crop window; RandomInt by
    // default.
    sd::imaging::RandomDraw Random;

    // FileName = file; NeedsLoad = true.
    void SetFileName(const std::string& file);
    // Index of ComboBoxImageRescaleFilter: 0 rfNone, 1 rfFastLinear,
    // 2 rfBilinear, any other rfBell.
    void SetRescaleFilter(int index);
    // ResampleToView, RescaleFilter, Crop and CropGoal from the options
    // (ComboBoxRescaleMemoryMode, ComboBoxImageRescaleFilter,
    // ComboBoxCropOrStretch, ComboBoxSizeTo). CropPercent stays the caller's.
    void ApplyDisplayOptions(const IDisplayOptions& options);

    // Loads and fits FileName when NeedsLoad is set; see the contract above.
    bool LoadContent() override;
    void StartLoad() override;
    bool LoadReady() const override;
    // Loads and fits `name` (empty: FileName, else FileName takes it); clears
    // NeedsLoad. False when nothing could be loaded.
    bool LoadFile(const std::string& name);

    // The fit of the loaded picture (full size) to the view, in percent.
    double FitZoomForGoal() const;
    // FitZoomForGoal raised to the crop percent; draws when CropPercent is -1.
    double ChooseZoom();
    // Places the picture zoomed by `zoom` percent in the view; with
    // `resample` the shown part replaces the bitmap at the shown size.
    void AdjustImageToView(double zoom, bool resample);

    // The view's client size before margins: the frame less its 1-pixel border.
    QSize ViewClientSize() const;
    // Device pixels per logical pixel of the frame's screen.
    double DeviceRatio() const;
    TImageEnView* View() const { return view_; }
    QMargins ViewMargins() const { return margins_; }
    // Bytes of bitmap the frame keeps.
    std::int64_t KeptBytes() const { return view_->Bitmap.sizeInBytes(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetViewMargins(const QMargins& margins);
    // What a picture load for the current settings asks for, with the crop
    // percent already drawn.
    sd::imaging::PictureViewRequest ViewRequest(int cropPercent) const;
    // CropPercent, drawn (5..100) when it is -1 in crop mode.
    int DrawCropPercent();
    // A background video open has finished: draws the frame and starts its
    // decoding.
    void VideoOpened();
    void LayoutChildren();

    QWidget* panel_ = nullptr;
    TImageEnView* view_ = nullptr;
    QMargins margins_;
    // The background load, if any: what it is for (CropPercent as set), the
    // crop percent it drew, a video's open step and the picture or frame.
    sd::imaging::PictureViewRequest pendingRequest_;
    int pendingPercent_ = 0;
    sd::imaging::WorkerJob<sd::imaging::OpenedVideo> videoOpen_;
    sd::imaging::WorkerJob<sd::imaging::LoadedPicture> pending_;
    // Their ends wake the event loop of a scene build waiting for them.
    QFutureWatcher<sd::imaging::OpenedVideo> videoOpenWatch_;
    QFutureWatcher<sd::imaging::LoadedPicture> pendingWatch_;
};
