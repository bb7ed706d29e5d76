/*
 * Splits memo text into lines and looks up MapDisplayOptions values by control name, answering
 * defaults for names never set.
 */
#include "display/core/DisplayOptions.h"

namespace {
// An unknown key gives a value-initialized result: 0, false or an empty string.
template <typename Map>
typename Map::mapped_type Find(const Map &map, std::string_view key)
{
    const auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
}
} // namespace

std::vector<std::string> IDisplayOptions::Lines(std::string_view control) const
{
    std::vector<std::string> lines;
    const std::string text = Text(control);
    // Empty text gives no lines rather than one empty line.
    if (text.empty())
        return lines;
    std::string_view rest(text);
    // Each newline ends a line, so "a\nb\n" gives "a", "b" and a final empty line.
    for (;;) {
        const size_t nl = rest.find('\n');
        lines.emplace_back(rest.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

int MapDisplayOptions::Int(std::string_view control) const { return Find(ints_, control); }
bool MapDisplayOptions::Bool(std::string_view control) const { return Find(bools_, control); }
std::string MapDisplayOptions::Text(std::string_view control) const { return Find(texts_, control); }

DisplayFont MapDisplayOptions::Font(std::string_view control) const
{
    const auto it = fonts_.find(control);
    return it == fonts_.end() ? DisplayFont{} : it->second;
}
