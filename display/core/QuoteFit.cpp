#include "display/core/QuoteFit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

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

namespace {

// One layout of the text at one size, and what the fit rules ask of it.
struct Measured {
    bool tooBig = false; // taller or wider than the frame
    bool narrow = false; // lines of a word or two (only when not too big)
    bool wordBroken = false; // a word is broken across lines (likewise)
    int neededHeight = 0;
    int neededWidth = 0;
};

Measured MeasureAt(
    const IQuoteTextMeasurer& measurer, const std::string& text, int pointSize, const QuoteBox& box)
{
    const int lineHeight = measurer.LineHeight(pointSize);
    const int leading = measurer.ExternalLeading(pointSize);
    // The lines the frame's height takes; one more shows that the text is
    // too tall, so the rest of a long text is never laid out.
    const std::int64_t step = std::int64_t(lineHeight) + leading;
    int maxLines = -1;
    if (step > 0) {
        const std::int64_t room
            = std::int64_t(box.height) - 20 - 2 * std::int64_t(box.marginY) + leading;
        maxLines = static_cast<int>(std::clamp<std::int64_t>(room / step, 0, INT_MAX - 1)) + 1;
    }
    const QuoteLines wrapped = measurer.WrapLines(text, pointSize, box.WrapWidth(), maxLines);
    const auto n = static_cast<std::int64_t>(wrapped.lines.size());
    const std::int64_t textHeight = n > 0 ? n * lineHeight + (n - 1) * leading : 0;

    Measured m;
    m.neededHeight = static_cast<int>(
        std::min<std::int64_t>(2 * std::int64_t(box.marginY) + textHeight, INT_MAX - 20));
    m.neededWidth = std::max(300, 2 * box.marginX + wrapped.widest);
    m.tooBig = wrapped.more || box.height < m.neededHeight + 20 || box.width < m.neededWidth;
    if (m.tooBig)
        return m;

    const int longestWord = LongestWordLength(text);
    int longestLine = 0;
    int largestLineWord = 0;
    for (const std::string& line : wrapped.lines) {
        longestLine = std::max(longestLine, CharCount(line));
        largestLineWord = std::max(largestLineWord, LongestWordLength(line));
    }
    m.narrow = largestLineWord < longestWord + 5 && longestLine < longestWord + 8;
    m.wordBroken = largestLineWord < longestWord;
    return m;
}

} // namespace

std::string CapQuoteText(std::string_view text)
{
    size_t i = 0;
    for (int n = 0; n < kMaxQuoteLength && i < text.size(); ++n)
        NextChar(text, i);
    return std::string(text.substr(0, i));
}

bool MeasureQuote(const IQuoteTextMeasurer& measurer, const std::string& text, int pointSize,
    const QuoteBox& box, bool& firstPass, int& neededHeight, int& neededWidth)
{
    const Measured m = MeasureAt(measurer, text, pointSize, box);
    neededHeight = m.neededHeight;
    neededWidth = m.neededWidth;
    if (m.tooBig)
        return true;
    if (!firstPass)
        return false;
    // Lines of a word or two: shrink while a word is broken, then once more.
    if (m.narrow && pointSize > 10) {
        if (!m.wordBroken)
            firstPass = false;
        return true;
    }
    return false;
}

QuoteFit FitQuoteFont(const IQuoteTextMeasurer& measurer, const std::string& text, int startSize,
    const QuoteBox& box, int fontPercent, bool centre, int offsetPercent)
{
    // The sizes the fit may end at: by 2 from 18 up, by 1 below, down to the
    // first at or below 7.
    std::vector<int> sizes { startSize };
    while (sizes.back() > 7)
        sizes.push_back(sizes.back() - (sizes.back() < 18 ? 1 : 2));

    QuoteFit fit;
    std::vector<std::optional<Measured>> measured(sizes.size());
    const auto at = [&](size_t i) -> const Measured& {
        if (!measured[i]) {
            measured[i] = MeasureAt(measurer, text, sizes[i], box);
            ++fit.measurements;
        }
        return *measured[i];
    };

    // The largest size that fits, the one above it too big: by halving.
    size_t i = 0;
    if (at(0).tooBig) {
        size_t tooBig = 0;
        size_t fits = sizes.size() - 1;
        if (fits > 0 && !at(fits).tooBig) {
            while (fits - tooBig > 1) {
                const size_t mid = tooBig + (fits - tooBig) / 2;
                (at(mid).tooBig ? tooBig : fits) = mid;
            }
        }
        i = fits;
    }
    // The narrow-line rule steps on from there, one size at a time.
    bool firstPass = true;
    for (;; ++i) {
        const Measured& m = at(i);
        const bool narrowStep = !m.tooBig && firstPass && m.narrow && sizes[i] > 10;
        if (narrowStep && !m.wordBroken)
            firstPass = false;
        if ((!m.tooBig && !narrowStep) || i + 1 == sizes.size())
            break;
    }
    fit.pointSize = sizes[i];
    fit.neededHeight = at(i).neededHeight;
    fit.neededWidth = at(i).neededWidth;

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
