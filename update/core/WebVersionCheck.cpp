#include "WebVersionCheck.h"

#include "VersionFile.h"
#include "WhatsNew.h"
#include "common/core/FileUtils.h"
#include "common/core/NumberText.h"
#include "common/core/StringUtils.h"

namespace {

// Components are short runs of digits: no sign, no letters, and never more
// than fits a 32-bit number.
bool IsVersionComponent(const std::string& component)
{
    if (component.size() > 9)
        return false;
    for (char c : component)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsWebPageAddress(const std::string& text)
{
    return sd::update::IsDownloadAddressAllowed(text);
}

struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit()
    {
        if (!path.empty())
            DeleteFileByPath(path);
    }
};

} // namespace

UpdateCheckStatus WebVersionCheck(std::string appName, std::string versionFileUrl,
    std::string localVersion, std::string& webPage, std::string& message,
    std::string& remoteVersion, std::string& whatsNewFull, std::string& whatsNewSection,
    const sd::update::DownloadSettings& settings)
{
    std::string finalUrl;
    std::string localFile;
    if (DownloadVersionFile(appName, versionFileUrl, finalUrl, message, localFile, settings) < 0)
        return -1;
    const RemoveOnExit copy { localFile };

    GetProgramVersion(localFile, remoteVersion);
    std::string whatsNewFile;
    GetWhatsNewFile(localFile, whatsNewFile);
    if (remoteVersion.empty()) {
        message = "Remote version information for " + appName + " not found in " + finalUrl;
        if (finalUrl != versionFileUrl)
            message += " (originally " + versionFileUrl + " before redirect)";
        return -1;
    }

    // The page comes from the web: only a web address may replace ours.
    std::string overrideWebPage;
    GetOverrideWebPage(localFile, overrideWebPage);
    if (!overrideWebPage.empty() && IsWebPageAddress(overrideWebPage))
        webPage = overrideWebPage;

    const UpdateCheckStatus status = CompareVersions(appName, localVersion, remoteVersion, message);
    if (status == 1) {
        std::string ignored;
        FetchWhatsNew(appName, finalUrl, whatsNewFile, ignored, whatsNewFull, whatsNewSection,
            localVersion, remoteVersion, settings);
    }
    return status;
}

UpdateCheckStatus CompareVersions(
    std::string appName, std::string localVersion, std::string remoteVersion, std::string& message)
{
    if (remoteVersion.empty()) {
        message = "Remote version information for " + appName + " not found.";
        return -1;
    }
    if (localVersion.empty()) {
        message = "Local version information for " + appName + " not found.";
        return -1;
    }
    std::string remote = remoteVersion;
    std::string local = localVersion;
    for (;;) {
        std::string r;
        std::string l;
        NextToken(remote, r, '.');
        NextToken(local, l, '.');
        if (r.empty() && l.empty())
            return 0;
        if (!IsVersionComponent(r) || !IsVersionComponent(l)) {
            message = "Version information for " + appName + " in wrong format.";
            return -1;
        }
        const std::int32_t vR = TextToLong(r);
        const std::int32_t vL = TextToLong(l);
        if (vR < vL) {
            message = "You have a newer version of " + appName + " (v" + localVersion
                + ") than what's on the web (v" + remoteVersion + ").";
            return 2;
        }
        if (vR > vL) {
            message = "A new version of " + appName + " is available (v" + remoteVersion + ").";
            return 1;
        }
    }
}
