/*
 * Tests the conversions between text and numbers against tables of edge cases: signs, white space,
 * wrapping and saturating overflow, bases, embedded NULs, padding widths, durations and calendar
 * time. TimeToText reads local time through the platform Clock service. For that reason each case
 * installs a ZoneClock with a fixed offset from UTC through ScopedOverride.
 */
#include "common/core/NumberText.h"
#include "platform/core/Services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::string_literals;

TEST(NumberText, TextToIntAndLong)
{
    // Parsing skips leading ASCII white space, takes one optional sign and then decimal digits,
    // and stops at the first other byte, an embedded NUL included. Overflow wraps modulo 2^32
    // instead of saturating, so 4294967297 gives 1. A leading 0 does not select octal, and in 0x1F
    // the parse stops at the x.
    const std::pair<std::string, std::int32_t> cases[] = {
        { "  -42abc", -42 },
        { "abc", 0 },
        { "+7", 7 },
        { "- 7", 0 },
        { "", 0 },
        { "-", 0 },
        { "\t\n\v\f\r 12", 12 },
        { "\xC2\xA0"
          "5",
            0 }, // only ASCII white space is skipped
        { "2147483647", 2147483647 },
        { "2147483648", INT32_MIN }, // wraps
        { "-2147483648", INT32_MIN },
        { "4294967297", 1 },
        { "99999999999999999999", 1661992959 },
        { "12\0"
          "34"s,
            12 },
        { "0x1F", 0 },
        { "007", 7 },
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(TextToInt(text), value) << testing::PrintToString(text);
        EXPECT_EQ(TextToLong(text), value) << testing::PrintToString(text);
    }
}

TEST(NumberText, TextToULong)
{
    // Unlike TextToInt, the prefix sets the base (0x for hex, 0 for octal) and overflow saturates
    // at 4294967295, even under a minus sign. A minus negates in 32 bits: -5 gives 2^32 - 5 =
    // 4294967291.
    const std::pair<std::string, std::uint32_t> cases[] = {
        { "0x1F", 31 },
        { "0X1f", 31 },
        { "017", 15 },
        { "08", 0 }, // octal stops at 8
        { "0x", 0 },
        { "0xg", 0 },
        { "99999999999", 4294967295u },
        { "4294967295", 4294967295u },
        { "4294967296", 4294967295u },
        { "-1", 4294967295u },
        { "-5", 4294967291u },
        { "-0x10", 4294967280u },
        { "-99999999999", 4294967295u }, // an overflow stays at the limit
        { " +12z", 12 },
        { "", 0 },
        { "abc", 0 },
        { "0xFFFFFFFFFFFFFFFFFFFFFFFF", 4294967295u },
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TextToULong(text), value) << text;
}

TEST(NumberText, TextToBool)
{
    // Only the spellings true, True and TRUE are accepted as words. Any other text is read as a
    // number: the cases show 1, 42 and " 5" as true, and 0, -3 and " true" as false.
    const std::pair<std::string, bool> cases[] = {
        { "true", true },
        { "True", true },
        { "TRUE", true },
        { "TrUe", false },
        { "false", false },
        { "FALSE", false },
        { "1", true },
        { "42", true },
        { "yes", false },
        { "0", false },
        { "-3", false },
        { " true", false },
        { " 5", true },
        { "", false },
        { "true\0junk"s, true },
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TextToBool(text), value) << testing::PrintToString(text);
}

TEST(NumberText, NumbersToText)
{
    EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(LongToText(-7), "-7");
    EXPECT_EQ(ULongToText(4294967295u), "4294967295");
    EXPECT_EQ(BoolToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");

    struct Case {
        std::int32_t value, width;
        std::string text;
    };
    // The width counts the sign, so -42 at width 5 is a minus followed by four digits. A number
    // longer than the width is never cut.
    const Case cases[] = {
        { 42, 5, "00042" },
        { -42, 5, "-0042" },
        { 42, 0, "42" },
        { 123456, 3, "123456" },
        { 7, -5, "7" }, // widths below 0 count as 0
        { 7, 200, std::string(78, '0') + "7" }, // and above 79 as 79
        { INT32_MIN, 12, "-02147483648" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntToZeroPaddedText(c.value, c.width), c.text) << c.value << " " << c.width;
}

TEST(NumberText, DurationToText)
{
    // The magnitude is split into days, hours, minutes and seconds, and the seconds are truncated
    // (86399.999 gives 59 seconds). Units that are exactly zero are left out. A fractional
    // remainder still prints "0 seconds", so 60.5 gives "1 minutes, 0 seconds". Zero and NaN both
    // give "no difference". Infinite or huge values clamp the day count at INT32_MAX.
    const std::pair<double, std::string> cases[] = {
        { 86400 + 3600 + 60 + 1, "1 days, 1 hours, 1 minutes, 1 seconds" },
        { 3600, "1 hours" },
        { 86400, "1 days" },
        { -90, "1 minutes, 30 seconds" },
        { 0, "no difference" },
        { 0.4, "0 seconds" },
        { 60.5, "1 minutes, 0 seconds" },
        { 2 * 86400 + 5, "2 days, 5 seconds" },
        { 86399.999, "23 hours, 59 minutes, 59 seconds" },
        { std::nan(""), "no difference" },
        { std::numeric_limits<double>::infinity(), "2147483647 days" },
        { 1e300, "2147483647 days" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(DurationToText(seconds), text) << seconds;
}

TEST(NumberText, AbsDouble)
{
    EXPECT_EQ(AbsDouble(-2.5), 2.5L);
    EXPECT_EQ(AbsDouble(3.0), 3.0L);
    EXPECT_EQ(AbsDouble(0.0), 0.0L);
}

namespace {

// Local time at a fixed offset from UTC, as a time zone would give it.
class ZoneClock : public sd::platform::Clock {
public:
    explicit ZoneClock(long offsetEast)
        : offset_(offsetEast)
    {
    }
    std::int64_t UnixTime() const override { return 0; }
    std::tm LocalTime(std::int64_t unixTime) const override
    {
        // The instant is shifted by the offset and converted as UTC, which yields that zone's wall
        // clock. tm_gmtoff is set as well, so a reader of the offset sees the same zone.
        const std::time_t t = static_cast<std::time_t>(unixTime + offset_);
        std::tm out {};
        gmtime_r(&t, &out);
        out.tm_gmtoff = offset_;
        return out;
    }
    std::uint32_t TickCount() const override { return 0; }

private:
    long offset_;
};

} // namespace

TEST(NumberText, TimeToTextInSeveralZones)
{
    struct Case {
        long offset;
        std::int32_t time;
        std::string text;
    };
    // A negative time is rejected like a local time before 1970. Every valid result ends with a
    // newline.
    const Case cases[] = {
        { 0, 0, "Thu Jan 01 00:00:00 1970\n" },
        { 3600, 0, "Thu Jan 01 01:00:00 1970\n" },
        { -3600, 0, "invalid" }, // before 1970 in local time
        { -3600, 3600, "Thu Jan 01 00:00:00 1970\n" },
        { 0, 1700000000, "Tue Nov 14 22:13:20 2023\n" },
        { 0, INT32_MAX, "Tue Jan 19 03:14:07 2038\n" },
        { 0, -1, "invalid" },
        { 0, 951782400, "Tue Feb 29 00:00:00 2000\n" },
    };
    for (const auto& c : cases) {
        ZoneClock clock(c.offset);
        // The override lasts until use goes out of scope at the end of the iteration, so each case
        // sees only its own clock.
        sd::platform::ScopedOverride<sd::platform::Clock> use(clock);
        EXPECT_EQ(TimeToText(c.time), c.text) << c.offset << " " << c.time;
    }
}
