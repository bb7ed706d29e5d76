#include "UpdateCheck.h"

#include "UpdateResultDialog.h"
#include "platform/core/QtText.h"
#include "platform/core/Services.h"
#include "platform/qt/Shell.h"
#include "update/core/UpdaterCall.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The one built-in check of the program that runs now.
QPointer<UpdateCheckSession>& Running()
{
    static QPointer<UpdateCheckSession> running;
    return running;
}

// A small window that says a check runs; closing it in any way cancels.
QDialog* MakeProgressWindow(QWidget* owner, const std::string& caption)
{
    auto* window = new QDialog(owner);
    window->setObjectName(QStringLiteral("UpdateCheckProgress"));
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowModality(Qt::NonModal);
    window->setWindowTitle(sd::ToQ(caption));
    auto* label = new QLabel(QStringLiteral("Checking for updates..."), window);
    auto* bar = new QProgressBar(window);
    bar->setRange(0, 0); // busy, no known end
    bar->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), window);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(cancel, &QPushButton::clicked, window, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    return window;
}

UpdateCheckSession* StartBuiltInCheck(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options,
    const UpdateCheckHooks& hooks, std::string note)
{
    if (UpdateCheckSession* running = RunningUpdateCheck()) {
        running->BringToFront();
        return running;
    }
    auto* session = new UpdateCheckSession(std::move(appName), ownerWindow,
        std::move(scanFolder), std::move(title), std::move(options), hooks);
    session->SetNote(std::move(note));
    Running() = session;
    return session;
}

} // namespace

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
    StartBuiltInCheck(appName, ownerWindow, call.scanFolder, call.title, call.argumentText, hooks,
        std::move(note));
    return false;
}

UpdateCheckSession* RunUpdateCheck(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options, const UpdateCheckHooks& hooks)
{
    return StartBuiltInCheck(std::move(appName), ownerWindow, std::move(scanFolder),
        std::move(title), std::move(options), hooks, {});
}

UpdateCheckSession* RunningUpdateCheck()
{
    UpdateCheckSession* running = Running();
    return running && running->IsRunning() ? running : nullptr;
}

void EndUpdateChecks()
{
    if (UpdateCheckSession* running = Running())
        running->Cancel();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<UpdateResultDialog*>(w))
            dialog->close();
}

// What the session and its worker share. The worker holds it as long as it
// runs, so a session may go while the worker still waits in a transfer or a
// name lookup.
struct UpdateCheckSession::Shared {
    std::atomic<bool> cancel { false };
    std::mutex mutex;
    UpdateCheckSession* session = nullptr; // null once the session has gone
    // The worker's result, from its end until the session takes it.
    std::optional<UpdateCheckFindings> findings;
};

UpdateCheckSession::UpdateCheckSession(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options, UpdateCheckHooks hooks)
    : QObject(QCoreApplication::instance())
    , appName_(std::move(appName))
    , title_(std::move(title))
    , options_(std::move(options))
    , owner_(ownerWindow)
    , finishedHook_(std::move(hooks.finished))
    , shared_(std::make_shared<Shared>())
{
    shared_->session = this;
    if (ownerWindow)
        connect(ownerWindow, &QObject::destroyed, this, &UpdateCheckSession::Cancel);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &UpdateCheckSession::Cancel);
    // The findings pass under the shared lock; the worker only signals. A
    // call object made on the worker would reach this thread through Qt's
    // event queue, whose order a thread checker cannot see.
    connect(this, &UpdateCheckSession::FindingsReady, this, &UpdateCheckSession::TakeFindings,
        Qt::QueuedConnection);

    progress_ = MakeProgressWindow(
        ownerWindow, title_.empty() || title_ == "." ? AutomaticUpdateTitle(appName_) : title_);
    connect(progress_, &QDialog::rejected, this, &UpdateCheckSession::Cancel);
    progress_->show();

    // Settled here, on the GUI thread; the worker gets its own copy.
    sd::update::DownloadSettings settings = std::move(hooks.download);
    if (settings.cacheFolder.empty())
        settings.cacheFolder = sd::update::DefaultDownloadCacheFolder();
    settings.cancel = &shared_->cancel;
    std::thread([shared = shared_, appName = appName_, folder = std::move(scanFolder),
                    options = options_, settings = std::move(settings)] {
        UpdateCheckFindings findings = GatherUpdateFindings(appName, folder, options, settings);
        // Under the lock the session cannot go: the signal is queued to a
        // live object, and a session that goes later drops it unseen.
        std::lock_guard lock(shared->mutex);
        if (UpdateCheckSession* session = shared->session) {
            shared->findings = std::move(findings);
            emit session->FindingsReady(QPrivateSignal());
        }
    }).detach();
}

UpdateCheckSession::~UpdateCheckSession()
{
    shared_->cancel = true;
    std::lock_guard lock(shared_->mutex);
    shared_->session = nullptr;
    delete progress_.data();
}

bool UpdateCheckSession::IsRunning() const
{
    return !shared_->cancel && !delivered_;
}

void UpdateCheckSession::BringToFront()
{
    if (!progress_)
        return;
    progress_->show();
    progress_->raise();
    progress_->activateWindow();
}

void UpdateCheckSession::Cancel()
{
    if (shared_->cancel.exchange(true))
        return;
    if (progress_)
        progress_->hide();
    // A message box may be open on top of Deliver: the session goes when it returns.
    if (!delivering_)
        deleteLater();
}

void UpdateCheckSession::TakeFindings()
{
    std::optional<UpdateCheckFindings> findings;
    {
        std::lock_guard lock(shared_->mutex);
        findings.swap(shared_->findings);
    }
    if (findings)
        Deliver(std::move(*findings));
}

void UpdateCheckSession::Deliver(UpdateCheckFindings findings)
{
    if (shared_->cancel)
        return;
    delivering_ = true;
    delivered_ = true;
    delete progress_.data();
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
        request.ownerWindow = owner_.data();
        sd::platform::Get<sd::platform::MessageBoxes>().Show(request);
    } else if (outcome.kind == UpdateOutcomeKind::ResultDialog) {
        dialog_ = ShowUpdateResultDialog(outcome.webPage, outcome.updaterPage, outcome.altWebPage,
            outcome.title, outcome.message, outcome.whatsNew);
    }
    delivering_ = false;
    if (!shared_->cancel && finishedHook_)
        finishedHook_(outcome);
    emit finished();
    deleteLater();
}
