/*
 * Text and path helpers for forms. They split tokens and file names, find the program at the front
 * of a command line, convert line breaks and backslash escapes, format the current time, correct
 * the case of a path and read small text files. Token splits go through sd::detail::SplitOff, with
 * Trimmer choosing whether blanks and control characters are trimmed. File reads go through
 * sd::ReadFileBytes and then sd::DecodeTextBytes. FormatNow formats with a C locale that
 * ClassicLocale creates once for the process.
 */
#include "FormText.h"

#include "FileUtils.h"
#include "NumberText.h"
#include "StringUtils.h"
#include "TokenSplit.h"
#include "platform/core/FolderWalk.h"
#include "platform/core/Services.h"
#include "platform/core/TextEncoding.h"

#include <climits>
#include <ctime>
#include <locale.h>
#include <sys/stat.h>

namespace {

sd::detail::TrimFunction Trimmer(bool trim)
{
    // A null function tells SplitOff not to trim.
    return trim ? sd::TrimBlanksAndControls : nullptr;
}

// The entry of `folder` whose name equals `name` without regard to ASCII
// case; the first in byte order when several do (the listing's order among
// such names).
bool FindNameIgnoringCase(const std::string& folder, const std::string& name, std::string& found)
{
    // Returns at the first match in listing order; later matches are not considered.
    for (const sd::platform::FolderItem& item : sd::platform::ListFolder(folder).items) {
        if (sd::EqualsNoCase(item.name, name)) {
            found = item.name;
            return true;
        }
    }
    return false;
}

// Strips an incomplete UTF-8 sequence that a size limit cut off at the end,
// so that the text is not mistaken for Windows-1252.
void DropCutUtf8Tail(std::string& bytes)
{
    if (sd::IsValidUtf8(bytes))
        return;
    // A cut can leave at most three bytes of a sequence, so at most three are tried; `cut < size`
    // keeps at least one byte. If no shorter prefix is valid, the text stays unchanged.
    for (size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        if (sd::IsValidUtf8(std::string_view(bytes).substr(0, bytes.size() - cut))) {
            bytes.resize(bytes.size() - cut);
            return;
        }
    }
}

locale_t ClassicLocale()
{
    // Made once; null when newlocale fails, which FormatNow checks before use.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

bool SplitAtLastDelimiter(std::string& text, std::string& token, char separator, bool trim)
{
    return sd::detail::SplitOff(text, token, text.rfind(separator), 1, false, Trimmer(trim));
}

bool SplitFirstToken(std::string& text, std::string& token, std::string separator, bool trim)
{
    // An empty separator is treated as absent rather than matching at position 0.
    const size_t pos = separator.empty() ? std::string::npos : text.find(separator);
    return sd::detail::SplitOff(text, token, pos, separator.size(), true, Trimmer(trim));
}

void SplitFileName(
    std::string_view path, std::string& folder, std::string& name, std::string& extension)
{
    std::string rest(path);
    std::string fileName;
    SplitAtLastDelimiter(rest, fileName, '/', false);
    extension.clear();
    // A name starting with a dot, such as ".profile", becomes the extension "profile" with an
    // empty name.
    if (!fileName.empty() && fileName.front() == '.') {
        extension = fileName.substr(1);
        fileName.clear();
    } else if (fileName.find('.') != std::string::npos) {
        SplitAtLastDelimiter(fileName, extension, '.', false);
    }
    folder = std::move(rest);
    name = std::move(fileName);
}

void SplitCommandAtExistingFile(
    std::string_view commandLine, std::string& program, std::string& arguments)
{
    const std::string line(commandLine);
    // Front parts end where a blank-separated word was cut off: the whole
    // line first, then the part before each blank from the last one on. A
    // part longer than a path can be cannot name a file and is not looked up.
    size_t length = line.size();
    bool found = false;
    while (length > 0) {
        // For "/usr/bin/my tool -x" the lookups are the whole line, then "/usr/bin/my tool", then
        // "/usr/bin/my".
        if (length < PATH_MAX && FileExists(line.substr(0, length))) {
            found = true;
            break;
        }
        // Searching from length - 1 finds the blank before the current end.
        const size_t blank = line.rfind(' ', length - 1);
        if (blank == std::string::npos)
            break;
        length = blank;
    }
    // When the whole line names the file, or nothing was found, the whole line is the program with
    // no arguments.
    if (found && length < line.size()) {
        program = line.substr(0, length);
        // The arguments start after the single blank that ended the program part.
        arguments = line.substr(length + 1);
    } else {
        program = line;
        arguments.clear();
    }
}

std::string ExtensionWithoutDot(std::string_view fileName)
{
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    // A dot before the last "/" belongs to a folder: "dir.d/file" gives "", and "a." gives "" as
    // well.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
        return {};
    return std::string(fileName.substr(dot + 1));
}

int ReplaceAllText(std::string& text, std::string find, std::string replacement)
{
    // Only the text before the first NUL is searched.
    const size_t end = text.find('\0');
    if (end == std::string::npos)
        return ReplaceAllString(text, std::move(find), std::move(replacement), false);
    std::string head = text.substr(0, end);
    const int count = ReplaceAllString(head, std::move(find), std::move(replacement), false);
    if (count > 0)
        text.replace(0, end, head);
    return count;
}

bool ReadTextFileLines(std::string& result, const std::string& path)
{
    result.clear();
    std::string bytes;
    if (!sd::ReadFileBytes(path, bytes))
        return false;
    const std::string text = sd::DecodeTextBytes(bytes);
    result.reserve(text.size() + text.size() / 16);
    // Each line gets exactly one CRLF, the last one too: "a\nb" becomes "a\r\nb\r\n" and "" stays
    // "". A lone CR inside a line is kept.
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        else if (end > begin && text[end - 1] == '\r')
            --end;
        result.append(text, begin, end - begin);
        result += "\r\n";
        begin = next;
    }
    return true;
}

void NormalizeLineBreaksToCrLf(std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // "a\nb\r\nc\r" becomes "a\r\nb\r\nc\r"; a lone CR is kept as it is.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue; // the LF that follows writes the pair
        if (text[i] == '\n')
            out += '\r';
        out += text[i];
    }
    text = std::move(out);
}

void UnescapeBackslashSequences(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character is copied as is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        case 't':
            out += '\t';
            break;
        // An unknown escape keeps both characters: "\q" stays "\q".
        default:
            out += '\\';
            out += next;
        }
    }
    text = std::move(out);
}

void FormatNow(std::string& result, std::string_view format)
{
    result.clear();
    if (format.empty())
        return;
    const auto& clock = sd::platform::Get<sd::platform::Clock>();
    const std::tm now = clock.LocalTime(clock.UnixTime());
    // Hour 0 gives 0, shown as 12; hour 13 gives 1. Adding 12 keeps a negative tm_hour in range.
    const int hour12 = ((now.tm_hour % 12) + 12) % 12;
    std::string pattern(format);
    // "%l" becomes the 12-hour value without padding, before strftime sees the pattern.
    ReplaceAllString(pattern, "%l", IntToText(hour12 == 0 ? 12 : hour12), false);
    // The user's locale would translate day and month names and may leave
    // %p empty; these texts are English.
    char buffer[1023];
    const locale_t classic = ClassicLocale();
    // Without the C locale, strftime falls back to the current locale.
    const size_t length = classic
        ? ::strftime_l(buffer, sizeof buffer, pattern.c_str(), &now, classic)
        : std::strftime(buffer, sizeof buffer, pattern.c_str(), &now);
    // 0 also when the result does not fit: the buffer is then undefined.
    result.assign(buffer, length);
}

void ExactPathCase(std::string& result, std::string_view path)
{
    const std::string input(path);
    // A NUL would cut the path at c_str, so such input is returned unchanged.
    if (input.find('\0') != std::string::npos) {
        result = input;
        return;
    }
    std::string resolved;
    // A relative path starts from "", which the lookup lists as ".".
    std::string folder = input.starts_with('/') ? "/" : ""; // ends in "/" once set
    for (size_t begin = 0; begin < input.size();) {
        size_t end = input.find('/', begin);
        if (end == std::string::npos)
            end = input.size();
        const std::string component = input.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty())
            continue;
        std::string candidate = folder + component;
        struct stat st { };
        // An entry with the exact spelling is kept as is; lstat does not follow a symbolic link
        // for this check.
        if (::lstat(candidate.c_str(), &st) != 0) {
            std::string spelled;
            if (!FindNameIgnoringCase(folder.empty() ? "." : folder, component, spelled))
                break;
            candidate = folder + spelled;
        }
        resolved = candidate;
        // Ends in "/", so the next candidate is this folder plus the next component.
        folder = candidate + "/";
    }
    result = resolved.empty() ? input : resolved;
}

void JoinMemoLines(
    std::string& result, const std::vector<std::string>& lines, std::string_view separator)
{
    for (const std::string& line : lines) {
        // Empty lines and lines starting with two backslashes are skipped; the separator goes only
        // between kept lines, after any text `result` already held.
        if (line.empty() || line.starts_with("\\\\"))
            continue;
        if (!result.empty())
            result += separator;
        result += line;
    }
}

void ReadSmallTextFile(std::string& result, const std::string& path)
{
    result.clear();
    std::string bytes;
    // A read failure or an empty file gives "".
    if (!sd::ReadFileBytes(path, bytes, sd::kSmallTextFileLimit) || bytes.empty())
        return;
    // Only a read that reached the limit can have cut a UTF-8 sequence.
    if (bytes.size() == sd::kSmallTextFileLimit)
        DropCutUtf8Tail(bytes);
    std::string text = sd::DecodeTextBytes(bytes);
    size_t end = text.size();
    // Trailing bytes below 0x20, such as CR, LF and tab, are stripped.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) < 0x20)
        --end;
    text.erase(end);
    // The result ends at the first NUL.
    result = text.substr(0, text.find('\0'));
}
