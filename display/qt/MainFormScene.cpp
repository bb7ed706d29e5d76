/*
 * Implements the scene builder's host over the main form and its SceneSources, and wires the
 * builder's collaborators together. Most host calls read or forward to TMainForm fields and
 * methods. Build bracketing, the generation count and the image lists go to SceneSources instead.
 * The MainFormScene constructor initialises its members in declaration order, each built from the
 * form, the options or the sources, with the builder taking references to the others.
 */
#include "display/qt/MainFormScene.h"

#include "common/qt/WindowFunctions.h"
#include "display/core/SceneSources.h"
#include "display/qt/ImageFrameUnit.h"
#include "display/qt/MainFormUnit.h"
#include "platform/core/Services.h"

#include <QTimer>

bool MainFormSceneHost::Exiting() const
{
    return form_.Exiting;
}
bool MainFormSceneHost::RelayoutPending() const
{
    return form_.RelayoutPending;
}
bool MainFormSceneHost::WindowMode() const
{
    return form_.WindowMode;
}
bool MainFormSceneHost::PreviewMode() const
{
    // A saver window that covers whole monitors counts as full screen, so the builder is not told
    // it is a preview.
    return form_.PreviewMode && !form_.SaverFullScreen;
}
double MainFormSceneHost::ScaleX() const
{
    return form_.ScaleX;
}
double MainFormSceneHost::ScaleY() const
{
    return form_.ScaleY;
}
std::string MainFormSceneHost::AwayMessage() const
{
    return form_.AwayMessage;
}
void MainFormSceneHost::StopSceneTimers()
{
    // The fast-frame flag is cleared with its timer, so UpdateFastFrameTimer decides afresh after
    // the next build.
    form_.TimerScreenAdvance->stop();
    form_.HasFastFrames = false;
    form_.TimerFastFrameUpdate->stop();
}
void MainFormSceneHost::ArmAutoAdvance()
{
    form_.ArmAutoAdvance();
}
void MainFormSceneHost::UpdateFastFrameTimer()
{
    form_.UpdateFastFrameTimer();
}
void MainFormSceneHost::BeginSceneBuild()
{
    sources_.BeginBuild();
}
void MainFormSceneHost::EndSceneBuild()
{
    sources_.EndBuild();
}
void MainFormSceneHost::BringToFront()
{
    if (!form_.isVisible())
        return;
    // Inside another program's window the keyboard focus stays that program's.
    if (form_.EmbedParent != 0)
        form_.raise();
    else
        BringToForeground(&form_, false);
}
void MainFormSceneHost::ShowMessage(const std::string& text)
{
    sd::platform::MessageRequest request;
    request.text = text;
    sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
}
std::uint64_t MainFormSceneHost::SourcesGeneration() const
{
    return sources_.Generation();
}
KoConfigEntryManager* MainFormSceneHost::DefaultImageList()
{
    return &sources_.ForScene().defaultImages;
}
bool MainFormSceneHost::RunImageScriptsOnce(KoConfigEntryManager* list)
{
    return form_.RunImageScriptsOnce(list);
}
void MainFormSceneHost::ResetScriptedImageLists()
{
    // Empties the scripted lists in the same per-scene set the default list comes from, so the
    // next build starts with none.
    sources_.ForScene().scriptedImageLists.clear();
}

namespace {

SceneRect ToFormRect(const TMainForm& form, const KoVMonitor& cell)
{
    int x = cell.left;
    int y = cell.top;
    // Shifts the cell's screen position by the form's top-left: a cell at (1920, 0) on a form
    // placed at (1920, 0) becomes (0, 0), and its size is kept.
    form.ToFormCoordinates(x, y);
    return { x, y, cell.width, cell.height };
}

} // namespace

QtSceneFrameFactory::ImageFrameHooks TImageFrameHooks()
{
    QtSceneFrameFactory::ImageFrameHooks hooks;
    hooks.create = [] { return new TImageFrame(nullptr); };
    hooks.apply = [](TSBaseFrame* frame, const ImageFrameSettings& settings) {
        auto* image = qobject_cast<TImageFrame*>(frame);
        // Frames of any other type are left untouched.
        if (!image)
            return;
        image->SetFileName(settings.fileName);
        image->ResampleToView = settings.resampleToView;
        image->SetRescaleFilter(settings.rescaleFilter);
        image->Crop = settings.crop;
        image->CropPercent = settings.cropPercent;
        image->CropGoal = settings.cropGoal;
    };
    return hooks;
}

// Member order in the class fixes the order here: host, cells, picks, quotes and frames all exist
// before builder takes references to them.
MainFormScene::MainFormScene(TMainForm& form, const IDisplayOptions& options, SceneSources& sources)
    : host(form, sources)
    , cells(form.VMonitors, [&form](const KoVMonitor& cell) { return ToFormRect(form, cell); })
    , picks(sources.ForScene().picks)
    , quotes(sources.ForScene().books, &form.DynamicQuotes)
    , frames(&form, &options, [&form] { return form.PickRandomQuoteFont(); }, TImageFrameHooks())
    , builder({ options, host, quotes, host, picks, cells, frames, pump, random, form.CustomTexts,
          form.CustomTextPool })
{
}
