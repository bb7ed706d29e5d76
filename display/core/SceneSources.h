#pragma once
// The sources a scene draws from: the book collection, the default image
// list, the non-repeating picks over both, the lists whose image scripts ran
// in the scene being built, and a generation that changes whenever any of
// them may have been freed. Also the helpers that fill the default image list
// and the custom and date texts.
//
// SceneSources is the one owner of the books and image lists: only it frees
// or rebuilds them. A scene build holds book entries and image lists across
// event pumps, so between BeginBuild and EndBuild every rebuild asked for
// (a book rescan, a reload, an image rescan) waits and runs at EndBuild, in
// the order asked. The rest of the program reaches the sources through
// narrow interfaces: the options dialog through IOptionsBooks, the folder
// watch, the second-start commands and the quote commands through
// ISourceRefreshes; none of them can free anything at once.
//
// GUI thread only. Nothing here reports errors: a missing folder yields no
// entries.

#include "common/core/KoConfigManager.h"
#include "common/core/KoRandVectT.h"
#include "display/core/ImagePicks.h"
#include "quotes/core/KoBookManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IDisplayOptions;

// Counts changes that free book entries, image lists or their entries.
// Whoever holds such a pointer across events compares the value it saw.
struct SourceGeneration {
    std::uint64_t value = 0;
    void Bump() { ++value; }
};

// Rescans the list from the default image folder (unless the image folder
// choice is "Ignore default directories") and the additional folders, leaving
// out folders whose path holds an ignore pattern, with the media patterns,
// recursing; entries sorted by path in byte order. Returns the entry count.
// Frees the list's old entries: only the sources' owner calls it on a list
// a scene may hold.
int RefreshDefaultImages(KoConfigEntryManager& list, const IDisplayOptions& options,
    const std::string& defaultImagesDir);

// Rebuilds the main form's CustomTexts from MemoCustomTexts (empty lines and
// lines beginning with "/" or "\" skipped; backslash escapes expanded; line
// breaks as CR LF) and resets CustomTextPool to 0..n-1 in order.
void BuildCustomTexts(std::vector<std::string>& CustomTexts, KoRandVectT& CustomTextPool,
    const IDisplayOptions& options);

// Refreshes that wait for the next scene: it applies them before it draws
// anything, so a burst of marks costs one rescan. For the folder watch, the
// second-start commands and the quote command "refreshdefaultimages".
class ISourceRefreshes {
public:
    virtual ~ISourceRefreshes() = default;
    // QuotesDirty: the books are reloaded before the next scene.
    virtual void MarkQuotesDirty() = 0;
    // ImagesDirty: the default images and the books' image lists are
    // rescanned before the next scene.
    virtual void MarkImagesDirty() = 0;
};

// The book collection as the options dialog's book page uses it.
class IOptionsBooks {
public:
    virtual ~IOptionsBooks() = default;
    virtual int Count() const = 0;
    // The book entry at the index; valid while Generation() is unchanged.
    virtual ConfigEntryBook* Entry(int index) = 0;
    // The collection's folder list.
    virtual std::string GetFolders() const = 0;
    // Replaces the disabled names (each once, as given); they take effect
    // at the next reload or rescan.
    virtual void SetDisabledBooks(const std::vector<std::string>& names) = 0;
    // The books are reloaded when the settings are next applied.
    virtual void MarkReloadNeeded() = 0;
    // The folder list becomes `folders` and the books are rescanned: at once,
    // or when the scene being built is over. `done` runs after the rescan.
    virtual void RescanBooks(const std::string& folders, std::function<void()> done) = 0;
    virtual std::uint64_t Generation() const = 0;
};

class SceneSources final : public ISourceRefreshes, public IOptionsBooks {
public:
    // `options` gives the settings an image rescan reads at the time it runs.
    explicit SceneSources(std::function<const IDisplayOptions&()> options);
    SceneSources(const SceneSources&) = delete;
    SceneSources& operator=(const SceneSources&) = delete;

    // The media folder (books are looked up below it), the book folder list
    // and the default image folder; set once at start-up.
    void SetFolders(const std::string& mediaFolder, const std::string& bookFolders,
        const std::string& defaultImagesDir);

    // ---- reading ----
    const KoBookManager& Books() const { return books_; }
    const KoConfigEntryManager& DefaultImageList() const { return defaultImages_; }
    const ImagePicks& Picks() const { return picks_; }
    std::uint64_t Generation() const override { return generation_.value; }
    bool QuotesDirty() const { return quotesDirty_; }
    bool ImagesDirty() const { return imagesDirty_; }
    // True between BeginBuild and EndBuild.
    bool Building() const { return building_; }

    // ---- rebuilds: at once, or at the end of the build in progress ----
    // RefreshDefaultImages on the default list. Returns its entry count (the
    // count before the rescan while it waits for the build).
    int RefreshDefaultImages();
    // KoBookManager::ReloadBooks when the collection's reload flag is set.
    void ReloadBooksIfNeeded();

    // ---- ISourceRefreshes ----
    void MarkQuotesDirty() override { quotesDirty_ = true; }
    void MarkImagesDirty() override { imagesDirty_ = true; }

    // ---- IOptionsBooks ----
    int Count() const override { return books_.Count(); }
    ConfigEntryBook* Entry(int index) override;
    std::string GetFolders() const override { return books_.GetFolders(); }
    void SetDisabledBooks(const std::vector<std::string>& names) override;
    void MarkReloadNeeded() override { books_.reloadNeeded = true; }
    void RescanBooks(const std::string& folders, std::function<void()> done) override;

    // ---- the scene build ----
    // The start of a build: applies the marks (books reloaded, then the
    // default images and the books' image lists rescanned), forgets which
    // lists ran their scripts, and from now on keeps every rebuild waiting.
    void BeginBuild();
    // The end of a build: runs the rebuilds asked for meanwhile, in order.
    void EndBuild();

    // What a scene build draws from. Only the scene machinery holds these;
    // it frees nothing through them.
    struct SceneParts {
        KoBookManager& books;
        KoConfigEntryManager& defaultImages;
        ImagePicks& picks;
        // ScriptedImageLists: the lists whose scripts ran in this scene (not owned).
        std::vector<KoConfigEntryManager*>& scriptedImageLists;
    };
    SceneParts ForScene() { return { books_, defaultImages_, picks_, scriptedImageLists_ }; }

private:
    // Runs `rebuild` now, or at EndBuild while a scene is being built.
    void Rebuild(std::function<void()> rebuild);
    // Gives the scene's pictures back while their lists are alive and
    // counts the change that is about to free entries.
    void BeforeFreeing();
    int RescanDefaultImagesNow();

    std::function<const IDisplayOptions&()> options_;
    std::string defaultImagesDir_;
    KoBookManager books_;
    KoConfigEntryManager defaultImages_;
    ImagePicks picks_;
    std::vector<KoConfigEntryManager*> scriptedImageLists_;
    SourceGeneration generation_;
    bool quotesDirty_ = false;
    bool imagesDirty_ = false;
    bool building_ = false;
    std::vector<std::function<void()>> waiting_;
};
