#pragma once
// The installer build's compiler run through the runner component
// (TVekAppRunner) and its output timer, for the main form.
//
// The argument list is handed to the runner element by element (each quoted
// so the runner's split gives it back unchanged): no project text can add a
// switch. The compiler runs in a session of its own; Stop (the progress
// dialog's Abort, the program's end, destroying this object during a run)
// asks it to end with SIGTERM, and the compiler then ends its helpers and
// removes its temporary files. It gets kStopWaitMs for that before it is
// killed; the wait ends as soon as it has ended.

#include "builder/core/InstallerBuild.h"

#include <QObject>

#include <memory>

class QTimer;
class TVekAppRunner;

class CompilerRunnerQt : public QObject, public CompilerRunner {
    Q_OBJECT
public:
    static constexpr int kStopWaitMs = 5000;

    explicit CompilerRunnerQt(QObject* parent = nullptr);
    ~CompilerRunnerQt() override;

    bool Run(const std::vector<std::string>& argv, const std::string& folder,
        const std::function<void(const std::string&)>& onLine, int& exitCode,
        std::string& error) override;
    bool IsRunning() const override;
    void Stop() override;

    TVekAppRunner* Runner() const { return runner_.get(); }

private:
    std::unique_ptr<TVekAppRunner> runner_;
    std::function<void(const std::string&)> onLine_;
};

// TimerNewScriptOutlines: the 50 ms output timer, armed from any thread.
class BuildOutputTimer : public QObject {
    Q_OBJECT
public:
    BuildOutputTimer(InstallerBuild*& build, QObject* parent = nullptr);
    // Any thread.
    void Arm();
    QTimer* Timer() const { return timer_; }

signals:
    void ArmRequested(QPrivateSignal);

private:
    // The GUI thread's side of Arm: an active timer keeps its time.
    void StartIfIdle();

    InstallerBuild*& build_;
    QTimer* timer_;
};
