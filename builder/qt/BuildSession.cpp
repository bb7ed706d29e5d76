/*
 * Runs one build through the host and marks the session running meanwhile, so a second Run during
 * it returns false at once.
 */
#include "builder/qt/BuildSession.h"

#include "builder/qt/InstallerBuildHost.h"

BuildSession::BuildSession(InstallerBuildHost& host, BuildProgress& progress,
    std::function<void(const std::string&)> logLine)
    : host_(host)
    , progress_(progress)
    , logLine_(std::move(logLine))
{
}

bool BuildSession::Run(const BuildInputs& inputs, const BuilderFolders& folders)
{
    if (running_)
        return false;
    // Set before the host call and cleared after it, so Running() is true for the whole call.
    running_ = true;
    const bool ok = host_.BuildScreenSaver(inputs, folders, progress_, logLine_);
    running_ = false;
    return ok;
}
