#include "display/core/QuoteFit.h"

#include <algorithm>

namespace {

// Decodes one UTF-8 character at i (advancing i); a stray byte counts as one
// character of its own value.
unsigned NextChar(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra == 0 || i + size_t(extra) >= s.size()) {
        ++i;
        return b;
    }
    unsigned c = b & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = (c << 6) | (cont & 0x3Fu);
    }
    i += size_t(extra) + 1;
    return c;
}

bool EndsWord(unsigned c)
{
    return c == ' ' || c < 27 || c >= 128;
}

int CharCount(std::string_view s)
{
    int n = 0;
    for (size_t i = 0; i < s.size();) {
        NextChar(s, i);
        ++n;
    }
    return n;
}

} // namespace

int LongestWordLength(std::string_view text)
{
    int longest = 0;
    int run = 0;
    for (size_t i = 0; i < text.size();) {
        if (EndsWord(NextChar(text, i))) {
            run = 0;
        } else if (++run > longest) {
            longest = run;
        }
    }
    return longest;
}

bool MeasureQuote(const IQuoteTextMeasurer& measurer, const std::string& text, int pointSize,
    const QuoteBox& box, bool& firstPass, int& neededHeight, int& neededWidth)
{
    const int lineHeight = measurer.LineHeight(pointSize);
    const int leading = measurer.ExternalLeading(pointSize);
    const std::vector<std::string> lines = measurer.DisplayLines(text, pointSize, box.WrapWidth());
    const int n = static_cast<int>(lines.size());
    const int textHeight = n > 0 ? n * lineHeight + (n - 1) * leading : 0;
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, measurer.TextWidth(line, pointSize));

    neededHeight = 2 * box.marginY + textHeight;
    neededWidth = std::max(300, 2 * box.marginX + widest);
    if (box.height < neededHeight + 20 || box.width < neededWidth)
        return true;
    if (!firstPass)
        return false;

    // Lines of a word or two: shrink while a word is broken, then once more.
    const int longestWord = LongestWordLength(text);
    int longestLine = 0;
    int largestLineWord = 0;
    for (const std::string& line : lines) {
        longestLine = std::max(longestLine, CharCount(line));
        largestLineWord = std::max(largestLineWord, LongestWordLength(line));
    }
    if (largestLineWord < longestWord + 5 && longestLine < longestWord + 8 && pointSize > 10) {
        if (largestLineWord >= longestWord)
            firstPass = false;
        return true;
    }
    return false;
}

QuoteFit FitQuoteFont(const IQuoteTextMeasurer& measurer, const std::string& text, int startSize,
    const QuoteBox& box, int fontPercent, bool centre, int offsetPercent)
{
    QuoteFit fit;
    fit.pointSize = startSize;
    bool firstPass = true;
    for (;;) {
        ++fit.measurements;
        if (!MeasureQuote(
                measurer, text, fit.pointSize, box, firstPass, fit.neededHeight, fit.neededWidth))
            break;
        if (fit.pointSize <= 7)
            break;
        fit.pointSize -= fit.pointSize < 18 ? 1 : 2;
    }
    if (fontPercent > 0) {
        // Extended precision, truncated: 95 % of 20 is 19, not 18.
        const auto cut
            = static_cast<int>(static_cast<long double>(fontPercent) * 0.01 * fit.pointSize);
        fit.pointSize = std::max(7, cut);
    }
    fit.topMargin = box.marginY;
    if (centre) {
        const int half = (box.height - fit.neededHeight) / 2;
        if (half > 0 && offsetPercent >= 0 && offsetPercent <= 100)
            fit.topMargin
                += half - static_cast<int>(static_cast<long double>(half) * offsetPercent * 0.01);
    }
    return fit;
}
