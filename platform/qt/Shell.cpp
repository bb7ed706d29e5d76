#include "Shell.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/QtText.h"

#include <QDesktopServices>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace sd::platform {
namespace {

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
};

} // namespace

pid_t Shell::StartProgramIn(
    const std::vector<std::string>& argv, const std::string& workingFolder, bool hidden)
{
    return workingFolder.empty() ? StartProgram(argv, hidden) : -1;
}

bool OpenDocumentOrTell(const std::string& pathOrAddress, const std::string& caption)
{
    if (Get<Shell>().OpenDocument(pathOrAddress))
        return true;
    std::error_code error;
    const char* what = IsWebAddress(pathOrAddress)    ? "the web address"
        : std::filesystem::is_directory(pathOrAddress, error) ? "the folder"
                                                               : "the file";
    MessageRequest request;
    request.caption = caption;
    request.text = std::string("No program was found to open ") + what + "\n\n" + pathOrAddress
        + "\n\nPlease open it by hand.";
    request.icon = MsgIcon::Warning;
    request.parent = MsgParent::FocusWindow;
    Get<MessageBoxes>().Show(request);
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

} // namespace sd::platform
