/*
 * Runs one InstallerBuild at a time. BuildScreenSaver makes the build on the stack and points
 * build_ at it only for the call. The output timer (given a reference to build_), StopRun and
 * queued runner errors reach the build through build_, and skip it once the call has returned.
 */
#include "builder/qt/InstallerBuildHost.h"

#include "builder/qt/CompilerRunnerQt.h"

#include <QMetaObject>

InstallerBuildHost::InstallerBuildHost(QObject* parent)
    : QObject(parent)
    , runner_(std::make_unique<CompilerRunnerQt>())
    , timer_(new BuildOutputTimer(build_, this))
{
}

InstallerBuildHost::~InstallerBuildHost()
{
    if (runner_->IsRunning())
        runner_->Stop();
}

bool InstallerBuildHost::BuildScreenSaver(const BuildInputs& inputs, const BuilderFolders& folders,
    BuildProgress& progress, std::function<void(const std::string&)> logLine)
{
    if (build_)
        return false;
    InstallerBuild build(progress, *runner_);
    build.LogLine = std::move(logLine);
    build_ = &build;
    const bool ok = build.BuildScreenSaver(inputs, folders);
    build_ = nullptr;
    return ok;
}

void InstallerBuildHost::StopRun()
{
    if (build_)
        build_->StopRun();
    else if (runner_->IsRunning())
        runner_->Stop();
}

void InstallerBuildHost::RequestOutputFlush()
{
    timer_->Arm();
}

void InstallerBuildHost::QueueRunnerError()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the queued call runs, as the build may have ended since it was queued.
            if (build_)
                build_->RunnerError();
        },
        Qt::QueuedConnection);
}
