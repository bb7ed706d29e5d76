// The installer compiler's script reader on arbitrary text: the input is
// split into files ("\x01" separates them; the first is the script, the
// others its includes "1.inc", "2.inc", ...). Preprocessing and parsing end;
// every [Files] entry that is accepted installs below the install folder;
// and any path written with QuoteParameter reads back exactly.

#include "builder/core/IsccScript.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

using namespace sd::iscc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::map<std::string, std::string> files;
    size_t start = 0;
    for (int n = 0;; ++n) {
        const size_t sep = all.find('\x01', start);
        files[n == 0 ? "/s/main.iss" : "/s/" + std::to_string(n) + ".inc"] = std::string(all.substr(
            start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos)
            break;
        start = sep + 1;
    }
    Preprocessor pre({ { "A", "x{y" }, { "B", "" } },
        [&](const std::string& path, std::string& text, std::string&) {
            const auto it = files.find(path);
            if (it == files.end())
                return false;
            text = it->second;
            return true;
        });
    std::vector<SourceLine> lines;
    if (pre.Run("/s/main.iss", lines)) {
        Script script;
        std::string error;
        if (ParseScript(lines, script, error)) {
            for (const FileEntry& e : script.files) {
                std::string rel;
                if (AppRelativeDestination(e, rel, error)) {
                    if (rel.empty() || rel.front() == '/' || rel == ".." || rel.rfind("../", 0) == 0
                        || rel.find("/../") != std::string::npos
                        || (rel.size() >= 3 && rel.compare(rel.size() - 3, 3, "/..") == 0))
                        std::abort();
                }
            }
        }
    }

    // Any single line taken as a path round-trips through the quoting.
    const std::string path(all.substr(0, all.find_first_of("\r\n")));
    if (!path.empty()) {
        FileEntry e;
        std::string error;
        const std::string line = "Source: " + QuoteParameter(path) + "; DestDir: {app}";
        Preprocessor plain({}, nullptr);
        std::vector<SourceLine> out;
        if (!plain.RunText(line, "f.inc", out) || out.size() != 1)
            std::abort();
        if (!ParseFileEntry(out[0].text, e, error) || e.source != path)
            std::abort();
    }
    return 0;
}
