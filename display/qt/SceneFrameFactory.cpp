/*
 * Connects the Qt frames to the scene builder's interfaces. The factory creates a quote, date or
 * image frame with no parent, and places it on the form through TSBaseFrame::Place, which leaves
 * it hidden. It then wraps the frame in a QtSceneFrame that forwards each call and deletes the
 * frame at the end. Every forward first tests the frame pointer, so calls on a frame that is gone
 * do nothing or return a neutral result. The event pump runs Qt's event loop for the builder.
 * BookSceneQuoteSource passes quote requests on to the book manager and to the optional dynamic
 * quote processor.
 */
#include "display/qt/SceneFrameFactory.h"

#include "display/qt/DateFrameUnit.h"
#include "platform/core/QtText.h"
#include "quotes/core/KoBookManager.h"
#include "quotes/qt/DynamicQuoteProcessor.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTimer>

// ---- frames -------------------------------------------------------------------------

QtSceneFrame::QtSceneFrame(TSBaseFrame* frame, ApplyImage applyImage)
    : frame_(frame)
    , applyImage_(std::move(applyImage))
{
}

QtSceneFrame::~QtSceneFrame()
{
    if (frame_) {
        // Detached first so the frame is hidden and out of its parent before it is deleted.
        frame_->Detach();
        delete frame_.data();
    }
}

void QtSceneFrame::SetQuote(const std::string& text, int sizeHint)
{
    if (auto* quote = qobject_cast<TQuoteFrame*>(frame_.data()))
        quote->SetQuote(text, sizeHint);
}

void QtSceneFrame::SetImage(const ImageFrameSettings& settings)
{
    if (!frame_)
        return;
    // An image hook handles every frame; without one, only a placeholder takes the file name and
    // other frames ignore the settings.
    if (applyImage_)
        applyImage_(frame_, settings);
    else if (auto* placeholder = qobject_cast<PlaceholderImageFrame*>(frame_.data()))
        placeholder->SetFileName(settings.fileName);
}

bool QtSceneFrame::LoadContent()
{
    // A missing frame reports a failed load.
    return frame_ && frame_->LoadContent();
}

void QtSceneFrame::StartLoad()
{
    if (frame_)
        frame_->StartLoad();
}

bool QtSceneFrame::LoadReady() const
{
    // A missing frame counts as ready, so nothing waits on it.
    return !frame_ || frame_->LoadReady();
}

void QtSceneFrame::ShowFrame()
{
    if (frame_)
        frame_->show();
}

SceneRect QtSceneFrame::Bounds() const
{
    SceneRect r;
    // With no frame, the rectangle keeps SceneRect's default values.
    if (frame_)
        frame_->GetBounds(r.left, r.top, r.width, r.height);
    return r;
}

bool QtSceneFrame::WantsFastUpdate() const
{
    return frame_ && frame_->WantsFastUpdate();
}

void QtSceneFrame::FastUpdate()
{
    if (frame_)
        frame_->FastUpdate();
}

PlaceholderImageFrame::PlaceholderImageFrame(QWidget* parent)
    : TSBaseFrame(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlaceholderImageFrame::SetFileName(const std::string& fileName)
{
    fileName_ = fileName;
    // Marks the frame as having content to load.
    NeedsLoad = true;
    update();
}

void PlaceholderImageFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A dark box inset by 4 pixels, with the file name centred and wrapped inside it.
    const QRect r = rect().adjusted(4, 4, -4, -4);
    painter.fillRect(r, QColor(64, 64, 64));
    painter.setPen(QColor(200, 200, 200));
    painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, sd::ToQ(fileName_));
}

// ---- factory ------------------------------------------------------------------------

QtSceneFrameFactory::QtSceneFrameFactory(QWidget* form, const IDisplayOptions* options,
    TQuoteFrame::FontSource pickRandomQuoteFont, ImageFrameHooks imageHooks)
    : form_(form)
    , options_(options)
    , pickRandomQuoteFont_(std::move(pickRandomQuoteFont))
    , imageHooks_(std::move(imageHooks))
{
}

std::unique_ptr<ISceneFrame> QtSceneFrameFactory::Placed(
    TSBaseFrame* frame, const SceneRect& rect, QtSceneFrame::ApplyImage apply)
{
    // A create hook that returns null gives no scene frame.
    if (!frame)
        return nullptr;
    // The frame is parented to the form here, because it was created with no parent.
    frame->Place(form_, rect.left, rect.top, rect.width, rect.height);
    return std::make_unique<QtSceneFrame>(frame, std::move(apply));
}

std::unique_ptr<ISceneFrame> QtSceneFrameFactory::CreateQuoteFrame(const SceneRect& rect)
{
    return Placed(new TQuoteFrame(nullptr, pickRandomQuoteFont_), rect);
}

std::unique_ptr<ISceneFrame> QtSceneFrameFactory::CreateDateFrame(const SceneRect& rect)
{
    return Placed(new TDateFrame(nullptr, pickRandomQuoteFont_, options_), rect);
}

std::unique_ptr<ISceneFrame> QtSceneFrameFactory::CreateImageFrame(const SceneRect& rect)
{
    if (imageHooks_.create)
        return Placed(imageHooks_.create(), rect, imageHooks_.apply);
    return Placed(new PlaceholderImageFrame(nullptr), rect);
}

// ---- pump -----------------------------------------------------------------------------

void QtSceneEventPump::ProcessMessages()
{
    // Runs the pending events and returns without waiting; WaitForMessages blocks until at least
    // one event has arrived.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtSceneEventPump::WaitForMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void QtSceneEventPump::Post(std::function<void()> action)
{
    // A zero timer runs the action on a later pass of the event loop, in context_'s thread; the
    // action is dropped if context_ is destroyed first.
    QTimer::singleShot(0, &context_, std::move(action));
}

// ---- books ----------------------------------------------------------------------------

int BookSceneQuoteSource::TotalQuotes() const
{
    return books_.totalQuotes;
}

std::string BookSceneQuoteSource::GetRandomQuote(SceneBookRef& ref)
{
    return books_.GetRandomQuote(ref.book, ref.entry);
}

ConfigEntryBook* BookSceneQuoteSource::PickRandomBook()
{
    return books_.PickRandomBook();
}

void BookSceneQuoteSource::ProcessDynamicQuote(
    std::string& text, SceneBookRef& ref, const SceneRect& cell)
{
    // Without a processor the text is left as it is.
    if (!processor_)
        return;
    // Only the cell's size is passed on, not its position.
    const QuoteCell quoteCell { cell.width, cell.height };
    processor_->ProcessDynamicQuote(text, ref.book, ref.entry, &quoteCell);
}

std::string BookSceneQuoteSource::ExpandQuoteEscapes(const std::string& text)
{
    return KoBookManager::ExpandQuoteEscapes(text);
}
