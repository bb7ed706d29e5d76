#pragma once
// What the main form holds for "Build ScreenSaver Now": the compiler runner,
// the output timer (TimerNewScriptOutlines) and the build itself, wired
// together. The form gives the project (BuildInputs) and its progress dialog
// (BuildProgress); the dialog's Abort calls StopRun.
//
// GUI thread only. Destroying the host during a build (the builder closing
// or the session ending) stops the compiler and its helpers first.

#include "builder/core/InstallerBuild.h"

#include <QObject>

#include <functional>
#include <memory>

class BuildOutputTimer;
class CompilerRunnerQt;

class InstallerBuildHost : public QObject {
    Q_OBJECT
public:
    explicit InstallerBuildHost(QObject* parent = nullptr);
    ~InstallerBuildHost() override;

    // Runs the whole build; false when it failed or was refused (a build
    // already runs). progress must outlive the call.
    bool BuildScreenSaver(const BuildInputs& inputs, const BuilderFolders& folders,
        BuildProgress& progress, std::function<void(const std::string&)> logLine);
    // The dialog's abort and the runner-error path.
    void StopRun();
    bool IsBuilding() const { return build_ != nullptr; }

    // Arms the output timer (any thread); for the BuildProgress of the form.
    void RequestOutputFlush();
    // Runs the runner error on the GUI thread (any thread).
    void QueueRunnerError();

    CompilerRunnerQt* Runner() const { return runner_.get(); }
    BuildOutputTimer* OutputTimer() const { return timer_; }

private:
    std::unique_ptr<CompilerRunnerQt> runner_;
    InstallerBuild* build_ = nullptr;
    BuildOutputTimer* timer_ = nullptr;
};
