#pragma once
// The quote frame: one quote centred on its cell, its font shrunk until the
// text fits (QuoteFit). The date frame derives from it.
//
// The text is painted by QuoteTextView, which wraps and spaces lines exactly
// as QtQuoteTextMeasurer measures them, so that a fitted text is never
// clipped. Frames have no background: the display shows through. GUI thread
// only.

#include "display/core/DisplayOptions.h"
#include "display/core/QuoteFit.h"
#include "display/qt/SBaseFrameUnit.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <string>

// The Qt font of a display font (size clamped to at least 1 point).
QFont ToQFont(const DisplayFont& font);

// Measures with Qt's font metrics and text layout: lines broken at word
// boundaries, inside a word only when it does not fit; the spacing between
// lines is the external leading (never negative).
class QtQuoteTextMeasurer : public IQuoteTextMeasurer {
public:
    explicit QtQuoteTextMeasurer(QFont baseFont)
        : base_(std::move(baseFont))
    {
    }
    QFont FontAt(int pointSize) const;
    int LineHeight(int pointSize) const override;
    int ExternalLeading(int pointSize) const override;
    QuoteLines WrapLines(
        const std::string& text, int pointSize, int width, int maxLines) const override;

    // Lays the text out at a width with the measurer's line spacing; lines
    // centred horizontally. Line breaks may be CR LF or LF. Stops after
    // maxLines lines (< 0: none); true when text is left over.
    static bool LayOut(
        QTextLayout& layout, const QString& text, const QFont& font, int width, int maxLines = -1);
    static QString DisplayText(const std::string& text);

private:
    QFont base_;
    // The text of the last call, converted once for all the sizes a fit tries.
    mutable std::string text_;
    mutable QString displayText_;
};

// The read-only, centred, word-wrapping text of a quote frame.
class QuoteTextView : public QWidget {
    Q_OBJECT
public:
    explicit QuoteTextView(QWidget* parent = nullptr);
    // Text, font and colour at once.
    void SetContent(const std::string& text, const QFont& font, const QColor& color);
    // The text only; font and colour stay.
    void ReplaceText(const std::string& text);
    const std::string& Text() const { return text_; }
    const QFont& TextFont() const { return font_; }
    // How often the text was set or replaced.
    int TextChanges() const { return textChanges_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();

    std::string text_;
    QFont font_;
    QColor color_ = Qt::white;
    QTextLayout layout_;
    // Text in big letters as last drawn, on a transparent bitmap in device
    // pixels of the part of the view it covers, and where that part is: Qt
    // fills a big glyph as an outline, which costs far more than copying it,
    // and a scene repaints a frame several times (as the frames beside it
    // appear and the scene before goes). Dropped with the layout.
    QImage painted_;
    QPoint paintedAt_;
    int textChanges_ = 0;
};

class TQuoteFrame : public TSBaseFrame {
    Q_OBJECT
public:
    // PickRandomQuoteFont of the main form.
    using FontSource = std::function<DisplayFont()>;

    explicit TQuoteFrame(QWidget* parent = nullptr, FontSource pickRandomQuoteFont = {});
    ~TQuoteFrame() override;

    // Trims the text (codes up to 32 at both ends), keeps it as the
    // template, expands it and lays it out at once (the frame is sized).
    // Template and shown text keep their first kMaxQuoteLength characters.
    void SetQuote(const std::string& text, int sizeHint);
    // Replaces the shown text (its first kMaxQuoteLength characters);
    // nothing happens when it is unchanged. With
    // relayout it is fitted anew, else font, size and margins stay.
    void SetText(const std::string& text, bool relayout);

    virtual int FontPercent() const { return 0; }
    virtual std::string ExpandText(const std::string& text) const { return text; }
    virtual DisplayFont ChooseFont() const;

    std::string TemplateText;
    std::string ShownText;
    int SizeHint = 0;
    int AskedHeight = 0;

    QWidget* ContainerPanel = nullptr;
    QuoteTextView* RichEditQuote = nullptr;

    // The last fit (for tests and diagnostics).
    const QuoteFit& LastFit() const { return fit_; }

protected:
    void LayoutQuote(const std::string& text, int sizeHint);
    void resizeEvent(QResizeEvent* event) override;

private:
    FontSource pickRandomQuoteFont_;
    QuoteFit fit_;
};
