#pragma once
// Splitting a Windows-style command line into an argument list.
//
// Command lines of child programs are never handed to a shell: they are cut
// into arguments here and the program is started from that list.

#include <string>
#include <string_view>
#include <vector>

namespace sd {

// Splits a command line the way the Microsoft C runtime builds argv:
// - blanks and TABs separate arguments outside double quotes;
// - the first argument (the program) takes double quotes as grouping marks
//   only and backslashes literally;
// - in later arguments 2n backslashes before a double quote give n
//   backslashes and the quote opens or closes a quoted part, 2n+1 give n
//   backslashes and a literal quote; backslashes elsewhere are literal;
//   inside a quoted part two double quotes give one literal quote.
// "" yields an empty argument; a line of blanks yields no arguments.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Quotes one argument (any but the program) so that SplitCommandLine gives it
// back unchanged: as it is when it is not empty and holds no blank, TAB, LF,
// VT or double quote; else in double quotes with quotes and the backslashes
// before them escaped.
std::string QuoteArgument(std::string_view arg);

} // namespace sd
