#pragma once
// The class library's string-list text: what a list's Text property gives
// and takes.

#include <string>
#include <string_view>
#include <vector>

namespace sd {

// Every line followed by CR LF; no lines give "".
std::string JoinStringListText(const std::vector<std::string>& lines);
// Lines end at CR LF, LF or CR; a line end at the very end does not start
// another (empty) line, so "" gives no lines and "\r\n" one empty line.
std::vector<std::string> SplitStringListText(std::string_view text);

} // namespace sd
