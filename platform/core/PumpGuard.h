#pragma once
// Event pumps and teardown.
//
// Code that runs events in the middle of its work (a wait that calls
// processEvents, a scene build, a compiler run) holds a PumpGuard on the
// object whose member it runs in, for as long as it pumps. Events may
// destroy that object meanwhile; Gone() tells so, and the code then returns
// at once without touching any member.
//
// A pump also stops when the program has been asked to end (Ending(); the
// request comes from sd::platform::ProgramEnd, platform/qt): it ends
// whatever it waits for and returns, so the end never waits for it.
//
// Teardown that may come from inside such a pump (a key press ending the
// program while a quote waits for its program) goes through DeferredDelete:
// it deletes the object at once when no pump runs on it or on an object it
// owns (a QObject descendant), and otherwise later, from the event loop,
// once the last of those pumps has returned to its caller.
//
// Thread: the thread of the guarded objects (the GUI thread).

#include <QObject>
#include <QPointer>

namespace sd::platform {

class PumpGuard {
public:
    // object: the object whose member pumps; it may be null (then Gone()).
    explicit PumpGuard(QObject* object);
    ~PumpGuard();
    PumpGuard(const PumpGuard&) = delete;
    PumpGuard& operator=(const PumpGuard&) = delete;

    // The object was destroyed since the guard was made.
    bool Gone() const { return object_.isNull(); }
    // The program has been asked to end: the pump stops waiting.
    bool Ending() const;

private:
    QPointer<QObject> object_;
};

// True once the program has been asked to end (see ProgramEnd), until that
// request's owner goes.
bool EndRequested();
// Set and cleared by ProgramEnd alone.
void SetEndRequested(bool requested);

// True while a PumpGuard is held on the object or on one of its descendants.
bool IsPumping(const QObject* object);

// Deletes the object now, or once no pump runs on it or its descendants any
// more (see the file comment). Without an application object the deletion
// happens when the last such guard is released. Null is ignored; asking
// twice deletes once.
void DeferredDelete(QObject* object);

} // namespace sd::platform
