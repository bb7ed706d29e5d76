#pragma once
// The one way a program ends.
//
// Every request to end (input that wakes the display, a close, SIGTERM, a
// dialog whose close ends the program) is a Request(). A request, wherever
// it comes from:
//  - marks the end at once: Requested() and sd::platform::EndRequested()
//    turn true for good, so every wait that runs events (PumpGuard::Ending)
//    returns and work that asks EndRequested() starts nothing more, and the
//    program's `requested` step sets what its loops and timers test;
//  - ends every dialog and message box that is open (done(), which no
//    dialog's close or reject handling can refuse);
//  - has the program's `finish` step run once: from the event queue (the
//    next pass of whatever loop or pump runs), or from Run() once its loop
//    has returned, whichever comes first. It is the close that saves what
//    the program saves and gives back the screen;
//  - once Run() has entered the event loop, ends every event loop, nested
//    ones included, and makes a loop started after that return at once:
//    for a request from outside (a signal) at the request itself, for one
//    of the user's once the finish step has run, so that a message box of
//    the finish step (a failed save) is shown and answered first.
// Run() enters the event loop only when no end was asked for yet, so a
// request made before the loop starts ends the program as well.
//
// A request from outside also makes the program's message boxes quiet from
// then on (FromOutside()): nobody may be there to answer them. Made while a
// box of the finish step shows, it ends that box with the rest.
//
// GUI thread only.

#include <QObject>

#include <functional>

namespace sd::platform {

class ProgramEnd : public QObject {
public:
    enum class Cause {
        User, // input, a close, a dialog: somebody is at the screen
        Outside, // a signal
    };
    struct Steps {
        std::function<void()> requested; // at the first request
        std::function<void()> finish; // once, after the request
    };

    explicit ProgramEnd(Steps steps, QObject* parent = nullptr);
    ~ProgramEnd() override;

    // Asks the program to end (see the file comment). Later requests only
    // end dialogs again, and loops when they come from outside.
    void Request(Cause cause = Cause::User);
    bool Requested() const { return requested_; }
    bool FromOutside() const { return outside_; }

    // The event loop, unless the end was asked for already; then the finish
    // step (unless it ran). Returns the program's exit code, 0.
    int Run();
    // Runs the finish step now, unless it ran, then ends the loops.
    void Finish();
    bool Finished() const { return finished_; }

private:
    // Ends every event loop, once Run() is in its loop.
    void EndLoops();

    Steps steps_;
    bool requested_ = false;
    bool outside_ = false;
    bool finished_ = false;
    bool inLoop_ = false;
};

} // namespace sd::platform
