#pragma once
// Numbers, truth values, times and durations to text and back, with 32-bit
// integers throughout and fixed (locale-free) formats. Nothing throws and
// nothing besides the result reports a problem.

#include <cstdint>
#include <string>
#include <string_view>

// Decimal text to a 32-bit integer: leading blank, TAB, LF, VT, FF and CR are
// skipped, one "+" or "-" taken, then digits up to the first non-digit, in
// arithmetic that wraps modulo 2^32. No digits give 0.
std::int32_t TextToInt(std::string_view text);
std::int32_t TextToLong(std::string_view text); // the same conversion

// Text to an unsigned 32-bit integer, base from the text ("0x" hexadecimal,
// a leading "0" octal, else decimal), after white space and one sign; "-"
// negates modulo 2^32. A value beyond 4294967295 gives 4294967295.
std::uint32_t TextToULong(std::string_view text);

// "true", "True", "TRUE" give true; "false", "False", "FALSE" false; any
// other text is true when TextToInt of it is above 0. The text ends at a NUL.
bool TextToBool(std::string_view text);

std::string IntToText(std::int32_t value);
std::string LongToText(std::int32_t value);
std::string ULongToText(std::uint32_t value);
// The value with at least `width` characters, zeros after the sign; widths
// are taken as 0..79.
std::string IntToZeroPaddedText(std::int32_t value, std::int32_t width);
std::string BoolToText(bool value);

// Local time (through the clock service) as "Thu Jan 01 00:00:00 1970\n",
// with English names whatever the locale; "invalid" when the local time lies
// before 1970-01-01 00:00:00.
std::string TimeToText(std::int32_t time);

// "1 days, 1 hours, 1 minutes, 1 seconds"; "no difference" for 0. The sign
// is ignored; a remainder below a second is written "0 seconds". Counts
// beyond the 32-bit range are capped; NaN counts as 0.
std::string DurationToText(double seconds);

long double AbsDouble(double value);
