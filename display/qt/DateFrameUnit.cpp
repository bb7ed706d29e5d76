/*
 * Fills the date template with the current time through FormatNow, picks the options' date font
 * when its group box is checked, and re-expands TemplateText on each fast update while the frame
 * is visible.
 */
#include "display/qt/DateFrameUnit.h"

#include "common/core/FormText.h"

TDateFrame::TDateFrame(
    QWidget* parent, FontSource pickRandomQuoteFont, const IDisplayOptions* options)
    : TQuoteFrame(parent, std::move(pickRandomQuoteFont))
    , options_(options)
{
}

std::string TDateFrame::ExpandText(const std::string& text) const
{
    std::string result;
    FormatNow(result, text);
    return result;
}

DisplayFont TDateFrame::ChooseFont() const
{
    if (options_ && options_->Bool("acCheckGroupBoxFontDate"))
        return options_->Font("LabelFontDate");
    return TQuoteFrame::ChooseFont();
}

void TDateFrame::FastUpdate()
{
    if (isVisible())
        SetText(ExpandText(TemplateText), false);
}
