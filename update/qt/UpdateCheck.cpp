#include "UpdateCheck.h"

#include "UpdateResultDialog.h"
#include "platform/core/Services.h"
#include "platform/qt/Shell.h"
#include "update/core/UpdaterCall.h"

#include <QCoreApplication>
#include <QWidget>

bool CheckForUpdates(std::string appName, QWidget* ownerWindow, std::string scanFolder,
    std::string updaterPath, std::string updaterOptions, std::string title, bool forceBuiltIn,
    const UpdateCheckHooks& hooks)
{
    const UpdaterCall call
        = PrepareUpdaterCall(appName, scanFolder, updaterPath, updaterOptions, title, forceBuiltIn);
    std::string note;
    if (!call.executable.empty()) {
        if (sd::platform::Get<sd::platform::Shell>().StartProgramIn(
                call.argv, call.scanFolder, false)
            > 0)
            return true;
        // Nothing ran: check here instead, and say why.
        note = "The updater " + call.executable + " could not be started.";
    }
    UpdateCheckSession* session = RunUpdateCheck(
        appName, ownerWindow, call.scanFolder, call.title, call.argumentText, hooks);
    session->SetNote(note);
    return false;
}

UpdateCheckSession* RunUpdateCheck(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options, const UpdateCheckHooks& hooks)
{
    return new UpdateCheckSession(std::move(appName), ownerWindow, std::move(scanFolder),
        std::move(title), std::move(options), hooks);
}

UpdateCheckSession::UpdateCheckSession(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options, UpdateCheckHooks hooks)
    : QObject(QCoreApplication::instance())
    , appName_(std::move(appName))
    , scanFolder_(std::move(scanFolder))
    , title_(std::move(title))
    , options_(std::move(options))
    , hooks_(std::move(hooks))
{
    if (ownerWindow)
        connect(ownerWindow, &QObject::destroyed, this, &UpdateCheckSession::Cancel);
    // Settled here, on the GUI thread; the worker only reads them.
    if (hooks_.download.cacheFolder.empty())
        hooks_.download.cacheFolder = sd::update::DefaultDownloadCacheFolder();
    hooks_.download.cancel = &cancel_;
    worker_ = std::thread([this] {
        UpdateCheckFindings findings
            = GatherUpdateFindings(appName_, scanFolder_, options_, hooks_.download);
        QMetaObject::invokeMethod(
            this, [this, f = std::move(findings)]() mutable { Deliver(std::move(f)); },
            Qt::QueuedConnection);
    });
}

UpdateCheckSession::~UpdateCheckSession()
{
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

void UpdateCheckSession::Cancel()
{
    cancel_ = true;
    // A message box may be open on top of Deliver: the session goes when it returns.
    if (!delivering_)
        deleteLater();
}

void UpdateCheckSession::Deliver(UpdateCheckFindings findings)
{
    if (worker_.joinable())
        worker_.join();
    if (cancel_)
        return;
    delivering_ = true;
    UpdateOutcome outcome = DecideUpdateOutcome(appName_, title_, options_, findings);
    auto icon = sd::platform::MsgIcon::Information;
    if (!note_.empty()) {
        if (outcome.kind == UpdateOutcomeKind::Silent) {
            // A failed hand-off is never silent: the user asked for a check.
            outcome.kind = UpdateOutcomeKind::UpToDateMessage;
            outcome.title = AutomaticUpdateTitle(appName_);
            outcome.message = note_;
            icon = sd::platform::MsgIcon::Warning;
        } else {
            outcome.message = note_ + "\r\n\r\n" + outcome.message;
        }
    }
    if (outcome.kind == UpdateOutcomeKind::UpToDateMessage) {
        sd::platform::MessageRequest request;
        request.text = outcome.message;
        request.caption = outcome.title;
        request.buttons = sd::platform::MsgButtons::Ok;
        request.icon = icon;
        sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
    } else if (outcome.kind == UpdateOutcomeKind::ResultDialog) {
        dialog_ = ShowUpdateResultDialog(outcome.webPage, outcome.updaterPage, outcome.altWebPage,
            outcome.title, outcome.message, outcome.whatsNew);
    }
    delivering_ = false;
    if (!cancel_ && hooks_.finished)
        hooks_.finished(outcome);
    emit finished();
    deleteLater();
}
