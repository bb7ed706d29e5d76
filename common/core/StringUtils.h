#pragma once
// Text functions used throughout the system: quote-aware tokenisers, trims,
// counted replacement, quote-markup clean-up, ASCII case, list membership,
// small path-text helpers, file existence and the shared random integer.
//
// Texts are byte strings (UTF-8 in practice). Letters are ASCII only; bytes
// 0x80..0xFF are never changed by case functions. The blank set of every trim
// and tokeniser is blank, TAB, CR and LF. Nothing here throws (apart from
// std::bad_alloc); failure shows in the result.

#include "platform/core/AsciiCase.h"
#include <string>
#include <string_view>

namespace sd::platform {
class Random15;
}

// ---- tokenisers ------------------------------------------------------------
// Each takes one item off a list held in `text`: the token gets the item, the
// text keeps the rest, both trimmed with TrimBlanks. A double quote toggles
// quoting and is kept; a separator inside quotes does not count. False, with
// an empty token, only when the text was empty at the call.

// The item before the first separator.
bool NextToken(std::string& text, std::string& token, char separator);
// The item after the last separator; the text keeps what stands before it.
bool NextTokenFromEnd(std::string& text, std::string& token, char separator);
// The item before the first occurrence of a separator text (";;;"). An empty
// separator, or one beginning with a double quote, is never found.
bool NextTokenAtText(std::string& text, std::string& token, std::string separator);

// ---- trims -----------------------------------------------------------------
void TrimBlanks(std::string& text);
void TrimWhitespace(std::string& text); // the same as TrimBlanks
void TrimRightWhitespace(std::string& text);
void RemoveAllWhitespace(std::string& text);
// Removes a double quote at each end when both are there (2+ characters).
void StripSurroundingQuotes(std::string& text);
// Ends the text before its first control character 0x00..0x0D. Bytes of
// multi-byte characters (0x80..0xFF) are kept. A null pointer is ignored.
void CutAtControlChar(char* text);
void CutAtControlChar(std::string& text);

// ---- replacement -----------------------------------------------------------
// Replaces every occurrence of `search`, left to right, never searching
// inserted text again; returns the count. With `skipEscaped`, an occurrence of
// a search text beginning with "\" that follows another "\" is left alone.
// An empty search text replaces nothing and returns 0.
int ReplaceAllString(
    std::string& text, std::string search, std::string replacement, bool skipEscaped);

// A quote text with "&quot;", "&lt;", "&gt;" and the "<br/>" spellings
// decoded and the typographic apostrophe, ellipsis and dashes turned into
// ASCII. Those four characters are matched as UTF-8, and as Windows-1252 bytes
// only when the text is not valid UTF-8.
std::string CleanQuoteMarkup(std::string_view text);

// ---- case and lists ----------------------------------------------------------
using sd::ToLowerAscii; // platform/core/AsciiCase.h
// True when `text`, lower-cased, is strictly longer than `suffix` and ends
// with it byte for byte (pass a lower-case suffix).
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// True when a ","-separated entry (trimmed, quotes kept) equals the value.
bool IsInCommaList(std::string_view value, std::string_view list);

// ---- path texts ----------------------------------------------------------------
// "/" and "\" both separate. The last component, a trailing separator
// included ("/a/b/" gives "b/"); the whole text when there is no separator.
std::string LastPathComponent(std::string_view path);
// Turns "\" into "/" and drops one trailing "/" ("/" alone becomes "").
void NormalizeFolderPath(std::string& path);
// Drops one trailing "/" or "\" from a text of 2 or more characters.
void RemoveTrailingSlash(std::string& path);
// True when a "|"-separated entry of the list equals the path, both
// normalised with NormalizeFolderPath; folder names compare exactly.
bool IsPathInList(std::string_view list, std::string_view path);

// ---- files -----------------------------------------------------------------------
// True when the path names an existing entry that is not a folder.
bool FileExists(const std::string& path);
// Deletes a file (never a folder); true when it was deleted.
bool RemoveFile(const std::string& path);

// ---- random ----------------------------------------------------------------------
// a + trunc((b - a) * r / 32768 + 0.5) for one 15-bit draw r of the process
// generator, which is seeded from the clock on the first call. The two end
// values are half as likely as the inner ones. Ranges with b - a above 16384,
// where one draw cannot reach every value, use two draws (30 bits) in the same
// formula, and three beyond 2^29. With b < a the one-draw formula applies.
int RandomInt(int a, int b);

namespace sd {
// Removes bytes 0x00..0x20 (blanks and control characters) from both ends.
void TrimBlanksAndControls(std::string& text);

// RandomInt's formula on a given generator, without seeding.
int RandomIntFrom(platform::Random15& generator, int a, int b);
} // namespace sd
