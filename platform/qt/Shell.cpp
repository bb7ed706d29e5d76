#include "Shell.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/QtText.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace sd::platform {
namespace {

// How often an opener's end is looked for where no pidfd tells of it: often
// while a quick end is likely, then seldom for the rest of its watch.
constexpr std::chrono::milliseconds kOpenerPollInterval { 50 };
constexpr std::chrono::milliseconds kOpenerLatePollInterval { 1000 };
constexpr std::chrono::seconds kOpenerQuickTime { 5 };

std::size_t openersWatched = 0;
std::chrono::milliseconds openerVerdictTime = kOpenerVerdictTime;

// Watches one started opener on the GUI thread until it ends or
// openerVerdictTime has passed, then goes; a failure it saw is reported
// through the callback. Owned by the application object, so it outlives the
// window that asked; the opener itself is never signalled, and one that
// still runs goes to the child reaper with the ChildProcess.
class OpenerWatch final : public QObject {
public:
    OpenerWatch(std::unique_ptr<ChildProcess> opener, OpenFailed onFailed)
        : QObject(QCoreApplication::instance())
        , opener_(std::move(opener))
        , onFailed_(std::move(onFailed))
    {
        ++openersWatched;
        if (opener_->UsesPidfd()) {
            exitNotifier_
                = std::make_unique<QSocketNotifier>(opener_->ExitFd(), QSocketNotifier::Read);
            connect(
                exitNotifier_.get(), &QSocketNotifier::activated, this, [this] { Check(false); });
        } else {
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this] { Check(false); });
            poll->start(kOpenerPollInterval);
            QTimer::singleShot(
                kOpenerQuickTime, poll, [poll] { poll->setInterval(kOpenerLatePollInterval); });
        }
        QTimer::singleShot(openerVerdictTime, this, [this] { Check(true); });
    }
    ~OpenerWatch() override { --openersWatched; }

private:
    void Check(bool last)
    {
        if (done_)
            return;
        const std::optional<ChildExit> exit = opener_->Reap();
        if (!exit && !last)
            return;
        done_ = true;
        if (exitNotifier_)
            exitNotifier_->setEnabled(false);
        deleteLater();
        // Last: the callback may run an event loop of its own (a message box).
        if (exit && (exit->bySignal || exit->code != 0) && onFailed_)
            std::exchange(onFailed_, {})();
    }

    // Declared first, so it goes last: the notifier watches its descriptor.
    std::unique_ptr<ChildProcess> opener_;
    std::unique_ptr<QSocketNotifier> exitNotifier_;
    OpenFailed onFailed_;
    bool done_ = false;
};

class PosixShell final : public Shell {
public:
    pid_t StartProgram(const std::vector<std::string>& argv, bool hidden) override
    {
        return StartProgramIn(argv, {}, hidden);
    }

    pid_t StartProgramIn(const std::vector<std::string>& argv, const std::string& workingFolder,
        bool hidden) override
    {
        if (workingFolder.find('\0') != std::string::npos)
            return -1;
        ChildStart start;
        start.argv = argv;
        start.folder = workingFolder;
        start.stdIn = ChildStart::kDevNull;
        if (hidden) {
            start.stdOut = ChildStart::kDevNull;
            start.stdErr = ChildStart::kDevNull;
        }
        // Nobody waits for it: the child goes to the reaper with this object.
        ChildProcess child;
        if (child.Start(start) != 0)
            return -1;
        return child.Pid();
    }

    bool OpenDocument(const std::string& pathOrAddress, OpenFailed onFailed) override
    {
        QUrl url;
        if (IsWebAddress(pathOrAddress)) {
            url = QUrl(ToQ(pathOrAddress), QUrl::StrictMode);
            const QString scheme = url.scheme();
            if (!url.isValid()
                || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return false;
        } else if (!pathOrAddress.empty() && pathOrAddress.front() == '/') {
            url = QUrl::fromLocalFile(ToQ(pathOrAddress));
        } else {
            return false;
        }
        // Run by us, so that its exit is seen. Inside a sandbox (flatpak)
        // xdg-open is the sandbox's own and hands over to the desktop's
        // portal: nothing more is needed for that here.
        ChildStart start;
        start.argv = { "xdg-open", url.toEncoded().toStdString() };
        start.stdIn = ChildStart::kDevNull;
        auto opener = std::make_unique<ChildProcess>();
        if (opener->Start(start) != 0)
            return false;
        if (QCoreApplication::instance())
            new OpenerWatch(std::move(opener), std::move(onFailed));
        return true;
    }
};

void TellNotOpened(const std::string& pathOrAddress, const std::string& caption)
{
    std::error_code error;
    const char* what = IsWebAddress(pathOrAddress)            ? "the web address"
        : std::filesystem::is_directory(pathOrAddress, error) ? "the folder"
                                                              : "the file";
    MessageRequest request;
    request.caption = caption;
    request.text = std::string("No program was found to open ") + what + "\n\n" + pathOrAddress
        + "\n\nPlease open it by hand.";
    request.icon = MsgIcon::Warning;
    request.parent = MsgParent::FocusWindow;
    Get<MessageBoxes>().Show(request);
}

} // namespace

pid_t Shell::StartProgramIn(
    const std::vector<std::string>& argv, const std::string& workingFolder, bool hidden)
{
    return workingFolder.empty() ? StartProgram(argv, hidden) : -1;
}

bool OpenDocumentOrTell(const std::string& pathOrAddress, const std::string& caption)
{
    // Copies: the caller (a dialog, say) may be gone when the opener fails.
    if (Get<Shell>().OpenDocument(
            pathOrAddress, [pathOrAddress, caption] { TellNotOpened(pathOrAddress, caption); }))
        return true;
    TellNotOpened(pathOrAddress, caption);
    return false;
}

bool IsWebAddress(const std::string& text)
{
    return sd::StartsWithNoCase(text, "http://") || sd::StartsWithNoCase(text, "https://");
}

template <> Shell& DefaultService<Shell>()
{
    static PosixShell s;
    return s;
}

std::size_t OpenersWatchedCount()
{
    return openersWatched;
}

ScopedOpenerVerdictTime::ScopedOpenerVerdictTime(std::chrono::milliseconds time)
    : previous_(std::exchange(openerVerdictTime, time))
{
}

ScopedOpenerVerdictTime::~ScopedOpenerVerdictTime()
{
    openerVerdictTime = previous_;
}

} // namespace sd::platform
