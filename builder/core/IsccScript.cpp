/*
 * Turns an installer script into parsed sections in two stages. Preprocessor reads the main file
 * through the caller's reader and runs Process on it, which follows #include by recursing and
 * keeps #ifdef state per file. It expands {#NAME} in each kept line and appends the result as a
 * SourceLine. ParseScript then walks those lines with a current-section state, storing Setup and
 * Messages key/value pairs and turning Files lines into FileEntry values through ParseParameters
 * and ParseFileEntry. AppRelativeDestination maps an entry to a path under {app}, and
 * QuoteParameter writes values that ParseParameters reads back unchanged.
 */
#include "builder/core/IsccScript.h"

#include <algorithm>
#include <cctype>

namespace sd::iscc {

namespace {

// Only space and TAB count; CR is stripped separately by Trim and SplitLines.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // The casts to unsigned char keep bytes above 0x7f from reaching tolower as negative
        // values, which it does not accept.
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

// The characters a #define name may hold.
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Splits text into lines at LF; a CR before the LF is dropped.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    // The loop runs while start equals the size so the text after the last LF is reached. An empty
    // text gives no lines.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A text ending in LF gives no empty last line: for "a\n", start becomes 2, which is
            // the size, so nothing is added. A last line without LF keeps any trailing CR.
            if (start < text.size())
                lines.push_back(text.substr(start));
            break;
        }
        std::string_view l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.push_back(l);
        start = end + 1;
    }
    return lines;
}

// ": why", or nothing without a reason.
std::string Reason(const std::string& why)
{
    return why.empty() ? std::string() : ": " + why;
}

std::string FolderOf(const std::string& path)
{
    // Only '/' separates folders here. For "a/b/c.iss" this returns "a/b/", and for "c.iss" it
    // returns empty, so includes resolve next to the including file.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "{{" -> "{"; any other "{" is a constant, which only DestDir's leading
// "{app}" may use.
bool UnescapeBraces(std::string_view in, std::string& out, std::string& error)
{
    // "x{{y" becomes "x{y", while "{app}\x" fails with Unknown constant "{app}". A lone '}' is
    // copied unchanged.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '{') {
            if (i + 1 < in.size() && in[i + 1] == '{') {
                out += '{';
                ++i;
                continue;
            }
            // Without a closing brace, the error quotes everything from the '{' to the end.
            const size_t close = in.find('}', i);
            error = "Unknown constant \""
                + std::string(in.substr(
                    i, close == std::string_view::npos ? std::string_view::npos : close - i + 1))
                + "\".";
            return false;
        }
        out += in[i];
    }
    return true;
}

// The error for lines that expand past kMaxExpandedBytes, one alone or all
// together.
std::string ExpandedTooLarge()
{
    // Shifting by 20 turns bytes into MiB: 64*1024*1024 >> 20 is 64.
    const std::string limit = std::to_string(kMaxExpandedBytes >> 20) + " MiB";
    return "The script and its included files are too large once defines are expanded (more than "
        + limit + ").";
}

} // namespace

std::string_view Trim(std::string_view s)
{
    // Only spaces, TABs and CRs are cut; other whitespace such as LF stays.
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool HasControl(std::string_view s)
{
    // TAB is below 0x20, so a value with an inner TAB counts as holding a control character.
    return std::any_of(s.begin(), s.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string ErrorAt(const std::string& file, int line, const std::string& what)
{
    // An empty file name drops the place; Process uses this for the total byte limit, which
    // belongs to no line.
    if (file.empty())
        return "Error: " + what;
    return "Error on line " + std::to_string(line) + " in " + file + ": " + what;
}

Preprocessor::Preprocessor(Defines defines, ScriptReader reader)
    : defines_(std::move(defines))
    , reader_(std::move(reader))
{
}

bool Preprocessor::Fail(const std::string& file, int line, const std::string& what)
{
    // Only the latest error is kept. Returning false lets callers write return Fail(...) in one
    // step.
    error_ = ErrorAt(file, line, what);
    return false;
}

bool Preprocessor::Run(const std::string& path, std::vector<SourceLine>& out)
{
    std::string text;
    std::string why;
    // A missing reader is reported the same way as a failed read. The message has no line because
    // none was read.
    if (!reader_ || !reader_(path, text, why)) {
        error_ = "Error: Could not read script file \"" + path + "\"" + Reason(why) + ".";
        return false;
    }
    return RunText(text, path, out);
}

bool Preprocessor::RunText(
    const std::string& text, const std::string& file, std::vector<SourceLine>& out)
{
    // The cache and counters start empty on each run, so limits are counted per run and a file
    // changed between runs is read again.
    texts_.clear();
    included_.clear();
    linesDone_ = 0;
    bytesDone_ = 0;
    expandedBytes_ = 0;
    return Process(text, file, 0, out);
}

const std::string* Preprocessor::IncludedText(const std::string& path, std::string& why)
{
    // The cache is keyed by the path string exactly as built, so two spellings of one file are
    // read separately.
    const auto found = texts_.find(path);
    if (found != texts_.end())
        return &found->second;
    std::string text;
    if (!reader_ || !reader_(path, text, why))
        return nullptr;
    // A pointer into the std::map stays valid when later includes add entries, which Process
    // relies on while it recurses over *included.
    return &texts_.emplace(path, std::move(text)).first->second;
}

// With V defined as 1.0, "x{#V}y{{z" becomes "x1.0y{{z", and an "{app}" in the line is copied
// unchanged.
Expansion ExpandInline(std::string_view line, const Defines& defines, std::size_t limit,
    std::string& out, std::string& undefinedName)
{
    out.clear();
    // Every piece is measured before it is copied: a short line can name a
    // long value many times.
    auto append = [&](std::string_view piece) {
        // The test subtracts instead of adding, so it cannot wrap. out.size() never exceeds limit,
        // so limit - out.size() cannot wrap either.
        if (piece.size() > limit - out.size())
            return false;
        out += piece;
        return true;
    };
    size_t i = 0;
    while (i < line.size()) {
        const size_t brace = line.find('{', i);
        // When no brace is left, substr with npos copies the rest of the line.
        if (!append(line.substr(i, brace == std::string_view::npos ? brace : brace - i)))
            return Expansion::TooLong;
        if (brace == std::string_view::npos)
            break;
        i = brace;
        // Both braces are copied and skipped together, so "{{#X}" is never expanded;
        // UnescapeBraces turns the pair into one brace later.
        if (i + 1 < line.size() && line[i + 1] == '{') {
            if (!append("{{"))
                return Expansion::TooLong;
            i += 2;
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '#') {
            const size_t close = line.find('}', i + 2);
            if (close == std::string_view::npos) {
                // An unclosed "{#" reports the rest of the line as the name.
                undefinedName = std::string(line.substr(i + 2));
                return Expansion::Undeclared;
            }
            // The name is trimmed, so "{# V }" looks up V.
            const std::string name(Trim(line.substr(i + 2, close - i - 2)));
            const auto it = defines.find(name);
            if (it == defines.end()) {
                undefinedName = name;
                return Expansion::Undeclared;
            }
            if (!append(it->second))
                return Expansion::TooLong;
            i = close + 1;
            continue;
        }
        if (!append("{"))
            return Expansion::TooLong;
        ++i;
    }
    return Expansion::Done;
}

bool Preprocessor::Process(
    const std::string& text, const std::string& file, int depth, std::vector<SourceLine>& out)
{
    // One entry per open #if: whether its current branch is taken, whether
    // the enclosing one was, and whether #else has been seen.
    struct Cond {
        bool active;
        bool parentActive;
        bool sawElse;
        int line;
    };
    // The stack is local to each Process call, so an #ifdef cannot be closed by an #endif in
    // another file.
    std::vector<Cond> conds;
    auto active = [&] { return conds.empty() || conds.back().active; };

    // Repeated includes multiply the work, so it is counted as it is done.
    bytesDone_ += text.size();
    if (bytesDone_ > kMaxPreprocessBytes)
        return Fail({}, 0,
            "The script and its included files are too large (more than "
                + std::to_string(kMaxPreprocessBytes / (1024 * 1024)) + " MB).");
    int lineNo = 0;
    for (std::string_view raw : SplitLines(text)) {
        ++lineNo;
        // linesDone_ runs across all files of the run, including repeats.
        if (++linesDone_ > kMaxPreprocessLines)
            return Fail(file, lineNo,
                "The script and its included files are too large (more than "
                    + std::to_string(kMaxPreprocessLines) + " lines).");
        const std::string_view t = Trim(raw);
        if (!t.empty() && t.front() == '#') {
            std::string_view rest = Trim(t.substr(1));
            size_t n = 0;
            // The directive name is the letters after '#'; blanks between '#' and the name are
            // already trimmed off.
            while (n < rest.size() && std::isalpha(static_cast<unsigned char>(rest[n])))
                ++n;
            const std::string_view directive = rest.substr(0, n);
            const std::string_view arg = Trim(rest.substr(n));

            // Conditionals are tracked even inside inactive branches so their #endif pairs stay
            // matched. An inactive parent forces its children inactive.
            if (directive == "ifdef" || directive == "ifndef") {
                const bool defined = defines_.count(std::string(arg)) != 0;
                const bool parent = active();
                conds.push_back({ parent && (directive == "ifdef" ? defined : !defined), parent,
                    false, lineNo });
                continue;
            }
            if (directive == "else") {
                if (conds.empty() || conds.back().sawElse)
                    return Fail(file, lineNo, "#else without #ifdef.");
                conds.back().sawElse = true;
                // The branch flips only under an active parent. If the parent is inactive, both
                // the #ifdef part and the #else part stay skipped.
                conds.back().active = conds.back().parentActive && !conds.back().active;
                continue;
            }
            if (directive == "endif") {
                if (conds.empty())
                    return Fail(file, lineNo, "#endif without #ifdef.");
                conds.pop_back();
                continue;
            }
            // Any other directive, unknown ones included, is ignored in a skipped branch.
            if (!active())
                continue;
            if (directive == "define") {
                size_t m = 0;
                while (m < arg.size() && IsNameChar(arg[m]))
                    ++m;
                if (m == 0)
                    return Fail(file, lineNo, "#define needs a name.");
                // The value is trimmed and loses one pair of surrounding quotes: #define V "1.0"
                // stores 1.0. Redefining a name replaces its value.
                std::string_view value = Trim(arg.substr(m));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                defines_[std::string(arg.substr(0, m))] = std::string(value);
                continue;
            }
            if (directive == "include") {
                // <name> is accepted as well as "name" and resolves the same way.
                if (arg.size() < 2
                    || !((arg.front() == '"' && arg.back() == '"')
                        || (arg.front() == '<' && arg.back() == '>')))
                    return Fail(file, lineNo, "#include needs a file name in double quotes.");
                std::string name(arg.substr(1, arg.size() - 2));
                if (name.empty())
                    return Fail(file, lineNo, "#include needs a file name in double quotes.");
                // The main file has depth 0, so files may nest kMaxIncludeDepth levels below it.
                if (depth + 1 > kMaxIncludeDepth)
                    return Fail(file, lineNo, "Too many nested #include files.");
                // Repeated includes of one file each count against kMaxIncludes.
                if (included_.size() >= static_cast<size_t>(kMaxIncludes))
                    return Fail(file, lineNo,
                        "Too many #include files (more than " + std::to_string(kMaxIncludes)
                            + ").");
                // A name starting with '/' is used as is; any other name is joined to the
                // including file's folder.
                const std::string path = name.front() == '/' ? name : FolderOf(file) + name;
                std::string why;
                const std::string* included = IncludedText(path, why);
                if (!included)
                    return Fail(file, lineNo,
                        "Could not read included file \"" + path + "\"" + Reason(why) + ".");
                // The path is recorded before recursing, so Included() lists paths in the order
                // their #include lines appear.
                included_.push_back(path);
                // defines_ is shared, so names defined in the included file stay visible in the
                // includer afterwards.
                if (!Process(*included, path, depth + 1, out))
                    return false;
                continue;
            }
            if (directive == "error")
                return Fail(
                    file, lineNo, std::string(arg.empty() ? std::string_view("#error") : arg));
            return Fail(file, lineNo,
                "Unknown preprocessor directive \"#" + std::string(directive) + "\".");
        }
        if (!active())
            continue;
        // The untrimmed raw line is expanded, so ParseScript does the trimming. Skipped lines make
        // no SourceLine, and each kept line keeps its own file's line number.
        SourceLine line { {}, file, lineNo };
        std::string undefinedName;
        switch (ExpandInline(
            raw, defines_, kMaxExpandedBytes - expandedBytes_, line.text, undefinedName)) {
        case Expansion::Done:
            break;
        case Expansion::Undeclared:
            return Fail(file, lineNo, "Undeclared identifier: " + undefinedName);
        case Expansion::TooLong:
            return Fail(file, lineNo, ExpandedTooLarge());
        }
        expandedBytes_ += line.text.size();
        out.push_back(std::move(line));
    }
    // Reports the innermost #ifdef still open at the end of this file.
    if (!conds.empty())
        return Fail(file, conds.back().line, "#ifdef without #endif.");
    return true;
}

// `Source: "a;b"; DestDir: {app}` gives ("Source","a;b") and ("DestDir","{app}").
bool ParseParameters(std::string_view line,
    std::vector<std::pair<std::string, std::string>>& params, std::string& error)
{
    params.clear();
    size_t i = 0;
    while (i < line.size()) {
        const size_t colon = line.find(':', i);
        const size_t semi = line.find(';', i);
        // This branch handles a piece with no ':' before the next ';'. Empty pieces from ";;" or a
        // trailing ";" are skipped; any other such piece is an error.
        if (colon == std::string_view::npos || (semi != std::string_view::npos && semi < colon)) {
            const std::string_view piece = Trim(
                line.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
            if (piece.empty() && semi != std::string_view::npos) {
                i = semi + 1;
                continue;
            }
            if (piece.empty())
                break;
            error = "Parameter \"" + std::string(piece) + "\" has no value.";
            return false;
        }
        // The name may come out empty, as in ": x"; ParseFileEntry then rejects it as
        // unrecognized.
        std::string name(Trim(line.substr(i, colon - i)));
        size_t j = colon + 1;
        while (j < line.size() && IsBlank(line[j]))
            ++j;
        std::string value;
        if (j < line.size() && line[j] == '"') {
            ++j;
            bool closed = false;
            while (j < line.size()) {
                if (line[j] == '"') {
                    // Inside quotes, "" is one literal quote and ';' is ordinary text.
                    if (j + 1 < line.size() && line[j + 1] == '"') {
                        value += '"';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value += line[j++];
            }
            if (!closed) {
                error = "Parameter \"" + name + "\" has an unclosed quote.";
                return false;
            }
            while (j < line.size() && IsBlank(line[j]))
                ++j;
            // After the closing quote, only blanks may come before the ';' or the end of the line.
            if (j < line.size() && line[j] != ';') {
                error = "Parameter \"" + name + "\" has text after its closing quote.";
                return false;
            }
        } else {
            // An unquoted value runs to the next ';', so it cannot hold one. Quotes in its middle
            // are kept literally.
            const size_t end = line.find(';', j);
            value = std::string(Trim(
                line.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            j = end == std::string_view::npos ? line.size() : end;
        }
        params.emplace_back(std::move(name), std::move(value));
        // Steps past the ';' that ended this parameter.
        i = j < line.size() ? j + 1 : j;
    }
    return true;
}

bool ParseFileEntry(std::string_view line, FileEntry& entry, std::string& error)
{
    std::vector<std::pair<std::string, std::string>> params;
    if (!ParseParameters(line, params, error))
        return false;
    bool haveSource = false, haveDest = false;
    // A repeated name is applied again: a later Source, DestDir or DestName replaces the earlier
    // one, while Flags accumulate.
    for (auto& [name, value] : params) {
        if (EqualsNoCase(name, "Source")) {
            if (!UnescapeBraces(value, entry.source, error))
                return false;
            haveSource = true;
        } else if (EqualsNoCase(name, "DestDir")) {
            // Only the leading "{app}" is a constant here.
            std::string_view v = value;
            std::string prefix;
            // The prefix is matched in any case but stored as "{app}", so "{APP}\bin" becomes
            // "{app}\bin".
            if (v.size() >= 5 && EqualsNoCase(v.substr(0, 5), "{app}")) {
                prefix = "{app}";
                v.remove_prefix(5);
            }
            std::string restText;
            if (!UnescapeBraces(v, restText, error))
                return false;
            entry.destDir = prefix + restText;
            haveDest = true;
        } else if (EqualsNoCase(name, "DestName")) {
            if (!UnescapeBraces(value, entry.destName, error))
                return false;
        } else if (EqualsNoCase(name, "Flags")) {
            size_t p = 0;
            // Flags are split on blanks; several blanks in a row or an empty value add nothing.
            while (p < value.size()) {
                while (p < value.size() && IsBlank(value[p]))
                    ++p;
                size_t q = p;
                while (q < value.size() && !IsBlank(value[q]))
                    ++q;
                if (q > p)
                    entry.flags.emplace_back(value.substr(p, q - p));
                p = q;
            }
        } else {
            error = "Unrecognized parameter name \"" + name + "\".";
            return false;
        }
    }
    // Source: "" counts as missing too.
    if (!haveSource || entry.source.empty()) {
        error = "Required parameter \"Source\" not specified.";
        return false;
    }
    if (!haveDest) {
        error = "Required parameter \"DestDir\" not specified.";
        return false;
    }
    return true;
}

// With DestDir "{app}\bin\./x" and Source "dir/tool.exe", the pieces after {app} are "", "bin",
// "." and "x". The empty and "." pieces are dropped, giving "bin/x/tool.exe".
bool AppRelativeDestination(const FileEntry& entry, std::string& relative, std::string& error)
{
    relative.clear();
    if (entry.destDir.size() < 5
        || !EqualsNoCase(std::string_view(entry.destDir).substr(0, 5), "{app}")) {
        error = "DestDir \"" + entry.destDir + "\" does not start with {app}.";
        return false;
    }
    std::vector<std::string> parts;
    auto addParts = [&](std::string_view text, bool oneName) {
        size_t p = 0;
        // The loop condition uses <= so a trailing empty piece is visited. After it, p becomes
        // size + 1 and the loop ends.
        while (p <= text.size()) {
            size_t q
                = text.find_first_of(oneName ? std::string_view() : std::string_view("/\\"), p);
            if (q == std::string_view::npos)
                q = text.size();
            const std::string_view part = text.substr(p, q - p);
            if (part == "..") {
                error
                    = "Destination \"" + entry.destDir + "\" lies outside the installation folder.";
                return false;
            }
            if (part.find('\n') != std::string_view::npos) {
                error = "Destination name holds a line break.";
                return false;
            }
            if (!part.empty() && part != ".")
                parts.emplace_back(part);
            p = q + 1;
        }
        return true;
    };
    if (!addParts(std::string_view(entry.destDir).substr(5), false))
        return false;
    std::string name = entry.destName;
    if (name.empty()) {
        // Only '/' splits the source, so a backslash in "dir\a.txt" stays inside the file name.
        const size_t slash = entry.source.rfind('/');
        name = slash == std::string::npos ? entry.source : entry.source.substr(slash + 1);
    } else if (name.find_first_of("/\\") != std::string::npos) {
        error = "DestName \"" + name + "\" must be a file name.";
        return false;
    }
    // This rejects a source ending in '/', whose derived name is empty.
    if (name.empty() || name == "." || name == "..") {
        error = "Destination file name \"" + name + "\" is not valid.";
        return false;
    }
    if (!addParts(name, true))
        return false;
    for (size_t k = 0; k < parts.size(); ++k)
        relative += (k ? "/" : "") + parts[k];
    return true;
}

std::string QuoteParameter(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        // a"b{c becomes "a""b{{c". ParseParameters undoes the doubled quote, and UnescapeBraces
        // undoes the doubled brace.
        if (c == '"')
            out += "\"\"";
        else if (c == '{')
            out += "{{";
        else
            out += c;
    }
    out += '"';
    return out;
}

std::string ExpandMessage(std::string_view value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Only a '%' directly followed by 'n' is replaced. "%%n" gives a '%' followed by a line
        // break, and any other '%' is kept.
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

bool ParseScript(const std::vector<SourceLine>& lines, Script& script, std::string& error)
{
    enum class Section { None, Setup, Messages, Files, Other };
    Section section = Section::None;
    for (const SourceLine& l : lines) {
        const std::string_view t = Trim(l.text);
        // A line is a comment only when ';' is its first character after trimming.
        if (t.empty() || t.front() == ';')
            continue;
        if (t.front() == '[') {
            // The ']' must end the trimmed line, so "[Setup] ; note" fails.
            if (t.back() != ']') {
                error = ErrorAt(l.file, l.line, "Section name is not closed by \"]\".");
                return false;
            }
            const std::string_view name = Trim(t.substr(1, t.size() - 2));
            if (EqualsNoCase(name, "Setup")) {
                section = Section::Setup;
                // Only the first [Setup] header is recorded; later [Setup] headers switch back to
                // the section and add keys.
                if (!script.setupLine) {
                    script.setupLine = l.line;
                    script.setupFile = l.file;
                }
            } else if (EqualsNoCase(name, "Messages")) {
                section = Section::Messages;
            } else if (EqualsNoCase(name, "Files")) {
                section = Section::Files;
                if (!script.filesLine) {
                    script.filesLine = l.line;
                    script.filesFile = l.file;
                }
            } else {
                section = Section::Other;
                // One warning is added for each header of an unsupported section, including
                // repeats.
                script.warnings.push_back("Warning: Section [" + std::string(name)
                    + "] is not supported and is ignored.");
            }
            continue;
        }
        switch (section) {
        case Section::None:
            error = ErrorAt(l.file, l.line, "Text is not inside a section.");
            return false;
        case Section::Other:
            break;
        case Section::Setup:
        case Section::Messages: {
            // The line splits at the first '=', so the value may itself contain '='.
            const size_t eq = t.find('=');
            if (eq == std::string_view::npos) {
                error = ErrorAt(l.file, l.line, "Directive has no \"=\".");
                return false;
            }
            const std::string key(Trim(t.substr(0, eq)));
            const std::string value(Trim(t.substr(eq + 1)));
            // Only the value is checked for control characters. A TAB inside it fails, while TABs
            // at its ends were already trimmed.
            if (HasControl(value)) {
                error = ErrorAt(
                    l.file, l.line, "Value of \"" + key + "\" holds a control character.");
                return false;
            }
            (section == Section::Setup ? script.setup : script.messages)[key] = value;
            break;
        }
        case Section::Files: {
            FileEntry entry;
            std::string what;
            // ParseFileEntry reports without a place, so the line's file and number are added
            // here.
            if (!ParseFileEntry(t, entry, what)) {
                error = ErrorAt(l.file, l.line, what);
                return false;
            }
            entry.file = l.file;
            entry.line = l.line;
            script.files.push_back(std::move(entry));
            break;
        }
        }
    }
    return true;
}

} // namespace sd::iscc
