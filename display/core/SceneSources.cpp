#include "display/core/SceneSources.h"

#include "common/core/FormText.h"
#include "display/core/DisplayOptions.h"
#include "quotes/core/KoBookManager.h"

#include <algorithm>

namespace {

// The folder choice "Ignore default directories, use only the directories
// listed below."
constexpr int kIgnoreDefaultDirectories = 4;

} // namespace

int RefreshDefaultImages(
    KoConfigEntryManager& list, const IDisplayOptions& options, const std::string& defaultImagesDir)
{
    const bool ignoreDefault
        = options.Int("ComboBoxImageCellImageDir") == kIgnoreDefaultDirectories;
    std::string folders = ignoreDefault ? std::string() : defaultImagesDir;
    if (options.Bool("CheckGroupBoxAdditionalDefaultDirectories") || ignoreDefault)
        JoinMemoLines(folders, options.Lines("MemoAdditionalDefaultDirectories"), "|");

    std::string reject;
    if (options.Bool("CheckGroupBoxIgnoreImagePatterns"))
        JoinMemoLines(reject, options.Lines("MemoIgnoreImagePatterns"), "|");
    // Scanned paths use "/": a pattern written with "\" means the same path piece.
    std::replace(reject.begin(), reject.end(), '\\', '/');

    list.SetFolders(folders);
    list.SetRejectText(reject);
    list.SetFileFilter(sd::kMediaFileFilter, false, true);
    list.markDuplicates = false;
    list.Clear();
    list.Scan(true);
    // Byte order: case-sensitive, a prefix before what it starts.
    list.SortEntries([](const ConfigEntry& a, const ConfigEntry& b) {
        return std::string_view(a.GetPath()) < std::string_view(b.GetPath());
    });
    return list.Count();
}

void BuildCustomTexts(std::vector<std::string>& CustomTexts, KoRandVectT& CustomTextPool,
    const IDisplayOptions& options)
{
    CustomTexts.clear();
    for (std::string line : options.Lines("MemoCustomTexts")) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '/' || line[0] == '\\')
            continue;
        UnescapeBackslashSequences(line);
        NormalizeLineBreaksToCrLf(line);
        CustomTexts.push_back(std::move(line));
    }
    CustomTextPool.Reset(static_cast<int>(CustomTexts.size()));
}

void ApplyPendingRefreshes(bool& QuotesDirty, bool& ImagesDirty, KoBookManager& books,
    const std::function<int()>& refreshDefaultImages, SourceGeneration& generation)
{
    if (QuotesDirty) {
        generation.Bump();
        books.ReloadBooks();
        QuotesDirty = false;
    }
    if (ImagesDirty) {
        generation.Bump();
        if (refreshDefaultImages)
            refreshDefaultImages();
        books.RefreshBookImages();
        ImagesDirty = false;
    }
}
