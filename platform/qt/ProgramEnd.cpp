#include "platform/qt/ProgramEnd.h"

#include "platform/core/PumpGuard.h"

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace sd::platform {
namespace {

// Ends every open dialog's own loop: done() ends it whatever the dialog
// does with a close or a reject. Collected first: ending one may open or
// delete another.
void EndOpenDialogs()
{
    std::vector<QPointer<QDialog>> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            open.emplace_back(dialog);
    for (const QPointer<QDialog>& dialog : open)
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
}

} // namespace

ProgramEnd::ProgramEnd(Steps steps, QObject* parent)
    : QObject(parent)
    , steps_(std::move(steps))
{
}

ProgramEnd::~ProgramEnd()
{
    if (requested_)
        SetEndRequested(false);
}

void ProgramEnd::Request(Cause cause)
{
    if (cause == Cause::Outside)
        outside_ = true;
    if (!requested_) {
        requested_ = true;
        SetEndRequested(true);
        if (steps_.requested)
            steps_.requested();
        // From the next pass of whatever runs events, after the request's
        // own handler has returned.
        QMetaObject::invokeMethod(
            this, [this] { Finish(); }, Qt::QueuedConnection);
    }
    EndOpenDialogs();
    // The user's end keeps the loops until the finish step, with its own
    // message box, has run (Finish ends them).
    if (outside_)
        EndLoops();
}

void ProgramEnd::EndLoops()
{
    // Ends every loop, nested ones included, and makes later ones return
    // at once. Only inside Run(): before it (and in tests that run no loop
    // of theirs) that state would outlive this object.
    if (inLoop_)
        QCoreApplication::exit(0);
}

int ProgramEnd::Run()
{
    if (!requested_) {
        inLoop_ = true;
        QCoreApplication::exec();
        inLoop_ = false;
    }
    // The loop ended some other way: that is an end as well.
    if (!requested_)
        Request();
    Finish();
    return 0;
}

void ProgramEnd::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (steps_.finish)
        steps_.finish();
    EndLoops();
}

} // namespace sd::platform
