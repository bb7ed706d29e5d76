// The whole-block UTF-8 check against the one-sequence-at-a-time check of
// the text encodings, on every sequence shape placed across the edges of
// the check's 32- and 64-byte steps, and on random text that is mostly
// ASCII as books are.
#include "quotes/core/QuoteLineReader.h"

#include "platform/core/TextEncoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

} // namespace
