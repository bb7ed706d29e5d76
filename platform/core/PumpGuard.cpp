#include "PumpGuard.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <vector>

namespace sd::platform {
namespace {

struct Pump {
    const PumpGuard* guard;
    QPointer<QObject> object;
};

// Both lists are short (the pumps on the stack, the teardowns waiting) and
// touched on one thread only.
std::vector<Pump>& Pumps()
{
    static std::vector<Pump> pumps;
    return pumps;
}

std::vector<QPointer<QObject>>& Pending()
{
    static std::vector<QPointer<QObject>> pending;
    return pending;
}

bool gFlushPosted = false;
bool gEndRequested = false;

bool IsAncestorOrSelf(const QObject* ancestor, const QObject* object)
{
    for (const QObject* o = object; o; o = o->parent())
        if (o == ancestor)
            return true;
    return false;
}

// Deletes every waiting object that no pump holds any more.
void FlushPending()
{
    gFlushPosted = false;
    std::vector<QPointer<QObject>> due;
    auto& pending = Pending();
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->isNull()) {
            it = pending.erase(it);
        } else if (!IsPumping(*it)) {
            due.push_back(*it);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    // One deletion may delete another waiting object (its child): the
    // guarded pointers notice.
    for (QPointer<QObject>& object : due)
        delete object.data();
}

void ScheduleFlush()
{
    if (Pending().empty() || gFlushPosted)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        FlushPending();
        return;
    }
    // From the event loop, so the pump's callers have unwound first.
    gFlushPosted = true;
    QMetaObject::invokeMethod(app, &FlushPending, Qt::QueuedConnection);
}

} // namespace

PumpGuard::PumpGuard(QObject* object)
    : object_(object)
{
    Pumps().push_back({ this, object_ });
}

PumpGuard::~PumpGuard()
{
    auto& pumps = Pumps();
    const auto it = std::find_if(
        pumps.begin(), pumps.end(), [this](const Pump& p) { return p.guard == this; });
    if (it != pumps.end())
        pumps.erase(it);
    ScheduleFlush();
}

bool PumpGuard::Ending() const
{
    return gEndRequested;
}

bool EndRequested()
{
    return gEndRequested;
}

void SetEndRequested(bool requested)
{
    gEndRequested = requested;
}

bool IsPumping(const QObject* object)
{
    if (!object)
        return false;
    return std::any_of(Pumps().begin(), Pumps().end(),
        [object](const Pump& p) { return IsAncestorOrSelf(object, p.object.data()); });
}

void DeferredDelete(QObject* object)
{
    if (!object)
        return;
    if (!IsPumping(object)) {
        delete object;
        return;
    }
    auto& pending = Pending();
    if (std::none_of(pending.begin(), pending.end(),
            [object](const QPointer<QObject>& p) { return p.data() == object; }))
        pending.emplace_back(object);
}

} // namespace sd::platform
