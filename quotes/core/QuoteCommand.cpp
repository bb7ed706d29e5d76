#include "QuoteCommand.h"

#include "common/core/StringUtils.h"

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// The first separator at or after pos that lies outside double quotes (the
// quote state starts afresh at pos); npos when there is none.
size_t FindUnquotedFrom(std::string_view text, size_t pos, std::string_view separator)
{
    bool quoted = false;
    for (size_t i = pos; i + separator.size() <= text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && text.compare(i, separator.size(), separator) == 0)
            return i;
    }
    return std::string_view::npos;
}

} // namespace

bool NextQuoteToken(
    std::string_view text, size_t& pos, std::string_view& token, std::string_view separator)
{
    while (pos < text.size() && IsTrimmed(text[pos]))
        ++pos;
    if (pos >= text.size() || separator.empty()) {
        pos = text.size();
        token = {};
        return false;
    }
    const size_t end = FindUnquotedFrom(text, pos, separator);
    if (end == std::string_view::npos) {
        token = Trimmed(text.substr(pos));
        pos = text.size();
    } else {
        token = Trimmed(text.substr(pos, end - pos));
        pos = end + separator.size();
    }
    return true;
}

bool ParseQuoteCommand(std::string commandText, std::string& name,
    std::vector<std::string>& arguments, std::string& argumentText)
{
    name.clear();
    arguments.clear();
    argumentText.clear();

    // The first blank or "(" chooses the separator; quotes do not hide it.
    const size_t p = commandText.find_first_of(" (");
    const char separator = p != std::string::npos && commandText[p] == '(' ? ',' : ' ';
    if (p == std::string::npos) {
        name = commandText;
    } else {
        name = commandText.substr(0, p);
        size_t end = commandText.size();
        if (commandText.back() == ')')
            --end; // never before p + 1: the ")" is not the separator itself
        argumentText = commandText.substr(p + 1, end - (p + 1));
    }
    name = ToLowerAscii(name);
    TrimBlanks(name);
    TrimBlanks(argumentText);
    if (argumentText.empty())
        return true;

    // One pass over the text: runs of blanks after a separator are skipped
    // as the start of the next token.
    size_t pos = 0;
    std::string_view token;
    while (NextQuoteToken(argumentText, pos, token, std::string_view(&separator, 1))) {
        std::string item(token);
        StripSurroundingQuotes(item);
        arguments.push_back(std::move(item));
    }
    return true;
}
