#include "StringListText.h"

#include <algorithm>

std::string sd::JoinStringListText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> sd::SplitStringListText(std::string_view text)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // The next LF is found once and kept while lines end before it (a lone
    // CR), so every byte is searched once, by memchr.
    const size_t size = text.size();
    size_t lf = 0;
    size_t pos = 0;
    while (pos < size) {
        if (lf < pos || pos == 0) {
            lf = text.find('\n', pos);
            if (lf == std::string_view::npos)
                lf = size;
        }
        const size_t cr = text.substr(pos, lf - pos).find('\r');
        const size_t end = cr == std::string_view::npos ? lf : pos + cr;
        lines.emplace_back(text.substr(pos, end - pos));
        if (end == size)
            break;
        pos = end + 1;
        if (text[end] == '\r' && pos < size && text[pos] == '\n')
            ++pos;
    }
    return lines;
}
