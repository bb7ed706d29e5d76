/*
 * Checks PumpGuard, IsPumping and DeferredDelete through a Pumper whose member runs events until a
 * flag is set or its guard reports the object destroyed. Timers that fire inside the pump either
 * delete the object or ask for its deletion. A plain delete is expected to be seen through Gone().
 * DeferredDelete during a pump on the object or a child is expected to wait until every pump has
 * returned, and outside any pump to delete at once. QPointer watches show whether the object still
 * exists.
 */
#include "platform/core/PumpGuard.h"
#include "tests/support/lib/EventWait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using sd::platform::DeferredDelete;
using sd::platform::IsPumping;
using sd::platform::PumpGuard;

namespace {

// A member function that pumps events, as a waiting wait does.
struct Pumper : QObject {
    // stop is taken by reference, so a timer callback can end the loop. Each pass runs events for
    // at most 10 ms and then asks the guard before the loop goes on.
    void PumpUntil(const bool& stop)
    {
        PumpGuard guard(this);
        while (!stop) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (guard.Gone())
                return; // `this` is gone: touch nothing
        }
    }
};

TEST(PumpGuard, NoticesDestructionDuringThePump)
{
    auto* pumper = new Pumper;
    QPointer<Pumper> watch(pumper);
    QObject context;
    // The timer belongs to context and not to the pumper, so it still fires when the pumper is the
    // thing it deletes.
    QTimer::singleShot(10ms, &context, [pumper] { delete pumper; });
    const bool stop = false;
    // stop is const false, so only the guard's Gone() can end this call.
    pumper->PumpUntil(stop); // returns only through Gone()
    EXPECT_TRUE(watch.isNull());
    EXPECT_FALSE(IsPumping(&context));
}

TEST(PumpGuard, DeferredDeleteWaitsForEveryPumpOnTheObjectAndItsChildren)
{
    auto* owner = new QObject;
    auto* pumper = new Pumper;
    pumper->setParent(owner);
    QPointer<QObject> watch(owner);
    QObject context;
    bool stop = false;
    QTimer::singleShot(10ms, &context, [&] {
        EXPECT_TRUE(IsPumping(owner));
        DeferredDelete(owner);
        DeferredDelete(owner); // once only
        EXPECT_FALSE(watch.isNull());
        stop = true;
    });
    pumper->PumpUntil(stop);
    // Back in the caller: still whole; the event loop deletes it.
    ASSERT_FALSE(watch.isNull());
    EXPECT_FALSE(IsPumping(owner));
    // WaitFor gives the event loop time to carry out the deletion.
    EXPECT_TRUE(sd::test::WaitFor([&] { return watch.isNull(); }));
}

TEST(PumpGuard, DeferredDeleteOutsideAPumpDeletesAtOnce)
{
    QPointer<QObject> watch(new QObject);
    DeferredDelete(watch.data());
    EXPECT_TRUE(watch.isNull());
    DeferredDelete(nullptr);
}

TEST(PumpGuard, NestedPumpsKeepTheTeardownUntilTheOutermostReturns)
{
    auto* pumper = new Pumper;
    QPointer<Pumper> watch(pumper);
    QObject context;
    bool stopInner = false, stopOuter = false;
    bool aliveAfterInner = false;
    QTimer::singleShot(10ms, &context, [&] {
        // The outer timer starts an inner pump from within the outer one. The inner timer asks for
        // the deletion and ends only the inner pump.
        QTimer::singleShot(10ms, &context, [&] {
            DeferredDelete(pumper);
            stopInner = true;
        });
        pumper->PumpUntil(stopInner);
        // Events run by the outer pump must not have deleted it yet either.
        aliveAfterInner = !watch.isNull();
        stopOuter = true;
    });
    pumper->PumpUntil(stopOuter);
    EXPECT_TRUE(aliveAfterInner);
    EXPECT_FALSE(watch.isNull());
    EXPECT_TRUE(sd::test::WaitFor([&] { return watch.isNull(); }));
}

} // namespace
