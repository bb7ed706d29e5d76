#include "builder/qt/CompilerRunnerQt.h"

#include "common/qt/TVekAppRunner.h"

#include <QCoreApplication>
#include <QTimer>

CompilerRunnerQt::CompilerRunnerQt(QObject* parent)
    : QObject(parent)
    , runner_(std::make_unique<TVekAppRunner>())
{
    runner_->SetRedirectStdio(true);
    runner_->SetWindowShowState(ShowWindow_Hidden);
    runner_->SetSleepTime(50);
    runner_->SetKillThreadOnExit(true);
    runner_->SetStopWait(kStopWaitMs);
    runner_->OnProcessLineV2 = [this](const std::string& line) {
        if (onLine_)
            onLine_(line);
    };
}

CompilerRunnerQt::~CompilerRunnerQt()
{
    if (runner_->roIsRunning())
        runner_->Stop();
}

bool CompilerRunnerQt::Run(const std::vector<std::string>& argv, const std::string& folder,
    const std::function<void(const std::string&)>& onLine, int& exitCode, std::string& error)
{
    exitCode = -1;
    if (argv.empty() || argv.front().find('"') != std::string::npos) {
        error = "The program path cannot be run.";
        return false;
    }
    onLine_ = onLine;
    runner_->roErrorStrings();
    // The whole call is one command line, the program first; the runner
    // splits it back into exactly these elements.
    runner_->SetAppName("");
    runner_->SetComlineArgs(sd::build::CommandLineText(argv));
    runner_->SetTempDir(folder);
    runner_->SetCurrentDir(folder);
    const bool started = runner_->Execute();
    if (runner_->roIsRunning())
        runner_->Stop();
    onLine_ = nullptr;
    error = runner_->roErrorStrings();
    if (!started || !error.empty()) {
        if (error.empty())
            error = "The compiler could not be started.";
        return false;
    }
    exitCode = static_cast<int>(runner_->roExitCode());
    return true;
}

bool CompilerRunnerQt::IsRunning() const
{
    return runner_->roIsRunning();
}

void CompilerRunnerQt::Stop()
{
    runner_->Stop();
}

BuildOutputTimer::BuildOutputTimer(InstallerBuild*& build, QObject* parent)
    : QObject(parent)
    , build_(build)
    , timer_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("TimerNewScriptOutlines"));
    timer_->setInterval(50);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (build_)
            build_->OutputTimerTick();
    });
    // Queued, also from this thread. The connection's call object is made
    // here, on this object's thread: an arming thread hands over only the
    // signal, so nothing of ours passes through Qt's event queue, whose order
    // a thread checker cannot see.
    connect(this, &BuildOutputTimer::ArmRequested, this, &BuildOutputTimer::StartIfIdle,
        Qt::QueuedConnection);
}

void BuildOutputTimer::Arm()
{
    emit ArmRequested(QPrivateSignal());
}

void BuildOutputTimer::StartIfIdle()
{
    if (!timer_->isActive())
        timer_->start();
}
