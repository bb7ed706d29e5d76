/*
 * Checks the storage helpers against fixed tables: the message RaiseStorageError throws for each
 * code, how number texts are classed, the fixed date-time text and its parser, hex-pair text with
 * its line wrapping and its reverse, unpadded base64, and small helpers for INI quoting, date
 * comparison, path splitting, name order and hashing. Table-driven tests set SCOPED_TRACE for each
 * row, so a failure names its input. The tests share no state and can run in any order.
 */
#include "storage/core/rsUtils.h"

#include <gtest/gtest.h>

TEST(rsUtils, RaiseStorageErrorPrefixes)
{
    struct Case {
        int code;
        const char* message;
    };
    // Codes 128 and 130 are expected to give the same prefixes as codes 0 and 2.
    const Case cases[] = {
        { 0, "TrsStorage get key value error: m" },
        { 1, "TrsXMLData parser error: m" },
        { 2, "TrsStorage set key value error: m" },
        { 3, "TrsSearch prepare search error: m" },
        { 4, "TrsSearch error: m" },
        { 5, "TrsRegData error: m" },
        { 7, "Bindlestow error: m" },
        { 128, "TrsStorage get key value error: m" },
        { 130, "TrsStorage set key value error: m" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            RaiseStorageError(c.code, "m");
            // This line runs only when no exception is thrown. FAIL returns from the whole test,
            // so the remaining codes go unchecked.
            FAIL();
        } catch (const TrsException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Texts within the 32-bit range, such as -2147483648 and +2147483647, are ncInteger. One step
// outside that range is ncInt64, up to the 64-bit limits, and one beyond those is ncNone. A
// decimal separator with at least one digit gives ncFloat at any size, while exponents, inner
// signs, blanks and empty text give ncNone.
TEST(rsUtils, ClassifyNumberText)
{
    struct Case {
        const char* text;
        int cls;
    };
    const Case cases[] = {
        { "0", ncInteger },
        { "123456789", ncInteger },
        { "2147483647", ncInteger },
        { "2147483648", ncInt64 },
        { "-2147483648", ncInteger },
        { "-2147483649", ncInt64 },
        { "+2147483647", ncInteger },
        { "0000000001", ncInteger }, // leading zeros count as digits
        { "95000000000", ncInt64 },
        { "9223372036854775807", ncInt64 },
        { "9223372036854775808", ncNone },
        { "-9223372036854775808", ncInt64 },
        { "-9223372036854775809", ncNone },
        { "12345678901234567890", ncNone },
        { "1.5", ncFloat },
        { "5.", ncFloat },
        { "-.5", ncFloat },
        { ".5", ncFloat },
        { "12345678901234567890.5", ncFloat },
        { "1-2", ncNone },
        { "+", ncNone },
        { "-", ncNone },
        { ".", ncNone },
        { "1.2.3", ncNone },
        { "1E5", ncNone },
        { " 1", ncNone },
        { "", ncNone },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ClassifyNumberText(c.text), c.cls);
    }
    // The optional second argument sets the decimal separator. With ',' a '.' no longer counts, so
    // "1.5" is ncNone.
    EXPECT_EQ(ClassifyNumberText("1.5", ','), ncNone);
    EXPECT_EQ(ClassifyNumberText("1,5", ','), ncFloat);
}

TEST(rsUtils, FixedDateTimeText)
{
    const TDateTime t = sd::EncodeDate(2013, 4, 12) + sd::EncodeTime(9, 5, 3, 7);
    // Milliseconds print without leading zeros: 7 gives ".7", while the next line's 250 gives
    // ".250".
    EXPECT_EQ(DateTimeToFixedText(t), "2013-04-12T09:05:03.7");
    EXPECT_EQ(DateTimeToFixedText(sd::EncodeDate(2013, 4, 12) + sd::EncodeTime(0, 0, 0, 250)),
        "2013-04-12T00:00:00.250");
    TDateTime back = 0;
    ASSERT_TRUE(FixedTextToDateTime("2013-04-12T09:05:03.7", back));
    // The comparison goes through SameDateTimeValue, which the last test shows treats values under
    // a millisecond apart as equal.
    EXPECT_TRUE(SameDateTimeValue(back, t));

    // Texts of the wrong shape make the parser return false and leave the output untouched, which
    // the preset 42 checks.
    const char* unreadable[]
        = { "2013-04-12 09:05:03.7", "2013-04-12T09:05:03", "2013-04-12T09:05:03.",
              "2013/04/12T09:05:03.0", "abcd-04-12T09:05:03.0", "2013-04-12T09:05:03.-1", "" };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        TDateTime v = 42;
        EXPECT_FALSE(FixedTextToDateTime(text, v));
        EXPECT_EQ(v, 42);
    }
    // These texts have the right shape but an out-of-range month, hour or millisecond count, and
    // they throw EConvertError instead of returning false.
    const char* impossible[]
        = { "2013-13-12T09:05:03.0", "2013-04-12T24:05:03.0", "2013-04-12T09:05:03.1000" };
    for (const char* text : impossible) {
        SCOPED_TRACE(text);
        TDateTime v = 0;
        EXPECT_THROW(FixedTextToDateTime(text, v), EConvertError);
    }
}

TEST(rsUtils, BytesToHexTextWrapping)
{
    EXPECT_EQ(BytesToHexText(""), "");
    EXPECT_EQ(BytesToHexText("\x0A"), "0A");
    EXPECT_EQ(BytesToHexText("\xAB\xCD"), "AB,CD");

    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i));
    // Column 1, CR LF: 26 pairs (78 characters) to the first line.
    const std::string plain = BytesToHexText(bytes);
    // 26 pairs take 52 digits and 26 commas, with the last comma kept before the break, so the
    // first CR LF sits at index 78.
    EXPECT_EQ(plain.find("\r\n"), 78u);

    // Four-letter INI key: "name=hex:" then 22, 25, 25, 25 and 3 pairs.
    HexTextOptions ini;
    ini.continuation = kIniHexContinuation;
    // Column 10 is where the hex starts, after the nine characters of "name=hex:".
    ini.startColumn = 10;
    const std::string text = "name=hex:" + BytesToHexText(bytes, ini);
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    ASSERT_EQ(lines.size(), 5u);
    // 9 prefix characters, 22 pairs with their commas (66) and the trailing backslash make 76.
    EXPECT_EQ(lines[0].size(), 76u);
    // Two blanks of indent, 25 pairs with commas (75) and the backslash make 78.
    EXPECT_EQ(lines[1].size(), 78u);
    EXPECT_EQ(lines[1].substr(0, 2), "  ");
    EXPECT_EQ(lines[1].back(), '\\');
    EXPECT_EQ(lines[4], "  61,62,63");
    // The reverse skips the backslashes, line ends and indents; substr(9) drops the "name=hex:"
    // prefix.
    EXPECT_EQ(HexTextToBytes(text.substr(9)), bytes);

    // The last pair never stands alone on a line.
    const std::string twentySeven = BytesToHexText(bytes.substr(0, 27));
    // 27 pairs would wrap after 26 and leave one pair alone, so all 27 stay on one line.
    EXPECT_EQ(twentySeven.find("\r\n"), std::string::npos);

    HexTextOptions compact;
    compact.compact = true;
    // Compact text has no commas or breaks, so 100 bytes give exactly 200 digits.
    EXPECT_EQ(BytesToHexText(bytes, compact).size(), 200u);
}

// Lower case, blanks and groups of several pairs are all accepted. An odd digit count or an
// unknown separator yields an empty result, not a partial one.
TEST(rsUtils, HexTextToBytes)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        { "AB,CD", "\xAB\xCD" },
        { "ab cd", "\xAB\xCD" },
        { "ABC", "" },
        { "AB,\\\r\n  CD", "\xAB\xCD" },
        { "AB,CDEF,0123,4567", std::string("\xAB\xCD\xEF\x01\x23\x45\x67", 7) },
        { "AB;CD", "" },
        { "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HexTextToBytes(c.text), c.bytes);
    }
}

// Comma-separated pairs pass, with or without CR LF, as does a single four-digit group. A blank
// separator, an eight-digit group after a comma, one digit or a lone comma fail.
TEST(rsUtils, LooksLikeHexText)
{
    EXPECT_TRUE(LooksLikeHexText("Cafe"));
    EXPECT_TRUE(LooksLikeHexText("12,34"));
    EXPECT_TRUE(LooksLikeHexText("12,34,\r\n56"));
    EXPECT_FALSE(LooksLikeHexText("AB,CDEF0123"));
    EXPECT_FALSE(LooksLikeHexText("1"));
    EXPECT_FALSE(LooksLikeHexText("AB CD"));
    EXPECT_FALSE(LooksLikeHexText(","));
}

TEST(rsUtils, Base64NoPad)
{
    const std::string input("\x00\xFF\x10Man", 6);
    for (size_t n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const std::string bytes = input.substr(0, n);
        const std::string text = Base64EncodeNoPad(bytes);
        EXPECT_EQ(text.find('='), std::string::npos);
        // Every 3 bytes give 4 characters, and a tail of 1 or 2 bytes gives 2 or 3. For example, n
        // = 5 gives 4 + 3 = 7.
        EXPECT_EQ(text.size(), n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0));
        EXPECT_EQ(Base64DecodeNoPad(text), bytes);
    }
    EXPECT_EQ(Base64EncodeNoPad("Man"), "TWFu");
    // Padded input, a five-character text and a character outside the alphabet all decode to an
    // empty string.
    EXPECT_EQ(Base64DecodeNoPad("TWE="), "");
    EXPECT_EQ(Base64DecodeNoPad("TWFuT"), "");
    EXPECT_EQ(Base64DecodeNoPad("TW-u"), "");
}

TEST(rsUtils, SmallHelpers)
{
    // Empty text stays unquoted; other text is wrapped in quotes. A lone quote comes out as three
    // quote characters.
    EXPECT_EQ(QuoteIniString(""), "");
    EXPECT_EQ(QuoteIniString("\""), "\"\"\"");
    EXPECT_EQ(QuoteIniString("a"), "\"a\"");

    // This is one millisecond in day units, the scale these TDateTime values use. Values half a
    // millisecond apart count as the same; values one and a half apart do not.
    const double ms = 1.0 / 86400000.0;
    EXPECT_TRUE(SameDateTimeValue(1.0, 1.0 + 0.5 * ms));
    EXPECT_FALSE(SameDateTimeValue(1.0, 1.0 + 1.5 * ms));

    // NextPathPart returns the part from pos to the next '\\' or '/' and leaves pos on that
    // separator, so the caller must step over it. At the end of the text, pos becomes the text
    // length.
    size_t pos = 0;
    EXPECT_EQ(NextPathPart("A\\B/C", pos), "A");
    EXPECT_EQ(pos, 1u);
    ++pos;
    EXPECT_EQ(NextPathPart("A\\B/C", pos), "B");
    pos = 4;
    EXPECT_EQ(NextPathPart("A\\B/C", pos), "C");
    EXPECT_EQ(pos, 5u);

    // Names compare without regard to ASCII case, as upper case, and a prefix orders before the
    // longer name.
    EXPECT_EQ(CompareNames("width", "WIDTH"), 0);
    EXPECT_LT(CompareNames("a", "_"), 0); // "A" (0x41) before "_" (0x5F)
    EXPECT_LT(CompareNames("ab", "abc"), 0);
    EXPECT_NE(CompareNames("\xC3\xA9", "\xC3\x89"), 0); // é and É differ
    EXPECT_LT(CompareNames("z", "\xC3\xA9"), 0); // bytes compare unsigned

    // The hash is stable for the same text and differs for these two texts.
    EXPECT_EQ(StorageTextHash("A"), StorageTextHash("A"));
    EXPECT_NE(StorageTextHash("A"), StorageTextHash("B"));
}
