#pragma once
// One run of "Build ScreenSaver Now" on the main window, from the click
// until the run has returned. The session owns the build while it runs (the
// host does the work) and keeps what the window asked for meanwhile: a close
// that agreed to abort the run waits for the run to return (CloseRequested).
//
// The main window holds at most one session, on the stack of its build
// handler. GUI thread only. The BuildProgress it is given may be asked from
// the runner's worker for RequestOutputFlush and QueueRunnerError only;
// those must post to the GUI thread and touch no widget.

#include "builder/core/InstallerBuild.h"

#include <functional>
#include <string>

class InstallerBuildHost;

class BuildSession {
public:
    // host and progress must outlive the session.
    BuildSession(InstallerBuildHost& host, BuildProgress& progress,
        std::function<void(const std::string&)> logLine);
    BuildSession(const BuildSession&) = delete;
    BuildSession& operator=(const BuildSession&) = delete;

    // Runs the whole build and returns when it has ended; false when it
    // failed, was aborted or refused.
    bool Run(const BuildInputs& inputs, const BuilderFolders& folders);
    bool Running() const { return running_; }

    // The window is to close once the run has returned (the run itself is
    // stopped by the caller).
    void RequestClose() { closeRequested_ = true; }
    bool CloseRequested() const { return closeRequested_; }

private:
    InstallerBuildHost& host_;
    BuildProgress& progress_;
    std::function<void(const std::string&)> logLine_;
    bool running_ = false;
    bool closeRequested_ = false;
};
