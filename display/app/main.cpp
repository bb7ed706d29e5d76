// The display program's entry.
#include "display/qt/SundriftApplication.h"
#include "display/qt/SundriftEntry.h"

int main(int argc, char** argv)
{
    TSundriftApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    return RunSundrift(app, arguments);
}
