#pragma once
// Text, path, file and time functions for the code next to forms: splitting
// texts and paths, splitting a command line at the program it names,
// replacing, reading small text files, unescaping, line breaks, the current
// time as text and the on-disk spelling of a path.
//
// Paths use "/" as separator. Text files are decoded to UTF-8 when read
// (UTF-16 with a byte-order mark, else Windows-1252 when not valid UTF-8).
// Nothing here throws (apart from std::bad_alloc) or keeps state.

#include <string>
#include <string_view>
#include <vector>

// Cuts the text at its last `separator`: the token gets the part after it,
// the text keeps the part before it. Without the separator the token is the
// whole text and the text becomes empty. With `trim`, both parts lose bytes
// up to 0x20 at their ends. False, with an empty token, for an empty text.
bool SplitAtLastDelimiter(std::string& text, std::string& token, char separator, bool trim);

// Cuts the text at the first occurrence of `separator`: the token gets the
// part before it, the text keeps the part after it. Otherwise as
// SplitAtLastDelimiter. An empty separator is never found.
bool SplitFirstToken(std::string& text, std::string& token, std::string separator, bool trim);

// "/dir/file.tar.gz" gives "/dir", "file.tar" and "gz"; "/dir/.profile" an
// empty name and "profile"; a path without "/" an empty folder.
void SplitFileName(
    std::string_view path, std::string& folder, std::string& name, std::string& extension);

// Splits a command line into the longest blank-ended front part that names an
// existing file (the program) and the rest after one blank (the arguments).
// When no front part, or the whole line, names a file, the program is the
// whole line and the arguments are empty. Only tests for files; never runs
// or interprets anything.
void SplitCommandAtExistingFile(
    std::string_view commandLine, std::string& program, std::string& arguments);

// The extension after the last "." of the last path component, without the
// dot; "" when there is none.
std::string ExtensionWithoutDot(std::string_view fileName);

// Replaces every occurrence left to right, never searching inserted text
// again; only the text before its first NUL is searched. Returns the count;
// an empty search text replaces nothing.
int ReplaceAllText(std::string& text, std::string find, std::string replacement);

// The file's lines, each followed by CR LF (a line end of CR LF or LF counts
// as one; a last line without one is included). False when the path names no
// readable regular file; an empty file gives "" and true.
bool ReadTextFileLines(std::string& result, const std::string& path);

// Every CR LF becomes LF, then every LF becomes CR LF; a lone CR stays.
void NormalizeLineBreaksToCrLf(std::string& text);

// "\\" gives "\", "\n" LF, "\r" CR, "\s" a blank, "\t" TAB; any other pair,
// and a backslash at the end, stays as it is.
void UnescapeBackslashSequences(std::string& text);

// The current local time (clock service) formatted with strftime in the "C"
// locale, so names are always English; "%l" is first replaced by the hour
// 1..12 without padding. "" for an empty format and for a result longer than
// 1022 bytes.
void FormatNow(std::string& result, std::string_view format);

// The path with each component spelled as it is on disk: a component that
// does not exist as given is matched without regard to ASCII case. When a
// component cannot be found the result is the part resolved so far; when
// none was, the input unchanged. Empty components are skipped.
void ExactPathCase(std::string& result, std::string_view path);

// Appends each line to `result`, after `separator` when `result` is not
// empty; empty lines and lines beginning with two backslashes are skipped.
void JoinMemoLines(
    std::string& result, const std::vector<std::string>& lines, std::string_view separator);

// The first 128000 bytes of a file, decoded, with trailing characters below
// 0x20 removed and cut at the first NUL; "" when the path names no readable
// regular file or the file is empty.
void ReadSmallTextFile(std::string& result, const std::string& path);

namespace sd {

// The largest number of bytes ReadSmallTextFile reads.
inline constexpr std::size_t kSmallTextFileLimit = 128000;

} // namespace sd
