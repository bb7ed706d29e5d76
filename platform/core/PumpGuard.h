#pragma once
// Event pumps and teardown.
//
// Code that runs events in the middle of its work (a wait that calls
// processEvents, a scene build, a compiler run) holds a PumpGuard on the
// object whose member it runs in, for as long as it pumps. Events may
// destroy that object meanwhile; Gone() tells so, and the code then returns
// at once without touching any member.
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

private:
    QPointer<QObject> object_;
};

// True while a PumpGuard is held on the object or on one of its descendants.
bool IsPumping(const QObject* object);

// Deletes the object now, or once no pump runs on it or its descendants any
// more (see the file comment). Without an application object the deletion
// happens when the last such guard is released. Null is ignored; asking
// twice deletes once.
void DeferredDelete(QObject* object);

} // namespace sd::platform
