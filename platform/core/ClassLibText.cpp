/*
 * Converts integers, floats, fixed-point currency, booleans and date-times to and from text under
 * one process-wide FormatSettings, which ScopedFormatSettings overwrites and later restores. The
 * float and currency readers share ParseFloatText, which splits a text into sign, digit string,
 * integer-digit count and exponent. Floats then rebuild a '.'-based text for std::from_chars,
 * while currency counts its digits exactly in 128-bit arithmetic. Dates go through DaysFromCivil
 * and CivilFromDays, shifted so that 1899-12-30 is serial day zero, and each throwing reader wraps
 * its Try form.
 */
#include "ClassLibText.h"

#include "AsciiCase.h"
#include "Exception.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace sd {
namespace {

// One instance for the process, built with the FormatSettings defaults on first use and returned
// by reference so it can be overwritten in place.
FormatSettings& Settings()
{
    static FormatSettings settings;
    return settings;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only space and TAB are stripped; a newline or other white space stays in the text and makes
// every reader that uses this fail.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void RaiseConvert(std::string_view text, const char* what)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// The parts of a float text: sign, mantissa digits with the count of those
// before the separator, and the decimal exponent.
struct FloatText {
    bool negative = false;
    std::string digits;
    // For "12.5e3": digits "125", intDigits 2, exponent 3; the value is 0.125 × 10^(intDigits +
    // exponent).
    int intDigits = 0;
    long exponent = 0;
};

// out must be fresh, because digits is appended to and negative is written only when a sign is
// present. At most one separator is taken, so "." alone has no digits and fails; true only when
// the whole trimmed text is used.
bool ParseFloatText(std::string_view text, char sep, FloatText& out)
{
    std::string_view s = TrimBlanks(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        out.negative = s[i++] == '-';
    bool sawSep = false;
    for (; i < s.size(); ++i) {
        if (IsDigit(s[i])) {
            out.digits.push_back(s[i]);
            if (!sawSep)
                ++out.intDigits;
        } else if (s[i] == sep && !sawSep) {
            sawSep = true;
        } else {
            break;
        }
    }
    if (out.digits.empty())
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negExp = s[i++] == '-';
        // An "E" needs at least one digit after its optional sign, so "5E" and "5E+" fail.
        if (i >= s.size() || !IsDigit(s[i]))
            return false;
        long e = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i)
            e = std::min(e * 10 + (s[i] - '0'), 1000000L); // saturate: far beyond any double
        out.exponent = negExp ? -e : e;
    }
    return i == s.size();
}

constexpr std::int64_t kMsPerDay = 86400000;
constexpr long kMinSerial = -693593; // 0001-01-01
constexpr long kMaxSerial = 2958465; // 9999-12-31

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // The year is shifted to start in March, putting the leap day at its end. Example 1970-01-01:
    // y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 gives 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& year, int& month, int& day)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // yoe takes the era's leap days out before dividing by 365; mp counts months from March, so
    // its values 10 and 11 become January and February of the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Days from 1970-01-01 back to 1899-12-30, that is −25569; a serial is DaysFromCivil minus this.
const long kEpochSerialOffset = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads a separator out of a format: "yyyy-mm-dd" gives '-', "hh:nn:ss" gives ':'; blanks are
// passed over, and the fallback applies when the format holds only letters and blanks.
char FirstNonLetter(std::string_view format, char fallback)
{
    for (char c : format)
        if (!IsLetter(c) && c != ' ')
            return c;
    return fallback;
}

// At most nine digits are read so the value fits an int; a tenth digit, or none at all, fails.
// Signs are not accepted, and i stays moved on failure.
bool ReadNumber(std::string_view s, size_t& i, int& value)
{
    size_t start = i;
    long v = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < 9)
        v = v * 10 + (s[i++] - '0');
    if (i == start || (i < s.size() && IsDigit(s[i])))
        return false;
    value = static_cast<int>(v);
    return true;
}

// "h:n[:s[.z]]" from position i.
bool ReadTime(std::string_view s, size_t& i, char timeSep, TDateTime& time)
{
    // Hour and minute are required, seconds optional, milliseconds only after seconds. The part
    // after '.' is read as a plain number, so "1:02:03.5" means 5 ms, not 500.
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!ReadNumber(s, i, h) || i >= s.size() || s[i] != timeSep)
        return false;
    ++i;
    if (!ReadNumber(s, i, n))
        return false;
    if (i < s.size() && s[i] == timeSep) {
        ++i;
        if (!ReadNumber(s, i, sec))
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!ReadNumber(s, i, ms))
                return false;
        }
    }
    return TryEncodeTime(h, n, sec, ms, time);
}

} // namespace

const FormatSettings& CurrentFormatSettings()
{
    return Settings();
}

// Saves a copy of the settings in force and installs the new ones; the destructor copies the saved
// ones back, so nested scopes unwind in reverse order.
ScopedFormatSettings::ScopedFormatSettings(const FormatSettings& settings)
    : previous_(Settings())
{
    Settings() = settings;
}

ScopedFormatSettings::~ScopedFormatSettings()
{
    Settings() = previous_;
}

// ---- integers --------------------------------------------------------------

std::string IntToStr(std::int64_t value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool TryStrToInt64(std::string_view text, std::int64_t& value)
{
    std::string_view s = TrimBlanks(text);
    // std::from_chars takes '-' but not '+', so one leading '+' is removed here; "++1" and "+-1"
    // are then refused, as is any value out of the int64 range.
    const bool plus = !s.empty() && s.front() == '+';
    if (plus)
        s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || (plus && s.front() == '-'))
        return false;
    std::int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;
    value = v;
    return true;
}

bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v) || v < std::numeric_limits<std::int32_t>::min()
        || v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t v = 0;
    if (!TryStrToInt(text, v))
        RaiseConvert(text, "integer value");
    return v;
}

std::int64_t StrToInt64(std::string_view text)
{
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v))
        RaiseConvert(text, "integer value");
    return v;
}

// ---- floats ----------------------------------------------------------------

std::string FloatToStr(double value, const FormatSettings& fs)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const size_t ePos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, ePos))
        if (IsDigit(c))
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    std::string_view es = s.substr(ePos + 1);
    if (!es.empty() && es.front() == '+')
        es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exponent);

    const int n = static_cast<int>(digits.size());
    // Examples: 1234.5 has digits "12345" and exponent 3, giving "1234.5"; 0.00012 (exponent −4)
    // gives "0.00012"; 1E14 pads "1" with fourteen zeros; 1.5E-7 and 1E20 fall outside and take
    // the E form.
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const int intLen = exponent + 1;
            for (int i = 0; i < intLen; ++i)
                out.push_back(i < n ? digits[static_cast<size_t>(i)] : '0');
            if (n > intLen) {
                out.push_back(fs.decimalSeparator);
                out.append(digits, static_cast<size_t>(intLen));
            }
        } else {
            out.push_back('0');
            out.push_back(fs.decimalSeparator);
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back(fs.decimalSeparator);
            out.append(digits, 1);
        }
        out.push_back('E');
        out += IntToStr(exponent);
    }
    return out;
}

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& fs)
{
    FloatText ft;
    if (!ParseFloatText(text, fs.decimalSeparator, ft))
        return false;
    // The text is rebuilt in the '.' form from_chars reads, whatever the separator: "-1,5E2" with
    // ',' becomes "-1.50e2". A zero goes before an empty integer part and after the fraction, so
    // ".5" and "5." read as "0.50e0" and "5.0e0".
    std::string norm;
    norm.reserve(ft.digits.size() + 16);
    if (ft.negative)
        norm.push_back('-');
    norm.append(ft.digits, 0, static_cast<size_t>(ft.intDigits));
    if (ft.intDigits == 0)
        norm.push_back('0');
    norm.push_back('.');
    norm.append(ft.digits, static_cast<size_t>(ft.intDigits));
    norm.push_back('0');
    norm.push_back('e');
    norm += IntToStr(ft.exponent);
    double v = 0;
    auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow does not convert.
        if (ft.exponent >= 0)
            return false;
        v = ft.negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != norm.data() + norm.size()) {
        return false;
    }
    if (std::isinf(v))
        return false;
    value = v;
    return true;
}

double StrToFloat(std::string_view text, const FormatSettings& fs)
{
    double v = 0;
    if (!TryStrToFloat(text, v, fs))
        RaiseConvert(text, "floating point value");
    return v;
}

// ---- currency --------------------------------------------------------------

std::string CurrToStr(Currency value, const FormatSettings& fs)
{
    const bool negative = value.count < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative count negates without
    // signed overflow.
    const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value.count)
                                       : static_cast<std::uint64_t>(value.count);
    std::string out = negative ? "-" : "";
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, mag / 10000);
    out.append(buf, r.ptr);
    unsigned frac = static_cast<unsigned>(mag % 10000);
    if (frac != 0) {
        // The four fraction digits, trailing zeros then dropped; frac is nonzero, so at least one
        // digit stays. Counts 15000 and −50 give "1.5" and "-0.005".
        char f[5]
            = { static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                  static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10), 0 };
        int len = 4;
        while (f[len - 1] == '0')
            --len;
        out.push_back(fs.decimalSeparator);
        out.append(f, static_cast<size_t>(len));
    }
    return out;
}

bool TryStrToCurr(std::string_view text, Currency& value, const FormatSettings& fs)
{
    FloatText ft;
    if (!ParseFloatText(text, fs.decimalSeparator, ft))
        return false;
    // Digits that form the count of 1/10000: those before the shifted point.
    const long p = ft.intDigits + ft.exponent + 4;
    const long n = static_cast<long>(ft.digits.size());
    unsigned __int128 count = 0;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    for (long i = 0; i < p; ++i) {
        const int d = i < n ? ft.digits[static_cast<size_t>(i)] - '0' : 0;
        // Leading zeros leave count at 0; once the digits run out with count still 0, the
        // remaining positions could only add zeros, so "0e999999" stops at once.
        if (count == 0 && d == 0)
            continue;
        if (i >= n && count == 0)
            break;
        count = count * 10 + static_cast<unsigned>(d);
        // Passing 2^63 ends the loop early, which bounds it even for exponents near the 1000000
        // cap; the 128-bit count holds count × 10 + 9 up to that limit.
        if (count > limit)
            return false;
    }
    // Round the dropped digits to nearest, ties to even.
    if (p >= 0 && p < n) {
        const int head = ft.digits[static_cast<size_t>(p)] - '0';
        bool restNonZero = false;
        for (long i = p + 1; i < n; ++i)
            restNonZero = restNonZero || ft.digits[static_cast<size_t>(i)] != '0';
        // A dropped part of exactly half rounds to the even count: "0.00005" stays 0, "0.00015"
        // becomes 2.
        if (head > 5 || (head == 5 && (restNonZero || (count & 1))))
            ++count;
    }
    if (count > limit || (count == limit && !ft.negative))
        return false;
    const auto magnitude = static_cast<std::uint64_t>(count);
    value.count = ft.negative ? static_cast<std::int64_t>(0 - magnitude)
                              : static_cast<std::int64_t>(magnitude);
    return true;
}

Currency StrToCurr(std::string_view text, const FormatSettings& fs)
{
    Currency c;
    if (!TryStrToCurr(text, c, fs))
        RaiseConvert(text, "floating point value");
    return c;
}

// ---- booleans --------------------------------------------------------------

std::string BoolToStr(bool value)
{
    return value ? "True" : "False";
}

bool TryStrToBool(std::string_view text, bool& value)
{
    // TrimBlanks is not applied here, unlike the number and date readers.
    constexpr auto same = EqualsNoCase;
    if (same(text, "True")) {
        value = true;
        return true;
    }
    if (same(text, "False")) {
        value = false;
        return true;
    }
    return false;
}

// ---- dates and times -------------------------------------------------------

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    // Validation comes first: DaysInMonth indexes its table by month, and only years 1..9999 map
    // inside kMinSerial..kMaxSerial.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1
        || day > DaysInMonth(year, month))
        return false;
    // 1899-12-30 gives 0 and 1900-01-01 gives 2.
    value = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))
        - kEpochSerialOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59
        || millisecond < 0 || millisecond > 999)
        return false;
    // Example: 12:00:00.000 is 43200000 ms, half of kMsPerDay, so 0.5.
    const std::int64_t ms
        = ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    value = static_cast<double>(ms) / kMsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v))
        throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime v = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, v))
        throw EConvertError("Invalid argument to time encode");
    return v;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time)
{
    // Before 1899-12-30 the time is subtracted, so its size stays the fraction: day −1 with 06:00
    // gives −1.25.
    return date < 0 ? date - time : date + time;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    // Written as a negated range test so that NaN, which fails every comparison, is rejected too.
    if (!(value > kMinSerial - 1 && value < kMaxSerial + 1))
        throw EConvertError("Invalid date-time value " + FloatToStr(value));
    const std::int64_t total = std::llround(value * static_cast<double>(kMsPerDay));
    // Matching ComposeDateTime: −1.25 gives days −1 and ms −21600000, whose absolute value is
    // 06:00.
    const std::int64_t days = total / kMsPerDay; // toward zero: the date part
    std::int64_t ms = total % kMsPerDay;
    if (ms < 0)
        ms = -ms;
    // Rounding to the millisecond can carry a value just inside either bound onto the next day out
    // of range, so the day count is checked again.
    if (days < kMinSerial || days > kMaxSerial)
        throw EConvertError("Invalid date-time value " + FloatToStr(value));
    DateTimeParts p;
    CivilFromDays(static_cast<long>(days) + kEpochSerialOffset, p.year, p.month, p.day);
    p.millisecond = static_cast<int>(ms % 1000);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.hour = static_cast<int>(ms / 3600000);
    return p;
}

std::string FormatDateTime(std::string_view format, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    // Pads with leading zeros up to width; a wider value is written in full, never cut.
    auto put = [&out](int v, int width) {
        std::string d = IntToStr(v);
        if (static_cast<int>(d.size()) < width)
            out.append(static_cast<size_t>(width) - d.size(), '0');
        out += d;
    };
    for (size_t i = 0; i < format.size();) {
        // Letters are compared after FoldAscii, and a run of the same folded letter forms one
        // field: "yyyy" is one field of length 4.
        const char c = FoldAscii(format[i]);
        size_t run = 1;
        while (i + run < format.size() && FoldAscii(format[i + run]) == c)
            ++run;
        switch (c) {
        case 'y':
            if (run <= 2)
                put(p.year % 100, 2);
            else
                put(p.year, 4);
            break;
        case 'm':
            put(p.month, run >= 2 ? 2 : 1);
            break;
        case 'd':
            put(p.day, run >= 2 ? 2 : 1);
            break;
        case 'h':
            put(p.hour, run >= 2 ? 2 : 1);
            break;
        case 'n':
            put(p.minute, run >= 2 ? 2 : 1);
            break;
        case 's':
            put(p.second, run >= 2 ? 2 : 1);
            break;
        case 'z':
            put(p.millisecond, run >= 3 ? 3 : 1);
            break;
        default:
            out.append(format.substr(i, run));
            break;
        }
        i += run;
    }
    return out;
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& fs)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out = FormatDateTime(fs.shortDateFormat, value);
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        out.push_back(' ');
        out += FormatDateTime(fs.longTimeFormat, value);
    }
    return out;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& fs)
{
    const std::string_view s = TrimBlanks(text);
    const char dateSep = FirstNonLetter(fs.shortDateFormat, '-');
    const char timeSep = FirstNonLetter(fs.longTimeFormat, ':');
    size_t i = 0;
    int first = 0;
    if (!ReadNumber(s, i, first))
        return false;
    // A time separator right after the first number, when it differs from the date separator,
    // means a time alone; the text is reread from the start and yields a fraction on day 0.
    if (i < s.size() && s[i] == timeSep && timeSep != dateSep) {
        i = 0;
        TDateTime t = 0;
        if (!ReadTime(s, i, timeSep, t) || i != s.size())
            return false;
        value = t;
        return true;
    }
    // Otherwise exactly three numbers joined by the date separator must follow.
    int parts[3] = { first, 0, 0 };
    for (int k = 1; k < 3; ++k) {
        if (i >= s.size() || s[i] != dateSep)
            return false;
        ++i;
        if (!ReadNumber(s, i, parts[k]))
            return false;
    }
    // Field order from the short date format.
    int year = 0, month = 0, day = 0, k = 0;
    bool seenY = false, seenM = false, seenD = false;
    // Each part goes to the next unused field letter in format order: with "dd/mm/yyyy",
    // "31/12/2024" gives day 31, month 12, year 2024. Years are taken as written, so "24" is year
    // 24.
    for (char c : fs.shortDateFormat) {
        c = FoldAscii(c);
        if (k < 3 && c == 'y' && !seenY) {
            year = parts[k++];
            seenY = true;
        } else if (k < 3 && c == 'm' && !seenM) {
            month = parts[k++];
            seenM = true;
        } else if (k < 3 && c == 'd' && !seenD) {
            day = parts[k++];
            seenD = true;
        }
    }
    if (k != 3)
        return false;
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        return false;
    TDateTime time = 0;
    if (i < s.size()) {
        if (!IsBlank(s[i]))
            return false;
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (!ReadTime(s, i, timeSep, time) || i != s.size())
            return false;
    }
    value = ComposeDateTime(date, time);
    return true;
}

TDateTime StrToDateTime(std::string_view text, const FormatSettings& fs)
{
    TDateTime v = 0;
    if (!TryStrToDateTime(text, v, fs))
        RaiseConvert(text, "date and time");
    return v;
}

} // namespace sd
