#pragma once
// SIGTERM and SIGINT reach the program on its GUI thread: the signal handler
// only writes a byte to a pipe; a socket notifier on the pipe's read end runs
// the action there, where the program ends in its ordered way (the display
// closes like any other close, the builder ends its session).
//
// One instance per process at a time; the previous handlers come back when it
// is destroyed. GUI thread only (the handler itself is async-signal-safe).

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

namespace sd::platform {

class ExitSignals : public QObject {
public:
    explicit ExitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    // False when the pipe or the handlers could not be set up.
    bool Installed() const { return installed_; }

private:
    void Drain();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    struct sigaction oldTerm_ {};
    struct sigaction oldInt_ {};
};

} // namespace sd::platform
