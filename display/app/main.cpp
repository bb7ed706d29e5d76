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

int main(int argc, char** argv)
{
    // Qt takes its "-display" option out of argv; the single instance is
    // keyed by the display it names.
    sd::platform::NoteProgramArguments(std::vector<std::string>(argv, argv + argc));
    TSundriftApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const int code = RunSundrift(app, arguments);
    // The close has saved what the program saves. A picture still decoding
    // is not waited for: the program leaves now, before the destructors
    // that would pull the decoder's objects away.
    if (!sd::imaging::EndPictureLoads(std::chrono::milliseconds(250))) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
