/*
 * Lays out and paints one quote. TQuoteFrame caps and trims the text, picks a font, and lets
 * FitQuoteFont find a point size and top margin that fit its cell, measuring through
 * QtQuoteTextMeasurer. QuoteTextView then lays the same text out through the same LayOut routine
 * and paints it, so wrap points and line spacing match what was measured. The view keeps its
 * QTextLayout and, for big letters, a cached bitmap; both are rebuilt whenever the text, the font
 * or the view size changes.
 */
#include "display/qt/QuoteFrameUnit.h"

#include "common/core/StringUtils.h"
#include "platform/core/QtText.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>

QFont ToQFont(const DisplayFont& f)
{
    QFont font(sd::ToQ(f.Name));
    // A zero or negative size from the options becomes 1 point.
    font.setPointSize(std::max(1, f.Size));
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    font.setStrikeOut(f.StrikeOut);
    return font;
}

// ---- measurer --------------------------------------------------------------------

QFont QtQuoteTextMeasurer::FontAt(int pointSize) const
{
    QFont font = base_;
    font.setPointSize(std::max(1, pointSize));
    return font;
}

int QtQuoteTextMeasurer::LineHeight(int pointSize) const
{
    return QFontMetrics(FontAt(pointSize)).height();
}

int QtQuoteTextMeasurer::ExternalLeading(int pointSize) const
{
    // Clamped so that the step between lines is never less than the line height.
    return std::max(0, QFontMetrics(FontAt(pointSize)).leading());
}

QString QtQuoteTextMeasurer::DisplayText(const std::string& text)
{
    QString q = sd::ToQ(text);
    // CR LF must go first, or it would become two breaks; a lone CR is then turned into LF, and
    // every LF into U+2028, which QTextLayout breaks on inside a single paragraph: "a\r\nb"
    // becomes "a\nb" and then "a", U+2028, "b".
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    q.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return q;
}

bool QtQuoteTextMeasurer::LayOut(
    QTextLayout& layout, const QString& text, const QFont& font, int width, int maxLines)
{
    layout.clearLayout();
    layout.setText(text);
    layout.setFont(font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    // Line i is placed at i times this step: with height 20 and leading 2, the third line starts
    // at y 44.
    const int step = metrics.height() + std::max(0, metrics.leading());
    bool more = false;
    layout.beginLayout();
    for (int i = 0;; ++i) {
        // A negative maxLines never stops here. Otherwise the end offset of the last laid line
        // tells whether text is left: with maxLines 2 and the second line ending at offset 30 of a
        // 50-character text, more is true; with maxLines 0, any non-empty text counts as left
        // over.
        if (maxLines >= 0 && i >= maxLines) {
            // Only the lines asked for: the rest of a long text is never shaped.
            const int done
                = i == 0 ? 0 : layout.lineAt(i - 1).textStart() + layout.lineAt(i - 1).textLength();
            more = done < text.size();
            break;
        }
        QTextLine line = layout.createLine();
        // An invalid line means the whole text has been laid out.
        if (!line.isValid())
            break;
        // A zero or negative width is raised to 1 pixel so a layout is still made.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, double(i) * step));
    }
    layout.endLayout();
    return more;
}

QuoteLines QtQuoteTextMeasurer::WrapLines(
    const std::string& text, int pointSize, int width, int maxLines) const
{
    // An empty first text equals the empty text_, so the null test forces the first conversion;
    // later calls with the same text, one per size a fit tries, reuse it.
    if (text != text_ || displayText_.isNull()) {
        text_ = text;
        displayText_ = DisplayText(text);
    }
    const QString& q = displayText_;
    QTextLayout layout;
    QuoteLines wrapped;
    wrapped.more = LayOut(layout, q, FontAt(pointSize), width, maxLines);
    wrapped.lines.reserve(size_t(layout.lineCount()));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        QString part = q.mid(line.textStart(), line.textLength());
        // A line's range includes the break that ends it; it is chopped so the returned lines hold
        // no separators.
        while (part.endsWith(QChar::LineSeparator))
            part.chop(1);
        wrapped.lines.push_back(sd::FromQ(part));
        // Rounded up so the reported width never falls below the drawn width.
        wrapped.widest
            = std::max(wrapped.widest, static_cast<int>(std::ceil(line.naturalTextWidth())));
    }
    return wrapped;
}

// ---- text view -------------------------------------------------------------------

QuoteTextView::QuoteTextView(QWidget* parent)
    : QWidget(parent)
{
    // Mouse events pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void QuoteTextView::SetContent(const std::string& text, const QFont& font, const QColor& color)
{
    text_ = text;
    font_ = font;
    color_ = color;
    // Counted on every call, even when the text is the same.
    ++textChanges_;
    Relayout();
}

void QuoteTextView::ReplaceText(const std::string& text)
{
    text_ = text;
    ++textChanges_;
    Relayout();
}

void QuoteTextView::Relayout()
{
    // The lines the view can show, and no more.
    const QFontMetrics metrics(font_);
    // Same step as LayOut; at least 1 so the division below cannot be by zero.
    const int step = std::max(1, metrics.height() + std::max(0, metrics.leading()));
    // One line more than fully fits, so a partly visible last line is still laid out: height 100
    // and step 22 give 100 / 22 + 1 = 5 lines.
    QtQuoteTextMeasurer::LayOut(layout_, QtQuoteTextMeasurer::DisplayText(text_), font_, width(),
        std::max(0, height()) / step + 1);
    // The cached bitmap shows the old layout, so it is dropped.
    painted_ = QImage();
    update();
}

void QuoteTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void QuoteTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // Qt copies glyphs up to this size (device pixels) from its glyph cache
    // and fills larger ones as outlines, at every paint.
    constexpr int kCachedGlyphPixels = 64;
    // Compared in device pixels: a 40-pixel font at ratio 2 gives 80, which takes the bitmap path;
    // smaller text is drawn straight from the layout at each paint.
    if (QFontInfo(font_).pixelSize() * ratio <= kCachedGlyphPixels) {
        painter.setPen(color_);
        layout_.draw(&painter, QPointF(0, 0));
        return;
    }
    // Rebuilt after a relayout dropped it, or when the window's device pixel ratio has changed.
    if (painted_.isNull() || painted_.devicePixelRatio() != ratio) {
        // The lines' text, widened by half a letter each way for glyphs that
        // reach past their advance (italics, overhangs), within the view.
        QRectF lines;
        for (int i = 0; i < layout_.lineCount(); ++i)
            lines |= layout_.lineAt(i).naturalTextRect();
        const int pad = QFontInfo(font_).pixelSize() / 2 + 1;
        // Clipped to the view; empty when there are no lines, and then nothing is painted.
        const QRect area = lines.toAlignedRect().adjusted(-pad, -pad, pad, pad) & rect();
        if (area.isEmpty())
            return;
        painted_
            = QImage((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        painted_.setDevicePixelRatio(ratio);
        painted_.fill(Qt::transparent);
        QPainter text(&painted_);
        text.setPen(color_);
        // Drawn shifted by the area's corner so the bitmap begins there; paintedAt_ puts it back
        // at that spot.
        layout_.draw(&text, -QPointF(area.topLeft()));
        paintedAt_ = area.topLeft();
    }
    painter.drawImage(paintedAt_, painted_);
}

// ---- frame ------------------------------------------------------------------------

TQuoteFrame::TQuoteFrame(QWidget* parent, FontSource pickRandomQuoteFont)
    : TSBaseFrame(parent)
    , pickRandomQuoteFont_(std::move(pickRandomQuoteFont))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ContainerPanel = new QWidget(this);
    ContainerPanel->setObjectName(QStringLiteral("ContainerPanel"));
    // Both start at the frame's full size; LayoutQuote later moves RichEditQuote inside its
    // margins, while resizeEvent keeps ContainerPanel covering the frame.
    ContainerPanel->setGeometry(rect());
    RichEditQuote = new QuoteTextView(ContainerPanel);
    RichEditQuote->setObjectName(QStringLiteral("RichEditQuote"));
    RichEditQuote->setGeometry(rect());
}

TQuoteFrame::~TQuoteFrame() = default;

DisplayFont TQuoteFrame::ChooseFont() const
{
    // Without a source, a default DisplayFont is used.
    return pickRandomQuoteFont_ ? pickRandomQuoteFont_() : DisplayFont {};
}

void TQuoteFrame::resizeEvent(QResizeEvent* event)
{
    TSBaseFrame::resizeEvent(event);
    ContainerPanel->setGeometry(rect());
}

void TQuoteFrame::SetQuote(const std::string& text, int sizeHint)
{
    // The text is capped before trimming, and the expanded text is capped again because expansion
    // may make it longer; TemplateText keeps the unexpanded form and SizeHint is kept for
    // SetText's relayout.
    std::string trimmed = CapQuoteText(text);
    sd::TrimBlanksAndControls(trimmed);
    TemplateText = trimmed;
    SizeHint = sizeHint;
    ShownText = CapQuoteText(ExpandText(trimmed));
    LayoutQuote(ShownText, sizeHint);
}

void TQuoteFrame::LayoutQuote(const std::string& text, int sizeHint)
{
    // Side margins are one fifteenth of each dimension: a 1920 by 1080 frame gets 128 and 72
    // pixels.
    const int mx = width() / 15;
    const int my = height() / 15;
    // ChooseFont runs at every layout, so SetText with relayout takes its font anew from the
    // source.
    const DisplayFont chosen = ChooseFont();
    QFont font = ToQFont(chosen);
    // A positive hint overrides the chosen font's own size.
    const int startSize = sizeHint > 0 ? sizeHint : chosen.Size;

    AskedHeight = 0;
    const QtQuoteTextMeasurer measurer(font);
    const QuoteBox box { width(), height(), mx, my };
    fit_ = FitQuoteFont(
        measurer, text, startSize, box, FontPercent(), true, height() > 800 ? 33 : 0);
    font.setPointSize(std::max(1, fit_.pointSize));
    // The view sits between the side margins, from the fitted top margin down to the bottom
    // margin: with 1920 by 1080 and top margin 300 it gets (128, 300, 1664, 708).
    RichEditQuote->setGeometry(mx, fit_.topMargin, std::max(1, width() - 2 * mx),
        std::max(1, height() - fit_.topMargin - my));
    RichEditQuote->SetContent(text, font, QColor(QRgb(chosen.Color)));
}

void TQuoteFrame::SetText(const std::string& uncapped, bool relayout)
{
    const std::string text = CapQuoteText(uncapped);
    // The capped text is compared, so a text that differs only past the cap changes nothing.
    if (text == ShownText)
        return;
    // Updates stay off while geometry and content change, so the new text appears in a single
    // repaint.
    RichEditQuote->setUpdatesEnabled(false);
    if (relayout)
        LayoutQuote(text, SizeHint);
    else
        RichEditQuote->ReplaceText(text);
    // ShownText follows the display; TemplateText is left unchanged.
    ShownText = text;
    RichEditQuote->setUpdatesEnabled(true);
    RichEditQuote->update();
}
