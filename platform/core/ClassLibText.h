#pragma once
// Number, date and time texts of the class library, with fixed format
// settings. Nothing here reads the C library's locale (Qt sets it from the
// user's environment): every conversion is explicit code or std::to_chars /
// std::from_chars, so a settings file reads the same on every machine.
//
// Readers are strict: leading and trailing blanks (space, TAB) are skipped,
// anything else that does not fit raises EConvertError. Integer texts are
// decimal only (no "$1F" or "0x1F" hex forms).

#include <cstdint>
#include <string>
#include <string_view>

// The class library's date-time: days since 1899-12-30, the time of day as the
// fraction. For days before that date the fraction's absolute value is the time.
using TDateTime = double;

// The class library's fixed-point currency: a signed count of 1/10000.
struct Currency {
    std::int64_t count = 0;

    static constexpr std::int64_t kScale = 10000;
    double ToDouble() const { return static_cast<double>(count) / kScale; }
    friend constexpr bool operator==(Currency, Currency) = default;
};

namespace sd {

struct FormatSettings {
    char decimalSeparator = '.';
    // Format letters: y year, m month, d day, h hour, n minute, s second,
    // z millisecond; a doubled letter pads to two digits ("yyyy" four, "zzz"
    // three). Any other character is written as it stands and serves as the
    // separator when reading.
    std::string shortDateFormat = "yyyy-mm-dd";
    std::string longTimeFormat = "hh:nn:ss";
};

// The settings conversions use when none are passed.
const FormatSettings& CurrentFormatSettings();

// Replaces the current settings for its lifetime (tests).
class ScopedFormatSettings {
public:
    explicit ScopedFormatSettings(const FormatSettings& settings);
    ~ScopedFormatSettings();
    ScopedFormatSettings(const ScopedFormatSettings&) = delete;
    ScopedFormatSettings& operator=(const ScopedFormatSettings&) = delete;

private:
    FormatSettings previous_;
};

// ---- integers --------------------------------------------------------------
std::string IntToStr(std::int64_t value);
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, std::int32_t& value);
bool TryStrToInt64(std::string_view text, std::int64_t& value);

// ---- floats ----------------------------------------------------------------
// General format: at most 15 significant digits; fixed notation for
// magnitudes from 0.00001 up to 15 integer digits, else "1.5E-7" / "1E20"
// (sign of the exponent only when negative). NaN and infinities give "NAN",
// "INF" and "-INF".
std::string FloatToStr(double value, const FormatSettings& fs = CurrentFormatSettings());
// Reads "[sign]digits[sep digits][E[sign]digits]"; "5." and ".5" are accepted.
double StrToFloat(std::string_view text, const FormatSettings& fs = CurrentFormatSettings());
bool TryStrToFloat(
    std::string_view text, double& value, const FormatSettings& fs = CurrentFormatSettings());

// ---- currency --------------------------------------------------------------
// Up to four decimals, trailing zeros dropped, no thousands separators.
std::string CurrToStr(Currency value, const FormatSettings& fs = CurrentFormatSettings());
// The float text grammar, rounded to four decimals (ties to even), exactly.
Currency StrToCurr(std::string_view text, const FormatSettings& fs = CurrentFormatSettings());
bool TryStrToCurr(
    std::string_view text, Currency& value, const FormatSettings& fs = CurrentFormatSettings());

// ---- booleans --------------------------------------------------------------
// "True" / "False".
std::string BoolToStr(bool value);
// "True" or "False" in any letter case.
bool TryStrToBool(std::string_view text, bool& value);

// ---- dates and times -------------------------------------------------------
// Raise EConvertError for an impossible date (year 1..9999) or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);
// Date plus time, keeping the time positive for days before 1899-12-30.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

struct DateTimeParts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Splits a value rounded to the millisecond; EConvertError outside the
// years 1..9999 (and for NaN).
DateTimeParts DecodeDateTime(TDateTime value);

// The value by a format of the letters above.
std::string FormatDateTime(std::string_view format, TDateTime value);
// Short date, a blank and the long time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime value, const FormatSettings& fs = CurrentFormatSettings());
// A date in short-date field order, optionally followed by a time
// "h:n[:s[.z]]"; or a time alone.
TDateTime StrToDateTime(std::string_view text, const FormatSettings& fs = CurrentFormatSettings());
bool TryStrToDateTime(
    std::string_view text, TDateTime& value, const FormatSettings& fs = CurrentFormatSettings());

} // namespace sd
