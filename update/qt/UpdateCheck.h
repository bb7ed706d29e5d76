#pragma once
// The update check entry of both programs.
//
// CheckForUpdates hands the check to the separate updater tool when one is
// found (an executable "VoVizovizi" or "qmupdater" beside the program, in the
// updater path, or in the updater's registered install folder) and otherwise
// runs the built-in check: registration file, remote version file, and an
// up-to-date message box or the result dialog.
//
// The built-in check never blocks the window: its downloads run on a worker
// thread, and its outcome is shown on the GUI thread when they are done.
// CheckForUpdates returns at once in both cases. The running check belongs to
// the owner window: destroying the owner cancels it (the transfer ends within
// a fraction of a second and nothing is shown); so does quitting the
// application. GUI thread only.
//
// Wiring (the option texts are the programs' own):
//   display program, StartUpdateCheck(option):
//     CheckForUpdates(appName, mainWindow, programFolder, "", option, "", false)
//   builder, StartUpdateCheck(options) from the Help menu:
//     CheckForUpdates("SdrBuilder", mainWindow, programFolder, "", options, "a", false)
// and at start-up, unless portable: WriteUpdaterRedirectFile(appId, programFolder)
// (update/core/UpdaterCall.h). Each program's CMakeLists generates its
// registration file with sd_update_registration(<target> <name>).

#include "update/core/BuiltInCheck.h"
#include "update/core/HttpDownload.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class QWidget;
class UpdateResultDialog;

// What callers and tests may tune beyond the arguments.
struct UpdateCheckHooks {
    sd::update::DownloadSettings download = sd::update::DefaultDownloadSettings();
    // Called on the GUI thread once the outcome has been shown (after the
    // message box closed; right after the dialog appeared) or found silent.
    // Not called for a cancelled check.
    std::function<void(const UpdateOutcome&)> finished;
};

// True when the updater tool was started; false when the built-in check was
// started instead (also when the updater was found but could not be started:
// the built-in check then says so in its message).
bool CheckForUpdates(std::string appName, QWidget* ownerWindow, std::string scanFolder,
    std::string updaterPath, std::string updaterOptions, std::string title, bool forceBuiltIn,
    const UpdateCheckHooks& hooks = {});

class UpdateCheckSession;

// Starts the built-in check; options are the updater argument text. The
// session deletes itself when done or cancelled.
UpdateCheckSession* RunUpdateCheck(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options,
    const UpdateCheckHooks& hooks = {});

// One running built-in check. Created by RunUpdateCheck.
class UpdateCheckSession final : public QObject {
    Q_OBJECT

public:
    UpdateCheckSession(std::string appName, QWidget* ownerWindow, std::string scanFolder,
        std::string title, std::string options, UpdateCheckHooks hooks);
    // Cancels a running transfer and waits for the worker (briefly).
    ~UpdateCheckSession() override;

    // Ends the check: the transfer stops, nothing is shown, the session goes.
    void Cancel();

    // A line put before the message of whatever the check shows.
    void SetNote(std::string note) { note_ = std::move(note); }

    // The result dialog shown, while it exists.
    UpdateResultDialog* Dialog() const { return dialog_; }

signals:
    void finished();

private:
    void Deliver(UpdateCheckFindings findings);

    const std::string appName_;
    const std::string scanFolder_;
    const std::string title_;
    const std::string options_;
    UpdateCheckHooks hooks_;
    std::string note_;
    std::atomic<bool> cancel_ { false };
    bool delivering_ = false;
    std::thread worker_;
    QPointer<UpdateResultDialog> dialog_;
};
