/*
 * Fills the default image list and the custom texts from the options, and runs SceneSources, which
 * owns the books, the default images and the picks over them. Each change that frees entries goes
 * through BeforeFreeing. BeforeFreeing first returns the scene's pictures while their lists still
 * exist, then bumps the generation so that holders can detect stale pointers. Rebuilds requested
 * between BeginBuild and EndBuild are queued in waiting_ and run in request order at EndBuild.
 * BeginBuild applies the dirty marks before building_ is set, so those rebuilds run at once.
 */
#include "display/core/SceneSources.h"

#include "common/core/FormText.h"
#include "common/core/MediaFileTypes.h"
#include "display/core/DisplayOptions.h"
#include "quotes/core/KoBookManager.h"

#include <algorithm>
#include <utility>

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
    // When the default folders are ignored, the list starts empty and the additional folders are
    // always added, even with their check box off. With choice 4 and "/a" listed, the folders are
    // just "/a".
    std::string folders = ignoreDefault ? std::string() : defaultImagesDir;
    if (options.Bool("CheckGroupBoxAdditionalDefaultDirectories") || ignoreDefault)
        JoinMemoLines(folders, options.Lines("MemoAdditionalDefaultDirectories"), "|");

    std::string reject;
    // With the ignore group unchecked, reject stays empty and the replacement below does nothing.
    if (options.Bool("CheckGroupBoxIgnoreImagePatterns"))
        JoinMemoLines(reject, options.Lines("MemoIgnoreImagePatterns"), "|");
    // Scanned paths use "/": a pattern written with "\" means the same path piece.
    std::replace(reject.begin(), reject.end(), '\\', '/');

    list.SetFolders(folders);
    list.SetRejectText(reject);
    list.SetFileFilter(sd::MediaFileFilter(), false, true);
    list.markDuplicates = false;
    list.Clear();
    list.Scan(true);
    // Byte order: case-sensitive, a prefix before what it starts.
    list.SortEntries(
        [](const ConfigEntry& a, const ConfigEntry& b) { return a.GetPath() < b.GetPath(); });
    // Sorting after the scan makes the order independent of the order in which folders were found.
    return list.Count();
}

void BuildCustomTexts(std::vector<std::string>& CustomTexts, KoRandVectT& CustomTextPool,
    const IDisplayOptions& options)
{
    CustomTexts.clear();
    for (std::string line : options.Lines("MemoCustomTexts")) {
        // Strips the carriage return left on lines saved with CR LF endings, so that the emptiness
        // and first-character tests below see the real text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '/' || line[0] == '\\')
            continue;
        UnescapeBackslashSequences(line);
        NormalizeLineBreaksToCrLf(line);
        CustomTexts.push_back(std::move(line));
    }
    // The pool is reset only after the texts are collected, so its range matches the number of
    // texts that were kept, which may be zero.
    CustomTextPool.Reset(static_cast<int>(CustomTexts.size()));
}

// ---- SceneSources -----------------------------------------------------------------

SceneSources::SceneSources(std::function<const IDisplayOptions&()> options)
    : options_(std::move(options))
{
}

void SceneSources::SetFolders(const std::string& mediaFolder, const std::string& bookFolders,
    const std::string& defaultImagesDir)
{
    books_.SetBaseFolder(mediaFolder);
    books_.SetFolders(bookFolders);
    defaultImagesDir_ = defaultImagesDir;
}

ConfigEntryBook* SceneSources::Entry(int index)
{
    // An index outside 0..Count()-1 gives nullptr rather than reaching the collection.
    return index >= 0 && index < books_.Count() ? books_.Entry(index) : nullptr;
}

void SceneSources::SetDisabledBooks(const std::vector<std::string>& names)
{
    // Clearing first makes the call a replacement; names absent from `names` become enabled again.
    books_.disabledBooks.clear();
    for (const std::string& name : names)
        books_.AddDisabledBook(name);
}

void SceneSources::Rebuild(std::function<void()> rebuild)
{
    if (building_)
        waiting_.push_back(std::move(rebuild));
    else
        rebuild();
}

void SceneSources::BeforeFreeing()
{
    // The pictures are returned before the bump and before any freeing, because returning them
    // still needs their lists.
    picks_.GiveBackUnusedImages();
    generation_.Bump();
}

int SceneSources::RescanDefaultImagesNow()
{
    BeforeFreeing();
    // options_ is called at the moment of the rescan, so a queued rescan reads the settings as
    // they are when it runs.
    return ::RefreshDefaultImages(defaultImages_, options_(), defaultImagesDir_);
}

int SceneSources::RefreshDefaultImages()
{
    if (building_) {
        waiting_.push_back([this] { RescanDefaultImagesNow(); });
        // While a build runs, the caller gets the old count; the rescan itself happens at
        // EndBuild.
        return defaultImages_.Count();
    }
    return RescanDefaultImagesNow();
}

void SceneSources::ReloadBooksIfNeeded()
{
    Rebuild([this] {
        // The reload flag is tested when the queued action runs, not when the reload is requested.
        if (!books_.reloadNeeded)
            return;
        BeforeFreeing();
        books_.ReloadBooks();
    });
}

void SceneSources::RescanBooks(const std::string& folders, std::function<void()> done)
{
    // `folders` is captured by value because a queued rescan may outlive the caller's string.
    Rebuild([this, folders, done = std::move(done)] {
        BeforeFreeing();
        books_.SetFolders(folders);
        books_.RescanBooks();
        if (done)
            done();
    });
}

void SceneSources::BeginBuild()
{
    // A second BeginBuild before EndBuild changes nothing, and the marks stay as they are.
    if (building_)
        return;
    if (quotesDirty_) {
        BeforeFreeing();
        books_.ReloadBooks();
        quotesDirty_ = false;
    }
    if (imagesDirty_) {
        // RescanDefaultImagesNow calls BeforeFreeing itself, so images are returned and the
        // generation is bumped again after a book reload.
        RescanDefaultImagesNow();
        books_.RefreshBookImages();
        imagesDirty_ = false;
    }
    // The list is cleared before the build starts, so it records only the scripts that run in this
    // scene.
    scriptedImageLists_.clear();
    building_ = true;
}

void SceneSources::EndBuild()
{
    // building_ is cleared before the queue runs, so each queued action, going through Rebuild or
    // directly, runs immediately.
    building_ = false;
    // A rebuild that asks for another runs it at once: nothing is built now.
    std::vector<std::function<void()>> waiting;
    waiting.swap(waiting_);
    for (auto& rebuild : waiting)
        rebuild();
}
