#pragma once
// The credits of the pictures and quotes that a screensaver carries: every
// credits text file below the program's base folder, joined into the one
// text that the options dialog's about page shows.
//
// Reads files only; nothing is reported and nothing throws (apart from
// std::bad_alloc). GUI thread (the walk is synchronous).

#include <string>

namespace sd::display {

// Include pattern of credits files (matched without regard to case).
inline constexpr char kCreditsPattern[] = "*credits*.txt";
// Folders whose path holds one of these tokens are not scanned; "\" and "/"
// count alike.
inline constexpr char kCreditsRejectTokens[] = "Builder|Distribution\\Distribution|Internal|Junk";
// Between two credits: two line breaks, 80 "-", two line breaks.
inline constexpr char kCreditsSeparator[] = "\r\n\r\n"
                                            "--------------------------------------------------"
                                            "------------------------------"
                                            "\r\n\r\n";

} // namespace sd::display

// Walks baseFolder and its subfolders (never a folder twice, so link loops
// end) for credits files, takes them in byte order of their full paths and,
// for each one that can be read and is not blank once trimmed of white space
// and control characters at both ends, appends its label (the file name up
// to its first "."), ":", CR LF and the trimmed text, with
// kCreditsSeparator between two credits. Lines end in CR LF. "" when there
// is no such file.
std::string BuildCreditsText(const std::string& baseFolder);
