#pragma once
// Waiting for a state in tests that run Qt events.

#include <QCoreApplication>

#include <chrono>
#include <unistd.h>

namespace sd::test {

// How long a test waits for what must come: a bound for a fault that never
// ends the wait, far beyond what a slow, loaded machine takes.
inline constexpr std::chrono::seconds kPatience { 60 };

// Runs events until the condition holds (true) or the time is up (false).
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kPatience)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    return true;
}

} // namespace sd::test
