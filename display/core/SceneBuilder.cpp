/*
 * Builds a scene through repeated randomised attempts. putonshow reads the options and each kind's
 * cell limits once, moves the current frames to the previous list, then runs RunAttempt up to
 * kMaxAttempts times; each attempt loops QuoteStep, DateStep and ImageStep, each placing at most
 * one frame per round, until every count is met or a step abandons. Events are pumped between
 * steps and the sources generation is compared, so a change ends the attempt without giving back
 * held pictures. DrawSceneFrames then loads and shows the frames, the previous scene is freed and
 * queued idle actions are posted.
 */
#include "display/core/SceneBuilder.h"

#include "common/core/StringUtils.h"
#include "display/core/DisplayOptions.h"
#include "quotes/core/KoBookManager.h"

#include <utility>

namespace {

constexpr char kPickErrorMessage[]
    = "ATTN: Error in get_NonRepeating_RandomImageIndex; please report to bugs@sundrift.invalid";
constexpr char kNullFrameMessage[]
    = "ATTN: INTERNAL ERROR -- NULL framep passed to AddFrameToKeepListOrError";
constexpr char kCellNotFoundMessage[] = "FindMonitorForFrame not found!";

} // namespace

// The scope operator sends the call to the free function rather than back into this member.
int ProcessSceneRandom::RandomInt(int a, int b)
{
    return ::RandomInt(a, b);
}

// Counts are targets drawn at the attempt's start and lowered to what was placed when cells or
// texts run out; success needs every placed counter to reach its count and imageFinished set.
struct SceneBuilder::Attempt {
    int quoteCount = 0;
    int dateCount = 0;
    int quotesPlaced = 0;
    int datesPlaced = 0;
    int imagesPlaced = 0;
    bool imageFinished = false;
    // Set once an image lands on a full-monitor cell, so later images stop asking for one.
    bool fullPlaced = false;
    bool override = false;
    int cropMode = 0;
    std::string overrideText;
};

// Every collaborator is held by reference and must outlive the builder.
SceneBuilder::SceneBuilder(Collaborators c)
    : options_(c.options)
    , host_(c.host)
    , quotes_(c.quotes)
    , images_(c.images)
    , picks_(c.picks)
    , cells_(c.cells)
    , frames_(c.frames)
    , pump_(c.pump)
    , random_(c.random)
    , customTexts_(c.customTexts)
    , customTextPool_(c.customTextPool)
{
}

SceneBuilder::~SceneBuilder()
{
    FreeNewSceneFrames();
    FreePreviousSceneFrames();
}

void SceneBuilder::ShowNewScene()
{
    putonshow();
    if (!host_.WindowMode())
        host_.BringToFront();
}

void SceneBuilder::RunWhenIdle(std::function<void()> action)
{
    if (!action)
        return;
    // During a build the action is queued for FlushIdleActions; otherwise it runs synchronously
    // here.
    if (busy_)
        idleActions_.push_back(std::move(action));
    else
        action();
}

void SceneBuilder::FlushIdleActions()
{
    std::vector<std::function<void()>> actions;
    // Swapped out first so idleActions_ is empty before anything is posted; the actions run later
    // through the pump, in queue order.
    actions.swap(idleActions_);
    for (auto& action : actions)
        pump_.Post(std::move(action));
}

// ---- frame lists ----------------------------------------------------------------

void SceneBuilder::FreeNewSceneFrames()
{
    // Taken out first: a frame's destruction must not see a half-empty list.
    FrameList frames;
    frames.swap(sceneFrames_);
    frames.clear();
    // Its entries point at the frames just destroyed.
    imageSources_.clear();
}

void SceneBuilder::FreePreviousSceneFrames()
{
    FrameList frames;
    frames.swap(previousSceneFrames_);
    frames.clear();
}

void SceneBuilder::RotateSceneLists()
{
    // The old previous scene goes first, then the current frames move in, leaving sceneFrames_
    // empty for the new build.
    FreePreviousSceneFrames();
    for (auto& frame : sceneFrames_)
        previousSceneFrames_.push_back(std::move(frame));
    sceneFrames_.clear();
    // Its frame pointers now belong to the previous scene.
    imageSources_.clear();
}

bool SceneBuilder::HasFastFrames() const
{
    for (const auto& frame : sceneFrames_)
        if (frame->WantsFastUpdate())
            return true;
    return false;
}

void SceneBuilder::FastUpdateFrames()
{
    if (busy_)
        return; // the list holds the hidden frames of an attempt
    for (size_t i = 0; i < sceneFrames_.size(); ++i)
        if (sceneFrames_[i]->WantsFastUpdate())
            sceneFrames_[i]->FastUpdate();
}

bool SceneBuilder::AddFrameToKeepListOrError(std::unique_ptr<ISceneFrame> frame)
{
    if (!frame) {
        // A message box, which can run events; ImageStep checks the sources after a null frame for
        // that reason.
        host_.ShowMessage(kNullFrameMessage);
        return false;
    }
    sceneFrames_.push_back(std::move(frame));
    return true;
}

ISceneFrame* SceneBuilder::Keep(std::unique_ptr<ISceneFrame> frame, int cell)
{
    // Taken before the move so the caller can still configure the frame once the list owns it.
    ISceneFrame* kept = frame.get();
    if (!AddFrameToKeepListOrError(std::move(frame)))
        kept = nullptr;
    // Marked even when the frame was null, so the cell is not picked again in this attempt.
    cells_.MarkCell(cell);
    return kept;
}

int SceneBuilder::FindMonitorForFrame(const ISceneFrame& frame)
{
    const SceneRect bounds = frame.Bounds();
    const int count = cells_.Count();
    for (int i = 0; i < count; ++i)
        if (cells_.FormRect(i) == bounds)
            return i;
    host_.ShowMessage(kCellNotFoundMessage);
    return -1;
}

void SceneBuilder::MarkUsedMonitors()
{
    // At each attempt's start sceneFrames_ has just been freed, so this leaves every cell free.
    cells_.ClearMarks();
    for (size_t i = 0; i < sceneFrames_.size(); ++i) {
        const int cell = FindMonitorForFrame(*sceneFrames_[i]);
        if (cell >= 0)
            cells_.MarkCell(cell);
    }
}

// ---- options ------------------------------------------------------------------------

int SceneBuilder::CropSizingPercent(int itemIndex)
{
    static constexpr int kPercent[] = { 100, 0, 75, 50, 25, 10, 5 };
    // Example: item 2 gives 75, item 1 gives 0; any index outside 0..6 gives -1.
    if (itemIndex >= 0 && itemIndex < 7)
        return kPercent[itemIndex];
    return -1;
}

void SceneBuilder::ApplyCropRatioMode(int mode, int& minRatio, int& maxRatio)
{
    switch (mode) {
    // Example: min 120, max 80 becomes min 100, max 100, then max 150.
    case 1: // Allow Square
        if (minRatio > 100)
            minRatio = 100;
        if (maxRatio < 100)
            maxRatio = 100;
        maxRatio = static_cast<int>(maxRatio * 1.5);
        break;
    case 2: // Allow Inverse
        // Example: min 120, max 150: 15000 / 150 is 100, below 120, so min becomes 100 and max
        // becomes 225. The maxRatio > 1 test keeps the division off zero.
        if (maxRatio > 1 && 15000 / maxRatio < minRatio)
            minRatio = 15000 / maxRatio;
        maxRatio = static_cast<int>(maxRatio * 1.5);
        break;
    case 3: // No Limits
        minRatio = 0;
        maxRatio = 9999;
        break;
    default: // Obey Limits
        break;
    }
}

SceneCellRequest SceneBuilder::ReadRequest(Kind kind, bool fixups) const
{
    const std::string family = kind == Kind::Quote ? "Quote"
        : kind == Kind::Date                       ? "Date"
                                                   : "Image";
    const auto number = [&](const char* front, const char* back) {
        // Keys are built from the parts, as acNumberEditImageMinXCells.
        return options_.Int("acNumberEdit" + family + front + back);
    };
    const double sx = host_.ScaleX();
    const double sy = host_.ScaleY();
    SceneCellRequest r;
    // Cell limits are scaled by the host's scale and truncated: 200 at ScaleX 1.25 gives 250. The
    // ratio limits are not scaled.
    r.minWidth = static_cast<int>(number("Min", "XCells") * sx);
    r.maxWidth = static_cast<int>(number("Max", "XCells") * sx);
    r.minHeight = static_cast<int>(number("Min", "YCells") * sy);
    r.maxHeight = static_cast<int>(number("Max", "YCells") * sy);
    r.minRatio = number("Min", "HorizVertRatioPercent");
    r.maxRatio = number("Max", "HorizVertRatioPercent");
    r.allowSpanAcross = options_.Bool("Checkbox" + family + "SpanMonitors");
    // evenRule is the negation of the SpanEvenCells checkbox.
    r.evenRule = !options_.Bool("Checkbox" + family + "SpanEvenCells");
    r.allowUnequal = options_.Bool("Checkbox" + family + "SpanUnequalMonitors");
    r.fixups = fixups;
    return r;
}

// ---- the build ----------------------------------------------------------------------

bool SceneBuilder::StopRequested() const
{
    return host_.Exiting() || abortScene_;
}

bool SceneBuilder::Pump()
{
    // Pumping first lets a stop asked by an event handled here be seen at once.
    pump_.ProcessMessages();
    return StopRequested();
}

void SceneBuilder::ForgetSources()
{
    // The lists these pointed into may be gone: drop, never give back.
    picks_.ClearTempUsedImageArray();
    bookRef_ = {};
    lastImagePath_.clear();
    imageSources_.clear();
    // Later SourcesChanged checks compare against the new generation.
    generation_ = host_.SourcesGeneration();
}

void SceneBuilder::putonshow()
{
    // Also the reentrancy guard: an event pumped inside a build that calls putonshow returns here.
    if (busy_ || host_.Exiting() || host_.RelayoutPending())
        return;
    busy_ = true;
    abortScene_ = false;
    bookRef_ = {};
    lastImagePath_.clear();
    imageSources_.clear();
    fixups_ = options_.Bool("CheckBoxDoCellFixups");
    // The limits of each kind, read once for the build.
    for (const Kind kind : { Kind::Quote, Kind::Date, Kind::Image })
        requests_[int(kind)] = ReadRequest(kind, fixups_);

    host_.StopSceneTimers();
    // BeginSceneBuild may itself change the generation, so the baseline is read after it.
    host_.BeginSceneBuild();
    generation_ = host_.SourcesGeneration();
    // The previous scene stays on screen until the new one is drawn.
    RotateSceneLists();

    int show = options_.Int("RadioGroupShowQuote");
    if (show < 0 || show > 2)
        show = 0; // no item selected: the default, "Always"
    // Show mode 0 needs at least one quote, 1 allows zero up to the maximum, 2 allows none.
    quoteMin_ = show == 0 ? 1 : 0;
    quoteMax_ = show == 2 ? 0 : options_.Int("acNumberEditMaxQuoteCells");
    imageMin_ = options_.Int("acNumberEditImageItemsMin");
    imageMax_ = options_.Int("acNumberEditImageItemsMax");
    // Dates stay at zero unless their group box is checked.
    dateMin_ = dateMax_ = 0;
    if (options_.Bool("acCheckGroupBoxDateMessages")) {
        dateMin_ = options_.Int("acNumberEditDateItemsMin");
        dateMax_ = options_.Int("acNumberEditDateItemsMax");
    }
    fill_ = options_.Bool("acCheckBoxImageCellFill");

    BuildCustomTexts(customTexts_, customTextPool_, options_);
    KoRandVectT& pool = customTextPool_;
    // Each position swaps with a drawn one; the checks on j keep a generator that returns outside
    // its range from indexing past the pool.
    for (int i = 0; i < pool.count; ++i) {
        const int j = random_.RandomInt(0, pool.count - 1);
        if (j != i && j >= 0 && j < pool.count)
            std::swap(pool.indices[size_t(i)], pool.indices[size_t(j)]);
    }
    images_.ResetScriptedImageLists();

    bool success = false;
    int attempt = 0;
    int sourceRetries = 0;
    while (attempt < kMaxAttempts && !success) {
        ++attempt;
        // Each round drops the last attempt's frames and gives its pictures back before trying
        // again.
        FreeNewSceneFrames();
        picks_.GiveBackUnusedImages();
        if (Pump())
            break;
        // Events pumped above may have freed sources held from the previous round.
        if (SourcesChanged())
            ForgetSources();
        Attempt a;
        switch (RunAttempt(a)) {
        case Outcome::Success:
            success = true;
            break;
        case Outcome::SourcesChanged:
            ForgetSources();
            // Not the attempt's fault: try again, within a bound.
            if (sourceRetries < kMaxAttempts) {
                ++sourceRetries;
                // An attempt ended by a sources change is not counted, at most kMaxAttempts times,
                // so the loop runs at most twice kMaxAttempts rounds.
                --attempt;
            }
            break;
        default: // abandoned, or stopped: the next round frees and leaves
            // A stop is seen by the next round's Pump, which breaks out.
            break;
        }
    }
    // Only counted attempts: retries after a sources change are left out.
    lastAttempts_ = attempt;

    if (Pump()) {
        FreePreviousSceneFrames();
    } else {
        // CheckBoxExpandIntoEmpty has no effect.
        if (options_.Bool("CheckBoxClearPreviousFirst")) {
            FreePreviousSceneFrames();
            pump_.ProcessMessages();
        }
        if (!host_.Exiting()) {
            DrawSceneFrames();
            // The drawn pictures stay consumed: forgetting them keeps the give-back below from
            // returning them.
            picks_.ClearTempUsedImageArray();
        }
        if (!host_.Exiting()) {
            FreePreviousSceneFrames();
            // Timers are re-armed only when the host is not exiting.
            host_.ArmAutoAdvance();
            host_.UpdateFastFrameTimer();
        }
    }
    // Pictures still held after a stop go back now, while their lists are
    // known to be alive: the rebuilds that waited for the build free them.
    if (SourcesChanged())
        picks_.ClearTempUsedImageArray();
    else
        picks_.GiveBackUnusedImages();
    bookRef_ = {};
    imageSources_.clear();
    busy_ = false;
    abortScene_ = false;
    // busy_ is already false, so rebuilds that waited and actions they queue run outside the
    // build.
    host_.EndSceneBuild();
    FlushIdleActions();
}

SceneBuilder::Outcome SceneBuilder::RunAttempt(Attempt& a)
{
    MarkUsedMonitors();
    a.quoteCount = random_.RandomInt(quoteMin_, quoteMax_);
    a.dateCount = random_.RandomInt(dateMin_, dateMax_);
    // Crop ratio modes apply only when ComboBoxCropOrStretch is 1.
    a.cropMode
        = options_.Int("ComboBoxCropOrStretch") == 1 ? options_.Int("ComboBoxCropRatioLimits") : 0;

    std::string text;
    const std::string away = host_.AwayMessage();
    // The away message takes precedence over the custom override; either, once trimmed and
    // non-empty, forces exactly one quote carrying that text.
    if (!away.empty()) {
        text = away;
        sd::TrimBlanksAndControls(text);
    } else if (options_.Bool("acCheckGroupBoxCustomOveride")) {
        text = options_.Text("MemoCutomQuoteOveride");
        sd::TrimBlanksAndControls(text);
    }
    if (!text.empty()) {
        a.quoteCount = 1;
        a.override = true;
        a.overrideText = std::move(text);
        if (options_.Bool("CheckBoxHideDateOnQuickMessage"))
            a.dateCount = 0;
    }
    // Without any quotes and without an override no quote is placed.
    if (quotes_.TotalQuotes() <= 0 && !a.override)
        a.quoteCount = 0;

    // Each round places at most one quote, one date and one image; counts fall to what was placed
    // when cells run out, which ends the loop.
    for (;;) {
        if (Pump())
            return Outcome::Stopped;
        if (SourcesChanged())
            return Outcome::SourcesChanged;
        Outcome o = QuoteStep(a);
        if (o != Outcome::Going)
            return o;
        o = DateStep(a);
        if (o != Outcome::Going)
            return o;
        if (StopRequested())
            return Outcome::Stopped;
        o = ImageStep(a);
        if (o != Outcome::Going)
            return o;
        if (a.imageFinished && a.quotesPlaced >= a.quoteCount && a.datesPlaced >= a.dateCount)
            return Outcome::Success;
    }
}

SceneBuilder::Outcome SceneBuilder::QuoteStep(Attempt& a)
{
    if (a.quotesPlaced >= a.quoteCount)
        return Outcome::Going;
    const SceneCellRequest& request = requests_[int(Kind::Quote)];
    // The quote is drawn before the cell so that an empty book reference means no cell is asked
    // for.
    std::string text = a.override ? a.overrideText : quotes_.GetRandomQuote(bookRef_);
    const int cell = bookRef_.entry || a.override ? cells_.ScoreAndPickVMonitor(request) : -1;
    if (cell < 0) {
        // Below the minimum the attempt fails; above it the quotes simply end here.
        if (a.quotesPlaced < quoteMin_)
            return Outcome::Abandoned;
        a.quoteCount = a.quotesPlaced;
        return Outcome::Going;
    }
    const SceneRect rect = cells_.FormRect(cell);
    // May change the text and book and run events, hence the sources check after it.
    quotes_.ProcessDynamicQuote(text, bookRef_, rect);
    if (SourcesChanged())
        return Outcome::SourcesChanged;
    ++a.quotesPlaced;
    if (text.empty()) {
        // No quote after all: the cell stays free and the quotes end here.
        a.quoteCount = a.quotesPlaced;
        return Outcome::Going;
    }
    cells_.MarkCell(cell);
    if (ISceneFrame* frame = Keep(frames_.CreateQuoteFrame(rect), cell))
        frame->SetQuote(quotes_.ExpandQuoteEscapes(text), 0);
    return Outcome::Going;
}

SceneBuilder::Outcome SceneBuilder::DateStep(Attempt& a)
{
    if (a.datesPlaced >= a.dateCount)
        return Outcome::Going;
    const auto& texts = customTexts_;
    const auto& pool = customTextPool_.indices;
    if (a.datesPlaced >= static_cast<int>(texts.size())
        || a.datesPlaced >= static_cast<int>(pool.size())) {
        a.dateCount = a.datesPlaced; // no text left
        return Outcome::Going;
    }
    // The n-th date of an attempt uses the n-th index of the shuffled pool.
    const int index = pool[size_t(a.datesPlaced)];
    const int cell = cells_.ScoreAndPickVMonitor(requests_[int(Kind::Date)]);
    if (cell < 0) {
        if (a.datesPlaced < dateMin_)
            return Outcome::Abandoned;
        a.dateCount = a.datesPlaced;
        return Outcome::Going;
    }
    cells_.MarkCell(cell);
    if (ISceneFrame* frame = Keep(frames_.CreateDateFrame(cells_.FormRect(cell)), cell))
        frame->SetQuote(texts[size_t(index)], 0);
    ++a.datesPlaced;
    return Outcome::Going;
}

SceneBuilder::Outcome SceneBuilder::ImageStep(Attempt& a)
{
    const bool othersDone = a.quotesPlaced >= a.quoteCount && a.datesPlaced >= a.dateCount;
    const bool place
        = a.imagesPlaced < imageMax_ && (a.imagesPlaced < imageMin_ || (fill_ && othersDone));
    if (!place) {
        if (othersDone)
            a.imageFinished = true;
        return Outcome::Going;
    }

    SceneCellRequest request = requests_[int(Kind::Image)];
    ApplyCropRatioMode(a.cropMode, request.minRatio, request.maxRatio);
    if (host_.PreviewMode())
        request.minWidth = request.minHeight = 30;
    // Asked only until one image sits on a full-monitor cell; the pick below retries without it.
    request.wantFull = options_.Bool("acCheckBoxAtLeastOneFullScreen") && !a.fullPlaced;

    KoConfigEntryManager* const defaultList = images_.DefaultImageList();
    KoConfigEntryManager* list = defaultList;
    if (!bookRef_.entry)
        bookRef_.entry = quotes_.PickRandomBook();
    ConfigEntryBook* entry = bookRef_.entry;
    if (entry && entry->GetImageCount() > 0) {
        KoConfigEntryManager* bookList = entry->imageList.get();
        switch (options_.Int("ComboBoxImageCellImageDir")) {
        case 0:
            list = bookList;
            break;
        case 1:
            // Mode 1: the book's list for the first image, the default list after.
            list = a.imagesPlaced == 0 ? bookList : defaultList;
            break;
        case 2: {
            images_.RunImageScriptsOnce(bookList);
            images_.RunImageScriptsOnce(defaultList);
            // Scripts ran on both lists first so the counts below are current.
            if (SourcesChanged())
                return Outcome::SourcesChanged;
            const int bookImages = bookList->Count();
            const int defaultImages = defaultList ? defaultList->Count() : 0;
            const int r = random_.RandomInt(0, bookImages + defaultImages);
            // Weighted by counts: with 3 book and 7 default images r runs 0..10 and the book wins
            // for r 0..3, 4 draws in 11.
            list = bookImages >= r ? bookList : defaultList;
            break;
        }
        default:
            break;
        }
    }
    images_.RunImageScriptsOnce(list);
    if (SourcesChanged())
        return Outcome::SourcesChanged;
    if (!list || list->Count() == 0) {
        list = defaultList;
        if ((!list || list->Count() == 0) && imageMin_ > a.imagesPlaced)
            imageMin_ = a.imagesPlaced; // no image anywhere: for the rest of the build
    }
    if (!list || list->Count() == 0) {
        a.imageFinished = true;
        return Outcome::Going;
    }

    int index = -1;
    std::string path;
    if (options_.Bool("acCheckBoxRepeatSingleImage") && !lastImagePath_.empty()) {
        // Repeat mode reuses the last path, so index stays -1.
        path = lastImagePath_; // reused: it has no pool index
    } else {
        index = picks_.get_NonRepeating_RandomImageIndex(list);
        if (index < 0 || index >= list->Count()) {
            host_.ShowMessage(kPickErrorMessage);
            // The message box ran events, so a sources change is reported first.
            return SourcesChanged() ? Outcome::SourcesChanged : Outcome::Abandoned;
        }
        path = list->Entry(index)->GetPath();
    }

    int cell = cells_.ScoreAndPickVMonitor(request);
    if (cell < 0 && request.wantFull) {
        request.wantFull = false;
        cell = cells_.ScoreAndPickVMonitor(request);
    }
    if (cell < 0) {
        // The picture goes back to the pool when no cell takes it.
        picks_.GiveBackUnusedImages_One(list, index);
        if (a.imagesPlaced < imageMin_)
            return Outcome::Abandoned;
        a.imageFinished = true;
        return Outcome::Going;
    }

    ImageFrameSettings settings;
    settings.fileName = path;
    settings.resampleToView = options_.Int("ComboBoxRescaleMemoryMode") != 0;
    settings.rescaleFilter = options_.Int("ComboBoxImageRescaleFilter");
    settings.crop = options_.Int("ComboBoxCropOrStretch") == 1;
    settings.cropPercent = CropSizingPercent(options_.Int("ComboBoxCropSizing"));
    settings.cropGoal = options_.Int("ComboBoxSizeTo");
    ISceneFrame* frame = Keep(frames_.CreateImageFrame(cells_.FormRect(cell)), cell);
    if (!frame && SourcesChanged())
        return Outcome::SourcesChanged; // the error box ran events
    if (frame) {
        frame->SetImage(settings);
        // The list and settings are kept so LoadFrame can retry a failing picture with the same
        // options.
        imageSources_.push_back({ frame, list, settings });
    }
    ++a.imagesPlaced;
    // Recorded so that a later failed attempt gives it back at the next round's start.
    picks_.AddPotentiallyUnusedImages_One(list, index);
    lastImagePath_ = path;
    if (cells_.IsFullMonitor(cell))
        a.fullPlaced = true;
    return Outcome::Going;
}

// ---- drawing ------------------------------------------------------------------------

bool SceneBuilder::AwaitLoad(size_t i)
{
    for (;;) {
        if (StopRequested())
            return false;
        // An index past the list's end counts as ready; LoadFrame checks the size again.
        if (i >= sceneFrames_.size() || sceneFrames_[i]->LoadReady())
            return true;
        pump_.WaitForMessages();
    }
}

bool SceneBuilder::LoadFrame(size_t i)
{
    if (!AwaitLoad(i) || i >= sceneFrames_.size())
        return false;
    ISceneFrame* frame = sceneFrames_[i].get();
    if (frame->LoadContent())
        return true;
    ImageSource* source = nullptr;
    for (auto& s : imageSources_)
        if (s.frame == frame)
            source = &s;
    if (!source || !source->list || SourcesChanged())
        return false;
    // A picture that does not load is left consumed; the frame gets another
    // one of the same list.
    for (int retry = 0; retry < kLoadRetries; ++retry) {
        const int index = picks_.get_NonRepeating_RandomImageIndex(source->list);
        if (index < 0 || index >= source->list->Count())
            return false;
        // Recorded like the first pick, so it is forgotten with the scene's other pictures after
        // drawing.
        picks_.AddPotentiallyUnusedImages_One(source->list, index);
        source->settings.fileName = source->list->Entry(index)->GetPath();
        frame->SetImage(source->settings);
        frame->StartLoad();
        // Events ran while it loaded: the frame list is the builder's own,
        // the sources may have changed.
        if (!AwaitLoad(i) || SourcesChanged())
            return false;
        if (frame->LoadContent())
            return true;
    }
    return false;
}

void SceneBuilder::DrawSceneFrames()
{
    // When false, every frame is loaded first and all are shown in a second pass.
    const bool showAtOnce = !options_.Bool("CheckBoxPreloadPanelsFirst");
    // By index: the list is re-read after every pump.
    // Every picture decodes in the background at once; each frame waits
    // for its own only when its turn comes.
    for (const auto& frame : sceneFrames_)
        frame->StartLoad();
    for (size_t i = 0; i < sceneFrames_.size(); ++i) {
        // The result is not checked: a frame whose load failed is still shown.
        LoadFrame(i);
        if (StopRequested() || i >= sceneFrames_.size())
            break;
        if (showAtOnce)
            sceneFrames_[i]->ShowFrame();
        if (Pump())
            break;
    }
    if (!showAtOnce && !host_.Exiting()) {
        for (size_t i = 0; i < sceneFrames_.size(); ++i) {
            sceneFrames_[i]->ShowFrame();
            if (Pump())
                break;
        }
    }
}
