#pragma once
// The scene builder: decides how many quote, date and image frames the next
// scene gets, picks their texts, pictures and cells, creates and draws the
// frames, and only then deletes the scene before (ShowNewScene / putonshow).
//
// Building is randomised and may fail half-way; an attempt is retried up to
// 25 times. The builder runs events between its steps (ISceneEventPump), so
// the program stays responsive; it stops when the host is exiting or a
// re-layout asks for an abort.
//
// Pointers held across those events stay valid:
//  - a build runs between the host's BeginSceneBuild and EndSceneBuild, and
//    the sources' owner keeps every rebuild of books and image lists asked
//    for in between waiting until EndSceneBuild;
//  - the builder also compares the host's SourcesGeneration after every step
//    that can run events, and when it changed abandons the attempt without
//    touching what it held (its pictures are forgotten, not given back);
//  - the last image is held by its path, never by its list entry.
// Other work that must not run inside a build (dialogs, option changes)
// goes through RunWhenIdle.
//
// The builder owns the frames of the scene being built (SceneFrames) and of
// the scene before (PreviousSceneFrames). GUI thread only.

#include "display/core/SceneInterfaces.h"
#include "display/core/SceneSources.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDisplayOptions;

class SceneBuilder {
public:
    static constexpr int kMaxAttempts = 25;
    // Further tries of a picture whose file did not load, per frame.
    static constexpr int kLoadRetries = 3;

    struct Collaborators {
        const IDisplayOptions& options;
        ISceneHost& host;
        ISceneQuoteSource& quotes;
        ISceneImageLists& images;
        ISceneImagePicks& picks;
        ISceneCells& cells;
        ISceneFrameFactory& frames;
        ISceneEventPump& pump;
        ISceneRandom& random;
        std::vector<std::string>& customTexts; // CustomTexts
        KoRandVectT& customTextPool; // CustomTextPool
    };

    explicit SceneBuilder(Collaborators collaborators);
    ~SceneBuilder();
    SceneBuilder(const SceneBuilder&) = delete;
    SceneBuilder& operator=(const SceneBuilder&) = delete;

    // putonshow, then, unless in window mode, the window to the front.
    void ShowNewScene();
    // Builds and draws one scene; returns at once while busy, exiting or
    // with a re-layout pending.
    void putonshow();

    // True while a scene is being built.
    bool Busy() const { return busy_; }
    bool AbortScene() const { return abortScene_; }
    // RequestRelayout's part: stops the build at its next check.
    void RequestAbort()
    {
        if (busy_)
            abortScene_ = true;
    }
    // Runs the action now, or, while a scene is being built, after the build
    // (posted through the pump, in the order given).
    void RunWhenIdle(std::function<void()> action);

    // Scene lists.
    using FrameList = std::vector<std::unique_ptr<ISceneFrame>>;
    const FrameList& SceneFrames() const { return sceneFrames_; }
    const FrameList& PreviousSceneFrames() const { return previousSceneFrames_; }
    void FreeNewSceneFrames();
    void FreePreviousSceneFrames();
    void RotateSceneLists();
    // True when a frame of the scene wants the 250 ms refresh
    // (UpdateFastFrameTimer enables TimerFastFrameUpdate exactly then).
    bool HasFastFrames() const;
    // The TimerFastFrameUpdate tick's work: FastUpdate on each frame of the
    // scene that wants it; nothing while a scene is being built.
    void FastUpdateFrames();

    // ComboBoxCropSizing as a percentage; -1 for "Shrink randomly".
    static int CropSizingPercent(int itemIndex);
    // The image ratio limits widened by a crop ratio mode (ComboBoxCropRatioLimits).
    static void ApplyCropRatioMode(int mode, int& minRatio, int& maxRatio);

    // Attempts made by the last build (for tests and benchmarks).
    int LastAttempts() const { return lastAttempts_; }

private:
    enum class Kind { Quote, Date, Image };
    enum class Outcome { Going, Success, Abandoned, Stopped, SourcesChanged };

    struct Attempt;
    struct ImageSource {
        ISceneFrame* frame = nullptr;
        KoConfigEntryManager* list = nullptr;
        ImageFrameSettings settings;
    };

    bool StopRequested() const;
    bool SourcesChanged() const { return host_.SourcesGeneration() != generation_; }
    // Pumps; true when the build must stop.
    bool Pump();
    void ForgetSources();
    SceneCellRequest ReadRequest(Kind kind, bool fixups) const;
    ISceneFrame* Keep(std::unique_ptr<ISceneFrame> frame, int cell);
    bool AddFrameToKeepListOrError(std::unique_ptr<ISceneFrame> frame);
    void MarkUsedMonitors();
    int FindMonitorForFrame(const ISceneFrame& frame);

    Outcome RunAttempt(Attempt& a);
    Outcome QuoteStep(Attempt& a);
    Outcome DateStep(Attempt& a);
    Outcome ImageStep(Attempt& a);
    void DrawSceneFrames();
    // Waits, handling events, until frame i's background load has finished;
    // false when the build is to stop.
    bool AwaitLoad(size_t i);
    bool LoadFrame(size_t i);
    void FlushIdleActions();

    const IDisplayOptions& options_;
    ISceneHost& host_;
    ISceneQuoteSource& quotes_;
    ISceneImageLists& images_;
    ISceneImagePicks& picks_;
    ISceneCells& cells_;
    ISceneFrameFactory& frames_;
    ISceneEventPump& pump_;
    ISceneRandom& random_;
    std::vector<std::string>& customTexts_;
    KoRandVectT& customTextPool_;

    bool busy_ = false;
    bool abortScene_ = false;
    FrameList sceneFrames_;
    FrameList previousSceneFrames_;
    std::vector<std::function<void()>> idleActions_;

    // State of one build.
    std::uint64_t generation_ = 0;
    SceneBookRef bookRef_;
    std::string lastImagePath_; // the repeat-single picture, by value
    int imageMin_ = 0;
    int imageMax_ = 0;
    int quoteMin_ = 0;
    int quoteMax_ = 0;
    int dateMin_ = 0;
    int dateMax_ = 0;
    bool fill_ = false;
    bool fixups_ = false;
    SceneCellRequest requests_[3]; // by Kind
    std::vector<ImageSource> imageSources_; // image frames of the attempt
    int lastAttempts_ = 0;
};
