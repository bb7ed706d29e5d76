/*
 * Shows one picture, or one random video frame, in a frame cell. TImageFrame loads through the
 * imaging unit, either inline in LoadFile or through StartLoad's worker jobs: one job for a
 * picture, or a video open followed by a frame decode. LoadFile takes a job's result when the
 * job's request still matches the current settings. It then sets the TImageEnView's bitmap,
 * logical size, zoom, scroll position and margins. TImageEnView paints only from that state,
 * either stretched or by mapping the visible part of the logical picture onto the bitmap.
 */
#include "display/qt/ImageFrameUnit.h"

#include "common/core/StringUtils.h"
#include "display/core/DisplayOptions.h"
#include "imaging/Resample.h"

#include <QPainter>

#include <algorithm>

using namespace sd::imaging;

namespace {

// rfBell, and any value not listed, uses the Spline filter.
ScaleFilter FilterOf(std::uint8_t rescaleFilter)
{
    switch (rescaleFilter) {
    case rfNone:
        return ScaleFilter::Point;
    case rfFastLinear:
        return ScaleFilter::FastBilinear;
    case rfBilinear:
        return ScaleFilter::Bilinear;
    default:
        return ScaleFilter::Spline;
    }
}

// A crop percent not drawn yet.
constexpr int kNotDrawn = -2;

} // namespace

TImageEnView::TImageEnView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ImageEnView"));
    // Mouse events pass through the view as well as through the frame and its panel.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TImageEnView::paintEvent(QPaintEvent*)
{
    // With nothing loaded, or a zero logical size that would divide by zero below, nothing is
    // painted and the background shows.
    if (Bitmap.isNull() || LogicalSize.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, Smooth);
    if (Stretch) {
        // Stretch draws the whole bitmap onto the whole view, ignoring the aspect ratio.
        painter.drawImage(QRectF(rect()), Bitmap, QRectF(Bitmap.rect()));
        return;
    }
    const double s = Zoom * 0.01;
    // Zoom is a percent. A zero, negative or NaN scale draws nothing.
    if (!(s > 0))
        return;
    // Only the visible part of the picture, in full-size pixels.
    const QRectF visible
        = QRectF(ViewPosition.x() / s, ViewPosition.y() / s, width() / s, height() / s)
              .intersected(QRectF(QPointF(0, 0), QSizeF(LogicalSize)));
    if (visible.isEmpty())
        return;
    // fx and fy convert logical picture pixels to bitmap pixels. Example: Zoom 200, ViewPosition
    // (100,50), a 300x200 view, LogicalSize 400x300 and an 800x600 bitmap give visible
    // (50,25,150,100), source (100,50,300,200) and target (0,0,300,200).
    const double fx = double(Bitmap.width()) / LogicalSize.width();
    const double fy = double(Bitmap.height()) / LogicalSize.height();
    const QRectF source(
        visible.x() * fx, visible.y() * fy, visible.width() * fx, visible.height() * fy);
    // Returns the visible rectangle to view coordinates, zoomed and shifted by the scroll
    // position. At the picture's edge the target stops short of the view.
    const QRectF target(visible.x() * s - ViewPosition.x(), visible.y() * s - ViewPosition.y(),
        visible.width() * s, visible.height() * s);
    painter.drawImage(target, Bitmap, source);
}

TImageFrame::TImageFrame(QWidget* parent)
    : TSBaseFrame(parent)
{
    resize(349, 264);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("ContainerPanel"));
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    view_ = new TImageEnView(panel_);
    Random = [](int lo, int hi) { return RandomInt(lo, hi); };
    // VideoOpened runs on the GUI thread when the background video open finishes.
    connect(
        &videoOpenWatch_, &QFutureWatcher<OpenedVideo>::finished, this, &TImageFrame::VideoOpened);
    // Lays out at the initial 349x264 so the panel and view have geometry before any resize event.
    LayoutChildren();
}

TImageFrame::~TImageFrame() = default;

void TImageFrame::SetFileName(const std::string& file)
{
    FileName = file;
    // Only marks the frame; nothing loads until LoadContent or StartLoad.
    NeedsLoad = true;
}

void TImageFrame::SetRescaleFilter(int index)
{
    switch (index) {
    case 0:
        RescaleFilter = rfNone;
        break;
    case 1:
        RescaleFilter = rfFastLinear;
        break;
    case 2:
        RescaleFilter = rfBilinear;
        break;
    default:
        RescaleFilter = rfBell;
        break;
    }
}

void TImageFrame::ApplyDisplayOptions(const IDisplayOptions& options)
{
    // Any non-zero memory mode means resample to the view.
    ResampleToView = options.Int("ComboBoxRescaleMemoryMode") != 0;
    SetRescaleFilter(options.Int("ComboBoxImageRescaleFilter"));
    // Only index 1 crops.
    Crop = options.Int("ComboBoxCropOrStretch") == 1;
    CropGoal = options.Int("ComboBoxSizeTo");
}

bool TImageFrame::LoadContent()
{
    // Already loaded, or never given a file: succeeds without touching the view.
    if (!NeedsLoad)
        return true;
    return LoadFile(std::string());
}

double TImageFrame::DeviceRatio() const
{
    const double ratio = devicePixelRatioF();
    return ratio > 0 ? ratio : 1.0;
}

QSize TImageFrame::ViewClientSize() const
{
    return QSize(std::max(0, width() - 2), std::max(0, height() - 2));
}

void TImageFrame::resizeEvent(QResizeEvent* event)
{
    TSBaseFrame::resizeEvent(event);
    LayoutChildren();
}

void TImageFrame::LayoutChildren()
{
    // A 1-pixel border around the panel; the view fills the panel less its
    // margins, which centre a picture smaller than the cell.
    panel_->setGeometry(rect().adjusted(1, 1, -1, -1));
    // The margins shrink the view inside the panel. Example: a 300x200 client with margins
    // (20,0,20,0) gives a 260x200 view at x = 20.
    view_->setGeometry(QRect(QPoint(0, 0), ViewClientSize()).marginsRemoved(margins_));
}

void TImageFrame::SetViewMargins(const QMargins& margins)
{
    margins_ = margins;
    LayoutChildren();
}

bool TImageFrame::LoadFile(const std::string& name)
{
    if (!name.empty())
        FileName = name;
    // NeedsLoad clears before the attempt, so LoadContent does not retry a failed load.
    NeedsLoad = false;

    view_->Smooth = RescaleFilter != rfNone;
    // The view is reset first, so a failed load leaves an empty view rather than the previous
    // picture's bitmap, zoom or margins.
    view_->ViewPosition = QPoint(0, 0);
    view_->Zoom = 100;
    view_->Stretch = false;
    view_->Bitmap = QImage();
    view_->LogicalSize = QSize();
    SetViewMargins(QMargins());
    view_->setEnabled(true);

    const QSize viewSize = ViewClientSize();
    // The crop percent is drawn once per load, where the load first needs it.
    int cropPercent = kNotDrawn;
    // Lazy draw: in crop mode with CropPercent -1, Random(5,100) runs at most once per load,
    // whether the load request or the zoom choice asks first.
    const auto percent = [&] {
        if (cropPercent == kNotDrawn)
            cropPercent = DrawCropPercent();
        return cropPercent;
    };

    // A background load for exactly these settings is taken as it is.
    const bool matches = (videoOpen_ || pending_) && pendingRequest_ == ViewRequest(CropPercent);
    // This load takes over any background jobs, and the watchers stop watching them. A job whose
    // request no longer matches is not used.
    WorkerJob<OpenedVideo> videoOpen = std::move(videoOpen_);
    WorkerJob<LoadedPicture> background = std::move(pending_);
    videoOpenWatch_.setFuture(QFuture<OpenedVideo>());
    pendingWatch_.setFuture(QFuture<LoadedPicture>());
    LoadedPicture picture;
    // The match compares the request built from CropPercent at StartLoad with one built from the
    // current settings. A changed file, size or crop setting therefore falls through to a fresh
    // load. cropPercent takes the worker's drawn percent, so the zoom choice uses the same draw.
    if (matches && background) {
        cropPercent = pendingPercent_;
        picture = background.Take();
    } else if (IsVideoFile(FileName)) {
        // A matching video open is reused even if its decode never started; otherwise the video is
        // opened here.
        const OpenedVideo video = matches && videoOpen ? videoOpen.Take() : OpenVideo(FileName);
        // A null source leaves the picture empty, so loaded is false.
        if (video.source) {
            const FrameRange range = VideoFrameRange(video.frameCount);
            const int index = Random(range.lo, range.hi);
            picture = DecodeVideoFrame(video, index, ViewRequest(percent()));
        }
    } else {
        picture = LoadPictureForView(ViewRequest(percent()));
    }
    QImage bitmap = std::move(picture.bitmap);
    const QSize full = picture.full;
    const bool zoomChosen = picture.zoomChosen;
    double zoom = picture.zoom;
    const bool loaded = !bitmap.isNull();
    if (loaded) {
        view_->Bitmap = std::move(bitmap); // opaque from the load
        // An empty full size falls back to the bitmap's own size as the logical size.
        view_->LogicalSize = full.isEmpty() ? view_->Bitmap.size() : full;
    }

    if (Crop) {
        // The loader may have chosen the zoom already. Otherwise the zoom comes from the fit for
        // CropGoal and the crop percent.
        if (!zoomChosen)
            zoom = sd::imaging::ChooseZoom(FitZoomForGoal(), percent(), Random);
        // Called even when nothing loaded; it returns early on a null bitmap.
        AdjustImageToView(zoom, ResampleToView);
    } else if (loaded) {
        // Resampled to the view's device pixels by the load, or stretched.
        view_->Stretch = !picture.resampled;
        // A resampled bitmap already has the view's size, so its logical size becomes the client
        // size and it is drawn at zoom 100 from the origin.
        if (picture.resampled)
            view_->LogicalSize = viewSize;
    }
    view_->update();
    // False whenever the bitmap is null, in crop mode too.
    return loaded;
}

void TImageFrame::StartLoad()
{
    // Nothing to load, or a job already running, makes this a no-op.
    if (!NeedsLoad || videoOpen_ || pending_)
        return;
    // Keeps CropPercent as set, possibly -1, rather than the drawn percent. LoadFile's match
    // therefore compares settings, not draws.
    pendingRequest_ = ViewRequest(CropPercent);
    if (IsVideoFile(FileName)) {
        // The frame index needs the frame count, so it is drawn on the GUI thread in VideoOpened
        // after the open.
        videoOpen_ = WorkerJob<OpenedVideo>::Start(
            [file = FileName](const std::atomic<bool>&) { return OpenVideo(file); });
        videoOpenWatch_.setFuture(videoOpen_.Future());
        return;
    }
    // A picture draws its percent now and decodes in one step.
    pendingPercent_ = DrawCropPercent();
    pending_ = StartPictureLoad(ViewRequest(pendingPercent_));
    pendingWatch_.setFuture(pending_.Future());
}

void TImageFrame::VideoOpened()
{
    // Ignores a finished signal while the job is not ready.
    if (!videoOpen_.Ready())
        return;
    const OpenedVideo video = videoOpen_.Take();
    if (!video.source) {
        // Nothing drawn: LoadContent fails as a load here would.
        pendingPercent_ = kNotDrawn;
        // An immediate empty job keeps the failed case on the same path: pending_ is set, and
        // LoadReady turns true once it finishes.
        pending_ = WorkerJob<LoadedPicture>::Start(
            [](const std::atomic<bool>&) { return LoadedPicture(); });
    } else {
        const FrameRange range = VideoFrameRange(video.frameCount);
        const int index = Random(range.lo, range.hi);
        pendingPercent_ = DrawCropPercent();
        pending_ = WorkerJob<LoadedPicture>::Start(
            [video, index, request = ViewRequest(pendingPercent_)](
                const std::atomic<bool>&) { return DecodeVideoFrame(video, index, request); });
    }
    pendingWatch_.setFuture(pending_.Future());
}

bool TImageFrame::LoadReady() const
{
    // True only with no video open outstanding and any decode finished. Having no job at all also
    // counts as ready.
    return !videoOpen_ && (!pending_ || pending_.Ready());
}

PictureViewRequest TImageFrame::ViewRequest(int cropPercent) const
{
    return { FileName, ViewClientSize(), DeviceRatio(), Crop, CropGoal, cropPercent, ResampleToView,
        FilterOf(RescaleFilter) };
}

int TImageFrame::DrawCropPercent()
{
    // Example: with Crop on and CropPercent -1 the result is Random(5,100). With Crop off,
    // CropPercent is returned unchanged, -1 included.
    return Crop && CropPercent == -1 ? Random(5, 100) : CropPercent;
}

double TImageFrame::FitZoomForGoal() const
{
    return sd::imaging::FitZoomForGoal(ViewClientSize(), view_->LogicalSize, CropGoal);
}

double TImageFrame::ChooseZoom()
{
    return sd::imaging::ChooseZoom(FitZoomForGoal(), CropPercent, Random);
}

void TImageFrame::AdjustImageToView(double zoom, bool resample)
{
    const QSize viewSize = ViewClientSize();
    const QSize full = view_->LogicalSize;
    ZoomPlacement placement;
    // With no bitmap, or a failed placement, the view stays as it was.
    if (view_->Bitmap.isNull() || !PlaceZoomed(viewSize, full, zoom, Random, placement))
        return;
    if (resample) {
        // The part visible at this zoom is cut from the bitmap and resampled to the shown size in
        // device pixels. It is then drawn at zoom 100.
        const QSize target = ResampleTargetSize(viewSize, placement);
        const QRect source = ResampleSourceRect(viewSize, full, zoom, placement);
        const double ratio = DeviceRatio();
        // MapToBitmap converts the source rectangle from logical picture pixels to bitmap pixels.
        QImage shown = ResampleRect(view_->Bitmap, MapToBitmap(source, full, view_->Bitmap.size()),
            DeviceSize(target, ratio), FilterOf(RescaleFilter));
        // A failed resample leaves the view unchanged.
        if (shown.isNull())
            return;
        shown.setDevicePixelRatio(ratio);
        view_->Bitmap = std::move(shown);
        view_->LogicalSize = target;
        // Recomputed for the new bitmap, whose margins and scroll offsets differ from those of the
        // zoomed full picture.
        placement = PlaceResampled(viewSize, view_->LogicalSize);
        zoom = 100;
    }
    view_->Stretch = false;
    view_->Zoom = zoom;
    // The margins centre a picture smaller than the view; the scroll position picks the shown part
    // of a larger one.
    SetViewMargins(QMargins(placement.left, placement.top, placement.right, placement.bottom));
    view_->ViewPosition = QPoint(placement.scrollX, placement.scrollY);
    view_->update();
}
