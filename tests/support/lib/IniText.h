#pragma once
// Reading a written INI text back in tests: the "key=value" lines of one
// section (CR LF or LF line ends).

#include <map>
#include <sstream>
#include <string>

namespace sd::test {

inline std::map<std::string, std::string> SectionKeys(
    const std::string& ini, const std::string& section)
{
    std::map<std::string, std::string> keys;
    std::istringstream in(ini);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inside = line == "[" + section + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inside && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

} // namespace sd::test
