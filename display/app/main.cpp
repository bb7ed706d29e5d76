// The display program's entry.
#include "display/core/CarriedStart.h"
#include "display/qt/SundriftApplication.h"
#include "display/qt/SundriftEntry.h"
#include "imaging/PictureLoad.h"
#include "platform/core/Services.h"
#include "platform/core/XDisplayName.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Qt's start as the program's folder decides it (see CarriedStart.h).
sd::display::QtStart PlanQtStart(int argc, char** argv)
{
    const std::string file = sd::platform::Get<sd::platform::ProgramInfo>().ProgramFilePath();
    const std::string folder = file.substr(0, file.find_last_of('/'));
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return sd::display::PlanQtStart(std::vector<std::string>(argv, argv + argc), folder,
        sd::display::RunsCarried(folder),
        platform ? std::optional<std::string>(platform) : std::nullopt);
}

// Qt loads plugins from folder only: none from QT_PLUGIN_PATH or another
// Qt's folders.
void KeepPluginsIn(const std::string& folder)
{
    if (!folder.empty())
        QCoreApplication::setLibraryPaths({ QString::fromStdString(folder) });
}

// The close has saved what the program saves. A picture still decoding is
// not waited for: the program leaves now, before the destructors that would
// pull the decoder's objects away.
void EndPictureLoadsOrLeave(int code)
{
    if (!sd::imaging::EndPictureLoads(std::chrono::milliseconds(250))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt takes its "-display" option out of argv; the single instance is
    // keyed by the display it names.
    sd::platform::NoteProgramArguments(std::vector<std::string>(argv, argv + argc));
    sd::display::QtStart start = PlanQtStart(argc, argv);
    if (!start.notice.empty())
        std::fprintf(stderr, "%s\n", start.notice.c_str());
    // The application object keeps argv: these live as long as it.
    std::vector<char*> qtArgv;
    for (std::string& a : start.arguments)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(start.arguments.size());
    // Before the application object, which loads the platform and its input
    // method; again after it, which adds its own folders (image formats are
    // loaded later).
    KeepPluginsIn(start.pluginFolder);
    TSundriftApplication app(qtArgc, qtArgv.data());
    KeepPluginsIn(start.pluginFolder);
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // The decoding helpers are killed before the forms go: a teardown beside
    // helpers that are still dying takes seconds on a loaded machine.
    const int code = RunSundrift(app, arguments, [] { EndPictureLoadsOrLeave(0); });
    // An end during start-up, or a copy that handed over, has no forms left.
    EndPictureLoadsOrLeave(code);
    return code;
}
