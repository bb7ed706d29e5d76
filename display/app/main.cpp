// The display program's entry.
#include "display/qt/SundriftApplication.h"
#include "display/qt/SundriftEntry.h"
#include "imaging/PictureLoad.h"
#include "platform/core/XDisplayName.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    TSundriftApplication app(argc, argv);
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
