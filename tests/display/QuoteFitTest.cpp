#include "display/core/QuoteFit.h"

#include <gtest/gtest.h>

namespace {

// Every character is `size` pixels wide, a line 2 x size high. Wraps at
// blanks; a word wider than the width is broken where it overflows.
class FakeMeasurer : public IQuoteTextMeasurer {
public:
    int leading = 0;
    mutable std::vector<int> measuredSizes;

    int LineHeight(int size) const override
    {
        measuredSizes.push_back(size);
        return 2 * size;
    }
    int ExternalLeading(int) const override { return leading; }
    mutable int wrappedLines = 0; // lines handed out, all calls together

    QuoteLines WrapLines(const std::string& text, int size, int width, int maxLines) const override
    {
        QuoteLines wrapped;
        wrapped.lines = DisplayLines(text, size, width);
        if (maxLines >= 0 && wrapped.lines.size() > size_t(maxLines)) {
            wrapped.lines.resize(size_t(maxLines));
            wrapped.more = true;
        }
        for (const std::string& line : wrapped.lines)
            wrapped.widest = std::max(wrapped.widest, static_cast<int>(line.size()) * size);
        wrappedLines += static_cast<int>(wrapped.lines.size());
        return wrapped;
    }

    static std::vector<std::string> DisplayLines(const std::string& text, int size, int width)
    {
        const size_t perLine = std::max(1, width / std::max(1, size));
        std::vector<std::string> lines;
        std::string line;
        size_t i = 0;
        while (i < text.size()) {
            size_t end = text.find(' ', i);
            if (end == std::string::npos)
                end = text.size();
            std::string word = text.substr(i, end - i);
            i = end + 1;
            while (word.size() > perLine) { // broken inside
                if (!line.empty())
                    lines.push_back(line), line.clear();
                lines.push_back(word.substr(0, perLine));
                word.erase(0, perLine);
            }
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (candidate.size() > perLine) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }
};

TEST(LongestWordLength, RunsEndAtBlanksControlsAndCharactersFrom128)
{
    const std::pair<const char*, int> cases[] = {
        { "", 0 },
        { "a bb ccc", 3 },
        { "  lead and trail  ", 5 },
        { "tab\tseparated\x1a"
          "x",
            9 },
        { "\x1b\x1c"
          "abcd",
            6 }, // codes 27 and 28 belong to words
        { "line\r\nbreak", 5 },
        { "caf\xc3\xa9"
          "ter\xc3\xad"
          "as",
            3 }, // "cafeterias" with two accents: caf, ter, as
        { "Stra\xc3\x9f"
          "enbahn",
            6 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LongestWordLength(text), expected) << text;
}

TEST(FitQuoteFont, KeepsASizeThatFits)
{
    FakeMeasurer m;
    const QuoteBox box { 1200, 600, 80, 40 };
    const QuoteFit fit = FitQuoteFont(m, "short words only here", 20, box, 0, true, 0);
    EXPECT_EQ(fit.pointSize, 20);
    EXPECT_EQ(fit.measurements, 1);
}

TEST(FitQuoteFont, StopsAtSevenWhenNothingFits)
{
    FakeMeasurer m;
    const QuoteBox box { 400, 200, 26, 13 };
    const QuoteFit fit = FitQuoteFont(m, std::string(3000, 'w'), 26, box, 0, true, 0);
    EXPECT_EQ(fit.pointSize, 7); // a word wider than the cell: stops at 7, still too big
    // The start and the smallest size only; each wrapped no further than the
    // frame's height shows that it is too tall.
    EXPECT_EQ(m.measuredSizes, (std::vector<int> { 26, 7 }));
    EXPECT_LE(m.wrappedLines, 2 * (200 / 14 + 1));

    FakeMeasurer small;
    EXPECT_EQ(FitQuoteFont(small, std::string(3000, 'w'), 5, box, 0, true, 0).pointSize, 5);
    EXPECT_EQ(small.measuredSizes.size(), 1u);
}

// Words of two to nine letters, to the given length.
std::string Words(size_t length)
{
    static const char* const words[] = { "it", "quote", "long", "letters", "of", "sunlight",
        "drifting", "across", "a", "windowsill" };
    std::string text;
    for (size_t k = 0; text.size() < length; ++k) {
        if (!text.empty())
            text += ' ';
        text += words[k % 10];
    }
    text.resize(length);
    return text;
}

// The fit as stepping down one size at a time finds it.
int SteppedSize(const IQuoteTextMeasurer& m, const std::string& text, int size, const QuoteBox& box)
{
    bool firstPass = true;
    int h = 0;
    int w = 0;
    while (MeasureQuote(m, text, size, box, firstPass, h, w) && size > 7)
        size -= size < 18 ? 1 : 2;
    return size;
}

TEST(FitQuoteFont, HalvingFindsTheSizeSteppingFinds)
{
    const size_t lengths[] = { 0, 1, 12, 40, 300, 2000, 20000, size_t(kMaxQuoteLength) };
    const QuoteBox boxes[] = {
        { 300, 60, 20, 4 }, // about the smallest cell a quote takes
        { 426, 341, 28, 22 },
        { 1920, 1080, 128, 72 },
        { 640, 2400, 42, 160 },
        { 2400, 200, 160, 13 },
    };
    for (const size_t length : lengths)
        for (const QuoteBox& box : boxes)
            for (const int start : { 96, 18, 12 }) {
                SCOPED_TRACE(testing::Message() << length << " characters in " << box.width << "x"
                                                << box.height << " from " << start);
                const std::string text = Words(length);
                FakeMeasurer m;
                const QuoteFit fit = FitQuoteFont(m, text, start, box, 0, true, 0);
                EXPECT_EQ(fit.pointSize, SteppedSize(FakeMeasurer(), text, start, box));
                // A start, the smallest size and a halving of the 51 steps
                // from 96, plus the narrow-line steps of short texts.
                if (length >= 2000) {
                    EXPECT_LE(fit.measurements, 8);
                }
            }
}

TEST(CapQuoteText, KeepsTheFirstCharactersWhole)
{
    const std::string accent = "\xc3\xa9"; // one character, two bytes
    struct Case {
        std::string text;
        size_t expectedBytes;
    };
    const Case cases[] = {
        { "", 0 },
        { std::string(kMaxQuoteLength, 'a'), size_t(kMaxQuoteLength) },
        { std::string(kMaxQuoteLength + 1, 'a'), size_t(kMaxQuoteLength) },
        { std::string(kMaxQuoteLength - 1, 'a') + accent + "b", size_t(kMaxQuoteLength) + 1 },
        { std::string(300000, 'q'), size_t(kMaxQuoteLength) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapQuoteText(c.text).size(), c.expectedBytes) << c.text.size();
}

TEST(FitQuoteFont, NeededWidthIsAtLeast300)
{
    FakeMeasurer m;
    // 290 pixels wide: any text counts as too wide and ends at 7.
    const QuoteBox box { 290, 600, 19, 40 };
    EXPECT_EQ(FitQuoteFont(m, "hi", 20, box, 0, true, 0).pointSize, 7);
}

TEST(FitQuoteFont, NarrowLinesShrinkUntilNoWordIsBrokenThenOneStepMore)
{
    // Wrap width 200. "extraordinary" has 13 characters: at 16 a line holds
    // 12 (broken), at 15 it holds 13 (whole, but lines < 13 + 8): one more.
    FakeMeasurer m;
    const QuoteBox box { 400, 1000, 100, 20 };
    const QuoteFit fit = FitQuoteFont(m, "an extraordinary day", 16, box, 0, true, 0);
    EXPECT_EQ(fit.pointSize, 14);
    EXPECT_EQ(m.measuredSizes, (std::vector<int> { 16, 15, 14 }));
}

TEST(FitQuoteFont, NarrowLineRuleNeverGoesBelowTen)
{
    // Lines stay short at every size; only the rule would shrink.
    FakeMeasurer m;
    const QuoteBox box { 400, 2000, 10, 10 };
    const std::string text = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b"; // 38 + 2
    const QuoteFit fit = FitQuoteFont(m, text, 14, box, 0, true, 0);
    EXPECT_EQ(fit.pointSize, 10);
}

TEST(FitQuoteFont, FontPercentCutsTheFittedSize)
{
    const std::tuple<int, int, int> cases[] = {
        { 20, 95, 19 },
        { 7, 95, 7 },
        { 100, 95, 95 },
        { 12, 0, 12 },
        { 8, 50, 7 },
    };
    for (const auto& [size, percent, expected] : cases) {
        FakeMeasurer m;
        const QuoteBox box { 4000, 4000, 10, 10 };
        EXPECT_EQ(
            FitQuoteFont(m, "a b c d e f g h i j", size, box, percent, true, 0).pointSize, expected)
            << size << " at " << percent;
    }
}

TEST(FitQuoteFont, CentresOrLiftsTheTextBlock)
{
    struct Case {
        int height;
        bool centre;
        int offset;
        int expectedTop;
    };
    // One line of 2 x 10 = 20 pixels; needed height 2 * 50 + 20 = 120.
    const Case cases[] = {
        { 800, true, 0, 50 + 340 }, // half = (800 - 120) / 2
        { 801, true, 33, 50 + 340 - 112 }, // half 340, lifted by trunc(340 * 0.33)
        { 801, false, 33, 50 },
        { 801, true, 101, 50 }, // offset outside 0..100: no centring
        { 150, true, 0, 50 + 15 },
    };
    for (const auto& c : cases) {
        FakeMeasurer m;
        const QuoteBox box { 1000, c.height, 50, 50 };
        EXPECT_EQ(FitQuoteFont(m, "hello", 10, box, 0, c.centre, c.offset).topMargin, c.expectedTop)
            << c.height << " " << c.offset;
    }
    // The leading counts between lines only.
    FakeMeasurer m;
    m.leading = 3;
    int h = 0;
    int w = 0;
    bool first = false;
    MeasureQuote(m, std::string(40, 'a') + " " + std::string(40, 'b'), 10, { 600, 800, 50, 50 },
        first, h, w);
    EXPECT_EQ(h, 100 + 2 * 20 + 3);
    EXPECT_EQ(w, 500);
}

} // namespace
