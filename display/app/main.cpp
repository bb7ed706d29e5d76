// The display program's entry.
#include "display/qt/SundriftEntry.h"
#include "display/qt/SundriftApplication.h"

int main(int argc, char** argv)
{
    TSundriftApplication app(argc, argv);
    return RunSundrift(app);
}
