// TMainForm: "Build ScreenSaver Now": the check of the project, the build
// session (BuildSession.h, InstallerBuildHost.h) and the progress dialog it
// drives.

#include "builder/core/ProjectFile.h"
#include "builder/qt/BuildSession.h"
#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MainFormUnit.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <charconv>

namespace {

// The build's view of the window: the progress dialog through the form's
// progress functions, the form's clock, beep and questions. The two calls
// the runner's worker makes go straight to the host's posted hand-overs:
// no widget, no lookup, no new object off the GUI thread.
class FormBuildProgress final : public BuildProgress {
public:
    FormBuildProgress(TMainForm& form, InstallerBuildHost& host)
        : form_(form)
        , host_(host)
    {
    }

    bool ConfirmMissingImages(int missing) override
    {
        const std::string question = "There are " + std::to_string(missing)
            + " image files specified for this Screen Saver that could not be "
              "found.\r\n\r\nContinue anyway?";
        return TMainForm::AskConfirmation(question, sd::platform::MsgResult::No)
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
    // Any thread.
    void RequestOutputFlush() override { host_.RequestOutputFlush(); }
    void QueueRunnerError() override { host_.QueueRunnerError(); }

private:
    TMainForm& form_;
    InstallerBuildHost& host_;
};

} // namespace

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
    // A click queued before the dialog blocked the window must not start a
    // second build.
    if (session_)
        return false;
    if (!ValidateForBuild())
        return false;
    // Marks the grid's missing rows; the build asks about them.
    RecheckImageFiles();
    FormBuildProgress progress(*this, *buildHost_);
    return BuildScreenSaver(ProjectBuildInputs(), progress);
}

bool TMainForm::BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress)
{
    if (session_)
        return false;
    BuildSession session(*buildHost_, progress, [this](const std::string& line) { LogLine(line); });
    session_ = &session;
    const bool ok = session.Run(inputs, folders_);
    session_ = nullptr;
    if (session.CloseRequested()) {
        // The close that waited for the run, from the event loop: this
        // handler and the dialog's are off the stack by then.
        CloseProgress();
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
    return ok;
}

bool TMainForm::AskAbortBuildForClose()
{
    if (!session_ || session_->CloseRequested())
        return false;
    if (AskConfirmation("A screensaver is being built.\r\n\r\nAbort the build and close?",
            sd::platform::MsgResult::No)
        != sd::platform::MsgResult::Yes)
        return false;
    // The question pumped events: the run may have ended meanwhile, and
    // the close then goes ahead at once.
    if (!session_) {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return true;
    }
    session_->RequestClose();
    StopRun();
    return true;
}

bool TMainForm::ValidateForBuild()
{
    std::string errors;
    QWidget* page = TabSheetInfo;
    std::string message = "You must correct errors before building ScreenSaver.";
    bool ok = true;
    const std::pair<QLineEdit*, const char*> required[] = {
        { acEdit_SS_NameCompany, "Company name cannot be blank.<br/>\n" },
        { acEdit_SS_Version, "Version string cannot be blank.<br/>\n" },
        { acEdit_SS_LongLabel, "Screen Saver label cannot be blank.<br/>\n" },
        { acEdit_SS_NameShort, "Screen Saver ID Name cannot be blank.<br/>\n" },
    };
    for (const auto& [edit, line] : required) {
        if (edit->text().isEmpty()) {
            errors += line;
            ok = false;
        }
    }
    // What the compiler or the installer would refuse, found before the
    // build starts and named by the field's label.
    for (const std::string& line :
        sd::build::FieldErrors(ProjectBuildInputs(), folders_.outputFolder)) {
        errors += line + "<br/>\n";
        ok = false;
    }
    if (errors.empty() && imageList_.Count() == 0) {
        page = TabSheet_Images;
        message = "You need to add image files first.";
        ok = false;
    }
    // Fixed texts only: the panel is the one rich-text label.
    HTMLStaticText_ScreensaverStatus->setText(sd::ToQ(errors));
    if (!ok) {
        GotoPage(page, false);
        ShowErrorMessage(message);
    }
    return ok;
}

// ---- progress dialog ---------------------------------------------------------------------

void TMainForm::SetProgressForm(TProgressForm* form)
{
    progressForm_ = form;
    if (form && form->parentWidget() != this)
        form->setParent(this, form->windowFlags());
}

void TMainForm::ConnectProgressTimers()
{
    TimerDelayedProgressClose->setSingleShot(true);
    connect(TimerDelayedProgressClose, &QTimer::timeout, this, [this] { DelayedProgressClose(); });
}

void TMainForm::StartProgress(const std::string& title, bool clear, const std::string& header)
{
    TimerDelayedProgressClose->stop();
    const std::string s = title + "..";
    ShowStatus(s);
    if (!progressForm_)
        return;
    if (!disabledWindows_) {
        // Once per run: the other windows take no input until the dialog,
        // the one way back, closes.
        disabledWindows_.emplace();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window == progressForm_ || !window->isVisible() || !window->isEnabled())
                continue;
            window->setEnabled(false);
            disabledWindows_->push_back(window);
        }
        // Disabling this window disabled its child windows too, the dialog
        // among them.
        progressForm_->setEnabled(true);
    }
    progressForm_->ShowForRun(clear);
    progressForm_->AddLine(s, 0);
    progressForm_->SetHeader(header.empty() ? s : header);
}

void TMainForm::FinishProgress(bool ok, const std::string& title, bool showOk)
{
    const std::string msg = (ok ? "Finished: " : "Aborted: ") + title;
    ShowStatus(msg);
    if (progressForm_) {
        progressForm_->AddLine("   " + msg, ok ? 0 : 6);
        progressForm_->SetHeader(msg);
    }
    RestartProgressCloseTimer(showOk);
    runOk_ = ok;
    abortFlag_ = false;
}

void TMainForm::RestartProgressCloseTimer(bool showOk)
{
    TimerDelayedProgressClose->stop();
    TimerDelayedProgressClose->start();
    if (showOk && progressForm_)
        progressForm_->ShowOkButton();
}

void TMainForm::DelayedProgressClose()
{
    TimerDelayedProgressClose->stop();
    if (!progressForm_ || !progressForm_->isVisible())
        return;
    const int option
        = optionsForm_ ? optionsForm_->ComboBoxAfterScriptDoneProgress->currentIndex() : 1;
    // Item 1 is "Wait for user to press OK to close it."; item 0 closes
    // after a successful run.
    if (option != 1 && !abortFlag_ && runOk_)
        CloseProgress();
    else
        progressForm_->ShowOkButton();
}

void TMainForm::CloseProgress()
{
    if (disabledWindows_) {
        for (const QPointer<QWidget>& window : *disabledWindows_)
            if (window)
                window->setEnabled(true);
        disabledWindows_.reset();
    }
    if (progressForm_ && progressForm_->isVisible()) {
        progressForm_->hide();
        progressForm_->FormClose();
    }
    abortFlag_ = false;
}

void TMainForm::RecordStartTick()
{
    startTick_ = sd::platform::Get<sd::platform::Clock>().TickCount();
}

void TMainForm::ReportElapsed(bool ok)
{
    endTick_ = sd::platform::Get<sd::platform::Clock>().TickCount();
    const double seconds = static_cast<double>(endTick_ - startTick_) * 0.001;
    char buffer[64];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
    const std::string s = std::string(buffer, result.ptr) + " secs";
    if (!progressForm_)
        return;
    if (ok) {
        progressForm_->SetProgress(-1, "Done (" + s + ").");
    } else {
        progressForm_->SetProgress(-1, "Interrupted (" + s + ").");
        progressForm_->ProgressBar->setTextVisible(false);
    }
}

void TMainForm::StopRun()
{
    abortFlag_ = true;
    if (OnStopRun)
        OnStopRun();
}
