#pragma once
// Splitting a quote command (the text after "$$$" in a dynamic quote) into
// its name, its arguments and its raw argument text.
//
// Two forms: the name, a blank and blank-separated arguments
// («appcap tool -x»), or the name, "(", comma-separated arguments and ")"
// («replace(old, new)»). The first blank or "(" of the text decides which
// (double quotes are not looked at for that choice). Arguments may be in
// double quotes, which keep separators inside them and are removed from the
// finished argument. The parser knows no command names and never fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Empties the three outputs, then fills them:
//  - name: the text before the first blank or "(", ASCII letters lowered,
//    trimmed (the whole text when it holds neither);
//  - argumentText: the rest after that character, less one ")" that ends the
//    whole text, trimmed; quotes and separators kept as written;
//  - arguments: argumentText split at the separator (blank or comma) outside
//    double quotes, each trimmed and stripped of one pair of surrounding
//    quotes. Runs of blanks count as one separator; with commas, an empty
//    item between two commas is kept and one after a final comma is not.
// Trimming removes blanks, TABs, CRs and LFs. Always returns true.
bool ParseQuoteCommand(std::string commandText, std::string& name,
    std::vector<std::string>& arguments, std::string& argumentText);

// Takes the next token of text from pos on: the text up to the first
// separator that lies outside double quotes (a double quote toggles), or to
// the end; the token is trimmed like the arguments above and pos moves past
// the separator. Leading blanks are skipped first; false when nothing but
// blanks remains. One pass over the text however many tokens it holds (the
// token views point into text). Splits dynamic quotes into segments at
// ";;;" and command arguments at their separator.
bool NextQuoteToken(
    std::string_view text, size_t& pos, std::string_view& token, std::string_view separator);
