#pragma once
// The installer-script dialect our installer compiler (ISCC) reads: a small
// subset of the classic one.
//
// Preprocessor: "#define NAME value" (a value in double quotes loses them),
// "#ifdef", "#ifndef", "#else", "#endif", "#include "file"" (relative to the
// including file, at most 16 deep), "#error text", and "{#NAME}" inside any
// other line. "{{" is left alone by the expansion (it is the sections'
// literal brace), so an escaped brace can never start an expansion. A
// define's value is put in as written: a "{#NAME}" inside it is not
// expanded again. Each file is read once however often it is included, and
// the whole run is bounded: at most kMaxIncludes includes, kMaxPreprocessLines
// lines and kMaxPreprocessBytes bytes handled, counting every repeat, and
// kMaxExpandedBytes bytes of lines produced, in one line or in all together.
// The last is checked as each line expands, so no text past it is built.
//
// Sections: "[Setup]" and "[Messages]" hold "Key=Value" lines (value taken
// literally, trimmed); "[Files]" holds entries of "Name: value" parameters
// separated by ";" outside double quotes, where "" inside quotes is a literal
// quote and "{{" a literal brace. Lines starting with ";" are comments.
// Other sections are ignored with a warning.
//
// Errors are texts "Error on line N in <file>: <what>" (or without the place
// when there is none). Nothing here touches the disk except through the
// reader function the caller passes.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sd::iscc {

using Defines = std::map<std::string, std::string>;

// Reads one script file whole into text; false, with why set to the reason
// ("it is larger than 64 MiB"), when it cannot.
using ScriptReader
    = std::function<bool(const std::string& path, std::string& text, std::string& why)>;

// One line after preprocessing, with the place it came from.
struct SourceLine {
    std::string text;
    std::string file;
    int line = 0;
};

inline constexpr int kMaxIncludeDepth = 16;
inline constexpr int kMaxIncludes = 1024;
inline constexpr std::size_t kMaxPreprocessLines = 2'000'000;
inline constexpr std::size_t kMaxPreprocessBytes = 64u * 1024 * 1024;
// The most text the preprocessed lines may hold, one alone or all together
// (line breaks not counted). As much as kMaxPreprocessBytes: lines that name
// no define never pass it, only expansions can.
inline constexpr std::size_t kMaxExpandedBytes = 64u * 1024 * 1024;

class Preprocessor {
public:
    Preprocessor(Defines defines, ScriptReader reader);

    // Preprocesses the file (read through the reader) into out. False, with
    // Error() set, on the first error.
    bool Run(const std::string& path, std::vector<SourceLine>& out);
    // The same for a text already read, named file.
    bool RunText(const std::string& text, const std::string& file, std::vector<SourceLine>& out);

    const std::string& Error() const { return error_; }
    const Defines& CurrentDefines() const { return defines_; }
    // Files read through #include, in order, once per #include.
    const std::vector<std::string>& Included() const { return included_; }

private:
    bool Process(
        const std::string& text, const std::string& file, int depth, std::vector<SourceLine>& out);
    bool Fail(const std::string& file, int line, const std::string& what);
    // The text of an included file: read through the reader the first time.
    // Null, with why set, when it cannot be read.
    const std::string* IncludedText(const std::string& path, std::string& why);

    Defines defines_;
    ScriptReader reader_;
    std::string error_;
    std::vector<std::string> included_;
    std::map<std::string, std::string> texts_;
    std::size_t linesDone_ = 0;
    std::size_t bytesDone_ = 0;
    std::size_t expandedBytes_ = 0;
};

enum class Expansion {
    Done,
    Undeclared, // undefinedName set: a name that is not defined, or an unclosed "{#"
    TooLong, // the line would pass limit; out holds no more than limit bytes
};

// line with "{#NAME}" replaced by the define's value and "{{" copied as it
// is, into out. Stops as soon as out would grow past limit bytes.
Expansion ExpandInline(std::string_view line, const Defines& defines, std::size_t limit,
    std::string& out, std::string& undefinedName);

// One [Files] entry.
struct FileEntry {
    std::string source; // as written, braces unescaped
    std::string destDir; // as written, braces unescaped
    std::string destName; // empty: the source's file name
    std::vector<std::string> flags;
    std::string file; // script file and line of the entry
    int line = 0;
};

// Splits "Name: value; Name: value" into pairs (names trimmed, values
// unquoted, braces not yet unescaped). False with error for a parameter
// without ":", an unclosed quote or text after a closing quote.
bool ParseParameters(std::string_view line,
    std::vector<std::pair<std::string, std::string>>& params, std::string& error);

// A [Files] line into an entry. False with error (without place) for a
// missing Source or DestDir, an unknown parameter or a bad brace.
bool ParseFileEntry(std::string_view line, FileEntry& entry, std::string& error);

// The path below the installation folder that the entry installs to, with
// "/" separators. False with error when DestDir does not start with "{app}",
// when a ".." component would leave the folder, or when a name holds a line
// break (the installer lists its files one per line). Every other byte,
// control characters included, is part of the name.
bool AppRelativeDestination(const FileEntry& entry, std::string& relative, std::string& error);

// value in double quotes with each " doubled and each { doubled: read back
// by ParseParameters and ParseFileEntry as exactly value.
std::string QuoteParameter(std::string_view value);

// Messages: "%n" becomes a line break.
std::string ExpandMessage(std::string_view value);

struct Script {
    std::map<std::string, std::string> setup; // keys as written
    std::map<std::string, std::string> messages;
    std::vector<FileEntry> files;
    std::vector<std::string> warnings;
    int setupLine = 0; // first line of [Setup], 0 when there is none
    std::string setupFile;
    int filesLine = 0;
    std::string filesFile;
};

// The sections of preprocessed lines. False with error ("Error on line ...")
// on the first bad line.
bool ParseScript(const std::vector<SourceLine>& lines, Script& script, std::string& error);

// A value as the sections read it: blanks, TABs and CRs cut at both ends.
std::string_view Trim(std::string_view s);
// Holds a byte below 0x20 or DEL.
bool HasControl(std::string_view s);

// "Error on line N in <file>: what".
std::string ErrorAt(const std::string& file, int line, const std::string& what);

} // namespace sd::iscc
