/*
 * Checks the ClassLibText conversions against tables of inputs and expected results: integer,
 * 64-bit integer, floating, currency, boolean and date-time texts. Most conversions are tried in
 * two forms, a Try form that returns a flag and writes an out value, and a throwing form that
 * raises EConvertError. Floating, currency and date texts are also checked under a FormatSettings
 * with a comma separator or with day-month-year patterns. ScopedFormatSettings is expected to
 * change the default only for its scope. A German C locale is shown to leave float texts
 * unchanged.
 */
#include "platform/core/ClassLibText.h"
#include "platform/core/Exception.h"
#include "tests/support/lib/GermanLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace sd;

namespace {

// Default settings changed only in the decimal separator, so a call given them shows that the
// separator comes from the settings argument and not from the default point.
FormatSettings CommaSettings()
{
    FormatSettings fs;
    fs.decimalSeparator = ',';
    return fs;
}

} // namespace

TEST(ClassLibText, IntegerTexts)
{
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // 2147483648 is one past the 32-bit maximum, so it fits the int64 value column yet must fail
    // for TryStrToInt. Outer spaces and a single leading sign are allowed, but inner spaces,
    // trailing letters, doubled signs and both hex prefixes are rejected.
    const Case cases[] = {
        { "12", true, 12 },
        { " 12 ", true, 12 },
        { "+5", true, 5 },
        { "-2147483648", true, -2147483648LL },
        { "2147483647", true, 2147483647 },
        { "2147483648", false, 0 },
        { "abc", false, 0 },
        { "", false, 0 },
        { "-", false, 0 },
        { "+-1", false, 0 },
        { "1 2", false, 0 },
        { "12a", false, 0 },
        { "$1F", false, 0 },
        { "0x1F", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::int32_t v = 0;
        // An accepted text must give the same value through both forms, and a rejected one must
        // make StrToInt throw rather than return a default.
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
        }
    }
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    // The most negative int64 has no positive counterpart, so formatting it must still print all
    // 19 digits after the sign.
    EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    try {
        StrToInt("abc");
    } catch (const EConvertError& e) {
        // The message quotes the rejected text in single quotes.
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
}

TEST(ClassLibText, FloatToStrGeneralFormat)
{
    struct Case {
        double value;
        const char* text;
    };
    // General format keeps at most 15 significant digits: 1/3 gives fifteen threes and 0.1+0.2
    // rounds to 0.3. 123456789012345 has 15 digits and prints plainly, while 1e15 switches to
    // exponent form. Small values print plainly down to 1e-5, while 1.5e-6 uses an exponent with
    // no plus sign or leading zeros. Negative zero prints as "0". In 1.23456789012345678e17 the
    // 16th digit 6 rounds the 15th up from 5 to 6. In 9.9999999999999999e22 rounding carries into
    // a new leading digit, giving 1E23.
    const Case cases[] = {
        { 0.0, "0" },
        { -0.0, "0" },
        { 2.5, "2.5" },
        { -0.1, "-0.1" },
        { 100.0, "100" },
        { 1.0 / 3.0, "0.333333333333333" },
        { 0.1 + 0.2, "0.3" },
        { 123456789012345.0, "123456789012345" },
        { 1e15, "1E15" },
        { 1e20, "1E20" },
        { 1.23456789012345678e17, "1.23456789012346E17" },
        { 1e-5, "0.00001" },
        { 1.5e-6, "1.5E-6" },
        { -2.5e-10, "-2.5E-10" },
        { 9.9999999999999999e22, "1E23" },
        { 12.3456, "12.3456" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToStr(c.value), c.text);
    }
    // NaN and infinity print as upper-case words, with a sign only for the negative infinity.
    EXPECT_EQ(FloatToStr(std::nan("")), "NAN");
    EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), "-INF");
    // The comma replaces the point in both plain and exponent forms.
    EXPECT_EQ(FloatToStr(1.5, CommaSettings()), "1,5");
    EXPECT_EQ(FloatToStr(1.5e-7, CommaSettings()), "1,5E-7");
}

TEST(ClassLibText, StrToFloatReadsWhatFloatToStrWrites)
{
    const double values[]
        = { 0.5, -123.25, 1e20, 1.5e-7, 1e-5, 123456789012345.0, 1e300, -4.9e-300 };
    for (double v : values) {
        SCOPED_TRACE(v);
        // EXPECT_DOUBLE_EQ allows a difference of up to four units in the last place, so fifteen
        // digits only have to come close to the value. The comma settings must be passed to both
        // calls, because text written with a comma is rejected under the default settings.
        EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v)), v);
        EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v, CommaSettings()), CommaSettings()), v);
    }
}

TEST(ClassLibText, StrToFloatGrammar)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Digits may be missing on one side of the point but not on both, and an exponent needs digits
    // after its letter. Underflow to zero is accepted ("1E-400" gives 0), while overflow ("1E400")
    // is rejected. Words such as inf and nan, hex and a comma under default settings are all
    // rejected.
    const Case cases[] = {
        { "5.", true, 5 },
        { ".5", true, 0.5 },
        { "-.5", true, -0.5 },
        { " 2.5 ", true, 2.5 },
        { "+1e3", true, 1000 },
        { "1E-2", true, 0.01 },
        { "1e+2", true, 100 },
        { "1E-400", true, 0 },
        { "1e", false, 0 },
        { "e5", false, 0 },
        { ".", false, 0 },
        { "1.2.3", false, 0 },
        { "", false, 0 },
        { "1,5", false, 0 },
        { "1E400", false, 0 },
        { "inf", false, 0 },
        { "nan", false, 0 },
        { "0x10", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // v starts at -1, so the "1E-400" case, which expects 0, shows that the value was written.
        double v = -1;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
    EXPECT_DOUBLE_EQ(StrToFloat("1,5", CommaSettings()), 1.5);
    // With comma settings the point is no longer accepted, so the separator replaces '.' rather
    // than adding to it.
    EXPECT_THROW(StrToFloat("1.5", CommaSettings()), EConvertError);
}

TEST(ClassLibText, FloatTextsIgnoreTheCLocale)
{
    // A German C locale uses a comma as its decimal separator, so passing here shows both calls
    // take the point from FormatSettings and not from the locale.
    sd::test::ScopedGermanLocale german;
    if (!german.active())
        GTEST_SKIP() << "localedef or the de_DE locale sources are missing";
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
}

TEST(ClassLibText, CurrencyTexts)
{
    // count holds the value in ten-thousandths, so 123456 prints as 12.3456. Trailing zeros are
    // dropped down to a whole number (120000 gives "12"), and -5 prints as -0.0005.
    EXPECT_EQ(CurrToStr(Currency { 123456 }), "12.3456");
    EXPECT_EQ(CurrToStr(Currency { 125000 }), "12.5");
    EXPECT_EQ(CurrToStr(Currency { 120000 }), "12");
    EXPECT_EQ(CurrToStr(Currency { -5 }), "-0.0005");
    EXPECT_EQ(
        CurrToStr(Currency { std::numeric_limits<std::int64_t>::min() }), "-922337203685477.5808");
    EXPECT_EQ(CurrToStr(Currency { 125000 }, CommaSettings()), "12,5");

    struct Case {
        const char* text;
        bool ok;
        std::int64_t count;
    };
    // Parsing rounds to four decimals. A tie goes to the even last digit: 12.34565 keeps 6,
    // 12.34575 turns 7 into 8, and -1.00005 keeps 0. A digit after the tie rounds up, so 12.345651
    // gives 123457. Exponents are read as for floats, so 1e3 is 1000, a count of 10000000. The
    // limits are those of int64 counts, so the text one past the maximum fails.
    const Case cases[] = {
        { "12.3456", true, 123456 },
        { "12.34565", true, 123456 }, // a tie rounds to even
        { "12.34575", true, 123458 },
        { "12.345651", true, 123457 },
        { "-1.00005", true, -10000 },
        { "0.00004", true, 0 },
        { "1e3", true, 10000000 },
        { "1.5E-3", true, 15 },
        { "922337203685477.5807", true, std::numeric_limits<std::int64_t>::max() },
        { "-922337203685477.5808", true, std::numeric_limits<std::int64_t>::min() },
        { "922337203685477.5808", false, 0 },
        { "1e30", false, 0 },
        { "12,5", false, 0 },
        { "abc", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Currency v;
        EXPECT_EQ(TryStrToCurr(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v.count, c.count);
        }
    }
}

TEST(ClassLibText, BooleanTexts)
{
    bool b = false;
    // Only the two words are accepted, in any case; "yes" and digits are rejected, and BoolToStr
    // writes the word with a capital first letter.
    EXPECT_TRUE(TryStrToBool("true", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(TryStrToBool("FALSE", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(TryStrToBool("yes", b));
    EXPECT_FALSE(TryStrToBool("1", b));
    EXPECT_EQ(BoolToStr(true), "True");
}

TEST(ClassLibText, DateEncoding)
{
    // Day 0 is 1899-12-30, so 1900-01-01 is day 2. Earlier dates are negative down to year 1
    // (-693593), and the last accepted day is 9999-12-31. The leap day is valid only in a leap
    // year, and month 13 and year 0 throw.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_EQ(EncodeDate(2013, 4, 12), 41376);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
    EXPECT_EQ(EncodeDate(2012, 2, 29), 40968);
    EXPECT_THROW(EncodeDate(2013, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2013, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    // The time is a fraction of a day, so noon is 0.5. Hour 24 and millisecond 1000 are out of
    // range and throw.
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);

    const DateTimeParts p = DecodeDateTime(EncodeDate(2013, 4, 12) + EncodeTime(9, 5, 3, 7));
    EXPECT_EQ(p.year, 2013);
    EXPECT_EQ(p.month, 4);
    EXPECT_EQ(p.day, 12);
    EXPECT_EQ(p.hour, 9);
    EXPECT_EQ(p.minute, 5);
    EXPECT_EQ(p.second, 3);
    EXPECT_EQ(p.millisecond, 7);
    // Rounding to the millisecond carries into the next day.
    const DateTimeParts carry = DecodeDateTime(1.0 - 1e-12);
    EXPECT_EQ(carry.day, 31);
    EXPECT_EQ(carry.hour, 0);
    // 1e12 days lies far past 9999-12-31 (2958465), and NaN is no day at all, so both throw.
    EXPECT_THROW(DecodeDateTime(1e12), EConvertError);
    EXPECT_THROW(DecodeDateTime(std::nan("")), EConvertError);
}

TEST(ClassLibText, DateTimeTexts)
{
    const TDateTime morning = EncodeDate(2013, 4, 12) + EncodeTime(9, 5, 3, 0);
    // The default writes year-month-day and 24-hour time, and it leaves the time out when the
    // fraction is zero.
    EXPECT_EQ(DateTimeToStr(morning), "2013-04-12 09:05:03");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2013, 4, 12)), "2013-04-12");
    // Before 1899-12-30 the fraction's magnitude is the time of day.
    EXPECT_EQ(DateTimeToStr(-1.25), "1899-12-29 06:00:00");
    // Parsing must rebuild -1 - 0.25 = -1.25 and not -1 + 0.25, so for a negative day the time is
    // subtracted.
    EXPECT_DOUBLE_EQ(StrToDateTime("1899-12-29 06:00:00"), -1.25);
    EXPECT_DOUBLE_EQ(StrToDateTime("2013-04-12 09:05:03"), morning);
    // Outer spaces are allowed, a time alone gives only the day fraction, and milliseconds may
    // follow the seconds after a point.
    EXPECT_DOUBLE_EQ(StrToDateTime(" 2013-04-12 "), EncodeDate(2013, 4, 12));
    EXPECT_DOUBLE_EQ(StrToDateTime("9:05"), EncodeTime(9, 5, 0, 0));
    EXPECT_DOUBLE_EQ(StrToDateTime("2013-04-12 09:05:03.250"), morning + EncodeTime(0, 0, 0, 250));
    // These are rejected: an incomplete date, a day that does not exist, hour 25, trailing text,
    // another date order and a 12-hour suffix.
    const char* bad[] = { "", "2013-04", "2013-02-30", "2013-04-12 25:00", "2013-04-12x",
        "12.04.2013", "2013-04-12 09:05:03 PM" };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(StrToDateTime(text), EConvertError);
    }

    FormatSettings dmy;
    // Parsing follows the same patterns that formatting writes, so these settings round-trip.
    dmy.shortDateFormat = "dd/mm/yyyy";
    dmy.longTimeFormat = "hh.nn.ss";
    EXPECT_EQ(DateTimeToStr(morning, dmy), "12/04/2013 09.05.03");
    EXPECT_DOUBLE_EQ(StrToDateTime("12/04/2013 09.05.03", dmy), morning);
    EXPECT_EQ(
        FormatDateTime("yy-m-d h:n:s.zzz", morning + EncodeTime(0, 0, 0, 42)), "13-4-12 9:5:3.042");

    {
        // These settings are the default only inside this block; the check after it expects the
        // default format again.
        ScopedFormatSettings scoped(dmy);
        EXPECT_EQ(DateTimeToStr(morning), "12/04/2013 09.05.03");
    }
    EXPECT_EQ(DateTimeToStr(morning), "2013-04-12 09:05:03");
}
