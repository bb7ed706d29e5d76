/*
 * Turns SIGTERM and SIGINT into a call on the GUI thread. The handler writes the signal number as
 * one byte into a non-blocking pipe, and a socket notifier on the read end runs Drain(), which
 * empties the pipe and calls the program's action once with the last signal read. The constructor
 * installs both handlers and keeps the previous ones; the destructor puts those back before
 * closing the pipe.
 */
#include "platform/qt/ExitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sd::platform {
namespace {

// The pipe of the one instance; -1 when none.
volatile sig_atomic_t g_writeFd = -1;
int g_pipe[2] = { -1, -1 };

extern "C" void OnExitSignal(int signal)
{
    // The write can change errno, which the interrupted code may be about to read, so it is saved
    // and restored.
    const int savedErrno = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a pending request: nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent)
    , onSignal_(std::move(onSignal))
{
    // A second instance finds g_writeFd already set and returns with no notifier, so Installed()
    // stays false and its destructor touches nothing.
    if (g_writeFd >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    g_writeFd = g_pipe[1];
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &action, &oldTerm_) == 0
        && ::sigaction(SIGINT, &action, &oldInt_) == 0;
}

ExitSignals::~ExitSignals()
{
    if (notifier_ == nullptr)
        return;
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    ::sigaction(SIGINT, &oldInt_, nullptr);
    // Cleared only after the old handlers are back and before the pipe closes, so the handler
    // never writes to a closed descriptor.
    g_writeFd = -1;
    delete notifier_;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void ExitSignals::Drain()
{
    unsigned char buffer[64];
    ssize_t got = 0;
    int last = 0;
    // The non-blocking read ends the loop once the pipe is empty; with SIGINT then SIGTERM queued,
    // only SIGTERM is passed on.
    while ((got = ::read(g_pipe[0], buffer, sizeof buffer)) > 0)
        last = buffer[got - 1];
    if (last != 0 && onSignal_)
        onSignal_(last);
}

} // namespace sd::platform
