/*
 * Parses and formats 32-bit integers, truth values, local times and durations by hand. The parsers
 * share SkipSpaceAndSign and read digits up to the first byte that does not fit, so trailing text
 * is ignored, not rejected. TextToBool falls back on TextToInt, and the formatters use
 * std::to_string or snprintf into fixed buffers.
 */
#include "NumberText.h"

#include "platform/core/Services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips leading white space and takes one sign; true when it was "-".
bool SkipSpaceAndSign(std::string_view text, size_t& i)
{
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // 99 is above every base used, so one comparison with the base rejects any byte that is not a
    // digit of it.
    return 99;
}

} // namespace

std::int32_t TextToInt(std::string_view text)
{
    size_t i = 0;
    const bool negative = SkipSpaceAndSign(text, i);
    std::uint32_t value = 0; // unsigned: wrap-around is defined
    for (; i < text.size() && IsDigit(text[i]); ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    // Negating in unsigned arithmetic lets "-2147483648" come out as the smallest int32 with no
    // signed overflow; "-12abc" reads 12, then gives -12.
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int32_t TextToLong(std::string_view text)
{
    return TextToInt(text);
}

std::uint32_t TextToULong(std::string_view text)
{
    size_t i = 0;
    const bool negative = SkipSpaceAndSign(text, i);
    int base = 10;
    // A leading "0" means octal unless "0x" is followed by a hex digit. So "017" gives 15 and
    // "0x1F" gives 31, while "0x" alone and "09" both stop after the "0" and give 0.
    if (i < text.size() && text[i] == '0') {
        base = 8;
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')
            && DigitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(DigitValue(text[i]));
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX; // keeps the loop's arithmetic small
        }
    }
    // An overflow wins over the sign: "-99999999999" gives 4294967295, not its negation.
    if (overflow)
        return UINT32_MAX;
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}

bool TextToBool(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    if (text == "true" || text == "True" || text == "TRUE")
        return true;
    if (text == "false" || text == "False" || text == "FALSE")
        return false;
    // So "2" is true, while "-1" and "yes" are false.
    return TextToInt(text) > 0;
}

std::string IntToText(std::int32_t value)
{
    return std::to_string(value);
}

std::string LongToText(std::int32_t value)
{
    return IntToText(value);
}

std::string ULongToText(std::uint32_t value)
{
    return std::to_string(value);
}

std::string IntToZeroPaddedText(std::int32_t value, std::int32_t width)
{
    char buffer[96];
    // With the width held to 79 the output always fits the buffer; -5 at width 4 gives "-005".
    std::snprintf(buffer, sizeof buffer, "%0*d", std::clamp(width, 0, 79), static_cast<int>(value));
    return buffer;
}

std::string BoolToText(bool value)
{
    return value ? "true" : "false";
}

std::string TimeToText(std::int32_t time)
{
    static const char* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::tm tm = sd::platform::Get<sd::platform::Clock>().LocalTime(time);
    // time plus the zone offset is the local clock reading in seconds from the epoch. Time 0 in a
    // zone five hours west gives -18000, and so "invalid".
    if (std::int64_t(time) + tm.tm_gmtoff < 0)
        return "invalid";
    char buffer[96];
    // The modulo forms keep both table indexes in range even for out-of-range fields, and the year
    // is widened so 1900 + tm_year cannot overflow.
    std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %04lld\n",
        kDays[((tm.tm_wday % 7) + 7) % 7], kMonths[((tm.tm_mon % 12) + 12) % 12], tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, 1900LL + tm.tm_year);
    return buffer;
}

std::string DurationToText(double seconds)
{
    // Capped so that every count fits the 32-bit integer it is written as.
    constexpr double kMaxSeconds = 2147483647.0 * 86400.0;
    double s = std::isnan(seconds) ? 0.0 : std::min(std::fabs(seconds), kMaxSeconds);
    // fmod is exact, so a remainder never turns negative through rounding.
    auto split = [&s](double unit) {
        const double rest = std::fmod(s, unit);
        // (s - rest) / unit is a whole number up to floating error, which rounding removes.
        // 90061.5 seconds splits into 1 day, 1 hour, 1 minute and 1.5 seconds, written "1 days, 1
        // hours, 1 minutes, 1 seconds".
        const double count = std::round((s - rest) / unit);
        s = rest;
        return count;
    };
    const double days = split(86400);
    const double hours = split(3600);
    const double minutes = split(60);

    std::string text;
    auto part = [&text](double count, const char* unit) {
        if (!text.empty())
            text += ", ";
        text += IntToText(static_cast<std::int32_t>(count));
        text += unit;
    };
    if (days > 0)
        part(days, " days");
    if (hours > 0)
        part(hours, " hours");
    if (minutes > 0)
        part(minutes, " minutes");
    // A remainder below one second still counts, so 0.4 gives "0 seconds", not "no difference".
    if (s > 0)
        part(std::floor(s), " seconds");
    return text.empty() ? "no difference" : text;
}

long double AbsDouble(double value)
{
    return value >= 0 ? value : value * -1;
}
