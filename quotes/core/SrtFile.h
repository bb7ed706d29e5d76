#pragma once
// Subtitle quote files ("*.srt"): every block of text lines becomes a quote.
// The reader itself is BookStore::ReadSrtFile; these are its line rules.

#include <string>
#include <string_view>

namespace sd {

// A line that belongs to a subtitle's text: two characters or more, not a
// "//" comment, not beginning with a digit (index and time lines do). Every
// other line ends the current quote.
bool IsSubtitleTextLine(std::string_view line);

// Drops the characters that frame subtitle text from both ends of a UTF-8
// line: full stops, blanks, CR, LF, hyphens, the byte-order mark and the
// symbols U+00AA to U+00BF (such as "¿", "«" and "»"). Letters are kept
// whole, so "café." ends in "café".
void TrimSubtitleJunk(std::string& line);

} // namespace sd
