#pragma once
// Fitting a quote's font to its frame: the font shrinks until the wrapped text
// fits the frame (with 20 pixels to spare in height), down to size 7, and a
// quote whose lines hold only a word or two shrinks further until no word is
// broken across lines (never below 10 for that reason alone). The text block
// is then centred vertically, or lifted by a part of the free height.
//
// The sizes tried are the start size and each step below it (by 2 from 18
// up, by 1 below); the largest of them at which the text fits is found by
// halving that range, not by trying each, and a text far too long for the
// frame is wrapped only as far as the frame's height reaches. So the fit of
// the longest text a frame takes (kMaxQuoteLength characters) costs a few
// short layouts, not dozens of whole ones.
//
// Text measuring sits behind IQuoteTextMeasurer so that the rules run against
// exact synthetic metrics in tests; the frames measure with Qt. Texts are
// UTF-8; lengths count characters.

#include <string>
#include <string_view>
#include <vector>

// A quote frame shows at most this many characters of a text.
inline constexpr int kMaxQuoteLength = 63000;

// The text cut after kMaxQuoteLength characters (never inside a character).
std::string CapQuoteText(std::string_view text);

// The text wrapped at a width, as far as it was laid out.
struct QuoteLines {
    std::vector<std::string> lines;
    int widest = 0; // the largest width of the lines laid out
    bool more = false; // the text goes on beyond the last line given
};

class IQuoteTextMeasurer {
public:
    virtual ~IQuoteTextMeasurer() = default;
    // Line height and external leading of the font at a size (points).
    virtual int LineHeight(int pointSize) const = 0;
    virtual int ExternalLeading(int pointSize) const = 0;
    // The text wrapped at a width: at blanks, and inside a word only when the
    // word alone is wider than the width; one layout per call. At most
    // maxLines lines (more tells whether text is left); maxLines < 0: all.
    virtual QuoteLines WrapLines(
        const std::string& text, int pointSize, int width, int maxLines) const = 0;
};

// The length of the longest run of characters without a blank, a character
// below code 27 or one of code 128 or more.
int LongestWordLength(std::string_view text);

// The frame (its client size) and the text view's margins.
struct QuoteBox {
    int width = 0;
    int height = 0;
    int marginX = 0;
    int marginY = 0;
    // The width the text wraps at.
    int WrapWidth() const { return width - 2 * marginX > 1 ? width - 2 * marginX : 1; }
};

// MeasureQuote: true when the text at this size does not fit. May clear
// firstPass (the narrow-line rule's last extra step). When the text is too
// tall, neededHeight covers only the lines laid out, which already exceed
// the frame.
bool MeasureQuote(const IQuoteTextMeasurer& measurer, const std::string& text, int pointSize,
    const QuoteBox& box, bool& firstPass, int& neededHeight, int& neededWidth);

struct QuoteFit {
    int pointSize = 0;
    int neededHeight = 0;
    int neededWidth = 0;
    int topMargin = 0; // the text view's top margin after centring
    int measurements = 0;
};

// FitQuoteFont from startSize; fontPercent > 0 cuts the fitted size to that
// percentage (not below 7); offsetPercent lifts the centred block. The
// result is the largest size of the steps at which the text fits, the one
// step above it being too big (or the last step, 7, when none fits), then
// the narrow-line rule from there, assuming that a text that fits at one
// size fits at every smaller one.
QuoteFit FitQuoteFont(const IQuoteTextMeasurer& measurer, const std::string& text, int startSize,
    const QuoteBox& box, int fontPercent, bool centre, int offsetPercent);
