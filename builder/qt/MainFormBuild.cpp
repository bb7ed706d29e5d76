// TMainForm: the installer build's hook (see InstallerBuildHost.h).

#include "builder/qt/InstallerBuildHost.h"
#include "builder/qt/MainFormUnit.h"

namespace {
const QString kBuildHostName = QStringLiteral("InstallerBuildHost");
}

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

bool TMainForm::BuildScreenSaver(const BuildInputs& inputs, BuildProgress& progress)
{
    return BuildHost()->BuildScreenSaver(
        inputs, Folders(), progress, [this](const std::string& line) { LogLine(line); });
}
