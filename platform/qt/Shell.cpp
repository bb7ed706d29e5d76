#include "Shell.h"

#include "platform/core/ChildSpawn.h"
#include "platform/core/QtText.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QSocketNotifier>
#include <QUrl>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sd::platform {
namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A child started without waiting, until it has been collected.
struct DetachedChild {
    pid_t pid = 0;
    int pidfd = -1; // -1: collected by pid alone
    QPointer<QSocketNotifier> notifier;

    // Collects the child when it has ended; true once it is gone.
    bool TryCollect()
    {
        bool ended = false;
        if (pidfd >= 0) {
            siginfo_t si {};
            const int r = waitid(
                static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &si, WEXITED | WNOHANG);
            ended = r != 0 || si.si_pid != 0;
        } else {
            const pid_t r = waitpid(pid, nullptr, WNOHANG);
            ended = r != 0;
        }
        if (ended)
            Release();
        return ended;
    }

    void Release()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        if (pidfd >= 0)
            close(pidfd);
        pidfd = -1;
    }
};

class PosixShell final : public Shell {
public:
    ~PosixShell() override
    {
        for (auto& child : children_)
            child->Release();
    }

    pid_t StartProgram(const std::vector<std::string>& argv, bool hidden) override
    {
        return StartProgramIn(argv, {}, hidden);
    }

    pid_t StartProgramIn(const std::vector<std::string>& argv, const std::string& workingFolder,
        bool hidden) override
    {
        CollectEnded();
        if (workingFolder.find('\0') != std::string::npos)
            return -1;
        if (argv.empty() || argv.front().empty())
            return -1;
        for (const std::string& a : argv)
            if (a.find('\0') != std::string::npos)
                return -1;
        std::vector<std::string> copy(argv);
        std::vector<char*> args;
        for (std::string& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (hidden) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        SetChildSpawnDefaults(attr);
        pid_t pid = -1;
        const int rc
            = posix_spawnp(&pid, copy.front().c_str(), &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            return -1;
        Watch(pid);
        return pid;
    }

    bool OpenDocument(const std::string& pathOrAddress) override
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
        return QDesktopServices::openUrl(url);
    }

private:
    void Watch(pid_t pid)
    {
        auto child = std::make_unique<DetachedChild>();
        child->pid = pid;
        child->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec
        // The pidfd turns readable when the child ends: collect it then. The
        // notifier belongs to the application, so it never outlives it.
        if (child->pidfd >= 0 && QCoreApplication::instance()) {
            auto* notifier = new QSocketNotifier(
                child->pidfd, QSocketNotifier::Read, QCoreApplication::instance());
            QObject::connect(
                notifier, &QSocketNotifier::activated, notifier, [this] { CollectEnded(); });
            child->notifier = notifier;
        }
        children_.push_back(std::move(child));
    }

    void CollectEnded()
    {
        std::erase_if(children_,
            [](const std::unique_ptr<DetachedChild>& child) { return child->TryCollect(); });
    }

    std::vector<std::unique_ptr<DetachedChild>> children_;
};

} // namespace

pid_t Shell::StartProgramIn(
    const std::vector<std::string>& argv, const std::string& workingFolder, bool hidden)
{
    return workingFolder.empty() ? StartProgram(argv, hidden) : -1;
}

bool IsWebAddress(const std::string& text)
{
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

template <> Shell& DefaultService<Shell>()
{
    static PosixShell s;
    return s;
}

} // namespace sd::platform
