#include "display/core/CreditsText.h"

#include "common/core/FormText.h"
#include "common/core/KoConfigManager.h"
#include "common/core/StringUtils.h"

#include <algorithm>
#include <vector>

namespace {

std::string WithForwardSlashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// A walk over the credits files that leaves out rejected folders, whichever
// separator a token or a folder name spells.
class CreditsScanner : public KoConfigEntryManager {
public:
    CreditsScanner()
    {
        markDuplicates = false;
        std::string rest = sd::display::kCreditsRejectTokens;
        std::string token;
        while (NextToken(rest, token, '|'))
            if (!token.empty())
                rejects_.push_back(WithForwardSlashes(token));
    }

    bool IsRejected(const std::string& folder) const
    {
        const std::string path = WithForwardSlashes(folder);
        return std::any_of(rejects_.begin(), rejects_.end(),
            [&](const std::string& token) { return path.find(token) != std::string::npos; });
    }

    bool AcceptSubfolder(const std::string& subfolder) override { return !IsRejected(subfolder); }

private:
    std::vector<std::string> rejects_;
};

// Drops white space and control characters (codes up to 32) at both ends.
void TrimControls(std::string& text)
{
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    const auto first = std::find_if(text.begin(), text.end(), keep);
    const auto last = std::find_if(text.rbegin(), text.rend(), keep).base();
    text = first < last ? std::string(first, last) : std::string();
}

} // namespace

std::string BuildCreditsText(const std::string& baseFolder)
{
    CreditsScanner scanner;
    if (baseFolder.empty() || scanner.IsRejected(baseFolder))
        return {};
    // Walked as one folder item with no label base, so each label is the
    // bare file name up to its first dot.
    scanner.ScanFolder(baseFolder, sd::display::kCreditsPattern, true, false, {});
    // Byte order of the full paths (std::string compares as unsigned bytes).
    scanner.SortEntries(
        [](const ConfigEntry& a, const ConfigEntry& b) { return a.GetPath() < b.GetPath(); });

    std::string text;
    for (const auto& entry : scanner.Entries()) {
        std::string credits;
        if (!ReadTextFileLines(credits, entry->GetPath()))
            continue;
        TrimControls(credits);
        if (credits.empty())
            continue;
        if (!text.empty())
            text += sd::display::kCreditsSeparator;
        text += entry->Label();
        text += ":\r\n";
        text += credits;
    }
    return text;
}
