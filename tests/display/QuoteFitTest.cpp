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
    std::vector<std::string> DisplayLines(
        const std::string& text, int size, int width) const override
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
    int TextWidth(const std::string& line, int size) const override
    {
        return static_cast<int>(line.size()) * size;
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

TEST(FitQuoteFont, ShrinksByTwoFromEighteenAndByOneBelowDownToSeven)
{
    FakeMeasurer m;
    const QuoteBox box { 400, 200, 26, 13 };
    const QuoteFit fit = FitQuoteFont(m, std::string(3000, 'w'), 26, box, 0, true, 0);
    EXPECT_EQ(fit.pointSize, 7); // a word wider than the cell: stops at 7, still too big
    const std::vector<int> expected = { 26, 24, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7 };
    EXPECT_EQ(m.measuredSizes, expected);

    FakeMeasurer small;
    EXPECT_EQ(FitQuoteFont(small, std::string(3000, 'w'), 5, box, 0, true, 0).pointSize, 5);
    EXPECT_EQ(small.measuredSizes.size(), 1u);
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
