/*
 * Checks the conversions of raw bytes to UTF-8: a strict UTF-8 test, a Windows-1252 table, and a
 * UTF-16 decoder for both byte orders. DecodeTextBytes picks among these by byte-order mark or by
 * whether the bytes are already valid UTF-8. A seeded random run then checks that every path gives
 * valid UTF-8 for any input.
 */
#include "platform/core/TextEncoding.h"

#include <gtest/gtest.h>

#include <random>

using namespace std::string_literals;

TEST(TextEncoding, IsValidUtf8)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The strict test rejects overlong forms, surrogates and anything above U+10FFFF, but accepts
    // NUL and the byte-order mark as text. For example, F4 90 80 80 would encode 0x110000, one
    // past the last code point.
    const Case cases[] = {
        { "", true }, { "plain ASCII\r\n", true }, { "\0embedded NUL"s, true },
        { "\xC3\x96", true }, // Ö
        { "\xD0\x96", true }, // Ж
        { "\xE2\x80\x99", true }, // ’
        { "\xF0\x9F\x98\x80", true }, // U+1F600
        { "\xF4\x8F\xBF\xBF", true }, // U+10FFFF
        { "\xEF\xBB\xBF", true }, // byte-order mark
        { "\x92", false }, // lone continuation byte
        { "\xC3", false }, // truncated
        { "\xE2\x80", false }, // truncated
        { "\xC0\xAF", false }, // overlong "/"
        { "\xC1\xBF", false }, // overlong
        { "\xE0\x9F\xBF", false }, // overlong
        { "\xF0\x8F\xBF\xBF", false }, // overlong
        { "\xED\xA0\x80", false }, // surrogate D800
        { "\xED\x9F\xBF", true }, // U+D7FF
        { "\xF4\x90\x80\x80", false }, // above U+10FFFF
        { "\xF5\x80\x80\x80", false }, // no such lead byte
        { "\xFF", false }, // nor this
        { "caf\xE9", false }, // Windows-1252 é
        { "\xC3\x96\x80", false }, // valid letter, then a stray byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(sd::IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, Cp1252MapsEveryByte)
{
    // Byte E9 is U+00E9, which UTF-8 writes as the two bytes C3 A9. Bytes below 0x80 stay as they
    // are.
    EXPECT_EQ(sd::Cp1252ToUtf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(sd::Cp1252ToUtf8("\x80"), "\xE2\x82\xAC"); // €
    EXPECT_EQ(sd::Cp1252ToUtf8("\x92\x85\x96\x97"), // ’ … – —
        "\xE2\x80\x99\xE2\x80\xA6\xE2\x80\x93\xE2\x80\x94");
    EXPECT_EQ(sd::Cp1252ToUtf8("\x9F"), "\xC5\xB8"); // Ÿ
    EXPECT_EQ(sd::Cp1252ToUtf8("\xA0\xFF"), "\xC2\xA0\xC3\xBF");
    // The undefined bytes keep their value as code points.
    EXPECT_EQ(sd::Cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");

    std::string all;
    // Feeds all 256 byte values at once. The result must be valid UTF-8 with its first 128 bytes
    // unchanged, and 128 + 51 + 30 + 192 gives a length of 401.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string out = sd::Cp1252ToUtf8(all);
    EXPECT_TRUE(sd::IsValidUtf8(out));
    EXPECT_EQ(out.substr(0, 128), all.substr(0, 128));
    // 0x80..0x9F: 17 characters of three bytes, 15 of two; 0xA0..0xFF: 96 of two.
    EXPECT_EQ(out.size(), 128u + 17 * 3 + 15 * 2 + 96 * 2);
}

TEST(TextEncoding, Utf16BothOrdersSurrogatesAndDamage)
{
    struct Case {
        std::string bytes;
        std::endian order;
        std::string utf8;
    };
    // An unpaired surrogate half or an odd last byte becomes U+FFFD (EF BF BD). A reversed pair
    // gives two replacements, one for each half. A zero code unit decodes to a kept NUL.
    const Case cases[] = {
        { "a\0b\0"s, std::endian::little, "ab" },
        { "\0a\0b"s, std::endian::big, "ab" },
        { "\x16\x04"s, std::endian::little, "\xD0\x96" }, // Ж
        { "\x3D\xD8\x00\xDE"s, std::endian::little, "\xF0\x9F\x98\x80" }, // pair
        { "\xD8\x3D\xDE\x00"s, std::endian::big, "\xF0\x9F\x98\x80" },
        { "\x3D\xD8"s, std::endian::little, "\xEF\xBF\xBD" }, // lone high
        { "\x3D\xD8x\0"s, std::endian::little, "\xEF\xBF\xBDx" }, // high, no low
        { "\x00\xDE\x3D\xD8"s, std::endian::little, "\xEF\xBF\xBD\xEF\xBF\xBD" }, // reversed pair
        { "a\0b"s, std::endian::little, "a\xEF\xBF\xBD" }, // odd last byte
        { "\0\0"s, std::endian::little, "\0"s },
        { "", std::endian::little, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sd::Utf16ToUtf8(c.bytes, c.order), c.utf8) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, DecodeTextBytesChoosesTheEncoding)
{
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    // FF FE and FE FF choose UTF-16 and are dropped. EF BB BF declares UTF-8: it is dropped and
    // damaged bytes become U+FFFD instead of being read as Windows-1252. Without a mark, valid
    // UTF-8 is kept and anything else is read as Windows-1252.
    const Case cases[] = {
        { "", "" }, { "plain", "plain" },
        { "\xC3\x96sterreich", "\xC3\x96sterreich" }, // valid UTF-8 kept
        { "\xEF\xBB\xBFhi", "hi" }, // BOM skipped
        { "\xEF\xBB\xBF", "" },
        { "\xEF\xBB\xBFx\xE9y", "x\xEF\xBF\xBDy" }, // declared UTF-8, damaged
        { "\xFF\xFEh\0i\0"s, "hi" }, // UTF-16 LE
        { "\xFE\xFF\0h\0i"s, "hi" }, // UTF-16 BE
        { "\xFF\xFE", "" },
        { "caf\xE9 \x93quoted\x94", "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D" }, // Windows-1252
    };
    for (const auto& c : cases)
        EXPECT_EQ(sd::DecodeTextBytes(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
}

TEST(TextEncoding, ArbitraryBytesAlwaysGiveValidUtf8)
{
    // The fixed seed 7 makes a failing input repeat on every run. Lengths from 0 to 64 include
    // empty and odd-length inputs, so the odd-last-byte UTF-16 path is exercised.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 64);
    for (int round = 0; round < 5000; ++round) {
        std::string bytes;
        for (int n = len(gen); n > 0; --n)
            bytes += static_cast<char>(byte(gen));
        ASSERT_TRUE(sd::IsValidUtf8(sd::DecodeTextBytes(bytes))) << testing::PrintToString(bytes);
        ASSERT_TRUE(sd::IsValidUtf8(sd::Utf16ToUtf8(bytes, std::endian::big)));
        ASSERT_TRUE(sd::IsValidUtf8(sd::Cp1252ToUtf8(bytes)));
    }
}
