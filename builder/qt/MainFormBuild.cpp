// TMainForm: "Build ScreenSaver Now" (see InstallerBuild.h and InstallerBuildHost.h).

#include "builder/core/ProjectFile.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MainFormUnit.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const QString kBuildHostName = QStringLiteral("InstallerBuildHost");

// The build's view of the window: the progress dialog through the form's
// progress functions, the form's clock, beep and questions.
class FormBuildProgress final : public BuildProgress {
public:
    explicit FormBuildProgress(TMainForm& form)
        : form_(form)
    {
    }

    bool ConfirmMissingImages(int missing) override
    {
        sd::platform::MessageRequest request;
        request.caption = "Confirmation";
        request.text = "There are " + std::to_string(missing)
            + " image files specified for this Screen Saver that could not be "
              "found.\r\n\r\nContinue anyway?";
        request.buttons = sd::platform::MsgButtons::YesNo;
        request.icon = sd::platform::MsgIcon::Question;
        request.defaultButton = sd::platform::MsgResult::No;
        return sd::platform::Get<sd::platform::MessageBoxes>().Show(request)
            == sd::platform::MsgResult::Yes;
    }
    void SetTotal(int total) override
    {
        if (TProgressForm* dialog = form_.ProgressForm())
            dialog->SetTotal(total);
    }
    void StartProgress(const std::string& title, const std::string& header) override
    {
        form_.StartProgress(title, true, header);
    }
    void AddText(const std::string& text, bool errorStyle) override
    {
        if (TProgressForm* dialog = form_.ProgressForm())
            dialog->AddLine(text, errorStyle ? 6 : 0);
    }
    void SetProgress(int position, const std::string& text) override
    {
        if (TProgressForm* dialog = form_.ProgressForm())
            dialog->SetProgress(position, text);
    }
    void Abort(const std::string& message) override
    {
        // The dialog's abort stops the run through the form's StopRun.
        if (TProgressForm* dialog = form_.ProgressForm())
            dialog->Abort(message);
        else
            form_.StopRun();
    }
    void FinishProgress(bool ok, const std::string& title, bool showOk) override
    {
        form_.FinishProgress(ok, title, showOk);
    }
    void MarkBuildStart() override { form_.RecordStartTick(); }
    void ReportElapsed(bool ok) override { form_.ReportElapsed(ok); }
    void Beep() override { form_.Beep(); }
    void RequestOutputFlush() override { form_.BuildHost()->RequestOutputFlush(); }
    void QueueRunnerError() override { form_.BuildHost()->QueueRunnerError(); }

private:
    TMainForm& form_;
};

} // namespace

InstallerBuildHost* TMainForm::BuildHost()
{
    auto* host = findChild<InstallerBuildHost*>(kBuildHostName, Qt::FindDirectChildrenOnly);
    if (!host) {
        host = new InstallerBuildHost(this);
        host->setObjectName(kBuildHostName);
        // The progress dialog's Abort (StopRun) stops the compiler and its helpers.
        OnStopRun = [host] { host->StopRun(); };
    }
    return host;
}

BuildInputs TMainForm::ProjectBuildInputs() const
{
    BuildInputs in;
    in.idName = sd::FromQ(acEdit_SS_NameShort->text());
    in.label = sd::FromQ(acEdit_SS_LongLabel->text());
    in.company = sd::FromQ(acEdit_SS_NameCompany->text());
    in.version = sd::FromQ(acEdit_SS_Version->text());
    in.webPage = sd::FromQ(acEdit_SS_Url->text());
    in.installMessage = sd::FromQ(acEdit_SS_InstallMessage->text());
    in.finishMessage = sd::FromQ(acEdit_SS_FinishMessage->text());
    // The files hold what a project save writes: each line ends in CR LF.
    const std::string quotes = QuotesText();
    in.hasQuotes = !quotes.empty();
    in.quotesText = MemoTextToFileText(quotes);
    in.creditsText = MemoTextToFileText(sd::FromQ(AdvMemoCredits->toPlainText()));
    in.imagePaths = ImagePaths();
    return in;
}

bool TMainForm::BuildScreenSaver()
{
    // The other windows are disabled during a build; a click queued before
    // that must not start a second one.
    if (BuildHost()->IsBuilding())
        return false;
    if (!ValidateForBuild())
        return false;
    // Marks the grid's missing rows; the build asks about them.
    RecheckImageFiles();
    FormBuildProgress progress(*this);
    return BuildScreenSaver(ProjectBuildInputs(), progress);
}

bool TMainForm::BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress)
{
    return BuildHost()->BuildScreenSaver(
        inputs, Folders(), progress, [this](const std::string& line) { LogLine(line); });
}
