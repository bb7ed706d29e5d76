#pragma once
// The date frame: a custom or date/time text (strftime fields and "%l"),
// expanded with the current time when set and again at every fast update;
// the font is the date font when its group is on, else a random quote font,
// cut to 95 % after the fit. A fast update replaces the text only when it
// changed and keeps the fitted size.

#include "display/qt/QuoteFrameUnit.h"

class TDateFrame : public TQuoteFrame {
    Q_OBJECT
public:
    // options: where acCheckGroupBoxFontDate and LabelFontDate are read; may
    // be null (then the random quote font is used).
    TDateFrame(QWidget* parent, FontSource pickRandomQuoteFont, const IDisplayOptions* options);

    int FontPercent() const override { return 95; }
    std::string ExpandText(const std::string& text) const override;
    DisplayFont ChooseFont() const override;
    bool WantsFastUpdate() const override { return true; }
    void FastUpdate() override;

private:
    const IDisplayOptions* options_;
};
