#pragma once
// The main form's scene machinery: the scene builder with its collaborators
// (cells over VMonitors, the image picks, the books, frames as widgets on the
// form, the event pump) and the form as the builder's host. The books, image
// lists and picks come from the form's SceneSources, which the host brackets
// every build with (BeginBuild, EndBuild). Created once the options dialog
// (the settings the builder reads) is attached. GUI thread only.

#include "display/core/SceneAdapters.h"
#include "display/core/SceneBuilder.h"
#include "display/qt/SceneFrameFactory.h"

class SceneSources;
class TMainForm;

// The form's state and timers as the builder sees them (the form's own fields
// carry the same names, so the forwarding lives here).
class MainFormSceneHost final : public ISceneHost, public ISceneImageLists {
public:
    MainFormSceneHost(TMainForm& form, SceneSources& sources)
        : form_(form)
        , sources_(sources)
    {
    }
    // ISceneHost
    bool Exiting() const override;
    bool RelayoutPending() const override;
    bool WindowMode() const override;
    bool PreviewMode() const override;
    double ScaleX() const override;
    double ScaleY() const override;
    std::string AwayMessage() const override;
    void StopSceneTimers() override;
    void ArmAutoAdvance() override;
    void UpdateFastFrameTimer() override;
    void BeginSceneBuild() override;
    void EndSceneBuild() override;
    void BringToFront() override;
    void ShowMessage(const std::string& text) override;
    std::uint64_t SourcesGeneration() const override;
    // ISceneImageLists
    KoConfigEntryManager* DefaultImageList() override;
    bool RunImageScriptsOnce(KoConfigEntryManager* list) override;
    void ResetScriptedImageLists() override;

private:
    TMainForm& form_;
    SceneSources& sources_;
};

// Image frames as the program makes them: a TImageFrame given the builder's
// picture settings.
QtSceneFrameFactory::ImageFrameHooks TImageFrameHooks();

class MainFormScene {
public:
    MainFormScene(TMainForm& form, const IDisplayOptions& options, SceneSources& sources);
    MainFormScene(const MainFormScene&) = delete;
    MainFormScene& operator=(const MainFormScene&) = delete;

    MainFormSceneHost host;
    KoVMonitorSceneCells cells;
    ImagePicksSceneAdapter picks;
    BookSceneQuoteSource quotes;
    QtSceneFrameFactory frames;
    QtSceneEventPump pump;
    ProcessSceneRandom random;
    SceneBuilder builder; // last: its frames go before everything above
};
