// The whole-block UTF-8 check against the one-sequence-at-a-time check of
// the text encodings, on every sequence shape placed across the edges of
// the check's 32- and 64-byte steps, and on random text that is mostly
// ASCII as books are. The lines of a file, read with and without the check
// (which also finds the line ends), against a plain split.
#include "quotes/core/QuoteLineReader.h"

#include "platform/core/TextEncoding.h"
#include "tests/support/lib/TempDir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

void ExpectSameAnswer(const std::string& text)
{
    ASSERT_EQ(sd::IsValidUtf8ByRuns(text), sd::IsValidUtf8(text)) << [&] {
        std::string hex;
        for (unsigned char c : text)
            if (c >= 0x80)
                hex += std::to_string(c) + " ";
        return "size " + std::to_string(text.size()) + ", high bytes " + hex;
    }();
}

TEST(QuoteLineReaderTest, Utf8CheckAgreesOnEveryPairAndTripleAtEveryEdge)
{
    // Every byte pair with a high byte, and every lead with each class of
    // second and third byte, at offsets around 32 and 64, and at the very end.
    const unsigned char seconds[] = { 0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
        0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF };
    for (size_t offset : { 0, 30, 31, 63 }) {
        for (unsigned a = 0x80; a <= 0xFF; ++a) {
            for (unsigned b = 0; b <= 0xFF; ++b) {
                std::string text(offset, 'x');
                text.push_back(static_cast<char>(a));
                text.push_back(static_cast<char>(b));
                ExpectSameAnswer(text);
                text += "tail of plain text after the pair";
                ExpectSameAnswer(text);
            }
            for (unsigned char b : seconds)
                for (unsigned char c : seconds)
                    for (unsigned char d : { 0x41, 0x80 }) {
                        std::string text(offset, 'y');
                        text
                            += { static_cast<char>(a), static_cast<char>(b), static_cast<char>(c) };
                        ExpectSameAnswer(text);
                        text.push_back(static_cast<char>(d));
                        ExpectSameAnswer(text + std::string(70, 'z'));
                    }
        }
    }
}

TEST(QuoteLineReaderTest, Utf8CheckAgreesOnRandomBookText)
{
    std::mt19937 random(3);
    const std::string pieces[] = { "plain words ", "caf\xC3\xA9 ", "it\xE2\x80\x99s ",
        "\xF0\x9F\x99\x82 ", "\xED\x9F\xBF", "\n%\n" };
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        ExpectSameAnswer(text);
        if (!text.empty()) {
            // One byte changed, anywhere, to anything.
            text[random() % text.size()] = static_cast<char>(random() & 0xFF);
            ExpectSameAnswer(text);
            // Cut anywhere, possibly inside a sequence.
            ExpectSameAnswer(text.substr(0, random() % text.size()));
        }
    }
}

// The reader's answer after reading every line with the check on, which
// goes through the check that also marks the line ends.
bool ReaderFindsValid(const std::string& text)
{
    sd::QuoteLineReader reader;
    reader.OpenBytes(text);
    reader.CheckUtf8(true);
    std::string_view line;
    while (reader.Next(line)) { }
    return !reader.NotUtf8();
}

TEST(QuoteLineReaderTest, ReaderCheckAgreesAroundItsLargerSteps)
{
    // Sequences across the edges of the 64- and 128-byte steps, in text with
    // line ends before and after them.
    const unsigned char seconds[] = { 0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
        0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF };
    for (size_t offset : { 1, 63, 95, 126, 127, 200 }) {
        for (unsigned a = 0x80; a <= 0xFF; ++a)
            for (unsigned char b : seconds)
                for (unsigned char c : { 0x41, 0x80, 0xBF }) {
                    std::string text(offset, 'x');
                    text[offset / 2] = '\n';
                    text += { static_cast<char>(a), static_cast<char>(b), static_cast<char>(c) };
                    text += std::string(150, 'z') + "\n" + std::string(20, 'w');
                    ASSERT_EQ(ReaderFindsValid(text), sd::IsValidUtf8(text))
                        << "offset " << offset << ", bytes " << a << " " << int(b) << " " << int(c);
                }
    }
    std::mt19937 random(9);
    const std::string pieces[] = { "plain words ", "caf\xC3\xA9 ", "it\xE2\x80\x99s ",
        "\xF0\x9F\x99\x82 ", "\n%\n", std::string(130, 'q') };
    for (int round = 0; round < 3000; ++round) {
        std::string text = "x";
        const int count = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(ReaderFindsValid(text), sd::IsValidUtf8(text));
        text[1 + random() % (text.size() - 1)] = static_cast<char>(random() & 0xFF);
        ASSERT_EQ(ReaderFindsValid(text), sd::IsValidUtf8(text));
    }
}

// The lines as the reader's rules give them: split at LF, one CR before it
// or at the very end dropped, a last piece without LF a line unless empty.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pos = last ? end : end + 1;
    }
    return lines;
}

std::vector<std::string> ReadLines(sd::QuoteLineReader& reader, size_t limit = SIZE_MAX)
{
    std::vector<std::string> lines;
    std::string_view line;
    while (lines.size() < limit && reader.Next(line))
        lines.emplace_back(line);
    return lines;
}

TEST(QuoteLineReaderTest, LinesAreTheSameWithAndWithoutTheUtf8Check)
{
    // Lines of every length: empty ones, lines across the check's stretches
    // and the read blocks, one longer than a read block, CR LF ends now and
    // then, and no LF at the end.
    std::mt19937 random(11);
    const std::string pieces[]
        = { "words ", "caf\xC3\xA9 ", "it\xE2\x80\x99s ", "\xF0\x9F\x99\x82" };
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        const unsigned kind = random() % 100;
        const size_t length = kind < 5 ? 0 : kind < 7 ? 40000 + random() % 60000 : random() % 200;
        std::string line;
        while (line.size() < length)
            line += pieces[random() % std::size(pieces)];
        text += line + (random() % 5 == 0 ? "\r\n" : "\n");
        if (i == 1500)
            text += std::string(1500000, 'L') + "\n";
    }
    text += "last line without an end\r";
    const sd::test::TempDir dir;
    const std::string file = dir.Write("lines.txt", text);
    const std::vector<std::string> expected = SplitLines(text);
    ASSERT_TRUE(sd::IsValidUtf8(text));

    // Part of the way, then again from the start after a rewind: after a few
    // lines, while the first block is still in the buffer, and after 1,000,
    // when it has long been replaced.
    for (const bool check : { false, true })
        for (const size_t before : { size_t(3), size_t(1000) }) {
            sd::QuoteLineReader reader;
            ASSERT_TRUE(reader.Open(file));
            reader.CheckUtf8(check);
            const std::vector<std::string> start = ReadLines(reader, before);
            ASSERT_EQ(start.size(), before);
            EXPECT_TRUE(std::equal(start.begin(), start.end(), expected.begin()));
            ASSERT_TRUE(reader.Rewind());
            const std::vector<std::string> lines = ReadLines(reader);
            ASSERT_EQ(lines.size(), expected.size()) << "check " << check << ", " << before;
            for (size_t i = 0; i < lines.size(); ++i)
                ASSERT_EQ(lines[i], expected[i])
                    << "line " << i << ", check " << check << ", " << before;
            EXPECT_FALSE(reader.NotUtf8());
        }

    // A stray byte near the end is noticed by the time the lines are read.
    text.insert(text.size() - 100, "\xFF");
    const std::string bad = dir.Write("bad.txt", text);
    sd::QuoteLineReader reader;
    ASSERT_TRUE(reader.Open(bad));
    reader.CheckUtf8(true);
    EXPECT_EQ(ReadLines(reader).size(), expected.size());
    EXPECT_TRUE(reader.NotUtf8());
}

TEST(QuoteLineReaderTest, SkippingToALineStartLandsWhereReadingOnWould)
{
    // Lines that begin with "%" now and then, others that hold it further
    // on, CR LF ends, lines across the read blocks and one longer than a
    // block; the last line, without an end, begins with "%" or not.
    std::mt19937 random(17);
    for (const bool lastMatches : { false, true }) {
        std::string text;
        for (int i = 0; i < 4000; ++i) {
            const unsigned kind = random() % 10;
            std::string line = kind < 3 ? "%" : kind < 4 ? "a % b" : kind < 5 ? "" : "words";
            line += std::string(random() % 3 == 0 ? random() % 400 : random() % 40, 'w');
            if (i == 2000)
                line += std::string(600000, 'L');
            text += line + (random() % 4 == 0 ? "\r\n" : "\n");
        }
        text += lastMatches ? "%last" : "last";
        const std::vector<std::string> expected = SplitLines(text);
        const sd::test::TempDir dir;
        const std::string file = dir.Write("skips.txt", text);
        for (const bool inMemory : { false, true }) {
            sd::QuoteLineReader reader;
            if (inMemory)
                reader.OpenBytes(text);
            else
                ASSERT_TRUE(reader.Open(file));
            size_t next = 0;
            std::string_view line;
            while (next < expected.size()) {
                // A few lines read, then a skip.
                for (unsigned n = random() % 3; n > 0 && next < expected.size(); --n, ++next) {
                    ASSERT_TRUE(reader.Next(line));
                    ASSERT_EQ(line, expected[next]) << next;
                }
                reader.SkipToLineStarting('%');
                while (next < expected.size() && expected[next].substr(0, 1) != "%")
                    ++next;
                if (next == expected.size())
                    break;
                ASSERT_TRUE(reader.Next(line)) << next;
                ASSERT_EQ(line, expected[next]) << next << (inMemory ? " in memory" : " in a file");
                ++next;
            }
            EXPECT_FALSE(reader.Next(line));
        }
    }

    // A "%" inside a line just where the second read block (256 KB) begins:
    // the skip must know that a line goes on there.
    const sd::test::TempDir dir;
    sd::QuoteLineReader reader;
    ASSERT_TRUE(reader.Open(dir.Write("cut.txt",
        "start\n" + std::string(999, 'w') + "\n" + std::string((256 << 10) - 1006, 'v')
            + "%inside\n%next\n")));
    std::string_view line;
    ASSERT_TRUE(reader.Next(line));
    reader.SkipToLineStarting('%');
    ASSERT_TRUE(reader.Next(line));
    EXPECT_EQ(line, "%next");
}

} // namespace
