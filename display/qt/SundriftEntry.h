#pragma once
// The display program's start: creates the forms, hands a second copy's
// arguments to the running copy, applies the DPI font fix, runs the main
// form's start-up and the message loop. An exception that reaches it is
// shown by the application object. Always returns 0, once the program has
// ended (see TMainForm::End).

#include <QStringList>

#include <functional>

class QApplication;

// arguments: the command line without the program. `ended`, when set, runs
// once the program has ended and saved, before the forms go; by then the
// single-instance name is given up, so a copy started meanwhile runs.
int RunSundrift(QApplication& app, const QStringList& arguments,
    const std::function<void()>& ended = {});
