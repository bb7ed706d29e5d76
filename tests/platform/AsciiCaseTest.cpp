/*
 * Checks the ASCII-only case helpers: lowering a string, equality, three-way ordering, prefix and
 * suffix tests, and the single-character folds, which must also work at compile time. Non-ASCII
 * bytes must pass through unchanged and order as unsigned values.
 */
#include "platform/core/AsciiCase.h"

#include <gtest/gtest.h>

// Only ASCII letters fold; bytes of UTF-8 sequences compare as themselves.
TEST(AsciiCase, FoldsAsciiLettersOnly)
{
    // @ [ ` { sit just outside A–Z and a–z, so a range check that is off by one would change them.
    EXPECT_EQ(sd::ToLowerAscii("ABC xyz @[`{ \xC3\x89"), "abc xyz @[`{ \xC3\x89");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        // The sign of the comparison: -1, 0 or 1.
        int order;
    };
    const Case cases[] = {
        { "Readme.TXT", "readme.txt", true, 0 },
        { "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, -1 }, // É and é stay apart
        { "a", "B", false, -1 },
        { "b", "A", false, 1 },
        { "ab", "AB c", false, -1 },
        { "", "", true, 0 },
        { "z", "\x80", false, -1 }, // bytes compare unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sd::EqualsNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(sd::CompareNoCase(c.a, c.b), c.order) << c.a << " " << c.b;
    }
    EXPECT_TRUE(sd::StartsWithNoCase("HTTPS://x", "https://"));
    EXPECT_FALSE(sd::StartsWithNoCase("http", "https://"));
    EXPECT_TRUE(sd::EndsWithNoCase("photo.JPG", ".jpg"));
    EXPECT_FALSE(sd::EndsWithNoCase("g", ".jpg"));
    static_assert(sd::FoldAscii('Q') == 'q' && sd::UpperAscii('q') == 'Q' && sd::FoldAscii('[') == '[');
}
