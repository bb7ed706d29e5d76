#pragma once
// The update check entry of both programs.
//
// CheckForUpdates hands the check to the separate updater tool when one is
// found (an executable "VoVizovizi" or "qmupdater" beside the program, in the
// updater path, or in the updater's registered install folder) and otherwise
// runs the built-in check: registration file, remote version file, and an
// up-to-date message box (owned by the owner window) or the result dialog.
//
// The built-in check never blocks the window: its downloads run on a worker
// thread, and its outcome is shown on the GUI thread when they are done.
// CheckForUpdates returns at once in both cases. One built-in check runs at a
// time in a program: while it runs, a small progress window (owned by the
// owner window) says so and offers to cancel it, and a further request brings
// that window to the front instead of starting a second check.
//
// Cancelling never waits: not for a transfer, not for a name lookup that
// hangs. The worker owns everything it uses; a cancelled one finishes on its
// own and shows nothing. Destroying the owner window cancels the check; so
// do quitting the application and EndUpdateChecks. GUI thread only.
//
// Wiring (the option texts are the programs' own):
//   display program, StartUpdateCheck(option):
//     CheckForUpdates(appName, mainWindow, programFolder, "", option, "", false)
//   builder, StartUpdateCheck(options) from the Help menu:
//     CheckForUpdates("SdrBuilder", mainWindow, programFolder, "", options, "a", false)
// and at start-up, unless portable: WriteUpdaterRedirectFile(appId, programFolder)
// (update/core/UpdaterCall.h). Each program's CMakeLists generates its
// registration file with sd_update_registration(<target> <name>). A program
// that ends calls EndUpdateChecks() (or closes the windows: the result dialog
// and the progress window never refuse a close that the program asks for).

#include "update/core/BuiltInCheck.h"
#include "update/core/HttpDownload.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QDialog;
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
// started instead, or was already running. An updater that is found but
// cannot be started does not count as started: the built-in check runs
// instead and names the updater in what it shows, so that a check the user
// asked for never ends without a word.
bool CheckForUpdates(std::string appName, QWidget* ownerWindow, std::string scanFolder,
    std::string updaterPath, std::string updaterOptions, std::string title, bool forceBuiltIn,
    const UpdateCheckHooks& hooks = {});

class UpdateCheckSession;

// Starts the built-in check; options are the updater argument text. While a
// check runs, no second one starts: the running one comes to the front and
// is returned. The session deletes itself when done or cancelled.
UpdateCheckSession* RunUpdateCheck(std::string appName, QWidget* ownerWindow,
    std::string scanFolder, std::string title, std::string options,
    const UpdateCheckHooks& hooks = {});

// The built-in check that runs now, or null.
UpdateCheckSession* RunningUpdateCheck();

// For a program that ends: cancels the running check and closes every result
// dialog. Returns at once. An up-to-date message box that is open closes
// with the program's other windows (it accepts any close).
void EndUpdateChecks();

// One running built-in check. Created by RunUpdateCheck.
class UpdateCheckSession final : public QObject {
    Q_OBJECT

public:
    UpdateCheckSession(std::string appName, QWidget* ownerWindow, std::string scanFolder,
        std::string title, std::string options, UpdateCheckHooks hooks);
    // Cancels the worker and lets it finish on its own: never waits for it.
    ~UpdateCheckSession() override;

    // Ends the check: the transfer stops, nothing is shown, the session goes.
    void Cancel();
    // Until the outcome is shown or the check is cancelled.
    bool IsRunning() const;
    // Shows the progress window again and raises it.
    void BringToFront();

    // A line put before the message of whatever the check shows.
    void SetNote(std::string note) { note_ = std::move(note); }

    // The progress window while the check runs ("UpdateCheckProgress", with
    // a "CancelButton"); the result dialog shown, while it exists.
    QDialog* ProgressWindow() const { return progress_; }
    UpdateResultDialog* Dialog() const { return dialog_; }

signals:
    void finished();
    // The worker's findings wait in the shared state (any thread).
    void FindingsReady(QPrivateSignal);

private:
    struct Shared;

    // Takes the worker's findings and delivers them (the GUI thread).
    void TakeFindings();
    void Deliver(UpdateCheckFindings findings);

    const std::string appName_;
    const std::string title_;
    const std::string options_;
    QPointer<QWidget> owner_;
    std::function<void(const UpdateOutcome&)> finishedHook_;
    std::string note_;
    std::shared_ptr<Shared> shared_;
    bool delivering_ = false;
    bool delivered_ = false;
    QPointer<QDialog> progress_;
    QPointer<UpdateResultDialog> dialog_;
};
