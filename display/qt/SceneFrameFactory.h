#pragma once
// The Qt side of the scene builder: frames as widgets on the display form,
// the event pump, and the books as a quote source.
//
// Frames are children of the form, created hidden on their cell. Deleting a
// QtSceneFrame detaches and deletes its widget. GUI thread only.

#include "display/core/SceneInterfaces.h"
#include "display/qt/QuoteFrameUnit.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DynamicQuoteProcessor;
class IDisplayOptions;
class KoBookManager;

// One frame widget as the builder sees it.
class QtSceneFrame : public ISceneFrame {
public:
    using ApplyImage = std::function<void(TSBaseFrame*, const ImageFrameSettings&)>;
    QtSceneFrame(TSBaseFrame* frame, ApplyImage applyImage = {});
    ~QtSceneFrame() override;

    void SetQuote(const std::string& text, int sizeHint) override;
    void SetImage(const ImageFrameSettings& settings) override;
    bool LoadContent() override;
    void StartLoad() override;
    bool LoadReady() const override;
    void ShowFrame() override;
    SceneRect Bounds() const override;
    bool WantsFastUpdate() const override;
    void FastUpdate() override;

    TSBaseFrame* Widget() const { return frame_; }

private:
    QPointer<TSBaseFrame> frame_;
    ApplyImage applyImage_;
};

// A grey box naming its picture: the image cell until the image frame is
// plugged in through ImageFrameHooks.
class PlaceholderImageFrame : public TSBaseFrame {
    Q_OBJECT
public:
    explicit PlaceholderImageFrame(QWidget* parent = nullptr);
    void SetFileName(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string fileName_;
};

class QtSceneFrameFactory : public ISceneFrameFactory {
public:
    // How image frames are made and given their settings.
    struct ImageFrameHooks {
        std::function<TSBaseFrame*()> create;
        QtSceneFrame::ApplyImage apply;
    };

    // form: the display form (the frames' parent). options: for the date
    // font; pickRandomQuoteFont: the main form's PickRandomQuoteFont.
    QtSceneFrameFactory(QWidget* form, const IDisplayOptions* options,
        TQuoteFrame::FontSource pickRandomQuoteFont, ImageFrameHooks imageHooks = {});

    std::unique_ptr<ISceneFrame> CreateQuoteFrame(const SceneRect& rect) override;
    std::unique_ptr<ISceneFrame> CreateDateFrame(const SceneRect& rect) override;
    std::unique_ptr<ISceneFrame> CreateImageFrame(const SceneRect& rect) override;

private:
    std::unique_ptr<ISceneFrame> Placed(
        TSBaseFrame* frame, const SceneRect& rect, QtSceneFrame::ApplyImage apply = {});

    QPointer<QWidget> form_;
    const IDisplayOptions* options_;
    TQuoteFrame::FontSource pickRandomQuoteFont_;
    ImageFrameHooks imageHooks_;
};

// Application->ProcessMessages; posted actions run from the event loop.
class QtSceneEventPump : public ISceneEventPump {
public:
    void ProcessMessages() override;
    void WaitForMessages() override;
    void Post(std::function<void()> action) override;

private:
    QObject context_;
};

// The book collection and the dynamic-quote processor (optional: without it
// quote texts pass unchanged).
class BookSceneQuoteSource : public ISceneQuoteSource {
public:
    BookSceneQuoteSource(KoBookManager& books, DynamicQuoteProcessor* processor)
        : books_(books)
        , processor_(processor)
    {
    }
    int TotalQuotes() const override;
    std::string GetRandomQuote(SceneBookRef& ref) override;
    ConfigEntryBook* PickRandomBook() override;
    void ProcessDynamicQuote(std::string& text, SceneBookRef& ref, const SceneRect& cell) override;
    std::string ExpandQuoteEscapes(const std::string& text) override;

private:
    KoBookManager& books_;
    DynamicQuoteProcessor* processor_;
};
