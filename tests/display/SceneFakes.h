/*
 * Fakes stand in for every collaborator of the scene builder, and SceneRig wires one of each into
 * a SceneBuilder. ScriptedRandom serves both GridCells, which draws among perfect cells, and
 * FakePicks, which draws where a returned index goes back into a pool, so one queue of scripted
 * values steers both. FakeFrameFactory gives every frame the same FrameLog, and SceneRig's pump
 * hook counts waits in that log, which decides when an image frame's background load reports
 * ready. FakeLibrary bumps the host's SourceGeneration on every rescan, so the builder sees source
 * changes through the host. Members are public so tests can script and inspect them.
 */
#pragma once
// Fakes of the scene builder's collaborators, shared by the scene tests, the
// benchmarks and the soak: a cell grid with the pick rules of the cell
// manager, non-repeating picks, books with image lists, recording frames, a
// scripted pump and scripted randomness.

#include "common/core/StringUtils.h"
#include "display/core/DisplayOptions.h"
#include "display/core/SceneBuilder.h"
#include "display/core/SceneOptionDefaults.h"
#include "platform/core/Random.h"
#include "quotes/core/KoBookManager.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sd::test {

// Draws: scripted values first, then a seeded generator.
class ScriptedRandom : public ISceneRandom {
public:
    // Seeding the fallback generator makes unscripted draws repeat from run to run for a given
    // seed.
    explicit ScriptedRandom(std::uint32_t seed = 1) { generator.Seed(seed); }
    int RandomInt(int a, int b) override
    {
        // Every draw counts, scripted or not, so tests can assert how many random choices were
        // made.
        ++draws;
        if (!script.empty()) {
            // A scripted value is returned as it stands, without regard to a and b.
            const int v = script.front();
            script.pop_front();
            return v;
        }
        // Once the script is used up, draws come from the seeded generator between a and b.
        return sd::RandomIntFrom(generator, a, b);
    }
    std::deque<int> script;
    platform::Random15 generator;
    int draws = 0;
};

// Every aligned block of an R x C grid on one monitor, the whole monitor
// first, and the pick rules of the cell manager (penalties, free
// zero-penalty cells drawn at random, the fix-up fallback).
class GridCells : public ISceneCells {
public:
    // One candidate rectangle: hspan and vspan count the grid columns and rows it covers, full is
    // set on the whole-monitor cell only, and taken is set on cells that overlap a placed frame.
    struct Cell {
        SceneRect rect;
        int hspan = 1;
        int vspan = 1;
        bool full = false;
        bool taken = false;
    };

    GridCells(ISceneRandom& random, int width, int height, int rows, int columns)
        : random_(random)
    {
        // Cell 0 is the whole monitor with spans of 1 and full set; every other cell is built with
        // full false.
        cells.push_back({ { 0, 0, width, height }, 1, 1, true, false });
        // Integer division: 1920 x 1080 split 3 x 3 gives steps of 640 x 360, and any leftover
        // pixels at the right or bottom lie only in cell 0.
        const int cw = width / columns;
        const int ch = height / rows;
        // Every top-left (c0, r0) and bottom-right (c1, r1) pair makes a block, R(R+1)/2 *
        // C(C+1)/2 in all; for 3 x 3 that is 36, and the one equal to the monitor is skipped, so
        // with cell 0 there are 36 cells.
        for (int c0 = 0; c0 < columns; ++c0)
            for (int r0 = 0; r0 < rows; ++r0)
                for (int c1 = c0; c1 < columns; ++c1)
                    for (int r1 = r0; r1 < rows; ++r1) {
                        const SceneRect rect { c0 * cw, r0 * ch, (c1 - c0 + 1) * cw,
                            (r1 - r0 + 1) * ch };
                        if (rect == cells[0].rect)
                            continue;
                        cells.push_back({ rect, c1 - c0 + 1, r1 - r0 + 1, false, false });
                    }
    }

    int Count() const override { return static_cast<int>(cells.size()); }
    // Each rule a cell breaks adds one penalty, and wantFull penalises every cell but the full
    // one. Free cells with no penalty are candidates, one of them drawn at random. Otherwise, when
    // fixups is set and no taken cell scored zero, the free cell with the lowest penalty wins, the
    // earliest index on ties, because only a strictly lower score replaces it. -1 means nothing
    // can be picked.
    int ScoreAndPickVMonitor(const SceneCellRequest& q) override
    {
        ++picks;
        if (recordRequests)
            requests.push_back(q);
        candidates_.clear();
        bool takenPerfect = false;
        int best = -1;
        int bestScore = 99999;
        for (int i = 0; i < Count(); ++i) {
            const Cell& c = cells[size_t(i)];
            const int w = c.rect.width;
            const int h = c.rect.height;
            // Aspect ratio in hundredths, truncated: 640 x 360 gives 177, and a zero-height cell
            // gets 0.
            const int ratio = h == 0 ? 0 : static_cast<int>(100.0 * w / h);
            int p = 0;
            p += q.wantFull && !c.full;
            p += w < q.minWidth;
            p += w > q.maxWidth;
            p += h < q.minHeight;
            p += h > q.maxHeight;
            p += ratio < q.minRatio;
            p += ratio > q.maxRatio;
            if (p == 0) {
                // A taken perfect cell can't be returned, but it still turns off the fix-up
                // fallback below.
                if (c.taken)
                    takenPerfect = true;
                else
                    candidates_.push_back(i);
            } else if (!c.taken && p < bestScore) {
                bestScore = p;
                best = i;
            }
        }
        // Even a single candidate costs a draw, and so consumes a scripted value.
        if (!candidates_.empty())
            return candidates_[size_t(random_.RandomInt(0, int(candidates_.size()) - 1))];
        if (!takenPerfect && q.fixups && best >= 0)
            return best;
        return -1;
    }
    void ClearMarks() override
    {
        for (Cell& c : cells)
            c.taken = false;
    }
    // Marks the picked cell and every cell whose rectangle overlaps it by at least one pixel;
    // cells that only share an edge stay free. For example, marking the 640 x 360 block at 0,0
    // takes cell 0 and every block that contains that grid position.
    void MarkCell(int cell) override
    {
        const SceneRect a = cells[size_t(cell)].rect;
        for (Cell& c : cells) {
            const SceneRect& b = c.rect;
            if (a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height
                && b.top < a.top + a.height)
                c.taken = true;
        }
        // Set directly because a zero-size cell fails the overlap test even against itself.
        cells[size_t(cell)].taken = true;
    }
    bool IsTaken(int cell) const override { return cells[size_t(cell)].taken; }
    SceneRect FormRect(int cell) const override { return cells[size_t(cell)].rect; }
    bool IsFullMonitor(int cell) const override { return cells[size_t(cell)].full; }

    std::vector<Cell> cells;
    int picks = 0;
    // requests grows only while recordRequests is set; picks counts every call.
    bool recordRequests = false;
    std::vector<SceneCellRequest> requests;

private:
    ISceneRandom& random_;
    // Cleared at each pick; holds the indexes of free zero-penalty cells.
    std::vector<int> candidates_;
};

// Pools per list, drawn from the back; pairs of the scene being built.
class FakePicks : public ISceneImagePicks {
public:
    explicit FakePicks(ISceneRandom& random)
        : random_(random)
    {
    }
    // Pops from the back of the list's own indexPool and refills it with 0 to count-1 when empty,
    // so a fresh pool yields count-1 first. An index already paired with this list in the current
    // scene is skipped, for up to count tries, and if every try is used, the last popped index is
    // returned anyway. An empty list gives -1 and leaves its pool alone, though draws still counts
    // the call.
    int get_NonRepeating_RandomImageIndex(KoConfigEntryManager* list) override
    {
        ++draws;
        const int count = list->Count();
        if (count == 0)
            return -1;
        int result = -1;
        for (int tries = 0; tries < count; ++tries) {
            // The pool lives on the list, so it carries over from scene to scene and across rigs
            // sharing a list.
            auto& pool = list->indexPool;
            if (pool.empty())
                for (int i = 0; i < count; ++i)
                    pool.push_back(i);
            result = pool.back();
            pool.pop_back();
            bool used = false;
            for (const auto& p : pairs)
                used = used || (p.first == list && p.second == result);
            if (!used)
                break;
        }
        return result;
    }
    void AddPotentiallyUnusedImages_One(KoConfigEntryManager* list, int index) override
    {
        // Recorded pairs make later draws in this scene skip the index and let
        // GiveBackUnusedImages return it.
        pairs.emplace_back(list, index);
    }
    void GiveBackUnusedImages_One(KoConfigEntryManager* list, int index) override
    {
        // Negative indexes, such as the -1 from an empty list, are ignored and not counted.
        if (index < 0)
            return;
        // Counted before the duplicate check, so an index already in the pool still counts as
        // given back.
        ++givenBack;
        auto& pool = list->indexPool;
        for (int i : pool)
            if (i == index)
                return;
        // The insert position runs from 0 to the pool size, so it can land at the back and be
        // drawn next; each reinsertion consumes one draw.
        const int at = random_.RandomInt(0, int(pool.size()));
        pool.insert(pool.begin() + at, index);
    }
    void GiveBackUnusedImages() override
    {
        for (const auto& p : pairs)
            GiveBackUnusedImages_One(p.first, p.second);
        pairs.clear();
    }
    // Forgets the pairs without returning any index to its pool.
    void ClearTempUsedImageArray() override { pairs.clear(); }

    std::vector<std::pair<KoConfigEntryManager*, int>> pairs;
    int draws = 0;
    int givenBack = 0;

private:
    ISceneRandom& random_;
};

// A shared log of what happened to frames, in order.
struct FrameLog {
    std::vector<std::string> events;
    // Each frame's constructor adds one and its destructor takes one, so this returns to zero once
    // every frame is destroyed.
    int alive = 0;
    int waits = 0; // the pump's waits for events
};

enum class FrameKind { Quote, Date, Image };

class FakeFrame : public ISceneFrame {
public:
    FakeFrame(FrameLog& log, FrameKind kind, SceneRect rect, int id)
        : log_(log)
        , kind(kind)
        , rect(rect)
        , id(id)
    {
        ++log_.alive;
    }
    ~FakeFrame() override
    {
        --log_.alive;
        // Events read like "free 3", keyed by frame id, so tests can check the order of loads,
        // shows and frees.
        log_.events.push_back("free " + std::to_string(id));
    }
    void SetQuote(const std::string& t, int) override { text = t; }
    void SetImage(const ImageFrameSettings& s) override
    {
        settings = s;
        text = s.fileName;
    }
    // Every call counts in loads, but only image frames log a load event. It succeeds unless
    // failLoad is set and returns true for the text, which for image frames is the file name from
    // SetImage.
    bool LoadContent() override
    {
        ++loads;
        if (kind == FrameKind::Image)
            log_.events.push_back("load " + std::to_string(id));
        return !failLoad || !failLoad(text);
    }
    // A background load finishes after the pump has waited loadWaits times.
    void StartLoad() override
    {
        ++startLoads;
        // With loadWaits 2 and 5 waits so far, readyAt is 7, so LoadReady turns true after two
        // more waits; with 0 it is ready at once.
        readyAt = log_.waits + loadWaits;
        log_.events.push_back("start " + std::to_string(id));
    }
    bool LoadReady() const override { return log_.waits >= readyAt; }
    void ShowFrame() override
    {
        shown = true;
        log_.events.push_back("show " + std::to_string(id));
    }
    SceneRect Bounds() const override { return rect; }
    // Only date frames ask for fast updates.
    bool WantsFastUpdate() const override { return kind == FrameKind::Date; }
    void FastUpdate() override { ++fastUpdates; }

    // The destructor writes to this log, so the FrameLog must outlive every frame made against it.
    FrameLog& log_;
    FrameKind kind;
    SceneRect rect;
    int id;
    std::string text;
    ImageFrameSettings settings;
    bool shown = false;
    int loads = 0;
    int startLoads = 0;
    int loadWaits = 0;
    int readyAt = 0;
    int fastUpdates = 0;
    std::function<bool(const std::string&)> failLoad;
};

class FakeFrameFactory : public ISceneFrameFactory {
public:
    std::unique_ptr<ISceneFrame> CreateQuoteFrame(const SceneRect& r) override
    {
        return Make(FrameKind::Quote, r);
    }
    std::unique_ptr<ISceneFrame> CreateDateFrame(const SceneRect& r) override
    {
        return Make(FrameKind::Date, r);
    }
    std::unique_ptr<ISceneFrame> CreateImageFrame(const SceneRect& r) override
    {
        return Make(FrameKind::Image, r);
    }

    // Ids count from 1 in creation order across all kinds and are never reset, so each event in
    // the log names one frame.
    std::unique_ptr<ISceneFrame> Make(FrameKind kind, const SceneRect& r)
    {
        ++created;
        auto f = std::make_unique<FakeFrame>(log, kind, r, created);
        // Copied at creation, so changing the factory's failLoad later affects only frames made
        // afterwards.
        f->failLoad = failLoad;
        // Only image frames get a background load delay; quote and date frames are ready at once.
        f->loadWaits = kind == FrameKind::Image ? loadWaits : 0;
        return f;
    }
    FrameLog log;
    int created = 0;
    std::function<bool(const std::string&)> failLoad;
    int loadWaits = 0; // of every image frame's background load
};

// Runs the action scripted for a pump call, counting calls from 1.
class ScriptedPump : public ISceneEventPump {
public:
    // Each call runs always with the 1-based call number, then any one-shot action keyed to that
    // number. The action is copied and erased before it runs, so it may add new entries to at
    // without invalidating the iterator.
    void ProcessMessages() override
    {
        ++calls;
        if (always)
            always(calls);
        const auto it = at.find(calls);
        if (it != at.end()) {
            auto action = it->second;
            at.erase(it);
            action();
        }
    }
    void WaitForMessages() override
    {
        // onWait runs before processing, so a wait counted by SceneRig's hook is already visible
        // to the actions and LoadReady checks of that same call.
        if (onWait)
            onWait();
        ProcessMessages();
    }
    // This fake never runs posted actions on its own; only RunPosted does.
    void Post(std::function<void()> action) override { posted.push_back(std::move(action)); }
    void RunPosted()
    {
        // Moving the queue out first means actions that post again land in a fresh queue and run
        // on the next RunPosted, not in this loop; clear leaves the moved-from vector empty.
        auto actions = std::move(posted);
        posted.clear();
        for (auto& a : actions)
            a();
    }
    int calls = 0;
    std::map<int, std::function<void()>> at;
    std::function<void(int)> always;
    std::function<void()> onWait;
    std::vector<std::function<void()>> posted;
};

class FakeHost : public ISceneHost {
public:
    bool Exiting() const override { return exiting; }
    bool RelayoutPending() const override { return relayoutPending; }
    bool WindowMode() const override { return windowMode; }
    bool PreviewMode() const override { return previewMode; }
    double ScaleX() const override { return scaleX; }
    double ScaleY() const override { return scaleY; }
    std::string AwayMessage() const override { return awayMessage; }
    void StopSceneTimers() override
    {
        timersOn = false;
        ++stops;
    }
    void ArmAutoAdvance() override
    {
        timersOn = true;
        ++arms;
    }
    void UpdateFastFrameTimer() override { ++fastTimerUpdates; }
    void BeginSceneBuild() override
    {
        // Runs applyPending at the moment a build begins, so a test can change options or sources
        // mid-cycle.
        ++refreshes;
        if (applyPending)
            applyPending();
    }
    void EndSceneBuild() override
    {
        ++buildsEnded;
        if (endBuild)
            endBuild();
    }
    void BringToFront() override { ++raised; }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::uint64_t SourcesGeneration() const override { return generation.value; }

    bool exiting = false;
    bool relayoutPending = false;
    bool windowMode = true;
    bool previewMode = false;
    double scaleX = 1;
    double scaleY = 1;
    std::string awayMessage;
    bool timersOn = true;
    int stops = 0;
    int arms = 0;
    int fastTimerUpdates = 0;
    int refreshes = 0;
    int buildsEnded = 0;
    int raised = 0;
    std::vector<std::string> messages;
    // Shared with FakeLibrary, which bumps it on every book rescan and default-image refresh.
    SourceGeneration generation;
    std::function<void()> applyPending;
    std::function<void()> endBuild;
};

// Books with quotes and image lists, and the default image list. Rescans
// delete and remake the entries (and bump the generation), as the real
// collections do.
class FakeLibrary : public ISceneQuoteSource, public ISceneImageLists {
public:
    explicit FakeLibrary(SourceGeneration& generation)
        : generation_(generation)
    {
    }

    // A book: its quotes and how many images its folder holds.
    struct FakeBook {
        std::vector<std::string> quotes;
        int images = 0;
    };
    void SetBooks(std::vector<FakeBook> books)
    {
        // Rescanning at once keeps books the same length as fakeBooks_, which GetRandomQuote
        // indexes in step.
        fakeBooks_ = std::move(books);
        RescanBooks();
    }
    void SetDefaultImages(int n)
    {
        defaultImages_ = n;
        RefreshDefaultImages();
    }
    void RescanBooks()
    {
        // Bumps the generation, then destroys every entry and builds new ones, so any pointer
        // still held to an old entry or its image list dangles. Image lists hold paths only, such
        // as /books/0/img2.jpg.
        generation_.Bump();
        books.clear();
        for (size_t b = 0; b < fakeBooks_.size(); ++b) {
            auto entry = std::make_unique<ConfigEntryBook>();
            for (int i = 0; i < fakeBooks_[b].images; ++i)
                entry->imageList->AddFile(
                    "/books/" + std::to_string(b) + "/img" + std::to_string(i) + ".jpg", nullptr);
            books.push_back(std::move(entry));
        }
        ++rescans;
    }
    void RefreshDefaultImages()
    {
        generation_.Bump();
        // A fresh list object each time, so a pointer from an earlier DefaultImageList call is
        // freed along with its indexPool.
        defaultList = std::make_unique<KoConfigEntryManager>();
        for (int i = 0; i < defaultImages_; ++i)
            defaultList->AddFile("/default/img" + std::to_string(i) + ".jpg", nullptr);
        ++imageRefreshes;
    }

    int TotalQuotes() const override
    {
        int n = 0;
        for (const auto& s : fakeBooks_)
            n += int(s.quotes.size());
        return n;
    }
    // Not random: quotes come round-robin in book order through next_. With books of 3 and 2
    // quotes, the sixth call has k = 5 % 5 = 0 and gives the first book's first quote again, while
    // k = 3 skips the first book and gives the second book's first. With no quotes, ref is cleared
    // and a fixed text comes back.
    std::string GetRandomQuote(SceneBookRef& ref) override
    {
        const int total = TotalQuotes();
        if (total == 0) {
            ref = {};
            return "No quotes found.";
        }
        int k = next_++ % total;
        for (size_t b = 0; b < fakeBooks_.size(); ++b) {
            if (k < int(fakeBooks_[b].quotes.size())) {
                ref.book = &books[b]->book;
                ref.entry = books[b].get();
                return fakeBooks_[b].quotes[size_t(k)];
            }
            k -= int(fakeBooks_[b].quotes.size());
        }
        return {};
    }
    // The first book, or null when there are none.
    ConfigEntryBook* PickRandomBook() override { return books.empty() ? nullptr : books[0].get(); }
    void ProcessDynamicQuote(std::string& text, SceneBookRef& ref, const SceneRect& cell) override
    {
        ++processed;
        // Touch what the builder holds: a freed entry shows up under ASan.
        if (ref.entry)
            lastImageCount = ref.entry->GetImageCount();
        lastCell = cell;
        if (onProcess)
            onProcess(text);
        // The marker is checked after onProcess, so a test can turn any quote into an empty one.
        if (text == "$$$noquote")
            text.clear();
    }
    std::string ExpandQuoteEscapes(const std::string& text) override
    {
        return KoBookManager::ExpandQuoteEscapes(text);
    }
    KoConfigEntryManager* DefaultImageList() override { return defaultList.get(); }
    // Runs at most once per list until ResetScriptedImageLists. A null list or one already run
    // returns false without calling onScript.
    bool RunImageScriptsOnce(KoConfigEntryManager* list) override
    {
        if (!list)
            return false;
        for (auto* l : scripted)
            if (l == list)
                return false;
        scripted.push_back(list);
        ++scriptRuns;
        if (onScript)
            onScript(list);
        return true;
    }
    void ResetScriptedImageLists() override { scripted.clear(); }

    std::vector<std::unique_ptr<ConfigEntryBook>> books;
    // Starts empty until SetDefaultImages fills it.
    std::unique_ptr<KoConfigEntryManager> defaultList = std::make_unique<KoConfigEntryManager>();
    std::vector<KoConfigEntryManager*> scripted;
    std::function<void(std::string&)> onProcess;
    std::function<void(KoConfigEntryManager*)> onScript;
    int processed = 0;
    int scriptRuns = 0;
    int rescans = 0;
    int imageRefreshes = 0;
    int lastImageCount = 0;
    SceneRect lastCell;

private:
    SourceGeneration& generation_;
    std::vector<FakeBook> fakeBooks_;
    int defaultImages_ = 0;
    // Round-robin position; SetBooks and RescanBooks leave it as it is.
    int next_ = 0;
};

// Everything wired: options at their defaults, one 1920 x 1080 monitor split
// 3 x 3, one book of quotes, ten default images.
struct SceneRig {
    MapDisplayOptions options;
    ScriptedRandom random;
    FakeHost host;
    // Declared after host, so host.generation exists when the library binds it.
    FakeLibrary library { host.generation };
    FakePicks picks { random };
    GridCells cells;
    FakeFrameFactory frames;
    ScriptedPump pump;
    std::vector<std::string> customTexts;
    KoRandVectT customTextPool;
    // Declared last, so the builder is built after every collaborator it refers to and destroyed
    // before them.
    SceneBuilder builder;

    explicit SceneRig(
        int rows = 3, int columns = 3, int width = 1920, int height = 1080, std::uint32_t seed = 7)
        : random(seed)
        , cells(random, width, height, rows, columns)
        , builder({ options, host, library, library, picks, cells, frames, pump, random,
              customTexts, customTextPool })
    {
        FillSceneOptionDefaults(options);
        library.SetBooks({ { { "Quote one", "Quote two", "Quote three" }, 0 } });
        library.SetDefaultImages(10);
        // Each WaitForMessages bumps the frames' wait count, which is what makes image loads
        // ready.
        pump.onWait = [this] { ++frames.log.waits; };
    }

    std::vector<FakeFrame*> Frames(FrameKind kind) const
    {
        std::vector<FakeFrame*> result;
        for (const auto& f : builder.SceneFrames()) {
            // The cast assumes every scene frame came from this rig's FakeFrameFactory.
            auto* ff = static_cast<FakeFrame*>(f.get());
            if (ff->kind == kind)
                result.push_back(ff);
        }
        return result;
    }
    // Counts cells not taken, cell 0 included.
    int FreeCells() const
    {
        int n = 0;
        for (const auto& c : cells.cells)
            n += !c.taken;
        return n;
    }
};

} // namespace sd::test
