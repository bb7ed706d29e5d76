#pragma once
// What the scene builder asks of the rest of the display program, each behind
// a narrow interface so that the builder runs against fakes in tests and the
// main form plugs in the real cell manager, image picks, frames and pump.
//
// Everything here runs on the GUI thread. None of the interfaces owns what it
// is handed, except the frame factory, whose frames the builder owns.

#include "common/core/KoConfigManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class BookStore;
class ConfigEntryBook;

// A rectangle in the display form's client coordinates.
struct SceneRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const SceneRect&) const = default;
};

// The arguments of one cell pick (ScoreAndPickVMonitor).
struct SceneCellRequest {
    bool evenRule = false;
    bool allowUnequal = false;
    bool allowSpanAcross = false;
    bool wantFull = false;
    int minWidth = 0;
    int maxWidth = 0;
    int minHeight = 0;
    int maxHeight = 0;
    int minRatio = 0;
    int maxRatio = 0;
    bool fixups = false;
};

// The virtual monitor cells, addressed by their index in the cell list. The
// list does not change while a scene is built (a re-layout waits for it).
class ISceneCells {
public:
    virtual ~ISceneCells() = default;
    virtual int Count() const = 0;
    // A free cell suiting the request (penalty rules of the cell manager), or -1.
    virtual int ScoreAndPickVMonitor(const SceneCellRequest& request) = 0;
    // Clears marks 0 and 1 of every cell: all cells free.
    virtual void ClearMarks() = 0;
    // Marks the cell and every cell overlapping it as taken.
    virtual void MarkCell(int cell) = 0;
    virtual bool IsTaken(int cell) const = 0;
    // The cell's rectangle made form-relative (ToFormCoordinates).
    virtual SceneRect FormRect(int cell) const = 0;
    // The cell is a whole monitor (or a whole tiling line).
    virtual bool IsFullMonitor(int cell) const = 0;
};

// The non-repeating image picks of the main form. Lists are passed as
// pointers and held only while the sources' generation is unchanged.
class ISceneImagePicks {
public:
    virtual ~ISceneImagePicks() = default;
    // The next index of the list not already placed in this scene; -1 when
    // the list has no entries.
    virtual int get_NonRepeating_RandomImageIndex(KoConfigEntryManager* list) = 0;
    virtual void AddPotentiallyUnusedImages_One(KoConfigEntryManager* list, int index) = 0;
    virtual void GiveBackUnusedImages_One(KoConfigEntryManager* list, int index) = 0;
    // Gives back every picture of the attempt, then forgets them.
    virtual void GiveBackUnusedImages() = 0;
    // Forgets the pictures of the scene without giving them back.
    virtual void ClearTempUsedImageArray() = 0;
};

// The quote of the build: book and entry as the quote library hands them out.
struct SceneBookRef {
    BookStore* book = nullptr;
    ConfigEntryBook* entry = nullptr;
};

// The books and the dynamic-quote processor. Every pointer handed out (book,
// entry, their image lists) stays valid while the host's SourcesGeneration()
// is unchanged; the sources' owner changes it whenever it frees them, and
// between BeginSceneBuild and EndSceneBuild frees nothing.
class ISceneQuoteSource {
public:
    virtual ~ISceneQuoteSource() = default;
    // Quotes of the enabled books.
    virtual int TotalQuotes() const = 0;
    // One uniform draw; sets the book and entry (null when there are none).
    virtual std::string GetRandomQuote(SceneBookRef& ref) = 0;
    // A random enabled book entry; null when none.
    virtual ConfigEntryBook* PickRandomBook() = 0;
    // In place; may change the book and entry; may run events (see
    // ISceneEventPump). An empty result means no quote.
    virtual void ProcessDynamicQuote(std::string& text, SceneBookRef& ref, const SceneRect& cell)
        = 0;
    virtual std::string ExpandQuoteEscapes(const std::string& text) = 0;
};

// The image lists: the default list and, through a book entry, a book's own.
class ISceneImageLists {
public:
    virtual ~ISceneImageLists() = default;
    virtual KoConfigEntryManager* DefaultImageList() = 0;
    // Runs the list's image scripts unless they ran in this scene already;
    // may run events.
    virtual bool RunImageScriptsOnce(KoConfigEntryManager* list) = 0;
    // Forgets which lists ran their scripts (ScriptedImageLists emptied).
    virtual void ResetScriptedImageLists() = 0;
};

// What an image frame is told before it loads.
struct ImageFrameSettings {
    std::string fileName;
    bool resampleToView = false;
    int rescaleFilter = 0;
    bool crop = false;
    int cropPercent = 100;
    int cropGoal = 0;
};

// One frame of a scene, placed hidden on its cell. Deleting it detaches and
// deletes the widget behind it.
class ISceneFrame {
public:
    virtual ~ISceneFrame() = default;
    // Quote and date frames: the text (trimmed and laid out at once).
    virtual void SetQuote(const std::string& /*text*/, int /*sizeHint*/) { }
    // Image frames: the file and how to show it.
    virtual void SetImage(const ImageFrameSettings& /*settings*/) { }
    // False when the content could not be loaded (image frames only).
    virtual bool LoadContent() = 0;
    // Image frames: starts loading in the background (LoadContent then takes
    // the result); LoadReady is false until that load has finished.
    virtual void StartLoad() { }
    virtual bool LoadReady() const { return true; }
    virtual void ShowFrame() = 0;
    virtual SceneRect Bounds() const = 0;
    virtual bool WantsFastUpdate() const { return false; }
    virtual void FastUpdate() { }
};

class ISceneFrameFactory {
public:
    virtual ~ISceneFrameFactory() = default;
    // A new frame of that kind placed hidden on the rectangle; null on failure.
    virtual std::unique_ptr<ISceneFrame> CreateQuoteFrame(const SceneRect& rect) = 0;
    virtual std::unique_ptr<ISceneFrame> CreateDateFrame(const SceneRect& rect) = 0;
    virtual std::unique_ptr<ISceneFrame> CreateImageFrame(const SceneRect& rect) = 0;
};

// Application->ProcessMessages, and a way to run an action once the current
// event has been handled.
class ISceneEventPump {
public:
    virtual ~ISceneEventPump() = default;
    virtual void ProcessMessages() = 0;
    // Handles events, waiting for at least one when none is pending.
    virtual void WaitForMessages() { ProcessMessages(); }
    virtual void Post(std::function<void()> action) = 0;
};

// RandomInt(a, b) of the common library, both bounds included.
class ISceneRandom {
public:
    virtual ~ISceneRandom() = default;
    virtual int RandomInt(int a, int b) = 0;
};

// The process generator.
class ProcessSceneRandom : public ISceneRandom {
public:
    int RandomInt(int a, int b) override;
};

// The main form's state and timers as the builder sees them.
class ISceneHost {
public:
    virtual ~ISceneHost() = default;
    virtual bool Exiting() const = 0;
    virtual bool RelayoutPending() const = 0;
    virtual bool WindowMode() const = 0;
    virtual bool PreviewMode() const = 0;
    virtual double ScaleX() const = 0;
    virtual double ScaleY() const = 0;
    // The quick away message ("" when none).
    virtual std::string AwayMessage() const = 0;
    // TimerScreenAdvance off, HasFastFrames cleared, TimerFastFrameUpdate off.
    virtual void StopSceneTimers() = 0;
    virtual void ArmAutoAdvance() = 0;
    virtual void UpdateFastFrameTimer() = 0;
    // The start of a build: reloads books and rescans images marked stale
    // (changing the sources' generation when it frees anything); from now
    // until EndSceneBuild, whatever would free or rebuild a source waits.
    virtual void BeginSceneBuild() = 0;
    // The end of a build: the rebuilds that waited run, in the order asked.
    virtual void EndSceneBuild() = 0;
    // Raises the window and makes it the foreground window.
    virtual void BringToFront() = 0;
    // A plain message box.
    virtual void ShowMessage(const std::string& text) = 0;
    // Changes whenever book entries, image lists or their entries may have
    // been freed (book rescans and reloads, image rescans).
    virtual std::uint64_t SourcesGeneration() const = 0;
};
