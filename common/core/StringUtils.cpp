/*
 * Implements the header's tokenisers, trims, replacement, path and file helpers, and random
 * integer. The tokenisers find a split point with FindUnquoted (forward) or FindLastUnquoted
 * (backward), both toggling a quoted state at each double quote, and hand that position to
 * SplitOff with TrimBlanks. RandomInt seeds the process generator from the clock on its first
 * call, then defers to RandomIntFrom, which maps 15-bit draws onto the range.
 */
#include "StringUtils.h"

#include "PathStat.h"
#include "TokenSplit.h"
#include "platform/core/Random.h"
#include "platform/core/Services.h"
#include "platform/core/TextEncoding.h"

#include <cmath>
#include <cstdint>
#include <unistd.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first separator outside double quotes, scanning forward. A double
// quote toggles quoting and never starts a separator.
size_t FindUnquoted(const std::string& text, std::string_view separator)
{
    // Besides giving the early answer, this keeps text.size() - separator.size() from wrapping
    // below zero.
    if (separator.empty() || separator.size() > text.size())
        return std::string::npos;
    bool quoted = false;
    const size_t last = text.size() - separator.size();
    // For the text a "b,c",d with separator ",", the comma inside the quotes is passed over and
    // the one before d is returned.
    for (size_t i = 0; i <= last; ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && text.compare(i, separator.size(), separator) == 0)
            return i;
    }
    return std::string::npos;
}

// The last separator character outside double quotes, scanning backward.
size_t FindLastUnquoted(const std::string& text, char separator)
{
    bool quoted = false;
    // Walking backward toggles at the same quotes as walking forward, so a balanced pair shields
    // the same span either way.
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && text[i] == separator)
            return i;
    }
    return std::string::npos;
}

// Only the ASCII control characters end the text; bytes from 0x80 up belong
// to multi-byte characters and stay.
bool EndsText(char c)
{
    // 0 through 13 covers NUL, TAB, LF and CR, so a TAB also cuts the text.
    return static_cast<unsigned char>(c) <= 13;
}

bool IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

void TrimEnd(std::string& text, bool (*trimmed)(char))
{
    size_t end = text.size();
    while (end > 0 && trimmed(text[end - 1]))
        --end;
    text.erase(end);
}

void TrimBoth(std::string& text, bool (*trimmed)(char))
{
    TrimEnd(text, trimmed);
    size_t begin = 0;
    while (begin < text.size() && trimmed(text[begin]))
        ++begin;
    text.erase(0, begin);
}

// Set once by the first RandomInt call; RandomIntFrom neither reads nor sets it.
bool g_randomIntSeeded = false;

} // namespace

bool NextToken(std::string& text, std::string& token, char separator)
{
    return sd::detail::SplitOff(
        text, token, FindUnquoted(text, std::string_view(&separator, 1)), 1, true, TrimBlanks);
}

bool NextTokenFromEnd(std::string& text, std::string& token, char separator)
{
    return sd::detail::SplitOff(
        text, token, FindLastUnquoted(text, separator), 1, false, TrimBlanks);
}

bool NextTokenAtText(std::string& text, std::string& token, std::string separator)
{
    // The separator's length travels with its position, since it may be longer than one character.
    return sd::detail::SplitOff(
        text, token, FindUnquoted(text, separator), separator.size(), true, TrimBlanks);
}

void TrimBlanks(std::string& text)
{
    TrimBoth(text, IsBlank);
}

void TrimWhitespace(std::string& text)
{
    TrimBlanks(text);
}

void TrimRightWhitespace(std::string& text)
{
    TrimEnd(text, IsBlank);
}

void RemoveAllWhitespace(std::string& text)
{
    std::erase_if(text, IsBlank);
}

void StripSurroundingQuotes(std::string& text)
{
    // Needing two characters keeps a lone quote from counting as both ends.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text.pop_back();
        text.erase(0, 1);
    }
}

void CutAtControlChar(char* text)
{
    if (!text)
        return;
    for (char* p = text; *p; ++p) {
        if (EndsText(*p)) {
            *p = '\0';
            return;
        }
    }
}

void CutAtControlChar(std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (EndsText(text[i])) {
            text.erase(i);
            return;
        }
    }
}

int ReplaceAllString(
    std::string& text, std::string search, std::string replacement, bool skipEscaped)
{
    if (search.empty())
        return 0;
    size_t found = text.find(search);
    if (found == std::string::npos)
        return 0;
    const bool escapable = skipEscaped && search.front() == '\\';
    // The result is built front to back, so `out` is always the text as it
    // stands in front of the occurrence being looked at.
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    int count = 0;
    for (; found != std::string::npos; found = text.find(search, pos)) {
        out.append(text, pos, found - pos);
        // The check reads the output built so far, so a replacement that ends in a backslash also
        // escapes the next occurrence. Trace: in a\\n (a, two backslashes, n) with search \n, the
        // match at index 2 follows a backslash, so one backslash is copied, nothing is replaced
        // and the count stays 0.
        if (escapable && !out.empty() && out.back() == '\\') {
            out += text[found];
            // Only one character is stepped over, so an occurrence starting inside the skipped one
            // can still be found.
            pos = found + 1;
            continue;
        }
        out += replacement;
        pos = found + search.size();
        ++count;
    }
    out.append(text, pos);
    text = std::move(out);
    return count;
}

std::string CleanQuoteMarkup(std::string_view input)
{
    std::string text(input);
    // Raw Windows-1252 punctuation bytes are only looked for in text that is
    // not UTF-8: in UTF-8 the same bytes are parts of letters such as "Ö".
    const bool legacyBytes = !sd::IsValidUtf8(text);
    auto replace
        = [&](const char* from, const char* to) { ReplaceAllString(text, from, to, false); };
    auto punctuation = [&](const char* utf8, const char* cp1252, const char* to) {
        replace(utf8, to);
        if (legacyBytes)
            replace(cp1252, to);
    };
    replace("&quot;", "\"");
    punctuation("\xE2\x80\x99", "\x92", "'"); // right single quotation mark
    punctuation("\xE2\x80\xA6", "\x85", "..."); // horizontal ellipsis
    punctuation("\xE2\x80\x94", "\x97", "--"); // em dash
    punctuation("\xE2\x80\x93", "\x96", "--"); // en dash
    replace("<br/>", "\n");
    replace("<BR/>", "\n");
    replace("<br />", "\n");
    replace("<BR />", "\n");
    // &lt; and &gt; are decoded last, so "&lt;br/&gt;" ends as the literal text "<br/>", not as a
    // line break.
    replace("&lt;", "<");
    replace("&gt;", ">");
    return text;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    // Equal lengths fail: "jpg" does not end with "jpg" here, while "A.JPG" ends with ".jpg".
    return text.size() > suffix.size()
        && ToLowerAscii(text.substr(text.size() - suffix.size())) == suffix;
}

bool IsInCommaList(std::string_view value, std::string_view list)
{
    std::string rest(list);
    std::string entry;
    while (NextToken(rest, entry, ','))
        if (entry == value)
            return true;
    return false;
}

std::string LastPathComponent(std::string_view path)
{
    if (path.size() < 2)
        return std::string(path);
    // The scan starts one before the last character, so a trailing separator stays in the result;
    // "a\b" gives "b".
    for (size_t i = path.size() - 1; i-- > 0;)
        if (IsPathSeparator(path[i]))
            return std::string(path.substr(i + 1));
    return std::string(path);
}

void NormalizeFolderPath(std::string& path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Only one slash goes: "a//" becomes "a/".
    if (!path.empty() && path.back() == '/')
        path.pop_back();
}

void RemoveTrailingSlash(std::string& path)
{
    if (path.size() >= 2 && IsPathSeparator(path.back()))
        path.pop_back();
}

bool IsPathInList(std::string_view list, std::string_view path)
{
    if (list.empty())
        return false;
    std::string wanted(path);
    NormalizeFolderPath(wanted);
    std::string rest(list);
    std::string entry;
    while (NextToken(rest, entry, '|')) {
        NormalizeFolderPath(entry);
        // Entries compare byte for byte, so paths that differ in case are unequal.
        if (entry == wanted)
            return true;
    }
    return false;
}

bool FileExists(const std::string& path)
{
    struct stat st { };
    // stat follows links, so a link to a file counts and a dangling link does not.
    return sd::detail::StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path)
{
    // unlink() never removes a folder.
    return sd::detail::IsUsablePath(path) && ::unlink(path.c_str()) == 0;
}

int RandomInt(int a, int b)
{
    auto& generator = sd::platform::ProcessRandom();
    if (!g_randomIntSeeded) {
        generator.Seed(
            static_cast<std::uint32_t>(sd::platform::Get<sd::platform::Clock>().UnixTime()));
        g_randomIntSeeded = true;
    }
    return sd::RandomIntFrom(generator, a, b);
}

namespace sd {

void TrimBlanksAndControls(std::string& text)
{
    TrimBoth(text, IsBlankOrControl);
}

int RandomIntFrom(platform::Random15& generator, int a, int b)
{
    // Computed in 64 bits, b - a cannot overflow even for a = INT_MIN and b = INT_MAX.
    const std::int64_t span = std::int64_t(b) - a;
    if (span <= 16384) {
        // One draw reaches every value of these ranges.
        const double t = double(span) * generator.Next() / 32768.0 + 0.5;
        return static_cast<int>(a + static_cast<std::int64_t>(std::trunc(t)));
    }
    // The same rounding with 30 (or 45) random bits, so that every value of
    // a wide range, b included, can come up.
    const int draws = span <= (std::int64_t(1) << 29) ? 2 : 3;
    const unsigned bits = 15u * static_cast<unsigned>(draws);
    std::uint64_t r = 0;
    for (int i = 0; i < draws; ++i)
        r = (r << 15) | static_cast<std::uint64_t>(generator.Next());
    // Adding 2^(bits-1) before the shift rounds span * r / 2^bits to nearest, matching the + 0.5.
    // The 128-bit product holds a span near 2^32 times 45 random bits. With span 20000 and r =
    // 2^30 - 1 the result rounds to 20000, so b is reached.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(span) * r
        + (static_cast<unsigned __int128>(1) << (bits - 1));
    return static_cast<int>(a + static_cast<std::int64_t>(scaled >> bits));
}

} // namespace sd
